// Diffs a generated 16 MiB pair of related firmware-like images with BsDiffFile and, in the same run,
// with Debian's bsdiff; both run single-threaded in a child process of their own, compared by CPU time
// (which a busy machine disturbs less than wall time), in turn three times, judged by the medians of the rounds (the best printed beside). The patches must be
// identical once the old-size
// field (bytes 32 to 39) of ours is cut. BSDIFF_BENCH_MIB sets the image size in MiB (default 16).

#include <filesystem>

#include "Bsdiff.h"
#include "DeltaBenchSupport.h"

int main()
{
    bench::PrintLoadAverage();
    const size_t nSize = bench::SizeFromEnvironment("BSDIFF_BENCH_MIB", 16);
    const std::string folder = bench::MakeScratchFolder("bsdiffbench");
    const std::string oldPath = folder + "/old.bin", newPath = folder + "/new.bin";
    size_t nNew = 0;
    {
        const std::string old = bench::MixedImage(nSize), next = bench::RelatedImage(old, 7);
        nNew = next.size();
        if (folder.empty() || !bench::WriteWholeFile(oldPath, old) || !bench::WriteWholeFile(newPath, next)) {
            std::fprintf(stderr, "Could not generate the benchmark images\n");
            return 1;
        }
    }
    const std::string ours = folder + "/ours.patch", theirs = folder + "/theirs.patch";
    bench::ChildRun us, them;
    bench::Alternate(
        3, [&]() { return bench::MeasureProgram({"bsdiff", oldPath, newPath, theirs}); },
        [&]() { return bench::MeasureChild([&]() { return BsDiffFile(oldPath.c_str(), newPath.c_str(), ours.c_str()); }); },
        them, us);
    if (!us.bOk || !them.bOk) {
        std::fprintf(stderr, "A diff failed\n");
        return 1;
    }
    std::string patch = bench::ReadWholeFile(ours);
    const size_t nOurs = patch.size();
    if (patch.size() >= 40)
        patch.erase(32, 8);
    const std::string debian = bench::ReadWholeFile(theirs);
    const bool bIdentical = patch == debian;
    std::printf("%.0f MiB pair: BsDiffFile %.2f s CPU (%.2f s wall, %.0f MiB), bsdiff %.2f s CPU (%.2f s wall, "
                "%.0f MiB); patches %zu and %zu bytes, %s\n",
                nSize / 1048576.0, us.dCpu, us.dWall, us.dPeakMib, them.dCpu, them.dWall, them.dPeakMib, nOurs,
                debian.size(), bIdentical ? "identical" : "DIFFERENT");
    const double dTargetMib = (5.0 * nSize + nNew) / 1048576.0 + 32;
    bench::PrintMedianLine("bsdiff", us, "bsdiff", them);
    bench::PrintBestLine("bsdiff", us, "bsdiff", them);
    std::printf("bsdiff: ratio %.2f (target 0.5); peak memory %.0f MiB (target %.0f)\n", bench::MedianRatio(us, them),
                us.dPeakMib, dTargetMib);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return bIdentical ? 0 : 1;
}
