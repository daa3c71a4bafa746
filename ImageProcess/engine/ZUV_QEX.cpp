#include "ZUV_QEX.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "AbsolutePath.h"
#include "BinFile.h"
#include "ClaimedFolder.h"
#include "FileIdentity.h"
#include "FolderCommands.h"
#include "ImageDescription.h"
#include "InterruptCleanup.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "RunPlan.h"
#include "SignalsHeld.h"
#include "WriteAccess.h"
#include "ZUVQEXexception.h"

namespace
{
const char TEMP_ROOT_TEMPLATE[] = "QEX-XXXXXX";
const char TEMP_ROOT_PREFIX[] = "QEX-";

template <typename T>
void DeleteAll(std::list<T*>& items)
{
    for (T* pItem : items)
        delete pItem;
    items.clear();
}

bool PathExists(const std::string& sPath)
{
    std::error_code ec;
    return std::filesystem::exists(sPath, ec);
}
}  // namespace

FbfVariant::~FbfVariant()
{
    if (FbfFiles != nullptr)
    {
        DeleteAll(*FbfFiles);
        delete FbfFiles;
    }
}

void DeleteFbfVariantInfo(FbfVariant*& pVariant)
{
    delete pVariant;
    pVariant = nullptr;
}

VendorTimGroup::~VendorTimGroup()
{
    if (pImages != nullptr)
    {
        DeleteAll(*pImages);
        delete pImages;
    }
}

CZUV_QEX::CZUV_QEX()
    : m_pBlfModel(nullptr), m_nEraseAllFlash(0), m_bResetBBT(0), m_bTrusted(0), m_bSkipTimBuilder(0),
      m_bSDTIM(0), m_bUseAbsBlfCopy(0), m_bDtimPresent(0), m_bVendorDdrPresent(0),
      m_bNandImageListPresent(0), m_bHasEmmcImageList(0), m_bBbcsEnabled(0), m_bCrcsEnabled(0),
      m_nProductionMode(0), m_nPlatformId(PLATFORM_UNKNOWN), m_nFlashType(0),
      m_pInstanceParams(nullptr), m_bFbfSupplied(0), m_bUploadMode(0), m_bTimhIncluded(0),
      m_bRecoveryTimhIncluded(0), m_bTimhInPartition3(0), m_bTimhInMainList(0),
      m_bTimhInRecoveryList(0), m_bDownloadMode(0), m_bVendorTimDisabled(0), m_nTimIncludedCheck(0),
      m_nOldFlashBlocks(0), m_nFbfFileCount(0), m_nOldFlashStartAddress(0), m_pFbfSets(nullptr),
      m_pStaticImages(nullptr), m_bPrivateRoot(false), m_nOwnerProcess(getpid()), m_bOwnTempFolder(false),
      m_bOwnAbsBlfTempFolder(false), m_bOwnTempSplitFolder(false), m_bOwnTmpDownloadPackageFolder(false)
{
    ResetInstance();
    StartFolders();
}

void CZUV_QEX::StartFolders()
{
    m_szStartupProblem.clear();
    m_RootFolders.strRoot.clear();
    m_RootFolders.strTemp.clear();
    m_RootFolders.strAbsBlfTemp.clear();
    m_RootFolders.strTempSplit.clear();
    m_bPrivateRoot = false;
    // Start-up must not throw: a failure here leaves the engine without its folders, which the
    // first operation that needs them reports.
    try
    {
        MakeTempRoot();
        m_strProcessRoot = m_RootFolders.strRoot;
        m_BlfParser.SetTempRoot(m_RootFolders.strRoot);
        m_RootFolders.strTemp = m_RootFolders.strRoot + "/temp";
        m_RootFolders.strAbsBlfTemp = m_RootFolders.strRoot + "/AbsBlfTemp";
        m_RootFolders.strTempSplit = m_RootFolders.strRoot + "/TempSplit";
        m_RootFolders.strPackage.clear();

        // Under the program's own folder only what this engine creates is removed at exit.
        m_bOwnTempFolder = m_bPrivateRoot || !PathExists(m_RootFolders.strTemp);
        m_bOwnAbsBlfTempFolder = m_bPrivateRoot || !PathExists(m_RootFolders.strAbsBlfTemp);
        m_bOwnTempSplitFolder = m_bPrivateRoot || !PathExists(m_RootFolders.strTempSplit);
        m_bOwnTmpDownloadPackageFolder = m_bPrivateRoot || !PathExists(m_RootFolders.strRoot + "/TmpDownloadPackage");

        for (const std::string* pFolder : {&m_RootFolders.strTemp, &m_RootFolders.strAbsBlfTemp})
            if (CreateFolder(*pFolder) != 1 && m_szStartupProblem.empty())
                m_szStartupProblem = "Create folder " + *pFolder + " failed: " + std::strerror(errno);
        if (m_szStartupProblem.empty())
        {
            if (gBinFile.Open("wb", m_RootFolders.strTemp.c_str()) != 1)
                m_szStartupProblem = "Creating " + m_RootFolders.strTemp + "/BinFile.bin failed.";
            gBinFile.CloseFile();
            m_RootFolders.strContainer = gBinFile.GetPath();
        }
        if (m_RootFolders.strRoot.empty() && m_szStartupProblem.empty())
            m_szStartupProblem = "No temporary folder could be made.";
    }
    catch (...)
    {
        m_szStartupProblem = "Preparing the temporary folders failed.";
    }
    if (!m_szStartupProblem.empty())
        PrintError("%s\n", m_szStartupProblem.c_str());
}

