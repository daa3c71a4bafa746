// Making a download package: the BLF version gate, the download preparation on a record of its own,
// and the prepared temp folder zipped flat with cfg.ini.

#include <filesystem>
#include <fstream>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "BinFile.h"
#include "BinFileReader.h"
#include "BlfParser.h"
#include "DownloadPackage.h"
#include "DownloadPackageCfg.h"
#include "EntryWrapper.h"
#include "AbsolutePath.h"
#include "FileIdentity.h"
#include "FolderCommands.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ImageDescription.h"
#include "LocalInstanceParams.h"
#include "TimLib.h"
#include "TimRecordCheck.h"
#include "ZipArchive.h"
#include "RunPlan.h"
#include "ZUVQEXexception.h"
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

namespace fs = std::filesystem;

// The package is never written over an input of the run (the BLF, an image, the TIM a TIM image names,
// through any spelling or link) nor into the engine's temporary root, whose folders the run replaces and
// removes; a link at the package path is refused too.
void RefusePackageOverInput(const std::string& strPackage, const CRunInputs& inputs)
{
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(g_Engine.GetTempRoot(), ec);
    const fs::path package = fs::weakly_canonical(strPackage, ec);
    if (!root.empty() && package.string().compare(0, root.string().size() + 1, root.string() + "/") == 0)
        throw CZUVQEXexception::Format("The download package %s would overwrite an input of this run.",
                                       strPackage.c_str());
    inputs.RefuseOutput(strPackage, "download package");
}

// One entry the package's container holds, with the image it comes from.
struct PackageEntry
{
    std::string strEntry;  // the entry name (a path in the temp folder)
    std::string strId;
    std::string strImage;
};

// The header file name of an image ("<name without extension>_h.bin"), as the preparation makes it.
std::string HeaderNameOf(const std::string& strImage)
{
    std::string strName = FileNameOf(strImage);
    const size_t nDot = strName.rfind('.');
    if (nDot != std::string::npos)
        strName.erase(nDot);
    return strName + "_h.bin";
}

[[noreturn]] void RefuseCollision(const PackageEntry& a, const PackageEntry& b, const std::string& strEntry)
{
    throw CZUVQEXexception::Format("The images %s %s and %s %s would both be stored as %s.", CTimLib::IdForLine(a.strId).c_str(),
                                   a.strImage.c_str(), CTimLib::IdForLine(b.strId).c_str(), b.strImage.c_str(), strEntry.c_str());
}

