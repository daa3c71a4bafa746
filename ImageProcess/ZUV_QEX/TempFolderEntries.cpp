// Temp-folder TIM and FBF entries: the TIM headers, DKB and TZII images of a BLF left in the engine's
// temporary folder for a caller's own download or packaging step.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "EntryWrapper.h"
#include "FileHelpers.h"
#include "LocalInstanceParams.h"
#include "ImageBuilder.h"
#include "ImageDescription.h"
#include "ShellCommands.h"
#include "TempFolderEntries.h"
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
    engine.SetDownloadMode(true);
    std::string strPath = strBlf;
    if (!CheckPathLength(strPath) || !SetAbsolutePath(strPath, false))
        return false;
    if (!engine.ProcessBLF(strPath, true, true))
        throw CZUVQEXexception("ProcessBLF failed for some enable image is not exist ");
    if (!engine.GenerateTim())
    {
        PrintLog("\nGenerateTim failed\n");
        throw CZUVQEXexception("GenerateTim failed");
    }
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

bool RefuseTarget(const std::string& strTarget, const char* pszReason)
{
    PrintError("Target folder %s is not replaced: %s.\n", strTarget.c_str(), pszReason);
    return false;
}

bool PrepareFbfFiles(const char* pszBlf, const char* pszTarget)
{
    if (pszBlf == nullptr || pszTarget == nullptr)
    {
        PrintError("Input Arguments error.\n");
        return false;
    }
    std::string strBlf = pszBlf;
    std::string strTarget = pszTarget;
    if (!CheckPathLength(strBlf) || !CheckPathLength(strTarget) || !SetAbsolutePath(strBlf, false) ||
        !SetAbsolutePath(strTarget, false))
        return false;
    if (!IsReplaceableTarget(strTarget, strBlf))
        return false;
    CZUV_QEX& engine = g_Engine;
    LocalInstanceParams record;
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
    engine.ResetInstance();
    return ReplaceFolderWith(engine.m_szTempFolder, strTarget);
}
}  // namespace

bool GenerateTimToTemp(const std::string& strBlf, std::string& strTimHeader, std::string& strDkb, std::string& strTzii)
{
    return RunExportedEntry(false, [&]() { return GenerateToTemp(strBlf, strTimHeader, strDkb, strTzii); });
}

bool PrepareFbfFilesForDownload(const char* pszBlf, const char* pszTarget)
{
    return RunExportedEntry(EUnknownExceptionText::UnknownError, false,
                            [&]() { return PrepareFbfFiles(pszBlf, pszTarget); });
}

bool IsReplaceableTarget(const std::string& strTarget, const std::string& strBlf)
{
    const fs::path target = fs::path(strTarget).lexically_normal();
    if (target == target.root_path() || target.filename().empty())
        return RefuseTarget(strTarget, "it is a root");
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(target, ec);
    if (status.type() == fs::file_type::not_found)
        return true;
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
    if (fs::equivalent(fs::path(strBlf).parent_path(), target, ec))
        return RefuseTarget(strTarget, "it holds the BLF");
    return true;
}

bool ReplaceFolderWith(const std::string& strSource, const std::string& strTarget)
{
    const fs::path target = fs::path(strTarget).lexically_normal();
    std::string strTemplate = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    if (!CheckPathLength(strTemplate + "/old"))
        return false;
    std::vector<char> buffer(strTemplate.begin(), strTemplate.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
    {
        PrintError("Folder beside %s cannot be made.\n", strTarget.c_str());
        return false;
    }
    const fs::path staging(buffer.data());
    const fs::path staged = staging / "new";
    const fs::path old = staging / "old";
    std::error_code ec;
    bool bDone = MoveFolder(strSource, staged.string());
    if (bDone && fs::exists(fs::symlink_status(target, ec)))
    {
        fs::rename(target, old, ec);
        bDone = !ec;
    }
    if (bDone)
    {
        fs::rename(staged, target, ec);
        if (ec)
        {
            std::error_code back;
            if (fs::exists(fs::symlink_status(old, back)))
                fs::rename(old, target, back);
            bDone = false;
        }
    }
    if (!bDone)
        PrintError("Folder %s cannot be replaced: %s\n", strTarget.c_str(),
                   ec ? ec.message().c_str() : "the prepared folder did not move");
    else
        PrintLog("Successfully to move folder %s to %s\n", strSource.c_str(), strTarget.c_str());
    fs::remove_all(staging, ec);
    return bDone;
}
