#ifndef WIN32_API_H
#define WIN32_API_H

// <windows.h> for the window code. The model's interfaces have members named MessageBox and
// SetWindowText, which windows.h turns into macros: the window code calls the wide functions by their
// W names, and the macros go.

#include <windows.h>

#undef MessageBox
#undef SetWindowText

#endif  // WIN32_API_H
