// Temp-folder TIM and FBF entries: the TIM headers, DKB and TZII images of a BLF left in the engine's
// temporary folder for a caller's own download or packaging step.

#include "TempFolderEntries.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ClaimedFolder.h"
#include "EntryWrapper.h"
#include "AbsolutePath.h"
#include "FileCopy.h"
#include "FileIdentity.h"
#include "FolderCommands.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "SignalsHeld.h"
#include "ImageBuilder.h"
#include "ImageDescription.h"
#include "InterruptCleanup.h"
#include "LocalInstanceParams.h"
#include "RunCommit.h"
#include "RunPlan.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX_API.h"

namespace
{
namespace fs = std::filesystem;

// The TIMH file GenerateTim wrote: the path in the TIMH TIM's own list, which follows a redirection of
// an unwritable TIM folder into the temp folder.
std::string WrittenTimhPath(CZUV_QEX& engine, const CImageDescription& image)
{
    for (const CImageDescription* pTimh : engine.m_MainTimDescriptor.ImagesList())
        if (pTimh->ImageId() == "TIMH")
            return pTimh->ImageFilePath();
    return image.ImageFilePath();
}

bool GenerateToTemp(const std::string& strBlf, std::string& strTimHeader, std::string& strDkb, std::string& strTzii)
{
    CZUV_QEX& engine = g_Engine;
    // From a fresh state, as every entry begins: an earlier call that failed (PrepareDownloadWithFBF's
    // supplied FBF among others) would otherwise keep this one from building its TIMs.
    engine.ResetInstance();
    engine.SetDownloadMode(true);
    // The BLF's relative files (a hot-fix patch) are this BLF's, not those of the last call's BLF.
    engine.m_szInputBlfFile = strBlf;
    std::string strPath = strBlf;
    if (!CheckPathLength(strPath) || !SetAbsolutePath(strPath, false))
        return false;
    if (!engine.ProcessBLF(strPath, true, true))
        CZUV_QEX::ThrowProcessBlfFailed(strPath);
    engine.RefuseTimhImagesNoTimTakes();
    if (!engine.GenerateTim())
    {
        PrintLog("\nGenerateTim failed\n");
        throw CZUVQEXexception("GenerateTim failed");
    }
    engine.RefuseEmptyTimhImages();
    const std::string strTimOut = engine.GetTempRoot() + "/temp/TimHeader.bin";
    const std::string strDkbOut = engine.GetTempRoot() + "/temp/DKB.bin";
    const std::string strTziiOut = engine.GetTempRoot() + "/temp/TZII.bin";
    // Copied before anything is assigned, so a failure leaves the caller's texts as they were.
    std::list<CImageDescription*> images = engine.m_TimDescriptor.ImagesList();
    CImageBuilder builder(0);
    bool bTim = false, bDkb = false, bTzii = false;
    bool bWritten = true;
    for (const CImageDescription* pImage : images)
    {
        if (pImage->TimIncluded() != 1)
            continue;
        const std::string& strId = pImage->ImageId();
        if (strId == "TIMH")
        {
            bWritten = bWritten && CopyFile(WrittenTimhPath(engine, *pImage), strTimOut);
            bTim = true;
        }
        else if (strId == "OBMI")
        {
            bWritten = bWritten && builder.PrependIDEx(pImage->ImageFilePath().c_str(), strDkbOut.c_str(), "DKBI");
            bDkb = true;
        }
        else if (strId == "TZII")
        {
            bWritten = bWritten && builder.PrependIDEx(pImage->ImageFilePath().c_str(), strTziiOut.c_str(), "TZII");
            bTzii = true;
        }
    }
    if (!bWritten)
        return false;
    if (bTim)
        strTimHeader = strTimOut;
    if (bDkb)
        strDkb = strDkbOut;
    if (bTzii)
        strTzii = strTziiOut;
    engine.ClearStringPairList();
    engine.ResetInstance();
    return true;
}

bool RefuseTarget(const std::string& strTarget, const std::string& strReason)
{
    PrintError("Target folder %s is not replaced: %s.\n", strTarget.c_str(), strReason.c_str());
    return false;
}

// The staging folder beside the target: the prefix and six characters.
const char kStagingPrefix[] = ".fbf-prep-";

// The staging folder of one replacement, proven live by its claim and removed with all it holds.
class CStaging
{
public:
    CStaging() = default;
    CStaging(const CStaging&) = delete;
    CStaging& operator=(const CStaging&) = delete;
    ~CStaging() { Remove(std::string()); }
    // Removes the folder, then its claim; when the folder stays, so does its claim (the next call removes
    // both), and with strTarget given a line says so (the lines of this entry name the target, never its
    // staging folder).
    void Remove(const std::string& strTarget)
    {
        if (m_strPath.empty())
            return;
        if (!RemoveClaimedFolder(m_strPath, m_claim) && !strTarget.empty())
            PrintLog("Warning: removing a staging folder beside %s failed: %s; the next call removes it.\n",
                     strTarget.c_str(), std::strerror(errno != 0 ? errno : EIO));
        InterruptCleanup::ForgetStagingTree(m_strPath);
        m_strPath.clear();
    }
    // Made beside the target, known to the plan, the interrupt clean-up and the program output (which
    // shows a path inside it as the same path beside it: the staged folder carries the target's name).
    bool Make(const std::string& strFolder, CRunPlan* pPlan)
    {
        InterruptCleanup::CSignalsHeld held;
        if (!MakeClaimedFolder(strFolder, kStagingPrefix, m_claim, m_strPath, true))
            return false;
        InterruptCleanup::RecordStagingTree(m_strPath, m_claim.Path());
        ShowStagedPathsAs(m_strPath, strFolder);
        if (pPlan != nullptr)
            pPlan->AddOwnedFolder(m_strPath);
        return true;
    }
    const std::string& Path() const { return m_strPath; }

private:
    std::string m_strPath;
    CClaimFile m_claim;
};

// The target as the file system finds it: its folder resolved (links, "..", "//"), its own name kept,
// so a link at the target itself is still seen (and refused) while a linked folder above it is followed.
bool ResolveTarget(const std::string& strTarget, std::string& strResolved)
{
    std::string strTrimmed = strTarget;
    while (strTrimmed.size() > 1 && strTrimmed.back() == '/')
        strTrimmed.pop_back();
    const size_t nSlash = strTrimmed.rfind('/');
    const std::string strName = strTrimmed.substr(nSlash + 1);
    const std::string strFolder = nSlash == 0 ? "/" : strTrimmed.substr(0, nSlash);
    const bool bStep = strName.empty() || strName == "." || strName == "..";
    std::error_code ec;
    const fs::path resolved = fs::canonical(bStep ? strTrimmed : strFolder, ec);
    if (ec)
        return RefuseTarget(strTarget, std::string(bStep ? "it" : "its folder") + " cannot be found: " + ec.message());
    strResolved = bStep ? resolved.string() : (resolved / strName).string();
    return true;
}

// After the preparation, when every file the run reads is known: none may lie in the target, which goes.
bool HoldsNoInput(const std::string& strTarget, const CRunInputs& inputs)
{
    const FileIdentity target = IdentifyPath(strTarget);
    if (const std::string* pInput = inputs.FindBelow(target))
        return RefuseTarget(strTarget, "it holds " + IdentifyPath(*pInput).sResolved + ", an input of this run");
    return true;
}

bool PrepareFbfFiles(const char* pszBlf, const char* pszTarget)
{
    if (pszBlf == nullptr || pszTarget == nullptr)
    {
        PrintError("Input Arguments error.\n");
        return false;
    }
    std::string strBlf = pszBlf;
    std::string strGiven = pszTarget;
    std::string strTarget;
    if (!CheckPathLength(strBlf) || !CheckPathLength(strGiven) || !SetAbsolutePath(strBlf, false) ||
        !SetAbsolutePath(strGiven, false) || !ResolveTarget(strGiven, strTarget))
        return false;
    // What a killed replacement left beside the target is put right before the target is judged.
    if (!CRunCommit::Recover(fs::path(strTarget).parent_path().string()))
        return RefuseTarget(strTarget, "what an interrupted run left beside it cannot be put right");
    if (!IsReplaceableTarget(strTarget, strBlf))
        return false;
    CZUV_QEX& engine = g_Engine;
    LocalInstanceParams record;
    // Prepared away from the files a live caller's record names.
    CRecordTreeScope tree(&record.params, CZUV_QEX::ETreeUse::Own);
    engine.ResetInstance();
    CAttachedRecord<InstanceParams> attached(engine.m_pInstanceParams, &record.params);
    engine.SetDownloadMode(true);
    const bool bPrepared = engine.PreTempForDownload(strBlf);
    if (!bPrepared)
    {
        PrintLog("Failed to prepare fbf files\n");
        return false;
    }
    PrintLog("Complete to prepare fbf files for download\n");
    const CRunInputs inputs = engine.RunInputs({strBlf});
    if (!HoldsNoInput(strTarget, inputs))
        return false;
    inputs.RefuseOutput(strTarget, "target folder");
    engine.ResetInstance();
    return ReplaceFolderWith(engine.Folders().strTemp, strTarget);
}
}  // namespace

