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
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BlfHeaderInfo.h"
#include "BlfParser.h"
#include "ClaimFile.h"
#include "InstanceParams.h"
#include "RunPlan.h"
#include "TimDescriptor.h"
#include "UploadCfgParser.h"

class CImageDescription;
class CReplacementFile;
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

// The name the FBF sets go by where a record is meant whole.
typedef FbfVariant FbfVariantInfo;
// Destroys the record with its file list and entries and sets the holder to null; null is ignored.
void DeleteFbfVariantInfo(FbfVariant*& pVariant);

// How one FBF packing walk (CZUV_QEX::PackFbfFiles) differs between its callers: the multi-FBF sets,
// the general road of CreateFBFBin and the per-variant writer. Stable: the per-variant writer fills it.
struct FbfPackSettings
{
    uint32_t uiLimit = 0;            // L: bytes an FBF may hold, its 4096-byte header block included; > 4096
    bool bWithFlashOptions = true;   // the closing FBF carries m_EraseOnlyAreas and the flash options
    bool bLegacyBuilders = false;    // Format_Version 10 builders: only the FBF numbered 0 gets the erase-only areas
    bool bLetterNames = false;       // FBFa_h.bin .. FBFz_h.bin after FBF9_h.bin; else FBF10 on is refused
    std::string strNameBase;         // folder + "/" + prefix; a name under the temp folder is a BinFile.bin entry
    bool bClosingFileNameMessage = false;  // closing FBF: "FBF file name is %s\n", else "strFBFname is %s\n"
    bool bEarlyFileNameMessage = false;    // an FBF closed because the next image did not fit: the same choice
    std::string strSingleName;       // when set: one untagged FBF of this name holds every image (no limit)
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
    // Starts BinFile.bin afresh in this engine's temp folder. The container is process-wide and
    // the last engine constructed points it at its own folder, so each run points it back first.
    // Throws CZUVQEXexception when the file cannot be created.
    void StartContainer();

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
    const std::string& GetTempRoot() const { return Folders().strRoot; }
    const std::string& GetTempFolder() const { return Folders().strTemp; }
    const std::string& GetAbsBlfTempFolder() const { return Folders().strAbsBlfTemp; }
    const std::string& GetTempSplitFolder() const { return Folders().strTempSplit; }
    // True when the root is a folder of the engine's own (not the program's folder itself).
    bool HasPrivateTempRoot() const { return m_bPrivateRoot; }
    // Gives the run's plan the engine's own folders (the private root, or the folders made under the
    // program's folder), so scratch files there are written and the user's listings leave them out.
    void AddOwnFoldersTo(CRunPlan& plan) const;
    // Throws, naming what failed, when start-up could not make the temporary folders or BinFile.bin:
    // a run that needs them fails instead of writing outputs without them.
    void RequireStartup() const;
    // Called by every entry first: in a forked child (a process other than the one that made the root)
    // the parent's root and records' trees are forgotten, never written or removed, and the child makes
    // a root of its own, which its exit removes (at _exit, the parent's exit or the next start-up does,
    // naming it). Throws CZUVQEXexception in a child forked inside an entry.
    void RequireOwnProcess();
    // True for a record the process's parent filled before the fork: its files are the parent's.
    bool IsInheritedRecord(const InstanceParams* pRecord) const;

    // ---- the trees of the caller's records ----
    // A record that an entry filled names files (its container, its DKB files, its unpacked package)
    // of a tree that is its own while it lives: the first live record's is the root itself ("temp",
    // "TmpDownloadPackage"), each further one's the folder "Record.<n>" of the root with the same
    // folders, n the lowest that no live record holds. Records are told apart by their address.
    enum class ERecordFill
    {
        None,     // the entry filled nothing (it failed, or it only reads the record's files)
        Temp,     // the record names the tree's temp folder (ReadBLF, PrepareDownloadWithFBF)
        Package,  // the record names the tree's unpacked package (DownloadWithPackage)
    };
    enum class ETreeUse
    {
        Held,   // the tree the record holds; a record holding none reads its files where they are
        Claim,  // the tree it holds, else the first one no live record holds (the root's first)
        Own,    // a fresh tree "Record.<n>", never the root's: an entry's own record, whose files it moves
    };
    // The folders a record's files are in: its context, which the engine's code reads while an entry
    // works for the record.
    struct RecordFolders
    {
        std::string strRoot;       // the tree's folder
        std::string strTemp;       // root + "/temp": BinFile.bin and generated headers
        std::string strAbsBlfTemp; // root + "/AbsBlfTemp"
        std::string strTempSplit;  // root + "/TempSplit"
        std::string strPackage;    // the unpacked download package; empty until one is unpacked
        std::string strContainer;  // BinFile.bin of the tree
    };
    // The folders the engine's code works in: the root's own, or those of the record whose tree an
    // entry has entered (EnterRecordTree) until it leaves it.
    RecordFolders& Folders() { return m_pFolders != nullptr ? *m_pFolders : m_RootFolders; }
    const RecordFolders& Folders() const { return m_pFolders != nullptr ? *m_pFolders : m_RootFolders; }
    // One entry's visit of a record's tree: the tree's folders, in use until LeaveRecordTree, and the
    // folders in use before it, which the leave brings back.
    struct TreeVisit
    {
        const InstanceParams* pRecord = nullptr;
        unsigned nTree = 0;
        bool bHeld = false;  // the record held the tree before the entry
        std::unique_ptr<RecordFolders> pFolders;  // set while the engine works in the tree's folders
        RecordFolders* pOuter = nullptr;
    };
    // Points the engine's folders and BinFile.bin at pRecord's tree as eUse says (a new tree is made with
    // its temp and AbsBlfTemp folders). Visits nest: each leave gives back the folders its enter found.
    // Throws CZUVQEXexception when the tree's folders cannot be made, or for a record the process's
    // parent filled unless the entry fills it again.
    TreeVisit EnterRecordTree(const InstanceParams* pRecord, ETreeUse eUse);
    // Points everything back. With a fill the record holds the tree until it is filled again or released,
    // and the tree's folders of the other fill are removed; without one a tree the record did not hold
    // before is removed. Throws CZUVQEXexception, naming the folder, when one stays.
    void LeaveRecordTree(TreeVisit& visit, ERecordFill eFill);
    // The record is being freed: its tree is removed (of the root's tree only its package folder, the
    // temp folder being the engine's working folder) and no longer held. A record holding none is
    // ignored. False after a line naming a folder that stays.
    bool ReleaseRecordTree(const InstanceParams* pRecord);
    // The folder of the tree the record holds, or empty when it holds none.
    std::string RecordTreeOf(const InstanceParams* pRecord) const;
    // The unpacked package the record names (DownloadWithPackage), or empty.
    std::string RecordPackageOf(const InstanceParams* pRecord) const;

