#ifndef BENCH_SUPPORT_H
#define BENCH_SUPPORT_H

// Helpers for the benchmarks that time an outside tool in the same run: generated input, a scratch
// folder, wall-clock and CPU timing, running a program with its standard output sent to a file, peak
// memory, the machine's load, and the peer and our side timed alternately, judged by the medians of the
// rounds.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "../tests/support/MixedBytes.h"
#include "WorkerThreads.h"

namespace bench
{
// BENCH_SMOKE=1 (with a tiny size) only checks that a benchmark still runs, as scripts/test.sh does: one
// round instead of the best of several, and the fixed parts cut down. Its figures mean nothing.
inline bool SmokeRun()
{
    const char* p = std::getenv("BENCH_SMOKE");
    return p != nullptr && *p != '\0' && *p != '0';
}

// The rounds to time, nRounds, or one in a smoke run. A benchmark is judged by the medians of its rounds
// (MedianRatio), the best printed beside them.
inline int Rounds(int nRounds) { return SmokeRun() ? 1 : nRounds; }

// Megabytes from an environment variable, else the default.
inline size_t SizeFromEnvironment(const char* pszName, size_t nDefaultMib)
{
    const char* p = std::getenv(pszName);
    const size_t n = p != nullptr && *p != '\0' ? std::strtoull(p, nullptr, 10) : nDefaultMib;
    return (n != 0 ? n : nDefaultMib) << 20;
}

// Megabytes from the first argument when there is one (for quick runs), else as SizeFromEnvironment.
inline size_t SizeFromArguments(int argc, char** argv, const char* pszName, size_t nDefaultMib)
{
    const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 0;
    return n != 0 ? n << 20 : SizeFromEnvironment(pszName, nDefaultMib);
}

inline std::string MakeScratchFolder(const char* pszPrefix)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + pszPrefix + "-XXXXXX";
    return mkdtemp(&templ[0]) != nullptr ? templ : std::string();
}

// nSize bytes of firmware-like data, generated a mebibyte at a time.
inline std::string MixedImage(size_t nSize)
{
    std::string data;
    data.reserve(nSize);
    for (uint32_t nSeed = 1; data.size() < nSize; ++nSeed)
        data += MixedBytes(std::min<size_t>(1 << 20, nSize - data.size()), nSeed);
    return data;
}

