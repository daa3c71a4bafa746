#include "RunCommit.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileHelpers.h"
#include "InterruptCleanup.h"
#include "ReplacementFile.h"
#include "RunPlan.h"
#include "ShellCommands.h"

namespace fs = std::filesystem;

namespace
{
const char kJournalPrefix[] = ".zq-commit-";
const char kAsidePrefix[] = ".zq-old-";
const char kJournalMagic[] = "zq-commit 1";
constexpr size_t kSuffixLength = 6;
constexpr time_t kLiveGraceSeconds = 2;

// Unlike FolderOfPath: "." for a bare name and "/" for a file of the root, so a journal always has a folder.
std::string FolderOf(const std::string& strPath)
{
    const size_t nSlash = strPath.rfind('/');
    if (nSlash == std::string::npos)
        return ".";
    return nSlash == 0 ? "/" : strPath.substr(0, nSlash);
}

std::string Join(const std::string& strFolder, const std::string& strName)
{
    return strFolder + (strFolder.back() == '/' ? "" : "/") + strName;
}

std::string AsideName(const std::string& strSuffix, size_t nIndex)
{
    return kAsidePrefix + strSuffix + "-" + std::to_string(nIndex);
}

bool IsPlainName(const std::string& strName)
{
    return !strName.empty() && strName != "." && strName != ".." && strName.find('/') == std::string::npos;
}

bool SyncFolder(const std::string& strFolder, int& nError)
{
    const int fd = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
    {
        nError = errno;
        return false;
    }
    const bool bSynced = fsync(fd) == 0;
    nError = errno;
    const bool bClosed = close(fd) == 0;
    if (bSynced && !bClosed)
        nError = errno;
    return bSynced && bClosed;
}

bool WriteAll(int fd, const std::string& strData)
{
    size_t nDone = 0;
    while (nDone < strData.size())
    {
        const ssize_t n = write(fd, strData.data() + nDone, strData.size() - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            if (n == 0)
                errno = EIO;
            return false;
        }
        nDone += static_cast<size_t>(n);
    }
    return true;
}

// An aside, or a target the commit put in place: a file (or link) is unlinked; a folder goes through the
// one removal helper, as a folder of this run, so that no mount point below it is entered.
bool RemovePath(const std::string& strPath, int& nError)
{
    struct stat st;
    nError = 0;
    if (lstat(strPath.c_str(), &st) != 0)
    {
        nError = errno == ENOENT ? 0 : errno;
        return nError == 0;
    }
    if (!S_ISDIR(st.st_mode))
    {
        if (unlink(strPath.c_str()) == 0 || errno == ENOENT)
            return true;
        nError = errno;
        return false;
    }
    if (CRunPlan* pPlan = CRunPlan::Active())
        pPlan->AddOwnedFolder(strPath);
    errno = 0;
    if (RemoveRunPath(strPath))
        return true;
    nError = errno != 0 ? errno : EBUSY;
    return false;
}

// The journal's fields: the primary's path (empty for the primary), the number of other folders and
// those folders (the primary's only), then pairs of "0"/"1" (an earlier file) and a target name.
struct JournalText
{
    std::string strPrimary;
    std::vector<std::string> others;
    std::vector<std::pair<bool, std::string>> targets;
};

bool ReadJournal(int fd, JournalText& text)
{
    std::string strData;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;)
    {
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        strData.append(buffer, static_cast<size_t>(n));
        if (strData.size() > (1u << 20))
            return false;
    }
    std::vector<std::string> fields;
    size_t nStart = 0;
    for (size_t nZero; (nZero = strData.find('\0', nStart)) != std::string::npos; nStart = nZero + 1)
        fields.push_back(strData.substr(nStart, nZero - nStart));
    if (nStart != strData.size() || fields.size() < 3 || fields[0] != kJournalMagic)
        return false;
    text.strPrimary = fields[1];
    char* pEnd = nullptr;
    const unsigned long nOthers = std::strtoul(fields[2].c_str(), &pEnd, 10);
    if (pEnd == fields[2].c_str() || *pEnd != '\0' || nOthers > fields.size() - 3 ||
        (fields.size() - 3 - nOthers) % 2 != 0 || (nOthers != 0 && !text.strPrimary.empty()))
        return false;
    text.others.assign(fields.begin() + 3, fields.begin() + 3 + static_cast<long>(nOthers));
    for (size_t i = 3 + nOthers; i + 1 < fields.size(); i += 2)
    {
        if ((fields[i] != "0" && fields[i] != "1") || !IsPlainName(fields[i + 1]))
            return false;
        text.targets.emplace_back(fields[i] == "1", fields[i + 1]);
    }
    return true;
}

