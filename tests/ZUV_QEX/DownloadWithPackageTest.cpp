// Download with a package: a package unpacked into a record (the same wherever it was made, and again in
// the same process), the refusals that leave the record as it was, the erase-all flag of the FBF files
// (inside the unpacked container too), the command bit and the temporary root for a caller.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestProcess.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX/EntryTestSupport.h"
#include "ZUV_QEX_API.h"
#include "support/BinFileContainer.h"
#include "support/CaseNames.h"
#include "support/ScratchFolder.h"

namespace
{
using namespace entrytest;
namespace fs = std::filesystem;
using test_support::ScratchFolder;

// The record tests below expect these values, for example Command 0x11, which the C program prints
// as 17. Several cases find a line here by its exact text and replace a fixed number of
// characters, so spacing and line ends matter: "PlatFormType = 13" has to stay 17 characters long,
// 18 with its line feed.
const char kCfg[] = "[DownloadPackageCfg]\n"
                    "CfgVersion = V1.3\n"
                    "FbfSetNum = 1\n"
                    "DDRVendorTypeNum = 2\n"
                    "FlashTypeNum = 3\n"
                    "0_DDRVendorName = \n"
                    "DKBTim = DKBtim.bin\n"
                    "PlatFormType = 13\n"
                    "FlashFamilyType = 1\n"
                    "FlashPageSize=0\n"
                    "ProductionMode = 1\n"
                    "Command = 0x11\n";

// The entries a made package's container holds: the DKB TIM and image, and one FBF set of two files
// whose last (in name order) is the FBF with the device header.
std::vector<std::pair<std::string, Bytes>> GoodEntries()
{
    // The paths need not exist on this machine; they are names in the container. FBF_h.bin stands
    // before FBF0.bin on purpose: the record lists FBF0.bin first, since '0' sorts before '_', so
    // the order in the record cannot come from the container.
    return {{"/q/temp/DKBtim.bin", Bytes(60, 1)},
            {"/q/temp/Dkb.bin", Bytes(8, 2)},
            {"/q/temp/FBF_h.bin", FbfFront(0, 13, 1, 0)},
            {"/q/temp/FBF0.bin", Bytes(16, 3)}};
}

class DownloadWithPackageTest : public ::testing::Test
{
protected:
    // A package of the named members, each written from its bytes into a staging folder first.
    std::string Package(const std::string& strName, const std::vector<std::pair<std::string, std::string>>& members,
                        const std::vector<std::string>& options = {})
    {
        // Each package gets a staging folder named after it, so the cfg.ini of one does not
        // overwrite that of another in the same test. The folder stays after zipping, and the
        // symbolic link case adds a file to it.
        const std::string strStage = m_folder.MakeFolder("stage-" + strName);
        std::vector<std::string> files;
        for (const auto& m : members)
            files.push_back(m_folder.Write("stage-" + strName + "/" + m.first, m.second));
        const std::string strZip = m_folder.File(strName);
        Zip(strZip, files, options);
        return strZip;
    }
    // The package most tests start from: the container of GoodEntries beside the given cfg.ini, so
    // a test that changes only the configuration passes its own text.
    std::string Good(const std::string& strName, const std::string& strCfg = kCfg)
    {
        const Bytes container = Container(GoodEntries());
        return Package(strName, {{"cfg.ini", strCfg}, {"BinFile.bin", std::string(container.begin(), container.end())}});
    }
    // A package written by python's zipfile: the script sees z (the open archive), C (kCfg) and B (a good
    // container).
    std::string Crafted(const std::string& strName, const std::string& strScript)
    {
        // Writing members from a script allows archives that staged files cannot give, such as two
        // members in different folders that end in the same file name. The script is placed
        // between fixed lines and z.close() follows it directly, so its last line needs its own
        // line feed.
        const Bytes container = Container(GoodEntries());
        const std::string strContainer = m_folder.Write("crafted-container.bin", container);
        const std::string strZip = m_folder.File(strName);
        const ProgramResult r =
            RunArgv({"python3", "-c",
                     "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1],'w')\nC=open(sys.argv[2]).read()\n"
                     "B=open(sys.argv[3],'rb').read()\n" + strScript + "z.close()\n",
                     strZip, m_folder.Write("crafted-cfg.ini", kCfg), strContainer},
                    true);
        // A script that fails is reported with its output, but the path is still returned, so the
        // test goes on with whatever archive was written.
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return strZip;
    }
    // Runs a script that changes a finished archive in place. It sees the path as Z, and struct is
    // imported for patching binary fields.
    void Python(const std::string& strZip, const std::string& strScript)
    {
        const ProgramResult r =
            RunArgv({"python3", "-c", "import sys,struct\nZ=sys.argv[1]\n" + strScript, strZip}, true);
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
    // The folders of the engine's temporary root whose names start with the text.
    static std::vector<std::string> RootFolders(const std::string& strStart)
    {
        // A directory is listed in no particular order, so the names are sorted to let a test
        // compare the whole list. rfind with position 0 matches only at the start of a name.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(g_Engine.GetTempRoot()))
            if (entry.path().filename().string().rfind(strStart, 0) == 0)
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Takes a null path as well as a text, so the refusal of a null argument can go the same way.
    // Each run replaces m_strPrinted, so the output has to be checked before the next call.
    bool Run(const char* pszPackage, InstanceParams* pParams)
    {
        testing::internal::CaptureStdout();
        const bool bDone = DownloadWithPackage(pszPackage, pParams);
        m_strPrinted = testing::internal::GetCapturedStdout();
        return bDone;
    }
    ScratchFolder m_folder;
    std::string m_strPrinted;
};

// The record is filled beforehand with a set and the command 0x40, to show that a download
// replaces what was there: one set and exactly 0x11 remain, with no trace of either.
TEST_F(DownloadWithPackageTest, FillsTheRecordFromContainerAndCfg)
{
    OwnedRecord record;
    record.AddSet({"stale"});
    record.params.Command = 0x40;
    const std::string strPackage = Good("pkg.zip");
    ASSERT_TRUE(Run(strPackage.c_str(), &record.params)) << m_strPrinted;
    const std::string strFolder = g_Engine.GetTempRoot() + "/TmpDownloadPackage";
    // The engine remembers which folder belongs to which record, and this has to be the folder the
    // path of the container points into.
    EXPECT_EQ(g_Engine.RecordPackageOf(&record.params), strFolder);
    // The unpacking is said of the folder the package lies in after the call, with its own line feeds.
    EXPECT_NE(m_strPrinted.find("ExtractFile " + strPackage + " to " + strFolder + ".....\n\nExtract file success."),
              std::string::npos)
        << m_strPrinted;
    EXPECT_EQ(m_strPrinted.find("Extract file success.\n"), std::string::npos) << m_strPrinted;
    // Only the container's path points to a file on this machine. The DKB and FBF names below are
    // the stored names of entries inside that container.
    EXPECT_EQ(Text(record.params.BinFilePath), strFolder + "/BinFile.bin");
    EXPECT_EQ(Text(record.params.DkbTimPath), "/q/temp/DKBtim.bin");
    EXPECT_EQ(Text(record.params.DkbBinPath), "/q/temp/Dkb.bin");
    ASSERT_EQ(record.params.FbfSetList->size(), 1u);
    const FbfSetInfo& set = *record.params.FbfSetList->front();
    // The names come out in name order, not in the order GoodEntries lists them.
    EXPECT_EQ(SetNames(set), (std::vector<std::string>{"/q/temp/FBF0.bin", "/q/temp/FBF_h.bin"}));
    EXPECT_EQ(set.DDRVendorTypeNum, 2u);
    EXPECT_EQ(set.FlashTypeNum, 3u);
    // cfg.ini replaces what the device header gave; BBCS comes from the device header.
    EXPECT_EQ(record.params.PlatFormType, 13);
    // A fresh record has 5 here, so the 1 can only have come from the package.
    EXPECT_EQ(record.params.FlashFamilyType, 1);
    EXPECT_EQ(record.params.Command, 0x11u);
    EXPECT_EQ(record.params.ProductionMode, 1);
    EXPECT_EQ(record.params.BbcsEnabled, 1);
    EXPECT_EQ(record.params.CrcsEnabled, 0);
    EXPECT_EQ(record.params.BadBlocksRate, 1000000);
    // The flag is one bit of the command: 0x11 gives 1, not 17.
    EXPECT_EQ(GetCommandFlag(&record.params), 1u);
}

TEST_F(DownloadWithPackageTest, NameTestIsASubstringTestAndCfgDefaultsHold)
{
    // .zip.bak passes the name test; no PlatFormType line leaves -1 although the device header has 13.
    std::string strCfg = kCfg;
    // Erases the line with its line feed, 18 characters in all, so the rest of the configuration
    // stays well formed.
    strCfg.erase(strCfg.find("PlatFormType = 13\n"), 18);
    const std::string strZip = Good("pkg.zip", strCfg);
    const std::string strBak = strZip + ".bak";
    // The name now ends in .bak and has .zip only in its middle, and the package is still
    // accepted.
    fs::rename(strZip, strBak);
    OwnedRecord record;
    ASSERT_TRUE(Run(strBak.c_str(), &record.params)) << m_strPrinted;
    EXPECT_EQ(record.params.PlatFormType, -1);
}

struct Refusal
{
    const char* name;
    const char* printed;  // a part of the output
};
std::string NameOf(const Refusal& r) { return r.name; }
// Lets GoogleTest print a failing case by its name and not by its bytes.
void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

// Each case is one package with one thing wrong with it. The test body is the same for all of
// them, because every refusal promises the same: false, a message and an untouched record.
class DownloadWithPackageRefusal : public DownloadWithPackageTest, public ::testing::WithParamInterface<Refusal>
{
protected:
    std::string Make(const std::string& strCase)
    {
        // The good container is made for each case, and a case that is not about the container
        // uses it whole, so that the fault under test is the only one.
        const Bytes good = Container(GoodEntries());
        const std::string strGood(good.begin(), good.end());
        // The empty text is a placeholder: the test looks at the case's name and passes a null
        // pointer instead.
        if (strCase == "NullPath")
            return "";
        // File gives a path without creating the file, so the name passes as an archive name but
        // nothing is there.
        if (strCase == "MissingFile")
            return m_folder.File("absent.zip");
        if (strCase == "NotAnArchiveName")
            return m_folder.Write("pkg.tar", "x");
        if (strCase == "RarFile")
            return m_folder.Write("pkg.rar", "Rar!\x1a\x07\x00 not a zip");
        if (strCase == "ModeSixPackage")  // no CfgVersion; the page size is the BLF's text
            return Package("m6.zip", {{"cfg.ini", "[DownloadPackageCfg]\nImageNum=1\nImage_0=TIM.bin\nPlatFormType=13\n"
                                                 "FlashPageSize=NOT AVAILABLE\n"},
                                      {"BinFile.bin", ""}});
        if (strCase == "SymlinkMember")
        {
            // This first package is made only for its staged files. The link is added beside them
            // and a second archive is zipped from all three.
            Package("link.zip", {{"cfg.ini", kCfg}, {"BinFile.bin", strGood}});
            const std::string strStage = m_folder.File("stage-link.zip");
            fs::create_symlink("/etc/passwd", strStage + "/passwd");
            const std::string strZip = m_folder.File("link2.zip");
            // With this option zip stores the link itself. Without it zip would follow the link
            // and store the target's content as a regular member, which is not the case under
            // test.
            Zip(strZip, {strStage + "/cfg.ini", strStage + "/BinFile.bin", strStage + "/passwd"}, {"--symlinks"});
            return strZip;
        }
        // The folders of the members are dropped on extraction, so a/x.bin and b/x.bin would land
        // on the same file and one would silently replace the other.
        if (strCase == "TwoMembersOfOneFlatName")
            return Crafted("dup.zip", "z.writestr('cfg.ini',C)\nz.writestr('BinFile.bin',B)\n"
                                      "z.writestr('a/x.bin','1')\nz.writestr('b/x.bin','2')\n");
        // The cfg.ini in the folder says platform 2 where the top one says 13. If the later member
        // won, the record would get the settings of the wrong file.
        if (strCase == "SubFolderCfgReplacingTheTopOne")
            return Crafted("sub.zip", "z.writestr('cfg.ini',C)\nz.writestr('BinFile.bin',B)\n"
                                      "z.writestr('a/cfg.ini',C.replace('13','2'))\n");
        if (strCase == "MemberOverTheLimitByItsHeader")
        {
            // Both headers of big.bin say 0xFFFFFFF0 bytes: with cfg.ini and BinFile.bin over 4 GiB.
            const std::string strZip = Crafted("bomb.zip", "z.writestr('cfg.ini',C)\nz.writestr('BinFile.bin',B)\n"
                                                           "z.writestr('big.bin','b'*100)\nz.writestr('z.bin','b'*100)\n");
            // The unpacked size stands 22 bytes into a local header and 24 bytes into a central
            // one. For each kind the loop finds the third signature, that of big.bin, and the
            // search after it finds z.bin, so both members claim 0xFFFFFFF0 bytes. That is 16
            // below 4 GiB, so the members before big.bin push the sum over; the message is
            // expected to name big.bin, the first to cross the limit.
            Python(strZip, "d=bytearray(open(Z,'rb').read())\n"
                           "for sig,off in ((b'PK\\x03\\x04',22),(b'PK\\x01\\x02',24)):\n"
                           "  p=0\n  for i in range(3):\n    p=d.find(sig,p)+1\n"
                           "  struct.pack_into('<I',d,p-1+off,0xFFFFFFF0)\n"
                           "  p=d.find(sig,p)\n  struct.pack_into('<I',d,p+off,0xFFFFFFF0)\n"
                           "open(Z,'wb').write(bytes(d))\n");
            return strZip;
        }
        if (strCase == "TruncatedArchive")
        {
            const std::string strZip = Good("cut-archive.zip");
            const Bytes bytes = ReadBytes(strZip);
            // A zip archive without a comment ends in a 22-byte end record. Cutting 40 bytes takes
            // that record and the last 18 bytes of the central directory, so a reader can no
            // longer find the list of members.
            WriteBytes(strZip, Bytes(bytes.begin(), bytes.end() - 40));
            return strZip;
        }
        if (strCase == "NotAZip")
            return m_folder.Write("plain.zip", "not a zip at all");
        // Some unpackers try the name with .zip added when the named archive does not read. Here
        // that would quietly unpack the intact pkg.zip.zip, so the expected message has to name
        // pkg.zip as the unreadable archive.
        if (strCase == "DamagedBesideAnIntactDotZipDotZip")
        {
            Good("pkg.zip");
            fs::rename(m_folder.File("pkg.zip"), m_folder.File("pkg.zip.zip"));
            return m_folder.Write("pkg.zip", "PK\x03\x04 damaged");
        }
        if (strCase == "PlatformBeyond32Bits" || strCase == "NegativeCommand" || strCase == "NegativeImageNum")
        {
            // Each of the three puts one number out of its range: -999999999999 is below the
            // smallest 32-bit value of -2147483648, and the other two are small negative numbers
            // where none is accepted. The lengths 17 and 14 are those of the texts being replaced.
            std::string strCfg = kCfg;
            if (strCase == "PlatformBeyond32Bits")
                strCfg.replace(strCfg.find("PlatFormType = 13"), 17, "PlatFormType = -999999999999");
            else if (strCase == "NegativeCommand")
                strCfg.replace(strCfg.find("Command = 0x11"), 14, "Command = -10");
            else
                strCfg += "ImageNum=-5\n";
            return Package(strCase + ".zip", {{"cfg.ini", strCfg}, {"BinFile.bin", strGood}});
        }
        if (strCase == "OldCfgVersion")
        {
            // Only the version differs from the good configuration. The package is refused for it
            // although each other line would be accepted.
            std::string strCfg = kCfg;
            strCfg.replace(strCfg.find("V1.3"), 4, "V1.2");
            return Package("old.zip", {{"cfg.ini", strCfg}, {"BinFile.bin", strGood}});
        }
        if (strCase == "NoCfg")
            return Package("nocfg.zip", {{"BinFile.bin", strGood}});
        if (strCase == "NoBinFile")
            return Package("nobin.zip", {{"cfg.ini", kCfg}});
        // The container ends with the 4-byte size of its data, after the six position words of the
        // last entry. Cutting 9 bytes loses that size and 5 bytes of those words, so the directory
        // can no longer be read whole.
        if (strCase == "TruncatedContainer")
            return Package("cut.zip", {{"cfg.ini", kCfg}, {"BinFile.bin", strGood.substr(0, strGood.size() - 9)}});
        if (strCase == "NoFbfEntries")
        {
            // The container reads well but holds just the DKB TIM, so no FBF set could be built
            // from it.
            const Bytes dkbOnly = Container({{"/q/temp/DKBtim.bin", Bytes(60, 1)}});
            return Package("nofbf.zip", {{"cfg.ini", kCfg}, {"BinFile.bin", std::string(dkbOnly.begin(), dkbOnly.end())}});
        }
        if (strCase == "EmptyContainer")
            return Package("empty.zip", {{"cfg.ini", kCfg}, {"BinFile.bin", ""}});
        // A name in the list below without a branch here fails the test. Without this line it
        // would return an empty path, which could be refused for another reason and look like a
        // pass.
        ADD_FAILURE() << "unknown case " << strCase;
        return "";
    }
};

TEST_P(DownloadWithPackageRefusal, FalseWithItsMessageAndTheRecordAsItWas)
{
    const Refusal& c = GetParam();
    // An earlier package unpacked: its folder, which its record names, stays as it was.
    OwnedRecord earlier;
    // This record stays alive through the refused call, so its unpacked folder is in use and the
    // refused package must neither overwrite nor remove it.
    ASSERT_TRUE(Run(Good("earlier.zip").c_str(), &earlier.params)) << m_strPrinted;
    const std::string strEarlierBinFile = Text(earlier.params.BinFilePath);
    const Bytes earlierContainer = ReadBytes(strEarlierBinFile);
    const std::string strPackage = Make(c.name);
    // The record gets a set, a command and a DKB path of its own, so each check below can tell
    // "left alone" from "reset to the default".
    OwnedRecord record;
    record.AddSet({"kept.bin"});
    record.params.Command = 0x5;
    record.params.DkbTimPath = CopyParamText("kept-dkb");
    // Only the null case passes a null pointer; every other one passes the path that Make gave.
    EXPECT_FALSE(Run(std::string(c.name) == "NullPath" ? nullptr : strPackage.c_str(), &record.params));
    EXPECT_NE(m_strPrinted.find(c.printed), std::string::npos) << m_strPrinted;
    ASSERT_EQ(record.params.FbfSetList->size(), 1u);
    EXPECT_EQ(SetNames(*record.params.FbfSetList->front()), std::vector<std::string>{"kept.bin"});
    EXPECT_EQ(record.params.Command, 0x5u);
    // 4 and 5 are the defaults of a fresh record. The good configuration would have made them 13
    // and 1, so a change here means that values were written before the package was found to be
    // bad.
    EXPECT_EQ(record.params.PlatFormType, 4);
    EXPECT_EQ(record.params.FlashFamilyType, 5);
    EXPECT_EQ(Text(record.params.DkbTimPath), "kept-dkb");
    // The path of the container must not appear either, as it would name a file the refused call
    // does not keep.
    EXPECT_EQ(record.params.BinFilePath, nullptr);
    // Exactly the earlier package's folder is left. A folder with the same start of name left over
    // by the refused unpacking would make the list longer.
    EXPECT_EQ(RootFolders("TmpDownloadPackage"), std::vector<std::string>{"TmpDownloadPackage"});
    EXPECT_EQ(ReadBytes(strEarlierBinFile), earlierContainer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadWithPackageRefusal,
    ::testing::Values(
        Refusal{"NullPath", "Input Arguments error."},
        Refusal{"MissingFile", "don't exist,please check.\n"},
        Refusal{"NotAnArchiveName", "File format error,please input \".zip\" or \".rar\" compressed file.\n"},
        Refusal{"RarFile", "!\nThe package "},  // after "Extrace error from ... to ...!", what failed
        Refusal{"ModeSixPackage", "Your Download package is not match with tool ,please use new makedownloadpackage"},
        Refusal{"SymlinkMember", "link2.zip: member passwd is not a regular file."},
        Refusal{"TwoMembersOfOneFlatName", "members a/x.bin and b/x.bin would both be extracted as x.bin"},
        Refusal{"SubFolderCfgReplacingTheTopOne", "members cfg.ini and a/cfg.ini would both be extracted as cfg.ini"},
        Refusal{"MemberOverTheLimitByItsHeader", "member big.bin brings its unpacked size to "},
        Refusal{"TruncatedArchive", "is no readable zip archive"},
        Refusal{"NotAZip", "is no readable zip archive"},
        Refusal{"DamagedBesideAnIntactDotZipDotZip", "pkg.zip is no readable zip archive"},
        Refusal{"PlatformBeyond32Bits", "The value -999999999999 of PlatFormType in "},
        Refusal{"NegativeCommand", "The value -10 of Command in "},
        Refusal{"NegativeImageNum", "The value -5 of ImageNum in "},
        Refusal{"OldCfgVersion", "Your Download package is not match with tool"},
        Refusal{"NoCfg", "/TmpDownloadPackage/cfg.ini is not exist\n"},
        Refusal{"NoBinFile", "absent file \""},
        Refusal{"TruncatedContainer", "BinFile.bin"},
        Refusal{"NoFbfEntries", "holds no FBF entry"},
        Refusal{"EmptyContainer", "BinFile.bin"}),
    test_support::CaseNamer());

TEST_F(DownloadWithPackageTest, NullRecordIsRefused)
{
    // The package is a good one, so the missing record is the only reason to refuse. The output is
    // compared whole: nothing is unpacked or said before the check of the arguments.
    EXPECT_FALSE(Run(Good("pkg.zip").c_str(), nullptr));
    EXPECT_EQ(m_strPrinted, "Input Arguments error.\n");
    EXPECT_EQ(GetCommandFlag(nullptr), 0u);
}

// ---- MarkFbfDeviceFlag ----

constexpr size_t kEraseAll = 4 + 76 + 68;
// An image id in a TIM that tells the marker which images are FBFs. It is stored with its low byte
// first, hence the reversed letters.
const uint32_t kFbfd = 0x46424644;  // "FBFD"; its bytes in a file read "DFBF"

class MarkFbfDeviceFlagTest : public ::testing::Test
{
protected:
    // The files have to lie under the engine's temporary root, because a file outside it is
    // refused. The folder has a fixed name, so it is emptied first in case an aborted run left
    // something behind.
    void SetUp() override
    {
        m_strSet = g_Engine.GetTempRoot() + "/markset";
        fs::remove_all(m_strSet);
        fs::create_directories(m_strSet);
    }
    void TearDown() override { fs::remove_all(m_strSet); }
    std::string Put(const std::string& strName, const Bytes& bytes)
    {
        WriteBytes(m_strSet + "/" + strName, bytes);
        return m_strSet + "/" + strName;
    }
    // Keeps the output for the checks, as Run does for downloads, and passes the record by
    // reference because each test here has one.
    bool Mark(InstanceParams& params, bool bSet)
    {
        testing::internal::CaptureStdout();
        const bool bDone = MarkFbfDeviceFlag(&params, bSet);
        m_strPrinted = testing::internal::GetCapturedStdout();
        return bDone;
    }
    std::string m_strSet;
    std::string m_strPrinted;
};

std::string Sha256(const std::string& strPath)
{
    // sha256sum prints the digest as 64 hexadecimal digits, followed by the file's name; only the
    // digest is kept, so sums of the same content compare equal.
    return RunArgv({"sha256sum", strPath}, true).output.substr(0, 64);
}

TEST_F(MarkFbfDeviceFlagTest, SetsAndClearsTheEraseAllWordOnly)
{
    const Bytes fbf = FbfFront(0, 13, 0, 0);
    const std::string strTim = Put("TIM.bin", TimFront(0x30400, 2, 96, kFbfd));
    // The decoy starts with XFBF, one letter away from the DFBF that the id gives in a file. It is
    // named in the set before the real FBF, so a loose comparison would change it.
    const std::string strDecoy = Put("decoy.bin", Bytes{'X', 'F', 'B', 'F', 9, 9, 9, 9});
    const std::string strFbf = Put("FBF_h.bin", fbf);
    // A second copy of the same bytes that is not named in the set, kept for comparing with the
    // marked file afterwards.
    const std::string strOriginal = Put("original.bin", fbf);
    const std::string strDecoySum = Sha256(strDecoy);
    const std::string strTimSum = Sha256(strTim);
    OwnedRecord record;
    record.AddSet({strDecoy, strTim, strFbf});
    record.params.Command = 0x4;

    ASSERT_TRUE(Mark(record.params, true)) << m_strPrinted;
    // The word lies at byte 148: 4 leading bytes, the 76-byte master header and 68 bytes into the
    // device header.
    EXPECT_EQ(Get32(ReadBytes(strFbf), kEraseAll), 1u);
    // The command follows the files: bit 0 is added to the 0x4 that was there, which gives 0x5,
    // and clearing the mark below takes only that bit away again.
    EXPECT_EQ(record.params.Command, 0x5u);
    EXPECT_EQ(GetCommandFlag(&record.params), 1u);
    // Everything but the word is as it was: cmp -l lists the one differing byte, 149 (1-based), in numbers
    // alone (its plain report words the place by the locale).
    EXPECT_EQ(RunArgv({"cmp", strOriginal, strFbf}, true).exitCode, 1);
    // Each line of this listing holds the 1-based place in decimal and the two differing bytes in
    // octal. Splitting the output at blanks gives three words per differing byte, so exactly three
    // words mean exactly one changed byte: 149, 0 and 1.
    const ProgramResult all = RunArgv({"cmp", "-l", strOriginal, strFbf}, true);
    std::istringstream differences(all.output);
    std::vector<std::string> words{std::istream_iterator<std::string>(differences), std::istream_iterator<std::string>()};
    EXPECT_EQ(words, (std::vector<std::string>{std::to_string(kEraseAll + 1), "0", "1"})) << all.output;

    ASSERT_TRUE(Mark(record.params, false)) << m_strPrinted;
    // Exit code 0 means that the files are equal: clearing brings back every byte of the file, not
    // just the bit.
    EXPECT_EQ(RunArgv({"cmp", strOriginal, strFbf}, true).exitCode, 0);
    EXPECT_EQ(record.params.Command, 0x4u);
    EXPECT_EQ(Sha256(strDecoy), strDecoySum);
    EXPECT_EQ(Sha256(strTim), strTimSum);
}

// Each TIM has three image records, so a later record is found only with the right record size.
// The third starts 2 * 60 = 120 bytes after the first in version 0x30101, but 2 * 108 = 216 bytes
// after it in 0x30500.
TEST_F(MarkFbfDeviceFlagTest, RecordSizesOfTheFiveTimVersions)
{
    const struct
    {
        uint32_t version;
        uint32_t recordSize;
    } versions[] = {{0x30101, 60}, {0x30200, 64}, {0x30300, 64}, {0x30400, 96}, {0x30500, 108}};
    for (const auto& v : versions)
    {
        SCOPED_TRACE(v.version);
        const std::string strTim = Put("TIM.bin", TimFront(v.version, 3, v.recordSize, kFbfd));
        // Both files are written anew in each round. Otherwise the word set in the round before
        // would let a version that marks nothing pass.
        const std::string strFbf = Put("FBF_h.bin", FbfFront(0, 13, 0, 0));
        OwnedRecord record;
        record.AddSet({strTim, strFbf});
        ASSERT_TRUE(Mark(record.params, true)) << m_strPrinted;
        EXPECT_EQ(Get32(ReadBytes(strFbf), kEraseAll), 1u);
    }
}

// The second set has an FBF but no TIM of its own, and it is still marked. The image id read from
// the first set stays in force for the sets after it, so the order of the sets matters.
TEST_F(MarkFbfDeviceFlagTest, ImageIdCarriesOverToALaterSetWithoutTim)
{
    const std::string strTim = Put("TIM.bin", TimFront(0x30500, 1, 108, kFbfd));
    const std::string strFirst = Put("first.bin", FbfFront(0, 13, 0, 0));
    const std::string strSecond = Put("second.bin", FbfFront(0, 13, 0, 0));
    OwnedRecord record;
    record.AddSet({strTim, strFirst});
    record.AddSet({strSecond});
    ASSERT_TRUE(Mark(record.params, true)) << m_strPrinted;
    EXPECT_EQ(Get32(ReadBytes(strSecond), kEraseAll), 1u);
}

// Having nothing to mark is a success, not an error. The command stays 0 although the mark was
// asked for, so the erase-all bit is never announced for FBF files that were not changed.
TEST_F(MarkFbfDeviceFlagTest, EmptyListAndSetsWithoutTimChangeNothing)
{
    OwnedRecord empty;
    EXPECT_TRUE(Mark(empty.params, true));
    EXPECT_EQ(empty.params.Command, 0u);
    const Bytes fbf = FbfFront(0, 13, 0, 0);
    const std::string strFbf = Put("FBF_h.bin", fbf);
    OwnedRecord record;
    // The set has an FBF but neither it nor a set before it has a TIM. No image id is known, so
    // the file is left alone; the test above shows the same kind of set being marked once an id is
    // known.
    record.AddSet({strFbf});
    EXPECT_TRUE(Mark(record.params, true));
    EXPECT_EQ(ReadBytes(strFbf), fbf);
    EXPECT_EQ(record.params.Command, 0u);
}

struct MarkRefusal
{
    const char* name;
    const char* printed;
};
std::string NameOf(const MarkRefusal& r) { return r.name; }
void PrintTo(const MarkRefusal& r, std::ostream* os) { *os << r.name; }

// The cases reuse the folder and the Mark helper of the tests above; the parameter adds the case's
// name and the text expected in its output.
class MarkFbfDeviceFlagRefusal : public MarkFbfDeviceFlagTest, public ::testing::WithParamInterface<MarkRefusal>
{
};

TEST_P(MarkFbfDeviceFlagRefusal, FalseNamingTheFileAndNothingWritten)
{
    const std::string strCase = GetParam().name;
    Bytes fbf = FbfFront(0, 13, 0, 0);
    Bytes tim = TimFront(0x30400, 2, 96, kFbfd);
    std::vector<std::string> names;
    ScratchFolder outside;
    // The two files start out good and each branch spoils one. Byte 44 of the TIM holds the image
    // count: 3 records of 96 bytes after the 56-byte header need 344 bytes, but the file has 248.
    // The FBF's word at 4 + 60 places the device header far beyond the end, and 40 bytes are fewer
    // than the 80 that reach the end of the master header. Version 0x30600 is none of the five
    // known ones.
    if (strCase == "NoImages")
        tim = TimFront(0x30400, 0, 96, kFbfd);
    else if (strCase == "LastRecordPastTheEnd")
        Set32(tim, 44, 3);
    else if (strCase == "DeviceHeaderPastTheEnd")
        Set32(fbf, 4 + 60, 0x7FFFFFF0);
    else if (strCase == "MasterHeaderCut")
        fbf.resize(40);
    else if (strCase == "UnknownTimVersion")
        Set32(tim, 0, 0x30600);
    // Written only after the branches above, so the files on disk carry the damage. The cases
    // below leave the content good and change only how a file is named.
    const std::string strTim = Put("TIM.bin", tim);
    const std::string strFbf = Put("FBF_h.bin", fbf);
    names = {strTim, strFbf};
    // The path leads back to the very same TIM.bin inside the root, but a name with .. in it is
    // refused as it stands.
    if (strCase == "DotDotName")
        names = {m_strSet + "/../markset/TIM.bin", strFbf};
    else if (strCase == "Link")
    {
        // The link lies inside the root and leads to a good FBF there, and is refused all the
        // same, so a link is not followed even to a file that could be named directly.
        fs::create_symlink(strFbf, m_strSet + "/link.bin");
        names = {strTim, m_strSet + "/link.bin"};
    }
    else if (strCase == "OutsideTheRoot")
    {
        WriteBytes(outside.File("FBF_h.bin"), fbf);
        names = {strTim, outside.File("FBF_h.bin")};
    }
    else if (strCase == "Missing")
        names = {strTim, m_strSet + "/absent.bin"};
    else if (strCase == "PlainNameWithoutPackage")
        names = {strTim, "FBF_h.bin"};
    // The sums are taken after the damage and before the call, so they tell whether the refused
    // mark wrote to either file.
    const std::string strSumTim = Sha256(strTim);
    const std::string strSumFbf = Sha256(strFbf);
    // The package folder belongs to the one engine all tests share. It is saved here and put back
    // right after the call, or the tests that follow would look for plain names in the wrong
    // place.
    const std::string strSaved = g_Engine.Folders().strPackage;
    if (strCase == "PlainNameWithoutPackage")
        g_Engine.Folders().strPackage.clear();
    OwnedRecord record;
    record.AddSet(names);
    const bool bDone = Mark(record.params, true);
    g_Engine.Folders().strPackage = strSaved;
    EXPECT_FALSE(bDone);
    EXPECT_NE(m_strPrinted.find(GetParam().printed), std::string::npos) << m_strPrinted;
    EXPECT_EQ(Sha256(strTim), strSumTim);
    EXPECT_EQ(Sha256(strFbf), strSumFbf);
    // The sum above covers the FBF in the set's folder; in this case the record names another
    // copy, so that one is compared too.
    if (strCase == "OutsideTheRoot")
    {
        EXPECT_EQ(ReadBytes(outside.File("FBF_h.bin")), fbf);
    }
    // The command was 0 and the mark was asked for, so a 1 here would mean that the bit was set
    // before the files were done.
    EXPECT_EQ(record.params.Command, 0u);
}

// A damaged file is reported by its name, or by its version number in the case of the TIM. A file
// that may not or cannot be opened gives the same message whatever the reason, and the last case
// shows the plain name printed as the record holds it.
INSTANTIATE_TEST_SUITE_P(Cases, MarkFbfDeviceFlagRefusal,
                         ::testing::Values(MarkRefusal{"NoImages", "TIM.bin"},
                                           MarkRefusal{"LastRecordPastTheEnd", "TIM.bin"},
                                           MarkRefusal{"DeviceHeaderPastTheEnd", "FBF_h.bin"},
                                           MarkRefusal{"MasterHeaderCut", "FBF_h.bin"},
                                           MarkRefusal{"UnknownTimVersion", "Tim version errro.0x30600\n"},
                                           MarkRefusal{"DotDotName", "Open file failed:"},
                                           MarkRefusal{"Link", "Open file failed:"},
                                           MarkRefusal{"OutsideTheRoot", "Open file failed:"},
                                           MarkRefusal{"Missing", "Open file failed:"},
                                           MarkRefusal{"PlainNameWithoutPackage", "Open file failed:FBF_h.bin\n"}),
                         test_support::CaseNamer());

// A name without a folder is looked up in the engine's package folder, so the same two names that
// are refused without such a folder work here.
TEST_F(MarkFbfDeviceFlagTest, PlainNamesAreTakenInTheUnpackedPackageFolder)
{
    const std::string strSaved = g_Engine.Folders().strPackage;
    g_Engine.Folders().strPackage = m_strSet;
    Put("TIM.bin", TimFront(0x30400, 2, 96, kFbfd));
    const std::string strFbf = Put("FBF_h.bin", FbfFront(0, 13, 0, 0));
    OwnedRecord record;
    record.AddSet({"TIM.bin", "FBF_h.bin"});
    const bool bDone = Mark(record.params, true);
    // Put back before the assertion, since a failing ASSERT_TRUE leaves the test at once and the
    // changed folder would stay for the tests after it.
    g_Engine.Folders().strPackage = strSaved;
    ASSERT_TRUE(bDone) << m_strPrinted;
    EXPECT_EQ(Get32(ReadBytes(strFbf), kEraseAll), 1u);
}

TEST(GetTempRootFolder, NeedsRoomForTheTerminatingZero)
{
    const std::string strRoot = g_Engine.GetTempRoot();
    // The buffer is 8 bytes longer than the text and filled with '#', so a write to a place that
    // should stay untouched can be seen.
    std::vector<char> buffer(strRoot.size() + 8, '#');
    // The size equals the length of the text and leaves no room for the zero. The call has to
    // refuse and, as the next check shows, write nothing at all, not even a shortened path.
    EXPECT_FALSE(GetTempRootFolder(buffer.data(), static_cast<unsigned>(strRoot.size())));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(buffer.size(), '#'));
    EXPECT_FALSE(GetTempRootFolder(nullptr, 4096));
    // One byte more is exactly enough. The '#' after the terminating zero is checked below, to
    // show that the call stays within the size it was given.
    ASSERT_TRUE(GetTempRootFolder(buffer.data(), static_cast<unsigned>(strRoot.size() + 1)));
    EXPECT_EQ(std::string(buffer.data()), strRoot);
    EXPECT_EQ(buffer[strRoot.size() + 1], '#');
}

// A refused argument is named on a line of its own, where a bare false or 0 said nothing.
TEST(ExportedEntryArguments, EachRefusalNamesTheArgument)
{
    // Serves the case with too small a buffer: 8 bytes hold at most 7 characters and the zero,
    // fewer than the temporary root needs.
    char szBuffer[8];
    const struct
    {
        const char* name;
        // A plain function pointer is enough, as the lambdas capture nothing. The buffer is passed
        // to each of them, and those that test something else ignore it.
        bool (*call)(char*);
        const char* printed;
    } cases[] = {
        {"GetTempRootFolder without a buffer", [](char*) { return GetTempRootFolder(nullptr, 4096); },
         "GetTempRootFolder: the buffer pszBuffer is NULL.\n"},
        {"GetTempRootFolder with too small a buffer", [](char* p) { return GetTempRootFolder(p, 8); },
         "GetTempRootFolder: the buffer size uiSize 8 cannot hold the temporary root of "},
        {"GetCommandFlag without a record", [](char*) { return GetCommandFlag(nullptr) != 0; },
         "GetCommandFlag: the record pParams is NULL.\n"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(c.call(szBuffer));
        const std::string strPrinted = testing::internal::GetCapturedStdout();
        // Only the start is compared, because the second message goes on with the size that would
        // be needed. Together with the two checks below it fixes that the output is a single line
        // ending in its line feed.
        EXPECT_EQ(strPrinted.compare(0, strlen(c.printed), c.printed), 0) << strPrinted;
        EXPECT_EQ(std::count(strPrinted.begin(), strPrinted.end(), '\n'), 1) << strPrinted;
        EXPECT_EQ(strPrinted.back(), '\n');
    }
}
}  // namespace

namespace
{
// The header compiles as C and a C program linked to the library reads a record's fields.
TEST_F(DownloadWithPackageTest, CProgramLinkedToTheLibrary)
{
    const std::string strSource = ZUVQEX_SOURCE_DIR;
    // The folder is used twice in the command line: to find the library when linking, and through
    // -rpath to find it again when the program runs, without any setting in the environment.
    const std::string strLibFolder = fs::path(ZUVQEX_LIB_PATH).parent_path().string();
    const std::string strProgram = m_folder.File("cclient");
    std::vector<std::string> argv{"cc", "-std=c11", "-Wall", "-Wextra", "-Werror", "-pedantic", "-I",
                                  strSource + "/ZUV_QEX", "-I", strSource + "/rnd",
                                  strSource + "/../tests/ZUV_QEX/CClient.c", "-o", strProgram, "-L", strLibFolder,
                                  "-Wl,-rpath," + strLibFolder, "-lZUV_QEX"};
#ifdef __SANITIZE_ADDRESS__
    // A library built with the sanitizers needs their runtime first in the program.
    argv.insert(argv.begin() + 1, "-fsanitize=address,undefined");
#endif
    const ProgramResult cc = RunArgv(argv, true);
    // The program cannot be run if it was not built, so the test ends here and shows the
    // compiler's messages.
    ASSERT_EQ(cc.exitCode, 0) << cc.output;
    const std::string strPackage = Good("pkg.zip");
    // The program gets the package to unpack and the file to write its findings to. The findings
    // are read from that file, so whatever the library prints to stdout does not mix with them.
    const ProgramResult run = RunArgv({strProgram, strPackage, m_folder.File("fields.txt")}, false);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    const Bytes bytes = ReadBytes(m_folder.File("fields.txt"));
    // The added line feed lets the first line be found like all others, by a line feed before its
    // key.
    const std::string strFields = "\n" + std::string(bytes.begin(), bytes.end());
    // Gives the whole line that starts with the key. The blank after the key keeps a longer key
    // with the same start from matching, and a line that is not there gives a text no check
    // expects.
    auto line = [&](const std::string& strKey) {
        const size_t nAt = strFields.find("\n" + strKey + " ");
        return nAt == std::string::npos ? std::string("<missing>")
                                         : strFields.substr(nAt + 1, strFields.find('\n', nAt + 1) - nAt - 1);
    };
    // The defaults as C sees them, the same 4, 5 and 1000000 that the C++ tests expect. A
    // differing layout of the record between the two languages would show here as wrong numbers.
    EXPECT_EQ(line("fresh"), "fresh 4 5 0 1000000");
    EXPECT_EQ(line("make-null"), "make-null 0");
    EXPECT_EQ(line("unpacked"), "unpacked 1");
    // Platform 13 and flash family 1 from cfg.ini, then the command 0x11 printed in decimal as 17.
    EXPECT_EQ(line("fields"), "fields 13 1 17 1 1");
    EXPECT_EQ(line("dkb"), "dkb /q/temp/DKBtim.bin /q/temp/Dkb.bin");
    EXPECT_NE(line("binfile").find("/TmpDownloadPackage/BinFile.bin"), std::string::npos) << run.output;
    EXPECT_EQ(line("erase"), "erase 1");
    EXPECT_EQ(line("root"), "root 1 1");
    EXPECT_EQ(line("options"), "options 1 1");
    EXPECT_EQ(line("freed"), "freed 1");
}
}  // namespace

namespace
{
// cmake --install lays out the library and a header that C and C++ clients compile against alone.
TEST(Install, LibraryAndSelfContainedHeader)
{
    ScratchFolder prefix;
    // The install step runs in the folder the library was built in, so that folder has to be a
    // finished build.
    const std::string strBuild = fs::path(ZUVQEX_LIB_PATH).parent_path().string();
    const ProgramResult install = RunArgv({"cmake", "--install", strBuild, "--prefix", prefix.Path()}, true);
    ASSERT_EQ(install.exitCode, 0) << install.output;
    const std::string strInclude = prefix.File("include/ZUV_QEX");
    EXPECT_TRUE(fs::exists(prefix.File("bin/tarnwick")));
    std::string strLib;
    // Which library folder an install uses depends on the system, so the usual ones are tried and
    // the one that holds the library is taken.
    for (const char* pszDir : {"lib", "lib64", "lib/x86_64-linux-gnu"})
        if (fs::exists(prefix.File(std::string(pszDir) + "/libZUV_QEX.so")))
            strLib = prefix.File(pszDir);
    ASSERT_FALSE(strLib.empty()) << install.output;
    const std::string strSource = std::string(ZUVQEX_SOURCE_DIR) + "/../tests/ZUV_QEX/CClient.c";
    // Only the installed header folder is given, none of the source folders. A header that
    // includes something that was not installed would fail to compile here.
    const ProgramResult c = RunArgv({"cc", "-std=c11", "-Wall", "-Werror", "-I", strInclude, strSource, "-o",
                                     prefix.File("cclient"), "-L", strLib, "-lZUV_QEX"},
                                    true);
    EXPECT_EQ(c.exitCode, 0) << c.output;
    // The client uses std::string without including it, so the header has to bring what it needs.
    // Taking the address of GenerateTimToTemp needs its declaration but no call.
    const std::string strCpp = prefix.Write("client.cpp", "#include \"ZUV_QEX_API.h\"\n"
                                                          "int main() { InstanceParams* p = MallocInstanceParams();\n"
                                                          "  std::string a, b, c;\n"
                                                          "  (void)&GenerateTimToTemp; return FreeInstanceParams(p) ? 0 : 1; }\n");
    // Only the syntax is checked, so nothing is linked and the library need not be found.
    const ProgramResult cpp = RunArgv({"c++", "-std=c++17", "-Wall", "-Werror", "-fsyntax-only", "-I", strInclude, strCpp}, true);
    EXPECT_EQ(cpp.exitCode, 0) << cpp.output;
}
}  // namespace

namespace
{
// ---- Packages read the same wherever they were made ----

// The entries of a platform-2 package as its maker stores them: paths in the maker's temporary root.
std::vector<std::pair<std::string, Bytes>> MakersEntries(const std::string& strRoot)
{
    // The root stands in front of every name, the way a package maker on another machine would
    // have stored it. Two packages made with different roots therefore differ in their names and
    // in nothing else.
    const std::string strTemp = strRoot + "/temp/";
    return {{strTemp + "DKB_ntimheader.bin", TimFront(0x30400, 2, 96, 0x444B4249)},
            {strTemp + "Dkb.bin", Bytes(40, 2)},
            {strTemp + "FBF_Ntimheader.bin", TimFront(0x30400, 1, 96, kFbfd)},
            {strTemp + "FBF_h.bin", FbfFront(1, 2, 1, 0)},
            {strTemp + "rzn2_obmi_h.bin", Bytes(40, 3)},
            {strTemp + "rzn2_wtmi_h.bin", Bytes(24, 4)}};
}

// What a record holds after a download with a package, the maker's root taken out of every name.
std::string RecordText(const InstanceParams& params, const std::string& strRoot)
{
    // Replaces the root only at the start of a name. An empty root matches at once and puts <root>
    // in front of each name, which is harmless as long as both records compared were given the
    // same root.
    auto plain = [&](std::string strName) {
        if (strName.compare(0, strRoot.size(), strRoot) == 0)
            strName.replace(0, strRoot.size(), "<root>");
        return strName;
    };
    std::ostringstream text;
    text << "dkb " << plain(Text(params.DkbTimPath)) << " " << plain(Text(params.DkbBinPath)) << "\n";
    // The sets and their files are written in the order of the lists, so two records that hold the
    // same names in another order give different texts.
    for (const FbfSetInfo* pSet : *params.FbfSetList)
    {
        text << "set '" << pSet->DDRVendorID << "' '" << pSet->FlashInfo << "' " << pSet->DDRVendorTypeNum << " "
             << pSet->FlashTypeNum;
        for (const std::string* pName : *pSet->FbfFileList)
            text << " " << plain(*pName);
        text << "\n";
    }
    // The path of the unpacked container is written as it is. Two texts are therefore equal only
    // if both packages were unpacked into the same folder.
    text << "fields " << params.PlatFormType << " " << params.FlashFamilyType << " " << params.Command << " "
         << params.FlashPageSize << " " << params.ProductionMode << " " << params.BbcsEnabled << " "
         << params.CrcsEnabled << " " << Text(params.BinFilePath) << "\n";
    return text.str();
}

struct MakerRoot
{
    const char* name;
    const char* root;
};
std::string NameOf(const MakerRoot& r) { return r.name; }
// Prints a case by its name, as the overloads for the other parameter types do.
void PrintTo(const MakerRoot& r, std::ostream* os) { *os << r.name; }

class PackageOfAnotherRoot : public DownloadWithPackageTest, public ::testing::WithParamInterface<MakerRoot>
{
protected:
    std::string MadeUnder(const std::string& strRoot, const std::string& strZip)
    {
        // The container is the only part that knows the root; cfg.ini is the same for every maker.
        const Bytes container = Container(MakersEntries(strRoot));
        return Package(strZip, {{"cfg.ini", kCfg}, {"BinFile.bin", std::string(container.begin(), container.end())}});
    }
};

TEST_P(PackageOfAnotherRoot, ReadsBackToTheRecordOfAPlainRoot)
{
    const std::string strPlain = "/tmp/QEX-a1B2c3";
    std::string strExpected;
    {
        // Freed before the next record is filled, which then takes the same folder.
        OwnedRecord plain;
        // The plain root holds no text that also occurs in the file names, so this record serves
        // as the expected one.
        ASSERT_TRUE(Run(MadeUnder(strPlain, "plain.zip").c_str(), &plain.params)) << m_strPrinted;
        strExpected = RecordText(plain.params, strPlain);
    }
    // Makes sure that the expected text is worth comparing with: one set with both FBF files, its
    // numbers 2 and 3 taken from cfg.ini. Two equally empty records would compare equal as well.
    ASSERT_NE(strExpected.find("set '' '' 2 3 <root>/temp/FBF_Ntimheader.bin <root>/temp/FBF_h.bin"),
              std::string::npos)
        << strExpected;

    OwnedRecord other;
    ASSERT_TRUE(Run(MadeUnder(GetParam().root, "other.zip").c_str(), &other.params)) << m_strPrinted;
    // The root differs and the cases put misleading text in it, but once it is taken out the
    // records have to be the same.
    EXPECT_EQ(RecordText(other.params, GetParam().root), strExpected);
    // The names stay as stored.
    EXPECT_EQ(Text(other.params.DkbBinPath), std::string(GetParam().root) + "/temp/Dkb.bin");
}

// Each root holds text that looks like part of a file name or a key: 0x with digits, DKB_tim,
// Dkb.bin or header. Sorting entries by a search through the whole path would take every file
// under such a root for that kind, so these cases pass only if the folder part does not count.
INSTANTIATE_TEST_SUITE_P(Roots, PackageOfAnotherRoot,
                         ::testing::Values(MakerRoot{"VariantKeyInTheFolder", "/tmp/v0x00123456789abcdef/QEX-a1B2c3"},
                                           MakerRoot{"KeyInTheRandomPart", "/tmp/QEX-0x12ab"},
                                           MakerRoot{"DkbTimInTheFolder", "/tmp/DKB_timing/QEX-a1B2c3"},
                                           MakerRoot{"DkbImageInTheFolder", "/tmp/x/Dkb.bin/QEX-a1B2c3"},
                                           MakerRoot{"HeaderInTheFolder", "/tmp/headers/QEX-a1B2c3"}),
                         test_support::CaseNamer());

// ---- The same process, one package after another ----

TEST_F(DownloadWithPackageTest, ASecondAndAThirdDownloadAfterAFailureGiveTheSameRecord)
{
    // One record after another, each freed before the next: every one gets the first record's names.
    const std::string strPackage = Good("pkg.zip");
    // Kept outside the blocks, because the first record is gone by the time the third is compared
    // with it.
    std::string strFirst;
    Bytes container;
    {
        // The block ends the record's life, and with it the use of its folder, before the next
        // download starts. The text includes the container's path, so it could not be equal if the
        // next package were put elsewhere.
        OwnedRecord first;
        ASSERT_TRUE(Run(strPackage.c_str(), &first.params)) << m_strPrinted;
        strFirst = RecordText(first.params, "");
        container = ReadBytes(Text(first.params.BinFilePath));
    }
    {
        OwnedRecord second;
        ASSERT_TRUE(Run(strPackage.c_str(), &second.params)) << m_strPrinted;
        EXPECT_EQ(RecordText(second.params, ""), strFirst);
    }
    {
        OwnedRecord refused;
        // A failed download in between must leave nothing in the engine that changes the next one.
        EXPECT_FALSE(Run(m_folder.Write("bad.zip", "not a zip at all").c_str(), &refused.params));
    }
    OwnedRecord third;
    ASSERT_TRUE(Run(strPackage.c_str(), &third.params)) << m_strPrinted;
    EXPECT_EQ(RecordText(third.params, ""), strFirst);
    EXPECT_EQ(ReadBytes(Text(third.params.BinFilePath)), container);
    // No folder with this start of name may be left in the temporary root once the downloads are
    // done.
    EXPECT_EQ(RootFolders("Record."), std::vector<std::string>{});
}

// ---- Marking the FBF inside an unpacked container ----

// A package whose container holds the NTIM, the FBF and an entry right after the FBF's last byte.
class MarkInsideTheContainer : public DownloadWithPackageTest
{
protected:
    // Unpacks the entries; the record's one set names them.
    void Unpack(const std::vector<std::pair<std::string, Bytes>>& entries)
    {
        // The assertion on the next line leaves only this helper when it fails, and the test goes
        // on with an empty container path; the failure is still reported.
        const Bytes container = Container(entries);
        ASSERT_TRUE(Run(Package("mark.zip", {{"cfg.ini", kCfg},
                                             {"BinFile.bin", std::string(container.begin(), container.end())}})
                            .c_str(),
                        &m_record.params))
            << m_strPrinted;
        m_strContainer = Text(m_record.params.BinFilePath);
    }
    // Replaces the unpacked container, as a damaged package would have brought it, and names its entries.
    void Replace(const std::vector<std::pair<std::string, Bytes>>& entries)
    {
        // Writes over the file the record already points to, so the record and the engine still
        // take it for the unpacked container. The old set is emptied because its names may not be
        // in the new one.
        WriteBytes(m_strContainer, Container(entries));
        EmptyFbfSetList(m_record.params.FbfSetList);
        std::vector<std::string> names;
        for (const auto& entry : entries)
            names.push_back(entry.first);
        m_record.AddSet(names);
    }
    bool Mark(bool bSet)
    {
        testing::internal::CaptureStdout();
        const bool bDone = MarkFbfDeviceFlag(&m_record.params, bSet);
        m_strPrinted = testing::internal::GetCapturedStdout();
        return bDone;
    }
    // Reads the container back with the test's own decoder, where an empty text means no error.
    // Comparing entries by name shows what a reader would get, wherever the bytes lie in the file.
    std::map<std::string, Bytes> Entries() const
    {
        binfiledecode::Container container;
        EXPECT_EQ(binfiledecode::Read(ReadBytes(m_strContainer), container), "");
        return container.entries;
    }
    OwnedRecord m_record;
    std::string m_strContainer;
};

TEST_F(MarkInsideTheContainer, OnlyTheFbfsEraseAllWordChanges)
{
    // A recognisable pattern behind the FBF, so a write that goes past the end of the FBF would
    // change this entry.
    const Bytes after(64, 0xC3);
    Unpack({{"/q/temp/FBF_Ntimheader.bin", TimFront(0x30400, 2, 96, kFbfd)},
            {"/q/temp/FBF_h.bin", FbfFront(0, 13, 0, 0)},
            {"/q/temp/zz_after.bin", after}});
    const std::map<std::string, Bytes> before = Entries();
    ASSERT_EQ(before.size(), 3u);
    // Sets, clears and sets again: the word has to follow the last call, whatever it held before.
    for (const bool bSet : {true, false, true})
    {
        ASSERT_TRUE(Mark(bSet)) << m_strPrinted;
        std::map<std::string, Bytes> expected = before;
        // The expected map is the container as unpacked with just this word changed, so any other
        // changed byte in any entry makes the comparison fail.
        Set32(expected["/q/temp/FBF_h.bin"], kEraseAll, bSet ? 1 : 0);
        EXPECT_EQ(Entries(), expected) << "after marking " << bSet;
        // The file must not grow either. The size is worked out from a container with entries of
        // the same lengths: 248 bytes for a TIM of two records, 1884 for the FBF and 64 for the
        // last one. Their content does not matter for it.
        EXPECT_EQ(ReadBytes(m_strContainer).size(), Container({{"/q/temp/FBF_Ntimheader.bin", Bytes(56 + 2 * 96)},
                                                              {"/q/temp/FBF_h.bin", Bytes(4 + 76 + 1804)},
                                                              {"/q/temp/zz_after.bin", after}})
                                                         .size());
    }
}

// An entry read as one piece is bounded by its own size, even when the bytes it lacks follow it in the
// container: the mark is refused and the container is left as it was.
TEST_F(MarkInsideTheContainer, AnEntryShorterThanItsHeaderIsRefused)
{
    Unpack({{"/q/temp/FBF_Ntimheader.bin", TimFront(0x30400, 2, 96, kFbfd)},
            {"/q/temp/FBF_h.bin", FbfFront(0, 13, 0, 0)}});
    const Bytes tim = TimFront(0x30400, 2, 96, kFbfd);
    const Bytes fbf = FbfFront(0, 13, 0, 0);
    // Cuts the bytes in two at the given place. The first part stays under the entry's own name
    // and the second is stored in an entry of its own.
    auto split = [](const Bytes& whole, size_t nAt) {
        return std::make_pair(Bytes(whole.begin(), whole.begin() + nAt), Bytes(whole.begin() + nAt, whole.end()));
    };
    const struct
    {
        const char* name;
        // A cut equal to the full size means that this file is left whole, so each case shortens
        // only one of the two.
        size_t timCut;  // bytes the TIM entry keeps (the rest follows in the next entry)
        size_t fbfCut;
        const char* printed;
    } cases[] = {
        {"TimHeaderCut", 48, fbf.size(), "is shorter than its header"},
        {"TimRecordsCut", 56 + 96 + 2, fbf.size(), "image records do not fit the file"},
        {"MasterHeaderCut", tim.size(), 4 + 40, "is shorter than its master header"},
        {"DeviceHeaderCut", tim.size(), 4 + 76 + 1000, "its device header lies beyond the file"},
    };
    // 48 bytes do not hold the TIM's 56-byte header, and 154 hold it with one record and 2 bytes
    // of the second. 44 end inside the FBF's master header. 1080 do reach the word at 148 but not
    // the end of the device header, so the whole header has to fit and not just the word to be
    // changed.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto timParts = split(tim, c.timCut);
        const auto fbfParts = split(fbf, c.fbfCut);
        Replace({{"/q/temp/FBF_Ntimheader.bin", timParts.first},
                 {"/q/temp/FBF_h.bin", fbfParts.first},
                 {"/q/temp/zz_rest.bin", c.timCut < tim.size() ? timParts.second : fbfParts.second}});
        const Bytes before = ReadBytes(m_strContainer);
        // The package left 0x11 in the command, where the erase-all bit is already set. It is
        // cleared so that a wrongly set bit can be seen, and again in each round.
        m_record.params.Command = 0;
        EXPECT_FALSE(Mark(true));
        EXPECT_NE(m_strPrinted.find(c.printed), std::string::npos) << m_strPrinted;
        EXPECT_EQ(ReadBytes(m_strContainer), before);
        EXPECT_EQ(m_record.params.Command, 0u);
    }
}

// An entry stored as head, shared piece and tail: the bytes of the shared piece belong to another entry
// too, so a mark whose device header reaches into them is refused and the container left as it was; a
// shared piece the write does not reach (in the master header) leaves the mark possible.
TEST_F(MarkInsideTheContainer, BytesTheFbfSharesWithAnotherEntryAreNeverWritten)
{
    Unpack({{"/q/temp/FBF_Ntimheader.bin", TimFront(0x30400, 2, 96, kFbfd)},
            {"/q/temp/FBF_h.bin", FbfFront(0, 13, 0, 0)}});
    const Bytes tim = TimFront(0x30400, 2, 96, kFbfd);
    const Bytes fbf = FbfFront(0, 13, 0, 0);
    const struct
    {
        const char* name;
        // The erase-all word lies at 148, inside 100 to 200 but far from 20 to 60, which falls
        // within the master header at 4 to 80.
        uint32_t sharedFrom, sharedTo;  // the FBF's bytes the other entry holds
        bool refused;
    } cases[] = {
        {"EraseAllWordInTheSharedPiece", 100, 200, true},
        {"SharedPieceInTheMasterHeaderOnly", 20, 60, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Data: the TIM, the FBF's head, the other entry (16 bytes of its own around the shared piece), the
        // FBF's tail.
        const Bytes own(16, 0xA5);
        // The other entry is the shared piece with 16 bytes of its own on each side, so it
        // overlaps the FBF without starting or ending at the same place.
        Bytes other = own;
        other.insert(other.end(), fbf.begin() + c.sharedFrom, fbf.begin() + c.sharedTo);
        other.insert(other.end(), own.begin(), own.end());
        // For the first case the TIM fills 0 to 248, the FBF's head goes up to 348, the other
        // entry up to 480 and the FBF's tail up to 2164. The positions are noted while the data
        // grows, because the directory below needs them.
        Bytes data = tim;
        const uint32_t head = static_cast<uint32_t>(data.size());
        data.insert(data.end(), fbf.begin(), fbf.begin() + c.sharedFrom);
        const uint32_t otherAt = static_cast<uint32_t>(data.size());
        data.insert(data.end(), other.begin(), other.end());
        const uint32_t tail = static_cast<uint32_t>(data.size());
        data.insert(data.end(), fbf.begin() + c.sharedTo, fbf.end());
        const struct
        {
            std::string name;
            // Three ranges as start and end: head, shared piece and tail. In the first case the
            // FBF has 248 to 348, 364 to 464 and 480 to 2164, which is 100 + 100 + 1684 = 1884
            // bytes. An entry in one piece uses only the first and the last word and leaves the
            // four between them 0.
            uint32_t w[6];
        } directory[] = {
            {"/q/temp/FBF_Ntimheader.bin", {0, 0, 0, 0, 0, head}},
            {"/q/temp/FBF_h.bin",
             {head, otherAt, otherAt + 16, otherAt + 16 + (c.sharedTo - c.sharedFrom), tail,
              static_cast<uint32_t>(data.size())}},
            {"/q/temp/zz_other.bin", {otherAt, 0, 0, 0, 0, tail}},
        };
        // After the data come the number of entries and, for each of them, the length of the name
        // with its zero, the name, the zero and the six words. The size of the data closes the
        // file, which lets a reader find the directory from the end.
        Bytes container = data;
        Put32(container, 3);
        for (const auto& entry : directory)
        {
            Put32(container, static_cast<uint32_t>(entry.name.size() + 1));
            container.insert(container.end(), entry.name.begin(), entry.name.end());
            container.push_back(0);
            for (uint32_t w : entry.w)
                Put32(container, w);
        }
        Put32(container, static_cast<uint32_t>(data.size()));
        WriteBytes(m_strContainer, container);
        EmptyFbfSetList(m_record.params.FbfSetList);
        // The other entry is not named in the set. The marker has to notice the overlap from the
        // container's directory and not from the record.
        m_record.AddSet({"/q/temp/FBF_Ntimheader.bin", "/q/temp/FBF_h.bin"});
        const std::map<std::string, Bytes> before = Entries();
        // Checks the container made by hand before it is used. If a position were wrong the mark
        // could be refused for that reason, and the case would pass without testing the overlap.
        ASSERT_EQ(before.at("/q/temp/FBF_h.bin"), fbf) << "the fixture's FBF reads whole";
        ASSERT_EQ(before.at("/q/temp/zz_other.bin"), other);
        m_record.params.Command = 0;

        const bool bDone = Mark(true);
        if (c.refused)
        {
            EXPECT_FALSE(bDone);
            EXPECT_NE(m_strPrinted.find("Writing /q/temp/FBF_h.bin failed."), std::string::npos) << m_strPrinted;
            // Compared with the bytes that were written, so even a write that the decoder would
            // not show counts as a change.
            EXPECT_TRUE(ReadBytes(m_strContainer) == container) << "the container changed";
            EXPECT_EQ(m_record.params.Command, 0u) << "the record's erase-all bit follows the FBF";
            continue;
        }
        ASSERT_TRUE(bDone) << m_strPrinted;
        // In this case the word is in the tail, which belongs to the FBF alone. It changes there
        // and the other entry stays as it was.
        std::map<std::string, Bytes> expected = before;
        Set32(expected["/q/temp/FBF_h.bin"], kEraseAll, 1);
        EXPECT_EQ(Entries(), expected);
        EXPECT_EQ(m_record.params.Command, 1u);
    }
}
}  // namespace
