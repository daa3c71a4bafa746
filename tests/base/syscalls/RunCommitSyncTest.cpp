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
// rename of a target; every folder is synced after its last rename and before the primary is unlinked
// (the commit point), and the primary's folder after that, before any earlier file goes.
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
