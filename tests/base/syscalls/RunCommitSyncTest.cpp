// The commit's durability seen in the calls it makes on the disk: its journals are synced before they
// carry their names and before the first rename, every folder is synced after its renames and before the
// commit point, and a sync or a removal that fails is never taken for done; and a claim's rename
// where the file system lacks RENAME_NOREPLACE.

#include "RunCommit.h"
#include "ClaimFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "ReplacementFile.h"
#include "support/Bytes.h"
#include "support/FileCallTrace.h"
#include "support/FolderTree.h"
#include "support/ScratchFolder.h"

namespace fs = std::filesystem;
using file_call_trace::Call;
using file_call_trace::FileCallTrace;
using test_support::FolderTree;
using test_support::PutFile;
using test_support::ReadFileText;
using test_support::ScratchFolder;

namespace
{
std::string IdOf(const std::string& strPath)
{
    struct stat st;
    return lstat(strPath.c_str(), &st) == 0 ? file_call_trace::IdOf(st) : std::string();
}

// Two files over earlier ones in two folders, one new file; its lines in strOutput.
bool CommitSet(const std::string& strDir, std::string& strOutput)
{
    CReplacementFile a(strDir + "/out/a.bin"), b(strDir + "/out/b.bin"), c(strDir + "/other/c.bin");
    for (CReplacementFile* p : {&a, &b, &c})
        if (!p->Create() || !p->Write("new", 3))
            return false;
    CRunCommit commit;
    commit.Add(a);
    commit.Add(b);
    commit.Add(c);
    testing::internal::CaptureStdout();
    const bool bDone = commit.Apply();
    strOutput += testing::internal::GetCapturedStdout();
    return bDone;
}

void Earlier(const std::string& strDir)
{
    PutFile(strDir + "/out/b.bin", "earlier b");
    PutFile(strDir + "/other/c.bin", "earlier c");
}

const std::map<std::string, std::string> kNewSet{
    {"out", "/"}, {"other", "/"}, {"out/a.bin", "new"}, {"out/b.bin", "new"}, {"other/c.bin", "new"}};

bool IsPrimary(const std::string& strPath)
{
    const std::string strName = fs::path(strPath).filename().string();
    return strName.rfind(".zq-commit-", 0) == 0 && strName.size() == 17;
}

bool IsIn(const std::string& strPath, const std::string& strFolder)
{
    return fs::path(strPath).parent_path() == fs::path(strFolder);
}

// The index of the first call at or after nFrom that match says yes to; calls.size() when none does.
size_t Find(const std::vector<Call>& calls, size_t nFrom, const std::function<bool(const Call&)>& match)
{
    for (size_t i = nFrom; i < calls.size(); ++i)
        if (match(calls[i]))
            return i;
    return calls.size();
}

bool IsJournal(const std::string& strPath)
{
    return fs::path(strPath).filename().string().rfind(".zq-commit-", 0) == 0;
}

// Every journal that goes, goes only once the folder that holds what it names is synced after the last
// rename or removal there (a put-back, an aside's removal), and the primary only once the folder
// journals' removals are synced: a power cut never leaves an earlier file that no journal names.
void ExpectSyncedBeforeEachJournalGoes(const std::vector<Call>& calls, const std::map<std::string, std::string>& folderIds)
{
    for (size_t j = 0; j < calls.size(); ++j)
    {
        const Call& gone = calls[j];
        if (gone.strName != "unlink" || gone.nError != 0 || !IsJournal(gone.strPath))
            continue;
        const bool bPrimary = IsPrimary(gone.strPath);
        for (const auto& [strFolder, strId] : folderIds)
        {
            size_t nLast = calls.size();
            for (size_t i = 0; i < j; ++i)
            {
                const Call& c = calls[i];
                const bool bHere = IsIn(c.strPath, strFolder) || IsIn(c.strFrom, strFolder);
                // A folder journal's removal counts for the primary; for a folder journal, the files' steps.
                if (bHere && c.nError == 0 &&
                    (bPrimary ? c.strName == "unlink" && IsJournal(c.strPath)
                              : (c.strName == "rename" && !IsJournal(c.strFrom)) ||
                                    (c.strName == "unlink" && !IsJournal(c.strPath))))
                    nLast = i;
            }
            if (nLast == calls.size() || (!bPrimary && !IsIn(gone.strPath, strFolder)))
                continue;
            const size_t nSync = Find(calls, nLast, [&](const Call& c) {
                return c.strName == "fsync" && c.nError == 0 && c.strId == strId;
            });
            EXPECT_LT(nSync, j) << gone.strPath << " goes before " << strFolder << " is synced after "
                                << calls[nLast].strName << " " << calls[nLast].strPath;
        }
    }
}
}  // namespace

