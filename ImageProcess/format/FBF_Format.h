#ifndef FBF_FORMAT_H
#define FBF_FORMAT_H

// Binary records of the FBF flash image. All multi-byte fields are little-endian; offsets inside a
// header are counted from the first byte of the MasterBlockHeader. Inside a BinFile.bin entry an FBF
// may be preceded by a 4-byte tag that is not part of any offset.
//
// File layout: block 0 holds the master header, then each device header immediately followed by its
// image records, the rest 0x00; from block 1 on the image data, each image starting on a block
// boundary and padded with 0xFF to whole blocks. The structs below are plain values: the Pack* and
// Unpack* functions put every field at its offset, so nothing relies on the compiler's layout.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

inline constexpr char FBF_SIGNATURE[12] = "Quintar_FBF";  // 11 characters and a zero byte
inline constexpr size_t FBF_SIGNATURE_SIZE = 12;           // compared whole, the zero included
inline constexpr uint16_t FBF_FORMAT_VERSION_11 = 11;
inline constexpr uint16_t FBF_FORMAT_VERSION_10 = 10;
inline constexpr uint32_t FBF_BLOCK_SIZE_V11 = 4096;
inline constexpr uint32_t FBF_DLER_VERSION = 1;
inline constexpr int FBF_MAX_DEVICES = 4;         // device header offsets of Format_Version 11
inline constexpr int FBF_MAX_DEVICES_V10 = 10;
inline constexpr int FBF_MAX_IMAGES = 30;         // image records kept with a device header
inline constexpr int FBF_MAX_SKIP_BLOCKS = 32;
inline constexpr int FBF_V10_SECTIONS = 3;
inline constexpr uint32_t FBF_TAG_SIZE = 4;       // tag before an FBF kept as a container entry
inline constexpr uint32_t FBF_CHECKSUM_CHUNK = 0x800000;
inline constexpr uint32_t FBF_COPY_BLOCKS = 2048; // image data is copied in pieces of this many blocks
inline constexpr uint32_t FBF_NO_VALUE = 0xFFFFFFFF;  // partner address, delta base: none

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

// Format_Version 11 device header: 244 bytes followed by nOfImages records; kept together with room
// for FBF_MAX_IMAGES records (1804 bytes in the file), and read or rewritten as one block.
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


inline constexpr size_t MASTER_BLOCK_HEADER_SIZE = 76;
inline constexpr size_t MASTER_BLOCK_HEADER_V10_SIZE = 100;
inline constexpr size_t MASTER_BLOCK_COMMON_SIZE = 60;      // the part both versions share
inline constexpr size_t DEVICE_HEADER_FIXED_SIZE = 244;     // without the image records
inline constexpr size_t DEVICE_HEADER_BLOCK_SIZE = 1804;    // with room for 30 records
inline constexpr size_t IMAGE_STRUCT_SIZE = 52;
inline constexpr size_t DEVICE_HEADER_V10_SIZE = 132;
inline constexpr size_t IMAGE_STRUCT_V10_SIZE = 28;
inline constexpr size_t FBF_SECTION_V10_SIZE = 28;

