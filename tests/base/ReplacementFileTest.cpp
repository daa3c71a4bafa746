// The one output policy: every named output file is complete or absent, links at the target are
// refused, modes are those of a plain create (or the earlier file's), and a failure keeps the earlier file.

#include <gtest/gtest.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "BinFile.h"
#include "FileCopy.h"
#include "FileIdentity.h"
#include "ReplacementFile.h"
#include "support/Bytes.h"
#include "support/FileSizeLimit.h"
#include "support/ScratchFolder.h"
#include "support/CaseNames.h"

using test_support::FileSizeLimit;
using test_support::ReadFileText;
using test_support::ScratchFolder;

namespace
{
mode_t ModeOf(const std::string& strPath)
{
    struct stat st;
    return lstat(strPath.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

bool IsLink(const std::string& strPath)
{
    struct stat st;
    return lstat(strPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Sets the umask for one test and puts the earlier one back.
class UmaskScope
{
public:
    explicit UmaskScope(mode_t nMask) : m_nSaved(umask(nMask)) {}
    ~UmaskScope() { umask(m_nSaved); }

private:
    mode_t m_nSaved;
};

struct PolicyCase
{
    const char* name;
    // Prepares the folder; returns the target path.
    std::function<std::string(const ScratchFolder&)> setup;
    mode_t nNewFileMode;
    bool bCreates;
    bool bCommits;
    const char* expectedContent;   // after the attempt; nullptr: the target is absent
    mode_t expectedMode;           // 0: not checked
    const char* expectedMessage;   // a part of the output; "" when nothing is printed
};

std::string NameOf(const PolicyCase& c) { return c.name; }
void PrintTo(const PolicyCase& c, std::ostream* os) { *os << NameOf(c); }

const char kOld[] = "earlier content\n";
const char kNew[] = "new content of the output\n";

std::string Existing(const ScratchFolder& folder, mode_t nMode)
{
    const std::string strTarget = folder.Write("out.bin", kOld);
    chmod(strTarget.c_str(), nMode);
    return strTarget;
}

const PolicyCase kPolicyCases[] = {
    {"NewTargetGetsThePlainCreateMode", [](const ScratchFolder& f) { return f.File("out.bin"); }, 0666, true,
     true, kNew, 0644, ""},
    {"NewSecretFileIsOwnerOnly", [](const ScratchFolder& f) { return f.File("key.txt"); }, 0600, true, true, kNew,
     0600, ""},
    {"ExistingTargetKeepsItsMode", [](const ScratchFolder& f) { return Existing(f, 0640); }, 0666, true, true,
     kNew, 0640, ""},
    {"ExistingSecretKeepsItsWiderMode", [](const ScratchFolder& f) { return Existing(f, 0664); }, 0600, true, true,
     kNew, 0664, ""},
    {"LinkAtTheTargetIsRefused",
     [](const ScratchFolder& f) {
         const std::string strVictim = f.Write("victim.bin", kOld);
         const std::string strTarget = f.File("out.bin");
         EXPECT_EQ(symlink(strVictim.c_str(), strTarget.c_str()), 0);
         return strTarget;
     },
     0666, false, false, nullptr, 0, "is a symbolic link: it is not replaced."},
    {"DanglingLinkAtTheTargetIsRefused",
     [](const ScratchFolder& f) {
         const std::string strTarget = f.File("out.bin");
         EXPECT_EQ(symlink(f.File("nowhere.bin").c_str(), strTarget.c_str()), 0);
         return strTarget;
     },
     0666, false, false, nullptr, 0, "is a symbolic link: it is not replaced."},
    {"MissingFolderFailsNamingIt", [](const ScratchFolder& f) { return f.File("no-such-folder/out.bin"); }, 0666,
     false, false, nullptr, 0, "no-such-folder does not exist."},
    {"FolderAtTheTargetFailsAtCommit", [](const ScratchFolder& f) { return f.MakeFolder("out.bin"); }, 0666, true,
     false, nullptr, 0, "Writing "},
};

class ReplacementFilePolicy : public ::testing::TestWithParam<PolicyCase>
{
};

TEST_P(ReplacementFilePolicy, FollowsTheOnePolicy)
{
    const PolicyCase& c = GetParam();
    UmaskScope mask(022);
    ScratchFolder folder;
    const std::string strTarget = c.setup(folder);
    const std::string strLinkTarget = IsLink(strTarget) ? ReadFileText(strTarget) : std::string();
    const auto before = folder.Names();

    testing::internal::CaptureStdout();
    bool bCreated = false;
    bool bCommitted = false;
    {
        CReplacementFile file(strTarget, c.nNewFileMode);
        bCreated = file.Create();
        if (bCreated)
        {
            EXPECT_TRUE(file.Write(kNew, sizeof(kNew) - 1));
            bCommitted = file.Commit();
        }
    }
    const std::string strOutput = testing::internal::GetCapturedStdout();

    EXPECT_EQ(bCreated, c.bCreates);
    EXPECT_EQ(bCommitted, c.bCommits);
    if (*c.expectedMessage == '\0')
    {
        EXPECT_EQ(strOutput, "");
    }
    else
    {
        EXPECT_NE(strOutput.find(c.expectedMessage), std::string::npos) << strOutput;
    }
    if (c.expectedContent != nullptr)
    {
        EXPECT_EQ(ReadFileText(strTarget), c.expectedContent);
    }
    if (c.expectedMode != 0)
    {
        EXPECT_EQ(ModeOf(strTarget), c.expectedMode);
    }
    if (!c.bCommits)
    {
        // Nothing was replaced or followed: the folder holds what it held, a link and its target unchanged.
        EXPECT_EQ(folder.Names(), before);
        if (!strLinkTarget.empty())
        {
            EXPECT_TRUE(IsLink(strTarget));
            EXPECT_EQ(ReadFileText(strTarget), strLinkTarget);
        }
    }
    else
    {
        // The target is in place and no temporary is left beside it.
        auto expected = before;
        const std::string strName = strTarget.substr(strTarget.rfind('/') + 1);
        if (std::find(expected.begin(), expected.end(), strName) == expected.end())
            expected.push_back(strName);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(folder.Names(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplacementFilePolicy, ::testing::ValuesIn(kPolicyCases),
                         test_support::CaseNamer());

TEST(ReplacementFile, FailedWriteKeepsTheEarlierFileAndLeavesNoTemporary)
{
    ScratchFolder folder;
    const std::string strTarget = Existing(folder, 0640);
    const std::string strBig(64 * 1024, 'x');
    testing::internal::CaptureStdout();
    bool bCommitted = true;
    {
        CReplacementFile file(strTarget);
        ASSERT_TRUE(file.Create());
        FileSizeLimit limit(1024);
        ASSERT_TRUE(limit.IsSet());
        file.Write(strBig.data(), strBig.size());
        bCommitted = file.Commit();
    }
    const std::string strOutput = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(bCommitted);
    // The line gives the write's own cause, not an errno some later call left.
    EXPECT_NE(strOutput.find("Writing " + strTarget + " failed: " + std::strerror(EFBIG) + "\n"), std::string::npos)
        << strOutput;
    EXPECT_EQ(ReadFileText(strTarget), kOld);
    EXPECT_EQ(ModeOf(strTarget), 0640u);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"out.bin"});
}

// A large piece goes to the file whole beside what the stream holds: the bytes land in the order written,
// and the stream's position (which the header writers seek from and read back by) follows them.
TEST(ReplacementFile, LargePiecesLandInOrderBetweenStreamWrites)
{
    ScratchFolder folder;
    const std::string strTarget = folder.Path() + "/out.bin";
    std::string strPiece(CReplacementFile::kDirectWriteBytes * 16 + 3, '\0');
    for (size_t i = 0; i < strPiece.size(); ++i)
        strPiece[i] = static_cast<char>('a' + i % 23);
    const std::string strSmall(CReplacementFile::kDirectWriteBytes - 1, 's');
    std::string strExpected;
    {
        CReplacementFile file(strTarget);
        file.SyncBeforeRename(false);
        ASSERT_TRUE(file.Create());
        for (const std::string* pPart : std::vector<const std::string*>{&strSmall, &strPiece, &strPiece, &strSmall, &strPiece})
        {
            ASSERT_TRUE(file.Write("<", 1));
            ASSERT_TRUE(file.Write(pPart->data(), pPart->size()));
            strExpected += "<" + *pPart;
            ASSERT_EQ(ftello(file.Stream()), static_cast<off_t>(strExpected.size()));
        }
        // Bytes written past the stream can be read back through it and overwritten by it.
        ASSERT_EQ(fseeko(file.Stream(), 1 + static_cast<off_t>(strSmall.size()) + 1, SEEK_SET), 0);
        char szRead[4] = {};
        ASSERT_EQ(std::fread(szRead, 1, 3, file.Stream()), 3u);
        EXPECT_STREQ(szRead, "abc");
        ASSERT_EQ(fseeko(file.Stream(), 0, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite("[", 1, 1, file.Stream()), 1u);
        strExpected[0] = '[';
        ASSERT_EQ(fseeko(file.Stream(), 0, SEEK_END), 0);
        ASSERT_TRUE(file.Write(strPiece.data(), strPiece.size()));
        strExpected += strPiece;
        ASSERT_TRUE(file.Commit());
    }
    EXPECT_TRUE(ReadFileText(strTarget) == strExpected);
}

// A failed write keeps its own errno, whether the piece went through the stream or whole: the write
// that fails says so at once (a large one) or the stream does at Close (a small one); every later write
// fails too, and the commit fails with that cause, whatever errno a later call left.
TEST(ReplacementFile, FailedWriteKeepsItsCauseUntilTheCommitFails)
{
    struct Case
    {
        const char* name;
        size_t nPiece;
        bool bFailsAtOnce;
    };
    const Case cases[] = {
        {"whole piece", 4 * CReplacementFile::kDirectWriteBytes, true},
        {"through the stream", 300, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const bool bReport : {true, false})
        {
            ScratchFolder folder;
            const std::string strTarget = Existing(folder, 0640);
            const std::string strPiece(c.nPiece, 'x');
            testing::internal::CaptureStdout();
            bool bCommitted = true;
            int nCommitError = 0;
            {
                CReplacementFile file(strTarget);
                file.ReportFailures(bReport);
                ASSERT_TRUE(file.Create());
                FileSizeLimit limit(1024);
                ASSERT_TRUE(limit.IsSet());
                ASSERT_TRUE(file.Write("head", 4));
                bool bWrote = true;
                for (int i = 0; i < 4 && bWrote; ++i)
                    bWrote = file.Write(strPiece.data(), strPiece.size());
                EXPECT_EQ(bWrote, !c.bFailsAtOnce);
                if (c.bFailsAtOnce)
                {
                    EXPECT_EQ(file.ErrorNumber(), EFBIG);
                    errno = ENOENT;
                    EXPECT_FALSE(file.Write("tail", 4));
                    EXPECT_EQ(file.ErrorNumber(), EFBIG);
                }
                errno = ENOENT;
                bCommitted = file.Commit();
                nCommitError = file.ErrorNumber();
            }
            const std::string strOutput = testing::internal::GetCapturedStdout();
            EXPECT_FALSE(bCommitted);
            EXPECT_EQ(nCommitError, EFBIG);
            const std::string strLine = "Writing " + strTarget + " failed: " + std::strerror(EFBIG) + "\n";
            EXPECT_EQ(strOutput, bReport ? strLine : "") << strOutput;
            EXPECT_EQ(ReadFileText(strTarget), kOld);
            EXPECT_EQ(folder.Names(), std::vector<std::string>{"out.bin"});
        }
    }
}

// Bytes copied from another file land between the bytes written before and after them; a copy that
// cannot be completed leaves the earlier file, whether the source ends first or the write fails. The
// sync may be skipped without changing what the target holds or its mode.
TEST(ReplacementFile, CopiedRangeSitsBetweenWritesAndAFailedCopyKeepsTheEarlierFile)
{
    ScratchFolder folder;
    const std::string strSource = folder.Write("source.bin", std::string(3000, 's') + "0123456789");
    const int fd = open(strSource.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const std::string strTarget = Existing(folder, 0640);
    {
        CReplacementFile file(strTarget);
        file.SyncBeforeRename(false);
        ASSERT_TRUE(file.Create());
        ASSERT_TRUE(file.Write("<", 1));
        ASSERT_TRUE(file.CopyFrom(fd, 2998, 7));
        ASSERT_TRUE(file.Write(">", 1));
        ASSERT_TRUE(file.Commit());
    }
    EXPECT_EQ(ReadFileText(strTarget), "<ss01234>");
    EXPECT_EQ(ModeOf(strTarget), 0640u);

    {
        CReplacementFile file(strTarget);
        ASSERT_TRUE(file.Create());
        EXPECT_FALSE(file.CopyFrom(fd, 3005, 6));
        EXPECT_EQ(file.ErrorNumber(), ENODATA);
    }
    {
        CReplacementFile file(strTarget);
        ASSERT_TRUE(file.Create());
        FileSizeLimit limit(1000);
        ASSERT_TRUE(limit.IsSet());
        EXPECT_FALSE(file.CopyFrom(fd, 0, 3010));
        EXPECT_EQ(file.ErrorNumber(), EFBIG);
    }
    close(fd);
    EXPECT_EQ(ReadFileText(strTarget), "<ss01234>");
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"out.bin", "source.bin"}));
}

TEST(ReplacementFile, UncommittedFileLeavesTheTargetAsItWas)
{
    ScratchFolder folder;
    const std::string strTarget = Existing(folder, 0644);
    {
        CReplacementFile file(strTarget);
        ASSERT_TRUE(file.Create());
        EXPECT_TRUE(file.Write(kNew, sizeof(kNew) - 1));
        EXPECT_EQ(folder.Names().size(), 3u);   // the temporary and its claim sit beside the target
    }
    EXPECT_EQ(ReadFileText(strTarget), kOld);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"out.bin"});
}

// Two writers of one target never mix their bytes: each commit puts one whole version in place, the
// last commit wins, and a writer that gives up leaves the other's file alone.
TEST(ReplacementFile, RacingWritersEachLeaveAWholeFile)
{
    ScratchFolder folder;
    const std::string strTarget = folder.File("out.bin");
    const std::string strFirst(10000, 'a');
    const std::string strSecond(7000, 'b');
    CReplacementFile first(strTarget);
    CReplacementFile second(strTarget);
    ASSERT_TRUE(first.Create());
    ASSERT_TRUE(second.Create());
    ASSERT_NE(first.TempPath(), second.TempPath());
    EXPECT_TRUE(first.Write(strFirst.data(), 5000));
    EXPECT_TRUE(second.Write(strSecond.data(), strSecond.size()));
    EXPECT_TRUE(first.Write(strFirst.data() + 5000, 5000));
    ASSERT_TRUE(second.Commit());
    EXPECT_EQ(ReadFileText(strTarget), strSecond);
    ASSERT_TRUE(first.Commit());
    EXPECT_EQ(ReadFileText(strTarget), strFirst);

    CReplacementFile third(strTarget);
    ASSERT_TRUE(third.Create());
    EXPECT_TRUE(third.Write("c", 1));
    third.Abandon();
    EXPECT_EQ(ReadFileText(strTarget), strFirst);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"out.bin"});
}

// A writer in a child process that makes its temporary of strTarget and then is killed (bKeepRunning
// false) or stays alive holding it; the temporary's path, and the child for the caller to end.
std::string ChildTemporary(const std::string& strTarget, bool bKeepRunning, pid_t& child)
{
    int fds[2];
    if (pipe(fds) != 0)
        return std::string();
    child = fork();
    if (child == 0)
    {
        close(fds[0]);
        CReplacementFile file(strTarget);
        if (!file.Create() || !file.Write("partial", 7) || std::fflush(file.Stream()) != 0)
            _exit(2);
        const std::string& strTemp = file.TempPath();
        if (write(fds[1], strTemp.c_str(), strTemp.size()) != static_cast<ssize_t>(strTemp.size()))
            _exit(2);
        close(fds[1]);
        if (bKeepRunning)
            for (;;)
                pause();
        raise(SIGKILL);
    }
    close(fds[1]);
    char szPath[4096];
    const ssize_t n = read(fds[0], szPath, sizeof szPath);
    close(fds[0]);
    if (!bKeepRunning)
        waitpid(child, nullptr, 0);
    return n > 0 ? std::string(szPath, static_cast<size_t>(n)) : std::string();
}

// What a killed run left is removed by the next writer in the folder, however fresh and whatever its
// target; a live writer's
// temporary stays, and so does a user's file of the very name a temporary has, which no claim names.
TEST(ReplacementFile, TheNextWriterRemovesWhatAKilledRunLeftAtOnceAndNothingElse)
{
    ScratchFolder folder;
    const std::string strTarget = folder.File("package.zip");
    pid_t killed = 0, live = 0;
    // Each writer sweeps the folder: the killed one comes last, so that it is there for the next.
    const std::string strLive = ChildTemporary(strTarget, true, live);
    const std::string strKilled = ChildTemporary(folder.File("other.zip"), false, killed);
    struct LiveChild
    {
        pid_t pid;
        ~LiveChild()
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    } liveChild{live};
    for (const std::string& strTemp : {strKilled, strLive})
    {
        ASSERT_FALSE(strTemp.empty());
        ASSERT_TRUE(FileExists(strTemp)) << strTemp;
        ASSERT_EQ(strTemp.rfind(folder.Path() + "/.zq-", 0), 0u) << strTemp;
    }
    // The exact shape of the target's temporaries, with no claim: a user's.
    const std::string strUser = strLive.substr(0, strLive.size() - 6) + "user01";
    folder.Write(strUser.substr(strUser.rfind('/') + 1), "the user's");

    {
        CReplacementFile next(strTarget);
        ASSERT_TRUE(next.Create());
        ASSERT_TRUE(next.Write("whole", 5));
        ASSERT_TRUE(next.Commit());
    }
    EXPECT_EQ(ReadFileText(strTarget), "whole");
    EXPECT_FALSE(FileExists(strKilled)) << strKilled;
    EXPECT_TRUE(FileExists(strLive)) << strLive;
    EXPECT_EQ(ReadFileText(strUser), "the user's");

    // Once its writer is gone, the live one goes too, with its claim.
    kill(live, SIGKILL);
    waitpid(live, nullptr, 0);
    CReplacementFile again(strTarget);
    ASSERT_TRUE(again.Create());
    again.Abandon();
    EXPECT_FALSE(FileExists(strLive));
    EXPECT_EQ(ReadFileText(strUser), "the user's");
    std::vector<std::string> expected{"package.zip", strUser.substr(strUser.rfind('/') + 1)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder.Names(), expected);
}

// Each target's temporaries share a prefix made from its file name, so a killed run's temporary is found
// however that run or the next one spelt the folder.
TEST(ReplacementFile, AStaleTemporaryIsFoundUnderAnotherSpellingOfItsTarget)
{
    ScratchFolder folder;
    folder.MakeFolder("sub");
    const struct
    {
        const char* killedRun;
        const char* nextRun;
    } cases[] = {
        {"sub/../package.zip", "package.zip"},
        {"package.zip", "./sub/../package.zip"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.killedRun) + " swept by a writer of " + c.nextRun);
        pid_t killed = 0;
        const std::string strKilled = ChildTemporary(folder.File(c.killedRun), false, killed);
        ASSERT_FALSE(strKilled.empty());
        ASSERT_TRUE(FileExists(strKilled));
        CReplacementFile next(folder.File(c.nextRun));
        testing::internal::CaptureStdout();
        ASSERT_TRUE(next.Create());
        const std::string strOutput = testing::internal::GetCapturedStdout();
        next.Abandon();
        EXPECT_FALSE(FileExists(strKilled));
        EXPECT_NE(strOutput.find(", which an interrupted run left."), std::string::npos) << strOutput;
    }
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"sub"});
}

