/*
 * Translates FBF headers and image records between structs and little-endian bytes one field at a
 * time, so neither struct padding nor the byte order of the machine matters. Templates hold the
 * code that both format versions share. ReadFbfHeaders is the checked way in: it tests the
 * signature, picks the version, and has ReadV11 or ReadV10 walk from the master header to the
 * device headers and their image records. The pack functions rely on the caller for buffer room,
 * while the unpack functions take the bytes available and refuse too few. FbfXorWords stands apart
 * and adds data to a running checksum.
 */
#include "FBF_Format.h"

#include "LittleEndianWords.h"

namespace
{
using namespace FbfOffset;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t Get32(const uint8_t* p) { return LittleEndian::GetWord(p); }
void Put32(uint8_t* p, uint32_t v) { LittleEndian::PutWord(p, v); }

void PutWords(uint8_t* p, const uint32_t* words, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        Put32(p + 4 * i, words[i]);
}
void GetWords(const uint8_t* p, uint32_t* words, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        words[i] = Get32(p + 4 * i);
}

// The two master headers share their first 60 bytes and differ only in the number of device offsets.
template <class Header, size_t Devices>
void PackMaster(const Header& h, uint8_t* p)
{
    // The signature comes from the constant, not from h.Signature, so a header that was never
    // given one still packs as an FBF.
    std::memcpy(p + SIGNATURE, FBF_SIGNATURE, FBF_SIGNATURE_SIZE);
    std::memcpy(p + 12, h.Reserved, sizeof(h.Reserved));
    for (int i = 0; i < 4; ++i)
        Put16(p + SPARE_AREA_SIZE + 2 * i, h.Spare_Area_Size[i]);
    Put16(p + FORMAT_VERSION, h.Format_Version);
    Put16(p + SIZE_OF_BLOCK, h.Size_of_Block);
    Put32(p + BYTES_TO_PROGRAM, h.Bytes_To_Program);
    Put32(p + BYTES_TO_VERIFY, h.Bytes_To_Verify);
    Put32(p + BYTES_TO_ERASE, h.Number_of_Bytes_To_Erase);
    Put32(p + MAIN_COMMANDS, h.Main_Commands);
    Put32(p + N_OF_DEVICES, h.nOfDevices);
    Put32(p + DLER_VERSION, h.DLerVersion);
    // The whole array is written whatever nOfDevices says, so unused slots reach the output too.
    PutWords(p + DEVICE_HEADER_OFFSETS, h.DeviceHeaderOffsets, Devices);
}

// Copies the fields as they stand: the signature is not compared and no length is tested. The
// wrappers below test the length before they call it.
template <class Header, size_t Devices>
void UnpackMaster(const uint8_t* p, Header& h)
{
    std::memcpy(h.Signature, p + SIGNATURE, FBF_SIGNATURE_SIZE);
    std::memcpy(h.Reserved, p + 12, sizeof(h.Reserved));
    for (int i = 0; i < 4; ++i)
        h.Spare_Area_Size[i] = Get16(p + SPARE_AREA_SIZE + 2 * i);
    h.Format_Version = Get16(p + FORMAT_VERSION);
    h.Size_of_Block = Get16(p + SIZE_OF_BLOCK);
    h.Bytes_To_Program = Get32(p + BYTES_TO_PROGRAM);
    h.Bytes_To_Verify = Get32(p + BYTES_TO_VERIFY);
    h.Number_of_Bytes_To_Erase = Get32(p + BYTES_TO_ERASE);
    h.Main_Commands = Get32(p + MAIN_COMMANDS);
    h.nOfDevices = Get32(p + N_OF_DEVICES);
    h.DLerVersion = Get32(p + DLER_VERSION);
    GetWords(p + DEVICE_HEADER_OFFSETS, h.DeviceHeaderOffsets, Devices);
}

constexpr size_t SECTION_WORDS = 7;

// The order of this list is the order in the file, and SectionFromWords, which fills the struct by
// position, must keep to it.
void SectionWords(const FbfSectionV10& s, uint32_t* w)
{
    const uint32_t words[SECTION_WORDS] = {s.Number_of_Blocks, s.Block_Size,      s.Start_Address, s.Word3,
                                           s.Reserved_Blocks,  s.Spare_Area_Size, s.Word6};
    std::memcpy(w, words, sizeof(words));
}
void SectionFromWords(const uint32_t* w, FbfSectionV10& s)
{
    s = {w[0], w[1], w[2], w[3], w[4], w[5], w[6]};
}

// The image records of both versions are plain word sequences; a traits struct per version names
// the order of its words.
struct ImageRecordV11
{
    typedef image_struct Record;
    // Thirteen words, 52 bytes: ToWords lists 13 fields and FromWords reads w[0] to w[12], so a
    // change of IMAGE_STRUCT_SIZE needs both lists changed.
    static constexpr size_t WORDS = IMAGE_STRUCT_SIZE / 4;
    static void ToWords(const Record& r, uint32_t* w)
    {
        const uint32_t words[WORDS] = {r.Image_ID,         r.Image_In_TIM,          r.Flash_partition,
                                       r.Flash_erase_size, r.commands,              r.First_Sector,
                                       r.length,           r.Flash_Start_Address,   r.Partner_Flash_Address,
                                       r.Delta_Base_Size,  r.Delta_Base_Crc,        r.Reserved,
                                       r.ChecksumFormatVersion2};
        std::memcpy(w, words, sizeof(words));
    }
    // The members are set in declaration order, which has to match the order in ToWords, or a
    // record would not survive packing and unpacking.
    static Record FromWords(const uint32_t* w)
    {
        return {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10], w[11], w[12]};
    }
};

