#ifndef DDR_FLASH_MCP_MAP_H
#define DDR_FLASH_MCP_MAP_H

// The DDR / flash combinations a BLF lists in its DDR_Flash_Mcp_Map reserved-data package.

#include <string>
#include <vector>

class CTimDescriptor;

// One (DDR PID, flash text) pair of the DDR_Flash_Mcp_Map package.
struct DdrFlashPair
{
    std::string sDdrPid;
    std::string sFlash;
};

// The pairs of the DDR_Flash_Mcp_Map package in the descriptor's reserved-data list: word 0 is not
// used, then pairs at words 1 and 2, 3 and 4, ...; an unpaired last word is passed over. False when
// the descriptor has no such package.
bool ReadDdrFlashMcpMap(CTimDescriptor& desc, std::vector<DdrFlashPair>& pairs);

#endif  // DDR_FLASH_MCP_MAP_H
