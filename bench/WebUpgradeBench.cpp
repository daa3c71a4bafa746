// Builds a plain web-upgrade package (platform 3, split 16 MiB) of generated images and, in the same
// run, copies the images with cp; the package reads each piece's range of its image once, summing it as
// it writes it into fbf.bin. A package holds at most 30 images after the split, so at a 16 MiB split it
// carries at most 480 MiB: 5 images of 96 MiB (30 pieces) is the largest package the limit allows (1 GiB
// would need 64 pieces). Each size is timed in turn with its own images: by default 5 images of 96 MiB
// and of 64 MiB; WEBUP_BENCH_MIB gives the sizes of each image in MiB, comma-separated (at most 96 keeps
// the limit). Dirty pages are written back before each timed step, so neither pays for the other's
// writeback. The two are timed in turn five times, best and median of each, and judged by the median's
// CPU time (wall time too when the machine is idle at the start); the last line gives the worst size's
// median ratio.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX_API.h"

namespace
{
// The image sizes in MiB of WEBUP_BENCH_MIB ("96,64"), or the default.
std::vector<size_t> ImageSizes()
{
    const char* psz = std::getenv("WEBUP_BENCH_MIB");
    std::vector<size_t> sizes;
    for (const char* p = psz != nullptr ? psz : ""; *p != '\0';) {
        char* pEnd = nullptr;
        const unsigned long n = std::strtoul(p, &pEnd, 10);
        if (pEnd == p)
            break;
        if (n > 0)
            sizes.push_back(static_cast<size_t>(n) << 20);
        p = *pEnd == ',' ? pEnd + 1 : pEnd;
    }
    if (sizes.empty())
        sizes = {size_t{96} << 20, size_t{64} << 20};
    return sizes;
}

struct SizeResult {
    bool bOk = false;
    double dRatio = 0, dPeakMib = 0;
};

// Builds the package of kImages images of nImage bytes under folder, against cp of them.
SizeResult TimeSize(const std::string& folder, size_t nImage, double dLoad)
{
    SizeResult result;
    const int kImages = 5;
    std::string blf =
        "[BLF_Version]\nBlf_Version_Number = V2.0.0\n[TIM_Configuration]\nNumber_of_Images = " + std::to_string(kImages) + "\n"
        "Processor_Type = QZ3210\nSkipTimBuilder = 1\nFFOS_Type = ANDROID\n"
        "[Flash_Properties]\nFlash_Family = SPI-NOR\nFlash_Block_Size = 0x1000\nSpare_Area_Size = 0x0\n"
        "Max_OTA_Image_Size = 0xFFFFFFFF\n[Flash_Options]\nErase_All_Flash = 0\n[Image_List]\n";
    std::vector<std::string> cp = {"cp"};
    for (int i = 1; i <= kImages; ++i) {
        const std::string name = "image" + std::to_string(i) + ".bin", k = std::to_string(i) + "_Image_";
        if (!bench::WriteImage(folder + "/" + name, nImage, 1000 * i)) {
            std::fprintf(stderr, "Could not generate the benchmark images\n");
            return result;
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
        return result;
    std::filesystem::create_directory(folder + "/copy");
    cp.push_back(folder + "/copy/");

    // The engine's log is sent away while it runs, so the terminal does not take part in the timing.
    const std::string package = g_Engine.GetTempRoot() + "/fbf.bin";
    std::error_code ec;
    uint64_t nPackage = 0;
    const auto ours = [&]() {
        std::filesystem::remove(package, ec);
        bench::FlushFileSystem(folder);
        bench::FlushFileSystem(g_Engine.GetTempRoot());
        std::fflush(stdout);
        const int saved = dup(STDOUT_FILENO), devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        const bench::ChildRun run = bench::MeasureHere(
            [&]() { return DoWebUpgradePackage((folder + "/web.blf").c_str(), "0x1000000", nullptr, nullptr); });
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        close(devnull);
        nPackage = std::filesystem::exists(package) ? std::filesystem::file_size(package) : 0;
        return run;
    };
    const auto theirs = [&]() {
        std::filesystem::remove_all(folder + "/copy", ec);
        std::filesystem::create_directory(folder + "/copy");
        bench::FlushFileSystem(folder);
        return bench::MeasureProgram(cp, folder + "/cp.out");
    };
    bench::ChildRun bestOurs, bestCp;
    bench::Alternate(5, theirs, ours, bestCp, bestOurs);
    std::filesystem::remove_all(folder, ec);
    std::filesystem::remove(package, ec);
    if (!bestOurs.bOk || !bestCp.bOk) {
        std::printf("The package or the copy failed\n");
        return result;
    }
    std::printf("%d images of %zu MiB: package %.2f s CPU %.2f s wall (%ju bytes), cp %.2f s CPU %.2f s wall; "
                "ratio %.2f (target 4); medians of the rounds: package %.2f s CPU, cp %.2f s CPU, ratio %.2f\n",
                kImages, nImage >> 20, bestOurs.dCpu, bestOurs.dWall, static_cast<uintmax_t>(nPackage), bestCp.dCpu,
                bestCp.dWall, bestOurs.dCpu / bestCp.dCpu, bench::MedianCpu(bestOurs), bench::MedianCpu(bestCp),
                bench::MedianCpu(bestOurs) / bench::MedianCpu(bestCp));
    bench::PrintWallRatio("package:", bestOurs.dWall / bestCp.dWall, 4, dLoad);
    result.bOk = true;
    result.dRatio = bench::MedianCpu(bestOurs) / bench::MedianCpu(bestCp);
    result.dPeakMib = bench::PeakRssMib(RUSAGE_SELF);
    return result;
}
}  // namespace

int main()
{
    const double dLoad = bench::PrintLoadAverage();
    SizeResult worst;
    worst.bOk = true;
    for (const size_t nImage : ImageSizes()) {
        const std::string folder = bench::MakeScratchFolder("webupbench");
        if (folder.empty())
            return 1;
        const SizeResult r = TimeSize(folder, nImage, dLoad);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        if (!r.bOk)
            return 1;
        worst.dRatio = std::max(worst.dRatio, r.dRatio);
        worst.dPeakMib = std::max(worst.dPeakMib, r.dPeakMib);
    }
    std::printf("web_upgrade: ratio %.2f (median of 5 rounds, target 4); peak memory %.0f MiB (target 64)\n",
                worst.dRatio, worst.dPeakMib);
    return 0;
}
