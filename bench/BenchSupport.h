#ifndef BENCH_SUPPORT_H
#define BENCH_SUPPORT_H

// Helpers for the benchmarks that time an outside tool in the same run: generated input, a scratch
// folder, wall-clock timing, running a program with its standard output sent to a file, peak memory.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../tests/support/MixedBytes.h"

namespace bench
{
// Megabytes from an environment variable, else the default.
inline size_t SizeFromEnvironment(const char* pszName, size_t nDefaultMib)
{
    const char* p = std::getenv(pszName);
    const size_t n = p != nullptr && *p != '\0' ? std::strtoull(p, nullptr, 10) : nDefaultMib;
    return (n != 0 ? n : nDefaultMib) << 20;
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
} // namespace bench

#endif // BENCH_SUPPORT_H
