// Temp-folder entries and the process-wide options: the TIM header, DKB and TZII files of
// GenerateTimToTemp, the results it assigns, and its failures.
#include "TempFolderEntries.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "FolderCommands.h"
#include "TestProcess.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX/EntryTestSupport.h"
#include "ZUV_QEX_API.h"
#include "support/CaseNames.h"
#include "support/DeadClaims.h"
#include "support/ScratchFolder.h"

namespace
{
using namespace entrytest;
namespace fs = std::filesystem;
using test_support::ScratchFolder;


// The engine is one object shared by the whole process, so the fixture resets it on both sides of
// each test. Each test gets a fresh scratch folder with three small images. The three result
// strings start from a known text, which lets a test tell "not assigned" from "assigned".
class GenerateTimToTempTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_Engine.ResetInstance();
        m_folder.Write("tim.bin", "");
        // The length is passed explicitly: 16 characters of text plus three control bytes make 19.
        // The size checks on DKB.bin count on it.
        m_folder.Write("obm.bin", std::string("OBM image bytes \x01\x02\x03", 19));
        // This payload is 19 characters long as well, so TZII.bin is expected to have the same
        // size as DKB.bin, 4 + 19 = 23 bytes.
        m_folder.Write("tzii.bin", "TZII image payload.");
        // A marker value. A test that still finds it after a call knows that GenerateTimToTemp
        // left that string alone.
        m_strTim = m_strDkb = m_strTzii = "caller's";
    }
    void TearDown() override
    {
        g_Engine.ResetInstance();
        // One test puts a non-empty folder in the place of DKB.bin. remove_all clears a folder as
        // well as a file, and without it that folder would block the tests that run later in the
        // same process.
        fs::remove_all(g_Engine.GetTempRoot() + "/temp/DKB.bin");
    }
    // Writes the images' lines to x.blf, replacing the BLF of an earlier Run in the same test, and
    // calls the entry with the three member strings. Standard output is captured during the call,
    // so m_strPrinted holds the text of the latest run both for message checks and for explaining
    // a failed assertion.
    bool Run(const std::vector<ImageLine>& images)
    {
        const std::string strBlf = m_folder.Write("x.blf", BlfText(images));
        testing::internal::CaptureStdout();
        const bool bDone = GenerateTimToTemp(strBlf, m_strTim, m_strDkb, m_strTzii);
        m_strPrinted = testing::internal::GetCapturedStdout();
        return bDone;
    }
    // Only composes the path from the engine's current root. The file need not exist, which the
    // checks for absent files use.
    std::string Temp(const char* pszName) const { return g_Engine.GetTempRoot() + "/temp/" + pszName; }
    ScratchFolder m_folder;
    std::string m_strTim, m_strDkb, m_strTzii, m_strPrinted;
};

// The success case with one image of each kind. Each assigned path is compared with the expected
// temp path, then the file behind it is compared with its source.
TEST_F(GenerateTimToTempTest, LeavesTheThreeFilesAndNamesThem)
{
    ASSERT_TRUE(Run({kTimh, kObmi, kTzii})) << m_strPrinted;
    EXPECT_EQ(m_strTim, Temp("TimHeader.bin"));
    EXPECT_EQ(m_strDkb, Temp("DKB.bin"));
    EXPECT_EQ(m_strTzii, Temp("TZII.bin"));
    // The TIM that GenerateTim wrote (the tool's own TIM image lies in AbsBlfTemp).
    EXPECT_EQ(RunArgv({"cmp", g_Engine.GetAbsBlfTempFolder() + "/tim.bin", m_strTim}, true).exitCode, 0);
    const Bytes timh = ReadBytes(m_strTim);
    // Stops the test when the header is too short, before Get32 reads at offset 4.
    ASSERT_GE(timh.size(), 56u);
    EXPECT_EQ(Get32(timh, 4), 0x54494D48u);
    const Bytes dkb = ReadBytes(m_strDkb);
    // Four bytes are put before the 19 image bytes, which gives 23. The check must be an ASSERT
    // and come first, because the next line takes an iterator four bytes into the data.
    ASSERT_EQ(dkb.size(), 4u + 19u);
    EXPECT_EQ(Bytes(dkb.begin(), dkb.begin() + 4), (Bytes{0x49, 0x42, 0x4B, 0x44}));
    // cmp skips 4 bytes of DKB.bin and none of obm.bin, so exit code 0 means that what follows the
    // four leading bytes is the image unchanged.
    EXPECT_EQ(RunArgv({"cmp", "-i", "4:0", m_strDkb, m_folder.File("obm.bin")}, true).exitCode, 0);
    const Bytes tzii = ReadBytes(m_strTzii);
    EXPECT_EQ(Bytes(tzii.begin(), tzii.begin() + 4), (Bytes{0x49, 0x49, 0x5A, 0x54}));
    EXPECT_EQ(RunArgv({"cmp", "-i", "4:0", m_strTzii, m_folder.File("tzii.bin")}, true).exitCode, 0);
    EXPECT_EQ(tzii.size(), 4u + 19u);
}

