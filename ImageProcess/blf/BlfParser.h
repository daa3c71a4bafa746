#ifndef BLF_PARSER_H
#define BLF_PARSER_H
// Reader of BLF files (INI-like text) and of the other INI-like files of the system.
// Subjects extend this class only inside their own marked section.
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BlfHeaderInfo.h"
#include "ProfileIndex.h"
#include "TimDescriptor.h"
#include "TimLib.h"

class CImageDescription;
class CReservedPackageData;

// Observable limit of paths, lines and values (a 1024-byte buffer with its terminating zero).
constexpr size_t BLF_TEXT_BUFFER_SIZE = 1024;

// ---- erase-only areas: record types ----
// One [EraseOnly_Option] area, owned by CBlfParser::m_EraseOnlyAreas.
struct EraseOnlyArea
{
    std::string strStartAddress;  // canonical hexadecimal text
    std::string strSize;          // size text as read
    int32_t nPartition = 0;       // -1 when not given
    int32_t nEnable = 1;          // 1 when not given
};

// ---- image list: record types ----
// Images of one eMMC size variant, owned by CBlfParser::m_EmmcTypeList.
struct EmmcTypeInfo
{
    std::string strEmmcSize;
    std::list<CImageDescription*>* pImageList = new std::list<CImageDescription*>;
    EmmcTypeInfo() = default;
    EmmcTypeInfo(const EmmcTypeInfo&) = delete;
    EmmcTypeInfo& operator=(const EmmcTypeInfo&) = delete;
    ~EmmcTypeInfo();
};

// Images of one NAND id under a NAND signature.
struct NandIdInfo
{
    std::string strNandId;
    std::string strNandSize;
    std::list<CImageDescription*> ImageList;
    NandIdInfo() = default;
    NandIdInfo(const NandIdInfo&) = delete;
    NandIdInfo& operator=(const NandIdInfo&) = delete;
    ~NandIdInfo();
};

// One NAND signature with its NAND ids, owned by CBlfParser::m_NandSignList.
struct NandSignInfo
{
    std::string strNandSignValue;
    std::list<NandIdInfo*> NandIdList;
    NandSignInfo() = default;
    NandSignInfo(const NandSignInfo&) = delete;
    NandSignInfo& operator=(const NandSignInfo&) = delete;
    ~NandSignInfo();
};

class CBlfParser : public CTimLib
{
public:
    explicit CBlfParser(const std::string& strTempRoot = std::string());
    CBlfParser(const CBlfParser&) = delete;
    CBlfParser& operator=(const CBlfParser&) = delete;
    ~CBlfParser() override;

    // Clears the per-parse state: flags, TIM descriptor, erase-only areas and the eMMC and
    // NAND property trees. Paths, header record, platform id, flash type, the DTIM key and
    // the file cache stay.
    void ResetParser();

    // ---- profile readers ----
    // Value of key in [section] of file, or the default text. The output receives at most
    // outSize bytes with the terminating zero (1024 by contract). True when the text is not
    // empty. Throws CZUVQEXexception when the file cannot be read or breaks the line limit.
    bool GetProfileString(const char* szSection, const char* szKey, const char* szDefault, char* szOut,
                          const char* szFile, size_t outSize = BLF_TEXT_BUFFER_SIZE);
    bool GetProfileString(const std::string& strSection, const std::string& strKey, const std::string& strDefault,
                          std::string& strOut, const std::string& strFile);
    // Integer value of a key (strtoul base 0, low 32 bits), or the default.
    uint32_t GetProfileInt(const std::string& strSection, const std::string& strKey, uint32_t nDefault,
                           const std::string& strFile);
    // Whether the key is present in [section] of file.
    bool HasProfileKey(const std::string& strSection, const std::string& strKey, const std::string& strFile);
    // Names of the key lines of every [section] of file, in file order.
    std::vector<std::string> GetProfileKeyNames(const std::string& strSection, const std::string& strFile);
    // Section-header test: true when the trimmed line opens with '[' and has a ']' before
    // any line end; the name is the text between '[' and the first ']'.
    static bool IsSection(const std::string& strLine, std::string& strName);
    bool IsSection(const char* szLine, char* szName);
    // Empties the one-file cache so the next lookup reads from disk.
    void FreeBlfBuffer();

