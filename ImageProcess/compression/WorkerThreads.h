#ifndef WORKER_THREADS_H
#define WORKER_THREADS_H

#include <cstdint>
#include <functional>

// Largest total a set of workers may reserve for their per-thread state (encoders, suffix arrays).
constexpr uint64_t g_nWorkerMemoryCap = 2ull << 30;

// The CPUs the calling thread may run on (its affinity mask, as nproc counts them), so a run under
// taskset or in a container's cpuset starts no more threads than it can use; the machine's count when
// the mask cannot be read; at least 1. Every worker pool takes its default size from here.
unsigned UsableCpuCount();

// The thread count for nTasks independent tasks: nRequested (0 = UsableCpuCount()), at most nTasks, at
// most g_nWorkerMemoryCap / nBytesPerThread (when that is not 0), at least 1.
unsigned WorkerThreadCount(unsigned nRequested, uint64_t nTasks, uint64_t nBytesPerThread);

// Runs work on nThreads threads at once, the calling thread being one of them, and returns when every
// run has returned. Fewer threads run when the system refuses to start more, so work must take its
// tasks from a shared queue rather than by thread index. work must not throw.
void RunOnWorkerThreads(unsigned nThreads, const std::function<void()>& work);

// The most threads (the calling one included) that one RunOnWorkerThreads call has run at once since
// the last call of this function, which starts the count again; for tests that check a pool's size.
unsigned TakeWorkerThreadsPeak();

#endif  // WORKER_THREADS_H
