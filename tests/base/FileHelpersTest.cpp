/*
 * Checks the helpers for path text, numbers, file sizes, absolute paths, write tests and file
 * copies. The text helpers run through tables of inputs and results; the others work on real files
 * in a scratch folder. Expected absolute paths come from the system's own resolvers, so the
 * helpers are not measured against themselves. Several helpers report failures on stdout, which
 * the tests capture around the call and compare with the expected wording. The range copy comes
 * last, as a parameterized test whose table covers kernel and buffered copies.
 */
#include "AbsolutePath.h"
#include "FileCopy.h"
#include "FileIdentity.h"
#include "FileSize.h"
#include "NumberText.h"
#include "PathText.h"
#include "RangeCopy.h"
#include "WriteAccess.h"

#include "support/FoundationTestSupport.h"
#include "support/CaseNames.h"
#include "support/MixedBytes.h"
#include "support/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using foundation_test::ReadFile;
using foundation_test::RunCapture;
using foundation_test::ScratchTest;
using foundation_test::WriteFile;

namespace
{
// Resolves a path with the realpath command. Its -m option accepts parts that do not exist, which
// the C function used by Physical does not, and "--" keeps a path that begins with a dash from
// being read as an option.
std::string RealPathM(const std::string& sPath)
{
    std::string sOut;
    EXPECT_EQ(RunCapture({"realpath", "-m", "--", sPath}, sOut), 0);
    // The command ends its output with a newline, which is not part of the path.
    while (!sOut.empty() && sOut.back() == '\n')
        sOut.pop_back();
    return sOut;
}

std::string Cwd()
{
    char sz[PATH_MAX];
    return getcwd(sz, sizeof(sz)) ? sz : "";
}

// Resolves links with realpath(), which needs the whole path to exist and gives null otherwise;
// that becomes an empty string here. The buffer is allocated by the call, so it is freed after the
// copy, and free accepts the null too.
std::string Physical(const std::string& s)
{
    char* p = realpath(s.c_str(), nullptr);
    std::string r(p ? p : "");
    free(p);
    return r;
}

// Lists the entries of a folder without "." and "..", in whatever order readdir gives them. A
// folder that cannot be opened yields an empty list, just as an empty one does.
std::vector<std::string> ListNames(const std::string& sDir)
{
    std::vector<std::string> v;
    DIR* d = opendir(sDir.c_str());
    if (!d)
        return v;
    while (dirent* e = readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            v.push_back(e->d_name);
    closedir(d);
    return v;
}

// The mask can only be read by setting it, so it is set to 0 and put back at once. It belongs to
// the whole process: a file made by another thread between the two calls would get the wider mode.
mode_t Umask()
{
    mode_t m = umask(0);
    umask(m);
    return m;
}
} // namespace

TEST(FileHelpersPaths, RelativeTests)
{
    // The two tests differ in leading blanks. IsRelativePath skips spaces and newlines before it
    // looks for "/", so "  /a" is absolute to it, while IsRelativePathText judges the first
    // character and calls it relative. A tab is not skipped by either, so "\t/a" is relative to
    // both.
    const struct
    {
        const char* psz;
        bool bRelative, bRelativeText;
    } cases[] = {{"", true, true},          {"/a", false, false},    {"  /a", false, true}, {"\n /a", false, true},
                 {"\t/a", true, true},      {"a/b", true, true},     {"./a", true, true}};
    for (const auto& c : cases)
    {
        std::string s(c.psz);
        EXPECT_EQ(IsRelativePath(s), c.bRelative) << "\"" << c.psz << "\"";
        EXPECT_EQ(IsRelativePathText(s), c.bRelativeText) << "\"" << c.psz << "\"";
        // Skipping blanks must not trim the caller's string.
        EXPECT_EQ(s, c.psz);
    }
}

TEST(FileHelpersPaths, PathParts)
{
    EXPECT_EQ(FindSubstring("/a/b/c.bin"), "/a/b");
    // Without a slash there is no folder to cut out, and the whole text comes back instead of an
    // empty string or ".".
    EXPECT_EQ(FindSubstring("c.bin"), "c.bin");
    EXPECT_EQ(FolderOfPath("a/b/"), "a/b");
    EXPECT_EQ(FolderOfPathWithSlash("/a/b/c.bin"), "/a/b/");
    EXPECT_EQ(FolderOfPathWithSlash("c.bin"), "c.bin");

    char szPath[] = "/a/b/c.bin";
    FileNameOfPath(szPath);
    EXPECT_STREQ(szPath, "c.bin");
    // The name is moved to the front of the same buffer, so a second call finds no slash and
    // changes nothing. Null is accepted, and a path ending in "/" has an empty name.
    FileNameOfPath(szPath);
    EXPECT_STREQ(szPath, "c.bin");
    FileNameOfPath(static_cast<char*>(nullptr));
    std::string s("dir/");
    FileNameOfPath(s);
    EXPECT_EQ(s, "");

    // The first path is placed in the folder of the second: "base/dir/x.blf" gives "base/dir". In
    // the next case "x.blf" has no slash, so it serves whole as the folder. An empty first path
    // stays empty. PathInFolderOf joins even an absolute path, and the double slash it makes is
    // kept.
    EXPECT_EQ(ListFolderFiles("lib/a.bin", "base/dir/x.blf"), "base/dir/lib/a.bin");
    EXPECT_EQ(ListFolderFiles("a.bin", "x.blf"), "x.blf/a.bin");
    EXPECT_EQ(ListFolderFiles("", "base/dir/x.blf"), "");
    EXPECT_EQ(PathInFolderOf("/abs/a.bin", "/out/new.blf"), "/out//abs/a.bin");
}

TEST(FileHelpersPaths, JoinRelativePath)
{
    // Each "../" takes one folder off the base, and a slash at the end of the base does not count
    // as a level: "/opt/tools/" with "../../x" loses "tools" and then "opt", leaving "/x". An
    // absolute path ignores the base.
    const struct
    {
        const char *pszBase, *pszPath, *pszExpected;
    } cases[] = {
        {"/opt/tools/", "../../x", "/x"},  {"/opt/tools", "./x", "/opt/tools/x"}, {"/opt", "/abs", "/abs"},
        {"/opt/tools", "x/y", "/opt/tools/x/y"}, {"/opt/tools", "../x", "/opt/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JoinRelativePath(c.pszBase, c.pszPath), c.pszExpected) << c.pszBase << " + " << c.pszPath;
}

TEST(FileHelpersPaths, SkipBlanks)
{
    // Spaces, carriage returns and newlines go from both ends; tabs and blanks inside the name
    // stay.
    const struct
    {
        const char *pszIn, *pszOut;
    } cases[] = {{"  a.bin \r\n", "a.bin"}, {"   ", ""}, {"\n\na b\n", "a b"}, {"\ta.bin\t", "\ta.bin\t"}, {"", ""}};
    for (const auto& c : cases)
    {
        std::string sBuf(c.pszIn);
        std::vector<char> buf(sBuf.begin(), sBuf.end());
        // The char* form needs a writable buffer that ends in a zero, which a literal cannot
        // offer.
        buf.push_back('\0');
        EXPECT_STREQ(SkipBlanks(buf.data()), c.pszOut);
        EXPECT_EQ(SkipBlanks(sBuf), c.pszOut);
        // Called last because it trims sBuf itself.
        TrimPathText(sBuf);
        EXPECT_EQ(sBuf, c.pszOut);
    }
}

TEST(FileHelpersNumbers, TextToNumber64AndTwins)
{
    // A "0x" prefix means hexadecimal and a leading 0 octal, so "010" is 8. Long hexadecimal text
    // is cut by digits, not by bits: twelve digits keep the first ten, nine keep the first eight,
    // and exactly ten are read whole. A "0X" anywhere in the text selects hexadecimal, but reading
    // still starts at the front, so "x 0X10" stops at once and gives 0. "abc" has no prefix and
    // gives 0 as well.
    const struct
    {
        const char *pszIn, *pszTrimmed;
        uint64_t ullExpected;
    } cases[] = {
        {" 0x1F\t", "0x1F", 0x1F},
        {"010", "010", 8},
        {"0xFFFFFFFFFF00", "0xFFFFFFFFFF00", 0xFFFFFFFFFFull},
        {"0xFFFFFFFF0", "0xFFFFFFFF0", 0xFFFFFFFFull},
        {"0xFfFfFfFf", "0xFfFfFfFf", 0xFFFFFFFFull},
        {"0x123456789A", "0x123456789A", 0x123456789Aull},
        {"Addr 0X10", "Addr 0X10", 0xADD},  // "%llx" reads the leading hex letters
        {"x 0X10", "x 0X10", 0},
        {"", "", 0},
        {"abc", "abc", 0},
    };
    for (const auto& c : cases)
    {
        std::string s(c.pszIn);
        EXPECT_EQ(TextToNumber64(s), c.ullExpected) << c.pszIn;
        // The argument is trimmed in place, here including the tab that SkipBlanks would keep.
        EXPECT_EQ(s, c.pszTrimmed) << c.pszIn;
    }
    EXPECT_EQ(TextToNumber("0X1f"), 31u);
    EXPECT_EQ(TextToNumber("010"), 8u);
    // Ten hexadecimal digits hold 40 bits, so 0x1F is padded with eight zeros.
    EXPECT_EQ(FormatHex40(0x1F), "0x000000001F");
    EXPECT_EQ(FindText("abcabc", "ca"), 2u);
    EXPECT_EQ(FindText("abc", "x"), std::string::npos);
}

class FileHelpersFs : public ScratchTest
{
};

TEST_F(FileHelpersFs, ExistenceAndFolderTests)
{
    WriteFile(P("f"), "x");
    EXPECT_TRUE(FileExists(P("f")));
    // Existence covers folders too; IsDirectory is what tells them from files.
    EXPECT_TRUE(FileExists(m_sDir));
    EXPECT_FALSE(FileExists(P("missing")));
    EXPECT_TRUE(IsDirectory(m_sDir));
    EXPECT_FALSE(IsDirectory(P("f")));
    EXPECT_FALSE(IsDirectory(P("missing")));
    EXPECT_FALSE(IsNotWritable(P("f")));
    // A missing file counts as not writable, so a true result does not prove that the file is
    // there.
    EXPECT_TRUE(IsNotWritable(P("missing")));
}

TEST_F(FileHelpersFs, FileSizes)
{
    WriteFile(P("five"), "12345");
    WriteFile(P("empty"), "");
    uint32_t uiSize = 0;
    EXPECT_TRUE(GetFileSize(P("five"), uiSize));
    EXPECT_EQ(uiSize, 5u);
    EXPECT_EQ(GetFileSizeOrZero(P("empty")), 0u);
    EXPECT_EQ(GetFileSizeByStat(P("five")), 5u);
    uint64_t ullSize = 0;
    EXPECT_TRUE(StatFileSize(P("five"), ullSize));
    EXPECT_EQ(ullSize, 5u);

    testing::internal::CaptureStdout();
    EXPECT_EQ(GetFileSizeOrZero(P("missing")), 0u);
    EXPECT_FALSE(GetFileSize(m_sDir, uiSize));
    EXPECT_EQ(GetFileSizeByStat(P("missing")), 0u);
    // A marker value: a failed StatFileSize must leave its output as it was, so 77 is expected
    // below.
    ullSize = 77;
    EXPECT_FALSE(StatFileSize(P("missing"), ullSize));
    std::string sOut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(ullSize, 77u);
    EXPECT_NE(sOut.find("Open file " + P("missing") + " failed when get file size."), std::string::npos);
    EXPECT_NE(sOut.find("Open file " + m_sDir + " failed when get file size."), std::string::npos);
    // The failure is reported in two forms, one with the path alone and one that adds the cause
    // and its number.
    EXPECT_NE(sOut.find("Get file size failed: " + P("missing") + ".\n"), std::string::npos);
    EXPECT_NE(sOut.find("Get file size failed: " + P("missing") + ". error:  No such file or directory with errno: 2\n"),
              std::string::npos);
}

TEST_F(FileHelpersFs, SizesOf4GiBAreRefusedNotTruncated)
{
    // The first length is the largest that fits in 32 bits. The other two would wrap if truncated,
    // 0x100000000 to 0 and 0x100000005 to a believable 5, so they show whether the size is refused
    // or cut.
    for (uint64_t ullLen : {0xFFFFFFFFull, 0x100000000ull, 0x100000005ull})
    {
        int fd = open(P("sparse").c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // Extending an empty file this way leaves a hole, so the test needs a file system that
        // supports sparse files but hardly any disk space.
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(ullLen)), 0);
        close(fd);
        uint32_t uiSize = 123;
        testing::internal::CaptureStdout();
        bool bOk = GetFileSize(P("sparse"), uiSize);
        uint32_t uiOrZero = GetFileSizeOrZero(P("sparse"));
        testing::internal::GetCapturedStdout();
        if (ullLen <= 0xFFFFFFFFull)
        {
            EXPECT_TRUE(bOk);
            EXPECT_EQ(uiSize, ullLen);
            EXPECT_EQ(uiOrZero, ullLen);
        }
        else
        {
            EXPECT_FALSE(bOk) << ullLen;
            EXPECT_EQ(uiSize, 123u);
            EXPECT_EQ(uiOrZero, 0u);
        }
        // The stat variant reports the full length in all three cases, beyond 32 bits as well.
        EXPECT_EQ(GetFileSizeByStat(P("sparse")), ullLen);
    }
}

TEST_F(FileHelpersFs, GetAbsPathMatchesThePhysicalResolution)
{
    ASSERT_EQ(mkdir(P("cfg").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(P("img").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(P("img/deep").c_str(), 0755), 0);
    // A relative link target counts from the folder that holds the link, so "../img" seen from cfg
    // is the img folder beside it.
    ASSERT_EQ(symlink("../img", P("cfg/lnk").c_str()), 0);
    const std::string sBase = P("cfg/x.blf");
    const std::string sPhysCfg = Physical(P("cfg"));

    // Links must be followed before ".." is applied. In "lnk/../cfg/a.bin" the link leads to img,
    // whose parent holds cfg, so the result is cfg/a.bin; cutting "lnk/.." as text would give
    // cfg/cfg/a.bin. The last name is full of shell characters, which must pass through as plain
    // text.
    const char* const cases[] = {"../img/a.bin", "a.bin",          "lnk/a.bin", "lnk/../cfg/a.bin", "lnk",
                                 "../img",       "./a.bin",        "lnk/deep",  "..\\img\\deep\\a.bin",
                                 "nosub/b.bin",  "a b;$(x)'.bin"};
    const std::string sCwd = Cwd();
    for (const char* pszCase : cases)
    {
        std::string sPath(pszCase);
        ASSERT_TRUE(GetAbsPath(sPath, sBase, false)) << pszCase;
        std::string sForward(pszCase);
        // To the realpath command a backslash is an ordinary character of a name, so the expected
        // path is built with forward slashes.
        for (char& c : sForward)
            if (c == '\\')
                c = '/';
        EXPECT_EQ(sPath, RealPathM(sPhysCfg + "/" + sForward)) << pszCase;
        // Relative paths elsewhere in the process depend on the working folder, so it must be the
        // same after each call.
        EXPECT_EQ(Cwd(), sCwd);
    }

    // A trailing "/" is kept; a folder part that cannot be entered is kept as written.
    std::string sPath = "lnk/";
    ASSERT_TRUE(GetAbsPath(sPath, sBase, false));
    EXPECT_EQ(sPath, Physical(P("img")) + "/");
    // Since "missing" cannot be entered, the ".." after it is not resolved and stays in the
    // result.
    sPath = "missing/../a.bin";
    ASSERT_TRUE(GetAbsPath(sPath, sBase, false));
    EXPECT_EQ(sPath, sPhysCfg + "/missing/../a.bin");

    // Absolute paths only get their backslashes turned.
    sPath = "/abs\\x.bin";
    ASSERT_TRUE(GetAbsPath(sPath, sBase, false));
    EXPECT_EQ(sPath, "/abs/x.bin");
    EXPECT_EQ(Cwd(), sCwd);
}

TEST_F(FileHelpersFs, GetAbsPathCreatesOneMissingFolder)
{
    ASSERT_EQ(mkdir(P("cfg").c_str(), 0755), 0);
    const std::string sBase = P("cfg/x.blf");
    const std::string sPhysCfg = Physical(P("cfg"));

    std::string sPath = "new/a.bin";
    ASSERT_TRUE(GetAbsPath(sPath, sBase, true));
    EXPECT_EQ(sPath, sPhysCfg + "/new/a.bin");
    struct stat st;
    ASSERT_EQ(stat(P("cfg/new").c_str(), &st), 0);
    // The new folder gets mode 0777 less the umask, so a umask of 022 leaves 0755.
    EXPECT_EQ(st.st_mode & 07777, 0777 & ~Umask());

    sPath = "a.bin";
    ASSERT_TRUE(GetAbsPath(sPath, sBase, true));
    // "a.bin" has no folder part, so nothing is created; the one entry is "new" from the call
    // before.
    EXPECT_EQ(ListNames(P("cfg")).size(), 1u);

    // Two levels are missing here and only one may be created, so the call fails, and it must not
    // leave "x" behind.
    sPath = "x/y/a.bin";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(GetAbsPath(sPath, sBase, true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Create folder x/y failed\n");
    EXPECT_FALSE(FileExists(P("cfg/x")));
}

TEST_F(FileHelpersFs, OverlongPathsAreRefused)
{
    std::string sPath(1024, 'a');
    testing::internal::CaptureStdout();
    EXPECT_FALSE(GetAbsPath(sPath, P("x.blf"), false));
    std::string sOut = testing::internal::GetCapturedStdout();
    EXPECT_NE(sOut.find("too long"), std::string::npos);
    // A refused path is handed back unchanged.
    EXPECT_EQ(sPath, std::string(1024, 'a'));

    // Sized so that folder, slash and name come to 1023 characters: with a folder of 30, the name
    // gets 992 and 30 + 1 + 992 = 1023. One name of 1024 was refused above, so this is the longest
    // input tried that must pass.
    std::string sFits(1023 - m_sDir.size() - 1, 'b');
    std::string sJust = sFits;
    EXPECT_TRUE(GetAbsPath(sJust, P("x.blf"), false));
    // The folder may itself be reached through a link, so the length is reckoned from its resolved
    // path.
    EXPECT_EQ(sJust.size(), Physical(m_sDir).size() + 1 + sFits.size());
}

TEST_F(FileHelpersFs, SetAbsolutePathUsesTheProgramFolder)
{
    const std::string sExeFolder = GetExecutableFolder();
    ASSERT_FALSE(sExeFolder.empty());
    EXPECT_NE(sExeFolder.back(), '/');
    // On Linux /proc/self/exe is a link to the running program, which gives a second way to find
    // its folder.
    EXPECT_EQ(sExeFolder, FindSubstring(Physical("/proc/self/exe")));
    EXPECT_EQ(PathBesideExecutable("x.bin"), sExeFolder + "/x.bin");
    EXPECT_EQ(GetCurrentFolder(), Cwd());

    // Absolute paths stay as they are, except for the blanks before them, which would make them
    // relative again wherever they are opened.
    const std::pair<const char*, const char*> kAbsolute[] = {
        {"", ""}, {"/abs/x", "/abs/x"}, {"  /abs\\y", "/abs\\y"}, {" \n /x/y", "/x/y"}};
    for (const auto& c : kAbsolute)
    {
        std::string s(c.first);
        EXPECT_TRUE(SetAbsolutePath(s, false));
        EXPECT_EQ(s, c.second);
    }

    // The folder does not exist and creation is off, yet the path still becomes absolute and the
    // call succeeds.
    std::string s("fnd-no-such-sub/a.bin");
    EXPECT_TRUE(SetAbsolutePath(s, false));
    EXPECT_EQ(s, Physical(sExeFolder) + "/fnd-no-such-sub/a.bin");

    // A symbolic link beside the program resolves to the folder it points to.
    const std::string sLink = sExeFolder + "/fnd-link-" + std::to_string(getpid());
    // The link has to stand beside the program, because that is where SetAbsolutePath starts from,
    // and outside the scratch folder. The process id in its name keeps runs at the same time
    // apart.
    ASSERT_EQ(symlink(m_sDir.c_str(), sLink.c_str()), 0);
    s = sLink.substr(sLink.rfind('/') + 1) + "/a.bin";
    bool bOk = SetAbsolutePath(s, false);
    // Removed before the checks, so that a failed one cannot leave the link in the program's
    // folder.
    unlink(sLink.c_str());
    EXPECT_TRUE(bOk);
    EXPECT_EQ(s, Physical(m_sDir) + "/a.bin");
}

TEST_F(FileHelpersFs, CheckFolderWritableInFolderMode)
{
    // With no folder given the test passes rather than fails.
    EXPECT_TRUE(CheckFolderWritable(static_cast<const char*>(nullptr), true));
    EXPECT_TRUE(CheckFolderWritable(m_sDir, true));
    // The write test makes a file of its own and must take it away again.
    EXPECT_TRUE(ListNames(m_sDir).empty());

    // A test file left from before is removed.
    WriteFile(P("vuzadedidi_testfile"), "old");
    EXPECT_TRUE(CheckFolderWritable(m_sDir, true));
    EXPECT_FALSE(FileExists(P("vuzadedidi_testfile")));

    // A planted link cannot redirect the test: the link goes, its target stays as it was.
    WriteFile(P("victim"), "keep");
    ASSERT_EQ(symlink(P("victim").c_str(), P("vuzadedidi_testfile").c_str()), 0);
    EXPECT_TRUE(CheckFolderWritable(m_sDir, true));
    EXPECT_EQ(ReadFile(P("victim")), "keep");
    struct stat st;
    // lstat looks at the link itself instead of following it, so this shows that the name is gone
    // whatever it pointed to.
    EXPECT_NE(lstat(P("vuzadedidi_testfile").c_str(), &st), 0);

    EXPECT_FALSE(CheckFolderWritable(P("missing"), true));
    // The proc file system takes no new files, not even from root, so this case holds for every
    // user.
    EXPECT_FALSE(CheckFolderWritable("/proc", true));
    // Root is not held back by permission bits, so a folder of mode 0555 shows a refusal to
    // ordinary users only.
    if (geteuid() != 0)
    {
        ASSERT_EQ(mkdir(P("ro").c_str(), 0555), 0);
        EXPECT_FALSE(CheckFolderWritable(P("ro"), true));
    }
}

TEST_F(FileHelpersFs, CheckFolderWritableInFileMode)
{
    EXPECT_TRUE(CheckFolderWritable(P("new.bin"), false));
    // Testing a path that does not exist yet must not leave an empty file there.
    EXPECT_FALSE(FileExists(P("new.bin")));

    WriteFile(P("old.bin"), "content");
    EXPECT_TRUE(CheckFolderWritable(P("old.bin"), false));
    // An existing file is tested without truncating it.
    EXPECT_EQ(ReadFile(P("old.bin")), "content");

    // A dangling link is not followed to create its target.
    ASSERT_EQ(symlink(P("target.bin").c_str(), P("dangling.bin").c_str()), 0);
    EXPECT_FALSE(CheckFolderWritable(P("dangling.bin"), false));
    EXPECT_FALSE(FileExists(P("target.bin")));

    EXPECT_FALSE(CheckFolderWritable(P("missing/x.bin"), false));
}

TEST_F(FileHelpersFs, CopyFileCopiesAndReports)
{
    // Since 7 is odd, the pattern runs through all 256 byte values, zeros and line ends included,
    // and repeats every 256 bytes; a copy that treated the data as text would show.
    std::string sData;
    for (int i = 0; i < 200000; ++i)
        sData += static_cast<char>(i * 7);
    WriteFile(P("src.bin"), sData);

    testing::internal::CaptureStdout();
    // Source and target spelled alike count as done at once, without the two lines that a real
    // copy prints.
    EXPECT_TRUE(CopyFile(P("src.bin"), P("src.bin")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    testing::internal::CaptureStdout();
    EXPECT_TRUE(CopyFile(P("src.bin"), P("dst.bin")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "pSourceFile:" + P("src.bin") + "\npDstFile:" + P("dst.bin") + "\n");
    EXPECT_EQ(ReadFile(P("dst.bin")), sData);

    // The same file under another name keeps its content.
    testing::internal::CaptureStdout();
    // The spelling differs, so comparing text does not reveal the same file; truncating the target
    // before reading would lose the content.
    EXPECT_TRUE(CopyFile(P("src.bin"), m_sDir + "/./src.bin"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadFile(P("src.bin")), sData);

    testing::internal::CaptureStdout();
    EXPECT_FALSE(CopyFile(P("missing"), P("d2.bin")));
    EXPECT_FALSE(CopyFile(P("src.bin"), P("nofolder/d3.bin")));
    EXPECT_FALSE(CopyFile(m_sDir, P("d4.bin")));  // reading a folder fails
    std::string sOut = testing::internal::GetCapturedStdout();
    EXPECT_NE(sOut.find("Error: Fail to open the source file. " + P("missing") + "\n"), std::string::npos);
    EXPECT_NE(sOut.find("Error: Fail to creat  file. " + P("nofolder/d3.bin") + "\n"), std::string::npos);
    EXPECT_NE(sOut.find("Error: Fail to read the source file. " + m_sDir + "\n"), std::string::npos);
    EXPECT_FALSE(FileExists(P("d2.bin")));
    EXPECT_FALSE(FileExists(P("d4.bin")));
    // Nothing half-written is left beside the targets.
    EXPECT_EQ(ListNames(m_sDir).size(), 2u);
}

TEST_F(FileHelpersFs, CopyFolderFilesAndCopyWithoutCR)
{
    // The text ends in a carriage return with no newline after it, which tells removing each one
    // from merely turning "\r\n" into "\n".
    WriteFile(P("a.txt"), "l1\r\nl2\r\n\r");
    testing::internal::CaptureStdout();
    // Neither "out" nor "out/sub" exists: unlike GetAbsPath, this helper makes several missing
    // levels.
    EXPECT_TRUE(CopyFolderFiles(P("a.txt"), P("out/sub")));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadFile(P("out/sub/a.txt")), "l1\r\nl2\r\n\r");
    // A folder that cannot be made is named with its own cause: here a file stands where a folder above it would.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CopyFolderFiles(P("a.txt"), P("a.txt/sub")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Create folder " + P("a.txt/sub") + " failed: " + std::strerror(ENOTDIR) + "\n");

    EXPECT_TRUE(CopyFileWithoutCR(P("a.txt").c_str(), P("b.txt").c_str()));
    EXPECT_EQ(ReadFile(P("b.txt")), "l1\nl2\n");
    EXPECT_FALSE(CopyFileWithoutCR(nullptr, P("c.txt").c_str()));
}

namespace
{
// One range copy: where the source lives (a second file system makes the kernel refuse the copy, so
// the bytes go through the buffer), what is asked, and what must come of it.
struct RangeCopyCase
{
    const char* pszName;
    bool bSourceOnOtherFileSystem;
    size_t nSource;
    uint64_t ullFrom;
    // May ask for more than the source holds after ullFrom, which is how the short-source cases
    // arise.
    uint64_t ullSize;
    bool bReadOnlyTarget;
    RangeCopy expected;
};
std::string NameOf(const RangeCopyCase& c) { return c.pszName; }
// Googletest finds this through the argument's type, so it must stay in the namespace of
// RangeCopyCase; failures then show the case's name instead of raw bytes.
void PrintTo(const RangeCopyCase& c, std::ostream* os) { *os << c.pszName; }

class CopyFileRangeCase : public ::testing::TestWithParam<RangeCopyCase>
{
protected:
    test_support::ScratchFolder m_Scratch{"rangecopy"};
};

// With the target at 10, a size of 65526 ends exactly at 65536, and 65527 goes one byte over. The
// large buffered case starts at 7 and ends at 9 MiB + 3, the very end of its source, and is larger
// than the 8 MiB allowed for the buffer, so it must be filled more than once. In the short kernel
// case 4096 - 100 leaves 3996 bytes where 4097 are asked.
const RangeCopyCase kRangeCopyCases[] = {
    {"kernel copy from an offset", false, (3 << 20) + 5, 1000, (2 << 20) + 17, false, RangeCopy::Done},
    // The target offset is 10: the kernel copy first reaches the target's next 64 KiB boundary.
    {"kernel copy ending before the first boundary", false, 70000, 3, 1000, false, RangeCopy::Done},
    {"kernel copy ending on the first boundary", false, 70000, 3, 65536 - 10, false, RangeCopy::Done},
    {"kernel copy one byte past the first boundary", false, 70000, 3, 65536 - 9, false, RangeCopy::Done},
    {"buffered copy over several buffers", true, (9 << 20) + 3, 7, (9 << 20) - 4, false, RangeCopy::Done},
    {"kernel copy of a source that ends first", false, 4096, 100, 4097, false, RangeCopy::ShortSource},
    {"buffered copy of a source that ends first", true, 4096, 0, 4097, false, RangeCopy::ShortSource},
    {"target not open for writing", false, 4096, 0, 4096, true, RangeCopy::Failed},
};

TEST_P(CopyFileRangeCase, CopiesTheRangeBesideTheTargetsBytesAndLeavesOffsets)
{
    const RangeCopyCase& c = GetParam();
    const std::string strFar = c.bSourceOnOtherFileSystem ? test_support::OtherFileSystemFolder(m_Scratch.Path()) : "";
    if (c.bSourceOnOtherFileSystem && strFar.empty())
        GTEST_SKIP() << "no second writable file system";
    const std::string strSource = c.bSourceOnOtherFileSystem
                                      ? strFar + "/rangecopy-" + std::to_string(getpid()) + "-" + c.pszName
                                      : m_Scratch.Path() + "/source";
    const std::string data = MixedBytes(c.nSource, 7);
    const std::string strTarget = m_Scratch.Path() + "/target";
    WriteFile(strSource, data);
    WriteFile(strTarget, "0123456789");
    const int fdIn = open(strSource.c_str(), O_RDONLY);
    const int fdOut = open(strTarget.c_str(), c.bReadOnlyTarget ? O_RDONLY : O_RDWR);
    ASSERT_GE(fdIn, 0);
    ASSERT_GE(fdOut, 0);
    // The source offset is moved off zero so that both a changed and a rewound offset would be
    // noticed; the range copy must use the positions it is given, not the descriptors' own.
    ASSERT_EQ(lseek(fdIn, 3, SEEK_SET), 3);
    std::vector<uint8_t> scratch;
    EXPECT_EQ(CopyFileRange(fdIn, c.ullFrom, fdOut, 10, c.ullSize, scratch), c.expected);
    EXPECT_EQ(lseek(fdIn, 0, SEEK_CUR), 3);
    EXPECT_EQ(lseek(fdOut, 0, SEEK_CUR), 0);
    EXPECT_LE(scratch.size(), size_t(8) << 20);
    close(fdIn);
    close(fdOut);
    // This source lies outside the scratch folder, so it is removed by hand.
    if (c.bSourceOnOtherFileSystem)
        unlink(strSource.c_str());
    // For a short source nothing is claimed about the target's bytes, as part of the range may
    // have been written.
    if (c.expected == RangeCopy::Done)
    {
        // The target held ten bytes and the copy starts at 10, so the range follows them directly.
        // The comparison is wrapped in EXPECT_TRUE to keep a failure from printing megabytes.
        EXPECT_TRUE(ReadFile(strTarget) == "0123456789" + data.substr(c.ullFrom, c.ullSize));
    }
    else if (c.expected == RangeCopy::Failed)
    {
        EXPECT_EQ(ReadFile(strTarget), "0123456789");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyFileRangeCase, ::testing::ValuesIn(kRangeCopyCases), test_support::CaseNamer());
} // namespace
