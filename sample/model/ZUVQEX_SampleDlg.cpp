/*
 * Runs a device-download dialog against an abstract view. The step button prepares a parameter
 * record through the engine library, OnBnClickedInitializeBL hands that record to the download
 * library, and the reports that come back fill the device list. UpdateData moves values between
 * members and controls, while m_bFilesReady and m_bInitialized decide which buttons work. Reports
 * enter on the engine's thread in ProcMessageCallback, which copies, stamps and posts them;
 * OnProcMessage changes rows and bars on the dialog's thread. The record must be prepared before
 * the start and is freed only once the download has stopped.
 */
#include "ZUVQEX_SampleDlg.h"

#include <climits>
#include <cstdio>

#include "ProcMessageReport.h"
#include "SampleLibraries.h"
#include "SampleText.h"

using namespace sample_ids;

namespace
{
const char16_t* const BLF_FILTER = u"BLF Files (*.blf)|*.blf|";
const char16_t* const PACKAGE_FILTER = u"Zip File (*.zip)|*.zip|Rar File (*.rar)|*.rar|";
const char16_t* const TEXT_FILTER = u"Text File (*.txt)|*.txt|";
const char16_t* const FBF_FILTER = u"FBF Files (*.bin)|*.bin|";
const char16_t* const FLASHER_FILTER = u"Flasher Files (*.bin)|*.bin|";
const char16_t* const PACKAGE_NAME = u"DownloadZipPackage.zip";

const ListColumn DEVICE_COLUMNS[] = {
    {u"Device", 110}, {u"Socket Address", 130}, {u"Process State", 250}, {u"Progress", 600}};
// Both indexes count positions in DEVICE_COLUMNS and must follow any reordering there, as must the
// literal 1 that AddDeviceRow uses for the address.
const int PROGRESS_COLUMN = 3;
const int STATE_COLUMN = 2;

// The controls that only FBF mode shows (1047 aside).
const int FBF_CONTROLS[] = {IDC_FLASHER_LABEL, IDC_FBF_LABEL,  IDC_FLASHER_PATH,
                            IDC_FBF_PATH,      IDC_BROWSE_FBF, IDC_BROWSE_FLASHER};

// WM_COMMAND routing: control, notification, handler.
struct CommandRow
{
    int Id;
    int Code;
    void (CZUVQEX_SampleDlg::*Handler)();
};
// OnCommand takes the first row whose id and code both match. The three path edits share one
// handler because it rereads all controls anyway.
const CommandRow COMMAND_TABLE[] = {
    {IDC_STEP, BN_CLICKED_CODE, &CZUVQEX_SampleDlg::OnBnClickedInitQEXFile},
    {IDC_INITIALIZE_BL, BN_CLICKED_CODE, &CZUVQEX_SampleDlg::OnBnClickedInitializeBL},
    {IDC_TERMINATE_BL, BN_CLICKED_CODE, &CZUVQEX_SampleDlg::OnBnClickedTerminateBL},
    {IDC_BROWSE_FILE, BN_CLICKED_CODE, &CZUVQEX_SampleDlg::OnBnClickedBrowseFile},
    {IDC_BROWSE_FBF, BN_CLICKED_CODE, &CZUVQEX_SampleDlg::OnBnClickedBrowseFbf},
    {IDC_BROWSE_FLASHER, BN_CLICKED_CODE, &CZUVQEX_SampleDlg::OnBnClickedBrowseFlasher},
    {IDC_FIRST_PATH, EN_CHANGE_CODE, &CZUVQEX_SampleDlg::OnEnChangeFilePath},
    {IDC_FBF_PATH, EN_CHANGE_CODE, &CZUVQEX_SampleDlg::OnEnChangeFilePath},
    {IDC_FLASHER_PATH, EN_CHANGE_CODE, &CZUVQEX_SampleDlg::OnEnChangeFilePath},
    {IDC_RADIO_READBLF, BN_CLICKED_CODE, &CZUVQEX_SampleDlg::OnBnClickedReadBLF},
    {IDC_RADIO_FBF, BN_CLICKED_CODE, &CZUVQEX_SampleDlg::OnBnClickedFBF},
    {IDC_RADIO_UPLOAD, BN_CLICKED_CODE, &CZUVQEX_SampleDlg::OnBnClickedUpload},
    {IDC_RADIO_MAKE_ZIP, BN_CLICKED_CODE, &CZUVQEX_SampleDlg::OnBnClickedMakeZipPackage},
    {IDC_RADIO_ZIP_DOWNLOAD, BN_CLICKED_CODE, &CZUVQEX_SampleDlg::OnBnClickedZipPackageDownload},
    {IDC_OBM_NOT_BOOT, BN_CLICKED_CODE, &CZUVQEX_SampleDlg::OnBnClickedObmNotBoot},
};

// Ends the wait cursor from its destructor, so each early return of the step handler restores it.
class WaitCursor
{
public:
    explicit WaitCursor(ISampleView& view) : m_view(view) { m_view.BeginWaitCursor(); }
    ~WaitCursor() { m_view.EndWaitCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    ISampleView& m_view;
};

// Output beyond 127 characters is cut, still zero-terminated. The compiler cannot check the
// arguments against a format passed as a parameter, so callers cast counts to int to fit %d.
template <typename... Args>
std::u16string Format(const char* pszFormat, Args... args)
{
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), pszFormat, args...);
    return AsciiToU16(buffer);
}

