// Profile readers of CBlfParser: the INI syntax every configuration file of the system is
// read with, the one-file cache and the limits.
#include "BlfParser.h"

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "BlfTempFolder.h"
#include "ReservedPackageData.h"
#include "ZUVQEXexception.h"
#include "support/CaseNames.h"

namespace
{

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

struct ProfileCase
{
    const char* szName;
    const char* szText;
    const char* szSection;
    const char* szKey;
    const char* szExpected;  // "DEF" is the default text
};

std::string NameOf(const ProfileCase& c) { return c.szName; }
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << NameOf(c); }

const ProfileCase kProfileCases[] = {
    {"wanted section wins over a later one", "[A]\nk=1\n[B]\nk=2\n", "A", "k", "1"},
    {"later section read on its own", "[A]\nk=1\n[B]\nk=2\n", "B", "k", "2"},
    {"key only in another section", "[A]\nx=1\n[B]\nk=2\n", "A", "k", "DEF"},
    {"key before any section", "k=1\n[A]\nx=2\n", "A", "k", "DEF"},
    {"section twice, key in the second", "[A]\nx=1\n[B]\nk=2\n[A]\nk=3\n", "A", "k", "3"},
    {"first line of a duplicated key wins", "[A]\nk=1\nk=2\n", "A", "k", "1"},
    {"blanks after the closing bracket", "[A]   \nk=1\n", "A", "k", "1"},
    {"text after the closing bracket", "[A] ; note\nk=1\n", "A", "k", "1"},
    {"blanks inside the brackets", "[ A ]\nk=1\n", "A", "k", "DEF"},
    {"name with blanks inside the brackets", "[ A ]\nk=1\n", " A ", "k", "1"},
    {"indented header", "   [A]\nk=1\n", "A", "k", "1"},
    {"empty section name", "[]\nk=1\n", "", "k", "1"},
    {"tab-indented key", "[A]\n\tk=1\n", "A", "k", "DEF"},
    {"tab-indented header", "\t[A]\nk=1\n", "A", "k", "DEF"},
    {"blanks around name, '=' and value", "[A]\n   k   =   v  \n", "A", "k", "v"},
    {"value holding a second '='", "[A]\nk=a = b\n", "A", "k", "a = b"},
    {"comment character stays in the value", "[A]\nk=1 ; one\n", "A", "k", "1 ; one"},
    {"commented-out line is another name", "[A]\n;k=1\nk=2\n", "A", "k", "2"},
    {"last line without a line feed", "[A]\nx=1\nk=last", "A", "k", "last"},
    {"CR LF line ends", "[A]\r\nx=1\r\nk=v\r\n", "A", "k", "v"},
    {"CR LF header", "[A]\r\nk=v\r\n", "A", "k", "v"},
    {"section names are case-sensitive", "[a]\nk=1\n", "A", "k", "DEF"},
    {"key names are case-sensitive", "[A]\nK=1\n", "A", "k", "DEF"},
    {"bracket line without ']' is no header", "[B\nk=1\n[A\nk=2\n", "A", "k", "DEF"},
    {"line without '=' is skipped", "[A]\nk\nk=2\n", "A", "k", "2"},
    {"section without keys", "[A]\n[B]\nk=1\n", "A", "k", "DEF"},
    {"empty file", "", "A", "k", "DEF"},
    {"first block of a repeated section wins", "[A]\nk=1\n[B]\nk=2\n[A]\nk=3\n", "A", "k", "1"},
    {"key of another section between two blocks", "[A]\nx=1\n[B]\nk=2\n[A]\ny=3\n", "A", "k", "DEF"},
};

class ProfileStringTest : public ::testing::TestWithParam<ProfileCase>
{
};

TEST_P(ProfileStringTest, ValueOrDefault)
{
    const ProfileCase& c = GetParam();
    BlfTempFolder folder;
    const std::string strFile = folder.Write("cfg.ini", c.szText);
    CBlfParser parser;

    std::string strOut;
    EXPECT_TRUE(parser.GetProfileString(c.szSection, c.szKey, "DEF", strOut, strFile));
    EXPECT_EQ(strOut, c.szExpected);

    // The buffer form delivers the same text.
    char szOut[BLF_TEXT_BUFFER_SIZE];
    memset(szOut, 'x', sizeof(szOut));
    parser.GetProfileString(c.szSection, c.szKey, "DEF", szOut, strFile.c_str());
    EXPECT_STREQ(szOut, c.szExpected);
}

INSTANTIATE_TEST_SUITE_P(Syntax, ProfileStringTest, ::testing::ValuesIn(kProfileCases), test_support::CaseNamer());

