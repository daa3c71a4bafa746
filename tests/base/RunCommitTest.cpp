// The commit of several outputs: a killed commit never decides a later one's files, recovery touches only
// what a journal names, and one folder under two spellings is one folder.

#include "RunCommit.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ClaimFile.h"
#include "FileIdentity.h"
#include "PathText.h"
#include "ReplacementFile.h"
#include "TestProcess.h"
#include "support/Bytes.h"
#include "support/FolderTree.h"
#include "support/QuietChild.h"
#include "support/ScratchFolder.h"

namespace fs = std::filesystem;
using test_support::FolderTree;
using test_support::PutFile;
using test_support::ReadFileText;
using test_support::ScratchFolder;

namespace
{
// The steps the hook has seen, and the one (counted from 0) at which it kills or fails.
std::vector<std::string> g_steps;
int g_nKillAt = -1;
int g_nFailAt = -1;
int g_nFailErrno = EIO;

int Hook(const char* pszStep, const std::string& strPath)
{
    const int nIndex = static_cast<int>(g_steps.size());
    g_steps.push_back(std::string(pszStep) + " " + strPath);
    if (nIndex == g_nKillAt)
        raise(SIGKILL);
    return nIndex == g_nFailAt ? g_nFailErrno : 0;
}

struct HookScope
{
    HookScope(int nKillAt, int nFailAt)
    {
        g_steps.clear();
        g_nKillAt = nKillAt;
        g_nFailAt = nFailAt;
        CRunCommit::SetTestHook(Hook);
    }
    ~HookScope() { CRunCommit::SetTestHook(nullptr); }
};

// A commit of three files in two folders (one new, two over earlier files) and one removal.
bool CommitSet(const std::string& strDir, const std::string& strText)
{
    CReplacementFile a(strDir + "/out/a.bin"), b(strDir + "/out/./b.bin"), c(strDir + "/other/c.bin");
    for (CReplacementFile* p : {&a, &b, &c})
        if (!p->Create() || !p->Write(strText.data(), strText.size()))
            return false;
    CRunCommit commit;
    commit.Add(a);
    commit.Add(b);
    commit.Add(c);
    commit.Remove(strDir + "/other/gone.bin");
    return commit.Apply();
}

void Earlier(const std::string& strDir)
{
    PutFile(strDir + "/out/b.bin", "earlier b");
    PutFile(strDir + "/other/c.bin", "earlier c");
    PutFile(strDir + "/other/gone.bin", "earlier gone");
}

// Files a user keeps beside the outputs, named as the commit names its own.
void PlantUserFiles(const std::string& strDir)
{
    for (const char* pszFolder : {"/out/", "/other/"})
    {
        const std::string strFolder = strDir + pszFolder;
        PutFile(strFolder + ".zq-commit-abcdef", "a user's notes");
        PutFile(strFolder + ".zq-commit-abcdef-0", "");
        PutFile(strFolder + ".zq-commit-abc", "short");
        PutFile(strFolder + ".zq-old-abcdef-0", "a user's old file");
        PutFile(strFolder + ".zq-old-photos-2024/beach.jpg", "photo");
        PutFile(strFolder + ".zq-temp-abcdef", "a user's temp");
        PutFile(strFolder + ".zq-0123abcd-abcdef", "looks like a temporary");
    }
}

// Whether the killed commits record identities as the version before file system ids did.
bool g_bAsAnEarlierVersion = false;

// Runs a commit of strText in a child killed at its nKillAt-th step; false when it ran to its end.
bool KilledCommit(const std::string& strDir, const std::string& strText, int nKillAt)
{
    const pid_t pid = fork();
    if (pid == 0)
    {
        CRunCommit::SetTestRecordsFileSystems(!g_bAsAnEarlierVersion);
        HookScope hook(nKillAt, -1);
        test_support::QuietStdout();
        _exit(CommitSet(strDir, strText) ? 0 : 1);
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    return WIFSIGNALED(nStatus);
}

int CountSteps(const std::string& strDir)
{
    Earlier(strDir);
    HookScope hook(-1, -1);
    testing::internal::CaptureStdout();
    const bool bDone = CommitSet(strDir, "new");
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(bDone);
    return static_cast<int>(g_steps.size());
}
}  // namespace

// A commit killed at any step and run again at once: the second run's files stand, byte for byte, after
// another commit into the same folders and a recovery of each; the user's look-alike files are all kept.
TEST(RunCommit, AKilledCommitRunAgainAtOnceNeverRevertsTheGoodRun)
{
    ScratchFolder scratch("commit");
    const int nSteps = CountSteps(scratch.Path() + "/count");
    ASSERT_GE(nSteps, 10);
    for (int nKillAt = 0; nKillAt < nSteps; ++nKillAt)
    {
        SCOPED_TRACE("killed at step " + std::to_string(nKillAt));
        const std::string strDir = scratch.Path() + "/k" + std::to_string(nKillAt);
        Earlier(strDir);
        PlantUserFiles(strDir);
        const auto planted = FolderTree(strDir);
        ASSERT_TRUE(KilledCommit(strDir, "killed", nKillAt));
        testing::internal::CaptureStdout();
        ASSERT_TRUE(CommitSet(strDir, "good"));
        // Another writer into both folders, then the recovery tool's work.
        CReplacementFile other(strDir + "/other/later.bin");
        ASSERT_TRUE(other.Create() && other.Write("x", 1));
        CRunCommit later;
        later.Add(other);
        ASSERT_TRUE(later.Apply());
        EXPECT_TRUE(CRunCommit::Recover(strDir + "/out"));
        EXPECT_TRUE(CRunCommit::Recover(strDir + "/other"));
        testing::internal::GetCapturedStdout();
        auto expected = planted;
        expected["out/a.bin"] = expected["out/b.bin"] = expected["other/c.bin"] = "good";
        expected.erase("other/gone.bin");
        expected["other/later.bin"] = "x";
        EXPECT_EQ(FolderTree(strDir), expected);
    }
}

// Killed at any step and only recovered: the folders hold the earlier set or the new one, whole, and
// nothing of the commit's own.
TEST(RunCommit, AKilledCommitIsRecoveredWholeOrUndoneWhole)
{
    ScratchFolder scratch("commit");
    const int nSteps = CountSteps(scratch.Path() + "/count");
    for (int nKillAt = 0; nKillAt < nSteps; ++nKillAt)
    {
        SCOPED_TRACE("killed at step " + std::to_string(nKillAt));
        const std::string strDir = scratch.Path() + "/k" + std::to_string(nKillAt);
        Earlier(strDir);
        const auto before = FolderTree(strDir);
        ASSERT_TRUE(KilledCommit(strDir, "new", nKillAt));
        testing::internal::CaptureStdout();
        EXPECT_TRUE(CRunCommit::Recover(strDir + "/other"));
        EXPECT_TRUE(CRunCommit::Recover(strDir + "/out"));
        testing::internal::GetCapturedStdout();
        const auto after = FolderTree(strDir);
        const std::map<std::string, std::string> committed{
            {"out", "/"}, {"other", "/"}, {"out/a.bin", "new"}, {"out/b.bin", "new"}, {"other/c.bin", "new"}};
        EXPECT_TRUE(after == before || after == committed) << "neither the earlier set nor the new one";
    }
}

// Journals that record identities as the version before file system ids did (device and inode alone),
// left by a commit killed at any step: still settled, the folders holding the earlier set or the new one.
TEST(RunCommit, AKilledCommitOfTheVersionBeforeFileSystemIdsIsSettledAsBefore)
{
    ScratchFolder scratch("commit");
    const int nSteps = CountSteps(scratch.Path() + "/count");
    g_bAsAnEarlierVersion = true;
    for (int nKillAt = 0; nKillAt < nSteps; ++nKillAt)
    {
        SCOPED_TRACE("killed at step " + std::to_string(nKillAt));
        const std::string strDir = scratch.Path() + "/k" + std::to_string(nKillAt);
        Earlier(strDir);
        const auto before = FolderTree(strDir);
        ASSERT_TRUE(KilledCommit(strDir, "new", nKillAt));
        testing::internal::CaptureStdout();
        EXPECT_TRUE(CRunCommit::Recover(strDir + "/other"));
        EXPECT_TRUE(CRunCommit::Recover(strDir + "/out"));
        const std::string strOutput = testing::internal::GetCapturedStdout();
        const auto after = FolderTree(strDir);
        const std::map<std::string, std::string> committed{
            {"out", "/"}, {"other", "/"}, {"out/a.bin", "new"}, {"out/b.bin", "new"}, {"other/c.bin", "new"}};
        EXPECT_TRUE(after == before || after == committed) << "neither the earlier set nor the new one\n" << strOutput;
    }
    g_bAsAnEarlierVersion = false;
}

// Every folder is synced after its last rename and before the commit point, and the journals stand before
// the first rename.
TEST(RunCommit, TheRenamesReachTheDiskBeforeTheCommitPoint)
{
    ScratchFolder scratch("commit");
    CountSteps(scratch.Path());
    const auto position = [](const std::string& strPrefix, bool bLast) {
        int nFound = -1;
        for (size_t i = 0; i < g_steps.size(); ++i)
            if (g_steps[i].rfind(strPrefix, 0) == 0 && (nFound < 0 || bLast))
                nFound = static_cast<int>(i);
        return nFound;
    };
    const int nCommit = position("commit point", false);
    const int nLastRename = std::max(position("aside", true), position("place", true));
    ASSERT_GE(nCommit, 0);
    EXPECT_LT(position("journals", false), position("aside", false));
    for (const std::string& strFolder : {scratch.Path() + "/out", scratch.Path() + "/other"})
    {
        SCOPED_TRACE(strFolder);
        const int nSync = position("sync " + strFolder, false);
        EXPECT_GT(nSync, nLastRename);
        EXPECT_LT(nSync, nCommit);
    }
}

// A failed step, the commit point included, fails the commit with every earlier file back; a put-back
// that fails too keeps the journals, and the next recovery completes the undo.
TEST(RunCommit, AFailedStepUndoesTheCommitAndAFailedUndoIsFinishedByTheNextRun)
{
    ScratchFolder scratch("commit");
    const int nSteps = CountSteps(scratch.Path() + "/count");
    std::vector<std::string> steps = g_steps;
    const int nCommitPoint = static_cast<int>(
        std::find_if(steps.begin(), steps.end(), [](const std::string& s) { return s.rfind("commit point", 0) == 0; }) -
        steps.begin());
    for (int nFailAt = 0; nFailAt < nSteps; ++nFailAt)
    {
        const std::string strStep = steps[static_cast<size_t>(nFailAt)];
        SCOPED_TRACE("failed at " + strStep);
        if (nFailAt > nCommitPoint)
            continue;  // after the commit point: a warning, and success
        const std::string strDir = scratch.Path() + "/f" + std::to_string(nFailAt);
        Earlier(strDir);
        const auto before = FolderTree(strDir);
        {
            HookScope hook(-1, nFailAt);
            testing::internal::CaptureStdout();
            EXPECT_FALSE(CommitSet(strDir, "new"));
            testing::internal::GetCapturedStdout();
        }
        EXPECT_EQ(FolderTree(strDir), before);
        // Now the undo fails as well, at its first put-back, and a kill ends the run there.
        const std::string strUndone = strDir + "-undo";
        Earlier(strUndone);
        const pid_t pid = fork();
        if (pid == 0)
        {
            HookScope hook(-1, nFailAt);
            CRunCommit::SetTestHook([](const char* pszStep, const std::string& strPath) {
                if (std::string(pszStep) == "put back")
                    raise(SIGKILL);
                return Hook(pszStep, strPath);
            });
            test_support::QuietStdout();
            CommitSet(strUndone, "new");
            _exit(0);
        }
        waitpid(pid, nullptr, 0);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(CRunCommit::Recover(strUndone + "/out"));
        EXPECT_TRUE(CRunCommit::Recover(strUndone + "/other"));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(FolderTree(strUndone), before);
    }
}

// A journal a live run holds is never settled by another, however old: the next commit waits for it and,
// past the wait, refuses with a line that says so.
TEST(RunCommit, ALiveJournalIsWaitedForAndNeverSettled)
{
    ScratchFolder scratch("commit");
    const std::string strDir = scratch.Path();
    Earlier(strDir);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0)
    {
        // Stops for good in its commit, its journals held, b.bin replaced and c.bin not yet.
        CRunCommit::SetTestHook([](const char* pszStep, const std::string&) {
            static int nAsides = 0;
            if (std::string(pszStep) == "aside" && ++nAsides == 2)
            {
                (void)!write(3, "x", 1);
                for (;;)
                    pause();
            }
            return 0;
        });
        dup2(fds[1], 3);
        test_support::QuietStdout();
        CommitSet(strDir, "slow");
        _exit(0);
    }
    close(fds[1]);
    char c = 0;
    ASSERT_EQ(read(fds[0], &c, 1), 1);
    close(fds[0]);
    setenv("ZQ_COMMIT_WAIT_SECONDS", "1", 1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CommitSet(strDir, "other"));
    EXPECT_FALSE(CRunCommit::Recover(strDir + "/out"));
    const std::string strOutput = testing::internal::GetCapturedStdout();
    EXPECT_NE(strOutput.find("another run is writing there"), std::string::npos) << strOutput;
    EXPECT_NE(strOutput.find("waiting for it"), std::string::npos) << strOutput;
    unsetenv("ZQ_COMMIT_WAIT_SECONDS");
    EXPECT_EQ(ReadFileText(strDir + "/out/b.bin"), "slow") << "the live run's earlier file was put back under it";
    EXPECT_EQ(ReadFileText(strDir + "/other/c.bin"), "earlier c");
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // Dead now: the next commit settles it at once.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(CommitSet(strDir, "good"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadFileText(strDir + "/out/b.bin"), "good");
    EXPECT_EQ(ReadFileText(strDir + "/other/c.bin"), "good");
}

