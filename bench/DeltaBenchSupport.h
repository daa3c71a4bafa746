#ifndef DELTA_BENCH_SUPPORT_H
#define DELTA_BENCH_SUPPORT_H

// What the delta benchmarks share: a related pair of images, and a run in a child process measured on
// its own (wall time, CPU time and peak memory of that child alone, not of the generator around it).

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"

namespace bench
{
struct ChildRun {
    bool bOk = false;
    double dWall = 0, dCpu = 0, dPeakMib = 0;
};

// Runs body in a forked child (its result is the exit status; 0 = success) and measures that child.
inline ChildRun MeasureChild(const std::function<int()>& body)
{
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0)
        _exit(body());
    ChildRun run;
    int status = 0;
    struct rusage usage {};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
        return run;
    run.dWall = Seconds(start);
    run.dCpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.dPeakMib = usage.ru_maxrss / 1024.0;
    run.bOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Runs a program (looked up in PATH) with its standard output into strOutput, measured as above.
inline ChildRun MeasureProgram(const std::vector<std::string>& argv, const std::string& strOutput = "/dev/null")
{
    return MeasureChild([&]() { return RunToFile(argv, strOutput) ? 0 : 1; });
}

// The next build of an image: bytes changed here and there, ranges inserted and removed, as a rebuild
// of firmware moves code around.
inline std::string RelatedImage(const std::string& old, uint32_t nSeed)
{
    std::mt19937 rng(nSeed);
    std::string image = old;
    const size_t nEdits = std::max<size_t>(8, old.size() >> 14);
    for (size_t i = 0; i < nEdits && !image.empty(); ++i)
        image[rng() % image.size()] ^= static_cast<char>(1 + rng() % 255);
    for (size_t i = 0; i < nEdits / 64 + 2 && !image.empty(); ++i) {
        const size_t nAt = rng() % image.size();
        image.insert(nAt, MixedBytes(1 + rng() % 4096, rng()));
        const size_t nDel = rng() % image.size();
        image.erase(nDel, std::min<size_t>(image.size() - nDel, rng() % 4096));
    }
    return image;
}

inline std::string ReadWholeFile(const std::string& strPath)
{
    std::string data;
    FILE* f = std::fopen(strPath.c_str(), "rb");
    if (f == nullptr)
        return data;
    char buffer[1 << 16];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        data.append(buffer, n);
    std::fclose(f);
    return data;
}

// Best (smallest) wall time of nRuns measured runs; bOk only when every run succeeded.
inline ChildRun BestOf(int nRuns, const std::function<ChildRun()>& measure)
{
    ChildRun best;
    for (int i = 0; i < nRuns; ++i) {
        const ChildRun run = measure();
        if (!run.bOk)
            return run;
        if (i == 0 || run.dWall < best.dWall)
            best = run;
    }
    return best;
}
} // namespace bench

#endif // DELTA_BENCH_SUPPORT_H
