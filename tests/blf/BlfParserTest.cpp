// Profile readers of CBlfParser: the INI syntax every configuration file of the system is
// read with, the one-file cache and the limits.
#include "BlfParser.h"

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "BlfTempFolder.h"
#include "ProfileIndex.h"
#include "ReservedPackageData.h"
#include "ZUVQEXexception.h"
#include "support/CaseNames.h"

namespace
{

// Checks how CBlfParser's profile readers turn INI text into strings, numbers and key names. A
// table fixes single syntax rules, and ScanFromTheTop predicts lookups independently so that the
// index test can ask for each name in each section and compare. The parser keeps the text of one
// file between lookups, so a test that rewrites a file under the same name sees the new text only
// with a new parser, after a lookup in another file or after FreeBlfBuffer. Further tests cover
// the size limits, header recognition and what ResetParser leaves alone; expected errors are
// caught by ThrownMessage and compared as text.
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
// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// ProfileCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << NameOf(c); }

// Some rules that the cases fix together: spaces around a name are dropped but a leading tab is
// part of it, so "\tk" is not "k"; a section may come in several blocks, which act as one; within
// them the first line of a name wins; a header's name ends at the first ']' and keeps its inner
// blanks.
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
    // The result is true even where the default is delivered, because it reports non-empty text
    // and not a found key. No case in the table expects an empty text.
    EXPECT_TRUE(parser.GetProfileString(c.szSection, c.szKey, "DEF", strOut, strFile));
    EXPECT_EQ(strOut, c.szExpected);

    // The buffer form delivers the same text.
    char szOut[BLF_TEXT_BUFFER_SIZE];
    // Filling the buffer first means that the comparison passes only if the reader also wrote the
    // terminating zero.
    memset(szOut, 'x', sizeof(szOut));
    parser.GetProfileString(c.szSection, c.szKey, "DEF", szOut, strFile.c_str());
    EXPECT_STREQ(szOut, c.szExpected);
}

INSTANTIATE_TEST_SUITE_P(Syntax, ProfileStringTest, ::testing::ValuesIn(kProfileCases), test_support::CaseNamer());

// The lookups as a scan from the top of the text finds them, written from the syntax rules alone: for
// each section, the value of the first line of each name in any of its blocks, and every key name of its
// blocks in text order.
struct ScannedSection
{
    // The value of each name's first line, taken over all blocks of the section.
    std::map<std::string, std::string> firstValues;
    // One entry for each key line, so a repeated name is listed again: "k=1" and "k=2" give {"k",
    // "k"} here but a single value "1" above.
    std::vector<std::string> names;
};

std::map<std::string, ScannedSection> ScanFromTheTop(const std::string& strText)
{
    // Front and back take separate character sets because a line may lose a CR at its end but not
    // at its start. A string made up of nothing but those characters becomes empty.
    auto trim = [](std::string s, const char* szFront, const char* szBack)
    {
        const size_t nFirst = s.find_first_not_of(szFront);
        s.erase(0, nFirst == std::string::npos ? s.size() : nFirst);
        const size_t nLast = s.find_last_not_of(szBack);
        s.erase(nLast == std::string::npos ? 0 : nLast + 1);
        return s;
    };
    std::map<std::string, ScannedSection> sections;
    ScannedSection* pInside = nullptr;
    std::istringstream in(strText);
    std::string strLine;
    while (std::getline(in, strLine))
    {
        // Tabs are in neither set, so a tab-indented header does not start with '[' and a
        // tab-indented key keeps the tab in its name.
        const std::string strTrimmed = trim(strLine, " \n", " \n\r");
        const size_t nClose = strTrimmed.find(']');
        // The ']' must come before any CR that is left inside the line, so "[a\rb]" is no header.
        // Without a CR the search gives npos, which is greater than any position.
        if (!strTrimmed.empty() && strTrimmed[0] == '[' && nClose != std::string::npos &&
            strTrimmed.find_first_of("\r\n") > nClose)
        {
            // operator[] creates the section at its first header and returns the same entry at a
            // later one, which is how separate blocks merge. Map entries do not move when others
            // are added, so pInside stays valid. A section without keys gets an entry too.
            pInside = &sections[strTrimmed.substr(1, nClose - 1)];
            continue;
        }
        const size_t nEqual = strTrimmed.find('=');
        // Skips key lines before the first header as well as lines without '='. An orphan key
        // therefore belongs to no section, not to the one with the empty name.
        if (!pInside || nEqual == std::string::npos)
            continue;
        // The name ends at the first '=', so "k=a = b" splits into "k" and "a = b".
        const std::string strName = trim(strTrimmed.substr(0, nEqual), " \n\r", " \n\r");
        pInside->names.push_back(strName);
        // emplace leaves an existing entry untouched, and that makes the first line of a name win.
        pInside->firstValues.emplace(strName, trim(strTrimmed.substr(nEqual + 1), " \n\r", " \n\r"));
    }
    return sections;
}

