// tarnwick modes 1, 4 and 5: the TIM without signature for an outside signing device.

#include <algorithm>
#include <string>
#include <vector>

#include "CommandLineModeSupport.h"
#include "CommandLineModes.h"
#include "FileIdentity.h"
#include "FileSize.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ImageDescription.h"
#include "RunPlan.h"
#include "Key.h"
#include "TimDescriptor.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

using ModeSupport::KeyFileKind;

namespace
{
// The paths every TIM-without-signature mode takes, resolved in the modes' order: output, BLF, key file.
struct TimNoDsPaths
{
    std::string strOutput;
    std::string strBlf;
    std::string strKeyFile;  // empty when none was given
};

// Also refuses an output in a folder that is not there, and one that names the BLF, the key file or one
// of the further inputs.
TimNoDsPaths ResolveTimNoDsPaths(const char* pszTimNoDSFile, const char* pszBlfFile, const char* pszKeyFile,
                                 const std::vector<std::string>& furtherInputs = {})
{
    TimNoDsPaths paths;
    paths.strOutput = ModeSupport::ResolveOutputPath(pszTimNoDSFile, "TIM output file");
    // An absolute path too: the builder's own failure would not name it.
    ModeSupport::RequireOutputFolder(paths.strOutput);
    paths.strBlf = ModeSupport::ResolveInputPath(pszBlfFile, "blf file");
    if (pszKeyFile != nullptr && pszKeyFile[0] != '\0')
        paths.strKeyFile = ModeSupport::ResolveInputPath(pszKeyFile, "key file");
    std::vector<std::string> inputs{paths.strBlf, paths.strKeyFile};
    inputs.insert(inputs.end(), furtherInputs.begin(), furtherInputs.end());
    ModeSupport::RefuseOverwritingInput(paths.strOutput, "TIM output file", inputs);
    return paths;
}

// The FBF TIM lists one set, FBF_h.bin or FBF0_h.bin to FBF9_h.bin: the sets an eMMC board with images
// per eMMC size gives are written under their size's prefix, which it cannot list (another flash reads
// no eMMC list). Refused before any FBF file is written, naming the BLF's keys behind them.
void RefuseEmmcSizeSets(const CZUV_QEX& engine, const std::string& strBlf)
{
    if (!engine.m_bHasEmmcImageList || engine.m_nFlashType != FLASH_TYPE_EMMC)
        return;
    throw CZUVQEXexception::Format(
        "The BLF %s gives images per eMMC size ([EMMC_Images_list_Property], Number_of_EMMCTypes = %zu): mode 5 "
        "makes the FBF files of one eMMC size, whose FBF TIM lists only FBF_h.bin or FBF0_h.bin to FBF9_h.bin. "
        "Give mode 5 a BLF of one size, its images in [Image_List] and no [EMMC_Images_list_Property] section.",
        strBlf.c_str(), engine.m_BlfParser.m_EmmcTypeList.size());
}

// What the FBF TIM is made from must be there before any FBF file is written: images in the BLF
// and a TIMH image that holds a TIM. Mode 5 builds no TIM, so without SkipTimBuilder the reader's
// empty stand-in for the TIMH file would be packed as the boot TIM.
void RefuseFbfTimWithoutTim(CZUV_QEX& engine, const std::string& strBlf)
{
    const int32_t nImages = static_cast<int32_t>(engine.m_TimDescriptor.TimHeader()->NumImages);
    if (nImages <= 0)
        throw CZUVQEXexception::Format("Number_of_Images is %d in %s: the FBF TIM needs at least the TIMH image "
                                       "of TIM-included type 1.",
                                       nImages, strBlf.c_str());
    const CImageDescription* pTimh = nullptr;
    for (const CImageDescription* p : engine.m_TimDescriptor.ImagesList())
        if (p->ImageEnable() && p->ImageId() == "TIMH" && p->TimIncluded() == 1)
        {
            pTimh = p;
            break;
        }
    if (pTimh == nullptr)
        throw CZUVQEXexception::Format("The BLF %s has no enabled TIMH image of TIM-included type 1: the FBF TIM is "
                                       "made from it.",
                                       strBlf.c_str());
    engine.RefuseTimhImagesNoTimTakes();
    for (const CImageDescription* p : engine.m_TimDescriptor.ImagesList())
        if (p->ImageEnable() && p->ImageId() == "TIMH" && GetFileSizeOrZero(p->ImageFilePath()) == 0)
        {
            if (engine.m_bSkipTimBuilder)
                throw CZUVQEXexception::Format("The TIMH image %s holds no TIM: the file the BLF names is missing "
                                               "or empty.",
                                               engine.BlfNamedImagePath(*p).c_str());
            throw CZUVQEXexception::Format(
                "The TIMH image %s holds no TIM: mode 5 builds no TIM before it packs the FBF files. Set "
                "SkipTimBuilder = 1 in the BLF (with -k for the key) to pack the TIM file the BLF names.",
                engine.BlfNamedImagePath(*p).c_str());
        }
}

// Mode 6 makes Dkb.bin only of an OBM image in the boot TIM: a DKB TIM whose DKBI record stands for another
// is refused there, after the HSM has signed it. Said here, where the board is first taken.
void SayObmOutsideBootTim(CZUV_QEX& engine)
{
    const auto isDkbi = [](const CImageDescription* p) { return p->ImageId() == "DKBI"; };
    if (std::none_of(engine.m_DkbList.begin(), engine.m_DkbList.end(), isDkbi))
        return;
    const CImageDescription* pOutside = nullptr;
    for (const CImageDescription* p : engine.m_TimDescriptor.ImagesList())
    {
        if (p->ImageId() != "OBMI")
            continue;
        if (p->TimIncluded() == 1)
            return;
        if (pOutside == nullptr)
            pOutside = p;
    }
    if (pOutside != nullptr)
        PrintLog("The OBM image %s has Tim_Included = %d: it is not in the boot TIM (Tim_Included = 1), so mode 6 "
                 "makes no Dkb.bin of it and will refuse this board's package, whose DKB TIM names DKBI.\n",
                 engine.BlfNamedImagePath(*pOutside).c_str(), pOutside->TimIncluded());
}

[[noreturn]] void ThrowDtimMapFailure()
{
    PrintError("Process DTIM Map info failed.");
    throw CZUVQEXexception("Process DTIM Map info failed.");
}
}  // namespace