// Every journal's bytes are synced before it carries its name and its folder after, before the first
// rename of a target; every folder, and the folder that holds them, is synced after its last rename and
// before the primary is unlinked (the commit point), and the primary's folder after that, before any
// earlier file goes.
TEST(RunCommitSync, TheCallsPutEveryStepOnTheDiskBeforeTheNextDependsOnIt)
{
    ScratchFolder scratch("sync");
    const std::string strDir = scratch.Path();
    Earlier(strDir);
    std::vector<Call> calls;
    std::string strOutput;
    {
        FileCallTrace trace;
        ASSERT_TRUE(CommitSet(strDir, strOutput)) << strOutput;
        calls = trace.Calls();
    }
    const std::string strOut = strDir + "/out", strOther = strDir + "/other";
    const std::map<std::string, std::string> folderIds{{strOut, IdOf(strOut)}, {strOther, IdOf(strOther)}};
    const auto SyncOf = [&](const std::string& strFolder) {
        return [&, strFolder](const Call& c) {
            return c.strName == "fsync" && c.nError == 0 && c.strId == folderIds.at(strFolder);
        };
    };
    const size_t nFirstRename = Find(calls, 0, [](const Call& c) {
        return c.strName == "rename" && fs::path(c.strFrom).filename().string().rfind(".zq-commit-", 0) != 0;
    });
    const size_t nCommitPoint = Find(calls, 0, [](const Call& c) { return c.strName == "unlink" && IsPrimary(c.strPath); });
    ASSERT_LT(nFirstRename, nCommitPoint);
    ASSERT_LT(nCommitPoint, calls.size());
    // The journals: three claims, each synced before its link, its folder synced after, all before the
    // first rename.
    int nJournals = 0;
    for (size_t i = 0; i < nFirstRename; ++i)
    {
        const Call& link = calls[i];
        if (link.strName != "link" || fs::path(link.strPath).filename().string().rfind(".zq-commit-", 0) != 0)
            continue;
        SCOPED_TRACE(link.strPath);
        ++nJournals;
        const size_t nDataSync =
            Find(calls, 0, [&](const Call& c) { return c.strName == "fsync" && c.nError == 0 && c.strId == link.strId; });
        EXPECT_LT(nDataSync, i) << "the journal's bytes are not synced before it is named";
        const std::string strFolder = fs::path(link.strPath).parent_path().string();
        EXPECT_LT(Find(calls, i, SyncOf(strFolder)), nFirstRename) << "its folder is not synced before the first rename";
    }
    EXPECT_EQ(nJournals, 3);
    for (const std::string& strFolder : {strOut, strOther})
    {
        SCOPED_TRACE(strFolder);
        size_t nLastRename = 0;
        for (size_t i = 0; i < nCommitPoint; ++i)
            if (calls[i].strName == "rename" && (IsIn(calls[i].strPath, strFolder) || IsIn(calls[i].strFrom, strFolder)))
                nLastRename = i;
        EXPECT_LT(Find(calls, nLastRename, SyncOf(strFolder)), nCommitPoint)
            << "the folder is not synced between its last rename and the commit point";
    }
    // Over several folders, each folder's own name too: a folder the run made must not vanish in a cut once
    // the commit is decided.
    const std::string strParentId = IdOf(strDir);
    EXPECT_LT(Find(calls, nFirstRename,
                   [&](const Call& c) { return c.strName == "fsync" && c.nError == 0 && c.strId == strParentId; }),
              nCommitPoint)
        << "the folders' parent is not synced before the commit point";
    const size_t nFirstRemoval =
        Find(calls, nCommitPoint + 1, [](const Call& c) { return c.strName == "unlink" && c.strPath.find("/.zq-old-") != std::string::npos; });
    ASSERT_LT(nFirstRemoval, calls.size());
    EXPECT_LT(Find(calls, nCommitPoint, SyncOf(strOut)), nFirstRemoval)
        << "an earlier file goes before the commit point is on the disk";
    ExpectSyncedBeforeEachJournalGoes(calls, folderIds);
    EXPECT_EQ(FolderTree(strDir), kNewSet);
}

