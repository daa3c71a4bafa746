#include "RunCommit.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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
// A folder journal: "folder3" records the identity of its own folder, takes marks in its name and holds
// a proof of each placed file's bytes; "folder2" (an earlier version) has no proof, and "folder" neither
// the folder's identity nor marks.
const char kFolder[] = "folder3";
const char kFolderV2[] = "folder2";
const char kFolderV1[] = "folder";
constexpr unsigned kDefaultWaitSeconds = 30;

// A folder journal's state is in the number of its name: the folder's index plus kMarkStep times its mark
// (the names keep the one shape of a journal's name). Only the journals of folders other than the
// primary's are marked: the primary's own folder sees the primary.
enum class JournalMark : unsigned
{
    Prepared = 0,  // not every rename of the commit is made: the commit point is not reached
    Ready = 1,     // every rename made and synced: the primary decides
    Done = 2,      // past the commit point: the asides go
};
constexpr unsigned long kMarkStep = 1000000;

// A folder journal's fields: its header (kind, the primary's path, the primary folder's identity, the
// folder's index and, from "folder2" on, the folder's own identity), then these per target.
enum FolderHeaderField : size_t
{
    kHeaderKind,
    kHeaderPrimary,
    kHeaderPrimaryFolder,
    kHeaderIndex,
    kHeaderOwnFolder,
};
constexpr size_t kFolderHeader = kHeaderOwnFolder + 1;
constexpr size_t kFolderHeaderV1 = kHeaderOwnFolder;
enum TargetField : size_t
{
    kTargetName,
    kTargetAside,
    kTargetHadEarlier,   // "1" or "0"
    kTargetEarlierId,    // the earlier file's identity (empty without one)
    kTargetPlacedId,     // the new file's identity (empty for a removal)
    kTargetRemoval,      // "1" or "0"
    kTargetPlacedProof,  // of the new file's bytes (empty for a removal); from "folder3" on
    kTargetFields,
};
constexpr size_t kTargetFieldsV2 = kTargetPlacedProof;
// The primary's fields: its kind, then a path and an identity per folder.
constexpr size_t kPrimaryFolderFields = 2;

CRunCommit::TestHook g_pTestHook = nullptr;
bool g_bRecordFileSystems = true;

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

// ---- identities, as the journals record them ----
// "device:inode", and where the file system tells itself apart from its device (f_fsid, which ext4 and
// btrfs take from the file system's UUID), ":" and that id in hex: so a folder mounted again through
// another device (a card plugged in again, an image on another loop device) is still the folder its
// journal names. An earlier version recorded "device:inode" alone.
struct Identity
{
    unsigned long long ullDevice = 0;
    unsigned long long ullInode = 0;
    std::string strFileSystem;  // empty where the file system has no id of its own
    bool bFolder = false;
};

enum class Sameness
{
    Same,
    Other,
    Untold,  // the inode number agrees but the device does not, and no file system id tells them apart
};

// The file system id of what stands at strPath (st its lstat), empty where it has none beyond its device.
std::string FileSystemIdOf(const std::string& strPath, const struct stat& st)
{
    struct statfs fs;
    const std::string strOn = S_ISLNK(st.st_mode) ? FolderHoldingPath(strPath) : strPath;
    if (!g_bRecordFileSystems || statfs(strOn.c_str(), &fs) != 0)
        return std::string();
    int words[2];
    static_assert(sizeof words == sizeof fs.f_fsid, "f_fsid is two words");
    std::memcpy(words, &fs.f_fsid, sizeof words);
    const unsigned long long ullId =
        static_cast<unsigned long long>(static_cast<unsigned>(words[0])) |
        (static_cast<unsigned long long>(static_cast<unsigned>(words[1])) << 32);
    // Some file systems (xfs among them) give the device number itself: that tells nothing more.
    if (ullId == 0 || ullId == static_cast<unsigned long long>(st.st_dev))
        return std::string();
    char szId[17];
    std::snprintf(szId, sizeof szId, "%016llx", ullId);
    return szId;
}

Identity IdentityOf(const std::string& strPath, const struct stat& st)
{
    Identity id;
    id.ullDevice = static_cast<unsigned long long>(st.st_dev);
    id.ullInode = static_cast<unsigned long long>(st.st_ino);
    id.strFileSystem = FileSystemIdOf(strPath, st);
    id.bFolder = S_ISDIR(st.st_mode);
    return id;
}

std::string IdentityText(const Identity& id)
{
    std::string strText = std::to_string(id.ullDevice) + ":" + std::to_string(id.ullInode);
    return id.strFileSystem.empty() ? strText : strText + ":" + id.strFileSystem;
}

bool ReadIdentity(const std::string& strText, Identity& id)
{
    const size_t nColon = strText.find(':');
    if (nColon == std::string::npos || nColon == 0)
        return false;
    const size_t nSecond = strText.find(':', nColon + 1);
    const std::string strDevice = strText.substr(0, nColon);
    const std::string strInode = strText.substr(nColon + 1, nSecond == std::string::npos ? std::string::npos
                                                                                         : nSecond - nColon - 1);
    const auto Digits = [](const std::string& s) {
        return !s.empty() && s.size() <= 20 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!Digits(strDevice) || !Digits(strInode))
        return false;
    id.ullDevice = std::strtoull(strDevice.c_str(), nullptr, 10);
    id.ullInode = std::strtoull(strInode.c_str(), nullptr, 10);
    id.strFileSystem = nSecond == std::string::npos ? std::string() : strText.substr(nSecond + 1);
    return true;
}

// Whether the identity a journal recorded is the one found now.
Sameness Compare(const std::string& strRecorded, const Identity& now)
{
    Identity recorded;
    if (!ReadIdentity(strRecorded, recorded) || recorded.ullInode != now.ullInode)
        return Sameness::Other;
    // Both file systems known: they decide (a device number is reused by the next image attached there).
    if (!recorded.strFileSystem.empty() && !now.strFileSystem.empty())
        return recorded.strFileSystem == now.strFileSystem ? Sameness::Same : Sameness::Other;
    return recorded.ullDevice == now.ullDevice ? Sameness::Same : Sameness::Untold;
}

// The identity of what stands at the path itself (a link as a link); false when nothing does.
bool IdentityAt(const std::string& strPath, Identity& id)
{
    struct stat st;
    if (lstat(strPath.c_str(), &st) != 0)
        return false;
    id = IdentityOf(strPath, st);
    return true;
}

// Whether what stands at the path is the file recorded as strRecorded (never when the record is empty).
bool IsRecorded(const std::string& strRecorded, const std::string& strPath)
{
    Identity id;
    return !strRecorded.empty() && IdentityAt(strPath, id) && Compare(strRecorded, id) == Sameness::Same;
}

