#ifndef SAMPLE_VIEW_H
#define SAMPLE_VIEW_H

// What the dialog model needs of its window: the controls of template 102 by id (SampleControls.h), the
// device list, message boxes and the open-file dialog (the view), and a way to post to the dialog's
// own thread (the poster). The window layer implements both over Win32; tests use a recording view and a
// locked queue that the test thread drains.

#include <cstdint>
#include <memory>
#include <string>

#include "ProgressDrawing.h"

class CListProgress;
struct ProcReport;

// One column of the device list.
struct ListColumn
{
    const char16_t* Title;
    int Width;  // pixels, left-aligned
};

// Called on the dialog's thread only.
class ISampleView
{
public:
    virtual ~ISampleView() = default;

    // ---- Controls by id ----
    virtual std::u16string GetControlText(int nId) = 0;
    virtual void SetControlText(int nId, const std::u16string& strText) = 0;
    // Radio buttons and the check box.
    virtual bool IsChecked(int nId) = 0;
    virtual void SetCheck(int nId, bool bChecked) = 0;
    virtual void EnableControl(int nId, bool bEnable) = 0;
    virtual void ShowControl(int nId, bool bShow) = 0;

    // ---- The dialog ----
    // A modal message box with an OK button.
    virtual void MessageBox(const std::u16string& strText) = 0;
    // An open-file dialog (hide read-only, overwrite prompt) with the filter ("Name|*.ext|..." pairs) and
    // strPath as the initial file name; on OK true and strPath the chosen full path, on Cancel false and
    // strPath unchanged.
    virtual bool BrowseForFile(const std::u16string& strFilter, std::u16string& strPath) = 0;
    // The wait cursor, nested calls balanced.
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
    // A line for the debugger's trace output (debug builds); never shown in the window.
    virtual void Trace(const std::u16string& strLine) = 0;
    // When the system menu exists and string 101 loads non-empty: a separator and that item with nCommand.
    virtual void AppendAboutMenuItem(unsigned nCommand) = 0;
    // Icon 128 as the big and the small icon.
    virtual void SetDialogIcons() = 0;
    // The default close handling (ends the modal dialog).
    virtual void CloseDialog() = 0;
    // A system colour, read when a bar is made.
    virtual ProgressColour GetSysColour(SystemColour colour) = 0;

    // ---- The device list (1008) ----
    // Report style with grid lines, rows as high as bitmap 130 makes them (24 pixels), these columns.
    virtual void InitDeviceList(const ListColumn* pColumns, int nCount) = 0;
    virtual int GetRowCount() = 0;
    // Inserts row nRow with the text of column 0.
    virtual void InsertRow(int nRow, const std::u16string& strText) = 0;
    virtual void SetRowText(int nRow, int nColumn, const std::u16string& strText) = 0;
    // The row's item data (the bar over its progress cell; not owned).
    virtual void SetRowData(int nRow, CListProgress* pBar) = 0;
    virtual void DeleteAllRows() = 0;
    // Bounds of a cell in the list's client pixels.
    virtual ProgressRect GetCellRect(int nRow, int nColumn) = 0;
    // A visible smooth progress-control child of the list, id nId, over bounds, extended style
    // no-parent-notify, whose paint, erase and size messages go to bar. Null when it cannot be made.
    virtual std::unique_ptr<IProgressWindow> CreateProgressWindow(CListProgress& bar, int nId,
                                                                  const ProgressRect& bounds) = 0;
};

// Posts to the dialog's thread. Called on any thread, concurrently; never blocks on the dialog.
class IMessagePoster
{
public:
    virtual ~IMessagePoster() = default;
    // WM_PROC_MESSAGE with wParam and the report as lParam. True: the message owns pReport until the dialog's
    // OnProcMessage takes it; false: not posted, the caller still owns it.
    virtual bool PostProcMessage(uintptr_t wParam, ProcReport* pReport) = 0;
    // WM_COMMAND with a click (BN_CLICKED) of button nId.
    virtual bool PostCommand(int nId) = 0;
};

#endif  // SAMPLE_VIEW_H
