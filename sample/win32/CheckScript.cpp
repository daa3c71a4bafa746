/*
 * Drives a dialog from a list of text steps and writes what its controls then show to a report.
 * Open loads the steps and creates the report, Start arms a timer, and each tick passes steps to
 * RunStep until one has to wait; that step is tried again on the next tick. m_bWaiting and
 * m_dwWaitStart carry the wait across ticks and are read by both OnTimer and RunStep. Open has to
 * come before Start, and Finish before this object goes away, since the view is given a pointer to
 * m_messages.
 */
#include "CheckScript.h"

#include <commctrl.h>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "ListProgress.h"
#include "SampleControls.h"
#include "Win32SampleView.h"
#include "Win32Text.h"

namespace
{
constexpr DWORD WAIT_LIMIT_MS = 30000;
// Waits are polled at this interval, so a condition is noticed up to about one tick late.
constexpr UINT TICK_MS = 50;

// The controls of template 102 that the report lists, in template order.
const int REPORTED_CONTROLS[] = {
    sample_ids::IDC_RADIO_READBLF,      sample_ids::IDC_RADIO_FBF,
    sample_ids::IDC_RADIO_UPLOAD,       sample_ids::IDC_RADIO_MAKE_ZIP,
    sample_ids::IDC_RADIO_ZIP_DOWNLOAD, sample_ids::IDC_BAD_BLOCKS_RATE,
    sample_ids::IDC_OBM_NOT_BOOT,       sample_ids::IDC_STEP,
    sample_ids::IDC_INITIALIZE_BL,      sample_ids::IDC_TERMINATE_BL,
    sample_ids::IDC_FIRST_PATH_LABEL,   sample_ids::IDC_FIRST_PATH,
    sample_ids::IDC_BROWSE_FILE,        sample_ids::IDC_FLASHER_LABEL,
    sample_ids::IDC_FLASHER_PATH,       sample_ids::IDC_BROWSE_FLASHER,
    sample_ids::IDC_FBF_LABEL,          sample_ids::IDC_FBF_PATH,
    sample_ids::IDC_BROWSE_FBF,
};

// "#RRGGBB" of a COLORREF (0x00BBGGRR), as ImageMagick prints pixels.
std::string RgbText(COLORREF colour)
{
    // The red byte is the lowest: 0x00D77800 has red 00, green 78 and blue D7 and gives "#0078D7".
    char text[16];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", GetRValue(colour), GetGValue(colour), GetBValue(colour));
    return text;
}

// Quotes inside the text are not escaped, so a reader of the report cannot take the next quote as
// the end for certain.
std::string Quoted(const std::u16string& strText) { return "\"" + Utf8Text(strText) + "\""; }

std::string RectText(const RECT& r)
{
    std::ostringstream out;
    out << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    return out.str();
}

std::u16string ListText(HWND hList, int nRow, int nColumn)
{
    // Zeroed first, so a request the list does not fill reads as empty text; longer text is cut to
    // 1023 characters.
    WCHAR text[1024] = {0};
    LVITEMW item{};
    item.iSubItem = nColumn;
    item.pszText = text;
    item.cchTextMax = 1024;
    SendMessageW(hList, LVM_GETITEMTEXTW, static_cast<WPARAM>(nRow), reinterpret_cast<LPARAM>(&item));
    return U16Text(text);
}

// The bar of a list row (its item data) and the bar's window; null when the row has none.
const CListProgress* RowBar(HWND hList, int nRow, HWND& hBar)
{
    // Zeroed first, so a row that cannot be fetched leaves lParam null and counts as a row without
    // a bar.
    LVITEMW item{};
    item.mask = LVIF_PARAM;
    item.iItem = nRow;
    SendMessageW(hList, LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    const auto* pBar = reinterpret_cast<const CListProgress*>(item.lParam);
    hBar = pBar == nullptr ? nullptr : CWin32SampleView::BarWindow(*pBar);
    return pBar;
}

// The step's word and the rest of its line.
void SplitStep(const std::string& strStep, std::string& strWord, std::string& strRest)
{
    // Only the first space splits: "settext 1001 a b" gives "settext" and "1001 a b". Without a
    // space the whole line is the word and the rest is empty.
    const size_t uiSpace = strStep.find(' ');
    strWord = strStep.substr(0, uiSpace);
    strRest = uiSpace == std::string::npos ? std::string() : strStep.substr(uiSpace + 1);
}

bool ReadWholeFile(const std::u16string& strPath, std::string& strData)
{
    HANDLE hFile = CreateFileW(WideText(strPath), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE)
        return false;
    char buffer[4096];
    DWORD dwRead = 0;
    bool bOk = true;
    // The end of the file is a successful read of zero bytes, which leaves bOk true; a failed read
    // ends the loop with bOk false.
    while ((bOk = ReadFile(hFile, buffer, sizeof buffer, &dwRead, nullptr) != FALSE) && dwRead > 0)
        strData.append(buffer, dwRead);
    CloseHandle(hFile);
    return bOk;
}
}  // namespace

bool CCheckScript::Open(const std::u16string& strScript, const std::u16string& strOut, std::string& strError)
{
    std::string strData;
    if (!ReadWholeFile(strScript, strData))
    {
        strError = "cannot read the check script " + Utf8Text(strScript);
        return false;
    }
    std::istringstream lines(strData);
    std::string strLine;
    while (std::getline(lines, strLine))
    {
        // The file is read as raw bytes, so lines ending in CRLF still carry the carriage return,
        // which would otherwise become part of the last argument.
        if (!strLine.empty() && strLine.back() == '\r')
            strLine.pop_back();
        // The '#' counts only as the first character. A line with a space before it is kept and
        // later reported as an unknown step.
        if (!strLine.empty() && strLine[0] != '#')
            m_steps.push_back(strLine);
    }
    // Kept because the shot step builds the name of its done file from it.
    m_strOut = strOut;
    // Read sharing lets another process follow the report while it is still being written, which
    // the shot step relies on.
    m_hOut = CreateFileW(WideText(strOut), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hOut == INVALID_HANDLE_VALUE)
    {
        strError = "cannot write the check report " + Utf8Text(strOut);
        return false;
    }
    return true;
}

// Covers a script that was opened but never finished; Finish resets the handle, so it is not
// closed twice.
CCheckScript::~CCheckScript()
{
    if (m_hOut != INVALID_HANDLE_VALUE)
        CloseHandle(m_hOut);
}

void CCheckScript::Start(HWND hDlg, CWin32SampleView& view)
{
    m_hDlg = hDlg;
    m_pView = &view;
    view.SetUnshownMessages(&m_messages);
    SetTimer(hDlg, TIMER_ID, TICK_MS, nullptr);
}

// Each line goes straight to the file without a buffer of its own, so a reader sees every step up
// to now. After Finish the handle is invalid and lines are dropped.
void CCheckScript::Write(const std::string& strLine)
{
    if (m_hOut == INVALID_HANDLE_VALUE)
        return;
    const std::string strData = strLine + "\n";
    DWORD dwWritten = 0;
    WriteFile(m_hOut, strData.data(), static_cast<DWORD>(strData.size()), &dwWritten, nullptr);
}

void CCheckScript::WriteMessages()
{
    for (const std::u16string& strMessage : m_messages)
        Write("message " + Quoted(strMessage));
    m_messages.clear();
}

// The leftover messages and the end line have to be written before the handle is closed. Clearing
// m_hDlg makes any later OnTimer do nothing.
void CCheckScript::Finish()
{
    if (m_hDlg != nullptr)
        KillTimer(m_hDlg, TIMER_ID);
    WriteMessages();
    // "end" means OnTimer got past the last step; "end early" means the dialog went away before
    // that.
    Write(m_bDone ? "end" : "end early");
    if (m_pView != nullptr)
        m_pView->SetUnshownMessages(nullptr);
    m_hDlg = nullptr;
    if (m_hOut != INVALID_HANDLE_VALUE)
        CloseHandle(m_hOut);
    m_hOut = INVALID_HANDLE_VALUE;
}

// Runs as many steps as it can in one tick and returns at the first that is not done.
void CCheckScript::OnTimer()
{
    // m_hDlg is tested again for each step, because a step sends messages to the dialog and a
    // Finish reached that way has to end the loop.
    while (m_hDlg != nullptr && m_uiNext < m_steps.size())
    {
        const std::string& strStep = m_steps[m_uiNext];
        if (!RunStep(strStep))
        {
            // The first failed try only starts the clock. RunStep reads the same flag to tell a
            // first try from a later one, so it must still be false during that first call.
            if (!m_bWaiting)
            {
                m_bWaiting = true;
                m_dwWaitStart = GetTickCount();
            }
            else if (GetTickCount() - m_dwWaitStart > WAIT_LIMIT_MS)
            {
                // The state is dumped before closing, to show what the step was waiting on, and
                // the index moves to the end so that no later step runs.
                Write("timeout: " + strStep);
                Dump("timeout");
                m_uiNext = m_steps.size();
                PostMessageW(m_hDlg, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
            return;
        }
        // Cleared between steps, so the next one starts with a first try of its own.
        m_bWaiting = false;
        ++m_uiNext;
    }
    if (m_hDlg != nullptr && m_uiNext >= m_steps.size())
    {
        m_bDone = true;
        KillTimer(m_hDlg, TIMER_ID);
    }
}

// A false return means the same step is called again, so whatever it does before waiting has to be
// guarded by m_bWaiting.
bool CCheckScript::RunStep(const std::string& strStep)
{
    std::string strWord, strRest;
    SplitStep(strStep, strWord, strRest);
    HWND hList = GetDlgItem(m_hDlg, sample_ids::IDC_DEVICE_LIST);
    // These steps share the form "word ID argument". For waitenabled, any argument other than "1"
    // waits for the disabled state.
    if (strWord == "settext" || strWord == "click" || strWord == "waitenabled")
    {
        std::string strArgument;
        std::string strId;
        SplitStep(strRest, strId, strArgument);
        HWND hControl = GetDlgItem(m_hDlg, std::atoi(strId.c_str()));
        // SendMessageW returns only once the control has handled the text, so the temporary string
        // lives long enough.
        if (strWord == "settext")
            SendMessageW(hControl, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(WideText(Utf16FromUtf8(strArgument))));
        else if (strWord == "click")
        {
            // Written before the click, so the report names it even if the click does not return.
            Write("click " + strId);
            SendMessageW(hControl, BM_CLICK, 0, 0);
        }
        else
            return (IsWindowEnabled(hControl) != FALSE) == (strArgument == "1");
        return true;
    }
    if (strWord == "wait")
    {
        // The first try always waits, as the clock starts only after it. "wait 120" is tried at
        // about 0, 50, 100 and 150 ms and is done at the last; a pause beyond WAIT_LIMIT_MS ends
        // as a timeout.
        if (!m_bWaiting)
            return false;
        return GetTickCount() - m_dwWaitStart >= static_cast<DWORD>(std::atoi(strRest.c_str()));
    }
    // The count must match exactly; more rows than asked for keep it waiting.
    if (strWord == "waitrows")
        return ListView_GetItemCount(hList) == std::atoi(strRest.c_str());
    if (strWord == "waitbar")
    {
        std::string strRow, strText;
        SplitStep(strRest, strRow, strText);
        const int nRow = std::atoi(strRow.c_str());
        // A row that does not exist yet is something to wait for, not an error.
        if (nRow < 0 || nRow >= ListView_GetItemCount(hList))
            return false;
        HWND hBar = nullptr;
        RowBar(hList, nRow, hBar);
        return hBar != nullptr && Utf8Text(GetWindowU16Text(hBar)) == strText;
    }
    if (strWord == "dump")
    {
        Dump(strRest);
        return true;
    }
    if (strWord == "shot")
    {
        // With OUT as report.txt, "shot main" waits for report.txt.main.done.
        const std::u16string strDone = m_strOut + u"." + Utf16FromUtf8(strRest) + u".done";
        // The window is repainted at once and the drawing flushed before the line is written, so
        // whoever reads "shot" finds the window already drawn. Later tries only look for the done
        // file.
        if (!m_bWaiting)
        {
            RedrawWindow(m_hDlg, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
            GdiFlush();
            Write("shot " + strRest);
            return false;
        }
        return GetFileAttributesW(WideText(strDone)) != INVALID_FILE_ATTRIBUTES;
    }
    if (strWord == "close")
    {
        Write("close");
        // Posted: the close runs after this tick, outside the timer's handling.
        PostMessageW(m_hDlg, WM_SYSCOMMAND, SC_CLOSE, 0);
        return true;
    }
    // Counted as done, so a mistyped step leaves a line in the report and the script goes on.
    Write("unknown step: " + strStep);
    return true;
}

// Writes in a fixed order, so two reports can be compared line by line.
void CCheckScript::Dump(const std::string& strLabel)
{
    Write("dump " + strLabel);
    Write("caption " + Quoted(GetWindowU16Text(m_hDlg)));
    // Only the presence of each icon is written, as handle values change from run to run.
    Write(std::string("icons big=") + (SendMessageW(m_hDlg, WM_GETICON, ICON_BIG, 0) ? "1" : "0") +
          " small=" + (SendMessageW(m_hDlg, WM_GETICON, ICON_SMALL, 0) ? "1" : "0"));
    HMENU hMenu = GetSystemMenu(m_hDlg, FALSE);
    const int nItems = hMenu == nullptr ? 0 : GetMenuItemCount(hMenu);
    if (nItems > 0)
    {
        WCHAR text[256] = {0};
        GetMenuStringW(hMenu, static_cast<UINT>(nItems - 1), text, 256, MF_BYPOSITION);
        std::ostringstream line;
        line << "sysmenu last id=" << GetMenuItemID(hMenu, nItems - 1) << " " << Quoted(U16Text(text));
        Write(line.str());
    }
    for (int nId : REPORTED_CONTROLS)
    {
        HWND hControl = GetDlgItem(m_hDlg, nId);
        std::ostringstream line;
        // Visibility is read from the control's own style bit, so it does not depend on whether
        // the dialog itself is shown.
        line << "control " << nId << " text=" << Quoted(GetWindowU16Text(hControl))
             << " enabled=" << (IsWindowEnabled(hControl) ? 1 : 0)
             << " visible=" << ((GetWindowLongW(hControl, GWL_STYLE) & WS_VISIBLE) ? 1 : 0)
             << " checked=" << (IsDlgButtonChecked(m_hDlg, nId) == BST_CHECKED ? 1 : 0);
        Write(line.str());
    }
    HWND hList = GetDlgItem(m_hDlg, sample_ids::IDC_DEVICE_LIST);
    // The columns are not counted first; the loop ends at the first index the list refuses.
    for (int nColumn = 0;; ++nColumn)
    {
        WCHAR title[256] = {0};
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.pszText = title;
        column.cchTextMax = 256;
        if (!SendMessageW(hList, LVM_GETCOLUMNW, static_cast<WPARAM>(nColumn), reinterpret_cast<LPARAM>(&column)))
            break;
        std::ostringstream line;
        line << "column " << nColumn << " " << Quoted(U16Text(title)) << " width=" << column.cx;
        Write(line.str());
    }
    Write(std::string("gridlines ") + ((ListView_GetExtendedListViewStyle(hList) & LVS_EX_GRIDLINES) ? "1" : "0"));
    const int nRows = ListView_GetItemCount(hList);
    Write("rows " + std::to_string(nRows));
    for (int nRow = 0; nRow < nRows; ++nRow)
    {
        RECT rowRect{};
        ListView_GetItemRect(hList, nRow, &rowRect, LVIR_BOUNDS);
        std::ostringstream line;
        line << "row " << nRow << " " << Quoted(ListText(hList, nRow, 0)) << " " << Quoted(ListText(hList, nRow, 1))
             << " " << Quoted(ListText(hList, nRow, 2)) << " height=" << (rowRect.bottom - rowRect.top);
        HWND hBar = nullptr;
        const CListProgress* pBar = RowBar(hList, nRow, hBar);
        // RowBar gives a window only for a row that has a bar, so pBar is not null in here.
        if (hBar != nullptr)
        {
            RECT screen{};
            GetWindowRect(hBar, &screen);
            line << " bar text=" << Quoted(GetWindowU16Text(hBar)) << " pos=" << pBar->Pos()
                 << " id=" << GetDlgCtrlID(hBar) << " screen=" << RectText(screen)
                 << " visible=" << (IsWindowVisible(hBar) ? 1 : 0);
        }
        Write(line.str());
    }
    // System colours depend on the machine's settings, so they are written for comparison with
    // pixels of a screenshot.
    Write("colour highlight=" + RgbText(GetSysColor(COLOR_HIGHLIGHT)) +
          " window=" + RgbText(GetSysColor(COLOR_WINDOW)));
    WriteMessages();
}
