#ifndef FBF_FORMAT_H
#define FBF_FORMAT_H

// Binary records of the FBF flash image. All multi-byte fields are little-endian; offsets inside a
// header are counted from the first byte of the MasterBlockHeader. Inside a BinFile.bin entry an FBF
// may be preceded by a 4-byte tag that is not part of any offset.

#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr char FBF_SIGNATURE[12] = "Quintar_FBF";  // 11 characters and a zero byte
inline constexpr uint16_t FBF_FORMAT_VERSION_11 = 11;
inline constexpr uint16_t FBF_FORMAT_VERSION_10 = 10;
inline constexpr uint32_t FBF_BLOCK_SIZE_V11 = 4096;
inline constexpr uint32_t FBF_DLER_VERSION = 1;
inline constexpr int FBF_MAX_DEVICES = 4;         // device header offsets of Format_Version 11
inline constexpr int FBF_MAX_DEVICES_V10 = 10;
inline constexpr int FBF_MAX_IMAGES = 30;         // image records kept with a device header
inline constexpr int FBF_MAX_SKIP_BLOCKS = 32;
inline constexpr uint32_t FBF_TAG_SIZE = 4;       // tag before an FBF kept as a container entry
inline constexpr uint32_t FBF_CHECKSUM_CHUNK = 0x800000;

#pragma pack(push, 1)

// Format_Version 11 master header (76 bytes).
struct MasterBlockHeader
{
    char Signature[12];               // "Quintar_FBF" and a zero byte
    uint8_t Reserved[12];
    uint16_t Spare_Area_Size[4];      // low 16 bits per device 0..3; 0 for absent devices
    uint16_t Format_Version;          // 11
    uint16_t Size_of_Block;
    uint32_t Bytes_To_Program;
    uint32_t Bytes_To_Verify;
    uint32_t Number_of_Bytes_To_Erase;
    uint32_t Main_Commands;
    uint32_t nOfDevices;
    uint32_t DLerVersion;             // always 1
    uint32_t DeviceHeaderOffsets[FBF_MAX_DEVICES];
};

// Format_Version 11 image record (52 bytes).
struct image_struct
{
    uint32_t Image_ID;
    uint32_t Image_In_TIM;
    uint32_t Flash_partition;
    uint32_t Flash_erase_size;
    uint32_t commands;
    uint32_t First_Sector;
    uint32_t length;
    uint32_t Flash_Start_Address;
    uint32_t Partner_Flash_Address;   // 0xFFFFFFFF when none
    uint32_t Delta_Base_Size;         // 0xFFFFFFFF when none
    uint32_t Delta_Base_Crc;          // 0xFFFFFFFF when none
    uint32_t Reserved;                // 0xFFFFFFFF
    uint32_t ChecksumFormatVersion2;
};

// Format_Version 11 device header: 244 bytes followed by nOfImages records; kept in memory together
// with room for FBF_MAX_IMAGES records, 1804 bytes in all, and read or rewritten as one block.
struct DeviceHeader
{
    uint32_t DeviceFlags;
    uint32_t ProcessorId;
    uint32_t FFOSType;
    uint32_t ABSystem;
    uint32_t DownloaderVersion;
    uint8_t Reserved1[48];
    uint32_t EraseAll;
    uint32_t ResetBBT;
    uint32_t NandID;
    uint8_t Reserved2[12];
    uint32_t NumberOfSkipBlocks;
    uint32_t SkipBlocks[FBF_MAX_SKIP_BLOCKS];
    uint32_t ProductionMode;
    uint8_t UEBootOption;
    uint8_t PlatformId;
    uint8_t BBCSPresent;
    uint8_t CRCSPresent;
    uint8_t Reserved3[8];
    uint32_t nOfImages;
    image_struct imageStruct[FBF_MAX_IMAGES];
};

// Format_Version 10 master header (100 bytes; the first 60 bytes as in Format_Version 11).
struct MasterBlockHeaderV10
{
    char Signature[12];
    uint8_t Reserved[12];
    uint16_t Spare_Area_Size[4];
    uint16_t Format_Version;          // 10
    uint16_t Size_of_Block;
    uint32_t Bytes_To_Program;
    uint32_t Bytes_To_Verify;
    uint32_t Number_of_Bytes_To_Erase;
    uint32_t Main_Commands;
    uint32_t nOfDevices;
    uint32_t DLerVersion;
    uint32_t DeviceHeaderOffsets[FBF_MAX_DEVICES_V10];
};

// One flash section slot of a Format_Version 10 device header (seven words).
struct FbfSectionV10
{
    uint32_t Number_of_Blocks;
    uint32_t Block_Size;
    uint32_t Start_Address;
    uint32_t Word3;
    uint32_t Reserved_Blocks;         // slot 0: Number_of_Blocks_0 setting
    uint32_t Spare_Area_Size;         // slot 0: spare area size setting
    uint32_t Word6;
};

