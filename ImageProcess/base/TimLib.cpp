/*
 * Turns text into numbers and back, and reads descriptor text line by line from streams. Number
 * scanning ends in two helpers, one for hexadecimal and one for C-style integers, which give 0 for
 * text without a number. The stream readers build on one line reader that skips blank lines and
 * trims the rest; the end of input, or a line that does not fit, shows in the stream's fail state.
 * The declaration searches then cut the value out of the line they were given.
 */
#include "TimLib.h"
#include "ProgramOutput.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

CTimLib::~CTimLib()
{
}

namespace
{
bool IsSpace(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

// The "%x" conversion: optional white space and sign, optional 0x/0X, hex digits. Values beyond 32 bits
// keep their low 32 bits.
uint32_t ScanHex(const char* psz)
{
    errno = 0;
    char* pEnd = nullptr;
    unsigned long long v = strtoull(psz, &pEnd, 16);
    if (pEnd == psz)
        return 0;
    // 0x1FFFFFFFF gives 0xFFFFFFFF. Beyond 64 bits strtoull returns its maximum, so the result is
    // 0xFFFFFFFF as well.
    return static_cast<uint32_t>(v);
}

// The "%i" conversion: sign, then 0x hexadecimal, leading 0 octal, else decimal.
uint32_t ScanInteger(const char* psz)
{
    errno = 0;
    char* pEnd = nullptr;
    long long v = strtoll(psz, &pEnd, 0);
    if (pEnd == psz)
        return 0;
    // A negative text wraps: -1 becomes 0xFFFFFFFF. The 64-bit scan lets 4294967295 through
    // unclamped.
    return static_cast<uint32_t>(static_cast<unsigned long long>(v));
}

void PrintDeclarationWarning(const char* pszName)
{
    PrintLog("////////////////////////////////////////////////////////////\n");
    PrintLog("  Warning: Declaration statement is missing or corrupted in descriptor file!\n");
    PrintLog("  <%s>\n", pszName);
    PrintLog("////////////////////////////////////////////////////////////\n");
}
} // namespace

std::string CTimLib::FormatHex32(uint32_t uiValue)
{
    char szBuf[100];
    snprintf(szBuf, sizeof(szBuf), "0x%08X", uiValue);
    return szBuf;
}

std::string CTimLib::FormatHex40(uint64_t ullValue)
{
    char szBuf[100];
    snprintf(szBuf, sizeof(szBuf), "0x%010llX", static_cast<unsigned long long>(ullValue));
    return szBuf;
}

std::string CTimLib::FormatHex64(uint64_t ullValue)
{
    char szBuf[100];
    snprintf(szBuf, sizeof(szBuf), "0x%016llX", static_cast<unsigned long long>(ullValue));
    return szBuf;
}

// The caller's string is trimmed in place, so pass a copy where the text must stay as it is.
// Without a 0x the C rules hold: 12 is decimal, 012 is octal and gives 10.
uint32_t CTimLib::StringToNumber(std::string& sValue)
{
    TrimSpaces(sValue);
    if (sValue.find("0x") != std::string::npos || sValue.find("0X") != std::string::npos)
        return ScanHex(sValue.c_str());
    return ScanInteger(sValue.c_str());
}

uint32_t CTimLib::TextToNumber(const char* pszValue)
{
    if (pszValue == nullptr)
        return 0;
    if (pszValue[0] == '0' && (pszValue[1] == 'x' || pszValue[1] == 'X'))
        return ScanHex(pszValue);
    return ScanInteger(pszValue);
}

bool CTimLib::IsNumberText(const std::string& sValue)
{
    if (sValue.empty())
        return false;
    if (sValue.compare(0, 2, "0x") == 0 || sValue.compare(0, 2, "0X") == 0)
    {
        if (sValue.size() <= 2)
            return false;
        return sValue.find_first_not_of("ABCDEFabcdef0123456789", 2) == std::string::npos;
    }
    // Decimal text may not start with a zero, which ScanInteger would take as octal; this refuses
    // 0 itself too.
    if (sValue[0] == '0')
        return false;
    return sValue.find_first_not_of("0123456789") == std::string::npos;
}

bool CTimLib::IsAllLetters(const std::string& sValue)
{
    // An empty text passes, as it holds no other character.
    return sValue.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") == std::string::npos;
}

// Packs at most four bytes, the first one highest: OBMI gives 0x4F424D49. A shorter text ends up
// in the low bytes (AB gives 0x00004142) and characters after the fourth are ignored.
std::string CTimLib::MakeHexTag(const std::string& sId)
{
    uint32_t uiValue = 0;
    size_t n = sId.size() < 4 ? sId.size() : 4;
    for (size_t i = 0; i < n; ++i)
        uiValue = (uiValue << 8) | static_cast<unsigned char>(sId[i]);
    return FormatHex32(uiValue);
}

void CTimLib::SetHexTag(std::string& sOut, const std::string& sId)
{
    sOut = MakeHexTag(sId);
}

// Reverses MakeHexTag for four-character identifiers: 0x4F424D49 gives OBMI. The prefix must be a
// lower-case 0x; another prefix or a zero value gives the text 0x0.
std::string CTimLib::HexTextToIdText(const std::string& sHex)
{
    if (sHex.compare(0, 2, "0x") != 0)
        return "0x0";
    uint32_t uiValue = TextToNumber(sHex.c_str());
    if (uiValue == 0)
        return "0x0";
    std::string sId;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        char c = static_cast<char>((uiValue >> shift) & 0xFF);
        if (c == 0)
            break;
        sId += c;
    }
    return sId;
}