// A host's earlier call that failed leaves nothing this call reads: a preparation from a given FBF file
// that is not there stops before it resets the engine.
TEST_F(GenerateTimToTempTest, BuildsAfterAPreparationFromAGivenFbfFailed)
{
    const std::string strBlf = m_folder.Write("given.blf", BlfText({kTimh, kObmi}));
    InstanceParams* pParams = MallocInstanceParams();
    testing::internal::CaptureStdout();
    // The same BLF path serves for both BLF arguments. The only obstacle is absent.bin, which is
    // never written, so the 0 expected below comes from the given FBF file.
    const int nGiven = PrepareDownloadWithFBF(pParams, strBlf.c_str(), strBlf.c_str(), m_folder.File("absent.bin").c_str());
    const std::string strGiven = testing::internal::GetCapturedStdout();
    // Freed before the assertion, since a failing ASSERT leaves the test at once and would skip
    // the release.
    FreeInstanceParams(pParams);
    ASSERT_EQ(nGiven, 0) << strGiven;
    ASSERT_TRUE(Run({kTimh, kObmi})) << m_strPrinted;
    EXPECT_EQ(m_strTim, Temp("TimHeader.bin"));
    EXPECT_GT(fs::file_size(Temp("TimHeader.bin")), 56u);
}

// A hot-fix patch named by a relative path is the one beside the BLF, whatever BLF the call before read.
TEST_F(GenerateTimToTempTest, TakesTheHotfixPatchBesideItsBlfAfterAnotherBoardsPreparation)
{
    // Makes a folder holding a complete board: copies of the three images, a BLF, and a patch of
    // 64 equal bytes. Both boards name their patch by the same relative path, patch.bin, so only
    // the folder it is looked up in decides whether the A bytes or the B bytes are used.
    const auto board = [&](const std::string& strName, char cPatch) {
        const std::string strFolder = m_folder.MakeFolder(strName);
        for (const char* pszFile : {"tim.bin", "obm.bin", "tzii.bin"})
            fs::copy_file(m_folder.File(pszFile), strFolder + "/" + pszFile);
        std::string strText = BlfText({kTimh, kObmi});
        // The 12 replaced characters are exactly "[Image_List]". The inserted text ends with that
        // same header, so the reserved-data section lands just before the image list and the list
        // stays intact.
        strText.replace(strText.find("[Image_List]"), 12,
                        "[Reserved_Data]\nHTFX\nHTFX_PATH = patch.bin\nEnd_HTFX\n[End_Reserved_Data]\n[Image_List]");
        WriteBytes(strFolder + "/patch.bin", Bytes(64, static_cast<uint8_t>(cPatch)));
        WriteBytes(strFolder + "/board.blf", Bytes(strText.begin(), strText.end()));
        return strFolder + "/board.blf";
    };
    const std::string strFirst = board("first", 'A'), strSecond = board("second", 'B');
    InstanceParams* pParams = MallocInstanceParams();
    testing::internal::CaptureStdout();
    // Reads the first board so that the engine has handled another folder before the second board
    // is built. No reset comes in between, since a reset here would hide a folder carried over
    // from the first BLF.
    const bool bRead = ReadBLF(pParams, strFirst.c_str());
    const std::string strRead = testing::internal::GetCapturedStdout();
    FreeInstanceParams(pParams);
    ASSERT_TRUE(bRead) << strRead;
    testing::internal::CaptureStdout();
    const bool bDone = GenerateTimToTemp(strSecond, m_strTim, m_strDkb, m_strTzii);
    m_strPrinted = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bDone) << m_strPrinted;
    const Bytes tim = ReadBytes(Temp("TimHeader.bin"));
    // Looks for 64 equal bytes in a row anywhere in the header, so the test does not depend on
    // where the patch is placed.
    const auto holds = [&](char c) {
        const Bytes patch(64, static_cast<uint8_t>(c));
        return std::search(tim.begin(), tim.end(), patch.begin(), patch.end()) != tim.end();
    };
    // Both checks are needed. Without this one, a header that holds no patch at all would pass the
    // check for A.
    EXPECT_TRUE(holds('B')) << m_strPrinted;
    EXPECT_FALSE(holds('A'));
}

TEST_F(GenerateTimToTempTest, OnlyTheKindsPresentAreAssigned)
{
    // An OBMI outside the TIMH's TIM (included type 2) is passed over.
    ImageLine obmOther = kObmi;
    obmOther.timIncluded = 2;
    // The temp folder outlives a single test, so files of an earlier test may still lie here. They
    // are removed first, otherwise the checks for absent files below could fail on leftovers.
    // Removing a file that is not there is no error.
    fs::remove(Temp("DKB.bin"));
    fs::remove(Temp("TZII.bin"));
    ASSERT_TRUE(Run({kTimh, obmOther})) << m_strPrinted;
    EXPECT_EQ(m_strTim, Temp("TimHeader.bin"));
    // The header was built and named while these two strings keep the caller's text. A kind
    // without an included image is skipped, and the call still succeeds.
    EXPECT_EQ(m_strDkb, "caller's");
    EXPECT_EQ(m_strTzii, "caller's");
    EXPECT_FALSE(fs::exists(Temp("DKB.bin")));
    EXPECT_FALSE(fs::exists(Temp("TZII.bin")));
}

