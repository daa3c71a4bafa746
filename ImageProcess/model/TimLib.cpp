/*
 * Defines the text, number, line and checksum helpers of CTimLib, the base class of the descriptor
 * and the reserved packages, with fixed results. Conversions give 0 or an empty string, parsers
 * and tests give false, and the case, trim and grouping functions return their input unchanged. No
 * body keeps state or writes to an argument, so the calls need no order.
 */
#include "TimLib.h"

// Placeholder bodies; real implementations follow.
std::string CTimLib::FormatHex32(uint32_t) { return std::string(); }
std::string CTimLib::FormatHex40(uint64_t) { return std::string(); }
std::string CTimLib::FormatHex64(uint64_t) { return std::string(); }
// The text is taken by reference but stays as it was.
uint32_t CTimLib::StringToNumber(std::string&) { return 0; }
uint32_t CTimLib::TextToNumber(const char*) { return 0; }
bool CTimLib::IsNumberText(const std::string&) { return false; }
bool CTimLib::IsAllLetters(const std::string&) { return false; }
std::string CTimLib::MakeHexTag(const std::string&) { return std::string(); }
void CTimLib::SetHexTag(std::string&, const std::string&) {}
std::string CTimLib::HexTextToIdText(const std::string&) { return std::string(); }
// The output argument is not written, so the caller's variable must already hold a value.
void CTimLib::SwapEndian32(uint32_t, uint32_t&) {}
std::string CTimLib::ToUpper(const std::string& s, bool) { return s; }
std::string CTimLib::ToLower(const std::string& s, bool) { return s; }
void CTimLib::TrimSpaces(std::string&) {}
std::string CTimLib::TrimLeft(const std::string& s) { return s; }
std::string CTimLib::TrimRight(const std::string& s) { return s; }
std::string CTimLib::Trim(const std::string& s) { return s; }
std::string CTimLib::QuoteIfSpaced(const std::string& s) { return s; }
std::string CTimLib::GroupHex32(const std::string& s) { return s; }
std::string CTimLib::GroupHex40(const std::string& s) { return s; }
// Nothing is read, so the stream's position and state stay the same and a loop on the returned
// stream gets no nearer its end.
std::istream& CTimLib::ReadLine(std::istream& in, std::string&) { return in; }
std::istream& CTimLib::ReadLine(std::istream& in, std::string&, bool&) { return in; }
bool CTimLib::IsLineTooLong(const std::istream&) { return false; }
std::ostream& CTimLib::WriteText(std::ostream& out, const std::string&) { return out; }
// False comes with untouched output arguments, so callers must test the result before using them.
bool CTimLib::ParseKeyValueLine(const std::string&, std::string&, std::string&) { return false; }
bool CTimLib::FindKeyValue(const std::string&, const std::string&, uint32_t&) { return false; }
bool CTimLib::FindKeyText(const std::string&, const std::string&, std::string&) { return false; }
void CTimLib::SplitBracketComment(std::string&, std::string&) {}
void CTimLib::StripAngleBrackets(std::string&) {}
bool CTimLib::ReadDeclaration(std::istream&, const char*, uint32_t*) { return false; }
bool CTimLib::SeekDeclarationText(std::istream&, const char*, std::string&, bool) { return false; }
bool CTimLib::TextListToWords(const t_stringList&, uint32_t*, uint32_t) { return false; }
bool CTimLib::WordsToTextList(const uint32_t*, t_stringList&, uint32_t) { return false; }
// The one bool function here that returns true; the list and the flag keep their values.
bool CTimLib::ResizeTextList(t_stringList&, uint32_t, bool&) { return true; }
uint32_t CTimLib::CalcCrc32(const uint8_t*, uint32_t) { return 0; }
