#ifndef TEST_SUPPORT_CPU_AFFINITY_H
#define TEST_SUPPORT_CPU_AFFINITY_H
// Runs code as a process under `taskset` would: on a thread whose affinity mask holds fewer CPUs.
#include <functional>
#include <pthread.h>
#include <sched.h>
#include <thread>

// Runs body on a thread of its own whose affinity mask holds only the first nCpus CPUs of the calling
// thread's mask; threads and programs it starts inherit that mask. false (body not run) when the mask
// holds fewer CPUs or cannot be read or set.
inline bool RunOnFirstCpus(unsigned nCpus, const std::function<void()>& body)
{
    cpu_set_t all;
    CPU_ZERO(&all);
    if (sched_getaffinity(0, sizeof all, &all) != 0 || static_cast<unsigned>(CPU_COUNT(&all)) < nCpus)
        return false;
    cpu_set_t few;
    CPU_ZERO(&few);
    for (int c = 0, nTaken = 0; c < CPU_SETSIZE && static_cast<unsigned>(nTaken) < nCpus; ++c)
        if (CPU_ISSET(c, &all))
        {
            CPU_SET(c, &few);
            ++nTaken;
        }
    bool bSet = false;
    std::thread runner(
        [&]()
        {
            bSet = sched_setaffinity(0, sizeof few, &few) == 0;
            if (bSet)
                body();
        });
    runner.join();
    return bSet;
}

#endif  // TEST_SUPPORT_CPU_AFFINITY_H
