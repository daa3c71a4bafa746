/*
 * Answers three flash lookups from constant tables: page geometry by code, spare-area layout by
 * page size and two flags, and type code by signature text. The lookups share no state and need no
 * call order; each reports a miss in its own way.
 */
#include "FlashGeometry.h"

namespace
{
// The row index works as bits: bit 0 gives the last column, bit 1 picks 4096/128 over 2048/64, bit
// 2 gives the third. Code 6 is thus {4096, 128, 1, 0}, so rows must keep their order.
const uint32_t kGeometry[FLASH_GEOMETRY_CODES][4] = {
    {2048, 64, 0, 0},  {2048, 64, 0, 1},  {4096, 128, 0, 0}, {4096, 128, 0, 1},
    {2048, 64, 1, 0},  {2048, 64, 1, 1},  {4096, 128, 1, 0}, {4096, 128, 1, 1},
};
}  // namespace

bool GetFlashGeometry(uint32_t uiCode, uint32_t out[4])
{
    // An unknown code leaves out untouched, so callers must check the result before reading it.
    if (uiCode >= FLASH_GEOMETRY_CODES)
        return false;
    for (int i = 0; i < 4; ++i)
        out[i] = kGeometry[uiCode][i];
    return true;
}

const OobLayout OobLayoutTable[] = {
    {2048, 0, 0, {{2, 38}}, 1, 38},
    {2048, 0, 1, {{2, 30}}, 1, 30},
    {2048, 1, 0, {{2, 3}, {14, 2}, {18, 3}, {30, 2}, {34, 3}, {46, 2}, {50, 3}, {62, 2}}, 8, 28},
    {4096, 0, 1, {{2, 62}}, 1, 62},
    {4096, 1, 0, {{2, 4}, {18, 4}, {34, 4}, {50, 4}, {66, 4}, {82, 4}, {98, 4}, {114, 4}}, 8, 62},
};
const size_t OobLayoutCount = sizeof(OobLayoutTable) / sizeof(OobLayoutTable[0]);

const OobLayout* FindOobLayout(uint32_t uiPageSize, uint32_t uiFlagA, uint32_t uiFlagB)
{
    for (size_t i = 0; i < OobLayoutCount; ++i)
    {
        const OobLayout& layout = OobLayoutTable[i];
        // All three keys must match exactly; 4096 with flags 0, 0 has no row and yields null.
        if (layout.uiPageSize == uiPageSize && layout.uiFlagA == uiFlagA && layout.uiFlagB == uiFlagB)
            return &layout;
    }
    return nullptr;
}

// Each code equals the low byte of its text: 0x5350491A ends in 1A, which is 26. Codes have gaps
// after 20, so they are not row indexes.
const FlashTypeCodeRow FlashTypeCodeTable[] = {
    {"0x00000000", 0},  {"0x4E414E01", 1},  {"0x4E414E02", 2},  {"0x58495003", 3},  {"0x4E414E04", 4},
    {"0x58495005", 5},  {"0x4E414E06", 6},  {"0x4D4D4307", 7},  {"0x4D4D4308", 8},  {"0x4D4D4309", 9},
    {"0x5350490A", 10}, {"0x4D4D430B", 11}, {"0x4D4D430C", 12}, {"0x4E414E0D", 13}, {"0x4E414E0E", 14},
    {"0x5849500F", 15}, {"0x4E414E10", 16}, {"0x4E414E11", 17}, {"0x4E414E12", 18}, {"0x4E414E13", 19},
    {"0x53444914", 20}, {"0x53504917", 23}, {"0x5350491A", 26}, {"0x5350491B", 27}, {"0x5350491C", 28},
};
const size_t FlashTypeCodeCount = sizeof(FlashTypeCodeTable) / sizeof(FlashTypeCodeTable[0]);

uint32_t BootFlashSignatureCode(const std::string& strSignature)
{
    // The text may stand anywhere in the signature, but case must match. If several occur, the
    // earliest table row wins, not the earliest position.
    for (size_t i = 0; i < FlashTypeCodeCount; ++i)
        if (strSignature.find(FlashTypeCodeTable[i].pszText) != std::string::npos)
            return FlashTypeCodeTable[i].uiCode;
    return FLASH_TYPE_CODE_UNKNOWN;
}
