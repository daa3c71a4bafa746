// The worker thread count: the request (or the CPUs the process may run on, as nproc counts them), the
// tasks and the memory cap, never below one; and every task of a shared queue runs once, however many
// threads share it.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>
#include <vector>

#include "WorkerThreads.h"
#include "support/CpuAffinity.h"
#include "TestProcess.h"

namespace
{
TEST(WorkerThreadsTest, CountFollowsRequestTasksAndMemoryCap)
{
    const unsigned nCpus = UsableCpuCount();
    const struct {
        const char* name;
        unsigned nRequested;
        uint64_t nTasks, nBytesPerThread;
        unsigned nExpected;
    } cases[] = {
        {"as requested", 6, 100, 0, 6},
        {"no more than tasks", 8, 3, 0, 3},
        {"no tasks still one", 8, 0, 0, 1},
        {"usable CPUs by default", 0, 1000, 0, nCpus},
        {"2 GiB of 200 MiB encoders", 64, 1000, 200ull << 20, 10},
        {"an encoder over the cap still one", 4, 10, 3ull << 30, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WorkerThreadCount(c.nRequested, c.nTasks, c.nBytesPerThread), c.nExpected) << c.name;
}

// nproc is the oracle: it counts the CPUs of the mask it inherits, as a program under taskset does.
TEST(WorkerThreadsTest, UsableCpusAreThoseOfTheAffinityMask)
{
    const std::vector<std::string> nproc = {"env", "-u", "OMP_NUM_THREADS", "-u", "OMP_THREAD_LIMIT", "nproc"};
    auto expectNproc = [&](const char* what) {
        const ProgramResult r = RunArgv(nproc, true);
        ASSERT_EQ(r.exitCode, 0) << what << ": " << r.output;
        EXPECT_EQ(std::to_string(UsableCpuCount()) + "\n", r.output) << what;
    };
    expectNproc("every CPU");
    for (unsigned nCpus : {1u, 2u}) {
        const bool bRan = RunOnFirstCpus(nCpus, [&]() {
            EXPECT_EQ(UsableCpuCount(), nCpus);
            EXPECT_EQ(WorkerThreadCount(0, 1000, 0), nCpus) << "default count on " << nCpus << " CPUs";
            EXPECT_EQ(WorkerThreadCount(6, 1000, 0), 6u) << "a caller's count wins on " << nCpus << " CPUs";
            expectNproc(nCpus == 1 ? "one CPU" : "two CPUs");
        });
        if (!bRan)
            std::cout << "affinity mask of " << nCpus << " CPUs not available: not checked\n";
    }
}

TEST(WorkerThreadsTest, EveryQueuedTaskRunsOnce)
{
    for (unsigned nThreads : {1u, 4u, 16u}) {
        std::vector<std::atomic<int>> runs(500);
        std::atomic<size_t> nNext{0};
        RunOnWorkerThreads(nThreads, [&]() {
            for (size_t i; (i = nNext++) < runs.size();)
                ++runs[i];
        });
        for (size_t i = 0; i < runs.size(); ++i)
            ASSERT_EQ(runs[i].load(), 1) << "task " << i << " on " << nThreads << " threads";
    }
}
} // namespace
