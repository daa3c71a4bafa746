// Claims: live exactly while their maker holds them, and a file that only looks like one is no claim.

#include "ClaimFile.h"

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/Bytes.h"
#include "support/ScratchFolder.h"

namespace fs = std::filesystem;
using test_support::ReadFileText;
using test_support::ScratchFolder;

namespace
{
// A child that makes a claim and waits (killed by the test); returns its pid once the claim stands.
pid_t ClaimInChild(const std::string& strPath, int& nReady)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0)
    {
        close(fds[0]);
        CClaimFile claim;
        const char c = claim.Create(strPath, "test", "payload", false) ? '1' : '0';
        (void)!write(fds[1], &c, 1);
        pause();
        _exit(0);
    }
    close(fds[1]);
    char c = 0;
    EXPECT_EQ(read(fds[0], &c, 1), 1);
    close(fds[0]);
    nReady = c == '1';
    return pid;
}

void Kill(pid_t pid)
{
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// A claim that a child process holds, in a scratch folder of its own.
class ChildClaim : public ::testing::Test
{
protected:
    void SetUp() override
    {
        int nReady = 0;
        m_pid = ClaimInChild(m_strPath, nReady);
        ASSERT_TRUE(nReady);
    }
    ScratchFolder m_scratch{"claim"};
    const std::string m_strPath = m_scratch.Path() + "/.claim";
    pid_t m_pid = 0;
};
}  // namespace

TEST_F(ChildClaim, ALiveMakersClaimIsLiveAndAKilledOnesIsDeadWhateverItsAge)
{
    const std::string& strPath = m_strPath;
    CClaimFile held;
    EXPECT_EQ(CClaimFile::Inspect(strPath, "test", held), CClaimFile::State::Live);
    EXPECT_FALSE(held.IsHeld());
    Kill(m_pid);
    // Fresh from a killed run: dead at once, no clock involved.
    ASSERT_EQ(CClaimFile::Inspect(strPath, "test", held), CClaimFile::State::Dead);
    EXPECT_EQ(held.Payload(), "payload");
    // While this process holds it, another looker sees it live.
    CClaimFile other;
    EXPECT_EQ(CClaimFile::Inspect(strPath, "test", other), CClaimFile::State::Live);
    EXPECT_TRUE(held.Remove());
    EXPECT_FALSE(fs::exists(strPath));
}

TEST(ClaimFile, FilesThatOnlyLookLikeClaimsAreNone)
{
    ScratchFolder scratch("claim");
    const std::string strGood = CClaimFile::Serialize("test", 42, std::string("names\0more", 10));
    std::string strFlipped = strGood;
    strFlipped[strFlipped.size() / 2] ^= 1;
    const struct
    {
        const char* pszCase;
        std::string strBytes;
        const char* pszKind;
    } cases[] = {
        {"empty", "", "test"},
        {"the magic only", "zq-claim 1\n", "test"},
        {"cut short", strGood.substr(0, strGood.size() - 5), "test"},
        {"one bit changed", strFlipped, "test"},
        {"another kind", strGood, "other"},
        {"bytes after it", strGood + "x", "test"},
        {"a user's text", "photos of 2024\n", "test"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.pszCase);
        const std::string strPath = scratch.Write(".zq-commit-abcdef", c.strBytes);
        CClaimFile held;
        EXPECT_EQ(CClaimFile::Inspect(strPath, c.pszKind, held), CClaimFile::State::NotAClaim);
        EXPECT_FALSE(held.IsHeld());
        EXPECT_EQ(ReadFileText(strPath), c.strBytes);
    }
    const std::string strPath = scratch.Write("good", strGood);
    CClaimFile held;
    EXPECT_EQ(CClaimFile::Inspect(strPath, "test", held), CClaimFile::State::Dead);
    EXPECT_EQ(CClaimFile::Inspect(scratch.Path() + "/missing", "test", held), CClaimFile::State::NotAClaim);
    fs::create_directory(scratch.Path() + "/folder");
    EXPECT_EQ(CClaimFile::Inspect(scratch.Path() + "/folder", "test", held), CClaimFile::State::NotAClaim);
    fs::create_symlink(strPath, scratch.Path() + "/link");
    EXPECT_EQ(CClaimFile::Inspect(scratch.Path() + "/link", "test", held), CClaimFile::State::NotAClaim);
}

TEST(ClaimFile, ATakenNameIsLeftAloneAndAUniqueNameIsFound)
{
    ScratchFolder scratch("claim");
    const std::string strUser = scratch.Write(".taken", "the user's");
    CClaimFile claim;
    EXPECT_FALSE(claim.Create(strUser, "test", "x", true));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFileText(strUser), "the user's");
    std::string strSuffix;
    ASSERT_TRUE(claim.CreateUnique(scratch.Path(), ".c-", "test", "x", true, strSuffix));
    EXPECT_EQ(strSuffix.size(), 6u);
    EXPECT_EQ(claim.Path(), scratch.Path() + "/.c-" + strSuffix);
    EXPECT_TRUE(fs::exists(claim.Path()));
    EXPECT_EQ(fs::status(claim.Path()).permissions() & fs::perms::others_all, fs::perms::none);
    EXPECT_FALSE(claim.Create(scratch.Path() + "/missing/x", "test", "x", false));
}

