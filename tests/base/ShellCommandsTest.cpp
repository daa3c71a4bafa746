/*
 * Runs the folder, file and child-process helpers against the real file system and real programs,
 * mostly with names a shell would mangle. The ShellCommands tests work on paths built with P(),
 * and their shared TearDown looks for the trace an executed name would leave. Where printed
 * messages matter, the call sits between the start and end of a gtest stdout capture, and one
 * capture has to end before the next begins.
 */
#include "ExternalProgram.h"
#include "FileIdentity.h"
#include "FolderCommands.h"
#include "ProgramOutput.h"

#include "support/FoundationTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <pthread.h>
#include <thread>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

using foundation_test::ReadFile;
using foundation_test::RunCapture;
using foundation_test::ScratchTest;
using foundation_test::WriteFile;

namespace
{
// Names a shell would split, run or take for an option.
const char* const kAwkwardNames[] = {"a b", "semi;colon", "$(touch pwned)", "quo\"te'", "-lead", "st*r?[1]"};

// The umask can only be read by setting it, so it is zeroed for a moment and put back. It belongs
// to the whole process: no other thread may create files between the two calls.
mode_t Umask()
{
    mode_t m = umask(0);
    umask(m);
    return m;
}

// Gives 0 for an empty folder and also for one that cannot be opened, so a caller that expects 0
// checks IsDirectory first. readdir also delivers "." and "..", without the skip an empty folder
// would count as 2.
size_t CountEntries(const std::string& sDir)
{
    size_t n = 0;
    DIR* d = opendir(sDir.c_str());
    if (!d)
        return 0;
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            ++n;
    closedir(d);
    return n;
}

class ShellCommands : public ScratchTest
{
protected:
    // The checks come before the base class's TearDown, so they see the folders as the test left
    // them. A shell that ran "$(touch pwned)" would create the file in its own working directory,
    // hence the look in the current directory as well as under P().
    void TearDown() override
    {
        // No name was ever run as a command.
        EXPECT_FALSE(FileExists("pwned"));
        EXPECT_FALSE(FileExists(P("pwned")));
        ScratchTest::TearDown();
    }
};
} // namespace

TEST(ShellOutput, PrintFunctionsWriteToStandardOutputAsIs)
{
    testing::internal::CaptureStdout();
    PrintLog("log %d", 1);
    PrintError("err %s", "x");
    // Error 2 is ENOENT. The three texts are expected back to back, which shows that no newline or
    // separator is added.
    PrintSystemError("open", 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "log 1err xopen:No such file or directory");
}

namespace
{
// volatile sig_atomic_t is the type a handler may write. Only the waiting thread runs the handler,
// because pthread_kill aims the signal at it.
volatile sig_atomic_t g_nSignalsSeen = 0;
void CountSignal(int) { g_nSignalsSeen = g_nSignalsSeen + 1; }
}  // namespace

// A signal caught while the program runs (a handler without SA_RESTART, so the wait is interrupted) does
// not end the wait: the program's own exit status is returned.
TEST(ShellRunProgram, AWaitInterruptedByASignalGoesOnUntilTheProgramExits)
{
    struct sigaction action = {}, before = {};
    action.sa_handler = CountSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    // The default action of SIGUSR1 ends the process, so the handler is in place before the
    // signalling thread starts, and the old one returns only after that thread is joined.
    ASSERT_EQ(sigaction(SIGUSR1, &action, &before), 0);
    g_nSignalsSeen = 0;
    const pthread_t waiter = pthread_self();
    std::atomic<bool> bDone{false};
    // One signal every 20 ms over a sleep of 0.3 s makes about 15, so some land in the wait. The
    // target is taken outside the lambda, where pthread_self() would name the signaller instead.
    std::thread signaller([&] {
        while (!bDone.load())
        {
            pthread_kill(waiter, SIGUSR1);
            usleep(20000);
        }
    });
    const int nStatus = RunProgram({"sh", "-c", "sleep 0.3; exit 3"});
    bDone = true;
    signaller.join();
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(nStatus, 3);
    // Without at least one signal delivered, the right exit status would prove nothing.
    EXPECT_GT(g_nSignalsSeen, 0);
}

