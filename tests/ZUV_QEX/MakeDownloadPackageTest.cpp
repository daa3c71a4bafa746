// Making a download package: the version gate, the prepared temp folder zipped flat with cfg.ini (read
// by unzip and by DownloadWithPackage), and the failures that leave no package behind.
#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DownloadPackage.h"
#include "FolderCommands.h"
#include "PathText.h"
#include "TestProcess.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX/EntryTestSupport.h"
#include "ZUV_QEX_API.h"
#include "support/BinFileContainer.h"
#include "support/Bytes.h"
#include "support/CaseNames.h"
#include "support/FbfDecoder.h"
#include "support/ScratchFolder.h"

namespace
{
using namespace entrytest;
namespace fs = std::filesystem;
using test_support::ScratchFolder;

// One BLF text for the version gate and the answer expected for it.
struct GateCase
{
    const char* name;
    const char* text;  // the BLF
    bool passes;
};
std::string NameOf(const GateCase& c) { return c.name; }
// GoogleTest finds this overload by argument type and prints the case's name with a failure;
// without it a struct like this is shown as raw bytes.
void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class VersionGate : public ::testing::TestWithParam<GateCase>
{
protected:
    ScratchFolder m_folder;
};

// Calls the gate directly on a BLF file, without the engine or a package.
// RefusalsBeforeTheEngineIsTouched covers the same gate as MakeDownloadPackage uses it.
TEST_P(VersionGate, VersionMustSuitTheProcessor)
{
    const std::string strBlf = m_folder.Write("x.blf", GetParam().text);
    EXPECT_EQ(BlfVersionSuitsProcessor(strBlf), GetParam().passes);
}

// Built by joining adjacent string literals, so both arguments must be literals themselves. The
// text ends inside the TIM_Configuration section; a literal put behind the macro adds keys to that
// section, as PreparationFailureIsReportedAndTheRecordReleased does.
#define GATE_BLF(version, processor) \
    "[BLF_Version]\nBlf_Version_Number = " version "\n[TIM_Configuration]\nProcessor_Type = " processor "\n"
// The table fixes three groups. QZ3440 is refused with V2.2.0, also when the name goes on as in
// QZ3440_A0, and passes with V3.0.0. QZ3210 and QZ3410 pass with no version at all. Another
// processor needs a version, and V2.1.0 is too old for it while V2.2.0 passes. The old layout,
// with spaces in its section and key names, is refused although it names QZ3410.
INSTANTIATE_TEST_SUITE_P(
    Cases, VersionGate,
    ::testing::Values(GateCase{"QZ3440WithV220", GATE_BLF("V2.2.0", "QZ3440"), false},
                      GateCase{"QZ3440WithV300", GATE_BLF("V3.0.0", "QZ3440"), true},
                      GateCase{"QZ3440InALongerName", GATE_BLF("V2.2.0", "QZ3440_A0"), false},
                      GateCase{"QZ3210WithoutVersion", "[TIM_Configuration]\nProcessor_Type = QZ3210\n", true},
                      GateCase{"QZ3410WithoutVersion", "[TIM_Configuration]\nProcessor_Type = QZ3410\n", true},
                      GateCase{"QZ3410WithV210", GATE_BLF("V2.1.0", "QZ3410"), true},
                      GateCase{"OtherWithV220", GATE_BLF("V2.2.0", "QZ1920"), true},
                      GateCase{"OtherWithV300", GATE_BLF("V3.0.0", "QZ1920"), true},
                      GateCase{"OtherWithV210", GATE_BLF("V2.1.0", "QZ1920"), false},
                      GateCase{"OtherWithoutVersion", "[TIM_Configuration]\nProcessor_Type = QZ1920\n", false},
                      GateCase{"OldLayout", "[TIM Configuration]\nProcessor Type = QZ3410\nNumber of Images = 1\n",
                               false}),
    test_support::CaseNamer());

// The tests share the global engine g_Engine, so it is reset before and after each of them. Two
// kinds of test use the fixture: those that go through Make from a BLF, and those that lay out the
// temp folder by hand and call PackDownloadPackage directly.
class MakeDownloadPackageTest : public ::testing::Test
{
protected:
    void SetUp() override { g_Engine.ResetInstance(); }
    // Packing removes the temp folder, so it is made again after the reset for whatever test uses
    // the engine next.
    void TearDown() override
    {
        g_Engine.ResetInstance();
        CreateFolder(g_Engine.Folders().strTemp);
    }
    // The library reports its refusals on standard output, so the call runs with that output
    // captured. m_strPrinted holds the text of the latest call alone; look at it before calling
    // Make again.
    bool Make(const char* pszBlf, const char* pszPackage)
    {
        testing::internal::CaptureStdout();
        const bool bDone = MakeDownloadPackage(pszBlf, pszPackage);
        m_strPrinted = testing::internal::GetCapturedStdout();
        return bDone;
    }
    // A temp folder as the download preparation leaves it: the container with one FBF set and a DKB.
    void PrepareTempFolder()
    {
        const std::string strTemp = g_Engine.Folders().strTemp;
        // Files lying in this folder become members of the zip, so leftovers of an earlier
        // preparation must go first or they would be packed too.
        fs::remove_all(strTemp);
        fs::create_directories(strTemp);
        // The entries are named by their full paths in the temp folder. FillRecord writes the same
        // three paths into the record, and the two must stay in step: packing stops when cfg.ini
        // names a file that the package does not hold.
        WriteBytes(strTemp + "/BinFile.bin", Container({{strTemp + "/DKBtim.bin", Bytes(60, 1)},
                                                        {strTemp + "/Dkb.bin", Bytes(8, 2)},
                                                        {strTemp + "/FBF_h.bin", FbfFront(1, 14, 0, 1)}}));
    }
    // Describes the container of PrepareTempFolder. The numbers set here are the ones
    // FlatZipWithCfgThatDownloadWithPackageReads expects back after a trip through cfg.ini.
    void FillRecord(OwnedRecord& record)
    {
        const std::string strTemp = g_Engine.Folders().strTemp;
        record.AddSet({strTemp + "/FBF_h.bin"});
        record.params.DkbBinPath = CopyParamText((strTemp + "/Dkb.bin").c_str());
        record.params.DkbTimPath = CopyParamText((strTemp + "/DKBtim.bin").c_str());
        record.params.PlatFormType = 14;
        record.params.FlashFamilyType = 1;
        record.params.Command = 0x5;
    }
    ScratchFolder m_folder;
    std::string m_strPrinted;
};

// Three refusals in the order they are met: a null argument, a BLF the gate turns down and a BLF
// that does not exist. The last one surfaces as a printed exception and a false return, not as an
// exception thrown at the caller.
TEST_F(MakeDownloadPackageTest, RefusalsBeforeTheEngineIsTouched)
{
    EXPECT_FALSE(Make(nullptr, "x.zip"));
    EXPECT_EQ(m_strPrinted, "Blf file name or download package name is NULL.\n");
    EXPECT_FALSE(Make("x.blf", nullptr));

    const std::string strBlf = m_folder.Write("x.blf", GATE_BLF("V2.2.0", "QZ3440"));
    const std::string strPackage = m_folder.File("p.zip");
    // A marker value: if it is still 77 after the refusal, the engine was not reset or filled
    // before the gate had decided.
    g_Engine.m_nPlatformId = 77;
    EXPECT_FALSE(Make(strBlf.c_str(), strPackage.c_str()));
    EXPECT_EQ(m_strPrinted, "Tool version is not matched with blf version.\n");
    EXPECT_EQ(g_Engine.m_nPlatformId, 77);
    EXPECT_FALSE(fs::exists(strPackage));

    EXPECT_FALSE(Make(m_folder.File("absent.blf").c_str(), strPackage.c_str()));
    EXPECT_NE(m_strPrinted.find("\nZUVQEX exception:\n"), std::string::npos) << m_strPrinted;
    EXPECT_EQ(g_Engine.m_pInstanceParams, nullptr);
}

// Packs a temp folder laid out by hand, then reads the result twice: with unzip, which knows
// nothing of the library, and with DownloadWithPackage, which must give back the record that was
// packed.
TEST_F(MakeDownloadPackageTest, FlatZipWithCfgThatDownloadWithPackageReads)
{
    PrepareTempFolder();
    OwnedRecord record;
    FillRecord(record);
    // A file already stands at the target and has to be replaced. Its text is no zip, so unzip -t
    // below would fail if any of it survived in place of the package.
    const std::string strPackage = m_folder.Write("pkg.zip", "an older package");
    testing::internal::CaptureStdout();
    const bool bPacked = PackDownloadPackage(g_Engine, record.params, strPackage);
    m_strPrinted = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bPacked) << m_strPrinted;
    // The package is the sole file in its folder, so nothing made on the way to it was left beside
    // it. The next two checks say the same of the engine's tree: the staging folder and the temp
    // folder are both gone.
    EXPECT_EQ(m_folder.Names(), (std::vector<std::string>{"pkg.zip"}));
    EXPECT_FALSE(fs::exists(g_Engine.GetTempRoot() + "/DownloadPackage"));
    EXPECT_FALSE(fs::exists(g_Engine.Folders().strTemp));

