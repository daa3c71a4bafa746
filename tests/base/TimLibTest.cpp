/*
 * Pins down the CTimLib helpers for numbers, hex tags, trimming, line reading, declarations, word
 * lists and CRC, using literals and in-memory streams. The helpers are called as static functions,
 * so what carries over between calls is what the test passes in: a stream's position and flags,
 * and strings or numbers taken by reference. Those are often preset to a marker such as "stale",
 * "untouched" or 99, so that a check can tell a written result from one left alone.
 */
#include "TimLib.h"

#include "support/FoundationTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <stdexcept>

using foundation_test::RunCapture;

namespace
{
struct NumberCase
{
    const char* pszIn;
    uint32_t uiExpected;
};
} // namespace

// The rows fit a rule where 0x anywhere in the text selects base 16 while the digits are still
// read from the start: "12 (0x0C)" gives 0x12, and "x 0X1F" gives 0 because x is no digit. Without
// 0x a leading zero means octal, so "010" is 8 and "08" stops before the 8 and gives 0. "-1" wraps
// to 0xFFFFFFFF.
TEST(TimLibNumbers, StringToNumberFollowsTheBlfRule)
{
    const NumberCase cases[] = {
        {"  0x10 \t", 16},       {"010", 8},          {"08", 0},        {"09", 0},
        {"1O", 1},               {"", 0},             {"ABC", 0},       {"x 0X1F", 0},
        {"-1", 0xFFFFFFFFu},     {"0XfF", 0xFF},      {"4096", 4096},   {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"12 (0x0C)", 0x12},     {"\r\n 0x1f\r\n", 0x1F}, {"0x", 0},    {"   ", 0},
        {"0x12345678", 0x12345678u}, {"+7", 7},
    };
    for (const NumberCase& c : cases)
    {
        // The call trims its argument in place, so it gets a string of its own and the failure
        // message quotes the table's text.
        std::string s(c.pszIn);
        EXPECT_EQ(CTimLib::StringToNumber(s), c.uiExpected) << "input \"" << c.pszIn << "\"";
    }
}

TEST(TimLibNumbers, StringToNumberLeavesTheTextTrimmed)
{
    std::string s(" \t0x10  \r\n");
    EXPECT_EQ(CTimLib::StringToNumber(s), 16u);
    EXPECT_EQ(s, "0x10");
}

// Unlike StringToNumber, a prefix further into the text does not change the base: "12 (0x0C)" is
// 12 here, not 0x12. The argument is also left as it was, blanks included.
TEST(TimLibNumbers, TextToNumberOnlyTakesALeadingHexPrefix)
{
    const NumberCase cases[] = {
        {"0X1f", 31}, {" 0x10", 16}, {"010", 8}, {"12 (0x0C)", 12}, {"", 0}, {"zz", 0}, {"0x", 0}, {"-2", 0xFFFFFFFEu},
    };
    for (const NumberCase& c : cases)
        EXPECT_EQ(CTimLib::TextToNumber(c.pszIn), c.uiExpected) << "input \"" << c.pszIn << "\"";
    std::string s(" 7 ");
    CTimLib::TextToNumber(s);
    EXPECT_EQ(s, " 7 ");
}

// This check is stricter than the conversions: "0", "0123" and "-1" are refused though they
// convert. It also sets no limit on size, so 16 hex digits pass although they do not fit 32 bits.
TEST(TimLibNumbers, NumberAndLetterTests)
{
    const struct
    {
        const char* psz;
        bool bNumber;
    } cases[] = {{"", false},     {"0x", false},   {"0X1aF", true},  {"0x12g", false}, {"123", true},
                 {"0", false},    {"0123", false}, {"-1", false},    {"12a", false},   {"0xABCDEF0123456789", true}};
    for (const auto& c : cases)
        EXPECT_EQ(CTimLib::IsNumberText(c.psz), c.bNumber) << c.psz;
    // Empty text counts as all letters, so a caller that needs a letter has to test for emptiness
    // itself.
    EXPECT_TRUE(CTimLib::IsAllLetters(""));
    EXPECT_TRUE(CTimLib::IsAllLetters("TIMHobmi"));
    EXPECT_FALSE(CTimLib::IsAllLetters("TIM1"));
    EXPECT_FALSE(CTimLib::IsAllLetters("a b"));
}

