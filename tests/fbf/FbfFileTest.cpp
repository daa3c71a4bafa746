// The FBF writer: block 0, the data in blocks, tags, platform codes, the block-0 limit, sharing of
// images between FBF files of one container, and the dump of an FBF file.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <list>
#include <string>

#include "BinFile.h"
#include "FbfFile.h"
#include "FbfTestSupport.h"
#include "support/FlashTestSupport.h"
#include "FlasherBinary.h"
#include "ZUVQEXexception.h"
#include "support/CaseNames.h"
#include "support/FbfDecoder.h"

namespace
{
using namespace flashtest;
using fbftest::EntryBytes;
using fbftest::ImageSet;

// A version 11 FBF is built from this text. The tests expect values that go with it: 4096-byte
// blocks like Flash_Block_Size 0x1000, and platform code 15, which the table below gives for
// QZ3440 with smallBlock false.
const char* kBlf11 =
    "[BLF_Version]\nBlf_Version_Number = V2.0.0\n"
    "[Flash_Properties]\nFlash_Family = SPI-NOR\nFlash_Block_Size = 0x1000\nSpare_Area_Size = 0x0\n"
    "[TIM_Configuration]\nProcessor_Type = QZ3440\nFFOS_Type = ANDROID\n";

// Gives each test its own BLF file and its own open container, so slots filled by one test cannot
// influence what another test shares or stores. Make() is the common road through the writer.
// Tests that need a failure in the middle of that road call the steps themselves.
class FbfFileTest : public ScratchFolder
{
protected:
    void SetUp() override
    {
        m_strBlf = m_Scratch.Write("fbf.blf", Text(kBlf11));
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a
        // container that did not open.
        ASSERT_EQ(m_Container.Open("wb+", m_Dir.c_str()), 1);
    }
    static Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

    // Builds, writes and dumps one FBF of the images into entry name; the decoded file.
    fbfdecode::File Make(ImageSet& images, const std::string& name, const std::string& tag = "", int slot = 0,
                         Bytes* pBytes = nullptr)
    {
        // The writer is used in a fixed order: BuildFbfDevices prepares the devices and readers,
        // WriteFbf lays out the file from them, and DumpToFbfFile puts the result into the
        // container. NotReadyWriterReturnsZero shows that WriteFbf returns 0 when the first step
        // is left out.
        CFBF_File fbf(m_strBlf, FBF_MODE_READ_IMAGES, 0, false);
        std::list<CFlasherBinary*> readers;
        // EXPECT is used throughout this helper because the ASSERT macros return from the function
        // without a value and so compile only in void functions. After a failure the helper runs
        // on, and later messages may be consequences of the first.
        EXPECT_TRUE(fbf.BuildFbfDevices(&readers, images.list, {}, 0, 0, 0, 0));
        EXPECT_NE(fbf.WriteFbf(&readers, 0x1), 0u);
        fbf.DumpToFbfFile(m_Container, name, tag, static_cast<uint32_t>(slot));
        Bytes b = EntryBytes(m_Container, name);
        // Only a tag of exactly four characters is expected in front of the FBF. It is cut off
        // here so that the decoder, and every offset a test uses, counts from the first byte of
        // the FBF itself.
        if (tag.size() == 4)
        {
            EXPECT_EQ(std::string(b.begin(), b.begin() + 4), tag);
            b.erase(b.begin(), b.begin() + 4);
        }
        fbfdecode::File f;
        // The decoder returns its complaint as text, so an empty string means the file was read
        // without a problem.
        EXPECT_EQ(fbfdecode::Read(b, f), "");
        // The caller receives the bytes without the tag. A test that wants the tagged form reads
        // the container entry again or puts the tag back.
        if (pBytes != nullptr)
            *pBytes = b;
        return f;
    }