TEST(ShellRunProgram, ReadsTheExitStatus)
{
    EXPECT_EQ(RunProgram({"true"}), 0);
    EXPECT_EQ(RunProgram({"false"}), 1);
    testing::internal::CaptureStdout();
    // -1 lies outside the 0 to 255 a program can exit with, so "could not be run" is distinct from
    // any exit status. An empty argument list gives it too.
    EXPECT_EQ(RunProgram({"fnd-no-such-program-xyz"}), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Cannot run fnd-no-such-program-xyz"), std::string::npos);
    EXPECT_EQ(RunProgram({}), -1);

    // Option variables of the archive tools do not reach the child.
    setenv("ZIPOPT", "-sf", 1);
    setenv("UNZIP", "-l", 1);
    // printenv exits with 1 when the variable is not in its environment. The PATH call below shows
    // that the rest of the environment still arrives.
    EXPECT_EQ(RunProgram({"printenv", "ZIPOPT"}), 1);
    EXPECT_EQ(RunProgram({"printenv", "UNZIP"}), 1);
    unsetenv("ZIPOPT");
    unsetenv("UNZIP");
    EXPECT_EQ(RunProgram({"printenv", "PATH"}), 0);

    // Only a dash at the very start could be read as an option, so "./" is put before it and the
    // same file is named; "/a/-x" starts with a slash and stays.
    EXPECT_EQ(PathArgument("-x.zip"), "./-x.zip");
    EXPECT_EQ(PathArgument("x.zip"), "x.zip");
    EXPECT_EQ(PathArgument("/a/-x"), "/a/-x");
}

TEST_F(ShellCommands, CreateFolder)
{
    for (const char* pszName : kAwkwardNames)
    {
        const std::string sLeaf = P(pszName) + "/" + pszName + "/c";
        EXPECT_EQ(CreateFolder(sLeaf), 1) << pszName;
        EXPECT_TRUE(IsDirectory(sLeaf)) << pszName;
        struct stat st;
        ASSERT_EQ(stat(sLeaf.c_str(), &st), 0);
        // With a umask of 022 the expected mode is 0777 & ~022 = 0755; the mask 07777 also catches
        // a stray setuid, setgid or sticky bit.
        EXPECT_EQ(st.st_mode & 07777, 0777 & ~Umask()) << "never world-writable beyond the umask";
    }
    testing::internal::CaptureStdout();
    // An existing folder counts as success and prints nothing, since the captured text must equal
    // the message for the plain file alone.
    EXPECT_EQ(CreateFolder(m_sDir), 1);
    WriteFile(P("file"), "x");
    EXPECT_EQ(CreateFolder(P("file")), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "File " + P("file") + " has exist,don't create the same name folder");
    EXPECT_EQ(CreateFolder(P("file/sub")), 0);
    EXPECT_EQ(CreateFolder(""), 0);
}

TEST_F(ShellCommands, DeleteFile)
{
    for (const char* pszName : kAwkwardNames)
    {
        WriteFile(P(pszName), "x");
        // Removing a file needs write permission on its folder, not on the file, so a read-only
        // one must go without a question.
        chmod(P(pszName).c_str(), 0444);
        DeleteFile(P(pszName));
        EXPECT_FALSE(FileExists(P(pszName))) << pszName;
    }
    DeleteFile(P("missing"));
    ASSERT_EQ(mkdir(P("folder").c_str(), 0755), 0);
    DeleteFile(P("folder"));
    EXPECT_TRUE(IsDirectory(P("folder")));
}

TEST_F(ShellCommands, RecreateAndDeleteTempFolder)
{
    for (const char* pszName : kAwkwardNames)
    {
        const std::string sDir = P(pszName);
        ASSERT_EQ(CreateFolder(sDir + "/sub"), 1);
        WriteFile(sDir + "/sub/f", "x");
        // The flag decides what is left: false ends with an empty folder, true with none. The
        // nested file makes sure that a plain rmdir would not be enough.
        EXPECT_EQ(RecreateFolder(sDir, false), 1);
        EXPECT_TRUE(IsDirectory(sDir)) << pszName;
        EXPECT_EQ(CountEntries(sDir), 0u) << pszName;
        EXPECT_EQ(RecreateFolder(sDir, true), 1);
        EXPECT_FALSE(FileExists(sDir)) << pszName;
    }
    EXPECT_EQ(DeleteTempFolder(P("missing")), 1);
    ASSERT_EQ(CreateFolder(P("t/x")), 1);
    EXPECT_EQ(DeleteTempFolder(P("t")), 1);
    EXPECT_FALSE(FileExists(P("t")));

    // A link to a folder goes by itself; what it points to stays.
    ASSERT_EQ(CreateFolder(P("kept")), 1);
    WriteFile(P("kept/f"), "x");
    ASSERT_EQ(symlink(P("kept").c_str(), P("link").c_str()), 0);
    RecreateFolder(P("link"), true);
    struct stat st;
    // lstat looks at the link itself, so it fails only when the link is gone; stat would follow it
    // to the folder that stays.
    EXPECT_NE(lstat(P("link").c_str(), &st), 0);
    EXPECT_EQ(ReadFile(P("kept/f")), "x");
}

TEST_F(ShellCommands, MoveAndRenameFolder)
{
    for (const char* pszName : kAwkwardNames)
    {
        const std::string sSrc = P(std::string("src ") + pszName), sDst = P(std::string("dst ") + pszName);
        ASSERT_EQ(CreateFolder(sSrc), 1);
        WriteFile(sSrc + "/f", pszName);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(MoveFolder(sSrc, sDst));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Rename folder " + sSrc + " to " + sDst +
                                                              "\nSuccessfully to move folder " + sSrc + " to " +
                                                              sDst + "\n");
        EXPECT_FALSE(FileExists(sSrc));
        EXPECT_EQ(ReadFile(sDst + "/f"), pszName);
    }

    // Like mv, a move onto an existing folder goes into it.
    ASSERT_EQ(CreateFolder(P("a")), 1);
    ASSERT_EQ(CreateFolder(P("into")), 1);
    testing::internal::CaptureStdout();
    // The message names the target as given, although the folder ends up as into/a.
    EXPECT_TRUE(RenameFolder(P("a"), P("into")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Rename folder " + P("a") + " to " + P("into") +
                                                          "\nSuccessfully to rename folder " + P("a") + " to " +
                                                          P("into") + "\n");
    EXPECT_TRUE(IsDirectory(P("into/a")));

    // A failed move is reported, not announced as done.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(MoveFolder(P("missing"), P("b")));
    std::string sOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(sOut.find("Successfully"), std::string::npos);
    EXPECT_NE(sOut.find("Move folder " + P("missing") + " to " + P("b") + " failed"), std::string::npos);
}

TEST_F(ShellCommands, MoveFolderAcrossFileSystems)
{
    // rename cannot cross file systems, so this move has to carry the contents over and then
    // remove the source.
    const std::string sFar = test_support::OtherFileSystemFolder(m_sDir);
    if (sFar.empty())
        GTEST_SKIP() << "no second writable file system";
    const std::string sOther = sFar + "/fnd-move-" + std::to_string(getpid());
    ASSERT_EQ(CreateFolder(P("src/sub")), 1);
    WriteFile(P("src/sub/f"), "data");
    testing::internal::CaptureStdout();
    bool bOk = MoveFolder(P("src"), sOther);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(bOk);
    EXPECT_FALSE(FileExists(P("src")));
    EXPECT_EQ(ReadFile(sOther + "/sub/f"), "data");
    // This folder lies on the other file system, outside the scratch folder, so the test removes
    // it itself.
    RecreateFolder(sOther, true);
}