// Goes through four failures in one test, in an order that matters: each step sets up its own
// obstacle and first clears the one before it. After each failure the strings must still hold the
// marker, even when only one of the three files could not be made.
TEST_F(GenerateTimToTempTest, FailuresAssignNothing)
{
    const std::string strAbsent = m_folder.File("absent.blf");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(GenerateTimToTemp(strAbsent, m_strTim, m_strDkb, m_strTzii));
    m_strPrinted = testing::internal::GetCapturedStdout();
    // The text is matched from the exception heading to the closing blank line, so the wording,
    // the spaces before line ends and the system's reason are all fixed by this test.
    EXPECT_NE(m_strPrinted.find("\nZUVQEX exception:\nProcessBLF failed for some enable image is not exist \nThe BLF "
                                "file " + strAbsent + " cannot be read: No such file or directory; no image was looked at.\n\n"),
              std::string::npos)
        << m_strPrinted;
    EXPECT_EQ(m_strTim, "caller's");

    // A missing OBM image passes the BLF processing with a warning, then fails its prepend.
    fs::remove(m_folder.File("obm.bin"));
    EXPECT_FALSE(Run({kTimh, kObmi}));
    EXPECT_NE(m_strPrinted.find("Could not open " + m_folder.File("obm.bin")), std::string::npos) << m_strPrinted;
    EXPECT_EQ(m_strTim, "caller's");
    EXPECT_EQ(m_strDkb, "caller's");

    // A DKB target that cannot be replaced.
    m_folder.Write("obm.bin", "OBM");
    // A DKB.bin of an earlier test may be a plain file, and a folder cannot be created over it, so
    // the path is cleared first.
    fs::remove_all(Temp("DKB.bin"));
    // The inner folder makes DKB.bin a non-empty folder, which neither opening for writing nor a
    // plain removal can get past.
    fs::create_directories(Temp("DKB.bin") + "/occupied");
    EXPECT_FALSE(Run({kTimh, kObmi}));
    // The obstacle concerns the DKB alone, yet the TIM path is not handed out either: the caller
    // gets the results together or not at all.
    EXPECT_EQ(m_strTim, "caller's");
    EXPECT_EQ(m_strDkb, "caller's");
    EXPECT_NE(m_strPrinted.find("DKB.bin"), std::string::npos) << m_strPrinted;

    // An eMMC board whose TIMH image is on partition 0: no TIM is built, and its empty stand-in is no
    // TimHeader.bin.
    fs::remove_all(Temp("DKB.bin"));
    std::string text = BlfText({kTimh, kObmi});
    // "Flash_Family = NAND" is 19 characters long, so the replacement swaps the whole setting and
    // leaves the rest of its line as it was.
    text.replace(text.find("Flash_Family = NAND"), 19, "Flash_Family = eMMC");
    text += "1_Image_Partition_Number = 0\n";
    const std::string strEmmc = m_folder.Write("emmc.blf", text);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(GenerateTimToTemp(strEmmc, m_strTim, m_strDkb, m_strTzii));
    m_strPrinted = testing::internal::GetCapturedStdout();
    EXPECT_NE(m_strPrinted.find("No TIM is built for the TIMH image " + m_folder.File("tim.bin") +
                                ": it is on partition 0 of an eMMC board"),
              std::string::npos)
        << m_strPrinted;
    EXPECT_EQ(m_strTim, "caller's");
    EXPECT_EQ(m_strDkb, "caller's");
}

// The options are process-wide settings, not part of the state that a reset clears. Both entries
// return true whichever value they are given, so the result says nothing about the setting itself.
TEST(OptionEntries, SurviveTheResetAndAreAlwaysTrue)
{
    EXPECT_TRUE(EnableVendorTimFiles(false));
    EXPECT_TRUE(SetTimIncludedCheckOption(1));
    g_Engine.ResetInstance();
    // The stored flag has the opposite sense of the argument: enabling with false stores 1, and
    // enabling with true stores 0.
    EXPECT_EQ(g_Engine.m_bVendorTimDisabled, 1);
    EXPECT_EQ(g_Engine.m_nTimIncludedCheck, 1);
    // Besides testing the other value, this and the next call put both options at 0 for the tests
    // that follow in the process.
    EXPECT_TRUE(EnableVendorTimFiles(true));
    EXPECT_TRUE(SetTimIncludedCheckOption(0));
    EXPECT_EQ(g_Engine.m_bVendorTimDisabled, 0);
    EXPECT_EQ(g_Engine.m_nTimIncludedCheck, 0);
}
}  // namespace