// Loads the library from the folder unless it is loaded; a missing entry and a failed load are shown.
template <class Library>
bool LoadOnce(std::unique_ptr<Library>& pLibrary, ISampleView& view, const std::u16string& strFolder,
              const char16_t* pszFile)
{
    // A failed load leaves the pointer null, so the next call tries again. After a missing entry
    // the user sees two boxes: the entry's name, then the library's.
    if (!pLibrary)
        pLibrary = Library::Load(strFolder, [&view](const char* pszName)
                                 { view.MessageBox(u"GetProcAddress for " + AsciiToU16(pszName) + u" failed!"); });
    if (!pLibrary)
        view.MessageBox(std::u16string(pszFile) + u" is not loaded!");
    return pLibrary != nullptr;
}
}  // namespace

// The view and the poster are held by reference and have to outlive the dialog.
CZUVQEX_SampleDlg::CZUVQEX_SampleDlg(ISampleView& view, IMessagePoster& poster, std::u16string strModuleFolder)
    : m_view(view), m_poster(poster), m_strModuleFolder(std::move(strModuleFolder))
{
}

CZUVQEX_SampleDlg::~CZUVQEX_SampleDlg()
{
    // TerminateBL is called only for a running download whose library is loaded. If it reports
    // failure, the parameter record is left allocated too, since the engine may still read it.
    // Otherwise FreeParams runs here in the body, while the engine library that must free the
    // record is still loaded.
    if (m_bInitialized && !(m_hDownloadLib && m_hDownloadLib->TerminateBL() != 0))
    {
        // Still running: its threads may call back into either library, so both stay loaded.
        m_hDownloadLib.release();
        m_hEngineLib.release();
        return;
    }
    FreeParams();
}

bool CZUVQEX_SampleDlg::OnInitDialog()
{
    // The members are written out first, so the edits and radios show the initial mode before
    // UpdateControls arranges the dialog for it.
    UpdateData(false);
    m_view.AppendAboutMenuItem(IDM_ABOUTBOX);
    m_view.SetDialogIcons();
    m_view.InitDeviceList(DEVICE_COLUMNS, static_cast<int>(sizeof(DEVICE_COLUMNS) / sizeof(DEVICE_COLUMNS[0])));
    UpdateControls();
    m_strBadBlocksRate = u"10000";
    m_view.SetControlText(IDC_BAD_BLOCKS_RATE, m_strBadBlocksRate);
    return true;
}

bool CZUVQEX_SampleDlg::OnCommand(int nId, int nCode)
{
    // False tells the caller that no row matched and the command is still unhandled.
    for (const CommandRow& row : COMMAND_TABLE)
        if (row.Id == nId && row.Code == nCode)
        {
            (this->*row.Handler)();
            return true;
        }
    return false;
}

