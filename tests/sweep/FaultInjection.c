/* Preloaded into a run of the tool (LD_PRELOAD): makes the Nth call of the file-system functions that
 * change files fail, as a full disk or a failing card would, or counts those calls.
 *
 *   ZQ_FAULT_AT=N       the Nth counted call (1 for the first) fails with ZQ_FAULT_ERRNO (default ENOSPC)
 *                       and changes nothing; with ZQ_FAULT_KILL=1 the process is killed (SIGKILL) there
 *                       instead, before the call, as a power cut between two steps would leave it
 *   ZQ_FAULT_SIGNAL=N   the Nth counted call raises signal N (a number) instead and then goes on as it
 *                       would: a user's Ctrl-C or a `kill` at that instant (held back, it waits where the
 *                       run holds it)
 *   ZQ_FAULT_COUNT=path at exit, the number of counted calls is written to path
 *   ZQ_FAULT_LOG=path   the failed call's name is appended to path
 *   ZQ_FAULT_TRACE=path every counted call's number and name are appended to path, one a line (a sync's
 *                       with the path of what it syncs)
 *   ZQ_FAULT_WAIT=1     nothing is counted until the program calls zq_fault_start() (a host that
 *                       makes a good call first); zq_fault_stop() ends the counting
 *   ZQ_FAULT_ONLY=a,b   only calls of these names are counted (and so fail), e.g. "unlink,remove" for
 *                       removals that fail, "close,fclose" for a disk that fills at the last flush
 *   ZQ_FAULT_DURABLE=folder
 *                       every sync that succeeds is recorded in folder/events, as what a power cut right
 *                       after it could keep: a folder's sync its listing at that instant ("D dev ino",
 *                       then "e TYPE dev ino NAME" for each entry, TYPE d, f, l or o, and a link's target
 *                       on a line of its own after it), a file's sync a copy of its bytes ("F dev ino
 *                       BLOB", BLOB a file of folder); sync and syncfs every folder and file below the
 *                       paths of ZQ_FAULT_DURABLE_ROOTS (separated by ':'). Each sync starts with
 *                       "E number name". Every file, folder or link the run makes is recorded when it is
 *                       made ("N dev ino", in order with the syncs): the file system may hand a freed
 *                       inode's number to it, and from then on that number stands for the new file, not
 *                       for the one whose name an earlier listing holds. With ZQ_FAULT_DURABLE_KILL=N
 *                       the process is killed (SIGKILL) right after the Nth sync is recorded, so that
 *                       what it left is there to see.
 *
 * A failed fflush or fclose drops the bytes the stream still holds, as a full disk does.
 *
 * Counted: opens that may write, the writes of files (not of standard output or error), syncs, closes
 * of descriptors and streams a file was written through, renames, removals, folder and temporary
 * creation, links, truncation and copy_file_range. glibc's stdio writes through internal paths that
 * write(2) interposition does not see, so the streams are caught at fwrite, fputs, fflush and fclose.
 * Counting starts when the library is loaded; it removes itself from LD_PRELOAD so that programs the
 * run starts do not count from 1 again. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <ftw.h>
#include <pthread.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static atomic_long g_calls;
static long g_failAt;
static int g_error = ENOSPC;
static int g_kill;
static int g_signal;
static const char* g_countPath;
static const char* g_logPath;
static const char* g_tracePath;
static atomic_int g_counting = 1;
static const char* g_only;    /* comma-separated names, or NULL for every counted call */
static __thread int t_inside; /* a counted call made by another counted call is not counted again */
static const char* g_durablePath;
static const char* g_durableRoots;
static long g_durableKill;