    // unzip -t unpacks the members in memory and compares their checksums, so damaged data is
    // caught as well as a bad directory.
    EXPECT_EQ(RunArgv({"unzip", "-t", strPackage}, true).exitCode, 0);
    const ProgramResult listing = RunArgv({"unzip", "-Z1", strPackage}, true);
    ASSERT_EQ(listing.exitCode, 0);
    std::istringstream lines(listing.output);
    std::vector<std::string> members{std::istream_iterator<std::string>(lines), std::istream_iterator<std::string>()};
    // The order of the members in the zip is left open, so the names are sorted before comparing.
    // Neither name has a folder in front, which is what makes the zip flat.
    std::sort(members.begin(), members.end());
    EXPECT_EQ(members, (std::vector<std::string>{"BinFile.bin", "cfg.ini"}));
    const ProgramResult cfg = RunArgv({"unzip", "-p", strPackage, "cfg.ini"}, true);
    std::istringstream cfgLines(cfg.output);
    std::string strLine;
    std::getline(cfgLines, strLine);
    EXPECT_EQ(strLine, "[DownloadPackageCfg]");
    std::getline(cfgLines, strLine);
    EXPECT_EQ(strLine, "CfgVersion = V1.3");

    OwnedRecord unpacked;
    testing::internal::CaptureStdout();
    const bool bUnpacked = DownloadWithPackage(strPackage.c_str(), &unpacked.params);
    m_strPrinted = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bUnpacked) << m_strPrinted;
    EXPECT_EQ(unpacked.params.PlatFormType, 14);
    EXPECT_EQ(unpacked.params.FlashFamilyType, 1);
    EXPECT_EQ(unpacked.params.Command, 0x5u);
    // FillRecord does not set this field, so the 1 is not one of the values it handed in.
    EXPECT_EQ(unpacked.params.CrcsEnabled, 1);
    ASSERT_EQ(unpacked.params.FbfSetList->size(), 1u);
    // Compared without cutting off folders: the names that come back must equal the ones that were
    // packed.
    EXPECT_EQ(SetNames(*unpacked.params.FbfSetList->front()), SetNames(*record.params.FbfSetList->front()));
}

TEST_F(MakeDownloadPackageTest, FailuresLeaveNoPackage)
{
    // An unknown DDR vendor stops before zipping; a package in a missing folder cannot be zipped.
    PrepareTempFolder();
    OwnedRecord record;
    FillRecord(record);
    // The message prints 0x2a, the upper byte of 0x2A04, so the vendor is looked up by that byte
    // and the lower one plays no part in the text.
    record.params.FbfSetList->front()->DDRVendorID = "0x2A04";
    const std::string strPackage = m_folder.Write("pkg.zip", "an older package");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(PackDownloadPackage(g_Engine, record.params, strPackage));
    m_strPrinted = testing::internal::GetCapturedStdout();
    EXPECT_NE(m_strPrinted.find("DDR Vendor Id 0x2a don't exist.\n"), std::string::npos) << m_strPrinted;
    EXPECT_FALSE(fs::exists(g_Engine.GetTempRoot() + "/DownloadPackage/cfg.ini"));

    // The temp folder is laid out afresh, so the second attempt does not depend on what the failed
    // first one left. The vendor id is emptied again as well, or this attempt would stop at the
    // same place before reaching the zip.
    PrepareTempFolder();
    record.params.FbfSetList->front()->DDRVendorID = "";
    const std::string strMissing = m_folder.File("no/such/folder/pkg.zip");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(PackDownloadPackage(g_Engine, record.params, strMissing));
    m_strPrinted = testing::internal::GetCapturedStdout();
    EXPECT_NE(m_strPrinted.find("Compress file failed,file name is "), std::string::npos) << m_strPrinted;
    // Packing must not create the missing folders on its own; even the topmost of them is still
    // absent.
    EXPECT_FALSE(fs::exists(m_folder.File("no")));
}