void CZUVQEX_SampleDlg::UpdateData(bool bSaveAndValidate)
{
    if (bSaveAndValidate)
    {
        m_strBlfFile = m_view.GetControlText(IDC_FIRST_PATH);
        m_strFbfFile = m_view.GetControlText(IDC_FBF_PATH);
        m_strFlasherFile = m_view.GetControlText(IDC_FLASHER_PATH);
        m_strBadBlocksRate = m_view.GetControlText(IDC_BAD_BLOCKS_RATE);
        // With no radio checked the mode stays -1: FindStepModeRow then returns null and the mode
        // switches fall into their default branch.
        m_nStepMode = -1;
        for (const StepModeRow& row : STEP_MODE_TABLE)
            if (m_view.IsChecked(row.RadioId))
            {
                m_nStepMode = static_cast<int>(row.Mode);
                break;
            }
        m_bObmNotBoot = m_view.IsChecked(IDC_OBM_NOT_BOOT);
        return;
    }
    // Setting an edit's text raises EN_CHANGE at once, which leads back to UpdateData(true).
    // Without the flag, writing edit 1011 would reread the FBF edit while it still shows its old
    // text and so overwrite m_strFbfFile before it is written out.
    m_bUpdatingControls = true;
    m_view.SetControlText(IDC_FIRST_PATH, m_strBlfFile);
    m_view.SetControlText(IDC_FBF_PATH, m_strFbfFile);
    m_view.SetControlText(IDC_FLASHER_PATH, m_strFlasherFile);
    m_view.SetControlText(IDC_BAD_BLOCKS_RATE, m_strBadBlocksRate);
    for (const StepModeRow& row : STEP_MODE_TABLE)
        m_view.SetCheck(row.RadioId, static_cast<int>(row.Mode) == m_nStepMode);
    m_view.SetCheck(IDC_OBM_NOT_BOOT, m_bObmNotBoot);
    m_bUpdatingControls = false;
}

void CZUVQEX_SampleDlg::UpdateControls()
{
    // Start needs prepared files and no running download; stop needs a running one. Both are set
    // before the mode is looked up, so they are right even when no mode is selected.
    m_view.EnableControl(IDC_INITIALIZE_BL, m_bFilesReady && !m_bInitialized);
    m_view.EnableControl(IDC_TERMINATE_BL, m_bInitialized);
    const StepModeRow* pRow = FindStepModeRow(m_nStepMode);
    if (pRow == nullptr)
        return;
    const bool bFbf = InMode(StepMode::FBF);
    for (int nId : FBF_CONTROLS)
        m_view.ShowControl(nId, bFbf);
    m_view.ShowControl(IDC_OBM_NOT_BOOT, InMode(StepMode::Upload));
    if (InMode(StepMode::Upload))
        UpdateData(false);
    // Comes after the general rule above because it overrides it: making a package prepares
    // nothing that could be started.
    if (InMode(StepMode::MakeZipPackage))
    {
        m_view.EnableControl(IDC_INITIALIZE_BL, false);
        m_view.EnableControl(IDC_TERMINATE_BL, false);
    }
    m_view.SetControlText(IDC_STEP, pRow->StepCaption);
    m_view.SetControlText(IDC_FIRST_PATH_LABEL, pRow->FirstPathLabel);
}

void CZUVQEX_SampleDlg::SelectMode(StepMode mode)
{
    // The mode is stored first, since UpdateData(false) sets the radios from it and UpdateControls
    // picks captions and visible controls by it.
    m_nStepMode = static_cast<int>(mode);
    UpdateData(false);
    UpdateControls();
}

void CZUVQEX_SampleDlg::OnBnClickedReadBLF() { SelectMode(StepMode::ReadBLF); }

void CZUVQEX_SampleDlg::OnBnClickedFBF() { SelectMode(StepMode::FBF); }

void CZUVQEX_SampleDlg::OnBnClickedUpload() { SelectMode(StepMode::Upload); }

void CZUVQEX_SampleDlg::OnBnClickedMakeZipPackage() { SelectMode(StepMode::MakeZipPackage); }

void CZUVQEX_SampleDlg::OnBnClickedZipPackageDownload()
{
    // Edit 1011 is shared by the modes, so a BLF path left in it would otherwise show up as the
    // zip package.
    m_strBlfFile.clear();
    SelectMode(StepMode::ZipPackageDownload);
}

