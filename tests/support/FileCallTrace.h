#ifndef TEST_SUPPORT_FILE_CALL_TRACE_H
#define TEST_SUPPORT_FILE_CALL_TRACE_H

// Replaces the C library's fsync, fdatasync, rename, renameat2, unlink and linkat with ones that record
// each call (its name, the path it acts on and the device and inode of the file or folder it reaches)
// while a FileCallTrace object is alive, and fail the calls a test chooses, with nothing done. So a test
// checks the calls a run makes on the disk (which folder is synced after which rename), not the steps it
// says it makes. Include it in exactly one file of a test binary of its own: every other binary keeps the
// real calls.

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <stdio.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace file_call_trace
{
struct Call
{
    std::string strName;  // "fsync", "fdatasync", "rename", "unlink", "link"
    std::string strPath;  // the file or folder synced, the name removed or made, a rename's new name
    std::string strFrom;  // a rename's old name
    std::string strId;    // "device:inode" of what it reached (for a link, the file linked)
    bool bFolder = false;
    int nError = 0;       // the errno it failed with; 0 when it was done
};

inline std::vector<Call> g_calls;
inline bool g_bRecording = false;
// Given each call before it is made, with the calls before it: a non-zero errno fails it, nothing done.
inline std::function<int(const Call&, const std::vector<Call>&)> g_fail;

inline std::string IdOf(const struct stat& st)
{
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

inline std::string PathOfFd(int fd)
{
    char szPath[4096];
    const std::string strLink = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = readlink(strLink.c_str(), szPath, sizeof szPath - 1);
    return n > 0 ? std::string(szPath, static_cast<size_t>(n)) : std::string();
}

// Records calls from its making until it goes; fail (when given) chooses the calls that fail.
class FileCallTrace
{
public:
    explicit FileCallTrace(std::function<int(const Call&, const std::vector<Call>&)> fail = nullptr)
    {
        g_calls.clear();
        g_fail = std::move(fail);
        g_bRecording = true;
    }
    ~FileCallTrace()
    {
        g_bRecording = false;
        g_fail = nullptr;
    }
    FileCallTrace(const FileCallTrace&) = delete;
    FileCallTrace& operator=(const FileCallTrace&) = delete;
    const std::vector<Call>& Calls() const { return g_calls; }
};

// Records call (when a trace is alive), asks the trace whether it fails, and else makes it with real().
template <typename Real>
int Traced(Call call, Real real)
{
    if (!g_bRecording)
        return real();
    const int nFail = g_fail ? g_fail(call, g_calls) : 0;
    int nResult = -1;
    if (nFail != 0)
        errno = nFail;
    else
        nResult = real();
    const int nError = nResult == 0 ? 0 : errno;
    call.nError = nError;
    g_calls.push_back(call);
    errno = nError;
    return nResult;
}

inline Call OfFd(const char* pszName, int fd)
{
    Call call;
    call.strName = pszName;
    call.strPath = PathOfFd(fd);
    struct stat st;
    if (fstat(fd, &st) == 0)
    {
        call.strId = IdOf(st);
        call.bFolder = S_ISDIR(st.st_mode);
    }
    return call;
}

inline Call OfPath(const char* pszName, const char* pszPath, const char* pszFrom = nullptr)
{
    Call call;
    call.strName = pszName;
    call.strPath = pszPath;
    if (pszFrom != nullptr)
        call.strFrom = pszFrom;
    struct stat st;
    if (lstat(pszFrom != nullptr ? pszFrom : pszPath, &st) == 0)
    {
        call.strId = IdOf(st);
        call.bFolder = S_ISDIR(st.st_mode);
    }
    return call;
}
}  // namespace file_call_trace

extern "C" int fsync(int fd)
{
    using namespace file_call_trace;
    return Traced(OfFd("fsync", fd), [&] { return static_cast<int>(syscall(SYS_fsync, fd)); });
}

extern "C" int fdatasync(int fd)
{
    using namespace file_call_trace;
    return Traced(OfFd("fdatasync", fd), [&] { return static_cast<int>(syscall(SYS_fdatasync, fd)); });
}

extern "C" int rename(const char* pszFrom, const char* pszTo) noexcept
{
    using namespace file_call_trace;
    return Traced(OfPath("rename", pszTo, pszFrom),
                  [&] { return static_cast<int>(syscall(SYS_renameat2, AT_FDCWD, pszFrom, AT_FDCWD, pszTo, 0)); });
}

extern "C" int renameat2(int nFromFd, const char* pszFrom, int nToFd, const char* pszTo, unsigned nFlags) noexcept
{
    using namespace file_call_trace;
    return Traced(OfPath("rename", pszTo, pszFrom), [&] {
        return static_cast<int>(syscall(SYS_renameat2, nFromFd, pszFrom, nToFd, pszTo, nFlags));
    });
}

extern "C" int unlink(const char* pszPath) noexcept
{
    using namespace file_call_trace;
    return Traced(OfPath("unlink", pszPath),
                  [&] { return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, pszPath, 0)); });
}

extern "C" int linkat(int nFromFd, const char* pszFrom, int nToFd, const char* pszTo, int nFlags) noexcept
{
    using namespace file_call_trace;
    Call call = OfPath("link", pszTo);
    struct stat st;
    call.strId = fstatat(nFromFd, pszFrom, &st, (nFlags & AT_SYMLINK_FOLLOW) ? 0 : AT_SYMLINK_NOFOLLOW) == 0 ||
                         ((nFlags & AT_EMPTY_PATH) && fstat(nFromFd, &st) == 0)
                     ? IdOf(st)
                     : std::string();
    return Traced(call, [&] {
        return static_cast<int>(syscall(SYS_linkat, nFromFd, pszFrom, nToFd, pszTo, nFlags));
    });
}

#endif  // TEST_SUPPORT_FILE_CALL_TRACE_H
