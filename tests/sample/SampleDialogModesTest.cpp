// The dialog's modes and files over a recording view: what each mode shows, the browse buttons, the
// step's checks before it calls the engine library, and the libraries it loads by full path.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SampleTestSupport.h"
#include "support/ScratchFolder.h"

namespace
{
using namespace sample_test;
using namespace sample_ids;

// Controls that are visible in FBF mode and hidden in the other four.
const int FBF_ONLY[] = {IDC_FLASHER_LABEL, IDC_FBF_LABEL,  IDC_FLASHER_PATH,
                        IDC_FBF_PATH,      IDC_BROWSE_FBF, IDC_BROWSE_FLASHER};

TEST(SampleDialog, InitialisesTheListTheRateAndTheFirstMode)
{
    DialogFixture f;
    EXPECT_EQ(f.View.Columns,
              (std::vector<std::string>{"Device:110", "Socket Address:130", "Process State:250", "Progress:600"}));
    EXPECT_EQ(f.View.Text(IDC_BAD_BLOCKS_RATE), "10000");
    EXPECT_EQ(f.View.AboutCommand, IDM_ABOUTBOX);
    EXPECT_TRUE(f.View.IconsSet);
    // The dialog starts in ReadBLF mode, so the caption and the hidden box match the first row of
    // the mode table below.
    EXPECT_TRUE(f.View.Checked[IDC_RADIO_READBLF]);
    EXPECT_EQ(f.View.Text(IDC_STEP), "InitQEXFile");
    EXPECT_FALSE(f.View.Enabled[IDC_INITIALIZE_BL]);
    EXPECT_FALSE(f.View.Enabled[IDC_TERMINATE_BL]);
    EXPECT_FALSE(f.View.Shown[IDC_OBM_NOT_BOOT]);
}

struct ModeCase
{
    const char* name;
    int radio;
    // The number StepModeValue must return after the click.
    int mode;
    const char* caption;
    const char* label;
    bool fbfControls;
    bool obmBox;
};

class SampleDialogModes : public ::testing::TestWithParam<ModeCase>
{
};

// Each mode is entered from FBF mode, where the extra controls are showing, so a mode that forgets
// to hide them fails. For the FBF row itself the same radio is clicked twice, which must change
// nothing.
TEST_P(SampleDialogModes, RadioSetsTheModeCaptionsAndShownControls)
{
    const ModeCase& c = GetParam();
    DialogFixture f;
    f.View.ClickRadio(IDC_RADIO_FBF);  // from a mode that shows the FBF controls
    f.View.ClickRadio(c.radio);
    EXPECT_EQ(f.Dlg().StepModeValue(), c.mode);
    EXPECT_EQ(f.View.Text(IDC_STEP), c.caption);
    EXPECT_EQ(f.View.Text(IDC_FIRST_PATH_LABEL), c.label);
    for (int nId : FBF_ONLY)
        EXPECT_EQ(f.View.Shown[nId], c.fbfControls) << nId;
    EXPECT_EQ(f.View.Shown[IDC_OBM_NOT_BOOT], c.obmBox);
    EXPECT_TRUE(f.View.Checked[c.radio]);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SampleDialogModes,
    ::testing::Values(ModeCase{"ReadBLF", IDC_RADIO_READBLF, 0, "InitQEXFile", "BLF File", false, false},
                      ModeCase{"FBF", IDC_RADIO_FBF, 1, "InitQEXFile", "BLF File", true, false},
                      ModeCase{"Upload", IDC_RADIO_UPLOAD, 2, "DoUpload", "UploadCfgFile", false, true},
                      ModeCase{"MakeZipPackage", IDC_RADIO_MAKE_ZIP, 3, "GeneratePackage", "BLF File", false, false},
                      ModeCase{"ZipPackageDownload", IDC_RADIO_ZIP_DOWNLOAD, 4, "DownloadPackage", "Zip Package", false,
                               false}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

// Entering this mode clears the path, since the field then names a package and no longer a BLF
// file. Going back does not restore it.
TEST(SampleDialog, ZipPackageDownloadEmptiesTheFirstPath)
{
    DialogFixture f;
    f.View.Type(IDC_FIRST_PATH, "/some/board.blf");
    f.View.ClickRadio(IDC_RADIO_ZIP_DOWNLOAD);
    EXPECT_EQ(f.View.Text(IDC_FIRST_PATH), "");
    f.View.ClickRadio(IDC_RADIO_READBLF);
    EXPECT_EQ(f.View.Text(IDC_FIRST_PATH), "") << "the text is gone, not hidden";
}

TEST(SampleDialog, ObmNotBootNeedsASuccessfulStep)
{
    DialogFixture f;
    f.View.ClickRadio(IDC_RADIO_UPLOAD);
    // The click ticks the box and the dialog has to untick it again, because no step has succeeded
    // yet.
    f.View.ClickCheck(IDC_OBM_NOT_BOOT);
    EXPECT_EQ(f.View.LastMessage(), "Please ReadBLF First");
    EXPECT_FALSE(f.View.Checked[IDC_OBM_NOT_BOOT]);
}

// The first browse button serves several modes and picks its filter by the current one, so a case
// names the radio as well as the button.
struct BrowseCase
{
    const char* name;
    int radio;
    int button;
    int edit;
    const char* filter;  // null: no dialog
};

class SampleDialogBrowse : public ::testing::TestWithParam<BrowseCase>
{
};

TEST_P(SampleDialogBrowse, OpensTheModesFilterAndShowsTheChoice)
{
    const BrowseCase& c = GetParam();
    DialogFixture f;
    f.View.ClickRadio(c.radio);
    f.View.Type(c.edit, "/typed/name");
    // The answer is supplied even where no dialog is expected, so a dialog opened by mistake would
    // replace the typed text.
    f.View.BrowseAnswers = {"/chosen/file"};
    f.View.Click(c.button);
    if (c.filter == nullptr)
    {
        // Without a filter the click must neither open a dialog nor touch the field.
        EXPECT_TRUE(f.View.BrowseFilters.empty());
        EXPECT_EQ(f.View.Text(c.edit), "/typed/name");
        return;
    }
    ASSERT_EQ(f.View.BrowseFilters.size(), 1u);
    EXPECT_EQ(f.View.BrowseFilters[0], c.filter);
    EXPECT_EQ(f.View.BrowseInitial[0], "/typed/name") << "the typed text is the initial file name";
    EXPECT_EQ(f.View.Text(c.edit), "/chosen/file");
    // The view reports Cancel as an empty name, which the dialog must not copy into the field.
    f.View.BrowseAnswers = {""};  // Cancel keeps the text
    f.View.Click(c.button);
    EXPECT_EQ(f.View.Text(c.edit), "/chosen/file");
}

// A filter is a list of title and pattern pairs separated by bars. The package filter has two of
// them, so it offers zip and rar files.
INSTANTIATE_TEST_SUITE_P(
    Table, SampleDialogBrowse,
    ::testing::Values(
        BrowseCase{"BlfInReadBLF", IDC_RADIO_READBLF, IDC_BROWSE_FILE, IDC_FIRST_PATH, "BLF Files (*.blf)|*.blf|"},
        BrowseCase{"BlfInMakeZipPackage", IDC_RADIO_MAKE_ZIP, IDC_BROWSE_FILE, IDC_FIRST_PATH,
                   "BLF Files (*.blf)|*.blf|"},
        BrowseCase{"UploadConfiguration", IDC_RADIO_UPLOAD, IDC_BROWSE_FILE, IDC_FIRST_PATH,
                   "Text File (*.txt)|*.txt|"},
        BrowseCase{"Package", IDC_RADIO_ZIP_DOWNLOAD, IDC_BROWSE_FILE, IDC_FIRST_PATH,
                   "Zip File (*.zip)|*.zip|Rar File (*.rar)|*.rar|"},
        BrowseCase{"NothingInFbfMode", IDC_RADIO_FBF, IDC_BROWSE_FILE, IDC_FIRST_PATH, nullptr},
        BrowseCase{"FbfFile", IDC_RADIO_FBF, IDC_BROWSE_FBF, IDC_FBF_PATH, "FBF Files (*.bin)|*.bin|"},
        BrowseCase{"FlasherFile", IDC_RADIO_FBF, IDC_BROWSE_FLASHER, IDC_FLASHER_PATH, "Flasher Files (*.bin)|*.bin|"}),
    [](const ::testing::TestParamInfo<BrowseCase>& info) { return std::string(info.param.name); });

// first and fbf are the texts typed into the two path fields, and message is the last one the
// dialog must show.
struct StepRefusalCase
{
    const char* name;
    int radio;
    std::string first, fbf;
    std::string message;
};
void PrintTo(const StepRefusalCase& c, std::ostream* os) { *os << c.name; }

class SampleDialogStepRefusal : public ::testing::TestWithParam<StepRefusalCase>
{
};

TEST_P(SampleDialogStepRefusal, EndsTheStepWithItsMessage)
{
    const StepRefusalCase& c = GetParam();
    DialogFixture f;
    // The mode is chosen before the paths are typed, because switching to ZipPackageDownload
    // empties the first path.
    f.View.ClickRadio(c.radio);
    f.View.Type(IDC_FIRST_PATH, c.first);
    f.View.Type(IDC_FBF_PATH, c.fbf);
    f.View.Click(IDC_STEP);
    EXPECT_EQ(f.View.LastMessage(), c.message);
    EXPECT_FALSE(f.Dlg().FilesReady());
    EXPECT_NE(f.Dlg().Params(), nullptr) << "the record is made before the checks";
    EXPECT_FALSE(f.View.Enabled[IDC_INITIALIZE_BL]);
    // The wait cursor was shown at least once and every showing was undone, so a refused step does
    // not leave it on screen.
    EXPECT_EQ(f.View.WaitDepth, 0);
    EXPECT_GT(f.View.WaitCursors, 0);
}

// 1024 characters, not counting a terminating zero. It comes back in full in the expected message.
const std::string LONG_PATH = "/" + std::string(1023, 'p');
INSTANTIATE_TEST_SUITE_P(
    Table, SampleDialogStepRefusal,
    ::testing::Values(
        StepRefusalCase{"ReadBLFWithoutBlf", IDC_RADIO_READBLF, "", "", "Please input BLF file , it is empty"},
        StepRefusalCase{"MakeZipWithoutBlf", IDC_RADIO_MAKE_ZIP, "", "", "Please input BLF file , it is empty"},
        StepRefusalCase{"FbfWithoutFbf", IDC_RADIO_FBF, "/a.blf", "",
                        "Please input FBF file and BLF File ,  they are empty"},
        StepRefusalCase{"FbfWithoutBlf", IDC_RADIO_FBF, "", "/a.bin",
                        "Please input FBF file and BLF File ,  they are empty"},
        StepRefusalCase{"PackageWithoutPath", IDC_RADIO_ZIP_DOWNLOAD, "", "",
                        "Please input download package, it is empty"},
        StepRefusalCase{"BlfPathTooLong", IDC_RADIO_READBLF, LONG_PATH, "", "Path too long or invalid: " + LONG_PATH},
        StepRefusalCase{"UploadPathTooLong", IDC_RADIO_UPLOAD, LONG_PATH, "",
                        "Path too long or invalid: " + LONG_PATH}),
    [](const ::testing::TestParamInfo<StepRefusalCase>& info) { return std::string(info.param.name); });

TEST(SampleDialog, InvalidUtf16PathIsRefused)
{
    DialogFixture f;
    // 0xD801 is the first half of a surrogate pair and the dot after it is not a second half, so
    // the text has no valid UTF-8 form. It is put into the view directly because Type is given
    // narrow strings here.
    f.View.Texts[IDC_FIRST_PATH] = std::u16string(u"/tmp/x") + char16_t(0xD801) + u".blf";
    f.View.Click(IDC_STEP);
    // Searching backwards from position 0 tests for a prefix. What follows the x is left open, as
    // it depends on how the broken character is shown.
    EXPECT_EQ(f.View.LastMessage().rfind("Path too long or invalid: /tmp/x", 0), 0u) << f.View.LastMessage();
    EXPECT_FALSE(f.Dlg().FilesReady());
}

// A folder holding links to the chosen libraries, as the dialog's folder.
struct LibraryFolderOf
{
    // Each pair holds the name of the link in the folder and the library it points to, so one
    // library can stand in under the name the dialog looks for. An empty list gives a folder
    // without libraries. The folder is a member, so it exists before this body runs.
    explicit LibraryFolderOf(const std::vector<std::pair<std::string, std::string>>& links)
    {
        for (const auto& link : links)
            std::filesystem::create_symlink(link.second, folder.Path() + "/" + link.first);
    }
    test_support::ScratchFolder folder{"sample-libs"};
};

TEST(SampleDialogLibraries, MissingLibrariesAreReportedAndNothingIsCalled)
{
    // Declared before the dialog in each of these tests, so it is destroyed after it and the links
    // stay in place while the dialog lives.
    LibraryFolderOf libs({});
    DialogFixture f(libs.folder.Path());
    f.View.Type(IDC_FIRST_PATH, "/a.blf");
    f.View.Click(IDC_STEP);
    // Both libraries are tried and reported in this order; the first failure does not hide the
    // second.
    EXPECT_EQ(f.View.Messages,
              (std::vector<std::string>{"libZorvoDownLoad.so is not loaded!", "libZUV_QEX.so is not loaded!"}));
    // Unlike the refused steps above, nothing is allocated here, because the call that makes the
    // record lives in the missing library.
    EXPECT_EQ(f.Dlg().Params(), nullptr);
    EXPECT_EQ(f.View.WaitDepth, 0);
    // Initialising still answers with its own message, because no step has made the files ready.
    f.View.Click(IDC_INITIALIZE_BL);
    EXPECT_EQ(f.View.LastMessage(), "Please wait for all files in Temp are ready");
}

TEST(SampleDialogLibraries, ASearchPathLibraryIsNotTaken)
{
    // The real libraries sit in the build folder; a dialog whose folder lacks them must not find them
    // through the loader's search path or the working folder.
    LibraryFolderOf libs({});
    // The working folder and the environment belong to the whole process, so both are put back for
    // the tests that follow.
    const std::filesystem::path old = std::filesystem::current_path();
    std::filesystem::current_path(LibraryFolder());
    setenv("LD_LIBRARY_PATH", LibraryFolder().c_str(), 1);
    {
        // The inner scope destroys the dialog before the folder and the variable are restored.
        DialogFixture f(libs.folder.Path());
        // Terminating needs the download engine, so this click is what makes the dialog look for
        // the library.
        f.View.Click(IDC_TERMINATE_BL);
        EXPECT_EQ(f.View.Messages[0], "libZorvoDownLoad.so is not loaded!");
    }
    unsetenv("LD_LIBRARY_PATH");
    std::filesystem::current_path(old);
}

// One missing entry makes the whole library count as not loaded. The three messages follow the
// failure outwards: the entry, the library, then the command that needed it.
TEST(SampleDialogLibraries, ADownloadEngineWithoutTerminateBLIsNotLoaded)
{
    LibraryFolderOf libs({{"libZUV_QEX.so", ZUVQEX_LIB_PATH}, {"libZorvoDownLoad.so", ZORVO_STANDIN_LACKING_LIB_PATH}});
    DialogFixture f(libs.folder.Path());
    f.View.Click(IDC_TERMINATE_BL);
    EXPECT_EQ(f.View.Messages,
              (std::vector<std::string>{"GetProcAddress for TerminateBL failed!", "libZorvoDownLoad.so is not loaded!",
                                        "Can't Teminate Download"}));
}

TEST(SampleDialogLibraries, AnEngineLibraryWithoutAnEntryIsNotLoaded)
{
    // Here the download engine is complete and the engine library lacks an entry, so the messages
    // name that library alone.
    LibraryFolderOf libs(
        {{"libZUV_QEX.so", SAMPLE_ENGINE_LACKING_LIB_PATH}, {"libZorvoDownLoad.so", ZORVO_STANDIN_LIB_PATH}});
    DialogFixture f(libs.folder.Path());
    f.View.Type(IDC_FIRST_PATH, "/a.blf");
    f.View.Click(IDC_STEP);
    EXPECT_EQ(f.View.Messages, (std::vector<std::string>{"GetProcAddress for DownloadWithPackage failed!",
                                                         "libZUV_QEX.so is not loaded!"}));
    EXPECT_EQ(f.Dlg().Params(), nullptr) << "MallocInstanceParams was not called";
}
}  // namespace