void CZUVQEX_SampleDlg::BrowseInto(const char16_t* pszFilter, std::u16string& strText, std::u16string& wszBuffer)
{
    // The result can be ignored: on Cancel the view leaves strText as it was, so the buffer and
    // the edits just get the old path again.
    m_view.BrowseForFile(pszFilter, strText);
    wszBuffer = strText;
    UpdateData(false);
}

void CZUVQEX_SampleDlg::OnBnClickedBrowseFile()
{
    switch (static_cast<StepMode>(m_nStepMode))
    {
    case StepMode::ReadBLF:
    case StepMode::MakeZipPackage: BrowseInto(BLF_FILTER, m_strBlfFile, m_wszBlfFile); break;
    case StepMode::Upload:
        // Edit 1011 holds the upload configuration in this mode: it starts the dialog and shows the choice.
        m_strUploadCfgFile = m_strBlfFile;
        BrowseInto(TEXT_FILTER, m_strUploadCfgFile, m_wszUploadCfgFile);
        // BrowseInto refreshed the edits while m_strBlfFile still held the old path, so the choice
        // is copied over and the edits are written a second time.
        m_strBlfFile = m_strUploadCfgFile;
        UpdateData(false);
        break;
    case StepMode::ZipPackageDownload:
        m_strZipPackage = m_strBlfFile;
        BrowseInto(PACKAGE_FILTER, m_strZipPackage, m_wszZipPackage);
        m_strBlfFile = m_strZipPackage;
        UpdateData(false);
        break;
    default: break;
    }
}

void CZUVQEX_SampleDlg::OnBnClickedBrowseFbf() { BrowseInto(FBF_FILTER, m_strFbfFile, m_wszFbfFile); }

void CZUVQEX_SampleDlg::OnBnClickedBrowseFlasher() { BrowseInto(FLASHER_FILTER, m_strFlasherFile, m_wszFlasherFile); }

void CZUVQEX_SampleDlg::OnEnChangeFilePath()
{
    // Reacts to the user's typing only; changes made by UpdateData(false) are skipped.
    if (!m_bUpdatingControls)
        UpdateData(true);
}

void CZUVQEX_SampleDlg::OnBnClickedObmNotBoot()
{
    // The box can be ticked only after a step has succeeded; before that the tick is taken back
    // and m_bObmNotBoot keeps its value.
    if (m_bFilesReady)
    {
        UpdateData(true);
        return;
    }
    m_view.MessageBox(u"Please ReadBLF First");
    m_view.SetCheck(IDC_OBM_NOT_BOOT, false);
}

bool CZUVQEX_SampleDlg::LoadEngineLibrary()
{
    return LoadOnce(m_hEngineLib, m_view, m_strModuleFolder, ENGINE_LIBRARY_FILE);
}

bool CZUVQEX_SampleDlg::LoadDownloadLibrary()
{
    return LoadOnce(m_hDownloadLib, m_view, m_strModuleFolder, DOWNLOAD_LIBRARY_FILE);
}

// Converts first and stores second, so a refused path leaves wszBuffer unchanged. The caller must
// keep strUtf8 alive while the engine uses its c_str().
bool CZUVQEX_SampleDlg::FillPathBuffer(const std::u16string& strText, std::u16string& wszBuffer, std::string& strUtf8)
{
    if (!PathToUtf8(strText, strUtf8))
    {
        m_view.MessageBox(u"Path too long or invalid: " + strText);
        return false;
    }
    wszBuffer = strText;
    return true;
}

void CZUVQEX_SampleDlg::FreeParams()
{
    // The record came from the engine library and is given back to it, so this has to run before
    // that library is unloaded. Clearing the pointer makes a second call harmless and lets the
    // next step allocate a new record.
    if (m_pParams != nullptr && m_hEngineLib)
        m_hEngineLib->FreeInstanceParams(m_pParams);
    m_pParams = nullptr;
}

