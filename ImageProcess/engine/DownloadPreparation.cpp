// The temp folder of a download: the BLF processed and checked, then every header and image the
// download engine needs, written into the temp folder's BinFile.bin.

#include <cstdio>

#include "BinFile.h"
#include "HeaderTables.h"
#include "FolderCommands.h"
#include "ProgramOutput.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
// Opens the container to continue it; a container that cannot be opened stops the preparation.
void ContinueContainer()
{
    if (!gBinFile.Open("rb+"))
        throw CZUVQEXexception::Format("Open %s failed", gBinFile.GetPath().c_str());
}
}  // namespace

void CZUV_QEX::StartContainer()
{
    gBinFile.CloseFile();  // a container left open by a failed run is closed, not leaked
    gBinFile.Reset();
    if (gBinFile.Open("wb", Folders().strTemp.c_str()) != 1)
        throw CZUVQEXexception::Format("Open %s failed", gBinFile.GetPath().c_str());
    Folders().strContainer = gBinFile.GetPath();
    gBinFile.CloseFile();
}

bool CZUV_QEX::PreTempForDownload(const std::string& strBlf)
{
    PrintLog("\nPreTempForDownload....\n");
    RequireFolder(Folders().strTemp);
    if (!m_bUseAbsBlfCopy)
        DeleteTempFolder(Folders().strAbsBlfTemp);
    RequireFolder(Folders().strAbsBlfTemp);
    m_szInputBlfFile = strBlf;
    if (!ProcessBLF(strBlf, true, true))
        ThrowProcessBlfFailed(strBlf);
    RefuseMissingEnabledImages();
    if (!m_bFbfSupplied)
        RefuseTimhImagesNoTimTakes();
    CheckDdrFlashMapConfig();
    if (!CheckTimIncludedImgEnableState())
    {
        PrintError("\nCheckTimIncludedImgEnableState failed\n");
        throw CZUVQEXexception("CheckTimIncludedImgEnableState failed");
    }
    if (!CheckFlashImagelistcfg())
    {
        PrintError("\nCheckEmmcImagelistcfg failed\n");
        throw CZUVQEXexception("CheckFlashImagelistcfg failed");
    }
    // A given FBF file is bound to the BLF before anything is built or signed for it.
    if (m_bFbfSupplied)
        RequireSuppliedFbfOfBlf();
    else if (m_bSkipTimBuilder)
        RequireBootTimOfBlf(std::string(), std::string());

    StartContainer();
    ContinueContainer();
    if (!PrepareImgData())
    {
        PrintError("\nPrepareImgData failed\n");
        throw CZUVQEXexception("PrepareImgData failed");
    }
    ContinueContainer();
    if (!CreateFBFBin(nullptr))
        throw CZUVQEXexception("CreateFBFBin failed and return");
    PrintLog("Successfully to generate FBF bin file\n");
    if (!CreateNTIMForFBF())
    {
        PrintError("Create NTIM For FBF failed and return \n");
        throw CZUVQEXexception("Create NTIM For FBF failed and return");
    }
    PrintLog("Successfully to prepare temp folder file for zorvo download\n");
    std::fflush(stdout);
    if (!gBinFile.WriteDirectory())
        throw CZUVQEXexception::Format("Write the directory of %s failed", gBinFile.GetPath().c_str());
    gBinFile.CloseFile();
    return true;
}

bool CZUV_QEX::PrepareImgData()
{
    PrintLog("preparing image data.....\n\n");
    PrintLog("Platform is %s.....\n\n", PlatformName(m_nPlatformId));
    ContinueContainer();
    if (!m_bFbfSupplied && !PrepareFBFList())
    {
        PrintError("Prepare FBF list failed!\n");
        throw CZUVQEXexception("Prepare FBF list failed!\n");
    }
    if (!GenerateDKBTim())
    {
        PrintError("GenerateDKBTim return false\n");
        throw CZUVQEXexception("GenerateDKBTim failed");
    }
    ContinueContainer();
    if (!GenerateTIMImgBin())
        throw CZUVQEXexception("GenerateTIMImgBin failed because of\n");
    if (!m_bFbfSupplied)
        RefuseEmptyTimhImages();
    PrintLog("Complete to prepare image data.....\n\n");
    std::fflush(stdout);
    gBinFile.CloseFile();
    return true;
}
