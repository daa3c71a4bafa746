/*
 * Runs the program from wWinMain: the command line is parsed first, because InitInstance opens a
 * check script only when a script path was stored, and the dialog then runs modally until it
 * closes. The script object and the dialog context are locals of InitInstance, so they outlast the
 * window that holds pointers to them. The exit code is 2 for a refused command line and 0
 * otherwise, even when the script or the dialog could not be opened.
 */
#include "SampleApp.h"

#include <commctrl.h>
#include <memory>
#include <shellapi.h>
#include <vector>

#include "CheckScript.h"
#include "SampleDialog.h"
#include "Win32Text.h"
#include "ZUVQEX_SampleDlg.h"
#include "resource.h"

namespace
{
const char16_t APP_CAPTION[] = u"ZUVQEX_Sample";
}

std::u16string ProgramFolder()
{
    std::vector<WCHAR> path(MAX_PATH);
    for (;;)
    {
        const DWORD dwLength = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (dwLength == 0)
            return std::u16string();
        // A truncated path is reported as a length equal to the buffer size, so only a smaller
        // length proves the path complete. Otherwise the buffer doubles, 260 to 520 characters and
        // so on, and the call is repeated.
        if (dwLength < path.size())
            break;
        path.resize(path.size() * 2);
    }
    std::u16string strPath = U16Text(path.data());
    const size_t uiSlash = strPath.find_last_of(u"\\/");
    return uiSlash == std::u16string::npos ? std::u16string() : strPath.substr(0, uiSlash + 1);
}

bool CZUVQEX_SampleApp::ParseCommandLine()
{
    int nArgs = 0;
    LPWSTR* ppArgs = CommandLineToArgvW(GetCommandLineW(), &nArgs);
    if (ppArgs == nullptr)
        return false;
    bool bOk = true;
    // The program name counts as an argument: 4 means the name, --check and two paths, and 1 means
    // no arguments at all.
    if (nArgs == 4 && U16Text(ppArgs[1]) == u"--check")
    {
        m_strCheckScript = U16Text(ppArgs[2]);
        m_strCheckOut = U16Text(ppArgs[3]);
    }
    else if (nArgs != 1)
    {
        MessageBoxW(nullptr, L"Usage: ZUVQEX_Sample [--check SCRIPT OUT]", WideText(APP_CAPTION), MB_OK);
        bOk = false;
    }
    // The argument array is a single LocalAlloc block; both paths have been copied into members by
    // now.
    LocalFree(ppArgs);
    return bOk;
}

bool CZUVQEX_SampleApp::InitInstance()
{
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    std::unique_ptr<CCheckScript> pCheck;
    if (!m_strCheckScript.empty())
    {
        pCheck = std::make_unique<CCheckScript>();
        std::string strError;
        if (!pCheck->Open(m_strCheckScript, m_strCheckOut, strError))
        {
            MessageBoxW(nullptr, WideText(Utf16FromUtf8(strError)), WideText(APP_CAPTION), MB_OK);
            return false;
        }
    }
    CSampleDialogContext context(m_hInstance, ProgramFolder(), pCheck.get());
    if (DialogBoxParamW(m_hInstance, MAKEINTRESOURCEW(RC_IDD_ZUVQEX_SAMPLE_DIALOG), nullptr, SampleDialogProc,
                        reinterpret_cast<LPARAM>(&context)) == -1)
        MessageBoxW(nullptr, L"The dialog could not be created.", WideText(APP_CAPTION), MB_OK);
    // The modal loop is over here, but the context that was given to the script's Start is still
    // alive.
    if (pCheck)
        pCheck->Finish();
    return false;
}

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE, LPWSTR, int)
{
    CZUVQEX_SampleApp theApp(hInstance);
    if (!theApp.ParseCommandLine())
        return 2;
    theApp.InitInstance();
    return 0;
}