// Two targets in one folder, whatever the spelling, share one folder journal and one commit.
TEST(RunCommit, OneFolderUnderSeveralSpellingsIsOneFolder)
{
    ScratchFolder scratch("commit");
    const std::string strDir = scratch.Path();
    fs::create_directories(strDir + "/out");
    fs::create_directories(strDir + "/images");
    fs::create_directory_symlink(strDir + "/out", strDir + "/link");
    const std::vector<std::vector<std::string>> spellings = {
        {"/out/mod.bin", "/out/./exp.bin"},
        {"/out/mod.bin", "//out/exp.bin"},
        {"/out/mod.bin", "/images/../out/exp.bin"},
        {"/out/mod.bin", "/link/exp.bin"},
        {"/link/mod.bin", "/out//exp.bin", "/out/./third.bin"},
    };
    for (const auto& names : spellings)
    {
        SCOPED_TRACE(names[1]);
        std::vector<std::unique_ptr<CReplacementFile>> files;
        CRunCommit commit;
        HookScope hook(-1, -1);
        for (const std::string& strName : names)
        {
            files.push_back(std::make_unique<CReplacementFile>(strDir + strName));
            ASSERT_TRUE(files.back()->Create() && files.back()->Write(strName.data(), strName.size()));
            commit.Add(*files.back());
        }
        testing::internal::CaptureStdout();
        EXPECT_TRUE(commit.Apply());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(std::count_if(g_steps.begin(), g_steps.end(),
                                [](const std::string& s) { return s.rfind("sync ", 0) == 0; }),
                  1);
        for (const std::string& strName : names)
            EXPECT_EQ(ReadFileText(strDir + strName), strName);
    }
}

namespace
{
// A run that writes one more file into strFolder (so it settles the folder first); its lines in strOutput.
bool RunInto(const std::string& strFolder, std::string& strOutput)
{
    CReplacementFile later(strFolder + "/later.bin");
    if (!later.Create() || !later.Write("later", 5))
        return false;
    CRunCommit commit;
    commit.Add(later);
    testing::internal::CaptureStdout();
    const bool bDone = commit.Apply();
    strOutput += testing::internal::GetCapturedStdout();
    return bDone;
}

// The tree below strDir without the files the later runs wrote.
std::map<std::string, std::string> SetTree(const std::string& strDir)
{
    auto tree = FolderTree(strDir);
    for (auto it = tree.begin(); it != tree.end();)
        it = FileNameOf(it->first) == "later.bin" ? tree.erase(it) : std::next(it);
    return tree;
}

std::map<std::string, std::string> NewSet()
{
    return {{"out", "/"}, {"other", "/"}, {"out/a.bin", "new"}, {"out/b.bin", "new"}, {"other/c.bin", "new"}};
}

// The part of a set that one folder holds.
std::map<std::string, std::string> Part(const std::map<std::string, std::string>& set, const std::string& strFolder)
{
    std::map<std::string, std::string> part;
    for (const auto& [strName, strText] : set)
        if (strName == strFolder || strName.rfind(strFolder + "/", 0) == 0)
            part[strName] = strText;
    return part;
}

// The tree without the temporaries of writers (a killed one's are removed by the next run, copy or not).
std::map<std::string, std::string> WithoutTemporaries(std::map<std::string, std::string> tree)
{
    for (auto it = tree.begin(); it != tree.end();)
    {
        const std::string strName = FileNameOf(it->first);
        const bool bOwn = strName.rfind(".zq-commit-", 0) == 0 || strName.rfind(".zq-old-", 0) == 0;
        it = strName.rfind(".zq-", 0) == 0 && !bOwn ? tree.erase(it) : std::next(it);
    }
    return tree;
}

// The mark of a folder journal's name (".zq-commit-SSSSSS-M"): 0 unmarked, 1 ready, 2 done; -1 for a
// primary or no journal.
int MarkOf(const std::string& strJournal)
{
    const std::string strName = FileNameOf(strJournal);
    if (strName.rfind(".zq-commit-", 0) != 0 || strName.size() <= 18)
        return -1;
    return static_cast<int>(std::stoul(strName.substr(18)) / 1000000);
}

// Runs each command in turn (argument vectors, no shell) until one fails: "" when all exit 0, else the
// failed command and what it printed.
std::string RunAll(const std::vector<std::vector<std::string>>& commands)
{
    for (const std::vector<std::string>& argv : commands)
    {
        const ProgramResult result = RunArgv(argv, true);
        if (result.exitCode != 0)
        {
            std::string strCommand;
            for (const std::string& strArg : argv)
                strCommand += (strCommand.empty() ? "" : " ") + strArg;
            return strCommand + ": " + result.output;
        }
    }
    return "";
}
}  // namespace

