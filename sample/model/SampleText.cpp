/*
 * Converts between the dialog's UTF-16 texts and the narrow strings and numbers around it.
 * PathToUtf8 adds the path rules and leaves the encoding to U16ToUtf8; IntToU16 goes through
 * AsciiToU16. The functions share no state.
 */
#include "SampleText.h"

#include <climits>
#include <string>

std::u16string AsciiToU16(const char* pszText)
{
    std::u16string strOut;
    // Going through unsigned char keeps a byte such as 0xE9 at U+00E9; a signed char would be
    // sign-extended to 0xFFE9. A null pointer gives an empty text.
    for (; pszText != nullptr && *pszText != '\0'; ++pszText)
        strOut += static_cast<char16_t>(static_cast<unsigned char>(*pszText));
    return strOut;
}

std::u16string IntToU16(long long nValue) { return AsciiToU16(std::to_string(nValue).c_str()); }

bool U16ToUtf8(const std::u16string& strText, std::string& strOut)
{
    strOut.clear();
    for (size_t i = 0; i < strText.size(); ++i)
    {
        uint32_t c = strText[i];
        if (c >= 0xD800 && c <= 0xDBFF)
        {
            if (i + 1 >= strText.size() || strText[i + 1] < 0xDC00 || strText[i + 1] > 0xDFFF)
                return false;
            // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; ++i consumes the low
            // half.
            c = 0x10000 + ((c - 0xD800) << 10) + (strText[++i] - 0xDC00);
        }
        else if (c >= 0xDC00 && c <= 0xDFFF)
            return false;
        if (c < 0x80)
            strOut += static_cast<char>(c);
        else if (c < 0x800)
        {
            // U+00E9 becomes C3 A9.
            strOut += static_cast<char>(0xC0 | (c >> 6));
            strOut += static_cast<char>(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            strOut += static_cast<char>(0xE0 | (c >> 12));
            strOut += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            strOut += static_cast<char>(0x80 | (c & 0x3F));
        }
        else
        {
            strOut += static_cast<char>(0xF0 | (c >> 18));
            strOut += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            strOut += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            strOut += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return true;
}

bool PathToUtf8(const std::u16string& strPath, std::string& strOut)
{
    // The limit counts UTF-16 units, so the UTF-8 result can have more bytes. An embedded zero
    // would cut the path short at c_str().
    if (strPath.size() > SAMPLE_PATH_MAX_CHARS || strPath.find(u'\0') != std::u16string::npos)
        return false;
    return U16ToUtf8(strPath, strOut);
}

int LeadingInt(const std::u16string& strText)
{
    size_t i = 0;
    while (i < strText.size() && (strText[i] == u' ' || (strText[i] >= u'\t' && strText[i] <= u'\r')))
        ++i;
    bool bNegative = false;
    if (i < strText.size() && (strText[i] == u'+' || strText[i] == u'-'))
        bNegative = strText[i++] == u'-';
    long long nValue = 0;
    for (; i < strText.size() && strText[i] >= u'0' && strText[i] <= u'9'; ++i)
    {
        nValue = nValue * 10 + (strText[i] - u'0');
        // Stopping just past the int range keeps long digit strings from overflowing nValue. The +
        // 1 lets 2147483648 through, which a minus sign turns into INT_MIN.
        if (nValue > static_cast<long long>(INT_MAX) + 1)
            break;
    }
    if (bNegative)
        nValue = -nValue;
    if (nValue > INT_MAX)
        return INT_MAX;
    if (nValue < INT_MIN)
        return INT_MIN;
    return static_cast<int>(nValue);
}

std::u16string FixedText(const char16_t* pText, size_t nChars)
{
    size_t n = 0;
    // The count is tested before the character, so an array without a zero is not read past its
    // end.
    while (n < nChars && pText[n] != u'\0')
        ++n;
    return std::u16string(pText, n);
}