// Undoes (bCommitted false) or completes the commit of one unlocked journal of strFolder.
bool SettleJournal(const std::string& strFolder, const std::string& strJournal, const std::string& strSuffix,
                   const JournalText& text, bool bUndo);

// Undoes the part of an unfinished commit that another folder's journal holds, before the primary goes
// (without it, that journal would read as committed).
bool UndoOtherFolder(const std::string& strFolder, const std::string& strSuffix)
{
    const std::string strJournal = Join(strFolder, kJournalPrefix + strSuffix);
    const int fd = open(strJournal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT;
    JournalText text;
    const bool bUndone = flock(fd, LOCK_EX | LOCK_NB) == 0 && ReadJournal(fd, text) &&
                         SettleJournal(strFolder, strJournal, strSuffix, text, true);
    close(fd);
    if (!bUndone)
        PrintError("The commit journal %s cannot be undone.\n", strJournal.c_str());
    return bUndone;
}

bool SettleJournal(const std::string& strFolder, const std::string& strJournal, const std::string& strSuffix,
                   const JournalText& text, bool bUndo)
{
    struct stat st;
    const bool bCommitted =
        !bUndo && !text.strPrimary.empty() && lstat(text.strPrimary.c_str(), &st) != 0 && errno == ENOENT;
    for (const std::string& strOther : text.others)
        if (!UndoOtherFolder(strOther, strSuffix))
            return false;
    bool bSettled = true;
    for (size_t i = text.targets.size(); i-- > 0;)
    {
        const std::string strAside = Join(strFolder, AsideName(strSuffix, i));
        const std::string strTarget = Join(strFolder, text.targets[i].second);
        const bool bAside = lstat(strAside.c_str(), &st) == 0;
        int nError = 0;
        if (bCommitted)
        {
            if (bAside && !RemovePath(strAside, nError))
            {
                PrintError("Removing %s, the earlier %s that an interrupted run replaced, failed: %s\n",
                           strAside.c_str(), strTarget.c_str(), std::strerror(nError));
                bSettled = false;
            }
            continue;
        }
        if (bAside)
        {
            if (std::rename(strAside.c_str(), strTarget.c_str()) != 0 &&
                // a folder put in place does not give way to a rename
                !(errno == ENOTEMPTY || errno == EEXIST || errno == EISDIR
                      ? RemovePath(strTarget, nError) && std::rename(strAside.c_str(), strTarget.c_str()) == 0
                      : false))
            {
                PrintError("Putting back the earlier %s from %s failed: %s\n", strTarget.c_str(), strAside.c_str(),
                           std::strerror(errno));
                bSettled = false;
                continue;
            }
            PrintLog("Put back the earlier %s, which an interrupted run had replaced.\n", strTarget.c_str());
        }
        else if (!text.targets[i].first && lstat(strTarget.c_str(), &st) == 0)
        {
            if (!RemovePath(strTarget, nError))
            {
                PrintError("Removing %s, which an interrupted run put in place, failed: %s\n", strTarget.c_str(),
                           std::strerror(nError));
                bSettled = false;
                continue;
            }
            PrintLog("Removed %s, which an interrupted run put in place.\n", strTarget.c_str());
        }
    }
    if (bSettled && unlink(strJournal.c_str()) != 0 && errno != ENOENT)
    {
        PrintError("Removing %s failed: %s\n", strJournal.c_str(), std::strerror(errno));
        bSettled = false;
    }
    return bSettled;
}
}  // namespace

