#ifndef ZUVQEX_SAMPLEDLG_H
#define ZUVQEX_SAMPLEDLG_H

// The sample download dialog as a portable model: the five step modes that call the engine library,
// the start and stop of the download engine, and the device list fed by its reports. The window layer
// owns the controls (ISampleView), posts to the dialog's thread (IMessagePoster) and calls the handlers
// below from its dialog procedure; every handler runs on the dialog's thread, except
// ProcMessageCallback, which the download engine calls on its own threads.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "DownloadEngineApi.h"
#include "ListProgress.h"
#include "SampleControls.h"
#include "SampleView.h"

class CEngineLibrary;
class CDownloadLibrary;

class CZUVQEX_SampleDlg
{
public:
    // strModuleFolder is the folder both libraries are loaded from by full path (the program's folder;
    // tests name the build's library folder). The view and the poster outlive the dialog.
    CZUVQEX_SampleDlg(ISampleView& view, IMessagePoster& poster, std::u16string strModuleFolder);
    // Stops a running download first; a download that cannot be stopped keeps its libraries loaded.
    ~CZUVQEX_SampleDlg();
    CZUVQEX_SampleDlg(const CZUVQEX_SampleDlg&) = delete;
    CZUVQEX_SampleDlg& operator=(const CZUVQEX_SampleDlg&) = delete;

    // ---- Window messages ----
    // WM_INITDIALOG: about item, icons, the device list, UpdateControls, rate "10000" in edit 1046. True.
    bool OnInitDialog();
    // WM_COMMAND: a click of a button, radio or check box (BN_CLICKED_CODE) or a change of a path edit
    // (EN_CHANGE_CODE) goes to its handler. False for a command the dialog does not handle.
    bool OnCommand(int nId, int nCode);
    // WM_CLOSE: stops the download; after a successful stop frees the record and unloads the download
    // engine, then the engine library. Closes the dialog either way.
    void OnClose();
    // WM_PROC_MESSAGE: takes the report (null accepted) and frees it on every path; a report posted
    // before the last successful stop is dropped.
    void OnProcMessage(uintptr_t wParam, ProcReport* pReport);

    // ---- Modes and files ----
    // Buttons enabled by the flags, the mode's controls shown, captions of 1000 and 1043 set.
    void UpdateControls();
    // true: controls -> members (edits 1011, 1009, 1015, 1046, radio group, check box 1047); false: the reverse.
    void UpdateData(bool bSaveAndValidate);
    // The five radio buttons: m_nStepMode 0..4, members -> controls, UpdateControls; ZipPackageDownload
    // also empties edit 1011.
    void OnBnClickedReadBLF();
    void OnBnClickedFBF();
    void OnBnClickedUpload();
    void OnBnClickedMakeZipPackage();
    void OnBnClickedZipPackageDownload();
    // Button 1012: the open-file dialog for edit 1011 with the mode's filter (nothing in FBF mode).
    void OnBnClickedBrowseFile();
    // Buttons 1013 and 1014: the FBF and the flasher file.
    void OnBnClickedBrowseFbf();
    void OnBnClickedBrowseFlasher();
    // A change of edit 1011, 1009 or 1015: controls -> members.
    void OnEnChangeFilePath();
    // Check box 1047: taken only after a successful step, else "Please ReadBLF First" and unchecked.
    void OnBnClickedObmNotBoot();
    // Button 1000, the step: stops a running download (a download that cannot be stopped ends the step),
    // reads the controls, checks the mode's paths ("Path too long or invalid: %s" for one over 1023
    // characters or of invalid UTF-16), fills the path buffers from them and calls the mode's entry.
    void OnBnClickedInitQEXFile();

