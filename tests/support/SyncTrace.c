/* Preloaded into a run of the tool or of a host (LD_PRELOAD): records, in order, what a power cut would
 * keep of the run, so that a test can judge its outputs by the calls it made (SyncTrace.h reads the
 * record):
 *   "sync <dev>:<ino> d|f"   an fsync or fdatasync of a folder or a file
 *   "syncfs <dev>", "sync"   a sync of a whole file system, of all of them
 *   "name <dev>:<ino> <name>" a name made in the folder: a rename's target, a file created by an open, a
 *                            folder, a link
 *   "write <dev>:<ino>"      data written to the file (a stream at fwrite, fflush and fclose)
 *   "failed <dev>:<ino> d|f" a sync that ZQ_SYNC_FAIL made fail
 *
 *   ZQ_SYNC_TRACE=path  the record, appended one event a line
 *   ZQ_SYNC_FAIL=d      every fsync and fdatasync of a folder fails with EIO and syncs nothing (f: of a
 *                       file), as a failing card would
 *   ZQ_SYNC_FAIL_AT=n   only the nth of them (1 for the first)
 * The library removes itself from LD_PRELOAD, so that programs the run starts are not recorded. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <libgen.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static const char* g_trace;
static char g_fail;
static long g_failAt; /* only the g_failAt-th sync of the kind fails; 0: every one */
static long g_nOfKind;
static __thread int t_inside;

__attribute__((constructor)) static void Start(void)
{
    g_trace = getenv("ZQ_SYNC_TRACE");
    const char* pszFail = getenv("ZQ_SYNC_FAIL");
    g_fail = pszFail != NULL ? pszFail[0] : '\0';
    g_failAt = getenv("ZQ_SYNC_FAIL_AT") != NULL ? atol(getenv("ZQ_SYNC_FAIL_AT")) : 0;
    unsetenv("LD_PRELOAD");
}

/* One line, written with the system call itself so that the library's own write is not recorded. */
static void Record(const char* pszFormat, ...)
{
    if (g_trace == NULL)
        return;
    char szLine[4200];
    va_list args;
    va_start(args, pszFormat);
    const int n = vsnprintf(szLine, sizeof szLine - 1, pszFormat, args);
    va_end(args);
    if (n <= 0 || (size_t)n >= sizeof szLine - 1)
        return;
    szLine[n] = '\n';
    const int saved = errno;
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, g_trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0)
    {
        if (syscall(SYS_write, fd, szLine, (size_t)n + 1) < 0)
        {
        }
        syscall(SYS_close, fd);
    }
    errno = saved;
}