// A sync, or the primary's removal, that fails for real: before the commit point the commit fails with
// a line naming the folder and the cause and every earlier file back; the sync after it is a warning that
// a power cut may undo the run, and the earlier files stay until the next run settles the new set.
TEST(RunCommitSync, AFailedSyncOrRemovalIsNeverTakenForDone)
{
    struct Case
    {
        const char* pszName;
        std::function<bool(const Call&, const std::vector<Call>&, const std::string& strDir)> fail;
        bool bDone;
        const char* pszLine;
    };
    const auto AfterARename = [](const std::vector<Call>& calls) {
        return std::any_of(calls.begin(), calls.end(), [](const Call& c) {
            return c.strName == "rename" && c.strFrom.find("/.zq-commit-") == std::string::npos;
        });
    };
    const auto PastCommitPoint = [](const std::vector<Call>& calls) {
        return std::any_of(calls.begin(), calls.end(),
                           [](const Call& c) { return c.strName == "unlink" && IsPrimary(c.strPath) && c.nError == 0; });
    };
    const Case cases[] = {
        {"the second folder's sync before the commit point",
         [&](const Call& c, const std::vector<Call>& calls, const std::string& strDir) {
             return c.strName == "fsync" && c.strId == IdOf(strDir + "/other") && AfterARename(calls);
         },
         false, "/other failed: Input/output error"},
        {"the first folder's sync before the commit point",
         [&](const Call& c, const std::vector<Call>& calls, const std::string& strDir) {
             return c.strName == "fsync" && c.strId == IdOf(strDir + "/out") && AfterARename(calls) &&
                    !PastCommitPoint(calls);
         },
         false, "/out failed: Input/output error"},
        {"the primary's removal, the commit point",
         [](const Call& c, const std::vector<Call>&, const std::string&) {
             return c.strName == "unlink" && IsPrimary(c.strPath);
         },
         false, "cannot be removed: Input/output error"},
        {"the sync after the commit point",
         [&](const Call& c, const std::vector<Call>& calls, const std::string& strDir) {
             return c.strName == "fsync" && c.strId == IdOf(strDir + "/out") && PastCommitPoint(calls);
         },
         true, "a power cut now may undo this run's outputs"},
    };
    ScratchFolder scratch("sync");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        const std::string strDir = scratch.Path() + "/" + std::to_string(&c - cases);
        Earlier(strDir);
        const auto before = FolderTree(strDir);
        std::string strOutput;
        bool bDone = false;
        {
            // Once, as a card that fails one write does.
            FileCallTrace trace([&](const Call& call, const std::vector<Call>& calls) {
                const bool bFailed = std::any_of(calls.begin(), calls.end(), [](const Call& e) { return e.nError == EIO; });
                return !bFailed && c.fail(call, calls, strDir) ? EIO : 0;
            });
            bDone = CommitSet(strDir, strOutput);
            ExpectSyncedBeforeEachJournalGoes(trace.Calls(), {{strDir + "/out", IdOf(strDir + "/out")},
                                                              {strDir + "/other", IdOf(strDir + "/other")}});
            EXPECT_TRUE(std::any_of(trace.Calls().begin(), trace.Calls().end(),
                                    [](const Call& call) { return call.nError == EIO; }))
                << "nothing failed";
        }
        EXPECT_EQ(bDone, c.bDone) << strOutput;
        EXPECT_NE(strOutput.find(c.pszLine), std::string::npos) << strOutput;
        if (!c.bDone)
        {
            EXPECT_EQ(FolderTree(strDir), before) << strOutput;
            testing::internal::CaptureStdout();
            EXPECT_TRUE(CRunCommit::Recover(strDir + "/other") && CRunCommit::Recover(strDir + "/out"));
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(FolderTree(strDir), before);
            continue;
        }
        // Every earlier file is kept until the next run, which finds the commit point passed.
        auto tree = FolderTree(strDir);
        EXPECT_EQ(std::count_if(tree.begin(), tree.end(),
                                [](const auto& entry) { return entry.first.find("/.zq-old-") != std::string::npos; }),
                  2)
            << strOutput;
        testing::internal::CaptureStdout();
        {
            FileCallTrace trace;
            EXPECT_TRUE(CRunCommit::Recover(strDir + "/other"));
            EXPECT_TRUE(CRunCommit::Recover(strDir + "/out"));
            ExpectSyncedBeforeEachJournalGoes(trace.Calls(), {{strDir + "/out", IdOf(strDir + "/out")},
                                                              {strDir + "/other", IdOf(strDir + "/other")}});
        }
        strOutput = testing::internal::GetCapturedStdout();
        EXPECT_EQ(FolderTree(strDir), kNewSet) << strOutput;
    }
}

