// Runs a fuzz target's entry over files and folders of inputs without libFuzzer, so the sanitizer
// build of the test suite replays every kept input. Exit 0 when every input ran to its end; an input
// that runs longer than FUZZ_REPLAY_SECONDS (default 60, sanitizer speed) is a hang and aborts the run.

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize);
extern "C" int LLVMFuzzerInitialize(int* pArgc, char*** pArgv);

namespace
{
unsigned s_nSeconds = 60;
char s_szCurrent[4096];

void OnAlarm(int)
{
    static const char kText[] = "replay: hang on ";
    (void)!write(STDERR_FILENO, kText, sizeof(kText) - 1);
    (void)!write(STDERR_FILENO, s_szCurrent, std::strlen(s_szCurrent));
    (void)!write(STDERR_FILENO, "\n", 1);
    std::abort();
}

void RunFile(const std::filesystem::path& path)
{
    std::strncpy(s_szCurrent, path.c_str(), sizeof(s_szCurrent) - 1);
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), bytes.size());
    // A copy of exactly the input's size, so a read past its end is caught as it would be by libFuzzer.
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    static uint8_t s_Empty;
    uint8_t* pData = copy.empty() ? &s_Empty : copy.data();
    alarm(s_nSeconds);
    LLVMFuzzerTestOneInput(pData, copy.size());
    alarm(0);
}
}  // namespace

int main(int argc, char** argv)
{
    if (const char* pszSeconds = std::getenv("FUZZ_REPLAY_SECONDS"))
        s_nSeconds = static_cast<unsigned>(std::strtoul(pszSeconds, nullptr, 10));
    std::signal(SIGALRM, OnAlarm);
    LLVMFuzzerInitialize(&argc, &argv);
    size_t nRuns = 0;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        if (std::filesystem::is_directory(path)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path))
                if (entry.is_regular_file() && entry.path().filename() != "README")
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            for (const auto& file : files) {
                RunFile(file);
                ++nRuns;
            }
        } else if (std::filesystem::is_regular_file(path)) {
            RunFile(path);
            ++nRuns;
        }
    }
    std::fprintf(stderr, "replayed %zu inputs\n", nRuns);
    return 0;
}
