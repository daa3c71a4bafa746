// Old-layout extended reserved-data blocks to the new-layout section.
#include "BlfParser.h"

#include <ostream>

#include "ShellCommands.h"

void CBlfParser::ReplaceCharWithEquals(std::string& strText, size_t nPos)
{
    if (nPos < strText.size())
        strText.replace(nPos, 1, " = ");
}

bool CBlfParser::ConvertOldExtendedReservedData(const std::string& strOldBlf, std::ostream& out)
{
    (void)strOldBlf; (void)out;
    PrintError("ConvertOldExtendedReservedData is not available yet\n");
    return false;
}