    std::string m_strBlf;
    CBinFile m_Container;
};

TEST_F(FbfFileTest, FiveThousandByteImageFillsTwoBlocksAfterBlockZero)
{
    const Bytes a = Pattern(5000, 3);
    ImageSet images;
    images.Add("OSLO", WriteFile("a.bin", a), 5000, "0x40000");
    Bytes b;
    const fbfdecode::File f = Make(images, "/t/one_h.bin", "", 0, &b);
    // Block 0 takes 4096 bytes and 5000 bytes of data need two more blocks, which gives 12288 in
    // all.
    ASSERT_EQ(b.size(), 3u * 4096);
    EXPECT_EQ(f.master.formatVersion, 11u);
    EXPECT_EQ(f.master.sizeOfBlock, 4096u);
    EXPECT_EQ(f.master.nOfDevices, 1u);
    EXPECT_EQ(f.master.dlerVersion, 1u);
    EXPECT_EQ(f.master.mainCommands, 1u);
    // The first device starts right after the 76-byte master header. Its header takes 244 bytes
    // and its one image record 52, so the next free offset is 76 + 244 + 52 = 372. The unused
    // entries stay 0.
    EXPECT_EQ(f.master.deviceHeaderOffsets, (std::vector<uint32_t>{76, 372, 0, 0}));
    EXPECT_EQ(f.master.bytesToProgram, 5000u);
    EXPECT_EQ(f.master.bytesToVerify, 5000u);
    EXPECT_EQ(f.master.bytesToErase, 5000u);
    ASSERT_EQ(f.devices.size(), 1u);
    const fbfdecode::Device& d = f.devices[0];
    EXPECT_EQ(d.platformId, 15u);
    EXPECT_EQ(d.ffosType, 4u);
    EXPECT_EQ(d.downloaderVersion, 0x35303032u);
    ASSERT_EQ(d.images.size(), 1u);
    const fbfdecode::Image& r = d.images[0];
    EXPECT_EQ(r.firstSector, 1u);
    EXPECT_EQ(r.length, 5000u);
    EXPECT_EQ(r.commands, 3u);
    EXPECT_EQ(r.flashStartAddress, 0x40000u);
    // The identifier is the four letters of "OSLO" as ASCII codes with the first letter in the
    // highest byte: 4F 53 4C 4F.
    EXPECT_EQ(r.imageId, 0x4F534C4Fu);
    EXPECT_EQ(r.partnerAddress, 0xFFFFFFFFu);
    EXPECT_EQ(r.checksum, fbfdecode::Xor(a));
    EXPECT_EQ(fbfdecode::DataOf(b, f, r), a);
    // The two data blocks hold 8192 bytes, so 8192 - 5000 = 3192 bytes remain after the image.
    // They must be 0xFF.
    EXPECT_EQ(Bytes(b.begin() + 4096 + 5000, b.end()), Bytes(3192, 0xFF));
    // Unused room in block 0 is filled with zeros, unlike the 0xFF fill of the data blocks. The
    // used part ends at 372, as worked out from the offsets above.
    EXPECT_EQ(Bytes(b.begin() + 372, b.begin() + 4096), Bytes(4096 - 372, 0));
}

TEST_F(FbfFileTest, ImagesAreWrittenInReverseListOrder)
{
    // The sizes are chosen around the block and word limits: 4097 is one byte over a block, and 10
    // and 4097 are not multiples of 4, so their lengths are rounded to 12 and 4100.
    const Bytes a = Pattern(10, 1), bb = Pattern(4097, 2), c = Pattern(100, 3);
    ImageSet images;
    images.Add("AAAA", WriteFile("a.bin", a), 10, "0x10000");
    images.Add("BBBB", WriteFile("b.bin", bb), 4097, "0x20000");
    images.Add("CCCC", WriteFile("c.bin", c), 100, "0x30000");
    Bytes b;
    const fbfdecode::File f = Make(images, "/t/abc_h.bin", "", 0, &b);
    ASSERT_EQ(f.devices.at(0).images.size(), 3u);
    const std::vector<Bytes> expected{c, bb, a};
    // Traced in writing order: the 100-byte image takes block 1, the 4097-byte image takes blocks
    // 2 and 3, and the 10-byte image starts at block 4. With block 0 that makes five blocks.
    const std::vector<uint32_t> sectors{1, 2, 4};
    for (size_t i = 0; i < 3; ++i)
    {
        const fbfdecode::Image& r = f.devices[0].images[i];
        EXPECT_EQ(r.firstSector, sectors[i]) << i;
        // Lengths are rounded up to 4 in this format; the padding reads as 0xFF.
        Bytes want = expected[i];
        want.resize((want.size() + 3) / 4 * 4, 0xFF);
        EXPECT_EQ(fbfdecode::DataOf(b, f, r), want) << i;
        // The checksum is compared with the one over the original bytes, before the 0xFF padding
        // is added to the expected data.
        EXPECT_EQ(r.checksum, fbfdecode::Xor(expected[i])) << i;
    }
    EXPECT_EQ(b.size(), 5u * 4096);
}

TEST_F(FbfFileTest, TagOfFourCharactersPrecedesTheFbf)
{
    ImageSet images;
    images.Add("OSLO", WriteFile("a.bin", Pattern(100)), 100, "0x40000");
    Bytes b;
    Make(images, "/t/tag_h.bin", "FBF0", 0, &b);
    const Bytes all = EntryBytes(m_Container, "/t/tag_h.bin");
    ASSERT_EQ(all.size(), b.size() + 4);
    // A marker of the first device is found at DeviceHeaderOffsets[0] + 4 of the entry.
    EXPECT_EQ(fbfdecode::U32(all, 4 + 60), 76u);
    EXPECT_EQ(fbfdecode::U32(all, 76 + 4 + 240), 1u);   // nOfImages of the first device
    // Tags of three and five characters, one either side of the accepted length, must leave no
    // trace: the entry starts directly with the signature.
    for (const std::string tag : {"FBF", "FBF01"})
    {
        const std::string name = "/t/x" + tag + "_h.bin";
        Make(images, name, tag);
        const Bytes e = EntryBytes(m_Container, name);
        EXPECT_EQ(std::string(e.begin(), e.begin() + 11), "Quintar_FBF") << tag;
    }
}

TEST_F(FbfFileTest, EmptyListGivesOneBlockAndNonzeroResult)
{
    CFBF_File fbf(m_strBlf, FBF_MODE_READ_IMAGES, 0, false);
    std::list<CFlasherBinary*> readers;
    // An empty image list is valid input. It still yields one device, whose header says 0 images,
    // and a file that consists of block 0 alone.
    ASSERT_TRUE(fbf.BuildFbfDevices(&readers, {}, {}, 0, 0, 0, 0));
    EXPECT_NE(fbf.WriteFbf(&readers, 0), 0u);
    fbf.DumpToFbfFile(m_Container, "/t/empty_h.bin", "", 0);
    const Bytes b = EntryBytes(m_Container, "/t/empty_h.bin");
    ASSERT_EQ(b.size(), 4096u);
    fbfdecode::File f;
    ASSERT_EQ(fbfdecode::Read(b, f), "");
    EXPECT_EQ(f.devices.at(0).nOfImages, 0u);
}

TEST_F(FbfFileTest, NotReadyWriterReturnsZero)
{
    CFBF_File fbf(m_strBlf, FBF_MODE_READ_IMAGES, 0, false);
    std::list<CFlasherBinary*> readers;
    // No BuildFbfDevices call has come before, so both writers must report 0 rather than throw.
    // The legacy call also gets a null reader list in that state.
    EXPECT_EQ(fbf.WriteFbf(&readers, 0), 0u);
    EXPECT_EQ(fbf.WriteFbfLegacy(nullptr, 0), 0u);
}

TEST_F(FbfFileTest, BlockZeroHoldsSeventyTwoRecordsNotSeventyThree)
{
    const std::string path = WriteFile("one.bin", Pattern(8));
    // The limit follows from the sizes in block 0: 76 + 244 + 72 * 52 = 4064 bytes fit into 4096,
    // while a 73rd record would bring the sum to 4116.
    for (const size_t n : {size_t(72), size_t(73)})
    {
        ImageSet images;
        // The identifiers run from IM10 upwards and stay four characters long because i % 90 keeps
        // the number at two digits. The address digits are counted in decimal but read after "0x",
        // so neighbours such as 0x100000 and 0x100010 lie at least 16 bytes apart and the 8-byte
        // images do not overlap.
        for (size_t i = 0; i < n; ++i)
            images.Add("IM" + std::to_string(10 + i % 90), path, 8, "0x" + std::to_string(100000 + 10 * i));
        CFBF_File fbf(m_strBlf, FBF_MODE_READ_IMAGES, 0, false);
        std::list<CFlasherBinary*> readers;
        ASSERT_TRUE(fbf.BuildFbfDevices(&readers, images.list, {}, 0, 0, 0, 0));
        if (n == 72)
        {
            EXPECT_NE(fbf.WriteFbf(&readers, 0), 0u);
            continue;
        }
        try
        {
            fbf.WriteFbf(&readers, 0);
            ADD_FAILURE() << "73 records accepted";
        }
        catch (const CZUVQEXexception& e)
        {
            // The message must name the number of records that was asked for, so that the user can
            // see by how much the list is too long.
            EXPECT_NE(e.GetMessage().find("73"), std::string::npos) << e.GetMessage();
        }
        // A refused write also takes the writer out of its ready state, so the half-finished
        // result cannot be mistaken for a usable one.
        EXPECT_FALSE(fbf.IsReady());
    }
}

// Block 0 holds 72 records (the web upgrade's bound), a download road's device 30: its device header's
// room, which every reader of such a file takes.
TEST_F(FbfFileTest, ADownloadDeviceHoldsThirtyRecordsNotThirtyOne)
{
    const std::string path = WriteFile("one.bin", Pattern(8));
    for (const size_t n : {size_t(30), size_t(31), size_t(72)})
    {
        SCOPED_TRACE(n);
        ImageSet images;
        for (size_t i = 0; i < n; ++i)
            images.Add("IM" + std::to_string(10 + i % 90), path, 8, "0x" + std::to_string(100000 + 10 * i));
        CFBF_File fbf(m_strBlf, FBF_MODE_READ_IMAGES, 0, false);
        std::list<CFlasherBinary*> readers;
        ASSERT_TRUE(fbf.BuildFbfDevices(&readers, images.list, {}, 0, 0, 0, 0));
        // WriteFbf succeeds for 31 and 72 records too, because it checks the room in block 0. The
        // limit of 30 for one device is a separate check, which a caller on the download road has
        // to make through RequireDeviceRecordsFit after the write.
        ASSERT_NE(fbf.WriteFbf(&readers, 0), 0u);
        if (n == 30)
        {
            EXPECT_NO_THROW(fbf.RequireDeviceRecordsFit());
            continue;
        }
        try
        {
            fbf.RequireDeviceRecordsFit();
            ADD_FAILURE() << n << " records accepted";
        }
        catch (const CZUVQEXexception& e)
        {
            EXPECT_EQ(e.GetMessage(), "Device 0 of the FBF would hold " + std::to_string(n) +
                                          " image records: its device header holds at most 30.");
        }
    }
}

// One row of the platform table. The name becomes part of what the test run prints, and a negative
// code stands for an expected exception instead of a return value.
struct PlatformCase
{
    const char* name;
    const char* type;
    bool smallBlock;
    int code;   // -1: "unknown platform"
};
std::string NameOf(const PlatformCase& c) { return c.name; }
// gtest finds this function by argument-dependent lookup and prints the row's name in failure
// messages. Without it, gtest would fall back to a dump of the struct's raw bytes.
void PrintTo(const PlatformCase& c, std::ostream* os) { *os << NameOf(c); }

class PlatformCodeTest : public testing::TestWithParam<PlatformCase>
{
};

TEST_P(PlatformCodeTest, FromProcessorType)
{
    const PlatformCase& c = GetParam();
    if (c.code < 0)
    {
        try
        {
            CFBF_File::PlatformCode(c.type, c.smallBlock);
            ADD_FAILURE() << "no throw";
        }
        catch (const CZUVQEXexception& e)
        {
            EXPECT_EQ(e.GetMessage(), "unknown platform");
        }
        return;
    }
    EXPECT_EQ(CFBF_File::PlatformCode(c.type, c.smallBlock), c.code);
}

// The rows show that smallBlock changes the result: QZ3440 gives 15 without it and 6 with it. An
// unknown type throws without smallBlock but gives 6 with it, and the match is case-sensitive,
// since "qz72x" is unknown while "QZ72X" gives 1.
INSTANTIATE_TEST_SUITE_P(
    Table, PlatformCodeTest,
    testing::Values(PlatformCase{"QZ3440", "QZ3440", false, 15}, PlatformCase{"QZ3440SmallBlock", "QZ3440", true, 6},
                    PlatformCase{"QZ620SmallBlock", "QZ620", true, 2}, PlatformCase{"VEK1234", "VEK1234", false, 15},
                    PlatformCase{"QZ3540_A0", "QZ3540_A0", false, 14}, PlatformCase{"QZ72X", "QZ72X", false, 1},
                    PlatformCase{"LowerCaseQz72x", "qz72x", false, -1},
                    PlatformCase{"UnknownSmallBlock", "whatever", true, 6}),
    test_support::CaseNamer());

TEST(PlatformCodeLegacyTest, OnlyTheQz72xFamilyIsOne)
{
    // The legacy lookup accepts the family with either case of the last letter and with a stepping
    // suffix. Other types give 255 here, where PlatformCode would return a code of its own or
    // throw.
    EXPECT_EQ(CFBF_File::PlatformCodeLegacy("QZ72x_B0"), 1);
    EXPECT_EQ(CFBF_File::PlatformCodeLegacy("QZ72X"), 1);
    EXPECT_EQ(CFBF_File::PlatformCodeLegacy("QZ3440"), 255);
}

TEST_F(FbfFileTest, EqualImagesAtOneSlotAreStoredOnce)
{
    const Bytes a = Pattern(6000, 7), c = Pattern(300, 8);
    ImageSet images;
    images.Add("AAAA", WriteFile("a.bin", a), 6000, "0x10000");
    images.Add("CCCC", WriteFile("c.bin", c), 300, "0x30000");
    Bytes first, second;
    // Both calls pass slot 3, the place under which the container looks for image data it can
    // share. The first call stores a header block, one block for the 300-byte image and two for
    // the 6000-byte image.
    const fbfdecode::File f1 = Make(images, "/t/s1_h.bin", "", 3, &first);
    const uint32_t lengthAfterFirst = static_cast<uint32_t>(std::filesystem::file_size(m_Container.GetPath()));
    const fbfdecode::File f2 = Make(images, "/t/s2_h.bin", "", 3, &second);
    const uint32_t lengthAfterSecond = static_cast<uint32_t>(std::filesystem::file_size(m_Container.GetPath()));
    // Sharing must not show to a reader: the second entry reads back as the same bytes, although
    // its data blocks were not stored again.
    EXPECT_EQ(first, second);
    // The second FBF adds its header block only.
    EXPECT_EQ(lengthAfterSecond - lengthAfterFirst, 4096u);
    // The image at index 1 is the 6000-byte one, since records stand in reverse list order.
    // Reading it through the second entry proves that the shared blocks are reached from there.
    EXPECT_EQ(fbfdecode::DataOf(second, f2, f2.devices[0].images[1]), a);
}

TEST_F(FbfFileTest, DifferentImagesAtOneSlotEachKeepTheirOwnBytes)
{
    // Images of 6000 and 5000 bytes both fill two blocks, and both sets use the same identifier
    // and address. Only a comparison of the contents can tell them apart, so sharing by block
    // count or by name would return the wrong bytes here.
    const Bytes a = Pattern(6000, 7), a2 = Pattern(5000, 9);
    ImageSet one, two;
    one.Add("AAAA", WriteFile("a.bin", a), 6000, "0x10000");
    two.Add("AAAA", WriteFile("a2.bin", a2), 5000, "0x10000");
    Bytes b1, b2;
    const fbfdecode::File f1 = Make(one, "/t/d1_h.bin", "", 4, &b1);
    const fbfdecode::File f2 = Make(two, "/t/d2_h.bin", "", 4, &b2);
    EXPECT_EQ(fbfdecode::DataOf(b1, f1, f1.devices[0].images[0]), a);
    EXPECT_EQ(fbfdecode::DataOf(b2, f2, f2.devices[0].images[0]), a2);
    EXPECT_EQ(f2.devices[0].images[0].checksum, fbfdecode::Xor(a2));
    // Again the first set: it still equals the slot owner's run.
    Bytes b3;
    Make(one, "/t/d3_h.bin", "", 4, &b3);
    EXPECT_EQ(b3, b1);
}

TEST_F(FbfFileTest, DumpPrintsAndExtractsWhatTheDecoderReads)
{
    const Bytes a = Pattern(5000, 3), c = Pattern(12, 4);
    ImageSet images;
    images.Add("AAAA", WriteFile("a.bin", a), 5000, "0x10000");
    // The partition number shows up in the name of the extracted file: this image ends in
    // "_0x00030000_2.bin", while the first one, which sets no partition, gets the address alone.
    images.Add("CCCC", WriteFile("c.bin", c), 12, "0x30000").SetPartitionNumber(2);
    Bytes b;
    Make(images, "/t/dump_h.bin", "", 0, &b);
    const std::string fbfPath = WriteFile("dump.fbf", b);
    testing::internal::CaptureStdout();
    const bool ok = CFBF_File::DumpFbfFile(fbfPath);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << out;
    EXPECT_NE(out.find("MasterBlockHeader.Format_Version=11\n"), std::string::npos);
    // The total covers both images: 5000 + 12 = 5012, which is 0x1394.
    EXPECT_NE(out.find("MasterBlockHeader.Bytes_To_Program=0x00001394\n"), std::string::npos);
    EXPECT_NE(out.find("DeviceHeader[0].nOfImages=0x00000002\n"), std::string::npos);
    // Record 0 is the 12-byte image in block 1, because the list is written in reverse. Record 1
    // is therefore the 5000-byte image, starting at block 2.
    EXPECT_NE(out.find("image_struct[1].First_Sector=0x00000002\n"), std::string::npos);
    EXPECT_EQ(ReadFile(fbfPath + "_0x00030000_2.bin"), c);
    EXPECT_EQ(ReadFile(fbfPath + "_0x00010000.bin"), a);
}

TEST_F(FbfFileTest, DumpRefusesCraftedFiles)
{
    ImageSet images;
    images.Add("AAAA", WriteFile("a.bin", Pattern(5000)), 5000, "0x10000");
    Bytes good;
    Make(images, "/t/craft_h.bin", "", 0, &good);
    // Each row overwrites one 32-bit field of a good file: the start of the signature, the device
    // count at 52, the first device offset at 60, or the first sector of the first record at 76 +
    // 244 + 20 = 340. The good file has three blocks, so sector 9 would begin at 36864, far beyond
    // its 12288 bytes.
    struct Craft
    {
        const char* name;
        size_t offset;
        uint32_t value;
    } crafts[] = {{"bad-signature", 0, 0x51554958},
                  {"five-devices", 52, 5},
                  {"device-offset-past-end", 60, 0x100000},
                  {"first-sector-past-end", 76 + 244 + 20, 9}};
    for (const Craft& c : crafts)
    {
        // Every row starts from a fresh copy, so a refusal can be traced to the one field that was
        // changed.
        Bytes b = good;
        for (int k = 0; k < 4; ++k)
            b[c.offset + k] = static_cast<uint8_t>(c.value >> (8 * k));
        const std::string path = WriteFile(std::string(c.name) + ".fbf", b);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(CFBF_File::DumpFbfFile(path)) << c.name;
        // The captured text is not needed, but the capture has to be ended: gtest allows one
        // stdout capture at a time, and the next round starts another.
        testing::internal::GetCapturedStdout();
        // A refusal must come before extraction, so the file that the good input would produce
        // must not exist.
        EXPECT_FALSE(std::filesystem::exists(path + "_0x00010000.bin")) << c.name;
    }
}

TEST_F(FbfFileTest, LegacySectorSizeMustBeSixteenBitsAndNonzero)
{
    const std::string base = "[Flash_Properties]\nStart_Address_0 = 0x0\nNumber_of_Blocks_0 = 16\n"
                             "Flash_Block_Size = 0x10000\nFlash_Family = NAND\n"
                             "[TIM_Configuration]\nProcessor_Type = QZ72x\n";
    // The three rows are a missing key, zero, and 65536, the first value that no longer fits into
    // 16 bits and would become 0 if it were cut to that width.
    for (const std::string sector : {"", "FBF_Sector_Size = 0\n", "FBF_Sector_Size = 65536\n"})
    {
        const std::string blf = m_Scratch.Write("legacy.blf", Text(base + "[Flash_Properties]\n" + sector));
        CFBF_File fbf(blf, FBF_MODE_READ_IMAGES, 0, false);
        std::list<CFlasherBinary*> readers;
        EXPECT_THROW(fbf.BuildFbfDevicesLegacy(&readers, {}, {}), CZUVQEXexception) << sector;
    }
}
}  // namespace

