// ProcessBLF: BLF files of both layouts into the engine's state, its results and messages, the ERAS
// package of the QZ72x road, and the DDR/flash map and image-list property checks.
#include <gtest/gtest.h>

#include <memory>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ImageDescription.h"
#include "ReservedPackageData.h"
#include "VendorDdrInit.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"
#include "support/ScratchFolder.h"

namespace
{
namespace fs = std::filesystem;

const std::string kDataDir = std::string(TEST_DATA_DIR) + "/blf";

// Catches only the engine's exception type; anything else passes through and fails the test. The
// marker text tells "nothing thrown" apart from an exception with an empty message.
std::string ThrownMessage(const std::function<void()>& fn)
{
    try
    {
        fn();
    }
    catch (const CZUVQEXexception& e)
    {
        return e.GetMessage();
    }
    return "<nothing thrown>";
}

// Opened in binary, so line ends reach the edited copies unchanged. A missing file gives an empty
// string.
std::string ReadText(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Moves on by one character after a hit, so overlapping hits count too: "aa" is found twice in
// "aaa".
size_t CountOf(const std::string& sText, const std::string& sWhat)
{
    size_t nCount = 0;
    for (size_t n = sText.find(sWhat); n != std::string::npos; n = sText.find(sWhat, n + 1))
        ++nCount;
    return nCount;
}

// Goes on behind the inserted text, so a replacement may contain what it replaces. The edit that
// puts a block before "[Image_List]" relies on this, since searching the new text again would
// never end. sFrom must not be empty.
void ReplaceAll(std::string& sText, const std::string& sFrom, const std::string& sTo)
{
    for (size_t n = sText.find(sFrom); n != std::string::npos; n = sText.find(sFrom, n + sTo.size()))
        sText.replace(n, sFrom.size(), sTo);
}

// Gives one string for each ERAS package, with a blank after every word, so a package with the
// single word 0x00000000 becomes "0x00000000 ". A package without words still adds an empty
// string, and the size of the result is thus the number of packages.
std::vector<std::string> ErasePackageWords(CTimDescriptor& tim)
{
    std::vector<std::string> found;
    for (CReservedPackageData* pPackage : tim.ReservedDataList())
    {
        if (pPackage->PackageIdText().find("ERAS") == std::string::npos)
            continue;
        std::string sWords;
        for (const std::string& sWord : pPackage->DataWords())
            sWords += sWord + " ";
        found.push_back(sWords);
    }
    return found;
}

// The tests share the global engine, so the state is reset before and after each of them. A test
// that sets something the reset keeps has to put it back itself.
class ProcessBlfTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_Engine.ResetInstance();
        // ResetInstance keeps the options, so this one is switched off separately. Left on, it
        // could make ProcessBLF read a saved copy in place of the test's file.
        g_Engine.SetUseAbsBlfCopy(false);
        m_pScratch.reset(new test_support::ScratchFolder("procblf"));
        m_sDir = m_pScratch->Path();
        // With an empty folder name, Variant would write its files to the root of the file system.
        ASSERT_FALSE(m_sDir.empty());
    }
    void TearDown() override
    {
        m_pScratch.reset();
        g_Engine.SetUseAbsBlfCopy(false);
        // The parser is reset with a call of its own, because some tests fill its lists directly.
        g_Engine.m_BlfParser.ResetParser();
        g_Engine.ResetInstance();
    }

    // Runs ProcessBLF and returns what it printed.
    std::string Process(const std::string& sPath, bool& bResult)
    {
        testing::internal::CaptureStdout();
        try
        {
            // If this throws, bResult keeps the value the caller gave it.
            bResult = g_Engine.ProcessBLF(sPath, true, true);
        }
        catch (...)
        {
            // The test framework allows one stdout capture at a time. It is ended here, and its
            // text dropped, so that the next capture can start after the exception has left.
            testing::internal::GetCapturedStdout();
            throw;
        }
        return testing::internal::GetCapturedStdout();
    }

