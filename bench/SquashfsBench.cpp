// Unpacks and packs an xz squashfs image of a generated tree, and in the same run times mksquashfs
// (-processors N, N the CPUs this process may use, and -processors 1 for its CPU time) and unsquashfs
// -processors 1, each against our side in turn, three pairs, judged by the medians of the rounds (the best
// printed beside). Packing must give the image back byte for byte. Judged by CPU time (user + system of the
// timed work), which a shared machine disturbs far less than wall time: packing on the N CPUs no more
// than mksquashfs on them, packing CPU no more than mksquashfs -processors 1, unpacking within 1.25 x
// unsquashfs -processors 1; the wall-time ratios are judged only on an idle machine. The last line
// gives the worst of the three against its target (so its target is 1), and the peak memory against
// image + unpacked form + one encoder per thread, over what the process held before any conversion.
// SQUASHFS_BENCH_MIB sets the tree size (default 24).

#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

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
    const double dLoad = bench::PrintLoadAverage();
    const size_t nSize = bench::SizeFromEnvironment("SQUASHFS_BENCH_MIB", 24);
    const std::string folder = bench::MakeScratchFolder("sqfsbench");
    if (folder.empty() || !WriteTree(folder + "/tree", nSize))
    {
        std::fprintf(stderr, "Could not generate the benchmark tree\n");
        return 1;
    }
    // What the process holds before any conversion (code, libraries, the heap the tree's writer left) is
    // not the conversion's memory.
    const double baseMib = bench::CurrentRssMib();
    const unsigned nThreads = UsableCpuCount();
    auto mksquashfsOn = [&](unsigned n) {
        return [&, n]() {
            const std::string strImage = folder + "/image" + std::to_string(n) + ".sqfs";
            return bench::MeasureProgram({"mksquashfs", folder + "/tree", strImage, "-comp", "xz", "-noappend",
                                          "-no-xattrs", "-all-root", "-quiet", "-no-progress", "-processors",
                                          std::to_string(n)},
                                         folder + "/log");
        };
    };
    // The image to convert: the one mksquashfs writes on the N CPUs.
    bench::ChildRun first = mksquashfsOn(nThreads)();
    const std::vector<uint8_t> image = ReadAll(folder + "/image" + std::to_string(nThreads) + ".sqfs");
    if (!first.bOk || image.empty())
    {
        std::fprintf(stderr, "mksquashfs failed\n");
        return 1;
    }
    std::vector<uint8_t> unpacked(2 * nSize + (16 << 20)), packed(image.size() + (1 << 20));
    size_t nUnpacked = 0, nPacked = 0;
    uint32_t nUnpack = 0, nPack = 0;
    const auto unpack = [&]() {
        return bench::MeasureHere([&]() {
            nUnpacked = unpacked.size();
            nUnpack = MxzConvertSquashfs(image.data(), image.size(), unpacked.data(), &nUnpacked);
            return nUnpack == 0;
        });
    };
    const auto pack = [&]() {
        return bench::MeasureHere([&]() {
            nPacked = packed.size();
            nPack = MxzConvertSquashfs(unpacked.data(), nUnpacked, packed.data(), &nPacked);
            return nPack == 0;
        });
    };
    const auto unsquashfs = [&]() {
        std::error_code ec;
        std::filesystem::remove_all(folder + "/out", ec);
        return bench::MeasureProgram({"unsquashfs", "-processors", "1", "-no-progress", "-d", folder + "/out",
                                      folder + "/image" + std::to_string(nThreads) + ".sqfs"},
                                     folder + "/log");
    };
    bench::ChildRun unsq1, oursUnpack, mksqN, oursPack, mksq1, oursPack1;
    bench::Alternate(3, unsquashfs, unpack, unsq1, oursUnpack);
    if (oursUnpack.bOk)
    {
        bench::Alternate(3, mksquashfsOn(nThreads), pack, mksqN, oursPack);
        bench::Alternate(3, mksquashfsOn(1), pack, mksq1, oursPack1);
    }
    const double peak = bench::PeakRssMib(RUSAGE_SELF);
    if (!unsq1.bOk || !oursUnpack.bOk || !mksqN.bOk || !oursPack.bOk || !mksq1.bOk || !oursPack1.bOk)
    {
        std::fprintf(stderr, "A tool or a conversion failed (%x, %x)\n", nUnpack, nPack);
        return 1;
    }
    const bool bSame = nPacked == image.size() && std::equal(image.begin(), image.end(), packed.begin());

    lzma_options_lzma lzma2;
    lzma_lzma_preset(&lzma2, 6);
    lzma2.dict_size = 128 << 10;
    const lzma_filter chain[] = {{LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
    const double targetMib =
        baseMib + (image.size() + unpacked.size() + packed.size()) / 1048576.0 + nThreads * lzma_raw_encoder_memusage(chain) / 1048576.0;
    const double packCpu = std::min(oursPack.dCpu, oursPack1.dCpu);
    const double rPack = oursPack.dCpu / mksqN.dCpu, rCpu = packCpu / mksq1.dCpu,
                 rUnpack = unsq1.dCpu > 0 ? oursUnpack.dCpu / unsq1.dCpu : 0;
    std::printf("%.1f MiB image, %zu bytes unpacked, %u threads, best rounds: pack %.2f s CPU (mksquashfs -processors %u %.2f s) "
                "ratio %.2f (target 1); pack CPU %.2f s (mksquashfs -processors 1 %.2f s) ratio %.2f (target 1); "
                "unpack %.2f s CPU (unsquashfs -processors 1 %.2f s) ratio %.2f (target 1.25); packed %s\n",
                image.size() / 1048576.0, nUnpacked, nThreads, oursPack.dCpu, nThreads, mksqN.dCpu, rPack, packCpu,
                mksq1.dCpu, rCpu, oursUnpack.dCpu, unsq1.dCpu, rUnpack, bSame ? "identical" : "DIFFERENT");
    std::printf("medians of the rounds (CPU): pack %.2f s (mksquashfs -processors %u %.2f s) ratio %.2f; pack on one "
                "CPU's peer %.2f s (mksquashfs -processors 1 %.2f s) ratio %.2f; unpack %.2f s (unsquashfs %.2f s) "
                "ratio %.2f\n",
                bench::MedianCpu(oursPack), nThreads, bench::MedianCpu(mksqN),
                bench::MedianCpu(oursPack) / bench::MedianCpu(mksqN), bench::MedianCpu(oursPack1),
                bench::MedianCpu(mksq1), bench::MedianCpu(oursPack1) / bench::MedianCpu(mksq1),
                bench::MedianCpu(oursUnpack), bench::MedianCpu(unsq1),
                bench::MedianCpu(oursUnpack) / bench::MedianCpu(unsq1));
    bench::PrintWallRatio("pack", oursPack.dWall / mksqN.dWall, 1, dLoad);
    bench::PrintWallRatio("unpack", unsq1.dWall > 0 ? oursUnpack.dWall / unsq1.dWall : 0, 1.25, dLoad);
    const double mPackCpu = std::min(bench::MedianCpu(oursPack), bench::MedianCpu(oursPack1));
    const double mPack = bench::MedianRatio(oursPack, mksqN), mCpu = mPackCpu / bench::MedianCpu(mksq1),
                 mUnpack = bench::MedianRatio(oursUnpack, unsq1);
    std::printf("squashfs: ratio %.2f (target 1); peak memory %.0f MiB (target %.0f)\n",
                std::max({mPack, mCpu, mUnpack / 1.25}), peak, targetMib);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return bSame ? 0 : 1;
}
