#ifndef FLASH_GEOMETRY_H
#define FLASH_GEOMETRY_H

// NAND geometry of the YAFFS conversion and the flash type codes of a Boot_Flash_Signature text.

#include <cstddef>
#include <cstdint>
#include <string>

// Geometry codes 0..7 index this table; any other code has no geometry.
inline constexpr uint32_t FLASH_GEOMETRY_CODES = 8;
// Code a Format_Version 11 reader is given: no geometry, so a YAFFS image cannot be converted.
inline constexpr uint32_t FLASH_GEOMETRY_NONE = 8;

enum FlashGeometryField
{
    GEOMETRY_PAGE_SIZE = 0,
    GEOMETRY_SPARE_SIZE = 1,
    GEOMETRY_FLAG_A = 2,
    GEOMETRY_FLAG_B = 3,
};

// Fills {page size, spare size, flag A, flag B} for codes 0..7 and returns true; any other code
// returns false and leaves out untouched.
bool GetFlashGeometry(uint32_t uiCode, uint32_t out[4]);

// One spare-area layout: runs {destination offset in the spare area, length} placed from the next
// bytes of the incoming spare, until uiTotal bytes are placed or the runs end.
struct OobRun
{
    uint8_t uiOffset;
    uint8_t uiLength;
};
inline constexpr int OOB_MAX_RUNS = 8;
struct OobLayout
{
    uint32_t uiPageSize;
    uint32_t uiFlagA;
    uint32_t uiFlagB;
    OobRun Runs[OOB_MAX_RUNS];
    int nRuns;
    int nTotal;
};
extern const OobLayout OobLayoutTable[];
extern const size_t OobLayoutCount;
// The layout of a geometry, or null when it has none (its spare area is written all 0xFF).
const OobLayout* FindOobLayout(uint32_t uiPageSize, uint32_t uiFlagA, uint32_t uiFlagB);

// Flash type code of a Boot_Flash_Signature text: the first row whose text occurs in the signature
// (case-sensitive), 255 when none does.
struct FlashTypeCodeRow
{
    const char* pszText;
    uint32_t uiCode;
};
extern const FlashTypeCodeRow FlashTypeCodeTable[];
extern const size_t FlashTypeCodeCount;   // 25
inline constexpr uint32_t FLASH_TYPE_CODE_UNKNOWN = 255;
uint32_t BootFlashSignatureCode(const std::string& strSignature);

// Pieces in which the 0xFF padding after a converted YAFFS image is written: a setting of the FBF file
// being written (small-block mode uses the small chunk), handed to the conversion.
inline constexpr uint32_t YaffsPadChunk = 4096;
inline constexpr uint32_t YaffsPadChunkSmallBlock = 1024;

#endif  // FLASH_GEOMETRY_H