// Stops any download, rereads the controls, then prepares the record in the way the current mode
// asks for. Success shows in m_bFilesReady, which UpdateControls turns into an enabled start
// button.
void CZUVQEX_SampleDlg::OnBnClickedInitQEXFile()
{
    // A download that cannot be stopped still reads the record: it is neither refilled nor replaced.
    if (m_bInitialized)
    {
        if (!TerminateDownload())
        {
            m_view.MessageBox(u"Can't Teminate Download");
            return;
        }
    }
    else
        TerminateDownload();
    // Cleared before any work, with both buttons disabled, because the early returns below skip
    // UpdateControls and must not leave an older preparation startable.
    m_bFilesReady = false;
    m_bInitialized = false;
    m_view.EnableControl(IDC_TERMINATE_BL, m_bInitialized);
    m_view.EnableControl(IDC_INITIALIZE_BL, m_bFilesReady);
    UpdateData(true);

    WaitCursor wait(m_view);
    if (!LoadEngineLibrary())
        return;
    // A record kept from an earlier step is reused; FreeParams sets the pointer to null when it is
    // gone.
    if (m_pParams == nullptr)
    {
        m_pParams = m_hEngineLib->MallocInstanceParams();
        if (m_pParams == nullptr)
        {
            m_view.MessageBox(u"MallocInstanceParams FAILED");
            return;
        }
    }
    // Declared outside the switch so the UTF-8 paths outlive the engine calls that receive their
    // c_str().
    std::string strFirst, strFbf, strFlasher;
    switch (static_cast<StepMode>(m_nStepMode))
    {
    case StepMode::ReadBLF:
        if (m_strBlfFile.empty())
        {
            m_view.MessageBox(u"Please input BLF file , it is empty");
            return;
        }
        if (!FillPathBuffer(m_strBlfFile, m_wszBlfFile, strFirst))
            return;
        m_bFilesReady = m_hEngineLib->ReadBLF(m_pParams, strFirst.c_str());
        break;
    case StepMode::FBF:
        if (m_strFbfFile.empty() || m_strBlfFile.empty())
        {
            m_view.MessageBox(u"Please input FBF file and BLF File ,  they are empty");
            return;
        }
        // All three paths are converted before the engine is called, so one bad path stops the
        // step with the record untouched.
        if (!FillPathBuffer(m_strBlfFile, m_wszBlfFile, strFirst) ||
            !FillPathBuffer(m_strFlasherFile, m_wszFlasherFile, strFlasher) ||
            !FillPathBuffer(m_strFbfFile, m_wszFbfFile, strFbf))
            return;
        m_bFilesReady =
            m_hEngineLib->PrepareDownloadWithFBF(m_pParams, strFirst.c_str(), strFlasher.c_str(), strFbf.c_str()) != 0;
        break;
    case StepMode::Upload:
        // Edit 1011 holds the configuration path in this mode, and UpdateData(true) has just read
        // it into m_strBlfFile.
        m_strUploadCfgFile = m_strBlfFile;
        if (!FillPathBuffer(m_strUploadCfgFile, m_wszUploadCfgFile, strFirst))
            return;
        m_pParams->UploadMode = 1;
        if (m_bObmNotBoot)
            m_pParams->Command |= COMMAND_OBM_NOT_BOOT;
        else
            m_pParams->Command = 0;
        m_bFilesReady = m_hEngineLib->PrepareUpload(m_pParams, strFirst.c_str());
        break;
    case StepMode::MakeZipPackage:
    {
        if (m_strBlfFile.empty())
        {
            m_view.MessageBox(u"Please input BLF file , it is empty");
            return;
        }
        // The package is written beside the program's libraries under a fixed name; strFbf merely
        // lends its space for that path. m_bFilesReady stays false, since this mode leaves no
        // record to start.
        std::u16string wszPackage;
        if (!FillPathBuffer(m_strBlfFile, m_wszBlfFile, strFirst) ||
            !FillPathBuffer(JoinFolder(m_strModuleFolder, PACKAGE_NAME), wszPackage, strFbf))
            return;
        if (!m_hEngineLib->MakeDownloadPackage(strFirst.c_str(), strFbf.c_str()))
        {
            m_view.MessageBox(u"Make download package failed.");
            return;
        }
        m_view.MessageBox(u"Make download package success.");
        break;
    }
    case StepMode::ZipPackageDownload:
        m_strZipPackage = m_strBlfFile;
        if (m_strZipPackage.empty())
        {
            m_view.MessageBox(u"Please input download package, it is empty");
            return;
        }
        if (!FillPathBuffer(m_strZipPackage, m_wszZipPackage, strFirst))
            return;
        if (!m_hEngineLib->DownloadWithPackage(strFirst.c_str(), m_pParams))
        {
            m_view.MessageBox(u"Parse Zip download package failed.");
            return;
        }
        // Reached only after the package was parsed; the failure branch returns with the flag
        // still false.
        m_bFilesReady = true;
        break;
    default: break;
    }
    UpdateControls();
}