TEST(TimLibNumbers, HexFormats)
{
    EXPECT_EQ(CTimLib::FormatHex32(0x1F), "0x0000001F");
    EXPECT_EQ(CTimLib::FormatHex32(0xABCDEF01u), "0xABCDEF01");
    EXPECT_EQ(CTimLib::FormatHex40(0x1F), "0x000000001F");
    // The width is a minimum: 0x1F is padded to ten digits, but a value of twelve digits is
    // printed whole, not cut.
    EXPECT_EQ(CTimLib::FormatHex40(0x123456789ABCull), "0x123456789ABC");
    EXPECT_EQ(CTimLib::FormatHex64(0x1F), "0x000000000000001F");
    EXPECT_EQ(CTimLib::GroupHex32("0x12345678"), "0x1234_5678");
    // Only the first eight digits are grouped and the rest is dropped. Text with too few digits
    // comes back unchanged, which for GroupHex40 means fewer than ten.
    EXPECT_EQ(CTimLib::GroupHex32("0x123456789A"), "0x1234_5678");
    EXPECT_EQ(CTimLib::GroupHex32("0x1234"), "0x1234");
    EXPECT_EQ(CTimLib::GroupHex40("0x0012345678"), "0x00_1234_5678");
    EXPECT_EQ(CTimLib::GroupHex40("0x00123456"), "0x00123456");
}

TEST(TimLibIds, HexTagsBothWays)
{
    EXPECT_EQ(CTimLib::MakeHexTag("TIMH"), "0x54494D48");
    // The first character goes into the highest byte used, and short text sits at the low end:
    // "AB" is 0x4142 with zeros above. Characters after the fourth are ignored.
    EXPECT_EQ(CTimLib::MakeHexTag("AB"), "0x00004142");
    EXPECT_EQ(CTimLib::MakeHexTag(""), "0x00000000");
    EXPECT_EQ(CTimLib::MakeHexTag("TIMHX"), CTimLib::MakeHexTag("TIMH"));
    std::string sTag;
    CTimLib::SetHexTag(sTag, "OBMI");
    EXPECT_EQ(sTag, "0x4F424D49");

    EXPECT_EQ(CTimLib::HexTextToIdText("0x54494D48"), "TIMH");
    // Text is read from the top byte and ends at the first zero byte, so the tag MakeHexTag builds
    // for "AB" does not come back as "AB"; only 0x41420000 does.
    EXPECT_EQ(CTimLib::HexTextToIdText("0x00004142"), "");
    EXPECT_EQ(CTimLib::HexTextToIdText("0x41420000"), "AB");
    // The prefix must be a lower-case 0x. Anything else is answered with "0x0", the same text that
    // the input "0x0" gives.
    EXPECT_EQ(CTimLib::HexTextToIdText("0X54494D48"), "0x0");
    EXPECT_EQ(CTimLib::HexTextToIdText("TIMH"), "0x0");
    EXPECT_EQ(CTimLib::HexTextToIdText("0x0"), "0x0");

    uint32_t uiOut = 0;
    CTimLib::SwapEndian32(0x11223344u, uiOut);
    EXPECT_EQ(uiOut, 0x44332211u);
}