bool GenerateTimNoDsAndTimHash(const char* pszBlfFile, const char* pszKeyFile,
                               const char* pszDtimPublicKeyRsaSysModulusDSFile,
                               const char* pszDtimPublicKeyRsaExponentDSFile, int timType, const char* pszTimNoDSFile,
                               bool byteSwap)
{
    return ModeSupport::RunHandler(
        [&]() -> bool
        {
            CZUV_QEX& engine = ModeSupport::StartRun();

            // Types 1 and 5 are the main TIM; every other type is a DTIM carrying the ENCK key.
            const bool bDtim = timType != 1 && timType != 5;
            std::string strModulusFile;
            std::string strExponentFile;
            if (bDtim)
            {
                strModulusFile =
                    ModeSupport::ResolveInputPath(pszDtimPublicKeyRsaSysModulusDSFile, "signed DTIM key modulus file");
                strExponentFile =
                    ModeSupport::ResolveInputPath(pszDtimPublicKeyRsaExponentDSFile, "signed DTIM key exponent file");
            }
            const TimNoDsPaths paths =
                ResolveTimNoDsPaths(pszTimNoDSFile, pszBlfFile, pszKeyFile, {strModulusFile, strExponentFile});
            const std::string& strOutput = paths.strOutput;

            ModeSupport::LoadBlfAndKey(paths.strBlf, paths.strKeyFile,
                                       bDtim ? KeyFileKind::DtimKey : KeyFileKind::TimSignatureKey, true);

            if (!engine.PreProcessDTIMFiles())
                ThrowDtimMapFailure();
            CTimDescriptor desc;
            if (!engine.PrepareTimImgList(timType, desc))
                throw CZUVQEXexception("PrepareTimImgList Failed");
            if (bDtim)
                engine.AddEncryptKeyFromFiles(desc, strModulusFile.c_str(), strExponentFile.c_str(), byteSwap);
            ModeSupport::RefuseOutputOverRunInputs(strOutput, "TIM output file",
                                                   {paths.strBlf, paths.strKeyFile, strModulusFile, strExponentFile},
                                                   &desc);

            ModeSupport::BuildTimNoDs(desc, strOutput);
            ModeSupport::ReportWritten(strOutput);
            return true;
        });
}

bool GenerateDkbTimNoDsAndTimHash(const char* pszBlfFile, const char* pszKeyFile, const char* pszTimNoDSFile)
{
    return ModeSupport::RunHandler(
        [&]() -> bool
        {
            CZUV_QEX& engine = ModeSupport::StartRun();

            const TimNoDsPaths paths = ResolveTimNoDsPaths(pszTimNoDSFile, pszBlfFile, pszKeyFile);
            const std::string& strOutput = paths.strOutput;

            ModeSupport::LoadBlfAndKey(paths.strBlf, paths.strKeyFile, KeyFileKind::TimSignatureKey, true);

            CTimDescriptor desc;
            if (!engine.PrepareDKBTimImgList(desc))
                throw CZUVQEXexception("PrepareTimImgList Failed");
            SayObmOutsideBootTim(engine);
            ModeSupport::RefuseOutputOverRunInputs(strOutput, "TIM output file", {paths.strBlf, paths.strKeyFile},
                                                   &desc);

            ModeSupport::BuildTimNoDs(desc, strOutput);
            ModeSupport::ReportWritten(strOutput);
            return true;
        });
}