    // ---- BLF processing ----
    // Parses a BLF (either layout) into m_TimDescriptor, m_BlfHeaderInfo and the option members.
    // False after a message for a missing file or a failed conversion or parse; throws for the rest.
    bool ProcessBLF(const std::string& strBlfPath, bool bParseTimDsInfo, bool bParseDtimKeyInfo);
    // Throws the failure of ProcessBLF on the download and web-upgrade roads; when it is the BLF
    // strBlfPath (resolved as ProcessBLF does) that cannot be read, a line naming it and the cause
    // follows the engine's own line, which blames an image.
    [[noreturn]] static void ThrowProcessBlfFailed(const std::string& strBlfPath);
    // Image ids of the eMMC and NAND image-list properties must be in the image list; throws.
    bool CheckFlashImagelistcfg();
    // DDR_Flash_Mcp_Map against the vendor DDR packages and the image-list properties; throws.
    bool CheckDdrFlashMapConfig();
    // Field by field, except WtmFile and TziiFile, which keep the destination's values.
    static void CopyBlfHeaderInfo(BlfHeaderInfo& dest, const BlfHeaderInfo& src);
    // m_szCvtBlfFile := AbsBlfTemp folder + "/Cvt_" + file name; false (message) when too long.
    bool MakeConvertedFileName(const std::string& strBlfPath);
    // One ERAS legacy package with the word 0 (none added when one exists) / the first removed.
    void AddErasePackage();
    void RemoveErasePackage();

    // Engine file and image-list helpers.
    // m_szAbsBlfFile := AbsBlfTemp folder + "/Abs_" + file name; false (message) when too long.
    bool MakeAbsTempPath(const std::string& strBlfPath);
    // Signature value of the first NAND signature record holding a NAND id equal to the key.
    bool GetNandSignatureFromVendorDdrPid(const std::string& strKey, std::string& strSignature);
    // Order of the images joined with a TIM of partition m_nTimPartition: by partition number,
    // then by 40-bit flash entry address (a strict weak order). Images of the TIM partition
    // mixed with others are a configuration fault that CheckPartitions reports before a sort.
    struct CompareImagesByPartition
    {
        explicit CompareImagesByPartition(int nTimPartition) : m_nTimPartition(nTimPartition) {}
        bool operator()(const CImageDescription* pA, const CImageDescription* pB) const;
        // Prints the mismatch line for every image outside the TIM partition when the list
        // also holds one inside it; true when there is no mismatch.
        bool CheckPartitions(const std::list<CImageDescription*>& images) const;
        // CheckPartitions, then a stable sort; returns the check's result.
        bool SortImages(std::list<CImageDescription*>& images) const;
        int m_nTimPartition;
    };
    // True when both files hold the same bytes (printing "Same content in ..."); false otherwise.
    static bool CompareFiles(const std::string& strPathA, const std::string& strPathB);
    // Strips a STIM header of the image into strTemp; without a base writes the payload back over
    // the image (false when nothing changed), with a base places the payload at nLoadAddress in a
    // copy of the base. The image is replaced whole or not at all; failures throw.
    static bool ProcessStimImage(const std::string& strImage, const std::string& strTemp,
                                 const char* pszBase, uint32_t nLoadAddress);

    // ---- TIM building ----
    // The images of one TIM type (the command line's -t value) cut out of the main TIM: out becomes
    // a copy of the main descriptor with only those images, chained; throws CZUVQEXexception.
    bool PrepareTimImgList(int timType, CTimDescriptor& out);
    // The image path of the TIM image of a TIM type (the last one wins); false when there is none.
    bool GetTimNameForIncludedType(int timType, std::string& path);
    // Replaces desc's keys with one ENCK key whose components are read from the signature files
    // of the DTIM key's exponent and modulus; throws CZUVQEXexception.
    bool AddEncryptKeyFromFiles(CTimDescriptor& desc, const char* modulusSignatureFile,
                                const char* exponentSignatureFile, bool byteSwap);
    // Id name of the TIM image heading a TIM type ("TIMH", "TIM1", ...), null for other types.
    static const char* TimImageIdForType(int timType);

