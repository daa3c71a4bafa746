// The record's entries and the download and upload entries: defaults, refusals of missing arguments,
// the upload road, the catch texts, and that the engine never keeps the caller's record.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <stdexcept>
#include <filesystem>
#include <string>

#include "EntryWrapper.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX_API.h"
#include "support/ScratchFolder.h"

namespace
{
using test_support::ScratchFolder;

// A record from the library, freed by the library.
class RecordTest : public ::testing::Test
{
protected:
    // The record comes from the library itself, so a null here ends the test at once; the bodies
    // below read its fields without checking it again.
    void SetUp() override
    {
        m_pParams = MallocInstanceParams();
        ASSERT_NE(m_pParams, nullptr);
    }
    void TearDown() override
    {
        // The engine's pointer is looked at before the record is freed. After the free, a record
        // still held by the engine would be a dangling pointer that the next test's calls could
        // reach.
        EXPECT_EQ(g_Engine.m_pInstanceParams, nullptr) << "the engine kept the caller's record";
        EXPECT_TRUE(FreeInstanceParams(m_pParams));
    }
    // Runs the call with stdout captured and gives back all it printed. The call's own result has
    // to leave through a variable its lambda captures, since this returns the text.
    template <class Call>
    std::string Printed(Call&& call)
    {
        testing::internal::CaptureStdout();
        call();
        return testing::internal::GetCapturedStdout();
    }