void CZUV_QEX::RequireStartup() const
{
    if (!m_szStartupProblem.empty())
        throw CZUVQEXexception::Format("The engine's temporary files are not ready (%s): nothing is written.",
                                       m_szStartupProblem.c_str());
}

void CZUV_QEX::RequireOwnProcess()
{
    const int64_t nSelf = static_cast<int64_t>(getpid());
    if (nSelf == m_nOwnerProcess)
        return;
    // A forked child: the root, its claim and the records' trees are the parent's. The child forgets
    // them without touching a file (closing its copy of the claim's descriptor leaves the parent's lock,
    // which the parent's own descriptor holds) and makes a root of its own.
    if (m_nTreeVisits != 0)
        throw CZUVQEXexception::Format("An entry cannot run in a process forked inside another entry (by %lld).",
                                       static_cast<long long>(m_nOwnerProcess));
    for (const auto& held : m_RecordTrees)
        m_InheritedRecords.insert(held.first);
    m_RecordTrees.clear();
    m_RootClaim.Release();
    m_strRootNote = "process " + std::to_string(nSelf) + " forked from process " + std::to_string(m_nOwnerProcess);
    m_nOwnerProcess = nSelf;
    ResetInstance();
    StartFolders();
}

bool CZUV_QEX::IsInheritedRecord(const InstanceParams* pRecord) const
{
    return m_InheritedRecords.count(pRecord) != 0;
}

namespace
{
// The line for a dead root: a forked child's (its claim's note says whose) or a killed run's.
std::string DeadRootLine(const std::string& sPath, const std::string& sNote)
{
    if (sNote.empty())
        return "Removed the temporary folder " + sPath + ", which a killed run left.\n";
    return "Removed the temporary folder " + sPath + ", which " + sNote +
           " left when it ended without its exit handlers (_exit) or was killed.\n";
}
}  // namespace

void CZUV_QEX::RemoveDeadChildRoots() noexcept
{
    try
    {
        if (!m_bPrivateRoot || m_strProcessRoot.empty())
            return;
        const std::string sSuffix = " forked from process " + std::to_string(m_nOwnerProcess);
        const DeadFolderLine childOnly = [&](const std::string& sPath, const std::string& sNote) {
            if (sNote.size() <= sSuffix.size() || sNote.compare(sNote.size() - sSuffix.size(), sSuffix.size(), sSuffix) != 0)
                return std::string();
            return DeadRootLine(sPath, sNote);
        };
        RemoveDeadClaimedFolders(FolderOfPath(m_strProcessRoot), TEMP_ROOT_PREFIX, nullptr, std::string(), nullptr,
                                 childOnly);
    }
    catch (...)
    {
    }
}

