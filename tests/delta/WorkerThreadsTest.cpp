// The worker thread count: the request (or the cores), the tasks and the memory cap, never below one;
// and every task of a shared queue runs once, however many threads share it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "WorkerThreads.h"

namespace
{
TEST(WorkerThreadsTest, CountFollowsRequestTasksAndMemoryCap)
{
    const unsigned nCores = std::max(1u, std::thread::hardware_concurrency());
    const struct {
        const char* name;
        unsigned nRequested;
        uint64_t nTasks, nBytesPerThread;
        unsigned nExpected;
    } cases[] = {
        {"as requested", 6, 100, 0, 6},
        {"no more than tasks", 8, 3, 0, 3},
        {"no tasks still one", 8, 0, 0, 1},
        {"cores by default", 0, 1000, 0, nCores},
        {"2 GiB of 200 MiB encoders", 64, 1000, 200ull << 20, 10},
        {"an encoder over the cap still one", 4, 10, 3ull << 30, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WorkerThreadCount(c.nRequested, c.nTasks, c.nBytesPerThread), c.nExpected) << c.name;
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
