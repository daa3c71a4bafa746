/*
 * Sizes and runs short-lived pools of threads for work that splits into independent tasks. The
 * size starts from the request or the CPU affinity mask and is then cut down by the task count and
 * by memory. The same function runs on the calling thread and on the started ones, which are
 * joined before the call returns. A process-wide atomic holds the largest pool until it is read
 * and reset.
 */
#include "WorkerThreads.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

namespace
{
std::atomic<unsigned> g_nPeakThreads{0};

void NotePeak(unsigned nRunning)
{
    unsigned nSeen = g_nPeakThreads.load();
    // A failed exchange reloads nSeen, so the loop also ends once another thread has stored an
    // equal or higher peak.
    while (nRunning > nSeen && !g_nPeakThreads.compare_exchange_weak(nSeen, nRunning))
    {
    }
}

// The CPUs in the calling thread's affinity mask; 0 when it cannot be read. The mask grows until the
// kernel's fits, as on machines of more than CPU_SETSIZE CPUs.
unsigned AffinityCpuCount()
{
    for (int nCpus = CPU_SETSIZE; nCpus <= (1 << 20); nCpus *= 2)
    {
        cpu_set_t* pSet = CPU_ALLOC(nCpus);
        if (pSet == nullptr)
            return 0;
        const size_t nBytes = CPU_ALLOC_SIZE(nCpus);
        CPU_ZERO_S(nBytes, pSet);
        const int nResult = sched_getaffinity(0, nBytes, pSet);
        // Saved before CPU_FREE can change errno; EINVAL alone leads to another round with a mask
        // twice as large.
        const int nError = errno;
        const int nCount = nResult == 0 ? CPU_COUNT_S(nBytes, pSet) : 0;
        CPU_FREE(pSet);
        if (nResult == 0)
            return static_cast<unsigned>(nCount);
        if (nError != EINVAL)
            return 0;
    }
    return 0;
}
}  // namespace

unsigned UsableCpuCount()
{
    unsigned nCpus = AffinityCpuCount();
    if (nCpus == 0)
        nCpus = std::thread::hardware_concurrency();
    return std::max(nCpus, 1u);
}

unsigned WorkerThreadCount(unsigned nRequested, uint64_t nTasks, uint64_t nBytesPerThread)
{
    uint64_t nThreads = nRequested != 0 ? nRequested : UsableCpuCount();
    nThreads = std::min(nThreads, nTasks);
    if (nBytesPerThread != 0)
        nThreads = std::min(nThreads, g_nWorkerMemoryCap / nBytesPerThread);
    return static_cast<unsigned>(std::max<uint64_t>(nThreads, 1));
}

void RunOnWorkerThreads(unsigned nThreads, const std::function<void()>& work)
{
    std::vector<std::thread> workers;
    try
    {
        // The calling thread counts as one, so a request for 4 starts 3.
        workers.reserve(nThreads > 0 ? nThreads - 1 : 0);
        for (unsigned t = 1; t < nThreads; ++t)
            workers.emplace_back(work);
    }
    catch (const std::exception&)
    {
        // std::system_error or std::bad_alloc: the threads already started and this one share the work.
    }
    NotePeak(static_cast<unsigned>(workers.size()) + 1);
    work();
    for (std::thread& w : workers)
        w.join();
}

unsigned TakeWorkerThreadsPeak() { return g_nPeakThreads.exchange(0); }