// A commit whose primary cannot be removed at its commit point is put back by the next run, which
// removes the primary last and syncs its folder after: a removal that fails there keeps the primary (its
// line names it and the cause) for a run after to settle; a failed sync is a warning only.
TEST(RunCommitSync, TheSettlingsRemovalOfThePrimaryAndItsSyncAreChecked)
{
    struct Case
    {
        const char* pszName;
        // Whether the call fails, given the primary, its folder's identity and the calls made so far.
        bool (*fail)(const Call& call, const std::vector<Call>& done, const std::string& strPrimary,
                     const std::string& strFolderId);
        bool bSettled;
        const char* pszLine;  // its start, followed by the primary's folder or the primary itself
    };
    const Case cases[] = {
        {"the primary's removal fails",
         [](const Call& call, const std::vector<Call>&, const std::string& strPrimary, const std::string&) {
             return call.strName == "unlink" && call.strPath == strPrimary;
         },
         false, "Removing "},
        {"the primary's folder's sync after its removal fails",
         [](const Call& call, const std::vector<Call>& done, const std::string& strPrimary, const std::string& strFolderId) {
             return call.strName == "fsync" && call.strId == strFolderId &&
                    std::any_of(done.begin(), done.end(), [&](const Call& c) {
                        return c.strName == "unlink" && c.strPath == strPrimary && c.nError == 0;
                    });
         },
         true, "Warning: syncing "},
    };
    ScratchFolder scratch("sync");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        const std::string strDir = scratch.Path() + "/" + std::to_string(&c - cases);
        Earlier(strDir);
        const auto before = FolderTree(strDir);
        std::string strOutput;
        std::string strPrimary;
        {
            // No journal can go: the commit fails at its point and leaves every journal to the next run.
            FileCallTrace trace([&](const Call& call, const std::vector<Call>&) {
                return call.strName == "unlink" && IsJournal(call.strPath) ? EIO : 0;
            });
            ASSERT_FALSE(CommitSet(strDir, strOutput));
            for (const Call& call : trace.Calls())
                if (call.strName == "unlink" && IsPrimary(call.strPath))
                    strPrimary = call.strPath;
        }
        ASSERT_FALSE(strPrimary.empty()) << strOutput;
        const std::string strPrimaryFolder = fs::path(strPrimary).parent_path().string();
        const std::string strFolderId = IdOf(strPrimaryFolder);
        bool bSettled = false;
        {
            // Settled from the folder that does not hold the primary.
            FileCallTrace trace([&](const Call& call, const std::vector<Call>& done) {
                return c.fail(call, done, strPrimary, strFolderId) ? EIO : 0;
            });
            testing::internal::CaptureStdout();
            bSettled = CRunCommit::Recover(strDir + "/other") & CRunCommit::Recover(strDir + "/out");
            strOutput = testing::internal::GetCapturedStdout();
            EXPECT_TRUE(std::any_of(trace.Calls().begin(), trace.Calls().end(),
                                    [](const Call& call) { return call.nError == EIO; }))
                << "nothing failed\n" << strOutput;
        }
        EXPECT_EQ(bSettled, c.bSettled) << strOutput;
        const std::string strNamed = c.bSettled ? strPrimaryFolder + " failed: Input/output error; the commit journal " +
                                                      strPrimary + " may come back"
                                                : strPrimary + " failed: Input/output error";
        EXPECT_NE(strOutput.find(c.pszLine + strNamed), std::string::npos) << strOutput;
        EXPECT_EQ(fs::exists(strPrimary), !c.bSettled) << strOutput;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(CRunCommit::Recover(strDir + "/other") && CRunCommit::Recover(strDir + "/out"));
        strOutput = testing::internal::GetCapturedStdout();
        EXPECT_EQ(FolderTree(strDir), before) << strOutput;
    }
}

