// Reads generated BLFs of 1,000 and 10,000 images (each with a small payload file of its own) with
// ProcessBLF, and in the same run times python3's configparser over the same 10,000-image file (for
// reference). Targets: 10,000 images within 2 s, and time growing linearly (10x the images, at most 11x
// the time), both by CPU time and both runs warm; the last line gives the worse of the two against its
// target (so its target is 1), from the medians of five rounds (the best rounds printed beside). Each run is made in a child process of its own, so no run pays for the
// clean-up of another's records; the engine's per-image messages are sent to /dev/null while it runs.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ZUV_QEX.h"

namespace
{
std::string WriteBlf(const std::string& folder, int images)
{
    const std::string path = folder + "/b" + std::to_string(images) + ".blf";
    std::ofstream out(path);
    out << "[BLF_Version]\nBlf_Version_Number = V2.1.0\n\n[Flash_Properties]\nFlash_Family = NAND\n\n"
        << "[TIM_Configuration]\nNumber_of_Images = " << images << "\nNumber_of_Keys = 0\nTrusted = 0\n"
        << "Version = 0x00030400\nIssue_Date = 0x20261215\nOEM_UniqueID = 0x1\nProcessor_Type = QZ3440\n"
        << "Boot_Flash_Signature = 0x4E414E08\n\n[Image_List]\n";
    for (int i = 1; i <= images; ++i) {
        const std::string p = std::to_string(i) + "_Image_";
        const std::string payload = "p" + std::to_string(i) + ".bin";
        std::ofstream(folder + "/" + payload) << "payload " << i;
        char id[16];
        std::snprintf(id, sizeof id, "0x%08X", 0x41000000u + static_cast<unsigned>(i));
        out << p << "Enable = 1\n" << p << "Tim_Included = 1\n" << p << "Image_ID = " << id << "\n"
            << p << "ID_Name = I" << i << "\n" << p << "Next_Image_ID = 0xFFFFFFFF\n" << p << "Path = " << payload
            << "\n" << p << "Flash_Entry_Address = 0x" << std::hex << i * 0x1000 << std::dec << "\n"
            << p << "Load_Address = 0xD1000000\n" << p << "Type = RAW\n";
    }
    return path;
}

// ProcessBLF over blf in a child process of its own, its messages sent to /dev/null; the run measured is
// that call alone.
bench::ChildRun TimeProcessBlf(const std::string& blf)
{
    const bench::ChildRun run = bench::MeasureInChild([&]() {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
        return bench::MeasureHere([&]() {
            try {
                g_Engine.ResetInstance();
                const bool ok = g_Engine.ProcessBLF(blf.c_str(), false, false);
                std::fflush(stdout);
                return ok;
            }
            catch (...) {
                return false;
            }
        });
    });
    if (!run.bOk)
        std::printf("ProcessBLF failed on %s\n", blf.c_str());
    return run;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bench::ChildRun TimePython(const std::string& blf)
{
    const char* script = "import configparser,sys\n"
                         "c=configparser.ConfigParser(strict=False,interpolation=None)\n"
                         "c.read(sys.argv[1])\n"
                         "n=int(c['TIM_Configuration']['Number_of_Images'])\n"
                         "v=[c['Image_List'][f'{i}_Image_Path'] for i in range(1,n+1)]\n";
#ifdef ZUV_PYTHON3
    // The interpreter itself: a version manager's shim in front of it would be timed too.
    const char* python = ZUV_PYTHON3;
#else
    const char* python = "python3";
#endif
    return bench::MeasureProgram({python, "-S", "-c", script, blf});
}
}  // namespace

int main()
{
    const double dLoad = bench::PrintLoadAverage();
    const std::string folder = bench::MakeScratchFolder("blf-bench");
    if (folder.empty())
        return 1;
    const int nSmall = bench::SmokeRun() ? 100 : 1000;
    const std::string small = WriteBlf(folder, nSmall);
    const std::string large = WriteBlf(folder, nSmall * 10);

    // One untimed run of each warms the files; then python, 1,000 and 10,000 images in turn, five
    // rounds; judged by the medians of the rounds (one fast round at a high load moved the best by 40%),
    // the best of each beside them.
    TimeProcessBlf(small);
    TimeProcessBlf(large);
    bench::ChildRun theirs, ours1k, ours10k;
    std::vector<double> cpu1k, cpu10k, growth;
    for (int i = 0; i < bench::Rounds(5); ++i) {
        bench::KeepBest(theirs, TimePython(large), i == 0);
        const bench::ChildRun run1k = TimeProcessBlf(small);
        const bench::ChildRun run10k = TimeProcessBlf(large);
        bench::KeepBest(ours1k, run1k, i == 0);
        bench::KeepBest(ours10k, run10k, i == 0);
        if (!run1k.bOk || !run10k.bOk)
            break;
        cpu1k.push_back(run1k.dCpu);
        cpu10k.push_back(run10k.dCpu);
        growth.push_back(run10k.dCpu / run1k.dCpu);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (!theirs.bOk || !ours1k.bOk || !ours10k.bOk)
        return 1;
    const double dBestGrowth = ours10k.dCpu / ours1k.dCpu, dCpu10k = Median(cpu10k), dGrowth = Median(growth);
    std::printf("ProcessBLF CPU time, median (best) of %zu: 1,000 images %.3f s (%.3f s), 10,000 images %.3f s "
                "(%.3f s), wall %.3f s; python3 configparser, 10,000 images: %.3f s CPU\n",
                cpu10k.size(), Median(cpu1k), ours1k.dCpu, dCpu10k, ours10k.dCpu, ours10k.dWall, theirs.dCpu);
    bench::PrintWallRatio("10,000 images against 2 s:", ours10k.dWall / 2.0, 1.0, dLoad);
    std::printf("10,000 images in %.3f s (target 2 s), growth 1k\u219210k %.1f (target \u2264 11), medians of the "
                "rounds; best rounds %.3f s, growth %.1f\n",
                dCpu10k, dGrowth, ours10k.dCpu, dBestGrowth);
    std::printf("blf_read: ratio %.2f (target 1); peak memory %.1f MiB (target 64)\n",
                std::max(dCpu10k / 2.0, dGrowth / 11.0), ours10k.dPeakMib);
    return 0;
}
