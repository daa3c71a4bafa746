// Compresses and decodes a generated firmware-like image as a .lzma file and, in the same run, times
// xz with the same settings (LZMA1 preset 5, 16 MiB dictionary, one thread) and its decoder, each pair
// in turn three times, judged by the medians of the rounds (the best printed beside). Both sides are single-threaded, so they are compared by CPU time,
// which a busy machine disturbs less than wall time. The last line gives the worse of the two ratios and
// the peak memory of this process. The image size in MiB is the first argument, else LZMA_BENCH_MIB,
// else 64.

#include <cstdio>
#include <filesystem>

#include "BenchSupport.h"
#include "LzmaFile.h"

int main(int argc, char** argv)
{
    const double dLoad = bench::PrintLoadAverage();
    const size_t nSize = bench::SizeFromArguments(argc, argv, "LZMA_BENCH_MIB", 64);
    const std::string folder = bench::MakeScratchFolder("lzmabench");
    if (folder.empty() || !bench::WriteWholeFile(folder + "/image.bin", bench::MixedImage(nSize)))
    {
        std::fprintf(stderr, "Could not generate the benchmark image\n");
        return 1;
    }
    const std::string image = folder + "/image.bin";
    bench::ChildRun ourCompress, xzCompress, ourDecode, xzDecode;
    bench::Alternate(
        3,
        [&]() {
            return bench::MeasureProgram({"xz", "--format=lzma", "--lzma1=preset=5,dict=16MiB", "-T1", "-c", image},
                                         folder + "/xz.lzma");
        },
        [&]() { return bench::MeasureHere([&]() { return LzmaCompressFile(image, folder + "/ours.lzma"); }); },
        xzCompress, ourCompress);
    bench::Alternate(
        3, [&]() { return bench::MeasureProgram({"xz", "--format=lzma", "-d", "-c", folder + "/xz.lzma"}); },
        [&]() {
            return bench::MeasureHere([&]() { return LzmaDecompressFile(folder + "/ours.lzma", folder + "/ours.out"); });
        },
        xzDecode, ourDecode);
    std::printf("\n");
    if (!ourCompress.bOk || !ourDecode.bOk || !xzCompress.bOk || !xzDecode.bOk)
    {
        std::fprintf(stderr, "A coder failed\n");
        return 1;
    }
    const double ratioCompress = ourCompress.dCpu / xzCompress.dCpu, ratioDecode = ourDecode.dCpu / xzDecode.dCpu;
    std::printf("%.0f MiB, CPU time: compress %.2f s (xz %.2f s, %ju vs %ju bytes), decode %.2f s (xz %.2f s)\n",
                nSize / 1048576.0, ourCompress.dCpu, xzCompress.dCpu,
                static_cast<uintmax_t>(std::filesystem::file_size(folder + "/ours.lzma")),
                static_cast<uintmax_t>(std::filesystem::file_size(folder + "/xz.lzma")), ourDecode.dCpu,
                xzDecode.dCpu);
    std::printf("best rounds: compress ratio %.2f, decode ratio %.2f\n", ratioCompress, ratioDecode);
    bench::PrintWallRatio("compress:", ourCompress.dWall / xzCompress.dWall, 1.1, dLoad);
    bench::PrintMedianLine("lzma_file compress", ourCompress, "xz", xzCompress);
    bench::PrintMedianLine("lzma_file decode", ourDecode, "xz -d", xzDecode);
    std::printf("lzma_file: ratio %.2f (target 1.1); peak memory %.0f MiB (target 200)\n",
                std::max(bench::MedianRatio(ourCompress, xzCompress), bench::MedianRatio(ourDecode, xzDecode)),
                bench::PeakRssMib(RUSAGE_SELF));
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