// A claim's rename on a file system without RENAME_NOREPLACE (the first rename fails with EINVAL or
// ENOSYS): a taken name is refused with EEXIST and a free one is taken; any other failure is the claim's
// answer as it stands, never retried by the plain rename. A released claim is never renamed.
TEST(ClaimFileRename, WithoutNoReplaceATakenNameIsRefusedAndOtherFailuresAreNotRetried)
{
    ScratchFolder scratch("claim-rename");
    const std::string strPath = scratch.Path() + "/.zq-commit-abcdef-1";
    const std::string strTaken = strPath + "-done";
    const std::string strFree = strPath + "-ready";
    PutFile(strTaken, "a user's file");
    for (const int nFirst : {EINVAL, ENOSYS, EIO})
    {
        SCOPED_TRACE(std::strerror(nFirst));
        fs::remove(strFree);
        CClaimFile claim;
        ASSERT_TRUE(claim.Create(strPath, "test", "payload", true));
        const auto failFirst = [&](const Call&, const std::vector<Call>& calls) {
            return calls.empty() ? nFirst : 0;
        };
        {
            FileCallTrace trace(failFirst);
            errno = 0;
            EXPECT_FALSE(claim.Rename(strTaken));
            EXPECT_EQ(errno, nFirst == EIO ? EIO : EEXIST);
        }
        EXPECT_EQ(claim.Path(), strPath);
        EXPECT_EQ(ReadFileText(strTaken), "a user's file");
        {
            FileCallTrace trace(failFirst);
            errno = 0;
            const bool bRenamed = claim.Rename(strFree);
            EXPECT_EQ(bRenamed, nFirst != EIO);
            if (!bRenamed)
            {
                EXPECT_EQ(errno, EIO);
            }
            EXPECT_EQ(trace.Calls().size(), nFirst == EIO ? 1u : 2u);
        }
        EXPECT_EQ(claim.Path(), nFirst == EIO ? strPath : strFree);
        EXPECT_EQ(fs::exists(strFree), nFirst != EIO);
        EXPECT_TRUE(claim.IsHeld());
        claim.Remove();
    }
    CClaimFile released;
    ASSERT_TRUE(released.Create(strPath, "test", "payload", true));
    released.Release();
    errno = 0;
    EXPECT_FALSE(released.Rename(strFree));
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(fs::exists(strPath));
    EXPECT_FALSE(fs::exists(strFree));
}

namespace
{
// A folder's names, each with a hard link that holds its file (so that a name laid again is the same file,
// as the journals know it).
using Listing = std::map<std::string, std::string>;

Listing Hold(const std::string& strFolder, const std::string& strHold)
{
    fs::create_directories(strHold);
    Listing listing;
    for (const auto& entry : fs::directory_iterator(strFolder))
    {
        const std::string strHeld = strHold + "/" + std::to_string(listing.size());
        fs::create_hard_link(entry.path(), strHeld);
        listing[entry.path().filename().string()] = strHeld;
    }
    return listing;
}

// Makes strFolder hold exactly the names of listing, each the file it held.
void Lay(const std::string& strFolder, const Listing& listing)
{
    for (const auto& entry : fs::directory_iterator(strFolder))
        fs::remove(entry.path());
    for (const auto& [strName, strHeld] : listing)
        fs::create_hard_link(strHeld, strFolder + "/" + strName);
}

std::string FolderOf(const std::string& strPath)
{
    return fs::weakly_canonical(fs::path(strPath).parent_path()).string();
}

// A rename or removal that was made, applied to the folders' listings (by folder path).
void ApplyTo(std::map<std::string, Listing>& folders, const Call& call)
{
    if (call.nError != 0)
        return;
    const std::string strName = fs::path(call.strPath).filename().string();
    if (call.strName == "unlink")
        folders[FolderOf(call.strPath)].erase(strName);
    else if (call.strName == "rename")
    {
        Listing& from = folders[FolderOf(call.strFrom)];
        const auto it = from.find(fs::path(call.strFrom).filename().string());
        if (it == from.end())
            return;
        const std::string strHeld = it->second;
        from.erase(it);
        folders[FolderOf(call.strPath)][strName] = strHeld;
    }
}
}  // namespace

