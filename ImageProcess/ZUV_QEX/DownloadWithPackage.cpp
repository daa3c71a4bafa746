// Download with a package: unpacking a download package into a caller's record, the erase-all flag of
// its FBF files, and the temporary root for a caller.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

#include "BinFileReader.h"
#include "DownloadPackageCfg.h"
#include "EntryWrapper.h"
#include "FBF_Format.h"
#include "AbsolutePath.h"
#include "FileIdentity.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "LocalInstanceParams.h"
#include "LittleEndianWords.h"
#include "RunPlan.h"
#include "ZipArchive.h"
#include "RunCommit.h"
#include "TimFormat.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX_API.h"

namespace
{
namespace fs = std::filesystem;

// A fresh folder of the temporary root that a package is unpacked into before it replaces the
// extraction folder: a refused package leaves nothing in the root and the earlier extraction folder
// (which the caller's record may name) as it was. Removed with the object unless moved into place.
class CStagingFolder
{
public:
    explicit CStagingFolder(const std::string& strRoot)
    {
        std::string strTemplate = strRoot + "/TmpDownloadPackage.XXXXXX";
        if (CheckPathLength(strTemplate) && mkdtemp(&strTemplate[0]) != nullptr)
            m_strPath = strTemplate;
        else
            PrintError("A folder for unpacking cannot be made in %s: %s\n", strRoot.c_str(), strerror(errno));
    }
    ~CStagingFolder()
    {
        std::error_code ec;
        if (!m_strPath.empty())
            fs::remove_all(m_strPath, ec);
    }
    CStagingFolder(const CStagingFolder&) = delete;
    CStagingFolder& operator=(const CStagingFolder&) = delete;

    const std::string& Path() const { return m_strPath; }
    // Replaces strFolder by this folder; the earlier one stays (aside) until the new one is in place.
    // False after a message, with strFolder as it was.
    bool MoveTo(const std::string& strFolder)
    {
        CRunCommit commit;
        commit.Replace(m_strPath, strFolder);
        if (!commit.Apply())
            return false;
        m_strPath.clear();
        return true;
    }

private:
    std::string m_strPath;
};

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
        PrintLog("Download package \"%s\" don't exist,please check.\n", strPackage.c_str());
        return false;
    }
    if (strPackage.find(".zip") == std::string::npos && strPackage.find(".rar") == std::string::npos)
    {
        PrintLog("File format error,please input \".zip\" or \".rar\" compressed file.\n");
        return false;
    }
    CZUV_QEX& engine = g_Engine;
    CRecordTreeScope tree(pParams, CZUV_QEX::ETreeUse::Claim);
    const std::string strFolder = engine.GetTempRoot() + "/TmpDownloadPackage";
    if (!CheckPathLength(strFolder))
        return false;
    CStagingFolder staging(engine.GetTempRoot());
    if (staging.Path().empty() || ExtractFile(strPackage, staging.Path(), ZIP_EXTRACT_SIZE_LIMIT, strFolder) != 1)
    {
        PrintError("Extrace error from %s to %s!\n", strPackage.c_str(), strFolder.c_str());
        if (staging.Path().empty())
            PrintError("No staging folder could be made in %s to unpack the package into.\n",
                       engine.GetTempRoot().c_str());
        else
            PrintError("The package %s could not be unpacked: the lines before say why.\n", strPackage.c_str());
        return false;
    }

    // The messages name the files where they will lie once the package is accepted.
    const std::string strCfgName = std::string("/") + DOWNLOAD_PACKAGE_CFG_NAME;
    const std::string strBinFileName = std::string("/") + BINFILE_NAME;
    const std::string strStagedBinFile = staging.Path() + strBinFileName;
    if (!FileExists(staging.Path() + strCfgName))
    {
        PrintLog("file %s is not exist\n", (strFolder + strCfgName).c_str());
        return false;
    }
    // The version first: a package of another maker (mode 6, whose values are texts of its own) is named
    // as such, not as a bad container or a bad number.
    if (ReadDownloadPackageCfgVersion(staging.Path() + strCfgName).find(DOWNLOAD_PACKAGE_CFG_VERSION) ==
        std::string::npos)
    {
        PrintLog("Your Download package is not match with tool ,please use new makedownloadpackage tool to make "
                 "downloadpackage for download \n");
        return false;
    }
    const DownloadPackageCfg cfg = ReadDownloadPackageCfg(staging.Path() + strCfgName);
    if (!FileExists(strStagedBinFile))
    {
        PrintLog("absent file \"%s\",please check.\n", (strFolder + strBinFileName).c_str());
        return false;
    }

    LocalInstanceParams filled;
    filled.params.BbcsEnabled = pParams->BbcsEnabled;
    filled.params.CrcsEnabled = pParams->CrcsEnabled;
    {
        CBinFileReader reader;
        std::list<std::string> names;
        if (reader.Open(strStagedBinFile.c_str(), names) != 1)
            return false;
        if (SelectDkbEntries(reader, &filled.params, names) != 1)
            return false;
    }
    if (!staging.MoveTo(strFolder))
        return false;
    engine.Folders().strPackage = strFolder;
    filled.params.BinFilePath = CopyParamText((strFolder + strBinFileName).c_str());
    StoreDownload(filled, cfg, *pParams);
    tree.Done(CZUV_QEX::ERecordFill::Package);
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