void CZUVQEX_SampleDlg::OnBnClickedInitializeBL()
{
    if (!m_bFilesReady || m_pParams == nullptr)
    {
        m_view.MessageBox(u"Please wait for all files in Temp are ready");
        return;
    }
    // COMMAND_TABLE has no row for changes of this edit, so the member may be stale and the
    // control is read directly. "12abc" gives 12, an empty edit 0.
    m_strBadBlocksRate = m_view.GetControlText(IDC_BAD_BLOCKS_RATE);
    m_pParams->BadBlocksRate = LeadingInt(m_strBadBlocksRate);
    // The record's callback words are 32 bits wide: they carry the callback only where pointers fit.
    if constexpr (sizeof(void*) == sizeof(uint32_t))
    {
        m_pParams->CallbackFunc = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&ProcMessageCallback));
        m_pParams->CallbackContext = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this));
    }
    else
    {
        m_pParams->CallbackFunc = 0;
        m_pParams->CallbackContext = 0;
    }
    if (!LoadDownloadLibrary())
        return;
    // Registered before InitializeBL, because reports may arrive from the engine's thread as soon
    // as the download starts.
    if (m_hDownloadLib->SetProcMessageCallback != nullptr)
        m_hDownloadLib->SetProcMessageCallback(&ProcMessageCallback, this);
    if (m_hDownloadLib->InitializeBL(m_pParams) == 1)
    {
        m_bInitialized = true;
        m_view.EnableControl(IDC_TERMINATE_BL, true);
        m_view.EnableControl(IDC_INITIALIZE_BL, false);
        // UpdateControls does not enable or disable the step button, so it stays off until
        // TerminateDownload turns it on again.
        m_view.EnableControl(IDC_STEP, false);
    }
    else
        m_view.MessageBox(u"InitializeBL failed");
    UpdateControls();
}

// Stops the engine and returns the dialog to its idle state. On false, session, flags and rows are
// unchanged, and callers must treat the record as still in use.
bool CZUVQEX_SampleDlg::TerminateDownload()
{
    if (!LoadDownloadLibrary())
        return false;
    if (m_hDownloadLib->TerminateBL() == 0)
        return false;
    // Stopped: no callback follows, and what the last session posted is dropped on arrival.
    m_nSession.fetch_add(1);
    // Has to precede UpdateControls, which derives the final state of the start and stop buttons
    // from the flags.
    m_bInitialized = false;
    m_view.EnableControl(IDC_STEP, true);
    m_view.EnableControl(IDC_TERMINATE_BL, false);
    m_view.EnableControl(IDC_INITIALIZE_BL, true);
    ClearDeviceList();
    UpdateControls();
    return true;
}

// Also called from OnProcMessage when too many blocks are bad. A successful stop drops the
// prepared record, so another start needs the step button first.
void CZUVQEX_SampleDlg::OnBnClickedTerminateBL()
{
    if (!TerminateDownload())
    {
        m_view.MessageBox(u"Can't Teminate Download");
        UpdateControls();
        return;
    }
    m_bFilesReady = false;
    m_bInitialized = false;
    // TerminateDownload updated the buttons while m_bFilesReady could still be true; this second
    // pass disables the start button.
    UpdateControls();
    FreeParams();
}

