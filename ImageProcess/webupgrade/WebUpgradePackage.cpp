#include <lzma.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "ClaimedFolder.h"
#include "Bsdiff.h"
#include "FbfFile.h"
#include "FileIdentity.h"
#include "FileSize.h"
#include "FolderCommands.h"
#include "NumberText.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "FlashDevice.h"
#include "FlasherBinary.h"
#include "ImageDescription.h"
#include "ReplacementFile.h"
#include "RunCommit.h"
#include "ReservedPackageData.h"
#include "RunPlan.h"
#include "SdFota.h"
#include "WebUpgradeSupport.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"
#include "TimLib.h"

namespace
{
const char kPatchFolder[] = "/patchfolder";
constexpr size_t kWebUpgradeMaxImages = 30;
const char kBsdiffFailed[] = "bsdiffpatch fail for Differential Upgrading.\n";
const char kCopyFailed[] = "CopyFile fail for Differential Upgrading.\n";
const char kSizeFailed[] = "GetFileSize fail for Differential Upgrading.\n";

typedef std::unique_ptr<FILE, int (*)(FILE*)> FilePtr;

std::string NameOf(const std::string& strPath)
{
    std::string strName = strPath;
    FileNameOfPath(strName);
    return strName;
}

bool IsLzmaType(const std::string& strType)
{
    static const char* const kTypes[] = {"YAFFS_LZMA", "UBIFS_LZMA", "JFFS2_LZMA", "IMG_LZMA", "RAW_LZMA"};
    return std::any_of(std::begin(kTypes), std::end(kTypes), [&](const char* p) { return strType == p; });
}

// Size and zlib CRC-32 of the image the patch applies to, stored in the image; throws naming it.
void SetDeltaBase(CImageDescription& image, const std::string& strOld)
{
    const uint32_t uiSize = GetFileSizeOrZero(strOld);
    FilePtr in(fopen(strOld.c_str(), "rb"), fclose);
    if (!in)
        throw CZUVQEXexception::Format("%s open failed for Differential Upgrading.\n", strOld.c_str());
    uint8_t buffer[1024];
    uint32_t uiCrc = 0;
    uint64_t ullRead = 0;
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, in.get())) > 0; ullRead += n)
        uiCrc = lzma_crc32(buffer, n, uiCrc);
    if (ferror(in.get()) || ullRead != uiSize) {
        // A folder opens but does not read: said after the checksum line.
        const std::string strWhy =
            IsPresentButNotRegular(strOld) ? strOld + " is not a file: the old image must be a regular file.\n" : "";
        throw CZUVQEXexception::Format("%s checksum failed for Differential Upgrading.\n%s", strOld.c_str(),
                                       strWhy.c_str());
    }
    image.SetDeltaBaseSize(static_cast<int32_t>(uiSize));
    image.SetDeltaBaseCrc(uiCrc);
}

// "0", "000", "0x0": a number whose value is 0.
bool IsZeroText(const std::string& strText)
{
    const size_t nDigits = (strText.compare(0, 2, "0x") == 0 || strText.compare(0, 2, "0X") == 0) ? 2 : 0;
    return strText.size() > nDigits && strText.find_first_not_of('0', nDigits) == std::string::npos;
}

// A decimal or 0x number from 1 to 0xFFFFFFFF, nothing else in the (trimmed) text.
bool IsPositiveNumberText(const std::string& strText)
{
    if (!CTimLib::IsNumberText(strText))
        return false;
    errno = 0;
    char* pEnd = nullptr;
    const int nBase = strText.size() > 1 && (strText[1] == 'x' || strText[1] == 'X') ? 16 : 10;
    const unsigned long long ullValue = strtoull(strText.c_str(), &pEnd, nBase);
    return errno == 0 && *pEnd == '\0' && ullValue >= 1 && ullValue <= UINT32_MAX;
}

void CreateWorkFolder(const std::string& strFolder)
{
    if (!CreateFolder(strFolder))
        throw CZUVQEXexception::Format("%s can't be created for Differential Upgrading.\n", strFolder.c_str());
}

// A work file of an earlier run is never taken for this run's.
void RemoveWorkFile(const std::string& strPath)
{
    if (FileExists(strPath))
        DeleteFile(strPath);
    if (FileExists(strPath))
        throw CZUVQEXexception::Format("%s can't be replaced for Differential Upgrading.\n", strPath.c_str());
}

// The decoded size of an MXZ decode; throws the size message when it is not the expected one.
void ExpectSize(const std::string& strPath, uint32_t uiExpected)
{
    uint32_t uiSize = 0;
    if (!GetFileSize(strPath, uiSize) || uiSize != uiExpected)
        throw CZUVQEXexception(kSizeFailed);
}

// The variant names "<label><flash text>" of the DDR_Flash_Mcp_Map pairs; empty when a label fails.
std::vector<std::string> DdrVariantNames(CZUV_QEX& engine)
{
    const CReservedPackageData* pMap = nullptr;
    for (const CReservedPackageData* p : engine.m_TimDescriptor.ReservedDataList())
        if (p != nullptr && p->PackageIdText() == "DDR_Flash_Mcp_Map") {
            pMap = p;
            break;
        }
    if (pMap == nullptr)
        throw CZUVQEXexception("DDR_Flash_Mcp_Map is missing for TIMH Upgrading.\n");
    const std::vector<std::string> words(pMap->DataWords().begin(), pMap->DataWords().end());
    const uint64_t ullCount = words.empty() ? 0 : CTimLib::TextToNumber(words[0]);
    if (words.empty() || ullCount * 2 > words.size() - 1)
        throw CZUVQEXexception::Format("DDR_Flash_Mcp_Map count %llu is above its %zu words for TIMH Upgrading.\n",
                                       static_cast<unsigned long long>(ullCount),
                                       words.empty() ? size_t(0) : words.size() - 1);
    std::vector<std::string> names;
    for (uint64_t i = 0; i < ullCount; ++i) {
        std::string strLabel = words[1 + 2 * i];
        if (!engine.GetDdrVariantName(strLabel))
            return {};
        names.push_back(strLabel + words[2 + 2 * i]);
    }
    return names;
}
} // namespace