    InstanceParams* m_pParams = nullptr;
    ScratchFolder m_folder;
};

TEST_F(RecordTest, FreshRecordHoldsTheDefaults)
{
    EXPECT_EQ(m_pParams->PlatFormType, 4);
    EXPECT_EQ(m_pParams->FlashFamilyType, 5);
    EXPECT_EQ(m_pParams->BadBlocksRate, 1000000);
    EXPECT_EQ(m_pParams->Command, 0u);
    EXPECT_EQ(m_pParams->FlashPageSize, 0);
    EXPECT_EQ(m_pParams->UploadMode, 0);
    EXPECT_EQ(m_pParams->CallbackFunc, 0u);
    ASSERT_NE(m_pParams->FbfSetList, nullptr);
    ASSERT_NE(m_pParams->UploadAreaList, nullptr);
    EXPECT_TRUE(m_pParams->FbfSetList->empty());
    EXPECT_TRUE(m_pParams->UploadAreaList->empty());
    // Each path starts as a null pointer, not as an empty text, so code that reads a fresh record
    // has to expect null.
    for (char* pszText : {m_pParams->DkbBinPath, m_pParams->DkbTimPath, m_pParams->ObmFilePath, m_pParams->WtmFilePath,
                          m_pParams->TziiFilePath, m_pParams->ReservedPath, m_pParams->BinFilePath})
        EXPECT_EQ(pszText, nullptr);
    EXPECT_EQ(m_pParams->ReservedObject, nullptr);
    // Freeing a null record counts as success, so a caller may free whatever the allocation gave
    // it.
    EXPECT_TRUE(FreeInstanceParams(nullptr));
}

TEST_F(RecordTest, NullRecordIsRefusedByEveryEntry)
{
    const std::string strBlf = m_folder.Write("a.blf", "");
    // Each result starts as the opposite of what is expected. A call that was skipped, or never
    // assigned its result, would fail the checks below.
    bool bRead = true, bUpload = true;
    int nFbf = 1;
    EXPECT_EQ(Printed([&] { bRead = ReadBLF(nullptr, strBlf.c_str()); }), "Input Arguments error.\n");
    EXPECT_EQ(Printed([&] { nFbf = PrepareDownloadWithFBF(nullptr, strBlf.c_str(), strBlf.c_str(), strBlf.c_str()); }),
              "Input Arguments error.\n");
    EXPECT_EQ(Printed([&] { bUpload = PrepareUpload(nullptr, strBlf.c_str()); }), "Input Arguments error.\n");
    EXPECT_FALSE(bRead);
    EXPECT_EQ(nFbf, 0);
    EXPECT_FALSE(bUpload);
}

// A path that is too long has to be refused as a whole: cut to fit, it would name some other file.
// The message is checked because opening this file would fail too, and false alone could not tell
// the two failures apart.
TEST_F(RecordTest, PathOfTheLimitIsRefusedNotCut)
{
    // One slash and 1023 letters make 1024 characters, so the text needs 1025 bytes with its
    // terminating zero.
    const std::string strLong = "/" + std::string(1023, 'a');
    bool bRead = true, bUpload = true;
    const std::string strRead = Printed([&] { bRead = ReadBLF(m_pParams, strLong.c_str()); });
    const std::string strUpload = Printed([&] { bUpload = PrepareUpload(m_pParams, strLong.c_str()); });
    EXPECT_FALSE(bRead);
    EXPECT_FALSE(bUpload);
    EXPECT_NE(strRead.find("Path is too long"), std::string::npos) << strRead;
    EXPECT_NE(strUpload.find("Path is too long"), std::string::npos) << strUpload;
}

struct MissingPathCase
{
    const char* name;
    bool blf, flasher, fbf;  // which paths are given
    const char* printed;
};

// GoogleTest finds this overload by the argument's type and prints the case's name with it.
// Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const MissingPathCase& c, std::ostream* os) { *os << c.name; }

class PrepareDownloadWithFbfPaths : public RecordTest, public ::testing::WithParamInterface<MissingPathCase>
{
};

TEST_P(PrepareDownloadWithFbfPaths, MissingPathIsNamed)
{
    const MissingPathCase& c = GetParam();
    const std::string strFile = m_folder.Write("given.bin", "x");
    int nResult = 1;
    // A path that is not given is passed as an empty text for the BLF and the FBF but as a null
    // pointer for the flasher, so both ways of leaving out an argument are covered.
    const std::string strPrinted = Printed([&] {
        nResult = PrepareDownloadWithFBF(m_pParams, c.blf ? strFile.c_str() : "", c.flasher ? strFile.c_str() : nullptr,
                                         c.fbf ? strFile.c_str() : "");
    });
    EXPECT_EQ(nResult, 0);
    EXPECT_EQ(strPrinted, c.printed);
}

// The BLF names no images and both other arguments are always given, so a refusal here is about
// the kind or the content of the flasher or FBF file.
TEST_F(RecordTest, PrepareDownloadWithFbfRefusesAFifoAMissingFlasherOrAFileThatIsNoFbfAtOnce)
{
    const std::string strBlf = m_folder.Write("x.blf", "[TIM_Configuration]\nNumber_of_Images = 0\n");
    const std::string strText = m_folder.Write("text.bin", "hello");
    const std::string strFifo = m_folder.File("fifo.bin");
    const std::string strMissing = m_folder.File("flasher.bin");
    // Opening a FIFO for reading normally waits until someone opens it for writing. Nobody does
    // here, so an entry that opened it before looking at its type would hang the test instead of
    // failing it.
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    const std::string strFolder = m_folder.File("folder");
    ASSERT_TRUE(std::filesystem::create_directory(strFolder));
    const struct
    {
        const char* name;
        std::string flasher, fbf, printed;
    } cases[] = {
        {"FifoAsTheFbf", strText, strFifo, "The FBF file " + strFifo + " is not a regular file.\n"},
        {"FolderAsTheFbf", strText, strFolder,
         "The FBF file " + strFolder + " is not a regular file.\n" + strFolder + ": Is a directory\n"},
        {"FifoAsTheFlasher", strFifo, strText, "The flasher file " + strFifo + " is not a regular file.\n"},
        {"MissingFlasher", strMissing, strText,
         "The flasher file " + strMissing + " cannot be read: No such file or directory.\n"},
        {"TextAsTheFbf", strText, strText, "The FBF file " + strText + " does not read as an FBF: "},
    };
    // The printed text is searched for, not compared whole. For the text file only the start of
    // the message is expected, up to the colon after which the reason follows.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        int nResult = 1;
        const std::string strPrinted = Printed([&] {
            nResult = PrepareDownloadWithFBF(m_pParams, strBlf.c_str(), c.flasher.c_str(), c.fbf.c_str());
        });
        EXPECT_EQ(nResult, 0);
        EXPECT_NE(strPrinted.find(c.printed), std::string::npos) << strPrinted;
    }
}

// The last case leaves out all three paths and expects the FBF message alone, which fixes that the
// FBF path is checked before the other two. The case names become parts of test names, so they
// hold letters only.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrepareDownloadWithFbfPaths,
    ::testing::Values(MissingPathCase{"NoFbf", true, true, false, "Input FBF file path is empty.\n"},
                      MissingPathCase{"NoBlf", false, true, true, "Input BLF file path is empty.\n"},
                      MissingPathCase{"NoFlasher", true, false, true, "Input flasher file path is empty.\n"},
                      MissingPathCase{"NoneFbfFirst", false, false, false, "Input FBF file path is empty.\n"}),
    [](const ::testing::TestParamInfo<MissingPathCase>& info) { return std::string(info.param.name); });

