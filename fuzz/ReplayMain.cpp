// Runs a fuzz target's entry over files and folders of inputs without libFuzzer, so the sanitizer
// build of the test suite replays every kept input. Exit 0 when every input ran to its end.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize);
extern "C" int LLVMFuzzerInitialize(int* pArgc, char*** pArgv);

namespace
{
void RunFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "replay %s (%zu bytes)\n", path.c_str(), bytes.size());
    // A copy of exactly the input's size, so a read past its end is caught as it would be by libFuzzer.
    std::vector<uint8_t> copy(bytes.begin(), bytes.end());
    static uint8_t s_Empty;
    uint8_t* pData = copy.empty() ? &s_Empty : copy.data();
    LLVMFuzzerTestOneInput(pData, copy.size());
}
}  // namespace

int main(int argc, char** argv)
{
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