const char kWebUpgradeTooManyRecords[] = "\n\nError:Splite size is too small or total images size is too large.\n\n";

uint64_t WebUpgradeByteAddress(const CImageDescription& image, eBLFVersion eVersion)
{
    std::string strText = eVersion == BLF_VERSION_V2_0_0 ? image.FlashEntryAddress() : image.FlashEntryAddress40();
    return TextToNumber64(strText);
}

namespace
{
// Whether the FBF writer places the image: below the first block of a NAND or SPI-NOR flash only the
// TIM and the version image.
bool WriterPlaces(const CZUV_QEX& engine, const CImageDescription& image)
{
    std::string strAddress = image.FlashEntryAddress40();
    if (engine.m_nFlashType == static_cast<uint32_t>(FLASH_TYPE_EMMC) ||
        TextToNumber64(strAddress) >= engine.m_BlfHeaderInfo.FlashBlockSize)
        return true;
    return image.ImageId() == "TIMH" || image.ImageId() == "FOTV";
}
} // namespace

void CheckWebUpgradeAddresses(const CZUV_QEX& engine, const std::list<CImageDescription*>& images)
{
    const uint32_t uiUnit = engine.PieceSizeUnit(false, false);
    if (uiUnit <= 1)
        return;
    const bool bEmmc = engine.m_nFlashType == static_cast<uint32_t>(FLASH_TYPE_EMMC);
    const CImageDescription* pWorst = nullptr;
    const char* pszWhat = nullptr;
    uint64_t ullWorst = 0;
    for (const CImageDescription* pImage : images) {
        if (!pImage->ImageEnable() || !WriterPlaces(engine, *pImage))
            continue;
        std::string strAddress = pImage->FlashEntryAddress40(), strPartner = pImage->PartnerFlashEntryAddress();
        const uint64_t given[2] = {TextToNumber64(strAddress),
                                   bEmmc && !strPartner.empty() ? TextToNumber64(strPartner) : 0};
        for (int k = 0; k < 2; ++k)
            if (given[k] % uiUnit != 0 && (pWorst == nullptr || given[k] < ullWorst)) {
                pWorst = pImage;
                ullWorst = given[k];
                pszWhat = k == 0 ? "flash address" : "partner flash address";
            }
    }
    if (pWorst != nullptr)
        throw CZUVQEXexception(AddressOffUnitLine(CTimLib::IdForLine(pWorst->ImageId()), pszWhat, ullWorst, uiUnit));
}

void CheckWebUpgradeRanges(const CZUV_QEX& engine, const std::list<CImageDescription*>& images,
                           const std::function<uint64_t(const CImageDescription&)>& sizeOf,
                           const std::function<std::string(const CImageDescription&)>& nameOf)
{
    std::vector<FlashRange> ranges;
    for (const CImageDescription* pImage : images) {
        if (!pImage->ImageEnable() || !WriterPlaces(engine, *pImage))
            continue;
        const uint64_t ullSize = sizeOf(*pImage);
        const uint64_t ullStart = WebUpgradeByteAddress(*pImage, engine.m_BlfHeaderInfo.BlfVersion);
        if (ullSize != 0)
            ranges.push_back({pImage->PartitionNumber(), ullStart, ullStart + ullSize, nameOf(*pImage)});
    }
    const std::string strOverlap = OverlapOfRanges(std::move(ranges));
    if (!strOverlap.empty())
        throw CZUVQEXexception(strOverlap);
}

WebUpgradePaths::WebUpgradePaths(const CImageDescription& image, const std::string& strBefore,
                                 const std::string& strAfter)
    : strName(NameOf(image.ImageFilePath())), strOld(strBefore + "/" + strName), strNew(strAfter + "/" + strName)
{
    const std::string strFolder = strAfter + kPatchFolder;
    strPatch = strFolder + "/" + strName;
    std::error_code ecFolder;
    const bool bFolderThere = std::filesystem::exists(std::filesystem::symlink_status(strFolder, ecFolder));
    if (!CreateFolder(strFolder)) {
        // Something of that name that is not a folder is what the line says; otherwise the after folder
        // refused the new folder, said after it.
        std::error_code ec;
        std::string strWhy;
        if (!std::filesystem::exists(std::filesystem::symlink_status(strFolder, ec)) &&
            !std::filesystem::create_directory(strFolder, ec) && ec)
            strWhy = strAfter + " cannot be written: " + ec.message() + ".\n";
        throw CZUVQEXexception::Format("%s is not a folder for Differential Upgrading.\n%s", strFolder.c_str(),
                                       strWhy.c_str());
    }
    if (!FileExists(strNew) || !FileExists(strOld))
        throw CZUVQEXexception::Format("%s or %s is not exist for Differential Upgrading.\n", strNew.c_str(),
                                       strOld.c_str());
    // A FIFO or a device as an image would block the run for ever; a folder fails at its checksum,
    // which says so.
    for (const std::string* pPath : {&strOld, &strNew})
        if (IsPresentButNotRegular(*pPath) && !IsDirectory(*pPath))
            throw CZUVQEXexception::Format("%s is not a regular file for Differential Upgrading.\n", pPath->c_str());
    if (!CheckPathLength(strOld) || !CheckPathLength(strNew) || !CheckPathLength(strPatch))
        throw CZUVQEXexception::Format("%s: path too long for Differential Upgrading.\n", strName.c_str());
    strPatch = CPatchStaging::StagedPath(strFolder, strName, !bFolderThere);
}