// What a line shows of an image ID: a BLF's text as written, bytes that are no text (a damaged file's
// word, a control character) as the word in hex, never raw.
TEST(TimLibIds, LinesShowTextOrHexNeverRawBytes)
{
    // A space is enough to switch to hex: "TI H" becomes 54 49 20 48. Dots, slashes and
    // backslashes are shown as written, and empty text stays empty.
    const struct
    {
        std::string id;
        const char* shown;
    } texts[] = {
        {"OBMI", "OBMI"}, {"../E", "../E"}, {"a\\b", "a\\b"}, {"", ""},
        {"\xFF\xFF\xFF\xFF", "0xFFFFFFFF"}, {"OSL\x01", "0x4F534C01"}, {"TI H", "0x54492048"},
    };
    for (const auto& t : texts)
        EXPECT_EQ(CTimLib::IdForLine(t.id), t.shown) << t.shown;
    // The number form takes the highest byte as the first character, 0x46 being F. One unprintable
    // byte, such as the 0x0A at the end of the last word, turns the whole word to hex.
    EXPECT_EQ(CTimLib::IdForLine(0x46424644u), "FBFD");
    EXPECT_EQ(CTimLib::IdForLine(0x00000000u), "0x00000000");
    EXPECT_EQ(CTimLib::IdForLine(0x4F424D0Au), "0x4F424D0A");
}

TEST(TimLibText, CaseTrimAndQuote)
{
    // With true the x of the 0x prefix stays lower case while the digits are raised.
    EXPECT_EQ(CTimLib::ToUpper("0xabcd", true), "0xABCD");
    EXPECT_EQ(CTimLib::ToUpper("0xabcd", false), "0XABCD");
    EXPECT_EQ(CTimLib::ToLower("0XABCD", true), "0xabcd");
    EXPECT_EQ(CTimLib::Trim(" \t a b \r\n"), "a b");
    EXPECT_EQ(CTimLib::TrimLeft(" \t a "), "a ");
    EXPECT_EQ(CTimLib::TrimRight(" a \v\f"), " a");
    // Trim returns its result, TrimSpaces edits the string it is given.
    std::string s("\n x \n");
    CTimLib::TrimSpaces(s);
    EXPECT_EQ(s, "x");
    EXPECT_EQ(CTimLib::QuoteIfSpaced("a b"), "\"a b\"");
    EXPECT_EQ(CTimLib::QuoteIfSpaced("ab"), "ab");
    // Text already in quotes is not quoted again, so a second pass changes nothing.
    EXPECT_EQ(CTimLib::QuoteIfSpaced("\"a b\""), "\"a b\"");
    EXPECT_EQ(CTimLib::QuoteIfSpaced(""), "");
}

TEST(TimLibLines, ReadLineSkipsBlankLinesAndTrims)
{
    std::istringstream in("\n  \n\t\n  A = 1 \r\nB\n\n");
    std::string sLine;
    CTimLib::ReadLine(in, sLine);
    EXPECT_EQ(sLine, "A = 1");
    CTimLib::ReadLine(in, sLine);
    EXPECT_EQ(sLine, "B");
    // The newline after B ended that read, so the stream does not know yet that only a blank line
    // is left. The next call finds that out and returns an empty line with eof set.
    EXPECT_TRUE(in.good());
    CTimLib::ReadLine(in, sLine);
    EXPECT_EQ(sLine, "");
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(CTimLib::IsLineTooLong(in));
    // Past the end the output is emptied, never left holding the last line.
    sLine = "stale";
    CTimLib::ReadLine(in, sLine);
    EXPECT_EQ(sLine, "");
    EXPECT_TRUE(in.fail());
}

// Editors often drop the final newline: the lines and the end look the same either way, so a loop
// that stops on an empty line or on a failed stream ends after the last line.
TEST(TimLibLines, EndOfInputLooksTheSameWithAndWithoutAFinalNewline)
{
    // The four texts end without a newline, with one, with blanks only, and with CRLF plus a blank
    // line.
    for (const char* text : {"\n\nfirst\nlast", "\n\nfirst\nlast\n", "first\nlast\n  ", "first\r\nlast\r\n\n"}) {
        SCOPED_TRACE(text);
        std::istringstream in(text);
        std::string sLine;
        CTimLib::ReadLine(in, sLine);
        EXPECT_EQ(sLine, "first");
        CTimLib::ReadLine(in, sLine);
        EXPECT_EQ(sLine, "last");
        // After the last line the stream may have reached its end but must not have failed, or a
        // loop that tests for failure would drop that line.
        EXPECT_FALSE(in.fail());
        // Asked twice, because the answer at the end has to stay the same however often it is
        // read.
        for (int i = 0; i < 2; ++i) {
            sLine = "stale";
            CTimLib::ReadLine(in, sLine);
            EXPECT_EQ(sLine, "");
            EXPECT_TRUE(in.fail());
            EXPECT_TRUE(in.eof());
            EXPECT_FALSE(CTimLib::IsLineTooLong(in));
        }
    }
}

