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
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace fs = std::filesystem;

namespace
{
constexpr const char* kPackageCfgName = DOWNLOAD_PACKAGE_CFG_NAME;
// Larger -b files are no TIM header; the limit keeps a wrong argument from being read whole.
constexpr uintmax_t kMaxTimHeaderFile = 16u << 20;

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
    if (!FileExists(strPath))
        throw CZUVQEXexception::Format("file %s is not exist!!!", strPath.c_str());
}

uint32_t WordAt(const std::vector<uint8_t>& data, size_t nOffset)
{
    return uint32_t(data[nOffset]) | (uint32_t(data[nOffset + 1]) << 8) | (uint32_t(data[nOffset + 2]) << 16) |
           (uint32_t(data[nOffset + 3]) << 24);
}

// Image record size of a TIM version; 0 for a version no reader here knows.
uint32_t ImageRecordSize(uint32_t uiVersion)
{
    if (uiVersion >= 0x30101 && uiVersion <= 0x301FF)
        return 60;
    if (uiVersion >= 0x30200 && uiVersion <= 0x303FF)
        return 64;
    if (uiVersion == 0x30400)
        return 96;
    if (uiVersion == 0x30500)
        return 108;
    return 0;
}

// The bytes of a TIM header file; false when it cannot be read or is no TIM header's size (bOpened: it
// could be opened).
bool ReadTimHeaderBytes(const std::string& strPath, std::vector<uint8_t>& data, bool& bOpened, uintmax_t& nSize)
{
    std::error_code ec;
    nSize = fs::file_size(strPath, ec);
    std::ifstream in(strPath, std::ios::binary);
    bOpened = !ec && in;
    if (!bOpened || nSize < TimFormat::HEADER_SIZE || nSize > kMaxTimHeaderFile)
        return false;
    data.resize(static_cast<size_t>(nSize));
    bOpened = static_cast<bool>(in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size())));
    return bOpened;
}

std::vector<uint8_t> ReadTimHeaderFile(const std::string& strPath)
{
    std::vector<uint8_t> data;
    bool bOpened = false;
    uintmax_t nSize = 0;
    if (ReadTimHeaderBytes(strPath, data, bOpened, nSize))
        return data;
    if (!bOpened)
        throw CZUVQEXexception::Format("open file %s failed!!!", strPath.c_str());
    throw CZUVQEXexception::Format("The FBF TIM header file %s is %ju bytes long, no TIM header.", strPath.c_str(),
                                   nSize);
}

