/*
 * Defines the constant name tables and the two lookups that guard access to them. Most tables are
 * found by position, so the order of their entries is part of their meaning, while DDR vendors
 * carry explicit ids and are searched. PlatformName turns a bad code into an empty text, whereas
 * FindDdrVendorName reports an unlisted id with null, so callers handle the two results
 * differently.
 */
#include "HeaderTables.h"

// Rows stand in the order of eErdBlock, so ErdBlockTable[ERD_BLOCK_FREQUENCY], index 4, is the
// Frequency row. Insert a block at the same place in both. A null end keyword must be tested
// before it is used as text.
const ErdBlockName ErdBlockTable[ERD_BLOCK_COUNT] = {
    {CLOCK_ENABLE, CLOCK_ENABLE_END, CLOCK_ENABLE_ID},
    {DDR_GEOMETRY, DDR_GEOMETRY_END, DDR_GEOMETRY_ID},
    {DDR_TIMING, DDR_TIMING_END, DDR_TIMING_ID},
    {DDR_CUSTOM, nullptr, DDR_CUSTOM_ID},
    {FREQUENCY, nullptr, FREQUENCY_ID},
    {VOLTAGES, nullptr, VOLTAGES_ID},
    {CONFIGURE_MEMORY_CONTROL, nullptr, CONFIGURE_MEMORY_CONTROL_ID},
    {TRUST_ZONE, nullptr, TRUST_ZONE_ID},
    {TRUST_ZONE_REGID, nullptr, TRUST_ZONE_REGID_ID},
    {OP_DIV, nullptr, OP_DIV_ID},
    {OP_MODE, nullptr, OP_MODE_ID},
};

// The array size is fixed by FBF_FILE_NAME_COUNT: too many entries fail to compile, but too few
// leave null pointers at the end without an error.
const char* const FbfFileNames[FBF_FILE_NAME_COUNT] = {
    HEX_FFFFFFFF, HEX_ZERO_UPPER_X, HEX_00020000, FBF_FILE_NAME, FBF_HEADER_FILE_NAME,
    FBFD_ID,      FBF0_ID,          FBF_NTIM_HEADER_FILE_NAME,   BLOCK_SIZE_0,
    DKBI_ID,      OBMI_ID,          WTMI_ID,      TZII_ID,
};

// Codes 25 to 255 are empty texts.
const char* const PlatformNameTable[PLATFORM_NAME_COUNT] = {
    "QZ720_Old", "QZ72x",   "RZN2",      "PELLAR", "YARMO",   "RPZ3",    "VORNA",
    "YARMO_OTA", "TOLA",    "GARUN",     "MIRO",   "GARUN_LTE", "VORNA2", "GARUN2",
    "MIRO_A0",   "VORNA3",  "ZEF1",      "GARUN3", "GARUN4",  "ZEF2",    "VORNAC",
    "VORNAS",    "POLT",    "WINDEL",    "BRUV",
#define PN_EMPTY8 "", "", "", "", "", "", "", ""
    // 231 empty texts: 28 groups of 8 plus 7.
    PN_EMPTY8, PN_EMPTY8, PN_EMPTY8, PN_EMPTY8, PN_EMPTY8, PN_EMPTY8, PN_EMPTY8,
    PN_EMPTY8, PN_EMPTY8, PN_EMPTY8, PN_EMPTY8, PN_EMPTY8, PN_EMPTY8, PN_EMPTY8,
    PN_EMPTY8, PN_EMPTY8, PN_EMPTY8, PN_EMPTY8, PN_EMPTY8, PN_EMPTY8, PN_EMPTY8,
    PN_EMPTY8, PN_EMPTY8, PN_EMPTY8, PN_EMPTY8, PN_EMPTY8, PN_EMPTY8, PN_EMPTY8,
    "", "", "", "", "", "", "",
#undef PN_EMPTY8
};

const char* PlatformName(int nPlatformCode)
{
    // Both ends are checked before indexing because the code is signed. Code 24 gives "BRUV", 25
    // gives an empty text from the table, and -1 or 256 gives an empty text from here.
    if (nPlatformCode < 0 || nPlatformCode >= static_cast<int>(PLATFORM_NAME_COUNT))
        return "";
    // An entry left out of the initialiser would be null; turning it into an empty text keeps the
    // promise that the result can be used as a string.
    const char* pszName = PlatformNameTable[nPlatformCode];
    return pszName != nullptr ? pszName : "";
}

