// TimBuilder: the whole TIM flow of one BLF in one call, its TIM files copied into a folder.

#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "BinFile.h"
#include "EntryWrapper.h"
#include "AbsolutePath.h"
#include "FileCopy.h"
#include "FileIdentity.h"
#include "FolderCommands.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "RunPlan.h"
#include "ImageDescription.h"
#include "ReplacementFile.h"
#include "RunCommit.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX_API.h"

namespace
{
bool SignatureBlfGiven(const char* pszSignatureBlf)
{
    return pszSignatureBlf != nullptr && *pszSignatureBlf != '\0' && FileExists(pszSignatureBlf);
}

// The BLF reader takes the signature sections from the signature BLF only for the call that names it.
class CSignatureBlfSetting
{
public:
    explicit CSignatureBlfSetting(CZUV_QEX& engine) : m_engine(engine) {}
    ~CSignatureBlfSetting()
    {
        m_engine.m_BlfParser.m_bAbsolutePathSet = false;
        m_engine.m_BlfParser.m_szAbsolutePath.clear();
    }
    CSignatureBlfSetting(const CSignatureBlfSetting&) = delete;
    CSignatureBlfSetting& operator=(const CSignatureBlfSetting&) = delete;

private:
    CZUV_QEX& m_engine;
};

// The folder that receives the copies; false when nothing is to be copied.
bool OutputFolder(const char* pszOutputFolder, const std::string& strBlf, bool bSignatureBlf, bool bSkipTimBuilder,
                  std::string& strFolder)
{
    if (pszOutputFolder != nullptr && *pszOutputFolder != '\0')
        strFolder = pszOutputFolder;
    else if (!bSignatureBlf && bSkipTimBuilder)
        return false;
    else
    {
        const size_t nCut = strBlf.find_last_of('\\') != std::string::npos ? strBlf.find_last_of('\\') : strBlf.rfind('/');
        strFolder = nCut == std::string::npos ? std::string(".") : strBlf.substr(0, nCut);
    }
    if (!CheckPathLength(strFolder) || !SetAbsolutePath(strFolder, false))
        throw CZUVQEXexception::Format("Output folder %s cannot be used", strFolder.c_str());
    return true;
}

// The copies of one call, put in place together: a failed copy leaves every earlier file of the folder,
// never a mix of two calls' TIM files.
class CTimCopies
{
public:
    // bOverSource: an SDTIM image processed in place of the image the BLF names, which it replaces by
    // design (so it is not refused as an input).
    void Add(const std::string& strSource, const std::string& strTarget, bool bOverSource = false)
    {
        for (Copy& copy : m_copies)
            if (copy.strTarget == strTarget)
            {
                copy.strSource = strSource;  // the later copy wins, as one copy after the other did
                return;
            }
        m_copies.push_back({strSource, strTarget, bOverSource});
    }
    // Refuses, before anything is written, a copy that would overwrite an input of the run.
    void RefuseOverInputs(const CRunInputs& inputs) const
    {
        for (const Copy& copy : m_copies)
            if (!copy.bOverSource)
                inputs.RefuseOutput(copy.strTarget, "TIM copy");
    }
    bool Apply()
    {
        std::vector<std::unique_ptr<CReplacementFile>> files;
        CRunCommit commit;
        for (const Copy& copy : m_copies)
        {
            PrintLog("pSourceFile:%s\n", copy.strSource.c_str());
            PrintLog("pDstFile:%s\n", copy.strTarget.c_str());
            files.push_back(std::make_unique<CReplacementFile>(copy.strTarget));
            if (!StageCopyInto(copy.strSource, *files.back()))
                return false;
            commit.Add(*files.back());
        }
        return m_copies.empty() || commit.Apply();
    }

private:
    struct Copy
    {
        std::string strSource;
        std::string strTarget;
        bool bOverSource;
    };
    std::vector<Copy> m_copies;
};

bool BuildTims(const char* pszBlf, const char* pszOutputFolder, bool bAppendObmToNtim, bool bAllImages,
               const char* pszSignatureBlf)
{
    if (pszBlf == nullptr)
    {
        PrintError("Input Arguments error.\n");
        return false;
    }
    CZUV_QEX& engine = g_Engine;
    CSignatureBlfSetting signatureSetting(engine);
    engine.ResetInstance();
    engine.SetDownloadMode(true);
    engine.SetUseAbsBlfCopy(false);
    std::string strBlf = pszBlf;
    if (!CheckPathLength(strBlf))
        return false;
    engine.m_szInputBlfFile = strBlf;
    if (!SetAbsolutePath(strBlf, false))
        return false;
    const bool bSignatureBlf = SignatureBlfGiven(pszSignatureBlf);
    if (bSignatureBlf)
        engine.SetBlfAbsolutePath(pszSignatureBlf);
    if (!engine.ProcessBLF(strBlf, true, true))
    {
        engine.ResetInstance();
        return false;
    }
    const bool bSkipTimBuilder = engine.m_bSkipTimBuilder != 0;
    // Before the images are all enabled: a disabled TIMH image is no TIM of the BLF's.
    engine.RefuseTimhImagesNoTimTakes();
    if (bAllImages)
        engine.m_TimDescriptor.EnableAllImages();
    if (bSignatureBlf)
    {
        engine.SetBlfAbsolutePath(pszSignatureBlf);
        engine.ClearSkipTimBuilder();
    }

    bool bDkbBuilt = false;
    bool bDkbFailed = false;  // the platform needs a DKB TIM and none was built: the call goes on, then fails
    if (engine.m_nPlatformId > 11)
    {
        for (const CImageDescription* pImage : engine.m_TimDescriptor.ImagesList())
        {
            if (pImage->ImageId() != "OBMI" && pImage->ImageId() != "OBM2")
                continue;
            // The DKB TIM goes into the temp folder's container, started afresh.
            RequireFolder(engine.Folders().strTemp);
            engine.StartContainer();
            if (gBinFile.Open("rb+") != 1)
                throw CZUVQEXexception::Format("Open %s failed", gBinFile.GetPath().c_str());
            bDkbBuilt = engine.GenerateDKBTim();
            bDkbFailed = !bDkbBuilt;
            if (bDkbFailed)
                PrintLog("\n%s\n", "GenerateDKBTim failed\n");
            break;
        }
    }

    // A failed build still lets the DTIMs and the copies of what was built run; the result says false.
    bool bTims = false;
    try
    {
        bTims = engine.GenerateTim();
    }
    catch (const CZUVQEXexception& e)
    {
        PrintLog("\nZUVQEX exception:\n%s\n\n", e.GetMessage().c_str());
    }
    if (bTims && bAppendObmToNtim)
        engine.AppendAllOBMToNtim(&engine.m_TimDescriptor.ImagesList());

    std::map<std::string, std::string> sources;  // SDTIM: image id -> the image file the BLF names
    if (engine.m_bSDTIM)
        for (const CImageDescription* pImage : engine.m_TimDescriptor.ImagesList())
            if (pImage->ImageId().find("TIM") == std::string::npos)
                sources.emplace(pImage->ImageId(), pImage->ImageFilePath());

    if (engine.m_nPlatformId > 6 && !engine.HandleDTIMFiles(bAllImages))
        throw CZUVQEXexception("HandleDTIMFiles failed\n");

    std::string strFolder;
    const bool bOutputGiven = pszOutputFolder != nullptr && *pszOutputFolder != '\0';
    bool bCopied = true;
    if (OutputFolder(pszOutputFolder, strBlf, bSignatureBlf, bSkipTimBuilder, strFolder))
    {
        if (bTims)
            engine.RefuseEmptyTimhImages();
        CTimCopies copies;
        const auto copyInto = [&](const std::string& strFile)
        {
            std::string strName = strFile;
            FileNameOfPath(strName);
            copies.Add(strFile, strFolder + "/" + strName);
        };
        if (bDkbBuilt)
        {
            const std::string& strDkbTim = engine.m_BlfHeaderInfo.DkbTimFile;
            bCopied = gBinFile.ExtractEntry(strDkbTim.c_str()) && bCopied;
            copyInto(strDkbTim);
            gBinFile.CloseFile();
        }
        for (const CImageDescription* pImage : engine.m_TimDescriptor.ImagesList())
        {
            const std::string& strId = pImage->ImageId();
            if (strId.find("TIM") != std::string::npos)
            {
                // A TIM whose build failed is not of this call (an earlier file, or one cut short).
                if (bTims)
                    copyInto(pImage->ImageFilePath());
                continue;
            }
            auto source = sources.find(strId);
            if (source == sources.end())
                continue;
            const std::string strProcessed = engine.GetAbsBlfTempFolder() + "/Image." + strId;
            if (FileExists(strProcessed) && !CZUV_QEX::CompareFiles(strProcessed, source->second))
            {
                std::string strName = source->second;
                FileNameOfPath(strName);
                if (bOutputGiven)
                    copies.Add(strProcessed, strFolder + "/" + strName);
                else
                    copies.Add(strProcessed, source->second, true);
            }
            sources.erase(source);
        }
        for (const CImageDescription* pImage : engine.m_DtimList)
            if (pImage->ImageId().find("TIM") != std::string::npos)
                copyInto(pImage->ImageFilePath());
        for (const auto& entry : engine.m_VendorTimFiles)
            copyInto(entry.second);

        copies.RefuseOverInputs(
            engine.RunInputs({strBlf, bSignatureBlf ? std::string(pszSignatureBlf) : std::string()}, false));
        const bool bNewFolder = !FileExists(strFolder);
        if (bNewFolder && CreateFolder(strFolder) != 1)
        {
            PrintError("Create folder %s failed: %s\n", strFolder.c_str(), std::strerror(errno));
            bCopied = false;
        }
        else
            bCopied = copies.Apply() && bCopied;
        if (!bCopied && bNewFolder)
            rmdir(strFolder.c_str());  // only when the failed call left it empty
    }

    engine.ResetInstance();
    if (!bTims || !bCopied || bDkbFailed)
        return false;
    PrintLog("\nTimBuilder  Successfully.....\n");
    return true;
}
}  // namespace

bool TimBuilder(const char* pszBlfFile, const char* pszOutputFolder, bool bAppendObmToNtim, bool bAllImages,
                const char* pszSignatureBlf)
{
    const bool bBuilt = RunExportedEntry(false, [&]() {
        return BuildTims(pszBlfFile, pszOutputFolder, bAppendObmToNtim, bAllImages, pszSignatureBlf);
    });
    if (!bBuilt)
        g_Engine.ResetInstance();
    return bBuilt;
}
