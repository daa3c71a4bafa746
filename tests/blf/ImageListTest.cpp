// [Image_List] reader: the enable decision, path resolution, flash address forms, the TIM
// image flags and the per-image conversions.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "BlfParser.h"
#include "BlfTempFolder.h"
#include "ImageDescription.h"
#include "ZUVQEXexception.h"
#include "support/CaseNames.h"

namespace
{

namespace fs = std::filesystem;

// A BLF folder with a temporary root (holding AbsBlfTemp) beside it.
class ImageListFixture : public ::testing::Test
{
protected:
    // Both folders are created up front because the parser does not make them: without AbsBlfTemp,
    // creating a redirected TIM file fails. The root lies inside the BLF folder and is removed
    // with it.
    void SetUp() override
    {
        m_strFolder = fs::canonical(m_Folder.Path()).string();
        fs::create_directories(m_strFolder + "/root/AbsBlfTemp");
        m_Parser.SetTempRoot(m_strFolder + "/root");
    }

    // Writes the BLF and parses its image list, keeping what was printed.
    bool Parse(const std::string& strBlf)
    {
        m_Parser.m_szBlfPath = m_Folder.Write("t.blf", strBlf);
        // The same file name is rewritten for each parse, so buffered text has to be dropped for
        // the new content to be read.
        m_Parser.FreeBlfBuffer();
        testing::internal::CaptureStdout();
        bool bResult = false;
        try
        {
            bResult = m_Parser.ParseImageInfo();
        }
        catch (...)
        {
            // Ends the capture before passing the exception on. gtest allows one stdout capture at
            // a time, so an open one would break the next Parse; the output up to the exception
            // stays available in m_strOut.
            m_strOut = testing::internal::GetCapturedStdout();
            throw;
        }
        m_strOut = testing::internal::GetCapturedStdout();
        return bResult;
    }

    // Counts from 0, so the keys "1_Image_..." belong to Image(0). Gives null past the end of the
    // list.
    CImageDescription* Image(size_t n)
    {
        auto& list = m_Parser.m_TimDescriptor.ImagesList();
        if (n >= list.size())
            return nullptr;
        auto it = list.begin();
        std::advance(it, n);
        return *it;
    }

    std::string InFolder(const std::string& strName) const { return m_strFolder + "/" + strName; }
    // Writes one byte, so that such a file can be told from the empty one the parser creates under
    // the temporary root.
    void Touch(const std::string& strName) const { m_Folder.Write(strName, "x"); }

