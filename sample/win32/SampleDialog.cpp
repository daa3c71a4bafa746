/*
 * Turns the window messages of the dialog into calls on the model. WM_INITDIALOG brings the
 * context, which is kept in the DWLP_USER slot and fetched again for later messages; the view and
 * the poster get the window handle before the model starts, since the model reaches the window
 * through them. TRUE marks a message as handled, while FALSE leaves it to the default dialog
 * handling. At WM_DESTROY the queued reports are emptied and the poster loses its handle.
 */
#include "SampleDialog.h"

#include "CheckScript.h"
#include "ProcMessageReport.h"
#include "SampleControls.h"

namespace
{
CSampleDialogContext* ContextOf(HWND hDlg)
{
    return reinterpret_cast<CSampleDialogContext*>(GetWindowLongPtrW(hDlg, DWLP_USER));
}

// Minimised, the dialog shows its icon centred in the client area.
void PaintIcon(HWND hDlg, HICON hIcon)
{
    PAINTSTRUCT ps;
    HDC hDC = BeginPaint(hDlg, &ps);
    SendMessageW(hDlg, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(hDC), 0);
    RECT r;
    GetClientRect(hDlg, &r);
    // The added 1 rounds an odd remainder up: with an icon 32 wide, a client width of 100 gives
    // (68 + 1) / 2 = 34 and a width of 101 gives (69 + 1) / 2 = 35.
    const int x = (r.right - r.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (r.bottom - r.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    DrawIcon(hDC, x, y, hIcon);
    EndPaint(hDlg, &ps);
}

// Reports still queued when the window goes are handed to the model, which frees them.
void DrainReports(HWND hDlg, CZUVQEX_SampleDlg& dialog)
{
    MSG msg;
    // The filter takes report messages of this window only; other queued messages stay where they
    // are.
    while (PeekMessageW(&msg, hDlg, WM_PROC_MESSAGE, WM_PROC_MESSAGE, PM_REMOVE))
        dialog.OnProcMessage(static_cast<uintptr_t>(msg.wParam), reinterpret_cast<ProcReport*>(msg.lParam));
}
}  // namespace

INT_PTR CALLBACK SampleDialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam)
{
    if (uMsg == WM_INITDIALOG)
    {
        auto* pContext = reinterpret_cast<CSampleDialogContext*>(lParam);
        SetWindowLongPtrW(hDlg, DWLP_USER, reinterpret_cast<LONG_PTR>(pContext));
        pContext->View.Attach(hDlg);
        pContext->Poster.Attach(hDlg);
        // The script starts after the model's own initialisation, so it finds a dialog that is
        // already set up.
        const bool bResult = pContext->Dialog.OnInitDialog();
        if (pContext->Check != nullptr)
            pContext->Check->Start(hDlg, pContext->View);
        return bResult ? TRUE : FALSE;
    }
    CSampleDialogContext* pContext = ContextOf(hDlg);
    // Some messages, such as WM_SETFONT, come before WM_INITDIALOG; the slot is still zero then
    // and the default handling takes them.
    if (pContext == nullptr)
        return FALSE;
    CZUVQEX_SampleDlg& dialog = pContext->Dialog;
    switch (uMsg)
    {
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of the command internally, so they are masked off before
        // the comparison.
        if ((wParam & 0xFFF0) == SC_CLOSE)
        {
            SendMessageW(hDlg, WM_CLOSE, 0, 0);
            return TRUE;
        }
        // The about item (0x10) and every other command: the default handling.
        return FALSE;
    case WM_PAINT:
        if (IsIconic(hDlg) && pContext->View.Icon() != nullptr)
        {
            PaintIcon(hDlg, pContext->View.Icon());
            return TRUE;
        }
        return FALSE;
    // This is one of the few messages whose result a dialog procedure returns directly instead of
    // through DWLP_MSGRESULT.
    case WM_QUERYDRAGICON: return reinterpret_cast<INT_PTR>(pContext->View.Icon());
    // Returning TRUE keeps the default handling from turning the close into an IDCANCEL command as
    // well.
    case WM_CLOSE: dialog.OnClose(); return TRUE;
    case WM_PROC_MESSAGE:
        dialog.OnProcMessage(static_cast<uintptr_t>(wParam), reinterpret_cast<ProcReport*>(lParam));
        return TRUE;
    case WM_TIMER:
        if (wParam == CCheckScript::TIMER_ID && pContext->Check != nullptr)
        {
            pContext->Check->OnTimer();
            return TRUE;
        }
        return FALSE;
    case WM_COMMAND:
    {
        const int nId = LOWORD(wParam);
        const int nCode = HIWORD(wParam);
        // Escape would end the dialog without stopping the download: it closes as the caption does.
        // Enter (IDOK) has no button to press here.
        if (nId == IDCANCEL)
        {
            dialog.OnClose();
            return TRUE;
        }
        if (nId == IDOK)
            return TRUE;
        // Text written by the view raises the same notification as typing; SettingText tells the
        // two apart while the write is still running.
        if (nCode == EN_CHANGE && pContext->View.SettingText())
            return TRUE;
        return dialog.OnCommand(nId, nCode) ? TRUE : FALSE;
    }
    case WM_DESTROY:
        DrainReports(hDlg, dialog);
        // With a null handle, later posts return false instead of aiming at a window that is going
        // away.
        pContext->Poster.Attach(nullptr);
        return FALSE;
    default: return FALSE;
    }
}