// How the folder the path names (links followed) compares with the recorded one; Other when there is none.
Sameness CompareFolder(const std::string& strRecorded, const std::string& strPath)
{
    struct stat st;
    if (stat(strPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return Sameness::Other;
    return Compare(strRecorded, IdentityOf(strPath, st));
}

bool IsRecordedFolder(const std::string& strRecorded, const std::string& strPath)
{
    return CompareFolder(strRecorded, strPath) == Sameness::Same;
}

// ---- what a placed file holds ----
// A file up to this size is told by its size and a digest of its bytes; a larger one, which the commit
// would take as long to read again as to write, by its size and modification time (to the nanosecond, as
// the file system keeps it), which a write in place changes too.
constexpr off_t kDigestedSize = 8 << 20;

// A digest of the file's bytes (FNV-1a, 64 bits); false when it cannot be read whole.
bool DigestOf(const std::string& strPath, off_t nSize, unsigned long long& ullDigest)
{
    const int fd = open(strPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    ullDigest = 14695981039346656037ULL;
    unsigned char buffer[65536];
    off_t nRead = 0;
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    {
        for (ssize_t i = 0; i < n; ++i)
            ullDigest = (ullDigest ^ buffer[i]) * 1099511628211ULL;
        nRead += n > 0 ? n : 0;
    }
    close(fd);
    return n == 0 && nRead == nSize;
}

// Adds what a folder holds to a listing, below strRelative: each entry's name and kind, a file's size, a
// link's target, in the order of the names; false when a folder on the way cannot be read.
bool ListTree(const std::string& strFolder, const std::string& strRelative, std::string& strListing)
{
    DIR* pDir = opendir(strFolder.c_str());
    if (pDir == nullptr)
        return false;
    std::vector<std::string> names;
    while (const dirent* pEntry = readdir(pDir))
        if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0)
            names.push_back(pEntry->d_name);
    closedir(pDir);
    std::sort(names.begin(), names.end());
    for (const std::string& strName : names)
    {
        const std::string strPath = JoinSlash(strFolder, strName);
        const std::string strBelow = strRelative + "/" + strName;
        struct stat st;
        if (lstat(strPath.c_str(), &st) != 0)
            return false;
        strListing += strBelow + '\0';
        if (S_ISDIR(st.st_mode))
        {
            strListing += "d\0";
            if (!ListTree(strPath, strBelow, strListing))
                return false;
        }
        else if (S_ISLNK(st.st_mode))
        {
            char szTarget[PATH_MAX];
            const ssize_t n = readlink(strPath.c_str(), szTarget, sizeof szTarget);
            strListing += "l" + std::string(szTarget, n > 0 ? static_cast<size_t>(n) : 0) + '\0';
        }
        else
            strListing += "f" + std::to_string(st.st_size) + '\0';
    }
    return true;
}

// What a write in place changes of what stands at strPath: for a file its size and its digest (see
// kDigestedSize), for a folder a digest of what it holds (every name below it, and each file's size).
// Empty for anything else, or what cannot be read: such a target is told by its identity alone.
std::string ProofOf(const std::string& strPath)
{
    struct stat st;
    if (lstat(strPath.c_str(), &st) != 0 || (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)))
        return std::string();
    char szDigest[17];
    if (S_ISDIR(st.st_mode))
    {
        std::string strListing;
        if (!ListTree(strPath, "", strListing))
            return std::string();
        unsigned long long ullDigest = 14695981039346656037ULL;
        for (const char c : strListing)
            ullDigest = (ullDigest ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
        std::snprintf(szDigest, sizeof szDigest, "%016llx", ullDigest);
        return "d" + std::string(szDigest);
    }
    const std::string strSize = "f" + std::to_string(st.st_size) + ":";
    if (st.st_size > kDigestedSize)
        return strSize + "t" + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    unsigned long long ullDigest = 0;
    if (!DigestOf(strPath, st.st_size, ullDigest))
        return std::string();
    std::snprintf(szDigest, sizeof szDigest, "%016llx", ullDigest);
    return strSize + szDigest;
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

// RemovePath as the step strStep of the test hook.
bool RemoveStep(const char* pszStep, const std::string& strPath, int& nError)
{
    if (!Allowed(pszStep, strPath))
    {
        nError = errno;
        return false;
    }
    return RemovePath(strPath, nError);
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

// The name of folder nIndex's journal of the primary strPrimary (a path or a name) with mark.
std::string FolderJournalName(const std::string& strPrimary, size_t nIndex, JournalMark mark)
{
    return strPrimary + "-" + std::to_string(nIndex + static_cast<unsigned long>(mark) * kMarkStep);
}

// One target of a folder journal, read.
struct TargetRecord
{
    std::string strName;
    std::string strAside;
    bool bHadEarlier = false;
    bool bRemoval = false;
    std::string strEarlierId;
    std::string strPlacedId;
    bool bProofRecorded = false;  // false in an earlier version's journal: the identity alone tells
    std::string strPlacedProof;
};

// A folder journal, read.
struct FolderJournal
{
    std::string strPrimary;  // as recorded
    std::string strPrimaryFolderId;
    size_t nIndex = 0;
    std::string strOwnId;  // of the folder it was made in; empty in an earlier version's journal above 0
    JournalMark mark = JournalMark::Ready;  // an unmarked journal of the primary's folder waits for it too
    bool bEarlierVersion = false;           // no proof of the placed files' bytes
    std::vector<TargetRecord> targets;
};

bool IsDecimalText(const std::string& strText)
{
    return !strText.empty() && strText.size() < 10 &&
           std::all_of(strText.begin(), strText.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsFlag(const std::string& strText) { return strText == "0" || strText == "1"; }

bool ReadFolderJournal(const CClaimFile& journal, FolderJournal& read)
{
    std::vector<std::string> fields;
    if (!SplitClaimFields(journal.Payload(), fields) || fields.empty())
        return false;
    const bool bProof = fields[kHeaderKind] == kFolder;
    const bool bMarked = bProof || fields[kHeaderKind] == kFolderV2;
    const size_t nFirstTarget = bMarked ? kFolderHeader : kFolderHeaderV1;
    const size_t nTargetFields = bProof ? kTargetFields : kTargetFieldsV2;
    if ((!bMarked && fields[kHeaderKind] != kFolderV1) || fields.size() < nFirstTarget ||
        (fields.size() - nFirstTarget) % nTargetFields != 0 || !IsDecimalText(fields[kHeaderIndex]))
        return false;
    read.targets.clear();
    read.bEarlierVersion = !bProof;
    for (size_t i = nFirstTarget; i < fields.size(); i += nTargetFields)
    {
        const std::string* pField = &fields[i];
        if (!IsPlainName(pField[kTargetName]) || !IsPlainName(pField[kTargetAside]) ||
            pField[kTargetAside].rfind(kAsidePrefix, 0) != 0 || !IsFlag(pField[kTargetHadEarlier]))
            return false;
        TargetRecord target;
        target.strName = pField[kTargetName];
        target.strAside = pField[kTargetAside];
        target.bHadEarlier = pField[kTargetHadEarlier] == "1";
        target.strEarlierId = pField[kTargetEarlierId];
        target.strPlacedId = pField[kTargetPlacedId];
        target.bRemoval = pField[kTargetRemoval] == "1";
        target.bProofRecorded = bProof;
        if (bProof)
            target.strPlacedProof = pField[kTargetPlacedProof];
        read.targets.push_back(target);
    }
    read.strPrimary = fields[kHeaderPrimary];
    read.strPrimaryFolderId = fields[kHeaderPrimaryFolder];
    read.nIndex = std::stoul(fields[kHeaderIndex]);
    read.strOwnId = bMarked ? fields[kHeaderOwnFolder] : read.nIndex == 0 ? read.strPrimaryFolderId : std::string();
    if (read.nIndex >= kMarkStep)
        return false;
    // The name is the primary's and the index with its mark: a journal under another name is no journal.
    const std::string strName = FileNameOf(journal.Path());
    const std::string strPrimaryName = FileNameOf(read.strPrimary);
    const bool bMarks = bMarked && read.nIndex > 0;
    const auto NameWith = [&](JournalMark mark) { return FolderJournalName(strPrimaryName, read.nIndex, mark); };
    if (!bMarks)
        read.mark = JournalMark::Ready;
    else if (strName == NameWith(JournalMark::Done))
        read.mark = JournalMark::Done;
    else if (strName == NameWith(JournalMark::Ready))
        read.mark = JournalMark::Ready;
    else
        read.mark = JournalMark::Prepared;
    return strName == NameWith(JournalMark::Prepared) || (bMarks && read.mark != JournalMark::Prepared);
}

// Each missing folder (and each journal of note) is named once in a run, however many commits meet it.
struct ReportedInRun
{
    std::mutex mutex;
    std::set<std::string> keys;
};
ReportedInRun& Reported()
{
    static ReportedInRun reported;
    return reported;
}

bool FirstReport(const std::string& strKey)
{
    ReportedInRun& reported = Reported();
    std::lock_guard<std::mutex> lock(reported.mutex);
    return reported.keys.insert(strKey).second;
}

// The state of a target's aside: gone, the very file the journal recorded, or another file of its name.
enum class AsideState
{
    Missing,
    Recorded,
    Other,
};

// What stands at a target now.
enum class TargetState
{
    Missing,
    Earlier,      // the earlier file the journal recorded
    Placed,       // the new file, its bytes as the run left them
    WrittenInto,  // the new file, written into since: the bytes are the user's
    Other,        // another file: the user's own, or a copy restored from a backup
};

// One target of a dead folder journal, as it stands.
struct TargetNow
{
    const TargetRecord* pRecord = nullptr;
    std::string strTarget;
    std::string strAside;
    AsideState aside = AsideState::Missing;
    TargetState state = TargetState::Missing;
};

// The part of a commit that one dead folder journal holds, as it stands.
struct FolderPart
{
    std::string strJournal;
    std::string strFolder;
    std::vector<TargetNow> targets;
};

TargetNow Inspect(const TargetRecord& record, const std::string& strTarget, const std::string& strAside)
{
    TargetNow now;
    now.pRecord = &record;
    now.strTarget = strTarget;
    now.strAside = strAside;
    struct stat st;
    if (record.bHadEarlier && lstat(strAside.c_str(), &st) == 0)
        now.aside = IsRecorded(record.strEarlierId, strAside) ? AsideState::Recorded : AsideState::Other;
    Identity id;
    if (!IdentityAt(strTarget, id))
        now.state = TargetState::Missing;
    else if (record.bHadEarlier && !record.strEarlierId.empty() && Compare(record.strEarlierId, id) == Sameness::Same)
        now.state = TargetState::Earlier;
    else if (record.strPlacedId.empty() || Compare(record.strPlacedId, id) != Sameness::Same)
        now.state = TargetState::Other;
    else if (!record.bProofRecorded || record.strPlacedProof.empty())
        now.state = TargetState::Placed;  // told by its identity alone, as an earlier version did
    else
        now.state = ProofOf(strTarget) == record.strPlacedProof ? TargetState::Placed : TargetState::WrittenInto;
    return now;
}

FolderPart InspectPart(const CClaimFile& journal, const FolderJournal& read)
{
    FolderPart part;
    part.strJournal = journal.Path();
    part.strFolder = FolderHoldingPath(part.strJournal);
    for (const TargetRecord& record : read.targets)
        part.targets.push_back(
            Inspect(record, JoinSlash(part.strFolder, record.strName), JoinSlash(part.strFolder, record.strAside)));
    return part;
}

bool IsUsersFile(TargetState state) { return state == TargetState::WrittenInto || state == TargetState::Other; }

// Whether one target can be undone (its earlier file back, or its new one gone) or completed (its aside
// gone) as the journal records it. Never when an earlier copy would go over the user's bytes, or when what
// stands is not proven to be the file recorded (an aside that is not may be the user's own copy, restored
// from a backup; a target that is not may be one run's file or another's): that is never guessed at.
bool CanSettleTarget(const TargetNow& now, bool bUndo)
{
    if (!bUndo)
        return now.aside != AsideState::Other;
    if (!now.pRecord->bHadEarlier)
        return now.state == TargetState::Missing || now.state == TargetState::Placed;
    switch (now.aside)
    {
    case AsideState::Recorded: return now.state == TargetState::Missing || now.state == TargetState::Placed;
    case AsideState::Missing: return now.state == TargetState::Earlier;
    case AsideState::Other: break;
    }
    return false;
}

bool CanSettle(const FolderPart& part, bool bUndo)
{
    return std::all_of(part.targets.begin(), part.targets.end(),
                       [bUndo](const TargetNow& now) { return CanSettleTarget(now, bUndo); });
}

// "T is the new file, its earlier copy is A": a target's state and what holds its earlier copy.
std::string Describe(const TargetNow& now)
{
    std::string strText = now.strTarget;
    switch (now.state)
    {
    case TargetState::Missing:
        strText += now.pRecord->bRemoval ? " is removed, as that run removes it" : " is missing";
        break;
    case TargetState::Earlier: strText += " is the earlier file"; break;
    case TargetState::Placed: strText += " is the new file"; break;
    case TargetState::WrittenInto: strText += " is the new file written into since (the bytes are yours)"; break;
    case TargetState::Other:
        strText += " is another file than the one that run put there (yours, or a copy restored from a backup)";
        break;
    }
    if (!now.pRecord->bHadEarlier)
        return strText + ", with no earlier file";
    switch (now.aside)
    {
    case AsideState::Recorded: return strText + ", its earlier copy is " + now.strAside;
    case AsideState::Missing: return strText + ", its earlier copy " + now.strAside + " is gone";
    case AsideState::Other: break;
    }
    return strText + ", and " + now.strAside +
           " is not the earlier copy that run set aside (a copy restored from a backup is another file; it may be "
           "yours)";
}

// What the user does for one target to put back the earlier set (undo) or to let the next run complete
// the new one; empty when it needs nothing.
std::string Remedy(const TargetNow& now, bool bUndo)
{
    const char* pszTarget = now.strTarget.c_str();
    const char* pszAside = now.strAside.c_str();
    const bool bUsers = IsUsersFile(now.state);
    char szText[4 * PATH_MAX];
    szText[0] = '\0';
    if (!bUndo)
    {
        if (now.aside == AsideState::Other)
            std::snprintf(szText, sizeof szText, "move %s elsewhere (keep it if it is yours)", pszAside);
    }
    else if (!now.pRecord->bHadEarlier)
    {
        if (now.state != TargetState::Missing)
            std::snprintf(szText, sizeof szText, "remove %s%s", pszTarget,
                          now.state == TargetState::Placed ? ""
                                                           : " (move it elsewhere instead if its bytes are yours)");
    }
    else if (now.aside == AsideState::Recorded)
        std::snprintf(szText, sizeof szText, "%s%s%srename %s to %s", bUsers ? "move " : "", bUsers ? pszTarget : "",
                      bUsers ? " elsewhere if its bytes are yours, then " : "", pszAside, pszTarget);
    else if (now.aside == AsideState::Missing)
    {
        if (now.state != TargetState::Earlier)
            std::snprintf(szText, sizeof szText,
                          "%s%s%sput the earlier %s back at its name by hand (a copy from a backup) unless it holds it "
                          "already",
                          bUsers ? "move " : "", bUsers ? pszTarget : "",
                          bUsers ? " elsewhere if its bytes are yours, then " : "", pszTarget);
    }
    else
        std::snprintf(szText, sizeof szText,
                      "if %s holds the earlier %s, rename it to %s; if not, move it elsewhere and put the earlier %s "
                      "back at its name by hand (a copy from a backup)",
                      pszAside, pszTarget, pszTarget, pszTarget);
    return szText;
}

std::string JoinList(const std::vector<std::string>& items, const char* pszBetween = "; ")
{
    std::string strText;
    for (size_t i = 0; i < items.size(); ++i)
        strText += (i == 0 ? "" : pszBetween) + items[i];
    return strText;
}

// Steps joined as a line gives them: "a; b; then c" (the last, a journal's removal, after the rest).
std::string JoinSteps(const std::vector<std::string>& steps, const std::string& strLast)
{
    std::string strText;
    for (const std::string& strStep : steps)
        strText += strStep + "; ";
    return strText + (steps.empty() ? "" : "then ") + strLast;
}

// The way to the new set instead, where every target of the commit holds it (each new file in place,
// each removal made, no aside of unknown bytes): every earlier copy and journal of the commit named, for
// the user to remove. Empty where the new set does not stand whole.
std::string NewSetRemedy(const std::vector<FolderPart>& parts, const std::string& strPrimary)
{
    std::vector<std::string> steps;
    std::string strJournals;
    for (const FolderPart& part : parts)
    {
        for (const TargetNow& now : part.targets)
        {
            const bool bNew = now.pRecord->bRemoval
                                  ? now.state == TargetState::Missing
                                  : now.state == TargetState::Placed || now.state == TargetState::WrittenInto;
            if (!bNew || now.aside == AsideState::Other)
                return std::string();
            if (now.aside == AsideState::Recorded)
                steps.push_back("remove " + now.strAside);
        }
        strJournals += "remove " + part.strJournal + "; ";
    }
    return " To keep the new set instead: " + JoinSteps(steps, strJournals + "remove " + strPrimary) + ".";
}

// The line for a folder journal kept: every target of it with its state and the hidden file that holds
// its earlier copy, and what to do, target by target, to have the earlier set whole with nothing hidden
// left (the journal last, once no earlier copy it names is left) or, past the commit point, the new one.
void ReportKept(const FolderPart& part, bool bUndo, const std::string& strNewSet)
{
    std::string strStates;
    std::vector<std::string> steps;
    for (const TargetNow& now : part.targets)
    {
        strStates += (strStates.empty() ? "" : "; ") + Describe(now);
        const std::string strRemedy = Remedy(now, bUndo);
        if (!strRemedy.empty())
            steps.push_back(strRemedy);
    }
    if (bUndo)
        PrintError("What an interrupted run left in %s is kept as it stands, with its commit journal %s: %s. To put "
                   "the earlier set back: %s. The next run that writes into %s then settles the rest of that "
                   "commit.%s\n",
                   part.strFolder.c_str(), part.strJournal.c_str(), strStates.c_str(),
                   JoinSteps(steps, "remove " + part.strJournal).c_str(), part.strFolder.c_str(), strNewSet.c_str());
    else
        PrintError("What an interrupted run left in %s is kept as it stands, with its commit journal %s: %s. That "
                   "commit had passed its point. To keep the new set: %s. The next run that writes into %s then "
                   "removes the rest of the earlier copies and the journal.\n",
                   part.strFolder.c_str(), part.strJournal.c_str(), strStates.c_str(), JoinList(steps).c_str(),
                   part.strFolder.c_str());
}

// A journal of an earlier version recorded where it placed each file, not its bytes: said once.
void NoteNoProof(const FolderJournal& read, const std::string& strJournal)
{
    if (read.bEarlierVersion && FirstReport("no proof " + strJournal))
        PrintLog("Note: the commit journal %s was written by an earlier version, which did not record the bytes of "
                 "what it put in place: a file written into since is taken for the one that run put there.\n",
                 strJournal.c_str());
}

// Undoes one target that CanSettleTarget passed; false after a line when a call fails.
bool UndoTarget(const TargetNow& now)
{
    const std::string& strTarget = now.strTarget;
    int nError = 0;
    const bool bPlaced = now.state == TargetState::Placed;
    if (now.aside != AsideState::Recorded)
    {
        if (now.pRecord->bHadEarlier || !bPlaced)
            return true;  // put back already, or never placed
        if (!RemovePath(strTarget, nError))
        {
            PrintError("Removing %s, which an interrupted run put in place, failed: %s\n", strTarget.c_str(),
                       std::strerror(nError));
            return false;
        }
        PrintLog("Removed %s, which an interrupted run put in place.\n", strTarget.c_str());
        return true;
    }
    struct stat st;
    // A folder put in place does not give way to a rename.
    if (bPlaced && lstat(strTarget.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !RemovePath(strTarget, nError))
    {
        PrintError("Removing %s, which an interrupted run put in place, failed: %s\n", strTarget.c_str(),
                   std::strerror(nError));
        return false;
    }
    const bool bAllowed = Allowed("put back", strTarget);
    if (!bAllowed || std::rename(now.strAside.c_str(), strTarget.c_str()) != 0)
    {
        PrintError("Putting back the earlier %s from %s failed: %s\n", strTarget.c_str(), now.strAside.c_str(),
                   std::strerror(errno));
        return false;
    }
    PrintLog("Put back the earlier %s, which an interrupted run had replaced.\n", strTarget.c_str());
    return true;
}

// Completes one target that CanSettleTarget passed: its recorded aside goes; false after a line when the
// removal fails.
bool CompleteTarget(const TargetNow& now)
{
    if (now.aside != AsideState::Recorded)
        return true;
    int nError = 0;
    if (!RemoveStep("remove aside", now.strAside, nError))
    {
        PrintError("Removing %s, the earlier %s that an interrupted run replaced, failed: %s\n", now.strAside.c_str(),
                   now.strTarget.c_str(), std::strerror(nError));
        return false;
    }
    PrintLog("Removed %s, the earlier %s, which an interrupted run had replaced.\n", now.strAside.c_str(),
             now.strTarget.c_str());
    return true;
}

// Undoes (bUndo) or completes the part of a commit that one dead folder journal holds, only once every
// target can be (else nothing is touched, with a line: see ReportKept); the journal goes once that is
// synced.
bool SettleFolder(CClaimFile& journal, const FolderJournal& read, bool bUndo)
{
    if (bUndo)
        NoteNoProof(read, journal.Path());
    const FolderPart part = InspectPart(journal, read);
    if (!CanSettle(part, bUndo))
    {
        ReportKept(part, bUndo, std::string());
        return false;
    }
    const std::string& strFolder = part.strFolder;
    const std::string strJournal = journal.Path();
    bool bSettled = true;
    for (auto it = part.targets.rbegin(); it != part.targets.rend(); ++it)
        bSettled = (bUndo ? UndoTarget(*it) : CompleteTarget(*it)) && bSettled;
    if (!bSettled)
        return false;
    int nError = 0;
    // What was renamed or removed reaches the disk before the journal that names it goes.
    bool bRemoved = SyncFolder(strFolder, nError);
    const bool bAllowed = bRemoved && Allowed("remove journal", strJournal);
    if (bRemoved)
        bRemoved = bAllowed && journal.Remove() && SyncFolder(strFolder, nError);
    if (!bRemoved)
        PrintError("Removing %s failed: %s\n", strJournal.c_str(), std::strerror(nError != 0 ? nError : errno));
    return bRemoved;
}

// A journal whose recorded folder is not the one it stands in: a copy (or another folder at the path), or,
// when only the device differs and no file system id tells (untold), maybe the folder mounted again
// through another device. Either way it is left as it is, with a line naming each earlier copy beside it
// (pRead, a folder journal's targets; null for a primary, whose folder journal names them).
void ReportCopy(const std::string& strJournal, bool bUntold, const FolderJournal* pRead)
{
    if (!FirstReport("copy " + strJournal))
        return;
    const std::string strFolder = FolderHoldingPath(strJournal);
    std::string strKept;
    if (pRead == nullptr)
        strKept = "it is left as it is; the journal of this folder's part beside it (" + strJournal +
                  "-0) names the earlier copies, and its line says what to do.";
    else
    {
        // What the journal names and what of it is here: the identities it recorded are another folder's.
        std::vector<std::string> copies;
        std::vector<std::string> toEarlier;
        std::vector<std::string> toNew;
        struct stat st;
        for (const TargetRecord& target : pRead->targets)
        {
            const std::string strTarget = JoinSlash(strFolder, target.strName);
            const std::string strAside = JoinSlash(strFolder, target.strAside);
            if (target.bHadEarlier && lstat(strAside.c_str(), &st) == 0)
            {
                copies.push_back(strAside + " holds the earlier " + strTarget);
                toEarlier.push_back("rename " + strAside + " to " + strTarget);
                toNew.push_back("remove " + strAside);
            }
            else if (!target.bHadEarlier && !target.bRemoval && lstat(strTarget.c_str(), &st) == 0)
            {
                copies.push_back(strTarget + " is new, with no earlier file");
                toEarlier.push_back("remove " + strTarget);
            }
        }
        // Which set that commit left whole, where its journals tell it: its primary beside the first
        // folder's journal, or another folder's mark; one marked ready asks the first folder at its path
        // (a tree restored whole has it there, as the copy left it).
        const std::string strPrimary = JoinSlash(strFolder, FileNameOf(pRead->strPrimary));
        const bool bPrimaryHere = pRead->nIndex == 0 && lstat(strPrimary.c_str(), &st) == 0;
        const bool bPrimaryThere = lstat(pRead->strPrimary.c_str(), &st) == 0;
        const bool bFirstThere = bPrimaryThere || lstat((pRead->strPrimary + "-0").c_str(), &st) == 0;
        const bool bUndo = pRead->nIndex == 0                  ? bPrimaryHere
                           : pRead->mark == JournalMark::Ready ? bPrimaryThere
                                                               : pRead->mark == JournalMark::Prepared;
        const bool bKnown = pRead->nIndex == 0 || pRead->mark != JournalMark::Ready || bFirstThere;
        const std::string strLast = "remove " + strJournal + (bPrimaryHere ? "; remove " + strPrimary : "");
        const std::string strEarlier = "To put the earlier set back: " + JoinSteps(toEarlier, strLast) + ".";
        const std::string strNew =
            "To keep the new set" + std::string(bKnown ? "" : " instead") + ": " + JoinSteps(toNew, strLast) + ".";
        strKept = "it is left as it is, and so is every file it names: " +
                  (copies.empty() ? std::string("none is here") : JoinList(copies)) + ". " +
                  (!bKnown ? strEarlier + " " + strNew + " Choose the same as in the other folders of that commit."
                   : bUndo ? "That commit had not passed its point. " + strEarlier
                           : "That commit had passed its point. " + strNew);
    }
    if (bUntold)
        PrintLog("Warning: the commit journal %s was made in a folder with the inode number of %s on another "
                 "device, and its file system cannot be told apart from the device: %s is that folder mounted "
                 "through another device, or a copy of it. Mount it through its first device and run again; if it "
                 "is a copy, %s\n",
                 strJournal.c_str(), strFolder.c_str(), strFolder.c_str(), strKept.c_str());
    else
        PrintLog("Warning: the commit journal %s was made in another folder, of which %s is a copy (or which "
                 "stood at its path): %s\n",
                 strJournal.c_str(), strFolder.c_str(), strKept.c_str());
}

// Undoes the commit of a dead primary that is held: each folder it lists, at its path with the identity it
// recorded (or strHere, the folder the caller stands in, as folder nHere when it has that identity), then
// the primary goes. A folder missing at its path, or another folder there, is not settled: it may come
// back, and the primary stays for it, with a line. False after a line when files could not be put right.
bool SettlePrimary(CClaimFile& primary, const std::string& strHere, size_t nHere)
{
    std::vector<std::string> fields;
    if (!SplitClaimFields(primary.Payload(), fields) || fields.size() < 1 + kPrimaryFolderFields ||
        fields[0] != kPrimary || (fields.size() - 1) % kPrimaryFolderFields != 0)
    {
        PrintError("The commit journal %s cannot be read: it and the files it names are left as they are.\n",
                   primary.Path().c_str());
        return false;
    }
    const std::string strName = FileNameOf(primary.Path());
    bool bFailed = false;
    bool bMissing = false;
    // Every folder journal there is read and checked before any file moves: a folder that cannot be put
    // right as its journal records keeps the whole commit as it stands (the others are not undone alone).
    struct Part
    {
        CClaimFile journal;
        FolderJournal read;
    };
    std::vector<Part> parts;
    for (size_t i = 1; i + 1 < fields.size(); i += kPrimaryFolderFields)
    {
        const size_t nIndex = (i - 1) / kPrimaryFolderFields;
        const std::string& strRecordedPath = fields[i];
        const std::string& strRecordedId = fields[i + 1];
        const std::string strFolder =
            nIndex == nHere && IsRecordedFolder(strRecordedId, strHere) ? strHere : strRecordedPath;
        if (!IsRecordedFolder(strRecordedId, strFolder))
        {
            bMissing = true;
            if (FirstReport("missing " + strFolder))
                PrintLog("Warning: the folder %s of an interrupted commit is missing (or another folder stands at "
                         "its path): once it is back there, the next run that writes into it puts its earlier files "
                         "back; until then %s is kept (remove it if that folder is gone for good).\n",
                         strFolder.c_str(), primary.Path().c_str());
            continue;
        }
        for (JournalMark mark : {JournalMark::Prepared, JournalMark::Ready, JournalMark::Done})
        {
            const std::string strJournal = JoinSlash(strFolder, FolderJournalName(strName, nIndex, mark));
            Part part;
            const CClaimFile::State state = InspectJournal(strJournal, part.journal);
            if (state == CClaimFile::State::NotAClaim)
                continue;  // settled already, or never made
            if (state == CClaimFile::State::Live)
            {
                RefuseLive(strJournal);
                bFailed = true;
                continue;
            }
            if (!ReadFolderJournal(part.journal, part.read) || part.read.nIndex != nIndex ||
                part.read.mark == JournalMark::Done ||
                (!part.read.strOwnId.empty() && part.read.strOwnId != strRecordedId))
            {
                PrintError("The commit journal %s does not match %s: they and the files they name are left as they "
                           "are.\n",
                           strJournal.c_str(), primary.Path().c_str());
                bFailed = true;
                continue;
            }
            parts.push_back(std::move(part));
        }
    }
    std::vector<FolderPart> inspected;
    for (const Part& part : parts)
    {
        NoteNoProof(part.read, part.journal.Path());
        inspected.push_back(InspectPart(part.journal, part.read));
    }
    const bool bAllSettle = std::all_of(inspected.begin(), inspected.end(),
                                        [](const FolderPart& part) { return CanSettle(part, true); });
    if (!bAllSettle)
    {
        // The new set is offered only where every folder of the commit is at hand to hold it.
        const std::string strNewSet = bMissing || bFailed ? std::string() : NewSetRemedy(inspected, primary.Path());
        // Every folder's part is kept with it: each line names its own, for the user to follow any of them.
        for (const FolderPart& part : inspected)
            ReportKept(part, true, strNewSet);
        bFailed = true;
    }
    if (bFailed)
    {
        std::string strKept;
        for (const Part& part : parts)
            strKept += ", " + part.journal.Path();
        PrintError("The commit journal %s is kept%s%s, with every folder of its commit as it stands, until the files "
                   "named above are put right as their lines say; then the next run into %s settles it.\n",
                   primary.Path().c_str(), parts.empty() ? "" : " with its folder journals", strKept.c_str(),
                   FolderHoldingPath(primary.Path()).c_str());
        return false;
    }
    for (Part& part : parts)
        bFailed = !SettleFolder(part.journal, part.read, true) || bFailed;
    // Kept while a folder is not put right: without it, that folder's journal would read as committed.
    if (bFailed || bMissing)
        return !bFailed;
    const std::string strPrimary = primary.Path();
    const std::string strPrimaryFolder = FolderHoldingPath(strPrimary);
    if (!primary.Remove())
    {
        PrintError("Removing %s failed: %s\n", strPrimary.c_str(), std::strerror(errno));
        return false;
    }
    // Every folder is settled and synced: a primary that a cut brings back finds them so, and goes then.
    int nError = 0;
    if (!SyncFolder(strPrimaryFolder, nError))
        PrintLog("Warning: syncing %s failed: %s; the commit journal %s may come back after a power cut, and the "
                 "next run that writes there removes it.\n",
                 strPrimaryFolder.c_str(), std::strerror(nError), strPrimary.c_str());
    return true;
}

// Settles one dead folder journal that is held, by what it proves of the folder strHere it stands in.
bool SettleFolderJournal(CClaimFile& journal, const FolderJournal& read, const std::string& strHere)
{
    if (read.mark == JournalMark::Done)
        return SettleFolder(journal, read, false);
    // The primary stands in this folder (index 0) or in the folder it recorded, with that identity.
    const std::string strPrimaryFolder = read.nIndex == 0 ? strHere : FolderHoldingPath(read.strPrimary);
    const std::string strPrimary = JoinSlash(strPrimaryFolder, FileNameOf(read.strPrimary));
    const bool bPrimaryFolder = read.nIndex == 0 || IsRecordedFolder(read.strPrimaryFolderId, strPrimaryFolder);
    if (!bPrimaryFolder)
    {
        if (read.mark == JournalMark::Prepared)
        {
            // Its commit never reached its point, so no folder of it completes: this part goes back alone.
            if (FirstReport("missing " + strPrimaryFolder))
                PrintLog("Warning: the folder %s of an interrupted commit is missing (or another folder stands at "
                         "its path): the earlier files in %s are put back; once it is back there, the next run that "
                         "writes into it puts its own back.\n",
                         strPrimaryFolder.c_str(), strHere.c_str());
            return SettleFolder(journal, read, true);
        }
        // Between its marks only the first folder tells whether the commit passed its point.
        const FolderPart part = InspectPart(journal, read);
        std::string strStates;
        std::vector<std::string> toEarlier;
        std::vector<std::string> toNew;
        for (const TargetNow& now : part.targets)
        {
            strStates += (strStates.empty() ? "" : "; ") + Describe(now);
            const std::string strStep = Remedy(now, true);
            if (!strStep.empty())
                toEarlier.push_back(strStep);
            if (now.aside == AsideState::Recorded)
                toNew.push_back("remove " + now.strAside);
            else if (now.aside == AsideState::Other)
                toNew.push_back(Remedy(now, false));
        }
        const std::string strLast = "remove " + part.strJournal;
        PrintError("The commit journal %s cannot be settled while the folder %s of its commit is missing (or another "
                   "folder stands at its path): put that folder back and run again. It names %s. If that folder is "
                   "gone for good, choose: to put the earlier set back: %s. To keep the new set: %s.\n",
                   part.strJournal.c_str(), strPrimaryFolder.c_str(), strStates.c_str(),
                   JoinSteps(toEarlier, strLast).c_str(), JoinSteps(toNew, strLast).c_str());
        return false;
    }
    const std::string strJournal = journal.Path();
    struct stat st;
    // The primary's removal is the commit point, made only once every other folder's journal is marked
    // ready: gone, it completes a marked journal; an unmarked one never saw the point reached, and goes back.
    if (lstat(strPrimary.c_str(), &st) != 0 && errno == ENOENT)
    {
        if (read.mark == JournalMark::Prepared)
            return SettleFolder(journal, read, true);
        // The primary's absence decides: it reaches the disk before the earlier files go, or a cut could
        // bring the primary back to undo a commit whose asides are gone.
        int nError = 0;
        if (!SyncFolder(strPrimaryFolder, nError))
        {
            PrintError("Settling %s failed: syncing %s failed: %s\n", strJournal.c_str(), strPrimaryFolder.c_str(),
                       std::strerror(nError));
            return false;
        }
        return SettleFolder(journal, read, false);
    }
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
    if (lstat(strJournal.c_str(), &st) != 0)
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

void CRunCommit::SetTestRecordsFileSystems(bool bRecord) { g_bRecordFileSystems = bRecord; }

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

void CRunCommit::BeginRun()
{
    ReportedInRun& reported = Reported();
    std::lock_guard<std::mutex> lock(reported.mutex);
    reported.keys.clear();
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
            const Sameness here = fields.size() >= 3 ? CompareFolder(fields[2], strFolder) : Sameness::Same;
            if (here != Sameness::Same)
                ReportCopy(strJournal, here == Sameness::Untold, nullptr);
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
        const Sameness here = read.strOwnId.empty() ? Sameness::Same : CompareFolder(read.strOwnId, strFolder);
        if (here != Sameness::Same)
            ReportCopy(strJournal, here == Sameness::Untold, &read);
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
        const bool bFound = stat(strFolder.c_str(), &st) == 0;
        const int nError = !bFound ? errno : S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
        if (nError != 0)
        {
            PrintError("Writing %s failed: its folder %s cannot be used: %s\n", step.strTarget.c_str(),
                       strFolder.c_str(), std::strerror(nError));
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
            folder.strId = IdentityText(IdentityOf(strFolder, st));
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
        primaryFields.push_back(folder.strId);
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
            std::vector<std::string> fields(kFolderHeader);
            fields[kHeaderKind] = kFolder;
            fields[kHeaderPrimary] = strPrimary;
            fields[kHeaderPrimaryFolder] = first.strId;
            fields[kHeaderIndex] = std::to_string(n);
            fields[kHeaderOwnFolder] = folder.strId;
            for (const Step& step : m_steps)
            {
                if (step.nFolder != n)
                    continue;
                std::vector<std::string> target(kTargetFields);
                target[kTargetName] = FileNameOf(step.strTarget);
                target[kTargetAside] = FileNameOf(step.strAside);
                target[kTargetHadEarlier] = step.bHadEarlier ? "1" : "0";
                target[kTargetEarlierId] = step.strEarlierId;
                target[kTargetPlacedId] = step.strPlacedId;
                target[kTargetRemoval] = step.bRemoval ? "1" : "0";
                target[kTargetPlacedProof] = step.strPlacedProof;
                fields.insert(fields.end(), target.begin(), target.end());
            }
            folder.strJournalStem = JoinSlash(folder.strPath, kJournalPrefix + m_strSuffix);
            const std::string strPath = FolderJournalName(folder.strJournalStem, n, JournalMark::Prepared);
            struct stat st;
            // The names its marks will give it must be free too.
            if (n > 0 && (lstat(FolderJournalName(folder.strJournalStem, n, JournalMark::Ready).c_str(), &st) == 0 ||
                          lstat(FolderJournalName(folder.strJournalStem, n, JournalMark::Done).c_str(), &st) == 0))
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
    if (!PrepareSteps() || !GroupFolders())
        return false;
    // One commit at a time in a folder: another that looked at a target before this one moved it aside
    // would fail on a file that is only away for a moment.
    CFolderLocks locks;
    if (!locks.Take(m_folders))
        return false;
    for (const Folder& folder : m_folders)
        if (!Recover(folder.strPath))
            return false;
    NoteEarlierFiles();

    // Targets and asides trade names with the signals that end a run held back.
    InterruptCleanup::CSignalsHeld held;
    InterruptCleanup::CPlacingOutputs placing;
    const bool bJournals = Allowed("journals", m_folders.front().strPath);
    bool bCommitOnDisk = true;
    const bool bDone = bJournals && WriteJournals() && PlaceTargets() && MarkReady() && SyncBeforeCommitPoint() &&
                       PassCommitPoint(bCommitOnDisk);
    if (!bDone)
    {
        NoteFailedTarget();
        RollBack();
        return false;
    }
    for (const Step& step : m_steps)
        if (!step.bRemoval)
            InterruptCleanup::NoteOutputPlaced(step.strTarget);
    placing.Keep();
    RemoveAsides(bCommitOnDisk);
    return true;
}

bool CRunCommit::PrepareSteps()
{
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
    return true;
}

void CRunCommit::NoteEarlierFiles()
{
    for (Step& step : m_steps)
    {
        struct stat st;
        step.bHadEarlier = lstat(step.strTarget.c_str(), &st) == 0;
        step.bEarlierIsFolder = step.bHadEarlier && S_ISDIR(st.st_mode);
        step.strEarlierId = step.bHadEarlier ? IdentityText(IdentityOf(step.strTarget, st)) : std::string();
        Identity placed;
        const std::string& strNew = step.pFile != nullptr ? step.pFile->TempPath() : step.strStaged;
        if (!step.bRemoval && IdentityAt(strNew, placed))
        {
            step.strPlacedId = IdentityText(placed);
            // Its bytes are on the disk (PrepareSteps): a write into it after a kill changes this.
            step.strPlacedProof = ProofOf(strNew);
        }
    }
}

bool CRunCommit::PlaceTargets()
{
    for (Step& step : m_steps)
    {
        if (step.bHadEarlier)
        {
            const bool bAllowed = Allowed("aside", step.strTarget);
            if (!bAllowed || std::rename(step.strTarget.c_str(), step.strAside.c_str()) != 0)
            {
                PrintError("%s %s failed: %s\n", step.bRemoval ? "Removing the earlier" : "Replacing",
                           step.strTarget.c_str(), std::strerror(errno));
                return false;
            }
            step.bMovedAside = true;
        }
        if (step.bRemoval)
            continue;
        if (!Allowed("place", step.strTarget))
        {
            PrintError("Putting %s in place failed: %s\n", step.strTarget.c_str(), std::strerror(errno));
            return false;
        }
        if (step.pFile != nullptr)
        {
            if (!step.pFile->Commit())
            {
                // A writer with lines of its own turned the file's off; the commit still names it.
                if (!step.pFile->ReportsFailures())
                    PrintError("Putting %s in place failed: %s\n", step.strTarget.c_str(),
                               std::strerror(step.pFile->ErrorNumber() != 0 ? step.pFile->ErrorNumber() : EIO));
                return false;
            }
        }
        else if (std::rename(step.strStaged.c_str(), step.strTarget.c_str()) != 0)
        {
            PrintError("Putting %s in place failed: %s\n", step.strTarget.c_str(), std::strerror(errno));
            return false;
        }
        step.bPlaced = true;
    }
    return true;
}

bool CRunCommit::MarkReady()
{
    // Each folder journal but the primary's own says every rename is made, for a folder that is later
    // settled without the primary's folder at hand.
    for (size_t i = 1; i < m_folders.size(); ++i)
    {
        CClaimFile& journal = m_folders[i].journal;
        const std::string strMarked = FolderJournalName(m_folders[i].strJournalStem, i, JournalMark::Ready);
        const bool bAllowed = Allowed("ready", strMarked);
        if (!bAllowed || !journal.Rename(strMarked))
        {
            PrintError("Writing the outputs in %s failed: its commit journal %s cannot be renamed: %s\n",
                       m_folders[i].strPath.c_str(), journal.Path().c_str(), std::strerror(errno));
            return false;
        }
    }
    return true;
}

bool CRunCommit::SyncBeforeCommitPoint()
{
    // The renames and the marks reach the disk before the commit point; over several folders each folder's
    // own name too (one this run made), so that a cut cannot keep one folder's new files and lose another's.
    // A parent this user may not read is left (nearly always it held the folder before the run).
    for (const Folder& folder : m_folders)
    {
        int nError = 0;
        const bool bAllowed = Allowed("sync", folder.strPath);
        bool bSynced = bAllowed ? SyncFolder(folder.strPath, nError) : (nError = errno, false);
        if (bSynced && m_folders.size() > 1)
            bSynced = SyncFolder(FolderHoldingPath(folder.strResolved), nError) || nError == EACCES;
        if (!bSynced)
        {
            PrintError("Writing the outputs in %s failed: %s\n", folder.strPath.c_str(), std::strerror(nError));
            return false;
        }
    }
    return true;
}

bool CRunCommit::PassCommitPoint(bool& bCommitOnDisk)
{
    // The commit point: the primary goes.
    const std::string strPrimary = m_primary.Path();
    const Folder& first = m_folders.front();
    const bool bAllowed = Allowed("commit point", strPrimary);
    if (!bAllowed || !m_primary.Remove())
    {
        PrintError("Writing the outputs in %s failed: its commit journal %s cannot be removed: %s\n",
                   first.strPath.c_str(), strPrimary.c_str(), std::strerror(errno));
        return false;
    }
    int nError = 0;
    bCommitOnDisk = SyncFolder(first.strPath, nError);
    if (!bCommitOnDisk)
        // The primary may come back after a power cut, and its undo needs every earlier file.
        PrintLog("Warning: syncing %s failed: %s; a power cut now may undo this run's outputs. The earlier "
                 "files are kept beside them until the next run that writes there.\n",
                 first.strPath.c_str(), std::strerror(nError));
    // One folder's own name goes to the disk after the commit point: a cut that loses the name of a folder
    // this run made loses the commit with it (its journals are inside), which leaves the earlier state.
    if (m_folders.size() == 1)
    {
        const std::string strParent = FolderHoldingPath(first.strResolved);
        if (!SyncFolder(strParent, nError) && nError != EACCES)
            PrintLog("Warning: syncing %s failed: %s; a power cut now may undo this run's outputs.\n",
                     strParent.c_str(), std::strerror(nError));
    }
    return true;
}

void CRunCommit::NoteFailedTarget()
{
    for (const Step& step : m_steps)
    {
        const bool bStepDone = step.bRemoval ? step.bMovedAside || !step.bHadEarlier : step.bPlaced;
        if (!bStepDone)
        {
            m_strFailed = step.strTarget;
            return;
        }
    }
}

void CRunCommit::RemoveAsides(bool bCommitOnDisk)
{
    // Past the commit point: each folder's journal says so, then its asides go, then the journal, which
    // names them until then; the primary's own folder last. With the commit point not on the disk, all
    // stay for the next run.
    for (size_t k = 0; k < m_folders.size(); ++k)
    {
        const size_t n = (k + 1) % m_folders.size();
        Folder& folder = m_folders[n];
        if (!bCommitOnDisk)
        {
            folder.journal.Release();
            continue;
        }
        // Unmarked, the journal still settles by the primary's folder.
        const std::string strDone = FolderJournalName(folder.strJournalStem, n, JournalMark::Done);
        const bool bMark = n > 0 && Allowed("done", strDone);
        if (bMark)
            folder.journal.Rename(strDone);
        bool bAsidesGone = true;
        bool bAny = false;
        for (const Step& step : m_steps)
        {
            if (step.nFolder != n || !step.bMovedAside)
                continue;
            bAny = true;
            int nError = 0;
            if (RemoveStep("remove aside", step.strAside, nError))
                continue;
            PrintLog("Warning: removing %s, the earlier %s, failed: %s; the next run removes it.\n",
                     step.strAside.c_str(), step.strTarget.c_str(), std::strerror(nError));
            bAsidesGone = false;
        }
        int nError = 0;
        // The removals reach the disk before the journal that names them goes.
        if (bAsidesGone && bAny && !SyncFolder(folder.strPath, nError))
        {
            PrintLog("Warning: syncing %s failed: %s; the next run removes what is left of the earlier files.\n",
                     folder.strPath.c_str(), std::strerror(nError));
            bAsidesGone = false;
        }
        const std::string strJournal = folder.journal.Path();
        if (!bAsidesGone)
        {
            folder.journal.Release();
            continue;
        }
        const bool bAllowed = Allowed("remove journal", strJournal);
        if (!bAllowed || !folder.journal.Remove())
            PrintLog("Warning: removing %s failed: %s; the next run removes it.\n", strJournal.c_str(),
                     std::strerror(errno));
    }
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
        const bool bAllowed = Allowed("put back", it->strTarget);
        if (!bAllowed || std::rename(it->strAside.c_str(), it->strTarget.c_str()) != 0)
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
        {
            folder.journal.Release();
            continue;
        }
        bool bGone = SyncFolder(folder.strPath, nError);
        const bool bAllowed = bGone && Allowed("remove journal", strJournal);
        bGone = bAllowed && folder.journal.Remove() && SyncFolder(folder.strPath, nError);
        if (!bGone)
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