// An upload configuration of two areas on eMMC.
std::string TwoAreaConfig()
{
    // The number of areas given here has to agree with the loop below, which writes the keys of
    // areas 1 and 2 with the prefixes 1_ and 2_.
    std::string strText = "[Upload_Property]\nUpload_Area_Nums = 2\nMax_Upload_Size = 0x10000000\n"
                          "Blf_Version = V2.1.0\nFlash_Family = eMMC\nPlatForm_Type = 0\n[Upload_Areas_List]\n";
    // The offsets are built as text: n = 1 gives 0x100000 and n = 2 gives 0x200000. The save names
    // differ in the same way, area1.bin and area2.bin.
    for (int n = 1; n <= 2; ++n)
    {
        const std::string k = std::to_string(n) + "_";
        strText += k + "Area_Type = Flash\n" + k + "Area_SubType = SDMMC_FLASH_OPT1\n" + k + "Area_Offset = 0x" +
                   std::to_string(n) + "00000\n" + k + "Area_DataSize = 0x1000\n" + k +
                   "Area_UploadData_SaveFile = area" + std::to_string(n) + ".bin\n";
    }
    return strText;
}

// With this command the FBF set put in beforehand survives the upload preparation, and the areas
// are added beside it. The flash family turns from the default 5 to 1, which comes from the eMMC
// line of the configuration.
TEST_F(RecordTest, UploadWithObmNotBootingKeepsTheSets)
{
    const std::string strCfg = m_folder.Write("upload.cfg", TwoAreaConfig());
    m_pParams->Command = COMMAND_OBM_NOT_BOOT;
    m_pParams->FbfSetList->push_back(new FbfSetInfo());
    bool bDone = false;
    const std::string strPrinted = Printed([&] { bDone = PrepareUpload(m_pParams, strCfg.c_str()); });
    EXPECT_TRUE(bDone) << strPrinted;
    EXPECT_EQ(m_pParams->Command, 0x42u);
    EXPECT_EQ(m_pParams->FbfSetList->size(), 1u);
    EXPECT_EQ(m_pParams->UploadAreaList->size(), 2u);
    EXPECT_EQ(m_pParams->FlashFamilyType, 1);
    EXPECT_EQ(strPrinted.find("Initializing parameter"), std::string::npos);
    EXPECT_NE(strPrinted.find("\nPreforUpload....\n\nComplete to  prepare Upload area information\n"), std::string::npos)
        << strPrinted;
}

// With any command that is not the special one above, the sets are emptied first. The command is
// added to and not replaced: 0x5 with the upload bit 0x2 gives 0x7.
TEST_F(RecordTest, UploadEmptiesTheSetsAndAddsTheUploadBit)
{
    const std::string strCfg = m_folder.Write("upload.cfg", TwoAreaConfig());
    m_pParams->Command = 0x5;
    m_pParams->FbfSetList->push_back(new FbfSetInfo());
    bool bDone = false;
    const std::string strPrinted = Printed([&] { bDone = PrepareUpload(m_pParams, strCfg.c_str()); });
    EXPECT_TRUE(bDone) << strPrinted;
    EXPECT_EQ(m_pParams->Command, 0x7u);
    EXPECT_TRUE(m_pParams->FbfSetList->empty());
    ASSERT_EQ(m_pParams->UploadAreaList->size(), 2u);
    // The record holds the offset in sectors: 0x200000 / 512 = 0x1000. The last area is taken, as
    // its offset differs from the first one's.
    EXPECT_EQ(m_pParams->UploadAreaList->back()->Offset, 0x1000u) << "0x200000 in 512-byte units";
    EXPECT_NE(strPrinted.find("Initializing Upload Info parameter.....\n"), std::string::npos);
}

