// Key, signature and DTIM key sections of a BLF.
#include "BlfParser.h"

bool CBlfParser::ParseKeyInfo() { return true; }
bool CBlfParser::ParseDSAInfo() { return true; }
bool CBlfParser::ParseDTIMKeyInfo() { return true; }
bool CBlfParser::ParseDSAInfoFromFile(const std::string&) { return true; }
bool CBlfParser::ParseDTIMKeyInfoFromFile(const std::string&) { return true; }
void CBlfParser::FillKeyWordsFromDescriptor(CTimDescriptor&) {}
