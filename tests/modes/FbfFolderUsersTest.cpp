// One FBF folder shared by the users of a group: each who may write the folder can take its lock and
// write the set; a user who may not can neither lock it nor write it, and gets the line that names the
// lock. What a killed run of one member leaves there, another removes, with a line. The users are made with
// setpriv (root only).
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ClaimFile.h"
#include "HsmBoardTest.h"
#include "RunBoardTest.h"
#include "TestProcess.h"
#include "support/RunProgram.h"
#include "support/ScratchFolder.h"
#include "support/ToolTestSupport.h"

namespace fs = std::filesystem;

using namespace tool_test;

namespace
{
const char kSetpriv[] = "/usr/bin/setpriv";
constexpr gid_t kGroup = 60010;  // the group that may write the shared folder

struct User
{
    uid_t uid;
    bool inGroup;
};
constexpr User kUserA{60001, true}, kUserB{60002, true}, kOutsider{60003, false};

// The start of an argument vector that runs the rest as user.
std::vector<std::string> AsUser(const User& user)
{
    std::vector<std::string> argv{kSetpriv, "--reuid=" + std::to_string(user.uid),
                                  "--regid=" + std::to_string(user.uid)};
    argv.push_back(user.inGroup ? "--groups=" + std::to_string(kGroup) : "--clear-groups");
    return argv;
}

// Every folder from dir up readable and enterable by everyone (a sticky one, such as /tmp, already is).
::testing::AssertionResult ReadableOnTheWay(const std::string& dir)
{
    for (fs::path p = dir; p != fs::path(dir).root_path(); p = p.parent_path())
    {
        struct stat st;
        if (stat(p.c_str(), &st) == 0 && (st.st_mode & 0005) != 0005 && (st.st_mode & S_ISVTX) == 0 &&
            chmod(p.c_str(), st.st_mode | 0005) != 0)
            return ::testing::AssertionFailure() << "chmod " << p;
    }
    return ::testing::AssertionSuccess();
}

class FbfFolderUsers : public HsmBoardTest
{
protected:
    void SetUp() override
    {
        if (geteuid() != 0 || access(kSetpriv, X_OK) != 0)
            GTEST_SKIP() << "two users need root and " << kSetpriv;
        HsmBoardTest::SetUp();
        WriteBytes(m_dir + "/TIM.bin", Pattern(2048, 99));
        WriteBytes(m_dir + "/OBMI.bin", Pattern(4096, 3));
        WriteBytes(m_dir + "/OSLO.bin", Pattern(12288, 4));
        WriteText(m_dir + "/t.blf", NandBoardBlf());
        ASSERT_TRUE(MakeSignedBootTim(m_dir + "/t.blf", m_dir + "/key.txt", s_key.pem, "TIM.bin"));
        // Everything readable on the way; the FBF folder and the TIM's folder writable by the group.
        ASSERT_TRUE(ReadableOnTheWay(m_dir));
        for (const std::string& folder : {m_fbf, m_dir + "/out"})
        {
            fs::create_directories(folder);
            ASSERT_EQ(chown(folder.c_str(), 0, kGroup), 0);
            ASSERT_EQ(chmod(folder.c_str(), 0775), 0);
        }
        for (const char* name : {"TIM.bin", "OBMI.bin", "OSLO.bin", "t.blf", "key.txt"})
            ASSERT_EQ(chmod((m_dir + "/" + name).c_str(), 0644), 0);
        // The users' TMPDIR, shared as /tmp is: what a killed run of one leaves there stays in this test's
        // folder, apart from the other tests' runs.
        m_tmp = m_dir + "/tmp";
        fs::create_directories(m_tmp);
        ASSERT_EQ(chmod(m_tmp.c_str(), 01777), 0);
    }

    // Mode 5 as user; env (the fault library's settings) goes to tarnwick alone, with the library
    // preloaded into it when given.
    ProgramResult Mode5As(const User& user, const std::string& tim,
                          std::vector<std::pair<std::string, std::string>> env = {}) const
    {
        std::vector<std::string> argv = AsUser(user);
        const bool bPreload = !env.empty();
        if (bPreload)
            argv.insert(argv.end(), {"/bin/sh", "-c", "export LD_PRELOAD=\"$ZQ_PRELOAD\"; exec \"$@\"", "sh"});
        argv.insert(argv.end(), {TARNWICK_PATH, "-m", "5", "-r", m_dir + "/t.blf", "-k", m_dir + "/key.txt", "-i",
                                 m_dir + "/out/" + tim, "-f", m_fbf});
#ifdef ZQ_FAULT_LIB
        if (bPreload)
            env.emplace_back("ZQ_PRELOAD", ZQ_FAULT_LIB);
#endif
        env.emplace_back("TMPDIR", m_tmp);
        return RunArgvWithin(argv, std::chrono::minutes(2), env);
    }

