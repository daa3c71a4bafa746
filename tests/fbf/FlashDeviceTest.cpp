// The flash device: the setting parsers, the Format_Version 10 sections and their errors, placement
// of erase-only areas and images, the image-list rules, and which images are written shared.

#include <gtest/gtest.h>

#include <functional>
#include <list>
#include <string>

#include "support/CaseNames.h"
#include "FbfTestSupport.h"
#include "FlashDevice.h"
#include "FlashImage.h"
#include "support/FlashTestSupport.h"
#include "FlasherBinary.h"
#include "ZUVQEXexception.h"

namespace
{
using namespace flashtest;
using fbftest::ImageSet;

// Calls CFlashDevice directly and checks its text parsers, the placement of its records and the
// errors it throws. A device test writes a small BLF, builds a device from it, hands over records
// through SetFlasherBinaries or areas through SetEraseAreas, places them and then looks at the
// result or calls a check. Placement has to come before the address and overlap checks. Devices
// built with 1 as the last argument go through Header10 and PlaceImagesLegacy, those built with 15
// through Header11 and PlaceImages. Many rules are tables of cases, where each row gets a device
// of its own.
struct SkipCase
{
    // Used in the gtest name of the case, so it has to be unique in the suite and made of letters,
    // digits or underscores.
    const char* name;
    const char* text;
    // The expected blocks in order; not looked at when refused is true.
    std::vector<uint32_t> entries;
    bool refused;
};
std::string NameOf(const SkipCase& c) { return c.name; }
// gtest finds this overload by the argument type and prints the name in a failure message instead
// of the raw bytes of the struct.
void PrintTo(const SkipCase& c, std::ostream* os) { *os << NameOf(c); }

class SkipBlocksTest : public testing::TestWithParam<SkipCase>
{
};

TEST_P(SkipBlocksTest, Parse)
{
    const SkipCase& c = GetParam();
    uint32_t out[FBF_MAX_SKIP_BLOCKS] = {};
    if (c.refused)
    {
        // The message has to name the limit of 32; the rest of its wording is left open.
        EXPECT_NE(ThrowText([&] { CFlashDevice::ParseSkipBlocks(c.text, out); }).find("32"), std::string::npos);
        return;
    }
    // The result is the number of entries filled in, so only the first n elements of out are
    // compared.
    const uint32_t n = CFlashDevice::ParseSkipBlocks(c.text, out);
    EXPECT_EQ(std::vector<uint32_t>(out, out + n), c.entries);
}

// Both ends belong to the range: Range(0, 31) has 32 entries, and a above b gives none. b must be
// below the largest uint32_t, or i <= b would hold for ever.
std::vector<uint32_t> Range(uint32_t a, uint32_t b)
{
    std::vector<uint32_t> v;
    for (uint32_t i = a; i <= b; ++i)
        v.push_back(i);
    return v;
}

// A range written downwards comes out rising: "7-3,9" gives 3 to 7 and then 9. "0-31" is 32 blocks
// and just fits, while "0-32" is 33 and is refused. "0-100000" would run far past the end of the
// array if the count were checked only after writing.
INSTANTIATE_TEST_SUITE_P(
    Texts, SkipBlocksTest,
    testing::Values(SkipCase{"One", "5", {5}, false}, SkipCase{"DescendingRangeAndOne", "7-3,9", {3, 4, 5, 6, 7, 9}, false},
                    SkipCase{"Empty", "", {}, false}, SkipCase{"Blanks", " \n", {}, false},
                    SkipCase{"ThirtyTwo", "0-31", Range(0, 31), false}, SkipCase{"ThirtyThree", "0-32", {}, true},
                    SkipCase{"Huge", "0-100000", {}, true}),
    test_support::CaseNamer());

TEST(FlashDeviceParsers, FfosProcessorAndDownloaderCodes)
{
    // ANDROID_NONE begins with ANDROID but has a code of its own, so comparing only the start of
    // the text would mix them up. Empty text gives 255.
    EXPECT_EQ(CFlashDevice::FfosTypeCode("ANDROID_NONE"), 0u);
    EXPECT_EQ(CFlashDevice::FfosTypeCode("ANDROID"), 4u);
    EXPECT_EQ(CFlashDevice::FfosTypeCode("KRNL"), 3u);
    EXPECT_EQ(CFlashDevice::FfosTypeCode(""), 255u);
    // The two letters in front are dropped and the digits are read as hex. Two letters behind them
    // go into the upper half as ASCII codes: x is 0x78 and y is 0x79, so "AB1234xy" gives
    // 0x78791234.
    EXPECT_EQ(CFlashDevice::ParseProcessorId("AB1234"), 0x1234u);
    EXPECT_EQ(CFlashDevice::ParseProcessorId("AB1234xy"), 0x1234u | ((uint32_t('x') * 256 + 'y') << 16));
    // The dots are dropped and the four digits packed as characters, the first in the top byte:
    // '5' is 0x35, '0' is 0x30 and '2' is 0x32.
    EXPECT_EQ(CFlashDevice::DownloaderVersionCode("5.0.0.2"), 0x35303032u);
}

TEST(FlashDeviceParsers, PlainOrSharedWrite)
{
    // An id is four ASCII letters with the first in the top byte; 0x4F534C4F reads OSLO. Below,
    // TIM4 changes its answer with the second argument and TIMH with the first, while OSLO is
    // shared with the same 0 and 2 that make TIM4 plain.
    const uint32_t TIM4 = 0x54494D34, TIMH = 0x54494D48, OTHER = 0x4F534C4F;
    EXPECT_TRUE(CFlashDevice::IsWrittenPlain(0, 2, TIM4));
    EXPECT_FALSE(CFlashDevice::IsWrittenPlain(0, 1, TIM4));
    EXPECT_TRUE(CFlashDevice::IsWrittenPlain(1, 2, TIMH));
    EXPECT_TRUE(CFlashDevice::IsWrittenPlain(1, 3, TIMH));
    EXPECT_FALSE(CFlashDevice::IsWrittenPlain(0, 3, TIMH));
    EXPECT_FALSE(CFlashDevice::IsWrittenPlain(0, 1, TIMH));   // a lone TIMH is shared
    EXPECT_FALSE(CFlashDevice::IsWrittenPlain(0, 2, OTHER));
}

class FlashDeviceTest : public ScratchFolder
{
protected:
    // Uses one file name for every text, so a test should build its device before it writes the
    // next BLF.
    std::string Blf(const std::string& text) { return WriteFile("dev.blf", Bytes(text.begin(), text.end())); }
};

// Ends inside [Flash_Properties], so the lines that a test appends belong to that section.
const char* kLegacyBase = "[Flash_Properties]\nFlash_Family = NAND\nFlash_Block_Size = 0x10000\n"
                          "Data_Area_Size = 2048\nSpare_Area_Size = 64\n";

TEST_F(FlashDeviceTest, LegacySectionsAreOneRangeWhenContiguous)
{
    // Section 0 covers 16 * 0x10000 = 0x100000 bytes and ends exactly where section 1 starts, so
    // together they form one range from 0 to 0x200000.
    const std::string blf = Blf(std::string(kLegacyBase) +
                                "Start_Address_0 = 0x0\nNumber_of_Blocks_0 = 16\n"
                                "Start_Address_1 = 0x100000\nNumber_of_Blocks_1 = 16\n");
    CFlashDevice dev(blf, 0, 4096, 0, 0, 0, 0, 0, 0, 1);
    ASSERT_EQ(dev.Sections().size(), 2u);
    // Slot 0 keeps its own 16 blocks, not the 32 of the joined range.
    EXPECT_EQ(dev.Header10().Sections[0].Number_of_Blocks, 16u);
    EXPECT_EQ(dev.Header10().Sections[1].Number_of_Blocks, 0u);   // slot 1 cleared after filling
    EXPECT_EQ(dev.Header10().FlashConvertType, 0u);

    const std::string img = WriteFile("img.bin", Pattern(0x20000));
    auto place = [&](uint32_t address) {
        CFlashDevice d(blf, 0, 4096, 0, 0, 0, 0, 0, 0, 1);
        std::list<CFlasherBinary*> list{new CFlasherBinary(img.c_str(), "RAW", 0, 1, 0, 0, address, 4096, 0, 3, 0, 64,
                                                           2048, 0, 0, 0x10000, 0xFFFFFFFF)};
        d.SetFlasherBinaries(list);
        uint32_t counter = 1;
        const bool ok = d.PlaceImagesLegacy(&counter);
        // 0x20000 bytes are 32 units of 4096, which takes the counter from 1 to 33. A call that
        // throws does not get this far.
        EXPECT_EQ(counter, 33u);
        return ok;
    };
    // 0xF0000 + 0x20000 = 0x110000 crosses the border between the sections at 0x100000 and still
    // fits. 0x1F0000 + 0x20000 = 0x210000 passes the end of the range at 0x200000 and is refused.
    EXPECT_TRUE(place(0xF0000));
    EXPECT_NE(ThrowText([&] { place(0x1F0000); }).find("No space for image: " + img), std::string::npos);
}

TEST_F(FlashDeviceTest, LegacyMissingFieldsAndFourthSection)
{
    // A section needs both its start and its block count. The four sections of the last row follow
    // each other without a gap, 0x10000 bytes each, so their number is the only reason for the
    // refusal.
    struct
    {
        const char* text;
        const char* message;
    } cases[] = {
        {"Number_of_Blocks_0 = 4\n", "Missing Start_Address field in flash ini"},
        {"Start_Address_0 = 0\n", "Missing Number_of_Blocks field in flash ini"},
        {"Start_Address_0 = 0\nNumber_of_Blocks_0 = 1\nStart_Address_1 = 0x10000\nNumber_of_Blocks_1 = 1\n"
         "Start_Address_2 = 0x20000\nNumber_of_Blocks_2 = 1\nStart_Address_3 = 0x30000\nNumber_of_Blocks_3 = 1\n",
         "Flasher support only 3 Flash Sections!"},
    };
    for (const auto& c : cases)
    {
        const std::string blf = Blf(std::string(kLegacyBase) + c.text);
        testing::internal::CaptureStdout();
        // The constructor reads the sections and throws by itself, so no later call on the device
        // is needed.
        EXPECT_EQ(ThrowText([&] { CFlashDevice(blf, 0, 4096, 0, 0, 0, 0, 0, 0, 1); }), c.message);
        testing::internal::GetCapturedStdout();
    }
}

TEST_F(FlashDeviceTest, EraseAreaOfV220IsCountedIn512ByteUnits)
{
    // With V2.2.0 even this SPI-NOR flash is addressed in 512-byte units; the SPI-NOR BLF without
    // a version, used by the address test further down, keeps byte addresses.
    const std::string blf = Blf("[BLF_Version]\nBlf_Version_Number = V2.2.0\n[Flash_Properties]\nFlash_Family = SPI-NOR\n"
                                "[TIM_Configuration]\nProcessor_Type = QZ3440\n");
    CFlashDevice dev(blf, 0, 4096, 0, 0, 0, 0, 0, 0, 15);
    EraseOnlyArea area;
    area.strStartAddress = "0x100000";
    area.strSize = "0x2000";
    area.nPartition = 1;
    // Differs from area only in nEnable, so a single record at the end shows that the disabled
    // area was left out.
    EraseOnlyArea disabled = area;
    disabled.nEnable = 0;
    dev.SetEraseAreas({&area, &disabled});
    uint32_t counter = 1;
    ASSERT_TRUE(dev.PlaceImages(&counter));
    ASSERT_EQ(dev.Records().size(), 1u);
    const image_struct& r = dev.Records().front()->Record11();
    // 0x100000 / 512 = 0x800. Only the start is scaled: the erase size below stays 0x2000 bytes.
    EXPECT_EQ(r.Flash_Start_Address, 0x800u);
    EXPECT_EQ(r.commands, 2u);
    EXPECT_EQ(r.length, 0u);
    EXPECT_EQ(r.Flash_erase_size, 0x2000u);
    // The record has no data, so the counter stays where it was, yet the header still counts the
    // record as an image.
    EXPECT_EQ(counter, 1u);
    EXPECT_EQ(dev.Header11().nOfImages, 1u);
}

TEST_F(FlashDeviceTest, BbcsAndCrcsPresentAreOneForAnyEnabledValueButZero)
{
    // The low byte of 0x100 is zero, so copying the value into the 8-bit field would give 0, and
    // 0x2 would stay 2. The expected 1 in both cases means that the value is compared with zero,
    // not copied.
    const struct
    {
        const char* bbcs;  // the BBCS block's Enabled value; null: no block
        const char* crcs;
        uint8_t bbcsPresent;
        uint8_t crcsPresent;
    } cases[] = {{"0x100", "0x2", 1, 1}, {"1", "0", 1, 0}, {"0", "0x100", 0, 1}, {nullptr, nullptr, 0, 0}};
    for (const auto& c : cases)
    {
        std::string text = "[BLF_Version]\nBlf_Version_Number = V2.2.0\n[Flash_Properties]\nFlash_Family = SPI-NOR\n"
                           "[TIM_Configuration]\nProcessor_Type = QZ3440\n[Reserved_Data]\n";
        // Null leaves out the whole block, which must give the same 0 as a block with Enabled = 0.
        if (c.bbcs != nullptr)
            text += std::string("BBCS\nEnabled = ") + c.bbcs + "\nEnd_BBCS\n";
        if (c.crcs != nullptr)
            text += std::string("CRCS\nEnabled = ") + c.crcs + "\nEnd_CRCS\n";
        CFlashDevice dev(Blf(text), 0, 4096, 0, 0, 0, 0, 0, 0, 15);
        EXPECT_EQ(dev.Header11().BBCSPresent, c.bbcsPresent) << (c.bbcs ? c.bbcs : "none");
        EXPECT_EQ(dev.Header11().CRCSPresent, c.crcsPresent) << (c.crcs ? c.crcs : "none");
    }
}

TEST_F(FlashDeviceTest, NandImageListSkipsObmBelowTheFirstFlashBlock)
{
    const std::string blf = Blf("[Flash_Properties]\nFlash_Family = NAND\nFlash_Block_Size = 0x20000\n");
    CFlashDevice dev(blf, 0, 4096, 0, 0, 0, 0, 0, 0, 15);
    ImageSet images;
    const std::string path = WriteFile("i.bin", Pattern(64));
    images.Add("TIMH", path, 64, "0x0");
    // At 0x0 like TIMH and below the first block's end at 0x20000, but only OBMI is dropped.
    images.Add("OBMI", path, 64, "0x0");
    images.Add("OSLO", path, 64, "0x40000");
    // Also lies inside the first block and is kept. It comes out with command 2, erase only,
    // although its file has 64 bytes.
    images.Add("FOTV", path, 64, "0x100").SetEraseSizeText("");
    std::list<CFlasherBinary*> out;
    ASSERT_TRUE(dev.ReadImageList(blf, out, images.list, 0x20000, "NAND"));
    std::vector<uint32_t> ids;
    for (CFlasherBinary* b : out)
    {
        ids.push_back(b->ImageId());
        if (b->ImageId() == FBF_FOTV_ID)
        {
            EXPECT_EQ(b->Commands(), 2u);
        }
        // These records are not handed to a device, so the test deletes them itself.
        delete b;
    }
    // The records come out in the opposite order to the one in which the images were added.
    EXPECT_EQ(ids, (std::vector<uint32_t>{FBF_FOTV_ID, 0x4F534C4F, 0x54494D48}));
}

TEST_F(FlashDeviceTest, MissingImageFileFailsTheList)
{
    const std::string blf = Blf("[Flash_Properties]\nFlash_Family = eMMC\n");
    CFlashDevice dev(blf, 0, 4096, 0, 0, 0, 0, 0, 0, 15);
    ImageSet images;
    // Only the path is put together; no file is written there. The failure is a false result with
    // a printed line, not an exception, and the output list stays empty.
    images.Add("OSLO", (m_Dir / "absent.bin").string(), 64, "0x40000");
    std::list<CFlasherBinary*> out;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dev.ReadImageList(blf, out, images.list, 0x20000, "eMMC"));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Unable to open file: "), std::string::npos);
    EXPECT_TRUE(out.empty());
}

