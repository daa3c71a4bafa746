// cfg.ini of a download package: the full form written from a record (golden text), the line rules of
// the builder, and the nine keys read back with their defaults and by their meaning.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "DownloadPackageCfg.h"
#include "InstanceParams.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"
#include "support/CaseNames.h"
#include "support/ScratchFolder.h"

namespace
{
using test_support::ScratchFolder;

// Returns the bytes unchanged, since binary mode translates no line ends. A file that can't be
// opened gives an empty string, so a comparison with non-empty text also shows that the file
// exists.
std::string ReadText(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A record as the download preparation leaves it; freed with everything it owns.
struct Record
{
    InstanceParams params;
    // Each list is emptied while its pointer is still valid, and only then deleted. The loop takes
    // the address of each path field so that FreeParamText works on the field itself; a test that
    // fills another path with CopyParamText needs that field added here.
    ~Record()
    {
        EmptyFbfSetList(params.FbfSetList);
        delete params.FbfSetList;
        EmptyUploadAreaList(params.UploadAreaList);
        delete params.UploadAreaList;
        for (char** ppText : {&params.DkbBinPath, &params.DkbTimPath, &params.ObmFilePath, &params.WtmFilePath,
                              &params.TziiFilePath, &params.BinFilePath})
            FreeParamText(*ppText);
    }
    // Appends one set with its image names and hands back a reference, so a test can fill the
    // remaining fields. The set and its name strings are allocated here and held by the record's
    // list from then on; the reference must not be used after the Record is gone.
    FbfSetInfo& AddSet(const char* pszDdr, const char* pszFlash, std::initializer_list<const char*> names)
    {
        FbfSetInfo* pSet = new FbfSetInfo();
        pSet->DDRVendorID = pszDdr;
        pSet->FlashInfo = pszFlash;
        for (const char* pszName : names)
            pSet->FbfFileList->push_back(new std::string(pszName));
        params.FbfSetList->push_back(pSet);
        return *pSet;
    }
};

// Runs the writer and reader on files in a scratch folder. GoogleTest builds a new fixture object
// for each test, so neither the folder object nor the printed text carries over, but g_Engine does
// and is therefore set and reset around each test.
class DownloadPackageCfgTest : public ::testing::Test
{
protected:
    // The flash type decides the size in DDRVendorName: 0x0604 becomes DDR_HYNIX_2.0G under type
    // 1, where type 0 would give DDR_HYNIX_64M.
    void SetUp() override { g_Engine.m_nFlashType = 1; }
    void TearDown() override { g_Engine.m_nFlashType = 0; }
    // Returns the writer's own result and keeps what it printed in m_strPrinted, on success and on
    // refusal alike. Each call replaces the text of the call before, so check it before writing
    // again.
    bool Write(Record& record, const std::string& strPath)
    {
        testing::internal::CaptureStdout();
        const bool bWritten = g_Engine.WriteDownloadPackageCfg(record.params, strPath);
        m_strPrinted = testing::internal::GetCapturedStdout();
        return bWritten;
    }
    ScratchFolder m_folder;
    std::string m_strPrinted;
};

TEST_F(DownloadPackageCfgTest, FullFormOfOneSetOfThreeFiles)
{
    Record record;
    FbfSetInfo& set = record.AddSet("0x0604", "0x080000", {"/t/temp/FBF0x06040x080000_1.bin", "/t/temp/b.bin", "c.bin"});
    // The two type counts are stored on the set, yet they come out in the head of the file, before
    // the lines numbered by set.
    set.DDRVendorTypeNum = 2;
    set.FlashTypeNum = 3;
    record.params.DkbBinPath = CopyParamText("/t/temp/Dkb.bin");
    record.params.DkbTimPath = CopyParamText("/t/temp/DKB_tim.bin");
    record.params.ObmFilePath = CopyParamText("/t/temp/obm_h.bin");
    record.params.WtmFilePath = CopyParamText("/t/temp/wtm_h.bin");
    record.params.TziiFilePath = CopyParamText("/t/temp/tzii_h.bin");
    record.params.PlatFormType = 13;
    record.params.FlashFamilyType = 1;
    record.params.FlashPageSize = 0;
    record.params.ProductionMode = 1;
    // Given in hexadecimal but written in decimal: 0x15 is 1 * 16 + 5, so the file says 21.
    record.params.Command = 0x15;
    const std::string strPath = m_folder.File("cfg.ini");
    ASSERT_TRUE(Write(record, strPath)) << m_strPrinted;
    // The success message is compared exactly, including the blank line after the path.
    EXPECT_EQ(m_strPrinted, "Write config file: " + strPath + "\n\n");
    // Platform 13 takes the WTM and TZII lines, not the OBM line (platform 2 only).
    EXPECT_EQ(ReadText(strPath), "[DownloadPackageCfg]\n"
                                 "CfgVersion = V1.3\n"
                                 "FbfSetNum = 1\n"
                                 "DDRVendorTypeNum = 2\n"
                                 "FlashTypeNum = 3\n"
                                 "0_DDRVendorName = DDR_HYNIX_2.0G\n"
                                 "0_DDRVendorID = 0x0604\n"
                                 "0_FlashInfo = 0x080000\n"
                                 "0_DDRVendorID_EMMC_ImageNum = 3\n"
                                 "0_DDRVendorID_EMMC_Image_0 = FBF0x06040x080000_1.bin\n"
                                 "0_DDRVendorID_EMMC_Image_1 = b.bin\n"
                                 "0_DDRVendorID_EMMC_Image_2 = c.bin\n"
                                 "DKBbin = Dkb.bin\n"
                                 "DKBTim = DKB_tim.bin\n"
                                 "WTMFile = wtm_h.bin\n"
                                 "TZIIFile = tzii_h.bin\n"
                                 "PlatFormType = 13\n"
                                 "FlashFamilyType = 1\n"
                                 "FlashPageSize=0\n"
                                 "ProductionMode = 1\n"
                                 "Command = 21\n");

    // The same file goes back through the reader, so the writer's spelling of the keys, with and
    // without spaces around the equals sign, has to stay readable.
    const DownloadPackageCfg cfg = ReadDownloadPackageCfg(strPath);
    EXPECT_EQ(cfg.CfgVersion, "V1.3");
    EXPECT_EQ(cfg.FbfSetNum, 1u);
    EXPECT_EQ(cfg.DDRVendorTypeNum, 2u);
    EXPECT_EQ(cfg.FlashTypeNum, 3u);
    EXPECT_EQ(cfg.PlatFormType, 13);
    EXPECT_EQ(cfg.FlashFamilyType, 1);
    EXPECT_EQ(cfg.FlashPageSize, 0);
    EXPECT_EQ(cfg.ProductionMode, 1);
    EXPECT_EQ(cfg.Command, 0x15u);
}

// With no set to take them from, the counts are written as 0 DDR vendor types and 1 flash type,
// and no numbered lines follow. Platform 2 gets the OBM line and neither the WTM nor the TZII
// line.
TEST_F(DownloadPackageCfgTest, EmptySetListAndPathsWithoutFileNames)
{
    Record record;
    // A path ending in "/" has an empty file name; a DKB image path that is empty writes no line.
    record.params.DkbBinPath = CopyParamText("");
    record.params.DkbTimPath = CopyParamText("/t/temp/");
    record.params.ObmFilePath = CopyParamText("obm_h.bin");
    record.params.PlatFormType = 2;
    record.params.FlashFamilyType = 0;
    const std::string strPath = m_folder.File("cfg.ini");
    ASSERT_TRUE(Write(record, strPath)) << m_strPrinted;
    EXPECT_EQ(ReadText(strPath), "[DownloadPackageCfg]\n"
                                 "CfgVersion = V1.3\n"
                                 "FbfSetNum = 0\n"
                                 "DDRVendorTypeNum = 0\n"
                                 "FlashTypeNum = 1\n"
                                 "DKBTim = \n"
                                 "OBMFile = obm_h.bin\n"
                                 "PlatFormType = 2\n"
                                 "FlashFamilyType = 0\n"
                                 "FlashPageSize=0\n"
                                 "ProductionMode = 0\n"
                                 "Command = 0\n");
}

// The DDR label is looked up from the vendor byte, and 0x2A has none, so the whole write is
// refused. The first call shows that an existing file keeps its content, the second that no new
// file is created.
TEST_F(DownloadPackageCfgTest, UnknownDdrVendorLeavesNoFileAndKeepsAnEarlierOne)
{
    Record record;
    record.AddSet("0x2A04", "", {"a.bin"});
    const std::string strPath = m_folder.Write("cfg.ini", "earlier\n");
    EXPECT_FALSE(Write(record, strPath));
    // The vendor message is the entire output: a refused write must not also announce the config
    // file.
    EXPECT_EQ(m_strPrinted, "DDR Vendor Id 0x2a don't exist.\n");
    EXPECT_EQ(ReadText(strPath), "earlier\n");
    EXPECT_FALSE(Write(record, m_folder.File("fresh.ini")));
    EXPECT_FALSE(std::filesystem::exists(m_folder.File("fresh.ini")));
}

TEST_F(DownloadPackageCfgTest, LinesAreNeverCutOrSplit)
{
    // One value offered to the builder under a fixed key; refused says whether Add must throw.
    struct Case
    {
        const char* name;
        std::string value;
        bool refused;
    };
    // The key's length is part of the arithmetic below: a longer or shorter key moves the longest
    // value that fits.
    const std::string strKey = "DKBTim";
    // "DKBTim = " is 9 bytes and the line feed one more: 1013 value bytes fill the 1023-byte line.
    const Case cases[] = {
        {"LongestLine", std::string(1013, 'a'), false},
        {"OneByteOver", std::string(1014, 'a'), true},
        {"LineFeed", "a\nFlashPageSize=4096", true},
        {"CarriageReturn", "a\r", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new builder for each case, so the text checked below holds the section line and at
        // most one added line.
        CDownloadPackageCfgText text;
        std::string strMessage;
        try
        {
            text.Add(strKey, c.value);
        }
        catch (const CZUVQEXexception& e)
        {
            strMessage = e.GetMessage();
        }
        // The message stays empty unless Add throws, so it doubles as the sign of a refusal.
        EXPECT_EQ(!strMessage.empty(), c.refused);
        if (c.refused)
        {
            // The message has to name the key, so that the user can tell which setting was
            // refused.
            EXPECT_NE(strMessage.find(strKey), std::string::npos) << strMessage;
            // A refusal leaves nothing behind: the text is still just the section line, with no
            // partial key or value.
            EXPECT_EQ(text.Text(), "[DownloadPackageCfg]\n");
        }
        else
        {
            // 21 bytes are the section line with its line feed, and 1023 are the full line: 9 for
            // the key and separator, 1013 for the value and 1 for the line feed.
            EXPECT_EQ(text.Text().size(), 21u + 1023u);
        }
    }
}

TEST_F(DownloadPackageCfgTest, ReaderDefaultsAndNumberForms)
{
    // No CfgVersion, no PlatFormType; a hexadecimal Command; keys in another section are not read;
    // the last line without its line feed still counts.
    const std::string strPath = m_folder.Write("cfg.ini", "[Other]\nFlashTypeNum = 9\n"
                                                          "[DownloadPackageCfg]\n"
                                                          "Command = 0x11\n"
                                                          "FlashPageSize=4096\n"
                                                          "ProductionMode = 1");
    const DownloadPackageCfg cfg = ReadDownloadPackageCfg(strPath);
    EXPECT_EQ(cfg.CfgVersion, "");
    EXPECT_EQ(cfg.FbfSetNum, 0u);
    EXPECT_EQ(cfg.DDRVendorTypeNum, 0u);
    // 1 is the default; a 9 here would mean that the key was taken from the [Other] section.
    EXPECT_EQ(cfg.FlashTypeNum, 1u);
    // A missing platform reads as -1, which keeps it apart from a platform written as 0.
    EXPECT_EQ(cfg.PlatFormType, -1);
    EXPECT_EQ(cfg.FlashPageSize, 4096);
    EXPECT_EQ(cfg.FlashFamilyType, 0);
    EXPECT_EQ(cfg.Command, 17u);
    EXPECT_EQ(cfg.ProductionMode, 1);
}

TEST_F(DownloadPackageCfgTest, MissingFileIsAnEngineException)
{
    // Capturing keeps anything printed on failure out of the test log. The text is dropped, but
    // GetCapturedStdout must still be called to end the capture.
    testing::internal::CaptureStdout();
    EXPECT_THROW(ReadDownloadPackageCfg(m_folder.File("absent.ini")), CZUVQEXexception);
    testing::internal::GetCapturedStdout();
}
}  // namespace

namespace
{
// One value of one key, read as its field means it: the number stored, or refused naming the key.
struct CfgValueCase
{
    const char* name;
    const char* key;
    const char* value;
    bool refused;
    // 64 bits wide so that one column can hold both INT32_MIN and 4294967295 without a change of
    // sign; refused rows leave it at 0 and it is not looked at.
    int64_t expected;  // the field's value when read
};
std::string NameOf(const CfgValueCase& c) { return c.name; }
void PrintTo(const CfgValueCase& c, std::ostream* os) { *os << c.name; }

// Picks the field by its key and widens it to 64 bits, so an unsigned 0xFFFFFFFF stays 4294967295
// and a signed -1 stays -1.
int64_t FieldOf(const DownloadPackageCfg& cfg, const std::string& strKey)
{
    if (strKey == "FbfSetNum")
        return cfg.FbfSetNum;
    if (strKey == "DDRVendorTypeNum")
        return cfg.DDRVendorTypeNum;
    if (strKey == "FlashTypeNum")
        return cfg.FlashTypeNum;
    if (strKey == "PlatFormType")
        return cfg.PlatFormType;
    if (strKey == "FlashPageSize")
        return cfg.FlashPageSize;
    if (strKey == "FlashFamilyType")
        return cfg.FlashFamilyType;
    if (strKey == "Command")
        return cfg.Command;
    // Any key not matched above ends up here, so a row for a new key needs its own branch or it
    // would be compared with ProductionMode.
    return cfg.ProductionMode;
}

class CfgValue : public ::testing::TestWithParam<CfgValueCase>
{
protected:
    ScratchFolder m_folder;
};

// Writes a file with the version and a single key, then expects either the stored number or an
// exception whose message names both the key and the file.
TEST_P(CfgValue, IsReadByItsMeaning)
{
    const CfgValueCase& c = GetParam();
    const std::string strPath = m_folder.Write(
        "cfg.ini", std::string("[DownloadPackageCfg]\nCfgVersion = V1.3\n") + c.key + " = " + c.value + "\n");
    std::string strMessage;
    DownloadPackageCfg cfg;
    try
    {
        cfg = ReadDownloadPackageCfg(strPath);
    }
    catch (const CZUVQEXexception& e)
    {
        strMessage = e.GetMessage();
    }
    if (c.refused)
    {
        // If nothing was thrown the message is empty and the search fails, so a value wrongly
        // accepted is caught here too.
        EXPECT_NE(strMessage.find(std::string(" of ") + c.key + " in " + strPath), std::string::npos) << strMessage;
        return;
    }
    // Stops the test on an unexpected refusal, since cfg would then hold only its initial values.
    ASSERT_EQ(strMessage, "");
    EXPECT_EQ(FieldOf(cfg, c.key), c.expected);
}

// The prefix sets the base: 0x11 is 17, and 021 is 2 * 8 + 1, also 17, which is why 08 is refused.
// Limits follow the field's sign: 0x80000000 fits the unsigned Command but is one past INT32_MAX
// for FlashPageSize. 4294967296 is 2^32, one past the unsigned range, and the twenty-digit value
// exceeds even 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Rows, CfgValue,
    ::testing::Values(
        // Today's values, as the maker writes them.
        CfgValueCase{"PlatformDecimal", "PlatFormType", "14", false, 14},
        CfgValueCase{"PlatformNegative", "PlatFormType", "-1", false, -1},
        CfgValueCase{"CommandHex", "Command", "0x11", false, 17},
        CfgValueCase{"CommandOctal", "Command", "021", false, 17},
        CfgValueCase{"PageSize", "FlashPageSize", "4096", false, 4096},
        CfgValueCase{"SignedLowest", "ProductionMode", "-2147483648", false, INT32_MIN},
        CfgValueCase{"SignedHighest", "FlashFamilyType", "2147483647", false, INT32_MAX},
        // The upper half of an unsigned field is its own value, not a negative one.
        CfgValueCase{"CommandUpperHalfHex", "Command", "0x80000000", false, 0x80000000LL},
        CfgValueCase{"CountUpperHalfDecimal", "FlashTypeNum", "4294967295", false, 0xFFFFFFFFLL},
        CfgValueCase{"CountUpperHalfHex", "DDRVendorTypeNum", "0xFFFFFFFF", false, 0xFFFFFFFFLL},
        // Not a number, or beyond the field it fills.
        CfgValueCase{"Word", "FlashTypeNum", "ten", true, 0},
        CfgValueCase{"NumberWithTail", "PlatFormType", "14abc", true, 0},
        CfgValueCase{"BadOctalDigit", "Command", "08", true, 0},
        CfgValueCase{"EmptyValue", "FlashPageSize", "", true, 0},
        CfgValueCase{"SignedJustOver", "PlatFormType", "2147483648", true, 0},
        CfgValueCase{"SignedUpperHalfHex", "FlashPageSize", "0x80000000", true, 0},
        CfgValueCase{"SignedJustUnder", "ProductionMode", "-2147483649", true, 0},
        CfgValueCase{"UnsignedNegative", "Command", "-1", true, 0},
        CfgValueCase{"UnsignedOver32Bits", "FbfSetNum", "4294967296", true, 0},
        CfgValueCase{"FarBeyond", "FlashTypeNum", "99999999999999999999", true, 0}),
    test_support::CaseNamer());
}  // namespace