    // A fixture with edits in the temp folder; image paths point at the fixture images.
    std::string Variant(const std::string& sFixture, const std::string& sName,
                        const std::vector<std::pair<std::string, std::string>>& edits)
    {
        std::string sText = ReadText(kDataDir + "/" + sFixture);
        ReplaceAll(sText, "Path = images/", "Path = " + kDataDir + "/images/");
        // The edits run in order, each on the result of the one before, and each replaces every
        // occurrence. A text that is not found changes nothing and raises no error.
        for (const auto& edit : edits)
            ReplaceAll(sText, edit.first, edit.second);
        const std::string sPath = m_sDir + "/" + sName;
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before its path is returned.
        std::ofstream(sPath, std::ios::binary) << sText;
        return sPath;
    }

    // Held by pointer so that SetUp and TearDown decide when the folder is made and removed.
    std::unique_ptr<test_support::ScratchFolder> m_pScratch;
    std::string m_sDir;
};

TEST_F(ProcessBlfTest, ResultsAndMessages)
{
    struct Case
    {
        const char* pszName;
        std::string sPath;
        bool bResult;           // when nothing is thrown
        const char* pszThrown;  // null: no exception expected
        // A part that must occur in the output. An empty string is found in any text, so it
        // demands nothing.
        std::string sPrinted;
    };
    const std::string sMissing = m_sDir + "/absent.blf";
    const std::string sUnknown = Variant("plain.blf", "unknown.blf", {{"= QZ3410", "= QZ9999"}});
    // Has the same unknown processor as the file above but another version text, and it must end
    // in another exception, this time with a printed line.
    const std::string sV200 = Variant("plain.blf", "v200.blf", {{"= QZ3410", "= QZ9999"}, {"V2.1.0", "V2.0.0"}});
    // In the last case one slash and 1023 letters make 1024 characters, one more than the limit
    // named in the message.
    const Case cases[] = {
        {"missing file", sMissing, false, nullptr,
         " file \"" + sMissing + "\" is not exist!\n" + sMissing + ": No such file or directory\n"},
        {"unknown processor", sUnknown, false, "Unknown platform type", ""},
        {"V2.0.0 with an unknown processor", sV200, false, "GetPlatFormType failed",
         "GetPlatFormType failed in blf " + sV200 + "\n"},
        {"path of 1024 characters", "/" + std::string(1023, 'x'), false, nullptr, "longer than 1023 characters"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        g_Engine.ResetInstance();
        // Starts as the opposite of the expected result, so a call that returns without giving one
        // cannot pass.
        bool bResult = !c.bResult;
        std::string sOut;
        // Captures directly instead of through Process, which drops the output when an exception
        // passes, while here the text is checked in those cases too.
        testing::internal::CaptureStdout();
        const std::string sThrown = ThrownMessage([&] { bResult = g_Engine.ProcessBLF(c.sPath, true, true); });
        sOut = testing::internal::GetCapturedStdout();
        if (c.pszThrown)
            EXPECT_EQ(sThrown, c.pszThrown);
        else
        {
            EXPECT_EQ(sThrown, "<nothing thrown>");
            EXPECT_EQ(bResult, c.bResult);
        }
        EXPECT_EQ(sOut.find("\nProcessBLF.....\n"), 0u) << sOut;
        EXPECT_NE(sOut.find(c.sPrinted), std::string::npos) << sOut;
        // The return line belongs to a successful run. The checks after it make sure that a failed
        // one leaves neither a file name nor images in the engine.
        EXPECT_EQ(sOut.find("ProcessBLF return"), std::string::npos);
        EXPECT_TRUE(g_Engine.m_szBlfFile.empty());
        EXPECT_TRUE(g_Engine.m_TimDescriptor.ImagesList().empty());
    }
}

TEST_F(ProcessBlfTest, RelativeMissingPathIsReportedAbsolute)
{
    bool bResult = true;
    const std::string sOut = Process("no-such-folder/absent-board.blf", bResult);
    EXPECT_FALSE(bResult);
    const size_t nStart = sOut.find(" file \"");
    ASSERT_NE(nStart, std::string::npos) << sOut;
    // The searched text, from its leading blank to the quote, is 7 characters long, so the path
    // starts at nStart + 7 and runs up to the next quote.
    const std::string sShown = sOut.substr(nStart + 7, sOut.find('"', nStart + 7) - nStart - 7);
    EXPECT_EQ(sShown.front(), '/');
    EXPECT_NE(sShown.find("absent-board.blf"), std::string::npos);
}

TEST_F(ProcessBlfTest, NewLayoutBlfIntoTheEngine)
{
    const std::string sPath = kDataDir + "/plain.blf";
    bool bResult = false;
    const std::string sOut = Process(sPath, bResult);
    ASSERT_TRUE(bResult) << sOut;
    // A run on this file prints the line twice; the V2.0.0 files for QZ72x further down print it
    // once.
    EXPECT_EQ(CountOf(sOut, "\nProcessBLF return.....\n"), 2u);

    EXPECT_EQ(g_Engine.m_nPlatformId, PLATFORM_VORNA);
    EXPECT_EQ(g_Engine.m_nFlashType, static_cast<uint32_t>(FLASH_TYPE_NAND));
    EXPECT_EQ(g_Engine.m_szBlfFile, sPath);
    EXPECT_EQ(g_Engine.m_bTrusted, 0);
    EXPECT_EQ(g_Engine.m_bSDTIM, 1);
    EXPECT_EQ(g_Engine.m_bSkipTimBuilder, 0);
    EXPECT_EQ(g_Engine.m_bResetBBT, 1);
    EXPECT_EQ(g_Engine.m_nEraseAllFlash, 1u);
    EXPECT_EQ(g_Engine.m_bTimhIncluded, 1);
    EXPECT_EQ(g_Engine.m_bNandImageListPresent, 0);
    EXPECT_EQ(g_Engine.m_bVendorDdrPresent, 0);
    EXPECT_EQ(g_Engine.m_BlfHeaderInfo.FlashBlockSize, 0x40000u);
    EXPECT_EQ(g_Engine.m_TimDescriptor.ImagesList().size(), 3u);
    // The date is stored as the hexadecimal number in the file, so its digits read as year, month
    // and day.
    EXPECT_EQ(g_Engine.m_TimDescriptor.TimHeader()->IssueDate, 0x20261215u);
    // Only the QZ72x road adds the erase package.
    EXPECT_TRUE(ErasePackageWords(g_Engine.m_TimDescriptor).empty());

    // An assertion, because front() and back() below need a list that is not empty.
    ASSERT_EQ(g_Engine.m_EraseOnlyAreas.size(), 2u);
    EXPECT_EQ(g_Engine.m_EraseOnlyAreas.front()->strSize, "0x40000");
    EXPECT_EQ(g_Engine.m_EraseOnlyAreas.back()->nEnable, 0);
    // The engine holds copies, not the parser's records.
    EXPECT_NE(g_Engine.m_EraseOnlyAreas.front(), g_Engine.m_BlfParser.m_EraseOnlyAreas.front());
}

TEST_F(ProcessBlfTest, DkbPathsOfTheEngineSurviveTheCopy)
{
    g_Engine.m_BlfHeaderInfo.WtmFile = "/keep/wtm.bin";
    g_Engine.m_BlfHeaderInfo.TziiFile = "/keep/tzii.bin";
    // Set to a value the file does not supply, to show that the parser's empty field overwrites it
    // while the two names above stay.
    g_Engine.m_BlfHeaderInfo.ObmFile = "/old/obm.bin";
    bool bResult = false;
    Process(kDataDir + "/plain.blf", bResult);
    ASSERT_TRUE(bResult);
    EXPECT_EQ(g_Engine.m_BlfHeaderInfo.WtmFile, "/keep/wtm.bin");
    EXPECT_EQ(g_Engine.m_BlfHeaderInfo.TziiFile, "/keep/tzii.bin");
    EXPECT_EQ(g_Engine.m_BlfHeaderInfo.ObmFile, "");  // every other field is the parser's
    EXPECT_EQ(g_Engine.m_BlfHeaderInfo.FlashFamily, "NAND");
}

TEST_F(ProcessBlfTest, ReservedAndVendorDataPassTheChecks)
{
    bool bResult = false;
    const std::string sOut = Process(kDataDir + "/reserved.blf", bResult);
    ASSERT_TRUE(bResult) << sOut;
    EXPECT_EQ(g_Engine.m_nPlatformId, PLATFORM_VORNA2);
    EXPECT_EQ(g_Engine.m_bVendorDdrPresent, 1);
    EXPECT_EQ(g_Engine.m_bNandImageListPresent, 1);
    EXPECT_EQ(g_Engine.m_bBbcsEnabled, 1);
    EXPECT_EQ(g_Engine.m_bCrcsEnabled, 0);
    // Both checks work on the state that ProcessBLF left in the engine and its parser, so they
    // have to follow a successful run.
    EXPECT_TRUE(g_Engine.CheckDdrFlashMapConfig());
    EXPECT_TRUE(g_Engine.CheckFlashImagelistcfg());
}

TEST_F(ProcessBlfTest, EmmcPropertyImagesMustBeInTheImageList)
{
    bool bResult = false;
    Process(kDataDir + "/emmc.blf", bResult);
    ASSERT_TRUE(bResult);
    EXPECT_EQ(g_Engine.m_bHasEmmcImageList, 1);
    EXPECT_EQ(g_Engine.m_nFlashType, static_cast<uint32_t>(FLASH_TYPE_EMMC));
    EXPECT_EQ(g_Engine.m_nProductionMode, 2u);
    EXPECT_TRUE(g_Engine.CheckFlashImagelistcfg());
    EXPECT_TRUE(g_Engine.CheckDdrFlashMapConfig());  // eMMC without a map

    g_Engine.ResetInstance();
    // The edit renames the image in the eMMC property and leaves the image list alone, so the two
    // no longer agree. ProcessBLF still accepts the file; the mismatch comes out in
    // CheckFlashImagelistcfg.
    const std::string sPath = Variant("emmc.blf", "emmc_bad.blf", {{"2_EmmcType_1_Image_ID_Name = OSLO", "2_EmmcType_1_Image_ID_Name = ZZZZ"}});
    Process(sPath, bResult);
    ASSERT_TRUE(bResult);
    EXPECT_EQ(ThrownMessage([] { g_Engine.CheckFlashImagelistcfg(); }),
              "Image ID ZZZZ in emmc image list is not found in blf image list configuration.please check your blf "
              "configuration");
}

TEST_F(ProcessBlfTest, NandPropertyImagesMustBeInTheImageList)
{
    // The NAND counterpart of the test above: the property now names WTMI, which the image list of
    // this fixture does not have.
    const std::string sPath =
        Variant("reserved.blf", "nand_bad.blf", {{"1_NandSign_1_NandId_1_Image_ID_Name = OBMI", "1_NandSign_1_NandId_1_Image_ID_Name = WTMI"}});
    bool bResult = false;
    Process(sPath, bResult);
    ASSERT_TRUE(bResult);
    EXPECT_EQ(ThrownMessage([] { g_Engine.CheckFlashImagelistcfg(); }),
              "Image ID WTMI in Nand image list is not found in blf image list configuration.please check your blf "
              "configuration");
}

TEST_F(ProcessBlfTest, QZ72xRoadKeepsOneErasePackageWhenAskedToEraseAll)
{
    // These two edits turn plain.blf into a file for the QZ72x road: the older version text and
    // the other processor.
    const std::vector<std::pair<std::string, std::string>> qz72x = {{"V2.1.0", "V2.0.0"},
                                                                     {"Processor_Type = QZ3410", "Processor_Type = QZ72x"}};
    // Ends with the "[Image_List]" heading because the block is put in place of that heading, so
    // the reserved section lands just before the image list.
    const std::string sErasBlock = "[Reserved_Data]\nERAS\nFlag = 0x00000000\nEnd_ERAS\n[End_Reserved_Data]\n[Image_List]";
    struct Case
    {
        const char* pszName;
        const char* pszEraseAll;
        bool bErasBlock;
        size_t nErasPackages;
    };
    // The four cases combine the erase option with an ERAS block in the file. The second one
    // starts with a package from the file, and erase all must leave it at one, not two; the third
    // must drop the package the file brought.
    const Case cases[] = {
        {"erase all adds the package", "Erase_All_Flash = 1", false, 1},
        {"erase all keeps the one already there", "Erase_All_Flash = 1", true, 1},
        {"no erase all removes it", "Erase_All_Flash = 0", true, 0},
        {"no erase all and none there", "Erase_All_Flash = 0", false, 0},
    };
    int nCase = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        g_Engine.ResetInstance();
        std::vector<std::pair<std::string, std::string>> edits = qz72x;
        // The fixture already says 1, so in the first two cases this edit replaces the text with
        // itself.
        edits.push_back({"Erase_All_Flash = 1", c.pszEraseAll});
        if (c.bErasBlock)
            edits.push_back({"[Image_List]", sErasBlock});
        const std::string sPath = Variant("plain.blf", "qz72x" + std::to_string(++nCase) + ".blf", edits);
        bool bResult = false;
        const std::string sOut = Process(sPath, bResult);
        ASSERT_TRUE(bResult) << sOut;
        EXPECT_EQ(g_Engine.m_nPlatformId, PLATFORM_QZ72X);
        EXPECT_EQ(CountOf(sOut, "\nProcessBLF return.....\n"), 1u);
        const std::vector<std::string> words = ErasePackageWords(g_Engine.m_TimDescriptor);
        ASSERT_EQ(words.size(), c.nErasPackages);
        if (!words.empty())
        {
            // The same single word is expected whether the engine made the package or the file
            // brought it. The trailing blank comes from ErasePackageWords.
            EXPECT_EQ(words.front(), "0x00000000 ");
        }
        EXPECT_EQ(g_Engine.m_bResetBBT, 1);
        EXPECT_EQ(g_Engine.m_nProductionMode, 0u);  // not taken on this road
    }
}