namespace
{
// ---- PrepareFbfFilesForDownload: which targets are replaced, and the replacement itself ----

struct TargetCase
{
    // The name does two jobs: it labels the case in the test output and selects the branch in
    // MakeTarget. A renamed case needs the same change there, or it falls through to a target path
    // with nothing made at it.
    const char* name;
    bool replaced;
    // Part of the expected refusal line. Accepted cases leave it empty, and since an empty string
    // is found in any text, the check on the output then passes by itself.
    const char* printed;
};
std::string NameOf(const TargetCase& c) { return c.name; }
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class PrepareFbfTarget : public ::testing::TestWithParam<TargetCase>
{
protected:
    // The target of the case, made in base (a scratch folder); the BLF lies in m_blfFolder.
    std::string MakeTarget(const std::string& strCase, const ScratchFolder& base)
    {
        const std::string strTarget = base.File("target");
        // What counts as an earlier result: a folder of regular files only, with BinFile.bin among
        // them. Several refused cases start from this and add one thing, so that the refusal can
        // have only that one cause.
        auto earlier = [&]() {
            base.MakeFolder("target");
            base.Write("target/BinFile.bin", "old container");
            base.Write("target/FBF_h.bin", "old fbf");
        };
        if (strCase == "Absent" || strCase == "AbsentOnAnotherFileSystem")
            return strTarget;
        if (strCase == "EarlierResult" || strCase == "EarlierResultOnAnotherFileSystem")
            earlier();
        else if (strCase == "File")
            base.Write("target", "a file");
        else if (strCase == "Link")
        {
            // The link leads to a folder that would itself be accepted. The link's path is
            // returned, so the refusal concerns the link and not what it points to.
            earlier();
            fs::create_symlink(strTarget, base.File("link"));
            return base.File("link");
        }
        else if (strCase == "SubFolder")
        {
            earlier();
            base.MakeFolder("target/inner");
        }
        else if (strCase == "NoBinFile")
        {
            base.MakeFolder("target");
            base.Write("target/notes.txt", "mine");
        }
        else if (strCase == "Root")
            return "/";
        else if (strCase == "BlfFolder")
        {
            // The folder would pass as an earlier result, and x.blf is a regular file too. Only
            // the fact that it is the BLF of this call stands against the replacement.
            earlier();
            base.Write("target/x.blf", "[BLF_Version]\n");
            return strTarget;
        }
        return strTarget;
    }
};

// Gives the relative paths below a folder, sorted, one to a line, such as
// "BinFile.bin\nNTIM.bin\n". Sorting is needed because the iteration order is unspecified. A
// folder that cannot be opened gives an empty text instead of an exception. Contents are not
// compared, so tests that care about them read the files as well.
std::string ListTree(const std::string& strFolder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(strFolder, ec))
        names.push_back(fs::relative(entry.path(), strFolder).string());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& n : names)
        text += n + "\n";
    return text;
}