// An overlong line leaves the stream failed but not at eof, while the plain end sets both;
// IsLineTooLong tells them apart by the stream alone, and the third argument of ReadLine reports
// it directly.
TEST(TimLibLines, ReadLineTellsAnOverlongLineFromTheEnd)
{
    const std::string sMax(CTimLib::MAX_LINE_LENGTH, 'a');
    {
        // Exactly the limit is an ordinary line.
        std::istringstream in(sMax + "\nnext\n");
        std::string sLine;
        // Preset to the opposite of what is expected, so the call has to write the flag.
        bool bTooLong = true;
        CTimLib::ReadLine(in, sLine, bTooLong);
        EXPECT_EQ(sLine, sMax);
        EXPECT_FALSE(bTooLong);
        CTimLib::ReadLine(in, sLine, bTooLong);
        EXPECT_EQ(sLine, "next");
    }
    {
        // Two characters over the limit: the line is delivered cut to MAX_LINE_LENGTH, and neither
        // "bc" nor "next" is handed out afterwards.
        std::istringstream in(sMax + "bc\nnext\n");
        std::string sLine;
        bool bTooLong = false;
        CTimLib::ReadLine(in, sLine, bTooLong);
        EXPECT_TRUE(bTooLong);
        EXPECT_EQ(sLine, sMax);
        EXPECT_TRUE(in.fail());
        EXPECT_FALSE(in.eof());
        EXPECT_TRUE(CTimLib::IsLineTooLong(in));
        // Later calls return at once, with no line, and the stream still tells why.
        CTimLib::ReadLine(in, sLine, bTooLong);
        EXPECT_EQ(sLine, "");
        EXPECT_TRUE(CTimLib::IsLineTooLong(in));
    }
}

TEST(TimLibLines, AnOverlongLineWithAZeroByteIsStillReported)
{
    // The delivered text stops at the zero byte, but the line still did not fit.
    std::string sData = "key = a";
    // Appended as a single character, since a zero byte inside a literal would end the text there.
    sData += '\0';
    sData += std::string(CTimLib::MAX_LINE_LENGTH + 10, 'b') + "\nnext\n";
    std::istringstream in(sData);
    std::string sLine;
    bool bTooLong = false;
    CTimLib::ReadLine(in, sLine, bTooLong);
    EXPECT_TRUE(bTooLong);
    EXPECT_EQ(sLine, "key = a");
    EXPECT_TRUE(CTimLib::IsLineTooLong(in));
}

TEST(TimLibLines, WriteTextOnlyWritesToAGoodStream)
{
    std::ostringstream out;
    CTimLib::WriteText(out, "abc\n");
    EXPECT_EQ(out.str(), "abc\n");
    out.setstate(std::ios::failbit);
    CTimLib::WriteText(out, "more");
    EXPECT_EQ(out.str(), "abc\n");
}

// The split is at the first equals sign, so "a=b=c" gives "a" and "b=c", and a semicolon in the
// value stays. A semicolon marks a comment only in the first column: " ;x = 1" is accepted with
// the key ";x". A refused line leaves both outputs untouched.
TEST(TimLibLines, ParseKeyValueLine)
{
    const struct
    {
        const char* pszLine;
        bool bOk;
        const char* pszKey;
        const char* pszValue;
    } cases[] = {
        {"a=b=c", true, "a", "b=c"},
        {"  Key  =  value ; note ", true, "Key", "value ; note"},
        {" ;x = 1", true, ";x", "1"},
        {";x = 1", false, "untouched", "untouched"},
        {"no equals", false, "untouched", "untouched"},
        {"k=", true, "k", ""},
    };
    for (const auto& c : cases)
    {
        std::string sKey("untouched"), sValue("untouched");
        EXPECT_EQ(CTimLib::ParseKeyValueLine(c.pszLine, sKey, sValue), c.bOk) << c.pszLine;
        EXPECT_EQ(sKey, c.pszKey) << c.pszLine;
        EXPECT_EQ(sValue, c.pszValue) << c.pszLine;
    }
}

