// Byte layouts of the TIM file that the builder alone does not reach: key records by version, the
// signature block and area, the partition word, the reserved area rules and STIM recognition.

#include <gtest/gtest.h>

#include <cstring>
#include <list>

#include "DsaRecord.h"
#include "Key.h"
#include "ReservedPackageData.h"
#include "TimFormat.h"
#include "tim/TimTestSupport.h"

using namespace TimFormat;
using tim_test::Bytes;
using tim_test::Word;

namespace
{
// A full key record whose words are all distinct and have no zero byte.
TimKeyRecord FullRecord(uint32_t keyBits, uint32_t publicBits, uint32_t algorithm)
{
    TimKeyRecord r;
    r.Words[0] = 0x44534947;  // DSIG
    r.Words[1] = 32;
    r.Words[2] = keyBits;
    r.Words[3] = publicBits;
    r.Words[4] = algorithm;
    // Each word from 5 on carries its own index from bit 8 up: word 69 (0x45) is 0xA000455A. A
    // component taken from or written to the wrong place therefore shows up as a wrong value, and
    // the failing number tells which source word landed there.
    for (unsigned i = 5; i < TimKeyRecord::kWords; ++i)
        r.Words[i] = 0xA0000000u | (i << 8) | 0x5A;
    return r;
}

// Turns a word index into a byte offset, word 69 being read at byte 276, so the checks can use the
// same index for the output and for TimKeyRecord::Words.
uint32_t RecordWord(const Bytes& b, size_t word) { return Word(b, 4 * word); }
}  // namespace

TEST(TimFormatTest, KeyRecordFormsByVersion)
{
    // 596 bytes from 0x30400 on: the full record as it is.
    {
        const TimKeyRecord full = FullRecord(2048, 2048, 3);
        Bytes b;
        AppendKeyRecord(b, full, 0x30400);
        ASSERT_EQ(b.size(), 596u);
        ASSERT_EQ(KeyRecordSize(0x30400), 596u);
        for (unsigned i = 0; i < TimKeyRecord::kWords; ++i)
            EXPECT_EQ(RecordWord(b, i), full.Words[i]) << i;
    }
    // 564 bytes, RSA: PublicKeySize/8 bytes of the exponent, KeySize/8 bytes of the modulus.
    {
        // The 24 and 1024 bits are far below the slot sizes, so the test sees both what is kept
        // and what is cleared. 24 / 8 gives 3 exponent bytes, which end inside a word, and 1024 /
        // 8 gives 128 modulus bytes, which are 32 whole words.
        const TimKeyRecord full = FullRecord(1024, 24, 3);
        Bytes b;
        AppendKeyRecord(b, full, 0x30301);
        ASSERT_EQ(b.size(), 564u);
        // 0x303FF is the last version before the full form starts at 0x30400, so this pins the
        // upper edge of the 564 byte form.
        ASSERT_EQ(KeyRecordSize(0x303FF), 564u);
        for (unsigned i = 0; i < 5; ++i)
            EXPECT_EQ(RecordWord(b, i), full.Words[i]);
        // Word 5 is 0xA000055A. Its low three bytes are written and the top byte 0xA0 is cleared,
        // which leaves 0x0000055A.
        EXPECT_EQ(RecordWord(b, 5), full.Words[5] & 0x00FFFFFF);  // 3 bytes of the exponent
        // The exponent slot keeps its full 64 words, 5 to 68, however short the exponent is. The
        // unused rest must be zero although the source record has data there, and the modulus
        // still starts at word 69.
        for (unsigned i = 6; i < 69; ++i)
            EXPECT_EQ(RecordWord(b, i), 0u) << i;
        for (unsigned i = 69; i < 69 + 32; ++i)
            EXPECT_EQ(RecordWord(b, i), full.Words[i]) << i;  // 128 bytes of the modulus
        for (unsigned i = 69 + 32; i < 133; ++i)
            EXPECT_EQ(RecordWord(b, i), 0u) << i;
        for (unsigned i = 133; i < 141; ++i)
            EXPECT_EQ(RecordWord(b, i), full.Words[i]) << i;  // first 32 bytes of the key hash
    }
    // 564 bytes, ECC P-521: all 66 bytes of each coordinate.
    {
        // 521 / 8 rounds down to 65, which would lose the last byte of a coordinate. The length
        // has to be rounded up to 66 bytes: 16 whole words and two bytes of a 17th.
        const TimKeyRecord full = FullRecord(521, 521, 6);
        Bytes b;
        AppendKeyRecord(b, full, 0x30300);
        for (unsigned i = 5; i < 21; ++i)
            EXPECT_EQ(RecordWord(b, i), full.Words[i]) << i;
        // Two bytes of the first coordinate remain here: 0xA000155A becomes 0x155A. The second
        // coordinate is not packed behind them but starts at the next whole word, 22.
        EXPECT_EQ(RecordWord(b, 21), full.Words[21] & 0xFFFF);
        for (unsigned i = 22; i < 38; ++i)
            EXPECT_EQ(RecordWord(b, i), full.Words[i]) << i;
        EXPECT_EQ(RecordWord(b, 38), full.Words[38] & 0xFFFF);
        for (unsigned i = 39; i < 133; ++i)
            EXPECT_EQ(RecordWord(b, i), 0u) << i;
    }
    // 564 bytes, encrypted key: words 5 to 140 unchanged.
    {
        // With the flag set, the size of 256 bits must not trim anything. Without this exception
        // the words behind the short components would be cleared, as in the RSA and P-521 cases
        // above.
        const TimKeyRecord full = FullRecord(256, 256, 5 | TimKeyRecord::EncryptedFlag);
        Bytes b;
        AppendKeyRecord(b, full, 0x30300);
        for (unsigned i = 0; i < 141; ++i)
            EXPECT_EQ(RecordWord(b, i), full.Words[i]) << i;
    }
    // 560 bytes: sizes in bytes, no algorithm word, components shifted down by one word.
    {
        // 32 public bits are exactly one word, so the exponent check needs no mask here, unlike
        // the 3 byte exponent above.
        const TimKeyRecord full = FullRecord(2048, 32, 1);
        Bytes b;
        AppendKeyRecord(b, full, 0x30201);
        ASSERT_EQ(b.size(), 560u);
        // 0x302FF is the last version below 0x30300, where the 564 byte form is already in use.
        ASSERT_EQ(KeyRecordSize(0x302FF), 560u);
        EXPECT_EQ(RecordWord(b, 0), full.Words[0]);
        EXPECT_EQ(RecordWord(b, 1), 32u);
        // The record holds 2048 and 32 bits; this form stores 2048 / 8 = 256 and 32 / 8 = 4
        // instead.
        EXPECT_EQ(RecordWord(b, 2), 256u);
        EXPECT_EQ(RecordWord(b, 3), 4u);
        EXPECT_EQ(RecordWord(b, 4), full.Words[5]);
        for (unsigned i = 5; i < 68; ++i)
            EXPECT_EQ(RecordWord(b, i), 0u) << i;
        // The slots keep their 64 words, but the dropped algorithm word moves them: modulus words
        // 69 to 132 land on 68 to 131, and the eight hash words 133 to 140 on 132 to 139.
        for (unsigned i = 68; i < 132; ++i)
            EXPECT_EQ(RecordWord(b, i), full.Words[i + 1]) << i;
        for (unsigned i = 132; i < 140; ++i)
            EXPECT_EQ(RecordWord(b, i), full.Words[i + 1]) << i;
    }
}