// Every entry the package names must be its own, and no header file may carry a name the package's
// readers take for another entry (the DKB TIM by "DKB" and "tim", the DKB image by "Dkb.bin", the FBF
// by "FBF_h.bin").
void RefuseCollidingEntries(CZUV_QEX& engine, const InstanceParams& params)
{
    std::vector<PackageEntry> entries;
    auto text = [](const char* psz) { return std::string(psz != nullptr ? psz : ""); };
    if (!text(params.DkbTimPath).empty())
        entries.push_back({text(params.DkbTimPath), "TIMH", text(params.DkbTimPath)});
    if (!text(params.DkbBinPath).empty())
        entries.push_back({text(params.DkbBinPath), "DKBI", text(params.DkbBinPath)});
    std::vector<PackageEntry> headers;
    const struct
    {
        const char* pszPath;
        const char* pszId;
    } kHeaders[] = {{params.ObmFilePath, "OBMI"}, {params.WtmFilePath, "WTMI"}, {params.TziiFilePath, "TZII"}};
    for (const auto& header : kHeaders)
    {
        const std::string strEntry = text(header.pszPath);
        if (strEntry.empty())
            continue;
        std::string strImage = strEntry;
        for (const CImageDescription* pImage : engine.m_TimDescriptor.ImagesList())
            if (pImage != nullptr && pImage->ImageId() == header.pszId &&
                HeaderNameOf(pImage->ImageFilePath()) == FileNameOf(strEntry))
                strImage = pImage->ImageFilePath();
        headers.push_back({strEntry, header.pszId, strImage});
    }
    if (params.FbfSetList != nullptr)
        for (const FbfSetInfo* pSet : *params.FbfSetList)
            if (pSet != nullptr && pSet->FbfFileList != nullptr)
                for (const std::string* pName : *pSet->FbfFileList)
                    entries.push_back({*pName, "FBFD", *pName});
    for (const PackageEntry& header : headers)
    {
        const std::string strName = FileNameOf(header.strEntry);
        for (const PackageEntry& entry : entries)
        {
            const std::string strOther = FileNameOf(entry.strEntry);
            const bool bDkbTim = entry.strId == "TIMH" && strName.find("DKB") != std::string::npos &&
                                 strName.find("tim") != std::string::npos;
            const bool bDkbBin = entry.strId == "DKBI" && strName.find("Dkb.bin") != std::string::npos;
            const bool bFbf = entry.strId == "FBFD" && strName == "FBF_h.bin";
            if (entry.strEntry == header.strEntry || bDkbTim || bDkbBin || bFbf)
                RefuseCollision(entry, header, strName);
        }
        entries.push_back(header);
    }
    // Two entries of one name among the others (sets that name one file twice are the same file).
    for (size_t i = 0; i < entries.size(); ++i)
        for (size_t j = i + 1; j < entries.size(); ++j)
            if (entries[i].strEntry == entries[j].strEntry && entries[i].strId != entries[j].strId)
                RefuseCollision(entries[i], entries[j], FileNameOf(entries[i].strEntry));
}

// Whether a cfg.ini key names a file of the package: the image lines of the sets ("..._Image_<n>") and
// the DKB, OBM, WTM and TZII lines.
bool NamesAFile(const std::string& strKey)
{
    for (const char* pszKey : {"DKBTim", "DKBbin", "OBMFile", "WTMFile", "TZIIFile"})
        if (strKey == pszKey)
            return true;
    const size_t nImage = strKey.rfind("Image_");
    if (nImage == std::string::npos || nImage + 6 == strKey.size() || (nImage != 0 && strKey[nImage - 1] != '_'))
        return false;
    return strKey.find_first_not_of("0123456789", nImage + 6) == std::string::npos;
}

