/*
 * Checks the trade between flat field packages and CReservedPackageData, which holds a package as
 * an id, data words and field names. FromReservedPackage fills a package from the words; ToPackage
 * goes the other way, passes the value texts on as they stand and returns the size in bytes, 8 for
 * the header plus 4 per word. CDualTimInfoPackage has room for 32 groups of four values, and
 * GroupsInUse decides how many of them are sized and packed. The last test takes such a package
 * through its text block and back.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ReservedPackageData.h"
#include "SingleRecordPackages.h"

namespace
{
// The id is the same whichever type later reads the record, so the number of words is the one
// thing that varies between cases.
CReservedPackageData WithWords(const std::vector<std::string>& words)
{
    CReservedPackageData package;
    package.SetPackageId("0x55415254");
    for (const std::string& w : words)
        package.AddDataWord(w, "");
    return package;
}

// Values lie flat, four to a group, with the image ID in slot 0. The other slots get the group and
// slot digits joined, so group 1, slot 1 is index 5 and holds "0x11".
void SetGroup(CDualTimInfoPackage& p, std::uint32_t g, const std::string& id)
{
    for (std::uint32_t s = 0; s < 4; ++s)
        p.GetValues()[4 * g + s] = s == 0 ? id : "0x" + std::to_string(g) + std::to_string(s);
}
} // namespace

TEST(SingleRecord, FromReservedPackageTakesWordsOnlyAtTheExactCount)
{
    struct Case
    {
        std::vector<std::string> words;
        std::vector<std::string> uart, autoBind;
    };
    // The two-field types want exactly two words and the one-field type exactly one. Three words
    // suit neither, and the fields keep their "0" defaults instead of taking the leading words.
    const Case cases[] = {
        {{}, {"0", "0"}, {"0"}},
        {{"0x1"}, {"0", "0"}, {"0x1"}},
        {{"0x1", "0x2"}, {"0x1", "0x2"}, {"0"}},
        {{"0x1", "0x2", "0x3"}, {"0", "0"}, {"0"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.words.size());
        CReservedPackageData source = WithWords(c.words);
        // A new object comes back even when the count does not match; the caller owns it.
        std::unique_ptr<CUart> uart(CUart::FromReservedPackage(source));
        std::unique_ptr<CUsb> usb(CUsb::FromReservedPackage(source));
        std::unique_ptr<CAutoBind> autoBind(CAutoBind::FromReservedPackage(source));
        EXPECT_EQ(uart->GetValues(), c.uart);
        EXPECT_EQ(usb->GetValues(), c.uart);
        EXPECT_EQ(autoBind->GetValues(), c.autoBind);
        EXPECT_EQ(uart->GetNames(), (std::vector<std::string>{"PORT", "ENABLED"}));
    }
}

TEST(SingleRecord, ValuesPackUnchangedAndCopiesKeepClassNames)
{
    CAbSystemPackage ab;
    *ab.EnabledValue() = "1";
    ab.GetValues()[1] = "not a number";
    CReservedPackageData package;
    // Two fields give 8 + 2 * 4 = 16 bytes, whether or not their texts are numbers.
    EXPECT_EQ(ab.ToPackage(package), 16u);
    EXPECT_EQ(std::vector<std::string>(package.DataWords().begin(), package.DataWords().end()),
              (std::vector<std::string>{"1", "not a number"}));
    EXPECT_EQ(package.PackageIdText(), "ABSP");

    CDdrFlashIndexPackage index;
    // The new name must stay behind in this object: copying and assigning carry the value over but
    // not the name.
    index.GetNames()[0] = "renamed";
    index.GetValues()[0] = "0x00000002";
    CDdrFlashIndexPackage copy(index);
    EXPECT_EQ(copy.GetNames()[0], "DFIP_INDEX");
    EXPECT_EQ(copy.GetValues()[0], "0x00000002");
    CDdrFlashIndexPackage assigned;
    assigned = index;
    EXPECT_EQ(assigned.GetNames()[0], "DFIP_INDEX");
    CReservedPackageData packed;
    EXPECT_EQ(assigned.ToPackage(packed), 12u);
    EXPECT_EQ(packed.FieldNames().front(), "DFIP_INDEX");
    EXPECT_EQ(packed.DataWords().front(), "0x00000002");

    CUart uart;
    uart.GetValues()[0] = "3";
    // Self-assignment must not clear the values before it copies them.
    uart = uart;
    EXPECT_EQ(uart.GetValues()[0], "3");
}

TEST(DualTimInfo, GroupsInUseDecideSizeAndWords)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> ids; // image IDs of groups 0, 1, ...
        std::uint32_t groups;
    };
    std::vector<std::string> all(32, "0x1");
    // Counting stops at the first ID that is zero or not a number. In "two then zero" group 3
    // holds 0x5, yet it lies behind the zero in group 2 and is not counted.
    const Case cases[] = {
        {"none", {"0"}, 0},
        {"two then zero", {"0x11", "7", "0", "0x5"}, 2},
        {"not a number ends the list", {"0x11", "abc", "0x5"}, 1},
        {"empty text ends the list", {"0x11", "", "0x5"}, 1},
        {"all", all, 32},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDualTimInfoPackage p;
        ASSERT_EQ(p.GetFieldCount(), 128u);
        for (std::uint32_t g = 0; g < c.ids.size(); ++g)
            SetGroup(p, g, c.ids[g]);
        EXPECT_EQ(p.GroupsInUse(), c.groups);
        EXPECT_EQ(p.PackageSize(), 8 + 16 * c.groups);
        CReservedPackageData package;
        EXPECT_EQ(p.ToPackage(package), 8 + 16 * c.groups);
        EXPECT_EQ(package.PackageIdTag(), "0x44544950");
        ASSERT_EQ(package.DataWords().size(), 4 * c.groups);
        std::vector<std::string> words(package.DataWords().begin(), package.DataWords().end());
        std::vector<std::string> names(package.FieldNames().begin(), package.FieldNames().end());
        for (std::uint32_t i = 0; i < words.size(); ++i)
            EXPECT_EQ(words[i], p.GetValues()[i]);
        // With no group in use there are no names, and begin() + 4 would run past the end.
        if (c.groups)
        {
            EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
                      (std::vector<std::string>{"DTIP_IMAGE_ID", "DTIP_TIM_INC", "DTIP_FLASH_ENT_ADDR",
                                                "DTIP_PARTITION_NUM"}));
        }
    }
}

TEST(DualTimInfo, BlockRepeatsTheGroupFieldsAndReadsBack)
{
    CDualTimInfoPackage p;
    SetGroup(p, 0, "0x4F424D49");
    SetGroup(p, 1, "0x31544D49");
    // Index 5 is slot 1 of group 1, so the comment belongs on the second DTIP_TIM_INC line.
    p.GetComments()[5] = "second";
    std::ostringstream out;
    p.WriteBlf(out, false);
    const std::string text = out.str();
    EXPECT_EQ(text.substr(0, 5), "DTIP\n");
    EXPECT_NE(text.find("DTIP_TIM_INC = 0x11;second\n"), std::string::npos) << text;

    std::istringstream in(text);
    std::string open;
    // ParseBlf takes the opening keyword line as an argument, so it has to be read off the stream
    // first.
    CTimLib::ReadLine(in, open);
    CDualTimInfoPackage back;
    ASSERT_TRUE(back.ParseBlf(in, open));
    EXPECT_EQ(back.GetValues(), p.GetValues());
    EXPECT_EQ(back.GetComments(), p.GetComments());

    // A 33rd group does not fit.
    std::string body = "DTIP\n";
    for (int g = 0; g < 33; ++g)
        body += "DTIP_IMAGE_ID = 0x1\n";
    std::istringstream tooMany(body + "End_DTIP\n");
    CTimLib::ReadLine(tooMany, open);
    CDualTimInfoPackage full;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(full.ParseBlf(tooMany, open));
    testing::internal::GetCapturedStdout();
}