// A commit killed at any step, then one of its folders away from its path for a while (moved, or a card
// unmounted) while runs write into the other and into the folder where it now is; moved back, a run into
// each: the folders hold the earlier set whole or the new set whole, never a mix or a lost earlier file.
TEST(RunCommit, AFolderMovedAwayAndBackKeepsTheSetWhole)
{
    ScratchFolder scratch("commit");
    const int nSteps = CountSteps(scratch.Path() + "/count");
    for (const std::string strMoved : {"out", "other"})
        for (int nKillAt = 0; nKillAt < nSteps; ++nKillAt)
        {
            SCOPED_TRACE(strMoved + " moved, killed at step " + std::to_string(nKillAt));
            const std::string strDir = scratch.Path() + "/" + strMoved + std::to_string(nKillAt);
            Earlier(strDir);
            const auto before = FolderTree(strDir);
            ASSERT_TRUE(KilledCommit(strDir, "new", nKillAt));
            const std::string strStays = strMoved == "out" ? "other" : "out";
            ASSERT_EQ(RunAll({{"mv", strDir + "/" + strMoved, strDir + "/away"}}), "");
            std::string strOutput;
            RunInto(strDir + "/" + strStays, strOutput);
            RunInto(strDir + "/away", strOutput);
            ASSERT_EQ(RunAll({{"mv", strDir + "/away", strDir + "/" + strMoved}}), "");
            RunInto(strDir + "/" + strMoved, strOutput);
            RunInto(strDir + "/" + strStays, strOutput);
            EXPECT_TRUE(RunInto(strDir + "/" + strMoved, strOutput) && RunInto(strDir + "/" + strStays, strOutput))
                << strOutput;
            const auto after = SetTree(strDir);
            EXPECT_TRUE(after == before || after == NewSet()) << "neither the earlier set nor the new one\n" << strOutput;
        }
}

// The primary that waits for a missing folder removed by the user, as its line offers, and the folder
// back after all: a folder whose commit had not every rename made puts its earlier files back.
TEST(RunCommit, AFolderBackAfterItsKeptPrimaryWasRemovedPutsItsPartBack)
{
    ScratchFolder scratch("commit");
    const int nSteps = CountSteps(scratch.Path() + "/count");
    for (int nKillAt = 0; nKillAt < nSteps; ++nKillAt)
    {
        SCOPED_TRACE("killed at step " + std::to_string(nKillAt));
        const std::string strDir = scratch.Path() + "/k" + std::to_string(nKillAt);
        Earlier(strDir);
        const auto before = FolderTree(strDir);
        ASSERT_TRUE(KilledCommit(strDir, "new", nKillAt));
        std::string strJournal;
        for (const auto& entry : FolderTree(strDir + "/other"))
            if (entry.first.rfind(".zq-commit-", 0) == 0)
                strJournal = entry.first;
        if (MarkOf(strJournal) != 0)
            continue;  // no journal there, or one marked: only the primary tells those
        ASSERT_EQ(RunAll({{"mv", strDir + "/other", strDir + "/away"}}), "");
        std::string strOutput;
        EXPECT_TRUE(RunInto(strDir + "/out", strOutput)) << strOutput;
        std::vector<std::string> primaries;
        for (const auto& entry : fs::directory_iterator(strDir + "/out"))
            if (entry.path().filename().string().rfind(".zq-commit-", 0) == 0 &&
                entry.path().filename().string().size() == 17)
                primaries.push_back(entry.path().string());
        ASSERT_FALSE(primaries.empty()) << "no primary kept\n" << strOutput;
        for (const std::string& strPrimary : primaries)
            ASSERT_TRUE(fs::remove(strPrimary)) << strPrimary;
        ASSERT_EQ(RunAll({{"mv", strDir + "/away", strDir + "/other"}}), "");
        EXPECT_TRUE(RunInto(strDir + "/other", strOutput)) << strOutput;
        EXPECT_EQ(SetTree(strDir), before) << strOutput;
    }
}

// A copy of a killed commit's folder (hard-linked with cp -al, or copied with cp -a) is not the folder the
// commit wrote in: a run into the copy neither settles the commit from it nor removes the copy's earlier
// files, and the folders themselves are still settled whole.
TEST(RunCommit, ACopyOfAKilledCommitsFolderIsNotSettledAsTheOriginal)
{
    ScratchFolder scratch("commit");
    const int nSteps = CountSteps(scratch.Path() + "/count");
    for (const std::string strCopy : {"-al", "-a"})
        for (const std::string strFolder : {"out", "other"})
            for (int nKillAt = 0; nKillAt < nSteps; ++nKillAt)
            {
                SCOPED_TRACE("cp " + strCopy + " " + strFolder + ", killed at step " + std::to_string(nKillAt));
                const std::string strDir = scratch.Path() + "/" + std::to_string(strCopy.size()) + strFolder +
                                           std::to_string(nKillAt);
                Earlier(strDir);
                const auto before = FolderTree(strDir);
                ASSERT_TRUE(KilledCommit(strDir, "new", nKillAt));
                const std::string strCopied = strDir + "-copy";
                ASSERT_EQ(RunAll({{"mkdir", strCopied}, {"cp", strCopy, strDir + "/" + strFolder, strCopied + "/"}}), "");
                const auto killed = FolderTree(strDir);
                const auto copied = WithoutTemporaries(FolderTree(strCopied));
                std::string strOutput;
                RunInto(strCopied + "/" + strFolder, strOutput);
                RunInto(strCopied + "/" + strFolder, strOutput);
                auto expected = copied;
                expected[strFolder + "/later.bin"] = "later";
                EXPECT_EQ(WithoutTemporaries(FolderTree(strCopied)), expected) << "the copy lost a file\n" << strOutput;
                EXPECT_EQ(FolderTree(strDir), killed) << "a run into the copy settled the folders\n" << strOutput;
                EXPECT_TRUE(RunInto(strDir + "/out", strOutput) && RunInto(strDir + "/other", strOutput))
                    << strOutput;
                const auto after = SetTree(strDir);
                EXPECT_TRUE(after == before || after == NewSet()) << "neither the earlier set nor the new one\n"
                                                                  << strOutput;
            }
}

