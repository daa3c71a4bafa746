// Stand-in for the variant road of CreateFBFBin until the per-variant FBF writer lands.

#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

bool CZUV_QEX::CreateFBFBinWithDdrFlashMcpMap(const char* szOutFolder)
{
    (void)szOutFolder;
    throw CZUVQEXexception("CreateFBFBinWithDdrFlashMcpMap is not available yet: the FBF files of "
                           "DDR_Flash_Mcp_Map variants cannot be made");
}
