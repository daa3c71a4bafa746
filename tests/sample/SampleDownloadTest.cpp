// The whole dialog on the real engine library and the stand-in download engine: a step fills the
// record, InitializeBL starts the stand-in's reporting thread, the test thread drains the dialog's queue
// as its message loop would, and TerminateBL stops it. These tests also run under ThreadSanitizer.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SampleTestSupport.h"
#include "TestProcess.h"
#include "support/ScratchFolder.h"

namespace
{
using namespace sample_test;
using namespace sample_ids;

// The bundled example as the dialog's user would take it: untrusted (the example's key comes from
// tarnwick's command line, which the library road has not), its images named by full path. A package
// of its processor needs BLF version V3.0.0.
std::string WriteExampleBlf(const std::string& strFolder, bool bPackageVersion = false)
{
    // The source is read line by line and only matching lines change. The rest of the example goes
    // through as it stands.
    std::ifstream in(std::string(EXAMPLES_DIR) + "/example.blf");
    std::string strText, strLine;
    while (std::getline(in, strLine))
    {
        // rfind with start 0 can match only at the first character, so this is a prefix test: a
        // key that merely contains "Trusted = " further along is left alone.
        if (strLine.rfind("Trusted = ", 0) == 0)
            strLine = "Trusted = 0";
        if (bPackageVersion && strLine.rfind("Blf_Version_Number = ", 0) == 0)
            strLine = "Blf_Version_Number = V3.0.0";
        // The image keys are matched by their ending, because the part before "_Image_Path = "
        // differs from image to image.
        const size_t uiPath = strLine.find("_Image_Path = ");
        if (uiPath != std::string::npos)
        {
            // 14 is the length of "_Image_Path = ", so uiValue is the first character of the file
            // name. It must change together with the search text above.
            const size_t uiValue = uiPath + 14;
            const std::string strName = strLine.substr(uiValue);
            // The key and separator are kept and only the name is replaced: "X.bin" becomes
            // EXAMPLES_DIR/X.bin, while "TIM.bin" is pointed into the caller's scratch folder.
            strLine = strLine.substr(0, uiValue) +
                      (strName == "TIM.bin" ? strFolder + "/TIM.bin" : std::string(EXAMPLES_DIR) + "/" + strName);
        }
        // getline drops the line end, so it is put back here. The last line gets one even if the
        // source had none.
        strText += strLine + "\n";
    }
    const std::string strPath = strFolder + "/example.blf";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed to a dialog.
    std::ofstream(strPath) << strText;
    return strPath;
}

// Whether every row's state column shows the text.
bool AllRowsShow(RecordingView& view, size_t rows, const std::string& text)
{
    // The count is checked first because the loop below would accept an empty table. A wait for
    // two devices therefore cannot end while only one has a row.
    if (view.Rows.size() != rows)
        return false;
    for (const RecordingView::Row& row : view.Rows)
        if (Narrow(row.Columns[2]).find(text) == std::string::npos)
            return false;
    return true;
}

// Fixture for downloads from the example BLF. Each test gets its own folder, BLF and dialog, so no
// record or queued report carries over from one test to the next.
struct Download : ::testing::Test
{
    // The step in a mode with the first path typed; true when the files are ready.
    bool Step(int radio, const std::string& first)
    {
        // The mode is chosen before the path is typed, and the click runs the whole step before it
        // returns, so FilesReady can be read straight away.
        f.View.ClickRadio(radio);
        f.View.Type(IDC_FIRST_PATH, first);
        f.View.Click(IDC_STEP);
        return f.Dlg().FilesReady();
    }

