/* A download tool with a thread per station: four threads call DownloadWithPackage, ReadBLF and
   FreeInstanceParams on records of their own, over and over, at once. Every call must succeed, every
   unpacked container must be its package's byte for byte (as one thread alone unpacked it first), and
   the process must leave no temporary root: the work runs in a child, whose root the parent then looks
   for. Exit status 0 when all held; the first fault is printed on standard error. Built as C11 against
   the public header alone (run under ThreadSanitizer too). */
#define _XOPEN_SOURCE 700
#include <ftw.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

int main(void)
{
    const char* pszTmp = getenv("TMPDIR");
    const int nLength = snprintf(g_szScratch, sizeof(g_szScratch), "%s/zuvthreads-XXXXXX",
                                 pszTmp != NULL && *pszTmp ? pszTmp : "/tmp");
    if (nLength <= 0 || nLength >= (int)sizeof(g_szScratch) || mkdtemp(g_szScratch) == NULL)
        return Fail("no scratch folder", NULL) + 1;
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
