/* A host of libZUV_QEX.so that forks: its child leaves with exit(), which runs the library's static
   destructors in the child. The parent's temporary root must survive that, and the parent then makes
   a download package of a small board and unpacks it into a record. Exit status 0 when all held; the
   first fault is printed on standard error. Built as C11 against the public header alone. */
#define _XOPEN_SOURCE 700
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ClientBoard.h"
#include "ZUV_QEX_API.h"

static char g_szScratch[ZUVQEX_PATH_BUFFER];

static int Fail(const char* pszWhat, const char* pszDetail)
{
    fprintf(stderr, "fork client: %s%s%s\n", pszWhat, pszDetail ? ": " : "", pszDetail ? pszDetail : "");
    return 1;
}

static void RemoveScratch(void)
{
    if (g_szScratch[0] != '\0')
        nftw(g_szScratch, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

/* The scratch folder's file pszName into pszPath (ZUVQEX_PATH_BUFFER bytes); false when it does not fit. */
static int ScratchPath(const char* pszName, char* pszPath)
{
    const int nLength = snprintf(pszPath, ZUVQEX_PATH_BUFFER, "%s/%s", g_szScratch, pszName);
    return nLength > 0 && nLength < ZUVQEX_PATH_BUFFER;
}

/* Writes nSize bytes of nFill (or the text when pszText is given) to the scratch file pszName. */
static int WriteScratchFile(const char* pszName, const char* pszText, size_t nSize, int nFill, char* pszPath)
{
    if (!ScratchPath(pszName, pszPath))
        return 0;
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

static int IsFolder(const char* pszPath)
{
    struct stat st;
    return stat(pszPath, &st) == 0 && S_ISDIR(st.st_mode);
}

/* Forks a child that leaves at once with exit(); true when it ended with status 0. */
static int ForkChildThatExits(void)
{
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0)
        exit(0);
    int nStatus = 0;
    return pid > 0 && waitpid(pid, &nStatus, 0) == pid && WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0;
}

static int Run(void)
{
    char szRoot[ZUVQEX_PATH_BUFFER];
    if (!GetTempRootFolder(szRoot, sizeof(szRoot)))
        return Fail("GetTempRootFolder failed", NULL);
    const char* pszTmp = getenv("TMPDIR");
    const int nLength =
        snprintf(g_szScratch, sizeof(g_szScratch), "%s/zuvfork-XXXXXX", pszTmp != NULL && *pszTmp ? pszTmp : "/tmp");
    if (nLength <= 0 || nLength >= (int)sizeof(g_szScratch) || mkdtemp(g_szScratch) == NULL)
    {
        g_szScratch[0] = '\0';
        return Fail("no scratch folder", NULL);
    }
    char szBlf[ZUVQEX_PATH_BUFFER], szObm[ZUVQEX_PATH_BUFFER], szApp[ZUVQEX_PATH_BUFFER];
    if (!WriteScratchFile("board.blf", kBoardBlf, sizeof(kBoardBlf) - 1, 0, szBlf) ||
        !WriteScratchFile("obm.bin", NULL, 4096, 0x5A, szObm) || !WriteScratchFile("app.bin", NULL, 12288, 0xA5, szApp))
        return Fail("cannot write the board", g_szScratch);
    char szPackage[ZUVQEX_PATH_BUFFER];
    if (!ScratchPath("package.zip", szPackage))
        return Fail("the scratch folder's path is too long", g_szScratch);

    /* A child before any work, then one after the package is made (the tree holds more then). */
    if (!ForkChildThatExits())
        return Fail("the first child did not exit with 0", NULL);
    if (!IsFolder(szRoot))
        return Fail("the child's exit removed the parent's temporary root", szRoot);
    if (!MakeDownloadPackage(szBlf, szPackage))
        return Fail("MakeDownloadPackage failed after the child's exit", szBlf);
    if (!ForkChildThatExits())
        return Fail("the second child did not exit with 0", NULL);
    if (!IsFolder(szRoot))
        return Fail("the second child's exit removed the parent's temporary root", szRoot);

    InstanceParams* pParams = MallocInstanceParams();
    if (pParams == NULL)
        return Fail("MallocInstanceParams failed", NULL);
    const int bUnpacked = DownloadWithPackage(szPackage, pParams);
    const int bInRoot = bUnpacked && pParams->BinFilePath != NULL &&
                        strncmp(pParams->BinFilePath, szRoot, strlen(szRoot)) == 0 &&
                        access(pParams->BinFilePath, R_OK) == 0;
    FreeInstanceParams(pParams);
    if (!bUnpacked)
        return Fail("DownloadWithPackage failed after the child's exit", szPackage);
    if (!bInRoot)
        return Fail("the unpacked container is not a readable file in the temporary root", szRoot);
    return 0;
}

int main(void)
{
    const int nResult = Run();
    RemoveScratch();
    if (nResult == 0)
        printf("fork client: the temporary root outlived the children; package made and unpacked\n");
    return nResult;
}