std::string CTimLib::IdForLine(uint32_t uiId)
{
    std::string sText;
    for (int nShift = 24; nShift >= 0; nShift -= 8)
        sText += static_cast<char>((uiId >> nShift) & 0xFF);
    for (const char c : sText)
        if (!std::isgraph(static_cast<unsigned char>(c)))
            return FormatHex32(uiId);
    return sText;
}

std::string CTimLib::IdForLine(const std::string& sId)
{
    // A text a BLF gives ("OBMI", "../E") is shown as written; bytes that are no text as the word.
    for (const char c : sId)
        if (!std::isgraph(static_cast<unsigned char>(c)))
            return MakeHexTag(sId);
    return sId;
}

// 0x12345678 becomes 0x78563412. uiValue is a copy, so uiOut may be the same variable the caller
// passed in.
void CTimLib::SwapEndian32(uint32_t uiValue, uint32_t& uiOut)
{
    uiOut = ((uiValue & 0x000000FFu) << 24) | ((uiValue & 0x0000FF00u) << 8) | ((uiValue & 0x00FF0000u) >> 8) |
            ((uiValue & 0xFF000000u) >> 24);
}

std::string CTimLib::ToUpper(const std::string& sValue, bool bHexPrefix)
{
    std::string s(sValue);
    for (char& c : s)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    if (bHexPrefix && s.compare(0, 2, "0X") == 0)
        s[1] = 'x';
    return s;
}

std::string CTimLib::ToLower(const std::string& sValue, bool bHexPrefix)
{
    std::string s(sValue);
    for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (bHexPrefix && s.compare(0, 2, "0X") == 0)
        s[1] = 'x';
    return s;
}

void CTimLib::TrimSpaces(std::string& sValue)
{
    size_t first = 0;
    while (first < sValue.size() && IsSpace(sValue[first]))
        ++first;
    sValue.erase(0, first);
    size_t last = sValue.size();
    while (last > 0 && IsSpace(sValue[last - 1]))
        --last;
    sValue.erase(last);
}

std::string CTimLib::TrimLeft(const std::string& sValue)
{
    size_t first = 0;
    while (first < sValue.size() && IsSpace(sValue[first]))
        ++first;
    return sValue.substr(first);
}

std::string CTimLib::TrimRight(const std::string& sValue)
{
    size_t last = sValue.size();
    while (last > 0 && IsSpace(sValue[last - 1]))
        --last;
    return sValue.substr(0, last);
}

std::string CTimLib::Trim(const std::string& sValue)
{
    return TrimRight(TrimLeft(sValue));
}

// Text that already holds a quote is returned unchanged, as wrapping it would leave quotes inside
// quotes. A tab alone does not ask for quotes.
std::string CTimLib::QuoteIfSpaced(const std::string& sValue)
{
    if (!sValue.empty() && sValue.find(' ') != std::string::npos && sValue.find('"') == std::string::npos)
        return "\"" + sValue + "\"";
    return sValue;
}

// Made for ten characters: 0x12345678 gives 0x1234_5678. Shorter text comes back unchanged and
// anything after the tenth character is dropped.
std::string CTimLib::GroupHex32(const std::string& sValue)
{
    if (sValue.size() < 10)
        return sValue;
    return sValue.substr(0, 6) + "_" + sValue.substr(6, 4);
}

// 0x0123456789 gives 0x01_2345_6789; text past twelve characters is dropped.
std::string CTimLib::GroupHex40(const std::string& sValue)
{
    if (sValue.size() < 12)
        return sValue;
    return sValue.substr(0, 4) + "_" + sValue.substr(4, 4) + "_" + sValue.substr(8, 4);
}

