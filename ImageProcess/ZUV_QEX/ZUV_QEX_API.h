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

/* The download and upload parameter record as C sees it: the library's record byte for byte (the same
   offsets, asserted where the library is built), its two lists opaque. Only the library allocates,
   fills and frees it; the caller writes CallbackFunc, CallbackContext, BadBlocksRate, UploadMode and
   Command bit 0x40 (the OBM does not boot, before PrepareUpload). Texts are NUL-terminated, owned by
   the record, and null until an entry sets them. */
typedef struct InstanceParamsC
{
    void* FbfSetList;      /* the FBF sets of a download (library list) */
    char* DkbBinPath;      /* DKB image with its ID, in the temp folder */
    char* DkbTimPath;      /* DKB TIM header */
    char* ObmFilePath;     /* OBM header file (an empty text when the BLF has no OBM) */
    char* WtmFilePath;
    char* TziiFilePath;
    char* ReservedPath;    /* not set by the library */
    uint32_t CallbackFunc; /* progress callback, the caller's */
    uint32_t CallbackContext;
    void* ReservedObject;  /* not set by the library */
    int32_t PlatFormType;  /* platform id; 4 in a fresh record */
    int32_t FlashFamilyType; /* NAND 0, eMMC 1, SPI-NOR 2, SPI-NAND 4; 5 in a fresh record */
    uint32_t Command;      /* 0x1 erase all, 0x2 upload, 0x4 reset BBT, 0x10 erase all (2), 0x40 OBM does not boot */
    int32_t FlashPageSize;
    int32_t UploadMode;    /* 1 for an upload, the caller's */
    int32_t ProductionMode;
    int32_t BbcsEnabled;
    int32_t CrcsEnabled;
    int32_t BadBlocksRate; /* allowed bad blocks per 10000, the caller's; 1000000 in a fresh record */
    uint32_t Unused6C;
    char* BinFilePath;     /* the BinFile.bin container of the download */
    void* UploadAreaList;  /* the areas of an upload (library list) */
} InstanceParamsC;

#ifdef __cplusplus
#include "InstanceParams.h"
#else
typedef InstanceParamsC InstanceParams;
#endif

/* A new record with its defaults and two empty lists; null when it cannot be allocated. */
ZUVQEX_API InstanceParams* MallocInstanceParams(void);

/* Frees the record and everything it owns; a null record is accepted. Always true. */
ZUVQEX_API bool FreeInstanceParams(InstanceParams* pParams);

/* Prepares the temp folder of a download from the BLF (BinFile.bin with the DKB TIM, TIM images, FBF
   files and the NTIM) and fills the record for the download engine. False after a message. */
ZUVQEX_API bool ReadBLF(InstanceParams* pParams, const char* pszBlfFile);

/* As ReadBLF, with the FBF file and flasher given by the caller. 1 on success, 0 after a message (a
   missing path is named). */
ZUVQEX_API int PrepareDownloadWithFBF(InstanceParams* pParams, const char* pszBlfFile, const char* pszFlasherFile,
                                      const char* pszFbfFile);

/* Reads the upload configuration into the record: the flash family and the upload areas appended, the
   FBF sets emptied and Command bit 0x2 added (with bit 0x40 set, only bit 0x2 is added). False after a
   message. */
ZUVQEX_API bool PrepareUpload(InstanceParams* pParams, const char* pszUploadCfgFile);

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

#endif /* ZUV_QEX_API_H */
