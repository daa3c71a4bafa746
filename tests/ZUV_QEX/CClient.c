/* A C client of libZUV_QEX.so: compiled as C11 against the public header alone and linked to the
   library. It unpacks the download package argv[1] into a library record and writes the fields into
   the file argv[2] (the library's own messages go to standard output). */
#include <stdio.h>
#include <string.h>

#include "ZUV_QEX_API.h"

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    FILE* pOut = fopen(argv[2], "w");
    if (pOut == NULL)
        return 4;
    InstanceParams* pParams = MallocInstanceParams();
    if (pParams == NULL)
        return 3;
    fprintf(pOut, "fresh %d %d %u %d\n", pParams->PlatFormType, pParams->FlashFamilyType, pParams->Command,
           pParams->BadBlocksRate);
    fprintf(pOut, "make-null %d\n", MakeDownloadPackage(NULL, argv[1]) ? 1 : 0);
    const bool bUnpacked = DownloadWithPackage(argv[1], pParams);
    fprintf(pOut, "unpacked %d\n", bUnpacked ? 1 : 0);
    fprintf(pOut, "fields %d %d %u %d %d\n", pParams->PlatFormType, pParams->FlashFamilyType, pParams->Command,
           pParams->ProductionMode, pParams->BbcsEnabled);
    fprintf(pOut, "dkb %s %s\n", pParams->DkbTimPath ? pParams->DkbTimPath : "(null)",
           pParams->DkbBinPath ? pParams->DkbBinPath : "(null)");
    fprintf(pOut, "binfile %s\n", pParams->BinFilePath ? pParams->BinFilePath : "(null)");
    fprintf(pOut, "erase %u\n", GetCommandFlag(pParams));
    char szRoot[ZUVQEX_PATH_BUFFER];
    const bool bRoot = GetTempRootFolder(szRoot, sizeof(szRoot));
    fprintf(pOut, "root %d %d\n", bRoot ? 1 : 0,
            bRoot && pParams->BinFilePath != NULL && strncmp(pParams->BinFilePath, szRoot, strlen(szRoot)) == 0);
    fprintf(pOut, "options %d %d\n", EnableVendorTimFiles(true) ? 1 : 0, SetTimIncludedCheckOption(0) ? 1 : 0);
    fprintf(pOut, "freed %d\n", FreeInstanceParams(pParams) ? 1 : 0);
    fclose(pOut);
    return 0;
}