// The disk-file writer takes each image's bytes once into the file; its bytes must be those of the
// container entry, whatever the sizes, the tag or the number of images.
TEST_F(FbfFileTest, DiskFileHoldsTheBytesOfTheContainerEntry)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> sizes;
        std::string tag;
    };
    const Case cases[] = {
        {"one image of 5000 bytes, tagged", {5000}, "DFBF"},
        {"odd sizes and a whole block, untagged", {3, 4096, 4097, 65537}, ""},
        {"an image over a copy piece", {FBF_CHECKSUM_CHUNK + 4093, 1}, "3FBF"},
        {"no image", {}, "0FBF"},
    };
    int k = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ImageSet images;
        uint32_t address = 0x40000;
        for (uint32_t size : c.sizes)
        {
            const std::string id = "IM" + std::to_string(10 + images.list.size());
            char text[16];
            std::snprintf(text, sizeof text, "0x%X", address);
            images.Add(id, WriteFile(id + "-" + std::to_string(k) + ".bin", Pattern(size, size + 7)), size, text);
            // The next address moves on by the size rounded up to a multiple of 0x10000, which
            // keeps the images apart in flash: 5000 bytes advance it by 0x10000, 65537 bytes by
            // 0x20000.
            address += (size + 0xFFFF) & ~0xFFFFu;
        }
        const std::string name = "/t/case" + std::to_string(k) + "_h.bin";
        Bytes entry;
        // The running number serves as the slot too, so each case uses a slot of its own and its
        // entry does not depend on images stored by an earlier case.
        Make(images, name, c.tag, k, &entry);
        if (c.tag.size() == 4)
            entry.insert(entry.begin(), c.tag.begin(), c.tag.end());

        // A second writer, built from the same images and the same command word, produces the disk
        // file. Any difference then comes from the way the file is written and not from its input.
        CFBF_File fbf(m_strBlf, FBF_MODE_READ_IMAGES, 0, false);
        std::list<CFlasherBinary*> readers;
        ASSERT_TRUE(fbf.BuildFbfDevices(&readers, images.list, {}, 0, 0, 0, 0));
        ASSERT_NE(fbf.WriteFbf(&readers, 0x1), 0u);
        const std::string path = (m_Dir / ("case" + std::to_string(k) + "_h.bin")).string();
        fbf.WriteFbfFile(path, c.tag);
        // The comparison sits inside EXPECT_TRUE so that a mismatch does not make gtest print two
        // buffers of many thousand bytes.
        EXPECT_TRUE(ReadFile(path) == entry);
        ++k;
    }
}

