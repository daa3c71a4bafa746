/* A small client of the installed libZUV_QEX.so, built once with pkg-config and once by a CMake project
   with find_package(ZUV_QEX). It asks the library for a fresh record and its temporary root; exit
   status 0 when both answered as the header says. */
#include <stdio.h>

#include "ZUV_QEX_API.h"

int main(void)
{
    InstanceParams* pParams = MallocInstanceParams();
    if (pParams == NULL)
        return 1;
    char szRoot[ZUVQEX_PATH_BUFFER];
    const bool bRoot = GetTempRootFolder(szRoot, sizeof(szRoot));
    printf("installed client: root %s, platform %d, erase all %u\n", bRoot ? szRoot : "(none)",
           pParams->PlatFormType, GetCommandFlag(pParams));
    return FreeInstanceParams(pParams) && bRoot ? 0 : 2;
}
