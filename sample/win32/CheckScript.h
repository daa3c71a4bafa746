#ifndef CHECK_SCRIPT_H
#define CHECK_SCRIPT_H

// The window's self-check (--check SCRIPT OUT): a timer on the dialog's thread replays the script's steps
// through the real controls and writes what it reads back to OUT, for scripts/sample-wine.sh. Off without
// the switch. One step per line, blank lines and lines starting with '#' ignored:
//   settext ID TEXT     WM_SETTEXT of TEXT (the rest of the line) to control ID
//   click ID            BM_CLICK on control ID
//   wait MS             a pause
//   waitrows N          until the device list has N rows
//   waitbar ROW TEXT    until the bar of list row ROW has the window text TEXT
//   waitenabled ID 0|1  until control ID is disabled (0) or enabled (1)
//   dump LABEL          the controls, rows, bars, system colours and message boxes since the last dump
//   shot NAME           repaints, writes "shot NAME" and waits until the file OUT.NAME.done exists
//   close               WM_SYSCOMMAND SC_CLOSE, as the caption's close button
// A wait gives up after 30 seconds with "timeout: <step>" in OUT and closes the dialog.

#include <string>
#include <vector>

#include "Win32Api.h"

class CWin32SampleView;

class CCheckScript
{
public:
    // Reads the script; false (and the problem in strError) when it cannot be read or opened for OUT.
    bool Open(const std::u16string& strScript, const std::u16string& strOut, std::string& strError);
    // Starts the timer on the dialog; the view's message boxes go to the report from now on.
    void Start(HWND hDlg, CWin32SampleView& view);
    // WM_TIMER of the check timer: runs steps until one has to wait.
    void OnTimer();
    // Writes the last lines (what is left of the message boxes, "end") and closes OUT.
    void Finish();
    ~CCheckScript();

    static constexpr UINT_PTR TIMER_ID = 0x5A1;

private:
    // True when the step is done; false when it waits (called again on the next tick).
    bool RunStep(const std::string& strStep);
    void Write(const std::string& strLine);
    void Dump(const std::string& strLabel);
    void WriteMessages();

    std::vector<std::string> m_steps;
    size_t m_uiNext = 0;
    std::u16string m_strOut;
    HANDLE m_hOut = INVALID_HANDLE_VALUE;
    HWND m_hDlg = nullptr;
    CWin32SampleView* m_pView = nullptr;
    std::vector<std::u16string> m_messages;
    bool m_bWaiting = false;  // the current step has been tried and waits
    DWORD m_dwWaitStart = 0;  // GetTickCount of its first try
    bool m_bDone = false;
};

#endif  // CHECK_SCRIPT_H