TEST(ProfileString, ResultTellsWhetherTheTextIsEmpty)
{
    BlfTempFolder folder;
    const std::string strFile = folder.Write("cfg.ini", "[A]\nempty=\nfull=1\n");
    CBlfParser parser;
    std::string strOut = "stale";
    EXPECT_FALSE(parser.GetProfileString("A", "empty", "DEF", strOut, strFile));
    EXPECT_EQ(strOut, "");
    EXPECT_FALSE(parser.GetProfileString("A", "missing", "", strOut, strFile));
    EXPECT_EQ(strOut, "");
    EXPECT_TRUE(parser.GetProfileString("A", "missing", "DEF", strOut, strFile));
    EXPECT_EQ(strOut, "DEF");
}

struct IntCase
{
    const char* szValueLine;  // the line after "[A]", or nullptr for no key
    uint32_t nExpected;
};

TEST(ProfileInt, ConversionTable)
{
    const uint32_t kDefault = 0xDEADBEEF;
    const IntCase cases[] = {
        {"k=0x20000", 131072},
        {"k=0X1f", 31},
        {"k=010", 8},
        {"k=0", 0},
        {"k=00", 0},
        {"k=12", 12},
        {"k=12abc", 12},
        {"k=abc", kDefault},
        {"k=", kDefault},
        {"k=NOT_FOUND", kDefault},
        {"k=-1", 0xFFFFFFFF},
        {"k=0x100000000", 0},           // low 32 bits zero, starts with '0'
        {"k=4294967296", kDefault},     // low 32 bits zero, does not start with '0'
        {"k=0x123456789", 0x23456789},  // low 32 bits kept
        {nullptr, kDefault},
    };
    BlfTempFolder folder;
    for (const IntCase& c : cases)
    {
        const std::string strFile =
            folder.Write("int.ini", std::string("[A]\n") + (c.szValueLine ? c.szValueLine : "") + "\n");
        CBlfParser parser;
        EXPECT_EQ(parser.GetProfileInt("A", "k", kDefault, strFile), c.nExpected)
            << (c.szValueLine ? c.szValueLine : "(no key)");
    }
}

TEST(ProfileCache, FileIsReadOncePerCacheFill)
{
    BlfTempFolder folder;
    const std::string strFirst = folder.Write("first.ini", "[A]\nk=old\n");
    const std::string strSecond = folder.Write("second.ini", "[A]\nk=second\n");
    CBlfParser parser;
    std::string strOut;

    parser.GetProfileString("A", "k", "DEF", strOut, strFirst);
    EXPECT_EQ(strOut, "old");
    folder.Write("first.ini", "[A]\nk=new\n");
    parser.GetProfileString("A", "k", "DEF", strOut, strFirst);
    EXPECT_EQ(strOut, "old") << "second lookup must use the cached text";

    parser.GetProfileString("A", "k", "DEF", strOut, strSecond);
    EXPECT_EQ(strOut, "second");
    parser.GetProfileString("A", "k", "DEF", strOut, strFirst);
    EXPECT_EQ(strOut, "new") << "a lookup in another file replaces the cache";

    folder.Write("first.ini", "[A]\nk=newer\n");
    parser.FreeBlfBuffer();
    parser.GetProfileString("A", "k", "DEF", strOut, strFirst);
    EXPECT_EQ(strOut, "newer");
}

TEST(ProfileCache, MissingFileThrowsAndKeepsTheCache)
{
    BlfTempFolder folder;
    const std::string strFile = folder.Write("cfg.ini", "[A]\nk=cached\n");
    CBlfParser parser;
    std::string strOut;
    parser.GetProfileString("A", "k", "DEF", strOut, strFile);
    folder.Write("cfg.ini", "[A]\nk=changed\n");

    testing::internal::CaptureStdout();
    EXPECT_EQ(ThrownMessage([&] { parser.GetProfileString("A", "k", "DEF", strOut, folder.Path() + "/none.ini"); }),
              "Open blf file failed");
    // The line after it names the file and the cause.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Open blf file failed\n" + folder.Path() + "/none.ini: No such file or directory\n");

    parser.GetProfileString("A", "k", "DEF", strOut, strFile);
    EXPECT_EQ(strOut, "cached");

    // The profile readers do not swallow it either.
    CBlfParser fresh;
    testing::internal::CaptureStdout();
    EXPECT_EQ(ThrownMessage([&] { fresh.GetProfileInt("A", "k", 0, folder.Path() + "/none.ini"); }),
              "Open blf file failed");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fresh.GetProfileInt("A", "x", 7, strFile), 7u);
}