CRunCommit::~CRunCommit()
{
    for (Journal& j : m_journals)
        if (j.nFd >= 0)
            close(j.nFd);
}

void CRunCommit::Add(CReplacementFile& file)
{
    Step step;
    step.pFile = &file;
    step.strTarget = file.Target();
    m_steps.push_back(step);
}

void CRunCommit::Replace(const std::string& strStaged, const std::string& strTarget)
{
    Step step;
    step.strStaged = strStaged;
    step.strTarget = strTarget;
    m_steps.push_back(step);
}

void CRunCommit::Remove(const std::string& strTarget)
{
    Step step;
    step.strTarget = strTarget;
    step.bRemoval = true;
    m_steps.push_back(step);
}

bool CRunCommit::Recover(const std::string& strFolder)
{
    DIR* pDir = opendir(strFolder.c_str());
    if (pDir == nullptr)
        return true;
    std::vector<std::string> journals;
    std::vector<std::string> asides;
    while (const dirent* pEntry = readdir(pDir))
    {
        const std::string strName = pEntry->d_name;
        if (strName.size() == sizeof kJournalPrefix - 1 + kSuffixLength && strName.rfind(kJournalPrefix, 0) == 0)
            journals.push_back(strName.substr(sizeof kJournalPrefix - 1));
        else if (strName.rfind(kAsidePrefix, 0) == 0 && strName.size() > sizeof kAsidePrefix + kSuffixLength &&
                 strName[sizeof kAsidePrefix - 1 + kSuffixLength] == '-')
            asides.push_back(strName);
    }
    closedir(pDir);
    bool bRecovered = true;
    std::set<std::string> kept;  // suffixes whose journal stays (live, or not readable)
    for (const std::string& strSuffix : journals)
    {
        const std::string strJournal = Join(strFolder, kJournalPrefix + strSuffix);
        const int fd = open(strJournal.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        JournalText text;
        if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime + kLiveGraceSeconds >= time(nullptr) ||
            flock(fd, LOCK_EX | LOCK_NB) != 0)
        {
            kept.insert(strSuffix);
            if (fd >= 0)
                close(fd);
            continue;
        }
        const std::string strAsides = kAsidePrefix + strSuffix + "-";
        const bool bAsides = std::any_of(asides.begin(), asides.end(),
                                         [&](const std::string& strName) { return strName.rfind(strAsides, 0) == 0; });
        if (!ReadJournal(fd, text))
        {
            // Nothing is moved aside before the journal is whole on the disk: one cut short while it was
            // written stands for a commit that never began.
            if (bAsides || unlink(strJournal.c_str()) != 0)
            {
                PrintError("The commit journal %s cannot be read: it and the files it names are left as they "
                           "are.\n",
                           strJournal.c_str());
                kept.insert(strSuffix);
                bRecovered = false;
            }
        }
        else if (!SettleJournal(strFolder, strJournal, strSuffix, text, false))
        {
            kept.insert(strSuffix);
            bRecovered = false;
        }
        close(fd);
    }
    for (const std::string& strName : asides)
    {
        if (kept.count(strName.substr(sizeof kAsidePrefix - 1, kSuffixLength)) != 0)
            continue;
        const std::string strPath = Join(strFolder, strName);
        int nError = 0;
        if (!RemovePath(strPath, nError))
        {
            PrintError("Removing %s, which an interrupted run left, failed: %s\n", strPath.c_str(),
                       std::strerror(nError));
            bRecovered = false;
        }
    }
    return bRecovered;
}