static void RecordWrite(int fd)
{
    struct stat st;
    if (fd > 2 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
        Record("write %llu:%llu", (unsigned long long)st.st_dev, (unsigned long long)st.st_ino);
}

/* The name pszPath (relative to fdAt) made in its folder. */
static void RecordName(int fdAt, const char* pszPath)
{
    char szFolder[4096], szName[4096];
    if (strlen(pszPath) >= sizeof szFolder)
        return;
    strcpy(szFolder, pszPath);
    strcpy(szName, pszPath);
    const char* pszBase = basename(szName);
    const char* pszDir = dirname(szFolder);
    struct stat st;
    if (fstatat(fdAt, pszDir, &st, 0) == 0)
        Record("name %llu:%llu %s", (unsigned long long)st.st_dev, (unsigned long long)st.st_ino, pszBase);
}

static int Missing(int fdAt, const char* pszPath)
{
    struct stat st;
    return fstatat(fdAt, pszPath, &st, AT_SYMLINK_NOFOLLOW) != 0;
}

#define REAL(name)                        \
    static __typeof__(&name) real_##name; \
    if (real_##name == NULL)              \
    real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

static int SyncLike(int (*pReal)(int), int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return pReal(fd);
    const char kind = S_ISDIR(st.st_mode) ? 'd' : 'f';
    if (g_fail == kind && (g_failAt == 0 || __atomic_add_fetch(&g_nOfKind, 1, __ATOMIC_SEQ_CST) == g_failAt))
    {
        Record("failed %llu:%llu %c", (unsigned long long)st.st_dev, (unsigned long long)st.st_ino, kind);
        errno = EIO;
        return -1;
    }
    const int n = pReal(fd);
    if (n == 0)
        Record("sync %llu:%llu %c", (unsigned long long)st.st_dev, (unsigned long long)st.st_ino, kind);
    return n;
}

int fsync(int fd)
{
    REAL(fsync);
    return SyncLike(real_fsync, fd);
}

int fdatasync(int fd)
{
    REAL(fdatasync);
    return SyncLike(real_fdatasync, fd);
}

int syncfs(int fd)
{
    REAL(syncfs);
    struct stat st;
    const int n = real_syncfs(fd);
    if (n == 0 && fstat(fd, &st) == 0)
        Record("syncfs %llu", (unsigned long long)st.st_dev);
    return n;
}

void sync(void)
{
    REAL(sync);
    real_sync();
    Record("sync");
}

static int OpenAt(int fdAt, const char* pszPath, int nFlags, mode_t nMode, int bAt)
{
    static int (*realOpen)(const char*, int, ...);
    static int (*realOpenAt)(int, const char*, int, ...);
    if (realOpen == NULL)
    {
        realOpen = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
        realOpenAt = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
    }
    const int bNew = (nFlags & O_CREAT) != 0 && !t_inside && Missing(fdAt, pszPath);
    const int fd = bAt ? realOpenAt(fdAt, pszPath, nFlags, nMode) : realOpen(pszPath, nFlags, nMode);
    if (fd >= 0 && bNew)
        RecordName(fdAt, pszPath);
    return fd;
}

static mode_t ModeOf(int nFlags, va_list args)
{
    return (nFlags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

int open(const char* pszPath, int nFlags, ...)
{
    va_list args;
    va_start(args, nFlags);
    const mode_t nMode = ModeOf(nFlags, args);
    va_end(args);
    return OpenAt(AT_FDCWD, pszPath, nFlags, nMode, 0);
}

int open64(const char* pszPath, int nFlags, ...)
{
    va_list args;
    va_start(args, nFlags);
    const mode_t nMode = ModeOf(nFlags, args);
    va_end(args);
    return OpenAt(AT_FDCWD, pszPath, nFlags, nMode, 0);
}

int openat(int fdAt, const char* pszPath, int nFlags, ...)
{
    va_list args;
    va_start(args, nFlags);
    const mode_t nMode = ModeOf(nFlags, args);
    va_end(args);
    return OpenAt(fdAt, pszPath, nFlags, nMode, 1);
}

int openat64(int fdAt, const char* pszPath, int nFlags, ...)
{
    va_list args;
    va_start(args, nFlags);
    const mode_t nMode = ModeOf(nFlags, args);
    va_end(args);
    return OpenAt(fdAt, pszPath, nFlags, nMode, 1);
}

static FILE* OpenStream(FILE* (*pReal)(const char*, const char*), const char* pszPath, const char* pszMode)
{
    const int bNew = strpbrk(pszMode, "wa") != NULL && Missing(AT_FDCWD, pszPath);
    t_inside++;
    FILE* p = pReal(pszPath, pszMode);
    t_inside--;
    if (p != NULL && bNew)
        RecordName(AT_FDCWD, pszPath);
    return p;
}

FILE* fopen(const char* pszPath, const char* pszMode)
{
    REAL(fopen);
    return OpenStream(real_fopen, pszPath, pszMode);
}

FILE* fopen64(const char* pszPath, const char* pszMode)
{
    REAL(fopen64);
    return OpenStream(real_fopen64, pszPath, pszMode);
}

int rename(const char* a, const char* b)
{
    REAL(rename);
    const int n = real_rename(a, b);
    if (n == 0)
        RecordName(AT_FDCWD, b);
    return n;
}

int renameat(int fa, const char* a, int fb, const char* b)
{
    REAL(renameat);
    const int n = real_renameat(fa, a, fb, b);
    if (n == 0)
        RecordName(fb, b);
    return n;
}

int renameat2(int fa, const char* a, int fb, const char* b, unsigned f)
{
    REAL(renameat2);
    const int n = real_renameat2(fa, a, fb, b, f);
    if (n == 0)
        RecordName(fb, b);
    return n;
}

int mkdir(const char* a, mode_t m)
{
    REAL(mkdir);
    const int n = real_mkdir(a, m);
    if (n == 0)
        RecordName(AT_FDCWD, a);
    return n;
}

int mkdirat(int fd, const char* a, mode_t m)
{
    REAL(mkdirat);
    const int n = real_mkdirat(fd, a, m);
    if (n == 0)
        RecordName(fd, a);
    return n;
}

int link(const char* a, const char* b)
{
    REAL(link);
    const int n = real_link(a, b);
    if (n == 0)
        RecordName(AT_FDCWD, b);
    return n;
}

int symlink(const char* a, const char* b)
{
    REAL(symlink);
    const int n = real_symlink(a, b);
    if (n == 0)
        RecordName(AT_FDCWD, b);
    return n;
}

ssize_t write(int fd, const void* p, size_t n)
{
    REAL(write);
    const ssize_t r = real_write(fd, p, n);
    if (r > 0)
        RecordWrite(fd);
    return r;
}

ssize_t pwrite(int fd, const void* p, size_t n, off_t at)
{
    REAL(pwrite);
    const ssize_t r = real_pwrite(fd, p, n, at);
    if (r > 0)
        RecordWrite(fd);
    return r;
}

ssize_t pwrite64(int fd, const void* p, size_t n, off_t at)
{
    REAL(pwrite64);
    const ssize_t r = real_pwrite64(fd, p, n, at);
    if (r > 0)
        RecordWrite(fd);
    return r;
}

ssize_t writev(int fd, const struct iovec* v, int n)
{
    REAL(writev);
    const ssize_t r = real_writev(fd, v, n);
    if (r > 0)
        RecordWrite(fd);
    return r;
}

ssize_t copy_file_range(int a, off_t* pa, int b, off_t* pb, size_t n, unsigned f)
{
    REAL(copy_file_range);
    const ssize_t r = real_copy_file_range(a, pa, b, pb, n, f);
    if (r > 0)
        RecordWrite(b);
    return r;
}

ssize_t sendfile(int b, int a, off_t* pa, size_t n)
{
    REAL(sendfile);
    const ssize_t r = real_sendfile(b, a, pa, n);
    if (r > 0)
        RecordWrite(b);
    return r;
}

int ftruncate(int fd, off_t n)
{
    REAL(ftruncate);
    const int r = real_ftruncate(fd, n);
    if (r == 0)
        RecordWrite(fd);
    return r;
}

/* A stream's bytes reach its file at the latest when it is flushed or closed. */
static void RecordStream(FILE* p)
{
    if (p != NULL && p != stdout && p != stderr && p != stdin)
        RecordWrite(fileno(p));
}

size_t fwrite(const void* pData, size_t nSize, size_t nCount, FILE* p)
{
    REAL(fwrite);
    const size_t n = real_fwrite(pData, nSize, nCount, p);
    if (n > 0)
        RecordStream(p);
    return n;
}

int fflush(FILE* p)
{
    REAL(fflush);
    const int n = real_fflush(p);
    RecordStream(p);
    return n;
}

int fclose(FILE* p)
{
    REAL(fclose);
    RecordStream(p);
    t_inside++;
    const int n = real_fclose(p);
    t_inside--;
    return n;
}
