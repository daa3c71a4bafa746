#ifndef TEST_SUPPORT_QUIET_CHILD_H
#define TEST_SUPPORT_QUIET_CHILD_H

// For a forked child whose printed lines nobody reads: GoogleTest's capture would not do, since its file
// (in /tmp, whatever TMPDIR says) goes only when the capture is read, and a child that is killed or
// leaves with _exit never reads it.

#include <fcntl.h>
#include <unistd.h>

namespace test_support
{
// Sends this process's standard output to /dev/null from now on, lines the parent had not flushed before
// the fork included (so they are not printed twice); stdout stays as it is when /dev/null cannot be
// opened.
inline void QuietStdout()
{
    const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    dup2(fd, STDOUT_FILENO);
    close(fd);
}
}  // namespace test_support

#endif  // TEST_SUPPORT_QUIET_CHILD_H