bool CZUV_QEX::MakePrivateRoot(const std::string& sParent, std::string& sRoot)
{
    std::error_code ec;
    std::string sFolder = sParent;
    if (sFolder[0] != '/')
    {
        const std::filesystem::path absolute = std::filesystem::absolute(sFolder, ec);
        if (ec)
        {
            errno = ec.value();
            return false;
        }
        sFolder = absolute.lexically_normal().string();
        if (sFolder.back() != '/')
            sFolder += '/';
    }
    if ((sFolder + TEMP_ROOT_TEMPLATE).size() > MAX_PATH_TEXT)
    {
        errno = ENAMETOOLONG;
        return false;
    }
    // Only a root that a dead claim names is a killed run's (or a forked child's that ended at _exit): a
    // user's folder of the same name form is never entered, whatever it holds (an earlier version's lock
    // file in it too).
    RemoveDeadClaimedFolders(sFolder, TEMP_ROOT_PREFIX, nullptr, std::string(), nullptr, &DeadRootLine);
    // Held from before the claim until the interrupt clean-up knows the root, so that a signal between
    // the two ends the run only once the root is recorded, and its clean-up removes both.
    InterruptCleanup::CSignalsHeld held;
    CClaimFile claim;
    std::string sMade;
    if (!MakeClaimedFolder(sFolder, TEMP_ROOT_PREFIX, claim, sMade, false, m_strRootNote))
        return false;
    if (!CheckFolderWritable(sMade, true))
    {
        const int nError = errno;
        RemoveClaimedFolder(sMade, claim);
        errno = nError;
        return false;
    }
    m_RootClaim = std::move(claim);
    sRoot = sMade;
    InterruptCleanup::RecordTemporaryTree(sRoot, m_RootClaim.Path());
    return true;
}

void CZUV_QEX::AddOwnFoldersTo(CRunPlan& plan) const
{
    if (m_bPrivateRoot)
    {
        plan.AddOwnedFolder(m_strProcessRoot);
        plan.AddOwnedFile(m_RootClaim.Path(), "claim of the temporary folder");
        return;
    }
    const std::string& strRoot = m_strProcessRoot;
    for (const char* pszFolder : {"/temp", "/AbsBlfTemp", "/TempSplit", "/TmpDownloadPackage"})
        plan.AddOwnedFolder(strRoot + pszFolder);
    // The records' trees, and the one a record may claim next.
    for (unsigned n = 1; n <= m_RecordTrees.size() + 1; ++n)
        plan.AddOwnedFolder(RecordTreeFolder(n));
}

void CZUV_QEX::MakeTempRoot()
{
    const char* pszTmpDir = std::getenv("TMPDIR");
    std::string sParent = (pszTmpDir != nullptr && *pszTmpDir != '\0') ? pszTmpDir : "/tmp/";
    if (sParent.back() != '/')
        sParent += '/';
    std::string sRoot;
    if (MakePrivateRoot(sParent, sRoot))
    {
        m_RootFolders.strRoot = sRoot;
        m_bPrivateRoot = true;
        PrintLog("Using temporary directories under %s\n", m_RootFolders.strRoot.c_str());
        return;
    }
    // No private root under the temporary folder: make one under the program's folder instead, and say
    // so, for the user who looks for it under TMPDIR.
    const std::string sCause = std::strerror(errno);
    const std::string sTried = sParent.size() > 1 ? sParent.substr(0, sParent.size() - 1) : sParent;
    std::string sProgramFolder = GetExecutableFolder();
    if (sProgramFolder.empty())
        sProgramFolder = GetCurrentFolder();
    if (!sProgramFolder.empty() && MakePrivateRoot(sProgramFolder + "/", sRoot))
    {
        m_RootFolders.strRoot = sRoot;
        m_bPrivateRoot = true;
        PrintLog("Using temporary directories under %s, beside the program: none could be made under %s (%s)\n",
                 m_RootFolders.strRoot.c_str(), sTried.c_str(), sCause.c_str());
        return;
    }
    const std::string sThereCause = std::strerror(errno);
    m_RootFolders.strRoot = sProgramFolder;
    m_bPrivateRoot = false;
    if (!sProgramFolder.empty())
        PrintLog("Using temporary directories in the program's folder %s: no folder of their own could be made "
                 "under %s (%s) nor there (%s)\n",
                 m_RootFolders.strRoot.c_str(), sTried.c_str(), sCause.c_str(), sThereCause.c_str());
}

CZUV_QEX::~CZUV_QEX()
{
    // A forked child of the process that made the tree (a host's worker leaving with exit()) leaves
    // it to its parent. The tree stays recorded while it goes, so that a signal meanwhile ends the run
    // only once the interrupt clean-up has removed the rest of it and its claim.
    if (static_cast<int64_t>(getpid()) == m_nOwnerProcess)
    {
        RemoveOwnFolders();
        RemoveDeadChildRoots();
    }
    if (m_bPrivateRoot)
        InterruptCleanup::ForgetTemporaryTree(Folders().strRoot);
    ResetInstance();
}

