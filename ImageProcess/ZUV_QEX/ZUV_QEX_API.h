#ifndef ZUV_QEX_API_H
#define ZUV_QEX_API_H

/* The exported C interface of libZUV_QEX.so. Every entry catches everything inside the library and
   reports a failure as false. Calls may come from several threads: the entries run one at a time in a
   process (the engine's state is one per process), a call from a second thread waits for the running
   one, and an entry called from inside a callback of another on the same thread goes on. Paths are
   NUL-terminated 8-bit texts shorter than ZUVQEX_PATH_BUFFER bytes.
   The engine's temporary root is made when the library is loaded and removed with all it holds when
   the process ends with exit(). A process forked after the load makes a root of its own at its first
   entry and never touches its parent's; its exit() removes it. A child that ends with _exit() (as
   Python's multiprocessing fork workers do) or is killed leaves its root: the parent's exit() removes
   the roots its ended children left beside its own, and otherwise the next process that loads the
   library with the same TMPDIR does, each with a line naming the child and its parent. */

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
   the record, and null until an entry sets them.
   The files a record names (its BinFile.bin container and what it holds) are the record's own while it
   lives: an entry on another record never changes, replaces or removes them. The first live record
   that an entry fills names them in the root's "temp" and "TmpDownloadPackage" folders, each further
   live one in a folder "Record.<n>" of the root with the same folders; filling a record again replaces
   its files, FreeInstanceParams removes them, and the root goes with all of them when the process
   ends. DkbBinPath, DkbTimPath and the FBF sets' file names are names of entries of the BinFilePath
   container, not files: after ReadBLF and PrepareDownloadWithFBF paths in the record's temp folder
   (DkbBinPath "<temp folder>/Dkb.bin"); after DownloadWithPackage the names the package's maker
   stored, paths in the maker's temporary root that need not exist here. */