    // The order of these members matters. The BLF is written into folder, so folder must be built
    // first, and since members are destroyed in reverse, the dialog is gone before the folder that
    // holds its files.
    test_support::ScratchFolder folder{"sample-download"};
    const std::string EXAMPLE_BLF = WriteExampleBlf(folder.Path());
    DialogFixture f;
};

// Follows one session through its whole life: step, InitializeBL, reports up to 100%, TerminateBL.
// At each stage it checks the buttons as well as the record, because they decide which action the
// user can take next.
TEST_F(Download, ReadBlfThenTwoDevicesReportUntilPassedAndTerminateFreesTheRecord)
{
    ASSERT_TRUE(Step(IDC_RADIO_READBLF, EXAMPLE_BLF)) << "a typed BLF reaches the engine; " << f.View.LastMessage();
    EXPECT_TRUE(f.View.Enabled[IDC_INITIALIZE_BL]);
    EXPECT_FALSE(f.View.Enabled[IDC_TERMINATE_BL]);
    // This pointer is read again after InitializeBL, so the test also relies on the start filling
    // in the step's record and not replacing it. It must not be used after TerminateBL, which
    // frees the record.
    InstanceParams* pParams = f.Dlg().Params();
    ASSERT_NE(pParams, nullptr);
    EXPECT_FALSE(pParams->FbfSetList->empty());

    // The rate is typed after the step has built the record and must still reach it. The text also
    // checks the parsing: the leading blank is skipped and the number ends at the first non-digit,
    // giving 250.
    f.View.Type(IDC_BAD_BLOCKS_RATE, " 250 per");
    // The settings have to exist before the InitializeBL click that starts the engine. They are a
    // named local so that they last until the end of the test.
    StandinSettings settings("devices=2;pace=1;step=50;images=3");
    f.View.Click(IDC_INITIALIZE_BL);
    ASSERT_TRUE(f.Dlg().Initialized()) << f.View.LastMessage();
    EXPECT_EQ(pParams->BadBlocksRate, 250);
    EXPECT_EQ(pParams->CallbackFunc, 0u) << "64-bit: the callback goes through SetProcMessageCallback";
    EXPECT_EQ(pParams->CallbackContext, 0u);
    EXPECT_TRUE(f.View.Enabled[IDC_TERMINATE_BL]);
    EXPECT_FALSE(f.View.Enabled[IDC_INITIALIZE_BL]);
    EXPECT_FALSE(f.View.Enabled[IDC_STEP]);

    // The reports are handled on this thread inside DrainUntil, so the condition can read the view
    // without a lock.
    ASSERT_TRUE(f.Poster.DrainUntil(f.Dlg(), [&] { return AllRowsShow(f.View, 2, "Passed Successfully"); }));
    for (size_t row = 0; row < 2; ++row)
    {
        EXPECT_EQ(Narrow(f.View.Rows[row].Columns[0]).rfind("USB Port ", 0), 0u);
        CListProgress* pBar = f.View.Rows[row].Bar;
        ASSERT_NE(pBar, nullptr);
        EXPECT_EQ(pBar->Row(), static_cast<int>(row));
        EXPECT_EQ(pBar->Pos(), 100);
        // A bar whose client width is zero yields the empty text here and so fails the comparison.
        // Rows and WindowLogs are expected to share the same order, hence the one index for both.
        EXPECT_EQ(Narrow(pBar->Window()->GetClientRect().right > 0 ? f.View.WindowLogs[row]->Text : u""),
                  "Passed Successfully:100%");
    }
    EXPECT_NE(f.View.Rows[0].Columns[1], f.View.Rows[1].Columns[1]) << "one row per socket address";
    // Counts the traces that report three images, the number given in the settings, and expects
    // one per device. The line end in the search text keeps a number such as 30 from matching.
    size_t crcHeaders = 0;
    for (const std::string& line : f.View.Traces)
        crcHeaders += line.find("ImageNum: 3\n") != std::string::npos ? 1 : 0;
    EXPECT_EQ(crcHeaders, 2u);
    EXPECT_EQ(f.Poster.PostedCommands, 0) << "no stop of its own outside Upload mode";
    EXPECT_TRUE(f.Dlg().Initialized());

    f.View.Click(IDC_TERMINATE_BL);
    EXPECT_FALSE(f.Dlg().Initialized());
    EXPECT_FALSE(f.Dlg().FilesReady());
    EXPECT_EQ(f.Dlg().Params(), nullptr) << "freed through FreeInstanceParams (the leak checker sees the rest)";
    EXPECT_TRUE(f.View.Rows.empty());
    EXPECT_TRUE(f.Dlg().ProgressBars().empty());
    // The logs stay in the view after their rows are removed, which is what lets the test see that
    // each bar's window was really destroyed.
    for (const auto& pLog : f.View.WindowLogs)
        EXPECT_TRUE(pLog->Destroyed);
    EXPECT_TRUE(f.View.Enabled[IDC_STEP]);
    EXPECT_FALSE(f.View.Enabled[IDC_TERMINATE_BL]);
    // InitializeBL stays disabled because the record was freed with the stop: a new step has to
    // prepare another one first.
    EXPECT_FALSE(f.View.Enabled[IDC_INITIALIZE_BL]);
    // Reports may still be queued from before the stop. Handling them now must not create a row
    // for a session that has ended.
    f.Poster.Drain(f.Dlg());
    EXPECT_TRUE(f.View.Rows.empty()) << "nothing reappears after the stop";
}

// No rate is typed, so the dialog's own starting limit applies. With the next test this brackets
// it: 3 bad blocks in 100 stop the download, 2 in 100 do not.
TEST_F(Download, ABadBlockRateOfThreeInHundredStopsTheDownload)
{
    ASSERT_TRUE(Step(IDC_RADIO_READBLF, EXAMPLE_BLF));
    StandinSettings settings("devices=2;pace=1;step=10;bad=3/100");
    f.View.Click(IDC_INITIALIZE_BL);
    ASSERT_TRUE(f.Dlg().Initialized());
    // Nothing clicks TerminateBL here, so the wait can end only if the dialog stops the session
    // itself while handling a report.
    ASSERT_TRUE(f.Poster.DrainUntil(f.Dlg(), [&] { return !f.Dlg().Initialized(); }));
    EXPECT_EQ(f.Dlg().Params(), nullptr);
    f.Poster.Drain(f.Dlg());
    EXPECT_TRUE(f.View.Rows.empty()) << "no row of the stopped session comes back";
}

TEST_F(Download, ABadBlockRateOfTwoInHundredRunsToTheEnd)
{
    ASSERT_TRUE(Step(IDC_RADIO_READBLF, EXAMPLE_BLF));
    StandinSettings settings("devices=1;pace=1;step=25;bad=2/100");
    f.View.Click(IDC_INITIALIZE_BL);
    ASSERT_TRUE(f.Poster.DrainUntil(f.Dlg(), [&] { return AllRowsShow(f.View, 1, "Passed Successfully"); }));
    // Outside Upload mode a passed download stays initialized and keeps its record until the user
    // stops it.
    EXPECT_TRUE(f.Dlg().Initialized());
    EXPECT_NE(f.Dlg().Params(), nullptr);
}

// A refused stop must leave everything as it was. The engine is still running and reading the
// record, so freeing it or clearing the rows would pull memory from under the download.
TEST_F(Download, AFailedTerminateKeepsTheRecordAndTheRunningDownload)
{
    ASSERT_TRUE(Step(IDC_RADIO_READBLF, EXAMPLE_BLF));
    // The two zeros in "terminate" are the answers to the first two stop attempts, one from the
    // button and one from the step. The third attempt finds the list used up and succeeds.
    // "hold=50" keeps the download unfinished meanwhile.
    StandinSettings settings("devices=1;pace=1;step=25;hold=50;terminate=0,0");
    f.View.Click(IDC_INITIALIZE_BL);
    // The row count is tested first, so Rows[0] is not touched before the first report has created
    // it.
    ASSERT_TRUE(
        f.Poster.DrainUntil(f.Dlg(), [&] { return f.View.Rows.size() == 1 && f.View.Rows[0].Bar->Pos() == 50; }));
    InstanceParams* pParams = f.Dlg().Params();

    f.View.Click(IDC_TERMINATE_BL);
    EXPECT_EQ(f.View.LastMessage(), "Can't Teminate Download");
    EXPECT_EQ(f.Dlg().Params(), pParams);
    EXPECT_TRUE(f.Dlg().Initialized());
    EXPECT_TRUE(f.View.Enabled[IDC_TERMINATE_BL]);
    EXPECT_EQ(f.View.Rows.size(), 1u);

    // Cleared so that the comparison after the step proves it showed exactly one message, with no
    // second error from going on after the refused stop.
    f.View.Messages.clear();
    f.View.Click(IDC_STEP);  // the step cannot stop it either: it ends without touching the record
    EXPECT_EQ(f.View.Messages, std::vector<std::string>{"Can't Teminate Download"});
    EXPECT_EQ(f.Dlg().Params(), pParams);
    EXPECT_TRUE(f.Dlg().Initialized());
    EXPECT_TRUE(f.Dlg().FilesReady());

    f.View.Click(IDC_TERMINATE_BL);  // the stand-in's list is used up: this one stops it
    EXPECT_FALSE(f.Dlg().Initialized());
    EXPECT_EQ(f.Dlg().Params(), nullptr);
    EXPECT_TRUE(f.View.Rows.empty());
}

TEST_F(Download, ANewStepStopsTheRunningDownloadFirst)
{
    ASSERT_TRUE(Step(IDC_RADIO_READBLF, EXAMPLE_BLF));
    // "hold" keeps the download from finishing, so the second step really meets a running session.
    StandinSettings settings("devices=1;pace=1;hold=25");
    f.View.Click(IDC_INITIALIZE_BL);
    ASSERT_TRUE(f.Poster.DrainUntil(f.Dlg(), [&] { return f.View.Rows.size() == 1; }));
    // Here the stop is not refused, so the step ends the old session and goes on to prepare a new
    // record. That is why it returns true while Initialized is false.
    EXPECT_TRUE(Step(IDC_RADIO_READBLF, EXAMPLE_BLF));
    EXPECT_FALSE(f.Dlg().Initialized());
    EXPECT_TRUE(f.View.Rows.empty());
    // Late reports of the first session must not add rows to the dialog, which is now ready for
    // the next one.
    f.Poster.Drain(f.Dlg());
    EXPECT_TRUE(f.View.Rows.empty());
    EXPECT_TRUE(f.View.Enabled[IDC_INITIALIZE_BL]);
}

TEST_F(Download, InitializeFailureIsShownAndNothingRuns)
{
    ASSERT_TRUE(Step(IDC_RADIO_READBLF, EXAMPLE_BLF));
    StandinSettings settings("init=0");
    f.View.Click(IDC_INITIALIZE_BL);
    EXPECT_EQ(f.View.LastMessage(), "InitializeBL failed");
    EXPECT_FALSE(f.Dlg().Initialized());
    // The prepared files are still good after a failed start, so InitializeBL remains available
    // for another try, while TerminateBL has nothing to stop.
    EXPECT_TRUE(f.View.Enabled[IDC_INITIALIZE_BL]);
    EXPECT_FALSE(f.View.Enabled[IDC_TERMINATE_BL]);
}

// An upload configuration of one eMMC area.
std::string WriteUploadConfig(const std::string& strFolder)
{
    // Upload_Area_Nums and the "1_" key prefixes go together: another area needs a higher count
    // and its own set of numbered keys.
    const std::string strPath = strFolder + "/upload.txt";
    std::ofstream(strPath) << "[Upload_Property]\nUpload_Area_Nums = 1\nMax_Upload_Size = 0x10000000\n"
                              "Blf_Version = V2.1.0\nFlash_Family = eMMC\nPlatForm_Type = 0\n[Upload_Areas_List]\n"
                              "1_Area_Type = Flash\n1_Area_SubType = SDMMC_FLASH_OPT1\n1_Area_Offset = 0x100000\n"
                              "1_Area_DataSize = 0x1000\n1_Area_UploadData_SaveFile = area1.bin\n";
    return strPath;
}

struct UploadCase
{
    // Becomes the last part of the test's name, so it must be unique and made of characters
    // GoogleTest accepts there.
    const char* name;
    bool obmNotBoot;
    // The Command expected after the last step, with the flag of the check box already combined
    // into it.
    uint32_t command;
};

class Upload : public ::testing::TestWithParam<UploadCase>
{
};

// Runs one upload from configuration to the end. Unlike the Download tests it never clicks
// TerminateBL, since in this mode the dialog must do that itself once the device has passed.
TEST_P(Upload, PreparesTheRecordAndStopsItselfWhenPassed)
{
    test_support::ScratchFolder folder("sample-upload");
    DialogFixture f;
    const std::string strCfg = WriteUploadConfig(folder.Path());
    f.View.ClickRadio(IDC_RADIO_UPLOAD);
    f.View.Type(IDC_FIRST_PATH, strCfg);
    f.View.Click(IDC_STEP);
    ASSERT_TRUE(f.Dlg().FilesReady()) << f.View.LastMessage();
    // Checked before the box is ticked, so the first step is known to give the plain command in
    // both cases.
    EXPECT_EQ(f.Dlg().Params()->Command, COMMAND_UPLOAD);
    if (GetParam().obmNotBoot)
    {
        f.View.ClickCheck(IDC_OBM_NOT_BOOT);  // taken: the last step succeeded
        EXPECT_TRUE(f.View.Checked[IDC_OBM_NOT_BOOT]);
        // The tick reaches the record only through another step. That step adds to the list the
        // first one filled, so one configured area ends up as 1 + 1 = 2 entries.
        f.View.Click(IDC_STEP);
        ASSERT_TRUE(f.Dlg().FilesReady());
    }
    EXPECT_EQ(f.Dlg().Params()->UploadMode, 1);
    EXPECT_EQ(f.Dlg().Params()->Command, GetParam().command);
    EXPECT_EQ(f.Dlg().Params()->UploadAreaList->size(), GetParam().obmNotBoot ? 2u : 1u)
        << "each upload step appends its areas";

    StandinSettings settings("devices=1;pace=1;step=50");
    f.View.Click(IDC_INITIALIZE_BL);
    ASSERT_TRUE(f.Dlg().Initialized());
    ASSERT_TRUE(f.Poster.DrainUntil(f.Dlg(), [&] { return !f.Dlg().Initialized(); }))
        << "state 8 in Upload mode clicks TerminateBL";
    // The stop arrives as a posted command handled by the same drain, and just once, even though
    // further reports may follow the passed state.
    EXPECT_EQ(f.Poster.PostedCommands, 1);
    EXPECT_EQ(f.Dlg().Params(), nullptr);
    EXPECT_TRUE(f.View.Rows.empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, Upload,
                         ::testing::Values(UploadCase{"Plain", false, COMMAND_UPLOAD},
                                           UploadCase{"ObmNotBoot", true, COMMAND_UPLOAD | COMMAND_OBM_NOT_BOOT}),
                         [](const ::testing::TestParamInfo<UploadCase>& info) { return std::string(info.param.name); });

TEST(DownloadPackage, MakeZipPackageThenDownloadIt)
{
    // The package lands in the dialog's folder: a folder of its own with links to the libraries.
    test_support::ScratchFolder folder("sample-package");
    // Both links are made before the fixture is given this folder, so the libraries are in place
    // whenever the dialog looks for them.
    std::filesystem::create_symlink(ZUVQEX_LIB_PATH, folder.Path() + "/libZUV_QEX.so");
    std::filesystem::create_symlink(ZORVO_STANDIN_LIB_PATH, folder.Path() + "/libZorvoDownLoad.so");
    const std::string EXAMPLE_BLF = WriteExampleBlf(folder.Path(), true);
    DialogFixture f(folder.Path());
    f.View.ClickRadio(IDC_RADIO_MAKE_ZIP);
    EXPECT_FALSE(f.View.Enabled[IDC_INITIALIZE_BL]);
    EXPECT_FALSE(f.View.Enabled[IDC_TERMINATE_BL]);
    f.View.Type(IDC_FIRST_PATH, EXAMPLE_BLF);
    f.View.Click(IDC_STEP);
    EXPECT_EQ(f.View.LastMessage(), "Make download package success.");
    // Making a package succeeds without leaving anything to download, so FilesReady stays false
    // and InitializeBL disabled. The package has to be taken in again through the Zip mode below.
    EXPECT_FALSE(f.Dlg().FilesReady());
    EXPECT_FALSE(f.View.Enabled[IDC_INITIALIZE_BL]);
    const std::string strPackage = folder.Path() + "/DownloadZipPackage.zip";
    ASSERT_TRUE(std::filesystem::is_regular_file(strPackage));
    // The archive is checked by the system's unzip, independently of the engine that wrote it. Its
    // -t option tests every entry and lists the names, which the two searches below rely on.
    const ProgramResult check = RunArgv({"unzip", "-t", strPackage}, true);
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_NE(check.output.find("cfg.ini"), std::string::npos);
    EXPECT_NE(check.output.find("BinFile.bin"), std::string::npos);

    // The same dialog now reads back the package it has just written, so leftovers of the first
    // mode would show up here.
    f.View.ClickRadio(IDC_RADIO_ZIP_DOWNLOAD);
    f.View.Type(IDC_FIRST_PATH, strPackage);
    f.View.Click(IDC_STEP);
    ASSERT_TRUE(f.Dlg().FilesReady()) << f.View.LastMessage();
    // The path leads into the unpacked folder, which shows that the record uses the image from the
    // package and not one left by the packaging step.
    const std::string strBin = f.Dlg().Params()->BinFilePath;
    EXPECT_NE(strBin.find("/TmpDownloadPackage/BinFile.bin"), std::string::npos) << strBin;
    EXPECT_FALSE(f.Dlg().Params()->FbfSetList->empty());

    StandinSettings settings("devices=1;pace=1;step=50");
    f.View.Click(IDC_INITIALIZE_BL);
    ASSERT_TRUE(f.Poster.DrainUntil(f.Dlg(), [&] { return AllRowsShow(f.View, 1, "Passed Successfully"); }));
}

TEST(DownloadPackage, AFailedPackageStepIsShown)
{
    test_support::ScratchFolder folder("sample-package");
    DialogFixture f;
    const std::string strBogus = folder.Path() + "/not-a-package.zip";
    // This file exists but is no archive, while the BLF below does not exist at all, so the two
    // steps cover bad content and a missing path.
    std::ofstream(strBogus) << "no zip";
    f.View.ClickRadio(IDC_RADIO_ZIP_DOWNLOAD);
    f.View.Type(IDC_FIRST_PATH, strBogus);
    f.View.Click(IDC_STEP);
    EXPECT_EQ(f.View.LastMessage(), "Parse Zip download package failed.");
    EXPECT_FALSE(f.Dlg().FilesReady());
    f.View.ClickRadio(IDC_RADIO_MAKE_ZIP);
    f.View.Type(IDC_FIRST_PATH, folder.Path() + "/missing.blf");
    f.View.Click(IDC_STEP);
    EXPECT_EQ(f.View.LastMessage(), "Make download package failed.");
}
}  // namespace

namespace
{
using namespace sample_test;
using namespace sample_ids;

TEST(SampleClose, ClosingAfterAStopFreesTheRecordAndUnloads)
{
    test_support::ScratchFolder folder("sample-close");
    const std::string strBlf = WriteExampleBlf(folder.Path());
    DialogFixture f;
    // No mode is chosen first: the dialog's starting mode already accepts a BLF.
    f.View.Type(IDC_FIRST_PATH, strBlf);
    f.View.Click(IDC_STEP);
    ASSERT_NE(f.Dlg().Params(), nullptr);
    // InitializeBL was not clicked, so the record prepared by the step is all that closing has to
    // release.
    f.Dlg().OnClose();
    EXPECT_TRUE(f.View.Closed);
    EXPECT_EQ(f.Dlg().Params(), nullptr);
}

TEST(SampleClose, ClosingWhileTheDownloadCannotStopKeepsTheRecord)
{
    test_support::ScratchFolder folder("sample-close");
    const std::string strBlf = WriteExampleBlf(folder.Path());
    DialogFixture f;
    f.View.Type(IDC_FIRST_PATH, strBlf);
    f.View.Click(IDC_STEP);
    // The single zero is meant for the stop that OnClose attempts; "hold" makes sure the download
    // is still running by then.
    StandinSettings settings("devices=1;pace=1;hold=25;terminate=0");
    f.View.Click(IDC_INITIALIZE_BL);
    ASSERT_TRUE(f.Poster.DrainUntil(f.Dlg(), [&] { return f.View.Rows.size() == 1; }));
    InstanceParams* pParams = f.Dlg().Params();
    f.Dlg().OnClose();
    // The window closes even though the stop was refused. Only the freeing of the record depends
    // on the engine having stopped.
    EXPECT_TRUE(f.View.Closed);
    EXPECT_EQ(f.Dlg().Params(), pParams) << "the running download still reads it";
    EXPECT_TRUE(f.Dlg().Initialized());
    f.Poster.Drain(f.Dlg());  // reports of a download that did not stop are handled normally
    EXPECT_EQ(f.View.Rows.size(), 1u);
}

TEST(SampleFbf, TheStepHandsTheTypedBlfToTheEngine)
{
    // A BLF browsed in another mode must not stand in for the one typed in FBF mode.
    test_support::ScratchFolder folder("sample-fbf");
    DialogFixture f;
    // Neither BLF is ever created. The step is expected to fail, and the path it prints tells
    // which of the two names the engine was given.
    f.View.BrowseAnswers = {folder.Path() + "/browsed.blf"};
    f.View.Click(IDC_BROWSE_FILE);
    f.View.ClickRadio(IDC_RADIO_FBF);
    f.View.Type(IDC_FIRST_PATH, folder.Path() + "/typed.blf");
    f.View.Type(IDC_FBF_PATH, folder.Path() + "/image.bin");
    // A flasher that is there: the engine refuses one it cannot read before it looks at the BLF.
    std::ofstream(folder.Path() + "/flasher.bin") << "flasher";
    f.View.Type(IDC_FLASHER_PATH, folder.Path() + "/flasher.bin");
    ::testing::internal::CaptureStdout();
    f.View.Click(IDC_STEP);
    // Fetching the text also ends the capture, so this has to come before the checks for their own
    // output to be visible.
    const std::string strPrinted = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(f.Dlg().FilesReady());
    EXPECT_NE(strPrinted.find("typed.blf"), std::string::npos) << strPrinted;
    EXPECT_EQ(strPrinted.find("browsed.blf"), std::string::npos) << strPrinted;
}
}  // namespace

namespace
{
using namespace sample_test;
using namespace sample_ids;

// FBF mode with an FBF image and a flasher given: the step prepares the record from the BLF without
// making FBF files of its own, and the download runs to its end on the stand-in engine.
TEST(SampleFbf, AStepWithTheFbfFilesGivenDownloadsToTheEnd)
{
    test_support::ScratchFolder folder("sample-fbf");
    const std::string strBlf = WriteExampleBlf(folder.Path());
    const std::string strFbf = folder.Path() + "/supplied_FBF.bin";
    const std::string strFlasher = folder.Path() + "/flasher.bin";
    // A supplied FBF must read as one: the image ID "DFBF", a Format_Version 11 master header whose
    // device header follows at 76, and the 1804-byte device header.
    std::string fbf(4 + 76 + 1804, '\0');
    // Each replacement has the length of the text it overwrites, so the file stays at 4 + 76 +
    // 1804 = 1884 bytes. The master header starts after the 4-byte ID, hence the "4 +" in the
    // offsets below, and the device header starts at 4 + 76 = 80.
    fbf.replace(0, 4, "DFBF");
    fbf.replace(4, 11, "Quintar_FBF");
    fbf[4 + 32] = 11;
    fbf[4 + 35] = 0x10;
    fbf[4 + 52] = 1;
    fbf[4 + 60] = 76;
    std::ofstream(strFbf, std::ios::binary) << fbf;
    // Binary mode keeps the file at exactly 2048 bytes on every platform.
    std::ofstream(strFlasher, std::ios::binary) << std::string(2048, '\x3C');
    DialogFixture f;
    f.View.ClickRadio(IDC_RADIO_FBF);
    f.View.Type(IDC_FIRST_PATH, strBlf);
    f.View.Type(IDC_FBF_PATH, strFbf);
    f.View.Type(IDC_FLASHER_PATH, strFlasher);
    f.View.Click(IDC_STEP);
    ASSERT_TRUE(f.Dlg().FilesReady()) << f.View.LastMessage();
    ASSERT_NE(f.Dlg().Params(), nullptr);
    // Asserted and not just expected, because the next line builds a path from this pointer and
    // must not do so from null.
    ASSERT_NE(f.Dlg().Params()->BinFilePath, nullptr);
    EXPECT_TRUE(std::filesystem::is_regular_file(f.Dlg().Params()->BinFilePath));
    EXPECT_TRUE(f.View.Enabled[IDC_INITIALIZE_BL]);

    StandinSettings settings("devices=1;pace=1;step=50");
    f.View.Click(IDC_INITIALIZE_BL);
    ASSERT_TRUE(f.Dlg().Initialized()) << f.View.LastMessage();
    ASSERT_TRUE(f.Poster.DrainUntil(f.Dlg(), [&] { return AllRowsShow(f.View, 1, "Passed Successfully"); }));
    EXPECT_EQ(f.View.Rows[0].Bar->Pos(), 100);
    f.View.Click(IDC_TERMINATE_BL);
    EXPECT_FALSE(f.Dlg().Initialized());
    EXPECT_EQ(f.Dlg().Params(), nullptr);
}
}  // namespace
