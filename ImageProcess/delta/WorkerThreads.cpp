/*
 * Sizes a set of workers by task count and memory, then runs one callable on that many threads,
 * the calling one included, and joins the others before returning.
 */
#include "WorkerThreads.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

unsigned WorkerThreadCount(unsigned nRequested, uint64_t nTasks, uint64_t nBytesPerThread)
{
    uint64_t nThreads = nRequested != 0 ? nRequested : std::thread::hardware_concurrency();
    nThreads = std::min(nThreads, nTasks);
    // At 1 GiB per thread the 2 GiB cap leaves two threads; a share above the cap divides to 0,
    // which the return raises to 1.
    if (nBytesPerThread != 0)
        nThreads = std::min(nThreads, g_nWorkerMemoryCap / nBytesPerThread);
    return static_cast<unsigned>(std::max<uint64_t>(nThreads, 1));
}

void RunOnWorkerThreads(unsigned nThreads, const std::function<void()>& work)
{
    std::vector<std::thread> workers;
    try {
        workers.reserve(nThreads > 0 ? nThreads - 1 : 0);
        for (unsigned t = 1; t < nThreads; ++t)
            workers.emplace_back(work);
    } catch (const std::exception&) {
        // std::system_error or std::bad_alloc: the threads already started and this one share the work.
    }
    work();
    for (std::thread& w : workers)
        w.join();
}
