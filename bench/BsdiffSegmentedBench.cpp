// Diffs a generated 32 MiB pair of related images in 1 MiB segments with BsDiffSegmented, on one
// thread and on every core, each in a child process of its own, alternately three times, judged by the
// medians of the rounds (the best printed beside); the containers must be identical. Judged by CPU time: all cores together may use at most 1.15 times
// the CPU time of one thread. The wall time on all cores against the ideal one-thread time / cores
// (target 1.3) is judged only when the machine is idle at the start (waiting for a CPU on a shared
// machine is no slowdown of the code). SEGMENTED_BENCH_MIB sets the image size in MiB (default 32).
// A probe also times dependent random reads in a working set the size of one segment's diff on one
// thread and on every core, each thread by its own CPU time, so a busy machine does not count.

#include <chrono>
#include <filesystem>
#include <thread>

#include "Bsdiff.h"
#include "DeltaBenchSupport.h"

namespace
{
// Mean CPU seconds a thread takes for a fixed chain of dependent reads in nBytes of its own, nThreads at once.
double RandomReadSeconds(size_t nBytes, unsigned nThreads)
{
    std::vector<double> seconds(nThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < nThreads; ++t)
        threads.emplace_back([&seconds, nBytes, t]() {
            std::vector<uint32_t> next(nBytes / sizeof(uint32_t));
            for (size_t i = 0; i < next.size(); ++i)
                next[i] = static_cast<uint32_t>((i * 2654435761u) % next.size());
            const double start = bench::ThreadCpuSeconds();
            uint32_t x = 0;
            uint64_t sum = 0;
            const uint32_t nReads = bench::SmokeRun() ? 200000 : 20000000;
            for (uint32_t i = 0; i < nReads; ++i) {
                x = next[(x + i) % next.size()];
                sum += x;
            }
            seconds[t] = bench::ThreadCpuSeconds() - start + (sum == 1 ? 1e-9 : 0);
        });
    for (std::thread& thread : threads)
        thread.join();
    double total = 0;
    for (double d : seconds)
        total += d;
    return total / nThreads;
}
} // namespace

int main()
{
    const double dLoad = bench::PrintLoadAverage();
    const size_t nSize = bench::SizeFromEnvironment("SEGMENTED_BENCH_MIB", 32);
    const uint32_t nSegment = 1u << 20;
    const std::string folder = bench::MakeScratchFolder("segbench");
    const std::string oldPath = folder + "/old.bin", newPath = folder + "/new.bin";
    std::vector<uint32_t> oldSizes, newSizes;
    size_t nNew = 0;
    {
        // Segment by segment, as the MXZ tables give them: each new segment is the next build of its old one.
        std::string old, next;
        for (uint32_t nSeed = 1; old.size() < nSize; ++nSeed) {
            const std::string segment = bench::MixedImage(std::min<size_t>(nSegment, nSize - old.size()));
            const std::string edited = bench::RelatedImage(segment, nSeed);
            old += segment;
            next += edited;
            oldSizes.push_back(static_cast<uint32_t>(segment.size()));
            newSizes.push_back(static_cast<uint32_t>(edited.size()));
        }
        nNew = next.size();
        if (folder.empty() || !bench::WriteWholeFile(oldPath, old) || !bench::WriteWholeFile(newPath, next)) {
            std::fprintf(stderr, "Could not generate the benchmark images\n");
            return 1;
        }
    }
    const uint32_t n = static_cast<uint32_t>(oldSizes.size());
    const std::vector<uint32_t> encoded(n, nSegment / 2), isXz(n, 1);
    auto diffOn = [&](unsigned nThreads, const std::string& strPatch) {
        return [&, nThreads, strPatch]() {
            return bench::MeasureChild([&]() {
                return BsDiffSegmented(oldPath.c_str(), newPath.c_str(), strPatch.c_str(), n, oldSizes.data(),
                                       encoded.data(), newSizes.data(), encoded.data(), isXz.data(), nThreads);
            });
        };
    };
    const unsigned nCores = UsableCpuCount();
    bench::ChildRun one, all;
    bench::Alternate(3, diffOn(1, folder + "/one.patch"), diffOn(0, folder + "/all.patch"), one, all);
    if (!one.bOk || !all.bOk) {
        std::fprintf(stderr, "A diff failed\n");
        return 1;
    }
    const bool bIdentical = bench::ReadWholeFile(folder + "/one.patch") == bench::ReadWholeFile(folder + "/all.patch");
    std::printf("%.0f MiB in %u segments: one thread %.2f s wall (%.2f s CPU, %.0f MiB), %u cores %.2f s wall "
                "(%.2f s CPU, %.0f MiB); containers %s\n",
                nSize / 1048576.0, n, one.dWall, one.dCpu, one.dPeakMib, nCores, all.dWall, all.dCpu, all.dPeakMib,
                bIdentical ? "identical" : "DIFFERENT");
    const size_t nProbe = 5 * size_t{nSegment};
    double dProbeAll = 0, dProbeOne = 0;
    for (int i = 0; i < bench::Rounds(3); ++i) {  // best of three, as for the diffs
        const double dAll = RandomReadSeconds(nProbe, nCores), dOne = RandomReadSeconds(nProbe, 1);
        dProbeAll = i == 0 ? dAll : std::min(dProbeAll, dAll);
        dProbeOne = i == 0 ? dOne : std::min(dProbeOne, dOne);
    }
    const double dProbe = dProbeAll / dProbeOne;
    std::printf("machine: random reads in %zu MiB per thread take %.2f times the thread CPU time on %u threads as "
                "on one\n",
                nProbe >> 20, dProbe, nCores);
    const double dTargetMib = (5.0 * nSize + nNew) / 1048576.0 + 32;
    bench::PrintWallRatio("all cores:", all.dWall / (one.dWall / nCores), 1.3, dLoad);
    bench::PrintMedianLine("bsdiff_segmented all cores", all, "one thread", one);
    bench::PrintBestLine("bsdiff_segmented all cores", all, "one thread", one);
    std::printf("bsdiff_segmented: ratio %.2f (target 1.15); peak memory %.0f MiB (target %.0f)\n",
                bench::MedianRatio(all, one), all.dPeakMib, dTargetMib);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return bIdentical ? 0 : 1;
}