TEST_F(ProcessBlfTest, AbsBlfCopyIsParsedInsteadOfTheUserFile)
{
    const std::string sPath = Variant("plain.blf", "board.blf", {});
    g_Engine.SetUseAbsBlfCopy(true);
    const std::string sCopy = g_Engine.Folders().strAbsBlfTemp + "/Abs_board.blf";
    std::string sText = ReadText(sPath);
    // The copy differs from the user's file in its date alone, so the issue date shows which of
    // the two was parsed.
    ReplaceAll(sText, "Issue_Date = 0x20261215", "Issue_Date = 0x20270101");
    std::ofstream(sCopy, std::ios::binary) << sText;

    // Only the BLF the copy was saved from is read from it (SaveAbsBlfTempFile records it).
    for (const bool bSavedFromIt : {true, false})
    {
        SCOPED_TRACE(bSavedFromIt ? "the copy saved from this BLF" : "the copy saved from another BLF");
        // The copy stays on disk in both rounds and just the recorded source changes. In the
        // second round a different path is recorded, so the user's file has to be read although a
        // copy with a matching name exists.
        g_Engine.m_strAbsBlfSource = bSavedFromIt ? sPath : kDataDir + "/plain.blf";
        bool bResult = false;
        const std::string sOut = Process(sPath, bResult);
        ASSERT_TRUE(bResult) << sOut;
        EXPECT_EQ(g_Engine.m_szBlfFile, bSavedFromIt ? sCopy : sPath);
        EXPECT_EQ(g_Engine.m_TimDescriptor.TimHeader()->IssueDate, bSavedFromIt ? 0x20270101u : 0x20261215u);
    }
    // The copy lies in the engine's own folder, not in the scratch folder, so the test removes it
    // itself and then clears the recorded source.
    fs::remove(sCopy);
    g_Engine.m_strAbsBlfSource.clear();
}

