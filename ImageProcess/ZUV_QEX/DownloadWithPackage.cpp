// Download with a package: unpacking a download package into a caller's record, the erase-all flag of
// its FBF files, and the temporary root for a caller.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "BinFileReader.h"
#include "DownloadPackageCfg.h"
#include "EntryWrapper.h"
#include "FBF_Format.h"
#include "FileHelpers.h"
#include "LocalInstanceParams.h"
#include "LittleEndianWords.h"
#include "ShellCommands.h"
#include "ZipArchive.h"
#include "TimFormat.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX_API.h"

namespace
{
namespace fs = std::filesystem;

// unzip -j leaves every member flat in the folder; anything there but a regular file (a link, a device)
// is refused, named.
bool MembersAreRegularFiles(const std::string& strFolder)
{
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(strFolder, ec))
    {
        if (!entry.is_regular_file(ec) || entry.is_symlink(ec))
        {
            PrintError("Download package member %s is not a regular file.\n", entry.path().c_str());
            return false;
        }
    }
    if (ec)
    {
        PrintError("Folder %s cannot be read.\n", strFolder.c_str());
        return false;
    }
    return true;
}

// Moves the container's fields of the filled record, and cfg.ini's options, into the caller's.
void StoreDownload(LocalInstanceParams& filled, const DownloadPackageCfg& cfg, InstanceParams& params)
{
    for (FbfSetInfo* pSet : *filled.params.FbfSetList)
    {
        pSet->DDRVendorTypeNum = cfg.DDRVendorTypeNum;
        pSet->FlashTypeNum = cfg.FlashTypeNum;
    }
    if (params.FbfSetList == nullptr)
        params.FbfSetList = new std::list<FbfSetInfo*>();
    EmptyFbfSetList(params.FbfSetList);
    params.FbfSetList->swap(*filled.params.FbfSetList);
    std::swap(params.DkbTimPath, filled.params.DkbTimPath);
    std::swap(params.DkbBinPath, filled.params.DkbBinPath);
    std::swap(params.BinFilePath, filled.params.BinFilePath);
    params.BbcsEnabled = filled.params.BbcsEnabled;
    params.CrcsEnabled = filled.params.CrcsEnabled;
    params.PlatFormType = cfg.PlatFormType;
    params.FlashPageSize = cfg.FlashPageSize;
    params.FlashFamilyType = cfg.FlashFamilyType;
    params.Command = cfg.Command;
    params.ProductionMode = cfg.ProductionMode;
}

bool UnpackPackage(const char* pszPackage, InstanceParams* pParams)
{
    if (pParams == nullptr || pszPackage == nullptr)
    {
        PrintError("Input Arguments error.\n");
        return false;
    }
    std::string strPackage = pszPackage;
    if (!CheckPathLength(strPackage) || !SetAbsolutePath(strPackage, false))
        return false;
    if (!FileExists(strPackage))
    {
        PrintLog("Download package \"%s\" don't exist,please check.", strPackage.c_str());
        return false;
    }
    if (strPackage.find(".zip") == std::string::npos && strPackage.find(".rar") == std::string::npos)
    {
        PrintLog("File format error,please input \".zip\" or \".rar\" compressed file.");
        return false;
    }
    CZUV_QEX& engine = g_Engine;
    const std::string strFolder = engine.GetTempRoot() + "/TmpDownloadPackage";
    if (!CheckPathLength(strFolder))
        return false;
    if (FileExists(strFolder))
        RecreateFolder(strFolder, true);
    if (ExtractFile(strPackage, strFolder) != 1)
    {
        PrintError("Extrace error from %s to %s!", strPackage.c_str(), strFolder.c_str());
        return false;
    }
    engine.m_szTmpDownloadPackageFolder = strFolder;
    if (!MembersAreRegularFiles(strFolder))
        return false;

    const std::string strCfg = strFolder + "/" + DOWNLOAD_PACKAGE_CFG_NAME;
    const std::string strBinFile = strFolder + "/" + BINFILE_NAME;
    if (!FileExists(strCfg))
    {
        PrintLog("file %s is not exist\n", strCfg.c_str());
        return false;
    }
    // The version first: a package of another maker (mode 6) is named as such, not as a bad container.
    const DownloadPackageCfg cfg = ReadDownloadPackageCfg(strCfg);
    if (cfg.CfgVersion.find(DOWNLOAD_PACKAGE_CFG_VERSION) == std::string::npos)
    {
        PrintLog("Your Download package is not match with tool ,please use new makedownloadpackage tool to make "
                 "downloadpackage for download \n");
        return false;
    }
    if (!FileExists(strBinFile))
    {
        PrintLog("absent file \"%s\",please check.\n", strBinFile.c_str());
        return false;
    }

    LocalInstanceParams filled;
    filled.params.BbcsEnabled = pParams->BbcsEnabled;
    filled.params.CrcsEnabled = pParams->CrcsEnabled;
    filled.params.BinFilePath = CopyParamText(strBinFile.c_str());
    CBinFileReader reader;
    std::list<std::string> names;
    if (reader.Open(strBinFile.c_str(), names) != 1)
        return false;
    if (SelectDkbEntries(reader, &filled.params, names) != 1)
        return false;
    StoreDownload(filled, cfg, *pParams);
    return true;
}