/* Appends "<number of calls> <name>" to pszPath, with " <detail>" when there is one. */
static void AppendCall(const char* pszPath, const char* pszName, const char* pszDetail)
{
    if (pszPath == NULL)
        return;
    static int (*realOpen)(const char*, int, ...);
    static ssize_t (*realWrite)(int, const void*, size_t);
    static int (*realClose)(int);
    if (realOpen == NULL)
    {
        realOpen = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
        realWrite = (ssize_t(*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
        realClose = (int (*)(int))dlsym(RTLD_NEXT, "close");
    }
    const int fd = realOpen(pszPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char szLine[4200];
    const int n = snprintf(szLine, sizeof szLine, "%ld %s%s%s\n", atomic_load(&g_calls), pszName,
                           pszDetail != NULL ? " " : "", pszDetail != NULL ? pszDetail : "");
    if (n > 0 && realWrite(fd, szLine, (size_t)n) < 0)
    {
    }
    realClose(fd);
}

/* 1 when this call is to fail (errno set), 0 to go on. */
/* Whether pszName is one of the names of ZQ_FAULT_ONLY (always, without it). */
static int IsSelected(const char* pszName)
{
    if (g_only == NULL)
        return 1;
    const size_t nName = strlen(pszName);
    for (const char* p = g_only; *p != '\0';)
    {
        const char* pEnd = strchr(p, ',');
        const size_t n = pEnd != NULL ? (size_t)(pEnd - p) : strlen(p);
        if (n == nName && strncmp(p, pszName, n) == 0)
            return 1;
        p += n + (pEnd != NULL ? 1 : 0);
    }
    return 0;
}

static int FailsWith(const char* pszName, const char* pszDetail)
{
    if (t_inside || !atomic_load(&g_counting) || !IsSelected(pszName))
        return 0;
    const long n = atomic_fetch_add(&g_calls, 1) + 1;
    AppendCall(g_tracePath, pszName, pszDetail);
    if (g_failAt == 0 || n != g_failAt)
        return 0;
    if (g_kill)
        raise(SIGKILL);
    if (g_signal != 0)
    {
        raise(g_signal);
        return 0;
    }
    AppendCall(g_logPath, pszName, pszDetail);
    errno = g_error;
    return 1;
}

static int Fails(const char* pszName) { return FailsWith(pszName, NULL); }

__attribute__((constructor)) static void Start(void)
{
    const char* pszAt = getenv("ZQ_FAULT_AT");
    const char* pszError = getenv("ZQ_FAULT_ERRNO");
    g_failAt = pszAt != NULL ? atol(pszAt) : 0;
    if (pszError != NULL)
        g_error = strcmp(pszError, "EIO") == 0 ? EIO : (strcmp(pszError, "ENOSPC") == 0 ? ENOSPC : atoi(pszError));
    g_kill = getenv("ZQ_FAULT_KILL") != NULL && strcmp(getenv("ZQ_FAULT_KILL"), "1") == 0;
    g_signal = getenv("ZQ_FAULT_SIGNAL") != NULL ? atoi(getenv("ZQ_FAULT_SIGNAL")) : 0;
    g_countPath = getenv("ZQ_FAULT_COUNT");
    g_logPath = getenv("ZQ_FAULT_LOG");
    g_tracePath = getenv("ZQ_FAULT_TRACE");
    g_only = getenv("ZQ_FAULT_ONLY");
    g_durablePath = getenv("ZQ_FAULT_DURABLE");
    g_durableRoots = getenv("ZQ_FAULT_DURABLE_ROOTS");
    g_durableKill = getenv("ZQ_FAULT_DURABLE_KILL") != NULL ? atol(getenv("ZQ_FAULT_DURABLE_KILL")) : 0;
    if (getenv("ZQ_FAULT_WAIT") != NULL && strcmp(getenv("ZQ_FAULT_WAIT"), "1") == 0)
        atomic_store(&g_counting, 0);
    unsetenv("LD_PRELOAD");
}

void zq_fault_start(void);
void zq_fault_start(void) { atomic_store(&g_counting, 1); }
/* What a host does after the call under test (checking, copying its output) is not counted. */
void zq_fault_stop(void);
void zq_fault_stop(void) { atomic_store(&g_counting, 0); }

__attribute__((destructor)) static void Stop(void)
{
    if (g_countPath == NULL)
        return;
    t_inside = 1;
    FILE* pFile = fopen(g_countPath, "w");
    if (pFile != NULL)
    {
        fprintf(pFile, "%ld\n", atomic_load(&g_calls));
        fclose(pFile);
    }
}

/* The next definition of name (the C library's), looked up once. */
#define REAL(name, type)                  \
    static __typeof__(&name) real_##name; \
    if (real_##name == NULL)              \
    real_##name = (__typeof__(&name))dlsym(RTLD_NEXT, #name)

static int Writes(int nFlags) { return (nFlags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

/* The record of what the run makes (ZQ_FAULT_DURABLE, below). A call that may make a file runs between
 * NewBegin and NewEnd, under the record's lock, so that a sync's listing never falls between the making
 * and its record. */
static int NewBegin(void);
static void NewEnd(int bLocked, int bMade, int fd, int fdAt, const char* pszPath);
/* Whether an open with nFlags may make a file (O_TMPFILE holds O_DIRECTORY's bit). */
static int Makes(int nFlags) { return (nFlags & O_CREAT) || (nFlags & O_TMPFILE) == O_TMPFILE; }
/* Whether pszPath (from fdAt) names nothing yet, as an open that creates it finds it. */
static int Absent(int fdAt, const char* pszPath)
{
    struct stat st;
    return fstatat(fdAt, pszPath, &st, 0) != 0 && errno == ENOENT;
}
static int IsStandard(int fd) { return fd >= 0 && fd <= 2; }
static int IsStandardStream(FILE* p) { return p == stdout || p == stderr || p == stdin; }

/* The mode an open passes only with O_CREAT or O_TMPFILE; 0 without them. */
static mode_t ModeArgument(int nFlags, va_list args)
{
    return (nFlags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(args, int) : 0;
}

#define OPEN_LIKE(name)                                                                  \
    int name(const char* pszPath, int nFlags, ...)                                       \
    {                                                                                    \
        va_list args;                                                                    \
        va_start(args, nFlags);                                                          \
        const mode_t nMode = ModeArgument(nFlags, args);                                 \
        va_end(args);                                                                    \
        REAL(name, int (*)(const char*, int, ...));                                      \
        if (Writes(nFlags) && Fails(#name))                                              \
            return -1;                                                                   \
        if (!Makes(nFlags))                                                              \
            return real_##name(pszPath, nFlags, nMode);                                  \
        const int bLocked = NewBegin();                                                  \
        const int bNew = (nFlags & O_TMPFILE) == O_TMPFILE || Absent(AT_FDCWD, pszPath); \
        const int fd = real_##name(pszPath, nFlags, nMode);                              \
        NewEnd(bLocked, bNew, fd, AT_FDCWD, NULL);                                       \
        return fd;                                                                       \
    }
OPEN_LIKE(open)
OPEN_LIKE(open64)

#define OPENAT_LIKE(name)                                                            \
    int name(int fdAt, const char* pszPath, int nFlags, ...)                         \
    {                                                                                \
        va_list args;                                                                \
        va_start(args, nFlags);                                                      \
        const mode_t nMode = ModeArgument(nFlags, args);                             \
        va_end(args);                                                                \
        REAL(name, int (*)(int, const char*, int, ...));                             \
        if (Writes(nFlags) && Fails(#name))                                          \
            return -1;                                                               \
        if (!Makes(nFlags))                                                          \
            return real_##name(fdAt, pszPath, nFlags, nMode);                        \
        const int bLocked = NewBegin();                                              \
        const int bNew = (nFlags & O_TMPFILE) == O_TMPFILE || Absent(fdAt, pszPath); \
        const int fd = real_##name(fdAt, pszPath, nFlags, nMode);                    \
        NewEnd(bLocked, bNew, fd, AT_FDCWD, NULL);                                   \
        return fd;                                                                   \
    }
OPENAT_LIKE(openat)
OPENAT_LIKE(openat64)

int creat(const char* pszPath, mode_t nMode)
{
    REAL(creat, int (*)(const char*, mode_t));
    if (Fails("creat"))
        return -1;
    const int bLocked = NewBegin();
    const int bNew = Absent(AT_FDCWD, pszPath);
    const int fd = real_creat(pszPath, nMode);
    NewEnd(bLocked, bNew, fd, AT_FDCWD, NULL);
    return fd;
}

/* A stream opened for writing counts; the C library's own calls inside the open do not. */
static FILE* OpenStream(FILE* (*pReal)(const char*, const char*), const char* pszName, const char* pszPath,
                        const char* pszMode)
{
    if (strpbrk(pszMode, "wa+") != NULL && Fails(pszName))
        return NULL;
    const int bLocked = NewBegin();
    const int bNew = strpbrk(pszMode, "wa") != NULL && Absent(AT_FDCWD, pszPath);
    t_inside++;
    FILE* p = pReal(pszPath, pszMode);
    t_inside--;
    NewEnd(bLocked, bNew, p != NULL ? fileno(p) : -1, AT_FDCWD, NULL);
    return p;
}

FILE* fopen(const char* pszPath, const char* pszMode)
{
    REAL(fopen, FILE * (*)(const char*, const char*));
    return OpenStream(real_fopen, "fopen", pszPath, pszMode);
}

FILE* fopen64(const char* pszPath, const char* pszMode)
{
    REAL(fopen64, FILE * (*)(const char*, const char*));
    return OpenStream(real_fopen64, "fopen64", pszPath, pszMode);
}

ssize_t write(int fd, const void* pData, size_t nSize)
{
    REAL(write, ssize_t(*)(int, const void*, size_t));
    if (!IsStandard(fd) && Fails("write"))
        return -1;
    return real_write(fd, pData, nSize);
}

ssize_t pwrite(int fd, const void* pData, size_t nSize, off_t at)
{
    REAL(pwrite, ssize_t(*)(int, const void*, size_t, off_t));
    if (Fails("pwrite"))
        return -1;
    return real_pwrite(fd, pData, nSize, at);
}

ssize_t pwrite64(int fd, const void* pData, size_t nSize, off_t at)
{
    REAL(pwrite64, ssize_t(*)(int, const void*, size_t, off_t));
    if (Fails("pwrite64"))
        return -1;
    return real_pwrite64(fd, pData, nSize, at);
}

ssize_t writev(int fd, const struct iovec* pVectors, int nCount)
{
    REAL(writev, ssize_t(*)(int, const struct iovec*, int));
    if (!IsStandard(fd) && Fails("writev"))
        return -1;
    return real_writev(fd, pVectors, nCount);
}

size_t fwrite(const void* pData, size_t nSize, size_t nCount, FILE* pFile)
{
    REAL(fwrite, size_t(*)(const void*, size_t, size_t, FILE*));
    if (!IsStandardStream(pFile) && nSize * nCount != 0 && Fails("fwrite"))
        return 0;
    return real_fwrite(pData, nSize, nCount, pFile);
}

int fputs(const char* psz, FILE* pFile)
{
    REAL(fputs, int (*)(const char*, FILE*));
    if (!IsStandardStream(pFile) && Fails("fputs"))
        return EOF;
    return real_fputs(psz, pFile);
}

/* A flush that fails drops the bytes the stream holds, as on a full disk: they never reach the file. */
int fflush(FILE* pFile)
{
    REAL(fflush, int (*)(FILE*));
    if (pFile != NULL && !IsStandardStream(pFile) && Fails("fflush"))
    {
        const int nError = errno;
        __fpurge(pFile);
        errno = nError;
        return EOF;
    }
    return real_fflush(pFile);
}

/* The stream is closed either way, as a close that fails still releases it; a failed one has dropped
 * what it held, as fflush above. */
int fclose(FILE* pFile)
{
    REAL(fclose, int (*)(FILE*));
    const int bFail = !IsStandardStream(pFile) && Fails("fclose");
    const int nError = errno;
    if (bFail)
        __fpurge(pFile);
    t_inside++;
    const int nResult = real_fclose(pFile);
    t_inside--;
    if (bFail)
    {
        errno = nError;
        return EOF;
    }
    return nResult;
}

int close(int fd)
{
    REAL(close, int (*)(int));
    const int bFail = !IsStandard(fd) && Fails("close");
    const int nError = errno;
    const int nResult = real_close(fd);
    if (bFail)
    {
        errno = nError;
        return -1;
    }
    return nResult;
}

#define SIMPLE(ret, name, params, args, fail) \
    ret name params                           \
    {                                         \
        REAL(name, ret(*) params);            \
        if (Fails(#name))                     \
            return fail;                      \
        return real_##name args;              \
    }

/* ---- the record of the syncs (ZQ_FAULT_DURABLE) ---- */

static pthread_mutex_t g_durableLock = PTHREAD_MUTEX_INITIALIZER;
static int g_events = -1;
static long g_durableCount;
static long g_blobs;

static char TypeOf(mode_t nMode)
{
    return S_ISDIR(nMode) ? 'd' : S_ISREG(nMode) ? 'f' : S_ISLNK(nMode) ? 'l' : 'o';
}

/* The listing of the folder open at fd (which stays open). */
static void RecordFolder(int fd, const struct stat* pFolder)
{
    const int fdList = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* pDir = fdList >= 0 ? fdopendir(fdList) : NULL;
    if (pDir == NULL)
    {
        if (fdList >= 0)
            close(fdList);
        return;
    }
    dprintf(g_events, "D %llu %llu\n", (unsigned long long)pFolder->st_dev, (unsigned long long)pFolder->st_ino);
    for (struct dirent* p; (p = readdir(pDir)) != NULL;)
    {
        struct stat st;
        if (strcmp(p->d_name, ".") == 0 || strcmp(p->d_name, "..") == 0 ||
            fstatat(fdList, p->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        dprintf(g_events, "e %c %llu %llu %s\n", TypeOf(st.st_mode), (unsigned long long)st.st_dev,
                (unsigned long long)st.st_ino, p->d_name);
        if (S_ISLNK(st.st_mode))
        {
            char szTarget[4096];
            const ssize_t n = readlinkat(fdList, p->d_name, szTarget, sizeof szTarget - 1);
            szTarget[n > 0 ? n : 0] = '\0';
            dprintf(g_events, "%s\n", szTarget);
        }
    }
    closedir(pDir);
}

/* A copy of the bytes of the file open at fd, read through a descriptor of its own (fd may be
 * write-only). */
static void RecordFile(int fd, const struct stat* pFile)
{
    char szPath[64], szBlob[4096];
    snprintf(szPath, sizeof szPath, "/proc/self/fd/%d", fd);
    const int fdIn = open(szPath, O_RDONLY | O_CLOEXEC);
    if (fdIn < 0)
        return;
    snprintf(szBlob, sizeof szBlob, "%s/blob-%ld", g_durablePath, ++g_blobs);
    const int fdOut = open(szBlob, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    char buffer[65536];
    for (off_t at = 0;;)
    {
        const ssize_t n = pread(fdIn, buffer, sizeof buffer, at);
        if (n <= 0 || fdOut < 0 || write(fdOut, buffer, (size_t)n) != n)
            break;
        at += n;
    }
    close(fdIn);
    if (fdOut >= 0)
        close(fdOut);
    dprintf(g_events, "F %llu %llu blob-%ld\n", (unsigned long long)pFile->st_dev, (unsigned long long)pFile->st_ino,
            g_blobs);
}

static void RecordDescriptor(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return;
    if (S_ISDIR(st.st_mode))
        RecordFolder(fd, &st);
    else if (S_ISREG(st.st_mode))
        RecordFile(fd, &st);
}

static int RecordWalked(const char* pszPath, const struct stat* pStat, int nType, struct FTW* pWalk)
{
    (void)pStat;
    (void)pWalk;
    if (nType != FTW_D && nType != FTW_F)
        return 0;
    const int fd = open(pszPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (nType == FTW_D ? O_DIRECTORY : 0));
    if (fd >= 0)
    {
        RecordDescriptor(fd);
        close(fd);
    }
    return 0;
}

/* The events file, opened at the first record (called under the lock, t_inside set). */
static int Events(void)
{
    if (g_events < 0)
    {
        char szEvents[4096];
        snprintf(szEvents, sizeof szEvents, "%s/events", g_durablePath);
        g_events = open(szEvents, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
    return g_events;
}

/* 1 when the lock was taken: a call of the run (not of the record itself) while syncs are recorded. */
static int NewBegin(void)
{
    if (g_durablePath == NULL || t_inside)
        return 0;
    pthread_mutex_lock(&g_durableLock);
    return 1;
}

/* After a call that may have made a file: "N dev ino" when it did (bMade and it succeeded), of the
 * descriptor fd, or else of pszPath from fdAt (not followed). */
static void NewEnd(int bLocked, int bMade, int fd, int fdAt, const char* pszPath)
{
    if (!bLocked)
        return;
    const int nError = errno;
    struct stat st;
    if (bMade && (pszPath != NULL ? fstatat(fdAt, pszPath, &st, AT_SYMLINK_NOFOLLOW)
                  : fd >= 0       ? fstat(fd, &st)
                                  : -1) == 0)
    {
        t_inside++;
        if (Events() >= 0)
            dprintf(g_events, "N %llu %llu\n", (unsigned long long)st.st_dev, (unsigned long long)st.st_ino);
        t_inside--;
    }
    pthread_mutex_unlock(&g_durableLock);
    errno = nError;
}

/* After a sync that succeeded: what it made durable (fd < 0: everything below the roots). */
static void RecordSync(const char* pszName, int fd)
{
    if (g_durablePath == NULL || !atomic_load(&g_counting))
        return;
    pthread_mutex_lock(&g_durableLock);
    t_inside++;
    const int nError = errno;
    long nEvent = 0;
    if (Events() >= 0)
    {
        nEvent = ++g_durableCount;
        dprintf(g_events, "E %ld %s\n", nEvent, pszName);
        if (fd >= 0)
            RecordDescriptor(fd);
        else if (g_durableRoots != NULL)
        {
            char szRoots[8192];
            snprintf(szRoots, sizeof szRoots, "%s", g_durableRoots);
            char* pSave = NULL;
            for (char* p = strtok_r(szRoots, ":", &pSave); p != NULL; p = strtok_r(NULL, ":", &pSave))
                nftw(p, RecordWalked, 32, FTW_PHYS);
        }
    }
    errno = nError;
    t_inside--;
    pthread_mutex_unlock(&g_durableLock);
    if (g_durableKill != 0 && nEvent == g_durableKill)
        raise(SIGKILL);
}

/* Whether the sync of fd is to fail; the trace names the file or folder synced. */
static int SyncFails(const char* pszName, int fd)
{
    if (g_tracePath == NULL)
        return Fails(pszName);
    char szLink[64], szPath[4096];
    snprintf(szLink, sizeof szLink, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(szLink, szPath, sizeof szPath - 1);
    szPath[n > 0 ? n : 0] = '\0';
    return FailsWith(pszName, szPath);
}

#define SYNC_LIKE(name, fdOf)                \
    int name(int fd)                         \
    {                                        \
        REAL(name, int (*)(int));            \
        if (SyncFails(#name, fd))            \
            return -1;                       \
        const int nResult = real_##name(fd); \
        if (nResult == 0)                    \
            RecordSync(#name, fdOf);         \
        return nResult;                      \
    }
SYNC_LIKE(fsync, fd)
SYNC_LIKE(fdatasync, fd)
SYNC_LIKE(syncfs, -1)

void sync(void)
{
    REAL(sync, void (*)(void));
    real_sync();
    RecordSync("sync", -1);
}
SIMPLE(int, rename, (const char* a, const char* b), (a, b), -1)
SIMPLE(int, renameat, (int fa, const char* a, int fb, const char* b), (fa, a, fb, b), -1)
SIMPLE(int, renameat2, (int fa, const char* a, int fb, const char* b, unsigned f), (fa, a, fb, b, f), -1)
SIMPLE(int, unlink, (const char* a), (a), -1)
SIMPLE(int, unlinkat, (int fd, const char* a, int f), (fd, a, f), -1)
SIMPLE(int, rmdir, (const char* a), (a), -1)
SIMPLE(int, remove, (const char* a), (a), -1)
SIMPLE(int, link, (const char* a, const char* b), (a, b), -1)
SIMPLE(int, linkat, (int fa, const char* a, int fb, const char* b, int f), (fa, a, fb, b, f), -1)

/* The calls that make a file, a folder or a link, each recorded with what it made (NewEnd): the made
 * path's (made_at, made_path) or, for those that return a descriptor, the descriptor. */
#define MAKER(ret, name, params, args, fail, made_at, made_path, made_fd) \
    ret name params                                                       \
    {                                                                     \
        REAL(name, ret(*) params);                                        \
        if (Fails(#name))                                                 \
            return fail;                                                  \
        const int bLocked = NewBegin();                                   \
        ret result = real_##name args;                                    \
        NewEnd(bLocked, result != fail, made_fd, made_at, made_path);     \
        return result;                                                    \
    }
MAKER(int, mkdir, (const char* a, mode_t m), (a, m), -1, AT_FDCWD, a, -1)
MAKER(int, mkdirat, (int fd, const char* a, mode_t m), (fd, a, m), -1, fd, a, -1)
MAKER(char*, mkdtemp, (char* a), (a), NULL, AT_FDCWD, a, -1)
MAKER(int, mkstemp, (char* a), (a), -1, AT_FDCWD, NULL, result)
MAKER(int, mkostemp, (char* a, int f), (a, f), -1, AT_FDCWD, NULL, result)
MAKER(int, mkostemps, (char* a, int s, int f), (a, s, f), -1, AT_FDCWD, NULL, result)
MAKER(int, symlink, (const char* a, const char* b), (a, b), -1, AT_FDCWD, b, -1)
SIMPLE(int, ftruncate, (int fd, off_t n), (fd, n), -1)
SIMPLE(int, ftruncate64, (int fd, off_t n), (fd, n), -1)
SIMPLE(int, fchmod, (int fd, mode_t m), (fd, m), -1)
SIMPLE(int, chmod, (const char* a, mode_t m), (a, m), -1)
SIMPLE(ssize_t, copy_file_range, (int a, off_t* pa, int b, off_t* pb, size_t n, unsigned f), (a, pa, b, pb, n, f), -1)
