#ifndef TIMLIB_H
#define TIMLIB_H

#include <cstddef>
#include <cstdint>
#include <istream>
#include <list>
#include <ostream>
#include <string>

class CImageDescription;

// A list of hex word texts ("0x%08X"), least significant word first. Held by value: the list owns its
// texts outright, so copies are deep and nothing has to be deleted by hand.
typedef std::list<std::string> t_stringList;
typedef t_stringList::iterator t_stringListIter;
typedef t_stringList::const_iterator t_stringListConstIter;

// Common base of the engine's classes. It holds no data; its helpers are static and use no object state,
// so they can be called as CTimLib::StringToNumber(s) or unqualified from any derived class.
class CTimLib
{
public:
    // Longest line ReadLine delivers (its buffer holds 1024 bytes, the read limit is 1023 with the zero).
    static constexpr size_t MAX_LINE_LENGTH = 1022;

    CTimLib() {}
    virtual ~CTimLib();

    // Number to text.
    static std::string FormatHex32(uint32_t uiValue);   // "0x%08X"
    static std::string FormatHex40(uint64_t ullValue);  // "0x%010llX"
    static std::string FormatHex64(uint64_t ullValue);  // "0x%016llX"

    // Text to number. StringToNumber trims the caller's text in place and reads hexadecimal whenever the
    // text contains "0x" or "0X" anywhere, otherwise C integer syntax (leading 0 = octal); 0 when nothing
    // converts.
    static uint32_t StringToNumber(std::string& sValue);
    // No trimming; hexadecimal only for a leading "0x"/"0X".
    static uint32_t TextToNumber(const char* pszValue);
    static uint32_t TextToNumber(const std::string& sValue) { return TextToNumber(sValue.c_str()); }
    static bool IsNumberText(const std::string& sValue);
    static bool IsAllLetters(const std::string& sValue);

    // Identifiers of up to four characters and their "0x%08X" tags ("TIMH" <-> 0x54494D48).
    static std::string MakeHexTag(const std::string& sId);
    static void SetHexTag(std::string& sOut, const std::string& sId);
    static std::string HexTextToIdText(const std::string& sHex);
    // An image ID as a line shows it: its characters when each is a visible one (letters, digits,
    // punctuation), otherwise its word's "0x%08X" (an ID read from a damaged file is never printed as
    // raw bytes).
    static std::string IdForLine(uint32_t uiId);
    static std::string IdForLine(const std::string& sId);
    static void SwapEndian32(uint32_t uiValue, uint32_t& uiOut);

    // Case and trimming.
    static std::string ToUpper(const std::string& sValue, bool bHexPrefix = false);
    static std::string ToLower(const std::string& sValue, bool bHexPrefix = false);
    static void TrimSpaces(std::string& sValue);
    static std::string TrimLeft(const std::string& sValue);
    static std::string TrimRight(const std::string& sValue);
    static std::string Trim(const std::string& sValue);
    static std::string QuoteIfSpaced(const std::string& sValue);
    static std::string GroupHex32(const std::string& sValue);
    static std::string GroupHex40(const std::string& sValue);

    // Lines of BLF-style text. ReadLine delivers the next non-blank line, trimmed. A line longer than
    // MAX_LINE_LENGTH delivers its first MAX_LINE_LENGTH characters and leaves the stream failed (but not
    // at end of file); the three-argument form also tells so through bLineTooLong, and IsLineTooLong
    // tells it from the stream afterwards, so callers never take an over-long line for the end of input.
    // When no line is left (or the stream was no longer good) the text is emptied and the stream is
    // failed, with or without a newline after the last line: an empty text always means the end.
    static std::istream& ReadLine(std::istream& in, std::string& sLine);
    static std::istream& ReadLine(std::istream& in, std::string& sLine, bool& bLineTooLong);
    static bool IsLineTooLong(const std::istream& in);
    static std::ostream& WriteText(std::ostream& out, const std::string& sText);
    static bool ParseKeyValueLine(const std::string& sLine, std::string& sKey, std::string& sValue);
    static bool FindKeyValue(const std::string& sLine, const std::string& sName, uint32_t& uiValue);
    static bool FindKeyText(const std::string& sLine, const std::string& sName, std::string& sValue);
    static void SplitBracketComment(std::string& sLine, std::string& sComment);
    // Throws std::out_of_range when "<" or ">" is missing.
    static void StripAngleBrackets(std::string& sValue);
    static bool ReadDeclaration(std::istream& in, const char* pszName, uint32_t* puiValue);
    static bool SeekDeclarationText(std::istream& in, const char* pszName, std::string& sValue, bool bWarn);

    // Lists of hex word texts.
    static bool TextListToWords(const t_stringList& list, uint32_t* puiWords, uint32_t uiCapacity);
    static bool WordsToTextList(const uint32_t* puiWords, t_stringList& list, uint32_t uiCount);
    static bool ResizeTextList(t_stringList& list, uint32_t uiLength, bool& bChanged);

    // CRC over 0x04C11DB7, register starting at 0xFFFFFFFF, input bits LSB first, no reflection of the
    // result and no final XOR.
    static uint32_t CalcCrc32(const uint8_t* pData, uint32_t uiLength);

    // Image checks (implemented in ImageChecks.cpp). The error text of a failed size or overlap check is
    // stored in sError (at most 1023 characters), ready to be thrown as CZUVQEXexception.
    static bool GetSparseFileRawSize(const std::string& sPath, uint64_t& ullRawSize);
    static bool CheckImageSizesAndOverlap(const std::list<CImageDescription*>& images,
                                          uint32_t uiFlashSignature, std::string& sError);
};

#endif // TIMLIB_H
