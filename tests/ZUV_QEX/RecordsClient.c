/* A C client of libZUV_QEX.so with several records alive, as a download tool with several stations:
   argv[1] and argv[2] are two boards' download packages, argv[3] a BLF, argv[4] a folder. Each step's
   result goes to argv[4]/lines.txt; copies of the files the records name, taken after each step, go to
   argv[4]/<record><step>.bin (missing when the file is gone). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ZUV_QEX_API.h"

static const char* g_pszFolder;
static FILE* g_pLines;

/* Copies the file at pszPath to <folder>/<pszName>.bin; says in lines.txt whether it is there. */
static void Snapshot(const char* pszPath, const char* pszName)
{
    char szTarget[ZUVQEX_PATH_BUFFER];
    snprintf(szTarget, sizeof(szTarget), "%s/%s.bin", g_pszFolder, pszName);
    FILE* pIn = pszPath != NULL ? fopen(pszPath, "rb") : NULL;
    fprintf(g_pLines, "%s %s\n", pszName, pIn != NULL ? "there" : "gone");
    if (pIn == NULL)
        return;
    FILE* pOut = fopen(szTarget, "wb");
    char buffer[4096];
    size_t nRead;
    while (pOut != NULL && (nRead = fread(buffer, 1, sizeof(buffer), pIn)) > 0)
        fwrite(buffer, 1, nRead, pOut);
    if (pOut != NULL)
        fclose(pOut);
    fclose(pIn);
}

/* The record's container path, kept past the record's release. */
static char* Keep(const InstanceParams* pParams)
{
    const char* pszPath = pParams->BinFilePath != NULL ? pParams->BinFilePath : "";
    char* pszCopy = malloc(strlen(pszPath) + 1);
    if (pszCopy != NULL)
        strcpy(pszCopy, pszPath);
    return pszCopy;
}

static void Fields(const char* pszName, const InstanceParams* pParams)
{
    fprintf(g_pLines, "%s-fields %d %s %s\n", pszName, pParams->FlashFamilyType,
            pParams->BinFilePath != NULL ? pParams->BinFilePath : "(null)",
            pParams->DkbTimPath != NULL ? pParams->DkbTimPath : "(null)");
}

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    g_pszFolder = argv[4];
    char szLines[ZUVQEX_PATH_BUFFER];
    snprintf(szLines, sizeof(szLines), "%s/lines.txt", g_pszFolder);
    g_pLines = fopen(szLines, "w");
    if (g_pLines == NULL)
        return 4;
    char szRoot[ZUVQEX_PATH_BUFFER];
    fprintf(g_pLines, "root %d %s\n", GetTempRootFolder(szRoot, sizeof(szRoot)) ? 1 : 0, szRoot);

    InstanceParams* pA = MallocInstanceParams();
    InstanceParams* pB = MallocInstanceParams();
    InstanceParams* pC = MallocInstanceParams();
    if (pA == NULL || pB == NULL || pC == NULL)
        return 3;
    fprintf(g_pLines, "A-unpacked %d\n", DownloadWithPackage(argv[1], pA) ? 1 : 0);
    Fields("A", pA);
    char* pszA = Keep(pA);
    Snapshot(pszA, "A1");

    fprintf(g_pLines, "B-unpacked %d\n", DownloadWithPackage(argv[2], pB) ? 1 : 0);
    Fields("B", pB);
    char* pszB = Keep(pB);
    Snapshot(pszA, "A2");
    Snapshot(pszB, "B2");

    fprintf(g_pLines, "C-read %d\n", ReadBLF(pC, argv[3]) ? 1 : 0);
    Fields("C", pC);
    char* pszC = Keep(pC);
    Snapshot(pszA, "A3");
    Snapshot(pszB, "B3");
    Snapshot(pszC, "C3");

    const int nMarked = MarkFbfDeviceFlag(pB, true) ? 1 : 0;
    fprintf(g_pLines, "B-marked %d %u\n", nMarked, GetCommandFlag(pB));
    Snapshot(pszA, "A4");
    Snapshot(pszB, "B4");
    Snapshot(pszC, "C4");

    fprintf(g_pLines, "A-freed %d\n", FreeInstanceParams(pA) ? 1 : 0);
    Snapshot(pszA, "A5");
    Snapshot(pszB, "B5");
    Snapshot(pszC, "C5");

    /* A new record takes the first record's names again. */
    InstanceParams* pD = MallocInstanceParams();
    fprintf(g_pLines, "D-unpacked %d\n", pD != NULL && DownloadWithPackage(argv[2], pD) ? 1 : 0);
    if (pD != NULL)
        Fields("D", pD);
    Snapshot(pszB, "B6");

    fprintf(g_pLines, "B-freed %d\n", FreeInstanceParams(pB) ? 1 : 0);
    Snapshot(pszB, "B7");
    Snapshot(pszC, "C7");
    const int nFreedC = FreeInstanceParams(pC) ? 1 : 0;
    fprintf(g_pLines, "C-freed %d %d\n", nFreedC, FreeInstanceParams(pD) ? 1 : 0);
    Snapshot(pszC, "C8");
    free(pszA);
    free(pszB);
    free(pszC);
    fclose(g_pLines);
    return 0;
}