TEST(TimFormatTest, SignatureBlockAndArea)
{
    DsaRecord record;
    for (unsigned i = 0; i < DsaRecord::kWords; ++i)
        record.Words[i] = 0xC0000000u + i;
    uint8_t signature[256];
    // The bytes run down from 255 to 0, so a signature copied in reverse or from a wrong offset
    // does not compare equal.
    for (int i = 0; i < 256; ++i)
        signature[i] = static_cast<uint8_t>(255 - i);
    // 5 and 6 take the short block with the long area; 1, 3 and 0 take the long block with the
    // short area.
    for (uint32_t algorithm : {5u, 6u, 1u, 3u, 0u})
    {
        SCOPED_TRACE(algorithm);
        // Word 0 selects the layout inside both append calls, so it has to be set before them. The
        // other words keep their index pattern through all rounds.
        record.Words[0] = algorithm;
        Bytes block;
        AppendSignatureBlock(block, record);
        Bytes area;
        AppendSignatureArea(area, record, signature);
        const bool ecdsa = algorithm == 5 || algorithm == 6;
        ASSERT_EQ(block.size(), ecdsa ? 180u : 556u);
        ASSERT_EQ(area.size(), ecdsa ? 632u : 256u);
        // Block and area always take the 812 bytes of the record.
        EXPECT_EQ(block.size() + area.size(), 812u);
        // The size functions must agree with what the append functions write, since a caller may
        // place data by these sizes alone.
        EXPECT_EQ(SignatureBlockSize(algorithm) + SignatureAreaSize(algorithm), 812u);
        for (size_t i = 0; i < block.size() / 4; ++i)
            EXPECT_EQ(Word(block, 4 * i), record.Words[i]) << i;
        if (ecdsa)
        {
            // The area goes on where the block stopped: 180 bytes are 45 words, so it holds record
            // words 45 to 202. The separate signature buffer is not used for these algorithms.
            for (size_t i = 0; i < 158; ++i)
                EXPECT_EQ(Word(area, 4 * i), record.Words[45 + i]) << i;
        }
        else
        {
            // Here the area comes from the signature buffer and not from the record, whose words
            // behind the 556 byte block are left out.
            EXPECT_EQ(0, std::memcmp(area.data(), signature, 256));
        }
    }
}

