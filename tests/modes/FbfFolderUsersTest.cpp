// One FBF folder shared by the users of a group: each who may write the folder can take its lock and
// write the set; a user who may not gets the line that names the lock. The users are made with setpriv
// (root only).
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/RunProgram.h"
#include "support/ScratchFolder.h"
#include "support/ToolTestSupport.h"

#include "HsmBoardTest.h"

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
        // Everything readable on the way; the FBF folder and the TIM's folder writable by the group.
        for (fs::path p = m_dir; p != fs::path(m_dir).root_path(); p = p.parent_path())
        {
            struct stat st;
            if (stat(p.c_str(), &st) == 0 && (st.st_mode & 0005) != 0005 && (st.st_mode & S_ISVTX) == 0)
            {
                ASSERT_EQ(chmod(p.c_str(), st.st_mode | 0005), 0) << p;
            }
        }
        for (const std::string& folder : {m_fbf, m_dir + "/out"})
        {
            fs::create_directories(folder);
            ASSERT_EQ(chown(folder.c_str(), 0, kGroup), 0);
            ASSERT_EQ(chmod(folder.c_str(), 0775), 0);
        }
        for (const char* name : {"TIM.bin", "OBMI.bin", "OSLO.bin", "t.blf", "key.txt"})
            ASSERT_EQ(chmod((m_dir + "/" + name).c_str(), 0644), 0);
    }

    ProgramResult Mode5As(const User& user, const std::string& tim) const
    {
        std::vector<std::string> args{"--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.uid)};
        args.push_back(user.inGroup ? "--groups=" + std::to_string(kGroup) : "--clear-groups");
        args.insert(args.end(), {TARNWICK_PATH, "-m", "5", "-r", m_dir + "/t.blf", "-k", m_dir + "/key.txt", "-i",
                                 m_dir + "/out/" + tim, "-f", m_fbf});
        return RunProgram(kSetpriv, args);
    }

    std::string Lock() const { return m_fbf + "/.fbf-folder.lock"; }
};

TEST_F(FbfFolderUsers, EveryUserWhoMayWriteTheFolderTakesItsLock)
{
    const ProgramResult a = Mode5As(kUserA, "a.bin");
    ASSERT_EQ(a.exitCode, 0) << a.output;
    struct stat st;
    ASSERT_EQ(lstat(Lock().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kUserA.uid);
    EXPECT_EQ(st.st_gid, kGroup) << "made with the folder's group";
    EXPECT_EQ(st.st_mode & 07777, 0444u) << "readable for a lock, writable by nobody";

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
}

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
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    const ProgramResult again = Mode5As(kUserB, "b.bin");
    EXPECT_EQ(again.exitCode, 0) << again.output;
}
}  // namespace
