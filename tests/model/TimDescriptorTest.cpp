/*
 * Exercises a descriptor that holds the texts, binary header, lists, keys and change flags of a
 * TIM, and pins the values and side effects its callers can rely on. Small builders make images
 * and packages on the heap and hand them to a descriptor; the tests then compare id lists, sizes
 * and flags. Most flag checks first call SetChanged(false), because a new descriptor already
 * counts as changed. The copy tests run last, on one fully filled descriptor and a helper that
 * compares two of them.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "DigitalSignature.h"
#include "ExtendedReservedData.h"
#include "ImageDescription.h"
#include "Key.h"
#include "RSAKey.h"
#include "ReservedPackageData.h"
#include "TimDescriptor.h"

namespace
{

// The descriptor takes over the returned image once it is added. The tests delete an image
// themselves only after RemoveImage has handed it back.
CImageDescription* NewImage(const std::string& id)
{
    CImageDescription* pImage = new CImageDescription;
    pImage->SetImageId(id);
    return pImage;
}

// Keeps list order, so one comparison with a literal vector checks the count, the ids and their
// order together.
std::vector<std::string> Ids(CTimDescriptor& tim)
{
    std::vector<std::string> ids;
    for (CImageDescription* pImage : tim.ImagesList())
        ids.push_back(pImage->ImageId());
    return ids;
}

// Reads the links in list order: each entry should name the id of the image after it, and the last
// should read "<None>".
std::vector<std::string> NextIds(CTimDescriptor& tim)
{
    std::vector<std::string> ids;
    for (CImageDescription* pImage : tim.ImagesList())
        ids.push_back(pImage->NextImageId());
    return ids;
}

// The data words count up from zero as hex text, so the first is "0x00000000", which the copy test
// looks for later. With words = 0 the package has an id and no data.
CReservedPackageData* NewPackage(const std::string& id, int words)
{
    CReservedPackageData* pPackage = new CReservedPackageData;
    pPackage->SetPackageId(id);
    for (int i = 0; i < words; i++)
        pPackage->AddDataWord(CTimLib::FormatHex32(i), "w");
    return pPackage;
}

} // namespace

// Pins the state before Reset or a setter has run. It is not the state that Reset produces:
// Version is empty here but "0x030201" after Reset, and BootFlashSignature is empty here but
// "0x4D4D4308" there.
TEST(TimDescriptor, ConstructionState)
{
    CTimDescriptor tim;
    EXPECT_EQ("", tim.Version());
    EXPECT_EQ("", tim.IssueDate());
    EXPECT_EQ("", tim.OemUniqueId());
    EXPECT_EQ("", tim.BootFlashSignature());
    EXPECT_EQ("", tim.ProcessorType());
    EXPECT_EQ("", tim.FfosType());
    EXPECT_EQ("0x4D4D4308", tim.WtmSaveStateFlashSignature());
    EXPECT_EQ("0x00000000", tim.WtmSaveStateFlashEntryAddress());
    EXPECT_EQ("0x00000000", tim.WtmSaveStateBackUpEntryAddress());
    EXPECT_FALSE(tim.Trusted());
    EXPECT_EQ(0u, tim.TimType());
    EXPECT_EQ(0u, tim.PatchDataLength());
    EXPECT_EQ(nullptr, tim.DTIMKeyData());

    EXPECT_EQ(0xFFFFFFFFu, tim.TimHeader()->WTMPatchSign);
    EXPECT_EQ(0xFFFFFFFFu, tim.TimHeader()->WTMPatchAddr);
    // The header is written as the first 56 bytes of a TIM: check the word offsets.
    const uint32_t* words = reinterpret_cast<const uint32_t*>(tim.TimHeader());
    // Words 8 and 9 cover bytes 32 to 39, directly before BootFlashSignature at offset 40. A
    // member added or resized ahead of them would shift the written layout and fail here.
    EXPECT_EQ(0xFFFFFFFFu, words[8]);
    EXPECT_EQ(0xFFFFFFFFu, words[9]);
    EXPECT_EQ(offsetof(TimHeader, BootFlashSignature), 40u);
    EXPECT_EQ(offsetof(TimHeader, NumImages), 44u);
    // SizeOfReserved is the last word: 52 + 4 = 56, the full header length that TimSize also
    // starts from.
    EXPECT_EQ(offsetof(TimHeader, SizeOfReserved), 52u);

    // Word 1 alone starts nonzero, with the value 20.
    for (unsigned i = 0; i < DsaRecord::kWords; i++)
        EXPECT_EQ(i == 1 ? 20u : 0u, tim.DsaRecord()->Words[i]) << "DsaRecord word " << i;

    EXPECT_FALSE(tim.HeaderChanged());
    EXPECT_FALSE(tim.ImagesChanged());
    EXPECT_FALSE(tim.ReservedDataChanged());
    EXPECT_FALSE(tim.KeysChanged());
    // TimChanged is the one list or header flag raised at construction, and it is enough to make
    // IsChanged true.
    EXPECT_TRUE(tim.TimChanged());
    EXPECT_TRUE(tim.IsChanged());

    EXPECT_EQ(0, tim.ImageCount());
    EXPECT_TRUE(tim.ReservedDataList().empty());
    EXPECT_TRUE(tim.KeysList().empty());
    EXPECT_EQ(0u, tim.ExtendedReservedData().Size());
    // The register names exist from the start and do not count towards Size, which is still 0.
    EXPECT_EQ(81u, tim.ExtendedReservedData().SdramRegisterNames().size());
    EXPECT_EQ(1024u, tim.DigitalSignature().KeySizeInBits());
}

// Reset is neither a full wipe nor a return to the constructed state. It rewrites the texts and
// empties the lists, but leaves the binary header, the DSA words, the patch bytes and the DTIM key
// pointer as they were. Every value set up here differs from what Reset should leave, or is one
// that must survive it.
TEST(TimDescriptor, ResetRestoresTextsAndKeepsBinaryRecords)
{
    CTimDescriptor tim;
    tim.SetVersion("0x00030400");
    tim.SetTrusted(true);
    tim.SetIssueDate("0x20240101");
    tim.SetProcessorType("QZ620");
    tim.SetFfosType("YAFFS");
    tim.SetWtmSaveStateFlashEntryAddress("0x1000");
    tim.SetTimType(3);
    tim.SetBlockAddrBShift(16);
    tim.TimHeader()->Version = 0x30400;
    tim.TimHeader()->NumImages = 2;
    tim.DsaRecord()->Words[100] = 0x1234;
    const unsigned char patch[4] = { 1, 2, 3, 4 };
    ASSERT_TRUE(tim.SetPatchData(patch, sizeof(patch)));
    tim.AddImage(NewImage("TIMH"));
    tim.ReservedDataList().push_back(NewPackage("0x4750494F", 2));
    tim.KeysList().push_back(new CRSAKey);
    tim.ExtendedReservedData().AddClockEnablePair(new CRegisterPair(0, 1));
    CRSAKey* pDtimKey = new CRSAKey;
    tim.SetDTIMKeyData(pDtimKey);
    // Has to come after all the setup, since the setters and AddImage raise flags. Without it the
    // flag checks at the end could not tell what Reset itself raised.
    tim.SetChanged(false);

    tim.Reset();
    EXPECT_EQ("0x030201", tim.Version());
    EXPECT_FALSE(tim.Trusted());
    EXPECT_EQ("0x08042008", tim.IssueDate());
    EXPECT_EQ("0xFEDCBA98", tim.OemUniqueId());
    EXPECT_EQ("0x4D4D4308", tim.BootFlashSignature());
    EXPECT_EQ("", tim.ProcessorType());
    EXPECT_EQ("", tim.FfosType());
    EXPECT_EQ("0x4D4D4308", tim.WtmSaveStateFlashSignature());
    EXPECT_EQ("0x00000000", tim.WtmSaveStateFlashEntryAddress());
    EXPECT_EQ("0x00000000", tim.WtmSaveStateBackUpEntryAddress());
    EXPECT_EQ(0u, tim.TimType());
    EXPECT_EQ(0u, tim.BlockAddrBShift());
    EXPECT_EQ(0u, tim.PatchDataLength());
    // The length drops to 0 while the bytes stay in the buffer, so only PatchDataLength tells
    // whether there is patch data.
    EXPECT_EQ(0, std::memcmp(tim.PatchData(), patch, sizeof(patch)));
    // The text version and the header version are separate values. After Reset the text reads
    // "0x030201" while the header still holds 0x30400.
    EXPECT_EQ(0x30400u, tim.TimHeader()->Version);
    EXPECT_EQ(2u, tim.TimHeader()->NumImages);
    EXPECT_EQ(0x1234u, tim.DsaRecord()->Words[100]);
    EXPECT_EQ(0, tim.ImageCount());
    EXPECT_TRUE(tim.ReservedDataList().empty());
    EXPECT_TRUE(tim.KeysList().empty());
    EXPECT_EQ(0u, tim.ExtendedReservedData().Size());
    EXPECT_EQ(nullptr, tim.DigitalSignature().Key());
    // The same pointer is still held, so Reset neither replaces nor clears the DTIM key.
    EXPECT_EQ(pDtimKey, tim.DTIMKeyData());
    EXPECT_TRUE(tim.HeaderChanged());
    EXPECT_TRUE(tim.TimChanged());
    // Reset empties the image list without raising the image flag. Code that watches only
    // ImagesChanged will not notice it.
    EXPECT_FALSE(tim.ImagesChanged());
}

TEST(TimDescriptor, HeaderSettersRaiseHeaderAndTimFlags)
{
    typedef void (CTimDescriptor::*Setter)(const std::string&);
    // One row per text property. Raises tells whether the setter marks the descriptor as changed;
    // FfosType is the exception, since it stores its text and raises nothing.
    const struct { const char* Name; Setter Set; std::string& (CTimDescriptor::*Get)(); bool Raises; } setters[] = {
        { "Version", &CTimDescriptor::SetVersion, &CTimDescriptor::Version, true },
        { "IssueDate", &CTimDescriptor::SetIssueDate, &CTimDescriptor::IssueDate, true },
        { "OemUniqueId", &CTimDescriptor::SetOemUniqueId, &CTimDescriptor::OemUniqueId, true },
        { "BootFlashSignature", &CTimDescriptor::SetBootFlashSignature, &CTimDescriptor::BootFlashSignature, true },
        { "ProcessorType", &CTimDescriptor::SetProcessorType, &CTimDescriptor::ProcessorType, true },
        { "WtmSaveStateFlashSignature", &CTimDescriptor::SetWtmSaveStateFlashSignature,
          &CTimDescriptor::WtmSaveStateFlashSignature, true },
        { "WtmSaveStateFlashEntryAddress", &CTimDescriptor::SetWtmSaveStateFlashEntryAddress,
          &CTimDescriptor::WtmSaveStateFlashEntryAddress, true },
        { "WtmSaveStateBackUpEntryAddress", &CTimDescriptor::SetWtmSaveStateBackUpEntryAddress,
          &CTimDescriptor::WtmSaveStateBackUpEntryAddress, true },
        { "FfosType", &CTimDescriptor::SetFfosType, &CTimDescriptor::FfosType, false },
    };
    for (const auto& s : setters)
    {
        // A fresh descriptor for each row keeps a flag raised by one setter from hiding a missing
        // one in the next.
        CTimDescriptor tim;
        // Needed because construction raises TimChanged, which would make the FfosType row fail.
        tim.SetChanged(false);
        (tim.*s.Set)("0x12345678");
        EXPECT_EQ("0x12345678", (tim.*s.Get)()) << s.Name;
        EXPECT_EQ(s.Raises, tim.HeaderChanged()) << s.Name;
        EXPECT_EQ(s.Raises, tim.TimChanged()) << s.Name;
        EXPECT_EQ(s.Raises, tim.IsChanged()) << s.Name;
        EXPECT_FALSE(tim.ImagesChanged()) << s.Name;
    }
    // SetTrusted takes a bool and does not fit the table's setter type, so it is checked apart.
    CTimDescriptor tim;
    tim.SetChanged(false);
    tim.SetTrusted(true);
    EXPECT_TRUE(tim.Trusted());
    EXPECT_TRUE(tim.HeaderChanged());
    EXPECT_TRUE(tim.TimChanged());
}

// The size is 56 header bytes, plus one record per image, plus the reserved bytes; a trusted TIM
// adds one record per key and 812 bytes more. The version and counts come from the binary header,
// not from the version text or the lists, which stay empty here.
TEST(TimDescriptor, TimSizeByVersion)
{
    // 3 images, 2 keys, 100 bytes of reserved data.
    struct Row { uint32_t Version; uint32_t ImageRecord; uint32_t KeyRecord; };
    // The rows sit on both sides of each step. The image record grows from 60 to 64 at 0x30200, is
    // 96 at 0x30400 and 108 at 0x30401. The key record grows from 560 to 564 at 0x30300 and to 596
    // at 0x30400.
    const Row rows[] = {
        { 0x30101, 60, 560 }, { 0x301FF, 60, 560 }, { 0x30200, 64, 560 }, { 0x302FF, 64, 560 },
        { 0x30300, 64, 564 }, { 0x30301, 64, 564 }, { 0x303FF, 64, 564 },
        { 0x30400, 96, 596 }, { 0x30401, 108, 596 }, { 0x30500, 108, 596 },
    };
    for (const Row& row : rows)
    {
        CTimDescriptor tim;
        tim.TimHeader()->Version = row.Version;
        tim.TimHeader()->NumImages = 3;
        tim.TimHeader()->NumKeys = 2;
        tim.TimHeader()->SizeOfReserved = 100;
        // Keys are left out although NumKeys is 2, because an untrusted TIM does not count them.
        const uint32_t plain = 56 + 3 * row.ImageRecord + 100;
        EXPECT_EQ(plain, tim.TimSize(false, 0)) << std::hex << row.Version;
        tim.SetTrusted(true);
        EXPECT_EQ(plain + 2 * row.KeyRecord + 812, tim.TimSize(false, 0)) << std::hex << row.Version;
    }

    CTimDescriptor tim;
    tim.TimHeader()->Version = 0x30400;
    tim.TimHeader()->NumImages = 3;
    tim.TimHeader()->NumKeys = 2;
    tim.TimHeader()->SizeOfReserved = 100;
    // 56 + 3 * 96 + 100 = 444.
    EXPECT_EQ(444u, tim.TimSize(false, 0));
    // With true as first argument the second is a minimum: 400 is below 444 and changes nothing,
    // while 4096 replaces it. With false it is ignored.
    EXPECT_EQ(444u, tim.TimSize(true, 400));
    EXPECT_EQ(4096u, tim.TimSize(true, 4096));
    EXPECT_EQ(444u, tim.TimSize(false, 4096));
    EXPECT_EQ(0xFFFFFFFFu, tim.TimSize(true, 0xFFFFFFFF));
    tim.SetTrusted(true);
    // 444 + 2 * 596 + 812 = 2448.
    EXPECT_EQ(2448u, tim.TimSize(false, 0));
}

// This size is worked out from the packages and patch data held, while TimSize takes its reserved
// size from the header field. Filling the lists does not by itself show up in TimSize.
TEST(TimDescriptor, SizeOfReservedData)
{
    CTimDescriptor tim;
    EXPECT_EQ(0u, tim.SizeOfReservedData());
    const unsigned char patch[10] = {};
    ASSERT_TRUE(tim.SetPatchData(patch, sizeof(patch)));
    // Patch data alone counts byte for byte, with no rounding to a whole word: 10 bytes give 10.
    EXPECT_EQ(10u, tim.SizeOfReservedData());
    tim.ReservedDataList().push_back(NewPackage("0x4750494F", 0));
    tim.ReservedDataList().push_back(NewPackage("0x55415254", 1));
    // The two packages raise the total from 10 to 46, though between them they hold a single data
    // word.
    EXPECT_EQ(8u + 12u + 16u + 10u, tim.SizeOfReservedData());
    // The extended reserved data is not counted here.
    tim.ExtendedReservedData().AddClockEnablePair(new CRegisterPair(0, 1));
    EXPECT_EQ(8u + 12u + 16u + 10u, tim.SizeOfReservedData());
}

TEST(TimDescriptor, PatchDataNeverExceeds16384Bytes)
{
    CTimDescriptor tim;
    // One byte longer than the limit, so the refused call still points at a buffer of the length
    // it names.
    std::vector<unsigned char> data(CTimDescriptor::kMaxPatchDataLength + 1, 0xA5);
    EXPECT_TRUE(tim.SetPatchData(data.data(), CTimDescriptor::kMaxPatchDataLength));
    EXPECT_EQ(16384u, tim.PatchDataLength());
    EXPECT_EQ(0xA5, tim.PatchData()[16383]);
    EXPECT_FALSE(tim.SetPatchData(data.data(), CTimDescriptor::kMaxPatchDataLength + 1));
    // A refused call leaves the earlier length of 16384 in place.
    EXPECT_EQ(16384u, tim.PatchDataLength());
    EXPECT_FALSE(tim.SetPatchDataLength(16385));
    // Changes the length without supplying bytes; HotfixPatchSize then reports the same number.
    EXPECT_TRUE(tim.SetPatchDataLength(3));
    EXPECT_EQ(3u, tim.HotfixPatchSize());
    // A null pointer is refused when a length comes with it, but null with length 0 is accepted
    // and empties the patch data.
    EXPECT_FALSE(tim.SetPatchData(nullptr, 4));
    EXPECT_TRUE(tim.SetPatchData(nullptr, 0));
    EXPECT_EQ(0u, tim.PatchDataLength());
}

// AddImage appends, except that TIMH goes to the front whenever it arrives. It relinks the next
// ids on each call, so the chain is right after every step and not just at the end.
TEST(TimDescriptor, AddImagePutsTimhFirstAndChainsNextIds)
{
    CTimDescriptor tim;
    // Null is refused before anything is marked as changed, unlike RemoveImage, which raises the
    // flag even for null.
    EXPECT_FALSE(tim.AddImage(nullptr));
    EXPECT_FALSE(tim.ImagesChanged());

    EXPECT_TRUE(tim.AddImage(NewImage("OBMI")));
    EXPECT_TRUE(tim.ImagesChanged());
    EXPECT_TRUE(tim.AddImage(NewImage("TIMH")));
    // OBMI was added first, yet TIMH stands before it, and OBMI becomes the end of the chain.
    EXPECT_EQ(std::vector<std::string>({ "TIMH", "OBMI" }), Ids(tim));
    EXPECT_EQ(std::vector<std::string>({ "OBMI", "<None>" }), NextIds(tim));

    EXPECT_TRUE(tim.AddImage(NewImage("WTMI")));
    EXPECT_TRUE(tim.AddImage(NewImage("OSLO")));
    EXPECT_EQ(std::vector<std::string>({ "TIMH", "OBMI", "WTMI", "OSLO" }), Ids(tim));
    EXPECT_EQ(std::vector<std::string>({ "OBMI", "WTMI", "OSLO", "<None>" }), NextIds(tim));
    EXPECT_EQ(4, tim.ImageCount());

    CTimDescriptor single;
    single.AddImage(NewImage("TIMH"));
    EXPECT_EQ(std::vector<std::string>({ "<None>" }), NextIds(single));
}

// An index past the end gives the last image, not null: with three images, 7 returns the one at 2.
// A loop must therefore stop at ImageCount; waiting for null would never end it. Null comes back
// just for a negative index or an empty list.
TEST(TimDescriptor, ImageAtClampsToTheLastImage)
{
    CTimDescriptor tim;
    EXPECT_EQ(nullptr, tim.ImageAt(0));
    tim.AddImage(NewImage("TIMH"));
    tim.AddImage(NewImage("OBMI"));
    tim.AddImage(NewImage("OSLO"));
    EXPECT_EQ(nullptr, tim.ImageAt(-1));
    EXPECT_EQ("TIMH", tim.ImageAt(0)->ImageId());
    EXPECT_EQ("OBMI", tim.ImageAt(1)->ImageId());
    EXPECT_EQ("OSLO", tim.ImageAt(2)->ImageId());
    EXPECT_EQ("OSLO", tim.ImageAt(7)->ImageId());
}

TEST(TimDescriptor, RemoveImageRelinksAndHandsTheImageBack)
{
    CTimDescriptor tim;
    tim.AddImage(NewImage("AAAA"));
    // Kept so that the image can be named to RemoveImage, which looks for the pointer and not the
    // id.
    CImageDescription* pMiddle = NewImage("BBBB");
    tim.AddImage(pMiddle);
    tim.AddImage(NewImage("CCCC"));

    // AddImage has raised the flag, so it is cleared to show that RemoveImage raises it too.
    tim.SetImagesChanged(false);
    EXPECT_TRUE(tim.RemoveImage(pMiddle));
    EXPECT_TRUE(tim.ImagesChanged());
    EXPECT_EQ(std::vector<std::string>({ "AAAA", "CCCC" }), Ids(tim));
    EXPECT_EQ(std::vector<std::string>({ "CCCC", "<None>" }), NextIds(tim));

    // Not in the list any more, and null: false, flag raised.
    tim.SetImagesChanged(false);
    EXPECT_FALSE(tim.RemoveImage(pMiddle));
    EXPECT_TRUE(tim.ImagesChanged());
    tim.SetImagesChanged(false);
    EXPECT_FALSE(tim.RemoveImage(nullptr));
    EXPECT_TRUE(tim.ImagesChanged());
    // Deleted only now, because the second RemoveImage call above still uses the pointer. After
    // removal the image belongs to the caller.
    delete pMiddle;

    // Removing the first image leaves the others' ids alone.
    CImageDescription* pFirst = tim.ImageAt(0);
    EXPECT_TRUE(tim.RemoveImage(pFirst));
    EXPECT_EQ(std::vector<std::string>({ "CCCC" }), Ids(tim));
    EXPECT_EQ(std::vector<std::string>({ "<None>" }), NextIds(tim));
    delete pFirst;

    CTimDescriptor empty;
    // A stack object will do here, since a failed removal takes no ownership of it.
    CImageDescription image;
    EXPECT_FALSE(empty.RemoveImage(&image));
    EXPECT_TRUE(empty.ImagesChanged());
}

TEST(TimDescriptor, LinkCopyDiscardAndEnableImages)
{
    CTimDescriptor tim;
    // Pushing straight into the list skips AddImage, so nothing is ordered, linked or flagged
    // until LinkNextImageIds runs.
    tim.ImagesList().push_back(NewImage("TIMH"));
    tim.ImagesList().push_back(NewImage("OBMI"));
    tim.ImagesList().push_back(NewImage("OSLO"));
    EXPECT_TRUE(tim.LinkNextImageIds());
    EXPECT_EQ(std::vector<std::string>({ "OBMI", "OSLO", "<None>" }), NextIds(tim));
    // The flag comes from LinkNextImageIds, as it is clear after construction and the pushes do
    // not touch it.
    EXPECT_TRUE(tim.ImagesChanged());

    for (CImageDescription* pImage : tim.ImagesList())
        pImage->SetImageEnable(false);
    // The images were switched off just before, so the check cannot pass on a default value.
    tim.EnableAllImages();
    for (CImageDescription* pImage : tim.ImagesList())
        EXPECT_TRUE(pImage->ImageEnable());

    // Copies of another list, independent of it.
    CTimDescriptor other;
    other.CopyImages(tim.ImagesList());
    EXPECT_EQ(Ids(tim), Ids(other));
    // Different pointers show that the images themselves were copied; sharing them would leave two
    // lists holding one object.
    EXPECT_NE(tim.ImagesList().front(), other.ImagesList().front());
    tim.ImagesList().front()->SetImageId("XXXX");
    EXPECT_EQ("TIMH", other.ImagesList().front()->ImageId());

    // Its own list as the source.
    other.CopyImages(other.ImagesList());
    // Source and target are the same list here. Emptying the target before reading the source
    // would lose all three images.
    EXPECT_EQ(std::vector<std::string>({ "TIMH", "OBMI", "OSLO" }), Ids(other));

    other.DiscardImages();
    EXPECT_EQ(0, other.ImageCount());
}

// SetChanged passes its value down to the signature, the extended data and every image, package
// and key. IsChanged does not look as far in the other direction.
TEST(TimDescriptor, SetChangedReachesEverythingItHolds)
{
    CTimDescriptor tim;
    tim.AddImage(NewImage("TIMH"));
    tim.ReservedDataList().push_back(NewPackage("0x4750494F", 1));
    tim.KeysList().push_back(new CRSAKey);
    tim.ExtendedReservedData().AddOpDivPair(new CRegisterPair(0, 1));

    // Goes through both values twice, so each flag is seen to rise, fall and rise again.
    for (bool value : { true, false, true, false })
    {
        tim.SetChanged(value);
        EXPECT_EQ(value, tim.HeaderChanged());
        EXPECT_EQ(value, tim.ImagesChanged());
        EXPECT_EQ(value, tim.ReservedDataChanged());
        EXPECT_EQ(value, tim.KeysChanged());
        EXPECT_EQ(value, tim.TimChanged());
        EXPECT_EQ(value, tim.DigitalSignature().IsChanged());
        EXPECT_EQ(value, tim.ExtendedReservedData().IsModified());
        EXPECT_EQ(value, tim.ImagesList().front()->Changed());
        EXPECT_EQ(value, tim.ReservedDataList().front()->IsChanged());
        EXPECT_EQ(value, tim.KeysList().front()->IsChanged());
        EXPECT_EQ(value, tim.IsChanged());
    }

    // Any one of the flags, the signature block or the extended reserved data makes it changed;
    // the flags of single images, packages and keys do not.
    typedef void (CTimDescriptor::*FlagSetter)(bool);
    for (FlagSetter set : { &CTimDescriptor::SetHeaderChanged, &CTimDescriptor::SetImagesChanged,
                            &CTimDescriptor::SetReservedDataChanged, &CTimDescriptor::SetKeysChanged,
                            &CTimDescriptor::SetTimChanged })
    {
        // Clears everything first so that the one flag set next is the only reason for IsChanged
        // to be true.
        tim.SetChanged(false);
        (tim.*set)(true);
        EXPECT_TRUE(tim.IsChanged());
    }
    tim.SetChanged(false);
    tim.ExtendedReservedData().SetModified(true);
    EXPECT_TRUE(tim.IsChanged());
    tim.SetChanged(false);
    tim.DigitalSignature().SetChanged(true);
    EXPECT_TRUE(tim.IsChanged());
    tim.SetChanged(false);
    tim.ImagesList().front()->SetChanged(true);
    tim.ReservedDataList().front()->SetChanged(true);
    tim.KeysList().front()->SetChanged(true);
    // Flags of single elements do not travel upwards. Code that edits an image, package or key in
    // place must also raise the matching list flag, or IsChanged stays false.
    EXPECT_FALSE(tim.IsChanged());
}

namespace
{

// Gives each part a value that a default-built descriptor would not have, so that a member
// forgotten in a copy shows up as a difference.
void FillDescriptor(CTimDescriptor& tim)
{
    tim.SetVersion("0x00030400");
    tim.SetTrusted(true);
    tim.SetIssueDate("0x20240101");
    tim.SetOemUniqueId("0x11111111");
    tim.SetBootFlashSignature("0x4E414E44");
    tim.SetProcessorType("QZ620");
    tim.SetFfosType("YAFFS");
    tim.SetWtmSaveStateFlashSignature("0x22222222");
    tim.SetWtmSaveStateFlashEntryAddress("0x33333333");
    tim.SetWtmSaveStateBackUpEntryAddress("0x44444444");
    tim.SetTimType(5);
    tim.SetBlockAddrBShift(12);
    // 14 words of 4 bytes fill the whole 56-byte header with 0x100 to 0x10D. The counts in it do
    // not match the lists, which is fine for copying but makes this descriptor unfit for size
    // checks.
    for (int i = 0; i < 14; i++)
        reinterpret_cast<uint32_t*>(tim.TimHeader())[i] = 0x100 + i;
    for (unsigned i = 0; i < DsaRecord::kWords; i++)
        tim.DsaRecord()->Words[i] = 0x5000 + i;
    std::vector<unsigned char> patch(CTimDescriptor::kMaxPatchDataLength);
    // The cast keeps the low byte, so the pattern wraps: i = 37 gives 259, stored as 3.
    for (size_t i = 0; i < patch.size(); i++)
        patch[i] = static_cast<unsigned char>(i * 7);
    tim.SetPatchData(patch.data(), 300);
    tim.AddImage(NewImage("TIMH"));
    tim.AddImage(NewImage("OBMI"));
    tim.ReservedDataList().push_back(NewPackage("0x4750494F", 2));
    tim.ReservedDataList().push_back(NewPackage("0x55415254", 1));
    CRSAKey* pKey = new CRSAKey;
    pKey->SetKeySize(2048);
    tim.KeysList().push_back(pKey);
    tim.ExtendedReservedData().SetProcessorType("QZ620");
    tim.ExtendedReservedData().AddClockEnablePair(new CRegisterPair(1, 0x11));
    tim.DigitalSignature().SetKeySize(2048);
    CRSAKey* pDtim = new CRSAKey;
    pDtim->SetKeySize(1024);
    tim.SetDTIMKeyData(pDtim);
    // AddImage raised the image flag; lowering it and raising the key flag leaves a mixed set, so
    // a copy that sets all flags alike would fail.
    tim.SetImagesChanged(false);
    tim.SetKeysChanged(true);
}

// Checks equal content and, for what is held by pointer, different addresses. Both descriptors
// need at least one key and a DTIM key, as FillDescriptor supplies, because front() and the key
// pointers are used directly. A failed ASSERT leaves this helper, not the calling test.
void ExpectSameDescriptor(CTimDescriptor& a, CTimDescriptor& b)
{
    EXPECT_EQ(a.Version(), b.Version());
    EXPECT_EQ(a.Trusted(), b.Trusted());
    EXPECT_EQ(a.IssueDate(), b.IssueDate());
    EXPECT_EQ(a.OemUniqueId(), b.OemUniqueId());
    EXPECT_EQ(a.BootFlashSignature(), b.BootFlashSignature());
    EXPECT_EQ(a.ProcessorType(), b.ProcessorType());
    EXPECT_EQ(a.FfosType(), b.FfosType());
    EXPECT_EQ(a.WtmSaveStateFlashSignature(), b.WtmSaveStateFlashSignature());
    EXPECT_EQ(a.WtmSaveStateFlashEntryAddress(), b.WtmSaveStateFlashEntryAddress());
    EXPECT_EQ(a.WtmSaveStateBackUpEntryAddress(), b.WtmSaveStateBackUpEntryAddress());
    EXPECT_EQ(a.TimType(), b.TimType());
    EXPECT_EQ(a.BlockAddrBShift(), b.BlockAddrBShift());
    EXPECT_EQ(0, std::memcmp(a.TimHeader(), b.TimHeader(), sizeof(TimHeader)));
    EXPECT_TRUE(*a.DsaRecord() == *b.DsaRecord());
    EXPECT_EQ(a.PatchDataLength(), b.PatchDataLength());
    // Compares the full 16384-byte buffer, not just the 300 bytes in use, so a copy must carry the
    // bytes past the length too.
    EXPECT_EQ(0, std::memcmp(a.PatchData(), b.PatchData(), CTimDescriptor::kMaxPatchDataLength));
    EXPECT_EQ(a.HeaderChanged(), b.HeaderChanged());
    EXPECT_EQ(a.ImagesChanged(), b.ImagesChanged());
    EXPECT_EQ(a.ReservedDataChanged(), b.ReservedDataChanged());
    EXPECT_EQ(a.KeysChanged(), b.KeysChanged());
    EXPECT_EQ(a.TimChanged(), b.TimChanged());
    EXPECT_EQ(Ids(a), Ids(b));
    EXPECT_EQ(NextIds(a), NextIds(b));
    // Must come before the loop, which tests only the first list's end and would run past the end
    // of a shorter second list.
    ASSERT_EQ(a.ReservedDataList().size(), b.ReservedDataList().size());
    for (auto ia = a.ReservedDataList().begin(), ib = b.ReservedDataList().begin();
         ia != a.ReservedDataList().end(); ++ia, ++ib)
    {
        EXPECT_NE(*ia, *ib);
        EXPECT_EQ((*ia)->PackageIdTag(), (*ib)->PackageIdTag());
        EXPECT_EQ((*ia)->DataWords(), (*ib)->DataWords());
    }
    ASSERT_EQ(a.KeysList().size(), b.KeysList().size());
    EXPECT_NE(a.KeysList().front(), b.KeysList().front());
    EXPECT_EQ(a.KeysList().front()->KeySize(), b.KeysList().front()->KeySize());
    EXPECT_EQ(a.ExtendedReservedData().Size(), b.ExtendedReservedData().Size());
    EXPECT_EQ(a.ExtendedReservedData().ProcessorType(), b.ExtendedReservedData().ProcessorType());
    EXPECT_EQ(a.DigitalSignature().KeySizeInBits(), b.DigitalSignature().KeySizeInBits());
    EXPECT_NE(a.DigitalSignature().Key(), b.DigitalSignature().Key());
    // Stops here if the copy has no DTIM key, since the last line reads through that pointer.
    ASSERT_NE(nullptr, b.DTIMKeyData());
    EXPECT_NE(a.DTIMKeyData(), b.DTIMKeyData());
    EXPECT_EQ(a.DTIMKeyData()->KeySize(), b.DTIMKeyData()->KeySize());
}

} // namespace

TEST(TimDescriptor, CopiesAreDeepAndIndependent)
{
    // On the heap so that it can be destroyed while the copies are still in use.
    CTimDescriptor* pSource = new CTimDescriptor;
    FillDescriptor(*pSource);

    CTimDescriptor copied(*pSource);
    ExpectSameDescriptor(*pSource, copied);

    CTimDescriptor assigned;
    // Gives the target content of its own, so the assignment has to replace an image, a key and a
    // DTIM key, not just fill empty places.
    assigned.AddImage(NewImage("OLDI"));
    assigned.KeysList().push_back(new CRSAKey);
    assigned.SetDTIMKeyData(new CRSAKey);
    assigned = *pSource;
    ExpectSameDescriptor(*pSource, assigned);

    CTimDescriptor& self = assigned;
    // Self-assignment: releasing the old content before copying would destroy the source as well.
    assigned = self;
    ExpectSameDescriptor(*pSource, assigned);

    // The copies keep their content when the source changes and goes away.
    pSource->ImagesList().front()->SetImageId("XXXX");
    // The copies' first word must remain "0x00000000", which shows that the packages' word lists
    // are not shared.
    pSource->ReservedDataList().front()->DataWords().front() = "0xDEADBEEF";
    pSource->ExtendedReservedData().AddOpModePair(new CRegisterPair(0, 0));
    delete pSource;
    EXPECT_EQ("TIMH", copied.ImagesList().front()->ImageId());
    EXPECT_EQ("0x00000000", copied.ReservedDataList().front()->DataWords().front());
    // 16 is the size with the single register pair from FillDescriptor; the pair just added to the
    // source must not count here.
    EXPECT_EQ(16u, copied.ExtendedReservedData().Size());
    EXPECT_EQ(16u, assigned.ExtendedReservedData().Size());

    // A source without DTIM key leaves the target without one.
    CTimDescriptor plain;
    assigned = plain;
    // Assignment clears the DTIM key when the source has none, whereas Reset leaves it in place.
    EXPECT_EQ(nullptr, assigned.DTIMKeyData());
    EXPECT_EQ(0, assigned.ImageCount());
}