void CZUV_QEX::RemoveOwnFolders() noexcept
{
    try
    {
        if (m_bOwnAbsBlfTempFolder)
            DeleteTempFolder(Folders().strAbsBlfTemp);
        if (m_bOwnTempFolder)
            DeleteTempFolder(Folders().strTemp);
        if (m_bOwnTempSplitFolder)
            DeleteTempFolder(Folders().strTempSplit);
        if (!Folders().strPackage.empty() && m_bOwnTmpDownloadPackageFolder)
            DeleteTempFolder(Folders().strPackage);
        RemoveRecordTrees();
        // Only a root this engine made is removed; the program's own folder never is. The root goes
        // first and its claim last, so a run killed meanwhile leaves the claim that names what is left.
        if (m_bPrivateRoot && !Folders().strRoot.empty() && Folders().strRoot != GetExecutableFolder())
        {
            RemoveClaimedFolder(Folders().strRoot, m_RootClaim);
            // Nothing an output depends on is in it any more: said, not failed.
            if (PathExists(Folders().strRoot))
                PrintLog("Warning: the temporary folder %s could not be removed; remove it by hand.\n",
                         Folders().strRoot.c_str());
        }
    }
    catch (...)
    {
    }
}

void CZUV_QEX::ResetInstance()
{
    m_nPlatformId = PLATFORM_UNKNOWN;
    m_bResetBBT = m_bTrusted = m_bSkipTimBuilder = m_bSDTIM = 0;
    m_bFbfSupplied = 0;
    m_bDownloadMode = 0;
    m_nEraseAllFlash = 0;
    m_nProductionMode = 0;
    m_bTimhIncluded = m_bRecoveryTimhIncluded = m_bTimhInPartition3 = 0;
    m_bTimhInMainList = m_bTimhInRecoveryList = 0;
    m_bUploadMode = 0;
    m_bVendorDdrPresent = m_bNandImageListPresent = m_bHasEmmcImageList = 0;
    m_pFbfSets = nullptr;
    m_bDtimPresent = 0;
    m_bBbcsEnabled = m_bCrcsEnabled = 0;

    m_TimDescriptor.Reset();
    m_DkbTimDescriptor.Reset();
    m_MainTimDescriptor.Reset();
    m_RecoveryTimDescriptor.Reset();
    m_Partition3TimDescriptor.Reset();
    m_NtimDescriptor.Reset();
    m_ConversionDescriptor.Reset();
    m_DtimDescriptor.Reset();

    m_BlfHeaderInfo.WtmFile.clear();
    m_BlfHeaderInfo.TziiFile.clear();
    m_VendorTimFiles.clear();
    m_szFbfFile.clear();
    m_szBlfFile.clear();
    m_nFbfFileCount = 0;
    m_MissingEnabledImages.clear();
    EndFbfOutputFolder();
    m_bHoldStagedFbfSet = false;

    DeleteAll(m_FbfList);
    DeleteAll(m_EraseOnlyAreas);
    DeleteAll(m_DtimList);
    DeleteAll(m_DtimImageList);
    DeleteAll(m_DkbList);
    DeleteAll(m_MainTimList);
    DeleteAll(m_RecoveryTimList);
    DeleteAll(m_Partition3TimList);
    DeleteAll(m_DdrVariants);
    DeleteAll(m_EmmcVariants);
    DeleteAll(m_DdrEmmcVariants);
    delete m_pStaticImages;
    m_pStaticImages = nullptr;
    DeleteAll(m_VendorTimGroups);
    m_ObmTimSources.clear();
    m_nSplitImageNumber = 0;
}

void CZUV_QEX::ClearSkipTimBuilder()
{
    m_bSkipTimBuilder = 0;
    m_BlfHeaderInfo.SkipTimBuilder = false;
    m_BlfParser.m_BlfHeaderInfo.SkipTimBuilder = false;
}

void CZUV_QEX::SetBlfAbsolutePath(const char* pszBlfPath)
{
    if (pszBlfPath != nullptr && *pszBlfPath != '\0' && FileExists(pszBlfPath))
        m_BlfParser.SetAbsolutePath(pszBlfPath);
}

bool CZUV_QEX::ClearStringPairList()
{
    DeleteAll(m_EraseOnlyAreas);
    return true;
}