    // Declared before the parser, and so destroyed after it.
    BlfTempFolder m_Folder;
    std::string m_strFolder;
    CBlfParser m_Parser;
    std::string m_strOut;
};

// The keys end up last, inside [Image_List], and each needs its own line break. An empty text
// gives one image made of defaults only.
std::string OneImage(const std::string& strKeys)
{
    return "[TIM_Configuration]\nNumber_of_Images = 1\n[Image_List]\n" + strKeys;
}

// ---- enable decision ----

enum class PathIs
{
    // The path stays beside the BLF.
    BlfFolder,
    // The path is redirected to AbsBlfTemp under the temporary root, and an empty file is created
    // there.
    TempRoot
};

// One row: the keys and parser settings that go in, then the enable state, path and warning that
// must come out.
struct EnableCase
{
    const char* szName;
    // Kept as text so that a value which is not a number can be tried as well.
    const char* szEnable;  // null: key missing
    bool bFilePresent;
    const char* szIdName;
    bool bSkipTimBuilder;
    bool bAbsolutePathSet;
    bool bEnabled;
    PathIs ePath;
    bool bWarning;
};

// Only the value 1 enables an image, so 2 does not, while a missing or unreadable value counts as
// 1. An ordinary image also needs its file, and lacking it is disabled with a warning. A name
// containing TIMH needs no file and is redirected, unless SkipTimBuilder is set without an
// absolute path. An explicit 0 wins over the TIMH rule and prevents the redirection.
const EnableCase kEnableCases[] = {
    {"enable 0, file missing", "0", false, "OBMI", false, false, false, PathIs::BlfFolder, false},
    {"enable 2, file present", "2", true, "OBMI", false, false, false, PathIs::BlfFolder, false},
    {"enable false reads as the default 1", "false", true, "OBMI", false, false, true, PathIs::BlfFolder, false},
    {"enable missing, file present", nullptr, true, "OBMI", false, false, true, PathIs::BlfFolder, false},
    {"enable 1, file missing", "1", false, "OBMI", false, false, false, PathIs::BlfFolder, true},
    {"enable 1, file present", "1", true, "OBMI", false, false, true, PathIs::BlfFolder, false},
    {"TIMH, file missing", "1", false, "TIMH", false, false, true, PathIs::TempRoot, false},
    {"TIMH, file present", "1", true, "TIMH", false, false, true, PathIs::TempRoot, false},
    {"TIMH with SkipTimBuilder, file missing", "1", false, "TIMH", true, false, true, PathIs::BlfFolder, false},
    {"TIMH with SkipTimBuilder, file present", "1", true, "TIMH", true, false, true, PathIs::BlfFolder, false},
    {"TIMH with SkipTimBuilder and an absolute path", "1", true, "TIMH", true, true, true, PathIs::TempRoot, false},
    {"TIMH, enable 0", "0", true, "TIMH", false, false, false, PathIs::BlfFolder, false},
    {"name holding TIMH", "1", false, "xTIMH", false, false, true, PathIs::TempRoot, false},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside that of ImageListFixture.
class ImageEnableTest : public ImageListFixture, public ::testing::WithParamInterface<EnableCase>
{
};

TEST_P(ImageEnableTest, Decides)
{
    const EnableCase& c = GetParam();
    // The file is put beside the BLF, also in the rows that expect the redirected path.
    if (c.bFilePresent)
        Touch("TIM.bin");
    m_Parser.m_BlfHeaderInfo.SkipTimBuilder = c.bSkipTimBuilder;
    m_Parser.m_bAbsolutePathSet = c.bAbsolutePathSet;
    std::string strKeys = "1_Image_Path = TIM.bin\n1_Image_ID_Name = " + std::string(c.szIdName) + "\n";
    // Without this line the key is absent, which is a different case from an empty value.
    if (c.szEnable)
        strKeys += "1_Image_Enable = " + std::string(c.szEnable) + "\n";
    ASSERT_TRUE(Parse(OneImage(strKeys)));
    CImageDescription* pImage = Image(0);
    ASSERT_NE(pImage, nullptr);
    EXPECT_EQ(pImage->ImageEnable(), c.bEnabled);

    const std::string strTempPath = m_strFolder + "/root/AbsBlfTemp/TIM.bin";
    if (c.ePath == PathIs::TempRoot)
    {
        EXPECT_EQ(pImage->ImageFilePath(), strTempPath);
        EXPECT_TRUE(fs::exists(strTempPath));
        // The size of 0 shows that the file was newly created and is not a copy of the one-byte
        // file beside the BLF.
        EXPECT_EQ(fs::file_size(strTempPath), 0u);
    }
    else
    {
        EXPECT_EQ(pImage->ImageFilePath(), InFolder("TIM.bin"));
        // Without redirection nothing may be left behind in the temporary folder.
        EXPECT_FALSE(fs::exists(strTempPath));
    }
    const std::string strPath = InFolder("TIM.bin");
    // Matched letter for letter as two lines in a row, so a change in the parser's wording has to
    // be made here too.
    const std::string strWarning =
        "file " + strPath + " is not exist\nWARINING: file " + strPath + " is not exist but enable in blf!!!!!!!!!!\n";
    // Compares two truth values, so a warning that should not be there fails just like a missing
    // one.
    EXPECT_EQ(m_strOut.find(strWarning) != std::string::npos, c.bWarning) << m_strOut;
}

std::string NameOf(const EnableCase& c) { return c.szName; }
void PrintTo(const EnableCase& c, std::ostream* os) { *os << NameOf(c); }

INSTANTIATE_TEST_SUITE_P(Cases, ImageEnableTest, ::testing::ValuesIn(kEnableCases), test_support::CaseNamer());

// The root has no AbsBlfTemp folder, so the file cannot be created. That is reported but is not
// fatal: the parse succeeds and the image stays enabled with the path it would have had.
TEST_F(ImageListFixture, TimImageFileThatCannotBeCreatedKeepsTheRedirectedPath)
{
    m_Parser.SetTempRoot(m_strFolder + "/no-such-root");
    ASSERT_TRUE(Parse(OneImage("1_Image_Path = TIM.bin\n1_Image_ID_Name = TIMH\n")));
    const std::string strExpected = m_strFolder + "/no-such-root/AbsBlfTemp/TIM.bin";
    EXPECT_EQ(Image(0)->ImageFilePath(), strExpected);
    EXPECT_TRUE(Image(0)->ImageEnable());
    EXPECT_NE(m_strOut.find("Open file \"" + strExpected + "\" failed!"), std::string::npos);
}

// ---- flash entry addresses ----

struct AddressCase
{
    // One input address and the three forms kept for it: the layout's full width, the number of
    // 512-byte blocks, and the field whose meaning changes with layout and image.
    const char* szName;
    eBLFVersion eVersion;
    int32_t nFlashType;
    const char* szAddress;  // null: key missing
    const char* szImageId;
    int nPartition;
    const char* sz40;
    const char* szBlock;
    const char* sz32;
};

std::string NameOf(const AddressCase& c) { return c.szName; }
void PrintTo(const AddressCase& c, std::ostream* os) { *os << NameOf(c); }

// Under V2.1.0 an ordinary image gets the block number in its last field, 0x100000000 / 0x200 =
// 0x00800000, but the image ids named in the rows, and partition 3, keep the 40-bit byte address.
// V2.0.0 keeps the byte address for an ordinary image too. A missing address becomes all-F in the
// layout's width, eight digits on V2.0.0 NAND and ten on V2.1.0, while its block form has eight in
// both.
const AddressCase kAddressCases[] = {
    {"V2.1.0 ordinary image", BLF_VERSION_V2_1_0, FLASH_TYPE_NAND, "0x100000000", "0x4F534C4F", 0, "0x0100000000",
     "0x00800000", "0x00800000"},
    {"V2.1.0 TIMH", BLF_VERSION_V2_1_0, FLASH_TYPE_NAND, "0x100000000", "0x54494D48", 0, "0x0100000000", "0x00800000",
     "0x0100000000"},
    {"V2.1.0 OBMI", BLF_VERSION_V2_1_0, FLASH_TYPE_NAND, "0x100000000", "0x4F424D49", 0, "0x0100000000", "0x00800000",
     "0x0100000000"},
    {"V2.1.0 WTMI", BLF_VERSION_V2_1_0, FLASH_TYPE_EMMC, "0x100000000", "0x57544D49", 0, "0x0100000000", "0x00800000",
     "0x0100000000"},
    {"V2.1.0 TZII", BLF_VERSION_V2_1_0, FLASH_TYPE_NAND, "0x100000000", "0x545A4949", 0, "0x0100000000", "0x00800000",
     "0x0100000000"},
    {"V2.1.0 partition 3", BLF_VERSION_V2_1_0, FLASH_TYPE_EMMC, "0x100000000", "0x4F534C4F", 3, "0x0100000000",
     "0x00800000", "0x0100000000"},
    {"V2.0.0 eMMC keeps 40 bits", BLF_VERSION_V2_0_0, FLASH_TYPE_EMMC, "0x100000000", "0x4F534C4F", 0, "0x0100000000",
     "0x00800000", "0x0100000000"},
    {"V2.0.0 NAND missing address", BLF_VERSION_V2_0_0, FLASH_TYPE_NAND, nullptr, "0x4F534C4F", 0, "0xFFFFFFFF",
     "0xFFFFFFFF", "0xFFFFFFFF"},
    {"V2.1.0 missing address", BLF_VERSION_V2_1_0, FLASH_TYPE_NAND, nullptr, "0x4F534C4F", 0, "0xFFFFFFFFFF",
     "0xFFFFFFFF", "0xFFFFFFFF"},
    {"V2.0.0 NAND decimal", BLF_VERSION_V2_0_0, FLASH_TYPE_NAND, "131072", "0x4F534C4F", 0, "0x00020000", "0x00000100",
     "0x00020000"},
};

class ImageAddressTest : public ImageListFixture, public ::testing::WithParamInterface<AddressCase>
{
};

// Sets layout and flash type before parsing, since they decide the width of the address and
// whether the last field holds bytes or blocks.
TEST_P(ImageAddressTest, Normalises)
{
    const AddressCase& c = GetParam();
    m_Parser.m_BlfHeaderInfo.BlfVersion = c.eVersion;
    m_Parser.m_nFlashType = c.nFlashType;
    // The image is chosen by its numeric id, because the exceptions to the block form depend on it
    // and on the partition.
    std::string strKeys = "1_Image_Image_ID = " + std::string(c.szImageId) +
                          "\n1_Image_Partition_Number = " + std::to_string(c.nPartition) + "\n";
    if (c.szAddress)
        strKeys += "1_Image_Flash_Entry_Address = " + std::string(c.szAddress) + "\n";
    ASSERT_TRUE(Parse(OneImage(strKeys)));
    CImageDescription* pImage = Image(0);
    ASSERT_NE(pImage, nullptr);
    EXPECT_EQ(pImage->FlashEntryAddress40(), c.sz40);
    EXPECT_EQ(pImage->FlashEntryBlock(), c.szBlock);
    EXPECT_EQ(pImage->FlashEntryAddress(), c.sz32);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageAddressTest, ::testing::ValuesIn(kAddressCases), test_support::CaseNamer());

// Value 2 has no address form. The parse reports failure, and the image being built is not added
// to the list.
TEST_F(ImageListFixture, UnknownLayoutVersionFailsWithoutKeepingTheImage)
{
    m_Parser.m_BlfHeaderInfo.BlfVersion = static_cast<eBLFVersion>(2);
    EXPECT_FALSE(Parse(OneImage("1_Image_Flash_Entry_Address = 0x1000\n")));
    EXPECT_TRUE(m_Parser.m_TimDescriptor.ImagesList().empty());
}

// The address is divided by 512 and rounded down, so 0x1FF gives 0 and decimal 4096 gives 8. An
// all-F text of eight or ten digits, in either case, is a marker and stays 0xFFFFFFFF. The highest
// whole block of a 40-bit address, 0xFFFFFFFE00, gives 0x7FFFFFFF, so a real address in that range
// does not collide with the marker.
TEST(AddressToBlockString, Units)
{
    const struct
    {
        const char* szIn;
        const char* szOut;
    } cases[] = {
        {"0x0100000000", "0x00800000"}, {"0x00020000", "0x00000100"},   {"0xFFFFFFFF", "0xFFFFFFFF"},
        {"0xffffffffff", "0xFFFFFFFF"}, {"0x0FFFFFFFFF", "0x07FFFFFF"}, {"0xFFFFFFFE00", "0x7FFFFFFF"},
        {"0x000001FF", "0x00000000"},   {"4096", "0x00000008"},         {"", "0x00000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CBlfParser::AddressToBlockString(c.szIn), c.szOut) << c.szIn;
}

// ---- TIM image flags ----

struct FlagCase
{
    // One image described by flash type, id, enable, TIM type and partition, with the three parser
    // flags it must set.
    const char* szName;
    int32_t nFlashType;
    const char* szImageId;
    int nEnable;
    int nTimIncluded;
    int nPartition;
    bool bTimh, bRecovery, bPartition3;
};

std::string NameOf(const FlagCase& c) { return c.szName; }
void PrintTo(const FlagCase& c, std::ostream* os) { *os << NameOf(c); }

// On NAND the TIM type alone decides: 1 is the main TIM, 5 the recovery one, and the partition is
// ignored. On eMMC the main TIM counts in partition 1 and the recovery TIM in partition 2.
// Partition 3 sets only its own flag, whatever the type. A disabled image or another image id sets
// none.
const FlagCase kFlagCases[] = {
    {"NAND main TIM", FLASH_TYPE_NAND, "0x54494D48", 1, 1, 0, true, false, false},
    {"NAND recovery TIM", FLASH_TYPE_NAND, "0x54494D48", 1, 5, 0, false, true, false},
    {"NAND partition 3 counts nothing extra", FLASH_TYPE_NAND, "0x54494D48", 1, 1, 3, true, false, false},
    {"eMMC main TIM in partition 1", FLASH_TYPE_EMMC, "0x54494D48", 1, 1, 1, true, false, false},
    {"eMMC main TIM in partition 2", FLASH_TYPE_EMMC, "0x54494D48", 1, 1, 2, false, false, false},
    {"eMMC recovery TIM in partition 2", FLASH_TYPE_EMMC, "0x54494D48", 1, 5, 2, false, true, false},
    {"eMMC recovery TIM in partition 1", FLASH_TYPE_EMMC, "0x54494D48", 1, 5, 1, false, false, false},
    {"eMMC recovery TIM in partition 0", FLASH_TYPE_EMMC, "0x54494D48", 1, 5, 0, false, false, false},
    {"eMMC recovery type in partition 3", FLASH_TYPE_EMMC, "0x54494D48", 1, 5, 3, false, false, true},
    {"eMMC TIM in partition 3", FLASH_TYPE_EMMC, "0x54494D48", 1, 1, 3, false, false, true},
    {"eMMC other type in partition 3", FLASH_TYPE_EMMC, "0x54494D48", 1, 7, 3, false, false, true},
    {"disabled TIM", FLASH_TYPE_NAND, "0x54494D48", 0, 1, 0, false, false, false},
    {"other image id", FLASH_TYPE_EMMC, "0x4F424D49", 1, 1, 1, false, false, false},
};

class ImageFlagTest : public ImageListFixture, public ::testing::WithParamInterface<FlagCase>
{
};

TEST_P(ImageFlagTest, Sets)
{
    const FlagCase& c = GetParam();
    m_Parser.m_nFlashType = c.nFlashType;
    // The file exists, so nEnable alone decides whether the image is enabled.
    Touch("tim.bin");
    ASSERT_TRUE(Parse(OneImage("1_Image_Path = tim.bin\n1_Image_Image_ID = " + std::string(c.szImageId) +
                               "\n1_Image_Enable = " + std::to_string(c.nEnable) +
                               "\n1_Image_Tim_Included = " + std::to_string(c.nTimIncluded) +
                               "\n1_Image_Partition_Number = " + std::to_string(c.nPartition) + "\n")));
    // All three flags are compared in each row, so a flag set in addition to the right one is
    // caught.
    EXPECT_EQ(m_Parser.m_bTimhIncluded, c.bTimh);
    EXPECT_EQ(m_Parser.m_bRecoveryTimhIncluded, c.bRecovery);
    EXPECT_EQ(m_Parser.m_bTimhInPartition3, c.bPartition3);
}

INSTANTIATE_TEST_SUITE_P(Cases, ImageFlagTest, ::testing::ValuesIn(kFlagCases), test_support::CaseNamer());

// ---- the rest of an image ----

TEST_F(ImageListFixture, FullImageKeepsItsTexts)
{
    Touch("obm.bin");
    ASSERT_TRUE(Parse(OneImage("1_Image_Path = obm.bin\n"
                               "1_Image_Image_ID = 0x4F424D49\n"
                               "1_Image_ID_Name = XXXX\n"
                               "1_Image_Next_Image_ID = 0x57544D49\n"
                               "1_Image_Load_Address = 0xD1000000\n"
                               "1_Image_Type = RAW\n"
                               "1_Image_Hash_Algorithm_ID = SHA-256\n"
                               "1_Image_Size_To_CRC_in_bytes = 0x100\n"
                               "1_Image_Image_Size_To_Hash_in_bytes = 0x2000\n"
                               "1_Image_Partition_Number = 4\n"
                               "1_Image_Tim_Included = 7\n"
                               "1_Image_Stim_Config = cfg\n")));
    CImageDescription* p = Image(0);
    ASSERT_NE(p, nullptr);
    // The four bytes of the id, read as characters, give the name: 0x4F, 0x42, 0x4D, 0x49 are O,
    // B, M, I.
    EXPECT_EQ(p->ImageId(), "OBMI");  // from Image_ID, not ID_Name
    EXPECT_EQ(p->ImageIdTag(), "0x4F424D49");
    EXPECT_EQ(p->NextImageIdTag(), "0x57544D49");
    EXPECT_EQ(p->LoadAddress(), "0xD1000000");
    EXPECT_EQ(p->ImageFileType(), "RAW");
    EXPECT_EQ(p->HashAlgorithmId(), "SHA-256");
    EXPECT_EQ(p->ImageSizeToCrc(), "0x100");
    // The size to hash is kept twice, as the written text and as a number; the size to CRC above
    // is compared as text.
    EXPECT_EQ(p->m_sImageSizeToHashText, "0x2000");
    EXPECT_EQ(p->ImageSizeToHash(), 0x2000u);
    EXPECT_EQ(p->PartitionNumber(), 4u);
    EXPECT_EQ(p->TimIncluded(), 7);
    EXPECT_EQ(p->StimConfig(), "cfg");
    EXPECT_EQ(p->ImageFilePath(), InFolder("obm.bin"));
    EXPECT_EQ(m_Parser.m_TimDescriptor.TimHeader()->NumImages, 1u);
}

// A missing count reads as -1. It is not refused like a huge count but means no images, and the
// parse goes on to the eMMC and NAND lists.
TEST_F(ImageListFixture, CountMissingReadsNoImageButStillTheVariantLists)
{
    ASSERT_TRUE(Parse("[Image_List]\n1_Image_Path = a.bin\n[Flash_Properties]\nNumber_of_EMMCTypes = 1\n"
                      "Nand_Signature_Number = 1\n[EMMC_Images_list_Property]\nImageID_num = 0\n"
                      "[Nand_Images_list_Property]\n1_NandSign_Value = 0x1\n"));
    // The header field is unsigned, so the -1 is stored as 0xFFFFFFFF. Code that loops up to
    // NumImages has to allow for that.
    EXPECT_EQ(m_Parser.m_TimDescriptor.TimHeader()->NumImages, 0xFFFFFFFFu);
    EXPECT_TRUE(m_Parser.m_TimDescriptor.ImagesList().empty());
    EXPECT_NE(m_strOut.find("Number of images in blf file is -1\n"), std::string::npos);
    EXPECT_NE(m_strOut.find("Complete to parsing image info in blf file\n"), std::string::npos);
    EXPECT_TRUE(m_Parser.m_bHasEmmcImageList);
    EXPECT_EQ(m_Parser.m_EmmcTypeList.size(), 1u);
    EXPECT_EQ(m_Parser.m_NandSignList.size(), 1u);
}

// The count decides how many images are made, not the keys. The second image has none and is built
// from defaults.
TEST_F(ImageListFixture, CountAboveTheKeysGivesDefaultImages)
{
    Touch("a.bin");
    ASSERT_TRUE(Parse("[TIM_Configuration]\nNumber_of_Images = 2\n[Image_List]\n1_Image_Path = a.bin\n"));
    ASSERT_EQ(m_Parser.m_TimDescriptor.ImagesList().size(), 2u);
    CImageDescription* p = Image(1);
    EXPECT_EQ(p->ImageFilePath(), InFolder("NOT AVAILABLE"));
    // A missing enable key counts as 1, but no file named "NOT AVAILABLE" exists, so the image is
    // disabled and the warning below is printed.
    EXPECT_FALSE(p->ImageEnable());
    // The default id tag here is a text, whereas an image of the eMMC list gets 0xFFFFFFFF.
    EXPECT_EQ(p->ImageIdTag(), "NOT AVAILABLE");
    EXPECT_EQ(p->LoadAddress(), "0xFFFFFFFF");
    EXPECT_EQ(p->ImageFileType(), "0xFFFFFFFFFF");
    EXPECT_EQ(p->PartitionNumber(), 0u);
    EXPECT_NE(m_strOut.find("WARINING: file " + InFolder("NOT AVAILABLE") + " is not exist"), std::string::npos);
    EXPECT_TRUE(Image(0)->ImageEnable());
}

// Keys above the count are read by nobody: each such image is named once, and the count still decides.
TEST_F(ImageListFixture, ImagesBeyondTheCountAreNamedOnceEach)
{
    Touch("a.bin");
    // Image 2 has three keys but may be named only once, and image 12 follows a gap in the
    // numbers. The last three keys are near misses: "Images" instead of "Image", a prefix that is
    // no number, and a key that is not an image's.
    ASSERT_TRUE(Parse(OneImage("1_Image_Path = a.bin\n2_Image_ID_Name = OSLO\n2_Image_Path = app.bin\n"
                               "2_Image_Enable = 1\n12_Image_Image_ID = 0x4B524E4C\n"
                               "2_Images_Path = x.bin\nX_Image_Path = y.bin\n5_Note = not an image\n")));
    ASSERT_EQ(m_Parser.m_TimDescriptor.ImagesList().size(), 1u);
    const std::string strBlf = InFolder("t.blf");
    EXPECT_NE(m_strOut.find("Warning: image 2 of [Image_List] in " + strBlf +
                            " (ID OSLO, path app.bin) is beyond Number_of_Images = 1: it is left out; raise the "
                            "count to take it.\n"),
              std::string::npos)
        << m_strOut;
    // Without an ID_Name the Image_ID names it; without a path, the line says so.
    EXPECT_NE(m_strOut.find("Warning: image 12 of [Image_List] in " + strBlf + " (ID 0x4B524E4C, path (none))"),
              std::string::npos)
        << m_strOut;
    size_t nLines = 0;
    // Counts the warning lines by searching on from one character past the last hit.
    for (size_t n = m_strOut.find("Warning: image "); n != std::string::npos; n = m_strOut.find("Warning: image ", n + 1))
        ++nLines;
    EXPECT_EQ(nLines, 2u) << m_strOut;
    EXPECT_EQ(m_strOut.find("Warning: image 5 "), std::string::npos) << "5_Note is no key of an image";
}

// Image 3 stands under [Other] and so does not count as beyond the count of [Image_List]. Two
// images may share one file.
TEST_F(ImageListFixture, ImagesWithinTheCountGiveNoWarning)
{
    Touch("a.bin");
    ASSERT_TRUE(Parse("[TIM_Configuration]\nNumber_of_Images = 2\n[Image_List]\n1_Image_Path = a.bin\n"
                      "2_Image_Path = a.bin\n[Other]\n3_Image_Path = a.bin\n"));
    EXPECT_EQ(m_strOut.find("Warning:"), std::string::npos) << m_strOut;
}

// The count is refused before any image is created, and the exception passes through Parse with
// the capture already ended.
TEST_F(ImageListFixture, CountFarAboveTheFileIsRefused)
{
    std::string strMessage;
    try
    {
        Parse("[TIM_Configuration]\nNumber_of_Images = 0x7FFFFFFF\n");
    }
    catch (const CZUVQEXexception& e)
    {
        strMessage = e.GetMessage();
    }
    EXPECT_NE(strMessage.find("Number_of_Images"), std::string::npos) << strMessage;
    EXPECT_TRUE(m_Parser.m_TimDescriptor.ImagesList().empty());
}

// The number is set only from a hexadecimal text, with 0x or 0X in front, and the text then
// becomes eight digits. Decimal 4096 keeps its text and counts as 0, and a missing key gives an
// empty text and 0.
TEST_F(ImageListFixture, EraseSizeCountsOnlyInHex)
{
    ASSERT_TRUE(Parse("[TIM_Configuration]\nNumber_of_Images = 3\n[Image_List]\n1_Image_Erase_Size = 4096\n"
                      "2_Image_Erase_Size = 0X1000\n"));
    EXPECT_EQ(Image(0)->ImageEraseSize(), 0u);
    EXPECT_EQ(Image(0)->EraseSizeText(), "4096");
    EXPECT_EQ(Image(1)->ImageEraseSize(), 4096u);
    EXPECT_EQ(Image(1)->EraseSizeText(), "0x00001000");
    EXPECT_EQ(Image(2)->ImageEraseSize(), 0u);
    EXPECT_EQ(Image(2)->EraseSizeText(), "");

    // A text with 0x that is not one hexadecimal number keeps its own text, so a road that packs by
    // it can name it; a whole number with blanks around it is made canonical.
    ASSERT_TRUE(Parse("[TIM_Configuration]\nNumber_of_Images = 2\n[Image_List]\n1_Image_Erase_Size = 0x2G000\n"
                      "2_Image_Erase_Size = 0x0000020000\n"));
    EXPECT_EQ(Image(0)->EraseSizeText(), "0x2G000");
    EXPECT_EQ(Image(1)->EraseSizeText(), "0x00020000");
    // The ten digits 0x0000020000 shrink to eight in the text, with the value unchanged.
    EXPECT_EQ(Image(1)->ImageEraseSize(), 0x20000u);
}

// The size is set only if the BLF is marked Sdtim and the TIM type is a stim one: 2, 3, 10 and 49
// qualify, while 1, 4 and 50 do not. An empty text or 0 then falls back to the flash block size,
// 0x20000.
TEST_F(ImageListFixture, StimSizeOnlyForStimImagesOfAnSdtimBlf)
{
    const struct
    {
        bool bSdtim;
        int nTimIncluded;
        const char* szStimSize;
        uint32_t nExpected;
    } cases[] = {
        {true, 2, "", 0x20000}, {true, 3, "0x800", 0x800}, {true, 10, "0", 0x20000}, {true, 49, "0x10", 0x10},
        {true, 4, "0x800", 0},  {true, 50, "0x800", 0},    {false, 2, "0x800", 0},   {true, 1, "", 0},
    };
    for (const auto& c : cases)
    {
        // Set before Parse, which reads both values while it converts the image.
        m_Parser.m_BlfHeaderInfo.Sdtim = c.bSdtim;
        m_Parser.m_BlfHeaderInfo.FlashBlockSize = 0x20000;
        ASSERT_TRUE(Parse(OneImage("1_Image_Tim_Included = " + std::to_string(c.nTimIncluded) +
                                   "\n1_Image_Stim_Size = " + c.szStimSize + "\n")));
        EXPECT_EQ(Image(0)->StimSize(), c.nExpected) << c.bSdtim << " " << c.nTimIncluded << " " << c.szStimSize;
        // The text is kept as written even where the number stays 0.
        EXPECT_EQ(Image(0)->StimSizeText(), c.szStimSize);
    }
}

// A relative path gets its backslashes turned into slashes and is joined to the BLF's folder. A
// path that begins with a slash is kept untouched, backslash included. A key with an empty value
// gives an empty path, not the bare folder.
TEST_F(ImageListFixture, PathForms)
{
    fs::create_directories(m_strFolder + "/sub");
    Touch("sub/img.bin");
    ASSERT_TRUE(Parse("[TIM_Configuration]\nNumber_of_Images = 3\n[Image_List]\n"
                      "1_Image_Path = sub\\img.bin\n"
                      "2_Image_Path = /abs\\dir/img.bin\n"
                      "3_Image_Path =\n"));
    EXPECT_EQ(Image(0)->ImageFilePath(), InFolder("sub/img.bin"));
    // The image is enabled only because the converted path leads to the file that was created.
    EXPECT_TRUE(Image(0)->ImageEnable());
    EXPECT_EQ(Image(1)->ImageFilePath(), "/abs\\dir/img.bin");
    EXPECT_EQ(Image(2)->ImageFilePath(), "");
}

// With this platform and an original BLF path set, image paths resolve beside the original file,
// not beside the t.blf being parsed. Only the folder of orig.blf is used; the file itself is not
// created.
TEST_F(ImageListFixture, ConvertedBlfResolvesAgainstTheOldLayoutFile)
{
    fs::create_directories(m_strFolder + "/old");
    Touch("old/img.bin");
    m_Parser.m_nPlatformId = PLATFORM_QZ72X;
    m_Parser.SetOriginalBlfPath(m_strFolder + "/old/orig.blf");
    ASSERT_TRUE(Parse(OneImage("1_Image_Path = img.bin\n1_Image_Tim_Included = 4\n")));
    EXPECT_EQ(Image(0)->ImageFilePath(), InFolder("old/img.bin"));
    EXPECT_TRUE(Image(0)->ImageEnable());
    // The TIM type is translated as well: 4 in the text is read as 1 here, where an ordinary BLF
    // keeps its number.
    EXPECT_EQ(Image(0)->TimIncluded(), 1);
}

// A relative appendix is joined to the folder of the BLF set as base, although the BLF being
// parsed lies one folder up. An absolute path is kept.
TEST_F(ImageListFixture, StimAppendixResolvesAgainstTheCallersBlf)
{
    fs::create_directories(m_strFolder + "/caller");
    m_Parser.SetBaseBlfPath(m_strFolder + "/caller/user.blf");
    ASSERT_TRUE(Parse("[TIM_Configuration]\nNumber_of_Images = 2\n[Image_List]\n1_Image_Stim_Appendix = app.bin\n"
                      "2_Image_Stim_Appendix = /x/app.bin\n"));
    EXPECT_EQ(Image(0)->StimAppendix(), m_strFolder + "/caller/app.bin");
    EXPECT_EQ(Image(1)->StimAppendix(), "/x/app.bin");
}

// No ResetParser is called between the two parses, so a list that was only added to would hold
// three images, not two.
TEST_F(ImageListFixture, ReparseReplacesTheImages)
{
    ASSERT_TRUE(Parse(OneImage("")));
    ASSERT_TRUE(Parse("[TIM_Configuration]\nNumber_of_Images = 2\n"));
    EXPECT_EQ(m_Parser.m_TimDescriptor.ImagesList().size(), 2u);
}

// The id tag is printed as written, but the erase size in its canonical form: 0x40 appears as
// 0x00000040.
TEST_F(ImageListFixture, PrintsEachImageWhenAsked)
{
    m_Parser.SetPrintImageInfo(true);
    ASSERT_TRUE(Parse(OneImage("1_Image_Image_ID = 0x4F424D49\n1_Image_Erase_Size = 0x40\n")));
    EXPECT_NE(m_strOut.find("\n 1 image info:\n"), std::string::npos);
    EXPECT_NE(m_strOut.find("1 ImageID Tag is           0x4F424D49\n"), std::string::npos);
    EXPECT_NE(m_strOut.find("1 ImageEraseSize is:        0x00000040\n"), std::string::npos);
}

}  // namespace
