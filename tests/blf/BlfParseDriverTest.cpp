// CBlfParser::ParseBlfFile: whole BLF files read into the parser, the TIM header completed from
// them, and the settings that a parse reads only for some platforms.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "BlfParser.h"
#include "BlfTempFolder.h"
#include "ErdBase.h"
#include "ImageDescription.h"
#include "RSAKey.h"
#include "ReservedPackageData.h"
#include "TestProcess.h"
#include "ZUVQEXexception.h"

namespace
{

// Runs ParseBlfFile over fixture files and over edited copies of them, then compares the parser's
// members and its printed text with fixed values. Each test gets its own temp folder and parser
// from the fixture class; Variant derives a changed BLF, Parse runs it with stdout captured, and
// Header reaches the TIM header that the parse filled. Key checks bring openssl's output and the
// parser's word lists to one hexadecimal form before comparing. Refused input shows either as a
// false result or as a CZUVQEXexception, and the tests pin down which of the two each kind of
// input gives.
const std::string kDataDir = std::string(TEST_DATA_DIR) + "/blf";

// Binary mode keeps line ends as they are in the file. A file that cannot be opened gives an empty
// string, not an error, so a wrong fixture name shows up only in later checks.
std::string ReadText(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The search goes on behind the inserted text, so a replacement may contain the text it replaces:
// RefusedReservedDataStopsTheParse swaps "[Image_List]" for a block that ends in "[Image_List]",
// which would loop forever if the search restarted at n. strFrom must not be empty, because an
// empty string matches at every position.
void ReplaceAll(std::string& strText, const std::string& strFrom, const std::string& strTo)
{
    for (size_t n = strText.find(strFrom); n != std::string::npos; n = strText.find(strFrom, n + strTo.size()))
        strText.replace(n, strFrom.size(), strTo);
}

// The marker text for a normal return lets one string comparison check both that fn threw and what
// it said. Exceptions of other types pass through and fail the test in gtest.
std::string ThrownMessage(const std::function<void()>& fn)
{
    try
    {
        fn();
    }
    catch (const CZUVQEXexception& e)
    {
        return e.GetMessage();
    }
    return "<nothing thrown>";
}

// Hexadecimal modulus as openssl prints it for the fixture's public key (run with an argument
// vector: no shell sees the path).
std::string OpensslModulus(const std::string& strPem)
{
    // openssl prints one line of the form Modulus=<digits>, so the number starts behind the first
    // '='.
    const std::string strOut = RunArgv({"openssl", "rsa", "-pubin", "-noout", "-modulus", "-in", strPem}, true).output;
    const size_t nEqual = strOut.find('=');
    // No '=' means that no modulus was printed. The empty result then fails the caller's length
    // check before any key is compared.
    if (nEqual == std::string::npos)
        return std::string();
    std::string strHex = strOut.substr(nEqual + 1);
    // A line end left in place would make a 512-digit modulus 513 characters long and unequal to
    // the text from WordsAsHex.
    while (!strHex.empty() && (strHex.back() == '\n' || strHex.back() == '\r'))
        strHex.pop_back();
    return strHex;
}

// A word list (least significant word first) as one upper-case hexadecimal number.
std::string WordsAsHex(const t_stringList& words)
{
    std::string strHex;
    for (const std::string& strWord : words)
    {
        // The prefix has to go before padding, or its two characters would count as digits.
        // substr(0, 2) is also valid on words shorter than two characters.
        std::string strDigits =
            strWord.substr(0, 2) == "0x" || strWord.substr(0, 2) == "0X" ? strWord.substr(2) : strWord;
        // toupper is undefined for negative values, which a plain char can hold, hence the cast to
        // unsigned char.
        for (char& c : strDigits)
            c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        // Each word goes in front of the earlier ones because the list starts with the lowest:
        // {"0x1", "0xab"} becomes "000000AB00000001". Without the padding, leading zeros inside
        // the number would be lost. The min keeps the unsigned subtraction from wrapping when a
        // word has more than eight digits.
        strHex = std::string(8 - std::min<size_t>(8, strDigits.size()), '0') + strDigits + strHex;
    }
    return strHex;
}

// Tests use the parser's members directly after Parse. They can call Parse more than once on the
// same parser to see what one parse leaves behind for the next.
class BlfParseDriverTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An empty folder path would turn the paths below into "/root/...", outside the temp
        // folder. A fatal failure in SetUp also keeps gtest from running the test body.
        ASSERT_FALSE(m_Temp.Path().empty());
        std::filesystem::create_directories(m_Temp.Path() + "/root/AbsBlfTemp");
        m_pParser.reset(new CBlfParser(m_Temp.Path() + "/root"));
    }

