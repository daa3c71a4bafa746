// Builds a plain web-upgrade package (platform 3, split 16 MiB) of generated images and, in the same
// run, copies the images with cp; the package writes the data three times (pieces, container, fbf.bin).
// A package holds at most 30 images after the split, so at a 16 MiB split it carries at most 480 MiB:
// the default is 5 images of 96 MiB (30 pieces), the largest package the limit allows (1 GiB would
// need 64 pieces). WEBUP_BENCH_MIB sets the size of each image in MiB (at most 96 keeps the limit).
// Dirty pages are written back before each timed step, so neither pays for the other's writeback.

#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <string>

#include "BenchSupport.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX_API.h"

namespace
{
// Writes nSize bytes of firmware-like data a mebibyte at a time, so memory stays flat.
bool WriteImage(const std::string& strPath, size_t nSize, uint32_t nSeed)
{
    FILE* f = std::fopen(strPath.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool bOk = true;
    for (size_t n = 0; bOk && n < nSize; n += 1 << 20) {
        const std::string chunk = MixedBytes(std::min<size_t>(1 << 20, nSize - n), nSeed++);
        bOk = std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
    }
    return std::fclose(f) == 0 && bOk;
}

// Writes back the dirty pages of the file system that holds strFolder.
void FlushFileSystem(const std::string& strFolder)
{
    const int fd = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        syncfs(fd);
        close(fd);
    }
}
} // namespace

int main()
{
    const size_t nImage = bench::SizeFromEnvironment("WEBUP_BENCH_MIB", 96);
    const int kImages = 5;
    const std::string folder = bench::MakeScratchFolder("webupbench");
    if (folder.empty())
        return 1;
    std::string blf =
        "[BLF_Version]\nBlf_Version_Number = V2.0.0\n[TIM_Configuration]\nNumber_of_Images = " + std::to_string(kImages) + "\n"
        "Processor_Type = QZ3210\nSkipTimBuilder = 1\nFFOS_Type = ANDROID\n"
        "[Flash_Properties]\nFlash_Family = SPI-NOR\nFlash_Block_Size = 0x1000\nSpare_Area_Size = 0x0\n"
        "Max_OTA_Image_Size = 0xFFFFFFFF\n[Flash_Options]\nErase_All_Flash = 0\n[Image_List]\n";
    std::vector<std::string> cp = {"cp"};
    for (int i = 1; i <= kImages; ++i) {
        const std::string name = "image" + std::to_string(i) + ".bin", k = std::to_string(i) + "_Image_";
        if (!WriteImage(folder + "/" + name, nImage, 1000 * i)) {
            std::fprintf(stderr, "Could not generate the benchmark images\n");
            return 1;
        }
        char address[32];
        const uint64_t ullStep = (nImage + 0xFFFFFF) & ~uint64_t(0xFFFFFF);
        std::snprintf(address, sizeof address, "0x%08llX",
                      static_cast<unsigned long long>(0x1000000u + (i - 1) * ullStep));
        blf += k + "Enable = 1\n" + k + "Image_ID = 0x494D47" + std::to_string(30 + i) + "\n" + k + "ID_Name = IMG" +
               std::to_string(i) + "\n" + k + "Path = " + name + "\n" + k + "Flash_Entry_Address = " + address +
               "\n" + k + "Load_Address = 0x80000000\n" + k + "Type = RAW\n";
        cp.push_back(folder + "/" + name);
    }
    if (!bench::WriteWholeFile(folder + "/web.blf", blf))
        return 1;
    std::filesystem::create_directory(folder + "/copy");
    cp.push_back(folder + "/copy/");

    // The engine's log is sent away while it runs, so the terminal does not take part in the timing.
    FlushFileSystem(folder);
    FlushFileSystem(g_Engine.GetTempRoot());
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO), devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    auto start = std::chrono::steady_clock::now();
    const bool bBuilt = DoWebUpgradePackage((folder + "/web.blf").c_str(), "0x1000000", nullptr, nullptr);
    const double ours = bench::Seconds(start);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(devnull);
    const std::string package = g_Engine.GetTempRoot() + "/fbf.bin";
    std::error_code ec;
    const uint64_t nPackage = std::filesystem::exists(package) ? std::filesystem::file_size(package) : 0;
    FlushFileSystem(folder);
    start = std::chrono::steady_clock::now();
    const bool bCopied = bench::RunToFile(cp, folder + "/cp.out");
    const double theirs = bench::Seconds(start);
    std::filesystem::remove_all(folder, ec);
    std::filesystem::remove(package, ec);
    if (!bBuilt || !bCopied) {
        std::printf("The package or the copy failed\n");
        return 1;
    }
    std::printf("%d images of %zu MiB: package %.2f s (%ju bytes), cp %.2f s\n", kImages, nImage >> 20, ours,
                static_cast<uintmax_t>(nPackage), theirs);
    std::printf("web_upgrade: ratio %.2f (target 4); peak memory %.0f MiB (target 64)\n", ours / theirs,
                bench::PeakRssMib(RUSAGE_SELF));
    return 0;
}