// A text of repeated sections whose blocks hold names met before in the same section, in another section,
// in another case, with blanks around them and as prefixes of one another.
std::string MixedProfileText()
{
    const char* sections[] = {"Image_List", "image_list", "TIM_Configuration", " Spaced ", "", "Keys_Data"};
    const char* stems[] = {"k", "K", "Image_ID", "Path", "Path_", "1_Image_Path", "a b", ";k"};
    std::string strText = "orphan=before any section\n";
    // A fixed start value repeats the same text on each run, so a failure can be reproduced. The
    // expected results are computed from the text itself and do not rely on a particular sequence.
    uint32_t nState = 12345;
    auto next = [&nState](uint32_t nRange)
    {
        nState = nState * 1103515245u + 12345u;
        // Unsigned arithmetic wraps without undefined behaviour. The upper bits are used because
        // the low bits of such a generator repeat after short periods. The result lies in 0 to
        // nRange - 1.
        return (nState >> 16) % nRange;
    };
    for (int nBlock = 0; nBlock < 60; ++nBlock)
    {
        // On average one header in two is indented, one in three has text after the bracket and
        // one in four ends in CR LF. Sixty blocks share six names, so sections come back many
        // times.
        strText += std::string(next(2) ? "" : "  ") + "[" + sections[next(6)] + "]" + (next(3) ? "" : " tail") +
                   (next(4) ? "\n" : "\r\n");
        // The count is drawn once, from 0 to 89. A zero leaves a block without keys.
        for (int nLine = next(90); nLine > 0; --nLine)
        {
            // Eight stems with 40 numbers give 320 different names for some 2,700 lines on
            // average, so repeats are frequent. Stems such as "Path" and "Path_" check that a name
            // is compared whole.
            const std::string strName = std::string(stems[next(8)]) + std::to_string(next(40));
            // Block and line number make each value unique, so a lookup that picks the wrong one
            // of two equal names is noticed. One value in five holds a second '='.
            const std::string strValue =
                "v" + std::to_string(nBlock) + "." + std::to_string(nLine) + (next(5) ? "" : "=x");
            switch (next(6))
            {
            case 0: strText += "  " + strName + "  =  " + strValue + "  \n"; break;
            case 1: strText += strName + "=" + strValue + "\r\n"; break;
            case 2: strText += "\t" + strName + "=" + strValue + "\n"; break;  // never a match
            case 3: strText += strName + "\n"; break;                          // no '='
            default: strText += strName + "=" + strValue + "\n"; break;
            }
        }
    }
    // The text ends without a line feed, so its last key line has to be closed by the end of the
    // text.
    return strText + "last=no line feed";
}