// The container of an unpacked package, whose entries a record's set names after DownloadWithPackage:
// the FBF files are marked inside it, where the download engine reads them. Open() is false after
// "Open file failed:%s" with the container's path.
class CPackageContainer
{
public:
    CPackageContainer() = default;
    ~CPackageContainer()
    {
        if (m_nFd >= 0)
            close(m_nFd);
    }
    CPackageContainer(const CPackageContainer&) = delete;
    CPackageContainer& operator=(const CPackageContainer&) = delete;

    bool Open(const std::string& strPath)
    {
        std::list<std::string> names;
        m_nFd = open(strPath.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        const int nOpenError = m_nFd < 0 ? errno : 0;
        struct stat st;
        if (m_nFd < 0 || fstat(m_nFd, &st) != 0 || !S_ISREG(st.st_mode) || m_reader.Open(strPath.c_str(), names) != 1)
        {
            PrintError("Open file failed:%s", strPath.c_str());
            if (nOpenError != 0)
            {
                PrintError("\n");
                PrintFileCause(strPath, nOpenError);
            }
            return false;
        }
        m_reader.CloseFile();
        return true;
    }
    int Fd() const { return m_nFd; }
    const EntryRecord* Find(const std::string& strName) const { return m_reader.GetEntryRecord(strName.c_str()); }

private:
    int m_nFd = -1;
    CBinFileReader m_reader;
};

// A set's file: an entry of the unpacked package's container when one is given, else a file opened
// only as a regular file and never through a link (a path inside the engine's temporary root, or a
// plain name in the unpacked package folder). Closed with the object.
class CSetFile
{
public:
    explicit CSetFile(const CPackageContainer* pContainer) : m_pContainer(pContainer) {}
    ~CSetFile() { Close(); }
    CSetFile(const CSetFile&) = delete;
    CSetFile& operator=(const CSetFile&) = delete;