TEST_F(ProcessBlfTest, OldLayoutConvertedAndParsed)
{
    const std::string sPath = kDataDir + "/old_layout.blf";
    bool bResult = false;
    const std::string sOut = Process(sPath, bResult);
    ASSERT_TRUE(bResult) << sOut;
    // The converted file keeps the name of the original behind a "Cvt_" prefix and goes to the
    // engine's folder, so nothing is written beside the user's file.
    const std::string sConverted = g_Engine.Folders().strAbsBlfTemp + "/Cvt_old_layout.blf";
    EXPECT_EQ(g_Engine.m_szCvtBlfFile, sConverted);
    // From here on the engine works with the converted file; the path the user gave is kept in the
    // two fields checked next.
    EXPECT_EQ(g_Engine.m_szBlfFile, sConverted);
    EXPECT_EQ(g_Engine.m_szOriginalBlfFile, sPath);
    EXPECT_EQ(g_Engine.m_BlfParser.m_szOldLayoutBlfPath, sPath);
    EXPECT_EQ(g_Engine.m_nPlatformId, PLATFORM_QZ72X);
    EXPECT_EQ(g_Engine.m_nFlashType, static_cast<uint32_t>(FLASH_TYPE_NAND));
    EXPECT_EQ(g_Engine.m_nEraseAllFlash, 1u);
    EXPECT_EQ(CountOf(sOut, "\nProcessBLF return.....\n"), 2u);
    EXPECT_EQ(g_Engine.m_TimDescriptor.ImagesList().size(), 2u);
    EXPECT_EQ(g_Engine.m_TimDescriptor.TimHeader()->OEMUniqueID, 0x12345678u);
}

