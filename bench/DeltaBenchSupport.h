#ifndef DELTA_BENCH_SUPPORT_H
#define DELTA_BENCH_SUPPORT_H

// What the delta benchmarks share: a related pair of images, reading a file back, the best of runs.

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
