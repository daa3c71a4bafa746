// An old-layout BLF with its flash configuration file, converted and read by ProcessBLF. The input is
// the BLF, then optionally the marker line and the text of flash.cfg (a fixed one when absent).

#include "FuzzFixtures.h"

namespace
{
const char kMarker[] = "\n#==flash.cfg==\n";
const char kFixedConfig[] = "[DEV_HEADER_0]\nBlock_Size_0 = 0x20000\nFlashFamily = NAND\nNumber_of_Blocks_0 = 1024\n"
                            "Data Area Size = 0x800\nSpare Area Size = 0x40\n\n[INTEL_FLASHER_INPUT_FILE]\n"
                            "FBF_Sector_Size = 4096\n";
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Setup();
    fuzz::WriteSmallImages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    bool bConfig = false;
    const std::string strBlf = fuzz::Piece(pData, nSize, kMarker, 0);
    const std::string strConfig = fuzz::Piece(pData, nSize, kMarker, 1, &bConfig);
    fuzz::WriteInput("flash.cfg", bConfig ? strConfig : std::string(kFixedConfig));
    const std::string strPath = fuzz::WriteInput("old.blf", strBlf);
    g_Engine.ResetInstance();
    fuzz::Guarded([&] { g_Engine.ProcessBLF(strPath, true, true); });
    g_Engine.m_BlfParser.ResetParser();
    g_Engine.ResetInstance();
    return 0;
}