TEST_F(ProcessBlfTest, OldLayoutWithoutItsFlashConfigurationFails)
{
    // The edit points the BLF at a flash configuration that does not exist, so the conversion
    // fails before there is anything to parse. The result is false, with no exception.
    const std::string sPath = Variant("old_layout.blf", "old_no_cfg.blf", {{"= old_layout_flash.cfg", "= absent_flash.cfg"}});
    bool bResult = true;
    const std::string sOut = Process(sPath, bResult);
    EXPECT_FALSE(bResult);
    EXPECT_NE(sOut.find("\nConvertOldBlf2New failed....\n"), std::string::npos) << sOut;
    EXPECT_EQ(sOut.find("ProcessBLF return"), std::string::npos);
}

TEST_F(ProcessBlfTest, ConvertedFileName)
{
    const std::string sFolder = g_Engine.Folders().strAbsBlfTemp;
    // The folder of the input is dropped: "/a/b/old.blf" and "old.blf" give the same converted
    // name.
    EXPECT_TRUE(g_Engine.MakeConvertedFileName("/a/b/old.blf"));
    EXPECT_EQ(g_Engine.m_szCvtBlfFile, sFolder + "/Cvt_old.blf");
    EXPECT_TRUE(g_Engine.MakeConvertedFileName("old.blf"));
    EXPECT_EQ(g_Engine.m_szCvtBlfFile, sFolder + "/Cvt_old.blf");
    testing::internal::CaptureStdout();
    // This input is 1023 characters long, but "Cvt_" and the 1020 letters alone make 1024, even
    // before the folder is added. It is the converted name that becomes too long.
    EXPECT_FALSE(g_Engine.MakeConvertedFileName("/a/" + std::string(1020, 'n')));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("longer than"), std::string::npos);
    // A refused name leaves the one from the last successful call in place.
    EXPECT_EQ(g_Engine.m_szCvtBlfFile, sFolder + "/Cvt_old.blf");
}

