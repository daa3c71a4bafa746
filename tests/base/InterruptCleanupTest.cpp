// The signal clean-up of a run: the recorded temporary tree (then its claim) goes with the process that
// recorded it, and a forked child that takes the signal leaves its parent's tree alone; signals held back
// while files trade names wait, and the caller's own mask is kept.

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "InterruptCleanup.h"
#include "OutputsPlaced.h"
#include "ReplacementFile.h"
#include "RunCommit.h"
#include "SignalsHeld.h"
#include "support/ScratchFolder.h"

namespace
{
namespace fs = std::filesystem;

TEST(InterruptCleanupTest, OnlyTheRecordingProcessRemovesTheTree)
{
    const struct
    {
        const char* name;
        bool recordedByParent;  // else the child records its own
        bool removed;
    } cases[] = {
        {"the parent's tree, signal in a forked child", true, false},
        {"the child's own tree", false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        test_support::ScratchFolder scratch("cleanup");
        scratch.MakeFolder("QEX-tree/temp");
        const std::string root = scratch.File("QEX-tree");
        scratch.Write("QEX-tree/temp/BinFile.bin", std::string("container"));
        // The claim that proves the tree live goes with it, after it, and only then.
        const std::string claim = scratch.Write(".QEX-tree.claim", std::string("claim"));
        if (c.recordedByParent)
            InterruptCleanup::RecordTemporaryTree(root, claim);
        fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0)
        {
            if (!c.recordedByParent)
                InterruptCleanup::RecordTemporaryTree(root, claim);
            InterruptCleanup::Install();
            raise(SIGTERM);
            _exit(99);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
        EXPECT_EQ(!fs::exists(root), c.removed);
        EXPECT_EQ(!fs::exists(claim), c.removed);
        InterruptCleanup::ForgetTemporaryTree(root);
    }
}

// A tree the clean-up's rm could not remove keeps its claim, so the next run still finds it claimed and
// removes it; a tree that went takes its claim with it. The root and a staging folder are recorded at
// once; rm is made to fail by a limit of descriptors it cannot start or walk under.
TEST(InterruptCleanupTest, ATreeThatStaysKeepsItsClaim)
{
    const struct
    {
        const char* name;
        bool rmFails;
    } cases[] = {
        {"rm removes both trees", false},
        {"rm cannot run", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        test_support::ScratchFolder scratch("tree-claims");
        scratch.MakeFolder("QEX-tree/temp");
        scratch.Write("QEX-tree/temp/BinFile.bin", std::string("container"));
        scratch.MakeFolder(".fbf-new-tree");
        scratch.Write(".fbf-new-tree/FBF_h.bin", std::string("staged"));
        const std::string root = scratch.File("QEX-tree"), staging = scratch.File(".fbf-new-tree");
        const std::string rootClaim = scratch.Write(".QEX-tree.claim", std::string("claim"));
        const std::string stagingClaim = scratch.Write(".fbf-new-tree.claim", std::string("claim"));
        fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0)
        {
            InterruptCleanup::RecordTemporaryTree(root, rootClaim);
            InterruptCleanup::RecordStagingTree(staging, stagingClaim);
            InterruptCleanup::Install();
            if (c.rmFails)
            {
                const struct rlimit limit = {3, 3};
                setrlimit(RLIMIT_NOFILE, &limit);
            }
            raise(SIGTERM);
            _exit(99);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
        for (const auto& tree : {std::make_pair(root, rootClaim), std::make_pair(staging, stagingClaim)})
        {
            EXPECT_EQ(fs::exists(tree.first), c.rmFails) << tree.first;
            EXPECT_EQ(fs::exists(tree.second), fs::exists(tree.first)) << tree.second << " beside " << tree.first;
        }
    }
}

// Fails putting b.bin in place, after a.bin is.
int FailPlacingB(const char* pszStep, const std::string& strPath)
{
    const bool bB = strPath.size() >= 5 && strPath.compare(strPath.size() - 5, 5, "b.bin") == 0;
    return std::strcmp(pszStep, "place") == 0 && bB ? EIO : 0;
}

// One new file written as an output of the run into strFolder, committed; false when it failed.
bool WriteOutput(const std::string& strTarget)
{
    CReplacementFile file(strTarget);
    return file.Create() && file.Write("new", 3) && file.Commit();
}

// A stopped run says so in one line on its error output, and which outputs stand: the earlier ones
// until an output is in place (a file of a scratch folder is none; a commit that failed and put the
// earlier files back leaves none), the run's own after. A reader that went away (SIGPIPE) gets no line.
TEST(InterruptCleanupTest, AStoppedRunSaysWhichOutputsStand)
{
    const std::string kBefore = ": this run wrote none of its outputs; the earlier outputs stand as they were.\n";
    const std::string kAfter = " after this run had put its outputs in place: those stand complete.\n";
    enum Work
    {
        kNothing,
        kOneFile,
        kScratchFile,
        kFailedCommit,
        kStagedCommit,
    };
    const struct
    {
        const char* name;
        Work work;
        int nSignal;
        const char* pszSignal;  // null: no line
        bool bPlaced;
    } cases[] = {
        {"nothing written yet", kNothing, SIGINT, "SIGINT", false},
        {"one output in place", kOneFile, SIGTERM, "SIGTERM", true},
        {"a file of a scratch folder in place", kScratchFile, SIGHUP, "SIGHUP", false},
        {"a commit that failed and put the earlier files back", kFailedCommit, SIGINT, "SIGINT", false},
        {"a commit of staged files", kStagedCommit, SIGHUP, "SIGHUP", true},
        {"the reader gone", kOneFile, SIGPIPE, nullptr, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        test_support::ScratchFolder scratch("stopped");
        const std::string errors = scratch.File("errors.txt");
        scratch.MakeFolder("out");
        scratch.MakeFolder("scratch");
        scratch.Write("out/b.bin", std::string("old"));
        scratch.Write("staged.bin", std::string("new"));
        fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0)
        {
            const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, STDERR_FILENO);
            close(fd);
            InterruptCleanup::Install();
            // A run of its own: what earlier tests of this process put in place is none of its outputs.
            InterruptCleanup::ForgetOutputsPlaced();
            bool bDone = true;
            if (c.work == kOneFile)
                bDone = WriteOutput(scratch.File("out/a.bin"));
            if (c.work == kScratchFile)
            {
                CReplacementFile::AddScratchFolder(scratch.File("scratch"));
                bDone = WriteOutput(scratch.File("scratch/a.bin"));
            }
            if (c.work == kFailedCommit)
            {
                CReplacementFile first(scratch.File("out/a.bin"));
                CReplacementFile second(scratch.File("out/b.bin"));
                CRunCommit commit;
                commit.Add(first);
                commit.Add(second);
                CRunCommit::SetTestHook(FailPlacingB);
                bDone = first.Create() && first.Write("new", 3) && second.Create() && second.Write("new", 3) &&
                        !commit.Apply();
                CRunCommit::SetTestHook(nullptr);
            }
            if (c.work == kStagedCommit)
            {
                CRunCommit commit;
                commit.Replace(scratch.File("staged.bin"), scratch.File("out/b.bin"));
                bDone = commit.Apply();
            }
            if (!bDone)
                _exit(3);
            raise(c.nSignal);
            _exit(99);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.nSignal) << "status " << status;
        std::ifstream in(errors);
        std::stringstream text;
        text << in.rdbuf();
        const std::string expected = c.pszSignal == nullptr
                                         ? std::string()
                                         : "Stopped by " + std::string(c.pszSignal) + (c.bPlaced ? kAfter : kBefore);
        EXPECT_EQ(text.str(), expected);
    }
}

// A signal that comes while they are held waits for the holder to go, and the mask the holder found
// comes back: a signal the caller had blocked stays blocked.
TEST(InterruptCleanupTest, HeldSignalsWaitAndTheEarlierMaskComesBack)
{
    test_support::ScratchFolder scratch("held");
    const std::string marker = scratch.File("held-through");
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0)
    {
        sigset_t hup;
        sigemptyset(&hup);
        sigaddset(&hup, SIGHUP);
        sigprocmask(SIG_BLOCK, &hup, nullptr);
        {
            InterruptCleanup::CSignalsHeld held;
        }
        sigset_t now;
        sigprocmask(SIG_BLOCK, nullptr, &now);
        if (!sigismember(&now, SIGHUP) || sigismember(&now, SIGTERM) || sigismember(&now, SIGINT))
            _exit(3);
        {
            InterruptCleanup::CSignalsHeld held;
            raise(SIGTERM);
            sigset_t pending;
            sigpending(&pending);
            if (!sigismember(&pending, SIGTERM))
                _exit(4);
            const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            if (fd < 0)
                _exit(5);
            close(fd);
        }
        _exit(6);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
    EXPECT_TRUE(fs::exists(marker)) << "the signal ended the process while it was held";
}
}  // namespace
