// Key and reserved-data sections of BLF text.
#include "BlfParser.h"

#include <ostream>

#include "ShellCommands.h"

int CBlfParser::WriteKeysData(std::ostream& out, CTimDescriptor& tim)
{
    (void)tim;
    PrintError("WriteKeysData is not available yet\n");
    return out.good() ? 1 : 0;
}

int CBlfParser::WriteDtimKeysData(std::ostream& out, CTimDescriptor& tim)
{
    (void)tim;
    PrintError("WriteDtimKeysData is not available yet\n");
    return out.good() ? 1 : 0;
}

int CBlfParser::WriteReservedDataSections(std::ostream& out, const char* szBlfPath,
                                          int32_t nPlatformId, CTimDescriptor& tim,
                                          CTimDescriptor& conversion)
{
    (void)szBlfPath; (void)nPlatformId; (void)tim; (void)conversion;
    PrintError("WriteReservedDataSections is not available yet\n");
    return out.good() ? 1 : 0;
}