TEST(TimLibLines, FindKeyValueAndText)
{
    uint32_t uiValue = 99;
    EXPECT_TRUE(CTimLib::FindKeyValue("Size = 0x100", "Size", uiValue));
    EXPECT_EQ(uiValue, 0x100u);
    EXPECT_TRUE(CTimLib::FindKeyValue("Size\t=\t010 ", "Size", uiValue));
    EXPECT_EQ(uiValue, 8u);
    uiValue = 99;
    // A failed search sets the value to 0 instead of leaving it, so a default cannot be kept in
    // the variable passed in.
    EXPECT_FALSE(CTimLib::FindKeyValue(";Size = 1", "Size", uiValue));
    EXPECT_EQ(uiValue, 0u);
    EXPECT_FALSE(CTimLib::FindKeyValue("Other = 1", "Size", uiValue));
    // A key with nothing after the equals sign counts as not found; FindKeyText does the same and
    // empties its output.
    EXPECT_FALSE(CTimLib::FindKeyValue("Size = ", "Size", uiValue));

    std::string sText("old");
    EXPECT_TRUE(CTimLib::FindKeyText("Path = /a b/c.bin  ", "Path", sText));
    EXPECT_EQ(sText, "/a b/c.bin");
    EXPECT_FALSE(CTimLib::FindKeyText("Path =   ", "Path", sText));
    EXPECT_EQ(sText, "");
    EXPECT_FALSE(CTimLib::FindKeyText("Name = x", "Path", sText));
}

TEST(TimLibLines, SplitBracketCommentAndStripBrackets)
{
    // The line is cut after the closing bracket, and the comment is everything after the first
    // semicolon that follows, with its leading blank and later semicolons kept.
    std::string sLine("WRITE = <0x1, 0x2> ; set reg ;x"), sComment;
    CTimLib::SplitBracketComment(sLine, sComment);
    EXPECT_EQ(sLine, "WRITE = <0x1, 0x2>");
    EXPECT_EQ(sComment, " set reg ;x");

    sLine = "NOP = <>";
    CTimLib::SplitBracketComment(sLine, sComment);
    EXPECT_EQ(sLine, "NOP = <>");
    EXPECT_EQ(sComment, "");

    // Without brackets the text before the semicolon is not kept: the line comes back empty and
    // only the comment survives.
    sLine = "no bracket ; tail";
    CTimLib::SplitBracketComment(sLine, sComment);
    EXPECT_EQ(sLine, "");
    EXPECT_EQ(sComment, " tail");

    std::string s("<0x1, 0x2>");
    CTimLib::StripAngleBrackets(s);
    EXPECT_EQ(s, "0x1, 0x2");
    // A bracket missing on either side throws, so text that may lack one needs a check or a catch
    // around the call.
    std::string sMissingOpen("0x1>"), sMissingClose("<0x1");
    EXPECT_THROW(CTimLib::StripAngleBrackets(sMissingOpen), std::out_of_range);
    EXPECT_THROW(CTimLib::StripAngleBrackets(sMissingClose), std::out_of_range);
}

