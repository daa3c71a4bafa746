// eMMC and NAND image-list properties of a BLF.
#include "BlfParser.h"

bool CBlfParser::ParseEmmcImageList() { return true; }
bool CBlfParser::ParseNandImageList() { return true; }