bool GenerateTimToTemp(const std::string& strBlf, std::string& strTimHeader, std::string& strDkb, std::string& strTzii)
{
    return RunExportedEntry(false, [&]() { return GenerateToTemp(strBlf, strTimHeader, strDkb, strTzii); });
}

bool PrepareFbfFilesForDownload(const char* pszBlf, const char* pszTarget)
{
    return RunExportedEntry(EUnknownExceptionText::UnknownError, false,
                            [&]()
                            {
                                CEntryPlan plan;
                                g_Engine.RequireStartup();
                                return PrepareFbfFiles(pszBlf, pszTarget);
                            });
}

bool IsReplaceableTarget(const std::string& strTarget, const std::string& strBlf)
{
    const fs::path target = fs::path(strTarget).lexically_normal();
    if (target == target.root_path() || target.filename().empty())
        return RefuseTarget(strTarget, "it is a root");
    // The engine's own folders are replaced and removed by the run: never the target, nor around it.
    const std::string strRoot = g_Engine.GetTempRoot();
    const FileIdentity rootId = IdentifyPath(strRoot);
    if (!strRoot.empty() && IsBelowFolder(target.string(), rootId))
        return RefuseTarget(strTarget, "it is inside the engine's temporary folder " + strRoot);
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(target, ec);
    if (status.type() == fs::file_type::not_found)
        return true;
    const FileIdentity targetId = IdentifyPath(target.string());
    if (!strRoot.empty() && rootId.bExists && (targetId == rootId || IsBelowFolder(strRoot, targetId)))
        return RefuseTarget(strTarget, "it is or holds the engine's temporary folder " + strRoot);
    if (ec || status.type() != fs::file_type::directory)
        return RefuseTarget(strTarget, "it is not a folder");
    bool bHasBinFile = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(target, ec))
    {
        if (!fs::is_regular_file(entry.symlink_status(ec)))
            return RefuseTarget(strTarget, "it holds more than regular files");
        bHasBinFile = bHasBinFile || entry.path().filename() == "BinFile.bin";
    }
    if (ec)
        return RefuseTarget(strTarget, "it cannot be read");
    if (!bHasBinFile)
        return RefuseTarget(strTarget, "it holds no BinFile.bin of an earlier preparation");
    if (IsBelowFolder(strBlf, targetId))
        return RefuseTarget(strTarget, "it holds the BLF " + IdentifyPath(strBlf).sResolved);
    return true;
}