// The last check before the package is zipped: every file name that its cfg.ini gives is an entry of
// its BinFile.bin (by the entry's file name) or a file of the package folder, so the download engine
// finds every file the package names. False after a message naming the first that is neither.
bool AllCfgNamesHeld(const std::string& strFolder)
{
    std::set<std::string> held;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(strFolder, ec))
        if (entry.is_regular_file(ec))
            held.insert(entry.path().filename().string());
    const std::string strBinFile = strFolder + "/" + BINFILE_NAME;
    if (held.count(BINFILE_NAME) != 0)
    {
        CBinFileReader reader;
        std::list<std::string> names;
        if (reader.Open(strBinFile.c_str(), names) != 1)
            return false;
        for (const std::string& strName : names)
            held.insert(FileNameOf(strName));
    }
    const std::string strCfg = strFolder + "/" + DOWNLOAD_PACKAGE_CFG_NAME;
    std::ifstream cfg(strCfg);
    std::string strLine;
    while (std::getline(cfg, strLine))
    {
        const size_t nEquals = strLine.find('=');
        if (nEquals == std::string::npos)
            continue;
        std::string strKey = strLine.substr(0, nEquals);
        std::string strValue = strLine.substr(nEquals + 1);
        CTimLib::TrimSpaces(strKey);
        CTimLib::TrimSpaces(strValue);
        // An empty value names no file (DKBTim of a record without a DKB TIM).
        if (NamesAFile(strKey) && !strValue.empty() && held.count(strValue) == 0)
        {
            PrintError("The package's cfg.ini names %s = %s, which is neither an entry of its %s nor a file of the "
                       "package: no package is made.\n",
                       strKey.c_str(), strValue.c_str(), BINFILE_NAME);
            return false;
        }
    }
    if (cfg.bad() || !cfg.eof())
    {
        PrintError("The package's %s cannot be read back.\n", strCfg.c_str());
        return false;
    }
    return true;
}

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
        PrintLog("Tool version is not matched with blf version.\n");
        return false;
    }
    if (!MakeAbsolute(strPackage))
        return false;
    CRunInputs blfOnly;
    blfOnly.Add(strBlf);
    RefusePackageOverInput(strPackage, blfOnly);

    LocalInstanceParams record;
    CZUV_QEX& engine = g_Engine;
    // Made away from the files a live caller's record names.
    CRecordTreeScope tree(&record.params, CZUV_QEX::ETreeUse::Own);
    engine.ResetInstance();
    engine.SetUseAbsBlfCopy(false);
    engine.SetDownloadMode(true);
    CAttachedRecord<InstanceParams> attached(engine.m_pInstanceParams, &record.params);
    if (FileExists(engine.Folders().strTemp))
        RecreateFolder(engine.Folders().strTemp, false);
    RequireFolder(engine.Folders().strTemp);
    if (!engine.PreTempForDownload(strBlf))
    {
        PrintLog("Failed to prepare temp folder file\n");
        return false;
    }
    PrintLog("Complete to prepare temp folder file\n");
    if (!engine.Initilizeparameter())
    {
        PrintLog("Initilize Parameter failed.\n");
        return false;
    }
    RefusePackageOverInput(strPackage, engine.RunInputs({strBlf}));
    RefuseCollidingEntries(engine, record.params);
    // A TIM built outside is packed as it is: the device takes it as the boot TIM.
    if (engine.m_BlfParser.m_BlfHeaderInfo.SkipTimBuilder)
        for (const CImageDescription* pImage : engine.m_TimDescriptor.ImagesList())
            if (pImage != nullptr && pImage->ImageId() == "TIMH" && pImage->TimIncluded() == 1)
            {
                // The package's other TIMs are signed with the BLF's key: the boot TIM must carry it.
                timcheck::CBoardKey boardKey;
                if (engine.m_BlfHeaderInfo.Trusted)
                    timcheck::RequireBlfKey(boardKey, *engine.m_TimDescriptor.DsaRecord(), strBlf);
                timcheck::PackedTimRule rule =
                    timcheck::BootTimRule(engine.m_BlfHeaderInfo.Trusted, engine.m_TimDescriptor);
                rule.pBoardKey = &boardKey;
                timcheck::RequirePackedTim(pImage->ImageFilePath(), rule);
                break;
            }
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
    if (FileExists(strFolder) || !RenameFolder(engine.Folders().strTemp, strFolder))
    {
        PrintError("The temp folder cannot become the package folder %s.\n", strFolder.c_str());
        return false;
    }
    if (!engine.WriteDownloadPackageCfg(params, strFolder + "/" + DOWNLOAD_PACKAGE_CFG_NAME))
        return false;
    if (!AllCfgNamesHeld(strFolder))
        return false;

    // The archive is written beside the package and replaces it only when complete: an earlier package
    // stays until then.
    PrintLog("Compress file from %s to %s \n\n.\n", strFolder.c_str(), strPackage.c_str());
    if (CompressFile(strFolder, strPackage) != 1)
    {
        PrintLog("Compress file failed,file name is %s\n", strFolder.c_str());
        return false;
    }
    engine.ClearStringPairList();
    engine.ResetInstance();
    RecreateFolder(strFolder, true);
    return true;
}

bool MakeDownloadPackage(const char* pszBlfFile, const char* pszPackage)
{
    return RunExportedEntry(false, [&]() {
        CEntryPlan plan;
        g_Engine.RequireStartup();
        return MakePackage(pszBlfFile, pszPackage);
    });
}
