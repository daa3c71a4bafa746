/*
 * Checks the custom model and consumer ID packages by three routes: packing into a
 * CReservedPackageData record, reading a BLF block, and writing it back. Text goes in through
 * ReadBlock or the setters, and the tests then compare the written text, the data words and the
 * byte sizes. A model packs as a package with its own id and size, while a consumer ID adds bare
 * words meant for an enclosing package. Both readers stop at the first line they do not know and
 * keep what they read before it.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "ConsumerIdCustomModel.h"
#include "PackageTestSupport.h"
#include "ReservedPackageData.h"

TEST(CustomModelTest, PacksLengthAndLittleEndianCharacters)
{
    const struct
    {
        std::string model;
        std::vector<std::uint32_t> words; // data words after id and size
        // Size in bytes, counting the id and size words: "ABCDE" gives 2 + 3 words, so 20. Text
        // past 32 characters is cut when packed, so the 40-character model gives 44 just as the
        // 32-character one does.
        std::uint32_t size;
    } cases[] = {
        {"ABCDE", {5, 0x44434241, 0x00000045}, 20},
        {"", {0}, 12},
        {"WXYZ", {4, 0x5A595857}, 16},
        {std::string(32, 'a'), {32, 0x61616161, 0x61616161, 0x61616161, 0x61616161, 0x61616161, 0x61616161,
                                0x61616161, 0x61616161},
         44},
        {std::string(32, 'a') + "bbbbbbbb", {32, 0x61616161, 0x61616161, 0x61616161, 0x61616161, 0x61616161,
                                             0x61616161, 0x61616161, 0x61616161},
         44},
    };
    for (const auto& c : cases)
    {
        CCustModel model;
        model.SetModel(c.model);
        CReservedPackageData record;
        EXPECT_EQ(c.size, model.ToPackage(record)) << c.model;
        EXPECT_EQ(c.size, model.PackageSize()) << c.model;
        std::vector<std::uint32_t> expected{0x434D4F44, c.size};
        expected.insert(expected.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(expected, record.PackedWords()) << c.model;
    }
}

TEST(CustomModelTest, ReadAndWriteBack)
{
    CCustModel model;
    ASSERT_TRUE(ReadBlock(model, "Custom_Model\nModel = First\n\nModel = Board X1\nEnd_Custom_Model\n"));
    EXPECT_EQ("Board X1", model.GetModel());
    EXPECT_EQ("Custom_Model\nModel = Board X1\nEnd_Custom_Model\n", Written(model));

    // The 32-character limit belongs to packing; the written block still holds all 40 characters.
    CCustModel longName;
    longName.SetModel(std::string(40, 'q'));
    EXPECT_NE(std::string::npos, Written(longName).find(std::string(40, 'q')));

    CCustModel copy(model);
    copy.SetModel("Other");
    EXPECT_EQ("Board X1", model.GetModel());
}

TEST(CustomModelTest, ForeignLinesFailTheBlock)
{
    for (const char* bad : {"; note", "Colour = red", "model = lower", "Model"})
    {
        CCustModel model;
        EXPECT_FALSE(ReadBlock(model, std::string("Custom_Model\nModel = M\n") + bad + "\nEnd_Custom_Model\n"))
            << bad;
        // The model read before the bad line stays set: a failed read does not roll the package
        // back.
        EXPECT_EQ("M", model.GetModel()) << bad;
    }
}

TEST(ConsumerIdTest, ReadWriteAndPack)
{
    CConsumerID consumer;
    // A second CID replaces the first, while each PID is appended in reading order.
    ASSERT_TRUE(ReadBlock(consumer, "Consumer_ID\nCID = OLD\nPID = GPP1\nCID = TBRI\nPID = DDRA\nEnd_Consumer_ID\n"));
    EXPECT_EQ("TBRI", consumer.GetCID());
    EXPECT_EQ((std::vector<std::string>{"GPP1", "DDRA"}), consumer.PidList());
    EXPECT_EQ("Consumer_ID\nCID = TBRI\nPID = GPP1\nPID = DDRA\nEnd_Consumer_ID\n", Written(consumer));

    CReservedPackageData record;
    // Four words of 4 bytes: CID, PID count and two PIDs, with no id or size word.
    EXPECT_EQ(16u, consumer.ToPackage(record));
    EXPECT_EQ(16u, consumer.PackageSize());
    EXPECT_EQ("", record.PackageIdTag()); // its words go into the enclosing consumer-ID package
    EXPECT_EQ((t_stringList{"0x54425249", "0x00000002", "0x47505031", "0x44445241"}), record.DataWords());
    EXPECT_EQ((t_stringList{"TBRI", "num PIDs", "GPP1", "DDRA"}), record.FieldNames());

    CConsumerID bare;
    ASSERT_TRUE(ReadBlock(bare, "Consumer_ID\nCID = TBRI\nEnd_Consumer_ID\n"));
    CReservedPackageData bareRecord;
    EXPECT_EQ(8u, bare.ToPackage(bareRecord));
    EXPECT_EQ((t_stringList{"0x54425249", "0x00000000"}), bareRecord.DataWords());
}

TEST(ConsumerIdTest, ForeignLinesFailTheBlock)
{
    for (const char* bad : {"; note", "XID = 1", "pid = lower", "PID"})
    {
        CConsumerID consumer;
        // PID = B stands after the bad line, so a list of one PID shows that reading stopped
        // there.
        EXPECT_FALSE(ReadBlock(consumer, std::string("Consumer_ID\nCID = TBRI\nPID = A\n") + bad +
                                             "\nPID = B\nEnd_Consumer_ID\n"))
            << bad;
        EXPECT_EQ(1u, consumer.PidList().size()) << bad;
    }
}

TEST(ConsumerIdTest, CopiesAreDeep)
{
    CConsumerID source;
    ASSERT_TRUE(ReadBlock(source, "Consumer_ID\nCID = TBRI\nPID = GPP1\nPID = DDRA\nEnd_Consumer_ID\n"));
    const std::string text = Written(source);

    CConsumerID copy(source);
    EXPECT_EQ(text, Written(copy));
    copy.PidList().erase(copy.PidList().begin());
    copy.SetCID("XXXX");

    CConsumerID assigned;
    // Assignment has to replace the old list, otherwise STALE would show up in the written text.
    assigned.PidList().push_back("STALE");
    assigned = source;
    EXPECT_EQ(text, Written(assigned));
    EXPECT_EQ(text, Written(source));

    assigned.Reset();
    EXPECT_TRUE(assigned.PidList().empty());
    EXPECT_EQ("TBRI", assigned.GetCID()); // the record stays
}