    // ---- utilities ----
    void SetOriginalBlfPath(const std::string& strPath);
    bool SetAbsolutePath(const std::string& strPath);
    void SetPrintImageInfo(bool bPrint) { m_bPrintImageInfo = bPrint; }
    void SetTempRoot(const std::string& strTempRoot) { m_strTempRoot = strTempRoot; }
    void SetBaseBlfPath(const std::string& strPath) { m_szBaseBlfPath = strPath; }
    bool CallParseExtendedReservedData();
    static bool IsHexDigit(char c);
    static bool TrimTrailingNonHex(char* szText);

    // ---- platform and flash detection ----
    // Platform id from [TIM_Configuration] Processor_Type of a BLF. False (nothing stored)
    // for a V2.0.0 BLF with an unknown processor; throws "Unknown platform type".
    bool GetPlatFormType(const std::string& strBlfPath, ePlatForm* pPlatformId);
    bool GetPlatFormType(const std::string& strBlfPath, int32_t* pPlatformId);
    // Flash type of a Flash_Family text; throws "Unknown flash Type to support....".
    static bool GetFlashType(const std::string& strFamily, int32_t* pFlashType);

    // ---- legacy reserved data ----
    // Reads every [Reserved_Data] section of m_szBlfPath into the descriptor's reserved
    // packages. Throws when the file cannot be opened; false when a hot-fix patch is refused.
    bool ParseReservedData();
    // Value of the last line holding szKey inside block szBlock (up to szEndLine) of the
    // [Reserved_Data] sections of a file, or the default.
    int ParseReservedDataSection(const char* szBlock, const char* szKey, const char* szEndLine, int nDefault,
                                 const char* szFile);

    // ---- image list ----
    // Reads [Image_List] into the descriptor's image list (old images are discarded first),
    // then the eMMC and NAND image-list properties when the BLF text names them. False when
    // a relative image path cannot be resolved or the layout version is not 0 or 1; throws
    // when Number_of_Images is far above what the file can describe.
    bool ParseImageInfo();
    // Which TIM an enabled TIMH image makes: the boot TIM (Tim_Included 1), the recovery TIM (5) or,
    // on eMMC only, the partition-3 TIM; on eMMC the first must lie on partition 1, the second on 2.
    enum class ETimhTim
    {
        None,
        Boot,
        Recovery,
        Partition3
    };
    static ETimhTim TimOfTimhImage(int32_t nTimIncluded, uint32_t uiPartition, bool bEmmc);
    // Flash byte address text to its 512-byte unit address ("0x%08X"); any all-F form gives
    // "0xFFFFFFFF".
    static std::string AddressToBlockString(const std::string& strAddress);
    // 32-bit flash entry address text of an image cut out at the byte address text strAddress: the
    // text itself on layout version 0, its 512-byte unit text on layout 1, where the FBF writer reads
    // units from it.
    static std::string PieceEntryAddress(eBLFVersion eVersion, const std::string& strAddress);
    // Path under which the tool itself produces a TIM image: <temp root>/AbsBlfTemp/<file
    // name>, created empty; unchanged when SkipTimBuilder is set without an absolute path.
    std::string MakeAbsTempImagePath(const std::string& strPath);
    // [EMMC_Images_list_Property] into m_EmmcTypeList (appends). False only for a layout
    // version other than 0 or 1. A per-type "<t>_ImageID_num" wins over "ImageID_num".
    bool ParseEmmcImageList();
    // [Nand_Images_list_Property] into m_NandSignList (appends); true.
    bool ParseNandImageList();
    // Whether the cached text of the BLF being parsed holds the text anywhere.
    bool BlfTextContains(const char* szText);
    // Most records a count read from the BLF may ask for: the lines of the BLF plus a
    // margin, so a count above the keys present still gives default records while a
    // count near 2^32 is refused.
    uint32_t BlfRecordLimit();
    // Throws, naming the file and the key, when nCount is above nLimit.
    void CheckBlfCount(uint64_t nCount, uint64_t nLimit, const std::string& strKey);
    // Prints one warning line for each image of strSection whose keys ("<strPrefix><n>_Image_...")
    // have a number n above nCount, the value of strCountKey: nothing reads them, so without the
    // line such an image would be left out unseen. Names the number, the ID and the path.
    void WarnImagesBeyondCount(const std::string& strSection, const std::string& strPrefix, int32_t nCount,
                               const std::string& strCountKey);