// A commit killed at any step, then one of its two folders deleted by the user: runs into the other
// succeed, and that folder holds its part of the earlier set or of the new set, nothing of the commit's
// hidden there; a line names the missing folder and what to do.
TEST(RunCommit, AFolderOfAKilledCommitDeletedLeavesTheOtherSettled)
{
    ScratchFolder scratch("commit");
    const int nSteps = CountSteps(scratch.Path() + "/count");
    // Killed past this step, the other folder's journal says that the commit point was passed.
    const int nDone = static_cast<int>(
        std::find_if(g_steps.begin(), g_steps.end(), [](const std::string& s) { return s.rfind("done ", 0) == 0; }) -
        g_steps.begin());
    ASSERT_LT(nDone, nSteps);
    for (const std::string strDeleted : {"out", "other"})
        for (int nKillAt = 0; nKillAt < nSteps; ++nKillAt)
        {
            SCOPED_TRACE(strDeleted + " deleted, killed at step " + std::to_string(nKillAt));
            const std::string strDir = scratch.Path() + "/" + strDeleted + std::to_string(nKillAt);
            Earlier(strDir);
            const auto before = FolderTree(strDir);
            ASSERT_TRUE(KilledCommit(strDir, "new", nKillAt));
            const std::string strStays = strDeleted == "out" ? "other" : "out";
            // What the folder's journal (named for its state) says; none when it holds none.
            std::string strJournal;
            for (const auto& entry : FolderTree(strDir + "/" + strStays))
                if (entry.first.rfind(".zq-commit-", 0) == 0)
                    strJournal = entry.first;
            const auto killed = WithoutTemporaries(FolderTree(strDir + "/" + strStays));
            fs::remove_all(strDir + "/" + strDeleted);
            std::string strOutput;
            const bool bFirst = RunInto(strDir + "/" + strStays, strOutput);
            const bool bSecond = RunInto(strDir + "/" + strStays, strOutput);
            auto after = SetTree(strDir);
            // The primary of a commit whose folder is missing stays, for that folder's return.
            bool bPrimaryKept = false;
            for (auto it = after.begin(); it != after.end();)
            {
                const std::string strName = FileNameOf(it->first);
                const bool bPrimary = strName.rfind(".zq-commit-", 0) == 0 && strName.size() == 17;
                bPrimaryKept = bPrimaryKept || bPrimary;
                it = bPrimary ? after.erase(it) : std::next(it);
            }
            const bool bLine = strOutput.find(strDir + "/" + strDeleted) != std::string::npos;
            // A warning about the missing folder comes once in the process, not once a commit.
            const std::string strWarning = "Warning: the folder " + strDir + "/" + strDeleted + " ";
            const size_t nWarning = strOutput.find(strWarning);
            EXPECT_TRUE(nWarning == std::string::npos || strOutput.find(strWarning, nWarning + 1) == std::string::npos)
                << strOutput;
            if (nKillAt > nDone)
            {
                EXPECT_NE(MarkOf(strJournal), 1) << strJournal;
            }
            if (strDeleted == "out" && MarkOf(strJournal) == 1)
            {
                // Between the marks its commit may or may not have passed its point: only the primary's
                // folder tells, so nothing is decided without it, and a line says what to do.
                EXPECT_FALSE(bFirst || bSecond) << strOutput;
                EXPECT_EQ(WithoutTemporaries(FolderTree(strDir + "/" + strStays)), killed);
                EXPECT_TRUE(bLine) << "no line names the missing folder\n" << strOutput;
                continue;
            }
            EXPECT_TRUE(bFirst && bSecond) << strOutput;
            EXPECT_TRUE(after == Part(before, strStays) || after == Part(NewSet(), strStays))
                << "neither the earlier part nor the new one\n"
                << strOutput;
            // A part put back, or a primary kept, while the other folder is missing.
            const bool bDone = MarkOf(strJournal) == 2;
            if (bPrimaryKept || (strDeleted == "out" && !strJournal.empty() && !bDone))
            {
                EXPECT_TRUE(bLine) << "no line names the missing folder\n" << strOutput;
            }
        }
}

namespace
{
// The step (by its name and a part of its path) that the hook fails, each time it comes.
std::string g_strFailStep;
std::string g_strFailPath;

int FailMatching(const char* pszStep, const std::string& strPath)
{
    g_steps.push_back(std::string(pszStep) + " " + strPath);
    return g_strFailStep == pszStep && strPath.find(g_strFailPath) != std::string::npos ? EIO : 0;
}

// The index of the first step of the counted commit that starts with strPrefix and names strPath.
int StepAt(const std::vector<std::string>& steps, const std::string& strPrefix, const std::string& strPath)
{
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].rfind(strPrefix + " ", 0) == 0 && steps[i].find(strPath) != std::string::npos)
            return static_cast<int>(i);
    ADD_FAILURE() << "no step " << strPrefix << " " << strPath;
    return -1;
}
}  // namespace

// A failure inside the undo or the recovery (a put-back, a journal's or an aside's removal that returns an
// error), then the next run: the folders hold the earlier set whole (or, past the commit point, the new
// one), and nothing hidden is left beside them: no aside that no journal names, no journal.
TEST(RunCommit, AFailureInsideTheUndoOrTheRecoveryIsFinishedByTheNextRun)
{
    struct Case
    {
        const char* pszName;
        // The commit's own failed step (empty: it runs through), or the step it is killed at.
        const char* pszFailStep;
        const char* pszFailPath;
        const char* pszKillStep;
        const char* pszKillPath;
        // The second failure: in the commit's undo (bInRecovery false) or in the first recovery.
        bool bInRecovery;
        const char* pszSecondStep;
        const char* pszSecondPath;
        bool bNewSet;
    };
    const Case cases[] = {
        {"a put-back fails in the undo", "place", "other/c.bin", "", "", false, "put back", "b.bin", false},
        {"a put-back fails in the undo of the second folder", "sync", "other", "", "", false, "put back",
         "other/c.bin", false},
        {"a folder journal cannot be removed in the undo", "sync", "other", "", "", false, "remove journal",
         "other/", false},
        {"the recovery cannot put back a file of the second folder", "", "", "sync", "other", true, "put back",
         "other/c.bin", false},
        {"the recovery cannot put back a file of the first folder", "", "", "sync", "other", true, "put back",
         "b.bin", false},
        {"an aside cannot be removed past the commit point", "", "", "", "", false, "remove aside", "other/.zq-old-",
         true},
        {"the recovery cannot remove an aside past the commit point", "", "", "remove aside", "other", true,
         "remove aside", "other/.zq-old-", true},
        {"the recovery cannot remove a folder journal past the commit point", "", "", "remove aside", "out", true,
         "remove journal", "out/", true},
    };
    ScratchFolder scratch("commit");
    CountSteps(scratch.Path() + "/count");
    const std::vector<std::string> steps = g_steps;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        const std::string strDir = scratch.Path() + "/" + std::to_string(&c - cases);
        Earlier(strDir);
        const auto before = FolderTree(strDir);
        std::string strOutput;
        if (*c.pszKillStep != '\0')
            ASSERT_TRUE(KilledCommit(strDir, "new", StepAt(steps, c.pszKillStep, c.pszKillPath)));
        else
        {
            // The commit fails its step (when the case names one) and meets the second failure in its undo.
            g_strFailStep = c.bInRecovery ? "" : c.pszSecondStep;
            g_strFailPath = c.pszSecondPath;
            HookScope hook(-1, -1);
            const int nFailAt = *c.pszFailStep != '\0' ? StepAt(steps, c.pszFailStep, c.pszFailPath) : -1;
            CRunCommit::SetTestHook([](const char* pszStep, const std::string& strPath) {
                const int nError = FailMatching(pszStep, strPath);
                return nError != 0 ? nError : static_cast<int>(g_steps.size()) - 1 == g_nFailAt ? EIO : 0;
            });
            g_nFailAt = nFailAt;
            testing::internal::CaptureStdout();
            EXPECT_EQ(CommitSet(strDir, "new"), nFailAt < 0);
            strOutput += testing::internal::GetCapturedStdout();
        }
        if (c.bInRecovery)
        {
            g_strFailStep = c.pszSecondStep;
            g_strFailPath = c.pszSecondPath;
            HookScope hook(-1, -1);
            CRunCommit::SetTestHook(FailMatching);
            testing::internal::CaptureStdout();
            EXPECT_FALSE(CRunCommit::Recover(strDir + "/out") && CRunCommit::Recover(strDir + "/other"));
            strOutput += testing::internal::GetCapturedStdout();
        }
        // The next run, in either order of the folders.
        testing::internal::CaptureStdout();
        EXPECT_TRUE(CRunCommit::Recover(strDir + "/other"));
        EXPECT_TRUE(CRunCommit::Recover(strDir + "/out"));
        strOutput += testing::internal::GetCapturedStdout();
        EXPECT_EQ(FolderTree(strDir), c.bNewSet ? NewSet() : before) << strOutput;
    }
}