inline bool WriteWholeFile(const std::string& strPath, const std::string& data)
{
    FILE* f = std::fopen(strPath.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool bOk = std::fwrite(data.data(), 1, data.size(), f) == data.size();
    return std::fclose(f) == 0 && bOk;
}

inline double Seconds(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs argv (looked up in PATH) with standard output into strOutput; true when it exited with 0.
inline bool RunToFile(const std::vector<std::string>& argv, const std::string& strOutput)
{
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0)
    {
        const int fd = open(strOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0)
            _exit(127);
        std::vector<char*> v;
        for (const std::string& a : argv)
            v.push_back(const_cast<char*>(a.c_str()));
        v.push_back(nullptr);
        execvp(v[0], v.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// User plus system CPU seconds of this process (RUSAGE_SELF) or of its waited-for children.
inline double CpuSeconds(int nWho)
{
    struct rusage usage {};
    getrusage(nWho, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

inline double PeakRssMib(int nWho)
{
    struct rusage usage {};
    getrusage(nWho, &usage);
    return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}
// What this process holds in memory now (its resident set), in MiB; 0 when it cannot be read.
inline double CurrentRssMib()
{
    long nPages = 0, nResident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return 0;
    const bool bRead = std::fscanf(f, "%ld %ld", &nPages, &nResident) == 2;
    std::fclose(f);
    return bRead ? nResident * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0 : 0;
}

// The machine's 1-minute load average (-1 when unknown), printed as "load average at start: L (N cores,
// U usable)", U being the CPUs of this process's affinity mask, on which both sides run.
inline double PrintLoadAverage()
{
    double load[3] = {-1, -1, -1};
    if (getloadavg(load, 3) < 1)
        load[0] = -1;
    std::printf("load average at start: %.2f %.2f %.2f (%ld cores, %u usable)\n", load[0], load[1], load[2],
                sysconf(_SC_NPROCESSORS_ONLN), UsableCpuCount());
    std::fflush(stdout);
    return load[0];
}

// Whether a wall-time target may be judged: only on a machine that is idle (load average below 1).
inline bool MachineIdle(double dLoad) { return dLoad >= 0 && dLoad < 1.0; }

// The wall-time line of a benchmark judged by CPU time: the wall ratio is judged only on an idle machine.
inline void PrintWallRatio(const char* pszWhat, double dRatio, double dTarget, double dLoad)
{
    if (MachineIdle(dLoad))
        std::printf("%s wall-time ratio %.2f (target %.3g)\n", pszWhat, dRatio, dTarget);
    else
        std::printf("%s wall-time ratio %.2f (target %.3g): wall not judged: machine busy\n", pszWhat, dRatio, dTarget);
}

// CPU seconds the calling thread has used.
inline double ThreadCpuSeconds()
{
    struct timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// One measured run: wall and CPU seconds (user + system, and the system part alone, which only
// MeasureChild takes), peak memory, success.
struct ChildRun {
    bool bOk = false;
    double dWall = 0, dCpu = 0, dSys = 0, dPeakMib = 0;
    std::vector<double> vCpu;  // of every round KeepBest saw, for MedianCpu
};

// The median CPU seconds of the rounds KeepBest kept in best (the mean of the middle two for an even
// count); the run's own when it saw none.
inline double MedianCpu(const ChildRun& best)
{
    std::vector<double> v = best.vCpu;
    if (v.empty())
        return best.dCpu;
    std::sort(v.begin(), v.end());
    return v.size() % 2 != 0 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs body in a forked child (its result is the exit status; 0 = success) and measures that child
// alone: its wall time, its CPU time and its peak memory, not those of the generator around it.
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
    run.dSys = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    run.dPeakMib = usage.ru_maxrss / 1024.0;
    run.bOk = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Runs a program (looked up in PATH) with its standard output into strOutput, measured as above.
inline ChildRun MeasureProgram(const std::vector<std::string>& argv, const std::string& strOutput = "/dev/null")
{
    return MeasureChild([&]() { return RunToFile(argv, strOutput) ? 0 : 1; });
}

// Runs body (which measures its own run, as MeasureHere does) in a forked child and returns what it
// measured there, sent back through a pipe: nothing an earlier run left in this process (its memory, the
// clean-up of its records) falls into the measured call. bOk false when the child did not report.
inline ChildRun MeasureInChild(const std::function<ChildRun()>& body)
{
    int fds[2];
    ChildRun run;
    if (pipe(fds) != 0)
        return run;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const ChildRun measured = body();
        const bool bSent = write(fds[1], &measured, sizeof measured) == static_cast<ssize_t>(sizeof measured);
        _exit(bSent ? 0 : 1);
    }
    close(fds[1]);
    ChildRun measured;
    const bool bRead = pid > 0 && read(fds[0], &measured, sizeof measured) == static_cast<ssize_t>(sizeof measured);
    close(fds[0]);
    int status = 0;
    const bool bExited = pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (bRead && bExited)
        run = measured;
    else
        run.bOk = false;
    return run;
}

// Runs body in this process and measures its wall time and the CPU time of this process and of the
// children it waited for; the peak memory is this process's so far.
inline ChildRun MeasureHere(const std::function<bool()>& body)
{
    ChildRun run;
    const double dCpu = CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    run.bOk = body();
    run.dWall = Seconds(start);
    run.dCpu = CpuSeconds(RUSAGE_SELF) + CpuSeconds(RUSAGE_CHILDREN) - dCpu;
    run.dPeakMib = PeakRssMib(RUSAGE_SELF);
    return run;
}

// The line of the rounds' medians beside a benchmark's best: "<what>: median of N rounds X s CPU against
// <peer> Y s CPU: ratio Z".
inline void PrintMedianLine(const char* pszWhat, const ChildRun& ours, const char* pszPeer, const ChildRun& peer)
{
    const double dOurs = MedianCpu(ours), dPeer = MedianCpu(peer);
    std::printf("%s: median of %zu rounds %.3f s CPU against %s %.3f s CPU: ratio %.2f\n", pszWhat,
                ours.vCpu.empty() ? size_t{1} : ours.vCpu.size(), dOurs, pszPeer, dPeer, dPeer > 0 ? dOurs / dPeer : 0);
}

// The ratio a benchmark is judged by: our median CPU time of the rounds over the peer's. One round that
// a busy machine slowed or sped up moves a median little, and a best round a lot. 0 without a peer time.
inline double MedianRatio(const ChildRun& ours, const ChildRun& peer)
{
    const double dPeer = MedianCpu(peer);
    return dPeer > 0 ? MedianCpu(ours) / dPeer : 0;
}

// The line of the best rounds beside the verdict: "<what>: best of N rounds X s CPU against <peer> Y s CPU:
// ratio Z".
inline void PrintBestLine(const char* pszWhat, const ChildRun& ours, const char* pszPeer, const ChildRun& peer)
{
    std::printf("%s: best of %zu rounds %.3f s CPU against %s %.3f s CPU: ratio %.2f\n", pszWhat,
                ours.vCpu.empty() ? size_t{1} : ours.vCpu.size(), ours.dCpu, pszPeer, peer.dCpu,
                peer.dCpu > 0 ? ours.dCpu / peer.dCpu : 0);
}

// The best of several runs: the smallest wall time and the smallest CPU time (each on its own, the
// system part that of the run of the smallest CPU time), the largest peak memory; bOk only when every
// run succeeded.
inline void KeepBest(ChildRun& best, const ChildRun& run, bool bFirst)
{
    if (bFirst) {
        best = run;
        best.vCpu.assign(1, run.dCpu);
        return;
    }
    best.vCpu.push_back(run.dCpu);
    best.bOk = best.bOk && run.bOk;
    best.dWall = std::min(best.dWall, run.dWall);
    if (run.dCpu < best.dCpu)
        best.dSys = run.dSys;
    best.dCpu = std::min(best.dCpu, run.dCpu);
    best.dPeakMib = std::max(best.dPeakMib, run.dPeakMib);
}

// Times the peer and our side alternately (peer, ours, peer, ours, ... nPairs pairs, at least 3), so a
// change of the machine's load falls on both; keeps the best of each (KeepBest). Stops at a failure.
inline void Alternate(int nPairs, const std::function<ChildRun()>& peer, const std::function<ChildRun()>& ours,
                      ChildRun& bestPeer, ChildRun& bestOurs)
{
    nPairs = Rounds(std::max(nPairs, 3));
    for (int i = 0; i < nPairs; ++i) {
        KeepBest(bestPeer, peer(), i == 0);
        KeepBest(bestOurs, ours(), i == 0);
        if (!bestPeer.bOk || !bestOurs.bOk)
            return;
    }
}
// Writes nSize bytes of firmware-like data a mebibyte at a time, so memory stays flat.
inline bool WriteImage(const std::string& strPath, size_t nSize, uint32_t nSeed)
{
    FILE* f = std::fopen(strPath.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool bOk = true;
    for (size_t n = 0; bOk && n < nSize; n += 1 << 20) {
        const std::string chunk = MixedBytes(std::min<size_t>(1 << 20, nSize - n), nSeed++);
        bOk = std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
    }
    return std::fclose(f) == 0 && bOk;
}

// Writes back the dirty pages of the file system that holds strFolder, so no run pays for another's.
inline void FlushFileSystem(const std::string& strFolder)
{
    const int fd = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd >= 0) {
        syncfs(fd);
        close(fd);
    }
}
} // namespace bench

#endif // BENCH_SUPPORT_H