TEST_F(MakeDownloadPackageTest, PreparationFailureIsReportedAndTheRecordReleased)
{
    // A BLF that passes the gate but names no image: the preparation stops, the entry says false.
    const std::string strBlf = m_folder.Write("x.blf", GATE_BLF("V2.2.0", "QZ3410") "Number_of_Images = 0\n");
    const std::string strPackage = m_folder.File("p.zip");
    EXPECT_FALSE(Make(strBlf.c_str(), strPackage.c_str()));
    EXPECT_FALSE(fs::exists(strPackage));
    EXPECT_EQ(g_Engine.m_pInstanceParams, nullptr);
}
}  // namespace

// The full road with nothing prepared by hand: BLF and images on disk, MakeDownloadPackage,
// cfg.ini read as text, and the package read back into a record.
TEST_F(MakeDownloadPackageTest, BoardBlfToPackageAndBackIntoARecord)
{
    const std::string strBlf = m_folder.Write("board.blf", kBoardBlf);
    // The board names its images by paths relative to the BLF, so they have to lie in the same
    // folder before Make is called.
    m_folder.Write("obm.bin", Bytes(4096, 0x5A));
    m_folder.Write("app.bin", Bytes(12288, 0xA5));
    const std::string strPackage = m_folder.File("pkg.zip");
    ASSERT_TRUE(Make(strBlf.c_str(), strPackage.c_str())) << m_strPrinted;

    EXPECT_EQ(RunArgv({"unzip", "-t", strPackage}, true).exitCode, 0);
    const std::string strCfg = RunArgv({"unzip", "-p", strPackage, "cfg.ini"}, true).output;
    // The lines are matched as written, spacing included: FlashPageSize has no blanks around its
    // equals sign while the others do. The newline at the end keeps "Command = 1" from matching a
    // longer number such as 10.
    for (const char* pszLine : {"CfgVersion = V1.3\n", "FbfSetNum = 1\n", "0_DDRVendorID_EMMC_Image_0 = FBF_h.bin\n",
                                "PlatFormType = 6\n", "FlashPageSize=0\n", "Command = 1\n"})
        EXPECT_NE(strCfg.find(pszLine), std::string::npos) << pszLine << " in\n" << strCfg;

    OwnedRecord unpacked;
    testing::internal::CaptureStdout();
    const bool bUnpacked = DownloadWithPackage(strPackage.c_str(), &unpacked.params);
    m_strPrinted = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bUnpacked) << m_strPrinted;
    EXPECT_EQ(unpacked.params.PlatFormType, 6);
    EXPECT_EQ(unpacked.params.FlashFamilyType, 0);
    EXPECT_EQ(unpacked.params.Command, 0x1u);
    ASSERT_EQ(unpacked.params.FbfSetList->size(), 1u);
    // The set names the FBF file and the NTIM that describes it, both entries of the package's container.
    std::vector<std::string> names = SetNames(*unpacked.params.FbfSetList->front());
    // Keeps what follows the last slash. For a name without a slash rfind gives npos, npos + 1
    // wraps to 0, and the whole name stays.
    for (std::string& strName : names)
        strName = strName.substr(strName.rfind('/') + 1);
    std::sort(names.begin(), names.end());
    // Sorting is by byte value, where capitals come before small letters, so FBF_N stands before
    // FBF_h.
    EXPECT_EQ(names, (std::vector<std::string>{"FBF_Ntimheader.bin", "FBF_h.bin"}));
}

namespace
{
// A variant of the board BLF, described as edits to the one text that the tests share.
struct RoundTripCase
{
    const char* name;
    // Each pair replaces the first place where its old text occurs, in the text that the pairs
    // before it have left.
    std::vector<std::pair<std::string, std::string>> replacements;  // in the board BLF, in order
    // Goes to the very end of the BLF, so it needs the image list to be the last thing there. The
    // image count is not adjusted by this; a replacement has to raise it.
    const char* extraImages;                                        // appended to the image list
};
std::string NameOf(const RoundTripCase& c) { return c.name; }
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds the parameter to the existing fixture. TestWithParam would not do here,
// since it brings a second ::testing::Test base of its own.
class PackageRoundTrip : public MakeDownloadPackageTest, public ::testing::WithParamInterface<RoundTripCase>
{
};

// The FBF entry of the unpacked container (the one whose bytes after the 4-byte tag decode as an FBF)
// read by the tests' own readers; false when there is none.
bool ReadUnpackedFbf(const std::string& strContainer, const FbfSetInfo& set, std::string& strEntry,
                     fbfdecode::File& fbf, Bytes& bytes)
{
    binfiledecode::Container container;
    // The tests' readers return the text of an error, so an empty string means success.
    if (!binfiledecode::Read(ReadBytes(strContainer), container).empty())
        return false;
    // The set lists the NTIM that describes the FBF as well as the FBF itself, so the names alone
    // do not settle it. The first entry that decodes is taken.
    for (const std::string* pName : *set.FbfFileList)
    {
        const auto found = container.entries.find(*pName);
        // The size is checked first because the next step starts four bytes in; with a shorter
        // entry that iterator would lie beyond the end.
        if (found == container.entries.end() || found->second.size() < 4)
            continue;
        fbfdecode::File candidate;
        const Bytes body(found->second.begin() + 4, found->second.end());
        if (fbfdecode::Read(body, candidate).empty())
        {
            strEntry = *pName;
            fbf = candidate;
            // The bytes are returned with their 4-byte tag, while the offsets in fbf count from
            // behind it. A caller that goes from one to the other has to add 4.
            bytes = found->second;
            return true;
        }
    }
    return false;
}

// Makes a package from a variant of the board, checks the zip, unpacks it, and then switches the
// erase-all flag in the unpacked container, comparing the FBF entry byte by byte after each
// switch.
TEST_P(PackageRoundTrip, MakeUnpackAndMarkTheEraseAllFlag)
{
    std::string strText = kBoardBlf;
    for (const auto& r : GetParam().replacements)
    {
        const size_t nAt = strText.find(r.first);
        // Without this check an edit whose old text is no longer in the board BLF would go on to
        // replace with npos, which throws; here the missing text is named instead.
        ASSERT_NE(nAt, std::string::npos) << r.first;
        strText.replace(nAt, r.first.size(), r.second);
    }
    strText += GetParam().extraImages;
    const std::string strBlf = m_folder.Write("board.blf", strText);
    m_folder.Write("obm.bin", Bytes(4096, 0x5A));
    m_folder.Write("app.bin", Bytes(12288, 0xA5));
    // Written for every board, though the BLF refers to it just in the case that appends
    // kWtmImage.
    m_folder.Write("wtm.bin", Bytes(2048, 0x77));
    const std::string strPackage = m_folder.File("pkg.zip");
    ASSERT_TRUE(Make(strBlf.c_str(), strPackage.c_str())) << m_strPrinted;
    EXPECT_EQ(RunArgv({"unzip", "-t", strPackage}, true).exitCode, 0);
    // Python's zipfile is a further independent reader. testzip returns the first damaged member
    // or None, and the sorted names are printed on one line, so an assertion that fails leaves
    // output that does not match below.
    const ProgramResult python = RunArgv({"python3", "-c",
                                          "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
                                          "assert z.testzip() is None\nprint(' '.join(sorted(z.namelist())))",
                                          strPackage},
                                         true);
    EXPECT_EQ(python.output, "BinFile.bin cfg.ini\n");

    OwnedRecord record;
    testing::internal::CaptureStdout();
    const bool bUnpacked = DownloadWithPackage(strPackage.c_str(), &record.params);
    m_strPrinted = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bUnpacked) << m_strPrinted;
    ASSERT_FALSE(record.params.FbfSetList->empty());
    // The flag is changed in the file itself, so this path is read again after each change in the
    // loop below.
    const std::string strContainer = Text(record.params.BinFilePath);
    std::string strEntry;
    fbfdecode::File fbf;
    Bytes before;
    ASSERT_TRUE(ReadUnpackedFbf(strContainer, *record.params.FbfSetList->front(), strEntry, fbf, before));
    ASSERT_FALSE(fbf.devices.empty());
    EXPECT_EQ(fbf.devices.front().eraseAll, 1u);  // the board erases all

