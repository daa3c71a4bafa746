#ifndef WORKER_THREADS_H
#define WORKER_THREADS_H

#include <cstdint>
#include <functional>

// Largest total a set of workers may reserve for their per-thread state (encoders, suffix arrays).
constexpr uint64_t g_nWorkerMemoryCap = 2ull << 30;

// The thread count for nTasks independent tasks: nRequested (0 = std::thread::hardware_concurrency()),
// at most nTasks, at most g_nWorkerMemoryCap / nBytesPerThread (when that is not 0), at least 1.
unsigned WorkerThreadCount(unsigned nRequested, uint64_t nTasks, uint64_t nBytesPerThread);

// Runs work on nThreads threads at once, the calling thread being one of them, and returns when every
// run has returned. Fewer threads run when the system refuses to start more, so work must take its
// tasks from a shared queue rather than by thread index. work must not throw.
void RunOnWorkerThreads(unsigned nThreads, const std::function<void()>& work);

#endif // WORKER_THREADS_H