// The record size of the TIM versions a set's TIM file may carry; 0 for any other version.
uint32_t TimRecordSize(uint32_t uiVersion)
{
    static const uint32_t kVersions[] = {0x30101, 0x30200, 0x30300, 0x30400, 0x30500};
    for (uint32_t uiKnown : kVersions)
        if (uiKnown == uiVersion)
            return TimFormat::RecordSize(TimFormat::RecordFormOf(uiVersion));
    return 0;
}

// A set's file, opened only as a regular file and never through a link: a path inside the engine's
// temporary root, or a plain name in the unpacked package folder. Closed with the object.
class CSetFile
{
public:
    CSetFile() = default;
    ~CSetFile() { Close(); }
    CSetFile(const CSetFile&) = delete;
    CSetFile& operator=(const CSetFile&) = delete;

    // False after "Open file failed:%s".
    bool Open(const std::string& strName, bool bWrite)
    {
        Close();
        const std::string strPath = Resolve(strName);
        if (!strPath.empty())
            m_nFd = open(strPath.c_str(), (bWrite ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat st;
        if (m_nFd < 0 || fstat(m_nFd, &st) != 0 || !S_ISREG(st.st_mode))
        {
            Close();
            PrintError("Open file failed:%s", strName.c_str());
            return false;
        }
        m_ullSize = static_cast<uint64_t>(st.st_size);
        return true;
    }
    void Close()
    {
        if (m_nFd >= 0)
            close(m_nFd);
        m_nFd = -1;
    }
    uint64_t Size() const { return m_ullSize; }
    // Whole reads and writes inside the file only.
    bool Read(uint64_t ullOffset, void* pData, size_t nSize) const
    {
        return ullOffset + nSize <= m_ullSize &&
               pread(m_nFd, pData, nSize, static_cast<off_t>(ullOffset)) == static_cast<ssize_t>(nSize);
    }
    bool Write(uint64_t ullOffset, const void* pData, size_t nSize) const
    {
        return ullOffset + nSize <= m_ullSize &&
               pwrite(m_nFd, pData, nSize, static_cast<off_t>(ullOffset)) == static_cast<ssize_t>(nSize) &&
               fsync(m_nFd) == 0;
    }
    bool ReadWord(uint64_t ullOffset, uint32_t& uiWord) const
    {
        uint8_t bytes[4];
        if (!Read(ullOffset, bytes, sizeof(bytes)))
            return false;
        uiWord = LittleEndian::GetWord(bytes);
        return true;
    }

private:
    static std::string Resolve(const std::string& strName)
    {
        if (strName.empty() || strName.size() > MAX_PATH_TEXT)
            return std::string();
        if (strName.find('/') == std::string::npos)
        {
            const std::string& strFolder = g_Engine.m_szTmpDownloadPackageFolder;
            if (strName == "." || strName == ".." || strFolder.empty())
                return std::string();
            return strFolder + "/" + strName;
        }
        const fs::path path(strName);
        if (!path.is_absolute())
            return std::string();
        for (const fs::path& part : path)
            if (part == "..")
                return std::string();
        const std::string& strRoot = g_Engine.GetTempRoot();
        if (strRoot.empty() || strName.compare(0, strRoot.size() + 1, strRoot + "/") != 0)
            return std::string();
        return strName;
    }

    int m_nFd = -1;
    uint64_t m_ullSize = 0;
};

// Step 1 of a set: the last image ID of its first TIM file, or uiImageId unchanged when none holds a TIM.
bool FindLastImageId(const FbfSetInfo& set, uint32_t& uiImageId)
{
    for (const std::string* pName : *set.FbfFileList)
    {
        CSetFile file;
        if (!file.Open(*pName, false))
            return false;
        uint32_t uiIdentifier = 0;
        if (!file.ReadWord(TimFormat::HDR_IDENTIFIER, uiIdentifier) || uiIdentifier != TimFormat::TIMH_ID)
            continue;
        uint32_t uiVersion = 0;
        uint32_t uiImages = 0;
        if (!file.ReadWord(TimFormat::HDR_VERSION, uiVersion) || !file.ReadWord(TimFormat::HDR_NUM_IMAGES, uiImages) ||
            file.Size() < TimFormat::HEADER_SIZE)
        {
            PrintError("TIM file %s is shorter than its header.\n", pName->c_str());
            return false;
        }
        const uint32_t uiRecordSize = TimRecordSize(uiVersion);
        if (uiRecordSize == 0)
        {
            PrintLog("Tim version errro.0x%x\n", uiVersion);
            return false;
        }
        const uint64_t ullLast = TimFormat::HEADER_SIZE + (static_cast<uint64_t>(uiImages) - 1) * uiRecordSize;
        if (uiImages == 0 || !file.ReadWord(ullLast + TimFormat::REC_IMAGE_ID, uiImageId))
        {
            PrintError("TIM file %s: its %u image records do not fit the file.\n", pName->c_str(), uiImages);
            return false;
        }
        return true;
    }
    return true;
}

// Step 2 of a set: the first file that carries the image ID in front gets the erase-all word.
bool MarkMatchingFbf(const FbfSetInfo& set, uint32_t uiImageId, bool bSet, InstanceParams& params)
{
    if (uiImageId == 0)
        return true;
    for (const std::string* pName : *set.FbfFileList)
    {
        CSetFile file;
        if (!file.Open(*pName, false))
            return false;
        uint32_t uiId = 0;
        if (!file.ReadWord(0, uiId) || uiId != uiImageId)
            continue;
        if (!file.Open(*pName, true))
            return false;
        std::vector<uint8_t> master(MASTER_BLOCK_HEADER_SIZE);
        std::vector<uint8_t> device(DEVICE_HEADER_BLOCK_SIZE);
        const uint64_t ullMaster = FBF_TAG_SIZE;
        if (!file.Read(ullMaster, master.data(), master.size()))
        {
            PrintError("FBF file %s is shorter than its master header.\n", pName->c_str());
            return false;
        }
        const uint64_t ullDevice = ullMaster + LittleEndian::GetWord(&master[FbfOffset::DEVICE_HEADER_OFFSETS]);
        if (!file.Read(ullDevice, device.data(), device.size()))
        {
            PrintError("FBF file %s: its device header lies beyond the file.\n", pName->c_str());
            return false;
        }
        LittleEndian::PutWord(&device[FbfOffset::ERASE_ALL], bSet ? 1 : 0);
        if (bSet)
            params.Command |= COMMAND_ERASE_ALL_FLASH;
        else
            params.Command &= ~COMMAND_ERASE_ALL_FLASH;
        if (!file.Write(ullDevice, device.data(), device.size()))
        {
            PrintError("Writing %s failed.\n", pName->c_str());
            return false;
        }
        return true;
    }
    return true;
}

bool MarkDeviceFlag(InstanceParams* pParams, bool bSet)
{
    if (pParams == nullptr)
    {
        PrintError("Input Arguments error.\n");
        return false;
    }
    if (pParams->FbfSetList == nullptr)
        return true;
    uint32_t uiImageId = 0;  // carries over to the next set, as the sets of one download share their TIM
    for (const FbfSetInfo* pSet : *pParams->FbfSetList)
    {
        if (pSet == nullptr || pSet->FbfFileList == nullptr)
            continue;
        if (!FindLastImageId(*pSet, uiImageId) || !MarkMatchingFbf(*pSet, uiImageId, bSet, *pParams))
            return false;
    }
    return true;
}
}  // namespace

bool DownloadWithPackage(const char* pszPackage, InstanceParams* pParams)
{
    return RunExportedEntry(false, [&]() { return UnpackPackage(pszPackage, pParams); });
}

unsigned int GetCommandFlag(const InstanceParams* pParams)
{
    return pParams != nullptr ? (pParams->Command & COMMAND_ERASE_ALL_FLASH) : 0;
}

bool MarkFbfDeviceFlag(InstanceParams* pParams, bool bSet)
{
    return RunExportedEntry(false, [&]() { return MarkDeviceFlag(pParams, bSet); });
}

bool GetTempRootFolder(char* pszBuffer, unsigned int uiSize)
{
    return RunExportedEntry(false, [&]() {
        const std::string& strRoot = g_Engine.GetTempRoot();
        if (pszBuffer == nullptr || uiSize <= strRoot.size())
            return false;
        std::memcpy(pszBuffer, strRoot.c_str(), strRoot.size() + 1);
        return true;
    });
}