    // ---- DTIM ----
    // The TIMs that include images: the requested lists among m_MainTimList (TIM-included type 1),
    // m_RecoveryTimList (type 5) and m_Partition3TimList (partition 3) are refilled with chained
    // copies of the main images and turned into m_MainTimDescriptor, m_RecoveryTimDescriptor and
    // m_Partition3TimDescriptor; the DTIP package of m_TimDescriptor follows the two TIMH images.
    // True, or throws CZUVQEXexception.
    bool PrepareTimIncludedList(bool bTimh, bool bRecovery, bool bPartition3);
    // Why no TIM list takes the enabled TIMH image (by the reader's rule of CBlfParser::TimOfTimhImage):
    // its Tim_Included and, on eMMC, its partition; empty when a list takes it.
    std::string WhyNoTimTakes(const CImageDescription& image) const;
    // The image's file as the BLF names it: the reader points a TIMH image at a stand-in of its own in
    // the temporary tree, gone by the time a user reads a line about it.
    std::string BlfNamedImagePath(const CImageDescription& image) const;
    // For every road that builds, copies or packs the loaded BLF's TIMs, before anything is written:
    // throws, naming the image's file and the reason, for an enabled TIMH image that no TIM list takes
    // (no TIM is built into it, and its file would pass for one).
    void RefuseTimhImagesNoTimTakes();
    // Throws, naming the image's file, for an enabled TIMH image of the main list whose file is missing
    // or empty where it is to be copied or packed as a built TIM.
    void RefuseEmptyTimhImages();
    // Takes as many images off the end of the main image list as m_DtimList holds, without
    // freeing them (they are the m_DtimList entries that the enable-state check appended).
    void RemoveAppendedDtimImages();
    // m_DtimList holds the image map's DTIM entries (owned, filled once per run; m_bDtimPresent
    // says it was read); m_DtimImageList holds the images of the DTIM being built.
    // Every image map entry of the IMAP packages becomes an owned entry of m_DtimList; false for an
    // image type without a DTIM (5 to 9, negative).
    bool FindIMAPPackage();
    // FindIMAPPackage, marks the map as read (m_bDtimPresent) and creates the empty DTIM files
    // of the enabled entries (none when SkipTimBuilder is set).
    bool PreProcessDTIMFiles();
    // Enable, inclusion and erase-size rules of the enabled images (with the DTIM entries above
    // platform 6); records image sizes and bytes to hash. True, or throws CZUVQEXexception.
    bool CheckTimIncludedImgEnableState();
    // PreProcessDTIMFiles, then a new copy of every m_DtimList entry appended to images (the
    // caller owns the copies).
    void AppendDtimImagesToList(std::list<CImageDescription*>& images);

    // ---- DKB ----
    bool PrepareDKBList(int platformId);
    bool PrepareRZN2DKBlist();
    bool PrepareTwoStagDKBlist();
    void RemoveEscapeSequence();
    bool GenerateDKBTim();
    bool PrepareDKBTimImgList(CTimDescriptor& out);
    int32_t m_nTimhPartition = 0;   // partition of the TIMH image, recorded by the two-stage DKB list

    // ---- TIM generation: main TIMs, vendor-DDR TIMs, STIM images, DTIMs ----
    // m_VendorTimFiles and m_VendorTimGroups (one VendorTimGroup per variant name) record the
    // vendor-DDR TIM files written; the first path of a (variant, type) key stays.
    // A/B pairing (B entries merged into their A entries and deleted), the ABSP package, the
    // TIM-included lists, the write test (an unwritable TIM folder redirects the TIM, and the main
    // list's entry, into the temp folder) and the requested TIM builds, each followed by its vendor
    // TIMs. True, or throws CZUVQEXexception; a GPP package taken out on platform 14 always goes back.
    bool GenerateTim();
    // The vendor-DDR TIMs of desc, one set per DDR_Flash_Mcp_Map combination. False after a message,
    // desc unchanged, without the map, for a bad variant name or a failed NAND signature lookup;
    // build failures throw. Afterwards desc lacks its first DDR_Initialization package, nothing else.
    bool PrepareforVendorTimFiles(CTimDescriptor& desc);
    // Builds every TIM entry of desc; a non-empty variant names the files "<folder><label><flash>_<name>"
    // and records them. Then the STIM pass when SDTIM is on. False for a bad variant (nothing built);
    // build failures throw. Entry paths are restored on every way out.
    bool GenerateVendorTimFile(CTimDescriptor& desc, const std::string& strVariant);
    // STIM pass: every image before the first "TIMH" entry (TIM images excepted) gets a STIM, and its
    // path in desc becomes its work image AbsBlfTemp/Image.<id>. Throws CZUVQEXexception on failure.
    void BuildStimImages(CTimDescriptor& desc);
    // GenerateTim (unless an FBF is supplied or there is no TIMH), then the DTIMs above platform 6.
    // True, or throws.
    bool GenerateTIMImgBin();
    // Sets up m_DtimDescriptor (header, signature block, one ENCK key when there is a DTIM key) and
    // builds the DTIM of every (enabled, unless bIncludeDisabled) map entry; then points the main
    // images at their work copies on the SDTIM road. False after a message; build failures throw.
    bool HandleDTIMFiles(bool bIncludeDisabled);
    // Builds the DTIM file(s) of one TIM-included type from m_DtimImageList (emptied on every way
    // out). True, or throws.
    bool GenerateDTIM(int iTimIncludedType);

    // ---- the inputs of a run ----
    // The files this run reads, for its writers to check each output against before any work: the BLF
    // as given, parsed and converted, the key file the parse read, every enabled image of the processed
    // BLF (the main, DTIM and FBF lists, and the file each image names in the BLF: a TIM image's too, which
    // the engine's list may show redirected into the temporary tree), every image of the eMMC and NAND
    // variant lists (they carry no enable key) and further (the command
    // line's inputs; empty texts skipped). With bTimFiles false the TIM images (an id holding "TIM" or
    // "DKB") are left out: they are what a run that completes a TIM writes. pExtra, when given, adds the
    // images of a descriptor the run loaded beside the engine's (its TIM images by the same rule).
    CRunInputs RunInputs(const std::vector<std::string>& further, bool bTimFiles = true,
                         CTimDescriptor* pExtra = nullptr);

