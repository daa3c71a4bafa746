// Image lists per eMMC size and per NAND signature and id: their key grammar, counts,
// address forms and path resolution.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BlfParser.h"
#include "BlfTempFolder.h"
#include "ImageDescription.h"
#include "ZUVQEXexception.h"

namespace
{

namespace fs = std::filesystem;

// Runs the parser's eMMC and NAND image list readers on small BLF texts and checks the trees they
// build. A test stores its text with Write, sets the flash type or layout version on m_Parser
// where the result depends on them, parses inside Quiet and then walks the lists. Expected paths
// are built from m_strFolder, and printed warnings are looked up in m_strOut.
class VariantListFixture : public ::testing::Test
{
protected:
    // Paths are compared as plain text, so the folder is taken in canonical form, with symbolic
    // links resolved.
    void SetUp() override { m_strFolder = fs::canonical(m_Folder.Path()).string(); }

    // Points the parser at a new text. The file name is the same on each call, so the buffer is
    // dropped as well; otherwise text read from an earlier v.blf could be parsed again.
    void Write(const std::string& strBlf)
    {
        m_Parser.m_szBlfPath = m_Folder.Write("v.blf", strBlf);
        m_Parser.FreeBlfBuffer();
    }

    // Runs fn with stdout captured, hands back its result and leaves the printed text in m_strOut,
    // replacing that of the call before. The capture ends only after fn returns normally, so fn
    // must not throw; a test that expects an exception captures by hand.
    template <typename Fn>
    auto Quiet(Fn fn)
    {
        testing::internal::CaptureStdout();
        auto result = fn();
        m_strOut = testing::internal::GetCapturedStdout();
        return result;
    }

    // Gives access by index. Only the pointers are copied: the entries stay the parser's and must
    // not be used after ResetParser.
    std::vector<EmmcTypeInfo*> Types() const
    {
        return std::vector<EmmcTypeInfo*>(m_Parser.m_EmmcTypeList.begin(), m_Parser.m_EmmcTypeList.end());
    }

    static std::vector<CImageDescription*> Images(const std::list<CImageDescription*>& list)
    {
        return std::vector<CImageDescription*>(list.begin(), list.end());
    }