TEST_F(ChildClaim, AWaitIsBoundedAndEndsWhenTheMakerGoes)
{
    const std::string& strPath = m_strPath;
    const pid_t pid = m_pid;
    CClaimFile held;
    EXPECT_EQ(CClaimFile::InspectWaiting(strPath, "test", held, 1), CClaimFile::State::Live);
    std::thread killer([pid] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        Kill(pid);
    });
    EXPECT_EQ(CClaimFile::InspectWaiting(strPath, "test", held, 30), CClaimFile::State::Dead);
    killer.join();
}

// A claim whose name cannot be unlinked (here a folder took its name) is not reported removed: Remove
// fails with the cause and the claim stays held, so that its maker keeps what it names.
// Stations forked from one parent draw names of their own: the parent's generator is not theirs.
TEST(ClaimFile, ForkedChildrenDrawOtherNamesThanTheirParentAndEachOther)
{
    RandomNameLetters(6);  // the parent's generator in use before the fork, as a host's is
    std::vector<std::string> drawn;
    for (int nChild = 0; nChild < 2; ++nChild)
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0)
        {
            close(fds[0]);
            const std::string strLetters = RandomNameLetters(16);
            _exit(write(fds[1], strLetters.data(), strLetters.size()) == 16 ? 0 : 1);
        }
        close(fds[1]);
        char szLetters[17] = {};
        const ssize_t nRead = read(fds[0], szLetters, 16);
        close(fds[0]);
        int nStatus = 0;
        ASSERT_EQ(waitpid(pid, &nStatus, 0), pid);
        ASSERT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0);
        ASSERT_EQ(nRead, 16);
        drawn.push_back(szLetters);
    }
    const std::string strParent = RandomNameLetters(16);
    EXPECT_NE(drawn[0], strParent);
    EXPECT_NE(drawn[1], strParent);
    EXPECT_NE(drawn[0], drawn[1]);
}

// A claim not held (never made, or given up) can be neither renamed nor shared: false, with the cause.
TEST(ClaimFile, AClaimNotHeldIsNeitherRenamedNorShared)
{
    ScratchFolder scratch("claim");
    CClaimFile claim;
    errno = 0;
    EXPECT_FALSE(claim.Rename(scratch.Path() + "/renamed"));
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_FALSE(claim.ShareWith(getgid(), 0640));
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(fs::is_empty(scratch.Path()));
}

TEST(ClaimFile, AClaimThatCannotBeUnlinkedIsNotReportedRemoved)
{
    ScratchFolder scratch("claim");
    const std::string strPath = scratch.Path() + "/.zq-commit-abcdef";
    CClaimFile claim;
    ASSERT_TRUE(claim.Create(strPath, "test", "payload", true));
    ASSERT_EQ(std::rename(strPath.c_str(), (strPath + "-moved").c_str()), 0);
    fs::create_directories(strPath + "/inside");
    errno = 0;
    EXPECT_FALSE(claim.Remove());
    EXPECT_NE(errno, 0);
    EXPECT_TRUE(claim.IsHeld());
    EXPECT_TRUE(fs::is_directory(strPath + "/inside"));
}

// A claim renamed while held keeps its lock, and never takes the name of a file that is there.
TEST(ClaimFile, ARenamedClaimStaysLiveAndNeverReplacesAFile)
{
    ScratchFolder scratch("claim");
    const std::string strPath = scratch.Path() + "/.zq-commit-abcdef-1";
    CClaimFile claim;
    ASSERT_TRUE(claim.Create(strPath, "test", "payload", true));
    std::ofstream(strPath + "-done") << "a user's file";
    errno = 0;
    EXPECT_FALSE(claim.Rename(strPath + "-done"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFileText(strPath + "-done"), "a user's file");
    ASSERT_TRUE(claim.Rename(strPath + "-ready"));
    EXPECT_EQ(claim.Path(), strPath + "-ready");
    EXPECT_FALSE(fs::exists(strPath));
    const pid_t pid = fork();
    if (pid == 0)
    {
        CClaimFile held;
        _exit(CClaimFile::Inspect(strPath + "-ready", "test", held) == CClaimFile::State::Live ? 0 : 1);
    }
    int nStatus = 0;
    waitpid(pid, &nStatus, 0);
    EXPECT_TRUE(WIFEXITED(nStatus) && WEXITSTATUS(nStatus) == 0) << "the renamed claim is not live";
}
