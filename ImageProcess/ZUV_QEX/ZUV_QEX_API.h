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

/* A BLF as an editable record; declared for C++ callers in BlfModel.h, opaque in C. */
typedef struct BlfModel BlfModel;

/* Reads the BLF at pszBlfFile (either layout) into pModel: the BLF-level settings, a copy of the TIM
   descriptor into pModel->pTimDescriptor (with the DTIM map images above platform 6) and new records
   appended to its erase-area, eMMC and NAND lists (ClearBlfModel frees them). Later BLF processing of
   the process reads the copy that SaveBlfModel writes. False after a message. */
ZUVQEX_API bool LoadBlfModel(const char* pszBlfFile, BlfModel* pModel);

/* Writes pModel as the BLF pszBlfFile (old layout for PlatformId 1, else the new layout and the
   engine's AbsBlfTemp copy), each file complete or left as it was. Above platform 6 the model's DTIM
   images are removed and deleted; next image ids are relinked. False when a file was not written. */
ZUVQEX_API bool SaveBlfModel(const char* pszBlfFile, BlfModel* pModel);

/* Builds the web-upgrade package fbf.bin in the engine's temporary root (GetTempRootFolder) from the
   BLF. The split size text (decimal or "0x" hexadecimal; null or empty: no split) applies on platform
   ids 3 and 6. With both folders given, each changed image becomes a bsdiff patch written to
   pszNewFolder/patchfolder and unchanged images are left out. Prints "DoFBFMakefileforWebUpgrade failed."
   on failure; the engine is reset on every way out; an earlier fbf.bin never survives a call. */
ZUVQEX_API bool DoWebUpgradePackage(const char* pszBlfFile, const char* pszSplitSize, const char* pszOldFolder,
                                    const char* pszNewFolder);

/* The same package with fragment deltas of nFragmentSize bytes (both folders required; the same folder
   twice packs whole images); nReserved is not read; bWindow selects the window search of old
   fragments. */
ZUVQEX_API bool DoWebUpgradePackageEx(const char* pszBlfFile, const char* pszSplitSize, const char* pszOldFolder,
                                      const char* pszNewFolder, int nFragmentSize, int nReserved, bool bWindow);

#endif /* ZUV_QEX_API_H */