TEST_F(ProcessBlfTest, ErasePackageAddedOnceAndRemovedOnce)
{
    // A reference to the engine's own list, so the checks below see each change at once.
    t_ReservedDataList& packages = g_Engine.m_TimDescriptor.ReservedDataList();
    g_Engine.AddErasePackage();
    g_Engine.AddErasePackage();
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages.front()->PackageIdText(), "ERAS");
    // The tag holds the four letters as character codes: 45 for E, 52 for R, 41 for A and 53 for
    // S.
    EXPECT_EQ(packages.front()->PackageIdTag(), "0x45524153");
    EXPECT_EQ(packages.front()->PackageSize(), 12u);

    CReservedPackageData* pOther = new CReservedPackageData();
    pOther->SetPackageId("0x42424353");  // BBCS
    // Put at the front so that the erase package is no longer first: removal has to find it by its
    // id, and the other package must survive.
    packages.push_front(pOther);
    g_Engine.RemoveErasePackage();
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages.front(), pOther);
    // With no erase package left, a further call must change nothing.
    g_Engine.RemoveErasePackage();
    EXPECT_EQ(packages.size(), 1u);
}

// Engine state for the DDR/flash map check, built directly.
struct MapCase
{
    const char* pszName;
    eFlashType eFlash;
    bool bNandList;                    // m_bNandImageListPresent
    // An empty list also means that m_bVendorDdrPresent is 0, since BuildMapState derives the flag
    // from it.
    std::vector<const char*> vendors;  // DDR_PID texts of Vendor_DDR_Initialization packages
    // Separate from the words, so that a map that is present but empty can be told from no map at
    // all.
    bool bMap;
    // The first word is the number of pairs, and each pair is a DDR PID followed by its flash
    // word: "1", "0x0101", "0x2C" ties PID 0x0101 to NAND id 0x2C. For eMMC the flash word is a
    // size in GiB.
    std::vector<const char*> words;     // data words of DDR_Flash_Mcp_Map
    std::vector<const char*> nandIds;   // NAND ids of the NAND image-list properties
    // In bytes, unlike the sizes in the map.
    std::vector<const char*> emmcSizes; // sizes of the eMMC image-list properties
    const char* pszThrown;              // null: true
};

