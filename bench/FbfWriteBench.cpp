// Writes the FBF files of generated images with mode 5's FBF writer (the general road of CreateFBFBin
// into an output folder) and, in the same run, copies the same image files three ways into folders of
// the same file system: a read/write copy (each file read into a 1 MiB buffer and written out, as `dd
// bs=1M` does), the limit of a writer that checksums every byte it writes; the same copy taking the
// same checksums with the fastest loop at hand (the cost of the writer's work alone); and `cp`, whose
// in-kernel copy touches no byte in user space. The four are timed in turn, twenty rounds (each starting
// one side later) after one run of each that is not counted (the writer's first run in a fresh tree cost
// it several times its later ones), judged by the medians of the rounds (the best printed beside). Default: 1 GiB of images, four of 160 MiB and 24 small ones of about
// 16 MiB (at most 28 image records in a device, whose header holds 30), in FBFs of at most 260 MiB. Each side runs in a child process of its own and is judged by CPU
// time against the read/write copy (target 1.1) and the copy with checksums (target 1.05); the ratio
// to `cp` is printed beside them; wall time is judged too when the machine is idle at the start.
// FBF_BENCH_MIB scales the total size. The files go under the folder given as the first argument, by
// default off the disk's writeback: TMPDIR when it is a tmpfs, else /dev/shm when that is one, else
// TMPDIR (or /tmp) on whatever holds it; the first lines say which. On a tmpfs the ratio measures the
// writer, on a disk the kernel's writeback as much (1.35 in one run where a tmpfs gave 1.01).
// No side is charged the kernel's writeback: on a shared machine any process's sync writes back
// whatever is dirty, so who pays for it changes from run to run. The writer's fsync calls are counted
// (and reported) and left to the flush of the file system between rounds, as the copies are.

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "ImageDescription.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
std::atomic<int> g_nSyncs{0};
// The writer's sync count of its last run, handed from its child to the parent (a shared mapping).
int* g_pReportedSyncs = nullptr;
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
        *g_pReportedSyncs = g_nSyncs;
        return 0;
    } catch (const CZUVQEXexception& e) {
        std::fprintf(stderr, "%s\n", e.GetMessage().c_str());
        return 1;
    }
}
// The FBF checksum of n bytes (n a multiple of 64 but for the last piece of a file) with the fastest loop
// at hand, written here apart from the writer's: four 16-byte lanes of SSE2; the words past the last
// whole 64 bytes one at a time, a partial word completed with 0xFF.
uint32_t FastestChecksum(const uint8_t* p, size_t n, uint32_t uiSum)
{
    size_t i = 0;
#if defined(__SSE2__)
    __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
    for (; i + 64 <= n; i += 64) {
        a = _mm_xor_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        b = _mm_xor_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16)));
        c = _mm_xor_si128(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32)));
        d = _mm_xor_si128(d, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48)));
    }
    a = _mm_xor_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d));
    uint32_t lanes[4];
    std::memcpy(lanes, &a, sizeof lanes);
    uiSum ^= lanes[0] ^ lanes[1] ^ lanes[2] ^ lanes[3];
#endif
    for (; i < n; i += 4) {
        uint8_t word[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        std::memcpy(word, p + i, std::min<size_t>(4, n - i));
        uiSum ^= static_cast<uint32_t>(word[0]) | static_cast<uint32_t>(word[1]) << 8 |
                 static_cast<uint32_t>(word[2]) << 16 | static_cast<uint32_t>(word[3]) << 24;
    }
    return uiSum;
}

// The sums of the last ReadWriteCopy with checksums, handed from its child to the parent (a shared
// mapping), so that the loop cannot be left out as unused.
uint32_t* g_pCopySums = nullptr;

