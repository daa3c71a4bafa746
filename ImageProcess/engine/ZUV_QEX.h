#ifndef ZUV_QEX_H
#define ZUV_QEX_H

// The engine: one object holding the whole state of a run (BLF paths, the temporary folder tree, the
// parsed TIM and BLF-level settings, the TIM descriptors and image lists derived from them, and the
// caller's download parameter record). Exactly one instance exists, g_Engine. Single-threaded, not
// re-entrant. Operations on other subjects are members too; each subject adds its members in its own
// section below.

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>

#include "BlfHeaderInfo.h"
#include "BlfParser.h"
#include "InstanceParams.h"
#include "TimDescriptor.h"
#include "UploadCfgParser.h"

class CImageDescription;
struct BlfModel;

// One file of an FBF set: the file name first, then its tag.
struct FbfFileEntry
{
    std::string FbfPath;
    std::string FbfTag;
};

// One FBF set of a run (per DDR vendor, per eMMC size, or both); owns its file list.
struct FbfVariant
{
    FbfVariant() : VariantType(0), FbfFiles(new std::list<FbfFileEntry*>()) {}
    ~FbfVariant();
    FbfVariant(const FbfVariant&) = delete;
    FbfVariant& operator=(const FbfVariant&) = delete;

    std::string DDRVendorID;
    std::string FlashInfo;   // eMMC size or NAND id text
    uint32_t VariantType;
    std::list<FbfFileEntry*>* FbfFiles;
};

// The images of the vendor TIM files of one DDR variant; owns its image list and images.
struct VendorTimGroup
{
    VendorTimGroup() : pImages(new std::list<CImageDescription*>()) {}
    ~VendorTimGroup();
    VendorTimGroup(const VendorTimGroup&) = delete;
    VendorTimGroup& operator=(const VendorTimGroup&) = delete;

    std::string strName;
    std::list<CImageDescription*>* pImages;
};

// Key of m_VendorTimFiles: a variant text and a TIM-included type.
typedef std::pair<std::string, int32_t> VendorTimKey;

class CZUV_QEX
{
public:
    CZUV_QEX();
    ~CZUV_QEX();
    CZUV_QEX(const CZUV_QEX&) = delete;
    CZUV_QEX& operator=(const CZUV_QEX&) = delete;

    // Returns the engine to the state of a fresh run; the folder tree, the options and the caller's
    // record pointer stay.
    void ResetInstance();

    // ---- option setters (plain stores) ----
    void SetInstanceParams(InstanceParams* pParams) { m_pInstanceParams = pParams; }
    void SetDownloadMode(bool bDownload) { m_bDownloadMode = bDownload ? 1 : 0; }
    void SetUseAbsBlfCopy(bool bUse) { m_bUseAbsBlfCopy = bUse ? 1 : 0; }
    void SetFbfSupplied(bool bSupplied) { m_bFbfSupplied = bSupplied ? 1 : 0; }
    void SetVendorTimDisabled(bool bEnable) { m_bVendorTimDisabled = bEnable ? 0 : 1; }
    void SetTimIncludedCheck(int32_t nCheck) { m_nTimIncludedCheck = nCheck; }
    void ClearSkipTimBuilder();
    void SetBlfAbsolutePath(const char* pszBlfPath);
    std::list<EmmcTypeInfo*>& GetEmmcPropertyList() { return m_BlfParser.m_EmmcTypeList; }
    std::list<NandSignInfo*>& GetNandPropertyList() { return m_BlfParser.m_NandSignList; }

    // ---- temporary folder tree ----
    const std::string& GetTempRoot() const { return m_szTempRoot; }
    const std::string& GetTempFolder() const { return m_szTempFolder; }
    const std::string& GetAbsBlfTempFolder() const { return m_szAbsBlfTempFolder; }
    const std::string& GetTempSplitFolder() const { return m_szTempSplitFolder; }
    // True when the root is a folder of the engine's own (not the program's folder itself).
    bool HasPrivateTempRoot() const { return m_bPrivateRoot; }

    // ---- BLF processing ----

    // ---- TIM building ----

    // ---- DTIM ----

    // ---- DKB ----

    // ---- command-line modes ----

    // ---- download parameters ----

    // ---- download package ----

    // ---- FBF ----

    // ---- web upgrade and RND ----

    // ---- upload ----