// Each case first asks IsReplaceableTarget. A refused target must be left as it was and the test
// ends there; an accepted one goes on to the real replacement by ReplaceFolderWith.
TEST_P(PrepareFbfTarget, OnlyAbsentOrEarlierResultsAreReplaced)
{
    const TargetCase& c = GetParam();
    const bool bOther = std::string(c.name).find("AnotherFileSystem") != std::string::npos;
    ScratchFolder here;
    const std::string strFar = bOther ? test_support::OtherFileSystemFolder(here.Path()) : "";
    if (bOther && strFar.empty())
        GTEST_SKIP() << "no second writable file system";
    const char* pszSaved = std::getenv("TMPDIR");
    // Copied into a string because a later setenv may change or free the text that getenv pointed
    // to.
    const std::string strSaved = pszSaved != nullptr ? pszSaved : "";
    // TMPDIR is changed only while base is constructed, which puts base on the other file system.
    // The variable is put back right after, and unset if it was not set before, so the rest of the
    // process keeps its own temp folder.
    if (bOther)
        setenv("TMPDIR", strFar.c_str(), 1);
    ScratchFolder base;
    if (bOther)
    {
        if (pszSaved != nullptr)
            setenv("TMPDIR", strSaved.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    const std::string strTarget = MakeTarget(c.name, base);
    // Outside the BlfFolder case this path is only a name: no BLF is written there, and the
    // decision about the target is expected without one.
    const std::string strBlf = std::string(c.name) == "BlfFolder" ? base.File("target/x.blf") : here.File("x.blf");
    // For the root case the listing is skipped, since base holds nothing of interest and the
    // target is the real root of the machine.
    const std::string strBefore = strTarget == "/" ? "" : ListTree(base.Path());
    testing::internal::CaptureStdout();
    const bool bReplaceable = IsReplaceableTarget(strTarget, strBlf);
    std::string strPrinted = testing::internal::GetCapturedStdout();
    EXPECT_EQ(bReplaceable, c.replaced) << strPrinted;
    EXPECT_NE(strPrinted.find(c.printed), std::string::npos) << strPrinted;
    if (!c.replaced)
    {
        if (strTarget != "/")
        {
            EXPECT_EQ(ListTree(base.Path()), strBefore);
        }
        // This return keeps a refused target, "/" among them, away from the ReplaceFolderWith call
        // below.
        return;
    }
    // The prepared folder (from the engine's file system) takes the target's place whole.
    const std::string strSource = here.MakeFolder("prepared");
    here.Write("prepared/BinFile.bin", "new container");
    here.Write("prepared/NTIM.bin", "ntim");
    testing::internal::CaptureStdout();
    // In the AnotherFileSystem cases source and target lie on different file systems, where a
    // plain rename fails, so the folder has to get there some other way. The result must look the
    // same in both situations.
    const bool bMoved = ReplaceFolderWith(strSource, strTarget);
    strPrinted = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bMoved) << strPrinted;
    // FBF_h.bin of the earlier result is gone: the old folder is replaced, not merged with the new
    // one.
    EXPECT_EQ(ListTree(strTarget), "BinFile.bin\nNTIM.bin\n");
    EXPECT_EQ(ReadBytes(strTarget + "/BinFile.bin"), (Bytes{'n', 'e', 'w', ' ', 'c', 'o', 'n', 't', 'a', 'i', 'n', 'e', 'r'}));
    EXPECT_FALSE(fs::exists(strSource));
    // Nothing but the target may remain in its parent, so a staging folder left behind would show
    // up here.
    EXPECT_EQ(base.Names(), std::vector<std::string>{"target"});
}

INSTANTIATE_TEST_SUITE_P(Cases, PrepareFbfTarget,
                         ::testing::Values(TargetCase{"Absent", true, ""},
                                           TargetCase{"AbsentOnAnotherFileSystem", true, ""},
                                           TargetCase{"EarlierResult", true, ""},
                                           TargetCase{"EarlierResultOnAnotherFileSystem", true, ""},
                                           TargetCase{"File", false, "it is not a folder"},
                                           TargetCase{"Link", false, "it is not a folder"},
                                           TargetCase{"SubFolder", false, "it holds more than regular files"},
                                           TargetCase{"NoBinFile", false, "holds no BinFile.bin"},
                                           TargetCase{"Root", false, "it is a root"},
                                           TargetCase{"BlfFolder", false, "it holds the BLF"}),
                         test_support::CaseNamer());

// Two failures on the same folder, one before and one after the target is accepted. In both the
// folder must keep its files.
TEST(PrepareFbfFilesForDownload, RefusedTargetOrFailedPreparationLeavesTheTarget)
{
    ScratchFolder folder;
    folder.MakeFolder("target");
    folder.Write("target/notes.txt", "mine");
    const std::string strBlf = folder.Write("x.blf", "[TIM_Configuration]\nProcessor_Type = QZ3410\n");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(PrepareFbfFilesForDownload(strBlf.c_str(), folder.File("target").c_str()));
    std::string strPrinted = testing::internal::GetCapturedStdout();
    EXPECT_NE(strPrinted.find("holds no BinFile.bin"), std::string::npos) << strPrinted;
    EXPECT_EQ(ListTree(folder.File("target")), "notes.txt\n");

    // With BinFile.bin added, the folder now passes as an earlier result, so the next failure must
    // come from the absent BLF and not from the target.
    folder.Write("target/BinFile.bin", "earlier");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(PrepareFbfFilesForDownload(folder.File("absent.blf").c_str(), folder.File("target").c_str()));
    strPrinted = testing::internal::GetCapturedStdout();
    EXPECT_NE(strPrinted.find("\nZUVQEX exception:\n"), std::string::npos) << strPrinted;
    EXPECT_EQ(ListTree(folder.File("target")), "BinFile.bin\nnotes.txt\n");
    // The failed call must not leave the engine pointing at its instance parameters, which a later
    // call could then use.
    EXPECT_EQ(g_Engine.m_pInstanceParams, nullptr);
    // A null BLF path is reported as a failure by the return value.
    EXPECT_FALSE(PrepareFbfFilesForDownload(nullptr, folder.File("target").c_str()));
    CreateFolder(g_Engine.Folders().strTemp);
}

// The board BLF and its images in base, and a target holding an earlier preparation: an old container
// and a file the new preparation does not make.
class PrepareFbfEntry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_Engine.ResetInstance();
        m_strBlf = m_base.Write("board.blf", kBoardBlf);
        m_base.Write("obm.bin", Bytes(4096, 0x5A));
        m_base.Write("app.bin", Bytes(12288, 0xA5));
        m_base.MakeFolder("fbf");
        m_base.Write("fbf/BinFile.bin", "old container");
        // Tells a replacement from a merge: the new preparation does not make this file, so it may
        // not be there afterwards.
        m_base.Write("fbf/stale.bin", "of an earlier BLF");
    }
    void TearDown() override
    {
        g_Engine.ResetInstance();
        CreateFolder(g_Engine.Folders().strTemp);
    }
    // Runs the public entry and keeps what it printed. The text is replaced at each call, so a
    // test must check it before it prepares again.
    bool Prepare(const std::string& strBlf, const std::string& strTarget)
    {
        testing::internal::CaptureStdout();
        const bool bDone = PrepareFbfFilesForDownload(strBlf.c_str(), strTarget.c_str());
        m_strPrinted = testing::internal::GetCapturedStdout();
        return bDone;
    }
    ScratchFolder m_base;
    std::string m_strBlf, m_strPrinted;
};