    // ---- The download engine ----
    // Button 1018: writes the callback and the bad-block rate into the record and starts the download
    // engine with it.
    void OnBnClickedInitializeBL();
    // Stops the download engine. True when stopped: buttons reset, device list cleared, reports posted
    // before now dropped. False after a load failure or when TerminateBL returned 0.
    bool TerminateDownload();
    // Button 1033: stops the download; on success clears the flags and frees the record, else shows
    // "Can't Teminate Download" and keeps record, flags and button 1033.
    void OnBnClickedTerminateBL();
    // A state-4 report: a row and a bar for a socket address not seen yet.
    void AddDeviceRow(const ProcMessage& message);
    // A bar over column 3 of the row, stored under the socket address.
    void AddProgressBar(const std::u16string& strSocketAddress, int nRow);
    // Column 2 of the device's row := "proc message: <state>,<text>".
    void UpdateProcessState(const ProcMessage& message);
    // The device's bar := the percent, its text "<state>:<percent>%".
    void UpdateProgress(const ProcMessage& message);
    // Destroys every bar and deletes every row.
    void ClearDeviceList();
    // The download engine's callback, on its threads; pContext is the dialog. Copies the report
    // (CopyProcMessageReport), stamps it with the session and posts it; touches nothing else. A null
    // context or report, or a copy that cannot be made or posted, drops the report.
    static void ZORVO_STDCALL ProcMessageCallback(void* pContext, int nParam, const ProcMessage* pMessage);

    // ---- State, for the window layer and tests ----
    int StepModeValue() const { return m_nStepMode; }
    bool FilesReady() const { return m_bFilesReady; }
    bool Initialized() const { return m_bInitialized; }
    // The record, null before the first step and after it was freed.
    InstanceParams* Params() const { return m_pParams; }
    // Socket address -> bar.
    const std::map<std::u16string, std::unique_ptr<CListProgress>>& ProgressBars() const { return m_mapProgressBars; }
    // The reports of this session carry this number; a successful stop starts the next one.
    uint32_t Session() const { return m_nSession.load(); }

private:
    ISampleView& m_view;
    IMessagePoster& m_poster;
    std::u16string m_strModuleFolder;

    // Path buffers handed to the engine library (at most 1023 characters each).
    std::u16string m_wszBlfFile;
    std::u16string m_wszFbfFile;
    std::u16string m_wszFlasherFile;
    std::u16string m_wszUploadCfgFile;
    std::u16string m_wszZipPackage;
    // Texts exchanged with edits 1011, 1009, 1015; the upload configuration and package take edit 1011's text
    // in their modes.
    std::u16string m_strBlfFile;
    std::u16string m_strFbfFile;
    std::u16string m_strFlasherFile;
    std::u16string m_strUploadCfgFile;
    std::u16string m_strZipPackage;
    std::u16string m_strBadBlocksRate = u"10000";
    int m_nStepMode = static_cast<int>(StepMode::ReadBLF);
    bool m_bObmNotBoot = false;

    InstanceParams* m_pParams = nullptr;  // made by MallocInstanceParams, freed only after a successful stop
    std::map<std::u16string, std::unique_ptr<CListProgress>> m_mapProgressBars;
    bool m_bFilesReady = false;
    bool m_bInitialized = false;
    std::atomic<uint32_t> m_nSession{1};

    bool m_bUpdatingControls = false;  // members -> controls running: the edits' change notes are not read back

    bool InMode(StepMode mode) const { return m_nStepMode == static_cast<int>(mode); }
    // A radio button's handling: the mode, members -> controls, UpdateControls.
    void SelectMode(StepMode mode);
    // Loads the library once (a missing entry reported); false after "<file> is not loaded!".
    bool LoadEngineLibrary();
    bool LoadDownloadLibrary();
    // Copies a checked path text into its buffer and its UTF-8 form into strUtf8; false after
    // "Path too long or invalid: %s".
    bool FillPathBuffer(const std::u16string& strText, std::u16string& wszBuffer, std::string& strUtf8);
    // The open-file dialog for one path text, the text copied into its buffer, members -> controls.
    void BrowseInto(const char16_t* pszFilter, std::u16string& strText, std::u16string& wszBuffer);
    // Frees the record through the engine library.
    void FreeParams();

    std::unique_ptr<CEngineLibrary> m_hEngineLib;      // loaded on first need, all seven entries found
    std::unique_ptr<CDownloadLibrary> m_hDownloadLib;  // loaded on first need, its entries found
};

#endif  // ZUVQEX_SAMPLEDLG_H
