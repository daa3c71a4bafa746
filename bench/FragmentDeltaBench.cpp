// Builds the window-mode fragment delta of a generated 4 MiB pair of related images in 256 KiB
// fragments with MakeFragmentDelta, on one thread and on every core, each in a child process of its
// own, and times in the same run xz compressing the new image with the piece settings
// (--format=lzma --lzma1=preset=5,dict=16MiB -T1); the three are timed in turn, three rounds, judged by
// the medians of the rounds (the best printed beside). A fragment has up to 14 candidates, each about one LZMA run of its fragment, so one thread aims
// at 16 x xz by CPU time (the last line); all cores together may use at most 1.15 times the CPU time of
// one thread, and their wall time aims at 1.3 x (16 x xz / cores), judged only when the machine is idle
// at the start. The pieces of the two runs must be identical.
// FRAGMENT_BENCH_MIB sets the image size in MiB (default 4).

#include <filesystem>

#include "DeltaBenchSupport.h"
#include "FragmentDelta.h"

namespace
{
// Names and bytes of every piece in the folder.
std::vector<std::pair<std::string, std::string>> Pieces(const std::string& strFolder)
{
    std::vector<std::pair<std::string, std::string>> pieces;
    for (const auto& e : std::filesystem::directory_iterator(strFolder))
        pieces.emplace_back(e.path().filename().string(), bench::ReadWholeFile(e.path().string()));
    std::sort(pieces.begin(), pieces.end());
    return pieces;
}
} // namespace

int main()
{
    const double dLoad = bench::PrintLoadAverage();
    const size_t nSize = bench::SizeFromEnvironment("FRAGMENT_BENCH_MIB", 4);
    const int F = 256 * 1024;
    const std::string folder = bench::MakeScratchFolder("fragbench");
    const std::string oldPath = folder + "/old.bin", newPath = folder + "/new.bin";
    {
        const std::string old = bench::MixedImage(nSize), next = bench::RelatedImage(old, 11);
        if (folder.empty() || !bench::WriteWholeFile(oldPath, old) || !bench::WriteWholeFile(newPath, next)) {
            std::fprintf(stderr, "Could not generate the benchmark images\n");
            return 1;
        }
    }
    auto deltaOn = [&](unsigned nThreads) {
        const std::string strPieces = folder + "/pieces" + std::to_string(nThreads);
        std::filesystem::create_directory(strPieces);
        return [=]() {
            return bench::MeasureChild([&]() {
                std::vector<uint32_t> sources(1024);
                uint32_t checksum = 0, oldSize = 0;
                if (!std::freopen("/dev/null", "w", stdout))
                    return 1;
                return MakeFragmentDelta(oldPath.c_str(), newPath.c_str(), (strPieces + "/piece").c_str(), F,
                                         sources.data(), 1023, &checksum, &oldSize, true, nThreads) > 0 ? 0 : 1;
            });
        };
    };
    const auto xzRun = [&]() {
        return bench::MeasureProgram({"xz", "--format=lzma", "--lzma1=preset=5,dict=16MiB", "-T1", "-c", newPath});
    };
    const auto oneRun = deltaOn(1), allRun = deltaOn(0);
    bench::ChildRun xz, one, all;
    for (int i = 0; i < bench::Rounds(3) && (i == 0 || (xz.bOk && one.bOk && all.bOk)); ++i) {
        bench::KeepBest(xz, xzRun(), i == 0);
        bench::KeepBest(one, oneRun(), i == 0);
        bench::KeepBest(all, allRun(), i == 0);
    }
    if (!xz.bOk || !one.bOk || !all.bOk) {
        std::fprintf(stderr, "A run failed\n");
        return 1;
    }
    const bool bIdentical = Pieces(folder + "/pieces1") == Pieces(folder + "/pieces0");
    const unsigned nCores = UsableCpuCount();
    std::printf("%.0f MiB at %d KiB: xz %.2f s CPU (%.2f s wall), one thread %.2f s CPU (%.2f s wall, %.0f MiB), "
                "%u cores %.2f s CPU (%.2f s wall, %.0f MiB); pieces %s\n",
                nSize / 1048576.0, F / 1024, xz.dCpu, xz.dWall, one.dCpu, one.dWall, one.dPeakMib, nCores, all.dCpu,
                all.dWall, all.dPeakMib, bIdentical ? "identical" : "DIFFERENT");
    std::printf("%u cores use %.2f times the CPU time of one thread (target 1.15)\n", nCores, all.dCpu / one.dCpu);
    bench::PrintWallRatio("all cores:", all.dWall / (16 * xz.dWall / nCores), 1.3, dLoad);
    bench::PrintMedianLine("fragment_delta one thread", one, "xz", xz);
    bench::PrintBestLine("fragment_delta one thread", one, "xz", xz);
    std::printf("fragment_delta: ratio %.2f (target 16); peak memory %.0f MiB (target 2048)\n",
                bench::MedianRatio(one, xz), all.dPeakMib);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return bIdentical ? 0 : 1;
}
