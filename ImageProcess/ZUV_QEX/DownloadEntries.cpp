// The download parameter record's entries and the two download and the upload preparation entries.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstddef>
#include <string>
#include <vector>

#include "AbsolutePath.h"
#include "EntryWrapper.h"
#include "FBF_Format.h"
#include "FileIdentity.h"
#include "FolderCommands.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX_API.h"

// C callers see the record through InstanceParamsC: every field must sit where the library puts it.
#define ZUVQEX_SAME_OFFSET(field)                                                                            \
    static_assert(offsetof(InstanceParamsC, field) == offsetof(InstanceParams, field), "C view of " #field)
ZUVQEX_SAME_OFFSET(FbfSetList);
ZUVQEX_SAME_OFFSET(DkbBinPath);
ZUVQEX_SAME_OFFSET(DkbTimPath);
ZUVQEX_SAME_OFFSET(ObmFilePath);
ZUVQEX_SAME_OFFSET(WtmFilePath);
ZUVQEX_SAME_OFFSET(TziiFilePath);
ZUVQEX_SAME_OFFSET(ReservedPath);
ZUVQEX_SAME_OFFSET(CallbackFunc);
ZUVQEX_SAME_OFFSET(CallbackContext);
ZUVQEX_SAME_OFFSET(ReservedObject);
ZUVQEX_SAME_OFFSET(PlatFormType);
ZUVQEX_SAME_OFFSET(FlashFamilyType);
ZUVQEX_SAME_OFFSET(Command);
ZUVQEX_SAME_OFFSET(FlashPageSize);
ZUVQEX_SAME_OFFSET(UploadMode);
ZUVQEX_SAME_OFFSET(ProductionMode);
ZUVQEX_SAME_OFFSET(BbcsEnabled);
ZUVQEX_SAME_OFFSET(CrcsEnabled);
ZUVQEX_SAME_OFFSET(BadBlocksRate);
ZUVQEX_SAME_OFFSET(Unused6C);
ZUVQEX_SAME_OFFSET(BinFilePath);
ZUVQEX_SAME_OFFSET(UploadAreaList);
static_assert(sizeof(InstanceParamsC) == sizeof(InstanceParams), "C view of InstanceParams");
#undef ZUVQEX_SAME_OFFSET

namespace
{
// A record and a path (each within the engine's path limit); false after the message.
bool CheckRecordAndPath(const InstanceParams* pParams, const char* pszPath)
{
    if (pParams == nullptr || pszPath == nullptr)
    {
        PrintError("Input Arguments error.\n");
        return false;
    }
    return CheckPathLength(pszPath);
}

// A path the caller must give: false after a message naming it when it is null, empty or too long.
bool CheckGivenPath(const char* pszPath, const char* pszWhat)
{
    if (pszPath == nullptr || *pszPath == '\0')
    {
        PrintError("Input %s file path is empty.\n", pszWhat);
        return false;
    }
    return CheckPathLength(pszPath);
}

// A given input that exists must be a regular file: a FIFO would block the preparation for ever.
// False after a message naming it.
bool RequireRegularGiven(const char* pszPath, const char* pszWhat)
{
    if (!IsPresentButNotRegular(pszPath))
        return true;
    PrintError("The %s file %s is not a regular file.%s\n", pszWhat, pszPath, NotRegularCause(pszPath).c_str());
    return false;
}

// The flasher is the download tool's: the preparation packs nothing of it, but a path that names no
// file it could read is the caller's mistake, said before any work. A relative path is taken as every
// path of the library is (from the program's folder). False after a message naming it.
bool RequireReadableFlasher(const char* pszPath)
{
    std::string strPath = pszPath;
    SetAbsolutePath(strPath, false);
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0)
    {
        close(fd);
        return true;
    }
    PrintError("The flasher file %s cannot be read: %s.\n", strPath.c_str(), std::strerror(errno));
    return false;
}

// The supplied FBF must read as one: its headers, with or without the image ID in front as a
// container keeps it. False after a message naming the file; a missing file is left to the
// preparation's own message.
bool RequireFbf(const std::string& strPath)
{
    const int fd = open(strPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return true;
    struct stat st;
    std::vector<uint8_t> head;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    {
        head.resize(static_cast<size_t>(std::min<off_t>(st.st_size, 0x10000 + FBF_TAG_SIZE)));
        if (pread(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size()))
            head.clear();
    }
    close(fd);
    std::string strProblem = "it cannot be read";
    for (const uint32_t uiSkip : {FBF_TAG_SIZE, 0u})
    {
        if (head.size() <= uiSkip)
            continue;
        FbfHeaders headers;
        std::string strWhy;
        if (ReadFbfHeaders(head.data() + uiSkip, head.size() - uiSkip, static_cast<uint64_t>(st.st_size) - uiSkip,
                           headers, strWhy))
            return true;
        if (uiSkip == FBF_TAG_SIZE || strProblem == "it cannot be read")
            strProblem = strWhy;
    }
    PrintError("The FBF file %s does not read as an FBF: %s.\n", strPath.c_str(), strProblem.c_str());
    return false;
}

bool ReadBlfBody(InstanceParams* pParams, const char* pszBlfFile)
{
    if (!CheckRecordAndPath(pParams, pszBlfFile))
        return false;
    CZUV_QEX& engine = g_Engine;
    CRecordTreeScope tree(pParams, CZUV_QEX::ETreeUse::Claim);
    engine.ResetInstance();
    CAttachedRecord<InstanceParams> attached(engine.m_pInstanceParams, pParams);
    engine.SetDownloadMode(true);
    std::string strBlf = pszBlfFile;
    SetAbsolutePath(strBlf, false);
    engine.PreTempForDownload(strBlf);
    PrintLog("Complete to prepare temp folder file for zorvo download\n");
    engine.Initilizeparameter();
    engine.ClearStringPairList();
    engine.ResetInstance();
    tree.Done(CZUV_QEX::ERecordFill::Temp);
    return true;
}

bool PrepareDownloadWithFbfBody(InstanceParams* pParams, const char* pszBlfFile, const char* pszFlasherFile,
                                const char* pszFbfFile)
{
    if (pParams == nullptr)
    {
        PrintError("Input Arguments error.\n");
        return false;
    }
    CZUV_QEX& engine = g_Engine;
    CRecordTreeScope tree(pParams, CZUV_QEX::ETreeUse::Claim);
    engine.ResetInstance();
    engine.SetDownloadMode(true);
    RequireFolder(engine.Folders().strTemp);
    engine.SetFbfSupplied(true);
    CAttachedRecord<InstanceParams> attached(engine.m_pInstanceParams, pParams);
    if (!CheckGivenPath(pszFbfFile, "FBF"))
        return false;
    engine.m_szFbfFile = pszFbfFile;
    if (!CheckGivenPath(pszBlfFile, "BLF"))
        return false;
    engine.m_szBlfFile = pszBlfFile;
    if (!CheckGivenPath(pszFlasherFile, "flasher"))
        return false;
    if (!RequireRegularGiven(pszFbfFile, "FBF") || !RequireRegularGiven(pszFlasherFile, "flasher") ||
        !RequireReadableFlasher(pszFlasherFile) || !RequireFbf(pszFbfFile))
        return false;
    engine.m_szFlasherFile = pszFlasherFile;
    engine.PreTempForDownload(pszBlfFile);
    PrintLog("Complete to prepare temp folder file for zorvo download\n");
    engine.Initilizeparameter();
    engine.ResetInstance();
    tree.Done(CZUV_QEX::ERecordFill::Temp);
    return true;
}

bool PrepareUploadBody(InstanceParams* pParams, const char* pszUploadCfgFile)
{
    if (!CheckRecordAndPath(pParams, pszUploadCfgFile))
        return false;
    CZUV_QEX& engine = g_Engine;
    engine.ResetInstance();
    CAttachedRecord<InstanceParams> attached(engine.m_pInstanceParams, pParams);
    std::string strCfg = pszUploadCfgFile;
    SetAbsolutePath(strCfg, false);
    if (!engine.PreforUpload(strCfg))
    {
        PrintError("Failed to prepare Upload area information\n");
        return false;
    }
    PrintLog("Complete to  prepare Upload area information\n");
    return true;
}
}  // namespace

InstanceParams* MallocInstanceParams(void)
{
    return RunExportedEntry<InstanceParams*>(nullptr, []() { return new InstanceParams(); });
}

bool FreeInstanceParams(InstanceParams* pParams)
{
    return RunExportedEntry(false, [&]() {
        const bool bRemoved = g_Engine.ReleaseRecordTree(pParams);
        CZUV_QEX::ReleaseInstanceParams(pParams);
        return bRemoved;
    });
}

bool ReadBLF(InstanceParams* pParams, const char* pszBlfFile)
{
    return RunExportedEntry(EUnknownExceptionText::UnknownError, false,
                            [&]() { return ReadBlfBody(pParams, pszBlfFile); });
}

int PrepareDownloadWithFBF(InstanceParams* pParams, const char* pszBlfFile, const char* pszFlasherFile,
                           const char* pszFbfFile)
{
    return RunExportedEntry(0, [&]() {
        return PrepareDownloadWithFbfBody(pParams, pszBlfFile, pszFlasherFile, pszFbfFile) ? 1 : 0;
    });
}

bool PrepareUpload(InstanceParams* pParams, const char* pszUploadCfgFile)
{
    return RunExportedEntry(false, [&]() { return PrepareUploadBody(pParams, pszUploadCfgFile); });
}