    // ---- keys and signature ----
    // [Keys_Data] into the descriptor's key list; NumKeys from Number_of_Keys. Throws on a
    // missing or unknown key line and on keys above 2048 (RSA) or 521 (ECDSA) bits.
    bool ParseKeyInfo();
    // [Digital_Signature_Data] into the signature block's key and the DsaRecord. Reads the
    // absolute path instead of the BLF path when one was set. Throws on failure.
    bool ParseDSAInfo();
    // [DTIM_Keys_Data] into the descriptor's DTIM key. Same file rule; throws on failure.
    bool ParseDTIMKeyInfo();
    // The same sections from a separate key file (it becomes the parser's BLF path).
    bool ParseDSAInfoFromFile(const std::string& strPath);
    bool ParseDTIMKeyInfoFromFile(const std::string& strPath);
    // Copies the signature key's identifiers and public words into the descriptor's
    // DsaRecord, never more words than a component's slot holds.
    static void FillKeyWordsFromDescriptor(CTimDescriptor& descriptor);

    // ---- erase-only areas ----
    // Appends the areas of [EraseOnly_Option] to m_EraseOnlyAreas; true. Throws when
    // Total_Eraseonly_Areas is far above what the file can describe.
    bool ParseEraseOnlyAreas();

    // ---- BLF writer ----
    // Key and reserved-data sections of a BLF text. Each returns 1, or 0 when the stream is
    // not good after writing. Reserved data: platform id 1 gives the old word form from tim,
    // 0 the new framing from conversion with plain field lines, any other id the new form from
    // tim (HTFX_PATH values placed in the folder of szBlfPath when it is not null).
    static int WriteKeysData(std::ostream& out, CTimDescriptor& tim);
    static int WriteDtimKeysData(std::ostream& out, CTimDescriptor& tim);
    static int WriteReservedDataSections(std::ostream& out, const char* szBlfPath, int32_t nPlatformId,
                                         CTimDescriptor& tim, CTimDescriptor& conversion);

    // ---- old-layout conversion ----
    // What the conversion of an old-layout BLF reads from and leaves in its caller (the engine).
    struct OldBlfConversion
    {
        // in
        std::string strTempRoot;       // the engine's temporary root folder
        std::string strConvertedFile;  // "%s/Cvt_%s" in the AbsBlfTemp folder
        int32_t nUeBootOption = 0;     // of the attached BLF model, 0 without one
        // in/out
        BlfHeaderInfo* pHeaderInfo = nullptr;  // FlashNandId, MaxUploadSplitSize read
        CTimDescriptor* pConversionDescriptor = nullptr;
        // out
        std::string strFlashConfigFile;
        std::string strFlasherFile;
        std::string strMepFile;
        std::string strImeiFile;
        uint32_t nOldFlashBlocks = 0;
        uint32_t nOldFlashStartAddress = 0;
        uint32_t nEraseAllFlash = 0;
        bool bTrusted = false;
    };
    // Writes the new-layout copy of an old-layout BLF and its flash configuration file.
    bool ConvertOldBlf2New(const std::string& strOldBlf, OldBlfConversion& conv);
    // Reads the reserved-data word stream of an old-layout BLF into the conversion descriptor;
    // an ERAS package sets nEraseAllFlash to 1.
    static bool ParseQZ72x_ReservedData(const std::string& strOldBlf, CTimDescriptor& conversion,
                                        uint32_t& nEraseAllFlash);
    // Copies the old extended reserved-data blocks as an [Extended_Reserved_Data] section.
    static bool ConvertOldExtendedReservedData(const std::string& strOldBlf, std::ostream& out);
    // Replaces the one character at nPos with " = ".
    static void ReplaceCharWithEquals(std::string& strText, size_t nPos);