    // The board starts with the flag at 1, so clearing comes first: the value goes from 1 to 0 and
    // back to 1, and both calls have something to change. In the opposite order the first call
    // could do nothing and still pass.
    for (const bool bSet : {false, true})
    {
        testing::internal::CaptureStdout();
        const bool bMarked = MarkFbfDeviceFlag(&record.params, bSet);
        m_strPrinted = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(bMarked) << m_strPrinted;
        EXPECT_EQ(GetCommandFlag(&record.params), bSet ? 1u : 0u);
        std::string strMarked;
        fbfdecode::File marked;
        Bytes after;
        ASSERT_TRUE(ReadUnpackedFbf(strContainer, *record.params.FbfSetList->front(), strMarked, marked, after));
        EXPECT_EQ(strMarked, strEntry);
        EXPECT_EQ(marked.devices.front().eraseAll, bSet ? 1u : 0u);
        // Only the erase-all word differs.
        const size_t nWord = 4 + marked.devices.front().offset + 68;
        // Comparing the sizes first ends the test on a container of another shape before single
        // bytes are looked at.
        ASSERT_EQ(after.size(), before.size());
        Bytes expected = before;
        // One byte is enough, as the word is little-endian and goes between 0 and 1. For a device
        // at offset 100 it is byte 4 + 100 + 68 = 172 of the entry, the 4 being the tag in front
        // of the FBF. The comparison starts from the first reading, so changes also may not add up
        // over the two rounds.
        expected[nWord] = bSet ? 1 : 0;
        EXPECT_EQ(after, expected);
    }
}

// The lines of a fourth image, to be put behind the board's three. Number_of_Images must be raised
// to 4 along with it. MiroBlf and PlatformPackage::Board search this text for wtm.bin, and MiroBlf
// also for the id, the name, the address and the 4_Image_ prefix, so a change here has to keep
// those in step.
const char* const kWtmImage = R"(4_Image_Enable = 1
4_Image_Tim_Included = 1
4_Image_Image_ID = 0x57544D49
4_Image_ID_Name = WTMI
4_Image_Next_Image_ID = 0xFFFFFFFF
4_Image_Path = wtm.bin
4_Image_Flash_Entry_Address = 0x00080000
4_Image_Load_Address = 0xD1020000
4_Image_Type = RAW
4_Image_Erase_Size = 0x00020000
4_Image_Hash_Algorithm_ID = SHA-256
4_Image_Image_Size_To_Hash_in_bytes = 0xFFFFFFFF
4_Image_Partition_Number = 0
)";

// The plain NAND board, the same board on eMMC, and a board with another processor and a WTM
// image. The last one raises the image count in the same step that appends the image.
INSTANTIATE_TEST_SUITE_P(
    Boards, PackageRoundTrip,
    ::testing::Values(RoundTripCase{"Nand", {}, ""},
                      RoundTripCase{"Emmc",
                                    {{"Flash_Family = NAND", "Flash_Family = eMMC"},
                                     // the boot TIM of an eMMC board lies on partition 1
                                     {"1_Image_Partition_Number = 0", "1_Image_Partition_Number = 1"}},
                                    ""},
                      RoundTripCase{"MiroWithWtm",
                                    {{"Number_of_Images = 3", "Number_of_Images = 4"},
                                     {"Processor_Type = QZ3410", "Processor_Type = QZ3540"}},
                                    kWtmImage}),
    test_support::CaseNamer());
// The zip is complete, but a folder with content stands where it is to be renamed: the entry fails and
// nothing is left beside the folder, which keeps what it held.
TEST_F(MakeDownloadPackageTest, AFailedFinalRenameLeavesNoPartialPackage)
{
    const std::string strBlf = m_folder.Write("board.blf", kBoardBlf);
    m_folder.Write("obm.bin", Bytes(4096, 0x5A));
    m_folder.Write("app.bin", Bytes(12288, 0xA5));
    const std::string strPackage = m_folder.File("pkg.zip");
    // A file cannot be renamed onto a folder, so this makes the very last step fail after the zip
    // has been written.
    fs::create_directories(strPackage);
    WriteBytes(strPackage + "/kept.txt", Bytes(3, 0x31));
    // Taken after the images, the BLF and the folder are in place, so any difference after the
    // call is something the failed run left behind.
    const std::vector<std::string> before = m_folder.Names();

    EXPECT_FALSE(Make(strBlf.c_str(), strPackage.c_str()));
    // Two messages are expected: the one about the rename itself, and the general one that the
    // packing failed.
    EXPECT_NE(m_strPrinted.find("Rename "), std::string::npos) << m_strPrinted;
    EXPECT_NE(m_strPrinted.find("Compress file failed,file name is "), std::string::npos) << m_strPrinted;
    EXPECT_EQ(m_folder.Names(), before);
    EXPECT_TRUE(fs::is_directory(strPackage));
    EXPECT_EQ(ReadBytes(strPackage + "/kept.txt"), Bytes(3, 0x31));
    EXPECT_EQ(std::distance(fs::directory_iterator(strPackage), fs::directory_iterator()), 1);
    EXPECT_EQ(g_Engine.m_pInstanceParams, nullptr);
}
}  // namespace