// Journals earlier versions left (folder journals without their folder's identity or marks, or without a
// proof of the placed files' bytes) are still settled: with their primary the commit is undone, saying
// once that the bytes were not recorded; without it (in the primary's own folder) completed.
TEST(RunCommit, JournalsOfAnEarlierVersionAreStillSettled)
{
    ScratchFolder scratch("commit");
    for (const std::string strKind : {"folder", "folder2"})
    for (const bool bPrimary : {true, false})
    {
        SCOPED_TRACE(strKind + (bPrimary ? ", with its primary" : ", past its commit point"));
        const std::string strFolder = scratch.Path() + "/" + strKind + (bPrimary ? "/undo" : "/done");
        PutFile(strFolder + "/b.bin", "earlier b");
        const auto IdOf = [](const std::string& strPath) {
            struct stat st;
            EXPECT_EQ(lstat(strPath.c_str(), &st), 0) << strPath;
            return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
        };
        const std::string strFolderId = IdOf(strFolder), strEarlierId = IdOf(strFolder + "/b.bin");
        ASSERT_EQ(std::rename((strFolder + "/b.bin").c_str(), (strFolder + "/.zq-old-abcdef-0").c_str()), 0);
        PutFile(strFolder + "/b.bin", "new b");
        PutFile(strFolder + "/a.bin", "new a");
        const std::string strPrimary = strFolder + "/.zq-commit-abcdef";
        const auto Journal = [](const std::vector<std::string>& fields) {
            std::string strPayload;
            for (const std::string& strField : fields)
                strPayload += strField + '\0';
            return CClaimFile::Serialize("zq-commit 2", 1, strPayload);
        };
        if (bPrimary)
            PutFile(strPrimary, Journal({"primary", strFolder, strFolderId}));
        std::vector<std::string> fields{strKind, strPrimary, strFolderId, "0", "a.bin", ".zq-old-abcdef-1", "0", "",
                                        IdOf(strFolder + "/a.bin"), "0", "b.bin", ".zq-old-abcdef-0", "1",
                                        strEarlierId, IdOf(strFolder + "/b.bin"), "0"};
        if (strKind == "folder2")
            fields.insert(fields.begin() + 4, strFolderId);
        PutFile(strPrimary + "-0", Journal(fields));
        testing::internal::CaptureStdout();
        EXPECT_TRUE(CRunCommit::Recover(strFolder));
        const std::string strOutput = testing::internal::GetCapturedStdout();
        const std::string strNote = "did not record the bytes of what it put in place";
        const size_t nNote = strOutput.find(strNote);
        EXPECT_EQ(nNote != std::string::npos, bPrimary) << strOutput;
        EXPECT_TRUE(nNote == std::string::npos || strOutput.find(strNote, nNote + 1) == std::string::npos) << strOutput;
        const std::map<std::string, std::string> expected =
            bPrimary ? std::map<std::string, std::string>{{"b.bin", "earlier b"}}
                     : std::map<std::string, std::string>{{"a.bin", "new a"}, {"b.bin", "new b"}};
        EXPECT_EQ(FolderTree(strFolder), expected) << strOutput;
    }
}

namespace
{
// Every aside and journal left in strFolder (".zq-old-...", ".zq-commit-..."), each journal with its bytes.
void LeftBy(const std::string& strFolder, std::vector<std::string>& asides, std::map<std::string, std::string>& journals)
{
    for (const auto& entry : fs::directory_iterator(strFolder))
    {
        const std::string strName = entry.path().filename().string();
        if (strName.rfind(".zq-old-", 0) == 0)
            asides.push_back(strName);
        else if (strName.rfind(".zq-commit-", 0) == 0)
            journals[strName] = ReadFileText(entry.path().string());
    }
}

// Each file of strFolder made anew with its bytes, the folder itself kept: what `tar xf` of a backup over
// the emptied folder leaves (ext4 gives a folder made again its inode number back; its files get new ones).
void RestoreFromBackup(const std::string& strFolder)
{
    const std::string strBackup = strFolder + ".backup";
    fs::copy(strFolder, strBackup, fs::copy_options::recursive);
    for (const auto& entry : fs::directory_iterator(strFolder))
        fs::remove_all(entry.path());
    fs::copy(strBackup, strFolder, fs::copy_options::recursive);
    fs::remove_all(strBackup);
}
}  // namespace

// A commit killed at any step, then its folders restored from a backup (every file another one with the
// same bytes) or an aside removed by hand: the recovery never forgets an earlier file. Each folder holds
// the earlier set or the new one with nothing of the commit left, or the journals stay, each named by a
// line, with every aside they name, and the recovery fails; no aside is ever left that no journal names.
TEST(RunCommit, AJournalStaysWhileAFileItNamesIsNotAsItRecords)
{
    struct Case
    {
        const char* pszName;
        void (*alter)(const std::string& strDir);
    };
    const Case cases[] = {
        {"both folders restored from a backup",
         [](const std::string& strDir) {
             RestoreFromBackup(strDir + "/out");
             RestoreFromBackup(strDir + "/other");
         }},
        {"the second folder restored from a backup", [](const std::string& strDir) { RestoreFromBackup(strDir + "/other"); }},
        {"an aside of the second folder removed by hand",
         [](const std::string& strDir) {
             for (const auto& entry : fs::directory_iterator(strDir + "/other"))
                 if (entry.path().filename().string().rfind(".zq-old-", 0) == 0)
                     fs::remove(entry.path());
         }},
    };
    ScratchFolder scratch("commit");
    const int nSteps = CountSteps(scratch.Path() + "/count");
    int nKept = 0;
    for (const Case& c : cases)
        for (int nKillAt = 0; nKillAt < nSteps; ++nKillAt)
        {
            SCOPED_TRACE(std::string(c.pszName) + ", killed at step " + std::to_string(nKillAt));
            const std::string strDir = scratch.Path() + "/" + std::to_string(&c - cases) + "-" + std::to_string(nKillAt);
            Earlier(strDir);
            const auto before = FolderTree(strDir);
            ASSERT_TRUE(KilledCommit(strDir, "new", nKillAt));
            c.alter(strDir);
            testing::internal::CaptureStdout();
            const bool bRecovered = CRunCommit::Recover(strDir + "/other") & CRunCommit::Recover(strDir + "/out");
            const std::string strOutput = testing::internal::GetCapturedStdout();
            bool bJournalLeft = false;
            for (const char* pszFolder : {"/out", "/other"})
            {
                std::vector<std::string> asides;
                std::map<std::string, std::string> journals;
                LeftBy(strDir + pszFolder, asides, journals);
                bJournalLeft = bJournalLeft || !journals.empty();
                for (const std::string& strAside : asides)
                {
                    const bool bNamed = std::any_of(journals.begin(), journals.end(), [&](const auto& journal) {
                        return journal.second.find(strAside) != std::string::npos;
                    });
                    EXPECT_TRUE(bNamed) << strDir << pszFolder << "/" << strAside << " is named by no journal\n"
                                        << strOutput;
                }
                for (const auto& journal : journals)
                    EXPECT_NE(strOutput.find(strDir + pszFolder + "/" + journal.first), std::string::npos)
                        << "no line names the kept journal " << journal.first << "\n" << strOutput;
            }
            if (bJournalLeft)
            {
                ++nKept;
                EXPECT_FALSE(bRecovered) << "a journal is kept, and the recovery says all is put right\n" << strOutput;
                continue;
            }
            EXPECT_TRUE(bRecovered) << strOutput;
            const auto after = FolderTree(strDir);
            EXPECT_TRUE(after == before || after == NewSet()) << "neither the earlier set nor the new one\n"
                                                              << strOutput;
        }
    // The cases reach the kept journal: a restored aside is another file.
    EXPECT_GT(nKept, 0);
}

