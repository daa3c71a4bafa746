#ifndef BLF_HEADER_INFO_H
#define BLF_HEADER_INFO_H
// BLF-level settings of a new-layout BLF and the numbers that classify a BLF:
// layout version, platform id and flash type.
#include <cstdint>
#include <string>

#include "BlfVersion.h"

// Platform id; the numbering follows the shared platform-name table (PlatformNameTable).
enum ePlatForm : int32_t
{
    PLATFORM_QZ720_OLD = 0,
    PLATFORM_QZ72X = 1,  // set for a BLF converted from the old layout
    PLATFORM_RZN2 = 2,
    PLATFORM_PELLAR = 3,
    PLATFORM_YARMO = 4,
    PLATFORM_RPZ3 = 5,
    PLATFORM_VORNA = 6,
    PLATFORM_YARMO_OTA = 7,
    PLATFORM_TOLA = 8,
    PLATFORM_GARUN = 9,
    PLATFORM_MIRO = 10,
    PLATFORM_GARUN_LTE = 11,
    PLATFORM_VORNA2 = 12,
    PLATFORM_GARUN2 = 13,
    PLATFORM_MIRO_A0 = 14,
    PLATFORM_VORNA3 = 15,
    PLATFORM_ZEF1 = 16,
    PLATFORM_GARUN3 = 17,
    PLATFORM_GARUN4 = 18,
    PLATFORM_ZEF2 = 19,
    PLATFORM_VORNAC = 20,
    PLATFORM_VORNAS = 21,
    PLATFORM_POLT = 22,
    PLATFORM_WINDEL = 23,
    PLATFORM_BRUV = 24,
    PLATFORM_VEKEXT = 254,   // any other VEK processor
    PLATFORM_UNKNOWN = 255,  // not recognised
};

// Flash type (a 32-bit number in the records that carry it).
enum eFlashType : int32_t
{
    FLASH_TYPE_NAND = 0,
    FLASH_TYPE_EMMC = 1,
    FLASH_TYPE_SPI_NOR = 2,
    FLASH_TYPE_SPI_NAND = 4,
    FLASH_TYPE_NOT_SUPPORTED = 10,
};

// BLF-level settings, filled by CBlfParser::ParseBlfFile; the engine keeps a copy.
struct BlfHeaderInfo
{
    std::string ObmFile;              // engine copy only: OBM image path
    std::string WtmFile;              // engine copy only: WTM image path
    std::string TziiFile;             // engine copy only: TZII image path
    std::string DkbTimFile;           // engine copy only: DKB TIM header path
    std::string BlfVersionNumber;     // [BLF_Version] Blf_Version_Number
    std::string FlashFamily;          // [Flash_Properties] Flash_Family
    std::string DkbBinFile;           // engine copy only: DKB image path
    std::string SkipBlocksNumber;     // [Flash_Options] Skip_Blocks_Number
    std::string DataAreaSize;         // [Flash_Properties] Data_Area_Size
    std::string SpareAreaSize;        // [Flash_Properties] Spare_Area_Size
    std::string FlasherLoadAddress;   // [TIM_Configuration] FlasherLoadAddress (platform id 1 only)
    std::string OtaImageSplitSize;    // [Flash_Properties] OTA_Image_Split_Size
    uint32_t FlashBlockSize = 0;      // [Flash_Properties] Flash_Block_Size
    uint32_t FbfSectorSize = 0;       // [Flash_Properties] FBF_Sector_Size
    uint32_t MaxFbfSplitSize = 0;     // [Flash_Properties] Max_FBF_Split_Size
    uint32_t MaxOtaImageSize = 0;     // [Flash_Properties] Max_OTA_Image_Size
    int32_t ProductionMode = 0;       // [Flash_Options] ProductionMode (platform id above 6 only)
    uint32_t MaxUploadSplitSize = 0;  // [Flash_Properties] Max_Upload_Split_Size
    uint16_t FlashNandId = 0;         // [Flash_Properties] Flash_NandID
    uint16_t AbSystemMark = 0;        // 17 when AbSystem is 2, else 0
    int32_t EraseAllFlash = 0;        // [Flash_Options] Erase_All_Flash
    int32_t UeBootOption = 0;         // [UE_Options] UE_Boot_Option
    int32_t AbSystem = 0;             // [Flash_Options] AB_System
    bool ResetBbt = false;            // [Flash_Options] Reset_BBT == 1
    bool BbcsEnabled = false;         // legacy BBCS package "Enabled" not 0
    bool CrcsEnabled = false;         // legacy CRCS package "Enabled" not 0
    bool Trusted = false;             // [TIM_Configuration] Trusted == 1
    bool Sdtim = false;               // [TIM_Configuration] SDTIM == 1
    bool SkipTimBuilder = false;      // [TIM_Configuration] SkipTimBuilder == 1
    eBLFVersion BlfVersion = BLF_VERSION_V2_0_0;
};

// Layout version of a Blf_Version_Number text: "V2.0.0" or "V3.0.0" give 0, "V2.1.0" or
// "V2.2.0" give 1 (tested as substrings in that order). Returns false and leaves the
// version untouched when the text holds none of them.
bool BlfVersionFromText(const std::string& strVersionNumber, eBLFVersion& eVersion);

#endif  // BLF_HEADER_INFO_H