// Format_Version 10 device header (132 bytes), followed by nOfImages records of 28 bytes.
struct DeviceHeaderV10
{
    uint32_t DeviceFlags;
    uint8_t Reserved1[36];
    FbfSectionV10 Sections[3];
    uint8_t nOfImages;
    uint8_t Reserved2[5];
    uint8_t FlashConvertType;         // YAFFS geometry code of the device
    uint8_t Reserved3;
};

// Format_Version 10 image record (28 bytes).
struct image_struct_V10
{
    uint32_t flash_partition_size;
    uint32_t commands;                // bits 24..31 carry the partition number 1..254
    uint32_t First_Sector;
    uint32_t length;
    uint32_t Flash_Start_Address;
    uint32_t Flash_block_size;
    uint32_t ChecksumFormatVersion2;
};

#pragma pack(pop)

inline constexpr size_t MASTER_BLOCK_HEADER_SIZE = 76;
inline constexpr size_t MASTER_BLOCK_HEADER_V10_SIZE = 100;
inline constexpr size_t DEVICE_HEADER_FIXED_SIZE = 244;     // without the image records
inline constexpr size_t DEVICE_HEADER_BLOCK_SIZE = 1804;    // with room for 30 records
inline constexpr size_t IMAGE_STRUCT_SIZE = 52;
inline constexpr size_t DEVICE_HEADER_V10_SIZE = 132;
inline constexpr size_t IMAGE_STRUCT_V10_SIZE = 28;

static_assert(sizeof(MasterBlockHeader) == MASTER_BLOCK_HEADER_SIZE, "MasterBlockHeader layout");
static_assert(offsetof(MasterBlockHeader, Format_Version) == 32, "MasterBlockHeader layout");
static_assert(offsetof(MasterBlockHeader, DeviceHeaderOffsets) == 60, "MasterBlockHeader layout");
static_assert(sizeof(image_struct) == IMAGE_STRUCT_SIZE, "image_struct layout");
static_assert(sizeof(DeviceHeader) == DEVICE_HEADER_BLOCK_SIZE, "DeviceHeader layout");
static_assert(offsetof(DeviceHeader, EraseAll) == 68, "DeviceHeader layout");
static_assert(offsetof(DeviceHeader, NumberOfSkipBlocks) == 92, "DeviceHeader layout");
static_assert(offsetof(DeviceHeader, ProductionMode) == 224, "DeviceHeader layout");
static_assert(offsetof(DeviceHeader, PlatformId) == 229, "DeviceHeader layout");
static_assert(offsetof(DeviceHeader, nOfImages) == 240, "DeviceHeader layout");
static_assert(offsetof(DeviceHeader, imageStruct) == DEVICE_HEADER_FIXED_SIZE, "DeviceHeader layout");
static_assert(sizeof(MasterBlockHeaderV10) == MASTER_BLOCK_HEADER_V10_SIZE, "MasterBlockHeaderV10 layout");
static_assert(sizeof(DeviceHeaderV10) == DEVICE_HEADER_V10_SIZE, "DeviceHeaderV10 layout");
static_assert(offsetof(DeviceHeaderV10, Sections) == 40, "DeviceHeaderV10 layout");
static_assert(offsetof(DeviceHeaderV10, nOfImages) == 124, "DeviceHeaderV10 layout");
static_assert(offsetof(DeviceHeaderV10, FlashConvertType) == 130, "DeviceHeaderV10 layout");
static_assert(sizeof(image_struct_V10) == IMAGE_STRUCT_V10_SIZE, "image_struct_V10 layout");

// Bits of the commands word of an image record.
inline constexpr uint32_t FBF_COMMAND_PROGRAM = 0x1;
inline constexpr uint32_t FBF_COMMAND_ERASE = 0x2;

// Image type codes (bits 4..7 of the commands word), by exact, case-sensitive image type text.
struct FbfImageTypeCode
{
    const char* pszType;
    uint32_t uiCode;
};
inline constexpr FbfImageTypeCode FbfImageTypeCodes[] = {
    {"MXZ", 0x10},        {"YAFFS", 0x20},      {"UBIFS", 0x30},      {"JFFS2", 0x40},
    {"RND", 0x50},        {"SPARSE", 0x60},     {"LZMA", 0x70},       {"LZMA2", 0x80},
    {"YAFFS_LZMA", 0x90}, {"UBIFS_LZMA", 0xA0}, {"JFFS2_LZMA", 0xB0}, {"RAW_LZMA", 0xC0},
    {"IMG_LZMA", 0xD0},   {"SQUASHFS", 0xE0},   {"IMG_MXZ", 0xF0},
};

// The type code of an image type text; any other text (RAW) gives 0.
inline uint32_t GetFbfImageTypeCode(const char* pszType)
{
    if (pszType == nullptr)
        return 0;
    for (const FbfImageTypeCode& entry : FbfImageTypeCodes)
        if (std::strcmp(entry.pszType, pszType) == 0)
            return entry.uiCode;
    return 0;
}

#endif // FBF_FORMAT_H