void BuildMapState(const MapCase& c)
{
    // Both resets come first because the code below appends to lists and would otherwise add to
    // those of the case before. The packages go into the engine's descriptor, the NAND and eMMC
    // properties into the parser.
    g_Engine.ResetInstance();
    g_Engine.m_BlfParser.ResetParser();
    g_Engine.m_nFlashType = static_cast<uint32_t>(c.eFlash);
    g_Engine.m_bNandImageListPresent = c.bNandList ? 1 : 0;
    g_Engine.m_bVendorDdrPresent = c.vendors.empty() ? 0 : 1;
    for (const char* pszPid : c.vendors)
    {
        // Handed over as a raw pointer, like the other records made here; the test does not free
        // them.
        CVendorDDRInitialization* pVendor = new CVendorDDRInitialization();
        pVendor->SetDdrPid(pszPid);
        g_Engine.m_TimDescriptor.ExtendedReservedData().ErdVec().push_back(pVendor);
    }
    if (c.bMap)
    {
        CReservedPackageData* pMap = new CReservedPackageData();
        pMap->SetPackageId("0x44464D50");
        for (const char* pszWord : c.words)
            pMap->AddDataWord(pszWord);
        g_Engine.m_TimDescriptor.ReservedDataList().push_back(pMap);
    }
    if (!c.nandIds.empty())
    {
        // All ids of a case sit under one sign record, while each eMMC size below gets a type
        // record of its own.
        NandSignInfo* pSign = new NandSignInfo();
        pSign->strNandSignValue = "0x4E414E1E";
        for (const char* pszId : c.nandIds)
        {
            NandIdInfo* pId = new NandIdInfo();
            pId->strNandId = pszId;
            pSign->NandIdList.push_back(pId);
        }
        g_Engine.m_BlfParser.m_NandSignList.push_back(pSign);
    }
    for (const char* pszSize : c.emmcSizes)
    {
        EmmcTypeInfo* pType = new EmmcTypeInfo();
        pType->strEmmcSize = pszSize;
        g_Engine.m_BlfParser.m_EmmcTypeList.push_back(pType);
    }
}

