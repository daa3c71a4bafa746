#include "ReplacementFile.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ClaimFile.h"
#include "FolderSync.h"
#include "OutputsPlaced.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "RangeCopy.h"
#include "RunPlan.h"
#include "SignalsHeld.h"

namespace
{
// Paths of live temporaries and their claims, readable from a signal handler: a slot's paths are complete
// before its flag is raised, and the flag is lowered before they change.
constexpr int kSlots = 64;
constexpr size_t kSlotPath = MAX_PATH_TEXT + 32;
struct PendingSlot
{
    volatile sig_atomic_t nUsed;
    char szPath[kSlotPath];
    char szClaim[kSlotPath];
};
PendingSlot g_PendingSlots[kSlots];

int RecordPending(const std::string& strPath, const std::string& strClaim)
{
    if (strPath.size() >= kSlotPath || strClaim.size() >= kSlotPath)
        return -1;
    for (int i = 0; i < kSlots; ++i)
    {
        if (g_PendingSlots[i].nUsed == 0)
        {
            std::memcpy(g_PendingSlots[i].szPath, strPath.c_str(), strPath.size() + 1);
            std::memcpy(g_PendingSlots[i].szClaim, strClaim.c_str(), strClaim.size() + 1);
            g_PendingSlots[i].nUsed = 1;
            return i;
        }
    }
    return -1; // still removed by its owner; only a signal would leave it (and its claim says so)
}

// Whether strPath is the temporary of another replacement file still pending (a builder that writes its
// own replacement of the temporary it was given).
bool IsPendingTemporary(const std::string& strPath)
{
    for (const PendingSlot& slot : g_PendingSlots)
        if (slot.nUsed != 0 && strPath == slot.szPath)
            return true;
    return false;
}

void ForgetPending(int nSlot)
{
    if (nSlot >= 0 && nSlot < kSlots)
        g_PendingSlots[nSlot].nUsed = 0;
}

// ".zq-" and eight hex digits of the target's name: the temporaries of one target share the prefix,
// so a writer of the target can find those a killed run left (mkstemp adds "-XXXXXX").
std::string TemporaryPrefix(const std::string& strTarget)
{
    const size_t nSlash = strTarget.rfind('/');
    uint32_t nHash = 2166136261u;  // FNV-1a
    for (size_t i = nSlash == std::string::npos ? 0 : nSlash + 1; i < strTarget.size(); ++i)
        nHash = (nHash ^ static_cast<unsigned char>(strTarget[i])) * 16777619u;
    char szPrefix[16];
    std::snprintf(szPrefix, sizeof szPrefix, ".zq-%08x-", nHash);
    return szPrefix;
}

// Each temporary is named by a claim ".zq-temp-SSSSSS" beside it (the same six characters end the
// temporary's name), made before the temporary and held by its writer until the temporary is committed or
// dropped. A claim nobody holds is a killed run's: the temporary it names goes, then the claim. A file
// that only looks like a temporary, with no claim naming it, is never touched.
const char kClaimPrefix[] = ".zq-temp-";
const char kClaimKind[] = "zq-temp";

// Each with a closing "/". The engine's root joins while the engine starts, which may be before this
// file's own globals are made: held in a function.
std::vector<std::string>& ScratchFolders()
{
    static std::vector<std::string> folders;
    return folders;
}

bool IsInScratchFolder(const std::string& strPath)
{
    for (const std::string& strFolder : ScratchFolders())
        if (strPath.compare(0, strFolder.size(), strFolder) == 0)
            return true;
    return false;
}
} // namespace

void CReplacementFile::AddScratchFolder(const std::string& strFolder)
{
    if (!strFolder.empty())
        ScratchFolders().push_back(JoinSlash(strFolder, ""));
}

void CReplacementFile::DropScratchFolder(const std::string& strFolder)
{
    std::vector<std::string>& folders = ScratchFolders();
    const auto it = std::find(folders.begin(), folders.end(), JoinSlash(strFolder, ""));
    if (it != folders.end())
        folders.erase(it);
}