// Comment and blank lines are skipped, and the first other line has to be the declaration; the
// call does not search further. A null pointer is passed for a declaration that carries no value.
TEST(TimLibLines, ReadDeclaration)
{
    uint32_t uiValue = 7;
    {
        std::istringstream in("; comment\n\n Version: 0x30201\n");
        EXPECT_TRUE(CTimLib::ReadDeclaration(in, "Version:", &uiValue));
        EXPECT_EQ(uiValue, 0x30201u);
    }
    {
        std::istringstream in(";c\nBegin Image\n");
        EXPECT_TRUE(CTimLib::ReadDeclaration(in, "Begin Image", nullptr));
    }
    {
        // The one letter more must not match: the keyword is not taken as a mere prefix of the
        // line.
        std::istringstream in("Begin Images\n");
        EXPECT_FALSE(CTimLib::ReadDeclaration(in, "Begin Image", nullptr));
    }
    {
        std::istringstream in("Other: 5\n");
        testing::internal::CaptureStdout();
        EXPECT_FALSE(CTimLib::ReadDeclaration(in, "Version:", &uiValue));
        std::string sOut = testing::internal::GetCapturedStdout();
        // The 0x30201 read earlier is gone: a missing declaration sets the value to 0 besides
        // printing the warning.
        EXPECT_EQ(uiValue, 0u);
        EXPECT_NE(sOut.find("  Warning: Declaration statement is missing or corrupted in descriptor file!\n"),
                  std::string::npos);
        EXPECT_NE(sOut.find("  <Version:>\n"), std::string::npos);
    }
    {
        std::istringstream in(";only comments\n\n");
        EXPECT_FALSE(CTimLib::ReadDeclaration(in, "Version:", &uiValue));
    }
}

TEST(TimLibLines, DeclarationWarningIsFourLines)
{
    std::istringstream in("Other: 5\n");
    uint32_t uiValue = 1;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CTimLib::ReadDeclaration(in, "Version:", &uiValue));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "////////////////////////////////////////////////////////////\n"
              "  Warning: Declaration statement is missing or corrupted in descriptor file!\n"
              "  <Version:>\n"
              "////////////////////////////////////////////////////////////\n");
}

TEST(TimLibLines, SeekDeclarationTextRewinds)
{
    std::istringstream in("A: 1\nImage ID:  TIMH \nB: 2\n");
    std::string sLine, sValue;
    // Three reads use up the three lines, so the search below can succeed only by going back to
    // the start. The later search for "A:", which stands before "Image ID:", shows the same.
    CTimLib::ReadLine(in, sLine);
    CTimLib::ReadLine(in, sLine);
    CTimLib::ReadLine(in, sLine);
    EXPECT_TRUE(CTimLib::SeekDeclarationText(in, "Image ID:", sValue, true));
    EXPECT_EQ(sValue, "TIMH");
    EXPECT_TRUE(CTimLib::SeekDeclarationText(in, "A:", sValue, true));
    EXPECT_EQ(sValue, "1");
    testing::internal::CaptureStdout();
    // Nothing is printed here although the last argument is true. This text ends in a newline; the
    // next test has the same search print its warning when the final newline is absent.
    EXPECT_FALSE(CTimLib::SeekDeclarationText(in, "Missing:", sValue, true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sValue, "");
}

TEST(TimLibLines, SeekDeclarationTextExaminesALastLineWithoutNewline)
{
    // The search ends at end of file without a failed read, so the last line is still searched.
    std::istringstream in("A: 1\nsee Image ID: OBMI");
    std::string sValue;
    // The keyword is found in the middle of a line, after "see ", and the value is what follows
    // it.
    EXPECT_TRUE(CTimLib::SeekDeclarationText(in, "Image ID:", sValue, true));
    EXPECT_EQ(sValue, "OBMI");

    testing::internal::CaptureStdout();
    EXPECT_FALSE(CTimLib::SeekDeclarationText(in, "Missing:", sValue, true));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("  <Missing:>\n"), std::string::npos);
    // With false as the last argument the same failed search is silent; the value is emptied
    // either way.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CTimLib::SeekDeclarationText(in, "Missing:", sValue, false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(sValue, "");
}

