// Old-layout BLF and its flash configuration file to a new-layout BLF.
#include "BlfParser.h"

#include "ShellCommands.h"

bool CBlfParser::ConvertOldBlf2New(const std::string& strOldBlf, OldBlfConversion& conv)
{
    (void)strOldBlf; (void)conv;
    PrintError("ConvertOldBlf2New is not available yet\n");
    return false;
}

bool CBlfParser::ParseQZ72x_ReservedData(const std::string& strOldBlf, CTimDescriptor& conversion,
                                         uint32_t& nEraseAllFlash)
{
    (void)strOldBlf; (void)conversion; (void)nEraseAllFlash;
    PrintError("ParseQZ72x_ReservedData is not available yet\n");
    return false;
}
