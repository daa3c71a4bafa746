/*
 * Forks a child that runs the program with its standard output sent into a pipe, while the parent
 * reads the pipe to its end and then reaps the child. Standard error is not redirected. The exit
 * code stays -1 when the pipe or the fork fails or a signal ends the child.
 */
#include "RunProgram.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir)
{
    ProgramResult result;
    int fds[2];
    if (pipe(fds) != 0) {
        return result;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) {
            _exit(127);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    // The parent drops its write end, or read would not see the end of file once the child is
    // gone.
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    // Reaped after the read: a child blocked on a full pipe would not exit.
    if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    }
    return result;
}