    // ---- command-line modes ----
    // The TIM signature key (and its signature record) from a separate key file in BLF form;
    // false after "Process Tim Digital Signature Public Key Failed.".
    bool ProcessTimDsPublicKey(const char* pszKeyFile);
    // The DTIM public key from a separate key file in BLF form; false after
    // "Process DTim Key Data File Failed.".
    bool ProcessDTimKeyDataFile(const char* pszKeyFile);
    // Writes the DTIM key's modulus and exponent words, least significant byte first, for the
    // signing device; false after its message.
    bool GenerateDtimPublicKeyCompFile(const char* pszModulusFile, const char* pszExponentFile);

    // ---- download preparation labels ----
    // Replaces a DDR PID text by its label "DDR_<vendor>_<size>" (size by m_nFlashType); true for an
    // empty text (left alone); false, text unchanged, after a message for an unknown vendor.
    bool GetDdrVariantName(std::string& strDdrPid);
    // Replaces an eMMC size text (bytes) by its label, "Emmc_512MB" or "Emmc_<n/2>.<0|5>GB" in whole
    // 512 MiB units; true for an empty text (left alone); false, text unchanged, when the size is
    // not a multiple of 512 KiB.
    bool GetEmmcSizeName(std::string& strEmmcSize);

    // ---- download parameters and download preparation ----
    // Frees every text and list the record owns (texts and list pointers left null), not the record;
    // a null record is ignored.
    static void ClearInstanceParams(InstanceParams* pParams);
    // ClearInstanceParams, then deletes the record itself; a null record is ignored.
    static void ReleaseInstanceParams(InstanceParams* pParams);
    // Fills m_pInstanceParams from the prepared engine: upload road (m_bUploadMode) sets the upload
    // bit, download road rebuilds the FBF sets, header paths, platform, flash and Command. The sets
    // are emptied on both roads. False only without a record; an over-long composed path throws.
    bool Initilizeparameter();
    // Reads the upload configuration into m_pInstanceParams and marks the run as an upload; false
    // after "Parse UploadCfg file Failed\n". An unreadable file throws.
    bool PreforUpload(const std::string& strUploadCfg);
    // Processes and checks the BLF, then builds the FBF list, DKB TIM, TIM images, FBF images and
    // the NTIM of the FBF inside the temp folder's BinFile.bin. True, or throws CZUVQEXexception.
    bool PreTempForDownload(const std::string& strBlf);
    // The FBF image list (unless an FBF is supplied), the DKB TIM and the TIM images, into the
    // container. True, or throws CZUVQEXexception.
    bool PrepareImgData();

    // ---- download package ----
    // Writes cfg.ini in its full form (CfgVersion V1.3, the FBF sets with their DDR variant labels,
    // the file names and device options of params) to strPath, complete or absent. False after a
    // message, nothing written, for an unknown DDR vendor or a failed write; throws CZUVQEXexception
    // for a line over the limit.
    bool WriteDownloadPackageCfg(const InstanceParams& params, const std::string& strPath);

    // ---- FBF ----
    // -- OBM images in the NTIM, image splitting, image overlap check --
    // On NAND and SPI-NOR with a TIMH image: the enabled type-1 images of the TIMH partition less than a
    // flash block behind the TIM are appended to a copy of the TIM in AbsBlfTemp (the TIMH entry then
    // names the copy, the user's file is never changed) and marked concatenated. False after a message.
    bool AppendAllOBMToNtim(std::list<CImageDescription*>* pImages);
    // Rewrites the TIM file at strTimPath (flash address ullTimAddress) followed by each image of pImages
    // at its offset from the TIM, 0xFF between; sorts *pImages. The file is replaced whole or kept.
    bool ConcatenateTIMWithImg(const std::string& strTimPath, uint64_t ullTimAddress, uint32_t uiTimPartition,
                               std::list<CImageDescription*>* pImages);
    // strOutput := the word 0x444B4249 and the main TIM's "OBMI" image file; throws without that image.
    bool WriteDkbFromObm(const std::string& strOutput);
    // Every image of images larger than Max_FBF_Split_Size - 4096 is replaced by its parts (images
    // owned by the list). True, or throws CZUVQEXexception.
    bool SplitImageForFBF(int iType, std::list<CImageDescription*>& images, const std::string& strDdrId,
                          const std::string& strFolder);
    // The same with a part size of its own: every image above uiPartSize bytes (a trusted TIM-included
    // one throws) is replaced by its parts; TIM images get their file size as image size.
    bool SplitOversizedImages(uint32_t uiPartSize, std::list<CImageDescription*>& images);
    // The parts (at most uiPartSize bytes each, files in the split folder) appended to images as new
    // images owned by the list; image itself unchanged. False after a message; a sparse chunk larger
    // than a part throws.
    bool SplitSingleImage(uint32_t uiPartSize, std::list<CImageDescription*>& images, CImageDescription& image);
    bool SplitSparseImage(uint32_t uiPartSize, std::list<CImageDescription*>& images, CImageDescription& image);
    // The unit, in bytes, of a size that cuts images into pieces, so that piece k lands at A + k x size:
    // 512 where the pieces' flash addresses are kept in 512-byte units (BLF layout 1; eMMC on Format_Version
    // 11); else, when the pieces carry the image's own bytes (bPadded), the length padding of a Format_Version
    // 11 record, 4, so that no piece's padding reaches into the next; else 1.
    uint32_t PieceSizeUnit(bool bLegacyFbf, bool bPadded) const;
    // Empty when ullSize is a positive multiple of PieceSizeUnit; else the line refusing it, which names
    // pszWhat, the size and the unit.
    std::string PieceSizeProblem(const char* pszWhat, uint64_t ullSize, bool bLegacyFbf, bool bPadded) const;
    // Sizes and overlap of every DDR-vendor / eMMC-size variant of the image set, on copies; true, or
    // throws the failing check's message. The engine's images are not changed.
    bool CheckImageOverlapwithMultipleDDRandEMMC();
    // Copy of a TIM in AbsBlfTemp -> the file it was copied from, so a copy is never appended to twice.
    std::map<std::string, std::string> m_ObmTimSources;
    uint32_t m_nSplitImageNumber = 0;   // run-wide number of split images, keeps part names unique

