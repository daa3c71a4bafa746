/* A download tool with a thread per station: four threads call DownloadWithPackage, ReadBLF and
   FreeInstanceParams on records of their own, over and over, at once. Every call must succeed, every
   unpacked container must be its package's byte for byte (as one thread alone unpacked it first), and
   the process must leave no temporary root: the work runs in a child, whose root the parent then looks
   for. With the argument "fork", a host that forks beside and inside a long entry instead (see
   ForkBesideEntries). Exit status 0 when all held; the first fault is printed on standard error. Built as
   C11 against the public header alone (run under ThreadSanitizer too). */
#define _XOPEN_SOURCE 700
#define _DEFAULT_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "ClientBoard.h"
#include "ZUV_QEX_API.h"

enum
{
    kThreads = 4,
    kRounds = 25,  /* three calls a round: 300 calls in all */
    kBoards = 2
};

static char g_szScratch[ZUVQEX_PATH_BUFFER];
static char g_aszBlf[kBoards][ZUVQEX_PATH_BUFFER];
static char g_aszPackage[kBoards][ZUVQEX_PATH_BUFFER];
static unsigned char* g_apContainer[kBoards];  /* each package's container as one thread unpacked it */
static long g_anContainer[kBoards];

static int Fail(const char* pszWhat, const char* pszDetail)
{
    fprintf(stderr, "threads client: %s%s%s\n", pszWhat, pszDetail ? ": " : "", pszDetail ? pszDetail : "");
    return 0;
}

/* The whole file at pszPath, its size in *pnSize; NULL when it cannot be read. */
static unsigned char* ReadAll(const char* pszPath, long* pnSize)
{
    FILE* pFile = fopen(pszPath, "rb");
    if (pFile == NULL)
        return NULL;
    unsigned char* pBytes = NULL;
    if (fseek(pFile, 0, SEEK_END) == 0 && (*pnSize = ftell(pFile)) >= 0 && fseek(pFile, 0, SEEK_SET) == 0)
    {
        pBytes = malloc((size_t)*pnSize + 1);
        if (pBytes != NULL && fread(pBytes, 1, (size_t)*pnSize, pFile) != (size_t)*pnSize)
        {
            free(pBytes);
            pBytes = NULL;
        }
    }
    fclose(pFile);
    return pBytes;
}

static int WriteFile(const char* pszPath, const char* pszText, size_t nSize, int nFill)
{
    FILE* pFile = fopen(pszPath, "wb");
    if (pFile == NULL)
        return 0;
    size_t nWritten = 0;
    if (pszText != NULL)
        nWritten = fwrite(pszText, 1, nSize, pFile);
    else
        for (; nWritten < nSize && fputc(nFill, pFile) != EOF; ++nWritten)
        {
        }
    return fclose(pFile) == 0 && nWritten == nSize;
}

/* Board k: its BLF and images in a folder of its own (the images' bytes differ between boards), and its
   package. */
/* pszFolder + "/" + pszName into pszPath (ZUVQEX_PATH_BUFFER bytes); false when it does not fit. */
static int JoinPath(char* pszPath, const char* pszFolder, const char* pszName)
{
    const int n = snprintf(pszPath, ZUVQEX_PATH_BUFFER, "%s/%s", pszFolder, pszName);
    return n > 0 && n < ZUVQEX_PATH_BUFFER;
}

static int MakeBoard(int k)
{
    char szFolder[ZUVQEX_PATH_BUFFER], szObm[ZUVQEX_PATH_BUFFER], szApp[ZUVQEX_PATH_BUFFER];
    const char* pszBoard = k == 0 ? "board0" : "board1";
    const char* pszPackage = k == 0 ? "package0.zip" : "package1.zip";
    if (!JoinPath(szFolder, g_szScratch, pszBoard) || !JoinPath(g_aszBlf[k], szFolder, "board.blf") ||
        !JoinPath(szObm, szFolder, "obm.bin") || !JoinPath(szApp, szFolder, "app.bin") ||
        !JoinPath(g_aszPackage[k], g_szScratch, pszPackage))
        return 0;
    return mkdir(szFolder, 0700) == 0 && WriteFile(g_aszBlf[k], kBoardBlf, sizeof(kBoardBlf) - 1, 0) &&
           WriteFile(szObm, NULL, 4096 + 512 * (size_t)k, 0x5A + k) &&
           WriteFile(szApp, NULL, 12288 + 1024 * (size_t)k, 0xA5 - k) && MakeDownloadPackage(g_aszBlf[k], g_aszPackage[k]);
}

