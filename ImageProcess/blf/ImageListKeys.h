#ifndef IMAGE_LIST_KEYS_H
#define IMAGE_LIST_KEYS_H
// Conversions shared by the readers of [Image_List] and of the eMMC and NAND image lists.
#include <cstdint>
#include <string>

#include "FileHelpers.h"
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

// An erase size counts only when written in hexadecimal; then its text is made canonical.
inline void ConvertEraseSize(std::string& strText, uint32_t& nNumber)
{
    if (strText.find("0x") != std::string::npos || strText.find("0X") != std::string::npos)
    {
        std::string strCopy(strText);
        nNumber = CTimLib::StringToNumber(strCopy);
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