    // Whether user can take the lock of the FBF folder, shared, with util-linux's flock (which opens the
    // file for reading when it may not write it).
    bool CanLockAs(const User& user) const
    {
        std::vector<std::string> argv = AsUser(user);
        argv.insert(argv.end(), {"/bin/sh", "-c", "exec /usr/bin/flock --shared --nonblock \"$1\" true 2> /dev/null",
                                 "sh", Lock()});
        return RunArgvWithin(argv, std::chrono::minutes(1)).exitCode == 0;
    }

    std::string Lock() const { return m_fbf + "/.fbf-folder.lock"; }

    // The engine's temporary folders and their claims in the users' TMPDIR.
    std::vector<std::string> TempRoots() const
    {
        std::vector<std::string> roots;
        for (const fs::directory_entry& entry : fs::directory_iterator(m_tmp))
            roots.push_back(entry.path().string());
        return roots;
    }

    std::string m_tmp;
};

TEST_F(FbfFolderUsers, EveryUserWhoMayWriteTheFolderTakesItsLock)
{
    const ProgramResult a = Mode5As(kUserA, "a.bin");
    ASSERT_EQ(a.exitCode, 0) << a.output;
    struct stat st;
    ASSERT_EQ(lstat(Lock().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUserA.uid);
    EXPECT_EQ(st.st_gid, kGroup) << "made with the folder's group";
    EXPECT_EQ(st.st_mode & 07777, 0660u) << "open to the group that may write the folder, and to no one else";

    const ProgramResult b = Mode5As(kUserB, "b.bin");
    EXPECT_EQ(b.exitCode, 0) << b.output;
    EXPECT_TRUE(fs::exists(m_dir + "/out/b.bin"));

    // A user who may not write the folder is refused at the lock, as before, and changes nothing.
    const std::string before = ReadText(m_fbf + "/FBF_h.bin");
    const ProgramResult outsider = Mode5As(kOutsider, "c.bin");
    EXPECT_EQ(outsider.exitCode, 1) << outsider.output;
    EXPECT_NE(outsider.output.find("The FBF folder " + m_fbf + " cannot be locked: Permission denied"),
              std::string::npos)
        << outsider.output;
    EXPECT_EQ(ReadText(m_fbf + "/FBF_h.bin"), before);
    // Nor can that user hold the lock, which would stop every run of the group.
    EXPECT_TRUE(CanLockAs(kUserB));
    EXPECT_FALSE(CanLockAs(kOutsider)) << "a user who may not write the folder takes its lock";
}

// In a folder everyone may write, everyone may lock it: a user outside its group too.
TEST_F(FbfFolderUsers, InAFolderEveryoneMayWriteEveryoneTakesItsLock)
{
    for (const std::string& folder : {m_fbf, m_dir + "/out"})
        ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
    const ProgramResult a = Mode5As(kUserA, "a.bin");
    ASSERT_EQ(a.exitCode, 0) << a.output;
    const ProgramResult outsider = Mode5As(kOutsider, "c.bin");
    EXPECT_EQ(outsider.exitCode, 0) << outsider.output;
    EXPECT_EQ(outsider.output.find("made by an earlier version"), std::string::npos) << outsider.output;
    struct stat st;
    ASSERT_EQ(lstat(Lock().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0002, 0u) << "the lock file is writable by everyone";
}

// What an earlier version left: a lock file of user A, 0444, which any reader of the folder can lock.
// Another member's run still works through it (and says so); A's next run closes it to the group.
TEST_F(FbfFolderUsers, AnEarlierVersionsLockOpenToEveryoneServesUntilItsOwnerClosesIt)
{
    WriteText(Lock(), "");
    ASSERT_EQ(chown(Lock().c_str(), kUserA.uid, kGroup), 0);
    ASSERT_EQ(chmod(Lock().c_str(), 0444), 0);
    const ProgramResult b = Mode5As(kUserB, "b.bin");
    EXPECT_EQ(b.exitCode, 0) << b.output;
    EXPECT_NE(b.output.find("The lock file " + Lock() + ", made by an earlier version"), std::string::npos) << b.output;

    const ProgramResult a = Mode5As(kUserA, "a.bin");
    ASSERT_EQ(a.exitCode, 0) << a.output;
    struct stat st;
    ASSERT_EQ(lstat(Lock().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_FALSE(CanLockAs(kOutsider));
    const ProgramResult again = Mode5As(kUserB, "b.bin");
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(again.output.find("made by an earlier version"), std::string::npos) << again.output;
}

// A dead claim of one member, shared with the group, that names what another member made (a folder of
// the staging shape, a temporary of the temporaries' shape): the other member's next run leaves both.
TEST_F(FbfFolderUsers, AClaimOfOneMemberNeverRemovesWhatAnotherMade)
{
    const auto write = [](const std::string& path, const std::string& text, const User& owner, mode_t mode)
    {
        WriteText(path, text);
        return chown(path.c_str(), owner.uid, kGroup) == 0 && chmod(path.c_str(), mode) == 0;
    };
    const std::string folder = m_fbf + "/.fbf-new-Mine01";
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), kUserA.uid, kGroup), 0);
    ASSERT_TRUE(write(folder + "/notes.txt", "A's own\n", kUserA, 0644));
    ASSERT_TRUE(write(m_fbf + "/.fbf-new-Mine01.claim",
                      CClaimFile::Serialize("claimed folder", 1, JoinClaimFields({".fbf-new-Mine01"})), kUserB, 0640));
    const std::string temp = m_dir + "/out/.zq-0badf00d-Mine02";
    ASSERT_TRUE(write(temp, "A's own\n", kUserA, 0644));
    ASSERT_TRUE(
        write(m_dir + "/out/.zq-temp-Mine02", CClaimFile::Serialize("zq-temp", 1, ".zq-0badf00d-"), kUserB, 0640));

    const ProgramResult a = Mode5As(kUserA, "a.bin");
    EXPECT_EQ(a.exitCode, 0) << a.output;
    EXPECT_EQ(ReadText(folder + "/notes.txt"), "A's own\n") << a.output;
    EXPECT_EQ(ReadText(temp), "A's own\n") << a.output;
}

// A user outside the group, who may read the FBF folder but not write it, packs its set (mode 6): it may
// not open the folder's lock file, so it locks the folder itself, as a reader where no lock file is.
class FbfFolderReaders : public RunBoardTest<FbfFolderReaders>
{
protected:
    static void SetUpTestSuite()
    {
        if (geteuid() != 0 || access(kSetpriv, X_OK) != 0)
            return;
        MakeBoard("tarnwick-FbfFolderReaders");
        ASSERT_TRUE(MakeFbf());
        ASSERT_TRUE(ReadableOnTheWay(s_dir + "/fbf"));
    }

    void SetUp() override
    {
        if (geteuid() != 0 || access(kSetpriv, X_OK) != 0)
            GTEST_SKIP() << "another user needs root and " << kSetpriv;
    }
};

TEST_F(FbfFolderReaders, AUserWhoMayNotWriteTheFolderPacksItsSetWithoutItsLock)
{
    // The lock file mode 5 (run by root, the folder not open to a group) left: its owner's alone.
    struct stat st;
    ASSERT_EQ(lstat((s_dir + "/fbf/.fbf-folder.lock").c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 0077, 0u);
    const std::string out = s_dir + "/outsider";
    fs::create_directories(out);
    ASSERT_EQ(chmod(out.c_str(), 0777), 0);
    std::vector<std::string> argv = AsUser(kOutsider);
    argv.insert(argv.end(), {TARNWICK_PATH, "-m", "6", "-r", s_dir + "/t.blf", "-d", s_dir + "/DKB_signed.bin", "-b",
                             s_dir + "/FbfTim.bin", "-f", s_dir + "/fbf", "-z", out + "/DownloadPackage.zip"});
    const ProgramResult r = RunArgvWithin(argv, std::chrono::minutes(2));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(fs::is_regular_file(out + "/DownloadPackage.zip")) << r.output;
}

#ifdef ZQ_FAULT_LIB
// User B's mode 5 killed (SIGKILL) at the sync of its TIM's temporary, its new set staged in full and its
// commit not begun: the staging folder
// and the claims (of it and of the TIM's temporary) take the folder's group, so user A's next run removes
// what B left, with the lines that name it, and writes its set.
TEST_F(FbfFolderUsers, WhatAKilledRunOfOneMemberLeavesAnotherRemovesWithALine)
{
    const std::string trace = m_dir + "/out/trace";
    ASSERT_EQ(Mode5As(kUserB, "b.bin", {{"ZQ_FAULT_TRACE", trace}}).exitCode, 0);
    long nTimSync = 0;
    {
        std::ifstream in(trace);
        long nCall = 0;
        std::string strCall;
        while (nTimSync == 0 && in >> nCall && std::getline(in, strCall))
            if (strCall.rfind(" fsync " + m_dir + "/out/.zq-", 0) == 0)
                nTimSync = nCall;
    }
    ASSERT_GT(nTimSync, 0) << "the good run synced no temporary beside the TIM:\n" << ReadText(trace);
    const ProgramResult killed =
        Mode5As(kUserB, "b.bin", {{"ZQ_FAULT_AT", std::to_string(nTimSync)}, {"ZQ_FAULT_KILL", "1"}});
    ASSERT_EQ(killed.termSignal, SIGKILL) << killed.output;
    // Its private copies: the engine's temporary folder and claim, B's alone.
    const std::vector<std::string> rootLeft = TempRoots();
    ASSERT_EQ(rootLeft.size(), 2u) << "the killed run left no temporary folder and its claim in TMPDIR";
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_fbf))
    {
        const std::string strName = entry.path().filename().string();
        if (strName.rfind(".fbf-new-", 0) != 0)
            continue;
        left.push_back(entry.path().string());
        struct stat st;
        ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kUserB.uid) << strName;
        EXPECT_EQ(st.st_gid, kGroup) << strName << " does not take the folder's group";
        EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0770u : 0640u) << strName;
    }
    ASSERT_EQ(left.size(), 2u) << "the killed run left no staging folder and its claim";
    // What B left beside the TIM: temporaries and their claims.
    std::vector<std::string> besideTim;
    for (const fs::directory_entry& entry : fs::directory_iterator(m_dir + "/out"))
        if (entry.path().filename().string().rfind(".zq-", 0) == 0)
            besideTim.push_back(entry.path().string());
    EXPECT_FALSE(besideTim.empty()) << "the killed run left no temporary beside the TIM";

    const ProgramResult a = Mode5As(kUserA, "a.bin");
    EXPECT_EQ(a.exitCode, 0) << a.output;
    for (const std::string& path : besideTim)
    {
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path << " is left:\n" << a.output;
        if (path.find("/.zq-temp-") == std::string::npos)
        {
            EXPECT_NE(a.output.find("Removed " + path + ", which an interrupted run left."), std::string::npos)
                << a.output;
        }
    }
    for (const std::string& path : left)
    {
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path << " is left:\n" << a.output;
        if (path.size() < 6 || path.compare(path.size() - 6, 6, ".claim") != 0)
        {
            EXPECT_NE(a.output.find("Removing the staging folder " + path + " that an earlier run left."),
                      std::string::npos)
                << a.output;
        }
    }
    // A may not enter B's private copies, so they stay for B's next run, which removes them with a line.
    EXPECT_EQ(TempRoots(), rootLeft) << a.output;
    const ProgramResult b = Mode5As(kUserB, "b.bin");
    EXPECT_EQ(b.exitCode, 0) << b.output;
    EXPECT_TRUE(TempRoots().empty()) << b.output;
    for (const std::string& path : rootLeft)
    {
        if (path.size() < 6 || path.compare(path.size() - 6, 6, ".claim") != 0)
        {
            EXPECT_NE(b.output.find("Removed the temporary folder " + path + ", which a killed run left."),
                      std::string::npos)
                << b.output;
        }
    }
}
#endif

TEST_F(FbfFolderUsers, ALockFileOfTheOwnerOnlyIsOpenedToTheGroupByItsOwner)
{
    // What an earlier version left: the lock file of user A, mode 0600.
    WriteText(Lock(), "");
    ASSERT_EQ(chown(Lock().c_str(), kUserA.uid, kUserA.uid), 0);
    ASSERT_EQ(chmod(Lock().c_str(), 0600), 0);
    const ProgramResult b = Mode5As(kUserB, "b.bin");
    EXPECT_EQ(b.exitCode, 1) << b.output;
    EXPECT_NE(b.output.find("cannot be locked: Permission denied"), std::string::npos) << b.output;

    ASSERT_EQ(Mode5As(kUserA, "a.bin").exitCode, 0);
    struct stat st;
    ASSERT_EQ(lstat(Lock().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    const ProgramResult again = Mode5As(kUserB, "b.bin");
    EXPECT_EQ(again.exitCode, 0) << again.output;
}
}  // namespace