// The record's image id may become a file name only as four letters or digits.
bool IsPlainId(const std::string& strId)
{
    return strId.size() == 4 &&
           std::all_of(strId.begin(), strId.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

// One image record of a TIM header file, as far as the package's checks read it.
struct TimImageRecord
{
    int32_t nIndex = 0;
    std::string strId;  // the id's text (TIMH, FBFD, OBMI ...)
    uint32_t uiSizeToHash = 0;
    uint32_t uiHashAlgorithm = 0;
    std::vector<uint8_t> digest;  // the record's Hash field: 32 bytes, or 64 from 96-byte records on
};

TimImageRecord RecordAt(const std::vector<uint8_t>& tim, int32_t nIndex, uint32_t uiRecordSize)
{
    const size_t nAt = TimFormat::HEADER_SIZE + size_t(nIndex) * uiRecordSize;
    TimImageRecord record;
    record.nIndex = nIndex;
    record.strId = CTimLib::HexTextToIdText(CTimLib::FormatHex32(WordAt(tim, nAt + TimFormat::REC_IMAGE_ID)));
    record.uiSizeToHash = WordAt(tim, nAt + TimFormat::REC_IMAGE_SIZE_TO_HASH);
    record.uiHashAlgorithm = WordAt(tim, nAt + TimFormat::REC_HASH_ALGORITHM_ID);
    const size_t nHash = uiRecordSize >= 96 ? 64 : 32;
    record.digest.assign(tim.begin() + nAt + TimFormat::REC_HASH, tim.begin() + nAt + TimFormat::REC_HASH + nHash);
    return record;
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

// An FBF header file read from its byte 4 on: the FBF less the image ID in front.
class CAfterTagSource : public CImageSource
{
public:
    explicit CAfterTagSource(std::unique_ptr<CImageSource> pFile) : m_pFile(std::move(pFile)) {}
    uint64_t Size() const override { return m_pFile->Size() >= 4 ? m_pFile->Size() - 4 : 0; }
    size_t Read(void* data, size_t length) override { return m_pFile->Read(data, length); }
    bool Rewind() override
    {
        uint8_t tag[4];
        return m_pFile->Rewind() && m_pFile->Read(tag, sizeof(tag)) == sizeof(tag);
    }
    bool Failed() const override { return m_pFile->Failed(); }

private:
    std::unique_ptr<CImageSource> m_pFile;
};

// Whether the record gives a digest (not all zero, of a known algorithm) that the file's bytes do
// not have, hashed as the TIM builder hashes an image: its first SizeToHash bytes, bytes past its end
// as 0xFF. bTagged: the file carries a 4-byte image ID in front; the digest may then be of the file
// as it lies (as the builder reads a headered image) or of the image after the ID.
bool DigestDiffers(const TimImageRecord& record, const std::string& strFile, bool bTagged)
{
    const std::string strHash = CImageBuilder::HashAlgorithmName(record.uiHashAlgorithm);
    if (strHash.empty() || record.uiSizeToHash == 0 ||
        std::all_of(record.digest.begin(), record.digest.end(), [](uint8_t b) { return b == 0; }))
        return false;
    CImageBuilder builder(0);
    CImageDescription image;
    image.SetImageFilePath(strFile);
    image.SetHashAlgorithmId(strHash);
    image.SetImageSizeToHash(record.uiSizeToHash);
    for (const bool bAfterTag : {false, true})
    {
        if (bAfterTag && !bTagged)
            break;
        std::unique_ptr<CImageSource> pSource = OpenFileSource(strFile);
        if (pSource == nullptr)
            throw CZUVQEXexception::Format("open file %s failed!!!", strFile.c_str());
        if (bAfterTag)
            pSource.reset(new CAfterTagSource(std::move(pSource)));
        if (!builder.CalcHash(pSource.get(), image))
            throw CZUVQEXexception::Format("The digest of %s cannot be computed.", strFile.c_str());
        if (std::equal(record.digest.begin(), record.digest.end(), image.ImageHash()))
            return false;
    }
    return true;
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
            throw CZUVQEXexception::Format("open file %s failed!!!", strFile.c_str());
        const uintmax_t nImage = nLength >= 4 ? nLength - 4 : 0;
        if (IsFbfTimFileName(strName))
        {
            named.push_back(strName);
            if (record.uiSizeToHash != 0 && record.uiSizeToHash != nImage)
                throw CZUVQEXexception::Format(
                    "The FBF TIM %s does not describe %s: its image record %d (%s) hashes %u bytes (0x%x), the "
                    "file holds %ju bytes after its 4-byte image ID.",
                    strFbfTim.c_str(), strFile.c_str(), record.nIndex, record.strId.c_str(), record.uiSizeToHash,
                    record.uiSizeToHash, nImage);
        }
        if (DigestDiffers(record, strFile, true))
            throw CZUVQEXexception::Format(
                "The FBF TIM %s does not describe %s: the digest in its image record %d (%s, %u bytes to hash) is "
                "not that of the file of %ju bytes after its 4-byte image ID.",
                strFbfTim.c_str(), strFile.c_str(), record.nIndex, record.strId.c_str(), record.uiSizeToHash,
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

// Where the DKB TIM reads as a TIM, its records of the images the package makes its header files from
// (the BLF's OBMI, WTMI and TZII images) must give those images' digests, where they give one. Throws,
// naming the TIM, the record, its size and the file's.
void RequireDkbTimDescribesImages(const std::string& strDkbTim)
{
    std::vector<uint8_t> tim;
    bool bOpened = false;
    uintmax_t nSize = 0;
    if (!ReadTimHeaderBytes(strDkbTim, tim, bOpened, nSize))
        return;
    std::error_code ec;
    const uint32_t uiRecord = ImageRecordSize(WordAt(tim, TimFormat::HDR_VERSION));
    const uint32_t uiImages = WordAt(tim, TimFormat::HDR_NUM_IMAGES);
    if (WordAt(tim, TimFormat::HDR_IDENTIFIER) != TimFormat::TIMH_ID || uiRecord == 0 ||
        uint64_t(TimFormat::HEADER_SIZE) + uint64_t(uiImages) * uiRecord > tim.size())
        return;
    for (uint32_t i = 0; i < uiImages; ++i)
    {
        const TimImageRecord record = RecordAt(tim, static_cast<int32_t>(i), uiRecord);
        if (record.strId != "OBMI" && record.strId != "WTMI" && record.strId != "TZII")
            continue;
        for (const CImageDescription* pImage : g_Engine.m_TimDescriptor.ImagesList())
        {
            if (pImage == nullptr || pImage->ImageId() != record.strId ||
                (record.strId != "WTMI" && pImage->TimIncluded() != 1) || !FileExists(pImage->ImageFilePath()))
                continue;
            if (DigestDiffers(record, pImage->ImageFilePath(), false))
                throw CZUVQEXexception::Format(
                    "The DKB TIM %s does not describe %s: the digest in its image record %d (%s, %u bytes to "
                    "hash) is not that of the file of %ju bytes.",
                    strDkbTim.c_str(), pImage->ImageFilePath().c_str(), record.nIndex, record.strId.c_str(),
                    record.uiSizeToHash, fs::file_size(pImage->ImageFilePath(), ec));
            break;
        }
    }
}

// Writes strId and the image's bytes to strTarget; a failure stops the package.
void PrependHeader(CImageBuilder& builder, const CImageDescription& image, const std::string& strTarget,
                   const char* pszId, std::vector<std::string>& written)
{
    const std::string strSource = image.ImageFilePath();
    if (!builder.PrependIDEx(strSource.c_str(), strTarget.c_str(), pszId))
        throw CZUVQEXexception::Format("PrependIDEx for file %s is not exist!!!", strSource.c_str());
    written.push_back(strTarget);
}

// The header files of the BLF's WTM, OBM and TZII images in the temp folder, with their cfg.ini lines
// in image order.
void AddImageHeaderFiles(CDownloadPackageCfgText& cfg, int32_t nPlatform, const std::string& strTempFolder,
                         std::vector<std::string>& written)
{
    CImageBuilder builder(0);
    for (const CImageDescription* pImage : g_Engine.m_TimDescriptor.ImagesList())
    {
        if (pImage == nullptr)
            continue;
        const std::string strId = pImage->ImageId();
        if (IsOneOf(nPlatform, {2, 10, 13, 14, 17, 18}) && strId == "WTMI")
        {
            PrependHeader(builder, *pImage, strTempFolder + "/WTM_h.bin", "WTMI", written);
            cfg.Add("WTMFile", "WTM_h.bin");
        }
        if (strId == "OBMI" && pImage->TimIncluded() == 1)
        {
            if (nPlatform == 2)
            {
                PrependHeader(builder, *pImage, strTempFolder + "/OBM_h.bin", "OBMI", written);
                cfg.Add("OBMFile", "OBM_h.bin");
            }
            PrependHeader(builder, *pImage, strTempFolder + "/Dkb.bin", "DKBI", written);
            cfg.Add("DKBbin", "Dkb.bin");
        }
        if (IsOneOf(nPlatform, {10, 13, 14, 16, 17, 18, 19}) && strId == "TZII" && pImage->TimIncluded() == 1)
        {
            PrependHeader(builder, *pImage, strTempFolder + "/TZII_h.bin", "TZII", written);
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
            CRunInputs inputs = engine.RunInputs({strBlf, strDkbTim, strFbfTim});
            inputs.AddFolderFiles(strFbfFolder);
            inputs.RefuseOutput(strPackage, "download package");
            RequireDkbTimDescribesImages(strDkbTim);
            std::vector<std::string> written;
            AddImageHeaderFiles(cfg, nPlatform, strTempFolder, written);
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
