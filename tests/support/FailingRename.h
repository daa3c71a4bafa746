#ifndef TEST_SUPPORT_FAILING_RENAME_H
#define TEST_SUPPORT_FAILING_RENAME_H

// Replaces the C library's rename with one that fails a chosen call while a FailRename object is
// alive, so a test can reach what the code does when a step of a commit cannot rename. Include it in
// exactly one file of a test binary of its own: every other binary keeps the real rename.

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>

namespace failing_rename
{
inline std::atomic<int> g_nCalls{0};   // renames seen while a FailRename is alive
inline std::atomic<int> g_nFailAt{0};  // the call (1 for the first) that fails; 0: none
inline std::atomic<int> g_nError{EIO};
inline std::atomic<int> g_nFailed{0};
inline std::atomic<bool> g_bWatching{false};

// While alive: the nFailAt-th rename from now (1 for the next) fails with nError and renames nothing.
class FailRename
{
public:
    explicit FailRename(int nFailAt, int nError = EIO)
    {
        g_nCalls = 0;
        g_nFailed = 0;
        g_nError = nError;
        g_nFailAt = nFailAt;
        g_bWatching = true;
    }
    ~FailRename()
    {
        g_bWatching = false;
        g_nFailAt = 0;
    }
    FailRename(const FailRename&) = delete;
    FailRename& operator=(const FailRename&) = delete;
    int Failed() const { return g_nFailed.load(); }
};
}  // namespace failing_rename

extern "C" int rename(const char* pszFrom, const char* pszTo) noexcept
{
    using namespace failing_rename;
    if (g_bWatching.load())
    {
        if (++g_nCalls == g_nFailAt.load())
        {
            ++g_nFailed;
            errno = g_nError.load();
            return -1;
        }
    }
    return renameat(AT_FDCWD, pszFrom, AT_FDCWD, pszTo);
}

#endif  // TEST_SUPPORT_FAILING_RENAME_H