struct ImageRecordV10
{
    typedef image_struct_V10 Record;
    static constexpr size_t WORDS = IMAGE_STRUCT_V10_SIZE / 4;
    static void ToWords(const Record& r, uint32_t* w)
    {
        const uint32_t words[WORDS] = {r.flash_partition_size, r.commands, r.First_Sector, r.length,
                                       r.Flash_Start_Address,  r.Flash_block_size, r.ChecksumFormatVersion2};
        std::memcpy(w, words, sizeof(words));
    }
    static Record FromWords(const uint32_t* w) { return {w[0], w[1], w[2], w[3], w[4], w[5], w[6]}; }
};

template <class Traits>
void PackRecord(const typename Traits::Record& record, uint8_t* pOut)
{
    uint32_t w[Traits::WORDS];
    Traits::ToWords(record, w);
    PutWords(pOut, w, Traits::WORDS);
}

// On too few bytes the record is left as it was. The fields are moved, not judged; range checks
// are up to ReadV11 and ReadV10.
template <class Traits>
bool UnpackRecord(const uint8_t* pIn, size_t available, typename Traits::Record& record)
{
    if (available < 4 * Traits::WORDS)
        return false;
    uint32_t w[Traits::WORDS];
    GetWords(pIn, w, Traits::WORDS);
    record = Traits::FromWords(w);
    return true;
}

template <class Traits>
void AppendRecord(std::vector<uint8_t>& out, const typename Traits::Record& record)
{
    // The old size is kept as an index because resize may move the buffer; the pointer is taken
    // only afterwards.
    const size_t at = out.size();
    out.resize(at + 4 * Traits::WORDS);
    PackRecord<Traits>(record, out.data() + at);
}
}  // namespace

void PackMasterBlockHeader(const MasterBlockHeader& header, uint8_t* pOut)
{
    PackMaster<MasterBlockHeader, FBF_MAX_DEVICES>(header, pOut);
}

bool UnpackMasterBlockHeader(const uint8_t* pIn, size_t available, MasterBlockHeader& header)
{
    if (available < MASTER_BLOCK_HEADER_SIZE)
        return false;
    UnpackMaster<MasterBlockHeader, FBF_MAX_DEVICES>(pIn, header);
    return true;
}

void PackMasterBlockHeaderV10(const MasterBlockHeaderV10& header, uint8_t* pOut)
{
    PackMaster<MasterBlockHeaderV10, FBF_MAX_DEVICES_V10>(header, pOut);
}

bool UnpackMasterBlockHeaderV10(const uint8_t* pIn, size_t available, MasterBlockHeaderV10& header)
{
    if (available < MASTER_BLOCK_HEADER_V10_SIZE)
        return false;
    UnpackMaster<MasterBlockHeaderV10, FBF_MAX_DEVICES_V10>(pIn, header);
    return true;
}