namespace
{
CPatchStaging* g_pPatchStaging = nullptr;
const char kPatchStagingPrefix[] = ".patch-new-";
} // namespace

CPatchStaging::CPatchStaging() { g_pPatchStaging = this; }

CPatchStaging::~CPatchStaging()
{
    if (g_pPatchStaging == this)
        g_pPatchStaging = nullptr;
    if (!m_strStaging.empty())
        RemoveClaimedFolder(m_strStaging, m_claim);
    // Only when empty, and only a folder the run's plan owns.
    const CRunPlan* pPlan = CRunPlan::Active();
    if (m_bMadeFolder && (pPlan == nullptr || pPlan->IsOwnedFolder(m_strPatchFolder)))
        rmdir(m_strPatchFolder.c_str());
}

std::string CPatchStaging::StagedPath(const std::string& strPatchFolder, const std::string& strName,
                                      bool bMadeFolder)
{
    CPatchStaging* pStaging = g_pPatchStaging;
    if (pStaging == nullptr)
        return strPatchFolder + "/" + strName;
    if (pStaging->m_strStaging.empty()) {
        pStaging->m_strPatchFolder = strPatchFolder;
        pStaging->m_bMadeFolder = bMadeFolder;
        RemoveDeadClaimedFolders(strPatchFolder, kPatchStagingPrefix, "call");
        std::string strMade;
        if (!MakeClaimedFolder(strPatchFolder, kPatchStagingPrefix, pStaging->m_claim, strMade, true))
            throw CZUVQEXexception::Format("%s cannot be written for Differential Upgrading: %s\n",
                                           strPatchFolder.c_str(), strerror(errno));
        pStaging->m_strStaging = strMade;
        ShowStagedPathsAs(strMade, strPatchFolder);
        if (CRunPlan* pPlan = CRunPlan::Active())
            pPlan->AddOwnedFolder(strMade);
    } else if (strPatchFolder != pStaging->m_strPatchFolder) {
        return strPatchFolder + "/" + strName;
    }
    return pStaging->m_strStaging + "/" + strName;
}

bool CPatchStaging::CommitWith(bool bPacked, const std::string& strPackage, std::list<CImageDescription*>& images)
{
    const bool bStaged = !m_strStaging.empty();
    const std::string strStaged = m_strStaging + "/";
    if (bPacked && Commit()) {
        for (CImageDescription* pImage : images)
            if (bStaged && pImage->ImageFilePath().compare(0, strStaged.size(), strStaged) == 0)
                pImage->SetImageFilePath(m_strPatchFolder + "/" + pImage->ImageFilePath().substr(strStaged.size()));
        return true;
    }
    // A call that fails leaves no fbf.bin.
    if (bPacked && !RemoveRunPath(strPackage))
        PrintError("Removing %s failed: %s\n", strPackage.c_str(), strerror(errno));
    return false;
}

void CPatchStaging::Keep(const std::string& strStagedPath)
{
    CPatchStaging* pStaging = g_pPatchStaging;
    if (pStaging == nullptr || pStaging->m_strStaging.empty())
        return;
    const std::string strPrefix = pStaging->m_strStaging + "/";
    if (strStagedPath.compare(0, strPrefix.size(), strPrefix) == 0)
        pStaging->m_kept.push_back(strStagedPath.substr(strPrefix.size()));
}

bool CPatchStaging::Commit()
{
    if (m_strStaging.empty())
        return true;
    std::vector<std::string> names = m_kept;
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    CRunCommit commit;
    for (const std::string& strName : names)
        commit.Replace(m_strStaging + "/" + strName, m_strPatchFolder + "/" + strName);
    if (!commit.Apply())
        return false;
    m_bMadeFolder = false;
    if (!RemoveClaimedFolder(m_strStaging, m_claim))
        PrintLog("Warning: removing the staging folder %s failed; the next call removes it.\n",
                 m_strStaging.c_str());
    m_strStaging.clear();
    return true;
}

