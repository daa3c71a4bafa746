/*
 * Reads window texts and converts between UTF-16 and UTF-8. Both conversions call the system
 * twice, first for the length and then for the data, and return an empty string when the first
 * call gives no length, as it does for empty input.
 */
#include "Win32Text.h"

#include <vector>

std::u16string GetWindowU16Text(HWND hWnd)
{
    if (hWnd == nullptr)
        return std::u16string();
    const int nLength = GetWindowTextLengthW(hWnd);
    // One extra character for the NUL that GetWindowTextW writes. The announced length may be
    // larger than the real text, so the result is cut to the number copied.
    std::vector<WCHAR> buffer(static_cast<size_t>(nLength > 0 ? nLength : 0) + 1);
    const int nCopied = GetWindowTextW(hWnd, buffer.data(), static_cast<int>(buffer.size()));
    return U16Text(buffer.data(), nCopied > 0 ? static_cast<size_t>(nCopied) : 0);
}

std::string Utf8Text(const std::u16string& strText)
{
    // The explicit length keeps the terminator out of the count: a single U+00E9 gives 2 bytes,
    // not 3.
    const int nLength = WideCharToMultiByte(CP_UTF8, 0, WideText(strText), static_cast<int>(strText.size()), nullptr, 0,
                                            nullptr, nullptr);
    if (nLength <= 0)
        return std::string();
    std::string strOut(static_cast<size_t>(nLength), '\0');
    WideCharToMultiByte(CP_UTF8, 0, WideText(strText), static_cast<int>(strText.size()), &strOut[0], nLength, nullptr,
                        nullptr);
    return strOut;
}

std::u16string Utf16FromUtf8(const std::string& strText)
{
    const int nLength = MultiByteToWideChar(CP_UTF8, 0, strText.data(), static_cast<int>(strText.size()), nullptr, 0);
    if (nLength <= 0)
        return std::u16string();
    std::vector<WCHAR> buffer(static_cast<size_t>(nLength));
    MultiByteToWideChar(CP_UTF8, 0, strText.data(), static_cast<int>(strText.size()), buffer.data(), nLength);
    return U16Text(buffer.data(), buffer.size());
}