// Writes the fixed part alone. The image records that nOfImages announces belong right behind it,
// where ReadV11 looks for them, and have to be packed separately.
void PackDeviceHeader(const DeviceHeader& h, uint8_t* p)
{
    Put32(p + DEVICE_FLAGS, h.DeviceFlags);
    Put32(p + PROCESSOR_ID, h.ProcessorId);
    Put32(p + FFOS_TYPE, h.FFOSType);
    Put32(p + AB_SYSTEM, h.ABSystem);
    Put32(p + DOWNLOADER_VERSION, h.DownloaderVersion);
    std::memcpy(p + 20, h.Reserved1, sizeof(h.Reserved1));
    Put32(p + ERASE_ALL, h.EraseAll);
    Put32(p + RESET_BBT, h.ResetBBT);
    Put32(p + NAND_ID, h.NandID);
    std::memcpy(p + 80, h.Reserved2, sizeof(h.Reserved2));
    Put32(p + NUMBER_OF_SKIP_BLOCKS, h.NumberOfSkipBlocks);
    // The whole table is written, not just the first NumberOfSkipBlocks slots, as the fields after
    // it have fixed offsets.
    PutWords(p + SKIP_BLOCKS, h.SkipBlocks, FBF_MAX_SKIP_BLOCKS);
    Put32(p + PRODUCTION_MODE, h.ProductionMode);
    p[UE_BOOT_OPTION] = h.UEBootOption;
    p[PLATFORM_ID] = h.PlatformId;
    p[BBCS_PRESENT] = h.BBCSPresent;
    p[CRCS_PRESENT] = h.CRCSPresent;
    std::memcpy(p + 232, h.Reserved3, sizeof(h.Reserved3));
    Put32(p + N_OF_IMAGES, h.nOfImages);
}

// Leaves h.imageStruct alone, so a caller that wants no stale records must clear h first, as
// ReadV11 does.
bool UnpackDeviceHeader(const uint8_t* p, size_t available, DeviceHeader& h)
{
    if (available < DEVICE_HEADER_FIXED_SIZE)
        return false;
    h.DeviceFlags = Get32(p + DEVICE_FLAGS);
    h.ProcessorId = Get32(p + PROCESSOR_ID);
    h.FFOSType = Get32(p + FFOS_TYPE);
    h.ABSystem = Get32(p + AB_SYSTEM);
    h.DownloaderVersion = Get32(p + DOWNLOADER_VERSION);
    std::memcpy(h.Reserved1, p + 20, sizeof(h.Reserved1));
    h.EraseAll = Get32(p + ERASE_ALL);
    h.ResetBBT = Get32(p + RESET_BBT);
    h.NandID = Get32(p + NAND_ID);
    std::memcpy(h.Reserved2, p + 80, sizeof(h.Reserved2));
    h.NumberOfSkipBlocks = Get32(p + NUMBER_OF_SKIP_BLOCKS);
    GetWords(p + SKIP_BLOCKS, h.SkipBlocks, FBF_MAX_SKIP_BLOCKS);
    h.ProductionMode = Get32(p + PRODUCTION_MODE);
    h.UEBootOption = p[UE_BOOT_OPTION];
    h.PlatformId = p[PLATFORM_ID];
    h.BBCSPresent = p[BBCS_PRESENT];
    h.CRCSPresent = p[CRCS_PRESENT];
    std::memcpy(h.Reserved3, p + 232, sizeof(h.Reserved3));
    h.nOfImages = Get32(p + N_OF_IMAGES);
    return true;
}

void PackDeviceHeaderV10(const DeviceHeaderV10& h, uint8_t* p)
{
    Put32(p + V10_DEVICE_FLAGS, h.DeviceFlags);
    std::memcpy(p + 4, h.Reserved1, sizeof(h.Reserved1));
    for (int i = 0; i < FBF_V10_SECTIONS; ++i)
    {
        uint32_t w[SECTION_WORDS];
        SectionWords(h.Sections[i], w);
        PutWords(p + V10_SECTIONS + FBF_SECTION_V10_SIZE * i, w, SECTION_WORDS);
    }
    p[V10_N_OF_IMAGES] = h.nOfImages;
    std::memcpy(p + 125, h.Reserved2, sizeof(h.Reserved2));
    p[V10_FLASH_CONVERT_TYPE] = h.FlashConvertType;
    p[131] = h.Reserved3;
}

