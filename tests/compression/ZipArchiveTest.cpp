// The download packages' zip archives: written archives checked by unzip -t and python's zipfile
// (names, order, times, attributes, no extra fields, byte-identical reruns), the earlier archive kept
// until the new one is complete; read archives made by python's zipfile, refused before anything is
// extracted when a member is not a regular file, two members flatten to one name, the sizes pass the
// limit, or the archive is damaged.
#include "ZipArchive.h"

#include "AbsolutePath.h"
#include "FileIdentity.h"
#include "FolderCommands.h"
#include "support/CaseNames.h"
#include "support/FoundationTestSupport.h"
#include "support/ScratchFolder.h"
#include "support/SmallTmpfs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

using foundation_test::ReadFile;
using foundation_test::RunCapture;
using foundation_test::ScratchTest;
using foundation_test::WriteFile;

namespace
{
namespace fs = std::filesystem;

// Names a shell would split, run or take for an option.
const char* const kAwkwardNames[] = {"a b", "semi;colon", "$(touch pwned)", "quo\"te'", "-lead", "st*r?[1]"};

// python's view of an archive: after testzip, one line per member in order:
// name|size|date_time|external_attr>>16 (octal)|len(extra)|create_system
std::string ZipListing(const std::string& sZip)
{
    // testzip() reads every member and checks its CRC, returning None when all match. A damaged
    // member therefore trips the assert, python exits non-zero, and the rc check below reports it
    // with python's output.
    std::string sOut;
    const int rc = RunCapture({"python3", "-c",
                               "import sys,zipfile\n"
                               "z=zipfile.ZipFile(sys.argv[1])\n"
                               "assert z.testzip() is None\n"
                               "for i in z.infolist():\n"
                               "  print('%s|%d|%s|%o|%d|%d'%(i.filename,i.file_size,'-'.join(map(str,i.date_time)),"
                               "i.external_attr>>16,len(i.extra),i.create_system))",
                               sZip},
                              sOut);
    // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions returning
    // void. On failure the caller still gets whatever was printed, and its own comparison then
    // fails too.
    EXPECT_EQ(rc, 0) << sZip << "\n" << sOut;
    return sOut;
}

// python's names of each archive, in order, joined by "|" (one python run for all).
std::vector<std::string> ZipNamesOf(const std::vector<std::string>& zips)
{
    // The archives follow the script as plain arguments, so the output holds one line per archive
    // in the order of zips. An archive that fails its test stops the loop, and the later ones then
    // have no line.
    std::vector<std::string> argv{"python3", "-c",
                                  "import sys,zipfile\n"
                                  "for a in sys.argv[1:]:\n"
                                  "  z=zipfile.ZipFile(a)\n"
                                  "  assert z.testzip() is None\n"
                                  "  print('|'.join(z.namelist()))"};
    argv.insert(argv.end(), zips.begin(), zips.end());
    std::string sOut;
    EXPECT_EQ(RunCapture(argv, sOut), 0) << sOut;
    std::vector<std::string> lines;
    // Splits the output at its newlines without adding an empty entry after the last one. For
    // "a|b\nc\n" the first pass takes "a|b" and moves nAt to 4, the second takes "c" and moves it
    // to 6, which is the size, so the loop ends.
    size_t nAt = 0;
    while (nAt < sOut.size())
    {
        const size_t nEnd = sOut.find('\n', nAt);
        // With no newline left, nEnd is npos and the count is far larger than the text. substr
        // cuts it at the end of the string, so an unfinished last line is still kept.
        lines.push_back(sOut.substr(nAt, nEnd - nAt));
        nAt = nEnd == std::string::npos ? sOut.size() : nEnd + 1;
    }
    return lines;
}

// The names of a single archive. An empty string comes back both when python printed nothing and
// when the archive has no members; in the first case ZipNamesOf has already recorded a failure if
// python's exit code was not zero.
std::string ZipNames(const std::string& sZip)
{
    const std::vector<std::string> lines = ZipNamesOf({sZip});
    return lines.empty() ? std::string() : lines.front();
}

// Returns unzip's exit code, where 0 means that it found no error. The output is dropped, so a
// failing check shows only the code.
int UnzipTest(const std::string& sZip)
{
    std::string sOut;
    return RunCapture({"unzip", "-t", sZip}, sOut);
}

// Runs a python script with zipfile imported and the archive path as Z.
void Python(const std::string& sZip, const std::string& sScript)
{
    std::string sOut;
    // The archive path is handed over as sys.argv[1] instead of being pasted into the script, so
    // awkward characters in it need no python quoting. A failed ASSERT leaves only this helper;
    // the calling test runs on to its next check.
    ASSERT_EQ(RunCapture({"python3", "-c", "import sys,zipfile,struct\nZ=sys.argv[1]\n" + sScript, sZip}, sOut), 0)
        << sOut;
}

// An archive by python's zipfile of name, data pairs.
void MakeZip(const std::string& sZip, const std::vector<std::pair<std::string, std::string>>& entries)
{
    // Arguments after the archive path are taken in twos, name then data: a[0] and a[1] make the
    // first member, a[2] and a[3] the second. Since the data travels on the command line it cannot
    // hold a NUL byte, and Linux limits one argument to 128 KiB; the largest member built this way
    // below has 100000 bytes.
    std::vector<std::string> argv{"python3", "-c",
                                  "import sys,zipfile\n"
                                  "z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED)\n"
                                  "a=sys.argv[2:]\n"
                                  "[z.writestr(a[i],a[i+1]) for i in range(0,len(a),2)]\n"
                                  "z.close()",
                                  sZip};
    for (const auto& e : entries)
    {
        argv.push_back(e.first);
        argv.push_back(e.second);
    }
    std::string sOut;
    ASSERT_EQ(RunCapture(argv, sOut), 0) << sOut;
}

// Lists a folder's entries without descending into it. A missing folder gives an empty list,
// because the error_code form of the iterator then starts at its end instead of throwing.
// Comparing with an empty list thus accepts a folder that was never created as well as one left
// empty.
std::vector<std::string> FolderNames(const std::string& sFolder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(sFolder, ec))
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified, so the names are sorted to make comparisons with fixed lists
    // repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

// Wraps the two calls under test so that each one's standard output lands in m_sPrinted. gtest
// allows one stdout capture at a time, so a test must end its own CaptureStdout before it calls
// Compress or Extract.
class ZipArchive : public ScratchTest
{
protected:
    int Compress(const std::string& sSource, const std::string& sZip)
    {
        testing::internal::CaptureStdout();
        const int rc = CompressFile(sSource, sZip);
        m_sPrinted = testing::internal::GetCapturedStdout();
        return rc;
    }
    // The limit is a parameter so that tests can reach it with small archives; without it the
    // production limit applies.
    int Extract(const std::string& sZip, const std::string& sFolder, uint64_t ullLimit = ZIP_EXTRACT_SIZE_LIMIT)
    {
        testing::internal::CaptureStdout();
        const int rc = ExtractFile(sZip, sFolder, ullLimit);
        m_sPrinted = testing::internal::GetCapturedStdout();
        return rc;
    }
    // Holds the output of the latest Compress or Extract only. A check on the text must come
    // before the next call, which overwrites it.
    std::string m_sPrinted;
};

TEST_F(ZipArchive, CompressFileTakesEveryPathLiterally)
{
    std::vector<std::string> zips;
    std::vector<std::string> expected;
    for (const char* pszName : kAwkwardNames)
    {
        const std::string sSrc = P(std::string("in ") + pszName);
        // The one call has to create both levels, as sSrc does not exist yet either.
        ASSERT_EQ(CreateFolder(sSrc + "/deep"), 1);
        WriteFile(sSrc + "/" + pszName, "1");
        WriteFile(sSrc + "/deep/two.bin", "22");
        const std::string sZip = P(std::string(pszName) + ".zip");
        EXPECT_EQ(Compress(sSrc, sZip), 1) << pszName << m_sPrinted;
        EXPECT_NE(m_sPrinted.find("Compress file success from " + sSrc + " to " + sZip + " \n\n."), std::string::npos);
        // Stored without their folders, in path order.
        const std::string sFirst = std::string(pszName) < "deep" ? pszName : "two.bin";
        // The order comes from the paths, in which two.bin counts as deep/two.bin. "a b" sorts
        // before "deep", giving "a b|two.bin", while "semi;colon" sorts after it, giving
        // "two.bin|semi;colon".
        const std::string sSecond = sFirst == "two.bin" ? pszName : "two.bin";
        zips.push_back(sZip);
        expected.push_back(sFirst + "|" + sSecond);
        EXPECT_EQ(UnzipTest(sZip), 0);
    }
    // Compared once after the loop, so that all the archives share one python start.
    EXPECT_EQ(ZipNamesOf(zips), expected);
    // A zip file name that starts with "-" is an ordinary name.
    ASSERT_EQ(CreateFolder(P("one")), 1);
    WriteFile(P("one/one.bin"), "1");
    // The leading "-" is only visible to the callee when the archive name is relative, so the test
    // has to work from inside a folder of its own.
    const test_support::ScratchFolder cwd("fndtest");
    const std::string sOldCwd = GetCurrentFolder();
    ASSERT_EQ(chdir(cwd.Path().c_str()), 0);
    const int rc = Compress(P("one"), "-out.zip");
    // The working directory belongs to the whole process. It is put back before the result is
    // checked, so a failed compression cannot leave later tests in the wrong folder.
    ASSERT_EQ(chdir(sOldCwd.c_str()), 0);
    EXPECT_EQ(rc, 1) << m_sPrinted;
    EXPECT_EQ(ZipNames(cwd.File("-out.zip")), "one.bin");
}

TEST_F(ZipArchive, WrittenMembersCarryFixedTimesAndModesAndRerunsAreByteIdentical)
{
    ASSERT_EQ(CreateFolder(P("src/sub")), 1);
    WriteFile(P("src/b.bin"), std::string(70000, 'b'));
    WriteFile(P("src/sub/a.txt"), "a");
    WriteFile(P("src/.hidden"), "h");
    // A mode other than 0644, so that the 100644 expected for b.bin below shows that the input's
    // permissions are not copied.
    chmod(P("src/b.bin").c_str(), 0600);
    ASSERT_EQ(Compress(P("src"), P("one.zip")), 1) << m_sPrinted;
    // Another time of day and other input times give the same bytes.
    sleep(1);
    const struct timeval times[2] = {{1000000000, 0}, {1000000000, 0}};
    utimes(P("src/b.bin").c_str(), times);
    ASSERT_EQ(Compress(P("src"), P("two.zip")), 1) << m_sPrinted;
    EXPECT_EQ(ReadFile(P("one.zip")), ReadFile(P("two.zip")));
    EXPECT_EQ(UnzipTest(P("one.zip")), 0);
    // a.txt comes last because the members are ordered by path, sub/a.txt, and not by the stored
    // name. 100644 is a regular file with mode 0644, the 0 after it means no extra field, and 3 is
    // the zip format's number for Unix as the creating system. 1980-1-1 is the earliest date a zip
    // header can hold.
    EXPECT_EQ(ZipListing(P("one.zip")), ".hidden|1|1980-1-1-0-0-0|100644|0|3\n"
                                        "b.bin|70000|1980-1-1-0-0-0|100644|0|3\n"
                                        "a.txt|1|1980-1-1-0-0-0|100644|0|3\n");
}

TEST_F(ZipArchive, RunCompressCommandKeepsTheCallersOrderAndRefusesOneNameTwice)
{
    ASSERT_EQ(CreateFolder(P("x")), 1);
    WriteFile(P("a;b.bin"), "1");
    WriteFile(P("$(touch pwned).bin"), "2");
    WriteFile(P("*.bin"), "3");
    WriteFile(P("x/*.bin"), "4");
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunCompressCommand({P("a;b.bin"), P("$(touch pwned).bin"), P("*.bin")}, P("new.zip")), 1);
    std::string sOut = testing::internal::GetCapturedStdout();
    EXPECT_NE(sOut.find("Compress file to " + P("new.zip") + " successfully\n\n."), std::string::npos);
    // Sorting would have put "$(touch pwned).bin" first and "a;b.bin" last, so this result can
    // only come from keeping the caller's order.
    EXPECT_EQ(ZipNames(P("new.zip")), "a;b.bin|$(touch pwned).bin|*.bin");
    EXPECT_FALSE(FileExists(P("pwned")));