TEST(ProfileLimits, LinesOfAtMost1023CharactersOnly)
{
    BlfTempFolder folder;
    const std::string strLongest(1021, 'v');  // "k=" + 1021 = 1023 characters
    const std::string strOk = folder.Write("ok.ini", "[A]\nk=" + strLongest + "\r\n");
    CBlfParser parser;
    char szOut[BLF_TEXT_BUFFER_SIZE];
    EXPECT_TRUE(parser.GetProfileString("A", "k", "DEF", szOut, strOk.c_str()));
    EXPECT_EQ(std::string(szOut), strLongest);

    // One more character anywhere in the file refuses the file, naming it.
    const std::string strTooLong = folder.Write("long.ini", "[A]\nk=1\nz=" + std::string(1022, 'v') + "\n");
    testing::internal::CaptureStdout();
    const std::string strMessage = ThrownMessage([&] { parser.GetProfileInt("A", "k", 0, strTooLong); });
    testing::internal::GetCapturedStdout();
    EXPECT_NE(strMessage.find(strTooLong), std::string::npos) << strMessage;
    EXPECT_NE(strMessage.find("Line 3"), std::string::npos) << strMessage;

    // A smaller caller buffer is never overrun.
    char szSmall[8];
    memset(szSmall, 'x', sizeof(szSmall));
    testing::internal::CaptureStdout();
    EXPECT_NE(ThrownMessage([&] { parser.GetProfileString("A", "k", "DEF", szSmall, strOk.c_str(), sizeof(szSmall)); }),
              "<nothing thrown>");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(szSmall[0], 'x');
}

TEST(ProfileLimits, FileOf4GiBIsRefused)
{
    BlfTempFolder folder;
    const std::string strFile = folder.Write("huge.ini", "[A]\nk=1\n");
    // Sparse: no data is written or read.
    ASSERT_EQ(truncate(strFile.c_str(), 0x100000000LL), 0);
    CBlfParser parser;
    testing::internal::CaptureStdout();
    const std::string strMessage = ThrownMessage([&] { parser.GetProfileInt("A", "k", 0, strFile); });
    testing::internal::GetCapturedStdout();
    EXPECT_NE(strMessage.find(strFile), std::string::npos) << strMessage;
    EXPECT_NE(strMessage.find("4 GiB"), std::string::npos) << strMessage;
}

TEST(SectionHeader, Table)
{
    struct
    {
        const char* szLine;
        bool bHeader;
        const char* szName;
    } cases[] = {
        {"[abc]", true, "abc"}, {"  [abc] tail", true, "abc"}, {"[abc]\r", true, "abc"}, {"[a]b]", true, "a"},
        {"[]", true, ""},       {"[ a b ]", true, " a b "},    {"[abc", false, ""},      {"abc]", false, ""},
        {"[a\rb]", false, ""},  {"\t[abc]", false, ""},        {"", false, ""},
    };
    for (const auto& c : cases)
    {
        std::string strName = "unchanged";
        EXPECT_EQ(CBlfParser::IsSection(c.szLine, strName), c.bHeader) << c.szLine;
        if (c.bHeader)
        {
            EXPECT_EQ(strName, c.szName) << c.szLine;
        }
    }
}

TEST(ParserState, ResetClearsThePerParseStateOnly)
{
    BlfTempFolder folder;
    const std::string strFile = folder.Write("cfg.ini", "[A]\nk=cached\n");
    CBlfParser parser;
    std::string strOut;
    parser.GetProfileString("A", "k", "DEF", strOut, strFile);

    parser.m_bBbcsEnabled = parser.m_bCrcsEnabled = parser.m_bDtimPresent = true;
    parser.m_bTimhIncluded = parser.m_bHasEmmcImageList = parser.m_bDownloadMode = true;
    parser.m_TimDescriptor.ReservedDataList().push_back(new CReservedPackageData());
    parser.m_EraseOnlyAreas.push_back(new EraseOnlyArea());
    parser.m_EmmcTypeList.push_back(new EmmcTypeInfo());
    NandSignInfo* pSign = new NandSignInfo();
    pSign->NandIdList.push_back(new NandIdInfo());
    parser.m_NandSignList.push_back(pSign);
    parser.m_nPlatformId = PLATFORM_GARUN;
    parser.m_nFlashType = FLASH_TYPE_EMMC;
    parser.m_BlfHeaderInfo.FlashFamily = "eMMC";
    parser.SetPrintImageInfo(true);

    parser.ResetParser();
    EXPECT_FALSE(parser.m_bBbcsEnabled || parser.m_bCrcsEnabled || parser.m_bDtimPresent);
    EXPECT_FALSE(parser.m_bTimhIncluded || parser.m_bHasEmmcImageList || parser.m_bDownloadMode);
    EXPECT_TRUE(parser.m_TimDescriptor.ReservedDataList().empty());
    EXPECT_TRUE(parser.m_EraseOnlyAreas.empty());
    EXPECT_TRUE(parser.m_EmmcTypeList.empty());
    EXPECT_TRUE(parser.m_NandSignList.empty());
    EXPECT_EQ(parser.m_nPlatformId, PLATFORM_GARUN);
    EXPECT_EQ(parser.m_nFlashType, FLASH_TYPE_EMMC);
    EXPECT_EQ(parser.m_BlfHeaderInfo.FlashFamily, "eMMC");
    EXPECT_TRUE(parser.m_bPrintImageInfo);

    folder.Write("cfg.ini", "[A]\nk=changed\n");
    parser.GetProfileString("A", "k", "DEF", strOut, strFile);
    EXPECT_EQ(strOut, "cached") << "the file cache survives a reset";
}

}  // namespace