    // False after "Open file failed:%s".
    bool Open(const std::string& strName, bool bWrite)
    {
        Close();
        if (m_pContainer != nullptr)
        {
            const EntryRecord* pRecord = m_pContainer->Find(strName);
            if (pRecord == nullptr)
            {
                PrintError("Open file failed:%s", strName.c_str());
                return false;
            }
            m_Pieces.clear();
            if (pRecord->IsPlain())
                m_Pieces.push_back({pRecord->w0, pRecord->w5, false});
            else
                m_Pieces = {{pRecord->w0, pRecord->w1, false}, {pRecord->w2, pRecord->w3, true},
                            {pRecord->w4, pRecord->w5, false}};
            m_ullSize = 0;
            for (const Piece& piece : m_Pieces)
                m_ullSize += piece.uiEnd - piece.uiStart;
            return true;
        }
        const std::string strPath = Resolve(strName);
        if (!strPath.empty())
            m_nFd = open(strPath.c_str(), (bWrite ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        const int nOpenError = !strPath.empty() && m_nFd < 0 ? errno : 0;
        struct stat st;
        if (m_nFd < 0 || fstat(m_nFd, &st) != 0 || !S_ISREG(st.st_mode))
        {
            Close();
            PrintError("Open file failed:%s\n", strName.c_str());
            PrintFileCause(strPath, nOpenError);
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
    // Whole reads and writes inside the file only; an entry's bytes that it shares with other entries
    // are never written.
    bool Read(uint64_t ullOffset, void* pData, size_t nSize) const
    {
        return Transfer(ullOffset, static_cast<uint8_t*>(pData), nSize, false);
    }
    bool Write(uint64_t ullOffset, const void* pData, size_t nSize) const
    {
        return Transfer(ullOffset, static_cast<uint8_t*>(const_cast<void*>(pData)), nSize, true) &&
               fsync(m_pContainer != nullptr ? m_pContainer->Fd() : m_nFd) == 0;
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
    struct Piece
    {
        uint32_t uiStart;  // container offsets [uiStart, uiEnd)
        uint32_t uiEnd;
        bool bShared;
    };

    static bool Whole(ssize_t nDone, size_t nSize) { return nDone >= 0 && static_cast<size_t>(nDone) == nSize; }

    bool Transfer(uint64_t ullOffset, uint8_t* pData, size_t nSize, bool bWrite) const
    {
        if (ullOffset + nSize > m_ullSize)
            return false;
        if (m_pContainer == nullptr)
            return bWrite ? Whole(pwrite(m_nFd, pData, nSize, static_cast<off_t>(ullOffset)), nSize)
                          : Whole(pread(m_nFd, pData, nSize, static_cast<off_t>(ullOffset)), nSize);
        uint64_t ullPieceStart = 0;
        for (const Piece& piece : m_Pieces)
        {
            const uint64_t ullLength = piece.uiEnd - piece.uiStart;
            if (nSize > 0 && ullOffset < ullPieceStart + ullLength)
            {
                const uint64_t ullInside = ullOffset - ullPieceStart;
                const size_t nPart = static_cast<size_t>(std::min<uint64_t>(nSize, ullLength - ullInside));
                const off_t llAt = static_cast<off_t>(piece.uiStart + ullInside);
                if (bWrite && piece.bShared)
                    return false;
                const ssize_t nDone = bWrite ? pwrite(m_pContainer->Fd(), pData, nPart, llAt)
                                             : pread(m_pContainer->Fd(), pData, nPart, llAt);
                if (!Whole(nDone, nPart))
                    return false;
                pData += nPart;
                ullOffset += nPart;
                nSize -= nPart;
            }
            ullPieceStart += ullLength;
        }
        return nSize == 0;
    }

    static std::string Resolve(const std::string& strName)
    {
        if (strName.empty() || strName.size() > MAX_PATH_TEXT)
            return std::string();
        if (strName.find('/') == std::string::npos)
        {
            const std::string& strFolder = g_Engine.Folders().strPackage;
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

    const CPackageContainer* m_pContainer;
    std::vector<Piece> m_Pieces;
    int m_nFd = -1;
    uint64_t m_ullSize = 0;
};

// Step 1 of a set: the last image ID of its first TIM file, or uiImageId unchanged when none holds a TIM.
bool FindLastImageId(const FbfSetInfo& set, const CPackageContainer* pContainer, uint32_t& uiImageId)
{
    for (const std::string* pName : *set.FbfFileList)
    {
        CSetFile file(pContainer);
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
bool MarkMatchingFbf(const FbfSetInfo& set, const CPackageContainer* pContainer, uint32_t uiImageId, bool bSet,
                     InstanceParams& params)
{
    if (uiImageId == 0)
        return true;
    for (const std::string* pName : *set.FbfFileList)
    {
        CSetFile file(pContainer);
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
        const std::vector<uint8_t> earlier = device;
        LittleEndian::PutWord(&device[FbfOffset::ERASE_ALL], bSet ? 1 : 0);
        // The record's flag follows the FBF only once the FBF holds it. A write cut short or a failed
        // sync may leave the new bytes (or part of them) in the file: the earlier ones go back, so that
        // a false result leaves the file as it was.
        errno = 0;
        if (!file.Write(ullDevice, device.data(), device.size()))
        {
            const int nError = errno != 0 ? errno : ENOSPC;
            PrintError("Writing %s failed.\n", pName->c_str());
            PrintFileCause(*pName, nError);
            if (!file.Write(ullDevice, earlier.data(), earlier.size()))
                PrintError("The device header of %s cannot be put back.\n", pName->c_str());
            return false;
        }
        if (bSet)
            params.Command |= COMMAND_ERASE_ALL_FLASH;
        else
            params.Command &= ~COMMAND_ERASE_ALL_FLASH;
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
    // The record's own files, wherever the entry that filled it left them.
    CRecordTreeScope tree(pParams, CZUV_QEX::ETreeUse::Held);
    // After DownloadWithPackage the set names are entries of the unpacked container; after ReadBLF or
    // PrepareDownloadWithFBF, entries of the temp folder's container, which holds the only copy of them.
    const std::string& strUnpacked = g_Engine.Folders().strPackage;
    const std::string strBinFile = pParams->BinFilePath != nullptr ? pParams->BinFilePath : "";
    CPackageContainer container;
    const CPackageContainer* pContainer = nullptr;
    if ((!strUnpacked.empty() && strBinFile == strUnpacked + "/" + BINFILE_NAME) ||
        (!strBinFile.empty() && strBinFile == g_Engine.GetTempRoot() + "/temp/" + BINFILE_NAME))
    {
        if (!container.Open(pParams->BinFilePath))
            return false;
        pContainer = &container;
    }
    uint32_t uiImageId = 0;  // carries over to the next set, as the sets of one download share their TIM
    for (const FbfSetInfo* pSet : *pParams->FbfSetList)
    {
        if (pSet == nullptr || pSet->FbfFileList == nullptr)
            continue;
        if (!FindLastImageId(*pSet, pContainer, uiImageId) ||
            !MarkMatchingFbf(*pSet, pContainer, uiImageId, bSet, *pParams))
            return false;
    }
    return true;
}
}  // namespace

bool DownloadWithPackage(const char* pszPackage, InstanceParams* pParams)
{
    return RunExportedEntry(false, [&]() {
        // The package is read; everything written is below the engine's own root.
        CEntryPlan plan;
        if (pszPackage != nullptr)
            plan.Plan().AddInput(pszPackage);
        g_Engine.RequireStartup();
        return UnpackPackage(pszPackage, pParams);
    });
}

unsigned int GetCommandFlag(const InstanceParams* pParams)
{
    return RunExportedEntry(0u, [&]() -> unsigned int {
        if (pParams == nullptr)
        {
            PrintError("GetCommandFlag: the record pParams is NULL.\n");
            return 0;
        }
        return pParams->Command & COMMAND_ERASE_ALL_FLASH;
    });
}

bool MarkFbfDeviceFlag(InstanceParams* pParams, bool bSet)
{
    return RunExportedEntry(false, [&]() {
        // Only the extraction below the engine's own root is changed.
        CEntryPlan plan;
        return MarkDeviceFlag(pParams, bSet);
    });
}

bool GetTempRootFolder(char* pszBuffer, unsigned int uiSize)
{
    return RunExportedEntry(false, [&]() {
        const std::string& strRoot = g_Engine.GetTempRoot();
        if (pszBuffer == nullptr)
        {
            PrintError("GetTempRootFolder: the buffer pszBuffer is NULL.\n");
            return false;
        }
        if (uiSize <= strRoot.size())
        {
            PrintError("GetTempRootFolder: the buffer size uiSize %u cannot hold the temporary root of %zu bytes "
                       "and its terminating zero.\n",
                       uiSize, strRoot.size());
            return false;
        }
        std::memcpy(pszBuffer, strRoot.c_str(), strRoot.size() + 1);
        return true;
    });
}