    // Parses and returns what the parse printed.
    std::string Parse(const std::string& strPath, bool& bResult, bool bDsInfo = true, bool bDtimKey = true)
    {
        // The result travels through bResult so that the printed text can be the return value. If
        // the parse throws, bResult keeps the value the caller gave it.
        testing::internal::CaptureStdout();
        try
        {
            bResult = m_pParser->ParseBlfFile(strPath, false, bDsInfo, bDtimKey);
        }
        catch (...)
        {
            // The capture has to end before the exception leaves, because gtest allows one stdout
            // capture at a time and the next CaptureStdout would abort the test program. The flush
            // brings text still in stdio's buffer into the capture.
            fflush(stdout);
            testing::internal::GetCapturedStdout();
            throw;
        }
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    // A fixture with edits, written to the temp folder; image paths point at the fixture images.
    std::string Variant(const std::string& strFixture, const std::string& strName,
                        const std::vector<std::pair<std::string, std::string>>& edits)
    {
        // Edits run in the given order, each on the result of the one before. An edit whose text
        // is not found changes nothing and reports nothing, so it must match the fixture's
        // spelling exactly, blanks included.
        std::string strText = ReadText(kDataDir + "/" + strFixture);
        // The copy lies in the temp folder, where a relative "images/" would not lead to the
        // fixture images.
        ReplaceAll(strText, "Path = images/", "Path = " + kDataDir + "/images/");
        for (const auto& edit : edits)
            ReplaceAll(strText, edit.first, edit.second);
        return m_Temp.Write(strName, strText);
    }

    // Gives a reference into the descriptor, not a copy, so a header taken before a second parse
    // does not preserve the first one's values.
    TimHeader& Header() { return *m_pParser->m_TimDescriptor.TimHeader(); }

    // Members are destroyed in reverse order, so the parser goes before the folder object whose
    // path it was given.
    BlfTempFolder m_Temp;
    std::unique_ptr<CBlfParser> m_pParser;
};

TEST_F(BlfParseDriverTest, PlainBlfFillsHeaderSettingsAndLists)
{
    const std::string strPath = kDataDir + "/plain.blf";
    bool bResult = false;
    const std::string strOut = Parse(strPath, bResult);
    ASSERT_TRUE(bResult) << strOut;
    EXPECT_EQ(strOut.find("\nParsing Blf file: " + strPath + "\n"), 0u);
    // The closing text has 28 characters and two line feeds, hence 30. On shorter output the
    // subtraction would wrap and substr would throw, which also fails the test.
    EXPECT_EQ(strOut.substr(strOut.size() - 30), "complete to parsing blf file\n\n");

    EXPECT_EQ(m_pParser->m_nPlatformId, PLATFORM_VORNA);
    EXPECT_EQ(m_pParser->m_nFlashType, FLASH_TYPE_NAND);
    EXPECT_EQ(m_pParser->m_szBlfPath, strPath);

    const TimHeader& header = Header();
    EXPECT_EQ(header.Version, 0x00030400u);
    EXPECT_EQ(header.Identifier, 0x54494D48u);
    EXPECT_EQ(header.Trusted, 0u);
    EXPECT_EQ(header.IssueDate, 0x20261215u);
    EXPECT_EQ(header.OEMUniqueID, 0x4F454D31u);
    EXPECT_EQ(header.BootFlashSignature, 0x4E414E44u);
    EXPECT_EQ(header.NumImages, 3u);
    EXPECT_EQ(header.NumKeys, 0u);
    EXPECT_EQ(header.SizeOfReserved, 0u);  // neither legacy nor extended reserved data
    EXPECT_EQ(header.WTMPatchSign, 0xFFFFFFFFu);
    EXPECT_EQ(header.WTMPatchAddr, 0xFFFFFFFFu);

    // The descriptor holds some of the same facts as text: the version is the number 0x00030400 in
    // the header and the string "0x00030400" here, so both forms are checked.
    CTimDescriptor& tim = m_pParser->m_TimDescriptor;
    EXPECT_EQ(tim.ProcessorType(), "QZ3410");
    EXPECT_EQ(tim.FfosType(), "BOOTLOADER");
    EXPECT_EQ(tim.Version(), "0x00030400");
    EXPECT_FALSE(tim.Trusted());
    // Comparing whole vectors checks the order of the images as well as their number, which must
    // agree with NumImages above.
    std::vector<std::string> ids;
    for (CImageDescription* pImage : tim.ImagesList())
        ids.push_back(pImage->ImageId());
    EXPECT_EQ(ids, (std::vector<std::string>{"TIMH", "OBMI", "OSLO"}));

    const BlfHeaderInfo& info = m_pParser->m_BlfHeaderInfo;
    EXPECT_EQ(info.BlfVersionNumber, "V2.1.0");
    EXPECT_EQ(info.BlfVersion, 1);
    EXPECT_EQ(info.FlashFamily, "NAND");
    // Some settings are held as numbers and others as text. The sector size compares by value,
    // while "0x800" and "4" must match character for character.
    EXPECT_EQ(info.FbfSectorSize, 0x1000u);
    EXPECT_EQ(info.DataAreaSize, "0x800");
    EXPECT_EQ(info.SpareAreaSize, "0x40");
    EXPECT_EQ(info.SkipBlocksNumber, "4");
    EXPECT_EQ(info.EraseAllFlash, 1);
    EXPECT_EQ(info.UeBootOption, 3);
    EXPECT_EQ(info.AbSystem, 2);
    EXPECT_EQ(info.AbSystemMark, 17);
    EXPECT_TRUE(info.ResetBbt);
    EXPECT_TRUE(info.Sdtim);
    EXPECT_FALSE(info.SkipTimBuilder);
    EXPECT_FALSE(info.Trusted);
    EXPECT_EQ(info.FlashNandId, 0x2C);
    EXPECT_EQ(info.MaxFbfSplitSize, 0x8000000u);
    EXPECT_EQ(info.MaxOtaImageSize, 0x2000000u);      // default
    EXPECT_EQ(info.MaxUploadSplitSize, 0x10000000u);  // default
    EXPECT_EQ(info.OtaImageSplitSize, "");
    EXPECT_EQ(info.FlashBlockSize, 0x40000u);
    // Read only for platform ids above 6 and for id 1: a VORNA BLF leaves them alone.
    EXPECT_EQ(info.ProductionMode, 0);
    EXPECT_EQ(info.FlasherLoadAddress, "");

    // The size is asserted, not just expected, because back() on an empty list is undefined.
    ASSERT_EQ(m_pParser->m_EraseOnlyAreas.size(), 2u);
    EXPECT_EQ(m_pParser->m_EraseOnlyAreas.back()->nPartition, -1);
    EXPECT_EQ(m_pParser->m_EraseOnlyAreas.back()->nEnable, 0);
}

TEST_F(BlfParseDriverTest, TrustedBlfReadsKeysSignatureAndSaveStateWords)
{
    // The expected modulus comes from openssl and not from the parser, so a mistake in the
    // parser's word order cannot cancel itself out. 512 digits are 2048 bits, or 64 words of eight
    // digits each.
    const std::string strModulus = OpensslModulus(kDataDir + "/trusted_key_pub.pem");
    ASSERT_EQ(strModulus.size(), 512u) << "openssl did not print the fixture key's modulus";

    bool bResult = false;
    const std::string strOut = Parse(kDataDir + "/trusted.blf", bResult);
    ASSERT_TRUE(bResult) << strOut;
    EXPECT_EQ(m_pParser->m_nPlatformId, PLATFORM_VORNA3);
    EXPECT_EQ(m_pParser->m_nFlashType, FLASH_TYPE_SPI_NOR);

    const TimHeader& header = Header();
    EXPECT_EQ(header.Trusted, 1u);
    EXPECT_EQ(header.NumKeys, 1u);
    EXPECT_EQ(header.NumImages, 2u);
    EXPECT_EQ(header.WTMSaveStateFlashSignature, 0x57544D53u);
    EXPECT_EQ(header.WTMSaveStateFlashEntryAddress, 0x00900000u);
    EXPECT_EQ(header.WTMSaveStateBackUpEntryAddress, 0x00A00000u);
    EXPECT_EQ(header.IssueDate, 0x20261201u);

    CTimDescriptor& tim = m_pParser->m_TimDescriptor;
    EXPECT_TRUE(tim.Trusted());
    ASSERT_EQ(tim.KeysList().size(), 1u);
    // The list holds pointers to the base class, so the cast also proves that the key was read as
    // RSA. The assertion after it guards the dereference.
    CRSAKey* pKey = dynamic_cast<CRSAKey*>(tim.KeysList().front());
    ASSERT_NE(pKey, nullptr);
    EXPECT_EQ(WordsAsHex(pKey->RsaSystemModulusList()), strModulus);

    // In this fixture the signature key has the same modulus as the key in the list, so one
    // expected value serves for both.
    CRSAKey* pSignatureKey = dynamic_cast<CRSAKey*>(tim.DigitalSignature().Key());
    ASSERT_NE(pSignatureKey, nullptr);
    EXPECT_EQ(WordsAsHex(pSignatureKey->RsaSystemModulusList()), strModulus);
}

// The two false arguments turn off the signature and DTIM key reading. The key list does not
// depend on them, so NumKeys is still 1.
TEST_F(BlfParseDriverTest, SignatureSectionReadOnlyWhenAsked)
{
    bool bResult = false;
    Parse(kDataDir + "/trusted.blf", bResult, false, false);
    ASSERT_TRUE(bResult);
    EXPECT_EQ(Header().NumKeys, 1u);
    const CKey* pSignatureKey = m_pParser->m_TimDescriptor.DigitalSignature().Key();
    const CRSAKey* pRsa = dynamic_cast<const CRSAKey*>(pSignatureKey);
    // Three states count as "not read": no RSA key, a key without words, or words that hold
    // nothing but zeros. The order matters, since the null test shields the two dereferences
    // behind it.
    EXPECT_TRUE(pRsa == nullptr || pRsa->RsaSystemModulusList().empty() ||
                WordsAsHex(pRsa->RsaSystemModulusList()).find_first_not_of('0') == std::string::npos);
}

// Parse asks for both keys here, by its default arguments. The setting in the file still leaves
// the signature key without a modulus, although the same BLF with SkipTimBuilder = 0 fills it.
TEST_F(BlfParseDriverTest, SkipTimBuilderGivesEmptySigningKeys)
{
    const std::string strPath = Variant("trusted.blf", "skip.blf", {{"SkipTimBuilder = 0", "SkipTimBuilder = 1"}});
    bool bResult = false;
    Parse(strPath, bResult);
    ASSERT_TRUE(bResult);
    CTimDescriptor& tim = m_pParser->m_TimDescriptor;
    EXPECT_EQ(tim.KeysList().size(), 1u);  // the key section is still read
    CRSAKey* pSignatureKey = dynamic_cast<CRSAKey*>(tim.DigitalSignature().Key());
    ASSERT_NE(pSignatureKey, nullptr);
    // True for a modulus of zeros and also for an empty word list, because a search in an empty
    // string finds nothing.
    EXPECT_EQ(WordsAsHex(pSignatureKey->RsaSystemModulusList()).find_first_not_of('0'), std::string::npos);
    ASSERT_NE(tim.DTIMKeyData(), nullptr);
    EXPECT_NE(dynamic_cast<CRSAKey*>(tim.DTIMKeyData()), nullptr);
}

TEST_F(BlfParseDriverTest, EmmcBlfWithTrustedTwoAndDefaults)
{
    bool bResult = false;
    const std::string strOut = Parse(kDataDir + "/emmc.blf", bResult);
    ASSERT_TRUE(bResult) << strOut;
    EXPECT_EQ(m_pParser->m_nPlatformId, PLATFORM_POLT);
    EXPECT_EQ(m_pParser->m_nFlashType, FLASH_TYPE_EMMC);

    // "Trusted = 2" is not trusted: no keys, and the save-state keys are not read.
    const TimHeader& header = Header();
    EXPECT_EQ(header.Trusted, 0u);
    EXPECT_EQ(header.NumKeys, 0u);
    // Compared with the value that the trusted fixture yields. What the unread word holds instead
    // is left open.
    EXPECT_NE(header.WTMSaveStateFlashSignature, 0x57544D53u);
    EXPECT_EQ(header.BootFlashSignature, 0x454D4D43u);

    const BlfHeaderInfo& info = m_pParser->m_BlfHeaderInfo;
    EXPECT_FALSE(info.Trusted);
    EXPECT_EQ(info.ProductionMode, 2);  // platform id above 6
    EXPECT_EQ(info.AbSystem, 1);
    EXPECT_EQ(info.AbSystemMark, 0);
    EXPECT_EQ(info.FlashBlockSize, 0x20000u);
    EXPECT_EQ(info.FbfSectorSize, 0xFFFFFFFFu);

    EXPECT_TRUE(m_pParser->m_bHasEmmcImageList);
    EXPECT_EQ(m_pParser->m_EmmcTypeList.size(), 2u);
    EXPECT_TRUE(m_pParser->m_bTimhIncluded);
}

TEST_F(BlfParseDriverTest, ReservedSizeAddsLegacyFramingToExtendedData)
{
    bool bResult = false;
    const std::string strOut = Parse(kDataDir + "/reserved.blf", bResult);
    ASSERT_TRUE(bResult) << strOut;
    EXPECT_EQ(m_pParser->m_nPlatformId, PLATFORM_VORNA2);

    CTimDescriptor& tim = m_pParser->m_TimDescriptor;
    ASSERT_EQ(tim.ReservedDataList().size(), 3u);
    // BBCS and CRCS of one word (12 bytes each), the map of three words (20), 16 of framing.
    const uint32_t nLegacy = 12 + 20 + 12 + 16;
    // Each legacy package takes 8 bytes plus 4 per word, so nLegacy is 60. The extended size is
    // asked from the object, so this checks the sum and not the extended layout; were it zero, the
    // sum could pass without the extended part being counted.
    const uint32_t nExtended = tim.ExtendedReservedData().Size();
    ASSERT_GT(nExtended, 0u);
    EXPECT_EQ(Header().SizeOfReserved, nLegacy + nExtended);

    EXPECT_TRUE(m_pParser->m_BlfHeaderInfo.BbcsEnabled);
    EXPECT_FALSE(m_pParser->m_BlfHeaderInfo.CrcsEnabled);
    ASSERT_EQ(tim.ExtendedReservedData().ErdVec().size(), 1u);
    EXPECT_EQ(tim.ExtendedReservedData().ErdVec().front()->GetType(), 114u);
    EXPECT_EQ(m_pParser->m_NandSignList.size(), 1u);
}

TEST_F(BlfParseDriverTest, ExtendedDataAloneGetsSixteenBytesOfFraming)
{
    // The legacy section taken out of the reserved fixture.
    std::string strText = ReadText(kDataDir + "/reserved.blf");
    const size_t nBegin = strText.find("[Reserved_Data]");
    const size_t nEnd = strText.find("[End_Reserved_Data]");
    ASSERT_NE(nBegin, std::string::npos);
    // nEnd is the start of the closing marker, so the marker's length is added to remove it along
    // with the section.
    strText.erase(nBegin, nEnd + std::string("[End_Reserved_Data]").size() - nBegin);
    ReplaceAll(strText, "Path = images/", "Path = " + kDataDir + "/images/");
    const std::string strPath = m_Temp.Write("erd_only.blf", strText);

    bool bResult = false;
    Parse(strPath, bResult);
    ASSERT_TRUE(bResult);
    CTimDescriptor& tim = m_pParser->m_TimDescriptor;
    EXPECT_TRUE(tim.ReservedDataList().empty());
    const uint32_t nExtended = tim.ExtendedReservedData().Size();
    ASSERT_GT(nExtended, 0u);
    // The 16 bytes of framing are added once: here to the extended data alone, in the test before
    // as part of the 60 legacy bytes.
    EXPECT_EQ(Header().SizeOfReserved, nExtended + 16);
}

// The order of the two parses is the point. The eMMC file sets ProductionMode to 2 and the VORNA
// file must not touch it; on a new parser the same VORNA file leaves 0.
TEST_F(BlfParseDriverTest, SettingsOfOtherPlatformsKeepTheirPreviousValues)
{
    bool bResult = false;
    Parse(kDataDir + "/emmc.blf", bResult);
    ASSERT_TRUE(bResult);
    ASSERT_EQ(m_pParser->m_BlfHeaderInfo.ProductionMode, 2);

    // A VORNA BLF (id 6) does not read ProductionMode; its own value 1 is not taken.
    Parse(kDataDir + "/plain.blf", bResult);
    ASSERT_TRUE(bResult);
    EXPECT_EQ(m_pParser->m_BlfHeaderInfo.ProductionMode, 2);
    // Lists and flags of the first parse are gone.
    EXPECT_TRUE(m_pParser->m_EmmcTypeList.empty());
    EXPECT_FALSE(m_pParser->m_bHasEmmcImageList);
}

TEST_F(BlfParseDriverTest, NewLayoutQZ72xReadsFlasherLoadAddress)
{
    // Neither edit touches the load address. The unedited text leaves the member empty on VORNA,
    // whereas here it is filled. The version edit also moves BlfVersion from 1 to 0.
    const std::string strPath = Variant("plain.blf", "qz72x.blf",
                                        {{"V2.1.0", "V2.0.0"}, {"Processor_Type = QZ3410", "Processor_Type = QZ72x"}});
    bool bResult = false;
    const std::string strOut = Parse(strPath, bResult);
    ASSERT_TRUE(bResult) << strOut;
    EXPECT_EQ(m_pParser->m_nPlatformId, PLATFORM_QZ72X);
    EXPECT_EQ(m_pParser->m_BlfHeaderInfo.FlasherLoadAddress, "0xD1000000");
    EXPECT_EQ(m_pParser->m_BlfHeaderInfo.BlfVersion, 0);
}

// The all-ones value must reach both the descriptor's text, in lower case, and the header's three
// numeric words.
TEST_F(BlfParseDriverTest, UntrustedMiroA0GetsAllOnesSaveStateWords)
{
    const std::string strPath =
        Variant("plain.blf", "miro.blf", {{"Processor_Type = QZ3410", "Processor_Type = QZ3540_A0"}});
    bool bResult = false;
    Parse(strPath, bResult);
    ASSERT_TRUE(bResult);
    EXPECT_EQ(m_pParser->m_nPlatformId, PLATFORM_MIRO_A0);
    CTimDescriptor& tim = m_pParser->m_TimDescriptor;
    EXPECT_EQ(tim.WtmSaveStateFlashSignature(), "0xffffffff");
    EXPECT_EQ(Header().WTMSaveStateFlashSignature, 0xFFFFFFFFu);
    EXPECT_EQ(Header().WTMSaveStateFlashEntryAddress, 0xFFFFFFFFu);
    EXPECT_EQ(Header().WTMSaveStateBackUpEntryAddress, 0xFFFFFFFFu);
}

// Each case edits a fixture that parses without the edit, so the edit alone causes the failure.
// The same unknown processor ends in two ways: V2.0.0 returns false, while V2.1.0 throws.
TEST_F(BlfParseDriverTest, Failures)
{
    struct FailureCase
    {
        const char* szName;
        std::vector<std::pair<std::string, std::string>> edits;
        const char* szThrown;  // null: false without an exception
    };
    const FailureCase cases[] = {
        {"V2.0.0 with a processor outside the table", {{"V2.1.0", "V2.0.0"}, {"= QZ3410", "= QZ9999"}}, nullptr},
        {"V2.1.0 with a processor outside the table", {{"= QZ3410", "= QZ9999"}}, "Unknown platform type"},
        {"flash family in lower case",
         {{"Flash_Family = NAND", "Flash_Family = nand"}},
         "Unknown flash Type to support...."},
        {"no flash family", {{"Flash_Family = NAND", ""}}, "Unknown flash Type to support...."},
    };
    int nCase = 0;
    for (const FailureCase& c : cases)
    {
        SCOPED_TRACE(c.szName);
        const std::string strPath = Variant("plain.blf", "failing" + std::to_string(++nCase) + ".blf", c.edits);
        // Starts as true, so a false afterwards proves that the parse returned it.
        bool bResult = true;
        if (c.szThrown)
        {
            EXPECT_EQ(ThrownMessage([&] { Parse(strPath, bResult); }), c.szThrown);
            continue;
        }
        const std::string strOut = Parse(strPath, bResult);
        EXPECT_FALSE(bResult);
        // Nothing printed after the opening line.
        EXPECT_EQ(strOut, "\nParsing Blf file: " + strPath + "\n");
    }
}

TEST_F(BlfParseDriverTest, RefusedReservedDataStopsTheParse)
{
    // A hot-fix patch larger than the TIM's patch buffer.
    const std::string strPatch = m_Temp.Write("patch.bin", std::string(16385, '\x5A'));
    // The new section goes in front of the image list, and the marker is repeated at its end so
    // that the list itself stays in the file.
    const std::string strPath = Variant("plain.blf", "htfx.blf",
                                        {{"[Image_List]", "[Reserved_Data]\nHTFX\nHTFX_PATH = " + strPatch +
                                                              "\nEnd_HTFX\n[End_Reserved_Data]\n[Image_List]"}});
    bool bResult = true;
    const std::string strOut = Parse(strPath, bResult);
    EXPECT_FALSE(bResult);
    EXPECT_NE(strOut.find("ParseReservedData failed\n"), std::string::npos) << strOut;
    EXPECT_EQ(strOut.find("complete to parsing blf file"), std::string::npos);
    EXPECT_TRUE(m_pParser->m_TimDescriptor.ImagesList().empty());  // the image list is never reached
}

TEST_F(BlfParseDriverTest, OverlongPathRefused)
{
    // 1 + 1100 + 4 = 1105 characters. No such file exists, yet the result is false and not the
    // exception that a missing file raises, so the length is what refuses it.
    const std::string strPath = "/" + std::string(1100, 'p') + ".blf";
    bool bResult = true;
    const std::string strOut = Parse(strPath, bResult);
    EXPECT_FALSE(bResult);
    EXPECT_NE(strOut.find("longer than 1023 characters"), std::string::npos);
}

TEST_F(BlfParseDriverTest, MissingFileThrows)
{
    bool bResult = true;
    EXPECT_EQ(ThrownMessage([&] { Parse(m_Temp.Path() + "/absent.blf", bResult); }), "Open blf file failed");
}

}  // namespace