// An earlier version's journals (folder journals without their own folder's identity) of a commit over two
// folders, its second folder copied (cp -a) before any run: a run into the copy finds the primary and
// undoes the commit in the folders it lists, never taking the copy for the second folder (nor for a
// missing one); the two folders then hold the earlier set.
TEST(RunCommit, AnEarlierVersionsCommitSettledFromACopyUndoesTheFoldersItNames)
{
    ScratchFolder scratch("commit");
    const std::string strOut = fs::canonical(scratch.Path()).string() + "/out";
    const std::string strOther = fs::canonical(scratch.Path()).string() + "/other";
    const auto IdOf = [](const std::string& strPath) {
        struct stat st;
        EXPECT_EQ(lstat(strPath.c_str(), &st), 0) << strPath;
        return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    };
    const auto Journal = [](const std::vector<std::string>& fields) {
        std::string strPayload;
        for (const std::string& strField : fields)
            strPayload += strField + '\0';
        return CClaimFile::Serialize("zq-commit 2", 1, strPayload);
    };
    // Each folder: its earlier file set aside, the new one in place (every rename made).
    const auto Replaced = [&](const std::string& strFolder, const std::string& strName, const std::string& strAside) {
        PutFile(strFolder + "/" + strName, "earlier " + strName);
        const std::string strEarlierId = IdOf(strFolder + "/" + strName);
        EXPECT_EQ(std::rename((strFolder + "/" + strName).c_str(), (strFolder + "/" + strAside).c_str()), 0);
        PutFile(strFolder + "/" + strName, "new " + strName);
        return std::vector<std::string>{strName, strAside, "1", strEarlierId, IdOf(strFolder + "/" + strName), "0"};
    };
    const std::vector<std::string> b = Replaced(strOut, "b.bin", ".zq-old-abcdef-0");
    const std::vector<std::string> c = Replaced(strOther, "c.bin", ".zq-old-abcdef-0");
    const std::string strPrimary = strOut + "/.zq-commit-abcdef";
    const std::string strOutId = IdOf(strOut), strOtherId = IdOf(strOther);
    PutFile(strPrimary, Journal({"primary", strOut, strOutId, strOther, strOtherId}));
    std::vector<std::string> outFields{"folder", strPrimary, strOutId, "0"}, otherFields{"folder", strPrimary, strOutId, "1"};
    outFields.insert(outFields.end(), b.begin(), b.end());
    otherFields.insert(otherFields.end(), c.begin(), c.end());
    PutFile(strPrimary + "-0", Journal(outFields));
    PutFile(strOther + "/.zq-commit-abcdef-1", Journal(otherFields));
    fs::copy(strOther, strOther + "-copy", fs::copy_options::recursive);

    // The run into the copy settles the commit in both folders it names, at once, and says nothing of a
    // missing folder; runs into those folders find nothing left to do.
    for (const std::string& strFolder : {strOther + "-copy", strOut, strOther})
    {
        SCOPED_TRACE("after a run into " + strFolder);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(CRunCommit::Recover(strFolder));
        const std::string strOutput = testing::internal::GetCapturedStdout();
        EXPECT_EQ(strOutput.find("missing"), std::string::npos) << strOutput;
        EXPECT_EQ(FolderTree(strOut), (std::map<std::string, std::string>{{"b.bin", "earlier b.bin"}})) << strOutput;
        EXPECT_EQ(FolderTree(strOther), (std::map<std::string, std::string>{{"c.bin", "earlier c.bin"}})) << strOutput;
    }
}

namespace
{
// What a user writes after a kill: as long as the run's own bytes ("new"), so that only the bytes tell.
const char kOwn[] = "own";

// A user who does what a kept journal's line says, step by step, word for word: each step is a text the
// line gives (or the test fails), done with the bytes the user knows (the earlier files, their own), their
// own files moved to strMine rather than lost.
class FollowingUser
{
public:
    FollowingUser(const std::string& strDir, const std::string& strMine) : m_strDir(strDir), m_strMine(strMine)
    {
        fs::create_directories(strMine);
    }

    // Follows every distinct line of strOutput that says what to do: towards the earlier set, or the new
    // set where a line offers it (false when none does).
    bool Follow(const std::string& strOutput, bool bNewSet)
    {
        bool bOffered = false;
        std::set<std::string> followed;
        std::istringstream lines(strOutput);
        for (std::string strLine; std::getline(lines, strLine);)
        {
            if (!followed.insert(strLine).second)
                continue;
            SCOPED_TRACE(strLine);
            const std::string strSteps = bNewSet ? StepsAfter(strLine, {"To keep the new set instead: ", "To keep the new set: "})
                                                 : std::string();
            bOffered = bOffered || !strSteps.empty();
            const std::string strFollowed = !strSteps.empty() ? strSteps
                                                              : StepsAfter(strLine, {"To put the earlier set back: ",
                                                                                     "To keep the new set: "});
            if (strFollowed.empty())
            {
                // A primary made in another folder leaves the steps to the journal of its folder's part.
                EXPECT_TRUE(strLine.find(" is kept as it stands") == std::string::npos &&
                            (strLine.find("Warning: the commit journal ") != 0 ||
                             strLine.find("names the earlier copies, and its line says what to do") != std::string::npos))
                    << "a kept journal's line that says nothing to do";
                continue;
            }
            std::vector<std::string> steps = Split(strFollowed, {"; "});
            for (size_t i = 0; i < steps.size(); ++i)
            {
                if (i + 1 < steps.size() && steps[i + 1].rfind("if not,", 0) == 0)
                {
                    steps[i] += "; " + steps[i + 1];
                    steps.erase(steps.begin() + static_cast<long>(i) + 1);
                }
                Do(steps[i].rfind("then ", 0) == 0 ? steps[i].substr(5) : steps[i]);
            }
        }
        return bOffered || !bNewSet;
    }

    // Whether the user's bytes are still somewhere: at a target or among the files they moved away.
    bool OwnBytesKept(const std::map<std::string, std::string>& tree) const
    {
        const auto IsOwn = [](const auto& entry) { return entry.second == kOwn; };
        const auto mine = FolderTree(m_strMine);
        return std::any_of(tree.begin(), tree.end(), IsOwn) || std::any_of(mine.begin(), mine.end(), IsOwn);
    }

private:
    static std::vector<std::string> Split(std::string strText, const std::vector<std::string>& separators)
    {
        std::vector<std::string> parts;
        for (;;)
        {
            size_t nAt = std::string::npos, nSize = 0;
            for (const std::string& strSeparator : separators)
            {
                const size_t n = strText.find(strSeparator);
                if (n < nAt)
                    nAt = n, nSize = strSeparator.size();
            }
            parts.push_back(strText.substr(0, nAt));
            if (nAt == std::string::npos)
                return parts;
            strText.erase(0, nAt + nSize);
        }
    }

    // The steps of the first of the sentences that strLine holds ("To ...: a; b; then c."), empty if none.
    static std::string StepsAfter(const std::string& strLine, const std::vector<std::string>& marks)
    {
        for (const std::string& strMark : marks)
        {
            const size_t nAt = strLine.find(strMark);
            if (nAt == std::string::npos)
                continue;
            const size_t nFrom = nAt + strMark.size();
            const size_t nEnd = strLine.find(". ", nFrom);
            return strLine.substr(nFrom, (nEnd == std::string::npos ? strLine.size() - 1 : nEnd) - nFrom);
        }
        return std::string();
    }

    // The earlier bytes of a target, which the user has in a backup.
    std::string EarlierOf(const std::string& strTarget) const { return "earlier " + FileNameOf(strTarget).substr(0, FileNameOf(strTarget).size() - 4); }

    void MoveAway(const std::string& strPath)
    {
        ASSERT_EQ(std::rename(strPath.c_str(), (m_strMine + "/" + std::to_string(m_nMoved++)).c_str()), 0) << strPath;
    }

    void MoveAwayIfOwn(const std::string& strPath)
    {
        if (FileExists(strPath) && ReadFileText(strPath) == kOwn)
            MoveAway(strPath);
    }

    void Do(const std::string& strStep)
    {
        SCOPED_TRACE("step: " + strStep);
        std::smatch m;
        const std::string kPath = "(\\S+)";
        const std::string kPutBack = "put the earlier " + kPath + " back at its name by hand \\(a copy from a backup\\)";
        if (std::regex_match(strStep, m, std::regex("rename " + kPath + " to " + kPath)))
            ASSERT_EQ(std::rename(m.str(1).c_str(), m.str(2).c_str()), 0);
        else if (std::regex_match(strStep, m, std::regex("remove " + kPath)))
            fs::remove_all(m.str(1));
        else if (std::regex_match(strStep, m, std::regex("remove " + kPath + " \\(move it elsewhere instead if its bytes are yours\\)")))
        {
            MoveAwayIfOwn(m.str(1));
            fs::remove_all(m.str(1));
        }
        else if (std::regex_match(strStep, m, std::regex("move " + kPath + " elsewhere if its bytes are yours, then rename " + kPath + " to " + kPath)))
        {
            MoveAwayIfOwn(m.str(1));
            ASSERT_EQ(std::rename(m.str(2).c_str(), m.str(3).c_str()), 0);
        }
        else if (std::regex_match(strStep, m, std::regex("(?:move " + kPath + " elsewhere if its bytes are yours, then )?" + kPutBack + " unless it holds it already")))
        {
            MoveAwayIfOwn(m.str(2));
            if (!FileExists(m.str(2)) || ReadFileText(m.str(2)) != EarlierOf(m.str(2)))
                PutFile(m.str(2), EarlierOf(m.str(2)));
        }
        else if (std::regex_match(strStep, m, std::regex("if " + kPath + " holds the earlier " + kPath + ", rename it to " + kPath + "; if not, move it elsewhere and " + kPutBack)))
        {
            if (ReadFileText(m.str(1)) == EarlierOf(m.str(2)))
                ASSERT_EQ(std::rename(m.str(1).c_str(), m.str(3).c_str()), 0);
            else
            {
                MoveAway(m.str(1));
                PutFile(m.str(4), EarlierOf(m.str(4)));
            }
        }
        else if (std::regex_match(strStep, m, std::regex("move " + kPath + " elsewhere \\(keep it if it is yours\\)")))
            MoveAway(m.str(1));
        else
            ADD_FAILURE() << "a step no user can follow";
    }

