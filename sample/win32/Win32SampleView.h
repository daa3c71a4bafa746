#ifndef WIN32_SAMPLE_VIEW_H
#define WIN32_SAMPLE_VIEW_H

// The dialog model's view and poster over the Win32 dialog made from template 102, and the GDI side of
// the list's progress bars. Everything but the poster runs on the dialog's thread.

#include <atomic>
#include <string>
#include <vector>

#include "SampleView.h"
#include "Win32Api.h"

class CWin32SampleView : public ISampleView
{
public:
    explicit CWin32SampleView(HINSTANCE hInstance) : m_hInstance(hInstance) {}

    // The dialog window, from WM_INITDIALOG on; null after it is destroyed.
    void Attach(HWND hDlg) { m_hDlg = hDlg; }
    HWND Dialog() const { return m_hDlg; }
    // Icon 128, loaded by SetDialogIcons (null before).
    HICON Icon() const { return m_hIcon; }
    // True while the view itself sets a control's text: the edit's EN_CHANGE is then not the user's
    // and the dialog procedure drops it (as the data exchange of dialog frameworks locks notifications out).
    bool SettingText() const { return m_nSettingText > 0; }
    // Check mode: message boxes are appended to pMessages instead of shown, and the open-file dialog
    // is cancelled at once (its filter appended as "browse <filter>"). Null: the normal dialogs.
    void SetUnshownMessages(std::vector<std::u16string>* pMessages) { m_pUnshown = pMessages; }
    // The progress-control window of a bar made by CreateProgressWindow; null when it has none.
    static HWND BarWindow(const CListProgress& bar);

    std::u16string GetControlText(int nId) override;
    void SetControlText(int nId, const std::u16string& strText) override;
    bool IsChecked(int nId) override;
    void SetCheck(int nId, bool bChecked) override;
    void EnableControl(int nId, bool bEnable) override;
    void ShowControl(int nId, bool bShow) override;

    void MessageBox(const std::u16string& strText) override;
    bool BrowseForFile(const std::u16string& strFilter, std::u16string& strPath) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void Trace(const std::u16string& strLine) override;
    void AppendAboutMenuItem(unsigned nCommand) override;
    void SetDialogIcons() override;
    void CloseDialog() override;
    ProgressColour GetSysColour(SystemColour colour) override;

    void InitDeviceList(const ListColumn* pColumns, int nCount) override;
    int GetRowCount() override;
    void InsertRow(int nRow, const std::u16string& strText) override;
    void SetRowText(int nRow, int nColumn, const std::u16string& strText) override;
    void SetRowData(int nRow, CListProgress* pBar) override;
    void DeleteAllRows() override;
    ProgressRect GetCellRect(int nRow, int nColumn) override;
    std::unique_ptr<IProgressWindow> CreateProgressWindow(CListProgress& bar, int nId,
                                                          const ProgressRect& bounds) override;

private:
    HWND Control(int nId) const { return GetDlgItem(m_hDlg, nId); }
    HWND List() const;

    HINSTANCE m_hInstance;
    HWND m_hDlg = nullptr;
    HICON m_hIcon = nullptr;
    HICON m_hSmallIcon = nullptr;
    HCURSOR m_hCursorBeforeWait = nullptr;
    int m_nWaitDepth = 0;
    int m_nSettingText = 0;
    std::vector<std::u16string>* m_pUnshown = nullptr;
};

// Posts to the dialog with PostMessageW, which any thread may call (a thread of wine's process included,
// not a plain Linux thread).
class CWin32Poster : public IMessagePoster
{
public:
    // The dialog to post to; set before any download can start, cleared when it is destroyed.
    void Attach(HWND hDlg) { m_hDlg.store(hDlg); }

    bool PostProcMessage(uintptr_t wParam, ProcReport* pReport) override;
    bool PostCommand(int nId) override;

private:
    std::atomic<HWND> m_hDlg{nullptr};
};

// "Name|*.ext|..." as the NUL-separated list, ended by two NULs, that the open-file dialog takes.
std::u16string OpenFileFilter(const std::u16string& strFilter);

#endif  // WIN32_SAMPLE_VIEW_H
