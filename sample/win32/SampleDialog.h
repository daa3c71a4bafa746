#ifndef SAMPLE_DIALOG_H
#define SAMPLE_DIALOG_H

// The dialog procedure of template 102: it feeds the window messages to the dialog model.

#include <string>

#include "Win32Api.h"
#include "Win32SampleView.h"
#include "ZUVQEX_SampleDlg.h"

class CCheckScript;

// What one run of the dialog owns; passed to SampleDialogProc as the WM_INITDIALOG parameter and
// outliving the dialog window.
struct CSampleDialogContext
{
    // strFolder: where both libraries are loaded from (the program's folder). pCheck may be null.
    CSampleDialogContext(HINSTANCE hInstance, const std::u16string& strFolder, CCheckScript* pCheck)
        : View(hInstance), Dialog(View, Poster, strFolder), Check(pCheck)
    {
    }

    CWin32SampleView View;
    CWin32Poster Poster;
    CZUVQEX_SampleDlg Dialog;
    CCheckScript* Check;
};

INT_PTR CALLBACK SampleDialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

#endif  // SAMPLE_DIALOG_H
