// Reads generated BLFs of 1,000 and 10,000 images (each with a small payload file of its own) with
// ProcessBLF, and in the same run times python3's configparser over the same 10,000-image file.
// Targets: 10,000 images within 2 s, and time growing linearly (10x the images, at most ~10x the time).
// The engine's per-image messages are sent to /dev/null while it runs; the results go to stdout.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

double Seconds(const std::chrono::steady_clock::time_point& start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double TimeProcessBlf(const std::string& blf)
{
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    const auto start = std::chrono::steady_clock::now();
    g_Engine.ResetInstance();
    const bool ok = g_Engine.ProcessBLF(blf.c_str(), false, false);
    std::fflush(stdout);
    const double seconds = Seconds(start);
    dup2(saved, STDOUT_FILENO);
    close(null);
    close(saved);
    if (!ok)
        std::printf("ProcessBLF failed on %s\n", blf.c_str());
    return seconds;
}

double TimePython(const std::string& blf)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const char* script = "import configparser,sys\n"
                             "c=configparser.ConfigParser(strict=False,interpolation=None)\n"
                             "c.read(sys.argv[1])\n"
                             "n=int(c['TIM_Configuration']['Number_of_Images'])\n"
                             "v=[c['Image_List'][f'{i}_Image_Path'] for i in range(1,n+1)]\n";
        execlp("python3", "python3", "-S", "-c", script, blf.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return Seconds(start);
}
}  // namespace

int main()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/blf-bench.XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        return 1;
    const std::string folder = name.data();
    const std::string small = WriteBlf(folder, 1000);
    const std::string large = WriteBlf(folder, 10000);

    const double ours1k = TimeProcessBlf(small);
    const double ours10k = TimeProcessBlf(large);
    const double theirs = TimePython(large);
    std::filesystem::remove_all(folder);

    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("ProcessBLF: 1,000 images %.3f s, 10,000 images %.3f s (target 2 s); growth x%.1f for 10x the images\n",
                ours1k, ours10k, ours10k / ours1k);
    std::printf("python3 configparser, 10,000 images: %.3f s\n", theirs);
    std::printf("BlfReadBench: ratio %.2f (target 4); peak memory %.1f MiB (target 64)\n", ours10k / theirs,
                usage.ru_maxrss / 1024.0);
    return 0;
}