// The sweep takes only names of exactly the shape mkstemp gives the target's temporaries: a user's file
// that shares the prefix but is one character longer or shorter is left, however old and unlocked.
TEST(ReplacementFile, TheSweepLeavesNamesOfAnotherShapeThatShareThePrefix)
{
    ScratchFolder folder;
    const std::string strTarget = folder.File("package.zip");
    pid_t killed = 0;
    const std::string strKilled = ChildTemporary(strTarget, false, killed);
    ASSERT_FALSE(strKilled.empty());
    const std::string strName = strKilled.substr(strKilled.rfind('/') + 1);
    const std::string strPrefix = strName.substr(0, strName.size() - 6);
    ASSERT_EQ(strPrefix.rfind(".zq-", 0), 0u) << strName;
    ASSERT_EQ(strPrefix.back(), '-') << strName;
    const std::vector<std::string> users = {folder.Write(strPrefix + "abcdefg", "user's, one longer"),
                                            folder.Write(strPrefix + "abcde", "user's, one shorter"),
                                            folder.Write(strPrefix + "abcdef.bak", "user's backup")};

    {
        CReplacementFile next(strTarget);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(next.Create());
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(next.Write("whole", 5));
        ASSERT_TRUE(next.Commit());
    }
    EXPECT_FALSE(FileExists(strKilled)) << "the sweep ran";
    for (const std::string& strUser : users)
        EXPECT_TRUE(FileExists(strUser)) << strUser;
    EXPECT_EQ(ReadFileText(strTarget), "whole");
}