// A commit killed right after its commit point, before that reached the disk, then settled by the next
// runs, with the power cut at each call of the settling and every subset of the renames and removals not
// yet synced in their folders lost (in any order, one folder's before another's): each state, settled
// again, holds the earlier set or the new one whole, with no journal or aside left. So the primary's
// absence reaches the disk before an aside goes, and every folder's put-backs and removals before the
// journal that names them.
TEST(RunCommitSync, ACutWhileSettlingNeverMixesThePair)
{
    ScratchFolder scratch("sync");
    for (const bool bOtherFirst : {true, false})
    {
        SCOPED_TRACE(bOtherFirst ? "the second folder settled first" : "the first folder settled first");
        const std::string strDir = scratch.Path() + (bOtherFirst ? "/other-first" : "/out-first");
        const std::string strOut = strDir + "/out", strOther = strDir + "/other";
        Earlier(strDir);
        const auto before = FolderTree(strDir);
        std::map<std::string, Listing> held;
        std::vector<Call> calls;
        std::string strOutput;
        {
            // The commit point made, its sync failing, as a kill right after the primary's removal leaves
            // the disk: what stood just before is held.
            bool bPast = false;
            FileCallTrace trace([&](const Call& c, const std::vector<Call>&) {
                if (c.strName == "unlink" && IsPrimary(c.strPath) && !bPast)
                {
                    bPast = true;
                    file_call_trace::g_bRecording = false;
                    held[fs::weakly_canonical(strOut).string()] = Hold(strOut, strDir + ".held/out");
                    held[fs::weakly_canonical(strOther).string()] = Hold(strOther, strDir + ".held/other");
                    file_call_trace::g_bRecording = true;
                    return 0;
                }
                return bPast && c.strName == "fsync" ? EIO : 0;
            });
            ASSERT_TRUE(CommitSet(strDir, strOutput)) << strOutput;
            for (auto it = trace.Calls().begin(); it != trace.Calls().end(); ++it)
                if (it->strName == "unlink" && IsPrimary(it->strPath))
                    calls.assign(it, trace.Calls().end());
        }
        ASSERT_FALSE(calls.empty());
        {
            FileCallTrace trace;
            testing::internal::CaptureStdout();
            EXPECT_TRUE(CRunCommit::Recover(bOtherFirst ? strOther : strOut));
            EXPECT_TRUE(CRunCommit::Recover(bOtherFirst ? strOut : strOther));
            strOutput += testing::internal::GetCapturedStdout();
            calls.insert(calls.end(), trace.Calls().begin(), trace.Calls().end());
        }
        ASSERT_EQ(FolderTree(strDir), kNewSet) << strOutput;
        std::map<std::string, std::string> folderOfId;
        for (const auto& folder : held)
            folderOfId[IdOf(folder.first)] = folder.first;
        int nStates = 0;
        for (size_t nCut = 0; nCut <= calls.size(); ++nCut)
        {
            // What of the first nCut calls a folder's last sync among them made durable, and what not yet.
            std::map<std::string, size_t> lastSync;
            for (size_t i = 0; i < nCut; ++i)
                if (calls[i].strName == "fsync" && calls[i].nError == 0 && folderOfId.count(calls[i].strId))
                    lastSync[folderOfId[calls[i].strId]] = i + 1;
            std::vector<size_t> unsynced;
            for (size_t i = 0; i < nCut; ++i)
                if ((calls[i].strName == "unlink" || calls[i].strName == "rename") && calls[i].nError == 0 &&
                    i >= lastSync[FolderOf(calls[i].strPath)])
                    unsynced.push_back(i);
            ASSERT_LT(unsynced.size(), 12u);
            for (unsigned long nLost = 0; nLost < (1ul << unsynced.size()); ++nLost)
            {
                std::string strState = "cut after call " + std::to_string(nCut) + ", lost:";
                std::map<std::string, Listing> folders = held;
                for (size_t i = 0, u = 0; i < nCut; ++i)
                {
                    const bool bUnsynced = u < unsynced.size() && unsynced[u] == i;
                    const bool bLost = bUnsynced && (nLost >> u & 1) != 0;
                    u += bUnsynced;
                    if (bLost)
                        strState += " " + calls[i].strName + " " + calls[i].strPath;
                    else
                        ApplyTo(folders, calls[i]);
                }
                SCOPED_TRACE(strState);
                ++nStates;
                Lay(strOut, folders[fs::weakly_canonical(strOut).string()]);
                Lay(strOther, folders[fs::weakly_canonical(strOther).string()]);
                testing::internal::CaptureStdout();
                const bool bSettled = CRunCommit::Recover(strOut) & CRunCommit::Recover(strOther);
                const std::string strLines = testing::internal::GetCapturedStdout();
                EXPECT_TRUE(bSettled) << strLines;
                const auto after = FolderTree(strDir);
                EXPECT_TRUE(after == before || after == kNewSet) << "neither the earlier set nor the new one\n"
                                                                 << strLines;
            }
        }
        EXPECT_GT(nStates, static_cast<int>(calls.size()));
        fs::remove_all(strDir + ".held");
    }
}