bool UnpackDeviceHeaderV10(const uint8_t* p, size_t available, DeviceHeaderV10& h)
{
    if (available < DEVICE_HEADER_V10_SIZE)
        return false;
    h.DeviceFlags = Get32(p + V10_DEVICE_FLAGS);
    std::memcpy(h.Reserved1, p + 4, sizeof(h.Reserved1));
    for (int i = 0; i < FBF_V10_SECTIONS; ++i)
    {
        uint32_t w[SECTION_WORDS];
        GetWords(p + V10_SECTIONS + FBF_SECTION_V10_SIZE * i, w, SECTION_WORDS);
        SectionFromWords(w, h.Sections[i]);
    }
    // A single byte here, where version 11 has a full word, so the count read cannot exceed 255.
    h.nOfImages = p[V10_N_OF_IMAGES];
    std::memcpy(h.Reserved2, p + 125, sizeof(h.Reserved2));
    h.FlashConvertType = p[V10_FLASH_CONVERT_TYPE];
    h.Reserved3 = p[131];
    return true;
}

void PackImageStruct(const image_struct& record, uint8_t* pOut) { PackRecord<ImageRecordV11>(record, pOut); }

bool UnpackImageStruct(const uint8_t* pIn, size_t available, image_struct& record)
{
    return UnpackRecord<ImageRecordV11>(pIn, available, record);
}

void PackImageStructV10(const image_struct_V10& record, uint8_t* pOut) { PackRecord<ImageRecordV10>(record, pOut); }

bool UnpackImageStructV10(const uint8_t* pIn, size_t available, image_struct_V10& record)
{
    return UnpackRecord<ImageRecordV10>(pIn, available, record);
}

void AppendImageStruct(std::vector<uint8_t>& out, const image_struct& record)
{
    AppendRecord<ImageRecordV11>(out, record);
}

void AppendImageStructV10(std::vector<uint8_t>& out, const image_struct_V10& record)
{
    AppendRecord<ImageRecordV10>(out, record);
}

bool HasFbfSignature(const uint8_t* pIn, size_t available)
{
    return available >= FBF_SIGNATURE_SIZE && std::memcmp(pIn, FBF_SIGNATURE, FBF_SIGNATURE_SIZE) == 0;
}

