#include "RunCommit.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FolderSync.h"
#include "OutputsPlaced.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ReplacementFile.h"
#include "RunPlan.h"
#include "SignalsHeld.h"

namespace
{
const char kJournalPrefix[] = ".zq-commit-";
const char kAsidePrefix[] = ".zq-old-";
const char kJournalKind[] = "zq-commit 2";
const char kPrimary[] = "primary";
// A folder journal: "folder2" records the identity of its own folder and takes marks in its name; one
// of an earlier version ("folder") does neither.
const char kFolder[] = "folder2";
const char kFolderV1[] = "folder";
// A folder journal's mark is in the number of its name: the folder's index, plus this once marked ready,
// plus twice this once marked done (the names keep the one shape of a journal's name).
constexpr unsigned long kMarkStep = 1000000;
constexpr unsigned kDefaultWaitSeconds = 30;
// A folder journal's fields after its header (kind, the primary's path, the primary folder's identity,
// the folder's index, the folder's own identity): six per target.
constexpr size_t kFolderHeader = 5;
constexpr size_t kFolderHeaderV1 = 4;
constexpr size_t kTargetFields = 6;

CRunCommit::TestHook g_pTestHook = nullptr;

// False, with errno set, when the test hook fails the step.
bool Allowed(const char* pszStep, const std::string& strPath)
{
    if (g_pTestHook == nullptr)
        return true;
    const int nError = g_pTestHook(pszStep, strPath);
    errno = nError;
    return nError == 0;
}

bool IsPlainName(const std::string& strName)
{
    return !strName.empty() && strName != "." && strName != ".." && strName.find('/') == std::string::npos;
}

std::string IdOf(const struct stat& st)
{
    return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

// The identity of what stands at the path itself (a link as a link); empty when nothing does.
std::string IdAt(const std::string& strPath)
{
    struct stat st;
    return lstat(strPath.c_str(), &st) == 0 ? IdOf(st) : std::string();
}

// The identity of the folder the path names (links followed); empty when there is none.
std::string FolderIdAt(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? IdOf(st) : std::string();
}

unsigned WaitSeconds()
{
    const char* psz = std::getenv("ZQ_COMMIT_WAIT_SECONDS");
    if (psz == nullptr || *psz == '\0')
        return kDefaultWaitSeconds;
    char* pEnd = nullptr;
    const unsigned long n = std::strtoul(psz, &pEnd, 10);
    return *pEnd == '\0' && n < 3600 ? static_cast<unsigned>(n) : kDefaultWaitSeconds;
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
    // Owned for its removal only: the run may write an output of that name afterwards.
    CRunPlan* pPlan = CRunPlan::Active();
    const bool bOwnedOnlyNow = pPlan != nullptr && !pPlan->IsOwnedFolder(strPath);
    if (pPlan != nullptr)
        pPlan->AddOwnedFolder(strPath);
    errno = 0;
    const bool bRemoved = RemoveRunPath(strPath);
    nError = bRemoved ? 0 : (errno != 0 ? errno : EBUSY);
    if (bOwnedOnlyNow)
        pPlan->DropOwnedFolder(strPath);
    return bRemoved;
}

// Inspects a journal, waiting (with a line) while a live run holds it; Live after the wait.
CClaimFile::State InspectJournal(const std::string& strPath, CClaimFile& held)
{
    const CClaimFile::State state = CClaimFile::Inspect(strPath, kJournalKind, held);
    if (state != CClaimFile::State::Live)
        return state;
    PrintLog("Another run is writing in %s (its commit journal %s is held); waiting for it.\n",
             FolderHoldingPath(strPath).c_str(), strPath.c_str());
    return CClaimFile::InspectWaiting(strPath, kJournalKind, held, WaitSeconds());
}

void RefuseLive(const std::string& strJournal)
{
    PrintError("Writing in %s failed: another run is writing there (its commit journal %s is still held).\n",
               FolderHoldingPath(strJournal).c_str(), strJournal.c_str());
}

// A folder journal, read. Its state is in its name: "-N" until every rename of its commit is made,
// "-N" plus kMarkStep ("ready") from then (synced with the renames before the commit point), plus twice
// kMarkStep ("done") once past it. Only the journals of folders other than the primary's are marked: the
// primary's own folder sees the primary.
// The name of folder nIndex's journal of the primary strPrimary (a path or a name) in that state.
std::string FolderJournalName(const std::string& strPrimary, size_t nIndex, unsigned nMark)
{
    return strPrimary + "-" + std::to_string(nIndex + nMark * kMarkStep);
}

struct FolderJournal
{
    enum class State
    {
        Prepared,  // the commit point is not reached
        Ready,     // the primary decides
        Done,      // the commit point is passed
    };
    std::string strPrimary;  // as recorded
    std::string strPrimaryFolderId;
    size_t nIndex = 0;
    std::string strOwnId;  // of the folder it was made in; empty in an earlier version's journal above 0
    State state = State::Ready;
    std::vector<std::string> fields;
    size_t nFirstTarget = 0;
};

bool IsDecimalText(const std::string& strText)
{
    return !strText.empty() && strText.size() < 10 &&
           std::all_of(strText.begin(), strText.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool ReadFolderJournal(const CClaimFile& journal, FolderJournal& read)
{
    std::vector<std::string>& fields = read.fields;
    if (!SplitClaimFields(journal.Payload(), fields) || fields.empty())
        return false;
    const bool bMarked = fields[0] == kFolder;
    read.nFirstTarget = bMarked ? kFolderHeader : kFolderHeaderV1;
    if ((!bMarked && fields[0] != kFolderV1) || fields.size() < read.nFirstTarget ||
        (fields.size() - read.nFirstTarget) % kTargetFields != 0 || !IsDecimalText(fields[3]))
        return false;
    for (size_t i = read.nFirstTarget; i < fields.size(); i += kTargetFields)
        if (!IsPlainName(fields[i]) || !IsPlainName(fields[i + 1]) || fields[i + 1].rfind(kAsidePrefix, 0) != 0 ||
            (fields[i + 2] != "0" && fields[i + 2] != "1"))
            return false;
    read.strPrimary = fields[1];
    read.strPrimaryFolderId = fields[2];
    read.nIndex = std::stoul(fields[3]);
    read.strOwnId = bMarked ? fields[4] : read.nIndex == 0 ? fields[2] : std::string();
    if (read.nIndex >= kMarkStep)
        return false;
    // The name is the primary's and the index with its mark: a journal under another name is no journal.
    const std::string strName = FileNameOf(journal.Path());
    const std::string strPrimaryName = FileNameOf(read.strPrimary);
    const bool bMarks = bMarked && read.nIndex > 0;
    read.state = !bMarks ? FolderJournal::State::Ready
                 : strName == FolderJournalName(strPrimaryName, read.nIndex, 2) ? FolderJournal::State::Done
                 : strName == FolderJournalName(strPrimaryName, read.nIndex, 1) ? FolderJournal::State::Ready
                                                                               : FolderJournal::State::Prepared;
    return strName == FolderJournalName(strPrimaryName, read.nIndex, 0) ||
           (bMarks && read.state != FolderJournal::State::Prepared);
}

// Undoes (bUndo) or completes the part of a commit that one dead folder journal holds, then removes it.
bool SettleFolder(CClaimFile& journal, const FolderJournal& read, bool bUndo)
{
    const std::string strFolder = FolderHoldingPath(journal.Path());
    bool bSettled = true;
    const size_t nTargets = (read.fields.size() - read.nFirstTarget) / kTargetFields;
    for (size_t n = nTargets; n-- > 0;)
    {
        const std::string* pField = &read.fields[read.nFirstTarget + n * kTargetFields];
        const std::string strTarget = JoinSlash(strFolder, pField[0]);
        const std::string strAside = JoinSlash(strFolder, pField[1]);
        const bool bHadEarlier = pField[2] == "1";
        const std::string& strEarlierId = pField[3];
        const std::string& strPlacedId = pField[4];
        // Only the very files the journal recorded are moved or removed.
        const bool bAside = bHadEarlier && !strEarlierId.empty() && IdAt(strAside) == strEarlierId;
        const std::string strTargetId = IdAt(strTarget);
        const bool bPlaced = !strPlacedId.empty() && strTargetId == strPlacedId;
        int nError = 0;
        if (!bUndo)
        {
            if (bAside && !(Allowed("remove aside", strAside) ? RemovePath(strAside, nError) : (nError = errno, false)))
            {
                PrintError("Removing %s, the earlier %s that an interrupted run replaced, failed: %s\n",
                           strAside.c_str(), strTarget.c_str(), std::strerror(nError));
                bSettled = false;
            }
            else if (bAside)
                PrintLog("Removed %s, the earlier %s, which an interrupted run had replaced.\n", strAside.c_str(),
                         strTarget.c_str());
            continue;
        }
        if (bAside)
        {
            if (!strTargetId.empty() && !bPlaced)
            {
                PrintError("%s is not the file an interrupted run put there: the earlier one is kept as %s.\n",
                           strTarget.c_str(), strAside.c_str());
                bSettled = false;
                continue;
            }
            struct stat st;
            // A folder put in place does not give way to a rename.
            if (bPlaced && lstat(strTarget.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !RemovePath(strTarget, nError))
            {
                PrintError("Removing %s, which an interrupted run put in place, failed: %s\n", strTarget.c_str(),
                           std::strerror(nError));
                bSettled = false;
                continue;
            }
            if (!Allowed("put back", strTarget) || std::rename(strAside.c_str(), strTarget.c_str()) != 0)
            {
                PrintError("Putting back the earlier %s from %s failed: %s\n", strTarget.c_str(), strAside.c_str(),
                           std::strerror(errno));
                bSettled = false;
                continue;
            }
            PrintLog("Put back the earlier %s, which an interrupted run had replaced.\n", strTarget.c_str());
        }
        else if (!bHadEarlier && bPlaced)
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
    int nError = 0;
    const std::string strJournal = journal.Path();
    // What was renamed or removed reaches the disk before the journal that names it goes.
    if (bSettled && (!SyncFolder(strFolder, nError) ||
                     !(Allowed("remove journal", strJournal) && journal.Remove() && SyncFolder(strFolder, nError))))
    {
        PrintError("Removing %s failed: %s\n", strJournal.c_str(), std::strerror(nError != 0 ? nError : errno));
        bSettled = false;
    }
    return bSettled;
}

// Each missing folder is named once in a run, however many commits and folders meet it.
bool FirstReport(const std::string& strKey)
{
    static std::mutex mutex;
    static std::set<std::string> reported;
    std::lock_guard<std::mutex> lock(mutex);
    return reported.insert(strKey).second;
}

void ReportCopy(const std::string& strJournal)
{
    if (FirstReport("copy " + strJournal))
        PrintLog("Warning: the commit journal %s was made in another folder, of which %s is a copy (or which "
                 "stood at its path): it and the earlier files beside it (.zq-old-...) are left as they are; "
                 "put them back or remove them by hand.\n",
                 strJournal.c_str(), FolderHoldingPath(strJournal).c_str());
}

// Undoes the commit of a dead primary that is held: each folder it lists, at its path with the identity it
// recorded (or strHere, the folder the caller stands in, as folder nHere when it has that identity), then
// the primary goes. A folder missing at its path, or another folder there, is not settled: it may come
// back, and the primary stays for it, with a line. False after a line when files could not be put right.
bool SettlePrimary(CClaimFile& primary, const std::string& strHere, size_t nHere)
{
    std::vector<std::string> fields;
    if (!SplitClaimFields(primary.Payload(), fields) || fields.size() < 3 || fields[0] != kPrimary ||
        (fields.size() - 1) % 2 != 0)
    {
        PrintError("The commit journal %s cannot be read: it and the files it names are left as they are.\n",
                   primary.Path().c_str());
        return false;
    }
    const std::string strName = FileNameOf(primary.Path());
    bool bFailed = false;
    bool bMissing = false;
    for (size_t i = 1; i + 1 < fields.size(); i += 2)
    {
        const size_t nIndex = (i - 1) / 2;
        const std::string strFolder =
            nIndex == nHere && FolderIdAt(strHere) == fields[i + 1] ? strHere : fields[i];
        if (FolderIdAt(strFolder) != fields[i + 1])
        {
            bMissing = true;
            if (FirstReport("missing " + strFolder))
                PrintLog("Warning: the folder %s of an interrupted commit is missing (or another folder stands at "
                         "its path): once it is back there, the next run that writes into it puts its earlier files "
                         "back; until then %s is kept (remove it if that folder is gone for good).\n",
                         strFolder.c_str(), primary.Path().c_str());
            continue;
        }
        for (unsigned nMark = 0; nMark < 3; ++nMark)
        {
            const std::string strJournal = JoinSlash(strFolder, FolderJournalName(strName, nIndex, nMark));
            CClaimFile journal;
            const CClaimFile::State state = InspectJournal(strJournal, journal);
            if (state == CClaimFile::State::NotAClaim)
                continue;  // settled already, or never made
            if (state == CClaimFile::State::Live)
            {
                RefuseLive(strJournal);
                bFailed = true;
                continue;
            }
            FolderJournal read;
            if (!ReadFolderJournal(journal, read) || read.nIndex != nIndex || read.state == FolderJournal::State::Done ||
                (!read.strOwnId.empty() && read.strOwnId != fields[i + 1]))
            {
                PrintError("The commit journal %s does not match %s: they and the files they name are left as they "
                           "are.\n",
                           strJournal.c_str(), primary.Path().c_str());
                bFailed = true;
                continue;
            }
            bFailed = !SettleFolder(journal, read, true) || bFailed;
        }
    }
    int nError = 0;
    // Kept while a folder is not put right: without it, that folder's journal would read as committed.
    if (!bFailed && !bMissing && (!primary.Remove() || !SyncFolder(FolderHoldingPath(primary.Path()), nError)))
    {
        PrintError("Removing %s failed: %s\n", primary.Path().c_str(), std::strerror(nError != 0 ? nError : errno));
        bFailed = true;
    }
    return !bFailed;
}

// Settles one dead folder journal that is held, by what it proves of the folder strHere it stands in.
bool SettleFolderJournal(CClaimFile& journal, const FolderJournal& read, const std::string& strHere)
{
    if (read.state == FolderJournal::State::Done)
        return SettleFolder(journal, read, false);
    // The primary stands in this folder (index 0) or in the folder it recorded, with that identity.
    const std::string strPrimaryFolder = read.nIndex == 0 ? strHere : FolderHoldingPath(read.strPrimary);
    const std::string strPrimary = JoinSlash(strPrimaryFolder, FileNameOf(read.strPrimary));
    const bool bPrimaryFolder = read.nIndex == 0 || FolderIdAt(strPrimaryFolder) == read.strPrimaryFolderId;
    if (!bPrimaryFolder)
    {
        if (read.state == FolderJournal::State::Prepared)
        {
            // Its commit never reached its point, so no folder of it completes: this part goes back alone.
            if (FirstReport("missing " + strPrimaryFolder))
                PrintLog("Warning: the folder %s of an interrupted commit is missing (or another folder stands at "
                         "its path): the earlier files in %s are put back; once it is back there, the next run that "
                         "writes into it puts its own back.\n",
                         strPrimaryFolder.c_str(), strHere.c_str());
            return SettleFolder(journal, read, true);
        }
        PrintError("The commit journal %s cannot be settled while the folder %s of its commit is missing (or another "
                   "folder stands at its path): put that folder back and run again. If it is gone for good, choose by "
                   "hand: the earlier files are kept as .zq-old-... in %s; then remove %s.\n",
                   journal.Path().c_str(), strPrimaryFolder.c_str(), strHere.c_str(), journal.Path().c_str());
        return false;
    }
    const std::string strJournal = journal.Path();
    struct stat st;
    // The primary's removal is the commit point, made only once every other folder's journal is marked
    // ready: gone, it completes a marked journal; an unmarked one never saw the point reached, and goes back.
    if (lstat(strPrimary.c_str(), &st) != 0 && errno == ENOENT)
        return SettleFolder(journal, read, read.state == FolderJournal::State::Prepared);
    journal.Release();
    CClaimFile primary;
    const CClaimFile::State primaryState = InspectJournal(strPrimary, primary);
    if (primaryState == CClaimFile::State::Dead)
        return SettlePrimary(primary, strHere, read.nIndex);
    if (primaryState == CClaimFile::State::Live)
    {
        RefuseLive(strPrimary);
        return false;
    }
    if (IdAt(strJournal).empty())
        return true;  // settled by another run meanwhile
    PrintError("The commit journal %s names %s, which cannot be read: it and the files it names are left as they "
               "are.\n",
               strJournal.c_str(), strPrimary.c_str());
    return false;
}
}  // namespace

// Exclusive locks (flock) on the commit's folders themselves, taken in the order of their identities so
// that two commits over the same folders never wait for each other in a circle.
class CRunCommit::CFolderLocks
{
public:
    CFolderLocks() = default;
    CFolderLocks(const CFolderLocks&) = delete;
    CFolderLocks& operator=(const CFolderLocks&) = delete;
    ~CFolderLocks()
    {
        for (int fd : m_fds)
            close(fd);
    }

    // False after a line naming the folder: it cannot be opened, or another run held it past the wait.
    bool Take(const std::vector<Folder>& folders)
    {
        std::vector<const Folder*> order;
        for (const Folder& folder : folders)
            order.push_back(&folder);
        std::sort(order.begin(), order.end(), [](const Folder* a, const Folder* b) {
            return a->ullDevice != b->ullDevice ? a->ullDevice < b->ullDevice : a->ullInode < b->ullInode;
        });
        for (const Folder* pFolder : order)
        {
            const int fd = open(pFolder->strPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0)
            {
                PrintError("Writing in %s failed: %s\n", pFolder->strPath.c_str(), std::strerror(errno));
                return false;
            }
            m_fds.push_back(fd);
            if (flock(fd, LOCK_EX | LOCK_NB) == 0)
                continue;
            PrintLog("Another run is writing in %s; waiting for it.\n", pFolder->strPath.c_str());
            if (!WaitBounded(WaitSeconds(), [fd] { return flock(fd, LOCK_EX | LOCK_NB) == 0; }))
            {
                PrintError("Writing in %s failed: another run is writing there.\n", pFolder->strPath.c_str());
                return false;
            }
        }
        return true;
    }

private:
    std::vector<int> m_fds;
};

void CRunCommit::SetTestHook(TestHook pHook) { g_pTestHook = pHook; }

void CRunCommit::Add(CReplacementFile& file)
{
    Step step;
    step.pFile = &file;
    step.strTarget = file.Target();
    file.SyncFolderAfterRename(false);  // Apply syncs each folder before its commit point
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
    CReplacementFile::RemoveLeftTemporaries(strFolder);
    DIR* pDir = opendir(strFolder.c_str());
    if (pDir == nullptr)
        return true;
    std::vector<std::string> names;
    while (const dirent* pEntry = readdir(pDir))
    {
        const std::string strName = pEntry->d_name;
        if (strName.rfind(kJournalPrefix, 0) == 0)
            names.push_back(strName);
    }
    closedir(pDir);
    const std::string strHereId = FolderIdAt(strFolder);
    // Primaries first: each settles its folder journals with it.
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return a.size() != b.size() ? a.size() < b.size() : a < b; });
    bool bRecovered = true;
    for (const std::string& strName : names)
    {
        const std::string strJournal = JoinSlash(strFolder, strName);
        CClaimFile journal;
        const CClaimFile::State state = InspectJournal(strJournal, journal);
        if (state == CClaimFile::State::NotAClaim)
            continue;  // settled meanwhile, or a file that only bears a journal's name
        if (state == CClaimFile::State::Live)
        {
            RefuseLive(strJournal);
            bRecovered = false;
            continue;
        }
        std::vector<std::string> fields;
        if (SplitClaimFields(journal.Payload(), fields) && !fields.empty() && fields[0] == kPrimary)
        {
            // A primary stands in the first folder it lists, or in a copy of it.
            if (fields.size() >= 3 && fields[2] != strHereId)
                ReportCopy(strJournal);
            else
                bRecovered = SettlePrimary(journal, strFolder, 0) && bRecovered;
            continue;
        }
        FolderJournal read;
        if (!ReadFolderJournal(journal, read))
        {
            PrintError("The commit journal %s cannot be read: it and the files it names are left as they are.\n",
                       strJournal.c_str());
            bRecovered = false;
            continue;
        }
        if (!read.strOwnId.empty() && read.strOwnId != strHereId)
            ReportCopy(strJournal);
        else
            bRecovered = SettleFolderJournal(journal, read, strFolder) && bRecovered;
    }
    return bRecovered;
}

bool CRunCommit::GroupFolders()
{
    m_folders.clear();
    std::set<std::pair<size_t, std::string>> names;
    for (Step& step : m_steps)
    {
        const std::string strFolder = FolderHoldingPath(step.strTarget);
        struct stat st;
        if (stat(strFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        {
            const int nError = errno;
            PrintError("Writing %s failed: its folder %s cannot be used: %s\n", step.strTarget.c_str(),
                       strFolder.c_str(), std::strerror(S_ISDIR(st.st_mode) ? nError : ENOTDIR));
            return false;
        }
        auto it = std::find_if(m_folders.begin(), m_folders.end(), [&](const Folder& f) {
            return f.ullDevice == static_cast<unsigned long long>(st.st_dev) &&
                   f.ullInode == static_cast<unsigned long long>(st.st_ino);
        });
        if (it == m_folders.end())
        {
            Folder folder;
            folder.strPath = strFolder;
            folder.ullDevice = st.st_dev;
            folder.ullInode = st.st_ino;
            char szResolved[PATH_MAX];
            if (realpath(strFolder.c_str(), szResolved) == nullptr)
            {
                PrintError("Writing %s failed: its folder %s cannot be resolved: %s\n", step.strTarget.c_str(),
                           strFolder.c_str(), std::strerror(errno));
                return false;
            }
            folder.strResolved = szResolved;
            m_folders.push_back(std::move(folder));
            it = m_folders.end() - 1;
        }
        step.nFolder = static_cast<size_t>(it - m_folders.begin());
        if (!names.insert({step.nFolder, FileNameOf(step.strTarget)}).second)
        {
            PrintError("Writing %s failed: the run names it twice.\n", step.strTarget.c_str());
            return false;
        }
    }
    return true;
}

bool CRunCommit::WriteJournals()
{
    std::vector<std::string> primaryFields{kPrimary};
    for (const Folder& folder : m_folders)
    {
        primaryFields.push_back(folder.strResolved);
        primaryFields.push_back(std::to_string(folder.ullDevice) + ":" + std::to_string(folder.ullInode));
    }
    for (int nTry = 0; nTry < 20; ++nTry)
    {
        const Folder& first = m_folders.front();
        if (!m_primary.CreateUnique(first.strPath, kJournalPrefix, kJournalKind, JoinClaimFields(primaryFields), true,
                                    m_strSuffix))
        {
            PrintError("Writing the outputs in %s failed: a commit journal cannot be made there: %s\n",
                       first.strPath.c_str(), std::strerror(errno));
            return false;
        }
        const std::string strPrimary = JoinSlash(first.strResolved, kJournalPrefix + m_strSuffix);
        bool bTaken = false;
        for (size_t i = 0; i < m_steps.size(); ++i)
        {
            Step& step = m_steps[i];
            size_t nIndex = 0;
            for (size_t j = 0; j < i; ++j)
                nIndex += m_steps[j].nFolder == step.nFolder;
            step.strAside = JoinSlash(m_folders[step.nFolder].strPath,
                                 kAsidePrefix + m_strSuffix + "-" + std::to_string(nIndex));
            struct stat st;
            bTaken = bTaken || lstat(step.strAside.c_str(), &st) == 0;
        }
        for (size_t n = 0; !bTaken && n < m_folders.size(); ++n)
        {
            Folder& folder = m_folders[n];
            std::vector<std::string> fields{kFolder, strPrimary,
                                            std::to_string(first.ullDevice) + ":" + std::to_string(first.ullInode),
                                            std::to_string(n),
                                            std::to_string(folder.ullDevice) + ":" + std::to_string(folder.ullInode)};
            for (const Step& step : m_steps)
            {
                if (step.nFolder != n)
                    continue;
                fields.push_back(FileNameOf(step.strTarget));
                fields.push_back(FileNameOf(step.strAside));
                fields.push_back(step.bHadEarlier ? "1" : "0");
                fields.push_back(step.strEarlierId);
                fields.push_back(step.strPlacedId);
                fields.push_back(step.bRemoval ? "1" : "0");
            }
            folder.strJournalStem = JoinSlash(folder.strPath, kJournalPrefix + m_strSuffix);
            const std::string strPath = FolderJournalName(folder.strJournalStem, n, 0);
            struct stat st;
            // The names its marks will give it must be free too.
            if (n > 0 && (lstat(FolderJournalName(folder.strJournalStem, n, 1).c_str(), &st) == 0 ||
                          lstat(FolderJournalName(folder.strJournalStem, n, 2).c_str(), &st) == 0))
            {
                bTaken = true;
                break;
            }
            if (folder.journal.Create(strPath, kJournalKind, JoinClaimFields(fields), true))
                continue;
            if (errno == EEXIST)
            {
                bTaken = true;
                break;
            }
            PrintError("Writing the outputs in %s failed: its commit journal cannot be written: %s\n",
                       folder.strPath.c_str(), std::strerror(errno));
            return false;
        }
        if (!bTaken)
            return true;
        // A name of this commit is a user's file: those made go, and another six characters are tried.
        for (Folder& folder : m_folders)
            folder.journal.Remove();
        m_primary.Remove();
    }
    PrintError("Writing the outputs in %s failed: a commit journal cannot be made there: %s\n",
               m_folders.front().strPath.c_str(), std::strerror(EEXIST));
    return false;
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
        // What is moved into place is on the disk with all it holds before its name is.
        int nError = 0;
        std::string strFailed;
        if (!step.bRemoval && step.pFile == nullptr && !SyncTree(step.strStaged, nError, strFailed))
        {
            PrintError("Writing %s failed: syncing %s failed: %s\n", step.strTarget.c_str(), strFailed.c_str(),
                       std::strerror(nError));
            return false;
        }
    }
    if (!GroupFolders())
        return false;
    // One commit at a time in a folder: another that looked at a target before this one moved it aside
    // would fail on a file that is only away for a moment.
    CFolderLocks locks;
    if (!locks.Take(m_folders))
        return false;
    for (const Folder& folder : m_folders)
        if (!Recover(folder.strPath))
            return false;
    for (Step& step : m_steps)
    {
        struct stat st;
        step.bHadEarlier = lstat(step.strTarget.c_str(), &st) == 0;
        step.bEarlierIsFolder = step.bHadEarlier && S_ISDIR(st.st_mode);
        step.strEarlierId = step.bHadEarlier ? IdOf(st) : std::string();
        if (!step.bRemoval)
            step.strPlacedId = IdAt(step.pFile != nullptr ? step.pFile->TempPath() : step.strStaged);
    }

    // Targets and asides trade names with the signals that end a run held back.
    InterruptCleanup::CSignalsHeld held;
    InterruptCleanup::CPlacingOutputs placing;
    bool bDone = Allowed("journals", m_folders.front().strPath) && WriteJournals();
    for (size_t i = 0; bDone && i < m_steps.size(); ++i)
    {
        Step& step = m_steps[i];
        if (step.bHadEarlier)
        {
            if (!Allowed("aside", step.strTarget) || std::rename(step.strTarget.c_str(), step.strAside.c_str()) != 0)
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
        if (!Allowed("place", step.strTarget))
        {
            PrintError("Putting %s in place failed: %s\n", step.strTarget.c_str(), std::strerror(errno));
            bDone = false;
            break;
        }
        if (step.pFile != nullptr)
        {
            if (!step.pFile->Commit())
            {
                // A writer with lines of its own turned the file's off; the commit still names it.
                if (!step.pFile->ReportsFailures())
                    PrintError("Putting %s in place failed: %s\n", step.strTarget.c_str(),
                               std::strerror(step.pFile->ErrorNumber() != 0 ? step.pFile->ErrorNumber() : EIO));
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
    // Every rename made: each folder journal but the primary's own says so, for a folder that is later
    // settled without the primary's folder at hand.
    for (size_t i = 1; bDone && i < m_folders.size(); ++i)
    {
        CClaimFile& journal = m_folders[i].journal;
        const std::string strMarked = FolderJournalName(m_folders[i].strJournalStem, i, 1);
        if (!Allowed("ready", strMarked) || !journal.Rename(strMarked))
        {
            PrintError("Writing the outputs in %s failed: its commit journal %s cannot be renamed: %s\n",
                       m_folders[i].strPath.c_str(), journal.Path().c_str(), std::strerror(errno));
            bDone = false;
        }
    }
    // The renames and the marks reach the disk before the commit point.
    for (size_t i = 0; bDone && i < m_folders.size(); ++i)
    {
        int nError = 0;
        // Over several folders, each folder's own name too (one this run made), so that a cut cannot keep
        // one folder's new files and lose another's. A parent this user may not read is left (nearly always
        // it held the folder before the run).
        const bool bSynced =
            (Allowed("sync", m_folders[i].strPath) ? SyncFolder(m_folders[i].strPath, nError) : (nError = errno, false)) &&
            (m_folders.size() == 1 || SyncFolder(FolderHoldingPath(m_folders[i].strResolved), nError) || nError == EACCES);
        if (!bSynced)
        {
            PrintError("Writing the outputs in %s failed: %s\n", m_folders[i].strPath.c_str(), std::strerror(nError));
            bDone = false;
        }
    }
    // The commit point: the primary goes.
    bool bCommitOnDisk = true;
    if (bDone)
    {
        const std::string strPrimary = m_primary.Path();
        int nError = 0;
        if (!Allowed("commit point", strPrimary) || !m_primary.Remove())
        {
            PrintError("Writing the outputs in %s failed: its commit journal %s cannot be removed: %s\n",
                       m_folders.front().strPath.c_str(), strPrimary.c_str(), std::strerror(errno));
            bDone = false;
        }
        else if (!SyncFolder(m_folders.front().strPath, nError))
        {
            // The primary may come back after a power cut, and its undo needs every earlier file.
            PrintLog("Warning: syncing %s failed: %s; a power cut now may undo this run's outputs. The earlier "
                     "files are kept beside them until the next run that writes there.\n",
                     m_folders.front().strPath.c_str(), std::strerror(nError));
            bCommitOnDisk = false;
        }
    }
    // One folder's own name goes to the disk after the commit point: a cut that loses the name of a folder
    // this run made loses the commit with it (its journals are inside), which leaves the earlier state.
    if (bDone && m_folders.size() == 1)
    {
        const std::string strParent = FolderHoldingPath(m_folders.front().strResolved);
        int nError = 0;
        if (!SyncFolder(strParent, nError) && nError != EACCES)
            PrintLog("Warning: syncing %s failed: %s; a power cut now may undo this run's outputs.\n", strParent.c_str(),
                     std::strerror(nError));
    }
    if (!bDone)
    {
        for (const Step& step : m_steps)
            if (m_strFailed.empty() && !(step.bRemoval ? step.bMovedAside || !step.bHadEarlier : step.bPlaced))
                m_strFailed = step.strTarget;
        RollBack();
        return false;
    }
    for (const Step& step : m_steps)
        if (!step.bRemoval)
            InterruptCleanup::NoteOutputPlaced(step.strTarget);
    placing.Keep();
    // Past the commit point: each folder's journal says so, then its asides go, then the journal, which
    // names them until then; the primary's own folder last.
    for (size_t k = 0; k < m_folders.size(); ++k)
    {
        const size_t n = (k + 1) % m_folders.size();
        CClaimFile& journal = m_folders[n].journal;
        if (!bCommitOnDisk)
        {
            journal.Release();
            continue;
        }
        // Unmarked, the journal still settles by the primary's folder.
        const std::string strDone = FolderJournalName(m_folders[n].strJournalStem, n, 2);
        if (n > 0 && Allowed("done", strDone))
            journal.Rename(strDone);
        bool bAsidesGone = true;
        bool bAny = false;
        for (const Step& step : m_steps)
        {
            int nError = 0;
            if (step.nFolder != n || !step.bMovedAside)
                continue;
            bAny = true;
            if (Allowed("remove aside", step.strAside) ? RemovePath(step.strAside, nError) : (nError = errno, false))
                continue;
            PrintLog("Warning: removing %s, the earlier %s, failed: %s; the next run removes it.\n",
                     step.strAside.c_str(), step.strTarget.c_str(), std::strerror(nError));
            bAsidesGone = false;
        }
        int nError = 0;
        // The removals reach the disk before the journal that names them goes.
        if (bAsidesGone && bAny && !SyncFolder(m_folders[n].strPath, nError))
        {
            PrintLog("Warning: syncing %s failed: %s; the next run removes what is left of the earlier files.\n",
                     m_folders[n].strPath.c_str(), std::strerror(nError));
            bAsidesGone = false;
        }
        const std::string strJournal = journal.Path();
        if (!bAsidesGone)
            journal.Release();
        else if (!Allowed("remove journal", strJournal) || !journal.Remove())
            PrintLog("Warning: removing %s failed: %s; the next run removes it.\n", strJournal.c_str(),
                     std::strerror(errno));
    }
    return true;
}

void CRunCommit::RollBack()
{
    bool bAllBack = true;
    for (auto it = m_steps.rbegin(); it != m_steps.rend(); ++it)
    {
        int nError = 0;
        if (it->bPlaced && !it->bHadEarlier && !RemovePath(it->strTarget, nError))
        {
            PrintError("Removing the new %s failed: %s\n", it->strTarget.c_str(), std::strerror(nError));
            bAllBack = false;
        }
        if (!it->bMovedAside)
            continue;
        if (it->bPlaced && it->bEarlierIsFolder)
            RemovePath(it->strTarget, nError);
        if (!Allowed("put back", it->strTarget) || std::rename(it->strAside.c_str(), it->strTarget.c_str()) != 0)
        {
            PrintError("Putting back the earlier %s failed: %s; it is kept as %s for the next run to restore.\n",
                       it->strTarget.c_str(), std::strerror(errno), it->strAside.c_str());
            bAllBack = false;
            continue;
        }
        it->bMovedAside = false;
    }
    DropJournals(!bAllBack);
}

void CRunCommit::DropJournals(bool bKeep)
{
    // Each folder's put-backs reach the disk before its journal, which names them, goes.
    bool bFoldersGone = !bKeep;
    for (Folder& folder : m_folders)
    {
        int nError = 0;
        const std::string strJournal = folder.journal.Path();
        if (bKeep || !folder.journal.IsHeld())
            folder.journal.Release();
        else if (!SyncFolder(folder.strPath, nError) || !Allowed("remove journal", strJournal) ||
                 !folder.journal.Remove() || !SyncFolder(folder.strPath, nError))
        {
            PrintLog("Warning: removing %s failed: %s; the next run removes it.\n", strJournal.c_str(),
                     std::strerror(nError != 0 ? nError : errno));
            folder.journal.Release();
            bFoldersGone = false;
        }
    }
    // Last: while a folder journal stands, the primary says its commit is to be undone.
    if (bFoldersGone && !m_primary.Remove())
        PrintLog("Warning: removing %s failed: %s; the next run removes it.\n", m_primary.Path().c_str(),
                 std::strerror(errno));
    m_primary.Release();
}
