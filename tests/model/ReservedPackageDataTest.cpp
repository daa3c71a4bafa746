/*
 * Exercises CReservedPackageData, a tagged list of 32-bit words kept as text, along with the table
 * lookup that names those words. SetPackageId decides which names apply, AddDataWord appends a
 * word and picks a name by its position, and the packing methods turn the texts into numbers. The
 * id should therefore be set before the words are added; without one, a word gets an empty name.
 * Comments are kept apart from the words and survive ClearData.
 */
#include "ReservedPackageData.h"

#include <vector>

#include <gtest/gtest.h>

#include "LegacyFieldNames.h"

namespace
{

// Copies the names into a vector so that tests can index them and compare them with a braced list.
std::vector<std::string> NamesOf(const CReservedPackageData& pkg)
{
    return std::vector<std::string>(pkg.FieldNames().begin(), pkg.FieldNames().end());
}

// Joins four bytes, lowest first: 4F 49 50 47 gives 0x4750494F. off + 4 must not exceed the size
// of b.
uint32_t Le32At(const std::vector<uint8_t>& b, size_t off)
{
    // The top byte is made unsigned before the shift, because a value of 0x80 or more shifted by
    // 24 does not fit in an int.
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}

}  // namespace

// An empty package already counts 8 bytes, four for the id and four for the size word.
TEST(ReservedPackageDataTest, NewPackage)
{
    CReservedPackageData pkg;
    EXPECT_EQ(pkg.PackageSize(), 8u);
    EXPECT_FALSE(pkg.IsChanged());
    EXPECT_TRUE(pkg.PackageIdText().empty());
    EXPECT_TRUE(pkg.PackageIdTag().empty());
    // Starts nonempty to show that DataWordsText replaces the text and doesn't append to it.
    std::string text = "x";
    EXPECT_EQ(pkg.DataWordsText(text), 8u);
    EXPECT_EQ(text, "");
}

// A hex id is stored with a small x and capital digits, whichever way it was written, and the name
// is looked up from it. Text that is not hex is stored unchanged and gets the name "0x0".
TEST(ReservedPackageDataTest, SetPackageIdNamesThePackage)
{
    struct Case
    {
        const char* id;
        const char* tag;
        const char* name;
    } cases[] = {
        {"0x4750494f", "0x4750494F", "GPIOID"},
        {"0X4750494F", "0x4750494F", "GPIOID"},
        {"0x434c4b45", "0x434C4B45", "Clock_Enable"},  // shared block table, compared as text
        {"0x564F4C54", "0x564F4C54", "Voltages"},
        {"0x4D4F4445", "0x4D4F4445", "OpMode"},
        {"0x43494450", "0x43494450", "CIPD"},
        {"0x545A5249", "0x545A5249", "TZRI"},
        {"0x4D594944", "0x4D594944", "MYID"},
        {"0x00555342", "0x00555342", "USBID"},
        {"0x5553420E", "0x5553420E", "USB_DEVICE_DESCRIPTOR_3"},
        {"0x43495441", "0x43495441", "CITA_CUMIZED_INFO_TRANSFER_TOAP_ID"},
        {"0x44464D50", "0x44464D50", "DDR_Flash_Mcp_Map"},
        {"0x00414243", "0x00414243", ""},  // first byte zero
        {"GPIO", "GPIO", "0x0"},           // not a hex text
    };
    for (const Case& c : cases)
    {
        CReservedPackageData pkg;
        pkg.SetPackageId(c.id);
        EXPECT_EQ(pkg.PackageIdTag(), c.tag) << c.id;
        EXPECT_EQ(pkg.PackageIdText(), c.name) << c.id;
        EXPECT_TRUE(pkg.IsChanged()) << c.id;
    }
}

// Positions count from 1 in the order of adding. For GPIO only the first three have a default
// name, so words four and five get an empty one.
TEST(ReservedPackageDataTest, AddDataWordUsesDefaultNames)
{
    CReservedPackageData gpio;
    gpio.SetPackageId("0x4750494F");
    gpio.AddDataWord("0x00000002", "");
    gpio.AddDataWord("0xD401E000", "");
    gpio.AddDataWord("0x00000001", "MyValue");  // a given name wins over the table
    // 8 bytes of header plus three words of 4 bytes each.
    EXPECT_EQ(gpio.PackageSize(), 20u);
    gpio.AddDataWord("0x00000004");
    gpio.AddDataWord("0x00000005");
    EXPECT_EQ(NamesOf(gpio),
              (std::vector<std::string>{"Number of GPIO Address & Value Pairs below", "Address", "MyValue", "", ""}));

    CReservedPackageData cita;
    cita.SetPackageId("0x43495441");
    // 66 words go one past the last named pair at 64 and 65, so the end of the named range is
    // checked as well.
    for (int i = 0; i < 66; ++i)
        cita.AddDataWord(CTimLib::FormatHex32(i));
    const std::vector<std::string> names = NamesOf(cita);
    for (size_t pos = 1; pos <= names.size(); ++pos)
    {
        // Names exist at the start and the end only; positions 4 to 63 and 66 have to stay empty.
        const char* expected = pos == 1    ? "Number_cfg_ID_Value_Pairs_below"
                               : pos == 2  ? "CFGB"
                               : pos == 3  ? "CFGB_Cfg_Value"
                               : pos == 64 ? "CFGE"
                               : pos == 65 ? "CFGE_Cfg_Value"
                                           : "";
        EXPECT_EQ(names[pos - 1], expected) << pos;
    }

    CReservedPackageData untagged;
    untagged.AddDataWord("0x1");
    EXPECT_EQ(NamesOf(untagged), std::vector<std::string>{""});
}