// Positions here are unrelated to platform codes: "QZ72x" is entry 6 in this table but entry 1 in
// PlatformNameTable, so an index must not be carried from one to the other.
const char* const ProcessorTypeNameTable[PROCESSOR_TYPE_COUNT] = {
    "QZ410",  "QZ52x",  "QZ53x",    "QZ54x",   "QZ620",     "QZ71x",     "QZ72x",    "QZ73x",
    "QZ74x",  "QZ75x",  "BREVA410", "QZ3700",  "JX1",       "VOLKAR_PV_JX2", "DUNMO", "QZ780",
    "QZ3100", "QZ3210", "QZ3410",   "QZ3540",  "QZ3530",    "QZ3430",    "BREVA610", "DUNMO_LTE",
    "BREVA612", "PELLAR", "QZ3440", "QZ3510",  "QZ3550",    "QZ3560",    "QZ3520",
};

// The four equal UNKOWN_SUBTYPE entries fill codes 22 to 25 and keep "SPI_Nand_Flash" at 26;
// removing one would shift the names after it. Code that indexes the table directly must keep the
// subtype below 29.
const char* const FlashTypeNameTable[FLASH_TYPE_NAME_COUNT] = {
    "Default_Flash_Probe", "HSI1", "x16_OneNAND", "XIP_Flash_x16", "x16_NAND_Hamming",
    "x16_XIP_SIBLEY", "NAND_x8_Hamming", "SDMMC_Flash_Opt0", "SDMMC_Flash_Opt1", "SDMMC_Flash_Opt2",
    "SPI_Flash", "SDMMC_Flash_Opt3", "SDMMC_Flash_Opt4", "x16_NAND_BCH", "x8_NAND_BCH",
    "CS1_XIP_FLASH", "NAND_FLASH_X16_BCH_OPT1", "NAND_FLASH_X8_BCH_OPT1", "NAND_FLASH_X16_NO_ECC",
    "NAND_FLASH_X8_NO_ECC", "SDIO_BUS", "BOOTSPI_FLASH", "UNKOWN_SUBTYPE", "UNKOWN_SUBTYPE",
    "UNKOWN_SUBTYPE", "UNKOWN_SUBTYPE", "SPI_Nand_Flash", "QSPI_Flash", "QSPI_NAND_Flash",
};

// Ids are not indexes: id 1 is at index 0 and id 248 at index 30. Some names differ by letter case
// alone, such as 16 "MICRON" and 255 "Micron", so a comparison that ignores case cannot recover
// the id.
const DdrVendorName DdrVendorTable[DDR_VENDOR_COUNT] = {
    {1, "SAMSUNG"},          {2, "QIMONDA"},          {3, "ELPIDA"},          {4, "ETRON"},
    {5, "NANYA"},            {6, "HYNIX"},            {7, "MOSEL"},           {8, "WINBOND"},
    {9, "ESMT"},             {10, "RESERVED"},        {11, "SPANSION"},       {12, "SST"},
    {13, "ZMOS"},            {14, "INTEL"},           {15, "NUMONYX"},        {16, "MICRON"},
    {17, "TOSHIBA"},         {18, "FIDELIX"},         {19, "ReservedVendor1"}, {20, "ReservedVendor2"},
    {21, "ReservedVendor3"}, {22, "ReservedVendor4"}, {23, "ReservedVendor5"}, {24, "ReservedVendor6"},
    {25, "ReservedVendor7"}, {26, "ReservedVendor8"}, {27, "ReservedVendor9"}, {28, "JSC"},
    {29, "ReservedVendor11"}, {30, "ReservedVendor12"}, {248, "Fidelix"},   {253, "ESMT2"},
    {254, "Numonyx"},        {255, "Micron"},
};

const char* FindDdrVendorName(uint32_t uiVendorId)
{
    // A linear scan copes with the gap between ids 30 and 248; the first match wins, so a second
    // row with the same id would never be returned.
    for (const DdrVendorName& vendor : DdrVendorTable)
        if (vendor.uiVendorId == uiVendorId)
            return vendor.pszName;
    // Ids such as 0 or 31 end here, and the caller must test for null before printing the name.
    return nullptr;
}

void InitHeaderTables()
{
    // The tables above are constant-initialised: they exist before any dynamic initialiser runs, so
    // there is nothing left to build here. The function stays as the first step of the start-up order.
}