TEST(ProfileIndex, LookupsFindWhatAScanFromTheTopFinds)
{
    std::vector<std::pair<std::string, std::string>> texts;
    for (const ProfileCase& c : kProfileCases)
        texts.emplace_back(c.szName, c.szText);
    texts.emplace_back("repeated sections with names met before", MixedProfileText());

    BlfTempFolder folder;
    for (const auto& text : texts)
    {
        SCOPED_TRACE(text.first);
        const std::string strFile = folder.Write("cfg.ini", text.second);
        const std::map<std::string, ScannedSection> scanned = ScanFromTheTop(text.second);
        // Every name of every section asked in every section, and in sections the text lacks.
        std::set<std::string> names = {"k", "missing", "last", "orphan"};
        std::set<std::string> sectionNames = {"A", "none", "IMAGE_LIST"};
        for (const auto& section : scanned)
        {
            sectionNames.insert(section.first);
            names.insert(section.second.names.begin(), section.second.names.end());
        }
        // A new parser for each text is necessary: all texts go to the same file name, and an
        // older parser would answer from its cache.
        CBlfParser parser;
        for (const std::string& strSection : sectionNames)
        {
            const auto found = scanned.find(strSection);
            for (const std::string& strName : names)
            {
                std::string strOut;
                parser.GetProfileString(strSection, strName, "DEF", strOut, strFile);
                // found must be tested against end() first, since a section name may be missing
                // from the text. The same flag guards the at() call below, which would throw for
                // an unlisted name.
                const bool bListed = found != scanned.end() && found->second.firstValues.count(strName) != 0;
                ASSERT_EQ(strOut, bListed ? found->second.firstValues.at(strName) : "DEF")
                    << "[" << strSection << "] " << strName;
                // A value alone cannot tell a delivered default from a key whose text happens to
                // be "DEF", so the key's presence is asked separately.
                ASSERT_EQ(parser.HasProfileKey(strSection, strName, strFile), bListed)
                    << "[" << strSection << "] " << strName;
            }
            // Compares order and repeats too. A section that the text lacks must give an empty
            // list.
            EXPECT_EQ(parser.GetProfileKeyNames(strSection, strFile),
                      found != scanned.end() ? found->second.names : std::vector<std::string>())
                << "[" << strSection << "]";
        }
    }
}

TEST(ProfileIndex, TableSizedTooSmallStillFindsEveryKey)
{
    // Started for one line and given 3,000: the table grows, and the first line of each name stays the one
    // found. Line i names k<i % 1200>; lines 0 to 1999 are section A (lines 1200 to 1999 repeat names of
    // lines 0 to 799), lines 2000 to 2999 section B (k800 to k1199, then k0 to k599).
    std::string strText;
    for (int i = 0; i < 3000; ++i)
        strText += "k" + std::to_string(i % 1200) + "=" + std::to_string(i) + "\n";
    // The index is given the text's address and works with offsets into it, so strText is complete
    // before Start and is not changed afterwards; appending could move its characters.
    CProfileIndex index;
    index.Start(strText.data(), 1);
    size_t nLine = 0;
    for (int i = 0; i < 3000; ++i)
    {
        if (i == 0 || i == 2000)
            index.BeginSection(i == 0 ? "A" : "B");
        const size_t nEqual = strText.find('=', nLine);
        const size_t nEnd = strText.find('\n', nEqual);
        // The value is passed as a half-open range of offsets from the start of the text: from
        // behind the '=' up to, but not including, the line feed.
        index.AddKey(std::string_view(strText).substr(nLine, nEqual - nLine), static_cast<uint32_t>(nEqual + 1),
                     static_cast<uint32_t>(nEnd));
        nLine = nEnd + 1;
    }
    auto value = [&](const char* szSection, int nName)
    {
        uint32_t nBegin = 0, nEnd = 0;
        // Find returns false when the section has no such key. The marker text then stands for
        // "absent" and cannot be mistaken for a value, since the values are plain numbers.
        if (!index.Find(szSection, "k" + std::to_string(nName), nBegin, nEnd))
            return std::string("(none)");
        return strText.substr(nBegin, nEnd - nBegin);
    };
    for (int n = 0; n < 1200; ++n)
    {
        ASSERT_EQ(value("A", n), std::to_string(n)) << "k" << n;
        ASSERT_EQ(value("B", n), n < 600   ? std::to_string(2400 + n)
                                 : n < 800 ? "(none)"
                                           : std::to_string(1200 + n))
            << "k" << n;
    }
    EXPECT_EQ(value("A", 1200), "(none)");
    EXPECT_EQ(value("C", 1), "(none)");
    const std::vector<std::string_view> names = index.KeyNames("A");
    // The list keeps repeated names, hence 2000 entries for 1200 different names; entry 1200 is
    // where they start over at k0.
    ASSERT_EQ(names.size(), 2000u);
    EXPECT_EQ(names[1199], "k1199");
    EXPECT_EQ(names[1200], "k0");
    EXPECT_EQ(index.KeyNames("B").size(), 1000u);
}