TEST(TimFormatTest, PartitionWord)
{
    struct Case
    {
        RecordForm form;
        int platform;
        bool hasPartner;
        uint64_t partner;
        int timIncluded;
        // In these rows the shift matters just for timIncluded 2: 0x100000000 >> 17 is 0x8000,
        // while a shift of 0 yields no partner bits. The row with timIncluded 5 ignores its 17 and
        // takes the low 20 bits of the partner, 0xABC12345 giving 0x12345.
        uint32_t shift;
        uint32_t expected;
    } cases[] = {
        {RecordForm::A, 15, true, 0x12345, 1, 0, 3},                           // no type bits in form A
        {RecordForm::B, 15, true, 0x12345, 1, 0, 3 | (7u << 4)},               // type only
        {RecordForm::D, 15, true, 0x12345, 1, 17, 3 | (7u << 4)},              // no partner bits in D
        {RecordForm::C, 15, true, 0xABC12345, 1, 0, 3 | (7u << 4) | (0x12345u << 12)},
        {RecordForm::C, 15, true, 0xABC12345, 5, 17, 3 | (7u << 4) | (0x12345u << 12)},
        {RecordForm::C, 15, true, 0x0100000000ull, 2, 17, 3 | (7u << 4) | (0x8000u << 12)},
        {RecordForm::C, 15, false, 0, 1, 17, 3 | (7u << 4)},
        {RecordForm::C, 15, true, 0x12345, 2, 0, 3 | (7u << 4)},
        {RecordForm::C, 14, true, 0x12345, 1, 0, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << int(c.form) << " " << c.platform << " " << c.timIncluded);
        // The constants 3 and 7 go to bits 0 and 4, and the partner starts at bit 12, so the
        // fourth row is 0x12345073. Platform 14 gets neither type nor partner even in form C.
        EXPECT_EQ(PartitionWord(c.form, c.platform, 3, 7, c.hasPartner, c.partner, c.timIncluded, c.shift),
                  c.expected);
    }
}

TEST(TimFormatTest, ImageTypeCodes)
{
    const char* names[] = {"MXZ",        "YAFFS",      "UBIFS",    "JFFS2",    "RND",
                           "SPARSE",     "LZMA",       "LZMA2",    "YAFFS_LZMA", "UBIFS_LZMA",
                           "JFFS2_LZMA", "RAW_LZMA",   "IMG_LZMA", "SQUASHFS", "IMG_MXZ"};
    // Codes follow the array order and start at 1, because 0 is the answer for a name that is not
    // listed.
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(ImageTypeCode(names[i]), i + 1) << names[i];
    // The match is exact: lower case, a trailing blank or the mere start of a listed name such as
    // RAW_LZMA gives 0.
    for (const char* other : {"RAW", "", "mxz", "LZMA ", "FBF", "DTIM"})
        EXPECT_EQ(ImageTypeCode(other), 0) << other;
}

