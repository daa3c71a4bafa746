// The signal clean-up of a run: the recorded temporary tree (then its claim) goes with the process that
// recorded it, and a forked child that takes the signal leaves its parent's tree alone; signals held back
// while files trade names wait, and the caller's own mask is kept.

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "InterruptCleanup.h"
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