    // Members are destroyed in reverse order, so the parser goes before the folder that holds its
    // file.
    BlfTempFolder m_Folder;
    std::string m_strFolder;
    CBlfParser m_Parser;
    std::string m_strOut;
};

// Three images per type, named <type><image>, e.g. "A1".
std::string EmmcImages(int nTypes, int nImages)
{
    std::string s;
    for (int t = 1; t <= nTypes; ++t)
        for (int j = 1; j <= nImages; ++j)
        {
            // The key grammar is type number, image number, then the field. Type 2, image 3 gives
            // "2_EmmcType_3_Image_ID_Name = B3ID" and "2_EmmcType_3_Image_Path = t2_3.bin".
            const std::string strPrefix = std::to_string(t) + "_EmmcType_" + std::to_string(j) + "_Image_";
            s += strPrefix + "ID_Name = " + static_cast<char>('A' + t - 1) + std::to_string(j) + "ID\n";
            s += strPrefix + "Path = t" + std::to_string(t) + "_" + std::to_string(j) + ".bin\n";
            // The digits are put together as text: type 2, image 3 gives 0x2000300. Both numbers
            // must stay below 10 for the expected addresses to keep their width.
            s += strPrefix + "Flash_Entry_Address = 0x" + std::to_string(t) + "000" + std::to_string(j) + "00\n";
        }
    return s;
}

// The list is detected by its name anywhere in the text, even after a semicolon. With no type
// count the parser assumes one type, and with no image count that type stays empty.
TEST_F(VariantListFixture, MentionOnlyInACommentGivesOneEmptyType)
{
    Write("[TIM_Configuration]\nNumber_of_Images = 0\n; EMMC_Images_list_Property is not used here\n");
    ASSERT_TRUE(Quiet([&] { return m_Parser.ParseImageInfo(); }));
    EXPECT_TRUE(m_Parser.m_bHasEmmcImageList);
    ASSERT_EQ(m_Parser.m_EmmcTypeList.size(), 1u);
    EXPECT_EQ(Types()[0]->strEmmcSize, "");
    EXPECT_TRUE(Types()[0]->pImageList->empty());
    EXPECT_TRUE(m_Parser.m_NandSignList.empty());
}

// Checks that size, name, path and address of each image land under the right type, in key order.
TEST_F(VariantListFixture, TwoTypesOfThreeImages)
{
    Write("[Flash_Properties]\nNumber_of_EMMCTypes = 2\n[EMMC_Images_list_Property]\nImageID_num = 3\n"
          "1_EMMC_Size = 0x200000000\n2_EMMC_Size = 0x400000000\n" +
          EmmcImages(2, 3));
    // On eMMC the address keeps 40 bits, which is why ten hexadecimal digits are expected below.
    m_Parser.m_nFlashType = FLASH_TYPE_EMMC;
    ASSERT_TRUE(Quiet([&] { return m_Parser.ParseEmmcImageList(); }));
    auto types = Types();
    ASSERT_EQ(types.size(), 2u);
    EXPECT_EQ(types[0]->strEmmcSize, "0x200000000");
    EXPECT_EQ(types[1]->strEmmcSize, "0x400000000");
    for (int t = 0; t < 2; ++t)
    {
        auto images = Images(*types[t]->pImageList);
        // An assertion, because the loop below indexes three images.
        ASSERT_EQ(images.size(), 3u);
        for (int j = 0; j < 3; ++j)
        {
            const std::string strName = std::string(1, static_cast<char>('A' + t)) + std::to_string(j + 1) + "ID";
            EXPECT_EQ(images[j]->ImageId(), strName);
            EXPECT_EQ(images[j]->ImageFilePath(),
                      m_strFolder + "/t" + std::to_string(t + 1) + "_" + std::to_string(j + 1) + ".bin");
            // For type 1, image 1 the key holds 0x1000100 and the padded form is 0x0001000100.
            EXPECT_EQ(images[j]->FlashEntryAddress40(),
                      "0x000" + std::to_string(t + 1) + "000" + std::to_string(j + 1) + "00");
        }
    }
}

// Keys for three images exist under each type, so the sizes 3, 0 and 1 can come only from the
// counts. The explicit 0 of type 2 is a real count and does not fall back to the shared 1.
TEST_F(VariantListFixture, PerTypeImageCountWins)
{
    // The writer gives each type its own count; a type without one takes the shared count.
    Write("[Flash_Properties]\nNumber_of_EMMCTypes = 3\n[EMMC_Images_list_Property]\nImageID_num = 1\n"
          "1_ImageID_num = 3\n2_ImageID_num = 0\n" +
          EmmcImages(3, 3));
    ASSERT_TRUE(Quiet([&] { return m_Parser.ParseEmmcImageList(); }));
    auto types = Types();
    ASSERT_EQ(types.size(), 3u);
    EXPECT_EQ(types[0]->pImageList->size(), 3u);
    EXPECT_EQ(types[1]->pImageList->size(), 0u);
    EXPECT_EQ(types[2]->pImageList->size(), 1u);
}

// An image of a list past its count is named, as in [Image_List]; each list has its own count.
TEST_F(VariantListFixture, ImagesBeyondAListsCountAreNamed)
{
    Write("[Flash_Properties]\nNumber_of_EMMCTypes = 2\nNand_Signature_Number = 1\n"
          "[EMMC_Images_list_Property]\nImageID_num = 2\n1_ImageID_num = 3\n" +
          EmmcImages(2, 3) +
          "[Nand_Images_list_Property]\n1_NandSign_NandIdNumber = 1\n1_NandSign_1_NandId_ImageNumber = 1\n"
          "1_NandSign_1_NandId_1_Image_ID_Name = OBMI\n1_NandSign_1_NandId_2_Image_ID_Name = OSLO\n"
          "1_NandSign_1_NandId_2_Image_Path = app.bin\n");
    // Both lists are parsed under one capture, so m_strOut holds the warnings of both. The NAND
    // list is read only if the eMMC list succeeded.
    ASSERT_TRUE(Quiet([&] { return m_Parser.ParseEmmcImageList() && m_Parser.ParseNandImageList(); }));
    const std::string strIn = " in " + m_strFolder + "/v.blf";
    // Type 1 has its own count of 3, so A3ID is inside its list, while B3ID is outside the shared
    // count of 2 that type 2 uses.
    EXPECT_EQ(m_strOut.find("image 3 of [EMMC_Images_list_Property]" + strIn + " (ID A3ID"), std::string::npos)
        << m_strOut;
    EXPECT_NE(m_strOut.find("Warning: image 3 of [EMMC_Images_list_Property]" + strIn +
                            " (ID B3ID, path t2_3.bin) is beyond ImageID_num = 2"),
              std::string::npos)
        << m_strOut;
    // The warning names the very count key that applied, here the one of signature 1, id 1.
    EXPECT_NE(m_strOut.find("Warning: image 2 of [Nand_Images_list_Property]" + strIn +
                            " (ID OSLO, path app.bin) is beyond 1_NandSign_1_NandId_ImageNumber = 1"),
              std::string::npos)
        << m_strOut;
    EXPECT_EQ(m_strOut.find("image 1 of"), std::string::npos) << m_strOut;
}

// One address, 0x100000000, is read under three settings. V2.1.0 puts the number of 512-byte
// blocks in the 32-bit field: 0x100000000 / 0x200 = 0x800000. V2.0.0 on eMMC keeps the 40-bit byte
// address there. V2.0.0 on NAND keeps only the low 32 bits, which are 0.
TEST_F(VariantListFixture, EmmcAddressForms)
{
    const struct
    {
        eBLFVersion eVersion;
        int32_t nFlashType;
        const char* sz40;
        const char* sz32;
    } cases[] = {
        {BLF_VERSION_V2_1_0, FLASH_TYPE_NAND, "0x0100000000", "0x00800000"},
        {BLF_VERSION_V2_0_0, FLASH_TYPE_EMMC, "0x0100000000", "0x0100000000"},
        {BLF_VERSION_V2_0_0, FLASH_TYPE_NAND, "0x00000000", "0x00000000"},
    };
    for (const auto& c : cases)
    {
        // A new parser per row, so that no list or setting carries over from the row before.
        CBlfParser parser;
        // The count is 2 but only image 1 has keys, so the same text also shows the defaults of an
        // image without any.
        parser.m_szBlfPath = m_Folder.Write("a.blf", "[EMMC_Images_list_Property]\nImageID_num = 2\n"
                                                     "1_EmmcType_1_Image_ID_Name = OBMI\n"
                                                     "1_EmmcType_1_Image_Flash_Entry_Address = 0x100000000\n");
        parser.m_BlfHeaderInfo.BlfVersion = c.eVersion;
        parser.m_nFlashType = c.nFlashType;
        ASSERT_TRUE(Quiet([&] { return parser.ParseEmmcImageList(); }));
        ASSERT_EQ(parser.m_EmmcTypeList.size(), 1u);
        auto images = Images(*parser.m_EmmcTypeList.front()->pImageList);
        ASSERT_EQ(images.size(), 2u);
        EXPECT_EQ(images[0]->FlashEntryAddress40(), c.sz40);
        // The block number is derived after the cut to the layout's width: on V2.0.0 NAND the
        // address is already 0, so its block is 0 too.
        EXPECT_EQ(images[0]->FlashEntryBlock(), c.sz32 == std::string("0x00000000") ? "0x00000000" : "0x00800000");
        EXPECT_EQ(images[0]->FlashEntryAddress(), c.sz32);
        // The second image has no keys at all: all-F address, path "NOT AVAILABLE" in the folder.
        EXPECT_EQ(images[1]->FlashEntryBlock(), "0xFFFFFFFF");
        EXPECT_EQ(images[1]->LoadAddress(), "0xFFFFFFFF");
        EXPECT_EQ(images[1]->ImageFilePath(), m_strFolder + "/NOT AVAILABLE");
        EXPECT_EQ(images[1]->ImageIdTag(), "0xFFFFFFFF");
    }
}

// Value 7 has no address form, so the single image cannot be converted. The parse fails as a whole
// and leaves no half-filled type in the list.
TEST_F(VariantListFixture, EmmcUnknownLayoutVersionDropsTheType)
{
    Write("[EMMC_Images_list_Property]\nImageID_num = 1\n");
    m_Parser.m_BlfHeaderInfo.BlfVersion = static_cast<eBLFVersion>(7);
    EXPECT_FALSE(Quiet([&] { return m_Parser.ParseEmmcImageList(); }));
    EXPECT_TRUE(m_Parser.m_EmmcTypeList.empty());
}

// Covers how each field is converted: some texts are made canonical, some are kept as written
// beside a number, and the two kinds of path resolve against different folders.
TEST_F(VariantListFixture, EmmcImageConversions)
{
    fs::create_directories(m_strFolder + "/caller");
    // The appendix is looked up beside this BLF, whereas the image path is looked up beside v.blf.
    // The file u.blf itself is not created; only its folder matters.
    m_Parser.SetBaseBlfPath(m_strFolder + "/caller/u.blf");
    // The image keys stand in the list's own section, after [Image_List].
    Write("[Image_List]\n1_Image_Stim_Size = 0x999\n[EMMC_Images_list_Property]\nImageID_num = 1\n"
          "1_EmmcType_1_Image_Path = C:\\img\\a.bin\n"
          "1_EmmcType_1_Image_Load_Address = 0x1000\n"
          "1_EmmcType_1_Image_Erase_Size = 0x400\n"
          "1_EmmcType_1_Image_Image_Size_To_Hash_in_bytes = 0x80\n"
          "1_EmmcType_1_Image_Stim_Size = 0x40\n"
          "1_EmmcType_1_Image_Stim_Config = conf\n"
          "1_EmmcType_1_Image_Stim_Appendix = app.bin\n");
    ASSERT_TRUE(Quiet([&] { return m_Parser.ParseEmmcImageList(); }));
    CImageDescription* p = m_Parser.m_EmmcTypeList.front()->pImageList->front();
    // The backslashes become slashes, and since the path does not begin with a slash it is joined
    // to the BLF's folder, drive letter included.
    EXPECT_EQ(p->ImageFilePath(), m_strFolder + "/C:/img/a.bin");
    EXPECT_EQ(p->LoadAddress(), "0x00001000");
    EXPECT_EQ(p->EraseSizeText(), "0x00000400");
    EXPECT_EQ(p->ImageEraseSize(), 0x400u);
    EXPECT_EQ(p->m_sImageSizeToHashText, "0x80");
    EXPECT_EQ(p->ImageSizeToHash(), 0x80u);
    // The value comes from the list's own key, not from the 0x999 under [Image_List]. The text is
    // kept, but the number stays 0 here.
    EXPECT_EQ(p->StimSizeText(), "0x40");
    EXPECT_EQ(p->StimSize(), 0u);
    EXPECT_EQ(p->StimConfig(), "conf");
    EXPECT_EQ(p->StimAppendix(), m_strFolder + "/caller/app.bin");
}

// The keys are nested as signature, id, image: "1_NandSign_2_NandId_1_Image_" starts the fields of
// the first image under the second id of signature 1.
TEST_F(VariantListFixture, NandSignatureWithTwoIds)
{
    Write("[Flash_Properties]\nNand_Signature_Number = 1\n[Nand_Images_list_Property]\n"
          "1_NandSign_Value = 0xEC\n1_NandSign_NandIdNumber = 2\n"
          "1_NandSign_1_NandId = 0xDA\n1_NandSign_1_NandSize = 0x10000000\n1_NandSign_1_NandId_ImageNumber = 0\n"
          "1_NandSign_2_NandId = 0xDC\n1_NandSign_2_NandSize = 0x20000000\n1_NandSign_2_NandId_ImageNumber = 1\n"
          "1_NandSign_2_NandId_1_Image_ID_Name = OSLO\n"
          "1_NandSign_2_NandId_1_Image_Erase_Size = 4096\n"
          "1_NandSign_2_NandId_1_Image_Stim_Config = c\n");
    m_Parser.m_BlfHeaderInfo.BlfVersion = BLF_VERSION_V2_1_0;  // NAND list addresses stay 32-bit
    ASSERT_TRUE(Quiet([&] { return m_Parser.ParseNandImageList(); }));
    ASSERT_EQ(m_Parser.m_NandSignList.size(), 1u);
    NandSignInfo* pSign = m_Parser.m_NandSignList.front();
    EXPECT_EQ(pSign->strNandSignValue, "0xEC");
    ASSERT_EQ(pSign->NandIdList.size(), 2u);
    NandIdInfo* pFirst = pSign->NandIdList.front();
    NandIdInfo* pSecond = pSign->NandIdList.back();
    EXPECT_EQ(pFirst->strNandId, "0xDA");
    EXPECT_EQ(pFirst->strNandSize, "0x10000000");
    // An id with an image count of 0 is still kept, with its size and an empty list.
    EXPECT_TRUE(pFirst->ImageList.empty());
    EXPECT_EQ(pSecond->strNandId, "0xDC");
    ASSERT_EQ(pSecond->ImageList.size(), 1u);
    CImageDescription* p = pSecond->ImageList.front();
    EXPECT_EQ(p->ImageId(), "OSLO");
    // A missing address defaults to 0 in the NAND list, unlike the all-F default of the eMMC list.
    EXPECT_EQ(p->FlashEntryAddress40(), "0x00000000");
    EXPECT_EQ(p->FlashEntryBlock(), "0x00000000");
    EXPECT_EQ(p->FlashEntryAddress(), "0x00000000");
    EXPECT_EQ(p->LoadAddress(), "0x00000000");
    // A missing path gives an empty name joined to the folder, where the eMMC list would give "NOT
    // AVAILABLE".
    EXPECT_EQ(p->ImageFilePath(), m_strFolder + "/");
    EXPECT_EQ(p->EraseSizeText(), "4096");
    // A decimal erase size keeps its text but counts as 0; only hexadecimal values are converted.
    EXPECT_EQ(p->ImageEraseSize(), 0u);
    EXPECT_EQ(p->StimConfig(), "c");
}

// Both settings that widen an eMMC list address are on, yet the NAND address keeps eight digits
// and stays a byte address. The block form is still worked out beside it: 0x40000 / 0x200 = 0x200.
TEST_F(VariantListFixture, NandAddressIsAlways32Bit)
{
    Write("[Flash_Properties]\nNand_Signature_Number = 1\n[Nand_Images_list_Property]\n"
          "1_NandSign_NandIdNumber = 1\n1_NandSign_1_NandId_ImageNumber = 1\n"
          "1_NandSign_1_NandId_1_Image_Flash_Entry_Address = 0x40000\n");
    m_Parser.m_nFlashType = FLASH_TYPE_EMMC;
    m_Parser.m_BlfHeaderInfo.BlfVersion = BLF_VERSION_V2_1_0;
    ASSERT_TRUE(Quiet([&] { return m_Parser.ParseNandImageList(); }));
    CImageDescription* p = m_Parser.m_NandSignList.front()->NandIdList.front()->ImageList.front();
    EXPECT_EQ(p->FlashEntryAddress40(), "0x00040000");
    EXPECT_EQ(p->FlashEntryAddress(), "0x00040000");
    EXPECT_EQ(p->FlashEntryBlock(), "0x00000200");
}

// Each count, also a nested one, is checked against what the file could hold and refused with an
// exception that names its key. The rows for nested counts give valid outer counts, since the
// inner key is read only once the outer loop runs.
TEST_F(VariantListFixture, CountsFarAboveTheFileAreRefused)
{
    const struct
    {
        const char* szBlf;
        const char* szKey;
        bool bEmmc;
    } cases[] = {
        {"[Flash_Properties]\nNumber_of_EMMCTypes = 0x10000000\n", "Number_of_EMMCTypes", true},
        {"[EMMC_Images_list_Property]\nImageID_num = 0x10000000\n", "ImageID_num", true},
        {"[EMMC_Images_list_Property]\n1_ImageID_num = 999999\n", "1_ImageID_num", true},
        {"[Flash_Properties]\nNand_Signature_Number = 0x7FFFFFFF\n", "Nand_Signature_Number", false},
        {"[Flash_Properties]\nNand_Signature_Number = 1\n[Nand_Images_list_Property]\n"
         "1_NandSign_NandIdNumber = 100000\n",
         "1_NandSign_NandIdNumber", false},
        {"[Flash_Properties]\nNand_Signature_Number = 1\n[Nand_Images_list_Property]\n"
         "1_NandSign_NandIdNumber = 1\n1_NandSign_1_NandId_ImageNumber = 100000\n",
         "1_NandSign_1_NandId_ImageNumber", false},
    };
    for (const auto& c : cases)
    {
        CBlfParser parser;
        parser.m_szBlfPath = m_Folder.Write("c.blf", c.szBlf);
        std::string strMessage;
        // Captured by hand because the parse is expected to throw. The call after the catch block
        // ends the capture on both roads.
        testing::internal::CaptureStdout();
        try
        {
            if (c.bEmmc)
                parser.ParseEmmcImageList();
            else
                parser.ParseNandImageList();
        }
        catch (const CZUVQEXexception& e)
        {
            strMessage = e.GetMessage();
        }
        testing::internal::GetCapturedStdout();
        // If nothing was thrown the message is empty, and the search for the key fails.
        EXPECT_NE(strMessage.find(c.szKey), std::string::npos) << c.szKey << ": " << strMessage;
    }
}

// The sizes are asserted before the reset, so the final checks cannot pass on lists that were
// never filled. A signature count of 2 makes two entries even without a
// [Nand_Images_list_Property] section.
TEST_F(VariantListFixture, ResetEmptiesBothTrees)
{
    Write("[Flash_Properties]\nNand_Signature_Number = 2\n[EMMC_Images_list_Property]\nImageID_num = 2\n");
    Quiet([&] { return m_Parser.ParseEmmcImageList(); });
    Quiet([&] { return m_Parser.ParseNandImageList(); });
    ASSERT_EQ(m_Parser.m_EmmcTypeList.size(), 1u);
    ASSERT_EQ(m_Parser.m_NandSignList.size(), 2u);
    m_Parser.ResetParser();
    EXPECT_TRUE(m_Parser.m_EmmcTypeList.empty());
    EXPECT_TRUE(m_Parser.m_NandSignList.empty());
}

}  // namespace