static int SameAsPackage(const char* pszContainer, int k)
{
    long nSize = 0;
    unsigned char* pBytes = ReadAll(pszContainer, &nSize);
    const int bSame = pBytes != NULL && nSize == g_anContainer[k] && memcmp(pBytes, g_apContainer[k], (size_t)nSize) == 0;
    free(pBytes);
    return bSame;
}

static void* Station(void* pArg)
{
    const int nStation = (int)(size_t)pArg;
    const int k = nStation % kBoards;
    for (int nRound = 0; nRound < kRounds; ++nRound)
    {
        InstanceParams* pParams = MallocInstanceParams();
        if (pParams == NULL)
            return (void*)(size_t)Fail("MallocInstanceParams failed", NULL);
        if (!DownloadWithPackage(g_aszPackage[k], pParams))
            return (void*)(size_t)Fail("DownloadWithPackage failed", g_aszPackage[k]);
        if (pParams->BinFilePath == NULL || !SameAsPackage(pParams->BinFilePath, k))
            return (void*)(size_t)Fail("a container is not its own package's", pParams->BinFilePath);
        if (!ReadBLF(pParams, g_aszBlf[k]))
            return (void*)(size_t)Fail("ReadBLF failed", g_aszBlf[k]);
        if (pParams->BinFilePath == NULL || access(pParams->BinFilePath, R_OK) != 0)
            return (void*)(size_t)Fail("the record's prepared container is not there", pParams->BinFilePath);
        if (!FreeInstanceParams(pParams))
            return (void*)(size_t)Fail("FreeInstanceParams failed", NULL);
    }
    return (void*)(size_t)1;
}

static int Work(char* pszRoot)
{
    if (!GetTempRootFolder(pszRoot, ZUVQEX_PATH_BUFFER))
        return Fail("GetTempRootFolder failed", NULL);
    for (int k = 0; k < kBoards; ++k)
    {
        if (!MakeBoard(k))
            return Fail("the board's package was not made", g_aszBlf[k]);
        InstanceParams* pParams = MallocInstanceParams();
        if (pParams == NULL || !DownloadWithPackage(g_aszPackage[k], pParams) || pParams->BinFilePath == NULL ||
            (g_apContainer[k] = ReadAll(pParams->BinFilePath, &g_anContainer[k])) == NULL)
            return Fail("the package was not unpacked", g_aszPackage[k]);
        FreeInstanceParams(pParams);
    }
    if (g_anContainer[0] == g_anContainer[1] && memcmp(g_apContainer[0], g_apContainer[1], (size_t)g_anContainer[0]) == 0)
        return Fail("the two boards' containers are alike", NULL);
    pthread_t threads[kThreads];
    for (int i = 0; i < kThreads; ++i)
        if (pthread_create(&threads[i], NULL, Station, (void*)(size_t)i) != 0)
            return Fail("pthread_create failed", NULL);
    int bAll = 1;
    for (int i = 0; i < kThreads; ++i)
    {
        void* pResult = NULL;
        pthread_join(threads[i], &pResult);
        bAll = bAll && pResult != NULL;
    }
    for (int k = 0; k < kBoards; ++k)
        free(g_apContainer[k]);
    return bAll;
}

/* ---- A host that forks beside and inside an entry ----
   An entry is held "long" by the host's standard output: a pipe filled to the brim, so the entry's first
   line blocks in write(2) until the pipe is drained. Where each thread is waiting is read from
   /proc/self/task/TID/syscall, so no step depends on how fast the machine is. */

static int g_aOut[2] = {-1, -1}; /* the pipe standard output writes to */
static int g_nSavedOut = -1;
static atomic_long g_nMainTid, g_nEntryTid, g_nWaiterTid;
static atomic_int g_bForking, g_bForked, g_bDrain;
static atomic_int g_bWaiterDone, g_bWaiterBeforeDrain; /* the waiting entry returned (before the drain) */
static atomic_int g_nChild;                       /* the child forked inside the entry */
static char g_szRoot[ZUVQEX_PATH_BUFFER];

