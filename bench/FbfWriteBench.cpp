// Writes the FBF files of generated images with mode 5's FBF writer (the general road of CreateFBFBin
// into an output folder) and, in the same run, copies the same image files with cp into a folder of
// the same file system; the two are timed alternately, five pairs after one run of each that is not
// counted (the writer's first run in a fresh tree cost it several times its later ones), best of each. Default: 1 GiB of
// images, four of 160 MiB and 60 small ones of about 6.4 MiB, in FBFs of at most 260 MiB. Each side runs
// in a child process of its own and is judged by CPU time (target 1.3); wall time is judged too when
// the machine is idle at the start. FBF_BENCH_MIB scales the total size.
// Neither side is charged the kernel's writeback: on a shared machine any process's sync writes back
// whatever is dirty, so who pays for it changes from run to run. The writer's fsync calls are counted
// and left to the flush of the file system between rounds, as cp's copies are.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ImageDescription.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
std::atomic<int> g_nSyncs{0};
}  // namespace

// In place of the C library's: counted, the data left to the file system's flush between rounds.
extern "C" int fsync(int)
{
    ++g_nSyncs;
    return 0;
}
extern "C" int fdatasync(int)
{
    ++g_nSyncs;
    return 0;
}

namespace
{
const char kBlf[] = "[BLF_Version]\nBlf_Version_Number = V2.0.0\n"
                    "[Flash_Properties]\nFlash_Family = SPI-NOR\nFlash_Block_Size = 0x1000\nSpare_Area_Size = 0x0\n"
                    "[TIM_Configuration]\nProcessor_Type = QZ3440\nFFOS_Type = ANDROID\n";


struct BenchImage {
    std::string strId, strPath, strAddress;
    size_t nSize;
};

// Mode 5's FBF writer over the images into strOut, in this (child) process; 0 on success.
int WriteFbfs(const std::string& strBlf, const std::vector<BenchImage>& images, uint64_t ullSplit,
              const std::string& strOut)
{
    if (std::getenv("FBF_BENCH_LOG") == nullptr && !std::freopen("/dev/null", "w", stdout))
        return 1;
    try {
        g_Engine.ResetInstance();
        g_Engine.m_BlfHeaderInfo = BlfHeaderInfo();
        g_Engine.m_BlfHeaderInfo.MaxFbfSplitSize = static_cast<uint32_t>(ullSplit);
        // The flash geometry of kBlf: the writer refuses a block size of 0.
        g_Engine.m_BlfHeaderInfo.FlashFamily = "SPI-NOR";
        g_Engine.m_BlfHeaderInfo.FlashBlockSize = 0x1000;
        g_Engine.m_BlfHeaderInfo.SpareAreaSize = "0x0";
        g_Engine.m_nFlashType = 0;
        g_Engine.m_szBlfFile = strBlf;
        g_Engine.m_nPlatformId = 12;
        for (const BenchImage& image : images) {
            CImageDescription* p = new CImageDescription();
            p->SetImageEnable(true);
            p->SetImageId(image.strId);
            p->SetImageFilePath(image.strPath);
            p->SetImageFileType("RAW");
            p->SetImageSize(static_cast<uint32_t>(image.nSize));
            p->SetFlashEntryAddress(image.strAddress);
            p->SetFlashEntryAddress40(image.strAddress);
            p->SetFlashEntryBlock(CBlfParser::AddressToBlockString(image.strAddress));
            p->SetTimIncluded(0);
            g_Engine.m_TimDescriptor.ImagesList().push_back(p);
        }
        if (!g_Engine.CreateFBFBin(strOut.c_str()))
            return 1;
        // A writer that stopped syncing its files would be measured doing less than it must.
        if (g_nSyncs == 0) {
            std::fprintf(stderr, "The FBF writer synced none of its files\n");
            return 1;
        }
        return 0;
    } catch (const CZUVQEXexception& e) {
        std::fprintf(stderr, "%s\n", e.GetMessage().c_str());
        return 1;
    }
}
} // namespace