// A commit gives up the temporary's lock with its descriptor: a long-lived host that writes many files
// keeps no descriptor per file, and the committed file is not left locked against the next writer.
TEST(ReplacementFile, CommitsReleaseTheirLocksAndDescriptors)
{
    const auto openDescriptors = [] {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        {
            (void)entry;
            ++n;
        }
        return n;
    };
    ScratchFolder folder;
    const std::string strTarget = folder.File("out.bin");
    const size_t nBefore = openDescriptors();
    for (int i = 0; i < 50; ++i)
    {
        CReplacementFile file(strTarget);
        file.SyncBeforeRename(false);
        ASSERT_TRUE(file.Create());
        ASSERT_TRUE(file.Write(kNew, sizeof(kNew) - 1));
        ASSERT_TRUE(file.Commit());
        if (i == 49)
        {
            // Still alive: the lock must be gone at the commit already, not only with the object.
            const int fd = open(strTarget.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0) << "the committed file is still locked: " << strerror(errno);
            close(fd);
        }
    }
    EXPECT_EQ(openDescriptors(), nBefore);
    EXPECT_EQ(ReadFileText(strTarget), kNew);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"out.bin"});
}

TEST(ReplacementFile, QuietWriterGetsTheReasonButTheLinkIsStillNamed)
{
    ScratchFolder folder;
    const std::string strVictim = folder.Write("victim.bin", kOld);
    const std::string strLink = folder.File("out.bin");
    ASSERT_EQ(symlink(strVictim.c_str(), strLink.c_str()), 0);
    const struct
    {
        const char* what;
        std::string target;
        int error;
        const char* message;
    } cases[] = {
        {"link", strLink, ELOOP, " is a symbolic link: it is not replaced.\n"},
        {"missing folder", folder.File("none/out.bin"), ENOENT, ""},
    };
    for (const auto& c : cases)
    {
        CReplacementFile file(c.target);
        file.ReportFailures(false);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(file.Create()) << c.what;
        const std::string strOutput = testing::internal::GetCapturedStdout();
        EXPECT_EQ(file.ErrorNumber(), c.error) << c.what;
        EXPECT_EQ(strOutput, *c.message == '\0' ? std::string() : c.target + c.message) << c.what;
    }
    EXPECT_EQ(ReadFileText(strVictim), kOld);
}
}  // namespace

