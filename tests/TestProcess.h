#ifndef TEST_PROCESS_H
#define TEST_PROCESS_H

// Runs an outside program for a test: an argument vector (no shell sees it), its standard output
// collected. Header-only, so every test binary can use it.

#include <chrono>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

struct ProgramResult
{
    int exitCode = -1;  // -1 when the program could not be run or did not exit normally
    std::string output;
    int termSignal = 0;     // the signal that ended the program, 0 when it exited
    bool timedOut = false;  // killed by FinishArgv at its deadline
};

// The interpreter behind "python3" on PATH, found once at configure time: a version manager's shim in
// front of it costs seconds of CPU per start, and the oracles start it hundreds of times.
inline const char* Python3Program()
{
#ifdef ZUV_PYTHON3
    return ZUV_PYTHON3;
#else
    return "python3";
#endif
}

// A program started by StartArgv and not yet waited for.
struct RunningProgram
{
    pid_t pid = -1;
    int outFd = -1;
};

// Starts argv[0] with standard output on a pipe: a name looked up in PATH when searchPath, else a path
// used as it is ("python3" is the interpreter of Python3Program). env entries are set in the child only; a non-empty workDir is its working folder.
// ownGroup: the child leads a process group of its own, for one the test stops (SIGSTOP) for a while: the
// group the test shares with the rest of the run may be orphaned meanwhile (seen when the run outlived
// the shell that started it), and the kernel then sends every stopped member SIGHUP.
inline RunningProgram StartArgv(const std::vector<std::string>& argv,
                                const std::vector<std::pair<std::string, std::string>>& env = {},
                                bool searchPath = false, const std::string& workDir = "", bool ownGroup = false)
{
    RunningProgram run;
    int fds[2];
    if (argv.empty() || pipe(fds) != 0)
        return run;
    const pid_t pid = fork();
    if (pid < 0)
    {
        close(fds[0]);
        close(fds[1]);
        return run;
    }
    if (pid == 0)
    {
        if (ownGroup)
            setpgid(0, 0);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        for (const auto& e : env)
            setenv(e.first.c_str(), e.second.c_str(), 1);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0)
            _exit(127);
        std::vector<char*> v;
        for (const std::string& a : argv)
            v.push_back(const_cast<char*>(a.c_str()));
        v.push_back(nullptr);
        if (searchPath && argv[0] == "python3")
            v[0] = const_cast<char*>(Python3Program());
        if (searchPath)
            execvp(v[0], v.data());
        else
            execv(v[0], v.data());
        _exit(127);
    }
    close(fds[1]);
    run.pid = pid;
    run.outFd = fds[0];
    return run;
}

// Collects the output and waits for the program; past the deadline it is killed and timedOut set.
inline ProgramResult FinishArgv(RunningProgram& run, std::chrono::milliseconds deadline)
{
    ProgramResult result;
    if (run.pid < 0)
        return result;
    const auto end = std::chrono::steady_clock::now() + deadline;
    char buffer[4096];
    for (;;)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
        {
            result.timedOut = true;
            kill(run.pid, SIGKILL);
            break;
        }
        pollfd p{run.outFd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        const ssize_t n = read(run.outFd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(run.outFd);
    int status = 0;
    if (waitpid(run.pid, &status, 0) == run.pid)
    {
        if (WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.termSignal = WTERMSIG(status);
    }
    run = RunningProgram();
    return result;
}

// argv run to its end (see StartArgv for searchPath and workDir).
inline ProgramResult RunArgv(const std::vector<std::string>& argv, bool searchPath, const std::string& workDir = "")
{
    RunningProgram run = StartArgv(argv, {}, searchPath, workDir);
    return FinishArgv(run, std::chrono::hours(24));
}

// argv run to its end or killed at the deadline.
inline ProgramResult RunArgvWithin(const std::vector<std::string>& argv, std::chrono::milliseconds deadline,
                                   const std::vector<std::pair<std::string, std::string>>& env = {})
{
    RunningProgram run = StartArgv(argv, env);
    return FinishArgv(run, deadline);
}

#endif  // TEST_PROCESS_H
