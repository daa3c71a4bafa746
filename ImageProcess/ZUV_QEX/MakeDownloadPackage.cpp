// Making a download package: the BLF version gate, the download preparation on a record of its own,
// and the prepared temp folder zipped flat with cfg.ini.

#include <unistd.h>

#include <filesystem>
#include <string>

#include "BlfParser.h"
#include "DownloadPackage.h"
#include "DownloadPackageCfg.h"
#include "EntryWrapper.h"
#include "FileHelpers.h"
#include "LocalInstanceParams.h"
#include "ShellCommands.h"
#include "ZipArchive.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX_API.h"

namespace
{
// Processor families and the BLF versions they need, taken in order; the last row takes any processor.
struct VersionGateRow
{
    const char* pszProcessor;   // a substring of Processor_Type; "" for any
    const char* apszVersions[2];  // substrings of Blf_Version_Number, one of which must be there; none: no test
};
const VersionGateRow kVersionGate[] = {
    {"QZ3440", {"V3.0.0", nullptr}},
    {"QZ3210", {nullptr, nullptr}},
    {"QZ3410", {nullptr, nullptr}},
    {"", {"V2.2.0", "V3.0.0"}},
};

bool MakeAbsolute(std::string& strPath)
{
    if (CheckPathLength(strPath) && SetAbsolutePath(strPath, false))
        return true;
    PrintLog("SetAbsolutePath failed.%s\n", strPath.c_str());
    return false;
}

bool MakePackage(const char* pszBlfFile, const char* pszPackage)
{
    if (pszBlfFile == nullptr || pszPackage == nullptr)
    {
        PrintLog("Blf file name or download package name is NULL.\n");
        return false;
    }
    // Absolute before the gate, so the gate reads the file that is packaged.
    std::string strBlf = pszBlfFile;
    std::string strPackage = pszPackage;
    if (!MakeAbsolute(strBlf))
        return false;
    if (!BlfVersionSuitsProcessor(strBlf))
    {
        PrintLog("Tool version is not matched with blf version.");
        return false;
    }

    LocalInstanceParams record;
    CZUV_QEX& engine = g_Engine;
    engine.ResetInstance();
    engine.SetUseAbsBlfCopy(false);
    engine.SetDownloadMode(true);
    CAttachedRecord<InstanceParams> attached(engine.m_pInstanceParams, &record.params);
    if (FileExists(engine.m_szTempFolder))
        RecreateFolder(engine.m_szTempFolder, false);
    else
        CreateFolder(engine.m_szTempFolder);
    if (!engine.PreTempForDownload(strBlf))
    {
        PrintLog("Failed to prepare temp folder file");
        return false;
    }
    PrintLog("Complete to prepare temp folder file");
    if (!engine.Initilizeparameter())
    {
        PrintLog("Initilize Parameter failed.");
        return false;
    }
    if (!MakeAbsolute(strPackage))
        return false;
    return PackDownloadPackage(engine, record.params, strPackage);
}
}  // namespace

bool BlfVersionSuitsProcessor(const std::string& strBlf)
{
    CBlfParser parser;
    std::string strVersion;
    std::string strProcessor;
    parser.GetProfileString("BLF_Version", "Blf_Version_Number", "", strVersion, strBlf);
    parser.GetProfileString("TIM_Configuration", "Processor_Type", "", strProcessor, strBlf);
    for (const VersionGateRow& row : kVersionGate)
    {
        if (strProcessor.find(row.pszProcessor) == std::string::npos)
            continue;
        if (row.apszVersions[0] == nullptr)
            return true;
        for (const char* pszVersion : row.apszVersions)
            if (pszVersion != nullptr && strVersion.find(pszVersion) != std::string::npos)
                return true;
        return false;
    }
    return false;
}

bool PackDownloadPackage(CZUV_QEX& engine, const InstanceParams& params, const std::string& strPackage)
{
    const std::string strFolder = engine.GetTempRoot() + "/DownloadPackage";
    if (!CheckPathLength(strFolder))
        return false;
    RecreateFolder(strFolder, true);
    if (FileExists(strFolder) || !RenameFolder(engine.m_szTempFolder, strFolder))
    {
        PrintError("The temp folder cannot become the package folder %s.\n", strFolder.c_str());
        return false;
    }
    if (!engine.WriteDownloadPackageCfg(params, strFolder + "/" + DOWNLOAD_PACKAGE_CFG_NAME))
        return false;

    // The archive is written beside the package and replaces it only when complete: an earlier package
    // stays until then.
    PrintLog("Compress file from %s to %s \n\n.", strFolder.c_str(), strPackage.c_str());
    if (CompressFile(strFolder, strPackage) != 1)
    {
        PrintLog("Compress file failed,file name is %s", strFolder.c_str());
        return false;
    }
    engine.ClearStringPairList();
    engine.ResetInstance();
    RecreateFolder(strFolder, true);
    return true;
}

bool MakeDownloadPackage(const char* pszBlfFile, const char* pszPackage)
{
    return RunExportedEntry(false, [&]() { return MakePackage(pszBlfFile, pszPackage); });
}