TEST(TimFormatTest, ReservedAreaRules)
{
    CReservedPackageData htfx;
    htfx.SetPackageId("0x48544658");
    htfx.AddDataWord("0x7");
    htfx.AddDataWord("C:/patch.bin");
    // The list holds plain pointers to an object on the stack, which outlives the calls below.
    std::list<CReservedPackageData*> packages{&htfx};
    const uint8_t patch[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

    // A patch that is no whole number of words: all its bytes are written, its words counted down.
    Bytes area;
    uint32_t counted = 0;
    ASSERT_EQ(AppendReservedArea(area, packages, patch, 13, counted), ReservedAreaResult::Written);
    // 13 patch bytes count as 13 / 4 = 3 words, or 12 bytes, so the count is one less than the 45
    // bytes written.
    EXPECT_EQ(counted, 44u);
    ASSERT_EQ(area.size(), 45u);
    EXPECT_EQ(Word(area, 12), 8u + 8u + 13u);
    // The path given as second data word is not stored; its place holds 0xFFFFFFFF and the patch
    // follows at byte 24. Its last byte, 13, is therefore at 24 + 12.
    EXPECT_EQ(Word(area, 20), 0xFFFFFFFFu);
    EXPECT_EQ(area[24 + 12], 13);

    Bytes none;
    EXPECT_EQ(AppendReservedArea(none, packages, patch, 0, counted), ReservedAreaResult::MissingPatch);
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(AppendReservedArea(none, {}, patch, 13, counted), ReservedAreaResult::Empty);
    EXPECT_TRUE(none.empty());
    // The first call left 44 here, so the counter must be reset when there is nothing to write.
    EXPECT_EQ(counted, 0u);
}

TEST(TimFormatTest, StimRecognition)
{
    // Builds just the four little-endian words the recognition depends on and leaves the rest
    // zero. The last one ends at byte 76, which is why a length of 75 is refused.
    auto head = [](uint32_t id, uint32_t first, uint32_t a, uint32_t l) {
        Bytes b(80, 0);
        auto put = [&](size_t off, uint32_t v) {
            for (int i = 0; i < 4; ++i)
                b[off + i] = static_cast<uint8_t>(v >> (8 * i));
        };
        put(4, id);
        put(56, first);
        put(68, a);
        put(72, l);
        return b;
    };
    struct Case
    {
        const char* what;
        Bytes bytes;
        size_t length;
        bool stim;
    } cases[] = {
        {"typical", head(TIMH_ID, STIM_ID, 0x1000, 0x200), 80, true},
        {"L = A = 76", head(TIMH_ID, STIM_ID, 76, 76), 80, true},
        {"L = 60", head(TIMH_ID, STIM_ID, 0x1000, 60), 80, false},
        {"L = 75", head(TIMH_ID, STIM_ID, 0x1000, 75), 80, false},
        {"L above A", head(TIMH_ID, STIM_ID, 100, 101), 80, false},
        {"not a TIM", head(0x4F424D49, STIM_ID, 0x1000, 0x200), 80, false},
        {"first image not STIM", head(TIMH_ID, TIMH_ID, 0x1000, 0x200), 80, false},
        {"shorter than 76 bytes", head(TIMH_ID, STIM_ID, 0x1000, 0x200), 75, false},
    };
    for (const Case& c : cases)
    {
        uint32_t l = 0;
        uint32_t a = 0;
        // L is passed before A, the reverse of the order in head(). The accepted range is 76 <= L
        // <= A, with both ends included.
        EXPECT_EQ(IsStimHeader(c.bytes.data(), c.length, l, a), c.stim) << c.what;
        if (c.stim)
        {
            EXPECT_EQ(a, Word(c.bytes, 68)) << c.what;
            EXPECT_EQ(l, Word(c.bytes, 72)) << c.what;
        }
    }
}

// Readers find the header words by name: each name must land on the word the writer puts there.
TEST(TimFormatTest, HeaderWordOffsetsMatchTheWriter)
{
    TimHeader h;
    uint32_t* words = reinterpret_cast<uint32_t*>(&h);
    // Every header word gets a different value, so two swapped offsets cannot both pass the
    // comparison by name.
    for (uint32_t i = 0; i < HEADER_SIZE / 4; ++i)
        words[i] = 0x11000000u + i;
    Bytes out;
    AppendHeader(out, h);
    ASSERT_EQ(out.size(), HEADER_SIZE);
    const struct
    {
        const char* name;
        uint32_t offset;
        uint32_t value;
    } cases[] = {
        {"Version", HDR_VERSION, h.Version},
        {"Identifier", HDR_IDENTIFIER, h.Identifier},
        {"Trusted", HDR_TRUSTED, h.Trusted},
        {"IssueDate", HDR_ISSUE_DATE, h.IssueDate},
        {"OEMUniqueID", HDR_OEM_UNIQUE_ID, h.OEMUniqueID},
        {"WTMSaveStateFlashSignature", HDR_WTM_SAVE_STATE_FLASH_SIGNATURE, h.WTMSaveStateFlashSignature},
        {"WTMSaveStateFlashEntryAddress", HDR_WTM_SAVE_STATE_FLASH_ENTRY_ADDR, h.WTMSaveStateFlashEntryAddress},
        {"WTMSaveStateBackUpEntryAddress", HDR_WTM_SAVE_STATE_BACKUP_ENTRY_ADDR, h.WTMSaveStateBackUpEntryAddress},
        {"WTMPatchSign", HDR_WTM_PATCH_SIGN, h.WTMPatchSign},
        {"WTMPatchAddr", HDR_WTM_PATCH_ADDR, h.WTMPatchAddr},
        {"BootFlashSignature", HDR_BOOT_FLASH_SIGNATURE, h.BootFlashSignature},
        {"NumImages", HDR_NUM_IMAGES, h.NumImages},
        {"NumKeys", HDR_NUM_KEYS, h.NumKeys},
        {"SizeOfReserved", HDR_SIZE_OF_RESERVED, h.SizeOfReserved},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Word(out, c.offset), c.value) << c.name;
}
