/*
 * Starts a child program and waits for its end, with standard input empty and the option variables
 * of zip and unzip taken out of its environment. The argument and environment vectors only borrow
 * their strings, so argv and environ must stay unchanged until the spawn returns.
 */
#include "ExternalProgram.h"

#include "ProgramOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
// Option variables of zip and unzip would change what the command does; the child runs without them.
bool IsToolOptionVariable(const char* pszEntry)
{
    // Each name ends in "=", so the prefix comparison matches the whole variable name: "ZIP=-r" is
    // dropped, "ZIPPER=x" stays.
    static const char* const kNames[] = {"ZIPOPT=", "ZIP=", "UNZIP=", "UNZIPOPT=", "UNZIP_OPTS=",
                                         "ZIPINFO=", "ZIPINFOOPT="};
    for (const char* pszName : kNames)
        if (strncmp(pszEntry, pszName, strlen(pszName)) == 0)
            return true;
    return false;
}
}  // namespace

int RunProgram(const std::vector<std::string>& argv)
{
    if (argv.empty() || argv[0].empty())
        return -1;
    std::vector<char*> vArgs;
    for (const std::string& s : argv)
        vArgs.push_back(const_cast<char*>(s.c_str()));
    vArgs.push_back(nullptr);

    std::vector<char*> vEnv;
    for (char** pp = environ; pp != nullptr && *pp != nullptr; ++pp)
        if (!IsToolOptionVariable(*pp))
            vEnv.push_back(*pp);
    vEnv.push_back(nullptr);

    // The child writes to the same standard output; keep our earlier texts ahead of its own.
    fflush(stdout);
    fflush(stderr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child sees end of file at once, and so neither waits for the caller's input nor consumes
    // it.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, vArgs[0], &actions, nullptr, vArgs.data(), vEnv.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number instead of setting errno.
    if (rc != 0)
    {
        PrintError("Cannot run %s: %s\n", argv[0].c_str(), strerror(rc));
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
    {
        if (errno != EINTR)
            return -1;
    }
    // A child ended by a signal has no exit status; -1 stays apart from the statuses 0 to 255.
    if (!WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

std::string PathArgument(const std::string& sPath)
{
    if (!sPath.empty() && sPath[0] == '-')
        return "./" + sPath;
    return sPath;
}