void CZUVQEX_SampleDlg::OnClose()
{
    // The record is freed first because FreeParams calls into the engine library. If the stop
    // fails, record and libraries are left for the destructor to deal with, and the dialog closes
    // all the same.
    if (TerminateDownload())
    {
        FreeParams();
        m_hDownloadLib.reset();
        m_hEngineLib.reset();
    }
    m_view.CloseDialog();
}

// Runs on the engine's thread, so it touches no control and no map: it copies the record, reads
// the session counter and posts.
void ZORVO_STDCALL CZUVQEX_SampleDlg::ProcMessageCallback(void* pContext, int nParam, const ProcMessage* pMessage)
{
    if (pContext == nullptr)
        return;
    CZUVQEX_SampleDlg* pDlg = static_cast<CZUVQEX_SampleDlg*>(pContext);
    std::unique_ptr<ProcReport> pCopy = CopyProcMessageReport(pMessage, sizeof(ProcMessage));
    if (!pCopy)
        return;
    // Stamped before posting. If the counter moves from 4 to 5 while the message waits,
    // OnProcMessage sees 4 and drops it.
    pCopy->Session = pDlg->m_nSession.load();
    // Ownership passes only on success; otherwise pCopy deletes the report here. Once posted, the
    // dialog's thread may already have deleted it, so nothing may follow but release(), which does
    // not touch the object. The cast through intptr_t keeps the sign of a negative nParam.
    if (pDlg->m_poster.PostProcMessage(static_cast<uintptr_t>(static_cast<intptr_t>(nParam)), pCopy.get()))
        pCopy.release();
}

void CZUVQEX_SampleDlg::OnProcMessage(uintptr_t /*wParam*/, ProcReport* pReport)
{
    // Takes ownership before any test, so a report of an earlier session is deleted as well.
    const std::unique_ptr<ProcReport> pOwned(pReport);
    if (!pOwned || pOwned->Session != m_nSession.load())
        return;
    const ProcMessage& message = pOwned->Message;
    // Runs before the switch: the first report of a new address finds no row yet, and AddDeviceRow
    // then starts that row at "Idle".
    UpdateProcessState(message);
    const std::u16string strText = FixedText(message.MessageText, PROC_MESSAGE_TEXT_CHARS);
    switch (message.ProcessState)
    {
    case PROC_STATE_CONNECTION_ESTABLISHING: AddDeviceRow(message); break;
    case PROC_STATE_DOWNLOADING_DATA:
        UpdateProgress(message);
        if (strText == u"BadBlkNum")
            m_view.Trace(Format("Downloading, Devices: TotalBadBlocks = %d, Total Blocks = %d\n",
                                static_cast<int>(message.BadBlockInfo[BAD_BLOCK_TOTAL_BAD]),
                                static_cast<int>(message.BadBlockInfo[BAD_BLOCK_TOTAL])));
        // Stopping clears the bar map in the middle of this handler, so no bar may be used
        // afterwards; message stays valid because pOwned holds it.
        if (TooManyBadBlocks(message))
            OnBnClickedTerminateBL();
        break;
    case PROC_STATE_PASSED_SUCCESSFULLY:
        UpdateProgress(message);
        // Posted, not called, so the stop runs as a separate command after this report is
        // finished.
        if (InMode(StepMode::Upload))
            m_poster.PostCommand(IDC_TERMINATE_BL);
        break;
    case PROC_STATE_BURNING_FLASH:
        UpdateProgress(message);
        if (strText == u"CRCS")
        {
            m_view.Trace(Format("Burning, Devices: MCPID: 0x%x, ImageNum: %d\n", message.CrcInfo.MCPID,
                                static_cast<int>(message.CrcInfo.ImageNum)));
            // The trace line above prints ImageNum as reported, while the loop is limited to the
            // pairs the record has room for.
            for (size_t i = 0; i < CrcPairCount(message); ++i)
                m_view.Trace(Format("ImageID: 0x%x, CrcData: 0x%08X\n", message.CrcInfo.Pairs[i].ImageID,
                                    message.CrcInfo.Pairs[i].CrcData));
        }
        break;
    case PROC_STATE_UPLOADING_DATA: UpdateProgress(message); break;
    default: break;
    }
}