TEST_F(PrepareFbfEntry, AnEarlierTargetIsReplacedWholeWithNothingLeftBesideIt)
{
    // Staging folders beside the target: one a killed run left (removed with its claim), one a live run
    // holds (kept), and the user's folders, files and links that only look alike (kept, the exact shape
    // too: no claim names them).
    const std::string strLeft = test_support::MakeDeadClaimedFolder(m_base.Path(), ".fbf-prep-");
    ASSERT_FALSE(strLeft.empty());
    // Gives the leftover folder some content, so that removing it takes more than deleting an
    // empty folder.
    m_base.Write(fs::path(strLeft).filename().string() + "/fbf", "half moved");
    CClaimFile live;
    std::string strLive;
    // The claim stays held by the variable live during the preparation below, which is what marks
    // this folder as belonging to a running process.
    ASSERT_TRUE(MakeClaimedFolder(m_base.Path(), ".fbf-prep-", live, strLive));
    // Six characters follow the prefix, the same shape as a real staging folder, but no claim goes
    // with it. Its content is read back at the end to show that it was not touched.
    m_base.MakeFolder(".fbf-prep-Ab12Cd");
    m_base.Write(".fbf-prep-Ab12Cd/fbf", "mine");
    m_base.Write(".fbf-prep-file00", "mine");
    m_base.MakeFolder(".fbf-prep-longer7");
    m_base.MakeFolder("elsewhere");
    fs::create_symlink(m_base.File("elsewhere"), m_base.File(".fbf-prep-link00"));

    ASSERT_TRUE(Prepare(m_strBlf, m_base.File("fbf"))) << m_strPrinted;
    const std::string strLiveName = fs::path(strLive).filename().string();
    // Let go only after the preparation, since an earlier release would make the folder look
    // abandoned. The claim's file is still expected in the listing below.
    live.Release();
    EXPECT_EQ(ListTree(m_base.File("fbf")), "BinFile.bin\n");
    EXPECT_NE(ReadBytes(m_base.File("fbf/BinFile.bin")), Bytes({'o', 'l', 'd'}));
    // Prepared in a tree of its own, moved and removed whole; the engine's temp folder stays.
    const std::string strTree = g_Engine.GetTempRoot() + "/Record.1";
    EXPECT_FALSE(fs::exists(strTree));
    EXPECT_TRUE(fs::is_directory(g_Engine.Folders().strTemp));
    EXPECT_FALSE(fs::exists(strLeft));
    EXPECT_FALSE(fs::exists(test_support::ClaimBeside(strLeft)));
    EXPECT_EQ(ReadBytes(m_base.File(".fbf-prep-Ab12Cd/fbf")), (Bytes{'m', 'i', 'n', 'e'}));
    std::vector<std::string> hidden;
    for (const std::string& strName : m_base.Names())
        if (strName[0] == '.')
            hidden.push_back(strName);
    // The abandoned folder is missing from this list. Both lists are sorted before they are
    // compared, so the order in which the folder is read does not matter.
    std::vector<std::string> kept{".fbf-prep-Ab12Cd", ".fbf-prep-file00", ".fbf-prep-link00", ".fbf-prep-longer7",
                                  strLiveName, ClaimNameFor(strLiveName)};
    std::sort(kept.begin(), kept.end());
    std::sort(hidden.begin(), hidden.end());
    EXPECT_EQ(hidden, kept);
    EXPECT_NE(m_strPrinted.find("Complete to prepare fbf files for download\n"), std::string::npos) << m_strPrinted;
    // Both lines of the move, the rename first.
    const std::string strMove = strTree + "/temp to " + fs::canonical(m_base.Path()).string() + "/fbf\n";
    // The position is kept so that the success line can be checked to come after the rename line.
    // The expected text uses the canonical base path, because the printed target is a resolved
    // one.
    const size_t nRename = m_strPrinted.find("Rename folder " + strMove);
    EXPECT_NE(nRename, std::string::npos) << m_strPrinted;
    EXPECT_NE(m_strPrinted.find("Successfully to move folder " + strMove), std::string::npos) << m_strPrinted;
    EXPECT_GT(m_strPrinted.find("Successfully to move folder " + strMove), nRename) << m_strPrinted;
    // The staging folder beside the target is an inner detail of the move and may not appear in
    // the output.
    EXPECT_EQ(m_strPrinted.find("/.fbf-prep-"), std::string::npos) << m_strPrinted;
}

struct HeldInputCase
{
    const char* name;
    const char* target;  // the target's spelling in the base folder
    const char* blf;     // the BLF's spelling; "" for board.blf beside the target
    const char* image;   // the OBM image's path in the BLF, "@" for the base folder; "" as it is
};
std::string NameOf(const HeldInputCase& c) { return c.name; }
void PrintTo(const HeldInputCase& c, std::ostream* os) { *os << c.name; }

// Takes the board, the earlier target and Prepare from PrepareFbfEntry and adds only the
// parameter, so the plain tests of that fixture do not run once per case.
class PrepareFbfHeldInput : public PrepareFbfEntry, public ::testing::WithParamInterface<HeldInputCase>
{
};

