// Erase-only areas of a BLF.
#include "BlfParser.h"

bool CBlfParser::ParseEraseOnlyAreas() { return true; }