namespace
{
void EndOfLines(std::istream& in, std::string& sLine)
{
    sLine.clear();
    // A last line without a newline leaves only the end-of-file flag: the read after it must still fail,
    // or a loop that stops on a failed stream would take the stale line again forever.
    if (in.eof())
        in.setstate(std::ios::failbit);
}
} // namespace

std::istream& CTimLib::ReadLine(std::istream& in, std::string& sLine)
{
    bool bTooLong = false;
    return ReadLine(in, sLine, bTooLong);
}

// A last line without a newline comes back with only the end-of-file flag, so fail() is still
// false; the next call clears sLine and fails. A line that does not fit is cut to MAX_LINE_LENGTH
// characters before trimming, with bLineTooLong and the stream's fail flag set.
std::istream& CTimLib::ReadLine(std::istream& in, std::string& sLine, bool& bLineTooLong)
{
    bLineTooLong = false;
    if (!in.good())
    {
        EndOfLines(in, sLine);
        return in;
    }
    for (;;)
    {
        char szBuf[MAX_LINE_LENGTH + 2] = {0};
        in.getline(szBuf, MAX_LINE_LENGTH + 1);
        sLine.assign(szBuf);
        // getline fails without reaching the end of input only when the line did not fit. The stream
        // says so, not the text's length: a zero byte in the line ends the text early.
        if (IsLineTooLong(in))
            bLineTooLong = true;
        TrimSpaces(sLine);
        if (!sLine.empty())
            return in;
        if (!in.good())
        {
            EndOfLines(in, sLine);
            return in;
        }
    }
}


bool CTimLib::IsLineTooLong(const std::istream& in)
{
    // Only right after a getline on a good stream does this mean a long line; a failed open sets
    // the same flag alone.
    return in.fail() && !in.eof() && !in.bad();
}

std::ostream& CTimLib::WriteText(std::ostream& out, const std::string& sText)
{
    if (out.good())
        out << sText;
    out.flush();
    return out;
}

// Splits at the first equals sign, so a = b=c gives the value b=c. On false the outputs keep their
// old contents; an empty key or value still returns true.
bool CTimLib::ParseKeyValueLine(const std::string& sLine, std::string& sKey, std::string& sValue)
{
    if (!sLine.empty() && sLine[0] == ';')
        return false;
    size_t pos = sLine.find('=');
    if (pos == std::string::npos)
        return false;
    sKey = Trim(sLine.substr(0, pos));
    sValue = Trim(sLine.substr(pos + 1));
    return true;
}

namespace
{
// Start of the value of a "name = value" line: the first character at or after the name's length that is
// none of "= \n\t"; npos when there is none.
size_t KeyValueStart(const std::string& sLine, const std::string& sName)
{
    if (!sLine.empty() && sLine[0] == ';')
        return std::string::npos;
    if (sLine.find(sName) == std::string::npos)
        return std::string::npos;
    return sLine.find_first_not_of("= \n\t", sName.size());
}
} // namespace

// A value that is no number still returns true, with 0; only the return value tells a missing key.
bool CTimLib::FindKeyValue(const std::string& sLine, const std::string& sName, uint32_t& uiValue)
{
    uiValue = 0;
    size_t pos = KeyValueStart(sLine, sName);
    if (pos == std::string::npos)
        return false;
    std::string sRest = sLine.substr(pos);
    uiValue = StringToNumber(sRest);
    return true;
}

bool CTimLib::FindKeyText(const std::string& sLine, const std::string& sName, std::string& sValue)
{
    sValue.clear();
    size_t pos = KeyValueStart(sLine, sName);
    if (pos == std::string::npos)
        return false;
    sValue = Trim(sLine.substr(pos));
    return !sValue.empty();
}

// Splits behind the first closing bracket, which stays in sLine. Comment text up to its first
// semicolon is dropped, and blanks after it are kept. Without a bracket the whole line moves to
// the comment.
void CTimLib::SplitBracketComment(std::string& sLine, std::string& sComment)
{
    size_t pos = sLine.find('>');
    if (pos == std::string::npos)
    {
        sComment = sLine;
        sLine.clear();
    }
    else
    {
        sComment = sLine.substr(pos + 1);
        sLine.erase(pos + 1);
    }
    size_t semi = sComment.find(';');
    if (semi != std::string::npos)
        sComment.erase(0, semi + 1);
}

