// Unpacks and packs an xz squashfs image of a generated tree, and in the same run times mksquashfs
// (all cores, and -processors 1 for its CPU time) and unsquashfs -processors 1. Packing must give the
// image back byte for byte. Targets: packing on all cores no slower than mksquashfs, packing CPU no
// more than mksquashfs -processors 1, unpacking within 1.25 x unsquashfs -processors 1; the last line
// gives the worst of the three against its target (so its target is 1), and the peak memory against
// image + unpacked form + one encoder per thread, over what the process held before any work.
// SQUASHFS_BENCH_MIB sets the tree size (default 24).

#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "BenchSupport.h"
#include "SquashfsMxz.h"

namespace
{
// Files of mixed sizes, written one at a time so the tree is never held in memory whole.
bool WriteTree(const std::string& folder, size_t nSize)
{
    std::filesystem::create_directories(folder + "/lib/modules");
    size_t nWritten = 0;
    for (uint32_t k = 1; nWritten < nSize; ++k)
    {
        const size_t nFile = std::min<size_t>(nSize - nWritten, k % 7 == 0 ? 3 << 20 : 4096 + (k * 7919) % 200000);
        std::string data = MixedBytes(nFile, k);
        if (k % 3 == 0)
            for (size_t i = 0; i < data.size(); i += 64)
                data[i] = '\n';  // text-like runs
        if (!bench::WriteWholeFile(folder + (k % 2 ? "/lib/modules/f" : "/f") + std::to_string(k), data))
            return false;
        nWritten += nFile;
    }
    return true;
}

// Sized from the file first: a vector grown by doubling holds two copies at its peak.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    if (!f)
        return {};
    std::vector<uint8_t> data(static_cast<size_t>(f.tellg()));
    f.seekg(0);
    if (!f.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size())))
        return {};
    return data;
}
} // namespace

int main()
{
    bench::PrintLoadAverage();
    // What the process holds before any work (code, libraries) is not the conversion's memory.
    const double baseMib = bench::PeakRssMib(RUSAGE_SELF);
    const size_t nSize = bench::SizeFromEnvironment("SQUASHFS_BENCH_MIB", 24);
    const std::string folder = bench::MakeScratchFolder("sqfsbench");
    if (folder.empty() || !WriteTree(folder + "/tree", nSize))
    {
        std::fprintf(stderr, "Could not generate the benchmark tree\n");
        return 1;
    }
    const std::vector<std::string> mksquashfs = {"mksquashfs", folder + "/tree", "", "-comp", "xz", "-noappend",
                                                 "-no-xattrs", "-all-root", "-quiet", "-no-progress"};
    std::vector<std::string> argv = mksquashfs;
    argv[2] = folder + "/image.sqfs";
    auto start = std::chrono::steady_clock::now();
    bool bTools = bench::RunToFile(argv, folder + "/log");
    const double mksqN = bench::Seconds(start);
    argv[2] = folder + "/image1.sqfs";
    argv.insert(argv.end(), {"-processors", "1"});
    double cpu = bench::CpuSeconds(RUSAGE_CHILDREN);
    bTools = bench::RunToFile(argv, folder + "/log") && bTools;
    const double mksq1Cpu = bench::CpuSeconds(RUSAGE_CHILDREN) - cpu;
    start = std::chrono::steady_clock::now();
    bTools = bench::RunToFile({"unsquashfs", "-processors", "1", "-no-progress", "-d", folder + "/out",
                               folder + "/image.sqfs"},
                              folder + "/log") &&
             bTools;
    const double unsq1 = bench::Seconds(start);

    const std::vector<uint8_t> image = ReadAll(folder + "/image.sqfs");
    std::vector<uint8_t> unpacked(2 * nSize + (16 << 20)), packed(image.size() + (1 << 20));
    size_t nUnpacked = unpacked.size(), nPacked = packed.size();
    start = std::chrono::steady_clock::now();
    const uint32_t nUnpack = MxzConvertSquashfs(image.data(), image.size(), unpacked.data(), &nUnpacked);
    const double unpack = bench::Seconds(start);
    cpu = bench::CpuSeconds(RUSAGE_SELF);
    start = std::chrono::steady_clock::now();
    const uint32_t nPack = MxzConvertSquashfs(unpacked.data(), nUnpacked, packed.data(), &nPacked);
    const double pack = bench::Seconds(start);
    const double packCpu = bench::CpuSeconds(RUSAGE_SELF) - cpu;
    const double peak = bench::PeakRssMib(RUSAGE_SELF);
    if (!bTools || image.empty() || nUnpack != 0 || nPack != 0)
    {
        std::fprintf(stderr, "A tool or a conversion failed (%x, %x)\n", nUnpack, nPack);
        return 1;
    }
    const bool bSame = nPacked == image.size() && std::equal(image.begin(), image.end(), packed.begin());

    const unsigned nThreads = std::max(1u, std::thread::hardware_concurrency());
    lzma_options_lzma lzma2;
    lzma_lzma_preset(&lzma2, 6);
    lzma2.dict_size = 128 << 10;
    const lzma_filter chain[] = {{LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
    const double targetMib =
        baseMib + (image.size() + unpacked.size() + packed.size()) / 1048576.0 + nThreads * lzma_raw_encoder_memusage(chain) / 1048576.0;
    const double rPack = pack / mksqN, rCpu = packCpu / mksq1Cpu, rUnpack = unsq1 > 0 ? unpack / unsq1 : 0;
    std::printf("%.1f MiB image, %zu bytes unpacked, %u threads: pack %.2f s (mksquashfs %.2f s) ratio %.2f (target 1); "
                "pack CPU %.2f s (mksquashfs -processors 1 %.2f s) ratio %.2f (target 1); unpack %.2f s (unsquashfs "
                "-processors 1 %.2f s) ratio %.2f (target 1.25); packed %s\n",
                image.size() / 1048576.0, nUnpacked, nThreads, pack, mksqN, rPack, packCpu, mksq1Cpu, rCpu, unpack,
                unsq1, rUnpack, bSame ? "identical" : "DIFFERENT");
    std::printf("squashfs: ratio %.2f (target 1); peak memory %.0f MiB (target %.0f)\n",
                std::max({rPack, rCpu, rUnpack / 1.25}), peak, targetMib);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return bSame ? 0 : 1;
}
