/*
 * Tests how CImageMaps moves between its three forms: the Image_Maps text block, the reserved
 * package record and a raw binary stream. Cases read a text block through ReadBlock and compare
 * what the write methods give back. The forms carry different things: text and binary have a place
 * for each map's enable value, while the package record leaves it out. The number of maps present,
 * not the NUM_MAPS value that was read, decides the count that is written. The last tests decode
 * the binary form with a reader of their own.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ImageMaps.h"
#include "PackageTestSupport.h"
#include "ReservedPackageData.h"

namespace
{
// Serves as both input and expected output, so everything but the type is spelled exactly as the
// writer spells it, including the "1_" prefixes.
std::string OneMap(const std::string& type)
{
    return "Image_Maps\nNUM_MAPS = 1\n1_Image_Map_Info\n1_Image_ID = 0x54494D48\n1_Image_Type = " + type +
           "\n1_Flash_Address_Lo = 0x00000000\n1_Flash_Address_Hi = 0x00000000\n1_Partition = 0\n1_Enable = 1\n"
           "1_End_Image_Map_Info\nEnd_Image_Maps\n";
}

// Matches the writer's output with enable values on. The first map is disabled, which makes its
// Enable line of 0 distinguishable from the 1 written when the values are not asked for.
const char* const TWO_MAPS = "Image_Maps\n"
                             "NUM_MAPS = 2\n"
                             "1_Image_Map_Info\n"
                             "1_Image_ID = 0x54494D48\n"
                             "1_Image_Type = PRIMARYIMAGE\n"
                             "1_Flash_Address_Lo = 0x00001000\n"
                             "1_Flash_Address_Hi = 0x00000000\n"
                             "1_Partition = 0x1\n"
                             "1_Enable = 0\n"
                             "1_End_Image_Map_Info\n"
                             "2_Image_Map_Info\n"
                             "2_Image_ID = 0x54494D49\n"
                             "2_Image_Type = RECOVERYIMAGE\n"
                             "2_Flash_Address_Lo = 0x00002000\n"
                             "2_Flash_Address_Hi = 0x00000001\n"
                             "2_Partition = 0x2\n"
                             "2_Enable = 1\n"
                             "2_End_Image_Map_Info\n"
                             "End_Image_Maps\n";
} // namespace

TEST(ImageMapsTest, TypeNamesConvertBothWays)
{
    // Custom type n is stored as n + 9: TYPE1 becomes 0xA, TYPE10 is 19 or 0x13, and a stored
    // 0x30, which is 48, is written as TYPE39. Text that is no known name is stored unchanged; on
    // writing, 7 gives UNKNOWN, while SOMETHING gives the same name as 0x0.
    const struct
    {
        const char* blf;
        const char* stored;
        const char* written;
    } cases[] = {
        {"PRIMARYIMAGE", "0x0", "PRIMARYIMAGE"},
        {"RECOVERYIMAGE", "0x1", "RECOVERYIMAGE"},
        {"CPIMAGE", "0x2", "CPIMAGE"},
        {"PPSETINGIMAG", "0x3", "PPSETINGIMAG"},
        {"PPSETINGIMAG_2", "0x4", "PPSETINGIMAG_2"},
        {"CUSTMOZIEDIMAGE_TYPE1", "0xA", "CUSTMOZIEDIMAGE_TYPE1"},
        {"CUSTMOZIEDIMAGE_TYPE2", "0xB", "CUSTMOZIEDIMAGE_TYPE2"},
        {"CUSTMOZIEDIMAGE_TYPE10", "0x13", "CUSTMOZIEDIMAGE_TYPE10"},
        {"CUSTMOZIEDIMAGE_TYPE12", "0x15", "CUSTMOZIEDIMAGE_TYPE12"},
        {"CUSTMOZIEDIMAGE_TYPE20", "0x1D", "CUSTMOZIEDIMAGE_TYPE20"},
        {"7", "7", "UNKNOWN"},
        {"0x30", "0x30", "CUSTMOZIEDIMAGE_TYPE39"},
        {"SOMETHING", "SOMETHING", "PRIMARYIMAGE"},
    };
    for (const auto& c : cases)
    {
        CImageMaps maps;
        ASSERT_TRUE(ReadBlock(maps, OneMap(c.blf))) << c.blf;
        ASSERT_EQ(1u, maps.Maps().size()) << c.blf;
        EXPECT_EQ(c.stored, maps.Maps()[0]->GetValues()[CImageMapInfo::IMAGE_TYPE]) << c.blf;
        EXPECT_EQ(OneMap(c.written), Written(maps)) << c.blf;
    }
}

TEST(ImageMapsTest, ReadWriteAndPackedLayout)
{
    CImageMaps maps;
    ASSERT_TRUE(ReadBlock(maps, TWO_MAPS));
    ASSERT_EQ(2u, maps.Maps().size());
    EXPECT_EQ(TWO_MAPS, Written(maps, true));

    CReservedPackageData record;
    // Twelve bytes for id, size and count plus five words for each map: 12 + 2 * 20 = 52. Enable
    // takes no word in this form.
    EXPECT_EQ(52u, maps.ToPackage(record));
    EXPECT_EQ(52u, maps.PackageSize());
    EXPECT_EQ("0x494D4150", record.PackageIdTag());
    // id, size, NUM_MAPS, then per map Image_ID, Type_ID, Flash_Address_Lo, Flash_Address_Hi, Partition.
    EXPECT_EQ((std::vector<std::uint32_t>{0x494D4150, 52, 2, 0x54494D48, 0, 0x1000, 0, 1, 0x54494D49, 1, 0x2000, 1,
                                          2}),
              record.PackedWords());
    EXPECT_EQ((t_stringList{"NUM_MAPS", "Image_ID", "Type_ID", "Flash_Address_Lo", "Flash_Address_Hi", "Partition",
                            "Image_ID", "Type_ID", "Flash_Address_Lo", "Flash_Address_Hi", "Partition"}),
              record.FieldNames());
}

TEST(ImageMapsTest, EnableValuesOnlyWhenAsked)
{
    CImageMaps maps;
    ASSERT_TRUE(ReadBlock(maps, TWO_MAPS));
    std::string without = Written(maps, false);
    EXPECT_NE(std::string::npos, without.find("1_Enable = 1\n"));
    EXPECT_EQ(std::string::npos, without.find("1_Enable = 0\n"));
    EXPECT_NE(std::string::npos, Written(maps, true).find("1_Enable = 0\n"));

    CImageMaps noEnableLine;
    // With no Enable line in the input the default of 1 applies, and the unnumbered markers come
    // back numbered by the writer.
    ASSERT_TRUE(ReadBlock(noEnableLine, "Image_Maps\nNUM_MAPS = 1\nImage_Map_Info\nImage_ID = 0x1\n"
                                        "End_Image_Map_Info\nEnd_Image_Maps\n"));
    EXPECT_NE(std::string::npos, Written(noEnableLine, true).find("1_Enable = 1\n"));
}

TEST(ImageMapsTest, StatedCountDiffersFromMaps)
{
    std::string text = TWO_MAPS;
    // The 12 is the length of "NUM_MAPS = 2", so the replacement swaps the whole line text without
    // its newline.
    text.replace(text.find("NUM_MAPS = 2"), 12, "NUM_MAPS = 5");
    CImageMaps maps;
    ASSERT_TRUE(ReadBlock(maps, text));
    // The stated count is kept as read, but packing and writing count the maps, so 5 does not
    // reach the record. The copy constructor goes further and stores the real count, formatted as
    // 0x00000002.
    EXPECT_EQ("5", maps.GetValues()[0]);
    // The count the boot ROM reads is the number of map records that follow it.
    CReservedPackageData record;
    EXPECT_EQ(52u, maps.ToPackage(record));
    EXPECT_EQ(2u, record.PackedWords()[2]);
    EXPECT_NE(std::string::npos, Written(maps).find("NUM_MAPS = 2\n"));

    CImageMaps copy(maps);
    EXPECT_EQ("0x00000002", copy.GetValues()[0]);
}

TEST(ImageMapsTest, EmptyPackage)
{
    CImageMaps maps;
    EXPECT_EQ("Image_Maps\nNUM_MAPS = 0\nEnd_Image_Maps\n", Written(maps));
    CReservedPackageData record;
    EXPECT_EQ(12u, maps.ToPackage(record));
    EXPECT_EQ((std::vector<std::uint32_t>{0x494D4150, 12, 0}), record.PackedWords());
}

TEST(ImageMapsTest, UnnumberedLinesAndDefaults)
{
    CImageMaps maps;
    ASSERT_TRUE(ReadBlock(maps, "Image_Maps\n; maps of the board\nNUM_MAPS = 1\nImage_Map_Info\nImage_ID = 0x7\n"
                                "Partition = 3\nEnd_Image_Map_Info\nEnd_Image_Maps\n"));
    ASSERT_EQ(1u, maps.Maps().size());
    const std::vector<std::string>& v = maps.Maps()[0]->GetValues();
    // Fields not given keep their defaults. The default type PRIMARY is spelled unlike the block
    // name PRIMARYIMAGE, yet packs as 0 just the same. The last entry, Enable, has no packed word,
    // which leaves 12 + 20 = 32 bytes.
    EXPECT_EQ((std::vector<std::string>{"0x7", "PRIMARY", "0xFFFFFFFF", "0xFFFFFFFF", "3", "1"}), v);
    CReservedPackageData record;
    maps.ToPackage(record);
    EXPECT_EQ((std::vector<std::uint32_t>{0x494D4150, 32, 1, 7, 0, 0xFFFFFFFF, 0xFFFFFFFF, 3}), record.PackedWords());
}

TEST(ImageMapsTest, BlockAlwaysEndsAtItsEndLine)
{
    // A map left open at End_Image_Maps is dropped; the lines after the block stay unread.
    std::istringstream open("Image_Maps\nNUM_MAPS = 2\n1_Image_Map_Info\n1_Image_ID = 0x1\n1_End_Image_Map_Info\n"
                            "2_Image_Map_Info\n2_Image_ID = 0x2\nEnd_Image_Maps\nConsumer_ID\n");
    CImageMaps maps;
    // Passing the stream itself, not a string, lets the test read on afterwards and see where the
    // block stopped.
    ASSERT_TRUE(ReadBlock(maps, open));
    ASSERT_EQ(1u, maps.Maps().size());
    EXPECT_EQ("0x1", maps.Maps()[0]->GetValues()[0]);
    std::string next;
    CTimLib::ReadLine(open, next);
    EXPECT_EQ("Consumer_ID", next);

    // Without a NUM_MAPS line the block still ends at End_Image_Maps.
    std::istringstream noCount("Image_Maps\nImage_Map_Info\nImage_ID = 0x3\nEnd_Image_Map_Info\nEnd_Image_Maps\n"
                               "Uart\n");
    CImageMaps counted;
    ASSERT_TRUE(ReadBlock(counted, noCount));
    EXPECT_EQ(1u, counted.Maps().size());
    CTimLib::ReadLine(noCount, next);
    EXPECT_EQ("Uart", next);

    // A map cut off by the end of input is dropped too.
    CImageMaps cut;
    EXPECT_TRUE(ReadBlock(cut, "Image_Maps\nNUM_MAPS = 1\nImage_Map_Info\nImage_ID = 0x3\n"));
    EXPECT_TRUE(cut.Maps().empty());
}

TEST(ImageMapsTest, CopiesAreDeep)
{
    CImageMaps source;
    ASSERT_TRUE(ReadBlock(source, TWO_MAPS));
    const std::string text = Written(source, true);

    CImageMaps copy(source);
    EXPECT_EQ(text, Written(copy, true));
    // Changes a value and the map list of the copy; the source's text is compared at the end,
    // after the assigned object has been reset as well.
    copy.Maps()[0]->GetValues()[0] = "0x99";
    copy.Maps().pop_back();

    CImageMaps assigned;
    // Gives the target a map of its own, so the assignment has to replace content and not append
    // to it.
    assigned.AddMap(CImageMapInfo());
    assigned = source;
    EXPECT_EQ(text, Written(assigned, true));
    assigned.Reset();
    EXPECT_TRUE(assigned.Maps().empty());
    EXPECT_EQ("Image_Maps\nNUM_MAPS = 0\nEnd_Image_Maps\n", Written(assigned));
    EXPECT_EQ(text, Written(source, true));

    CImageMapInfo info;
    EXPECT_EQ(24u, info.PackageSize());
    std::ostringstream out;
    EXPECT_TRUE(info.WriteBlf(out, true));
    EXPECT_EQ("Image_Map_Info\nEnd_Image_Map_Info\n", out.str());
}

namespace
{
// A reader of the binary form written from its layout: little-endian u32 words, the three package words,
// then six per map.
struct BinaryMaps
{
    std::uint32_t id = 0, size = 0, count = 0;
    std::vector<std::vector<std::uint32_t>> maps;
};

bool ReadBinaryMaps(const std::string& bytes, BinaryMaps& out)
{
    std::vector<std::uint32_t> words;
    if (bytes.size() % 4 != 0)
        return false;
    for (size_t i = 0; i < bytes.size(); i += 4)
    {
        std::uint32_t w = 0;
        // Goes from the highest byte down, so bytes 48 4D 49 54 become 0x54494D48. The cast to
        // unsigned char stops a byte of 0x80 or more from being sign-extended into the upper bits.
        for (int k = 3; k >= 0; --k)
            w = (w << 8) | static_cast<unsigned char>(bytes[i + k]);
        words.push_back(w);
    }
    if (words.size() < 3)
        return false;
    out.id = words[0];
    out.size = words[1];
    out.count = words[2];
    // Demands an exact length, which keeps the iterator ranges below inside the vector and rejects
    // trailing words. Widening the count first avoids 32-bit wrap-around where size_t has 64 bits.
    if (words.size() != 3 + 6 * size_t(out.count))
        return false;
    for (std::uint32_t m = 0; m < out.count; ++m)
        out.maps.emplace_back(words.begin() + 3 + 6 * m, words.begin() + 9 + 6 * m);
    return true;
}

TEST(ImageMapsTest, BinaryFormReadsBackAsTheMapsHoldThem)
{
    std::string stated = TWO_MAPS;
    stated.replace(stated.find("NUM_MAPS = 2"), 12, "NUM_MAPS = 5");
    const struct
    {
        const char* name;
        std::string blf;
        std::vector<std::vector<std::uint32_t>> maps;
    } cases[] = {
        {"two maps", TWO_MAPS, {{0x54494D48, 0, 0x1000, 0, 1, 0}, {0x54494D49, 1, 0x2000, 1, 2, 1}}},
        {"NUM_MAPS 5 with two maps", stated, {{0x54494D48, 0, 0x1000, 0, 1, 0}, {0x54494D49, 1, 0x2000, 1, 2, 1}}},
        {"no map", "Image_Maps\nNUM_MAPS = 0\nEnd_Image_Maps\n", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CImageMaps maps;
        ASSERT_TRUE(ReadBlock(maps, c.blf));
        std::ostringstream out;
        ASSERT_TRUE(maps.WriteBinary(out));
        BinaryMaps read;
        ASSERT_TRUE(ReadBinaryMaps(out.str(), read)) << out.str().size() << " bytes";
        EXPECT_EQ(read.id, 0x494D4150u);
        // Compared with PackageSize(), not with the stream's length: two maps give 52 in the
        // package layout, while this form takes 15 words, 60 bytes, because each map also writes
        // Enable.
        EXPECT_EQ(read.size, maps.PackageSize());
        EXPECT_EQ(read.count, c.maps.size());
        EXPECT_EQ(read.maps, c.maps);
    }
}

TEST(ImageMapsTest, BinaryFormRefusesABadStreamAndMismatchedValues)
{
    CImageMaps maps;
    ASSERT_TRUE(ReadBlock(maps, TWO_MAPS));
    std::ostringstream failed;
    failed.setstate(std::ios::badbit);
    EXPECT_FALSE(maps.WriteBinary(failed));

    CImageMaps broken(maps);
    // Leaves the second map one value short: that map refuses to write itself, and the whole
    // package refuses with it.
    broken.Maps()[1]->GetValues().pop_back();
    std::ostringstream out;
    EXPECT_FALSE(broken.WriteBinary(out));
    EXPECT_FALSE(broken.Maps()[1]->WriteBinary(out));
    EXPECT_TRUE(broken.Maps()[0]->WriteBinary(out));
    broken.GetValues().push_back("1");
    EXPECT_FALSE(broken.WriteBinary(out));
}
} // namespace