    // ---- parse driver ----
    // Reads a whole new-layout BLF into the parser (settings, legacy and extended reserved
    // data, keys, erase-only areas, images) and completes the TIM header. False after a
    // message when a section fails (nothing printed for an unplaceable V2.0.0 processor);
    // the section readers' exceptions pass through.
    bool ParseBlfFile(const std::string& strBlfPath, bool bDownloadMode, bool bParseDsInfo, bool bParseDtimKeyInfo);

public:
    // State read by the engine after a parse; paths are limited to 1023 characters.
    std::string m_szBlfPath;       // the BLF being parsed
    std::string m_szBaseBlfPath;   // the BLF path as the engine's caller gave it
    std::string m_szAbsolutePath;  // written by SetAbsolutePath
    bool m_bAbsolutePathSet = false;
    CTimDescriptor m_TimDescriptor;
    BlfHeaderInfo m_BlfHeaderInfo;
    std::list<EraseOnlyArea*> m_EraseOnlyAreas;
    ePlatForm m_nPlatformId = PLATFORM_QZ720_OLD;
    int32_t m_nFlashType = FLASH_TYPE_NAND;
    bool m_bBbcsEnabled = false;
    bool m_bCrcsEnabled = false;
    bool m_bPrintImageInfo = false;
    bool m_bDownloadMode = false;
    bool m_bTimhIncluded = false;
    bool m_bRecoveryTimhIncluded = false;
    bool m_bTimhInPartition3 = false;
    bool m_bDtimPresent = false;
    bool m_bHasEmmcImageList = false;
    // The images the image list enables whose file is missing (the reader disabled them after its
    // warning): {image id, path}, in list order; rebuilt by every image-list parse.
    std::vector<std::pair<std::string, std::string>> m_MissingEnabledImages;
    // The files the image list's enabled images name, resolved as the BLF gives them (before a TIM
    // image is redirected into the temporary tree): {image id, path}; rebuilt by every image-list parse.
    std::vector<std::pair<std::string, std::string>> m_NamedImageFiles;
    std::string m_szOldLayoutBlfPath;  // old-layout BLF before its conversion
    std::string m_strTempRoot;         // the engine's temporary root folder
    std::list<EmmcTypeInfo*> m_EmmcTypeList;
    std::list<NandSignInfo*> m_NandSignList;

protected:
    // One-file cache behind the profile readers.
    std::string m_strCachedFile;
    std::unique_ptr<char[]> m_pFileBuffer;  // file contents followed by one zero byte
    uint32_t m_nFileSize = 0;
    // The key lines of the buffer by section, built once per load so a lookup does not rescan the text.
    CProfileIndex m_ProfileIndex;

private:
    void LoadProfileFile(const std::string& strFile);
    // Finds the key in strFile (loading it when it is not the cached file); true and the trimmed value's
    // range in the buffer when present.
    bool LookupProfile(std::string_view section, std::string_view key, const std::string& strFile, const char*& pValue,
                       const char*& pValueEnd);
    bool AddReservedDataLine(CReservedPackageData* pPackage, const std::string& strLine);
    bool LoadHotfixPatch(std::string& strLine);
};

#endif  // BLF_PARSER_H