TEST_F(ProcessBlfTest, DdrFlashMapChecks)
{
    // The messages are compared as a whole, so these texts must keep exactly the spelling the
    // engine uses.
    const char* const kNeedVendor = "Please config Vendor_DDR_Initialization to support mutliple NandId.";
    // Expected for NAND with vendor packages but no map, whether or not there is a NAND image
    // list. NAND without either of them passes without a map.
    const char* const kNeedMap =
        "Nand flash should config DDR_Flash_Map reserved data package to support mutilpe Flash type.";
    // The count must fit the words that follow. A count of 2 needs two pairs after it, five words
    // in all, so three words fail; so does a count of 1 followed by a pair and a lone PID.
    const char* const kConfigError = "DDR_Flash_Map reserved data package config error.";
    // Values are compared as numbers: 257 equals 0x0101 and 44 equals 0x2C. An eMMC word of 4
    // stands for 4 GiB, or 0x100000000 bytes, and 8 for 0x200000000. The comparison runs both
    // ways, from the map to the properties and vendor packages and back, so an entry missing on
    // either side throws. A map word of 0xFFFF is not looked up itself, but it does not stand in
    // for 0x2C on the way back.
    const MapCase cases[] = {
        {"eMMC without a map", FLASH_TYPE_EMMC, false, {}, false, {}, {}, {}, nullptr},
        {"plain NAND without a map", FLASH_TYPE_NAND, false, {}, false, {}, {}, {}, nullptr},
        {"NAND list without vendor packages, map present", FLASH_TYPE_NAND, true, {}, true, {"1", "0x0101", "0x2C"},
         {"0x2C"}, {}, kNeedVendor},
        {"NAND list and vendor packages without a map", FLASH_TYPE_NAND, true, {"0x0101"}, false, {}, {"0x2C"}, {},
         kNeedMap},
        {"NAND vendor packages without a map", FLASH_TYPE_NAND, false, {"0x0101"}, false, {}, {}, {}, kNeedMap},
        {"map without words", FLASH_TYPE_SPI_NOR, false, {}, true, {}, {}, {}, nullptr},
        {"count one with one pair", FLASH_TYPE_NAND, true, {"0x0101"}, true, {"1", "0x0101", "0x2C"}, {"0x2C"}, {},
         nullptr},
        {"count two with one pair", FLASH_TYPE_NAND, true, {"0x0101"}, true, {"2", "0x0101", "0x2C"}, {"0x2C"}, {},
         kConfigError},
        {"PID without its flash word", FLASH_TYPE_NAND, true, {"0x0101", "0x0102"}, true,
         {"1", "0x0101", "0x2C", "0x0102"}, {"0x2C"}, {}, kConfigError},
        {"numbers compared, not texts", FLASH_TYPE_NAND, true, {"0x0101"}, true, {"1", "257", "44"}, {"0x2C"}, {},
         nullptr},
        {"PID without a vendor package", FLASH_TYPE_NAND, true, {"0x0101"}, true, {"1", "0x0102", "0x2C"}, {"0x2C"},
         {}, "DDR_PID \"0x0102\" don't exist in Vendor_DDR_Initialization."},
        {"NAND id not in the properties", FLASH_TYPE_NAND, true, {"0x0101"}, true, {"1", "0x0101", "0x98"}, {"0x2C"},
         {}, "NandId \"0x98\" don't exist in Nand_Images_list_Property."},
        {"0xFFFF skipped forward but no stand-in backward", FLASH_TYPE_NAND, true, {"0x0101"}, true,
         {"1", "0x0101", "0xFFFF"}, {"0x2C"}, {}, "NandId \"0x2C\" don't exist in DDR_Flash_Map reserved data package."},
        {"eMMC sizes in GiB both ways", FLASH_TYPE_EMMC, false, {"0x0101", "0x0102"}, true,
         {"2", "0x0101", "4", "0x0102", "8"}, {}, {"0x100000000", "0x200000000"}, nullptr},
        {"eMMC size not in the properties", FLASH_TYPE_EMMC, false, {"0x0101"}, true, {"1", "0x0101", "4"}, {},
         {"0x200000000"}, "eMMC size \"0x0100000000\" don't exist in EMMC_Images_list_Property."},
        {"eMMC property size not in the map", FLASH_TYPE_EMMC, false, {"0x0101"}, true, {"1", "0x0101", "4"}, {},
         {"0x100000000", "0x200000000"}, "eMMC size \"0x200000000\" don't exist in DDR_Flash_Map reserved data package."},
        {"vendor package not in the map", FLASH_TYPE_NAND, true, {"0x0101", "0x0202"}, true, {"1", "0x0101", "0x2C"},
         {"0x2C"}, {}, "Vendor DDR Pid\"0x0202\" don't exist in DDR_Flash_Map reserved data package."},
    };
    for (const MapCase& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        // Builds the whole state anew for each case, so the order of the table does not matter.
        BuildMapState(c);
        // A faulty configuration is reported by an exception, not by a false result, so a case
        // expects either its message or true.
        if (c.pszThrown)
            EXPECT_EQ(ThrownMessage([] { g_Engine.CheckDdrFlashMapConfig(); }), c.pszThrown);
        else
            EXPECT_TRUE(g_Engine.CheckDdrFlashMapConfig());
    }
}
} // namespace