// The missing file makes the engine throw, and the entry turns that into false and a printed text,
// so no exception reaches the caller. The area list must stay empty after such a failure.
TEST_F(RecordTest, UploadOfAMissingFileIsCaught)
{
    const std::string strCfg = m_folder.File("missing.cfg");
    bool bDone = true;
    const std::string strPrinted = Printed([&] { bDone = PrepareUpload(m_pParams, strCfg.c_str()); });
    EXPECT_FALSE(bDone);
    EXPECT_NE(strPrinted.find("\nZUVQEX exception:\nOpen blf file failed"), std::string::npos) << strPrinted;
    EXPECT_TRUE(m_pParams->UploadAreaList->empty());
}

// This file opens and parses but announces no areas. The refusal comes back as a failure with two
// lines of its own, without the exception heading that a missing file gives.
TEST_F(RecordTest, UploadRefusalIsReported)
{
    const std::string strCfg = m_folder.Write("upload.cfg", "[Upload_Property]\nUpload_Area_Nums = 0\n");
    bool bDone = true;
    const std::string strPrinted = Printed([&] { bDone = PrepareUpload(m_pParams, strCfg.c_str()); });
    EXPECT_FALSE(bDone);
    EXPECT_NE(strPrinted.find("Parse UploadCfg file Failed\nFailed to prepare Upload area information\n"),
              std::string::npos)
        << strPrinted;
}

// The heading, the line about the file and the exception text are checked one by one, so other
// output may stand between them. The path is part of the expected texts, as the user has to see
// which file is missing.
TEST_F(RecordTest, ReadBlfOfAMissingFileIsCaught)
{
    const std::string strBlf = m_folder.File("missing.blf");
    bool bDone = true;
    const std::string strPrinted = Printed([&] { bDone = ReadBLF(m_pParams, strBlf.c_str()); });
    EXPECT_FALSE(bDone);
    EXPECT_NE(strPrinted.find("\nPreTempForDownload....\n"), std::string::npos) << strPrinted;
    EXPECT_NE(strPrinted.find(" file \"" + strBlf + "\" is not exist!\n"), std::string::npos) << strPrinted;
    // The engine's own line blames an image; the next names the BLF.
    EXPECT_NE(strPrinted.find("\nZUVQEX exception:\nProcessBLF failed for some enable image is not exist \nThe BLF "
                              "file " + strBlf + " cannot be read: No such file or directory; no image was looked at.\n\n"),
              std::string::npos)
        << strPrinted;
}

// The catch texts of the two policies, by what is thrown.
struct CatchCase
{
    const char* name;
    EUnknownExceptionText policy;
    int thrown;  // 0 engine exception, 1 standard exception, 2 anything else
    const char* printed;
};

void PrintTo(const CatchCase& c, std::ostream* os) { *os << c.name; }

// One test body serves all cases: the parameter picks both the policy and the kind of object
// thrown.
class EntryCatch : public ::testing::TestWithParam<CatchCase>
{
};

TEST_P(EntryCatch, PrintsItsTextAndGivesTheFailure)
{
    const CatchCase& c = GetParam();
    testing::internal::CaptureStdout();
    // The second argument is the value the entry has to return on a failure. 7 appears nowhere
    // else here, so getting it back shows that it was handed through. The lambda states its return
    // type because it only throws; without that its type would be deduced as void.
    const int nResult = RunExportedEntry(c.policy, 7, [&]() -> int {
        if (c.thrown == 0)
            throw CZUVQEXexception("engine fault");
        if (c.thrown == 1)
            throw std::runtime_error("standard fault");
        // An int is no exception class, so only a catch of everything can take it. That is the
        // branch in which the two policies print different texts.
        throw 42;
    });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(nResult, 7);
}

// The first two cases fix the texts for known exceptions, where the message thrown is part of the
// output. The last two throw the same int and differ only in the policy, so they show what the
// policy changes.
INSTANTIATE_TEST_SUITE_P(
    Cases, EntryCatch,
    ::testing::Values(
        CatchCase{"EngineException", EUnknownExceptionText::ErrorCatch, 0, "\nZUVQEX exception:\nengine fault\n\n"},
        CatchCase{"StandardException", EUnknownExceptionText::UnknownError, 1, "\n exception: standard fault\n"},
        CatchCase{"UnknownErrorCatch", EUnknownExceptionText::ErrorCatch, 2, "\n error catch\n"},
        CatchCase{"UnknownUnknownError", EUnknownExceptionText::UnknownError, 2, "\nUnknown exception error\n"}),
    [](const ::testing::TestParamInfo<CatchCase>& info) { return std::string(info.param.name); });
}  // namespace