    // -- FBF sets and the FBF production driver --
    // The packing walk: the enabled images not concatenated with a TIM, in list order, go into FBF
    // files of at most settings.uiLimit bytes (4096 for the headers, each file's size rounded up to
    // 4096); in trusted mode a run of one TIM-included type moves whole to the next FBF, or, alone
    // too large, is spread with its TIM image heading each later FBF. The closing FBF is written
    // even when empty. Each file is numbered nFbfIndex (advanced per file) and appended to entries
    // {name, tag}. Returns the number of files; throws CZUVQEXexception for an image or group that
    // cannot fit, a failed device build or write, or a number the names cannot hold.
    uint32_t PackFbfFiles(const std::list<CImageDescription*>& images, const FbfPackSettings& settings,
                          uint32_t& nFbfIndex, std::list<FbfFileEntry*>& entries);
    // One set of images into FBF files named folder (szOutFolder, or the temp folder) + label prefix;
    // nType 1 per DDR vendor (TIMH and TIM4 images switched to the vendor's TIM files and back),
    // 2 per eMMC size, 3 static. False when the DDR or eMMC label cannot be made; throws otherwise.
    bool GenerateMuitipleFBFFiles(bool bWithFlashOptions, int nType, std::list<CImageDescription*>& images,
                                  const std::string& strDdrVendorId, uint32_t& nFbfIndex, FbfVariant* pVariant,
                                  const std::string& strEmmcSize, const char* szOutFolder);
    // The static set (images common to every variant) into m_pStaticImages (a replaced record is
    // freed), numbered on m_nFbfFileCount. False after a message.
    bool CreateFBFBinWithStaticImages(bool bWithFlashOptions, const char* szOutFolder);
    // One set per eMMC image-list property into m_EmmcVariants, each numbered from m_nFbfFileCount;
    // m_nFbfFileCount then follows the last set. False after a message.
    bool CreateFBFBinWithMultipleEMMCSize(bool bWithFlashOptions, const char* szOutFolder);
    // One set per Vendor_DDR_Initialization package into m_DdrVariants; m_nFbfFileCount unchanged.
    bool CreateFBFBinWithMultipleVendorDDR(bool bWithFlashOptions, const char* szOutFolder);
    // The FBF files of the run, by the road of the flash type, vendor DDR and eMMC settings; the
    // folder (null: the temp folder, BinFile.bin entries) is prepared once (PrepareFbfOutputFolder).
    // False when compression or a set builder failed; throws CZUVQEXexception otherwise.
    bool CreateFBFBin(const char* szOutFolder);
    // CreateFBFBin after its checks and the folder: the road chosen and run into pszFolder (null: the
    // temp folder).
    bool CreateFBFBinByRoad(const char* pszFolder);
    // The general road of CreateFBFBin: compression, copies of the images (split above the part
    // size), the size and overlap check, the version image, the FBF order, the OBM append and the
    // packing into one record of m_DdrVariants. False when compression failed; throws otherwise.
    bool CreateGeneralRoadFbfFiles(const char* szOutFolder);
    // When an "mversion" file lies beside the first "OBMI" image: AbsBlfTemp/mversion holds
    // "OTA0" + its first line + ";" (remade when it differs; complete or absent) and a new owned
    // "FOTV" image of type 0 naming it is appended. Throws "mversion failed".
    void AddVersionImage(std::list<CImageDescription*>& images);
    // The FBF files of every DDR_Flash_Mcp_Map variant (the variant road of CreateFBFBin).
    bool CreateFBFBinWithDdrFlashMcpMap(const char* szOutFolder);
    // One FBF with every image of the run, named szFbfName in the temp root. False after a message.
    bool CreateSingleFBFBin(const char* szFbfName);
    // Readies an output folder for FBF files: refused (throws) when empty, "/", the home folder, a
    // link or not a folder, or when an input of the run bears an FBF file name in it; created when
    // missing; locked against other runs (an advisory lock on a file in it, held until
    // EndFbfOutputFolder or the process ends); the new set goes to a staging folder inside it. The
    // files of the earlier set stay until CommitFbfOutputFolder.
    void PrepareFbfOutputFolder(const std::string& strFolder);
    // Where an FBF file named strName is written while a staged output folder is open: the staging
    // folder for a name in the output folder, else strName itself.
    std::string StagedFbfPath(const std::string& strName) const;
    // The staging folder of the open output folder; empty when none is open.
    const std::string& FbfStagingFolder() const { return m_szFbfStagingFolder; }
    // Puts the staged set in place, then removes the files of an earlier set that this BLF's roads
    // name and the new set does not hold; with pTogether, that file is committed in the same step.
    // Signals wait meanwhile, so an interrupted run leaves the old set or the new one. Throws
    // CZUVQEXexception (nothing replaced) when a file cannot be put in place.
    void CommitFbfOutputFolder(CReplacementFile* pTogether = nullptr);
    // Drops an uncommitted staging folder and releases the folder's lock; nothing when none is open.
    void EndFbfOutputFolder();
    // Set by a caller that commits the staged set itself (mode 5, after the FBF TIM); otherwise
    // CreateFBFBin commits it when it completes.
    bool m_bHoldStagedFbfSet = false;

