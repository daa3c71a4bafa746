#ifndef TEST_SUPPORT_FAILING_RENAME_H
#define TEST_SUPPORT_FAILING_RENAME_H

// Replaces the C library's rename with one that fails a chosen call while a FailRename object is
// alive, so a test can reach what the code does when a step of a commit cannot rename. Include it in
// exactly one file of a test binary of its own: every other binary keeps the real rename.

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

namespace failing_rename
{
inline std::atomic<int> g_nCalls{0};    // renames seen while a FailRename is alive
inline std::atomic<int> g_nFailAt{0};   // the call (1 for the first) that fails; 0: none
inline std::atomic<int> g_nError{EIO};
inline std::atomic<int> g_nFailed{0};
inline std::atomic<bool> g_bWatching{false};
inline std::vector<std::string> g_vTargets;  // the new name of every rename seen, in order

// While alive: the nFailAt-th rename from now (1 for the next) fails with nError and renames nothing.
// Every rename is counted and its new name kept, failed or not.
class FailRename
{
public:
    explicit FailRename(int nFailAt, int nError = EIO)
    {
        g_vTargets.clear();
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
    int Calls() const { return g_nCalls.load(); }
    int Failed() const { return g_nFailed.load(); }
    const std::vector<std::string>& Targets() const { return g_vTargets; }
};
}  // namespace failing_rename

extern "C" int rename(const char* pszFrom, const char* pszTo) noexcept
{
    using namespace failing_rename;
    if (g_bWatching.load())
    {
        g_vTargets.emplace_back(pszTo);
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
