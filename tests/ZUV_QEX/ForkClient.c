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

#include "ZUV_QEX_API.h"

/* A small untrusted NAND board that the whole download preparation takes. */
static const char kBoardBlf[] =
    "[BLF_Version]\nBlf_Version_Number = V2.2.0\n"
    "[Flash_Properties]\nFlash_Family = NAND\nFlash_Block_Size = 0x20000\nMax_FBF_Split_Size = 0x10000000\n"
    "[Flash_Options]\nErase_All_Flash = 1\n"
    "[TIM_Configuration]\nNumber_of_Images = 3\nNumber_of_Keys = 0\nTrusted = 0\nVersion = 0x00030400\n"
    "Issue_Date = 0x20261216\nOEM_UniqueID = 0x4558414D\nProcessor_Type = QZ3410\n"
    "Boot_Flash_Signature = 0x4E414E08\n"
    "[Image_List]\n"
    "1_Image_Enable = 1\n1_Image_Tim_Included = 1\n1_Image_Image_ID = 0x54494D48\n1_Image_ID_Name = TIMH\n"
    "1_Image_Next_Image_ID = 0x4F424D49\n1_Image_Path = TIM.bin\n1_Image_Flash_Entry_Address = 0x00000000\n"
    "1_Image_Load_Address = 0xD1000000\n1_Image_Type = RAW\n1_Image_Erase_Size = 0x00020000\n"
    "1_Image_Hash_Algorithm_ID = SHA-256\n1_Image_Image_Size_To_Hash_in_bytes = 0xFFFFFFFF\n"
    "1_Image_Partition_Number = 0\n"
    "2_Image_Enable = 1\n2_Image_Tim_Included = 1\n2_Image_Image_ID = 0x4F424D49\n2_Image_ID_Name = OBMI\n"
    "2_Image_Next_Image_ID = 0xFFFFFFFF\n2_Image_Path = obm.bin\n2_Image_Flash_Entry_Address = 0x00020000\n"
    "2_Image_Load_Address = 0xD1010000\n2_Image_Type = RAW\n2_Image_Erase_Size = 0x00020000\n"
    "2_Image_Hash_Algorithm_ID = SHA-256\n2_Image_Image_Size_To_Hash_in_bytes = 0xFFFFFFFF\n"
    "2_Image_Partition_Number = 0\n"
    "3_Image_Enable = 1\n3_Image_Tim_Included = 0\n3_Image_Image_ID = 0x4F534C4F\n3_Image_ID_Name = OSLO\n"
    "3_Image_Next_Image_ID = 0xFFFFFFFF\n3_Image_Path = app.bin\n3_Image_Flash_Entry_Address = 0x00040000\n"
    "3_Image_Load_Address = 0x01000000\n3_Image_Type = RAW\n3_Image_Erase_Size = 0x00040000\n"
    "3_Image_Hash_Algorithm_ID = SHA-256\n3_Image_Image_Size_To_Hash_in_bytes = 0xFFFFFFFF\n"
    "3_Image_Partition_Number = 0\n";

static char g_szScratch[ZUVQEX_PATH_BUFFER];

static int Fail(const char* pszWhat, const char* pszDetail)
{
    fprintf(stderr, "fork client: %s%s%s\n", pszWhat, pszDetail ? ": " : "", pszDetail ? pszDetail : "");
    return 1;
}

static int RemoveEntry(const char* pszPath, const struct stat* pStat, int nFlag, struct FTW* pFtw)
{
    (void)pStat;
    (void)nFlag;
    (void)pFtw;
    return remove(pszPath);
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