    // ---- BLF model and writers ----

public:
    // Members, in declaration order. Path texts are limited to 1023 characters.
    std::string m_szFbfFile;
    std::string m_szBlfFile;
    std::string m_szInputBlfFile;
    std::string m_szFlasherFile;
    std::string m_szTempFolder;                // root + "/temp": BinFile.bin and generated headers
    std::string m_szTmpDownloadPackageFolder;  // empty until a download package is unpacked
    std::string m_szAbsBlfTempFolder;          // root + "/AbsBlfTemp"
    std::string m_szTempSplitFolder;           // root + "/TempSplit"
    std::string m_szCvtBlfFile;
    std::string m_szOriginalBlfFile;
    std::string m_szFlashConfigFile;
    std::string m_szImeiFile;
    std::string m_szMepFile;
    std::string m_szAbsBlfFile;
    BlfModel* m_pBlfModel;                     // the caller's, not owned
    CTimDescriptor m_TimDescriptor;
    std::list<CImageDescription*> m_DtimImageList;
    uint32_t m_nEraseAllFlash;
    uint8_t m_bResetBBT;
    uint8_t m_bTrusted;
    uint8_t m_bSkipTimBuilder;
    uint8_t m_bSDTIM;
    uint8_t m_bUseAbsBlfCopy;
    uint8_t m_bDtimPresent;
    uint8_t m_bVendorDdrPresent;
    uint8_t m_bNandImageListPresent;
    uint8_t m_bHasEmmcImageList;
    uint8_t m_bBbcsEnabled;
    uint8_t m_bCrcsEnabled;
    uint32_t m_nProductionMode;
    BlfHeaderInfo m_BlfHeaderInfo;
    int32_t m_nPlatformId;                     // 255 = unknown
    uint32_t m_nFlashType;
    std::list<EraseOnlyArea*> m_EraseOnlyAreas;
    InstanceParams* m_pInstanceParams;         // the caller's, not owned
    CUploadCfgParser m_UploadCfgParser;
    std::map<VendorTimKey, std::string> m_VendorTimFiles;
    CBlfParser m_BlfParser;
    CTimDescriptor m_DkbTimDescriptor;
    CTimDescriptor m_MainTimDescriptor;
    CTimDescriptor m_RecoveryTimDescriptor;
    CTimDescriptor m_Partition3TimDescriptor;
    CTimDescriptor m_NtimDescriptor;
    CTimDescriptor m_ConversionDescriptor;
    CTimDescriptor m_DtimDescriptor;
    std::string m_szTempRoot;
    uint8_t m_bFbfSupplied;
    uint8_t m_bUploadMode;
    uint8_t m_bTimhIncluded;
    uint8_t m_bRecoveryTimhIncluded;
    uint8_t m_bTimhInPartition3;
    uint8_t m_bTimhInMainList;
    uint8_t m_bTimhInRecoveryList;
    uint8_t m_bDownloadMode;
    uint8_t m_bVendorTimDisabled;
    int32_t m_nTimIncludedCheck;
    uint32_t m_nOldFlashBlocks;
    uint32_t m_nFbfFileCount;
    uint32_t m_nOldFlashStartAddress;
    std::list<CImageDescription*> m_DkbList;
    std::list<CImageDescription*> m_FbfList;
    std::list<CImageDescription*> m_MainTimList;
    std::list<CImageDescription*> m_RecoveryTimList;
    std::list<CImageDescription*> m_Partition3TimList;
    std::list<CImageDescription*> m_DtimList;
    std::list<FbfVariant*> m_DdrVariants;
    std::list<FbfVariant*> m_EmmcVariants;
    std::list<FbfVariant*> m_DdrEmmcVariants;
    std::list<FbfVariant*>* m_pFbfSets;        // null or one of the three variant lists
    FbfVariant* m_pStaticImages;
    std::list<VendorTimGroup*> m_VendorTimGroups;

private:
    void MakeTempRoot();

    // Which parts of the tree this engine made, so that exit removes only those.
    bool m_bPrivateRoot;
    bool m_bOwnTempFolder;
    bool m_bOwnAbsBlfTempFolder;
    bool m_bOwnTempSplitFolder;
    bool m_bOwnTmpDownloadPackageFolder;
};

// The process's engine; defined with the other process-wide objects.
extern CZUV_QEX g_Engine;

#endif // ZUV_QEX_H