    std::string m_strDir;
    std::string m_strMine;
    int m_nMoved = 0;
};

// The tree with each file the user wrote taken as the one of expected at its name: the user's bytes
// stand where they put them, in the earlier set or the new one.
bool IsSetWithOwnFiles(std::map<std::string, std::string> tree, const std::map<std::string, std::string>& expected)
{
    for (auto& [strName, strText] : tree)
        if (strText == kOwn && expected.count(strName) != 0)
            strText = expected.at(strName);
    return tree == expected;
}

// The user's bytes written into strPath in place (O_TRUNC keeps the inode, as an editor that writes in
// place does), where it holds the run's new file.
void WriteInPlace(const std::string& strPath)
{
    if (FileExists(strPath) && ReadFileText(strPath) == "new")
        std::ofstream(strPath, std::ios::binary | std::ios::trunc) << kOwn;
}

// Whether strName is one of the commit's hidden files (a journal or an aside).
bool IsHidden(const std::string& strName)
{
    const std::string strFile = FileNameOf(strName);
    return strFile.rfind(".zq-commit-", 0) == 0 || strFile.rfind(".zq-old-", 0) == 0;
}
}  // namespace

// A commit over two folders killed at any step, then one step of a user (their bytes written into a new
// file in place, a file replaced by theirs, an aside removed, the folders restored from tar), then the next
// run: no byte of the user's is lost, no earlier file is dropped unproven, and every hidden file left is
// named by a line. Then each line followed word for word, towards the earlier set and (where a line offers
// it) the new one, and a run again: the folders hold the earlier set or the new one whole (the user's
// bytes where they put them), nothing hidden left.
TEST(RunCommit, EveryKeptLineFollowedWordForWordLeavesAWholeSetAndTheUsersBytes)
{
    struct Case
    {
        const char* pszName;
        void (*act)(const std::string& strDir);
        bool bRestored;
    };
    const Case cases[] = {
        {"b.bin (with an earlier file) written in place", [](const std::string& strDir) { WriteInPlace(strDir + "/out/b.bin"); },
         false},
        {"a.bin (with none) written in place", [](const std::string& strDir) { WriteInPlace(strDir + "/out/a.bin"); },
         false},
        {"c.bin replaced by rm and cp",
         [](const std::string& strDir) {
             fs::remove(strDir + "/other/c.bin");
             PutFile(strDir + "/other/c.bin", kOwn);
         },
         false},
        {"an aside of the first folder removed by hand",
         [](const std::string& strDir) {
             for (const auto& entry : fs::directory_iterator(strDir + "/out"))
                 if (entry.path().filename().string().rfind(".zq-old-", 0) == 0)
                     fs::remove(entry.path());
         },
         false},
        {"both folders emptied and restored from tar (each file a new one, the folders kept)",
         [](const std::string& strDir) {
             ASSERT_EQ(RunAll({{"tar", "-C", strDir, "-cf", strDir + ".tar", "out", "other"},
                            {"find", strDir + "/out", strDir + "/other", "-mindepth", "1", "-delete"},
                            {"tar", "-C", strDir, "-xf", strDir + ".tar"},
                            {"rm", strDir + ".tar"}}),
                       "");
         },
         true},
        {"both folders restored from tar (the folders made anew too)",
         [](const std::string& strDir) {
             ASSERT_EQ(RunAll({{"tar", "-C", strDir, "-cf", strDir + ".tar", "out", "other"},
                            {"rm", "-rf", strDir + "/out", strDir + "/other"},
                            {"tar", "-C", strDir, "-xf", strDir + ".tar"},
                            {"rm", strDir + ".tar"}}),
                       "");
         },
         true},
    };
    ScratchFolder scratch("commit");
    const int nSteps = CountSteps(scratch.Path() + "/count");
    for (const Case& c : cases)
        for (const bool bNewSet : {false, true})
            for (int nKillAt = 0; nKillAt < nSteps; ++nKillAt)
            {
                SCOPED_TRACE(std::string(c.pszName) + (bNewSet ? ", towards the new set" : ", towards the earlier set") +
                             ", killed at step " + std::to_string(nKillAt));
                const std::string strDir = scratch.Path() + "/" + std::to_string(&c - cases) + (bNewSet ? "n" : "e") +
                                           std::to_string(nKillAt);
                Earlier(strDir);
                const auto before = FolderTree(strDir);
                ASSERT_TRUE(KilledCommit(strDir, "new", nKillAt));
                c.act(strDir);
                const auto acted = WithoutTemporaries(FolderTree(strDir));
                testing::internal::CaptureStdout();
                const bool bSettled = CRunCommit::Recover(strDir + "/other") & CRunCommit::Recover(strDir + "/out");
                const std::string strOutput = testing::internal::GetCapturedStdout();
                const auto settled = FolderTree(strDir);
                const auto Now = [&](const std::string& strName) {
                    return settled.count(strName) != 0 ? settled.at(strName) : std::string("(gone)");
                };
                for (const auto& [strName, strText] : acted)
                {
                    if (strText == kOwn)
                    {
                        EXPECT_EQ(Now(strName), kOwn) << "the user's " << strName << " went\n" << strOutput;
                    }
                    // Restored from a backup, no file is the one recorded: none goes, or is moved, unproven.
                    if (c.bRestored && FileNameOf(strName).rfind(".zq-commit-", 0) != 0)
                    {
                        EXPECT_EQ(Now(strName), strText) << strName << " (a restored aside taken for the recorded one?)\n"
                                                         << strOutput;
                    }
                }
                for (const auto& [strName, strText] : settled)
                {
                    if (FileNameOf(strName).rfind(".zq-old-", 0) == 0)
                    {
                        EXPECT_NE(strOutput.find(strDir + "/" + strName), std::string::npos)
                            << "no line names the hidden " << strName << "\n" << strOutput;
                    }
                }
                EXPECT_EQ(bSettled, strOutput.find("What an interrupted run left in ") == std::string::npos) << strOutput;
                FollowingUser user(strDir, strDir + "-mine");
                if (!user.Follow(strOutput, bNewSet))
                    continue;  // no line offers the new set
                std::string strAgain;
                for (int nRun = 0; nRun < 2; ++nRun)
                {
                    testing::internal::CaptureStdout();
                    const bool bAgain = CRunCommit::Recover(strDir + "/other") & CRunCommit::Recover(strDir + "/out");
                    strAgain += testing::internal::GetCapturedStdout();
                    EXPECT_TRUE(bAgain) << strOutput << "-- followed, then:\n" << strAgain;
                }
                const auto after = FolderTree(strDir);
                EXPECT_TRUE(IsSetWithOwnFiles(after, before) || IsSetWithOwnFiles(after, NewSet()))
                    << "neither the earlier set nor the new one\n" << strOutput << "-- followed, then:\n" << strAgain;
                EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const auto& e) { return IsHidden(e.first); }));
                if (std::any_of(acted.begin(), acted.end(), [](const auto& e) { return e.second == kOwn; }))
                {
                    EXPECT_TRUE(user.OwnBytesKept(after)) << strOutput;
                }
            }
}

namespace
{
// Every folder identity that the journals in strFolder record (the primary's list, a folder journal's
// primary folder and own folder) passed through change, each journal rewritten in place: what another file
// system at the path, or the folder through another device, makes of them.
void ChangeRecordedFolders(const std::string& strFolder, std::string (*change)(const std::string& strId))
{
    for (const auto& entry : fs::directory_iterator(strFolder))
    {
        if (entry.path().filename().string().rfind(".zq-commit-", 0) != 0)
            continue;
        std::string strPayload;
        std::vector<std::string> fields;
        ASSERT_TRUE(CClaimFile::Parse(ReadFileText(entry.path().string()), "zq-commit 2", strPayload) &&
                    SplitClaimFields(strPayload, fields) && fields.size() >= 3)
            << entry.path();
        const bool bPrimary = fields[0] == "primary";
        for (size_t i = 2; i < (bPrimary ? fields.size() : 5); i += bPrimary ? 2 : 2)
            fields[i] = change(fields[i]);
        PutFile(entry.path().string(), CClaimFile::Serialize("zq-commit 2", 1, JoinClaimFields(fields)));
    }
}
}  // namespace