namespace
{
std::string ReadText(const std::string& strPath)
{
    const Bytes bytes = ReadBytes(strPath);
    return std::string(bytes.begin(), bytes.end());
}

// The MIRO board of the round trip with a WTM image (and, when given, a TZII image) of the given files.
std::string MiroBlf(const std::string& strObm, const std::string& strWtm, const std::string& strTzii = "")
{
    std::string strText = kBoardBlf;
    // The old text has to be in the board. When it is missing, find returns npos and replace
    // throws std::out_of_range, so the test fails instead of running on an unedited BLF.
    auto replace = [&](const std::string& strOld, const std::string& strNew) {
        strText.replace(strText.find(strOld), strOld.size(), strNew);
    };
    // The count must match the images that follow: the board's 3 and the WTM make 4, and a TZII
    // image makes 5.
    replace("Number_of_Images = 3", strTzii.empty() ? "Number_of_Images = 4" : "Number_of_Images = 5");
    replace("Processor_Type = QZ3410", "Processor_Type = QZ3540");
    replace("2_Image_Path = obm.bin", "2_Image_Path = " + strObm);
    std::string strWtmLines = kWtmImage;
    // The 7 is the length of "wtm.bin", the path in kWtmImage.
    strWtmLines.replace(strWtmLines.find("wtm.bin"), 7, strWtm);
    strText += strWtmLines;
    if (!strTzii.empty())
    {
        // The TZII lines are made from the WTM lines after the WTM path has been filled in, which
        // is why the table below looks for strWtm and not for wtm.bin.
        std::string strTz = strWtmLines;
        // The search is case-sensitive, so replacing the name WTMI leaves a path such as
        // img/wtmi.bin for the third pair. The last pair moves the image to another flash address,
        // so the two do not claim the same place.
        for (const auto& r : std::vector<std::pair<std::string, std::string>>{
                 {"0x57544D49", "0x545A4949"}, {"WTMI", "TZII"}, {strWtm, strTzii}, {"0x00080000", "0x000C0000"}})
            for (size_t nAt = strTz.find(r.first); nAt != std::string::npos; nAt = strTz.find(r.first, nAt + 1))
                strTz.replace(nAt, r.first.size(), r.second);
        // Just the leading digit changes, turning 4_Image_Path into 5_Image_Path, so the keys of
        // the two images do not clash.
        for (size_t nAt = strTz.find("4_Image_"); nAt != std::string::npos; nAt = strTz.find("4_Image_", nAt + 1))
            strTz[nAt] = '5';
        strText += strTz;
    }
    return strText;
}

// The image files of a board of which two would get the same entry name in the container, and the
// refusal expected for it.
struct CollisionCase
{
    const char* name;
    const char* obm;
    const char* wtm;
    // An empty string means a board without a TZII image; MiroBlf then counts four images instead
    // of five.
    const char* tzii;
    // <dir> and <root> stand for folders known only while the test runs; the test puts the real
    // paths in before comparing.
    const char* printed;  // the refusal after "The images "
};
std::string NameOf(const CollisionCase& c) { return c.name; }
void PrintTo(const CollisionCase& c, std::ostream* os) { *os << c.name; }

class EntryCollision : public MakeDownloadPackageTest, public ::testing::WithParamInterface<CollisionCase>
{
};

// Builds the board of the case and expects the refusal to name both images with their full paths
// and the entry name they would share.
TEST_P(EntryCollision, IsRefusedAndNoPackageIsWritten)
{
    const CollisionCase& c = GetParam();
    for (const char* pszFile : {c.obm, c.wtm, c.tzii})
        if (*pszFile != '\0')
        {
            // Some cases keep their images in subfolders such as a and b, which have to exist
            // before the files are written.
            fs::create_directories(fs::path(m_folder.File(pszFile)).parent_path());
            // The filling is the first character of the path. Two images in folders a and b thus
            // differ in content, yet are still refused, because the clash is one of names.
            m_folder.Write(pszFile, Bytes(2048, static_cast<uint8_t>(pszFile[0])));
        }
    m_folder.Write("app.bin", Bytes(12288, 0xA5));
    const std::string strBlf = m_folder.Write("board.blf", MiroBlf(c.obm, c.wtm, c.tzii));
    const std::string strPackage = m_folder.File("pkg.zip");
    EXPECT_FALSE(Make(strBlf.c_str(), strPackage.c_str()));
    std::string strExpected = c.printed;
    // The 5 is the length of "<dir>", as the 6 further down is that of "<root>". The search starts
    // from the front again after each replacement and ends when no placeholder is left.
    for (size_t nAt = strExpected.find("<dir>"); nAt != std::string::npos; nAt = strExpected.find("<dir>"))
        strExpected.replace(nAt, 5, m_folder.Path());
    for (size_t nAt = strExpected.find("<root>"); nAt != std::string::npos; nAt = strExpected.find("<root>"))
        strExpected.replace(nAt, 6, g_Engine.GetTempRoot() + "/Record.1");  // the package's own tree
    EXPECT_NE(m_strPrinted.find("The images " + strExpected), std::string::npos) << m_strPrinted;
    EXPECT_FALSE(fs::exists(strPackage));
}

// An entry is named after the file without its folder and extension, with _h.bin added:
// img/wtmi.bin and img/wtmi.img both become wtmi_h.bin, and a WTM called FBF.bin meets the
// FBF_h.bin that the run makes itself. The DKB TIM shows that the path printed and the entry name
// can differ: DKB_ntimheader.bin is stored as DKB_timheader_h.bin.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryCollision,
    ::testing::Values(
        CollisionCase{"WtmNamedLikeTheFbf", "obm.bin", "FBF.bin", "", "FBFD <root>/temp/FBF_h.bin and WTMI <dir>/FBF.bin would both be stored as FBF_h.bin."},
        CollisionCase{"TziiBesideTheWtmOfOneName", "obm.bin", "img/wtmi.bin", "img/wtmi.img",
                      "WTMI <dir>/img/wtmi.bin and TZII <dir>/img/wtmi.img would both be stored as wtmi_h.bin."},
        CollisionCase{"WtmNamedLikeTheDkbTim", "obm.bin", "DKB_timheader.bin", "",
                      "TIMH <root>/temp/DKB_ntimheader.bin and WTMI <dir>/DKB_timheader.bin would both be stored as "
                      "DKB_timheader_h.bin."},
        CollisionCase{"ObmAndWtmOfOneName", "a/boot.bin", "b/boot.bin", "",
                      "OBMI <dir>/a/boot.bin and WTMI <dir>/b/boot.bin would both be stored as boot_h.bin."}),
    test_support::CaseNamer());

