// The report copy made on the download engine's thread, the state texts, and the text helpers that
// turn the dialog's UTF-16 texts into the engine library's paths and numbers.

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProcMessageReport.h"
#include "SampleTestSupport.h"
#include "SampleText.h"

namespace
{
using namespace sample_test;

// A raw buffer exactly one record long, each byte set to fill. The tests hand it over as the
// engine would and patch single fields by offset, so the record's layout is checked along with the
// copy.
std::vector<uint8_t> ReportBytes(uint8_t fill) { return std::vector<uint8_t>(sizeof(ProcMessage), fill); }

TEST(ProcMessageReportCopy, CopiesEveryFieldAndEndsBothTexts)
{
    std::vector<uint8_t> bytes = ReportBytes(0x41);  // no zero anywhere: unterminated texts
    const uint32_t state = PROC_STATE_BURNING_FLASH;
    std::memcpy(&bytes[0xB64], &state, 4);
    const int64_t stamp = 0x1122334455667788;
    // 0xB6C is 2924, a multiple of 4 but not of 8. The check at this offset therefore also pins
    // the record's packing: with natural 8-byte alignment the stamp would sit elsewhere.
    std::memcpy(&bytes[0xB6C], &stamp, 8);
    const auto pCopy = CopyProcMessageReport(bytes.data(), bytes.size());
    ASSERT_TRUE(pCopy);
    const ProcMessage& m = pCopy->Message;
    EXPECT_EQ(m.UsbPort, 0x41414141u);
    EXPECT_EQ(m.ProcessState, state);
    const int64_t copied = m.Timestamp;  // packed to 4: read by value, not through a reference
    EXPECT_EQ(copied, stamp);
    EXPECT_EQ(m.CrcInfo.Pairs[31].CrcData, 0x41414141u);
    EXPECT_EQ(m.MessageText[PROC_MESSAGE_TEXT_CHARS - 1], u'\0');
    EXPECT_EQ(m.SocketAddress[PROC_MESSAGE_ADDRESS_CHARS - 1], u'\0');
    EXPECT_EQ(FixedText(m.MessageText, PROC_MESSAGE_TEXT_CHARS).size(), PROC_MESSAGE_TEXT_CHARS - 1);
    // The compare covers 12 + 2 * 1023 = 2058 bytes: what lies before the text, then its first
    // 1023 units. It must stop there, since the next unit is the zero that the copy forces in and
    // would differ from the 0x41 fill.
    EXPECT_EQ(std::memcmp(&m, bytes.data(), 0x00C + 2 * 1023), 0) << "all before the forced end is the report's";
}

TEST(ProcMessageReportCopy, RefusesAShortOrMissingBuffer)
{
    const std::vector<uint8_t> bytes = ReportBytes(0);
    // One byte short is enough for a refusal; there is no partial copy.
    EXPECT_FALSE(CopyProcMessageReport(bytes.data(), bytes.size() - 1));
    EXPECT_FALSE(CopyProcMessageReport(nullptr, bytes.size()));
    EXPECT_TRUE(CopyProcMessageReport(bytes.data(), bytes.size() + 100)) << "bytes past the record are ignored";
}

TEST(ProcMessageReportCopy, CrcPairsAndBadBlocksStayInsideTheRecord)
{
    ProcMessage m{};
    // ImageNum comes from the report and may exceed the pair array, so 33 and 0xFFFFFFFF must both
    // come back as 32. Code that walks the pairs has to use this count and not ImageNum.
    for (uint32_t n : {0u, 2u, 32u, 33u, 0xFFFFFFFFu})
    {
        m.CrcInfo.ImageNum = n;
        EXPECT_EQ(CrcPairCount(m), n < 32 ? n : 32u) << n;
    }
    // The rows fit a limit of two percent that may be reached but not passed: 2 of 100 goes on, 3
    // of 100 stops. With a total of 0, one bad block already stops. In the last row two percent of
    // 4294967295 is 85899345.9, so 85899345 is just within the limit.
    struct
    {
        uint32_t bad, total;
        bool stop;
    } cases[] = {{2, 100, false},
                 {3, 100, true},
                 {0, 0, false},
                 {1, 0, true},
                 {0x10000000, 0xFFFFFFFF, true} /* 32-bit product would wrap to 0 */,
                 {85899345, 0xFFFFFFFF, false}};
    for (const auto& c : cases)
    {
        m.BadBlockInfo[BAD_BLOCK_TOTAL_BAD] = c.bad;
        m.BadBlockInfo[BAD_BLOCK_TOTAL] = c.total;
        EXPECT_EQ(TooManyBadBlocks(m), c.stop) << c.bad << "/" << c.total;
    }
}

TEST(ProcessStateTable, NineteenStatesAndEmptyTextsForTheRest)
{
    EXPECT_EQ(ProcessStateCount, 19u);
    EXPECT_EQ(Narrow(ProcessStateText(0)), "Idle");
    EXPECT_EQ(Narrow(ProcessStateText(2)), "BootRom Initialization ") << "with its trailing blank";
    EXPECT_EQ(Narrow(ProcessStateText(10)), "Downloading:Debug Log");
    EXPECT_EQ(Narrow(ProcessStateText(13)), "Waiting for UE Upload data");
    EXPECT_EQ(Narrow(ProcessStateText(17)), "Fuse Info Error");
    // Codes 7 and 15 lie between codes that have a text, so a range check cannot tell whether a
    // code has one. Callers must expect an empty string.
    for (uint32_t code : {7u, 15u, 18u, 253u, 254u, 255u, 0xFFFFFFFFu})
        EXPECT_EQ(ProcessStateText(code), u"") << code;
}

TEST(SampleText, LeadingNumberOfTheRateEdit)
{
    // Leading blanks are skipped, a sign must touch its digits ("- 5" gives 0), and reading ends
    // at the first other character. Values out of range stick at the nearest end: 2147483648 gives
    // INT_MAX. The twenty-digit rows overflow even 64 bits, so clamping after a plain 64-bit sum
    // would not be enough.
    struct
    {
        const char16_t* text;
        int value;
    } cases[] = {{u"10000", 10000},
                 {u"  -42abc", -42},
                 {u"+7", 7},
                 {u"abc", 0},
                 {u"", 0},
                 {u"- 5", 0},
                 {u"2147483647", INT_MAX},
                 {u"2147483648", INT_MAX},
                 {u"99999999999999999999", INT_MAX},
                 {u"-2147483648", INT_MIN},
                 {u"-99999999999999999999", INT_MIN}};
    for (const auto& c : cases)
        EXPECT_EQ(LeadingInt(c.text), c.value) << Narrow(c.text);
}

TEST(SampleText, PathsBecomeUtf8OrAreRefused)
{
    std::string strOut;
    ASSERT_TRUE(PathToUtf8(u"/tmp/\u00e9t\u00e9/\U0001F600.blf", strOut));
    EXPECT_EQ(strOut, "/tmp/\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80.blf");
    // For ASCII text one UTF-16 unit is one byte, so 1023 is the longest accepted length by either
    // measure, and 1024 is refused.
    EXPECT_TRUE(PathToUtf8(std::u16string(1023, u'a'), strOut));
    EXPECT_FALSE(PathToUtf8(std::u16string(1024, u'a'), strOut));
    EXPECT_FALSE(PathToUtf8(std::u16string(u"/a") + char16_t(0xD800), strOut)) << "lone high surrogate";
    EXPECT_FALSE(PathToUtf8(std::u16string(u"/a") + char16_t(0xDC00) + u"b", strOut)) << "lone low surrogate";
    // The explicit length 4 keeps the zero and the "b" in the string; without it the constructor
    // would stop at the zero and test plain "/a".
    EXPECT_FALSE(PathToUtf8(std::u16string(u"/a\0b", 4), strOut)) << "an inner zero would cut the path";
}
}  // namespace