namespace
{
const char kPackageWhat[] = "web-upgrade package";

// The bytes of flash an image of the plain road stands for: a patch the image it rebuilds, any other
// its file. Sparse images and those with a partner stand for ranges only the writer knows (0).
uint64_t RangeOfImage(const CImageDescription& image)
{
    if (image.ImageFileType().find("SPARSE") != std::string::npos || !image.PartnerFlashEntryAddress().empty())
        return 0;
    return image.RebuiltSize() != 0xFFFFFFFF ? image.RebuiltSize() : GetFileSizeOrZero(image.ImageFilePath());
}

// A folder below strFolder (links not followed) that is the folder target by device and inode, or empty;
// the place skip (the patch folder's own name in its folder) is passed over, not entered.
std::string FolderOfIdentityBelow(const std::string& strFolder, const FileIdentity& target, const FileIdentity& skip)
{
    std::error_code ec;
    const auto options = std::filesystem::directory_options::skip_permission_denied;
    for (std::filesystem::recursive_directory_iterator it(strFolder, options, ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code ecEntry;
        if (!it->is_directory(ecEntry) || it->is_symlink(ecEntry))
            continue;
        const std::string strPath = it->path().string();
        if (IdentifyName(strPath) == skip) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st;
        if (lstat(strPath.c_str(), &st) == 0 && static_cast<unsigned long long>(st.st_dev) == target.ullDevice &&
            static_cast<unsigned long long>(st.st_ino) == target.ullInode)
            return strPath;
    }
    return std::string();
}

// The call's files, checked before any of them is touched and put in the active plan (without one,
// checked on their own): the BLF and its images, the images of both folders and the folders read
// whole, fbf.bin and the patches. The patch folder is the call's own: the patches of an earlier call
// there are passed over as the folder's files and replaced.
void PlanWebUpgradeFiles(const std::list<CImageDescription*>& images, const std::string& strBlf,
                         const std::string& strPackage, const char* pszBefore, const char* pszAfter, bool bPatches)
{
    CRunPlan local;
    CRunPlan* pActive = CRunPlan::Active();
    CRunPlan& plan = pActive != nullptr ? *pActive : local;
    const bool bFolders = pszBefore != nullptr && pszAfter != nullptr;
    plan.AddInput(strBlf);
    std::vector<std::string> names;
    for (const CImageDescription* pImage : images) {
        if (!pImage->ImageEnable())
            continue;
        plan.AddInput(pImage->ImageFilePath());
        if (!bPatches || pImage->ImageId() != "TIMH")
            names.push_back(NameOf(pImage->ImageFilePath()));
    }
    if (bFolders)
        for (const std::string& strName : names) {
            plan.AddInput(std::string(pszBefore) + "/" + strName);
            plan.AddInput(std::string(pszAfter) + "/" + strName);
        }
    if (const std::string* pInput = plan.FindInput(strPackage))
        throw CZUVQEXexception::Format("The %s %s would overwrite an input of this run.\nIt is the input %s.",
                                       kPackageWhat, strPackage.c_str(), pInput->c_str());
    if (bFolders)
        for (const char* pszFolder : {pszBefore, pszAfter}) {
            const FileIdentity folder = IdentifyPath(pszFolder);
            if (IsBelowFolder(strPackage, folder))
                throw CZUVQEXexception::Format("The %s %s is inside the folder %s, which this run reads whole.",
                                               kPackageWhat, IdentifyPath(strPackage).sResolved.c_str(),
                                               folder.sResolved.c_str());
        }
    // In the engine's own root the package is held with the root.
    if (!plan.IsOwnedFolder(strPackage))
        plan.AddOutput(strPackage, kPackageWhat);
    if (!bFolders)
        return;
    if (bPatches)
        for (const std::string& strName : names)
            plan.AddOutput(std::string(pszAfter) + kPatchFolder + "/" + strName, "patch");
    plan.AddInputFolder(pszBefore);
    plan.AddInputFolder(pszAfter);
    // The patches, and the fragment pieces whose names are learnt only as they are made, go to the after
    // folder's own patch folder: never through a link to (or into) a folder the call reads whole, nor
    // into one of those folders by what the patch folder is (a bind mount of it, another spelling of it).
    const std::string strPatchFolder = std::string(pszAfter) + kPatchFolder;
    struct stat st;
    const bool bLink = lstat(strPatchFolder.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    const FileIdentity patch = IdentifyPath(strPatchFolder);
    const FileIdentity place = IdentifyName(strPatchFolder);
    for (const char* pszFolder : {pszBefore, pszAfter}) {
        const FileIdentity folder = IdentifyPath(pszFolder);
        if (bLink && (patch == folder || IsBelowFolder(strPatchFolder, folder)))
            throw CZUVQEXexception::Format("The patch folder %s leads to %s, which this run reads whole "
                                           "(as the folder %s): no patch is written there.",
                                           strPatchFolder.c_str(), patch.sResolved.c_str(), folder.sResolved.c_str());
        if (patch.bExists) {
            if (patch == folder)
                throw CZUVQEXexception::Format("The patch folder %s is the folder %s, which this run reads whole: "
                                               "no patch is written there.",
                                               strPatchFolder.c_str(), folder.sResolved.c_str());
            const std::string strInside = FolderOfIdentityBelow(pszFolder, patch, place);
            if (!strInside.empty())
                throw CZUVQEXexception::Format("The patch folder %s is the folder %s, inside the folder %s, which "
                                               "this run reads whole: no patch is written there.",
                                               strPatchFolder.c_str(), strInside.c_str(), folder.sResolved.c_str());
        }
    }
    plan.AddOwnedFolder(strPatchFolder);
}
} // namespace

bool CZUV_QEX::BeginWebUpgrade(const char* pszBlfPath, const char* pszBefore, const char* pszAfter, bool bPatches)
{
    ResetInstance();
    const std::string strPackage = Folders().strRoot + "/fbf.bin";
    // No fbf.bin of an earlier call survives this one, whatever step fails, unless this call's files
    // are refused: then the package may be the user's, and nothing is touched.
    const auto removeEarlierPackage = [&]() {
        CRunPlan* pPlan = CRunPlan::Active();
        if (pPlan != nullptr && !pPlan->IsOwnedFolder(strPackage))
            pPlan->AddOutput(strPackage, kPackageWhat);
        struct stat st;
        const bool bFolder = lstat(strPackage.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        // One an earlier call could not remove goes first; a package that cannot be removed is renamed
        // away, so that no fbf.bin is left for a caller to take for this call's.
        const std::string strAside = Folders().strRoot + "/.fbf-earlier.bin";
        if (pPlan != nullptr && !pPlan->IsOwnedFolder(strAside))
            pPlan->AddOwnedFile(strAside, "earlier web-upgrade package");
        RemoveRunPath(strAside);
        if (bFolder)
            throw CZUVQEXexception::Format("Removing the earlier %s failed: %s", strPackage.c_str(), strerror(EISDIR));
        if (!RemoveRunPath(strPackage)) {
            const int nError = errno;
            if (std::rename(strPackage.c_str(), strAside.c_str()) != 0)
                throw CZUVQEXexception::Format("Removing the earlier %s failed: %s", strPackage.c_str(),
                                               strerror(nError));
            PrintLog("Warning: removing the earlier %s failed: %s; it is set aside as %s.\n", strPackage.c_str(),
                     strerror(nError), strAside.c_str());
        }
    };
    bool bCheckingFiles = false;
    try {
        RequireFolder(Folders().strTemp);
        StartContainer();
        if (pszBlfPath == nullptr || *pszBlfPath == '\0') {
            removeEarlierPackage();
            return false;
        }
        m_szBlfFile = pszBlfPath;
        // The BLF's relative files (a hot-fix patch) are this BLF's, not those of the last call's BLF.
        m_szInputBlfFile = pszBlfPath;
        PrintLog("\nDoFBFMakefileforWebUpgrade....\n");
        if (!ProcessBLF(m_szBlfFile, true, true))
            ThrowProcessBlfFailed(m_szBlfFile);
        for (const CImageDescription* pImage : m_TimDescriptor.ImagesList()) {
            const std::string strId = pImage->ImageId();
            if (pImage->ImageEnable() && (strId == "RBLI" || strId == "CPRL" || strId == "CBRL"))
                throw CZUVQEXexception(
                    "ReliableData can't be upgrate through OTA,please disable these images in blf.");
        }
        RefuseTimhImagesNoTimTakes();
        bCheckingFiles = true;
        PlanWebUpgradeFiles(m_TimDescriptor.ImagesList(), m_szBlfFile, strPackage, pszBefore, pszAfter, bPatches);
    } catch (const CZUVQEXexception& e) {
        if (bCheckingFiles)
            throw;
        // The step's own failure is the one reported; a package that cannot go is said after it.
        try {
            removeEarlierPackage();
        } catch (const CZUVQEXexception& removal) {
            throw CZUVQEXexception(e.GetMessage() + "\n" + removal.GetMessage());
        }
        throw;
    } catch (...) {
        if (!bCheckingFiles)
            removeEarlierPackage();
        throw;
    }
    removeEarlierPackage();
    return true;
}

bool CZUV_QEX::CompressesForWebUpgrade() const
{
    return m_nPlatformId == PLATFORM_VORNA3 || (m_nPlatformId >= PLATFORM_VORNAC && m_nPlatformId <= 254);
}

bool CZUV_QEX::WebUpgradeSplitSize(const char* pszSplitSize, uint32_t& uiSplit)
{
    uiSplit = 0;
    std::string strSplit;
    if (m_nPlatformId == PLATFORM_PELLAR || m_nPlatformId == PLATFORM_VORNA)
        strSplit = pszSplitSize != nullptr ? pszSplitSize : "";
    else if (CompressesForWebUpgrade())
        strSplit = m_BlfHeaderInfo.OtaImageSplitSize;
    if (strSplit.empty())
        return true;
    const std::string strGiven = strSplit;
    const uint32_t uiValue = CTimLib::StringToNumber(strSplit);
    // "-512" would read as 0xFFFFFE00 and split nothing.
    if (uiValue != 0 && !IsPositiveNumberText(strSplit)) {
        PrintError("Split size \"%s\" is not a positive number: no image is split by it.\n", strGiven.c_str());
        return false;
    }
    const std::string strProblem = WebUpgradeSplitProblem(*this, uiValue);
    if (!strProblem.empty()) {
        PrintError("%s", strProblem.c_str());
        // A text that reads as 0 without being a zero ("abc", "0x") is named after the split's own line.
        if (uiValue == 0 && !IsZeroText(strSplit))
            PrintError("Split size \"%s\" could not be read as a number.\n", strGiven.c_str());
        else if (uiValue == 0)
            PrintError("The split size \"%s\" (%s) is 0: give a positive size.\n", strGiven.c_str(),
                       pszSplitSize != nullptr && strGiven == pszSplitSize ? "the split size argument"
                                                                           : "OTA_Image_Split_Size of the BLF");
        return false;
    }
    uiSplit = uiValue;
    return true;
}

bool CZUV_QEX::CompressAndSplitForWebUpgrade(uint32_t uiSplit, bool bCompress, size_t nMaxRecords)
{
    if (bCompress && CompressesForWebUpgrade() && !CompressSpecLzmaImage(m_TimDescriptor.ImagesList())) {
        PrintError("CompressSpecLzmaImage failed.\n");
        return false;
    }
    // Each image as the device receives it (a patch: the image it rebuilds) before any piece is cut.
    CheckWebUpgradeRanges(*this, m_TimDescriptor.ImagesList(), RangeOfImage,
                          [](const CImageDescription& image) { return image.ImageFilePath(); });
    return uiSplit == 0 || SplitImagesForWebUpgrade(uiSplit, nMaxRecords);
}

bool CZUV_QEX::PackWebUpgradeFbf(size_t nMaxImages, uint32_t uiBlockSize, void* pTable1, void* pTable2)
{
    std::list<CImageDescription*>& images = m_TimDescriptor.ImagesList();
    if (images.size() > nMaxImages) {
        PrintError("%s", kWebUpgradeTooManyRecords);
        return false;
    }
    CFBF_File fbf(m_szBlfFile, FBF_MODE_READ_IMAGES, 0, false);
    fbf.SetBlockSize(uiBlockSize);
    // Disabled images (unchanged ones in differential mode) count against the limit but are not packed.
    std::list<CImageDescription*> enabled;
    std::copy_if(images.begin(), images.end(), std::back_inserter(enabled),
                 [](const CImageDescription* p) { return p->ImageEnable(); });
    std::list<CFlasherBinary*> readers;
    if (!fbf.BuildFbfDevices(&readers, enabled, {}, static_cast<uint32_t>(m_BlfHeaderInfo.EraseAllFlash),
                             m_BlfHeaderInfo.ResetBbt ? 1 : 0, m_BlfHeaderInfo.FlashNandId,
                             static_cast<uint32_t>(m_BlfHeaderInfo.ProductionMode), pTable1, pTable2)) {
        for (CFlasherBinary* p : readers)
            delete p;
        PrintError("ERROR: invalid flash ini file, cannot create the FBF image file!\n");
        return false;
    }
    if (fbf.WriteFbf(&readers, 0) == 0) {
        PrintError("createVirtualFBF failed.\n");
        if (enabled.empty())
            PrintError("No image of %s is left to pack: each is disabled in the BLF or the same in the old and "
                       "the new images folder (one folder given as both finds every image unchanged).\n",
                       m_szBlfFile.c_str());
        return false;
    }
    const std::string strPackage = Folders().strRoot + "/fbf.bin";
    // One pass over the data: each image (or piece of one) is read once, summed and written into
    // fbf.bin, and block 0 written again with the sums once the data are in. In the private root
    // fbf.bin is read by this process's caller before the root goes at exit: not synced there.
    CReplacementFile package(strPackage);
    package.ReportFailures(false);
    package.SyncBeforeRename(!HasPrivateTempRoot());
    if (!package.Create()) {
        if (package.ErrorNumber() != ENAMETOOLONG)
            PrintError("Create file %s failed: %s\n", strPackage.c_str(), strerror(package.ErrorNumber()));
        PrintError("Writing %s failed.\n", strPackage.c_str());
        return false;
    }
    fbf.DumpToFbfFile(package, "");
    const off_t llSize = ftello(package.Stream());
    const int nSizeError = errno;
    if (llSize < 0 || static_cast<uint64_t>(llSize) > m_BlfHeaderInfo.MaxOtaImageSize) {
        package.Abandon();
        if (llSize < 0) {
            PrintError("%s\nWriting %s failed.\n", FileCauseText(strPackage, nSizeError).c_str(), strPackage.c_str());
            return false;
        }
        PrintError("OTA image size is too larger and Max_OTA_Image_Size is 0x%x!\n\n", m_BlfHeaderInfo.MaxOtaImageSize);
        return false;
    }
    if (!package.Commit()) {
        PrintError("%s\nWriting %s failed.\n", FileCauseText(strPackage, package.ErrorNumber()).c_str(),
                   strPackage.c_str());
        return false;
    }
    return true;
}

void CZUV_QEX::MergeDdrVariantTims(const std::list<CImageDescription*>& timImages)
{
    const std::vector<std::string> variants = DdrVariantNames(*this);
    if (variants.empty())
        return;
    RequireFolder(Folders().strAbsBlfTemp);
    uint32_t uiPosition = 0;
    for (CImageDescription* pTim : timImages) {
        const std::string strPath = pTim->ImageFilePath();
        const std::string strFolder = FolderOfPathWithSlash(strPath), strName = NameOf(strPath);
        const std::string strMerged =
            Folders().strAbsBlfTemp + "/Merged" + std::to_string(++uiPosition) + "_" + strName;
        CReplacementFile merged(strMerged);
        merged.ReportFailures(false);
        if (!merged.Create())
            throw CZUVQEXexception::Format("%s open failed for TIMH Upgrading.\n", strMerged.c_str());
        for (const std::string& strVariant : variants) {
            const std::string strPart = strFolder + strVariant + "_" + strName;
            PrintLog("Merging %s to %s\n", strPart.c_str(), strMerged.c_str());
            FilePtr in(fopen(strPart.c_str(), "rb"), fclose);
            if (!in)
                throw CZUVQEXexception::Format("%s open failed for TIMH Upgrading.\n", strPart.c_str());
            uint8_t buffer[1024];
            for (size_t n; (n = fread(buffer, 1, sizeof buffer, in.get())) > 0;)
                if (!merged.Write(buffer, n))
                    throw CZUVQEXexception::Format("%s write failed for TIMH Upgrading.\n", strMerged.c_str());
            if (ferror(in.get()))
                throw CZUVQEXexception::Format("%s open failed for TIMH Upgrading.\n", strPart.c_str());
        }
        if (!merged.Commit())
            throw CZUVQEXexception::Format("%s write failed for TIMH Upgrading.\n", strMerged.c_str());
        pTim->SetImageFilePath(strMerged);
    }
}

void CZUV_QEX::MakeDifferentialImage(CImageDescription& image, const std::string& strBefore,
                                     const std::string& strAfter)
{
    const WebUpgradePaths paths(image, strBefore, strAfter);
    const std::string &strName = paths.strName, &strPatch = paths.strPatch;
    std::string strOld = paths.strOld, strNew = paths.strNew;
    // The patch rebuilds the new image in its place: the writer measures the record by it.
    const uint32_t uiRebuilt = GetFileSizeOrZero(strNew);
    SetDeltaBase(image, strOld);
    if (GetFileSizeOrZero(strOld) == GetFileSizeOrZero(strNew) && CompareFiles(strOld, strNew)) {
        image.SetImageEnable(false);
        PrintLog("Disabling %s since it has not changed\n", CTimLib::IdForLine(image.ImageId()).c_str());
        return;
    }

    const std::string& strType = image.ImageFileType();
    const std::string strWork = Folders().strAbsBlfTemp + "/" + strName;
    const std::string strB = strWork + ".before", strA = strWork + ".after";
    bool bSegmented = false;
    MetaMXZ before, after;
    if (strType == "SQUASHFS" || strType == "MXZ") {
        CreateWorkFolder(Folders().strAbsBlfTemp);
        RemoveWorkFile(strB);
        RemoveWorkFile(strA);
        bSegmented = strType == "MXZ";
        const uint32_t uiKind = bSegmented ? kSdFotaTypeMxz : kSdFotaTypeSquashfs;
        Decompress4SDFOTA(strOld, strB, uiKind, bSegmented ? &before : nullptr);
        Decompress4SDFOTA(strNew, strA, uiKind, bSegmented ? &after : nullptr);
        strOld = strB;
        strNew = strA;
    } else if (strType == "IMG_MXZ") {
        CreateWorkFolder(Folders().strAbsBlfTemp);
        uint32_t uiOldSize = 0, uiNewSize = 0;
        if (!GetFileSize(strOld, uiOldSize) || !GetFileSize(strNew, uiNewSize))
            throw CZUVQEXexception(kSizeFailed);
        const std::vector<int> options = ReadXzopOptions(m_TimDescriptor, image);
        for (const std::string& strPath : {strB, strA, strB + ".mxz", strA + ".mxz"})
            RemoveWorkFile(strPath);
        const uint32_t uiCount = static_cast<uint32_t>(options.size());
        Compress4SDFOTA(strOld, strB + ".mxz", uiCount, options.data());
        Compress4SDFOTA(strNew, strA + ".mxz", uiCount, options.data());
        Decompress4SDFOTA(strB + ".mxz", strB, kSdFotaTypeMxz, &before);
        Decompress4SDFOTA(strA + ".mxz", strA, kSdFotaTypeMxz, &after);
        ExpectSize(strB, uiOldSize);
        ExpectSize(strA, uiNewSize);
        SetDeltaBase(image, strB + ".mxz");
        strOld = strB;
        strNew = strA;
        bSegmented = true;
    } else if (IsLzmaType(strType)) {
        // The old image compressed as a plain package would hold it on the device, STIM header included.
        CreateWorkFolder(Folders().strAbsBlfTemp);
        std::unique_ptr<CImageDescription> pOld(new CImageDescription(image));
        pOld->SetImageFilePath(strOld);
        std::list<CImageDescription*> one{pOld.get()};
        RemoveWorkFile(Folders().strAbsBlfTemp + "/0_" + strName + ".lzma");
        if (!CompressSpecLzmaImage(one))
            throw CZUVQEXexception::Format("Compress %s failed for Differential Upgrading.\n", ("/" + strName).c_str());
        SetDeltaBase(image, pOld->ImageFilePath());
    }

    int nResult;
    if (bSegmented) {
        if (before.nSegments < after.nSegments)
            GrowMetaMXZ(&before, after.nSegments - before.nSegments);
        else if (after.nSegments < before.nSegments)
            GrowMetaMXZ(&after, before.nSegments - after.nSegments);
        nResult = BsDiffSegmented(strOld.c_str(), strNew.c_str(), strPatch.c_str(), before.nSegments,
                                  before.pDecodedSize.data(), before.pEncodedSize.data(), after.pDecodedSize.data(),
                                  after.pEncodedSize.data(), after.pIsXz.data());
    } else {
        nResult = BsDiffFile(strOld.c_str(), strNew.c_str(), strPatch.c_str());
    }
    if (nResult != 0)
        throw CZUVQEXexception(kBsdiffFailed);
    uint32_t uiPatchSize = 0;
    if (!GetFileSize(strPatch, uiPatchSize))
        throw CZUVQEXexception(kBsdiffFailed);
    CPatchStaging::Keep(strPatch);
    image.SetImageFilePath(strPatch);
    image.SetImageSize(uiPatchSize);
    image.SetRebuiltSize(uiRebuilt);
}

bool CZUV_QEX::DoFBFMakefileforWebUpgrade(const char* pszBlfPath, const char* pszSplitSize, const char* pszBefore,
                                           const char* pszAfter)
{
    CPatchStaging staging;
    if (!BeginWebUpgrade(pszBlfPath, pszBefore, pszAfter, pszBefore != nullptr && pszAfter != nullptr))
        return false;
    std::list<CImageDescription*>& images = m_TimDescriptor.ImagesList();
    std::list<CImageDescription*> timImages;
    std::map<std::string, CImageDescription*> firstOfId;
    for (auto it = images.begin(); it != images.end();) {
        CImageDescription* pImage = *it;
        const std::string strId = pImage->ImageId();
        if (!pImage->ImageEnable()) {
            ++it;
            continue;
        }
        if ((pImage->TimIncluded() == 1 || pImage->TimIncluded() == 5) && strId == "TIMH") {
            timImages.push_back(pImage);
            ++it;
            continue;
        }
        const auto found = firstOfId.find(strId);
        if (found == firstOfId.end()) {
            firstOfId[strId] = pImage;
            ++it;
            continue;
        }
        found->second->SetPartnerFlashEntryAddress(pImage->FlashEntryAddress());
        it = images.erase(it);
        delete pImage;
    }

    // The TIMH images are packed as the files they name (the patches leave them out): this road builds
    // no TIM, so without SkipTimBuilder each is the reader's empty stand-in.
    if (!m_bSkipTimBuilder)
        for (const CImageDescription* pImage : images)
            if (pImage->ImageEnable() && pImage->ImageId() == "TIMH" && GetFileSizeOrZero(pImage->ImageFilePath()) == 0)
                throw CZUVQEXexception::Format(
                    "The TIMH image %s holds no TIM: the web upgrade builds no TIM before it packs the images. Set "
                    "SkipTimBuilder = 1 in the BLF and give it the completed TIM (modes 1 and 2, or the library's "
                    "TimBuilder).",
                    BlfNamedImagePath(*pImage).c_str());
    const bool bDifferential = pszBefore != nullptr && pszAfter != nullptr;
    const bool bMergesVariants = !timImages.empty() && m_bVendorDdrPresent && CheckDdrFlashMapConfig();
    if (bMergesVariants)
        MergeDdrVariantTims(timImages);
    RefuseEmptyTimhImages();
    // The device boots the TIM packed here and checks with it the images it then holds: the new folder's
    // where the package patches them.
    if (!bMergesVariants)
        RequireBootTimOfBlf(std::string(), std::string(), bDifferential ? pszAfter : std::string());

    // What refuses the call is said before any delta or piece: the split size and the addresses.
    uint32_t uiSplit = 0;
    if (!WebUpgradeSplitSize(pszSplitSize, uiSplit))
        return false;
    CheckWebUpgradeAddresses(*this, images);
    // Unsplit, every image is a record, unchanged ones included.
    if (uiSplit == 0 && images.size() > kWebUpgradeMaxImages) {
        PrintError("%s", kWebUpgradeTooManyRecords);
        return false;
    }

    bool bAnyUnchanged = false;
    if (bDifferential) {
        std::map<std::string, std::string> pathOfName;
        for (const CImageDescription* pImage : images) {
            if (!pImage->ImageEnable() || pImage->ImageId() == "TIMH")
                continue;
            const std::string strPath = pImage->ImageFilePath();
            const auto inserted = pathOfName.emplace(NameOf(strPath), strPath);
            if (!inserted.second && inserted.first->second != strPath)
                throw CZUVQEXexception::Format("%s and %s have one file name for Differential Upgrading.\n",
                                               inserted.first->second.c_str(), strPath.c_str());
        }
        // The ranges the patches will stand for, before any delta: each changed image's new one (an
        // unchanged image is left out and stands for none), named by its patch.
        const std::string strBefore = pszBefore, strAfter = pszAfter;
        const auto isPatched = [](const CImageDescription& image) { return image.ImageId() != "TIMH"; };
        CheckWebUpgradeRanges(
            *this, images,
            [&](const CImageDescription& image) -> uint64_t {
                if (!isPatched(image) || !RangeOfImage(image))
                    return RangeOfImage(image);
                const std::string strName = NameOf(image.ImageFilePath());
                const std::string strOld = strBefore + "/" + strName, strNew = strAfter + "/" + strName;
                const uint64_t ullNew = GetFileSizeOrZero(strNew);
                const bool bFiles = FileExists(strOld) && !IsPresentButNotRegular(strOld) && FileExists(strNew) &&
                                    !IsPresentButNotRegular(strNew);
                return !bFiles || (GetFileSizeOrZero(strOld) == ullNew && CompareFiles(strOld, strNew)) ? 0 : ullNew;
            },
            [&](const CImageDescription& image) {
                return isPatched(image) ? strAfter + kPatchFolder + "/" + NameOf(image.ImageFilePath())
                                        : image.ImageFilePath();
            });
        for (CImageDescription* pImage : images)
            if (pImage->ImageEnable() && isPatched(*pImage)) {
                MakeDifferentialImage(*pImage, pszBefore, pszAfter);
                bAnyUnchanged = bAnyUnchanged || !pImage->ImageEnable();
            }
    }

    if (!CompressAndSplitForWebUpgrade(uiSplit, !bDifferential, kWebUpgradeMaxImages))
        return false;
    const bool bPacked = staging.CommitWith(
        PackWebUpgradeFbf(kWebUpgradeMaxImages, 2 * FBF_BLOCK_SIZE_V11, nullptr, nullptr), Folders().strRoot + "/fbf.bin",
        images);
    // Every image left out as unchanged: a package without images, said after the writer's lines.
    if (bDifferential && bAnyUnchanged &&
        std::none_of(images.begin(), images.end(), [](const CImageDescription* p) { return p->ImageEnable(); }))
        PrintError("Nothing differs between %s and %s: every image is unchanged, so the package holds no image.\n",
                   pszBefore, pszAfter);
    return bPacked;
}