bool ReplaceFolderWith(const std::string& strSource, const std::string& strTarget)
{
    const fs::path target = fs::path(strTarget).lexically_normal();
    const std::string strFolder = target.parent_path().string();
    CRunPlan* pPlan = CRunPlan::Active();
    // A live run holds its staging folder's claim while it stages.
    RemoveDeadClaimedFolders(strFolder, kStagingPrefix, "run", strTarget);
    // Staged beside the target, so that the commit renames on one file system.
    const std::string strName = target.filename().string();
    if (!CheckPathLength(strFolder + "/" + kStagingPrefix + "XXXXXX/" + strName))
        return false;
    CStaging staging;
    if (!staging.Make(strFolder, pPlan))
    {
        PrintError("Folder %s cannot be replaced: a folder beside it cannot be made: %s\n", strTarget.c_str(),
                   std::strerror(errno));
        return false;
    }
    const std::string strStaged = staging.Path() + "/" + strName;
    PrintLog("Rename folder %s to %s\n", strSource.c_str(), strTarget.c_str());
    std::string strError;
    if (!MovePathQuietly(strSource, strStaged, strError))
    {
        PrintError("Folder %s cannot be replaced: the prepared folder did not move: %s\n", strTarget.c_str(),
                   strError.c_str());
        return false;
    }
    if (pPlan != nullptr)
        pPlan->AddOutput(strTarget, "target folder");
    CRunCommit commit;
    commit.Replace(strStaged, strTarget);
    if (!commit.Apply())
    {
        PrintError("Folder %s cannot be replaced: it is as it was.\n", strTarget.c_str());
        return false;
    }
    errno = 0;
    staging.Remove(strTarget);
    PrintLog("Successfully to move folder %s to %s\n", strSource.c_str(), strTarget.c_str());
    return true;
}
