#ifndef HEADERTABLES_H
#define HEADERTABLES_H

// Names that many parts of the engine must spell alike: the fixed blocks of the extended reserved
// data, shared FBF file names and image identifiers, and the platform, processor, flash-type and DDR
// vendor tables. Everything here is constant data with constant initialisation, so it exists before
// any dynamic initialiser of the process runs.

#include <cstddef>
#include <cstdint>

// ---- Fixed blocks of the extended reserved data ----
inline constexpr const char CLOCK_ENABLE[] = "Clock_Enable";
inline constexpr const char CLOCK_ENABLE_END[] = "End_Clock_Enable";
inline constexpr const char CLOCK_ENABLE_ID[] = "0x434c4b45";               // CLKE
inline constexpr const char DDR_GEOMETRY[] = "DDR_Geometry";
inline constexpr const char DDR_GEOMETRY_END[] = "End_DDR_Geometry";
inline constexpr const char DDR_GEOMETRY_ID[] = "0x44445247";               // DDRG
inline constexpr const char DDR_TIMING[] = "DDR_Timing";
inline constexpr const char DDR_TIMING_END[] = "End_DDR_Timing";
inline constexpr const char DDR_TIMING_ID[] = "0x44445254";                 // DDRT
inline constexpr const char DDR_CUSTOM[] = "DDR_Custom";
inline constexpr const char DDR_CUSTOM_ID[] = "0x44445243";                 // DDRC
inline constexpr const char FREQUENCY[] = "Frequency";
inline constexpr const char FREQUENCY_ID[] = "0x46524551";                  // FREQ
inline constexpr const char VOLTAGES[] = "Voltages";
inline constexpr const char VOLTAGES_ID[] = "0x564f4c54";                   // VOLT
inline constexpr const char CONFIGURE_MEMORY_CONTROL[] = "Configure_Memory_Control";
inline constexpr const char CONFIGURE_MEMORY_CONTROL_ID[] = "0x434d4343";   // CMCC
inline constexpr const char TRUST_ZONE[] = "Trust_Zone";
inline constexpr const char TRUST_ZONE_ID[] = "0x545A4944";                 // TZID
inline constexpr const char TRUST_ZONE_REGID[] = "Trust_Zone_Regid";
inline constexpr const char TRUST_ZONE_REGID_ID[] = "0x545A4F4E";           // TZON
inline constexpr const char OP_DIV[] = "OpDiv";
inline constexpr const char OP_DIV_ID[] = "0x4F504456";                     // OPDV
inline constexpr const char OP_MODE[] = "OpMode";
inline constexpr const char OP_MODE_ID[] = "0x4D4F4445";                    // MODE

struct ErdBlockName
{
    const char* pszName;
    const char* pszEndKeyword;  // null: the block has no end-keyword constant here
    const char* pszIdText;      // package id as a hex word text, letter case as used
};

enum eErdBlock
{
    ERD_BLOCK_CLOCK_ENABLE = 0,
    ERD_BLOCK_DDR_GEOMETRY,
    ERD_BLOCK_DDR_TIMING,
    ERD_BLOCK_DDR_CUSTOM,
    ERD_BLOCK_FREQUENCY,
    ERD_BLOCK_VOLTAGES,
    ERD_BLOCK_CONFIGURE_MEMORY_CONTROL,
    ERD_BLOCK_TRUST_ZONE,
    ERD_BLOCK_TRUST_ZONE_REGID,
    ERD_BLOCK_OP_DIV,
    ERD_BLOCK_OP_MODE,
    ERD_BLOCK_COUNT
};

extern const ErdBlockName ErdBlockTable[ERD_BLOCK_COUNT];

// ---- Shared FBF file names, values and image identifiers ----
inline constexpr const char HEX_FFFFFFFF[] = "0xFFFFFFFF";
inline constexpr const char HEX_ZERO_UPPER_X[] = "0X00000000";
inline constexpr const char HEX_00020000[] = "0x00020000";
inline constexpr const char FBF_FILE_NAME[] = "FBF.bin";
inline constexpr const char FBF_HEADER_FILE_NAME[] = "FBF_h.bin";
inline constexpr const char FBFD_ID[] = "0x46424644";                       // FBFD
inline constexpr const char FBF0_ID[] = "0x46424630";                       // FBF0
inline constexpr const char FBF_NTIM_HEADER_FILE_NAME[] = "FBF_Ntimheader.bin";
inline constexpr const char BLOCK_SIZE_0[] = "Block_Size_0";
inline constexpr const char DKBI_ID[] = "0x444b4249";                       // DKBI
inline constexpr const char OBMI_ID[] = "0x4F424D49";                       // OBMI
inline constexpr const char WTMI_ID[] = "0x57544D49";                       // WTMI
inline constexpr const char TZII_ID[] = "0x545A4949";                       // TZII

inline constexpr size_t FBF_FILE_NAME_COUNT = 13;
extern const char* const FbfFileNames[FBF_FILE_NAME_COUNT];

// ---- Platform names, indexed by the engine's platform code ----
inline constexpr size_t PLATFORM_NAME_COUNT = 256;
extern const char* const PlatformNameTable[PLATFORM_NAME_COUNT];
// The table entry for a platform code; codes outside 0..255 give an empty text.
const char* PlatformName(int nPlatformCode);

// ---- Processor type names (choose the register-name sets) ----
inline constexpr size_t PROCESSOR_TYPE_COUNT = 31;
extern const char* const ProcessorTypeNameTable[PROCESSOR_TYPE_COUNT];

// ---- Flash type names, indexed by flash subtype code ----
inline constexpr size_t FLASH_TYPE_NAME_COUNT = 29;
extern const char* const FlashTypeNameTable[FLASH_TYPE_NAME_COUNT];

// ---- DDR / flash vendors ----
struct DdrVendorName
{
    uint32_t uiVendorId;
    const char* pszName;
};
inline constexpr size_t DDR_VENDOR_COUNT = 34;
extern const DdrVendorName DdrVendorTable[DDR_VENDOR_COUNT];
// The vendor name for an id, or null when the id is not listed.
const char* FindDdrVendorName(uint32_t uiVendorId);

// Start-up step that makes the tables ready. The tables are constant data, so this only marks the
// first step of the start-up order (tables, then gBinFile, then g_Engine); calling it again is harmless.
void InitHeaderTables();

#endif // HEADERTABLES_H