    // zip -j would refuse one stored name twice; so does this, naming both files, and the package stays.
    const std::string sBefore = ReadFile(P("new.zip"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunCompressCommand({P("*.bin"), P("x/*.bin")}, P("new.zip")), 0);
    sOut = testing::internal::GetCapturedStdout();
    EXPECT_NE(sOut.find("The files " + P("*.bin") + " and " + P("x/*.bin") + " would both be stored as *.bin"),
              std::string::npos)
        << sOut;
    EXPECT_NE(sOut.find("Compress file to " + P("new.zip") + " failed\n\n."), std::string::npos);
    EXPECT_EQ(ReadFile(P("new.zip")), sBefore);
}

TEST_F(ZipArchive, AFailureKeepsTheEarlierArchiveAndLeavesNoTemporary)
{
    WriteFile(P("old.zip"), "an older package");
    // A FIFO with no writer: a plain open for reading would wait here forever, so its type has to
    // be found out before it is opened.
    ASSERT_EQ(mkfifo(P("fifo").c_str(), 0600), 0);
    WriteFile(P("good.bin"), "g");
    // A missing folder, a missing member and a FIFO (which would block a reader) are all refused at once.
    EXPECT_EQ(Compress(P("missing"), P("old.zip")), 0);
    EXPECT_NE(m_sPrinted.find("Compress file failed from " + P("missing") + " to " + P("old.zip") + " \n."),
              std::string::npos);
    testing::internal::CaptureStdout();
    // good.bin stands first in both lists, so a usable first member must not lead to the old
    // archive being replaced.
    EXPECT_EQ(RunCompressCommand({P("good.bin"), P("absent.bin")}, P("old.zip")), 0);
    EXPECT_EQ(RunCompressCommand({P("good.bin"), P("fifo")}, P("old.zip")), 0);
    // An empty list is a failure too, and does not write an empty archive over the old one.
    EXPECT_EQ(RunCompressCommand({}, P("old.zip")), 0);
    const std::string sOut_ = testing::internal::GetCapturedStdout();
    EXPECT_NE(sOut_.find("The file " + P("absent.bin") + " for " + P("old.zip") + " is missing."), std::string::npos)
        << sOut_;
    EXPECT_NE(sOut_.find("The file " + P("fifo") + " for " + P("old.zip") + " is not a regular file."),
              std::string::npos);
    EXPECT_EQ(ReadFile(P("old.zip")), "an older package");
    // The full listing of the scratch folder is compared, so a leftover temporary file would show
    // up under whatever name it had.
    EXPECT_EQ(FolderNames(m_sDir), (std::vector<std::string>{"fifo", "good.bin", "old.zip"}));
    // A missing folder for the archive.
    testing::internal::CaptureStdout();
    EXPECT_EQ(RunCompressCommand({P("good.bin")}, P("no/such/x.zip")), 0);
    // The text is not needed, but the capture must be ended before another one can start.
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(FileExists(P("no")));
}

TEST_F(ZipArchive, ExtractFileTakesEveryPathLiterallyAndFlattensNames)
{
    // One python run writes every archive.
    std::string sScript = "for n in sys.argv[2:]:\n  z=zipfile.ZipFile(Z+'/'+n+'.zip','w')\n"
                          "  z.writestr('top.txt','T')\n  z.writestr('dir/'+n,n)\n  z.close()\n";
    // Here Z is the scratch folder and not an archive. Each further argument n becomes the archive
    // n.zip, with top.txt at the top and a member dir/n whose content is its own name.
    std::vector<std::string> argv{"python3", "-c", "import sys,zipfile\nZ=sys.argv[1]\n" + sScript, m_sDir};
    argv.insert(argv.end(), std::begin(kAwkwardNames), std::end(kAwkwardNames));
    std::string sOut;
    ASSERT_EQ(RunCapture(argv, sOut), 0) << sOut;
    for (const char* pszName : kAwkwardNames)
    {
        const std::string sZip = P(std::string(pszName) + ".zip");
        const std::string sOutDir = P(std::string("out ") + pszName);
        EXPECT_EQ(Extract(sZip, sOutDir), 1) << pszName << m_sPrinted;
        EXPECT_EQ(m_sPrinted.find("ExtractFile " + sZip + " to " + sOutDir + ".....\n\n"), 0u);
        // The closing text is 22 characters long, counting its leading newline, so this checks
        // that nothing is printed after it.
        EXPECT_EQ(m_sPrinted.substr(m_sPrinted.size() - 22), "\nExtract file success.");
        EXPECT_EQ(ReadFile(sOutDir + "/top.txt"), "T");
        // The member was stored as dir/ plus the name, and is found directly in the output folder.
        // As its content is its name, a mix-up between archives would show.
        EXPECT_EQ(ReadFile(sOutDir + "/" + pszName), pszName);
    }
    // Folder records carry nothing and are passed over.
    Python(P("dirs.zip"), "z=zipfile.ZipFile(Z,'w')\nz.writestr('d/','')\nz.writestr('d/f.bin','F')\nz.close()");
    EXPECT_EQ(Extract(P("dirs.zip"), P("dirs")), 1) << m_sPrinted;
    EXPECT_EQ(FolderNames(P("dirs")), std::vector<std::string>{"f.bin"});
}

TEST_F(ZipArchive, ExtractFileOpensOnlyTheNamedArchive)
{
    // unzip alone would read "b[1].zip" as a pattern matching b1.zip, "pkg" as pkg.zip, and a damaged
    // pkg.zip as pkg.zip.zip.
    MakeZip(P("b[1].zip"), {{"right.txt", "R"}});
    MakeZip(P("b1.zip"), {{"wrong.txt", "W"}});
    EXPECT_EQ(Extract(P("b[1].zip"), P("o1")), 1);
    EXPECT_EQ(FolderNames(P("o1")), std::vector<std::string>{"right.txt"});

    MakeZip(P("pkg.zip"), {{"p.txt", "P"}});
    EXPECT_EQ(Extract(P("pkg"), P("o2")), 0);
    EXPECT_NE(m_sPrinted.find("Extract file " + P("pkg") + " failed.\n"), std::string::npos);
    // When the archive itself is missing, not even the output folder is created.
    EXPECT_FALSE(FileExists(P("o2")));
    // A folder given in place of an archive is refused as well.
    EXPECT_EQ(Extract(m_sDir, P("o4")), 0);

    // A sound archive under the very name unzip would try next. If it were opened instead, the
    // call would succeed and cfg.ini would appear in o3.
    MakeZip(P("damaged.zip.zip"), {{"cfg.ini", "beside"}});
    // The text begins with the signature of a local file header but has no central directory
    // behind it, so a look at the first bytes alone would take it for a zip.
    WriteFile(P("damaged.zip"), "PK\x03\x04 not really");
    EXPECT_EQ(Extract(P("damaged.zip"), P("o3")), 0);
    EXPECT_NE(m_sPrinted.find("The download package " + P("damaged.zip") + " is no readable zip archive"),
              std::string::npos)
        << m_sPrinted;
    EXPECT_EQ(FolderNames(P("o3")), std::vector<std::string>{});
}

// One refused archive for the parameterized test below: how to build it, what the refusal must
// say, and whether it must come before any file is written.
struct CraftedCase
{
    const char* name;
    // Many scripts reopen the finished archive and patch its bytes, since zipfile itself writes
    // headers that agree with the data.
    const char* script;   // python with zipfile, struct and the archive path Z
    // Sizes in the text are running sums over the members. In the header-limit case the 1 byte of
    // cfg.ini and the 0x7FFFFFFF (2147483647) claimed by big.bin give 2147483648.
    const char* printed;  // a part of the refusal
    // False where the headers look sound and only reading the data shows the damage. Members
    // before the bad one may be on disk by then, so the output folder is not checked.
    bool bBeforeWriting = true;
};
std::string NameOf(const CraftedCase& c) { return c.name; }
// gtest finds this through the parameter's namespace and prints the case name in failures; without
// it the struct would be shown as raw bytes.
void PrintTo(const CraftedCase& c, std::ostream* os) { *os << c.name; }

class CraftedArchive : public ZipArchive, public ::testing::WithParamInterface<CraftedCase>
{
};

// Each refusal comes before anything is written, except the damage found while reading a member.
TEST_P(CraftedArchive, IsRefusedNamingTheArchiveAndTheMember)
{
    const CraftedCase& c = GetParam();
    Python(P("pkg.zip"), c.script);
    // The limit of 1 MiB is far above the honest sizes in these archives, so only the member with
    // the huge claimed size meets it and the other cases fail for their own reason.
    EXPECT_EQ(Extract(P("pkg.zip"), P("out"), 1 << 20), 0);
    EXPECT_NE(m_sPrinted.find(c.printed), std::string::npos) << m_sPrinted;
    EXPECT_NE(m_sPrinted.find(P("pkg.zip")), std::string::npos) << m_sPrinted;
    EXPECT_NE(m_sPrinted.find("Extract file " + P("pkg.zip") + " failed.\n"), std::string::npos);
    if (c.bBeforeWriting)
    {
        EXPECT_EQ(FolderNames(P("out")), std::vector<std::string>{});
    }
}

// A deflated member whose uncompressed size in both headers says n (a bomb's header).
#define WITH_SIZE(n)                                                                                         \
    "z=zipfile.ZipFile(Z,'w',zipfile.ZIP_DEFLATED)\nz.writestr('cfg.ini','x')\nz.writestr('big.bin','b'*100)\n" \
    "z.close()\nd=bytearray(open(Z,'rb').read())\n"                                                          \
    "for sig,off in ((b'PK\\x03\\x04',22),(b'PK\\x01\\x02',24)):\n"                                         \
    "  p=d.rfind(sig)\n  struct.pack_into('<I',d,p+off," #n ")\n"                                            \
    "open(Z,'wb').write(bytes(d))\n"

// WITH_SIZE patches the last local and central header, which belong to big.bin; the uncompressed
// size sits at byte 22 of the one and 24 of the other. With 50 the limit is respected, and the 100
// real bytes are noticed only while inflating. CorruptData turns one stored 'B' into 'C', leaving
// the size right and the CRC wrong. Truncated cuts 30 bytes, more than the 22 of the end record,
// so the directory cannot be located. Encrypted sets bit 0 of the flags in both headers. 0o120777
// is the Unix mode of a symbolic link.
INSTANTIATE_TEST_SUITE_P(
    Cases, CraftedArchive,
    ::testing::Values(
        CraftedCase{"TwoMembersOfOneFlatName",
                    "z=zipfile.ZipFile(Z,'w')\nz.writestr('a/x.bin','1')\nz.writestr('b/x.bin','2')\nz.close()",
                    "members a/x.bin and b/x.bin would both be extracted as x.bin"},
        CraftedCase{"SubFolderCfgAfterTheTopOne",
                    "z=zipfile.ZipFile(Z,'w')\nz.writestr('cfg.ini','top')\nz.writestr('a/cfg.ini','evil')\nz.close()",
                    "members cfg.ini and a/cfg.ini would both be extracted as cfg.ini"},
        CraftedCase{"SymbolicLinkMember",
                    "z=zipfile.ZipFile(Z,'w')\nz.writestr('cfg.ini','x')\ni=zipfile.ZipInfo('passwd')\n"
                    "i.create_system=3\ni.external_attr=0o120777<<16\nz.writestr(i,'/etc/passwd')\nz.close()",
                    "member passwd is not a regular file"},
        CraftedCase{"DotDotName",
                    "z=zipfile.ZipFile(Z,'w')\nz.writestr('a/..','x')\nz.close()",
                    "member a/.. has no usable file name"},
        CraftedCase{"MemberOverTheLimitByItsHeader", WITH_SIZE(0x7FFFFFFF),
                    "member big.bin brings its unpacked size to 2147483648 bytes"},
        CraftedCase{"SizeShorterThanTheData", WITH_SIZE(50), "member big.bin cannot be extracted", false},
        CraftedCase{"CorruptData",
                    "z=zipfile.ZipFile(Z,'w')\nz.writestr('cfg.ini','x')\nz.writestr('b.bin','B'*64)\nz.close()\n"
                    "d=bytearray(open(Z,'rb').read())\np=d.find(b'B'*64)\nd[p+5]=0x43\nopen(Z,'wb').write(bytes(d))",
                    "member b.bin cannot be extracted: CRC error", false},
        CraftedCase{"Truncated",
                    "z=zipfile.ZipFile(Z,'w')\nz.writestr('cfg.ini','x'*1000)\nz.close()\n"
                    "d=open(Z,'rb').read()\nopen(Z,'wb').write(d[:len(d)-30])",
                    "is no readable zip archive"},
        CraftedCase{"NotAZip", "open(Z,'wb').write(b'Rar!\\x1a\\x07\\x00 not a zip')", "is no readable zip archive"},
        CraftedCase{"Encrypted",
                    "z=zipfile.ZipFile(Z,'w')\nz.writestr('cfg.ini','x')\nz.close()\n"
                    "d=bytearray(open(Z,'rb').read())\n"
                    "for sig,off in ((b'PK\\x03\\x04',6),(b'PK\\x01\\x02',8)):\n"
                    "  p=d.find(sig)\n  d[p+off]|=1\n"
                    "open(Z,'wb').write(bytes(d))",
                    "member cfg.ini is encrypted"}),
    test_support::CaseNamer());

TEST_F(ZipArchive, TheSumOfTheSizesIsLimitedToo)
{
    MakeZip(P("pkg.zip"), {{"a.bin", std::string(600, 'a')}, {"b.bin", std::string(600, 'b')}});
    // Each member alone is under 1000 bytes; the sum passes it at the second one, 600 + 600 =
    // 1200, and that is the member named.
    EXPECT_EQ(Extract(P("pkg.zip"), P("out"), 1000), 0);
    EXPECT_NE(m_sPrinted.find("member b.bin brings its unpacked size to 1200 bytes, over the 1000 bytes allowed"),
              std::string::npos)
        << m_sPrinted;
    EXPECT_EQ(FolderNames(P("out")), std::vector<std::string>{});
    // A sum equal to the limit is still accepted.
    EXPECT_EQ(Extract(P("pkg.zip"), P("out2"), 1200), 1) << m_sPrinted;
}

// Within the limit, a folder on a file system with too little room left is refused by its free space,
// and the line says so: the free bytes, not the limit.
TEST_F(ZipArchive, TooLittleRoomIsNamedAsTheFreeSpace)
{
    // 256k is 262144 bytes. cfg.ini, a.bin and b.bin come to 200001 and would fit, while c.bin
    // raises the sum to 300001, so it is the member the refusal must name.
    test_support::SmallTmpfs disk("size=256k");
    if (!disk.Mounted())
        GTEST_SKIP() << disk.SkipReason();
    // The archive lies in the scratch folder and not on the small disk, so it takes none of the
    // room being measured.
    MakeZip(P("pkg.zip"), {{"cfg.ini", "x"},
                           {"a.bin", std::string(100000, 'a')},
                           {"b.bin", std::string(100000, 'b')},
                           {"c.bin", std::string(100000, 'c')}});
    const std::string folder = disk.Path() + "/out";
    EXPECT_EQ(Extract(P("pkg.zip"), folder), 0);
    struct statvfs vfs;
    ASSERT_EQ(statvfs(disk.Path().c_str(), &vfs), 0);
    // Blocks available to ordinary users times the fragment size. It is read after the refusal and
    // can still match the printed number because nothing was written to the disk in between.
    const unsigned long long ullFree = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
    EXPECT_NE(m_sPrinted.find("member c.bin brings its unpacked size to 300001 bytes, more than the " +
                              std::to_string(ullFree) + " bytes free in " + folder + ".\n"),
              std::string::npos)
        << m_sPrinted;
    // "allowed" is the word of the message about the size limit, so its absence shows that the
    // free space was given as the reason.
    EXPECT_EQ(m_sPrinted.find("allowed"), std::string::npos) << m_sPrinted;
    EXPECT_EQ(FolderNames(folder), std::vector<std::string>{});
}
}  // namespace