void CTimLib::StripAngleBrackets(std::string& sValue)
{
    // erase(npos, 1) throws std::out_of_range, which is the documented failure for a missing bracket.
    sValue.erase(sValue.find('<'), 1);
    // If only this bracket is missing, the opening one is already gone from sValue when the
    // exception leaves.
    sValue.erase(sValue.find('>'), 1);
}

bool CTimLib::ReadDeclaration(std::istream& in, const char* pszName, uint32_t* puiValue)
{
    if (puiValue)
        *puiValue = 0;
    std::string sName(pszName ? pszName : "");
    std::string sLine;
    while (in.good())
    {
        ReadLine(in, sLine);
        if (!sLine.empty() && sLine[0] == ';')
            continue;
        break;
    }
    if (in.fail())
        return false;
    // Without a place for a number the line must equal the name exactly; with one, the name may
    // stand anywhere and the number follows after white space: Count 0x10 gives 16.
    if (puiValue == nullptr)
        return sLine == sName;
    size_t pos = sLine.find(sName);
    if (pos == std::string::npos)
    {
        PrintDeclarationWarning(sName.c_str());
        return false;
    }
    std::string sRest = sLine.substr(pos + sName.size());
    *puiValue = StringToNumber(sRest);
    return true;
}

bool CTimLib::SeekDeclarationText(std::istream& in, const char* pszName, std::string& sValue, bool bWarn)
{
    sValue.clear();
    std::string sName(pszName ? pszName : "");
    // seekg does nothing on a failed stream, such as one an earlier search read to its end, so
    // clear comes first. Each search starts from the top, so the order of declarations does not
    // matter, and on success the stream stands behind the found line.
    in.clear();
    in.seekg(0, std::ios::beg);
    std::string sLine;
    while (in.good())
    {
        ReadLine(in, sLine);
        if (sLine.compare(0, sName.size(), sName) == 0)
            break;
    }
    // A last line without a newline ends the search at end of file without failing the stream: it is
    // still examined, and the name may stand anywhere in it.
    if (in.fail())
        return false;
    size_t pos = sLine.find(sName);
    if (pos == std::string::npos)
    {
        if (bWarn)
            PrintDeclarationWarning(sName.c_str());
        return false;
    }
    sValue = Trim(sLine.substr(pos + sName.size()));
    return true;
}

bool CTimLib::TextListToWords(const t_stringList& list, uint32_t* puiWords, uint32_t uiCapacity)
{
    if (list.empty())
        return true;
    if (list.size() > uiCapacity || puiWords == nullptr)
        return false;
    uint32_t i = 0;
    for (const std::string& s : list)
    {
        // StringToNumber trims its argument, and the list is const.
        std::string sCopy(s);
        puiWords[i++] = StringToNumber(sCopy);
    }
    return true;
}

bool CTimLib::WordsToTextList(const uint32_t* puiWords, t_stringList& list, uint32_t uiCount)
{
    // The list is not lengthened here; ResizeTextList can make room first. Entries after uiCount
    // keep their text.
    if (uiCount > list.size())
        return false;
    if (uiCount > 0 && puiWords == nullptr)
        return false;
    uint32_t i = 0;
    for (t_stringListIter it = list.begin(); it != list.end() && i < uiCount; ++it, ++i)
        *it = FormatHex32(puiWords[i]);
    return true;
}

bool CTimLib::ResizeTextList(t_stringList& list, uint32_t uiLength, bool& bChanged)
{
    while (list.size() < uiLength)
    {
        list.push_back("0x00000000");
        // bChanged is set but never cleared, so a caller can collect changes over several lists
        // and must start it at false.
        bChanged = true;
    }
    while (list.size() > uiLength)
    {
        list.pop_back();
        bChanged = true;
    }
    return true;
}

// Works bit by bit with the polynomial 0x04C11DB7 and a start value of all ones, taking each
// byte's lowest bit first. The result is neither bit-reversed nor inverted, so it differs from the
// usual CRC-32 of zlib. Null data or length 0 gives 0xFFFFFFFF.
uint32_t CTimLib::CalcCrc32(const uint8_t* pData, uint32_t uiLength)
{
    uint32_t uiCrc = 0xFFFFFFFFu;
    if (pData == nullptr)
        return uiCrc;
    for (uint32_t i = 0; i < uiLength; ++i)
    {
        uint8_t b = pData[i];
        for (int bit = 0; bit < 8; ++bit)
        {
            bool bDiffer = (((b >> bit) & 1u) != 0) != ((uiCrc & 0x80000000u) != 0);
            uiCrc <<= 1;
            if (bDiffer)
                uiCrc ^= 0x04C11DB7u;
        }
    }
    return uiCrc;
}
