/*
 * Pins down how CImageDescription stores its values: its defaults, which setters raise the changed
 * flag, how names and hex tags follow each other, and what copying and Reset carry or leave.
 * FilledDescription supplies an object with nondefault values and ExpectSameFields compares two
 * objects getter by getter; the copy tests rest on both. A field added to the class needs a line
 * in each of the two, or a copy that loses it would go unnoticed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ImageDescription.h"

namespace
{

// Defaults are not uniform. The image's own id and tag start empty, while the next id starts as
// "<None>" with tag 0xFFFFFFFF. Most address texts start as a written-out zero, but the partner
// address starts empty.
TEST(ImageDescription, NewDescriptionHoldsItsDefaults)
{
    CImageDescription d;
    EXPECT_EQ(d.ImageId(), "");
    EXPECT_EQ(d.ImageIdTag(), "");
    EXPECT_EQ(d.NextImageId(), "<None>");
    EXPECT_EQ(d.NextImageIdTag(), "0xFFFFFFFF");
    EXPECT_EQ(d.FlashEntryAddress(), "0x00000000");
    EXPECT_EQ(d.PartnerFlashEntryAddress(), "");
    EXPECT_EQ(d.FlashEntryAddress40(), "0x0000000000");
    EXPECT_EQ(d.FlashEntryBlock(), "0x00000000");
    EXPECT_EQ(d.LoadAddress(), "0x00000000");
    EXPECT_EQ(d.ImageSizeToCrc(), "0");
    EXPECT_EQ(d.ImageFilePath(), "");
    EXPECT_EQ(d.HashAlgorithmId(), "");
    // Read as a public data member, unlike its neighbours, which go through getters.
    EXPECT_EQ(d.m_sImageSizeToHashText, "");
    EXPECT_EQ(d.StimSizeText(), "");
    EXPECT_EQ(d.StimConfig(), "");
    EXPECT_EQ(d.StimAppendix(), "");
    EXPECT_EQ(d.ImageSize(), 0u);
    EXPECT_EQ(d.ImageSizeToHash(), 0u);
    EXPECT_EQ(d.PartitionNumber(), 0u);
    EXPECT_EQ(d.ImageEraseSize(), 0u);
    EXPECT_EQ(d.StimSize(), 0u);
    // The size is signed, with -1 as its starting value, so 0 stays distinct from a size that was
    // never set.
    EXPECT_EQ(d.DeltaBaseSize(), -1);
    EXPECT_EQ(d.DeltaBaseCrc(), 0xFFFFFFFFu);
    EXPECT_EQ(d.EraseSizeText(), "");
    EXPECT_EQ(d.ImageFileType(), "");
    EXPECT_FALSE(d.Changed());
    EXPECT_FALSE(d.ImageEnable());
    EXPECT_FALSE(d.ConcatenatedWithTim());
    EXPECT_EQ(d.TimIncluded(), 0);
    // ASSERT stops at the first nonzero byte; EXPECT would report each wrong byte of the array.
    for (unsigned i = 0; i < CImageDescription::kHashBytes; ++i)
        ASSERT_EQ(d.ImageHash()[i], 0) << i;
}

// One row for a setter: set applies it with a fixed value, stored reads that value back through
// the matching getter, and raisesChanged tells whether the flag must go up. The values differ from
// the defaults, so a setter that does nothing fails the stored check.
struct SetterCase
{
    const char* name;
    std::function<void(CImageDescription&)> set;
    std::function<bool(const CImageDescription&)> stored;
    bool raisesChanged;
};

// Five setters leave the flag alone: DeltaBaseSize, DeltaBaseCrc, ImageEnable, TimIncluded and
// ConcatenatedWithTim. Code that changes one of these and wants the description marked has to call
// SetChanged itself. The other rows raise the flag. A numeric value and its text form, such as
// StimSize and StimSizeText, have separate setters and separate rows.
TEST(ImageDescription, EachSetterStoresItsValueAndRaisesChangedOnlyWhereSpecified)
{
    using D = CImageDescription;
    const SetterCase cases[] = {
        {"PartitionNumber", [](D& d) { d.SetPartitionNumber(3); }, [](const D& d) { return d.PartitionNumber() == 3; }, true},
        {"ImageSizeToHash", [](D& d) { d.SetImageSizeToHash(0x100); }, [](const D& d) { return d.ImageSizeToHash() == 0x100; }, true},
        {"StimSize", [](D& d) { d.SetStimSize(7); }, [](const D& d) { return d.StimSize() == 7; }, true},
        {"ImageSize", [](D& d) { d.SetImageSize(4096); }, [](const D& d) { return d.ImageSize() == 4096; }, true},
        {"ImageEraseSize", [](D& d) { d.SetImageEraseSize(0x20000); }, [](const D& d) { return d.ImageEraseSize() == 0x20000; }, true},
        {"DeltaBaseSize", [](D& d) { d.SetDeltaBaseSize(123); }, [](const D& d) { return d.DeltaBaseSize() == 123; }, false},
        {"DeltaBaseCrc", [](D& d) { d.SetDeltaBaseCrc(0x1234); }, [](const D& d) { return d.DeltaBaseCrc() == 0x1234; }, false},
        {"ImageEnable", [](D& d) { d.SetImageEnable(true); }, [](const D& d) { return d.ImageEnable(); }, false},
        {"TimIncluded", [](D& d) { d.SetTimIncluded(2); }, [](const D& d) { return d.TimIncluded() == 2; }, false},
        {"ConcatenatedWithTim", [](D& d) { d.SetConcatenatedWithTim(true); }, [](const D& d) { return d.ConcatenatedWithTim(); }, false},
        {"ImageId", [](D& d) { d.SetImageId("OBMI"); }, [](const D& d) { return d.ImageId() == "OBMI"; }, true},
        {"ImageIdTag", [](D& d) { d.SetImageIdTag("0x4F424D49"); }, [](const D& d) { return d.ImageIdTag() == "0x4F424D49"; }, true},
        {"NextImageId", [](D& d) { d.SetNextImageId("OSLO"); }, [](const D& d) { return d.NextImageId() == "OSLO"; }, true},
        {"NextImageIdTag", [](D& d) { d.SetNextImageIdTag("0x4F534C4F"); }, [](const D& d) { return d.NextImageIdTag() == "0x4F534C4F"; }, true},
        {"FlashEntryAddress", [](D& d) { d.SetFlashEntryAddress("0x00020000"); }, [](const D& d) { return d.FlashEntryAddress() == "0x00020000"; }, true},
        {"PartnerFlashEntryAddress", [](D& d) { d.SetPartnerFlashEntryAddress("0x00040000"); }, [](const D& d) { return d.PartnerFlashEntryAddress() == "0x00040000"; }, true},
        {"FlashEntryAddress40", [](D& d) { d.SetFlashEntryAddress40("0x0100000000"); }, [](const D& d) { return d.FlashEntryAddress40() == "0x0100000000"; }, true},
        {"FlashEntryBlock", [](D& d) { d.SetFlashEntryBlock("0x00000100"); }, [](const D& d) { return d.FlashEntryBlock() == "0x00000100"; }, true},
        {"LoadAddress", [](D& d) { d.SetLoadAddress("0xD1000000"); }, [](const D& d) { return d.LoadAddress() == "0xD1000000"; }, true},
        {"ImageSizeToCrc", [](D& d) { d.SetImageSizeToCrc("0x40"); }, [](const D& d) { return d.ImageSizeToCrc() == "0x40"; }, true},
        {"ImageFilePath", [](D& d) { d.SetImageFilePath("/tmp/a b.bin"); }, [](const D& d) { return d.ImageFilePath() == "/tmp/a b.bin"; }, true},
        {"HashAlgorithmId", [](D& d) { d.SetHashAlgorithmId("SHA-256"); }, [](const D& d) { return d.HashAlgorithmId() == "SHA-256"; }, true},
        {"StimSizeText", [](D& d) { d.SetStimSizeText("0x10"); }, [](const D& d) { return d.StimSizeText() == "0x10"; }, true},
        {"StimConfig", [](D& d) { d.SetStimConfig("cfg"); }, [](const D& d) { return d.StimConfig() == "cfg"; }, true},
        {"StimAppendix", [](D& d) { d.SetStimAppendix("app"); }, [](const D& d) { return d.StimAppendix() == "app"; }, true},
        {"EraseSizeText", [](D& d) { d.SetEraseSizeText("0x20000"); }, [](const D& d) { return d.EraseSizeText() == "0x20000"; }, true},
        {"ImageFileType", [](D& d) { d.SetImageFileType("SPARSE"); }, [](const D& d) { return d.ImageFileType() == "SPARSE"; }, true},
    };
    for (const SetterCase& c : cases)
    {
        // A new object for each row, because the flag stays up once raised and would hide a later
        // setter that fails to raise it.
        CImageDescription d;
        c.set(d);
        EXPECT_TRUE(c.stored(d)) << c.name;
        EXPECT_EQ(d.Changed(), c.raisesChanged) << c.name;

        // A setter that does not raise the flag does not clear it either.
        CImageDescription raised;
        raised.SetChanged(true);
        c.set(raised);
        EXPECT_TRUE(raised.Changed()) << c.name;
    }
}

// On a non-const object these two getters return a reference into it, so assigning to the result
// changes the field without passing through the setter and its flag.
TEST(ImageDescription, WritingThroughReferenceGettersRaisesNothing)
{
    CImageDescription d;
    d.EraseSizeText() = "0x1000";
    d.ImageFileType() = "RAW";
    EXPECT_EQ(d.EraseSizeText(), "0x1000");
    EXPECT_EQ(d.ImageFileType(), "RAW");
    EXPECT_FALSE(d.Changed());
}

// Setting a name derives the tag and setting a tag derives the name. The tag holds the character
// codes with the first character in the highest byte: "TIMH" is 54 49 4D 48. A short name fills
// the low end, so "AB" becomes 0x00004142. The way back keeps all four bytes, giving two zero
// bytes and "AB", so a short name doesn't survive a round trip through its tag.
TEST(ImageDescription, IdSettersKeepNameAndTagPaired)
{
    struct Case
    {
        const char* name;
        std::function<void(CImageDescription&)> set;
        // Expected values for both pairs, so a row also shows that setting one pair leaves the
        // other at its defaults. They are std::string because one expected id begins with zero
        // bytes, where a plain C string would end at once.
        std::string id, tag, nextId, nextTag;
    };
    using D = CImageDescription;
    // The special values work in one direction only. The names "<None>" and "" both give tag
    // 0xFFFFFFFF, and the next name "0xFFFFFFFF" is turned into "<None>". Setting the next tag to
    // 0xFFFFFFFF instead yields a name of four 0xFF bytes. A tag with blanks around it is stored
    // with the blanks but still decodes to "TIMH".
    const Case cases[] = {
        {"id TIMH", [](D& d) { d.SetImageId("TIMH"); }, "TIMH", "0x54494D48", "<None>", "0xFFFFFFFF"},
        {"id <None>", [](D& d) { d.SetImageId("<None>"); }, "<None>", "0xFFFFFFFF", "<None>", "0xFFFFFFFF"},
        {"id empty", [](D& d) { d.SetImageId(""); }, "", "0xFFFFFFFF", "<None>", "0xFFFFFFFF"},
        {"id short", [](D& d) { d.SetImageId("AB"); }, "AB", "0x00004142", "<None>", "0xFFFFFFFF"},
        {"next 0xFFFFFFFF", [](D& d) { d.SetNextImageId("0xFFFFFFFF"); }, "", "", "<None>", "0xFFFFFFFF"},
        {"next <None>", [](D& d) { d.SetNextImageId("<None>"); }, "", "", "<None>", "0xFFFFFFFF"},
        {"next empty", [](D& d) { d.SetNextImageId(""); }, "", "", "", "0xFFFFFFFF"},
        {"next OBMI", [](D& d) { d.SetNextImageId("OBMI"); }, "", "", "OBMI", "0x4F424D49"},
        {"tag TIMH", [](D& d) { d.SetImageIdTag("0x54494D48"); }, "TIMH", "0x54494D48", "<None>", "0xFFFFFFFF"},
        {"tag with zero bytes", [](D& d) { d.SetImageIdTag("0x00004142"); },
         std::string("\0\0AB", 4), "0x00004142", "<None>", "0xFFFFFFFF"},
        {"tag with blanks", [](D& d) { d.SetImageIdTag(" 0x54494D48 "); }, "TIMH", " 0x54494D48 ", "<None>", "0xFFFFFFFF"},
        {"next tag FFFFFFFF is no <None>", [](D& d) { d.SetNextImageIdTag("0xFFFFFFFF"); },
         "", "", std::string(4, '\xFF'), "0xFFFFFFFF"},
        {"next tag OSLO", [](D& d) { d.SetNextImageIdTag("0x4F534C4F"); }, "", "", "OSLO", "0x4F534C4F"},
    };
    for (const Case& c : cases)
    {
        CImageDescription d;
        c.set(d);
        EXPECT_EQ(d.ImageId(), c.id) << c.name;
        EXPECT_EQ(d.ImageIdTag(), c.tag) << c.name;
        EXPECT_EQ(d.NextImageId(), c.nextId) << c.name;
        EXPECT_EQ(d.NextImageIdTag(), c.nextTag) << c.name;
        // The flag goes up even if nothing differs afterwards: setting the next id to "<None>" on
        // a new object leaves both texts at their defaults.
        EXPECT_TRUE(d.Changed()) << c.name;
    }
    CImageDescription d;
    d.SetImageIdTag("0x00004142");
    // The two leading zero bytes count towards the length, so code that reads this id through
    // c_str() would see an empty text.
    EXPECT_EQ(d.ImageId().size(), 4u);
}

// A description with every field away from its default.
CImageDescription FilledDescription()
{
    // The tags have no call of their own here. SetImageId and SetNextImageId fill them with
    // 0x4F424D49 and 0x4F534C4F.
    CImageDescription d;
    d.SetImageId("OBMI");
    d.SetNextImageId("OSLO");
    d.SetFlashEntryAddress("0x00020000");
    d.SetPartnerFlashEntryAddress("0x00040000");
    d.SetFlashEntryAddress40("0x0100020000");
    d.SetFlashEntryBlock("0x00000100");
    d.SetLoadAddress("0xD1000000");
    d.SetImageSizeToCrc("0x40");
    d.SetImageFilePath("/images/obm.bin");
    d.SetHashAlgorithmId("SHA-256");
    // Assigned directly, which raises no flag; the setters around it have raised it already.
    d.m_sImageSizeToHashText = "0xFFFFFFFF";
    d.SetStimSizeText("0x10");
    d.SetStimConfig("cfg");
    d.SetStimAppendix("app");
    d.SetImageSize(1000);
    d.SetImageSizeToHash(0xFFFFFFFF);
    d.SetPartitionNumber(2);
    d.SetImageEraseSize(0x20000);
    d.SetStimSize(16);
    d.SetDeltaBaseSize(500);
    d.SetDeltaBaseCrc(0xABCD);
    d.SetEraseSizeText("0x20000");
    d.SetImageFileType("SPARSE");
    d.SetImageEnable(true);
    d.SetConcatenatedWithTim(true);
    d.SetTimIncluded(1);
    // Two bytes far apart, so a copy that takes only the start of the hash is caught. Index 63
    // requires kHashBytes to be at least 64.
    d.ImageHash()[0] = 0x5A;
    d.ImageHash()[63] = 0xA5;
    return d;
}

// Uses EXPECT throughout, so one run reports every field that differs instead of stopping at the
// first.
void ExpectSameFields(const CImageDescription& a, const CImageDescription& b)
{
    EXPECT_EQ(a.ImageId(), b.ImageId());
    EXPECT_EQ(a.ImageIdTag(), b.ImageIdTag());
    EXPECT_EQ(a.NextImageId(), b.NextImageId());
    EXPECT_EQ(a.NextImageIdTag(), b.NextImageIdTag());
    EXPECT_EQ(a.FlashEntryAddress(), b.FlashEntryAddress());
    EXPECT_EQ(a.PartnerFlashEntryAddress(), b.PartnerFlashEntryAddress());
    EXPECT_EQ(a.FlashEntryAddress40(), b.FlashEntryAddress40());
    EXPECT_EQ(a.FlashEntryBlock(), b.FlashEntryBlock());
    EXPECT_EQ(a.LoadAddress(), b.LoadAddress());
    EXPECT_EQ(a.ImageSizeToCrc(), b.ImageSizeToCrc());
    EXPECT_EQ(a.ImageFilePath(), b.ImageFilePath());
    EXPECT_EQ(a.HashAlgorithmId(), b.HashAlgorithmId());
    EXPECT_EQ(a.m_sImageSizeToHashText, b.m_sImageSizeToHashText);
    EXPECT_EQ(a.StimSizeText(), b.StimSizeText());
    EXPECT_EQ(a.StimConfig(), b.StimConfig());
    EXPECT_EQ(a.StimAppendix(), b.StimAppendix());
    EXPECT_EQ(a.ImageSize(), b.ImageSize());
    EXPECT_EQ(a.ImageSizeToHash(), b.ImageSizeToHash());
    EXPECT_EQ(a.PartitionNumber(), b.PartitionNumber());
    EXPECT_EQ(a.ImageEraseSize(), b.ImageEraseSize());
    EXPECT_EQ(a.StimSize(), b.StimSize());
    EXPECT_EQ(a.DeltaBaseSize(), b.DeltaBaseSize());
    EXPECT_EQ(a.DeltaBaseCrc(), b.DeltaBaseCrc());
    EXPECT_EQ(a.EraseSizeText(), b.EraseSizeText());
    EXPECT_EQ(a.ImageFileType(), b.ImageFileType());
    // The flag is compared like any other field, so two objects with equal content but different
    // flags do not count as the same.
    EXPECT_EQ(a.Changed(), b.Changed());
    EXPECT_EQ(a.ImageEnable(), b.ImageEnable());
    EXPECT_EQ(a.ConcatenatedWithTim(), b.ConcatenatedWithTim());
    EXPECT_EQ(a.TimIncluded(), b.TimIncluded());
    // ImageHash gives a pointer to raw bytes. Comparing the two pointers would compare addresses,
    // so the content is compared over its full length.
    EXPECT_EQ(0, std::memcmp(a.ImageHash(), b.ImageHash(), CImageDescription::kHashBytes));
}

// Covers the copy constructor and assignment, each with the changed flag up and with it down.
TEST(ImageDescription, CopiesCarryEveryFieldIncludingTheFlags)
{
    const CImageDescription src = FilledDescription();
    // The flag has to be up in the source, or a copy that resets it to false would pass unnoticed.
    ASSERT_TRUE(src.Changed());

    CImageDescription copy(src);
    ExpectSameFields(copy, src);

    CImageDescription assigned;
    // The target starts with other content, so a field that assignment skips shows up as a
    // leftover or a default.
    assigned.SetImageId("JUNK");
    assigned.SetPartnerFlashEntryAddress("0x1");
    assigned = src;
    ExpectSameFields(assigned, src);

    // The changed flag travels in both directions, cleared as well as raised.
    CImageDescription cleared = FilledDescription();
    cleared.SetChanged(false);
    CImageDescription copyOfCleared(cleared);
    EXPECT_FALSE(copyOfCleared.Changed());
    // assigned still has its flag raised from the copy of src, so this proves that assignment can
    // lower it too.
    assigned = cleared;
    EXPECT_FALSE(assigned.Changed());

    // Copies are independent.
    copy.SetImageFilePath("/other");
    EXPECT_EQ(src.ImageFilePath(), "/images/obm.bin");
}

TEST(ImageDescription, SelfAssignmentKeepsEverything)
{
    CImageDescription d = FilledDescription();
    // A separate snapshot is needed, since after the self-assignment d can't serve as its own
    // reference. It depends on the copy constructor tested above.
    const CImageDescription before(d);
    CImageDescription& ref = d;
    // Both sides are the same object, so an assignment that emptied its target before reading the
    // source would lose the content here.
    d = ref;
    ExpectSameFields(d, before);
}

// Starts from a filled object, so a field back at its default was put there by Reset, and a field
// with its filled value was not touched.
TEST(ImageDescription, ResetRestoresDefaultsButKeepsTheFieldsItLeavesAlone)
{
    CImageDescription d = FilledDescription();
    d.Reset();
    const CImageDescription fresh;
    EXPECT_EQ(d.ImageId(), fresh.ImageId());
    EXPECT_EQ(d.ImageIdTag(), fresh.ImageIdTag());
    EXPECT_EQ(d.NextImageId(), "<None>");
    EXPECT_EQ(d.NextImageIdTag(), "0xFFFFFFFF");
    EXPECT_EQ(d.FlashEntryAddress(), "0x00000000");
    EXPECT_EQ(d.FlashEntryAddress40(), "0x0000000000");
    EXPECT_EQ(d.FlashEntryBlock(), "0x00000000");
    EXPECT_EQ(d.LoadAddress(), "0x00000000");
    EXPECT_EQ(d.ImageSizeToCrc(), "0");
    EXPECT_EQ(d.ImageFilePath(), "");
    EXPECT_EQ(d.HashAlgorithmId(), "");
    EXPECT_EQ(d.m_sImageSizeToHashText, "");
    EXPECT_EQ(d.ImageSize(), 0u);
    EXPECT_EQ(d.ImageSizeToHash(), 0u);
    EXPECT_EQ(d.PartitionNumber(), 0u);
    EXPECT_EQ(d.ImageEraseSize(), 0u);
    // Reset clears the number but not its text: StimSize is 0 while StimSizeText still says
    // "0x10". ImageEraseSize and EraseSizeText part in the same way. Code that reuses a
    // description after Reset must set these texts again.
    EXPECT_EQ(d.StimSize(), 0u);
    EXPECT_EQ(d.DeltaBaseSize(), -1);
    EXPECT_EQ(d.DeltaBaseCrc(), 0xFFFFFFFFu);
    EXPECT_EQ(d.ImageFileType(), "");
    EXPECT_FALSE(d.ConcatenatedWithTim());
    // Left alone.
    EXPECT_EQ(d.PartnerFlashEntryAddress(), "0x00040000");
    EXPECT_EQ(d.StimSizeText(), "0x10");
    EXPECT_EQ(d.StimConfig(), "cfg");
    EXPECT_EQ(d.StimAppendix(), "app");
    EXPECT_EQ(d.EraseSizeText(), "0x20000");
    // Reset doesn't lower the flag, so a caller that wants a description marked unchanged has to
    // call SetChanged(false) afterwards.
    EXPECT_TRUE(d.Changed());
    EXPECT_TRUE(d.ImageEnable());
    EXPECT_EQ(d.TimIncluded(), 1);
}

} // namespace
