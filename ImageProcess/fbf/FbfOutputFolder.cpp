// The FBF output folder of a run: checked and locked first, the new set written into a staging
// folder inside it, and put in place whole only when the run has made all of it.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <set>
#include <signal.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ClaimFile.h"
#include "ClaimedFolder.h"
#include "FbfFolderLock.h"
#include "ImageDescription.h"
#include "InterruptCleanup.h"
#include "ReplacementFile.h"
#include "RunCommit.h"
#include "RunPlan.h"
#include "FileIdentity.h"
#include "FolderCommands.h"
#include "ProgramOutput.h"
#include "SignalsHeld.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace fs = std::filesystem;

namespace
{
const char* const kLockName = kFbfFolderLockName;
const char kStagingPrefix[] = ".fbf-new-";

// The prefix of an FBF file name the roads write (prefix + "FBF" + nothing, digits or a letter +
// "_h.bin"); false for any other name.
bool FbfNamePrefix(const std::string& strName, std::string& strPrefix)
{
    static const std::regex pattern("^(.*)FBF([0-9]+|[a-z])?_h\\.bin$");
    std::smatch match;
    if (!std::regex_match(strName, match, pattern))
        return false;
    strPrefix = match[1].str();
    return true;
}

// The lock file's mode: open to its owner and, where the folder's group may write the folder, to that
// group, so that only users who may write the folder can open it, and so lock it (a lock taken through
// any descriptor counts). A writer opens it for writing; in a folder everyone may write, the others read
// it for their lock (nothing is made writable by everyone).
mode_t LockModeFor(const struct stat& folder)
{
    return 0600 | ((folder.st_mode & S_IWGRP) != 0 ? 0060 : 0) | ((folder.st_mode & S_IWOTH) != 0 ? 0004 : 0);
}
// The mode an earlier version gave every lock file.
constexpr mode_t kEarlierLockMode = 0444;

// Opens the folder's lock file for writing, making it when missing (LockModeFor, the folder's group); a
// lock file of this user with another mode or group gets that mode and the folder's group. A lock file of
// another user that this one may not write but may read (an earlier version made it 0444, for everyone)
// is opened for reading, as that version did, with a line. -1 with errno when it cannot be opened or
// made, EINVAL when it is not a regular file (a FIFO is never waited on).
int OpenLockFile(const std::string& strLock, const std::string& strFolder)
{
    struct stat folder;
    if (stat(strFolder.c_str(), &folder) != 0)
        return -1;
    const mode_t mode = LockModeFor(folder);
    bool bReadOnly = false;
    const auto openExisting = [&]()
    {
        int fdExisting = open(strLock.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fdExisting < 0 && errno == EACCES)
        {
            fdExisting = open(strLock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            bReadOnly = fdExisting >= 0;
        }
        return fdExisting;
    };
    int fd = openExisting();
    bool bMade = false;
    if (fd < 0 && errno == ENOENT)
    {
        fd = open(strLock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
        bMade = fd >= 0;
        if (fd < 0 && errno == EEXIST)
            fd = openExisting();
    }
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    const bool bOwn = st.st_uid == geteuid();
    if ((bMade || bOwn) && folder.st_gid != st.st_gid)
        (void)fchown(fd, static_cast<uid_t>(-1), folder.st_gid);  // a group this user is not in keeps its own
    if (bOwn && (st.st_mode & 07777) != mode)
        (void)fchmod(fd, mode);  // the umask, or an earlier version's 0444 or 0600
    else if (bReadOnly && (st.st_mode & 07777) == kEarlierLockMode && (folder.st_mode & S_IWOTH) == 0)
        PrintLog("The lock file %s, made by an earlier version, lets every user who may read the folder lock "
                 "it; the next run of its owner here closes it to the folder's group.\n",
                 strLock.c_str());
    return fd;
}

std::string LockFailure(const std::string& strFolder, int nError)
{
    return "The FBF folder " + strFolder + " cannot be locked: " +
           (nError == EINVAL ? std::string("its lock file is not a regular file") : std::string(strerror(nError)));
}

unsigned ReaderWaitSeconds()
{
    const char* psz = std::getenv("ZQ_COMMIT_WAIT_SECONDS");
    if (psz == nullptr || *psz == '\0')
        return 30;
    char* pEnd = nullptr;
    const unsigned long n = std::strtoul(psz, &pEnd, 10);
    return *pEnd == '\0' && n < 3600 ? static_cast<unsigned>(n) : 30;
}

fs::path Canonical(const fs::path& path)
{
    std::error_code ec;
    fs::path result = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? path.lexically_normal() : result;
}

}  // namespace

void CZUV_QEX::PrepareFbfOutputFolder(const std::string& strFolder)
{
    EndFbfOutputFolder();
    if (strFolder.empty())
        throw CZUVQEXexception("Error: the FBF output folder is empty.");
    std::error_code ec;
    if (fs::is_symlink(fs::path(strFolder), ec) ||
        (strFolder.size() > 1 && strFolder.back() == '/' &&
         fs::is_symlink(fs::path(strFolder.substr(0, strFolder.find_last_not_of('/') + 1)), ec)))
        throw CZUVQEXexception::Format("Error: the FBF output folder \"%s\" is a symbolic link.", strFolder.c_str());
    const fs::path folder = Canonical(strFolder);
    const char* pszHome = std::getenv("HOME");
    if (folder == folder.root_path() ||
        (pszHome != nullptr && *pszHome != '\0' && folder == Canonical(pszHome)))
        throw CZUVQEXexception::Format("Error: \"%s\" cannot serve as FBF output folder: its FBF files would be "
                                       "removed.",
                                       strFolder.c_str());
    if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
        throw CZUVQEXexception::Format("The FBF folder %s is not a folder: -f must name a folder.", strFolder.c_str());

    std::vector<std::string> inputs{m_szFbfFile, m_szBlfFile, m_szInputBlfFile, m_szOriginalBlfFile};
    for (const std::list<CImageDescription*>* pList : {&m_TimDescriptor.ImagesList(), &m_DtimList, &m_FbfList})
        for (const CImageDescription* p : *pList)
            inputs.push_back(p->ImageFilePath());
    // By what the folders are: another spelling of -f, or of the input's folder, is the same folder.
    const FileIdentity folderId = IdentifyPath(folder.string());
    for (const std::string& strInput : inputs) {
        if (strInput.empty())
            continue;
        const fs::path input = Canonical(strInput);
        if (IsFbfFileName(input.filename().string()) && IdentifyPath(input.parent_path().string()) == folderId)
            throw CZUVQEXexception::Format("Error: input file \"%s\" bears an FBF file name in the FBF output "
                                           "folder \"%s\"; move or rename it.",
                                           strInput.c_str(), strFolder.c_str());
    }

    const bool bMadeFolder = !fs::exists(folder, ec);
    if (bMadeFolder && !CreateFolder(strFolder))
    {
        const int nError = errno;
        throw CZUVQEXexception::Format("Create temp folder \"%s\" failed.\n%s", strFolder.c_str(),
                                       FileCauseText(strFolder, nError).c_str());
    }
    if (!fs::is_directory(folder, ec))
        throw CZUVQEXexception::Format("Create temp folder \"%s\" failed.\n%s", strFolder.c_str(),
                                       FileCauseText(strFolder, ec ? ec.value() : ENOTDIR).c_str());

    // The lock is held as long as the descriptor is open: released by EndFbfOutputFolder or at exit.
    const std::string strLock = folder.string() + "/" + kLockName;
    int fd = OpenLockFile(strLock, folder.string());
    // The lock itself needs no write access; writing the set does.
    if (fd >= 0 && faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        const int nError = errno;
        close(fd);
        fd = -1;
        errno = nError;
    }
    if (fd < 0) {
        const int nError = errno;
        if (bMadeFolder)
            rmdir(folder.c_str());
        throw CZUVQEXexception(LockFailure(strFolder, nError));
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int nError = errno;
        close(fd);
        if (nError == EWOULDBLOCK)
            throw CZUVQEXexception::Format("The FBF folder %s is in use by another run.", strFolder.c_str());
        throw CZUVQEXexception::Format("The FBF folder %s cannot be locked: %s", strFolder.c_str(), strerror(nError));
    }
    m_nFbfFolderLock = fd;
    m_szFbfOutputFolder = folder.string();
    m_bMadeFbfOutputFolder = bMadeFolder;
    // What an interrupted commit left is put right before this run looks at the folder's files.
    if (!CRunCommit::Recover(m_szFbfOutputFolder)) {
        EndFbfOutputFolder();
        throw CZUVQEXexception::Format("The FBF folder %s holds the leftovers of an interrupted run that cannot be "
                                       "put right.",
                                       strFolder.c_str());
    }
    CRunPlan* pPlan = CRunPlan::Active();
    if (pPlan != nullptr)
    {
        pPlan->AddFbfFolder(m_szFbfOutputFolder);
        pPlan->AddOwnedFile(strLock, "lock file of the FBF folder");
    }

    // Only a staging folder that a dead claim names is a killed run's: a user's folder of the same shape,
    // a link or a mount is never entered (RemoveRunPath), and a folder on another device is not this one's.
    RemoveDeadClaimedFolders(m_szFbfOutputFolder, kStagingPrefix, "run");

    bool bRecorded = false;
    {
        // Made and recorded for the signal handler in one step, so no interrupt leaves it behind.
        InterruptCleanup::CSignalsHeld held;
        std::string strMade;
        if (MakeClaimedFolder(m_szFbfOutputFolder, kStagingPrefix, m_FbfStagingClaim, strMade, true))
        {
            m_szFbfStagingFolder = strMade;
            ShowStagedPathsAs(m_szFbfStagingFolder, m_szFbfOutputFolder);
            bRecorded = InterruptCleanup::RecordStagingTree(m_szFbfStagingFolder, m_FbfStagingClaim.Path());
            if (pPlan != nullptr)
                pPlan->AddOwnedFolder(m_szFbfStagingFolder);
        }
    }
    if (m_szFbfStagingFolder.empty()) {
        const int nError = errno;
        // Named before EndFbfOutputFolder clears the folder's name.
        const std::string strOutputFolder = m_szFbfOutputFolder;
        EndFbfOutputFolder();
        throw CZUVQEXexception::Format("Create temp folder \"%s/%sXXXXXX\" failed: %s", strOutputFolder.c_str(),
                                       kStagingPrefix, strerror(nError));
    }
    if (!bRecorded) {
        EndFbfOutputFolder();
        throw CZUVQEXexception::Format("The FBF folder %s has a path too long for its staging folder.",
                                       strFolder.c_str());
    }
}

std::string CZUV_QEX::StagedFbfPath(const std::string& strName) const
{
    if (m_szFbfStagingFolder.empty())
        return strName;
    const fs::path name(strName);
    if (Canonical(name.parent_path()) != fs::path(m_szFbfOutputFolder))
        return strName;
    return m_szFbfStagingFolder + "/" + name.filename().string();
}

void CZUV_QEX::CommitFbfOutputFolder(CReplacementFile* pTogether)
{
    if (m_szFbfStagingFolder.empty())
        return;
    const fs::path folder(m_szFbfOutputFolder);
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(m_szFbfStagingFolder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec)
        throw CZUVQEXexception::Format("Reading the staged FBF files in %s failed.", m_szFbfStagingFolder.c_str());
    // Every target is checked before the first rename, so a refusal replaces nothing.
    for (const std::string& strName : names) {
        const fs::path target = folder / strName;
        if (fs::is_symlink(target, ec) || fs::is_directory(target, ec))
            throw CZUVQEXexception::Format("The FBF file %s cannot be replaced: a folder or a link stands there.",
                                           target.string().c_str());
    }
    std::set<std::string> prefixes{""};
    std::set<std::string> written(names.begin(), names.end());
    for (const std::string& strName : names) {
        std::string strPrefix;
        if (FbfNamePrefix(strName, strPrefix))
            prefixes.insert(strPrefix);
    }

    // The new set, the removal of the earlier files of its name forms and the FBF TIM go in as one.
    CRunCommit commit;
    for (const std::string& strName : names)
        commit.Replace(m_szFbfStagingFolder + "/" + strName, (folder / strName).string());
    // Only names this BLF's roads write are stale: the new set's prefixes with any number or letter.
    std::vector<std::string> stale;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string strName = it->path().filename().string();
        std::string strPrefix;
        std::error_code typeError;
        if (written.count(strName) != 0 || !FbfNamePrefix(strName, strPrefix) || prefixes.count(strPrefix) == 0 ||
            (it->is_directory(typeError) && !it->is_symlink(typeError)))
            continue;
        stale.push_back(it->path().string());
    }
    if (ec)
        throw CZUVQEXexception::Format("Reading the FBF folder %s failed: %s", m_szFbfOutputFolder.c_str(),
                                       ec.message().c_str());
    std::sort(stale.begin(), stale.end());
    for (const std::string& strPath : stale)
        commit.Remove(strPath);
    if (pTogether != nullptr)
        commit.Add(*pTogether);
    if (!commit.Apply())
        throw CZUVQEXexception::Format("The FBF files of %s are not written; the folder holds the earlier set.",
                                       m_szFbfOutputFolder.c_str());
    // Said once they are gone: the folder may be shared, and an earlier file may be another user's.
    for (const std::string& strPath : stale)
        PrintLog("Removed the earlier FBF file %s, which this run did not write again.\n", strPath.c_str());

    m_bMadeFbfOutputFolder = false;
    // The set is in place: a staging folder left now is cleared by the next run.
    InterruptCleanup::ForgetStagingTree(m_szFbfStagingFolder);
    if (!RemoveClaimedFolder(m_szFbfStagingFolder, m_FbfStagingClaim)) {
        const int nError = errno;
        PrintLog("Warning: removing the staging folder %s failed: %s; the next run removes it.\n",
                 m_szFbfStagingFolder.c_str(), strerror(nError));
    }
    m_szFbfStagingFolder.clear();
}

void CZUV_QEX::EndFbfOutputFolder()
{
    if (!m_szFbfStagingFolder.empty()) {
        RemoveClaimedFolder(m_szFbfStagingFolder, m_FbfStagingClaim);
        InterruptCleanup::ForgetStagingTree(m_szFbfStagingFolder);
        m_szFbfStagingFolder.clear();
    }
    // A folder this run made for a set it did not put in place goes again, with its lock.
    if (m_bMadeFbfOutputFolder && !m_szFbfOutputFolder.empty()) {
        unlink((m_szFbfOutputFolder + "/" + kLockName).c_str());
        rmdir(m_szFbfOutputFolder.c_str());
    }
    m_bMadeFbfOutputFolder = false;
    if (m_nFbfFolderLock >= 0) {
        close(m_nFbfFolderLock);
        m_nFbfFolderLock = -1;
    }
    m_szFbfOutputFolder.clear();
}

CFbfFolderReadLock::CFbfFolderReadLock(const std::string& strFolder)
{
    // A reader makes nothing: without the lock file no writer is at work (a writer makes it first), and
    // the folder's own lock keeps a commit out.
    const std::string strLock = strFolder + "/" + kLockName;
    m_fd = open(strLock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat st;
    if (m_fd >= 0 && (fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)))
    {
        close(m_fd);
        m_fd = -1;
        errno = EINVAL;
    }
    else if (m_fd >= 0)
        m_strLockFile = strLock;
    else if (errno == ENOENT || errno == EACCES)
        // A lock file this user may not open is one of a folder it may not write: it locks the folder
        // itself, which every commit into it takes.
        m_fd = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0)
        throw CZUVQEXexception(LockFailure(strFolder, errno));
    if (flock(m_fd, LOCK_SH | LOCK_NB) == 0)
        return;
    const int nError = errno;
    if (nError == EWOULDBLOCK)
    {
        PrintLog("Another run is writing in the FBF folder %s; waiting for it.\n", strFolder.c_str());
        const int fd = m_fd;
        if (WaitBounded(ReaderWaitSeconds(), [fd] { return flock(fd, LOCK_SH | LOCK_NB) == 0; }))
            return;
    }
    close(m_fd);
    m_fd = -1;
    if (nError == EWOULDBLOCK)
        throw CZUVQEXexception::Format("The FBF folder %s is in use by another run.", strFolder.c_str());
    throw CZUVQEXexception(LockFailure(strFolder, nError));
}

CFbfFolderReadLock::~CFbfFolderReadLock()
{
    if (m_fd >= 0)
        close(m_fd);
}