// Calls the lookup directly. pos counts from 1, and a null result means the table has no name for
// that tag and position.
TEST(ReservedPackageDataTest, LegacyTableRowsAndTextMatches)
{
    struct Case
    {
        const char* tag;
        uint32_t pos;
        const char* name;
    } cases[] = {
        {"0x42494E44", 1, "Autobind"},
        {"0x44447248", 4, "MDREFR_VALUE"},
        {"0x52736D32", 3, "ResumeFlag"},
        {"0x6D42944E", 13, "Protection Key[0]"},
        {"0x6D42944E", 21, "Protection Type"},
        {"0x6D424454", 18, "Protection Key[7]"},
        {"0x6D444F43", 5, "Number of Cacaded Devices"},
        {"0x6D444F43", 12, "embedded CIS"},
        {"0x5265736D", 1, "Image Address"},
        {"0x55415254", 2, "Enabled"},
        {"0x00555342", 1, "Port"},
        {"0x56524551", 6, "wData"},
        {"0x45534353", 1, "EscSeqTimeOutMS"},
        {"0x45537632", 5, "MFPR_value"},
        {"0x43555354", 1, "Enable DDR overwrite setting"},
        {"0x4E4F4643", 1, "Enable no frequency change"},
        {"0x4E4F4B44", 1, "Enable no key detect"},
        {"0x494D4150", 6, "PARTITION_NUM"},
    };
    for (const Case& c : cases)
    {
        const char* got = FindLegacyFieldName(c.tag, c.pos);
        ASSERT_NE(got, nullptr) << c.tag << " " << c.pos;
        EXPECT_STREQ(got, c.name) << c.tag << " " << c.pos;
    }
    // Text rows match the tag text with case only; positions past a row's names have none.
    EXPECT_EQ(FindLegacyFieldName("0x6d42944e", 1), nullptr);
    EXPECT_EQ(FindLegacyFieldName("0x42494E44", 2), nullptr);
    EXPECT_EQ(FindLegacyFieldName("0x55534200", 1), nullptr);
    EXPECT_EQ(FindLegacyFieldName("", 1), nullptr);

    // With no name to offer, DefaultFieldName leaves the string as it is, so a caller must give it
    // a sensible value beforehand.
    std::string name = "kept";
    CReservedPackageData pkg;
    pkg.SetPackageId("0x12345678");
    pkg.DefaultFieldName(1, name);
    EXPECT_EQ(name, "kept");
}

// MergeFields replaces an earlier comment under the same key. FindField returns true only for a
// comment with text in it.
TEST(ReservedPackageDataTest, CommentsMap)
{
    CReservedPackageData pkg;
    pkg.MergeFields("ACCR", "first");
    pkg.MergeFields("ACCR", "second");
    pkg.MergeFields("MDCNFG", "");
    std::string out = "untouched";
    EXPECT_FALSE(pkg.FindField("MISSING", out));
    EXPECT_EQ(out, "untouched");
    EXPECT_TRUE(pkg.FindField("ACCR", out));
    EXPECT_EQ(out, "second");
    // The key exists but its comment is empty: the result is false, as for an unknown key, yet out
    // is overwritten. The return value alone does not tell whether out was changed.
    EXPECT_FALSE(pkg.FindField("MDCNFG", out));
    EXPECT_EQ(out, "");

    // Together with the next line this gives ClearData something to remove from the pairs, the
    // words and the names.
    pkg.AddFieldPair("ACCR", "0x1");
    pkg.AddDataWord("0x1");
    pkg.SetPackageId("0x44447248");
    pkg.ClearData();  // keeps name, tag and comments
    EXPECT_TRUE(pkg.DataWords().empty());
    EXPECT_TRUE(pkg.FieldNames().empty());
    EXPECT_TRUE(pkg.FieldPairs().empty());
    EXPECT_EQ(pkg.PackageIdText(), "DDRID");
    EXPECT_TRUE(pkg.FindField("ACCR", out));
}