namespace
{
// The model's writers that used to follow a link at their output (the file copies) or replace it
// silently (the container extraction) now refuse it: the link and the file it points to stay.
struct LinkWriterCase
{
    const char* name;
    // Writes to strTarget (a link); true when the writer reports success.
    std::function<bool(const ScratchFolder&, const std::string& strTarget)> write;
};

std::string NameOf(const LinkWriterCase& c) { return c.name; }
void PrintTo(const LinkWriterCase& c, std::ostream* os) { *os << NameOf(c); }

const LinkWriterCase kLinkWriterCases[] = {
    {"CopyFile", [](const ScratchFolder& f, const std::string& strTarget) {
         return CopyFile(f.Write("source.txt", kNew), strTarget);
     }},
    {"CopyFileWithoutCR", [](const ScratchFolder& f, const std::string& strTarget) {
         return CopyFileWithoutCR(f.Write("source.txt", "new\r\ncontent\r\n").c_str(), strTarget.c_str());
     }},
    {"ContainerEntryExtraction", [](const ScratchFolder& f, const std::string& strTarget) {
         CBinFile bin;
         EXPECT_EQ(bin.Open("wb", f.Path().c_str()), 1);
         bin.CloseFile();
         EXPECT_EQ(bin.Open("rb+"), 1);
         EXPECT_EQ(bin.WriteEntry(kNew, 1, sizeof(kNew) - 1, strTarget.c_str()), 1);
         const bool bOk = bin.ExtractEntry(strTarget.c_str());
         bin.CloseFile();
         return bOk;
     }},
};

class LinkAtWriterOutput : public ::testing::TestWithParam<LinkWriterCase>
{
};

TEST_P(LinkAtWriterOutput, IsRefusedAndNothingIsWrittenThroughIt)
{
    ScratchFolder folder;
    const std::string strVictim = folder.Write("victim.bin", kOld);
    const std::string strTarget = folder.File("out.bin");
    ASSERT_EQ(symlink(strVictim.c_str(), strTarget.c_str()), 0);
    testing::internal::CaptureStdout();
    const bool bOk = GetParam().write(folder, strTarget);
    const std::string strOutput = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(bOk);
    EXPECT_NE(strOutput.find(strTarget + " is a symbolic link: it is not replaced.\n"), std::string::npos)
        << strOutput;
    EXPECT_TRUE(IsLink(strTarget));
    EXPECT_EQ(ReadFileText(strVictim), kOld);
    for (const std::string& strName : folder.Names())
        EXPECT_EQ(strName.rfind(".zq-", 0), std::string::npos) << "temporary left: " << strName;
}

INSTANTIATE_TEST_SUITE_P(Writers, LinkAtWriterOutput, ::testing::ValuesIn(kLinkWriterCases),
                         test_support::CaseNamer());
}  // namespace