typedef struct InstanceParamsC
{
    void* FbfSetList;      /* the FBF sets of a download (library list) */
    char* DkbBinPath;      /* DKB image with its ID: an entry name of the BinFilePath container */
    char* DkbTimPath;      /* DKB TIM header: an entry name of the BinFilePath container */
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

/* Frees the record and everything it owns, and removes the files it names in the engine's temporary
   root: its BinFile.bin container (the first record's temp/BinFile.bin too) and its unpacked package
   or Record.<n> folder; the root's temp folder itself stays, the engine's working folder. A null
   record is accepted. True, or false after a line naming a file that could not be removed. */
ZUVQEX_API bool FreeInstanceParams(InstanceParams* pParams);

/* Prepares the temp folder of a download from the BLF (BinFile.bin with the DKB TIM, TIM images, FBF
   files and the NTIM) and fills the record for the download engine. False after a message (a BLF that
   cannot be read is named after the engine's line "ProcessBLF failed for some enable image is not
   exist"). */
ZUVQEX_API bool ReadBLF(InstanceParams* pParams, const char* pszBlfFile);

/* As ReadBLF, from the FBF file pszFbfFile the caller gives (an FBF such as mode 5's FBF_h.bin, with or
   without its 4-byte tag, checked to read as one): no FBF file is made from the BLF and no TIM is built,
   and the NTIM lists the file given. pszFlasherFile is the download tool's flasher: nothing of it is
   packed (the record has no field for it), but a path that cannot be opened for reading is refused
   before any work ("The flasher file <path> cannot be read: <cause>."). 1 on success, 0 after a message
   (a null or empty path is named). */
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

/* Unpacks the RND file into one file per entry below pszOutputFolder (created when missing; an existing
   file of an entry's name is replaced) and appends one record per entry to pList. Relative paths, the
   RND file's and the folder's, are taken in the folder of the library's program. The whole file is
   checked first (two entries of one name are refused), and the entries are moved into the folder only
   when all of them are written and synced. A null argument is named in one line; any other failure
   prints "InitRndParser failed.\n" on a line of its own and leaves the folder as it was (replaced files
   back, nothing made, not even the folder) and pList unchanged. */
ZUVQEX_API bool InitRndParser(const char* pszRndFile, const char* pszOutputFolder, RndEntryList* pList);

/* Builds the RND file at pszRndFile from the groups' files and folders (paths rewritten to absolute
   forms): type 0xCAFE0010 files are named "IMEI.bin", then "IMEI2.bin", and must total at most
   0x20000 bytes; a 0xCAFE1000 group makes a Webdata file whose folder entries keep the folder's name.
   Refused: an RND path that is one of the inputs, two files of one entry name (a third IMEI file
   too), and anything not a regular file (a FIFO, a device); symbolic links inside a folder are skipped,
   and so is the RND file itself. The RND file is complete or left as it was. */
ZUVQEX_API bool RNDBuilder(RndFileGroups* pGroups, const char* pszRndFile);

/* ---- Download packages ---- */

/* Prepares the temp folder of a download from the BLF pszBlfFile and zips it flat with cfg.ini (full
   form, CfgVersion V1.3) into the package pszPackage, complete or absent (an earlier package stays until
   the new one replaces it). The BLF's version must suit its processor ("Tool version is not matched
   with blf version." otherwise); refused: a package path that is the BLF, an image or inside the
   engine's temporary root, an enabled image whose file is missing, and images whose container entries
   would collide. False after a message. */
ZUVQEX_API bool MakeDownloadPackage(const char* pszBlfFile, const char* pszPackage);

/* Unpacks the download package pszPackage (a zip made by MakeDownloadPackage, flat, with cfg.ini of
   CfgVersion V1.3 and BinFile.bin) into the record's "TmpDownloadPackage" folder and fills pParams
   from it: the FBF sets, DKB names and BinFile.bin path from the container, the device options from
   cfg.ini. Before anything is extracted the member list is checked (regular files only, no two members
   of one flattened name, at most 4 GiB and the free space in all); a damaged archive or container, one
   without FBF entries, or a cfg.ini number that cannot be right is refused. pParams and the earlier
   extraction folder change only on success; false after a message. */
ZUVQEX_API bool DownloadWithPackage(const char* pszPackage, InstanceParams* pParams);

/* Bit 0 (erase all) of pParams->Command; 0 for a null record, after a line naming it. */
ZUVQEX_API unsigned int GetCommandFlag(const InstanceParams* pParams);

/* Sets (bSet) or clears the erase-all word of the first device header of each FBF set's FBF file (the
   file whose leading ID equals the last image ID of the set's TIM file), and bit 0 of Command once it is written.
   After DownloadWithPackage (the record's BinFilePath is the unpacked container) or ReadBLF and
   PrepareDownloadWithFBF (BinFilePath is the temp folder's BinFile.bin) the names are entries of that
   container and are marked inside it; otherwise only regular files inside the engine's
   temporary root, or plain names in the unpacked package folder, are opened. Offsets are checked. True when every set was handled (an
   empty list included); false at the first failure after a message, earlier sets already changed (a
   write that fails puts the earlier bytes of its file back). */
ZUVQEX_API bool MarkFbfDeviceFlag(InstanceParams* pParams, bool bSet);

/* Copies the engine's temporary root path with its terminating zero into pszBuffer when uiSize is
   greater than its length; otherwise false after a line naming the argument, the buffer untouched.
   The root is the folder the engine made at start-up ("QEX-XXXXXX" under TMPDIR or /tmp, else beside
   the program): outputs that an entry leaves there (fbf.bin of the web upgrade, the unpacked package,
   GenerateTimToTemp's files) live as long as the process, for the engine removes the root with all it
   holds when the process that loaded the library ends. A forked child's exit leaves it to its parent. */
ZUVQEX_API bool GetTempRootFolder(char* pszBuffer, unsigned int uiSize);

/* ---- Options: set for the rest of the process, kept by every reset ---- */

/* false leaves the per-DDR-vendor TIM files out of every later TIM generation; true (the default)
   brings them back. Always true. */
ZUVQEX_API bool EnableVendorTimFiles(bool bEnable);

/* The TIM-included check of the download preparation: 0 (the default) compares an included image's
   enable state with its TIM's, any other value tests that the included image's file exists. Always
   true. */
ZUVQEX_API bool SetTimIncludedCheckOption(int nOption);

/* ---- Temp-folder entries ---- */

/* Prepares the temp folder of a download from the BLF (as ReadBLF, on a record of its own) and puts it
   in the place of pszTargetFolder. The target must be absent or an earlier result (a folder of
   regular files with a BinFile.bin, not the BLF's folder); anything else is refused before the
   preparation. On failure the old target is kept. False after a message. */
ZUVQEX_API bool PrepareFbfFilesForDownload(const char* pszBlfFile, const char* pszTargetFolder);

#ifdef __cplusplus
#include <string>
/* C++ only. Builds the TIM headers of the BLF strBlf and leaves in the engine's temp folder
   TimHeader.bin (a copy of the TIMH header), DKB.bin ("DKBI" and the OBMI image) and TZII.bin ("TZII"
   and the TZII image), for the TIM-included type 1 images of those ids. Each result path is assigned
   only when its file was written; none is assigned on failure (false after a message). The files live
   as long as the process. The engine is reset when the call begins (whatever an
   earlier call left) and again on success. */
ZUVQEX_API bool GenerateTimToTemp(const std::string& strBlf, std::string& strTimHeader, std::string& strDkb,
                                  std::string& strTzii);
#endif

/* ---- TIM building ---- */

/* Builds every TIM of the BLF pszBlfFile (the DKB TIM above platform 11, the main, vendor and DTIM
   headers; with bAllImages every image enabled; with bAppendObmToNtim the OBM images appended to the
   NTIM headers) and copies the TIM files into pszOutputFolder, or, without one, beside the BLF (nothing
   is copied when the BLF sets SkipTimBuilder and no signature BLF is given). pszSignatureBlf, when it
   names a file, supplies the signature and DTIM key sections for this call only. The copies into the
   folder, and the SDTIM images that replace the images the BLF names when no folder is given, are put
   in place together (a failed copy leaves the earlier files), a TIM whose build failed is not copied,
   and a copy that would overwrite an input of the call (the BLF, an image) is refused before any copy.
   An enabled TIMH image that no TIM takes (on eMMC the boot TIM's lies on partition 1, the recovery
   TIM's on 2), or a TIM file to copy that is empty, fails the call with a line naming it, before any
   copy. True when the TIMs (the DKB TIM too, where the platform has one) were built
   and every copy was made; the engine is reset either way. */
ZUVQEX_API bool TimBuilder(const char* pszBlfFile, const char* pszOutputFolder, bool bAppendObmToNtim,
                           bool bAllImages, const char* pszSignatureBlf);

/* A BLF as an editable record; declared for C++ callers in BlfModel.h, opaque in C. */
typedef struct BlfModel BlfModel;

/* Reads the BLF at pszBlfFile (either layout) into pModel: the BLF-level settings, a copy of the TIM
   descriptor into pModel->pTimDescriptor (with the DTIM map images above platform 6) and new records
   appended to its erase-area, eMMC and NAND lists (ClearBlfModel frees them). Later BLF processing of
   the process reads the copy that SaveBlfModel writes, for the BLF that copy was saved from only
   (another BLF of the same file name, or one never saved, is read from its own file). False after a
   message. */
ZUVQEX_API bool LoadBlfModel(const char* pszBlfFile, BlfModel* pModel);

/* Writes pModel as the BLF pszBlfFile (old layout for PlatformId 1, else the new layout and the
   engine's AbsBlfTemp copy), each file complete or left as it was. Above platform 6 the model's DTIM
   images are removed and deleted; next image ids are relinked. What is written is the model's (its
   flash family, its signature section), and for an old-layout model loaded by LoadBlfModel the paths
   its BLF gave (flash configuration, flasher, MEP, IMEI), whatever calls ran between the load and the
   save. False when a file was not written. */
ZUVQEX_API bool SaveBlfModel(const char* pszBlfFile, BlfModel* pModel);

/* Builds the web-upgrade package fbf.bin in the engine's temporary root from the BLF. The split size
   text (decimal or "0x" hexadecimal; null or empty: no split) applies on platform ids 3 and 6. With
   both folders given, each changed image becomes a bsdiff patch written to pszNewFolder/patchfolder
   (the caller's to keep) and unchanged images are left out. No TIM is built: the TIMH image is packed
   as the TIM file the BLF names, so a BLF without SkipTimBuilder = 1, or an empty TIM file, is
   refused before anything is written. Prints "DoFBFMakefileforWebUpgrade failed." or the error
   report on failure; the engine is reset on every way out; an earlier fbf.bin never survives a call,
   whatever its arguments. fbf.bin lives as long as the process: the caller finds it at
   GetTempRootFolder's path followed by "/fbf.bin" and copies it out before the process ends, which
   removes the root with it. */
ZUVQEX_API bool DoWebUpgradePackage(const char* pszBlfFile, const char* pszSplitSize, const char* pszOldFolder,
                                    const char* pszNewFolder);

/* The same package with fragment deltas of nFragmentSize bytes (at least 1; both folders required;
   the same folder twice packs whole images); nReserved is not read; bWindow selects the window search
   of old fragments. An image without a load address (0xFFFFFFFF) keeps it in every fragment. */
ZUVQEX_API bool DoWebUpgradePackageEx(const char* pszBlfFile, const char* pszSplitSize, const char* pszOldFolder,
                                      const char* pszNewFolder, int nFragmentSize, int nReserved, bool bWindow);

#endif /* ZUV_QEX_API_H */
