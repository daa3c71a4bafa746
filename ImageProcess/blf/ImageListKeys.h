#ifndef IMAGE_LIST_KEYS_H
#define IMAGE_LIST_KEYS_H
// Conversions shared by the readers of [Image_List] and of the eMMC and NAND image lists.
#include <cstdint>
#include <string>

#include "AbsolutePath.h"
#include "NumberText.h"
#include "PathText.h"
#include "TimLib.h"

namespace ImageListKeys
{

// Flash entry address in its canonical form: ten hex digits where addresses may use 40
// bits, eight otherwise.
inline std::string NormaliseEntryAddress(std::string strText, bool b40Bit)
{
    if (b40Bit)
        return CTimLib::FormatHex40(TextToNumber64(strText));
    return CTimLib::FormatHex32(CTimLib::StringToNumber(strText));
}

// Whether the text is one hexadecimal number of 32 bits written with "0x" or "0X" (blanks around it
// allowed): the only erase size the FBF roads can pack by.
inline bool IsHexEraseSizeText(const std::string& strText)
{
    const size_t nBegin = strText.find_first_not_of(" \t");
    if (nBegin == std::string::npos)
        return false;
    const size_t nEnd = strText.find_last_not_of(" \t") + 1;
    if (nEnd - nBegin < 3 || strText[nBegin] != '0' || (strText[nBegin + 1] != 'x' && strText[nBegin + 1] != 'X'))
        return false;
    uint64_t ullValue = 0;
    for (size_t i = nBegin + 2; i < nEnd; ++i)
    {
        const char c = strText[i];
        const int nDigit = c >= '0' && c <= '9'   ? c - '0'
                           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                  : -1;
        if (nDigit < 0)
            return false;
        ullValue = ullValue * 16 + static_cast<uint64_t>(nDigit);
        if (ullValue > 0xFFFFFFFFull)
            return false;
    }
    return true;
}

// An erase size counts only when written in hexadecimal; then its text is made canonical. A text
// with "0x" that is not one such number keeps its number as read but also its own text, so the
// FBF roads can name it and refuse it.
inline void ConvertEraseSize(std::string& strText, uint32_t& nNumber)
{
    if (strText.find("0x") != std::string::npos || strText.find("0X") != std::string::npos)
    {
        std::string strCopy(strText);
        nNumber = CTimLib::StringToNumber(strCopy);
        if (IsHexEraseSizeText(strText))
            strText = CTimLib::FormatHex32(nNumber);
    }
    else
    {
        nNumber = 0;
    }
}

inline uint32_t SizeToHashValue(const std::string& strText)
{
    if (strText.empty())
        return 0;
    std::string strCopy(strText);
    return CTimLib::StringToNumber(strCopy);
}

// A relative Stim_Appendix path is taken from the folder of the BLF the caller named (the
// working directory when none was named); a path that cannot be resolved stays as read.
inline std::string ResolveStimAppendix(const std::string& strText, const std::string& strBaseBlfPath)
{
    if (strText.empty() || !IsRelativePath(strText))
        return strText;
    std::string strPath(strText);
    if (!GetAbsPath(strPath, strBaseBlfPath, false))
        return strText;
    return strPath;
}

}  // namespace ImageListKeys

#endif  // IMAGE_LIST_KEYS_H