// A commit killed at any step, then what stands at its folders' paths has their inode numbers but is told
// apart from them: by its file system's id, or (no ids: SetTestRecordsFileSystems(false), as on xfs) not
// at all, its device being another. Neither is settled as the original: nothing is put back or removed,
// and a line says which it is.
TEST(RunCommit, AFolderWithTheRecordedInodeOnAnotherFileSystemIsNotSettled)
{
    struct Case
    {
        const char* pszName;
        bool bIds;
        std::string (*change)(const std::string& strId);
        const char* pszLine;
    };
    const Case cases[] = {
        {"another file system id", true,
         [](const std::string& strId) {
             const size_t nSecond = strId.find(':', strId.find(':') + 1);
             return strId.substr(0, nSecond) + ":0123456789abcdef";
         },
         "was made in another folder"},
        {"another device, no file system ids", false,
         [](const std::string& strId) {
             const size_t nColon = strId.find(':');
             return std::to_string(std::stoull(strId.substr(0, nColon)) + 1) + strId.substr(nColon);
         },
         "was made in a folder with the inode number of"},
    };
    ScratchFolder scratch("commit");
    const int nSteps = CountSteps(scratch.Path() + "/count");
    for (const Case& c : cases)
        for (int nKillAt = 0; nKillAt < nSteps; ++nKillAt)
        {
            SCOPED_TRACE(std::string(c.pszName) + ", killed at step " + std::to_string(nKillAt));
            const std::string strDir = scratch.Path() + "/" + std::to_string(&c - cases) + "-" + std::to_string(nKillAt);
            Earlier(strDir);
            g_bAsAnEarlierVersion = !c.bIds;
            ASSERT_TRUE(KilledCommit(strDir, "new", nKillAt));
            g_bAsAnEarlierVersion = false;
            std::vector<std::string> asides;
            std::map<std::string, std::string> journals;
            LeftBy(strDir + "/out", asides, journals);
            if (c.bIds && !journals.empty() &&
                std::count(journals.begin()->second.begin(), journals.begin()->second.end(), ':') < 3)
            {
                std::printf("This file system has no id of its own: \"%s\" is not tried.\n", c.pszName);
                break;
            }
            ChangeRecordedFolders(strDir + "/out", c.change);
            ChangeRecordedFolders(strDir + "/other", c.change);
            const auto killed = WithoutTemporaries(FolderTree(strDir));
            CRunCommit::SetTestRecordsFileSystems(c.bIds);
            testing::internal::CaptureStdout();
            CRunCommit::Recover(strDir + "/other");
            CRunCommit::Recover(strDir + "/out");
            const std::string strOutput = testing::internal::GetCapturedStdout();
            CRunCommit::SetTestRecordsFileSystems(true);
            EXPECT_EQ(WithoutTemporaries(FolderTree(strDir)), killed) << "settled as the original\n" << strOutput;
            if (!journals.empty())
            {
                EXPECT_NE(strOutput.find(c.pszLine), std::string::npos) << strOutput;
            }
        }
}

// A commit killed before its point, then settled by a run started in a folder its user may not read (as
// another user, where the test runs as root): the settling succeeds with the earlier set back and no line
// of a failure; it syncs the folders of the journals it removes, never the current one.
TEST(RunCommit, ASettlingStartedInAFolderItsUserMayNotReadSucceeds)
{
    ScratchFolder scratch("commit");
    CountSteps(scratch.Path() + "/count");
    const std::vector<std::string> steps = g_steps;
    const std::string strDir = scratch.Path() + "/set";
    Earlier(strDir);
    const auto before = FolderTree(strDir);
    ASSERT_TRUE(KilledCommit(strDir, "new", StepAt(steps, "sync", "/other")));
    const std::string strHere = scratch.Path() + "/here";
    fs::create_directory(strHere);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0)
    {
        dup2(fds[1], 1);
        close(fds[0]);
        const uid_t nobody = 65534;
        bool bReady = chdir(strHere.c_str()) == 0;
        if (geteuid() == 0)
            // The user may pass through the scratch folder and write the commit's folders, not read here.
            bReady = bReady && chmod(scratch.Path().c_str(), 0711) == 0 && chmod(strHere.c_str(), 0700) == 0 &&
                     RunArgv({"chown", "-R", "65534:65534", strDir}, true).exitCode == 0 &&
                     setresgid(nobody, nobody, nobody) == 0 &&
                     setresuid(nobody, nobody, nobody) == 0;
        else
            bReady = bReady && chmod(strHere.c_str(), 0) == 0;
        const bool bRecovered = bReady && CRunCommit::Recover(strDir + "/out") && CRunCommit::Recover(strDir + "/other");
        std::fflush(stdout);
        _exit(!bReady ? 2 : bRecovered ? 0 : 1);
    }
    close(fds[1]);
    std::string strOutput;
    char szBuffer[4096];
    for (ssize_t n; (n = read(fds[0], szBuffer, sizeof szBuffer)) > 0;)
        strOutput.append(szBuffer, static_cast<size_t>(n));
    close(fds[0]);
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    chmod(strHere.c_str(), 0700);
    ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) != 2) << "the other user was not made";
    EXPECT_EQ(WEXITSTATUS(nStatus), 0) << strOutput;
    EXPECT_EQ(strOutput.find("failed"), std::string::npos) << strOutput;
    EXPECT_NE(strOutput.find("Put back the earlier"), std::string::npos) << strOutput;
    EXPECT_EQ(FolderTree(strDir), before) << strOutput;
}

// A placed file written into in place after a kill before the commit point, its bytes as long as the
// run's: the user's bytes stay and the earlier file stays aside, with its line. One too large to be read
// again at the commit (over 8 MiB) is proven by its size and modification time; a smaller one by its
// bytes, every one of them, past the first buffer the reading takes too.
TEST(RunCommit, AFileWrittenIntoInPlaceIsKept)
{
    struct Case
    {
        const char* pszName;
        size_t nSize;
        size_t nWrittenAt;
    };
    const Case cases[] = {
        {"over 8 MiB, its first byte", (8 << 20) + 1, 0},
        {"of several buffers, its last byte", (3 << 16) + 1, 3 << 16},
    };
    ScratchFolder scratch("commit");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        const std::string strFolder = scratch.Path() + "/" + std::to_string(&c - cases);
        PutFile(strFolder + "/big.bin", "earlier big");
        const std::string strNew(c.nSize, 'n');
        const pid_t pid = fork();
        if (pid == 0)
        {
            CRunCommit::SetTestHook([](const char* pszStep, const std::string&) {
                if (std::string(pszStep) == "sync")
                    raise(SIGKILL);
                return 0;
            });
            test_support::QuietStdout();
            CReplacementFile big(strFolder + "/big.bin");
            CRunCommit commit;
            if (big.Create() && big.Write(strNew.data(), strNew.size()))
                commit.Add(big);
            _exit(commit.Apply() ? 0 : 1);
        }
        int nStatus = 0;
        waitpid(pid, &nStatus, 0);
        ASSERT_TRUE(WIFSIGNALED(nStatus));
        ASSERT_EQ(ReadFileText(strFolder + "/big.bin"), strNew);
        // The user writes once the file system's clock has passed the run's write (a probe shows it).
        struct stat placed, probe;
        ASSERT_EQ(stat((strFolder + "/big.bin").c_str(), &placed), 0);
        do
            PutFile(scratch.Path() + "/probe", "x");
        while (stat((scratch.Path() + "/probe").c_str(), &probe) == 0 && probe.st_mtim.tv_sec == placed.st_mtim.tv_sec &&
               probe.st_mtim.tv_nsec == placed.st_mtim.tv_nsec);
        std::string strOwn = strNew;
        strOwn[c.nWrittenAt] = 'o';
        {
            std::fstream own(strFolder + "/big.bin", std::ios::in | std::ios::out | std::ios::binary);
            own.seekp(static_cast<std::streamoff>(c.nWrittenAt));
            own.write(strOwn.data() + c.nWrittenAt, 1);
        }
        testing::internal::CaptureStdout();
        EXPECT_FALSE(CRunCommit::Recover(strFolder));
        const std::string strOutput = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ReadFileText(strFolder + "/big.bin") == strOwn) << "the user's bytes went\n" << strOutput;
        EXPECT_NE(strOutput.find("big.bin is the new file written into since"), std::string::npos) << strOutput;
        std::vector<std::string> asides;
        std::map<std::string, std::string> journals;
        LeftBy(strFolder, asides, journals);
        ASSERT_EQ(asides.size(), 1u);
        EXPECT_EQ(ReadFileText(strFolder + "/" + asides[0]), "earlier big");
    }
}
