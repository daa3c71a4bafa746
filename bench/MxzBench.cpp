// MXZ-compresses a generated firmware-like image in 1 MiB chunks at preset 6, on one thread and on as
// many as MxzCompressChunks takes, and in the same run times xz -6 --block-size=1MiB with -T1 and -Tn,
// each pair in turn three times, judged by the medians of the rounds (the best printed beside). The bytes of both of ours must be identical. Judged by
// CPU time: the last line gives the one-thread ratio to xz -T1, the line before it how much more CPU
// time all threads use than one (target 1.15); the all-threads wall time against xz -Tn is judged only
// when the machine is idle at the start. The peak memory is held against input + output + one encoder
// per thread. The image size in MiB is the first argument, else MXZ_BENCH_MIB, else 64.

#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "BenchSupport.h"
#include "Mxz.h"

int main(int argc, char** argv)
{
    const double dLoad = bench::PrintLoadAverage();
    const size_t nSize = bench::SizeFromArguments(argc, argv, "MXZ_BENCH_MIB", 64);
    const std::string folder = bench::MakeScratchFolder("mxzbench");
    const std::string data = bench::MixedImage(nSize);
    if (folder.empty() || !bench::WriteWholeFile(folder + "/image.bin", data))
    {
        std::fprintf(stderr, "Could not generate the benchmark image\n");
        return 1;
    }
    const int options[] = {1 << 20, -1, 6};
    const unsigned nThreads = UsableCpuCount();
    const uint8_t* pIn = reinterpret_cast<const uint8_t*>(data.data());
    std::vector<uint8_t> single(nSize + nSize / 8 + (1 << 16)), parallel(single.size());
    size_t nSingle = 0, nParallel = 0;
    int nCode1 = 0, nCodeN = 0;
    const std::string image = folder + "/image.bin";
    auto oursOn = [&](unsigned n) {
        return [&, n]() {
            return bench::MeasureHere([&]() {
                std::vector<uint8_t>& out = n == 1 ? single : parallel;
                size_t& nOut = n == 1 ? nSingle : nParallel;
                int& nCode = n == 1 ? nCode1 : nCodeN;
                nOut = out.size();
                nCode = MxzCompressChunksThreads(pIn, nSize, out.data(), &nOut, 3, options, n);
                return nCode == 0;
            });
        };
    };
    auto xzOn = [&](unsigned n) {
        return [&, n]() {
            return bench::MeasureProgram({"xz", "-6", "-T" + std::to_string(n), "--block-size=1MiB", "-c", image},
                                         folder + "/xz.xz");
        };
    };
    bench::ChildRun ours1, oursN, xz1, xzN;
    bench::Alternate(3, xzOn(1), oursOn(1), xz1, ours1);
    bench::Alternate(3, xzOn(nThreads), oursOn(nThreads), xzN, oursN);
    const double peak = bench::PeakRssMib(RUSAGE_SELF);

    if (!ours1.bOk || !oursN.bOk || !xz1.bOk || !xzN.bOk)
    {
        std::fprintf(stderr, "A coder failed (%d, %d)\n", nCode1, nCodeN);
        return 1;
    }
    const bool bSame = nSingle == nParallel && std::equal(single.begin(), single.begin() + nSingle, parallel.begin());
    lzma_options_lzma lzma2;
    lzma_lzma_preset(&lzma2, 6);
    const lzma_filter chain[] = {{LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
    const double encoderMib = lzma_raw_encoder_memusage(chain) / 1048576.0;
    const double targetMib = 2.0 * nSize / 1048576.0 + nThreads * encoderMib;
    std::printf("%.0f MiB, %u threads, CPU time: 1 thread %.2f s (xz %.2f s), %u threads %.2f s (xz %.2f s); wall: "
                "1 thread %.2f s (xz %.2f s), %u threads %.2f s (xz %.2f s); %zu bytes, 1 and %u threads %s\n",
                nSize / 1048576.0, nThreads, ours1.dCpu, xz1.dCpu, nThreads, oursN.dCpu, xzN.dCpu, ours1.dWall,
                xz1.dWall, nThreads, oursN.dWall, xzN.dWall, nSingle, nThreads, bSame ? "identical" : "DIFFER");
    std::printf("%u threads use %.2f times the CPU time of one (target 1.15)\n", nThreads, oursN.dCpu / ours1.dCpu);
    bench::PrintWallRatio("all threads against xz:", oursN.dWall / xzN.dWall, 1.1, dLoad);
    bench::PrintMedianLine("mxz one thread", ours1, "xz -T1", xz1);
    bench::PrintMedianLine("mxz all threads", oursN, "xz -TN", xzN);
    bench::PrintBestLine("mxz one thread", ours1, "xz -T1", xz1);
    std::printf("mxz: ratio %.2f (target 1.1); peak memory %.0f MiB (target %.0f)\n", bench::MedianRatio(ours1, xz1),
                peak, targetMib);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return bSame ? 0 : 1;
}