void CZUVQEX_SampleDlg::UpdateProcessState(const ProcMessage& message)
{
    const std::u16string strText = u"proc message: " + ProcessStateText(message.ProcessState) + u"," +
                                   FixedText(message.MessageText, PROC_MESSAGE_TEXT_CHARS);
    // The socket address is the key of a device; a report from an address without a bar changes
    // nothing here.
    const auto it = m_mapProgressBars.find(FixedText(message.SocketAddress, PROC_MESSAGE_ADDRESS_CHARS));
    if (it != m_mapProgressBars.end() && it->second->HasWindow() && !strText.empty())
        m_view.SetRowText(it->second->Row(), STATE_COLUMN, strText);
}

void CZUVQEX_SampleDlg::AddDeviceRow(const ProcMessage& message)
{
    const std::u16string strAddress = FixedText(message.SocketAddress, PROC_MESSAGE_ADDRESS_CHARS);
    // A repeated connection report for a known address must not add a second row.
    if (m_mapProgressBars.count(strAddress) != 0)
        return;
    // The new row goes at the end. Rows are removed only all together in ClearDeviceList, so the
    // number stored in the bar stays right.
    const int nRow = m_view.GetRowCount();
    m_view.InsertRow(nRow, u"USB Port " + IntToU16(static_cast<int32_t>(message.UsbPort)));
    m_view.SetRowText(nRow, 1, strAddress);
    m_view.SetRowText(nRow, STATE_COLUMN, u"Idle");
    AddProgressBar(strAddress, nRow);
}

void CZUVQEX_SampleDlg::AddProgressBar(const std::u16string& strSocketAddress, int nRow)
{
    ProgressColours colours;
    colours.Bar = m_view.GetSysColour(SystemColour::Highlight);
    colours.Background = m_view.GetSysColour(SystemColour::Window);
    // The text colours are the two bar colours swapped, which keeps the percentage readable on
    // both sides of the fill edge.
    colours.TextOnEmpty = colours.Bar;
    colours.TextOnBar = colours.Background;
    auto pBar = std::make_unique<CListProgress>(nRow, colours);
    ProgressRect bounds = m_view.GetCellRect(nRow, PROGRESS_COLUMN);
    // Shrinks the cell by one pixel on each side, leaving the grid lines visible: 490..1090
    // becomes 491..1089.
    bounds = {bounds.left + 1, bounds.top + 1, bounds.right - 1, bounds.bottom - 1};
    // Must precede SetPos, which ignores the position and returns -1 while the bar has no window.
    pBar->Attach(m_view.CreateProgressWindow(*pBar, IDC_PROGRESS_BAR, bounds));
    pBar->SetShowText(true);
    pBar->SetRange(0, 100);
    pBar->SetPos(0);
    // The list keeps a plain pointer while the map owns the bar. Moving the unique_ptr does not
    // move the bar itself, so the pointer stays good until ClearDeviceList.
    m_view.SetRowData(nRow, pBar.get());
    m_mapProgressBars[strSocketAddress] = std::move(pBar);
}

void CZUVQEX_SampleDlg::UpdateProgress(const ProcMessage& message)
{
    const auto it = m_mapProgressBars.find(FixedText(message.SocketAddress, PROC_MESSAGE_ADDRESS_CHARS));
    if (it == m_mapProgressBars.end())
        return;
    CListProgress& bar = *it->second;
    if (message.ProgressPercent == 0)
        bar.SetShowText(true);
    // Values beyond the int range are capped to avoid a negative position; the bar itself limits
    // the fill to its range.
    bar.SetPos(message.ProgressPercent > INT_MAX ? INT_MAX : static_cast<int>(message.ProgressPercent));
    if (bar.Window() != nullptr)
        bar.Window()->SetWindowText(ProcessStateText(message.ProcessState) + u":" +
                                    IntToU16(static_cast<int32_t>(message.ProgressPercent)) + u"%");
}

void CZUVQEX_SampleDlg::ClearDeviceList()
{
    // The windows go before their bars, since paint and size messages are passed on to the bar
    // object.
    for (auto& entry : m_mapProgressBars)
        if (entry.second->HasWindow())
            entry.second->DestroyWindow();
    m_mapProgressBars.clear();
    m_view.DeleteAllRows();
}
