#ifndef WIN32_TEXT_H
#define WIN32_TEXT_H

// WCHAR is 16 bits wide in every build of the window (mingw-w64's wchar_t, wine's compiler's wchar_t
// under -fshort-wchar), so the model's char16_t texts pass to the wide Win32 calls as they are.

#include <string>

#include "Win32Api.h"

static_assert(sizeof(WCHAR) == sizeof(char16_t), "Win32 wide texts are UTF-16");

inline const WCHAR* WideText(const char16_t* pszText) { return reinterpret_cast<const WCHAR*>(pszText); }

inline const WCHAR* WideText(const std::u16string& strText) { return WideText(strText.c_str()); }

inline std::u16string U16Text(const WCHAR* pszText, size_t uiLength)
{
    return std::u16string(reinterpret_cast<const char16_t*>(pszText), uiLength);
}

inline std::u16string U16Text(const WCHAR* pszText)
{
    return pszText == nullptr ? std::u16string() : U16Text(pszText, lstrlenW(pszText));
}

// The whole text of a window; empty for a null window.
std::u16string GetWindowU16Text(HWND hWnd);

// UTF-16 to UTF-8 and back (the check report and its script); invalid units become U+FFFD.
std::string Utf8Text(const std::u16string& strText);
std::u16string Utf16FromUtf8(const std::string& strText);

#endif  // WIN32_TEXT_H