TEST_P(PrepareFbfHeldInput, ATargetHoldingAnInputIsRefusedUntouched)
{
    const HeldInputCase& c = GetParam();
    // Needed for the spellings with "x/..": the system resolves such a path only when x exists.
    m_base.MakeFolder("x");
    // The link leads back to the base folder itself, so "up/fbf" and "up/up/fbf" both name the
    // same target as "fbf".
    fs::create_symlink(m_base.Path(), m_base.File("up"));
    // Moved, not copied: the only OBM image now lies inside the target, and replacing the target
    // would destroy an input of the preparation.
    fs::rename(m_base.File("obm.bin"), m_base.File("fbf/obm.bin"));
    fs::copy_file(m_strBlf, m_base.File("fbf/board.blf"));
    fs::create_symlink(m_base.File("fbf/board.blf"), m_base.File("linked.blf"));
    std::string strBlfText = kBoardBlf;
    std::string strImage = c.image;
    // The base folder's path is known only at run time, so the case table writes "@" for it.
    // "@/up/fbf//obm.bin" becomes an absolute path that leads through the link.
    if (!strImage.empty() && strImage[0] == '@')
        strImage.replace(0, 1, m_base.Path());
    const size_t nAt = strBlfText.find("2_Image_Path = obm.bin");
    // The 22 replaced characters are "2_Image_Path = obm.bin". An empty image field in the case
    // gives the relative path fbf/obm.bin, which leads from the BLF's folder into the target.
    strBlfText.replace(nAt, 22, "2_Image_Path = " + (strImage.empty() ? "fbf/obm.bin" : strImage));
    m_base.Write("board.blf", strBlfText);
    m_base.Write("fbf/board.blf", strBlfText);
    const std::string strBlf = *c.blf != '\0' ? m_base.File(c.blf) : m_strBlf;
    const std::string strTarget = fs::canonical(m_base.Path()).string() + "/fbf";

    EXPECT_FALSE(Prepare(strBlf, m_base.File(c.target))) << m_strPrinted;
    // The line names the target and the input in it.
    const size_t nLine = m_strPrinted.find("Target folder " + strTarget + " is not replaced: it holds ");
    ASSERT_NE(nLine, std::string::npos) << m_strPrinted;
    // The search starts after "Target folder " (14 characters) and the target's own path, so the
    // match has to come from the input named later in the line.
    EXPECT_NE(m_strPrinted.find("/fbf/", nLine + 14 + strTarget.size()), std::string::npos) << m_strPrinted;
    EXPECT_EQ(ListTree(strTarget), "BinFile.bin\nboard.blf\nobm.bin\nstale.bin\n");
    // The listing shows names only, so the image and the BLF are read back to prove that their
    // bytes are the same too.
    EXPECT_EQ(ReadBytes(strTarget + "/obm.bin"), Bytes(4096, 0x5A));
    EXPECT_EQ(ReadBytes(strTarget + "/board.blf"), Bytes(strBlfText.begin(), strBlfText.end()));
}

// The BLF in the target, or an image of a BLF beside it, each reached by another spelling of the target.
INSTANTIATE_TEST_SUITE_P(
    Spellings, PrepareFbfHeldInput,
    ::testing::Values(HeldInputCase{"BlfInTarget", "fbf", "fbf/board.blf", ""},
                      HeldInputCase{"BlfThroughALink", "fbf", "linked.blf", ""},
                      HeldInputCase{"BlfAndTargetWithDotDot", "x/../fbf", "x/../fbf/board.blf", ""},
                      HeldInputCase{"BlfAndTargetWithDoubleSlashes", "x/..//fbf//", "fbf//board.blf", ""},
                      HeldInputCase{"ImageTargetWithTrailingSlash", "fbf/", "", ""},
                      HeldInputCase{"ImageTargetWithDot", "fbf/.", "", ""},
                      HeldInputCase{"ImageThroughSymlinkedParent", "up/fbf", "", ""},
                      HeldInputCase{"ImageSpelledWithDotDot", "fbf", "", "@/x/../fbf/obm.bin"},
                      HeldInputCase{"ImageThroughSymlinkedFolder", "fbf", "", "@/up/up/fbf/obm.bin"},
                      HeldInputCase{"ImageAndTargetThroughLinks", "up/x/../fbf", "", "@/up/fbf//obm.bin"}),
    test_support::CaseNamer());

TEST_F(PrepareFbfEntry, TheEnginesTemporaryFolderIsNeverTheTargetNorAroundIt)
{
    const std::string strRoot = g_Engine.GetTempRoot();
    // Inside the root, the root itself, and a folder holding it (the root's parent, with a link to it).
    fs::create_directories(strRoot + "/inside");
    // With BinFile.bin in it this folder would pass as an earlier result, so the refusal can only
    // come from its place inside the engine's root.
    WriteBytes(strRoot + "/inside/BinFile.bin", Bytes(4, 1));
    const std::string strParent = fs::path(strRoot).parent_path().string();
    // The list has an existing folder in the root, one that does not exist yet, the root itself,
    // the root spelled with "/./" and a trailing slash, and the parent. Comparing the plain texts
    // would miss the spelled variant, and replacing the parent would take the root with it.
    for (const std::string& strTarget : {strRoot + "/inside", strRoot + "/new", strRoot,
                                         strParent + "/./" + fs::path(strRoot).filename().string() + "/", strParent})
    {
        SCOPED_TRACE(strTarget);
        EXPECT_FALSE(Prepare(m_strBlf, strTarget));
        EXPECT_NE(m_strPrinted.find("is not replaced: it "), std::string::npos) << m_strPrinted;
        EXPECT_NE(m_strPrinted.find("the engine's temporary folder " + strRoot), std::string::npos) << m_strPrinted;
    }
    EXPECT_EQ(ReadBytes(strRoot + "/inside/BinFile.bin"), Bytes(4, 1));
    fs::remove_all(strRoot + "/inside");
    // A refused target that did not exist must not have been created by the attempt.
    EXPECT_FALSE(fs::exists(strRoot + "/new"));
    EXPECT_EQ(ListTree(m_base.File("fbf")), "BinFile.bin\nstale.bin\n");
}

