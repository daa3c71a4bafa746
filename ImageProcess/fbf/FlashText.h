#ifndef FLASH_TEXT_H
#define FLASH_TEXT_H

// Text helpers of the FBF writer's BLF readers.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "BlfParser.h"

inline bool TextContains(const std::string& s, const char* p) { return s.find(p) != std::string::npos; }

// A number text: hexadecimal when it holds "0x" or "0X", else decimal; stops at the first other
// character, 0 for none.
inline uint64_t FlashTextNumber(const std::string& s)
{
    const bool hex = TextContains(s, "0x") || TextContains(s, "0X");
    return std::strtoull(s.c_str(), nullptr, hex ? 16 : 10);
}

// The value of key in [section] of the BLF at strFile, or the default; throws as the reader throws.
inline std::string ProfileText(CBlfParser& reader, const char* pszSection, const char* pszKey, const char* pszDefault,
                               const std::string& strFile)
{
    std::string s;
    reader.GetProfileString(pszSection, pszKey, pszDefault, s, strFile);
    return s;
}

#endif  // FLASH_TEXT_H