TEST(ReservedPackageDataTest, CopiesAreDeep)
{
    CReservedPackageData src;
    src.SetPackageId("0x55415254");
    src.AddDataWord("0x00000001");
    src.AddFieldPair("Port", "0x00000001");
    src.MergeFields("Port", "comment");
    // Lowered after the calls above raised it, so the copy shows that it takes over the flag and
    // does not start out changed.
    src.SetChanged(false);

    CReservedPackageData copy(src);
    EXPECT_FALSE(copy.IsChanged());
    // The containers come back by reference, so these writes reach into the copy itself. A shared
    // list would show them in src.
    copy.DataWords().front() = "0x00000009";
    copy.FieldPairs().front().second = "0x9";
    copy.MergeFields("Port", "other");
    EXPECT_EQ(src.DataWords().front(), "0x00000001");
    EXPECT_EQ(src.FieldPairs().front().second, "0x00000001");
    std::string comment;
    EXPECT_TRUE(src.FindField("Port", comment));
    EXPECT_EQ(comment, "comment");

    CReservedPackageData target;
    target.SetPackageId("0x4750494F");
    target.AddDataWord("0x1");
    target.AddDataWord("0x2");
    // Content that src lacks: assignment has to replace what the target held and not merge the
    // two.
    target.MergeFields("Stale", "x");
    target = src;
    EXPECT_EQ(target.PackageIdText(), "UARTID");
    EXPECT_EQ(target.DataWords().size(), 1u);
    EXPECT_FALSE(target.FindField("Stale", comment));
    EXPECT_EQ(NamesOf(target), std::vector<std::string>{"Port"});
}

// RemoveDataWord looks for the address of the stored string, not its text, so words with equal
// text can be told apart.
TEST(ReservedPackageDataTest, RemoveDataWordByIdentity)
{
    CReservedPackageData pkg;
    pkg.SetPackageId("0x4750494F");
    pkg.AddDataWord("0x00000001");
    pkg.AddDataWord("0x00000002");
    pkg.AddDataWord("0x00000003");
    pkg.SetChanged(false);

    const std::string sameText = "0x00000002";
    pkg.RemoveDataWord(&sameText);  // equal text, other object: nothing removed
    EXPECT_EQ(pkg.DataWords().size(), 3u);
    // The flag goes up even though no word was removed.
    EXPECT_TRUE(pkg.IsChanged());

    // Takes the address of the second element inside the list. The pointer dangles once that word
    // is removed.
    pkg.RemoveDataWord(&*std::next(pkg.DataWords().begin()));
    EXPECT_EQ(pkg.DataWords(), (t_stringList{"0x00000001", "0x00000003"}));
    // Each name stays with its word. The third word keeps "Value" after moving to position 2,
    // where a newly added word would be called "Address".
    EXPECT_EQ(NamesOf(pkg), (std::vector<std::string>{"Number of GPIO Address & Value Pairs below", "Value"}));
}

// Packing writes the id, the total size in bytes and then one word per text, each least
// significant byte first. Blanks around a number are ignored, and decimal and negative numbers are
// accepted.
TEST(ReservedPackageDataTest, PackedForm)
{
    CReservedPackageData pkg;
    pkg.SetPackageId("0x4750494F");
    pkg.AddDataWord("0x00000002");
    pkg.AddDataWord("  0xD401E0A4 ");
    pkg.AddDataWord("17");     // decimal
    pkg.AddDataWord("bogus");  // packs as 0
    pkg.AddDataWord("-1");

    std::vector<uint8_t> bytes = {0xEE};  // appended after what is there
    pkg.AppendPacked(bytes);
    // 28 is 8 bytes of header plus five words of 4. The size word counts the package alone,
    // without the 0xEE before it.
    ASSERT_EQ(bytes.size(), 1u + 28u);
    EXPECT_EQ(bytes[1], 0x4F);  // least significant byte of the id first
    EXPECT_EQ(Le32At(bytes, 1), 0x4750494Fu);
    EXPECT_EQ(Le32At(bytes, 5), 28u);
    EXPECT_EQ(Le32At(bytes, 9), 2u);
    EXPECT_EQ(Le32At(bytes, 13), 0xD401E0A4u);
    EXPECT_EQ(Le32At(bytes, 17), 17u);
    EXPECT_EQ(Le32At(bytes, 21), 0u);
    EXPECT_EQ(Le32At(bytes, 25), 0xFFFFFFFFu);
    EXPECT_EQ(pkg.DataWords().begin()->c_str(), std::string("0x00000002"));  // packing leaves texts alone
    EXPECT_EQ(*std::next(pkg.DataWords().begin()), "  0xD401E0A4 ");

    std::string text;
    EXPECT_EQ(pkg.DataWordsText(text), 28u);
    // One blank follows each word, the last included. The second word also keeps its own blanks,
    // hence three before it and two after.
    EXPECT_EQ(text, "0x00000002   0xD401E0A4  17 bogus -1 ");

    CReservedPackageData noId;
    noId.AddDataWord("0x1");
    // Without an id the first word is 0; 12 is the 8-byte header plus one word.
    EXPECT_EQ(noId.PackedWords(), (std::vector<uint32_t>{0, 12, 1}));
}
