/*
 * Turns numbers into text and text into numbers, handing the 40-bit format and the 32-bit parse to
 * CTimLib and parsing 64-bit values here.
 */
#include "NumberText.h"

#include "TimLib.h"

#include <cstdlib>

std::string FormatHex40(uint64_t ullValue)
{
    return CTimLib::FormatHex40(ullValue);
}

uint32_t TextToNumber(const char* pszValue)
{
    return CTimLib::TextToNumber(pszValue);
}

size_t FindText(const std::string& sText, const char* pszWhat)
{
    if (pszWhat == nullptr)
        return std::string::npos;
    return sText.find(pszWhat);
}

uint64_t TextToNumber64(std::string& sValue)
{
    // The ten-digit mask is tested first because its text contains the eight-digit one. Both tests
    // return before the caller's text is trimmed.
    if (FindText(sValue, "0xffffffffff") != std::string::npos ||
        FindText(sValue, "0xFFFFFFFFFF") != std::string::npos)
        return 0xFFFFFFFFFFull;
    if (FindText(sValue, "0xffffffff") != std::string::npos || FindText(sValue, "0xFFFFFFFF") != std::string::npos)
        return 0xFFFFFFFFull;

    CTimLib::TrimSpaces(sValue);

    const char* psz = sValue.c_str();
    char* pEnd = nullptr;
    if (FindText(sValue, "0x") != std::string::npos || FindText(sValue, "0X") != std::string::npos)
    {
        unsigned long long v = strtoull(psz, &pEnd, 16);
        return pEnd == psz ? 0 : static_cast<uint64_t>(v);
    }
    // Base 0 reads a leading 0 as octal, so "010" gives 8; "-1" wraps to 0xFFFFFFFFFFFFFFFF.
    long long v = strtoll(psz, &pEnd, 0);
    return pEnd == psz ? 0 : static_cast<uint64_t>(static_cast<unsigned long long>(v));
}
