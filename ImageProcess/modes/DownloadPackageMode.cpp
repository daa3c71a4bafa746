// tarnwick mode 6: the download package of the production line, made of the signed DKB and FBF TIM
// headers, the FBF header files of mode 5, the header files made here from the BLF's images and the
// mode-6 cfg.ini.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "BlfParser.h"
#include "CommandLineModeSupport.h"
#include "CommandLineModes.h"
#include "DownloadPackageCfg.h"
#include "FbfFolderLock.h"
#include "FbfFolderReading.h"
#include "FbfSetBinding.h"
#include "FileIdentity.h"
#include "FolderCommands.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ImageBuilder.h"
#include "ImageDescription.h"
#include "RunPlan.h"
#include "ZipArchive.h"
#include "TimDescriptor.h"
#include "TimFormat.h"
#include "TimLib.h"
#include "TimOutput.h"
#include "TimRecordCheck.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace fs = std::filesystem;

namespace
{
using namespace timcheck;

constexpr const char* kPackageCfgName = DOWNLOAD_PACKAGE_CFG_NAME;

bool IsOneOf(int32_t nValue, std::initializer_list<int32_t> values)
{
    return std::find(values.begin(), values.end(), nValue) != values.end();
}

std::string NameOf(const std::string& strPath)
{
    std::string strName = strPath;
    FileNameOfPath(strName);
    return strName;
}

void RequireExisting(const std::string& strPath)
{
    if (const int nError = LookupError(strPath))
        ModeSupport::ThrowFileFailure("file %s is not exist!!!", strPath, nError);
}

std::vector<uint8_t> ReadTimHeaderFile(const std::string& strPath)
{
    std::vector<uint8_t> data;
    bool bOpened = false;
    uintmax_t nSize = 0;
    if (ReadTimHeaderBytes(strPath, data, bOpened, nSize))
        return data;
    if (!bOpened)
        ModeSupport::ThrowFileFailure("open file %s failed!!!", strPath, ReadError(strPath));
    throw CZUVQEXexception::Format("The FBF TIM header file %s is %ju bytes long, no TIM header.", strPath.c_str(),
                                   nSize);
}

// The record's image id may become a file name only as four letters or digits.
bool IsPlainId(const std::string& strId)
{
    return strId.size() == 4 &&
           std::all_of(strId.begin(), strId.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// The Image_<i> lines of the FBF TIM header's image records, which go to records too; every FBF
// header file they name must lie in the FBF folder. False when the TIM version has no known record size.
bool AddTimImageLines(CDownloadPackageCfgText& cfg, const std::string& strFbfTim, const std::string& strFbfFolder,
                      std::vector<TimImageRecord>& records)
{
    const std::vector<uint8_t> header = ReadTimHeaderFile(strFbfTim);
    const uint32_t uiVersion = WordAt(header, TimFormat::HDR_VERSION);
    const int32_t nImages = static_cast<int32_t>(WordAt(header, TimFormat::HDR_NUM_IMAGES));
    if (nImages < 0)
        throw CZUVQEXexception::Format("The FBF TIM header file %s gives NumImages %d: a negative ImageNum cannot be "
                                       "right.",
                                       strFbfTim.c_str(), nImages);
    cfg.Add("ImageNum", nImages, false);
    if (nImages == 0)
        return true;

    const uint32_t uiRecord = ImageRecordSize(uiVersion);
    if (uiRecord == 0)
    {
        PrintLog("Don't support TimHeaderVer:0x%x", uiVersion);
        return false;
    }
    if (uint64_t(TimFormat::HEADER_SIZE) + uint64_t(nImages) * uiRecord > header.size())
        throw CZUVQEXexception::Format("The FBF TIM header file %s is too short for its %d image records.",
                                       strFbfTim.c_str(), nImages);
    for (int32_t i = 0; i < nImages; ++i)
    {
        const uint32_t uiId = WordAt(header, TimFormat::HEADER_SIZE + size_t(i) * uiRecord);
        records.push_back(RecordAt(header, i, uiRecord));
        const std::string strId = records.back().strId;
        const std::string strKey = "Image_" + std::to_string(i);
        if (strId == "TIMH")
        {
            cfg.Add(strKey, NameOf(strFbfTim), false);
            continue;
        }
        if (strId != "FBFD" && !IsPlainId(strId))
            throw CZUVQEXexception::Format("Image record %d of %s has the id 0x%08X, which names no header file.", i,
                                           strFbfTim.c_str(), uiId);
        const std::string strName = strId == "FBFD" ? std::string("FBF_h.bin") : strId + "_h.bin";
        RequireExisting(strFbfFolder + "/" + strName);
        cfg.Add(strKey, strName, false);
    }
    return true;
}

// The FBF TIM's version picks the size of its image records: for a TIM whose version no table has, the
// system's own line comes before the check's refusal that follows.
void SayUnsupportedTimVersion(const std::string& strFbfTim)
{
    std::vector<uint8_t> header;
    bool bOpened = false;
    uintmax_t nSize = 0;
    if (!ReadTimHeaderBytes(strFbfTim, header, bOpened, nSize) ||
        WordAt(header, TimFormat::HDR_IDENTIFIER) != TimFormat::TIMH_ID)
        return;
    const uint32_t uiVersion = WordAt(header, TimFormat::HDR_VERSION);
    if (ImageRecordSize(uiVersion) == 0)
        PrintLog("Don't support TimHeaderVer:0x%x", uiVersion);
}

// An FBF file of the TIM's own set (FBF_h.bin, or FBF0_h.bin to FBF9_h.bin when it is split); the
// prefixed sets of other variants beside them are not the TIM's.
bool IsFbfTimFileName(const std::string& strName)
{
    return strName == "FBF_h.bin" ||
           (strName.size() == 10 && strName.compare(0, 3, "FBF") == 0 && std::isdigit(static_cast<unsigned char>(strName[3])) &&
            strName.compare(4, 6, "_h.bin") == 0);
}

// The signed FBF TIM must describe the FBF files packed with it: each FBF image record's file, its size
// to hash against the file's length less its tag, and every digest the records give; once the TIM
// names an FBF file of its set, no other file of that set may lie in the folder without a record. Throws, naming the TIM, the record, its size and
// the file's.
void RequireFbfTimDescribesFolder(const std::string& strFbfTim, const std::vector<TimImageRecord>& records,
                                  const std::string& strFbfFolder)
{
    std::vector<std::string> named;
    for (const TimImageRecord& record : records)
    {
        if (record.strId == "TIMH")
            continue;
        const std::string strName = record.strId == "FBFD" ? std::string("FBF_h.bin") : record.strId + "_h.bin";
        const std::string strFile = strFbfFolder + "/" + strName;
        std::error_code ec;
        const uintmax_t nLength = fs::file_size(strFile, ec);
        if (ec)
            ModeSupport::ThrowFileFailure("open file %s failed!!!", strFile, ec.value());
        const uintmax_t nImage = nLength >= 4 ? nLength - 4 : 0;
        if (IsFbfTimFileName(strName))
        {
            named.push_back(strName);
            if (record.uiSizeToHash != 0 && record.uiSizeToHash != nImage)
                throw CZUVQEXexception::Format(
                    "The FBF TIM %s does not describe %s: its image record %d (%s) hashes %u bytes (0x%x), the "
                    "file holds %ju bytes after its 4-byte image ID.",
                    strFbfTim.c_str(), strFile.c_str(), record.nIndex, CTimLib::IdForLine(record.strId).c_str(), record.uiSizeToHash,
                    record.uiSizeToHash, nImage);
        }
        if (DigestDiffers(record, strFile, true))
            throw CZUVQEXexception::Format(
                "The FBF TIM %s does not describe %s: the digest in its image record %d (%s, %u bytes to hash) is "
                "not that of the file of %ju bytes after its 4-byte image ID.",
                strFbfTim.c_str(), strFile.c_str(), record.nIndex, CTimLib::IdForLine(record.strId).c_str(), record.uiSizeToHash,
                nImage);
    }
    // A TIM that names no FBF file of a set says nothing of the set's files.
    if (named.empty())
        return;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(strFbfFolder, ec))
    {
        const std::string strName = entry.path().filename().string();
        if (IsFbfTimFileName(strName) && std::find(named.begin(), named.end(), strName) == named.end())
            throw CZUVQEXexception::Format("The FBF TIM %s does not describe %s: none of its %zu image records "
                                           "names that FBF file.",
                                           strFbfTim.c_str(), entry.path().string().c_str(), records.size());
    }
}

// Writes strId and the image's bytes to strTarget; a failure stops the package.
// The image goes to packed for the DKB TIM's records of the ids given.
void PrependHeader(CImageBuilder& builder, const CImageDescription& image, const std::string& strTarget,
                   const char* pszId, std::vector<std::string>& written, std::vector<PackedImage>& packed,
                   std::initializer_list<const char*> recordIds)
{
    const std::string strSource = image.ImageFilePath();
    if (!builder.PrependIDEx(strSource.c_str(), strTarget.c_str(), pszId))
        throw CZUVQEXexception::Format("PrependIDEx for file %s is not exist!!!", strSource.c_str());
    written.push_back(strTarget);
    for (const char* pszRecord : recordIds)
        packed.push_back({pszRecord, strSource});
}

// The header files of the BLF's WTM, OBM and TZII images in the temp folder, with their cfg.ini lines
// in image order; packed: the images they hold, by the ids of the DKB TIM records that describe them (the
// DKB image is DKBI, or OBMI in the DKB TIM of a BLF whose TIM is built already).
void AddImageHeaderFiles(CDownloadPackageCfgText& cfg, int32_t nPlatform, const std::string& strTempFolder,
                         std::vector<std::string>& written, std::vector<PackedImage>& packed)
{
    CImageBuilder builder(0);
    for (const CImageDescription* pImage : g_Engine.m_TimDescriptor.ImagesList())
    {
        if (pImage == nullptr)
            continue;
        const std::string strId = pImage->ImageId();
        if (IsOneOf(nPlatform, {2, 10, 13, 14, 17, 18}) && strId == "WTMI")
        {
            PrependHeader(builder, *pImage, strTempFolder + "/WTM_h.bin", "WTMI", written, packed, {"WTMI"});
            cfg.Add("WTMFile", "WTM_h.bin");
        }
        if (strId == "OBMI" && pImage->TimIncluded() == 1)
        {
            if (nPlatform == 2)
            {
                PrependHeader(builder, *pImage, strTempFolder + "/OBM_h.bin", "OBMI", written, packed, {"OBMI"});
                cfg.Add("OBMFile", "OBM_h.bin");
            }
            PrependHeader(builder, *pImage, strTempFolder + "/Dkb.bin", "DKBI", written, packed, {"DKBI", "OBMI"});
            cfg.Add("DKBbin", "Dkb.bin");
        }
        if (IsOneOf(nPlatform, {10, 13, 14, 16, 17, 18, 19}) && strId == "TZII" && pImage->TimIncluded() == 1)
        {
            PrependHeader(builder, *pImage, strTempFolder + "/TZII_h.bin", "TZII", written, packed, {"TZII"});
            cfg.Add("TZIIFile", "TZII_h.bin");
        }
    }
}

// The closing lines, from the BLF's flash properties and options.
void AddDeviceLines(CDownloadPackageCfgText& cfg, CBlfParser& parser, const std::string& strBlf, int32_t nPlatform)
{
    cfg.Add("PlatFormType", nPlatform, false);
    std::string strFamily;
    parser.GetProfileString("Flash_Properties", "Flash_Family", "NOT AVAILABLE", strFamily, strBlf);
    int32_t nFlashType = 0;
    CBlfParser::GetFlashType(strFamily, &nFlashType);
    cfg.Add("FlashFamilyType", nFlashType, false);
    std::string strPageSize;
    parser.GetProfileString("Flash_Properties", "Data_Area_Size", "NOT AVAILABLE", strPageSize, strBlf);
    cfg.Add("FlashPageSize", strPageSize, false);
    cfg.Add("ProductionMode", static_cast<int32_t>(parser.GetProfileInt("Flash_Options", "ProductionMode", 0, strBlf)),
            false);
    // The download record's flag word: bit 0 erase all, bit 4 erase all but the bad-block table,
    // bit 2 reset the bad-block table.
    const uint32_t uiErase = parser.GetProfileInt("Flash_Options", "Erase_All_Flash", 0, strBlf);
    const uint32_t uiResetBbt = parser.GetProfileInt("Flash_Options", "Reset_BBT", 0, strBlf);
    const int32_t nCommand = (uiErase == 1 ? 0x1 : 0) | (uiErase == 2 ? 0x10 : 0) | (uiResetBbt != 0 ? 0x4 : 0);
    cfg.Add("Command", nCommand, false);
}

bool IsHiddenName(const std::string& strName) { return !strName.empty() && strName[0] == '.'; }

// The package's members by stored name; two files of one name are refused before zip runs.
class CPackageMembers
{
public:
    explicit CPackageMembers(std::string strPackage) : m_strPackage(std::move(strPackage)) {}

    // A member that is the package itself is refused: the package would replace one of its inputs.
    void Add(const std::string& strPath)
    {
        ModeSupport::RefuseOverwritingInput(m_strPackage, "download package", {strPath});
        const std::string strName = NameOf(strPath);
        const auto found = m_byName.find(strName);
        if (found != m_byName.end())
        {
            if (IsSameFile(found->second, strPath))
                return;
            throw CZUVQEXexception::Format("%s and %s would both be stored as %s in the package.",
                                           found->second.c_str(), strPath.c_str(), strName.c_str());
        }
        m_byName.emplace(strName, strPath);
        m_paths.push_back(strPath);
    }

    // Every file in the folder and its sub-folders, as zip -r would take the folder's "*": names
    // beginning with "." at the top are left out; below they go along. With bUserFolder the folders the
    // run owns (the engine's temporary root, when TMPDIR lies inside) are left out too.
    void AddFolder(const std::string& strFolder, bool bUserFolder = false)
    {
        const CRunPlan* pPlan = bUserFolder ? CRunPlan::Active() : nullptr;
        std::vector<std::string> found;
        std::error_code ec;
        fs::recursive_directory_iterator it(strFolder, ec), end;
        if (ec)
            throw CZUVQEXexception::Format("Cannot list the folder %s: %s", strFolder.c_str(), ec.message().c_str());
        for (; it != end; it.increment(ec))
        {
            if (ec)
                throw CZUVQEXexception::Format("Cannot list the folder %s: %s", strFolder.c_str(),
                                               ec.message().c_str());
            if ((it.depth() == 0 && IsHiddenName(it->path().filename().string())) ||
                (pPlan != nullptr && it->is_directory(ec) && pPlan->IsOwnedFolder(it->path().string())))
            {
                if (it->is_directory(ec))
                    it.disable_recursion_pending();
                continue;
            }
            if (!it->is_directory(ec) && (pPlan == nullptr || !pPlan->IsOwnedFile(it->path().string())))
                found.push_back(it->path().string());
        }
        std::sort(found.begin(), found.end());
        for (const std::string& strPath : found)
            Add(strPath);
    }

    const std::vector<std::string>& Paths() const { return m_paths; }

private:
    std::string m_strPackage;
    std::map<std::string, std::string> m_byName;
    std::vector<std::string> m_paths;
};

}  // namespace

bool GenerateDownloadPackage(const char* pszBlfFile, const char* pszDkbTimHeader, const char* pszFbfTimHeader,
                             const char* pszFbfFolder, const char* pszZipFile)
{
    return ModeSupport::RunHandler(
        [&]() -> bool
        {
            if (pszBlfFile == nullptr || pszDkbTimHeader == nullptr || pszFbfTimHeader == nullptr ||
                pszFbfFolder == nullptr || pszZipFile == nullptr)
                throw CZUVQEXexception("All parameters are must be set ,any NULL parameter is invlid input!!!");
            CZUV_QEX& engine = g_Engine;
            const std::string strBlf = ModeSupport::ResolvePath(pszBlfFile, "blf file");
            const std::string strDkbTim = ModeSupport::ResolvePath(pszDkbTimHeader, "DKB TIM header file");
            const std::string strFbfTim = ModeSupport::ResolvePath(pszFbfTimHeader, "FBF TIM header file");
            const std::string strFbfFolder = ModeSupport::ResolvePath(pszFbfFolder, "FBF folder");
            const std::string strPackage = ModeSupport::ResolvePath(pszZipFile, "download package");
            for (const std::string* pPath : {&strBlf, &strDkbTim, &strFbfTim, &strFbfFolder})
                RequireExisting(*pPath);
            ModeSupport::RequireRegularInput(strBlf, "blf file");
            ModeSupport::RequireRegularInput(strDkbTim, "DKB TIM header file");
            ModeSupport::RequireRegularInput(strFbfTim, "FBF TIM header file");
            if (!IsDirectory(strFbfFolder))
                throw CZUVQEXexception::Format("The FBF folder %s is not a folder.", strFbfFolder.c_str());
            ModeSupport::RequireOutputFolder(strPackage);
            if (IsDirectory(strPackage))
                throw CZUVQEXexception::Format("The output file %s is a folder.", strPackage.c_str());
            // Until the package is zipped the FBF set is read whole: a commit into the folder waits.
            const CFbfFolderReadLock fbfFolderLock(strFbfFolder);
            SettleFbfFolderForReading(strFbfFolder, fbfFolderLock);
            // The FBF folder's files go into the package: they are inputs too.
            CRunInputs commandLineInputs;
            for (const std::string* pPath : {&strBlf, &strDkbTim, &strFbfTim})
                commandLineInputs.Add(*pPath);
            commandLineInputs.AddFolderFiles(strFbfFolder);
            commandLineInputs.RefuseOutput(strPackage, "download package");

            const std::string strTempFolder = engine.GetTempFolder();
            if (CreateFolder(strTempFolder) != 1)
                throw CZUVQEXexception::Format("Create folder %s failed.", strTempFolder.c_str());

            CBlfParser parser;
            int32_t nPlatform = -1;
            if (!parser.GetPlatFormType(strBlf, &nPlatform))
            {
                PrintLog("GetPlatFormType failed in blf %s\n", strBlf.c_str());
                return false;
            }

            // The signed TIMs are taken as the device takes them.
            const bool bTrustedBlf = parser.GetProfileInt("TIM_Configuration", "Trusted", 0, strBlf) == 1;
            SayUnsupportedTimVersion(strFbfTim);
            // One device checks every TIM of the package with one key.
            CBoardKey boardKey;
            PackedTimRule fbfTimRule = FbfTimRule(bTrustedBlf);
            fbfTimRule.pBoardKey = &boardKey;
            RequirePackedTim(strFbfTim, fbfTimRule);

            // The file is announced before the FBF TIM header is read and the BLF processed; it is
            // written once its text is complete.
            const std::string strCfg = engine.GetTempRoot() + "/temp/" + kPackageCfgName;
            PrintLog("Write config file: %s\n\n", strCfg.c_str());
            CDownloadPackageCfgText cfg;
            std::vector<TimImageRecord> fbfTimRecords;
            if (!AddTimImageLines(cfg, strFbfTim, strFbfFolder, fbfTimRecords))
                return false;
            // A package whose signed TIMs describe other files than those it holds cannot boot.
            RequireFbfTimDescribesFolder(strFbfTim, fbfTimRecords, strFbfFolder);
            cfg.Add("DKBTim", NameOf(strDkbTim), false);

            if (!engine.ProcessBLF(strBlf, false, false))
            {
                PrintLog("ProcessBLF failed.");
                return false;
            }
            // The FBF set holds the board's boot TIM: one the BLF describes no TIM for was never built.
            engine.RefuseTimhImagesNoTimTakes();
            CRunInputs inputs = engine.RunInputs({strBlf, strDkbTim, strFbfTim});
            inputs.AddFolderFiles(strFbfFolder);
            inputs.RefuseOutput(strPackage, "download package");
            // The run reads the BLF without its keys: its signature key, where it gives one, is read apart.
            if (bTrustedBlf)
                RequireBlfFileKey(boardKey, strBlf, engine.m_TimDescriptor.TimHeader()->Version);
            const std::vector<FbfSetFile> setFiles = FbfTimSetFiles(strFbfTim, fbfTimRecords, strFbfFolder);
            RequireFbfSetBoundToBlf(setFiles, g_Engine.m_TimDescriptor.ImagesList(), strBlf);
            PackedTimRule bootTimRule = BootTimRule(bTrustedBlf, engine.m_TimDescriptor);
            bootTimRule.pBoardKey = &boardKey;
            RequireBootTimOfSet(setFiles, bootTimRule);
            std::vector<std::string> written;
            std::vector<PackedImage> packed;
            AddImageHeaderFiles(cfg, nPlatform, strTempFolder, written, packed);
            PackedTimRule dkbTimRule = DkbTimRule(bTrustedBlf, nPlatform, packed);
            dkbTimRule.pBoardKey = &boardKey;
            RequirePackedTim(strDkbTim, dkbTimRule);
            AddDeviceLines(cfg, parser, strBlf, nPlatform);

            if (!cfg.Save(strCfg, false))
                return false;
            written.push_back(strCfg);

            CPackageMembers members(strPackage);
            members.Add(strDkbTim);
            members.Add(strFbfTim);
            // A private temporary root holds only this process's files; the shared fallback folder may
            // hold an earlier run's header files, which do not belong in this package.
            if (engine.HasPrivateTempRoot())
            {
                members.AddFolder(strTempFolder);
            }
            else
            {
                const std::string strContainer = strTempFolder + "/BinFile.bin";
                if (FileExists(strContainer))
                    members.Add(strContainer);
                for (const std::string& strPath : written)
                    members.Add(strPath);
            }
            members.AddFolder(strFbfFolder, true);

            if (RunCompressCommand(members.Paths(), strPackage) != 1)
            {
                PrintLog("Compress file failed,file name is %s", strPackage.c_str());
                return false;
            }
            return true;
        });
}