static long Tid(void)
{
    return (long)syscall(SYS_gettid);
}

static void Pause(void)
{
    const struct timespec t = {0, 1000000};
    nanosleep(&t, NULL);
}

/* Whether thread nTid waits in system call nCall (with first argument nArg, when nArg >= 0). */
static int WaitsIn(long nTid, long nCall, long nArg)
{
    char szPath[64];
    snprintf(szPath, sizeof(szPath), "/proc/self/task/%ld/syscall", nTid);
    FILE* pFile = fopen(szPath, "r");
    if (pFile == NULL)
        return 0;
    long nNumber = -1;
    unsigned long uArg = 0;
    const int n = fscanf(pFile, "%ld 0x%lx", &nNumber, &uArg);
    fclose(pFile);
    return n == 2 && nNumber == nCall && (nArg < 0 || uArg == (unsigned long)nArg);
}

static void WaitUntilIn(const atomic_long* pTid, long nCall, long nArg)
{
    while (atomic_load(pTid) == 0 || !WaitsIn(atomic_load(pTid), nCall, nArg))
        Pause();
}

/* Standard output into a new pipe that holds as much as it can, unbuffered, so the next line blocks. */
static int StdoutIntoFullPipe(void)
{
    fflush(stdout);
    if (g_nSavedOut < 0 && (g_nSavedOut = dup(1)) < 0)
        return 0;
    if (pipe(g_aOut) != 0)
        return 0;
    const int nFlags = fcntl(g_aOut[1], F_GETFL);
    fcntl(g_aOut[1], F_SETFL, nFlags | O_NONBLOCK);
    static const char kFill[4096];
    while (write(g_aOut[1], kFill, sizeof(kFill)) > 0)
    {
    }
    if (errno != EAGAIN)
        return 0;
    fcntl(g_aOut[1], F_SETFL, nFlags);
    setvbuf(stdout, NULL, _IONBF, 0);
    return dup2(g_aOut[1], 1) == 1;
}

/* Standard output back where it was; the pipe's reader then sees its end. */
static void StdoutBack(void)
{
    fflush(stdout);
    dup2(g_nSavedOut, 1);
    close(g_aOut[1]);
}

/* Empties the pipe once g_bDrain is set, until its end. */
static void* Drainer(void* pArg)
{
    (void)pArg;
    while (!atomic_load(&g_bDrain))
        Pause();
    char buffer[4096];
    while (read(g_aOut[0], buffer, sizeof(buffer)) > 0)
    {
    }
    close(g_aOut[0]);
    return NULL;
}

/* The host's own fork handler, which runs before the library's (the later registered runs first). */
static void HostPrepare(void)
{
    atomic_store(&g_bForking, 1);
}

/* Drains once the main thread is inside fork(): once it waits there for the entry to end (the library's
   fork handler takes the entry lock), or once the fork is done without waiting. */
static void* DrainerWhenForking(void* pArg)
{
    while (!atomic_load(&g_bForking))
        Pause();
    while (!atomic_load(&g_bForked) && !WaitsIn(atomic_load(&g_nMainTid), SYS_futex, -1))
        Pause();
    atomic_store(&g_bDrain, 1);
    return Drainer(pArg);
}

/* A long entry: the package of board 0, whose lines wait on the full pipe. */
static void* LongEntry(void* pArg)
{
    atomic_store(&g_nEntryTid, Tid());
    return (void*)(size_t)MakeDownloadPackage(g_aszBlf[0], (const char*)pArg);
}

/* A short entry called while the long one runs: it must wait for it, and so return only once the pipe
   is drained (the long entry cannot end before). */
static void* WaitingEntry(void* pArg)
{
    (void)pArg;
    char szRoot[ZUVQEX_PATH_BUFFER];
    atomic_store(&g_nWaiterTid, Tid());
    const int bDone = GetTempRootFolder(szRoot, sizeof(szRoot));
    atomic_store(&g_bWaiterBeforeDrain, !atomic_load(&g_bDrain));
    atomic_store(&g_bWaiterDone, 1);
    return (void*)(size_t)bDone;
}