namespace
{
// First sectors count in blocks of blockSize bytes: sector 2 with 4096-byte blocks and length 100
// needs a file of at least 8292 bytes. A record of length 0 has no data, so its sector is not
// looked at.
bool DataInside(uint32_t firstSector, uint32_t length, uint32_t blockSize, uint64_t fileBytes)
{
    if (length == 0)
        return true;
    // The product is made in 64 bits, as a 32-bit one could wrap and let a far sector pass.
    return static_cast<uint64_t>(firstSector) * blockSize + length <= fileBytes;
}

// The device offsets of either master header: each inside the header bytes with room for the
// fixed device header.
bool CheckDeviceOffset(uint32_t offset, size_t masterSize, size_t deviceSize, size_t headerBytes, int device,
                       std::string& sProblem)
{
    // An offset below masterSize would overlap the master header. The test against headerBytes
    // stands before the subtraction, which would wrap otherwise. With 4096 header bytes and offset
    // 4000, 96 bytes are left, and the device header must fit in them.
    if (offset < masterSize || offset > headerBytes || headerBytes - offset < deviceSize)
    {
        sProblem = "device header " + std::to_string(device) + " at offset " + std::to_string(offset) +
                   " lies outside the " + std::to_string(headerBytes) + " header bytes";
        return false;
    }
    return true;
}

std::string RecordProblem(int device, size_t image, const char* what)
{
    return "image record " + std::to_string(image) + " of device " + std::to_string(device) + " " + what;
}

// Devices are added to out one by one, so a failure on the second leaves the first in place; the
// contents of out are complete only when the result is true.
bool ReadV11(const uint8_t* pIn, size_t headerBytes, uint64_t fileBytes, FbfHeaders& out, std::string& sProblem)
{
    if (!UnpackMasterBlockHeader(pIn, headerBytes, out.Master))
    {
        sProblem = "the master header is cut short";
        return false;
    }
    if (out.Master.nOfDevices > static_cast<uint32_t>(FBF_MAX_DEVICES))
    {
        sProblem = "nOfDevices " + std::to_string(out.Master.nOfDevices) + " is over " + std::to_string(FBF_MAX_DEVICES);
        return false;
    }
    for (uint32_t d = 0; d < out.Master.nOfDevices; ++d)
    {
        const uint32_t offset = out.Master.DeviceHeaderOffsets[d];
        if (!CheckDeviceOffset(offset, MASTER_BLOCK_HEADER_SIZE, DEVICE_HEADER_FIXED_SIZE, headerBytes, d, sProblem))
            return false;
        // Cleared so that the image slots past nOfImages are zero.
        DeviceHeader device = {};
        // The result can be ignored: CheckDeviceOffset has shown that the fixed header fits.
        UnpackDeviceHeader(pIn + offset, headerBytes - offset, device);
        // Two limits apply: the slots of imageStruct and the bytes behind the fixed header. With
        // 200 bytes left, 200 / 52 gives 3, so a count of 4 is refused; dividing avoids an
        // overflow in the product.
        if (device.nOfImages > static_cast<uint32_t>(FBF_MAX_IMAGES) ||
            (headerBytes - offset - DEVICE_HEADER_FIXED_SIZE) / IMAGE_STRUCT_SIZE < device.nOfImages)
        {
            sProblem = "nOfImages " + std::to_string(device.nOfImages) + " of device " + std::to_string(d) +
                       " does not fit the header";
            return false;
        }
        for (uint32_t i = 0; i < device.nOfImages; ++i)
        {
            image_struct& r = device.imageStruct[i];
            UnpackImageStruct(pIn + offset + DEVICE_HEADER_FIXED_SIZE + IMAGE_STRUCT_SIZE * i, IMAGE_STRUCT_SIZE, r);
            // Headers must lie in the header bytes, but image data may lie further on in the file,
            // hence fileBytes.
            if (!DataInside(r.First_Sector, r.length, out.BlockSize, fileBytes))
            {
                sProblem = RecordProblem(d, i, "points past the end of the file");
                return false;
            }
        }
        out.Devices.push_back(device);
    }
    return true;
}

// Takes the same path as ReadV11, but the image records are not part of DeviceHeaderV10, so they
// are returned in a list of their own.
bool ReadV10(const uint8_t* pIn, size_t headerBytes, uint64_t fileBytes, FbfHeaders& out, std::string& sProblem)
{
    if (!UnpackMasterBlockHeaderV10(pIn, headerBytes, out.MasterV10))
    {
        sProblem = "the master header is cut short";
        return false;
    }
    if (out.MasterV10.nOfDevices > static_cast<uint32_t>(FBF_MAX_DEVICES_V10))
    {
        sProblem = "nOfDevices " + std::to_string(out.MasterV10.nOfDevices) + " is over " +
                   std::to_string(FBF_MAX_DEVICES_V10);
        return false;
    }
    for (uint32_t d = 0; d < out.MasterV10.nOfDevices; ++d)
    {
        const uint32_t offset = out.MasterV10.DeviceHeaderOffsets[d];
        if (!CheckDeviceOffset(offset, MASTER_BLOCK_HEADER_V10_SIZE, DEVICE_HEADER_V10_SIZE, headerBytes, d, sProblem))
            return false;
        DeviceHeaderV10 device = {};
        UnpackDeviceHeaderV10(pIn + offset, headerBytes - offset, device);
        // The records go into a vector sized to the count, so the bytes left are the only limit.
        if ((headerBytes - offset - DEVICE_HEADER_V10_SIZE) / IMAGE_STRUCT_V10_SIZE < device.nOfImages)
        {
            sProblem = "nOfImages " + std::to_string(device.nOfImages) + " of device " + std::to_string(d) +
                       " does not fit the header";
            return false;
        }
        std::vector<image_struct_V10> images(device.nOfImages);
        for (size_t i = 0; i < images.size(); ++i)
        {
            UnpackImageStructV10(pIn + offset + DEVICE_HEADER_V10_SIZE + IMAGE_STRUCT_V10_SIZE * i,
                                 IMAGE_STRUCT_V10_SIZE, images[i]);
            if (!DataInside(images[i].First_Sector, images[i].length, out.BlockSize, fileBytes))
            {
                sProblem = RecordProblem(d, i, "points past the end of the file");
                return false;
            }
        }
        // Both lists grow together: ImagesV10[d] holds the records of DevicesV10[d].
        out.DevicesV10.push_back(device);
        out.ImagesV10.push_back(std::move(images));
    }
    return true;
}
}  // namespace