// The read/write copy of each image into strFolder: read into a 1 MiB buffer, written out from it, as
// `dd bs=1M` copies, each piece summed between (bSum); 0 on success.
int ReadWriteCopy(const std::vector<BenchImage>& images, const std::string& strFolder, bool bSum = false)
{
    uint32_t uiSums = 0;
    std::vector<char> buffer(1 << 20);
    for (const BenchImage& image : images) {
        const int in = open(image.strPath.c_str(), O_RDONLY);
        const std::string strTarget = strFolder + "/" + std::filesystem::path(image.strPath).filename().string();
        const int out = open(strTarget.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        bool bOk = in >= 0 && out >= 0;
        for (ssize_t n = 1; bOk && n > 0;) {
            n = read(in, buffer.data(), buffer.size());
            bOk = n >= 0;
            if (bSum && n > 0)
                uiSums = FastestChecksum(reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(n), uiSums);
            for (ssize_t nDone = 0; bOk && nDone < n;) {
                const ssize_t w = write(out, buffer.data() + nDone, n - nDone);
                bOk = w > 0;
                nDone += w;
            }
        }
        if (in >= 0)
            close(in);
        if (out >= 0)
            bOk = close(out) == 0 && bOk;
        if (!bOk)
            return 1;
    }
    if (bSum && g_pCopySums != nullptr)
        *g_pCopySums = uiSums;
    return 0;
}
bool IsTmpfs(const std::string& strFolder)
{
    struct statfs st {};
    return statfs(strFolder.c_str(), &st) == 0 && st.f_type == TMPFS_MAGIC;
}

// The folder the files go under: the one given, else the first tmpfs of TMPDIR and /dev/shm that this
// process may write, else TMPDIR (or /tmp).
std::string BenchParent(int argc, char** argv)
{
    if (argc > 1)
        return argv[1];
    const char* pszTmp = std::getenv("TMPDIR");
    const std::string strTmp = pszTmp != nullptr && *pszTmp != '\0' ? pszTmp : "/tmp";
    for (const std::string& strFolder : {strTmp, std::string("/dev/shm")})
        if (IsTmpfs(strFolder) && access(strFolder.c_str(), W_OK | X_OK) == 0)
            return strFolder;
    return strTmp;
}
} // namespace

