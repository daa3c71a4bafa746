#ifndef NUMBERTEXT_H
#define NUMBERTEXT_H

// Number texts outside the base class.

#include <cstddef>
#include <cstdint>
#include <string>

// Number texts (free twins of the CTimLib helpers).
std::string FormatHex40(uint64_t ullValue);
uint32_t TextToNumber(const char* pszValue);
inline uint32_t TextToNumber(const std::string& sValue) { return TextToNumber(sValue.c_str()); }
uint64_t TextToNumber64(std::string& sValue);  // trims the caller's text
size_t FindText(const std::string& sText, const char* pszWhat);

#endif  // NUMBERTEXT_H