bool ReadFbfHeaders(const uint8_t* pIn, size_t headerBytes, uint64_t fileBytes, FbfHeaders& out,
                    std::string& sProblem)
{
    // Nothing of an earlier result stays in out. sProblem is written only on failure.
    out = FbfHeaders();
    if (headerBytes > fileBytes)
        headerBytes = static_cast<size_t>(fileBytes);
    // These first bytes are laid out alike in both versions, so the signature, version and block
    // size can be read before the version is known.
    if (headerBytes < MASTER_BLOCK_COMMON_SIZE)
    {
        sProblem = "the master header is cut short";
        return false;
    }
    if (!HasFbfSignature(pIn, headerBytes))
    {
        sProblem = "the FBF signature is missing";
        return false;
    }
    out.FormatVersion = Get16(pIn + FORMAT_VERSION);
    out.BlockSize = Get16(pIn + SIZE_OF_BLOCK);
    // Headers live in block 0: nothing past it belongs to them.
    if (out.BlockSize != 0 && headerBytes > out.BlockSize)
        headerBytes = out.BlockSize;
    if (out.FormatVersion == FBF_FORMAT_VERSION_11)
        return ReadV11(pIn, headerBytes, fileBytes, out, sProblem);
    if (out.FormatVersion == FBF_FORMAT_VERSION_10)
        return ReadV10(pIn, headerBytes, fileBytes, out, sProblem);
    sProblem = "Format_Version " + std::to_string(out.FormatVersion) + " is neither 10 nor 11";
    return false;
}

// The old value of uiChecksum is part of the sum, so a long run can be fed in pieces. Each piece
// but the last must be a multiple of 4 bytes long, or its tail is padded and the words after it
// shift.
void FbfXorWords(const uint8_t* p, size_t n, uint32_t& uiChecksum)
{
    // Summed in a local: the sum behind a reference would be stored and reloaded for every word (a
    // byte pointer may alias it), which makes a checksum pass slower than a copy.
    uint32_t uiSum = uiChecksum;
    size_t i = 0;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ && (defined(__GNUC__) || defined(__clang__))
    // XOR is the same on any grouping of the words: four independent 16-byte sums (one would wait on
    // itself every step), each loaded straight into a register of its own.
    typedef uint64_t Lanes __attribute__((vector_size(16)));
    Lanes a = {0, 0}, b = a, c = a, d = a;
    // Takes 64 bytes a round, 16 for each sum; fewer than 64 are left for the loops below. memcpy
    // is used because p need not be aligned.
    for (; i + 64 <= n; i += 64)
    {
        Lanes w, x, y, z;
        std::memcpy(&w, p + i, sizeof w);
        std::memcpy(&x, p + i + 16, sizeof x);
        std::memcpy(&y, p + i + 32, sizeof y);
        std::memcpy(&z, p + i + 48, sizeof z);
        a ^= w;
        b ^= x;
        c ^= y;
        d ^= z;
    }
    a ^= b ^ c ^ d;
    uint64_t ullPairs = a[0] ^ a[1];
    for (; i + 8 <= n; i += 8)
    {
        uint64_t ullWords;
        std::memcpy(&ullWords, p + i, sizeof ullWords);
        ullPairs ^= ullWords;
    }
    // Each 64-bit value holds two 32-bit words, so its halves are XORed into one:
    // 0x0000000300000005 gives 3 ^ 5 = 6.
    uiSum ^= static_cast<uint32_t>(ullPairs) ^ static_cast<uint32_t>(ullPairs >> 32);
#endif
    // After the wide loops at most one whole word is left here; where they are not compiled in,
    // this loop takes all the whole words.
    for (; i + 4 <= n; i += 4)
        uiSum ^= Get32(p + i);
    if (i < n)
    {
        // The missing bytes count as 0xFF: a tail of 0x01 0x02 becomes the word 0xFFFF0201.
        uint8_t last[4] = {0xFF, 0xFF, 0xFF, 0xFF};
        std::memcpy(last, p + i, n - i);
        uiSum ^= Get32(last);
    }
    uiChecksum = uiSum;
}