    // -- checks of the FBF roads, before any FBF file is written --
    // Throws "The image <id> <path> is enabled in the BLF but its file is missing: no FBF is made
    // without it." for the first image the loaded BLF enables whose file the reader did not find (it
    // warned and disabled it). For every road that packs the BLF's images (FBF files, packages).
    void RefuseMissingEnabledImages() const;
    // Throws, naming the image and the text, for an Erase_Size the FBF writer could not read (not one
    // hexadecimal number with "0x"), in the image list and the eMMC and NAND image lists.
    void RefuseUnreadableEraseSizes();
    // Throws, naming the key, for a Flash_Block_Size (or, where the writer uses it, an
    // FBF_Sector_Size) the FBF writer cannot divide by or align to.
    void RefuseUnusableFlashGeometry() const;
    // The size and overlap check over the enabled images as they will be packed: copies measured by
    // their files (a sparse image by the range it expands to). Throws the check's message.
    void CheckPackedImageLayout(const std::list<CImageDescription*>& images) const;
    // Whether image a goes before image b in an FBF: by TIM-included type (5 and 1 first, then 0, 2,
    // 3, 4, 8 on, then 6 and 7), then by flash entry address (its block for 0xFFFFFFFF). For a
    // stable sort.
    static bool CompareImagesByTimIncludedType(const CImageDescription* pA, const CImageDescription* pB);

    // -- FBF image lists, NTIM for FBF, per-variant FBF files --
    // m_FbfList := copies of the enabled main images (old copies deleted); the path of any WTMI image,
    // enabled or not, becomes m_BlfHeaderInfo.WtmFile. True.
    bool PrepareFBFList();
    // PrepareFBFList; true.
    bool PrepareFBFImageList();
    // desc := the main descriptor with the FBF TIM table of the m_nFbfFileCount FBF files in strFolder:
    // TIMH naming strFolder/FBF_timheader.bin, then FBFD (strFolder/FBF.bin) or FBF0.. (FBF<i>.bin).
    // False after a message naming the cause: no TIMH image of type 1, more than 10 FBF files, or a
    // listed "<name>_h.bin" that is not in strFolder (a prefixed set). With strFilesFolder the FBF files
    // are read there (a set not yet in place) while the names stay those of strFolder.
    bool PrepareFBFTimImgList(CTimDescriptor& desc, const std::string& strFolder,
                              const std::string& strFilesFolder = std::string());
    // The NTIM(s) listing the FBF files of the run, in the temp folder; each set's record lists its NTIM,
    // m_pFbfSets names the list in force. False after a message when the sets cannot be prepared (also:
    // the single road without a record in m_DdrVariants); a failed build throws CZUVQEXexception.
    bool CreateNTIMForFBF();
    // The FBF file a download is given (m_szFbfFile) must be of the BLF read: its images the BLF's, by
    // ID, length and checksum, and on a trusted BLF its boot TIM signed with the BLF's key and describing
    // the BLF's images. Throws CZUVQEXexception naming the file, the record and the image.
    void RequireSuppliedFbfOfBlf();
    // On a trusted BLF whose TIM is built outside (SkipTimBuilder), the TIM its TIMH image names must be what
    // the device takes as the boot TIM before an FBF set carries it: complete, its signature verifying
    // with the board's key (the key file strKeyFile gives the FBF TIM, else the BLF's where it has one),
    // its records describing the BLF's images. strShownAs names the file in the lines (empty: its path).
    // strNewFolder: the images the device will hold are the files of that folder named as the BLF's
    // (a web upgrade's new folder), and with bTimInNewFolder the TIM too. A file that is no TIM at all is
    // left to the checks of its road. Throws CZUVQEXexception.
    void RequireBootTimOfBlf(const std::string& strKeyFile, const std::string& strShownAs,
                             const std::string& strNewFolder = std::string(), bool bTimInNewFolder = false);
    // One NTIM per record of *m_pFbfSets (none when it is null or empty), named by its DDR and flash texts.
    bool CreateNTIMForFBFStatic();
    // PrepareNTIMForFBFWithMulVendorDDRandEMMC, then one NTIM per combined record, named by its labels.
    bool CreateNTIMForFBFWithMulVendorDDRandEMMC();
    // Combines the static set with the DDR and/or eMMC sets into the list m_pFbfSets then names; the
    // static and per-set records keep their own entries (copies are made). False for a bad label.
    bool PrepareNTIMForFBFWithMulVendorDDRandEMMC();
    // Packs the variant list images (images of the main descriptor and m_DtimList, not owned; split parts
    // appended to it are owned by the road and deleted before it returns) into the variant's FBF files
    // named by the set name, appending one entry per file to *pFiles; numbering starts at 0. False after
    // a message for a failed compression, a margin above Max_FBF_Split_Size or an erase road writing
    // nothing; packing errors throw CZUVQEXexception.
    bool CreateFBFBinForVariant(std::list<CImageDescription*>& images, const char* pszFolder,
                                std::list<FbfFileEntry*>* pFiles, const std::string& strSetName);
    // The steps between splitting and packing an FBF work list (owned by the caller): size and overlap
    // check, version image, order, the OBM images joined to the TIM. Throws CZUVQEXexception.
    void FinishFbfWorkList(std::list<CImageDescription*>& images);

    // ---- web upgrade and RND ----

