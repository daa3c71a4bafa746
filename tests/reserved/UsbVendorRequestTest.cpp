/*
 * Checks how CUsbVendorReq turns a USB setup request into package words. The first five values are
 * folded into two words, and the entries of DataWords follow them unchanged, so a package takes 16
 * bytes plus 4 per data word. DataNames supplies display names that keep pace with that list. The
 * remaining checks settle what copying, assignment and Reset carry over.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ReservedPackageData.h"
#include "UsbVendorRequest.h"

namespace
{
// Fills values 0 to 4 in the order the fold expects; index 5, DATA, is left to the caller.
void SetSetup(CUsbVendorReq& p, const char* type, const char* request, const char* value, const char* index,
              const char* length)
{
    p.GetValues()[0] = type;
    p.GetValues()[1] = request;
    p.GetValues()[2] = value;
    p.GetValues()[3] = index;
    p.GetValues()[4] = length;
}

// Returns copies because the package they come from is local. A names vector passed in is
// overwritten, not appended to.
std::vector<std::string> Words(CUsbVendorReq& p, std::vector<std::string>* names = nullptr)
{
    CReservedPackageData package;
    p.ToPackage(package);
    if (names)
        names->assign(package.FieldNames().begin(), package.FieldNames().end());
    return std::vector<std::string>(package.DataWords().begin(), package.DataWords().end());
}
} // namespace

TEST(UsbVendorRequest, FoldsTheSetupFieldsIntoTwoWords)
{
    struct Case
    {
        const char *type, *request, *value, *index, *length;
        const char *word1, *word2;
    };
    // Word 1 is value << 16 | request << 8 | type, and word 2 is length << 16 | index. Too-wide
    // values are cut to their field: type 0x2C0 becomes 0xC0 and value 0x12345 becomes 0x2345.
    // Text that is not a number counts as 0.
    const Case cases[] = {
        {"0", "0", "0", "0", "0", "0x00000000", "0x00000000"},
        {"0x40", "0x02", "0x1234", "0x5", "0x10", "0x12340240", "0x00100005"},
        {"0x2C0", "0x1C1", "0x12345", "0x1FFFF", "0x12345", "0x2345C1C0", "0x2345FFFF"},
        {"64", "2", "4660", "5", "16", "0x12340240", "0x00100005"},
        {"junk", "0x1", "", "0x2", "x", "0x00000100", "0x00000002"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.word1);
        CUsbVendorReq p;
        SetSetup(p, c.type, c.request, c.value, c.index, c.length);
        p.GetValues()[5] = "0xFFFFFFFF"; // DATA takes no part
        std::vector<std::string> names;
        EXPECT_EQ(Words(p, &names), (std::vector<std::string>{c.word1, c.word2}));
        EXPECT_EQ(names, (std::vector<std::string>{"wVALUE, bREQUEST, bREQUEST_TYPE", "wLENGTH, wINDEX"}));
        CReservedPackageData package;
        EXPECT_EQ(p.ToPackage(package), 16u);
        EXPECT_EQ(package.PackageIdTag(), "0x56524551");
    }

    // Little-endian, the two words are the setup packet's bytes in their standard order.
    CUsbVendorReq p;
    SetSetup(p, "0x40", "0x02", "0x1234", "0x5", "0x10");
    CReservedPackageData package;
    p.ToPackage(package);
    std::vector<std::uint8_t> bytes;
    package.AppendPacked(bytes);
    ASSERT_EQ(bytes.size(), 16u);
    // The first 8 bytes are the package header. After them 0x12340240 goes out lowest byte first,
    // as 40 02 34 12.
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 8, bytes.end()),
              (std::vector<std::uint8_t>{0x40, 0x02, 0x34, 0x12, 0x05, 0x00, 0x10, 0x00}));
}

TEST(UsbVendorRequest, DataWordsPackAfterTheSetupAndGetNamesOnDemand)
{
    CUsbVendorReq p;
    p.DataWords() = {"0x1", "0x2", "0x3"};
    std::vector<std::string> names;
    std::vector<std::string> words = Words(p, &names);
    ASSERT_EQ(words.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(words.begin() + 2, words.end()),
              (std::vector<std::string>{"0x1", "0x2", "0x3"}));
    EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()),
              (std::vector<std::string>{"data", "data", "data"}));
    // Two setup words and three data words: 8 + 5 * 4 = 28.
    EXPECT_EQ(p.PackageSize(), 28u);
    EXPECT_EQ(p.DataNames(), (std::vector<std::string>{"DATA[0]", "DATA[1]", "DATA[2]"}));

    // Growing the list after DataNames was called must show in the next call, so the names cannot
    // be built just once.
    p.DataWords().push_back("0x4");
    EXPECT_EQ(p.DataNames().size(), 4u);
    EXPECT_EQ(p.DataNames().back(), "DATA[3]");
    // Repeated calls give the same vector, so a caller's pointer to it stays good.
    std::vector<std::string>* first = &p.DataNames();
    EXPECT_EQ(first, &p.DataNames());

    CUsbVendorReq copy(p);
    EXPECT_EQ(Words(copy), Words(p));
    CUsbVendorReq assigned;
    assigned = p;
    EXPECT_EQ(Words(assigned), Words(p));
    EXPECT_EQ(assigned.DataNames().size(), 4u);

    // The base assignment drops the data words; Reset keeps the setup fields.
    CUsbVendorReq base;
    base.DataWords() = {"0x9"};
    // The casts pick the base class operator, unlike the plain assignment above, which brings the
    // data words along.
    static_cast<CErdBase&>(base) = static_cast<const CErdBase&>(p);
    EXPECT_TRUE(base.DataWords().empty());

    p.GetValues()[0] = "0x40";
    p.Reset();
    EXPECT_EQ(p.PackageSize(), 16u);
    EXPECT_TRUE(p.DataWords().empty());
    EXPECT_EQ(p.GetValues()[0], "0x40");
}