bool GenerateFbfTimNoDsAndTimHash(const char* pszBlfFile, const char* pszKeyFile, const char* pszTimNoDSFile,
                                  const char* pszFbfFolder)
{
    return ModeSupport::RunHandler(
        [&]() -> bool
        {
            CZUV_QEX& engine = ModeSupport::StartRun();

            const TimNoDsPaths paths = ResolveTimNoDsPaths(pszTimNoDSFile, pszBlfFile, pszKeyFile);
            const std::string& strOutput = paths.strOutput;
            // Resolved like the other paths, so mode 6 given the same text names the same folder.
            const std::string strFbfFolder = ModeSupport::ResolvePath(pszFbfFolder, "FBF folder");
            // The FBF files are "<name>_h.bin" in that folder: such a TIM would be replaced by one, or replace one.
            // The folders are compared by what they are: "fbf/", "fbf/.", "fbf/../fbf" and a link to it
            // are one folder.
            std::string strOutputName = strOutput;
            FileNameOfPath(strOutputName);
            const FileIdentity fbfFolder = IdentifyPath(strFbfFolder);
            const bool bInFbfFolder = IdentifyPath(FolderOfPath(strOutput)) == fbfFolder;
            if (bInFbfFolder && strOutputName.size() >= 6 &&
                strOutputName.compare(strOutputName.size() - 6, 6, "_h.bin") == 0)
                throw CZUVQEXexception::Format("The TIM output file %s would replace an FBF file of %s.",
                                               strOutput.c_str(), fbfFolder.sResolved.c_str());
            // The files the run holds in the FBF folder: its lock, and the staging folders it makes or
            // clears.
            if (CRunPlan* pPlan = CRunPlan::Active())
            {
                pPlan->AddFbfFolder(strFbfFolder);
                pPlan->AddOwnedFile(fbfFolder.sResolved + "/.fbf-folder.lock", "lock file of the FBF folder");
                pPlan->RefuseOutput(strOutput, "TIM output file");
            }
            const std::string strOutputFolder = FolderOfPath(strOutput);
            if (FileNameOf(strOutputFolder).rfind(".fbf-new-", 0) == 0 &&
                IdentifyPath(FolderOfPath(strOutputFolder)) == fbfFolder)
                throw CZUVQEXexception::Format("The TIM output file %s is inside %s, a staging folder of the FBF "
                                               "folder %s.",
                                               strOutput.c_str(), strOutputFolder.c_str(), fbfFolder.sResolved.c_str());

            ModeSupport::LoadBlfAndKey(paths.strBlf, paths.strKeyFile, KeyFileKind::TimSignatureKey, true);
            // The TIM the TIMH image names is packed into the FBF files: it is an input like the others.
            ModeSupport::RefuseOutputOverRunInputs(strOutput, "TIM output file", {paths.strBlf, paths.strKeyFile});
            if (!engine.FindIMAPPackage())
                ThrowDtimMapFailure();
            RefuseFbfTimWithoutTim(engine, paths.strBlf);
            RefuseEmmcSizeSets(engine, paths.strBlf);
            // The boot TIM the set will carry passes the device before the set is written.
            if (engine.m_bSkipTimBuilder)
                for (const CImageDescription* p : engine.m_TimDescriptor.ImagesList())
                    if (p->ImageEnable() && p->ImageId() == "TIMH" && p->TimIncluded() == 1)
                    {
                        engine.RequireBootTimOfBlf(paths.strKeyFile, engine.BlfNamedImagePath(*p));
                        break;
                    }
            ModeSupport::RequireOutputFolder(strOutput);

            // The new FBF set waits in the folder's staging folder until its TIM is made too; a failed
            // run leaves the earlier set as it was.
            struct FbfSetRun
            {
                CZUV_QEX& engine;
                ~FbfSetRun()
                {
                    engine.EndFbfOutputFolder();
                    engine.m_bHoldStagedFbfSet = false;
                }
            } run{engine};
            engine.m_bHoldStagedFbfSet = true;
            const auto fbfFilesBefore = ModeSupport::FolderFiles(strFbfFolder);
            if (!engine.CreateFBFBin(strFbfFolder.c_str()))
                throw CZUVQEXexception("Prepare FBF File Failed");
            CTimDescriptor desc;
            if (!engine.PrepareFBFTimImgList(desc, strFbfFolder, engine.FbfStagingFolder()))
                throw CZUVQEXexception("PrepareFBFTimImgList Failed");
            ModeSupport::CReplacementFile output(strOutput);
            ModeSupport::BuildTimNoDsUncommitted(desc, output);
            engine.CommitFbfOutputFolder(&output);
            ModeSupport::ReportWritten(strOutput);
            ModeSupport::ReportWrittenSince(strFbfFolder, fbfFilesBefore, strOutput);
            return true;
        });
}