/* A forked child's work: an entry (which must return, whatever it answers), the root it made, if any,
   said on fdRoot, and _exit at once (nothing of the parent's threads is run down in the child). */
static void ChildCallsAnEntry(int fdRoot)
{
    const int fdNull = open("/dev/null", O_WRONLY);
    dup2(fdNull, 1);
    char szRoot[ZUVQEX_PATH_BUFFER] = "";
    if (!GetTempRootFolder(szRoot, sizeof(szRoot)))
        szRoot[0] = '\0';
    const ssize_t nWritten = write(fdRoot, szRoot, strlen(szRoot) + 1);
    _exit(nWritten > 0 ? 0 : 1);
}

/* Forked inside the entry, on its thread, from a signal's handler. */
static atomic_int g_fdChildRoot = -1;

static void ForkInsideEntry(int nSignal)
{
    (void)nSignal;
    const int nSaved = errno;
    int fds[2];
    if (pipe(fds) != 0)
    {
        atomic_store(&g_nChild, -1);
        return;
    }
    const pid_t pid = fork();
    if (pid == 0)
        ChildCallsAnEntry(fds[1]);
    close(fds[1]);
    atomic_store(&g_fdChildRoot, fds[0]);
    atomic_store(&g_nChild, pid > 0 ? (int)pid : -1);
    errno = nSaved;
}

/* Waits for the child; true when its entry returned (a root when bRoot) and it said so. The root it
   made goes. */
static int ChildEnded(pid_t pid, int fdRoot, int bRoot, const char* pszWhat)
{
    int nStatus = 0;
    const int bEnded = pid > 0 && waitpid(pid, &nStatus, 0) == pid && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    char szRoot[ZUVQEX_PATH_BUFFER] = "";
    const ssize_t nRead = read(fdRoot, szRoot, sizeof(szRoot) - 1);
    szRoot[nRead > 0 ? nRead : 0] = '\0';
    close(fdRoot);
    if (szRoot[0] != '\0' && strcmp(szRoot, g_szRoot) != 0)
        nftw(szRoot, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (!bEnded)
        return Fail("the child's entry did not return", pszWhat);
    if (bRoot && szRoot[0] == '\0')
        return Fail("the child's entry failed", pszWhat);
    return 1;
}

static int ForkBesideEntries(void)
{
    if (!GetTempRootFolder(g_szRoot, sizeof(g_szRoot)))
        return Fail("GetTempRootFolder failed", NULL);
    char szPackageA[ZUVQEX_PATH_BUFFER], szPackageB[ZUVQEX_PATH_BUFFER];
    if (!MakeBoard(0) || !JoinPath(szPackageA, g_szScratch, "beside.zip") ||
        !JoinPath(szPackageB, g_szScratch, "inside.zip"))
        return Fail("the board's package was not made", g_aszBlf[0]);
    atomic_store(&g_nMainTid, Tid());
    if (pthread_atfork(HostPrepare, NULL, NULL) != 0)
        return Fail("pthread_atfork failed", NULL);

    /* The main thread forks while another thread is inside a long entry: the child gets the entry lock
       free (the fork waits for the entry to end), so its own entry returns. */
    pthread_t entry, drainer, waiter;
    if (!StdoutIntoFullPipe() || pthread_create(&drainer, NULL, DrainerWhenForking, NULL) != 0 ||
        pthread_create(&entry, NULL, LongEntry, szPackageA) != 0)
        return Fail("the first host could not be set up", NULL);
    WaitUntilIn(&g_nEntryTid, SYS_write, 1);
    int fdsRoot[2];
    if (pipe(fdsRoot) != 0)
        return Fail("pipe failed", NULL);
    const pid_t pid = fork();
    if (pid == 0)
        ChildCallsAnEntry(fdsRoot[1]);
    close(fdsRoot[1]);
    atomic_store(&g_bForked, 1);
    int bHeld = ChildEnded(pid, fdsRoot[0], 1, "forked beside the entry");
    void* pMade = NULL;
    pthread_join(entry, &pMade);
    StdoutBack();
    pthread_join(drainer, NULL);
    if (pMade == NULL)
        bHeld = Fail("MakeDownloadPackage failed beside the fork", szPackageA);
    if (!bHeld)
        return 0;

#ifdef __SANITIZE_THREAD__
    /* ThreadSanitizer holds a signal back until the intercepted call it came in returns, and the entry's
       output call never returns while the pipe is full: the fork inside the entry runs uninstrumented only. */
    return 1;
#endif
    /* A thread forks from inside its entry (a signal's handler) while another thread waits to enter:
       the child's entry returns, and the waiting thread still enters only after the entry has ended. */
    atomic_store(&g_nEntryTid, 0);
    atomic_store(&g_bDrain, 0);
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    action.sa_handler = ForkInsideEntry;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGUSR1, &action, NULL) != 0 || !StdoutIntoFullPipe() ||
        pthread_create(&drainer, NULL, Drainer, NULL) != 0 || pthread_create(&entry, NULL, LongEntry, szPackageB) != 0)
        return Fail("the second host could not be set up", NULL);
    WaitUntilIn(&g_nEntryTid, SYS_write, 1);
    if (pthread_create(&waiter, NULL, WaitingEntry, NULL) != 0)
        return Fail("pthread_create failed", NULL);
    WaitUntilIn(&g_nWaiterTid, SYS_futex, -1);
    pthread_kill(entry, SIGUSR1);
    while (atomic_load(&g_nChild) == 0)
        Pause();
    bHeld = ChildEnded((pid_t)atomic_load(&g_nChild), atomic_load(&g_fdChildRoot), 0, "forked inside the entry");
    /* A lock the fork let go would let the waiting thread in by now; give it the time to show. Where the
       lock holds, the wait merely runs out. */
    for (int i = 0; i < 200 && !atomic_load(&g_bWaiterDone); ++i)
        Pause();
    atomic_store(&g_bDrain, 1);
    void* pDone = NULL;
    pthread_join(entry, &pMade);
    pthread_join(waiter, &pDone);
    StdoutBack();
    pthread_join(drainer, NULL);
    if (pMade == NULL || pDone == NULL)
        bHeld = Fail("an entry failed beside the fork inside the entry", NULL);
    if (atomic_load(&g_bWaiterBeforeDrain))
        bHeld = Fail("a thread entered while another was inside its entry (after a fork there)", NULL);
    return bHeld;
}