// Field offsets, named for the layout.
namespace FbfOffset
{
// MasterBlockHeader (both versions up to DeviceHeaderOffsets).
constexpr size_t SIGNATURE = 0;
constexpr size_t SPARE_AREA_SIZE = 24;    // 4 x u16
constexpr size_t FORMAT_VERSION = 32;     // u16
constexpr size_t SIZE_OF_BLOCK = 34;      // u16
constexpr size_t BYTES_TO_PROGRAM = 36;
constexpr size_t BYTES_TO_VERIFY = 40;
constexpr size_t BYTES_TO_ERASE = 44;
constexpr size_t MAIN_COMMANDS = 48;
constexpr size_t N_OF_DEVICES = 52;
constexpr size_t DLER_VERSION = 56;
constexpr size_t DEVICE_HEADER_OFFSETS = 60;
// Format_Version 11 DeviceHeader.
constexpr size_t DEVICE_FLAGS = 0;
constexpr size_t PROCESSOR_ID = 4;
constexpr size_t FFOS_TYPE = 8;
constexpr size_t AB_SYSTEM = 12;
constexpr size_t DOWNLOADER_VERSION = 16;
constexpr size_t ERASE_ALL = 68;
constexpr size_t RESET_BBT = 72;
constexpr size_t NAND_ID = 76;
constexpr size_t NUMBER_OF_SKIP_BLOCKS = 92;
constexpr size_t SKIP_BLOCKS = 96;        // 32 x u32
constexpr size_t PRODUCTION_MODE = 224;
constexpr size_t UE_BOOT_OPTION = 228;    // u8
constexpr size_t PLATFORM_ID = 229;       // u8
constexpr size_t BBCS_PRESENT = 230;      // u8
constexpr size_t CRCS_PRESENT = 231;      // u8
constexpr size_t N_OF_IMAGES = 240;
// Format_Version 10 DeviceHeaderV10.
constexpr size_t V10_DEVICE_FLAGS = 0;
constexpr size_t V10_SECTIONS = 40;       // 3 x 7 u32
constexpr size_t V10_N_OF_IMAGES = 124;   // u8
constexpr size_t V10_FLASH_CONVERT_TYPE = 130;  // u8
}  // namespace FbfOffset

// Block 0 must hold every header: 76 + 244 + 52 n (Format_Version 11) or 100 + 132 + 28 n bytes.
inline constexpr size_t FbfHeaderBytes(uint16_t formatVersion, size_t nImages)
{
    return formatVersion == FBF_FORMAT_VERSION_10
               ? MASTER_BLOCK_HEADER_V10_SIZE + DEVICE_HEADER_V10_SIZE + IMAGE_STRUCT_V10_SIZE * nImages
               : MASTER_BLOCK_HEADER_SIZE + DEVICE_HEADER_FIXED_SIZE + IMAGE_STRUCT_SIZE * nImages;
}

// Packers write exactly the record's size at pOut (MASTER_BLOCK_HEADER_SIZE, ...), reserved bytes as
// they are in the struct. The master packers write the signature themselves; Format_Version and the
// other fields come from the struct. Unpackers read the same bytes from pIn and return false, leaving
// the struct unchanged, when fewer than the record's size are available; they check no content (see
// ReadFbfHeaders). A DeviceHeader packs and unpacks its 244 fixed bytes only: records go one by one.
void PackMasterBlockHeader(const MasterBlockHeader& header, uint8_t* pOut);
bool UnpackMasterBlockHeader(const uint8_t* pIn, size_t available, MasterBlockHeader& header);
void PackMasterBlockHeaderV10(const MasterBlockHeaderV10& header, uint8_t* pOut);
bool UnpackMasterBlockHeaderV10(const uint8_t* pIn, size_t available, MasterBlockHeaderV10& header);
void PackDeviceHeader(const DeviceHeader& header, uint8_t* pOut);
bool UnpackDeviceHeader(const uint8_t* pIn, size_t available, DeviceHeader& header);
void PackDeviceHeaderV10(const DeviceHeaderV10& header, uint8_t* pOut);
bool UnpackDeviceHeaderV10(const uint8_t* pIn, size_t available, DeviceHeaderV10& header);
void PackImageStruct(const image_struct& record, uint8_t* pOut);
bool UnpackImageStruct(const uint8_t* pIn, size_t available, image_struct& record);
void PackImageStructV10(const image_struct_V10& record, uint8_t* pOut);
bool UnpackImageStructV10(const uint8_t* pIn, size_t available, image_struct_V10& record);

// Appending forms of the record packers, for writers that build block 0 in a byte vector.
void AppendImageStruct(std::vector<uint8_t>& out, const image_struct& record);
void AppendImageStructV10(std::vector<uint8_t>& out, const image_struct_V10& record);

// True when the first 12 bytes are the signature, its terminating zero included.
bool HasFbfSignature(const uint8_t* pIn, size_t available);