int main(int argc, char** argv)
{
    const double dLoad = bench::PrintLoadAverage();
    const size_t nTotal = bench::SizeFromEnvironment("FBF_BENCH_MIB", 1024);
    const std::string strParent = BenchParent(argc, argv);
    setenv("TMPDIR", strParent.c_str(), 1);
    const std::string folder = bench::MakeScratchFolder("fbfbench");
    if (folder.empty()) {
        std::fprintf(stderr, "Could not make a folder under %s\n", strParent.c_str());
        return 1;
    }
    std::printf("files under %s, %s\n", folder.c_str(),
                IsTmpfs(folder) ? "a tmpfs (off the disk's writeback: the ratio measures the writer)"
                                : "no tmpfs (the kernel's writeback to the disk counts in every side's time)");
    // Four large images take 5/8 of the bytes, 24 small ones of odd sizes the rest.
    std::vector<BenchImage> images;
    const size_t nLarge = nTotal / 8 * 5 / 4, nSmall = (nTotal - 4 * nLarge) / 24;
    // A quarter of the bytes to an FBF, beside the 3 MiB the writer keeps free: a large image and
    // some small ones in each.
    const uint64_t ullSplit = (nTotal / 4 + (4 << 20)) & ~uint64_t(0xFFF);
    uint64_t ullAddress = 0x100000;
    for (int i = 0; i < 28; ++i) {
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
    const std::string strBlf = folder + "/fbf.blf", strOut = folder + "/out", strCopy = folder + "/copy",
                      strRwCopy = folder + "/rwcopy", strSumCopy = folder + "/sumcopy";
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
    const auto kernelCopy = [&]() {
        clear(strCopy);
        return bench::MeasureChild([&]() { return bench::RunToFile(cp, "/dev/null") ? 0 : 1; });
    };
    const auto readWriteCopy = [&]() {
        clear(strRwCopy);
        return bench::MeasureChild([&]() { return ReadWriteCopy(images, strRwCopy); });
    };
    const auto summingCopy = [&]() {
        clear(strSumCopy);
        return bench::MeasureChild([&]() { return ReadWriteCopy(images, strSumCopy, true); });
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
    void* pShared = mmap(nullptr, 2 * sizeof(int), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (pShared == MAP_FAILED)
        return 1;
    g_pReportedSyncs = static_cast<int*>(pShared);
    g_pCopySums = reinterpret_cast<uint32_t*>(g_pReportedSyncs + 1);
    bench::ChildRun bestCp, bestRw, bestSum, bestFbf;
    if (!bench::SmokeRun()) {
        kernelCopy();
        readWriteCopy();
        summingCopy();
        ours();
    }
    // The four in turn, so a change of the machine's load falls on all of them, each round starting one
    // side later than the one before, so that no side always follows the same one or always goes first.
    // Twenty rounds (about a minute on 2 CPUs): with five the medians moved by a tenth from run to run.
    const std::vector<std::pair<bench::ChildRun*, std::function<bench::ChildRun()>>> sides = {
        {&bestCp, kernelCopy}, {&bestRw, readWriteCopy}, {&bestSum, summingCopy}, {&bestFbf, ours}};
    const int nRounds = bench::Rounds(20);
    for (int i = 0; i < nRounds && (i == 0 || (bestCp.bOk && bestRw.bOk && bestSum.bOk && bestFbf.bOk)); ++i)
        for (size_t k = 0; k < sides.size(); ++k) {
            const auto& side = sides[(i + k) % sides.size()];
            bench::KeepBest(*side.first, side.second(), i == 0);
        }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (!bestCp.bOk || !bestRw.bOk || !bestSum.bOk || !bestFbf.bOk || nFiles == 0) {
        std::fprintf(stderr, "The FBF writer (%s), the read/write copy (%s), the copy with checksums (%s) or cp (%s) failed\n",
                     bestFbf.bOk ? "ok" : "failed", bestRw.bOk ? "ok" : "failed", bestSum.bOk ? "ok" : "failed",
                     bestCp.bOk ? "ok" : "failed");
        return 1;
    }
    const double dCpuRatio = bench::MedianRatio(bestFbf, bestRw), dWallRatio = bestFbf.dWall / bestRw.dWall;
    std::printf("%zu images, %.0f MiB: FBF writer %.3f s CPU (%.3f s system) %.3f s wall (%zu files, %ju bytes, "
                "%d syncs), read/write copy %.3f s CPU (%.3f s system) %.3f s wall, "
                "with checksums %.3f s CPU (%.3f s system) %.3f s wall (sums %08x), "
                "cp %.3f s CPU (%.3f s system) %.3f s wall (best of %d)\n",
                images.size(), nTotal / 1048576.0, bestFbf.dCpu, bestFbf.dSys, bestFbf.dWall, nFiles,
                static_cast<uintmax_t>(ullWritten), *g_pReportedSyncs, bestRw.dCpu, bestRw.dSys, bestRw.dWall,
                bestSum.dCpu, bestSum.dSys, bestSum.dWall, *g_pCopySums, bestCp.dCpu, bestCp.dSys, bestCp.dWall,
                nRounds);
    std::printf("median CPU of the rounds: FBF writer %.3f s, read/write copy %.3f s, with checksums %.3f s, "
                "cp %.3f s; ratios of the medians %.2f, %.2f (to the copy with checksums), %.2f (to cp)\n",
                bench::MedianCpu(bestFbf), bench::MedianCpu(bestRw), bench::MedianCpu(bestSum), bench::MedianCpu(bestCp),
                bench::MedianCpu(bestFbf) / bench::MedianCpu(bestRw), bench::MedianCpu(bestFbf) / bench::MedianCpu(bestSum),
                bench::MedianCpu(bestFbf) / bench::MedianCpu(bestCp));
    if (bench::MachineIdle(dLoad))
        std::printf("wall ratio %.2f (target 1.1)\n", dWallRatio);
    else
        std::printf("wall ratio %.2f: wall not judged: machine busy\n", dWallRatio);
    std::printf("ratio to cp %.2f (CPU, not judged: cp copies in the kernel and reads no byte)\n",
                bench::MedianRatio(bestFbf, bestCp));
    bench::PrintBestLine("fbf_write", bestFbf, "the read/write copy", bestRw);
    std::printf("ratio to the read/write copy with checksums %.2f (target 1.05)\n",
                bench::MedianRatio(bestFbf, bestSum));
    std::printf("fbf_write: ratio %.2f (target 1.1); peak memory %.0f MiB (target 64)\n", dCpuRatio,
                bestFbf.dPeakMib);
    return 0;
}