bool CRunCommit::WriteJournals()
{
    // The folders in the order their first target comes; the first holds the primary journal.
    std::vector<std::string> folders;
    for (const Step& step : m_steps)
    {
        const std::string strFolder = FolderOf(step.strTarget);
        if (std::find(folders.begin(), folders.end(), strFolder) == folders.end())
            folders.push_back(strFolder);
    }
    for (const std::string& strFolder : folders)
    {
        Journal j;
        j.strFolder = strFolder;
        if (m_journals.empty())
        {
            std::string strPattern = Join(strFolder, std::string(kJournalPrefix) + "XXXXXX");
            std::vector<char> name(strPattern.begin(), strPattern.end());
            name.push_back('\0');
            j.nFd = mkostemp(name.data(), O_CLOEXEC);
            if (j.nFd >= 0)
            {
                j.strPath = name.data();
                m_strSuffix = j.strPath.substr(j.strPath.size() - kSuffixLength);
            }
        }
        else
        {
            j.strPath = Join(strFolder, kJournalPrefix + m_strSuffix);
            j.nFd = open(j.strPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        }
        if (j.nFd < 0)
        {
            PrintError("Writing the outputs in %s failed: a commit journal cannot be made there: %s\n",
                       strFolder.c_str(), std::strerror(errno));
            return false;
        }
        flock(j.nFd, LOCK_EX | LOCK_NB);
        m_journals.push_back(j);
    }
    // The others first: a primary cut short while written reads as a commit that never began.
    for (size_t n = m_journals.size(); n-- > 0;)
    {
        const Journal& j = m_journals[n];
        std::string strText = std::string(kJournalMagic) + '\0';
        strText += (n == 0 ? std::string() : m_journals.front().strPath) + '\0';
        strText += std::to_string(n == 0 ? m_journals.size() - 1 : 0) + '\0';
        for (size_t i = 1; n == 0 && i < m_journals.size(); ++i)
            strText += m_journals[i].strFolder + '\0';
        size_t nIndex = 0;
        for (Step& step : m_steps)
        {
            if (FolderOf(step.strTarget) != j.strFolder)
                continue;
            step.strAside = Join(j.strFolder, AsideName(m_strSuffix, nIndex++));
            strText += std::string(step.bHadEarlier ? "1" : "0") + '\0' + FileNameOf(step.strTarget) + '\0';
        }
        int nError = 0;
        if (!WriteAll(j.nFd, strText) || fsync(j.nFd) != 0 || !SyncFolder(j.strFolder, nError))
        {
            nError = nError != 0 ? nError : errno;
            PrintError("Writing the outputs in %s failed: its commit journal cannot be written: %s\n",
                       j.strFolder.c_str(), std::strerror(nError));
            return false;
        }
    }
    return true;
}

bool CRunCommit::Apply()
{
    m_strFailed.clear();
    if (m_steps.empty())
        return true;
    for (Step& step : m_steps)
    {
        if (!IsPlainName(FileNameOf(step.strTarget)))
        {
            PrintError("Writing %s failed: it names no file.\n", step.strTarget.c_str());
            return false;
        }
        // Renames and removals are writes too: a target outside the run's plan is refused, as the
        // replace-on-commit class and RemoveRunPath refuse it.
        if (!PlanAllowsWrite(step.strTarget))
            return false;
        if (step.pFile != nullptr && !step.pFile->Prepare())
            return false;
    }
    std::set<std::string> folders;
    for (const Step& step : m_steps)
        folders.insert(FolderOf(step.strTarget));
    for (const std::string& strFolder : folders)
        if (!Recover(strFolder))
            return false;
    for (Step& step : m_steps)
    {
        struct stat st;
        step.bHadEarlier = lstat(step.strTarget.c_str(), &st) == 0;
        step.bEarlierIsFolder = step.bHadEarlier && S_ISDIR(st.st_mode);
    }

    // Targets and asides trade names with the signals that end a run held back.
    InterruptCleanup::CSignalsHeld held;
    bool bDone = WriteJournals();
    for (size_t i = 0; bDone && i < m_steps.size(); ++i)
    {
        Step& step = m_steps[i];
        if (step.bHadEarlier)
        {
            if (std::rename(step.strTarget.c_str(), step.strAside.c_str()) != 0)
            {
                PrintError("%s %s failed: %s\n", step.bRemoval ? "Removing the earlier" : "Replacing",
                           step.strTarget.c_str(), std::strerror(errno));
                bDone = false;
                break;
            }
            step.bMovedAside = true;
        }
        if (step.bRemoval)
            continue;
        if (step.pFile != nullptr)
        {
            if (!step.pFile->Commit())
            {
                bDone = false;
                break;
            }
        }
        else if (std::rename(step.strStaged.c_str(), step.strTarget.c_str()) != 0)
        {
            PrintError("Putting %s in place failed: %s\n", step.strTarget.c_str(), std::strerror(errno));
            bDone = false;
            break;
        }
        step.bPlaced = true;
    }
    // The renames reach the disk before the commit point.
    for (size_t i = 0; bDone && i < m_journals.size(); ++i)
    {
        int nError = 0;
        if (!SyncFolder(m_journals[i].strFolder, nError))
        {
            PrintError("Writing the outputs in %s failed: %s\n", m_journals[i].strFolder.c_str(),
                       std::strerror(nError));
            bDone = false;
        }
    }
    if (bDone && !m_journals.empty())
    {
        const Journal& primary = m_journals.front();
        int nError = 0;
        if (unlink(primary.strPath.c_str()) != 0 || !SyncFolder(primary.strFolder, nError))
        {
            nError = nError != 0 ? nError : errno;
            // Still there, the primary makes the next run undo this commit: so does this one now.
            if (access(primary.strPath.c_str(), F_OK) == 0)
            {
                PrintError("Writing the outputs in %s failed: its commit journal %s cannot be removed: %s\n",
                           primary.strFolder.c_str(), primary.strPath.c_str(), std::strerror(nError));
                bDone = false;
            }
        }
    }
    if (!bDone)
    {
        for (const Step& step : m_steps)
            if (m_strFailed.empty() && !(step.bRemoval ? step.bMovedAside || !step.bHadEarlier : step.bPlaced))
                m_strFailed = step.strTarget;
        RollBack();
        DropJournals(false);
        return false;
    }
    // Past the commit point: what is left here the next run removes.
    for (const Step& step : m_steps)
    {
        int nError = 0;
        if (step.bMovedAside && !RemovePath(step.strAside, nError))
            PrintLog("Warning: removing %s, the earlier %s, failed: %s; the next run removes it.\n",
                     step.strAside.c_str(), step.strTarget.c_str(), std::strerror(nError));
    }
    DropJournals(true);
    return true;
}

void CRunCommit::RollBack()
{
    for (auto it = m_steps.rbegin(); it != m_steps.rend(); ++it)
    {
        int nError = 0;
        if (it->bPlaced && !it->bHadEarlier && !RemovePath(it->strTarget, nError))
            PrintError("Removing the new %s failed: %s\n", it->strTarget.c_str(), std::strerror(nError));
        if (!it->bMovedAside)
            continue;
        if (it->bPlaced && it->bEarlierIsFolder)
            RemovePath(it->strTarget, nError);
        if (std::rename(it->strAside.c_str(), it->strTarget.c_str()) != 0)
        {
            // The journal stays, so the next run puts it back.
            PrintError("Putting back the earlier %s failed: %s; it is kept as %s for the next run to restore.\n",
                       it->strTarget.c_str(), std::strerror(errno), it->strAside.c_str());
            for (Journal& j : m_journals)
                j.strPath.clear();
            continue;
        }
        it->bMovedAside = false;
    }
}

void CRunCommit::DropJournals(bool bWarn)
{
    // The primary first: on the way back, a secondary without it would read as committed.
    for (Journal& j : m_journals)
    {
        if (!j.strPath.empty() && unlink(j.strPath.c_str()) != 0 && errno != ENOENT && bWarn)
            PrintLog("Warning: removing %s failed: %s; the next run removes it.\n", j.strPath.c_str(),
                     std::strerror(errno));
        if (j.nFd >= 0)
            close(j.nFd);
        j.nFd = -1;
    }
    m_journals.clear();
}
