// Compresses and decodes a generated firmware-like image as a .lzma file and, in the same run, times
// xz with the same settings (LZMA1 preset 5, 16 MiB dictionary, one thread) and its decoder. Both
// sides are single-threaded, so they are compared by CPU time, which a busy machine disturbs less than
// wall time. The last line gives the worse of the two ratios and the peak memory of this process. LZMA_BENCH_MIB sets
// the image size in MiB (default 16).

#include <cstdio>
#include <filesystem>

#include "BenchSupport.h"
#include "LzmaFile.h"

int main()
{
    const size_t nSize = bench::SizeFromEnvironment("LZMA_BENCH_MIB", 16);
    const std::string folder = bench::MakeScratchFolder("lzmabench");
    if (folder.empty() || !bench::WriteWholeFile(folder + "/image.bin", bench::MixedImage(nSize)))
    {
        std::fprintf(stderr, "Could not generate the benchmark image\n");
        return 1;
    }
    const std::string image = folder + "/image.bin";

    double start = bench::CpuSeconds(RUSAGE_SELF);
    const bool bCompressed = LzmaCompressFile(image, folder + "/ours.lzma");
    const double ourCompress = bench::CpuSeconds(RUSAGE_SELF) - start;
    start = bench::CpuSeconds(RUSAGE_SELF);
    const bool bDecoded = LzmaDecompressFile(folder + "/ours.lzma", folder + "/ours.out");
    const double ourDecode = bench::CpuSeconds(RUSAGE_SELF) - start;
    std::printf("\n");

    start = bench::CpuSeconds(RUSAGE_CHILDREN);
    const bool bXz = bench::RunToFile({"xz", "--format=lzma", "--lzma1=preset=5,dict=16MiB", "-T1", "-c", image},
                                      folder + "/xz.lzma");
    const double xzCompress = bench::CpuSeconds(RUSAGE_CHILDREN) - start;
    start = bench::CpuSeconds(RUSAGE_CHILDREN);
    const bool bUnxz = bench::RunToFile({"xz", "--format=lzma", "-d", "-c", folder + "/xz.lzma"}, folder + "/xz.out");
    const double xzDecode = bench::CpuSeconds(RUSAGE_CHILDREN) - start;

    if (!bCompressed || !bDecoded || !bXz || !bUnxz)
    {
        std::fprintf(stderr, "A coder failed\n");
        return 1;
    }
    const double ratioCompress = ourCompress / xzCompress, ratioDecode = ourDecode / xzDecode;
    std::printf("%.0f MiB, CPU time: compress %.2f s (xz %.2f s, %ju vs %ju bytes), decode %.2f s (xz %.2f s)\n",
                nSize / 1048576.0, ourCompress, xzCompress,
                static_cast<uintmax_t>(std::filesystem::file_size(folder + "/ours.lzma")),
                static_cast<uintmax_t>(std::filesystem::file_size(folder + "/xz.lzma")), ourDecode, xzDecode);
    std::printf("compress ratio %.2f, decode ratio %.2f\n", ratioCompress, ratioDecode);
    std::printf("lzma_file: ratio %.2f (target 1.1); peak memory %.0f MiB (target 200)\n",
                std::max(ratioCompress, ratioDecode), bench::PeakRssMib(RUSAGE_SELF));
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
