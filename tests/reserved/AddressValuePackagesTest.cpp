/*
 * Checks how sets of address/value pairs are packed into a reserved package, read back from one,
 * copied and reset. Packing writes the set's own words first and then two words per item, in
 * insertion order, and two helpers copy out the resulting words and names for comparison.
 * Throughout, the stored count is plain data, independent of how many items the set holds.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AddressValuePackages.h"
#include "ReservedPackageData.h"

namespace
{
// Packs into a local package and returns copies of its words, so the result stays valid after that
// package is destroyed.
std::vector<std::string> Words(CErdBase& p)
{
    CReservedPackageData package;
    p.ToPackage(package);
    return std::vector<std::string>(package.DataWords().begin(), package.DataWords().end());
}

std::vector<std::string> WordNames(CErdBase& p)
{
    CReservedPackageData package;
    p.ToPackage(package);
    return std::vector<std::string>(package.FieldNames().begin(), package.FieldNames().end());
}

// Appends first and then fills the new last item in place. The set's count word is left alone, so
// a test that wants it to match must set it itself.
void AddGpio(CGpioSet& set, const std::string& a, const std::string& v)
{
    set.Items().push_back(std::make_unique<CGpio>());
    set.Items().back()->SetAddressValue(a, v);
}
} // namespace

TEST(AddressValueSets, PackStoredCountThenItemsInOrder)
{
    CGpioSet gpio;
    AddGpio(gpio, "0xD4019000", "0x1");
    AddGpio(gpio, "0xD4019004", "0x2");
    AddGpio(gpio, "0xD4019008", "0x3");
    // 36 bytes is 3 items of 8, plus 4 for the count word and 8 that are there whatever the set
    // holds.
    EXPECT_EQ(gpio.PackageSize(), 36u);
    // The leading "0" is the stored count, still at its default although three items follow.
    EXPECT_EQ(Words(gpio), (std::vector<std::string>{"0", "0xD4019000", "0x1", "0xD4019004", "0x2", "0xD4019008",
                                                     "0x3"}));
    EXPECT_EQ(WordNames(gpio), (std::vector<std::string>{"NUM_GPIOS", "ADDRESS", "VALUE", "ADDRESS", "VALUE",
                                                         "ADDRESS", "VALUE"}));

    CTBRXferSet tbr;
    // This set has two words of its own, so it takes 16 bytes when empty, against 12 for a set
    // with only a count.
    EXPECT_EQ(tbr.PackageSize(), 16u);
    tbr.Items().push_back(std::make_unique<CXfer>());
    tbr.Items().push_back(std::make_unique<CXfer>());
    EXPECT_EQ(tbr.PackageSize(), 32u);
    EXPECT_EQ(WordNames(tbr), (std::vector<std::string>{"XFER_LOC", "NUM_DATA_PAIRS", "DATA_ID", "LOCATION",
                                                        "DATA_ID", "LOCATION"}));
    CReservedPackageData package;
    EXPECT_EQ(tbr.ToPackage(package), 32u);
    EXPECT_EQ(package.PackageIdTag(), "0x54425258");

    CCustTransferAPInfoSet info;
    info.Items().push_back(std::make_unique<CCustTransferAPInfo>());
    CReservedPackageData infoPackage;
    EXPECT_EQ(info.ToPackage(infoPackage), 20u);
    EXPECT_EQ(infoPackage.PackageIdTag(), "0x4750494F");

    // An item alone adds its two words and no id.
    CGpio item;
    item.SetAddressValue("0x10", "0x20");
    CReservedPackageData itemPackage;
    EXPECT_EQ(item.ToPackage(itemPackage), 8u);
    EXPECT_EQ(itemPackage.PackageIdTag(), "");
    EXPECT_EQ(std::vector<std::string>(itemPackage.DataWords().begin(), itemPackage.DataWords().end()),
              (std::vector<std::string>{"0x10", "0x20"}));
}

TEST(AddressValueSets, FromReservedPackageNeedsAnOddWordCount)
{
    struct Case
    {
        std::size_t words;
        const char* count;
        std::size_t items;
    };
    // One word is the count and the rest must pair up: 5 words give count "w0" and items (w1, w2)
    // and (w3, w4). With an even number nothing is taken, so even the count keeps its default "0".
    const Case cases[] = {{0, "0", 0}, {1, "w0", 0}, {2, "0", 0}, {4, "0", 0}, {5, "w0", 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.words);
        CReservedPackageData source;
        source.SetPackageId("0x12345678"); // the id is not looked at
        for (std::size_t i = 0; i < c.words; ++i)
            source.AddDataWord("w" + std::to_string(i), "");
        // The caller owns the returned set, which exists even when the word count is rejected.
        std::unique_ptr<CGpioSet> gpio(CGpioSet::FromReservedPackage(source));
        std::unique_ptr<CCustTransferAPInfoSet> info(CCustTransferAPInfoSet::FromReservedPackage(source));
        EXPECT_EQ(gpio->GetValues()[0], c.count);
        EXPECT_EQ(info->GetValues()[0], c.count);
        // Must stop the test on a mismatch, since the loop below indexes both item lists up to
        // this size.
        ASSERT_EQ(gpio->Items().size(), c.items);
        ASSERT_EQ(info->Items().size(), c.items);
        for (std::size_t i = 0; i < c.items; ++i)
        {
            EXPECT_EQ(gpio->Items()[i]->GetValues(),
                      (std::vector<std::string>{"w" + std::to_string(2 * i + 1), "w" + std::to_string(2 * i + 2)}));
            EXPECT_EQ(info->Items()[i]->GetValues(), gpio->Items()[i]->GetValues());
        }
    }
}

TEST(AddressValueSets, CopiesAssignmentsAndReset)
{
    CGpioSet set;
    // A value other than the default "0" shows whether the count is carried along by each copy.
    set.GetValues()[0] = "2";
    AddGpio(set, "0x1", "0x2");
    AddGpio(set, "0x3", "0x4");

    CGpioSet copy(set);
    // Changing the source after the copy proves that the copy has its own items rather than
    // sharing them.
    set.Items()[0]->SetAddressValue("0x9", "0x9");
    EXPECT_EQ(copy.Items()[0]->GetValues(), (std::vector<std::string>{"0x1", "0x2"}));

    CGpioSet typed;
    AddGpio(typed, "0x7", "0x7");
    typed = copy;
    ASSERT_EQ(typed.Items().size(), 2u);
    EXPECT_EQ(typed.Items()[1]->GetValues(), (std::vector<std::string>{"0x3", "0x4"}));
    // Self-assignment must keep both items; clearing the target before reading the source would
    // lose them.
    typed = typed;
    EXPECT_EQ(typed.Items().size(), 2u);

    std::unique_ptr<CErdBase> clone(copy.Clone());
    EXPECT_EQ(Words(*clone), Words(copy));

    // The base assignment copies only the record: the target ends without items.
    CGpioSet base;
    AddGpio(base, "0x5", "0x6");
    static_cast<CErdBase&>(base) = static_cast<const CErdBase&>(copy);
    EXPECT_TRUE(base.Items().empty());
    EXPECT_EQ(base.GetValues()[0], "2");

    // Reset drops the items but keeps the count at "2", leaving 12 bytes.
    copy.Reset();
    EXPECT_TRUE(copy.Items().empty());
    EXPECT_EQ(copy.GetValues()[0], "2");
    EXPECT_EQ(copy.PackageSize(), 12u);
}