// A preparation (and a package) packs what it made alone: the TIM files GenerateTimToTemp left for another
// BLF stay where their paths say, out of the target, and GenerateTimToTemp works after it.
TEST_F(PrepareFbfEntry, TakesOnlyItsOwnFilesAndLeavesGeneratedTimsInPlace)
{
    // The target as a preparation alone makes it.
    ASSERT_TRUE(Prepare(m_strBlf, m_base.File("alone"))) << m_strPrinted;
    // The listing of a preparation made before any TIM was generated. The later one must match it
    // exactly, so a stray TimHeader.bin or DKB.bin in the target would show.
    const std::string strAlone = ListTree(m_base.File("alone"));
    ASSERT_NE(strAlone.find("BinFile.bin"), std::string::npos);

    ScratchFolder other;
    other.Write("tim.bin", "");
    other.Write("obm.bin", Bytes(300, 0x3C));
    const std::string strOther = other.Write("other.blf", BlfText({kTimh, kObmi}));
    std::string strTim, strDkb, strTzii;
    // Captures the path strings by reference, so each call assigns them again. It runs before the
    // preparation and after it, with the same BLF.
    auto generate = [&]() {
        testing::internal::CaptureStdout();
        const bool bDone = GenerateTimToTemp(strOther, strTim, strDkb, strTzii);
        m_strPrinted = testing::internal::GetCapturedStdout();
        return bDone;
    };
    ASSERT_TRUE(generate()) << m_strPrinted;
    const Bytes tim = ReadBytes(strTim);
    const Bytes dkb = ReadBytes(strDkb);
    // Two empty files would compare equal later and prove nothing, so both must have content here.
    ASSERT_FALSE(tim.empty());
    ASSERT_FALSE(dkb.empty());

    ASSERT_TRUE(Prepare(m_strBlf, m_base.File("fbf"))) << m_strPrinted;
    EXPECT_EQ(ListTree(m_base.File("fbf")), strAlone);
    EXPECT_EQ(ReadBytes(strTim), tim);
    EXPECT_EQ(ReadBytes(strDkb), dkb);
    // A package is made away from them too.
    testing::internal::CaptureStdout();
    const bool bMade = MakeDownloadPackage(m_strBlf.c_str(), m_base.File("board.zip").c_str());
    m_strPrinted = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bMade) << m_strPrinted;
    EXPECT_EQ(ReadBytes(strTim), tim);
    EXPECT_EQ(ReadBytes(strDkb), dkb);
    EXPECT_TRUE(generate()) << m_strPrinted;
    // The second generation must give the same bytes as the first, so nothing of the preparation
    // or the package may leak into it.
    EXPECT_EQ(ReadBytes(strTim), tim);
    EXPECT_EQ(ReadBytes(strDkb), dkb);
}
}  // namespace

namespace
{
// Both option values meet the same missing image and both end in an exception. The message tells
// which of the two checks ran.
TEST(OptionEntries, TimIncludedCheckOneTestsThatIncludedFilesExist)
{
    ScratchFolder folder;
    fs::copy(std::string(TEST_DATA_DIR) + "/blf", folder.Path(), fs::copy_options::recursive);
    // The BLF still names this image as included, which sets up the state that
    // CheckTimIncludedImgEnableState complains about.
    fs::remove(folder.File("images/obm.bin"));
    for (int nOption : {0, 1})
    {
        SCOPED_TRACE(nOption);
        g_Engine.ResetInstance();
        EXPECT_TRUE(SetTimIncludedCheckOption(nOption));
        // Declared inside the loop, so it is empty at the start of each round. If nothing is
        // thrown it stays empty and the search for the message fails.
        std::string strThrown;
        testing::internal::CaptureStdout();
        try
        {
            ASSERT_TRUE(g_Engine.ProcessBLF(folder.File("trusted.blf"), true, true));
            // The BLF has to be processed again after the reset, because the check that follows
            // needs its images. The option is not set again, so the second round passes only if
            // the value 1 was kept.
            g_Engine.ResetInstance();  // the option outlives a reset
            ASSERT_TRUE(g_Engine.ProcessBLF(folder.File("trusted.blf"), true, true));
            g_Engine.CheckTimIncludedImgEnableState();
        }
        catch (const CZUVQEXexception& e)
        {
            strThrown = e.GetMessage();
        }
        // The text is not needed, but the capture must be ended before the next round can start
        // one.
        testing::internal::GetCapturedStdout();
        // 0 compares enable states (the missing image was disabled), 1 tests the file itself.
        const std::string strExpected =
            nOption == 0 ? " and " + folder.File("images/obm.bin") + " should have same enable/disable staus"
                         : " " + folder.File("images/obm.bin") + " is not exist but it is included in (D)Tim, and (D)Tim file ";
        EXPECT_NE(strThrown.find(strExpected), std::string::npos) << strThrown;
    }
    // The option survives the reset on the next line, so it has to be put back to 0 by hand for
    // later tests.
    SetTimIncludedCheckOption(0);
    g_Engine.ResetInstance();
}
}  // namespace