TEST(TimLibWordLists, ConversionsCheckLengthsBeforeWriting)
{
    t_stringList list{"0x00000001", " 0x10 ", "010"};
    uint32_t words[5] = {9, 9, 9, 9, 9};
    // Three entries do not fit two words, and the 9 still in place shows that the length is
    // checked before the first write.
    EXPECT_FALSE(CTimLib::TextListToWords(list, words, 2));
    EXPECT_EQ(words[0], 9u);
    EXPECT_TRUE(CTimLib::TextListToWords(list, words, 5));
    EXPECT_EQ(words[0], 1u);
    EXPECT_EQ(words[1], 16u);
    EXPECT_EQ(words[2], 8u);
    EXPECT_EQ(words[3], 9u);
    EXPECT_EQ(list.front(), "0x00000001");
    EXPECT_EQ(*std::next(list.begin()), " 0x10 ");  // converted on a copy
    // An empty list needs no room, so a null target with length 0 is accepted.
    EXPECT_TRUE(CTimLib::TextListToWords(t_stringList(), nullptr, 0));

    const uint32_t in[2] = {0xA, 0xDEADBEEF};
    // The list has three entries and four words are asked for. It has to be refused before any
    // word is read, since the array holds only two.
    EXPECT_FALSE(CTimLib::WordsToTextList(in, list, 4));
    EXPECT_TRUE(CTimLib::WordsToTextList(in, list, 2));
    // Entries past the given count keep their old text, here "010".
    EXPECT_EQ(list, (t_stringList{"0x0000000A", "0xDEADBEEF", "010"}));
    EXPECT_TRUE(CTimLib::WordsToTextList(in, list, 0));

    bool bChanged = false;
    EXPECT_TRUE(CTimLib::ResizeTextList(list, 3, bChanged));
    EXPECT_FALSE(bChanged);
    EXPECT_TRUE(CTimLib::ResizeTextList(list, 5, bChanged));
    EXPECT_TRUE(bChanged);
    EXPECT_EQ(list, (t_stringList{"0x0000000A", "0xDEADBEEF", "010", "0x00000000", "0x00000000"}));
    // Reset by hand, so that the true after the next call can only come from that call. Growing
    // pads with zero words at the end, and shrinking drops entries from the end.
    bChanged = false;
    CTimLib::ResizeTextList(list, 1, bChanged);
    EXPECT_TRUE(bChanged);
    EXPECT_EQ(list, (t_stringList{"0x0000000A"}));
}

TEST(TimLibCrc, KnownVectors)
{
    const uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(CTimLib::CalcCrc32(abc, 3), 0xBC7DDB53u);
    const char* psz = "123456789";
    EXPECT_EQ(CTimLib::CalcCrc32(reinterpret_cast<const uint8_t*>(psz), 9), 0x9B63D02Cu);
    // No input leaves the starting register as it is, all ones, so there is no final complement.
    EXPECT_EQ(CTimLib::CalcCrc32(abc, 0), 0xFFFFFFFFu);
}

TEST(TimLibCrc, MatchesZlibRelation)
{
    // The register is not reflected while the bits enter LSB first: the result is the bit reversal of
    // the complement of the usual reflected CRC-32, computed here by python's zlib.
    std::mt19937 rng(1234);
    for (size_t len : {1u, 2u, 7u, 64u, 1000u, 4099u})
    {
        std::vector<uint8_t> data(len);
        for (uint8_t& b : data)
            b = static_cast<uint8_t>(rng());
        std::string sHex;
        // Two hex digits and the terminating zero.
        char sz[3];
        for (uint8_t b : data)
        {
            snprintf(sz, sizeof(sz), "%02x", b);
            sHex += sz;
        }
        std::string sOut;
        // The 032b format keeps leading zeros, so the reversal runs over all 32 bits: 1 becomes
        // 0x80000000, where the bare digit would reverse to 1 again.
        int rc = RunCapture({"python3", "-c",
                             "import sys,zlib;c=zlib.crc32(bytes.fromhex(sys.argv[1]))^0xFFFFFFFF;"
                             "print(int(format(c,'032b')[::-1],2))",
                             sHex},
                            sOut);
        // This has to stop the test, because std::stoul throws when the script printed no number.
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(CTimLib::CalcCrc32(data.data(), static_cast<uint32_t>(len)),
                  static_cast<uint32_t>(std::stoul(sOut)))
            << "length " << len;
    }
}
