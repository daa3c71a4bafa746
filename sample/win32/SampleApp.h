#ifndef SAMPLE_APP_H
#define SAMPLE_APP_H

// The sample program: one application object that runs dialog 102 modally over the dialog model.

#include <string>

#include "Win32Api.h"

class CZUVQEX_SampleApp
{
public:
    explicit CZUVQEX_SampleApp(HINSTANCE hInstance) : m_hInstance(hInstance) {}

    // "--check SCRIPT OUT" on the command line turns the self-check on (CheckScript.h); false with a
    // message box for any other argument list but none.
    bool ParseCommandLine();
    // Starts the common controls, runs dialog 102 modally and returns false: the program ends when the
    // dialog closes. A dialog that cannot be made is shown in a message box.
    bool InitInstance();

private:
    HINSTANCE m_hInstance;
    std::u16string m_strCheckScript;
    std::u16string m_strCheckOut;
};

// The folder of the running program with a trailing separator ("" when it cannot be found).
std::u16string ProgramFolder();

#endif  // SAMPLE_APP_H