// Tries 11 targets: three input files in three spellings each, and two places inside the temporary
// root. Each must be refused with the message, and the inputs must keep their bytes.
TEST_F(MakeDownloadPackageTest, NeverWritesOverAnInputOrIntoTheTemporaryRoot)
{
    const std::string strBlf = m_folder.Write("board.blf", kBoardBlf);
    const std::string strObm = m_folder.Write("obm.bin", Bytes(4096, 0x5A));
    // The board's TIMH image has this path. It is given known content here, so that a write to it
    // would show.
    const std::string strTim = m_folder.Write("TIM.bin", Bytes(1696, 0x11));
    m_folder.Write("app.bin", Bytes(12288, 0xA5));
    // The folder x has to exist, since the system resolves x/../board.blf through it.
    fs::create_directories(m_folder.File("x"));
    fs::create_directories(m_folder.File("links"));
    std::vector<std::string> packages;
    for (const char* name : {"board.blf", "obm.bin", "TIM.bin"})
    {
        // A hard link is the same file under an unrelated path. Comparing path texts cannot find
        // that, not even after they are normalized; the files themselves have to be compared.
        fs::create_hard_link(m_folder.File(name), m_folder.File(std::string("links/") + name));
        for (const char* spelling : {"", "x/../", "links/"})
            packages.push_back(m_folder.File(std::string(spelling) + name));
    }
    const std::string strRoot = g_Engine.GetTempRoot();
    packages.push_back(strRoot + "/DownloadPackage/pkg.zip");
    packages.push_back(strRoot + "/pkg.zip");
    const std::string strBlfBefore = ReadText(strBlf);
    for (const std::string& strPackage : packages)
    {
        SCOPED_TRACE(strPackage);
        // Made again in each round, so the target's folder exists and the refusal cannot come from
        // a missing folder.
        fs::create_directories(strRoot + "/DownloadPackage");
        EXPECT_FALSE(Make(strBlf.c_str(), strPackage.c_str()));
        EXPECT_NE(m_strPrinted.find("The download package " + strPackage + " would overwrite an input of this run."),
                  std::string::npos)
            << m_strPrinted;
        EXPECT_EQ(ReadText(strBlf), strBlfBefore);
        EXPECT_EQ(ReadBytes(strObm), Bytes(4096, 0x5A));
        EXPECT_EQ(ReadBytes(strTim), Bytes(1696, 0x11));
        // rfind with position 0 matches at the front alone, so this asks whether a name starts
        // with .zq-. No such file may be left beside the inputs.
        for (const auto& entry : fs::directory_iterator(m_folder.Path()))
            EXPECT_NE(entry.path().filename().string().rfind(".zq-", 0), 0u) << entry.path();
    }
    EXPECT_FALSE(fs::exists(strRoot + "/pkg.zip"));
}

TEST_F(MakeDownloadPackageTest, AMissingEnabledImageStopsThePackage)
{
    const std::string strBlf = m_folder.Write("board.blf", kBoardBlf);
    m_folder.Write("obm.bin", Bytes(4096, 0x5A));
    // The link's target does not exist. The name app.bin does appear in the folder, so the image
    // counts as missing only when the check follows the link.
    fs::create_symlink(m_folder.File("gone.bin"), m_folder.File("app.bin"));
    const std::string strPackage = m_folder.File("pkg.zip");
    EXPECT_FALSE(Make(strBlf.c_str(), strPackage.c_str()));
    EXPECT_NE(m_strPrinted.find("The image OSLO " + m_folder.File("app.bin") +
                                " is enabled in the BLF but its file is missing: no FBF is made without it."),
              std::string::npos)
        << m_strPrinted;
    EXPECT_FALSE(fs::exists(strPackage));
}

// An eMMC board whose TIMH image is on partition 0: no TIM list takes it, so no TIM is built, and its empty
// stand-in is not packed as the boot TIM.
TEST_F(MakeDownloadPackageTest, ATimhImageNoTimTakesStopsThePackage)
{
    std::string text = kBoardBlf;
    // The 19 is the length of "Flash_Family = NAND". The Emmc board of the round trip also moves
    // the TIMH image to partition 1; that second edit is left out here on purpose, and its absence
    // is what has to be reported.
    text.replace(text.find("Flash_Family = NAND"), 19, "Flash_Family = eMMC");
    const std::string strBlf = m_folder.Write("board.blf", text);
    m_folder.Write("obm.bin", Bytes(4096, 0x5A));
    m_folder.Write("app.bin", Bytes(12288, 0xA5));
    const std::string strPackage = m_folder.File("pkg.zip");
    EXPECT_FALSE(Make(strBlf.c_str(), strPackage.c_str()));
    EXPECT_NE(m_strPrinted.find("No TIM is built for the TIMH image " + m_folder.File("TIM.bin") +
                                ": it is on partition 0 of an eMMC board"),
              std::string::npos)
        << m_strPrinted;
    EXPECT_FALSE(fs::exists(strPackage));
}

// Trusted, the TIM and the boot loader it includes must both be enabled or both disabled: with the boot
// loader disabled the preparation stops at that check and no package is made, while the same BLF with
// both enabled gives one. An HSM signs these TIMs: the BLF skips the TIM builder, and the DKB TIM header
// made outside lies beside the TIM.
TEST_F(MakeDownloadPackageTest, TrustedBlfWithADisabledTimIncludedImageMakesNoPackage)
{
    // The whole folder is copied because the BLF refers to its images by relative paths, and
    // because the test adds a file and writes edited BLFs beside them.
    fs::copy(std::string(TEST_DATA_DIR) + "/blf", m_folder.Path(), fs::copy_options::recursive);
    WriteBytes(m_folder.File("images/DKB_timheader.bin"), TimFront(0x30400, 1, 96, 0x54494D48));
    const std::string strTrusted = test_support::ReadFileText(m_folder.File("trusted.blf"));
    for (const bool bObmEnabled : {true, false})
    {
        SCOPED_TRACE(bObmEnabled);
        // Each round starts from the unedited text, so the edits of the first do not reach the
        // second.
        std::string strText = strTrusted;
        // The first two edits are the same in both rounds. The third replaces the text with itself
        // when the boot loader stays enabled, so both rounds go through the same steps.
        for (const auto& edit : {std::make_pair("Blf_Version_Number = V2.2.0", "Blf_Version_Number = V3.0.0"),
                                 std::make_pair("SkipTimBuilder = 0", "SkipTimBuilder = 1"),
                                 std::make_pair("2_Image_Enable = 1", bObmEnabled ? "2_Image_Enable = 1"
                                                                                  : "2_Image_Enable = 0")})
        {
            const size_t at = strText.find(edit.first);
            ASSERT_NE(at, std::string::npos) << edit.first;
            strText.replace(at, std::string(edit.first).size(), edit.second);
        }
        const std::string strBlf = m_folder.Write("signed_by_hsm.blf", strText);
        const std::string strPackage = m_folder.File(bObmEnabled ? "enabled.zip" : "disabled.zip");
        // With both enabled the run passes that check and reaches the TIMs: the test data's tim.bin is no
        // TIM at all, which the device would refuse on a trusted board, so no package is made either (a
        // package of TIMs an HSM signed is made in PackedTims, which also refuses an unsigned DKB TIM).
        const bool bMade = Make(strBlf.c_str(), strPackage.c_str());
        EXPECT_FALSE(bMade) << m_strPrinted;
        EXPECT_FALSE(fs::exists(strPackage));
        // Comparing the outcome of the search with the flag checks both directions: this message
        // must appear with the boot loader disabled and be absent with it enabled. The next check
        // is its mirror image, so each round has to stop at its own place.
        EXPECT_EQ(m_strPrinted.find(" should have same enable/disable staus since they have same tim include "
                                    "property") != std::string::npos,
                  !bObmEnabled)
            << m_strPrinted;
        EXPECT_EQ(m_strPrinted.find("The boot TIM " + m_folder.File("images/tim.bin") + " is 16 bytes long, no TIM.") !=
                      std::string::npos,
                  bObmEnabled)
            << m_strPrinted;
        EXPECT_EQ(g_Engine.m_pInstanceParams, nullptr);
    }
}
}  // namespace