int main(int argc, char** argv)
{
    const char* pszTmp = getenv("TMPDIR");
    const int nLength = snprintf(g_szScratch, sizeof(g_szScratch), "%s/zuvthreads-XXXXXX",
                                 pszTmp != NULL && *pszTmp ? pszTmp : "/tmp");
    if (nLength <= 0 || nLength >= (int)sizeof(g_szScratch) || mkdtemp(g_szScratch) == NULL)
        return Fail("no scratch folder", NULL) + 1;
    if (argc == 2 && strcmp(argv[1], "fork") == 0)
    {
        const int bHeld = ForkBesideEntries();
        nftw(g_szScratch, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
        if (bHeld)
            printf("threads client: the forks beside and inside an entry held; each child's entry returned\n");
        return bHeld ? 0 : 1;
    }
    int fds[2];
    if (pipe(fds) != 0)
        return 1;
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0)
    {
        char szRoot[ZUVQEX_PATH_BUFFER] = "";
        const int bHeld = Work(szRoot);
        const size_t n = strlen(szRoot) + 1;
        const int bSaid = write(fds[1], szRoot, n) == (ssize_t)n;
        exit(bHeld && bSaid ? 0 : 1);
    }
    close(fds[1]);
    char szRoot[ZUVQEX_PATH_BUFFER];
    const ssize_t nRead = read(fds[0], szRoot, sizeof(szRoot) - 1);
    szRoot[nRead > 0 ? nRead : 0] = '\0';
    int nStatus = 0;
    int bHeld = pid > 0 && waitpid(pid, &nStatus, 0) == pid && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
    struct stat st;
    if (bHeld && (szRoot[0] == '\0' || stat(szRoot, &st) == 0))
        bHeld = Fail("the stations' process left its temporary root", szRoot);
    nftw(g_szScratch, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (bHeld)
        printf("threads client: %d stations, %d calls, every container its own\n", kThreads, kThreads * kRounds * 3);
    return bHeld ? 0 : 1;
}
