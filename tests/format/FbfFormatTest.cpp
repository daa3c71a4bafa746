// FBF records: the packers put every field where the independent decoder looks for it, the header
// reader bounds what a file says, and the commands word, type codes and XOR follow the tables.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "FBF_Format.h"
#include "support/FbfDecoder.h"

namespace
{
// Bytes holds a packed file image, so two images compare byte for byte with a single EXPECT_EQ.
typedef std::vector<uint8_t> Bytes;

// Distinct values for every field, so a field written at a neighbour's offset shows.
struct Counter
{
    // Shared by the three generators below, so the order of calls fixes each value: Half() as the
    // first call gives 0x1101, and Word() as the fifth gives 0x15253545. Adding a call in the
    // middle shifts every later value, which is harmless because the tests compare against the
    // filled structs and not against literals.
    uint32_t n = 0;
    // The step changes all four bytes of the word at once, so a swapped byte order or a read
    // shifted by one field gives a different number.
    uint32_t Word() { return 0x10203040u + 0x01010101u * ++n; }
    uint16_t Half() { return static_cast<uint16_t>(0x1100 + ++n); }
    // Stays distinct only while n is below 192, after which 0x40 + n wraps in 8 bits. PackV11
    // draws its four bytes as calls 52 to 55, giving 0x74 to 0x77.
    uint8_t Byte() { return static_cast<uint8_t>(0x40 + ++n); }
};

// Draws eleven words from the caller's counter, so two calls in a row give records that share no
// value except the two zero fields.
image_struct MakeImage(Counter& c)
{
    image_struct r;
    r.Image_ID = c.Word();
    r.Image_In_TIM = c.Word();
    r.Flash_partition = c.Word();
    r.Flash_erase_size = c.Word();
    r.commands = c.Word();
    r.First_Sector = 0;   // no data: the reader's bounds stay out of the way
    r.length = 0;
    r.Flash_Start_Address = c.Word();
    r.Partner_Flash_Address = c.Word();
    r.Delta_Base_Size = c.Word();
    r.Delta_Base_Crc = c.Word();
    r.Reserved = c.Word();
    r.ChecksumFormatVersion2 = c.Word();
    return r;
}

// The version 10 record takes five words. The data position and length stay zero here too, so the
// reader has no image data to place inside the file.
image_struct_V10 MakeImageV10(Counter& c)
{
    image_struct_V10 r;
    r.flash_partition_size = c.Word();
    r.commands = c.Word();
    r.First_Sector = 0;
    r.length = 0;
    r.Flash_Start_Address = c.Word();
    r.Flash_block_size = c.Word();
    r.ChecksumFormatVersion2 = c.Word();
    return r;
}

// A template because the master headers of the two versions are separate types that use the same
// field names. The length of the offset table differs, so the caller passes it. The signature is
// not set here, although ExpectMaster still requires it in the packed bytes.
template <class Master>
void FillMaster(Master& m, Counter& c, uint16_t version, size_t offsets)
{
    std::memset(m.Reserved, 0, sizeof(m.Reserved));
    for (uint16_t& s : m.Spare_Area_Size)
        s = c.Half();
    m.Format_Version = version;
    m.Size_of_Block = 4096;
    m.Bytes_To_Program = c.Word();
    m.Bytes_To_Verify = c.Word();
    m.Number_of_Bytes_To_Erase = c.Word();
    m.Main_Commands = c.Word();
    m.nOfDevices = 1;
    m.DLerVersion = c.Word();
    // Clears the whole table. The callers then fill slots 0 and 1, and the remaining slots are
    // expected to decode as zero.
    for (size_t i = 0; i < offsets; ++i)
        m.DeviceHeaderOffsets[i] = 0;
}

// One device with two records, every field its own value, packed by the packers.
struct Packed
{
    Bytes bytes;
    fbfdecode::File decoded;
    // Empty when the decoder accepted the bytes. Tests must check it before they look at decoded.
    std::string decodeProblem;
};

// Fills m and d as outputs, so that the caller can compare them with what was decoded. The layout
// is the master at 0, the device header at 76 and the image records at 320 and 372. The counter
// starts from zero on each call, which makes the bytes the same on every run.
Packed PackV11(MasterBlockHeader& m, DeviceHeader& d)
{
    Counter c;
    FillMaster(m, c, FBF_FORMAT_VERSION_11, FBF_MAX_DEVICES);
    // 76 is where the master ends in this version: the offset table starts at byte 60 and has four
    // 4-byte slots.
    m.DeviceHeaderOffsets[0] = 76;
    // With one device, slot 1 holds the end of that device's records: 76 + 244 + 2 * 52 = 424.
    m.DeviceHeaderOffsets[1] = 76 + 244 + 2 * 52;
    // Resets the whole header first, so image slots beyond the two used below do not carry
    // leftovers from the caller's object.
    d = DeviceHeader();
    d.DeviceFlags = c.Word();
    d.ProcessorId = c.Word();
    d.FFOSType = c.Word();
    d.ABSystem = c.Word();
    d.DownloaderVersion = c.Word();
    d.EraseAll = c.Word();
    d.ResetBBT = c.Word();
    d.NandID = c.Word();
    d.NumberOfSkipBlocks = c.Word();
    for (uint32_t& s : d.SkipBlocks)
        s = c.Word();
    d.ProductionMode = c.Word();
    d.UEBootOption = c.Byte();
    d.PlatformId = c.Byte();
    d.BBCSPresent = c.Byte();
    d.CRCSPresent = c.Byte();
    d.nOfImages = 2;
    d.imageStruct[0] = MakeImage(c);
    d.imageStruct[1] = MakeImage(c);
    Packed p;
    // The block is zero-filled, so bytes that no packer writes have a known value when the round
    // trip compares the full 4096 bytes.
    p.bytes.assign(4096, 0);
    PackMasterBlockHeader(m, &p.bytes[0]);
    PackDeviceHeader(d, &p.bytes[76]);
    PackImageStruct(d.imageStruct[0], &p.bytes[76 + 244]);
    PackImageStruct(d.imageStruct[1], &p.bytes[76 + 244 + 52]);
    p.decodeProblem = fbfdecode::Read(p.bytes, p.decoded);
    return p;
}

// Version 10 counterpart of PackV11. Its image records are not members of the device header, so
// they come back through a separate vector. The master takes 100 bytes (60 plus ten 4-byte
// offsets), the device header 132 and each record 28, which puts the records at 232 and 260 and
// their end at 288.
Packed PackV10(MasterBlockHeaderV10& m, DeviceHeaderV10& d, std::vector<image_struct_V10>& images)
{
    Counter c;
    FillMaster(m, c, FBF_FORMAT_VERSION_10, FBF_MAX_DEVICES_V10);
    m.DeviceHeaderOffsets[0] = 100;
    m.DeviceHeaderOffsets[1] = 100 + 132 + 2 * 28;
    d = DeviceHeaderV10();
    d.DeviceFlags = c.Word();
    // A braced list evaluates its elements from left to right, so the counter values follow the
    // order of the section's fields.
    for (FbfSectionV10& s : d.Sections)
        s = {c.Word(), c.Word(), c.Word(), c.Word(), c.Word(), c.Word(), c.Word()};
    d.nOfImages = 2;
    d.FlashConvertType = c.Byte();
    images = {MakeImageV10(c), MakeImageV10(c)};
    Packed p;
    p.bytes.assign(4096, 0);
    PackMasterBlockHeaderV10(m, &p.bytes[0]);
    PackDeviceHeaderV10(d, &p.bytes[100]);
    PackImageStructV10(images[0], &p.bytes[100 + 132]);
    PackImageStructV10(images[1], &p.bytes[100 + 132 + 28]);
    p.decodeProblem = fbfdecode::Read(p.bytes, p.decoded);
    return p;
}

// Takes plain values instead of a master struct so that both versions can use it; n is the length
// of the version's offset table, 4 or 10. A failed ASSERT here leaves only this helper, and the
// calling test goes on.
void ExpectMaster(const fbfdecode::Master& got, const uint16_t* spare, uint32_t version, uint32_t program,
                  uint32_t verify, uint32_t erase, uint32_t commands, uint32_t dler, const uint32_t* offsets, size_t n)
{
    // The explicit length 12 takes in the terminating zero after the 11 characters, so a signature
    // stored without it fails.
    EXPECT_EQ(got.signature, std::string("Quintar_FBF", 12));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(got.spareAreaSize[i], spare[i]);
    EXPECT_EQ(got.formatVersion, version);
    EXPECT_EQ(got.sizeOfBlock, 4096u);
    EXPECT_EQ(got.bytesToProgram, program);
    EXPECT_EQ(got.bytesToVerify, verify);
    EXPECT_EQ(got.bytesToErase, erase);
    EXPECT_EQ(got.mainCommands, commands);
    EXPECT_EQ(got.nOfDevices, 1u);
    EXPECT_EQ(got.dlerVersion, dler);
    // Must stop on a mismatch, because the loop below indexes the decoded table up to n.
    ASSERT_EQ(got.deviceHeaderOffsets.size(), n);
    for (size_t i = 0; i < n; ++i)
        EXPECT_EQ(got.deviceHeaderOffsets[i], offsets[i]);
}

// Checks two directions. The independent decoder must find each packed value in its place, and
// then the production reader must rebuild structs that pack to identical bytes. A packer and
// reader sharing the same wrong offset would pass the second check, but the first would catch it.
TEST(FbfRecordsTest, Version11FieldsLandWhereTheDecoderReadsThemAndComeBack)
{
    MasterBlockHeader m;
    DeviceHeader d;
    const Packed p = PackV11(m, d);
    ASSERT_EQ(p.decodeProblem, "");
    const fbfdecode::File& f = p.decoded;
    ExpectMaster(f.master, m.Spare_Area_Size, 11, m.Bytes_To_Program, m.Bytes_To_Verify, m.Number_of_Bytes_To_Erase,
                 m.Main_Commands, m.DLerVersion, m.DeviceHeaderOffsets, 4);
    ASSERT_EQ(f.devices.size(), 1u);
    const fbfdecode::Device& dev = f.devices[0];
    EXPECT_EQ(dev.deviceFlags, d.DeviceFlags);
    EXPECT_EQ(dev.processorId, d.ProcessorId);
    EXPECT_EQ(dev.ffosType, d.FFOSType);
    EXPECT_EQ(dev.abSystem, d.ABSystem);
    EXPECT_EQ(dev.downloaderVersion, d.DownloaderVersion);
    EXPECT_EQ(dev.eraseAll, d.EraseAll);
    EXPECT_EQ(dev.resetBbt, d.ResetBBT);
    EXPECT_EQ(dev.nandId, d.NandID);
    EXPECT_EQ(dev.numberOfSkipBlocks, d.NumberOfSkipBlocks);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(dev.skipBlocks[i], d.SkipBlocks[i]) << i;
    EXPECT_EQ(dev.productionMode, d.ProductionMode);
    EXPECT_EQ(dev.ueBootOption, d.UEBootOption);
    EXPECT_EQ(dev.platformId, d.PlatformId);
    EXPECT_EQ(dev.bbcsPresent, d.BBCSPresent);
    EXPECT_EQ(dev.crcsPresent, d.CRCSPresent);
    ASSERT_EQ(dev.images.size(), 2u);
    for (int i = 0; i < 2; ++i)
    {
        const image_struct& r = d.imageStruct[i];
        const fbfdecode::Image& g = dev.images[i];
        EXPECT_EQ(g.imageId, r.Image_ID);
        EXPECT_EQ(g.imageInTim, r.Image_In_TIM);
        EXPECT_EQ(g.partition, r.Flash_partition);
        EXPECT_EQ(g.eraseSize, r.Flash_erase_size);
        EXPECT_EQ(g.commands, r.commands);
        EXPECT_EQ(g.firstSector, r.First_Sector);
        EXPECT_EQ(g.length, r.length);
        EXPECT_EQ(g.flashStartAddress, r.Flash_Start_Address);
        EXPECT_EQ(g.partnerAddress, r.Partner_Flash_Address);
        EXPECT_EQ(g.deltaBaseSize, r.Delta_Base_Size);
        EXPECT_EQ(g.deltaBaseCrc, r.Delta_Base_Crc);
        EXPECT_EQ(g.reserved, r.Reserved);
        EXPECT_EQ(g.checksum, r.ChecksumFormatVersion2);
    }

    // Read back and packed again: the same bytes.
    FbfHeaders h;
    std::string problem;
    // The buffer holds the whole file here, so the buffer size and the file size are the same
    // number.
    ASSERT_TRUE(ReadFbfHeaders(p.bytes.data(), p.bytes.size(), p.bytes.size(), h, problem)) << problem;
    ASSERT_EQ(h.FormatVersion, 11);
    ASSERT_EQ(h.Devices.size(), 1u);
    Bytes again(4096, 0);
    PackMasterBlockHeader(h.Master, &again[0]);
    PackDeviceHeader(h.Devices[0], &again[76]);
    // Goes through AppendImageStruct where PackV11 used PackImageStruct, so the final comparison
    // also proves that the two ways of writing a record agree.
    std::vector<uint8_t> records;
    AppendImageStruct(records, h.Devices[0].imageStruct[0]);
    AppendImageStruct(records, h.Devices[0].imageStruct[1]);
    std::copy(records.begin(), records.end(), again.begin() + 76 + 244);
    // Compares the complete block, so a stray write between or after the records fails as well as
    // a lost field.
    EXPECT_EQ(again, p.bytes);
}

// The same two directions for version 10, whose results the reader places in MasterV10, DevicesV10
// and ImagesV10, the last indexed by device and then by image.
TEST(FbfRecordsTest, Version10FieldsLandWhereTheDecoderReadsThemAndComeBack)
{
    MasterBlockHeaderV10 m;
    DeviceHeaderV10 d;
    std::vector<image_struct_V10> images;
    const Packed p = PackV10(m, d, images);
    ASSERT_EQ(p.decodeProblem, "");
    const fbfdecode::File& f = p.decoded;
    ExpectMaster(f.master, m.Spare_Area_Size, 10, m.Bytes_To_Program, m.Bytes_To_Verify, m.Number_of_Bytes_To_Erase,
                 m.Main_Commands, m.DLerVersion, m.DeviceHeaderOffsets, 10);
    ASSERT_EQ(f.devices.size(), 1u);
    const fbfdecode::Device& dev = f.devices[0];
    EXPECT_EQ(dev.deviceFlags, d.DeviceFlags);
    for (int s = 0; s < 3; ++s)
    {
        const FbfSectionV10& sec = d.Sections[s];
        // The decoder returns a section as seven unnamed words, so the fields are listed here in
        // their stored order to give each one an index.
        const uint32_t want[7] = {sec.Number_of_Blocks, sec.Block_Size,      sec.Start_Address, sec.Word3,
                                  sec.Reserved_Blocks,  sec.Spare_Area_Size, sec.Word6};
        for (int w = 0; w < 7; ++w)
            EXPECT_EQ(dev.sections[s][w], want[w]) << s << "/" << w;
    }
    EXPECT_EQ(dev.flashConvertType, d.FlashConvertType);
    ASSERT_EQ(dev.images.size(), 2u);
    for (int i = 0; i < 2; ++i)
    {
        // The decoder uses one image type for both versions and reports this version's
        // flash_partition_size under eraseSize.
        EXPECT_EQ(dev.images[i].eraseSize, images[i].flash_partition_size);
        EXPECT_EQ(dev.images[i].commands, images[i].commands);
        EXPECT_EQ(dev.images[i].flashStartAddress, images[i].Flash_Start_Address);
        EXPECT_EQ(dev.images[i].flashBlockSize, images[i].Flash_block_size);
        EXPECT_EQ(dev.images[i].checksum, images[i].ChecksumFormatVersion2);
    }

    FbfHeaders h;
    std::string problem;
    ASSERT_TRUE(ReadFbfHeaders(p.bytes.data(), p.bytes.size(), p.bytes.size(), h, problem)) << problem;
    ASSERT_EQ(h.FormatVersion, 10);
    ASSERT_EQ(h.DevicesV10.size(), 1u);
    Bytes again(4096, 0);
    PackMasterBlockHeaderV10(h.MasterV10, &again[0]);
    PackDeviceHeaderV10(h.DevicesV10[0], &again[100]);
    PackImageStructV10(h.ImagesV10[0][0], &again[100 + 132]);
    PackImageStructV10(h.ImagesV10[0][1], &again[100 + 132 + 28]);
    EXPECT_EQ(again, p.bytes);
}

// The offsets the download engine reads, checked on the raw bytes.
struct OffsetCase
{
    const char* name;
    // Selects which of the two packed buffers the case reads.
    uint16_t version;
    // Counted from the start of the file, so the cases add the device header's own offset:
    // PlatformId is at 76 + 229 = 305.
    size_t offset;
    int width;   // 1, 2 or 4 bytes
    // A function, so that a case can refer to a field of the filled header by name and have it
    // read when the case is checked.
    std::function<uint32_t()> want;
};

// Assembles a little-endian number without using the decoder or the reader: the bytes 0B 00 with
// width 2 give 11. The caller must keep o + width inside the buffer.
uint32_t RawAt(const Bytes& b, size_t o, int width)
{
    uint32_t v = 0;
    for (int i = 0; i < width; ++i)
        v |= uint32_t(b[o + i]) << (8 * i);
    return v;
}

// Pins absolute positions with literal numbers, so a layout change made in the packers and the
// decoder together still fails here.
TEST(FbfRecordsTest, NamedOffsetsOfBothVersions)
{
    MasterBlockHeader m;
    DeviceHeader d;
    const Bytes v11 = PackV11(m, d).bytes;
    MasterBlockHeaderV10 m10;
    DeviceHeaderV10 d10;
    std::vector<image_struct_V10> images;
    const Bytes v10 = PackV10(m10, d10, images).bytes;
    // The lambdas capture d and d10 by reference. Both are already filled by the pack calls above
    // and must outlive the loop below.
    const OffsetCase cases[] = {
        {"Format_Version", 11, 32, 2, [] { return 11u; }},
        {"DeviceHeaderOffsets", 11, 60, 4, [] { return 76u; }},
        {"EraseAll", 11, 76 + 68, 4, [&] { return d.EraseAll; }},
        {"SkipBlocks", 11, 76 + 96, 4, [&] { return d.SkipBlocks[0]; }},
        {"PlatformId", 11, 76 + 229, 1, [&] { return uint32_t(d.PlatformId); }},
        {"nOfImages", 11, 76 + 240, 4, [] { return 2u; }},
        {"Format_Version", 10, 32, 2, [] { return 10u; }},
        {"DeviceHeaderOffsets", 10, 60, 4, [] { return 100u; }},
        {"nOfImages", 10, 100 + 124, 1, [] { return 2u; }},
        {"FlashConvertType", 10, 100 + 130, 1, [&] { return uint32_t(d10.FlashConvertType); }},
        {"Reserved_Blocks", 10, 100 + 56, 4, [&] { return d10.Sections[0].Reserved_Blocks; }},
    };
    for (const OffsetCase& c : cases)
        EXPECT_EQ(RawAt(c.version == 11 ? v11 : v10, c.offset, c.width), c.want())
            << c.name << " of Format_Version " << c.version;
}

// A good one-device FBF with one 5000-byte image from block 1.
Bytes GoodFbf()
{
    // Three blocks: block 0 is zeroed for the headers, and blocks 1 and 2 stay 0xFF as image data.
    // The image covers bytes 4096 to 9095, well inside the 12288.
    Bytes b(4096 * 3, 0xFF);
    std::fill(b.begin(), b.begin() + 4096, 0);
    MasterBlockHeader m = {};
    m.Format_Version = 11;
    m.Size_of_Block = 4096;
    m.nOfDevices = 1;
    m.DLerVersion = 1;
    m.DeviceHeaderOffsets[0] = 76;
    // The end of the only device's records: 76 + 244 + 52 = 372.
    m.DeviceHeaderOffsets[1] = 372;
    PackMasterBlockHeader(m, &b[0]);
    DeviceHeader d = {};
    d.nOfImages = 1;
    PackDeviceHeader(d, &b[76]);
    image_struct r = {};
    r.First_Sector = 1;
    r.length = 5000;
    // 320 is 76 + 244, directly behind the device header. The damage cases below rely on this
    // position when they patch the record.
    PackImageStruct(r, &b[320]);
    return b;
}

// Patches a header field in place, low byte first: Set32(b, 52, 5) stores 05 00 00 00. It neither
// grows nor checks the buffer, so o + 4 must not exceed its size.
void Set32(Bytes& b, size_t o, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[o + i] = uint8_t(v >> (8 * i));
}

struct BadCase
{
    const char* name;
    // Applied to a fresh GoodFbf(), so the change made here is the only reason the reader has to
    // refuse the file.
    std::function<void(Bytes&)> damage;
    // A fragment that the reader's message must contain. It ties the refusal to the intended
    // check, since a file refused for some other reason would otherwise pass.
    const char* problem;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter. Without it
// a failure would print the raw bytes of the struct.
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class FbfHeaderReaderTest : public testing::TestWithParam<BadCase>
{
};

TEST(FbfHeaderReaderGoodTest, GoodFileReads)
{
    const Bytes b = GoodFbf();
    FbfHeaders h;
    std::string problem;
    ASSERT_TRUE(ReadFbfHeaders(b.data(), b.size(), b.size(), h, problem)) << problem;
    ASSERT_EQ(h.Devices.size(), 1u);
    EXPECT_EQ(h.Devices[0].imageStruct[0].length, 5000u);
    // One byte less and the record's data no longer fits.
    EXPECT_FALSE(ReadFbfHeaders(b.data(), b.size(), 4096 + 4999, h, problem));
}

TEST_P(FbfHeaderReaderTest, RefusesWhatDoesNotFit)
{
    Bytes b = GoodFbf();
    GetParam().damage(b);
    FbfHeaders h;
    std::string problem;
    EXPECT_FALSE(ReadFbfHeaders(b.data(), b.size(), b.size(), h, problem));
    EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
}

// The numbers sit just past a limit. Sector 3 starts at 3 * 4096 = 12288, exactly the end of the
// file. Sector 0x100000 times 4096 is 2^32, which would become 0 in 32 bits and look valid, so the
// reader has to compute it wider. A device header at 3996 would end at 4240, beyond the first
// block though still within the file.
INSTANTIATE_TEST_SUITE_P(
    Damaged, FbfHeaderReaderTest,
    testing::Values(
        BadCase{"ShortHeader", [](Bytes& b) { b.resize(50); }, "cut short"},
        BadCase{"ShortMasterOfItsVersion", [](Bytes& b) { b.resize(70); }, "the master header is cut short"},
        BadCase{"SignatureWithoutItsZero", [](Bytes& b) { b[11] = 'X'; }, "signature"},
        BadCase{"BadSignature", [](Bytes& b) { b[0] = 'q'; }, "signature"},
        BadCase{"UnknownVersion", [](Bytes& b) { b[32] = 12; }, "Format_Version 12"},
        BadCase{"FiveDevices", [](Bytes& b) { Set32(b, 52, 5); }, "nOfDevices 5 is over 4"},
        BadCase{"ElevenDevicesInVersion10",
                [](Bytes& b) {
                    // The version byte changes first because the limit depends on it: eleven
                    // devices must be measured against version 10's ten, not version 11's four.
                    b[32] = 10;
                    Set32(b, 52, 11);
                },
                "nOfDevices 11 is over 10"},
        BadCase{"OffsetPastTheEnd", [](Bytes& b) { Set32(b, 60, 0xFFFFFF00); }, "device header 0 at offset"},
        BadCase{"OffsetInsideTheMaster", [](Bytes& b) { Set32(b, 60, 8); }, "device header 0 at offset 8"},
        BadCase{"OffsetLeavingNoRoomForTheDevice", [](Bytes& b) { Set32(b, 60, 4096 - 100); }, "device header 0"},
        BadCase{"ThirtyOneImages", [](Bytes& b) { Set32(b, 76 + 240, 31); }, "nOfImages 31"},
        BadCase{"DataPastTheEnd", [](Bytes& b) { Set32(b, 320 + 20, 3); }, "points past the end"},
        BadCase{"SectorTimesBlockWraps32Bits", [](Bytes& b) { Set32(b, 320 + 20, 0x100000); }, "points past the end"}),
    [](const testing::TestParamInfo<BadCase>& info) { return std::string(info.param.name); });

// Each code is a multiple of 0x10, which leaves the low four bits of the commands word free.
// Unknown text gives 0, the same as RAW: wrong case, a trailing space and the empty string all end
// there without an error.
TEST(FbfCommandsTest, TypeCodesAreExactAndCaseSensitive)
{
    const struct
    {
        const char* text;
        uint32_t code;
    } rows[] = {{"RAW", 0x00},        {"yaffs", 0x00},      {"", 0x00},          {"MXZ", 0x10},
                {"YAFFS", 0x20},      {"YAFFS ", 0x00},     {"UBIFS", 0x30},     {"JFFS2", 0x40},
                {"RND", 0x50},        {"SPARSE", 0x60},     {"LZMA", 0x70},      {"LZMA2", 0x80},
                {"YAFFS_LZMA", 0x90}, {"UBIFS_LZMA", 0xA0}, {"JFFS2_LZMA", 0xB0}, {"RAW_LZMA", 0xC0},
                {"IMG_LZMA", 0xD0},   {"SQUASHFS", 0xE0},   {"IMG_MXZ", 0xF0}};
    for (const auto& row : rows)
        EXPECT_EQ(GetFbfImageTypeCode(std::string(row.text)), row.code) << '"' << row.text << '"';
    // A null name is accepted and gets the same 0 as an unknown one.
    EXPECT_EQ(GetFbfImageTypeCode(static_cast<const char*>(nullptr)), 0u);
}

// The word is the type code combined with low command bits: SQUASHFS gives 0xE0 | 3 = 0xE3, while
// the erase-only image gives 0x10 | 2 = 0x12. Version 10 also puts its second argument in the top
// byte, so 254 becomes 0xFE000003, but 255 leaves that byte zero.
TEST(FbfCommandsTest, CommandWordsOfBothVersions)
{
    EXPECT_EQ(FbfImageCommands("RAW", 0x54494D48), 0x3u);
    EXPECT_EQ(FbfImageCommands("SQUASHFS", 0x54494D48), 0xE3u);
    EXPECT_EQ(FbfImageCommands("MXZ", 0x464F5456), 0x12u);   // "FOTV": erase only
    EXPECT_EQ(FBF_COMMANDS_ERASE_ONLY, 2u);
    EXPECT_EQ(FbfImageCommandsV10("YAFFS", 0), 0x23u);
    EXPECT_EQ(FbfImageCommandsV10("YAFFS", 1), 0x01000023u);
    EXPECT_EQ(FbfImageCommandsV10("RAW", 254), 0xFE000003u);
    EXPECT_EQ(FbfImageCommandsV10("RAW", 255), 0x3u);
    // Going back to the type code must drop both the top byte and the low command bits.
    EXPECT_EQ(FbfTypeCodeOfCommands(0xFE0000E3u), 0xE0u);
}

TEST(FbfChecksumTest, PartialLastWordIsCompletedWithFF)
{
    const uint8_t six[] = {1, 2, 3, 4, 5, 6};
    uint32_t x = 0;
    FbfXorWords(six, sizeof(six), x);
    // The second word has only the bytes 05 06, which are completed to 0xFFFF0605, so the result
    // is 0xFBFC0404.
    EXPECT_EQ(x, 0x04030201u ^ 0xFFFF0605u);
    // A nonzero start value shows that the function continues from the sum passed in and does not
    // reset it.
    uint32_t y = 0x11111111;
    FbfXorWords(six, 4, y);
    EXPECT_EQ(y, 0x11111111u ^ 0x04030201u);
    // Block counts round up: 4097 bytes need a second block, and zero bytes need none.
    EXPECT_EQ(FbfBlockCount(0, 4096), 0u);
    EXPECT_EQ(FbfBlockCount(4096, 4096), 1u);
    EXPECT_EQ(FbfBlockCount(4097, 4096), 2u);
}

// The sum of one byte at a time, as the format states it: little-endian words, a final partial word
// completed with 0xFF.
uint32_t WordByWordSum(const uint8_t* p, size_t n, uint32_t uiSeed)
{
    for (size_t i = 0; i < n; i += 4)
    {
        uint32_t uiWord = 0;
        // The cast to 32 unsigned bits comes before the shift, because 0xFF shifted by 24 does not
        // fit a signed int. Positions past n contribute 0xFF, and a length of zero returns the
        // seed unchanged.
        for (size_t k = 0; k < 4; ++k)
            uiWord |= static_cast<uint32_t>(i + k < n ? p[i + k] : 0xFF) << (8 * k);
        uiSeed ^= uiWord;
    }
    return uiSeed;
}

// Every length and start offset against a word-at-a-time sum, the seed carried in: past several steps
// of the widest loop, so that each of its tails (16-, 8- and 4-byte words, a partial word) is reached
// from every alignment.
TEST(FbfChecksumTest, AnyLengthAndAlignmentMatchesWordByWordSum)
{
    // The 16 extra bytes leave at least 300 bytes to sum from every start offset; start 15 still
    // reaches length 301.
    uint8_t bytes[16 + 300];
    for (size_t i = 0; i < sizeof bytes; ++i)
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    for (size_t nStart = 0; nStart < 16; ++nStart)
        for (size_t n = 0; n + nStart <= sizeof bytes; ++n)
        {
            uint32_t uiSum = 0xA5A55A5A;
            FbfXorWords(bytes + nStart, n, uiSum);
            ASSERT_EQ(uiSum, WordByWordSum(bytes + nStart, n, 0xA5A55A5A)) << "start " << nStart << ", length " << n;
        }
}

// Pieces of whole words (the writer's 1 MiB and smaller ones off the widest loop's step), summed in
// turn with the seed carried, give the sum of the whole; so does a start off every word.
TEST(FbfChecksumTest, LargePiecesInTurnGiveTheSumOfTheWhole)
{
    // The size is 1052652, a multiple of 4, so the whole has no partial word. With 1 MiB pieces
    // the second call gets the remaining 4076 bytes.
    std::vector<uint8_t> bytes((1u << 20) + 4 * 1000 + 64 + 12);
    // A fixed seed gives the same data on every run. The top byte of the state is taken because
    // the low bits of such a generator repeat after short periods.
    uint32_t uiState = 0x12345678;
    for (uint8_t& b : bytes)
    {
        uiState = uiState * 1103515245u + 12345u;
        b = static_cast<uint8_t>(uiState >> 24);
    }
    const uint32_t uiWhole = WordByWordSum(bytes.data(), bytes.size(), 0);
    // Each piece size must be a multiple of 4. Any other size would end a piece in mid-word, where
    // the 0xFF completion would enter the sum and shift all later words.
    for (const size_t nPiece : {size_t{1} << 20, size_t{4096}, size_t{1000}, size_t{68}})
    {
        uint32_t uiSum = 0;
        for (size_t i = 0; i < bytes.size(); i += nPiece)
            FbfXorWords(bytes.data() + i, std::min(nPiece, bytes.size() - i), uiSum);
        EXPECT_EQ(uiSum, uiWhole) << "pieces of " << nPiece;
    }
    // Starting one byte in moves every word off its natural alignment and leaves 1052651 bytes, so
    // the sum also ends in a partial word of three bytes.
    uint32_t uiOne = 0;
    FbfXorWords(bytes.data() + 1, bytes.size() - 1, uiOne);
    EXPECT_EQ(uiOne, WordByWordSum(bytes.data() + 1, bytes.size() - 1, 0));
}

}  // namespace