    // ---- web-upgrade packages (OTA fbf.bin in the temp root) ----
    // Cuts every enabled image above uiSplitSize into pieces, each a range of uiSplitSize bytes (the
    // last the rest) of the image's file that the writer reads in place (IsFileRange: nothing is
    // copied), flash addresses stepped by the size (each piece's 512-byte unit text follows its
    // address; its 40-bit text stays the image's); disabled images are dropped. The list is replaced
    // only on success; false after a message for a split size that is not a positive multiple of
    // PieceSizeUnit or pieces that would make more than nMaxRecords records, or an unreadable image.
    bool SplitImagesForWebUpgrade(uint32_t uiSplitSize, size_t nMaxRecords = SIZE_MAX);
    // Plain package, or with both folders given bsdiff patches (after/patchfolder) of the changed images
    // and unchanged ones disabled. True with fbf.bin in place; false after a message; configuration
    // and patch failures throw CZUVQEXexception. A null split text is empty.
    bool DoFBFMakefileforWebUpgrade(const char* pszBlfPath, const char* pszSplitSize, const char* pszBefore,
                                    const char* pszAfter);
    // Fragment-delta package: every enabled image cut into uiFragmentSize records against the before
    // folder's image (whole when both folders are one text). iReserved is not read. As above.
    bool DoFBFMakefileforWebUpgrade(const char* pszBlfPath, const char* pszSplitSize, const char* pszBefore,
                                    const char* pszAfter, uint32_t uiFragmentSize, int iReserved, bool bWindow);
    // Shared steps of both packages. Reset, the BLF processed, reliable-data images refused, the run's
    // files checked and put in the active plan (throws), then an earlier fbf.bin removed; false for an
    // empty BLF path. bPatches: the call writes after/patchfolder/<name> for each image.
    bool BeginWebUpgrade(const char* pszBlfPath, const char* pszBefore, const char* pszAfter, bool bPatches);
    // Whether the platform's web-upgrade images are compressed by type (platforms 15 and 20 to 254).
    bool CompressesForWebUpgrade() const;
    // The split size of the call by platform (the text given, or the BLF's OTA_Image_Split_Size; 0: no
    // split); false after the line refusing it, before any image is touched.
    bool WebUpgradeSplitSize(const char* pszSplitSize, uint32_t& uiSplit);
    // Compression (when bCompress and CompressesForWebUpgrade), the images' flash ranges checked (throws
    // the writer's overlap line) and the split by uiSplit into at most nMaxRecords records; false after
    // a message.
    bool CompressAndSplitForWebUpgrade(uint32_t uiSplit, bool bCompress, size_t nMaxRecords);
    // At most nMaxImages images (disabled ones counted, not packed) into fbf.bin, Format_Version 11,
    // within Max_OTA_Image_Size; the two tables go to the device. False after a message, no fbf.bin.
    bool PackWebUpgradeFbf(size_t nMaxImages, uint32_t uiBlockSize, void* pTable1, void* pTable2);
    // The TIMH images become one file each of their DDR-variant TIMs, one after the other; throws.
    void MergeDdrVariantTims(const std::list<CImageDescription*>& timImages);
    // Delta base, unchanged-image disabling and the patch of one image by its type; throws.
    void MakeDifferentialImage(CImageDescription& image, const std::string& strBefore, const std::string& strAfter);


    // ---- image compression by image type ----
    // Compresses each image whose type asks for it ("*_LZMA" to .lzma, "IMG_MXZ" to SD-FOTA .mxz)
    // into AbsBlfTemp/<k>_<file name>.<ext>, k the image's list position, and points the image's path
    // and size at the result; names already holding the extension are skipped. With m_bSDTIM an LZMA
    // image's STIM header stays in front. 1 when all were handled; 0 after "Compress file failed:"
    // (later images untouched). MXZ and STIM failures throw CZUVQEXexception.
    int CompressSpecLzmaImage(std::list<CImageDescription*>& images);
    // The MXZ option array of the image in the descriptor's XZOP packages (id, count n, n values; at
    // most 8 kept, unset ones -1). Throws CZUVQEXexception naming the image when it has no entry or
    // a count below 1.
    static std::vector<int> ReadXzopOptions(CTimDescriptor& descriptor, const CImageDescription& image);

    // ---- upload ----

    // ---- BLF model and writers ----
    // Key and reserved-data sections of the engine's descriptors (1, or 0 when the stream failed).
    int WriteKeysData(std::ostream& out);
    int WriteDtimKeysData(std::ostream& out);
    int WriteReservedDataSections(std::ostream& out, const char* szBlfPath);
    // Old-layout BLF to the new-layout copy m_szCvtBlfFile (see MakeConvertedFileName).
    bool ConvertOldBlf2New(const std::string& strOldBlf);
    bool ParseQZ72x_ReservedData(const std::string& strOldBlf);
    bool ConvertOldExtendedReservedData(const std::string& strOldBlf, std::ostream& out);
    static void ReplaceCharWithEquals(std::string& strText, size_t nPos);

