#ifndef SAMPLE_CONTROLS_H
#define SAMPLE_CONTROLS_H

// The control ids of dialog template 102 and the vocabulary of the dialog's step modes. Portable: the
// window layer maps the ids onto its own controls, the model and its tests name controls only by them.

#include <cstddef>
#include <cstdint>

namespace sample_ids
{
inline constexpr int IDD_ZUVQEX_SAMPLE_DIALOG = 102;
inline constexpr int IDS_ABOUTBOX = 101;        // "&About ZUVQEX_Sample..."
inline constexpr int IDR_MAINFRAME = 128;       // the dialog icon
inline constexpr int IDB_ROW_HEIGHT = 130;      // 2 x 24 bitmap that sets the device list's row height
inline constexpr int IDC_PROGRESS_BAR = 103;    // control id of every row's progress bar
inline constexpr unsigned IDM_ABOUTBOX = 0x10;  // system-menu command of the about item

inline constexpr int IDC_STEP = 1000;  // "InitQEXFile" and the other step captions
inline constexpr int IDC_DEVICE_LIST = 1008;
inline constexpr int IDC_FBF_PATH = 1009;
inline constexpr int IDC_FIRST_PATH = 1011;  // BLF, upload configuration or package, by mode
inline constexpr int IDC_BROWSE_FILE = 1012;
inline constexpr int IDC_BROWSE_FBF = 1013;
inline constexpr int IDC_BROWSE_FLASHER = 1014;
inline constexpr int IDC_FLASHER_PATH = 1015;
inline constexpr int IDC_INITIALIZE_BL = 1018;
inline constexpr int IDC_TERMINATE_BL = 1033;
inline constexpr int IDC_RADIO_READBLF = 1038;  // first of the radio group
inline constexpr int IDC_RADIO_FBF = 1039;
inline constexpr int IDC_FLASHER_LABEL = 1040;
inline constexpr int IDC_FBF_LABEL = 1041;
inline constexpr int IDC_RADIO_UPLOAD = 1042;
inline constexpr int IDC_FIRST_PATH_LABEL = 1043;
inline constexpr int IDC_RADIO_MAKE_ZIP = 1044;
inline constexpr int IDC_RADIO_ZIP_DOWNLOAD = 1045;
inline constexpr int IDC_BAD_BLOCKS_RATE = 1046;
inline constexpr int IDC_OBM_NOT_BOOT = 1047;

// Notification codes of WM_COMMAND that the dialog handles.
inline constexpr int BN_CLICKED_CODE = 0;
inline constexpr int EN_CHANGE_CODE = 0x300;
}  // namespace sample_ids

// The window message that carries a report copy to the dialog's thread (WM_USER + 1).
inline constexpr unsigned WM_PROC_MESSAGE = 0x401;

// Value of m_nStepMode: the order of the radio group. Scoped: the exported entry ReadBLF has the same name.
enum class StepMode : int
{
    ReadBLF = 0,
    FBF = 1,
    Upload = 2,
    MakeZipPackage = 3,
    ZipPackageDownload = 4,
};

// One step mode: its radio button, the caption of the step button and of static 1043.
struct StepModeRow
{
    StepMode Mode;
    int RadioId;
    const char16_t* RadioText;
    const char16_t* StepCaption;
    const char16_t* FirstPathLabel;
};

// The five modes in radio order; indexed by the mode value.
inline constexpr StepModeRow STEP_MODE_TABLE[] = {
    {StepMode::ReadBLF, sample_ids::IDC_RADIO_READBLF, u"ReadBLF", u"InitQEXFile", u"BLF File"},
    {StepMode::FBF, sample_ids::IDC_RADIO_FBF, u"FBF", u"InitQEXFile", u"BLF File"},
    {StepMode::Upload, sample_ids::IDC_RADIO_UPLOAD, u"Upload", u"DoUpload", u"UploadCfgFile"},
    {StepMode::MakeZipPackage, sample_ids::IDC_RADIO_MAKE_ZIP, u"MakeZipPackage", u"GeneratePackage", u"BLF File"},
    {StepMode::ZipPackageDownload, sample_ids::IDC_RADIO_ZIP_DOWNLOAD, u"ZipPackageDownload", u"DownloadPackage",
     u"Zip Package"},
};
inline constexpr size_t STEP_MODE_COUNT = sizeof(STEP_MODE_TABLE) / sizeof(STEP_MODE_TABLE[0]);

// The row of a mode value; null for a value outside the table.
inline const StepModeRow* FindStepModeRow(int nMode)
{
    return nMode >= 0 && static_cast<size_t>(nMode) < STEP_MODE_COUNT ? &STEP_MODE_TABLE[nMode] : nullptr;
}

#endif  // SAMPLE_CONTROLS_H