namespace
{
// One board of each platform road the fixtures reach, made into a package and prepared through ReadBLF:
// every file name that the package's cfg.ini gives is an entry of its BinFile.bin (by the entry's file
// name) or a member of its zip, and the record's header paths are entries of the container it names.
struct PlatformCase
{
    const char* name;
    const char* processor;
    // The number that cfg.ini must give as PlatFormType for this processor.
    int platform;
    bool wtm;            // with a WTM image
    const char* flash;   // Flash_Family
};
std::string NameOf(const PlatformCase& c) { return c.name; }
void PrintTo(const PlatformCase& c, std::ostream* os) { *os << c.name; }

class PlatformPackage : public MakeDownloadPackageTest, public ::testing::WithParamInterface<PlatformCase>
{
protected:
    // Writes the BLF and its images and returns the BLF's path. It also fills m_obm, so it must
    // run before WithId is used.
    std::string Board()
    {
        const PlatformCase& c = GetParam();
        std::string strText = kBoardBlf;
        auto replace = [&](const std::string& strOld, const std::string& strNew) {
            strText.replace(strText.find(strOld), strOld.size(), strNew);
        };
        replace("Processor_Type = QZ3410", std::string("Processor_Type = ") + c.processor);
        replace("Flash_Family = NAND", std::string("Flash_Family = ") + c.flash);
        if (std::string(c.flash) == "eMMC")
            replace("1_Image_Partition_Number = 0", "1_Image_Partition_Number = 1");  // the boot partition
        // The file gets a name of its own so that the entry made from it, rzn2_obmi_h.bin, can be
        // told apart from the other names in cfg.ini.
        replace("2_Image_Path = obm.bin", "2_Image_Path = rzn2_obmi.bin");
        if (c.wtm)
        {
            replace("Number_of_Images = 3", "Number_of_Images = 4");
            std::string strWtm = kWtmImage;
            strWtm.replace(strWtm.find("wtm.bin"), 7, "rzn2_wtmi.bin");
            strText += strWtm;
        }
        m_obm = Bytes(4096, 0x5A);
        // The bytes change from one position to the next: 7, 38, 69 and so on, 255 at index 8 and,
        // cut to 8 bits, 30 at index 9. With a constant filling, an entry whose content had
        // slipped by a few bytes would look the same.
        for (size_t i = 0; i < m_obm.size(); ++i)
            m_obm[i] = static_cast<uint8_t>(i * 31 + 7);
        m_folder.Write("rzn2_obmi.bin", m_obm);
        m_folder.Write("rzn2_wtmi.bin", Bytes(2048, 0x77));
        m_folder.Write("app.bin", Bytes(12288, 0xA5));
        return m_folder.Write("board.blf", strText);
    }
    // The image id word in front of the OBM image, as the container holds it.
    Bytes WithId(const char* pszIdBytes) const
    {
        // Takes exactly four bytes, so the argument must have at least that many. The result is
        // the id followed by the whole OBM image, 4100 bytes here.
        Bytes bytes(pszIdBytes, pszIdBytes + 4);
        bytes.insert(bytes.end(), m_obm.begin(), m_obm.end());
        return bytes;
    }
    Bytes m_obm;
};

std::string FileNameOf(const std::string& strPath) { return strPath.substr(strPath.rfind('/') + 1); }

// The "key = value" lines of a cfg.ini whose key names a file.
std::vector<std::pair<std::string, std::string>> CfgFileNames(const std::string& strCfg)
{
    std::vector<std::pair<std::string, std::string>> names;
    std::istringstream lines(strCfg);
    std::string strLine;
    while (std::getline(lines, strLine))
    {
        // Splitting at the first equals sign and trimming the blanks around it reads both styles
        // found in cfg.ini, "Command = 1" and "FlashPageSize=0". Lines without an equals sign,
        // such as the section header, are passed over.
        const size_t nEquals = strLine.find('=');
        if (nEquals == std::string::npos)
            continue;
        std::string strKey = strLine.substr(0, nEquals);
        std::string strValue = strLine.substr(nEquals + 1);
        strKey.erase(strKey.find_last_not_of(' ') + 1);
        strValue.erase(0, strValue.find_first_not_of(' ') == std::string::npos ? strValue.size()
                                                                                 : strValue.find_first_not_of(' '));
        // Image keys carry numbers, as in 0_DDRVendorID_EMMC_Image_0, so they are recognized by a
        // part of the key; the other file keys must match as a whole.
        const bool bImage = strKey.find("_Image_") != std::string::npos;
        for (const char* pszKey : {"DKBTim", "DKBbin", "OBMFile", "WTMFile", "TZIIFile"})
            if (strKey == pszKey || bImage)
            {
                names.emplace_back(strKey, strValue);
                // An image key satisfies the condition for the first of the five names already.
                // Leaving the loop here keeps it from being added five times.
                break;
            }
    }
    return names;
}

// Follows the names of cfg.ini into the unzipped package, then prepares the same BLF through
// ReadBLF and follows the record's paths into its container.
TEST_P(PlatformPackage, EveryNameOfTheCfgIsAnEntryOrAMemberAndTheObmHeaderIsKept)
{
    const PlatformCase& c = GetParam();
    const std::string strBlf = Board();
    const std::string strPackage = m_folder.File("pkg.zip");
    ASSERT_TRUE(Make(strBlf.c_str(), strPackage.c_str())) << m_strPrinted;

    const std::string strUnzipped = m_folder.MakeFolder("unzipped");
    ASSERT_EQ(RunArgv({"unzip", "-q", strPackage, "-d", strUnzipped}, true).exitCode, 0);
    const std::string strCfg = test_support::ReadFileText(strUnzipped + "/cfg.ini");
    binfiledecode::Container container;
    ASSERT_EQ(binfiledecode::Read(ReadBytes(strUnzipped + "/BinFile.bin"), container), "");
    // The container's entries are named by full paths while cfg.ini gives bare file names, so the
    // entries are keyed by file name for the lookup.
    std::map<std::string, Bytes> entries;  // by file name
    for (const auto& entry : container.entries)
        entries[FileNameOf(entry.first)] = entry.second;
    const auto names = CfgFileNames(strCfg);
    // Without this check the loop below would pass on a cfg.ini in which no file name was found.
    EXPECT_NE(names.size(), 0u) << strCfg;
    for (const auto& name : names)
    {
        // A name with an empty value fails here too: no entry has that name, and the path is then
        // the folder itself, which is no regular file.
        EXPECT_TRUE(entries.count(name.second) != 0 || fs::is_regular_file(strUnzipped + "/" + name.second))
            << name.first << " = " << name.second << " is neither an entry nor a member\n"
            << strCfg;
    }
    EXPECT_NE(strCfg.find("PlatFormType = " + std::to_string(c.platform) + "\n"), std::string::npos) << strCfg;

    // The DKB image on every platform; on platform 2 the OBM header beside it, each with its own id.
    ASSERT_EQ(entries.count("Dkb.bin"), 1u) << strCfg;
    // The DKB image is the OBM image with another id in front. On platform 2 the container holds
    // the same image twice, and comparing the ids shows that neither copy has taken the place of
    // the other.
    EXPECT_EQ(entries["Dkb.bin"], WithId("IBKD"));
    // Checks both directions: platform 2 must name an OBM file in cfg.ini, and the other platforms
    // must not.
    EXPECT_EQ(strCfg.find("OBMFile = ") != std::string::npos, c.platform == 2) << strCfg;
    if (c.platform == 2)
    {
        EXPECT_NE(strCfg.find("OBMFile = rzn2_obmi_h.bin\n"), std::string::npos) << strCfg;
        ASSERT_EQ(entries.count("rzn2_obmi_h.bin"), 1u);
        EXPECT_EQ(entries["rzn2_obmi_h.bin"], WithId("IMBO"));
    }

    // The ReadBLF road: the record's header paths are entries of the container the record names.
    InstanceParams* pParams = MallocInstanceParams();
    testing::internal::CaptureStdout();
    const bool bRead = ReadBLF(pParams, strBlf.c_str());
    m_strPrinted = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bRead) << m_strPrinted;
    binfiledecode::Container prepared;
    EXPECT_EQ(binfiledecode::Read(ReadBytes(Text(pParams->BinFilePath)), prepared), "");
    const std::string strObm = Text(pParams->ObmFilePath);
    if (c.platform == 2)
    {
        // Here the record's full path is the key, unlike above: the entries must be found under
        // the very text that the record holds.
        ASSERT_EQ(prepared.entries.count(strObm), 1u) << strObm;
        EXPECT_EQ(prepared.entries[strObm], WithId("IMBO"));
    }
    for (const char* pszPath : {pParams->DkbTimPath, pParams->DkbBinPath})
    {
        EXPECT_EQ(prepared.entries.count(Text(pszPath)), 1u) << Text(pszPath);
    }
    if (c.wtm)
    {
        EXPECT_EQ(prepared.entries.count(Text(pParams->WtmFilePath)), 1u) << Text(pParams->WtmFilePath);
    }
    for (const FbfSetInfo* pSet : *pParams->FbfSetList)
        for (const std::string* pName : *pSet->FbfFileList)
        {
            EXPECT_EQ(prepared.entries.count(*pName), 1u) << *pName;
        }
    FreeInstanceParams(pParams);
}

