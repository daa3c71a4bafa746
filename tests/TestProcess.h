#ifndef TEST_PROCESS_H
#define TEST_PROCESS_H

// Runs an outside program for a test: an argument vector (no shell sees it), its standard output
// collected. Header-only, so every test binary can use it.

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

struct ProgramResult {
    int exitCode = -1;   // -1 when the program could not be run or did not exit normally
    std::string output;
};

// argv[0] names the program: a name looked up in PATH when searchPath, else a path used as it is.
// A non-empty workDir is the program's working folder.
inline ProgramResult RunArgv(const std::vector<std::string>& argv, bool searchPath, const std::string& workDir = "")
{
    ProgramResult result;
    if (argv.empty())
        return result;
    int fds[2];
    if (pipe(fds) != 0)
        return result;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0)
            _exit(127);
        std::vector<char*> v;
        for (const std::string& a : argv)
            v.push_back(const_cast<char*>(a.c_str()));
        v.push_back(nullptr);
        if (searchPath)
            execvp(v[0], v.data());
        else
            execv(v[0], v.data());
        _exit(127);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        result.output.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

#endif  // TEST_PROCESS_H