// An image that shrinks after its checksum was taken fails the write: no file is left at the target,
// nor a temporary beside it.
TEST_F(FbfFileTest, DiskFileOfAShrunkImageIsAbsent)
{
    ImageSet images;
    const std::string image = WriteFile("a.bin", Pattern(9000, 5));
    images.Add("OSLO", image, 9000, "0x40000");
    CFBF_File fbf(m_strBlf, FBF_MODE_READ_IMAGES, 0, false);
    std::list<CFlasherBinary*> readers;
    ASSERT_TRUE(fbf.BuildFbfDevices(&readers, images.list, {}, 0, 0, 0, 0));
    ASSERT_NE(fbf.WriteFbf(&readers, 0x1), 0u);
    // The order matters: WriteFbf has already recorded 9000 bytes and their checksum, so the
    // shortage can first come to light while WriteFbfFile copies the data.
    fs::resize_file(image, 100);
    const std::string path = (m_Dir / "FBF_h.bin").string();
    // The error text must contain the target path, so that the user learns which output file was
    // not written.
    EXPECT_NE(ThrowText([&] { fbf.WriteFbfFile(path, "DFBF"); }).find(path), std::string::npos);
    for (const auto& e : fs::directory_iterator(m_Dir))
        EXPECT_EQ(e.path().filename().string().find("FBF_h"), std::string::npos) << e.path();
    // rfind with start position 0 matches at the beginning of the name only, so this rejects any
    // leftover whose name starts with ".zq-".
    for (const auto& e : fs::directory_iterator(m_Dir))
        EXPECT_NE(e.path().filename().string().rfind(".zq-", 0), 0u) << e.path();
}
namespace
{
// Format_Version 10 block 0 holds 100 + 132 + 28 n bytes: a block of exactly that size takes the n
// records, and the writer and the header reader both refuse a block one byte shorter.
TEST_F(FbfFileTest, LegacyBlockZeroExactlyFilledByItsRecords)
{
    const std::string path = WriteFile("one.bin", Pattern(8));
    const size_t nImages = 2;
    // For two records the formula gives 100 + 132 + 2 * 28 = 288, so the two rounds use sectors of
    // 288 and 287 bytes.
    const uint32_t exact = static_cast<uint32_t>(FbfHeaderBytes(FBF_FORMAT_VERSION_10, nImages));
    ASSERT_EQ(exact, 288u);
    for (const uint32_t sector : {exact, exact - 1})
    {
        SCOPED_TRACE(sector);
        const std::string blf = m_Scratch.Write(
            "legacy.blf", Text("[Flash_Properties]\nFlash_Family = NAND\nFlash_Block_Size = 0x10000\n"
                               "Start_Address_0 = 0x0\nNumber_of_Blocks_0 = 16\nFBF_Sector_Size = " +
                               std::to_string(sector) + "\n[TIM_Configuration]\nProcessor_Type = QZ72x\n"));
        ImageSet images;
        images.Add("OSLO", path, 8, "0x10000");
        images.Add("OBMI", path, 8, "0x20000");
        CFBF_File fbf(blf, FBF_MODE_READ_IMAGES, 0, false);
        std::list<CFlasherBinary*> readers;
        // Building succeeds for both sector sizes. The shortage is noticed in WriteFbfLegacy,
        // which throws and leaves the writer not ready.
        ASSERT_TRUE(fbf.BuildFbfDevicesLegacy(&readers, images.list, {}));
        if (sector != exact)
        {
            const std::string thrown = ThrowText([&] { fbf.WriteFbfLegacy(&readers, 0); });
            EXPECT_NE(thrown.find("2 image records do not fit the 287-byte header block"), std::string::npos)
                << thrown;
            EXPECT_FALSE(fbf.IsReady());
            continue;
        }
        ASSERT_NE(fbf.WriteFbfLegacy(&readers, 0), 0u);
        fbf.DumpToFbfFile(m_Container, "/t/legacy_h.bin", "", 0);
        const Bytes b = EntryBytes(m_Container, "/t/legacy_h.bin");
        fbfdecode::File f;
        ASSERT_EQ(fbfdecode::Read(b, f), "");
        EXPECT_EQ(f.master.formatVersion, 10u);
        ASSERT_EQ(f.devices.size(), 1u);
        EXPECT_EQ(f.devices[0].images.size(), nImages);

        // The reader of block 0: the whole block is enough, one byte less is not.
        FbfHeaders headers;
        std::string problem;
        // The second argument limits the bytes the header reader may look at, while the fourth
        // gives the size of the whole file. Lowering just the former to 287 cuts the last record
        // by one byte, and the problem text must then name the device and its image count.
        EXPECT_TRUE(ReadFbfHeaders(b.data(), exact, b.size(), headers, problem)) << problem;
        ASSERT_EQ(headers.ImagesV10.size(), 1u);
        EXPECT_EQ(headers.ImagesV10[0].size(), nImages);
        EXPECT_FALSE(ReadFbfHeaders(b.data(), exact - 1, b.size(), headers, problem));
        EXPECT_EQ(problem, "nOfImages 2 of device 0 does not fit the header");
    }
}

// Main_Commands is the little-endian word at byte 48 of a signed header; nothing else changes, and a
// header without the whole signature (its zero byte included) is left alone.
TEST(CheckFbfSignatureTest, StoresMainCommandsLittleEndianAtItsOffset)
{
    // The filler is nonzero, so the zero byte that ends the signature must come from the 12-byte
    // copy, and any stray write elsewhere in the header shows up in the comparison.
    Bytes header(MASTER_BLOCK_HEADER_SIZE, 0xA5);
    std::memcpy(header.data(), "Quintar_FBF", 12);
    Bytes expected = header;
    expected[48] = 0x44;
    expected[49] = 0x33;
    expected[50] = 0x22;
    expected[51] = 0x11;
    EXPECT_TRUE(CFBF_File::CheckFbfSignature(header.data(), 0x11223344));
    EXPECT_EQ(header, expected);

    // The damaged bytes are the first letter, the last letter and the terminating zero. Flipping
    // 0x20 turns Q into q and F into f, so the check must be case-sensitive, and it turns the zero
    // into a space, so comparing 11 letters would not be enough.
    for (size_t damaged : {size_t(0), size_t(10), size_t(11)})
    {
        Bytes other = expected;
        other[damaged] ^= 0x20;
        const Bytes before = other;
        // The command word differs from the one already stored, so a write made before or despite
        // the failed check would change the header and be noticed.
        EXPECT_FALSE(CFBF_File::CheckFbfSignature(other.data(), 0x55667788)) << damaged;
        EXPECT_EQ(other, before) << damaged;
    }
    EXPECT_FALSE(CFBF_File::CheckFbfSignature(nullptr, 1));
}
}  // namespace
