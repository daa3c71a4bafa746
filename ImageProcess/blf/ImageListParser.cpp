// [Image_List] of a new-layout BLF.
#include "BlfParser.h"

bool CBlfParser::ParseImageInfo() { return true; }
std::string CBlfParser::AddressToBlockString(const std::string&) { return "0xFFFFFFFF"; }
std::string CBlfParser::MakeAbsTempImagePath(const std::string& strPath) { return strPath; }
bool CBlfParser::BlfTextContains(const char*) { return false; }
uint32_t CBlfParser::BlfRecordLimit() { return 0; }
void CBlfParser::CheckBlfCount(uint64_t, uint64_t, const std::string&) {}