// Every byte address the writer scales to 512-byte units must lie on one: the image's, its partner's
// and an erase-only area's; the lowest address off the unit is named. A flash addressed in bytes
// keeps any address.
TEST_F(FlashDeviceTest, AddressesTheUnitLayoutWouldCutAreRefused)
{
    const std::string path = WriteFile("i.bin", Pattern(64));
    // 0x40200 is 0x201 units and passes. 0x40100 is 0x200 units and 0x100 bytes more, and scaling
    // would drop those bytes. The SPI-NOR row has odd addresses in all three places and passes
    // because that flash is not scaled.
    const struct
    {
        const char* name;
        const char* family;
        const char* image;
        const char* partner;  // empty: none
        const char* erase;    // start of an erase-only area; empty: none
        // Text that the exception must contain; empty means that nothing may be thrown.
        std::string thrown;
    } cases[] = {
        {"all on the unit", "eMMC", "0x40200", "0x80000", "0x100000", ""},
        {"image off the unit", "eMMC", "0x40100", "", "",
         "Error: image OSLO's flash address 0x40100 is not a multiple of 0x200 bytes, the unit in which this flash "
         "is addressed: no FBF is written with it."},
        {"partner off the unit", "eMMC", "0x40000", "0x80001", "", "image OSLO's partner flash address 0x80001 "},
        {"erase area off the unit", "eMMC", "0x40000", "", "0x100100",
         "image Erase Only Image's flash address 0x100100 "},
        {"the lowest of two is named", "eMMC", "0x40100", "", "0x100100", "flash address 0x40100 "},
        {"a flash addressed in bytes", "SPI-NOR", "0x40101", "0x80001", "0x100001", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string blf = Blf(std::string("[Flash_Properties]\nFlash_Family = ") + c.family + "\n");
        CFlashDevice dev(blf, 0, 4096, 0, 0, 0, 0, 0, 0, 15);
        ImageSet images;
        CImageDescription& d = images.Add("OSLO", path, 64, c.image);
        d.SetPartnerFlashEntryAddress(c.partner);
        std::list<CFlasherBinary*> out;
        ASSERT_TRUE(dev.ReadImageList(blf, out, images.list, 0x20000, c.family));
        dev.SetFlasherBinaries(out);
        EraseOnlyArea area;
        area.strStartAddress = c.erase;
        area.strSize = "0x2000";
        // A row without an erase area still passes one to the device, but disabled, so its empty
        // start address is not placed.
        area.nEnable = *c.erase != '\0' ? 1 : 0;
        dev.SetEraseAreas({&area});
        uint32_t counter = 1;
        // Placement succeeds for the odd addresses too, so the refusal comes from
        // CheckAddressesOnUnit.
        ASSERT_TRUE(dev.PlaceImages(&counter));
        const std::string thrown = ThrowText([&] { dev.CheckAddressesOnUnit(); });
        if (c.thrown.empty())
            EXPECT_EQ(thrown, "");
        else
            EXPECT_NE(thrown.find(c.thrown), std::string::npos) << thrown;
    }
}

TEST_F(FlashDeviceTest, OverlapOfTwoImagesInOnePartitionIsRefused)
{
    const std::string blf = Blf("[Flash_Properties]\nFlash_Family = SPI-NOR\n");
    const std::string path = WriteFile("i.bin", Pattern(0x2000));
    // Images of 0x2000 bytes; a range ends where the next may begin.
    const struct
    {
        const char* name;
        // Start addresses in list order. With 0x2000 bytes the image at 0x10000 ends at 0x12000,
        // so 0x11000 lies inside it and 0x12000 is free. The last row puts the higher image first
        // to show that the list order makes no difference.
        uint32_t first, second;
        const char* thrown;  // "" when accepted
    } cases[] = {
        {"second starts inside the first", 0x10000, 0x11000,
         "FBF image#0 (flash offset=0x10000) and image#1 (flash offset=0x11000) overlap in flash address space"},
        {"second starts where the first ends", 0x10000, 0x12000, ""},
        {"second ends where the first starts", 0x12000, 0x10000, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CFlashDevice dev(blf, 0, 4096, 0, 0, 0, 0, 0, 0, 15);
        std::list<CFlasherBinary*> list;
        for (uint32_t address : {c.first, c.second})
            list.push_back(new CFlasherBinary(path.c_str(), "RAW", 8, 15, 0, 0, address, 4096, 0, 3, 0, 0, 0, 0, 0,
                                              0x20000, 0xFFFFFFFF));
        dev.SetFlasherBinaries(list);
        uint32_t counter = 1;
        ASSERT_TRUE(dev.PlaceImages(&counter));
        EXPECT_EQ(ThrowText([&] { dev.CheckImageOverlap(); }), c.thrown);
    }
}

// The writer's last check over the program records of a device: a first image of 0x2000 bytes at
// byte 0x10000 and a second one (0x2000 bytes of file) at 0x11000, of the kind each row gives.
TEST_F(FlashDeviceTest, ProgramRecordsThatOverlapInFlashAreRefusedByKind)
{
    const std::string blf = Blf("[Flash_Properties]\nFlash_Family = SPI-NOR\n");
    const std::string first = WriteFile("first.bin", Pattern(0x2000));
    const std::string second = WriteFile("second.bin", Pattern(0x2000));
    // What a row sets for one record. The defaults describe a plain image that is programmed in
    // partition 0 and takes as much flash as its file is long.
    struct Record
    {
        std::string type = "RAW";
        // address 0: the record's own place, 0x10000 for the first and 0x11000 for the second.
        uint32_t commands = 3, address = 0, unit = 1, partition = 0, erase = 0, partner = 0xFFFFFFFF;
        // 0xFFFFFFFF means no delta base, just as it means no partner above. A partner of 0 is a
        // real value: it makes the record a fragment piece.
        uint32_t deltaBase = 0xFFFFFFFF;
    };
    // Starts from the defaults and changes only what f sets, so a row shows just what makes it
    // different.
    const auto with = [](std::function<void(Record&)> f) {
        Record r;
        f(r);
        return r;
    };
    // Addresses are compared in bytes, whatever the unit of a record. 0x80 * 512 = 0x10000 is the
    // usual place of the first image; 0x89 * 512 = 0x11200 lies inside it, and 0x90 * 512 =
    // 0x12000 is where it ends.
    const struct
    {
        const char* name;
        // For a sparse image or a fragment piece, erase gives the space taken in flash. 0x10000 +
        // 0x1000 = 0x11000 ends where the second record starts, and 0x1001 reaches one byte into
        // it. Going by the 0x2000 bytes of the file, both rows would be refused.
        Record firstRecord, secondRecord;
        // False for records that share addresses without a clash: one of them lies in another
        // partition or is only erased. A first record with a delta base is accepted too, where a
        // plain image at the same place is refused.
        bool refused;
        // The area starts at 0x8000 and is 0x10000 bytes long, so it ends at 0x18000 and covers
        // both images, which lie between 0x10000 and 0x14000. Erasing around a programmed image
        // must not count as an overlap.
        bool eraseArea = false;  // an erase-only record over both
    } cases[] = {
        {"two plain images", {}, {}, true},
        {"two plain images, both inside an erase-only area",
         {}, with([](Record& r) { r.address = 0x12000; }), false, true},
        {"the second in another partition", {}, with([](Record& r) { r.partition = 1; }), false},
        {"the second only erased (FOTV)", {}, with([](Record& r) { r.commands = 2; }), false},
        {"the first only erased", with([](Record& r) { r.commands = 2; }), {}, false},
        {"the first at 512-byte unit 0x80", with([](Record& r) { r.address = 0x80; r.unit = 512; }), {}, true},
        {"the first at unit 0x80, the second at unit 0x89",
         with([](Record& r) { r.address = 0x80; r.unit = 512; }),
         with([](Record& r) { r.address = 0x89; r.unit = 512; }), true},
        {"the first at unit 0x80, the second at unit 0x90",
         with([](Record& r) { r.address = 0x80; r.unit = 512; }),
         with([](Record& r) { r.address = 0x90; r.unit = 512; }), false},
        {"a sparse first that expands to 0x1000",
         with([](Record& r) { r.type = "RAW_SPARSE"; r.erase = 0x1000; }), {}, false},
        {"a sparse first that expands to 0x1001",
         with([](Record& r) { r.type = "RAW_SPARSE"; r.erase = 0x1001; }), {}, true},
        {"a fragment piece first that stands for 0x1000",
         with([](Record& r) { r.partner = 0; r.erase = 0x1000; }), {}, false},
        {"a fragment piece first that stands for 0x1001",
         with([](Record& r) { r.partner = 0x20000; r.erase = 0x1001; }), {}, true},
        {"a patch first with a delta base", with([](Record& r) { r.deltaBase = 0x2000; }), {}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CFlashDevice dev(blf, 0, 4096, 0, 0, 0, 0, 0, 0, 15);
        std::list<CFlasherBinary*> list;
        // Copies, because the rows are const and an address of 0 still has to be replaced by the
        // record's own place.
        Record a = c.firstRecord, b2 = c.secondRecord;
        a.address = a.address != 0 ? a.address : 0x10000;
        b2.address = b2.address != 0 ? b2.address : 0x11000;
        if (c.eraseArea)
            dev.AddEraseOnlyImage(0x8000, 0x10000, 0);
        for (const auto& r : {std::make_pair(&a, &first), std::make_pair(&b2, &second)})
        {
            CFlasherBinary* b = new CFlasherBinary(r.second->c_str(), r.first->type, 8, 15, 0, 0, r.first->address,
                                                   4096, 0, r.first->commands, 0, 0, 0, r.first->partition,
                                                   r.first->erase, 0x20000, r.first->partner);
            // The constructor got the address as the row gives it, so the unit has to be set
            // before placement and the check.
            b->SetAddressUnit(r.first->unit);
            if (r.first->deltaBase != 0xFFFFFFFF)
                b->SetDeltaBase(r.first->deltaBase, 0x12345678);
            list.push_back(b);
        }
        dev.SetFlasherBinaries(list);
        uint32_t counter = 1;
        ASSERT_TRUE(dev.PlaceImages(&counter));
        const std::string thrown = ThrowText([&] { dev.CheckProgramRecordsApart(); });
        if (!c.refused)
        {
            EXPECT_EQ(thrown, "");
            continue;
        }
        // rfind with position 0 tests how the text begins. The range is given in bytes, so the
        // first record placed at unit 0x80 must also read 0x10000.
        EXPECT_EQ(thrown.rfind("FBF images " + first + " (flash bytes 0x10000 to 0x", 0), 0u) << thrown;
        EXPECT_NE(thrown.find(") and " + second + " (from 0x"), std::string::npos) << thrown;
        EXPECT_NE(thrown.find("overlap in partition 0 of the flash"), std::string::npos) << thrown;
    }
}

// The check compares records within one partition: on eMMC every partition starts at 0, so records of
// another partition lie between two that overlap whenever the list is ordered by start alone. Images of
// 0x2000 bytes, listed in the row's order.
TEST_F(FlashDeviceTest, OverlapWithinAPartitionIsFoundPastRecordsOfAnotherPartition)
{
    const std::string blf = Blf("[Flash_Properties]\nFlash_Family = SPI-NOR\n");
    struct Record
    {
        const char* file;
        uint32_t address, partition;
    };
    const struct
    {
        const char* name;
        // Sorted by start alone, the first row runs 0x10000, 0x10800, 0x11000 with partitions 0,
        // 1, 0. Comparing neighbours would then find no pair within one partition and miss that
        // a.bin, which ends at 0x12000, covers the start of c.bin.
        std::vector<Record> records;
        // The image with the lower address is named first, whatever the list order: the second row
        // lists c.bin before a.bin and still expects a.bin here.
        const char* first;  // the two named in the refusal and their partition; null when accepted
        const char* second;
        uint32_t partition;
    } cases[] = {
        {"a partition-1 image starts between two that overlap",
         {{"a.bin", 0x10000, 0}, {"b.bin", 0x10800, 1}, {"c.bin", 0x11000, 0}}, "a.bin", "c.bin", 0},
        {"the partition-1 image listed first",
         {{"b.bin", 0x10800, 1}, {"c.bin", 0x11000, 0}, {"a.bin", 0x10000, 0}}, "a.bin", "c.bin", 0},
        {"every partition starting at 0, as on eMMC",
         {{"a.bin", 0, 0}, {"b.bin", 0, 1}, {"c.bin", 0x1000, 0}, {"d.bin", 0x2000, 1}}, "a.bin", "c.bin", 0},
        {"two that overlap in partition 1 around a partition-0 image",
         {{"a.bin", 0, 1}, {"b.bin", 0x800, 0}, {"c.bin", 0x1000, 1}}, "a.bin", "c.bin", 1},
        {"the same ranges in two partitions", {{"a.bin", 0, 0}, {"b.bin", 0, 1}, {"c.bin", 0x2000, 0}}, nullptr,
         nullptr, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CFlashDevice dev(blf, 0, 4096, 0, 0, 0, 0, 0, 0, 15);
        std::list<CFlasherBinary*> list;
        for (const Record& r : c.records)
            list.push_back(new CFlasherBinary(WriteFile(r.file, Pattern(0x2000)).c_str(), "RAW", 8, 15, 0, 0,
                                              r.address, 4096, 0, 3, 0, 0, 0, r.partition, 0, 0x20000, 0xFFFFFFFF));
        dev.SetFlasherBinaries(list);
        uint32_t counter = 1;
        ASSERT_TRUE(dev.PlaceImages(&counter));
        const std::string thrown = ThrowText([&] { dev.CheckProgramRecordsApart(); });
        // In the accepted row c.bin starts at 0x2000, just where a.bin ends, and b.bin has the
        // same range as a.bin but in partition 1.
        if (c.first == nullptr)
        {
            EXPECT_EQ(thrown, "");
            continue;
        }
        EXPECT_EQ(thrown.rfind("FBF images " + m_Scratch.File(c.first) + " (flash bytes ", 0), 0u) << thrown;
        EXPECT_NE(thrown.find(") and " + m_Scratch.File(c.second) + " (from 0x"), std::string::npos) << thrown;
        EXPECT_NE(thrown.find("overlap in partition " + std::to_string(c.partition) + " of the flash"),
                  std::string::npos)
            << thrown;
    }
}
}  // namespace
