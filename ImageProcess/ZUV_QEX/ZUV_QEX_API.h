#ifndef ZUV_QEX_API_H
#define ZUV_QEX_API_H

/* The exported C interface of libZUV_QEX.so. Every entry catches everything inside the library and
   reports a failure as false; none is re-entrant: call them from one thread, one at a time. Paths are
   NUL-terminated 8-bit texts shorter than ZUVQEX_PATH_BUFFER bytes. */

#include <stdbool.h>
#include <stdint.h>

#include "RndEntryInfo.h"

#ifdef __cplusplus
#define ZUVQEX_EXTERN_C extern "C"
#else
#define ZUVQEX_EXTERN_C
#endif
#define ZUVQEX_API ZUVQEX_EXTERN_C __attribute__((visibility("default")))

#define ZUVQEX_PATH_BUFFER 1024

/* The files and folders of one RND entry type. */
typedef struct RndFileGroup
{
    uint32_t EntryType;
    uint32_t PathCount;
    /* PathCount caller buffers of ZUVQEX_PATH_BUFFER bytes each, holding a file or folder path;
       RNDBuilder rewrites each in place to its absolute form. */
    char** Paths;
} RndFileGroup;

/* The input of RNDBuilder, owned by the caller: GroupCount groups one after another. */
typedef struct RndFileGroups
{
    int32_t GroupCount;
    RndFileGroup Groups[];
} RndFileGroups;

/* The caller's list that InitRndParser appends to. Entries is null or comes from malloc; the call grows
   it with realloc and the caller frees it with free. */
typedef struct RndEntryList
{
    RndEntryInfo* Entries;
    uint32_t Count;
} RndEntryList;

/* Unpacks the RND file (a relative path is taken beside the library's program, its folder created when
   missing) into one file per entry below pszOutputFolder (created when missing) and appends one record
   per entry to pList. The whole file is checked first; on any failure "InitRndParser failed.\n" is
   printed, nothing is left written and pList is unchanged. */
ZUVQEX_API bool InitRndParser(const char* pszRndFile, const char* pszOutputFolder, RndEntryList* pList);

/* Builds the RND file at pszRndFile from the groups' files and folders (paths rewritten to absolute
   forms): type 0xCAFE0010 files are named "IMEI.bin", then "IMEI2.bin", and must total at most
   0x20000 bytes; a 0xCAFE1000 group makes a Webdata file whose folder entries keep the folder's name.
   The RND file is complete or left as it was. */
ZUVQEX_API bool RNDBuilder(RndFileGroups* pGroups, const char* pszRndFile);

#endif /* ZUV_QEX_API_H */