    // ---- BLF model writers (the model attached as m_pBlfModel) ----
    // New-layout BLF of the model at pszPath, written whole beside it and renamed into place (0600
    // when it holds private-key words, an existing file keeps its mode); m_TimDescriptor and the
    // Trusted, SDTIM and SkipTimBuilder bytes take the model's. 1, or 0 after a message.
    int SaveBlfFile(const char* pszPath);
    // The same text with the AbsBlfTemp differences at m_szAbsBlfFile (from MakeAbsTempPath), always
    // 0600. 1, or 0 after a message when it could not be written.
    int SaveAbsBlfTempFile(const char* pszPath);
    // Removes and deletes every image of type "DTIM" (each pointer deleted once).
    static void RemoveDtimImages(std::list<CImageDescription*>& images);
    // Each image of the model's descriptor but the last gets the next image's id as its next id.
    void RelinkNextImageIds();
    // Old-layout BLF of the model, images last first; m_nPlatformId takes the model's and the flash
    // configuration and flasher paths are cut to their names. False after a message naming the file.
    bool SaveOldFormatBlf(const char* pszPath);
    // Deletes the engine's erase-only areas; true.
    bool ClearStringPairList();

public:
    // Members, in declaration order. Path texts are limited to 1023 characters.
    std::string m_szFbfFile;
    std::string m_szBlfFile;
    std::string m_szInputBlfFile;
    std::string m_szFlasherFile;
    std::string m_szCvtBlfFile;
    std::string m_szOriginalBlfFile;
    std::string m_szFlashConfigFile;
    std::string m_szImeiFile;
    std::string m_szMepFile;
    std::string m_szAbsBlfFile;
    // The BLF whose AbsBlfTemp copy SaveAbsBlfTempFile wrote last (kept by ResetInstance, as the switch
    // to read it is): only that BLF is read from its copy, another one of the same file name is not.
    std::string m_strAbsBlfSource;
    // The old-layout paths the last LoadBlfModel converted with its model, which has no fields for them:
    // SaveBlfModel writes them back for that model, whatever other calls converted or were given since.
    struct OldLayoutPaths
    {
        const BlfModel* pModel = nullptr;
        std::string strFlashConfigFile, strFlasherFile, strMepFile, strImeiFile;
    };
    OldLayoutPaths m_ModelOldLayoutPaths;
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
    // {image id, path} of the images the loaded BLF enables whose file is missing (ProcessBLF).
    std::vector<std::pair<std::string, std::string>> m_MissingEnabledImages;

private:
    // The FBF output folder of the run, its staging folder with the claim that proves it live, and the
    // descriptor holding the folder's lock (-1).
    std::string m_szFbfOutputFolder;
    std::string m_szStartupProblem;  // what start-up failed to make; empty when it made everything
    bool m_bMadeFbfOutputFolder = false;  // made by this run, its set not in place yet
    std::string m_szFbfStagingFolder;
    CClaimFile m_FbfStagingClaim;
    int m_nFbfFolderLock = -1;

    // Makes the root under TMPDIR (or /tmp), else beside the program; the start-up line names the folder
    // used and, for a fallback, the folder it could not use and why.
    void MakeTempRoot();
    // Makes the root and its temp and AbsBlfTemp folders and BinFile.bin; a failure is kept in
    // m_szStartupProblem and said.
    void StartFolders();
    // Makes a fresh root under sParent (ending in "/") with its claim beside it, held in m_RootClaim for
    // the life of the process, and recorded for the interrupt clean-up before a signal can end the run;
    // first removes the roots killed runs left there. False when none is made, errno the cause.
    bool MakePrivateRoot(const std::string& sParent, std::string& sRoot);
    // Removes the parts of the tree this engine made (the root when it is its own); ignores failures.
    void RemoveOwnFolders() noexcept;
    // The new-layout text of the model into out (bAbsCopy: the AbsBlfTemp form); false when out is
    // bad. Throws CZUVQEXexception for a line over 1023 characters.
    bool WriteNewLayoutBlf(std::ostream& out, const std::string& strTarget, bool bAbsCopy);
    // Whether the model's signature or DTIM key holds private-key words.
    bool ModelHoldsPrivateKey() const;
    // Writes the built text into file and commits it (abandons it when !bBuilt); 1 or 0.
    static int CommitBlfText(CReplacementFile& file, std::ostringstream& out, bool bBuilt);

    // Which parts of the tree this engine made, so that exit removes only those.
    bool m_bPrivateRoot;
    // The process that built the engine: only it removes the tree. A forked child that leaves with
    // exit() runs this destructor too, and must not take the tree from under its parent.
    int64_t m_nOwnerProcess;
    bool m_bOwnTempFolder;
    bool m_bOwnAbsBlfTempFolder;
    bool m_bOwnTempSplitFolder;
    bool m_bOwnTmpDownloadPackageFolder;
    // The claim that proves the private root live, held while the engine lives.
    CClaimFile m_RootClaim;
    // What the root's claim says of its maker: empty in the process that loaded the library, "process
    // <child> forked from process <parent>" in a forked child, so that whoever removes a root the child
    // left at _exit names it as such, and the parent's exit removes its children's.
    std::string m_strRootNote;
    // Removes, from the folder the root was made in, the roots of this process's forked children that
    // are gone without their exit handlers (_exit), with a line for each.
    void RemoveDeadChildRoots() noexcept;

    // The tree a live record holds: its number (0 the root itself) and its unpacked package folder.
    struct RecordTree
    {
        unsigned nNumber = 0;
        std::string strPackageFolder;
    };
    std::map<const InstanceParams*, RecordTree> m_RecordTrees;
    // The records that held trees in the parent when this process was forked (RequireOwnProcess).
    std::set<const InstanceParams*> m_InheritedRecords;
    // The process's root, whatever tree an entry works in.
    std::string m_strProcessRoot;
    // Visits of trees now switched to (EnterRecordTree), so that a fork inside one is refused.
    unsigned m_nTreeVisits = 0;
    std::string RecordTreeFolder(unsigned nNumber) const;
    RecordFolders TreeFolders(unsigned nTree, const std::string& strPackage) const;
    // The root's own folders; m_pFolders names a visit's while an entry works in a record's tree.
    RecordFolders m_RootFolders;
    RecordFolders* m_pFolders = nullptr;
    // Gives the BLF parser and BinFile.bin the folders in use: both keep a path of their own.
    void HandOverFolders();
    void RemoveRecordTrees() noexcept;
};

// The process's engine; defined with the other process-wide objects.
extern CZUV_QEX g_Engine;

// The lock of the exported entries: one entry runs at a time in a process (the engine's state is one per
// process), a second thread waits. Recursive, so that an entry called from inside another's callback on
// the same thread goes on. A fork waits for the running entry; the child starts with the lock free.
void LockEntries() noexcept;
void UnlockEntries() noexcept;

#endif // ZUV_QEX_H