int main()
{
    const double dLoad = bench::PrintLoadAverage();
    const size_t nTotal = bench::SizeFromEnvironment("FBF_BENCH_MIB", 1024);
    const std::string folder = bench::MakeScratchFolder("fbfbench");
    if (folder.empty())
        return 1;
    // Four large images take 5/8 of the bytes, 96 small ones of odd sizes the rest.
    std::vector<BenchImage> images;
    const size_t nLarge = nTotal / 8 * 5 / 4, nSmall = (nTotal - 4 * nLarge) / 60;
    // A quarter of the bytes to an FBF, beside the 3 MiB the writer keeps free: a large image and
    // some small ones in each.
    const uint64_t ullSplit = (nTotal / 4 + (4 << 20)) & ~uint64_t(0xFFF);
    uint64_t ullAddress = 0x100000;
    for (int i = 0; i < 64; ++i) {
        char id[8], address[16];
        std::snprintf(id, sizeof id, i < 4 ? "BIG%d" : "S%03d", i < 4 ? i : i - 4);
        std::snprintf(address, sizeof address, "0x%08llX", static_cast<unsigned long long>(ullAddress));
        const size_t nSize = i < 4 ? nLarge : nSmall - 4093 * (i % 7) - 1;
        images.push_back({id, folder + "/" + id + ".bin", address, nSize});
        ullAddress += (nSize + 0xFFFF) & ~uint64_t(0xFFFF);
    }
    std::vector<std::string> cp = {"cp", "--"};
    for (const BenchImage& image : images) {
        if (!bench::WriteImage(image.strPath, image.nSize, static_cast<uint32_t>(image.nSize))) {
            std::fprintf(stderr, "Could not generate the benchmark images\n");
            return 1;
        }
        cp.push_back(image.strPath);
    }
    const std::string strBlf = folder + "/fbf.blf", strOut = folder + "/out", strCopy = folder + "/copy";
    if (!bench::WriteWholeFile(strBlf, kBlf))
        return 1;
    cp.push_back(strCopy + "/");

    auto clear = [&](const std::string& strFolder) {
        std::error_code ec;
        std::filesystem::remove_all(strFolder, ec);
        std::filesystem::create_directory(strFolder, ec);
        bench::FlushFileSystem(folder);
    };
    uint64_t ullWritten = 0;
    size_t nFiles = 0;
    const auto peer = [&]() {
        clear(strCopy);
        return bench::MeasureChild([&]() { return bench::RunToFile(cp, "/dev/null") ? 0 : 1; });
    };
    const auto ours = [&]() {
        clear(strOut);
        const bench::ChildRun run = bench::MeasureChild([&]() { return WriteFbfs(strBlf, images, ullSplit, strOut); });
        ullWritten = 0;
        nFiles = 0;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(strOut, ec)) {
            ullWritten += e.file_size(ec);
            ++nFiles;
        }
        return run;
    };
    bench::ChildRun bestCp, bestFbf;
    if (!bench::SmokeRun()) {
        peer();
        ours();
    }
    bench::Alternate(5, peer, ours, bestCp, bestFbf);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (!bestCp.bOk || !bestFbf.bOk || nFiles == 0) {
        std::fprintf(stderr, "The FBF writer (%s) or the copy (%s) failed\n", bestFbf.bOk ? "ok" : "failed",
                     bestCp.bOk ? "ok" : "failed");
        return 1;
    }
    const double dCpuRatio = bestFbf.dCpu / bestCp.dCpu, dWallRatio = bestFbf.dWall / bestCp.dWall;
    std::printf("%zu images, %.0f MiB: FBF writer %.2f s CPU (%.2f s system) %.2f s wall (%zu files, %ju bytes), "
                "cp %.2f s CPU (%.2f s system) %.2f s wall\n",
                images.size(), nTotal / 1048576.0, bestFbf.dCpu, bestFbf.dSys, bestFbf.dWall, nFiles,
                static_cast<uintmax_t>(ullWritten), bestCp.dCpu, bestCp.dSys, bestCp.dWall);
    if (bench::MachineIdle(dLoad))
        std::printf("wall ratio %.2f (target 1.3)\n", dWallRatio);
    else
        std::printf("wall ratio %.2f: wall not judged: machine busy\n", dWallRatio);
    std::printf("fbf_write: ratio %.2f (target 1.3); peak memory %.0f MiB (target 64)\n", dCpuRatio,
                bestFbf.dPeakMib);
    return 0;
}