// An existing key with an empty value does not fall back to the default: it gives an empty text
// and false. A missing key gives true as long as its default is not empty. The result therefore
// does not say whether the key exists.
TEST(ProfileString, ResultTellsWhetherTheTextIsEmpty)
{
    BlfTempFolder folder;
    const std::string strFile = folder.Write("cfg.ini", "[A]\nempty=\nfull=1\n");
    CBlfParser parser;
    // The old content shows that the reader really empties the string and does not just leave it
    // alone.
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
    // Differs from each number that the table expects from a conversion, so a default cannot pass
    // for a converted value.
    const uint32_t kDefault = 0xDEADBEEF;
    // The prefix chooses the base: 0x is hexadecimal and a leading 0 octal, so "010" is 8. Digits
    // are read up to the first character that does not fit, which makes "12abc" 12. A result of
    // zero is believed only if the text starts with '0'; otherwise, as with "abc", the default is
    // returned.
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
        // Without a value line the section is followed by an empty line. The file name is the same
        // for each case, so the parser below has to be a new one.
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
    // Rewrites the file behind the parser's back. The cache goes by file name and does not notice
    // a changed content.
    folder.Write("first.ini", "[A]\nk=new\n");
    parser.GetProfileString("A", "k", "DEF", strOut, strFirst);
    EXPECT_EQ(strOut, "old") << "second lookup must use the cached text";

    parser.GetProfileString("A", "k", "DEF", strOut, strSecond);
    EXPECT_EQ(strOut, "second");
    parser.GetProfileString("A", "k", "DEF", strOut, strFirst);
    EXPECT_EQ(strOut, "new") << "a lookup in another file replaces the cache";

    folder.Write("first.ini", "[A]\nk=newer\n");
    // Drops the cached text, so the next lookup reads the file again although its name is the
    // same.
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
    // From here on the file and the cache differ, so the last lookup in this file shows whether
    // the failed one discarded the cached text.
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
    // After the failed read the same parser still reads a proper file: the section is there but
    // the key is not, so the default 7 comes back.
    EXPECT_EQ(fresh.GetProfileInt("A", "x", 7, strFile), 7u);
}

TEST(ProfileLimits, LinesOfAtMost1023CharactersOnly)
{
    BlfTempFolder folder;
    const std::string strLongest(1021, 'v');  // "k=" + 1021 = 1023 characters
    // Neither CR nor LF counts towards the limit, so 1023 characters followed by both are
    // accepted.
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
    // The value has 1021 characters and the buffer eight. An 'x' left in the first byte shows that
    // the call threw before it wrote there, not even a shortened text or an empty one.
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
        // The name is compared for headers only, so the test leaves open what IsSection does with
        // it on other lines.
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

    // Gives each flag and list that the reset clears a value other than its cleared one, so that
    // the checks below cannot pass on a reset that does nothing.
    parser.m_bBbcsEnabled = parser.m_bCrcsEnabled = parser.m_bDtimPresent = true;
    parser.m_bTimhIncluded = parser.m_bHasEmmcImageList = parser.m_bDownloadMode = true;
    parser.m_TimDescriptor.ReservedDataList().push_back(new CReservedPackageData());
    parser.m_EraseOnlyAreas.push_back(new EraseOnlyArea());
    parser.m_EmmcTypeList.push_back(new EmmcTypeInfo());
    // This entry has a list of its own inside, so the reset also meets a nested allocation. The
    // test does not delete the objects it pushes into the lists.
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
    // Platform, flash type, header settings and the print option outlive the reset, so a parse
    // that does not read one of them still finds the earlier value.
    EXPECT_EQ(parser.m_nPlatformId, PLATFORM_GARUN);
    EXPECT_EQ(parser.m_nFlashType, FLASH_TYPE_EMMC);
    EXPECT_EQ(parser.m_BlfHeaderInfo.FlashFamily, "eMMC");
    EXPECT_TRUE(parser.m_bPrintImageInfo);

    // With a different text on disk, "cached" can only come from the text read before the reset.
    folder.Write("cfg.ini", "[A]\nk=changed\n");
    parser.GetProfileString("A", "k", "DEF", strOut, strFile);
    EXPECT_EQ(strOut, "cached") << "the file cache survives a reset";
}

}  // namespace