// The headers of an FBF as read back: the master header of its version and each device with its
// records, in device order.
struct FbfHeaders
{
    uint16_t FormatVersion = 0;
    uint32_t BlockSize = 0;                           // Size_of_Block
    MasterBlockHeader Master = {};                    // Format_Version 11
    MasterBlockHeaderV10 MasterV10 = {};              // Format_Version 10
    std::vector<DeviceHeader> Devices;                // Format_Version 11, records in imageStruct
    std::vector<DeviceHeaderV10> DevicesV10;          // Format_Version 10
    std::vector<std::vector<image_struct_V10>> ImagesV10;  // the records of each DevicesV10 entry
};

// Reads the headers of an FBF (without its container tag) from the first headerBytes bytes at pIn;
// fileBytes is the whole FBF's length, for the data bounds. Bounds what the file says: the
// signature, Format_Version 10 or 11, nOfDevices at most 4 (10), each DeviceHeaderOffsets entry
// inside the header bytes with its device header and records, nOfImages at most 30 (Format_Version
// 11) or what block 0 holds (10), and every record's First_Sector x block + length inside fileBytes.
// False with a short reason in sProblem (no file name, no newline; the caller names the file).
bool ReadFbfHeaders(const uint8_t* pIn, size_t headerBytes, uint64_t fileBytes, FbfHeaders& out,
                    std::string& sProblem);

// Bits of the commands word of an image record.
inline constexpr uint32_t FBF_COMMAND_PROGRAM = 0x1;
inline constexpr uint32_t FBF_COMMAND_ERASE = 0x2;
inline constexpr uint32_t FBF_COMMAND_TYPE_MASK = 0xF0;       // bits 4..7: FbfImageTypeCodes
inline constexpr uint32_t FBF_COMMAND_PARTITION_SHIFT = 24;   // bits 24..31, Format_Version 10 only
inline constexpr uint32_t FBF_COMMANDS_ERASE_ONLY = FBF_COMMAND_ERASE;
inline constexpr uint32_t FBF_FOTV_ID = 0x464F5456;           // "FOTV": erased, not programmed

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
inline uint32_t GetFbfImageTypeCode(const std::string& strType) { return GetFbfImageTypeCode(strType.c_str()); }

// Commands word of an image read from the BLF. Format_Version 11: program and erase (3) plus the
// type code; an image with id "FOTV" is erased only (2 plus the type code).
inline uint32_t FbfImageCommands(const std::string& strType, uint32_t uiImageId)
{
    const uint32_t base = uiImageId == FBF_FOTV_ID ? FBF_COMMAND_ERASE : FBF_COMMAND_PROGRAM | FBF_COMMAND_ERASE;
    return base | GetFbfImageTypeCode(strType);
}
// Format_Version 10: 3 plus the type code, plus the partition in bits 24..31 when it is 1..254.
inline uint32_t FbfImageCommandsV10(const std::string& strType, uint32_t uiPartition)
{
    uint32_t commands = FBF_COMMAND_PROGRAM | FBF_COMMAND_ERASE | GetFbfImageTypeCode(strType);
    if (uiPartition >= 1 && uiPartition <= 254)
        commands |= uiPartition << FBF_COMMAND_PARTITION_SHIFT;
    return commands;
}
inline uint32_t FbfTypeCodeOfCommands(uint32_t uiCommands) { return uiCommands & FBF_COMMAND_TYPE_MASK; }
// Whether a record with these commands carries data (bit 0 or 1).
inline bool FbfCommandsCarryLength(uint32_t uiCommands)
{
    return (uiCommands & (FBF_COMMAND_PROGRAM | FBF_COMMAND_ERASE)) != 0;
}

// Blocks an image of uiSize bytes occupies: ceil(size / block), none for size 0. uiBlockSize > 0.
inline uint64_t FbfBlockCount(uint64_t uiSize, uint32_t uiBlockSize)
{
    return (uiSize + uiBlockSize - 1) / uiBlockSize;
}

// XORs the little-endian 32-bit words of n bytes into uiChecksum; a final partial word is completed
// with 0xFF bytes (bytes past the end of an image count as 0xFF).
void FbfXorWords(const uint8_t* p, size_t n, uint32_t& uiChecksum);

#endif // FBF_FORMAT_H