void CReplacementFile::RemoveLeftTemporaries(const std::string& strFolder)
{
    DIR* pDir = opendir(strFolder.c_str());
    if (pDir == nullptr)
        return;
    std::vector<std::string> vClaims;
    while (const dirent* pEntry = readdir(pDir))
    {
        const std::string strName = pEntry->d_name;
        if (strName.size() == sizeof kClaimPrefix - 1 + 6 && strName.compare(0, sizeof kClaimPrefix - 1, kClaimPrefix) == 0)
            vClaims.push_back(strName);
    }
    closedir(pDir);
    const std::string strStem = JoinSlash(strFolder, "");
    for (const std::string& strName : vClaims)
    {
        // Another user's too, in a folder its group shares: only the temporary that user made goes.
        CClaimFile claim;
        if (CClaimFile::Inspect(strStem + strName, kClaimKind, claim, true) != CClaimFile::State::Dead ||
            !claim.IsOwnOrSharedIn(strFolder))
            continue;
        const std::string& strPrefix = claim.Payload();
        if (strPrefix.compare(0, 4, ".zq-") != 0 || strPrefix.find('/') != std::string::npos)
            continue;
        const std::string strTemp = strStem + strPrefix + strName.substr(sizeof kClaimPrefix - 1);
        struct stat st;
        const bool bThere = lstat(strTemp.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        if (bThere && st.st_uid != claim.Owner())
            continue;
        if (bThere)
        {
            if (unlink(strTemp.c_str()) != 0)
                continue;
            PrintLog("Removed %s, which an interrupted run left.\n", strTemp.c_str());
        }
        claim.Remove();
    }
}

CReplacementFile::CReplacementFile(std::string strTarget, mode_t nNewFileMode)
    : m_sTarget(std::move(strTarget)), m_nNewFileMode(nNewFileMode), m_pFile(nullptr), m_nSlot(-1),
      m_nError(0), m_nWriteError(0), m_bCommitted(false), m_bPrepared(false), m_bReport(true),
      m_bSync(true), m_bSyncFolder(true)
{
}

CReplacementFile::~CReplacementFile()
{
    if (!m_bCommitted)
        Abandon();
}

bool CReplacementFile::Create()
{
    Abandon();
    m_bCommitted = false;
    m_nError = 0;
    m_nWriteError = 0;
    if (m_sTarget.empty() || !CheckPathLength(m_sTarget))
        return FailCreate(m_sTarget.empty() ? ENOENT : ENAMETOOLONG, !m_sTarget.empty());
    struct stat st;
    if (lstat(m_sTarget.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    {
        PrintError("%s is a symbolic link: it is not replaced.\n", m_sTarget.c_str());
        return FailCreate(ELOOP, true);
    }
    // Within a run only the files of its plan are written: a writer that skipped the plan stops here.
    if (!PlanAllowsWrite(m_sTarget))
        return FailCreate(EPERM, true);
    const std::string strFolder = FolderHoldingPath(m_sTarget);
    const std::string strPrefix = TemporaryPrefix(m_sTarget);
    // In a scratch folder a temporary needs no claim: the folder goes whole, with its own claim.
    const bool bClaimed = !IsInScratchFolder(m_sTarget);
    if (bClaimed)
        RemoveLeftTemporaries(strFolder);
    const std::string strStem = JoinSlash(strFolder, "");
    // An interrupt between making the temporary and recording it would leave it behind: the signals
    // that remove pending temporaries wait until it is recorded.
    int fd = -1;
    int nMakeError = 0;
    {
        InterruptCleanup::CSignalsHeld held;
        for (int nTry = 0; fd < 0 && nTry < 100; ++nTry)
        {
            std::string strSuffix;
            std::string strTemp;
            if (!bClaimed)
            {
                std::string strPattern = strStem + strPrefix + "XXXXXX";
                fd = mkostemp(&strPattern[0], O_CLOEXEC);
                nMakeError = errno;
                strTemp = strPattern;
            }
            else if (!m_claim.CreateUnique(strFolder, kClaimPrefix, kClaimKind, strPrefix, m_bSync, strSuffix))
            {
                nMakeError = errno;
                break;
            }
            else
            {
                // In a folder a group shares, its members can settle the temporary once this run is gone.
                if (gid_t gid = 0; FolderSharedWithGroup(strFolder, gid))
                    (void)m_claim.ShareWith(gid, 0640);
                strTemp = strStem + strPrefix + strSuffix;
                fd = open(strTemp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
                nMakeError = errno;
            }
            if (fd >= 0)
            {
                m_sTemp = strTemp;
                m_nSlot = RecordPending(m_sTemp, m_claim.Path());
            }
            else
            {
                // A file of that name that no claim of ours names is someone else's: another name.
                m_claim.Remove();
                if (nMakeError != EEXIST || !bClaimed)
                    break;
            }
        }
    }
    if (fd < 0)
    {
        if (m_bReport && (nMakeError == ENOENT || nMakeError == ENOTDIR))
            PrintError("Folder %s does not exist.\n", strFolder.c_str());
        return FailCreate(nMakeError != 0 ? nMakeError : EEXIST, nMakeError == ENOENT || nMakeError == ENOTDIR);
    }
    if (CRunPlan* pPlan = CRunPlan::Active(); pPlan != nullptr && m_claim.IsHeld())
        pPlan->AddOwnedFile(m_claim.Path(), "claim of a temporary");
    // The temporary is the run's own: a writer that fills it by its name (the TIM builder) may.
    if (CRunPlan* pPlan = CRunPlan::Active())
        pPlan->AddOwnedFile(m_sTemp, "temporary");
    m_pFile = fdopen(fd, "w+b");
    if (m_pFile == nullptr)
    {
        const int nError = errno;
        close(fd);
        Abandon();
        return FailCreate(nError);
    }
    return true;
}

bool CReplacementFile::FailCreate(int nError, bool bExplained)
{
    m_nError = nError;
    if (m_bReport)
    {
        PrintError("Open file %s failed.\n", m_sTarget.c_str());
        if (!bExplained)
            PrintFileCause(m_sTarget, nError);
    }
    return false;
}

bool CReplacementFile::Write(const void* pData, size_t nSize)
{
    if (m_pFile == nullptr)
        return false;
    if (m_nWriteError != 0)
    {
        m_nError = m_nWriteError;
        return false;
    }
    if (nSize == 0)
        return true;
    if (nSize < kDirectWriteBytes)
    {
        errno = 0;
        if (std::fwrite(pData, 1, nSize, m_pFile) == nSize)
            return true;
        return FailWrite(errno);
    }
    // A large piece goes to the file whole, after what the stream holds: through the stream it would
    // first be cut at the stream's buffer, two writes each off the page the piece starts on. Written at
    // the descriptor's own offset, which after the flush is the stream's position and which the write
    // moves on with it, so that the stream needs no seek (on a stream open for reading, a seek reads up
    // to a buffer of the file back each time).
    if (std::fflush(m_pFile) != 0)
        return FailWrite(errno);
    const int fd = fileno(m_pFile);
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    for (size_t nDone = 0; nDone < nSize;)
    {
        const ssize_t n = ::write(fd, p + nDone, nSize - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return FailWrite(n < 0 ? errno : EIO);
        nDone += static_cast<size_t>(n);
    }
    return true;
}

bool CReplacementFile::FailWrite(int nError)
{
    m_nError = nError != 0 ? nError : EIO;
    m_nWriteError = m_nError;
    return false;
}

bool CReplacementFile::CopyFrom(int fdIn, uint64_t ullFrom, uint64_t ullSize)
{
    if (m_pFile == nullptr)
        return false;
    if (m_nWriteError != 0)
    {
        m_nError = m_nWriteError;
        return false;
    }
    if (ullSize == 0)
        return true;
    // The stream's buffered bytes go first; afterwards it is moved past the copied ones.
    const off_t at = std::fflush(m_pFile) == 0 ? ftello(m_pFile) : -1;
    if (at < 0)
        return FailWrite(errno);
    std::vector<uint8_t> scratch;
    const RangeCopy result = CopyFileRange(fdIn, ullFrom, fileno(m_pFile), static_cast<uint64_t>(at), ullSize, scratch);
    if (result != RangeCopy::Done)
        return FailWrite(result == RangeCopy::ShortSource ? ENODATA : errno);
    if (fseeko(m_pFile, at + static_cast<off_t>(ullSize), SEEK_SET) != 0)
        return FailWrite(errno);
    return true;
}

bool CReplacementFile::Close()
{
    if (m_pFile == nullptr)
        return true;
    // A write that failed outside the stream left no mark on it: its own errno is the cause.
    const bool bFlushed = m_nWriteError == 0 && std::fflush(m_pFile) == 0 && std::ferror(m_pFile) == 0;
    const int nError = m_nWriteError != 0 ? m_nWriteError : errno;
    const bool bClosed = std::fclose(m_pFile) == 0;
    m_pFile = nullptr;
    if (!bFlushed || !bClosed)
    {
        m_nError = bFlushed ? errno : nError;
        if (m_nError == 0)
            m_nError = EIO;
        if (m_bReport)
            PrintError("Writing %s failed: %s\n", m_sTarget.c_str(), std::strerror(m_nError));
        return false;
    }
    return true;
}

bool CReplacementFile::Prepare()
{
    if (m_bCommitted || m_bPrepared)
        return true;
    if (m_sTemp.empty() || !Close())
    {
        Abandon();
        return false;
    }
    const char* pszFailure = nullptr;
    int nError = 0;
    // The data reach the disk before the name does, so a crash leaves the old file or the new one.
    if (m_bSync)
    {
        const int fd = open(m_sTemp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 || fsync(fd) != 0)
        {
            pszFailure = "sync";
            nError = errno;
        }
        if (fd >= 0)
            close(fd);
    }

    mode_t nMode;
    struct stat st;
    if (lstat(m_sTarget.c_str(), &st) == 0)
    {
        if (S_ISLNK(st.st_mode) && pszFailure == nullptr)
        {
            pszFailure = "it became a symbolic link";
            nError = ELOOP;
            PrintError("%s is a symbolic link: it is not replaced.\n", m_sTarget.c_str());
        }
        // The rename would fail: found now, before a partner file has replaced its target.
        if (S_ISDIR(st.st_mode) && pszFailure == nullptr)
        {
            pszFailure = "rename";
            nError = EISDIR;
        }
        nMode = st.st_mode & 07777;
    }
    else
    {
        const mode_t nMask = umask(0);
        umask(nMask);
        nMode = m_nNewFileMode & ~nMask;
    }
    if (pszFailure == nullptr && chmod(m_sTemp.c_str(), nMode) != 0)
    {
        pszFailure = "mode";
        nError = errno;
    }
    if (pszFailure != nullptr)
        return Fail(pszFailure, nError);
    m_bPrepared = true;
    return true;
}

bool CReplacementFile::Commit()
{
    if (m_bCommitted)
        return true;
    if (!Prepare())
        return false;
    // The rename and its note for the interrupt line are one step; a file of a scratch folder is none of
    // the run's outputs (nor, within a run plan, a temporary of another replacement: OutputsPlaced.h).
    InterruptCleanup::CSignalsHeld held;
    if (std::rename(m_sTemp.c_str(), m_sTarget.c_str()) != 0)
        return Fail("rename", errno);
    if (!IsInScratchFolder(m_sTarget))
        InterruptCleanup::NoteOutputPlaced(m_sTarget);
    ForgetPending(m_nSlot);
    m_nSlot = -1;
    m_sTemp.clear();
    ReleaseClaim(true);
    m_bPrepared = false;
    m_bCommitted = true;
    // The new name reaches the disk before the caller says the file is written (a temporary that another
    // replacement puts in place is synced by that one's commit).
    int nError = 0;
    const std::string strFolder = FolderHoldingPath(m_sTarget);
    if (m_bSync && m_bSyncFolder && !IsInScratchFolder(m_sTarget) && !IsPendingTemporary(m_sTarget) &&
        !SyncFolder(strFolder, nError))
        PrintLog("Warning: syncing %s failed: %s; a power cut now may undo the writing of %s.\n", strFolder.c_str(),
                 std::strerror(nError), m_sTarget.c_str());
    return true;
}

bool CReplacementFile::Fail(const char* pszFailure, int nError)
{
    m_nError = nError != 0 ? nError : EIO;
    if (m_bReport)
        PrintError("Writing %s failed: %s\n", m_sTarget.c_str(),
                   nError == 0 || nError == ELOOP ? pszFailure : std::strerror(nError));
    Abandon();
    return false;
}

void CReplacementFile::Abandon()
{
    if (m_pFile != nullptr)
    {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    m_bPrepared = false;
    if (!m_sTemp.empty())
    {
        ForgetPending(m_nSlot);
        m_nSlot = -1;
        unlink(m_sTemp.c_str());
        m_sTemp.clear();
    }
    // After the temporary: a claim that outlives it names nothing, which the next run sees.
    ReleaseClaim(false);
}

void CReplacementFile::ReleaseClaim(bool bWarn)
{
    const std::string strClaim = m_claim.Path();
    if (m_claim.Remove())
        return;
    if (bWarn)
        PrintLog("Warning: removing %s failed: %s; the next run removes it.\n", strClaim.c_str(), std::strerror(errno));
    m_claim.Release();
}

void CReplacementFile::RemovePendingTemporaries()
{
    for (int i = 0; i < kSlots; ++i)
    {
        if (g_PendingSlots[i].nUsed != 0)
        {
            unlink(g_PendingSlots[i].szPath);
            if (g_PendingSlots[i].szClaim[0] != '\0')
                unlink(g_PendingSlots[i].szClaim);
            g_PendingSlots[i].nUsed = 0;
        }
    }
}