// Platform 2 appears with and without a WTM image, as it is the one with an OBM entry of its own;
// platform 6 appears on both kinds of flash.
INSTANTIATE_TEST_SUITE_P(Boards, PlatformPackage,
                         ::testing::Values(PlatformCase{"Vorna", "QZ3410", 6, false, "NAND"},
                                           PlatformCase{"VornaEmmc", "QZ3410", 6, false, "eMMC"},
                                           PlatformCase{"MiroWithWtm", "QZ3540", 10, true, "NAND"},
                                           PlatformCase{"Rzn2", "QZ620", 2, false, "NAND"},
                                           PlatformCase{"Rzn2WithWtm", "QZ620", 2, true, "NAND"}),
                         test_support::CaseNamer());

// The last check before zipping: a name that cfg.ini gives but the package does not hold stops it.
TEST_F(MakeDownloadPackageTest, ACfgNameThePackageDoesNotHoldStopsIt)
{
    PrepareTempFolder();
    OwnedRecord record;
    FillRecord(record);
    // Platform 2 is the one whose cfg.ini names the OBM file, so this setting brings the path of
    // the next line into the check.
    record.params.PlatFormType = 2;
    record.params.ObmFilePath = CopyParamText((g_Engine.Folders().strTemp + "/obm_h.bin").c_str());
    const std::string strPackage = m_folder.File("pkg.zip");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(PackDownloadPackage(g_Engine, record.params, strPackage));
    m_strPrinted = testing::internal::GetCapturedStdout();
    // The message gives the bare file name obm_h.bin, although the record holds a full path.
    EXPECT_NE(m_strPrinted.find("The package's cfg.ini names OBMFile = obm_h.bin, which is neither an entry of its "
                                "BinFile.bin nor a file of the package: no package is made.\n"),
              std::string::npos)
        << m_strPrinted;
    EXPECT_FALSE(fs::exists(strPackage));
    EXPECT_EQ(m_folder.Names(), std::vector<std::string>{});

    // A file of the package folder is a member, and so it counts.
    PrepareTempFolder();
    // The record stays as it was and the container still has no such entry. This file alone makes
    // the difference: it is zipped beside BinFile.bin, and the name in cfg.ini then has something
    // to refer to.
    WriteBytes(g_Engine.Folders().strTemp + "/obm_h.bin", Bytes(8, 9));
    testing::internal::CaptureStdout();
    const bool bPacked = PackDownloadPackage(g_Engine, record.params, strPackage);
    m_strPrinted = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(bPacked) << m_strPrinted;
    EXPECT_TRUE(fs::exists(strPackage));
}
}  // namespace
