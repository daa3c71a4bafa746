/*
 * Checks elliptic-curve signature keys against the two binary records they are written to and read
 * from. Ecc521() supplies a filled 521-bit key. The tests write it to a TimKeyRecord or DsaRecord,
 * compare words at fixed offsets, and load the records back into a second key. Loading goes into
 * word lists that already have their size, X before Y, so a target must be sized first. Further
 * tests cover sizes above 521 bits, the word slots, zeroing and copying.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ECCKey.h"
#include "KeyTestSupport.h"

namespace
{

// The coordinates count up from different bases, so a word that lands in the wrong coordinate or
// one place off has a visibly wrong value.
const uint32_t kXBase = 0x0A000001;
const uint32_t kYBase = 0x0B000001;

// Returns an unencrypted key with 17 words per list: 521 bits fill 16 words (512 bits) and start a
// seventeenth. The private words have their own base, so they would stand out if they reached a
// record.
CECCKey Ecc521()
{
    CECCKey key;
    std::string id = "DSIG";
    key.SetKeyIdText(id);
    key.SetEncryptAlgorithmId(6);
    key.SetHashAlgorithmId(64);
    key.SetKeySize(521);
    key.m_ECDSAPublicKeyCompXList = DistinctWords(17, kXBase);
    key.m_ECDSAPublicKeyCompYList = DistinctWords(17, kYBase);
    key.m_ECDSAPrivateKeyList = DistinctWords(17, 0x0C000001);
    return key;
}

TEST(ECCKey, NewKeyDefaultsAndEightWordsPerCoordinate)
{
    CECCKey key;
    EXPECT_EQ(key.EncryptAlgorithmName(), "ECDSA_256");
    EXPECT_EQ(key.EncryptAlgorithmId(), 5u);
    EXPECT_EQ(key.KeySize(), 256u);
    EXPECT_EQ(key.PublicKeySize(), 256u);
    EXPECT_EQ(key.HashAlgorithmName(), "SHA-160");
    EXPECT_FALSE(key.IsChanged());
    // ASSERT rather than EXPECT ends the test at the first bad word instead of reporting a long
    // run of failures.
    for (unsigned i = 0; i < CECCKey::kFixedWords; ++i)
    {
        ASSERT_EQ(key.m_FixedX[i], 0u);
        ASSERT_EQ(key.m_FixedY[i], 0u);
        ASSERT_EQ(key.m_FixedPrivateKey[i], 0u);
    }

    key.m_ECDSAPublicKeyCompXList = DistinctWords(8, kXBase);
    key.m_ECDSAPublicKeyCompYList = DistinctWords(8, kYBase);
    // At the default 256 bits a coordinate has 256 / 32 = 8 words, but Y still starts at word 22,
    // because the record reserves 17 words for X (5 + 17 = 22).
    const TimKeyRecord r = key.ToTimKeyRecord();
    EXPECT_EQ(r.Words[4], 5u);
    for (unsigned i = 0; i < 8; ++i)
    {
        ASSERT_EQ(r.Words[5 + i], kXBase + i);
        ASSERT_EQ(r.Words[22 + i], kYBase + i);
    }
    // X ends at word 12 (5 + 8 - 1), so words 13 to 21 are the unused rest of its 17-word slot and
    // must stay zero.
    for (unsigned i = 13; i < 22; ++i)
        ASSERT_EQ(r.Words[i], 0u) << i;
    for (unsigned i = 30; i < 149; ++i)
        ASSERT_EQ(r.Words[i], 0u) << i;
}

// Algorithm id and key size are independent: choosing id 6 leaves the size at 256 bits, so eight
// words per coordinate still match it. Code that needs a 521-bit key has to set the size itself.
TEST(ECCKey, AlgorithmChangeKeepsTheKeySize)
{
    CECCKey key;
    key.SetEncryptAlgorithmId(6);
    EXPECT_EQ(key.EncryptAlgorithmName(), "ECDSA_521");
    EXPECT_EQ(key.KeySize(), 256u);
    key.m_ECDSAPublicKeyCompXList = DistinctWords(8, kXBase);
    key.m_ECDSAPublicKeyCompYList = DistinctWords(8, kYBase);
    const DsaRecord d = key.ToDsaRecord();
    EXPECT_EQ(d.Words[0], 6u);
    EXPECT_EQ(d.Words[11 + 7], kXBase + 7);
    EXPECT_EQ(d.Words[11 + 8], 0u);
    // Y starts at 11 + 17 = 28 even though X filled just eight of its words.
    EXPECT_EQ(d.Words[28], kYBase);
}

TEST(ECCKey, Records521BitAtTheirWordOffsets)
{
    CECCKey key = Ecc521();
    // Bit 31 of the id is the encrypted flag and the low part is the algorithm. The setter takes a
    // signed value, hence the cast.
    key.SetEncryptAlgorithmId(static_cast<int32_t>(0x80000006u));
    const TimKeyRecord r = key.ToTimKeyRecord();
    EXPECT_EQ(r.Words[0], 0x44534947u);
    EXPECT_EQ(r.Words[1], 64u);
    EXPECT_EQ(r.Words[2], 521u);
    EXPECT_EQ(r.Words[3], 521u);
    EXPECT_EQ(r.Words[4], 0x80000006u);
    for (unsigned i = 0; i < 17; ++i)
    {
        ASSERT_EQ(r.Words[5 + i], kXBase + i) << i;
        ASSERT_EQ(r.Words[22 + i], kYBase + i) << i;
    }
    // Y ends at word 38 (22 + 17 - 1). The zeros after it also show that the private key words are
    // not written.
    for (unsigned i = 39; i < 149; ++i)
        ASSERT_EQ(r.Words[i], 0u) << i;

    const DsaRecord d = key.ToDsaRecord();
    // The signature record takes the bare algorithm id, so the encrypted flag seen in word 4 of
    // the other record is dropped here.
    EXPECT_EQ(d.Words[0], 6u);
    EXPECT_EQ(d.Words[1], 64u);
    EXPECT_EQ(d.Words[2], 521u);
    for (unsigned i = 3; i < 11; ++i)
        ASSERT_EQ(d.Words[i], 0u) << i;
    for (unsigned i = 0; i < 17; ++i)
    {
        ASSERT_EQ(d.Words[11 + i], kXBase + i) << i;
        ASSERT_EQ(d.Words[28 + i], kYBase + i) << i;
    }
    // Y ends at word 44 (28 + 17 - 1), and the rest of the 203-word record stays zero.
    for (unsigned i = 45; i < 203; ++i)
        ASSERT_EQ(d.Words[i], 0u) << i;
}

TEST(ECCKey, RecordsRoundTripByteIdentical)
{
    CECCKey src = Ecc521();
    src.SetEncryptAlgorithmId(static_cast<int32_t>(0x80000006u));
    const TimKeyRecord tim = src.ToTimKeyRecord();
    const DsaRecord dsa = src.ToDsaRecord();

    CECCKey target;
    // Loading fills existing entries and does not grow the lists, so both need their 17 entries
    // before the call.
    target.m_ECDSAPublicKeyCompXList = ZeroWords(17);
    target.m_ECDSAPublicKeyCompYList = ZeroWords(17);
    ASSERT_TRUE(target.FromTimKeyRecord(tim));
    EXPECT_TRUE(target.IsEncrypted());
    EXPECT_EQ(target.KeyId(), "DSIG");
    EXPECT_TRUE(target.ToTimKeyRecord() == tim);

    CECCKey fromDsa;
    fromDsa.m_ECDSAPublicKeyCompXList = ZeroWords(17);
    fromDsa.m_ECDSAPublicKeyCompYList = ZeroWords(17);
    // This record has no encrypted flag, so the comparison is made between two signature records
    // and not against the source's other record.
    ASSERT_TRUE(fromDsa.FromDsaRecord(dsa));
    EXPECT_TRUE(fromDsa.ToDsaRecord() == dsa);
    EXPECT_EQ(fromDsa.m_ECDSAPublicKeyCompYList, src.m_ECDSAPublicKeyCompYList);
}

// A failed load is not rolled back. With eight entries for X and seven for Y, X takes its new
// words, then Y is refused and keeps its old ones, so a caller must not treat the key as unchanged
// after false.
TEST(ECCKey, XLoadsBeforeY)
{
    CECCKey src;
    src.m_ECDSAPublicKeyCompXList = DistinctWords(8, kXBase);
    src.m_ECDSAPublicKeyCompYList = DistinctWords(8, kYBase);
    const TimKeyRecord tim = src.ToTimKeyRecord();

    CECCKey key;
    key.m_ECDSAPublicKeyCompXList = ZeroWords(8);
    key.m_ECDSAPublicKeyCompYList = ZeroWords(7);
    EXPECT_FALSE(key.FromTimKeyRecord(tim));
    EXPECT_EQ(key.m_ECDSAPublicKeyCompXList, DistinctWords(8, kXBase));
    EXPECT_EQ(key.m_ECDSAPublicKeyCompYList, ZeroWords(7));
}

TEST(ECCKey, KeysAbove521BitsAreRefusedWithoutOverrun)
{
    // 544 bits need exactly 17 words and would fit the slot, yet they are refused: the limit is
    // 521 bits, not a word count. 4096 bits need 128 words, far more than a slot holds.
    for (uint32_t bits : {544u, 4096u})
    {
        TimKeyRecord tim;
        tim.Words[2] = bits;
        tim.Words[4] = 6;
        CECCKey key;
        const uint32_t n = KeyWordCount(bits);
        // The lists have the right length for the size, so the refusal can come only from the size
        // check and not from a short list.
        key.m_ECDSAPublicKeyCompXList = ZeroWords(n);
        key.m_ECDSAPublicKeyCompYList = ZeroWords(n);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(key.FromTimKeyRecord(tim)) << bits;
        DsaRecord dsa;
        dsa.Words[0] = 6;
        dsa.Words[2] = bits;
        EXPECT_FALSE(key.FromDsaRecord(dsa)) << bits;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(std::to_string(bits)), std::string::npos) << out;
        // The key still has its default size, which shows that the refused records did not get as
        // far as setting it.
        EXPECT_EQ(key.KeySize(), 256u);

        CECCKey big;
        // The setter takes the oversized value here, so the limit has to be applied again when the
        // records are written.
        big.SetKeySize(bits);
        big.m_ECDSAPublicKeyCompXList = DistinctWords(n, kXBase);
        big.m_ECDSAPublicKeyCompYList = DistinctWords(n, kYBase);
        testing::internal::CaptureStdout();
        const TimKeyRecord r = big.ToTimKeyRecord();
        const DsaRecord d = big.ToDsaRecord();
        out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(std::to_string(bits)), std::string::npos) << out;
        // Words 0 to 4 hold the identifiers and are left out of the check; the component area
        // after them must be empty.
        for (unsigned i = 5; i < 149; ++i)
            ASSERT_EQ(r.Words[i], 0u) << bits << " word " << i;
        for (unsigned i = 3; i < 203; ++i)
            ASSERT_EQ(d.Words[i], 0u) << bits << " word " << i;
    }
}

// Slot A is X and slot B is Y. Setting needs at least as many list entries as words given, and
// getting needs room for the whole list.
TEST(ECCKey, WordSlotsAreXYAndPrivateKey)
{
    CECCKey key;
    key.m_ECDSAPublicKeyCompXList = ZeroWords(2);
    key.m_ECDSAPublicKeyCompYList = ZeroWords(2);
    key.m_ECDSAPrivateKeyList = ZeroWords(2);
    const uint32_t a[2] = {1, 2}, b[2] = {3, 4}, p[2] = {5, 6};
    EXPECT_TRUE(key.SetKeyWordsA(a, 2));
    EXPECT_TRUE(key.SetKeyWordsB(b, 2));
    EXPECT_TRUE(key.SetPrivateKeyWords(p, 2));
    EXPECT_EQ(key.m_ECDSAPublicKeyCompXList.back(), "0x00000002");
    EXPECT_EQ(key.m_ECDSAPublicKeyCompYList.back(), "0x00000004");
    EXPECT_EQ(key.m_ECDSAPrivateKeyList.back(), "0x00000006");
    uint32_t out[2] = {0, 0};
    // The list has two entries and the buffer is declared to hold one, so the call fails instead
    // of returning half a coordinate.
    EXPECT_FALSE(key.GetKeyWordsA(out, 1));
    EXPECT_TRUE(key.GetKeyWordsB(out, 2));
    EXPECT_EQ(out[0], 3u);
    EXPECT_FALSE(key.SetPrivateKeyWords(p, 3));
}

TEST(ECCKey, ZeroingAndCopies)
{
    CECCKey key = Ecc521();
    // Building the key has already raised the changed flag, so it is lowered first to show that
    // zeroing raises it again.
    key.SetChanged(false);
    key.ZeroPublicKeyCompX();
    EXPECT_TRUE(key.IsChanged());
    // Zeroing overwrites the 17 entries but keeps their number, so the list is still sized for a
    // later load.
    EXPECT_EQ(key.m_ECDSAPublicKeyCompXList, ZeroWords(17));
    key.ZeroPublicKeyCompY();
    key.ZeroPrivateKey();
    EXPECT_EQ(key.m_ECDSAPrivateKeyList, ZeroWords(17));

    const CECCKey src = Ecc521();
    // Clone() hands over a raw pointer that the caller must delete; unique_ptr does so even when
    // an assertion ends the test early.
    std::unique_ptr<CKey> clone(src.Clone());
    ASSERT_NE(dynamic_cast<CECCKey*>(clone.get()), nullptr);
    EXPECT_TRUE(clone->ToDsaRecord() == src.ToDsaRecord());

    CECCKey assigned;
    assigned.m_ECDSAPrivateKeyList = DistinctWords(3, 1);
    assigned.m_FixedX[0] = 42;
    assigned = src;
    // The private list needs its own comparison, since equal records say nothing about it. It
    // started with three entries, so 17 equal ones prove replacement.
    EXPECT_EQ(assigned.m_ECDSAPrivateKeyList, src.m_ECDSAPrivateKeyList);
    EXPECT_EQ(assigned.EncryptAlgorithmId(), 6u);
    EXPECT_TRUE(assigned.ToTimKeyRecord() == src.ToTimKeyRecord());
}

} // namespace
