// The signal clean-up of a run: the recorded temporary tree goes with the process that recorded it, and
// a forked child that takes the signal leaves its parent's tree alone.

#include <gtest/gtest.h>

#include <csignal>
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
        if (c.recordedByParent)
            InterruptCleanup::RecordTemporaryTree(root);
        fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0)
        {
            if (!c.recordedByParent)
                InterruptCleanup::RecordTemporaryTree(root);
            InterruptCleanup::Install();
            raise(SIGTERM);
            _exit(99);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "status " << status;
        EXPECT_EQ(!fs::exists(root), c.removed);
        InterruptCleanup::ForgetTemporaryTree(root);
    }
}
}  // namespace
