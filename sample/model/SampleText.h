#ifndef SAMPLE_TEXT_H
#define SAMPLE_TEXT_H

// Text helpers of the dialog model: its texts are UTF-16 (char16_t), the engine library takes UTF-8.

#include <cstddef>
#include <string>

// The longest path a path buffer holds (1024 characters with the terminating zero).
inline constexpr size_t SAMPLE_PATH_MAX_CHARS = 1023;

// An ASCII text as UTF-16.
std::u16string AsciiToU16(const char* pszText);
// A number in decimal ("%d").
std::u16string IntToU16(long long nValue);
// The UTF-8 form of a UTF-16 text; false for an unpaired surrogate (strOut then undefined).
bool U16ToUtf8(const std::u16string& strText, std::string& strOut);
// A path for the engine library: UTF-8 of at most SAMPLE_PATH_MAX_CHARS UTF-16 characters, without a zero
// character; false otherwise.
bool PathToUtf8(const std::u16string& strPath, std::string& strOut);
// The leading signed decimal number of the text after leading blanks (as the C library reads it), 0 when
// there is none; saturates at the int range.
int LeadingInt(const std::u16string& strText);
// The text of a fixed array up to its first zero (at most nChars characters).
std::u16string FixedText(const char16_t* pText, size_t nChars);

#endif  // SAMPLE_TEXT_H
