/*
 * Checks keys that carry two groups of words, held as two RSA lists or as four ECDSA coordinate
 * lists depending on the algorithm. Enck() sets the identifiers, then the size that allocates the
 * lists, then the words; that order matters because the algorithm decides which lists are sized.
 * The tests follow the groups into a TimKeyRecord and back into a fresh key, which sizes its own
 * lists while loading. They also cover the encrypted flag that lets the groups travel, the size
 * limits, and the calls this key type refuses.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EncryptKey.h"
#include "KeyTestSupport.h"

namespace
{

// Gives plain numbers for the component setters and getters, while DistinctWords gives the same
// count-up as list text; the two can therefore be compared with each other.
std::vector<uint32_t> Sequence(uint32_t n, uint32_t base)
{
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = base + i;
    return v;
}

// An ENCK key as the engine builds it: id, algorithm and size first, then the two groups.
CEncryptKey Enck(int32_t algorithm, uint32_t bits, uint32_t firstBase, uint32_t secondBase)
{
    CEncryptKey key;
    std::string id = "ENCK";
    key.SetKeyIdText(id);
    key.SetHashAlgorithmId(32);
    key.SetEncryptAlgorithmId(algorithm);
    // Must follow SetEncryptAlgorithmId, which takes the flag from bit 31 of its argument and
    // would clear it again for a plain id such as 3.
    key.SetEncrypted(true);
    // Must follow the algorithm, since sizing reaches only the lists of the algorithm in use, and
    // must precede the words, which go into existing entries.
    key.SetKeySize(bits);
    key.SetPublicKeySize(bits);
    const uint32_t n = KeyWordCount(bits);
    // The check knows only bare ids, so it is given the key's own id, which has the encrypted flag
    // already removed.
    const bool ecdsa = IsEcdsaAlgorithmId(key.EncryptAlgorithmId());
    // An ECDSA group is passed as X followed directly by Y, while the count is per coordinate: at
    // 521 bits the data has 34 words and the count is 17. The temporary vector lives until the
    // call has finished, so its pointer stays valid for that long.
    key.SetFirstComponentWords(Sequence(ecdsa ? 2 * n : n, firstBase).data(), n);
    key.SetSecondComponentWords(Sequence(ecdsa ? 2 * n : n, secondBase).data(), n);
    return key;
}

TEST(EncryptKey, NewKeyWritesOnlyTheEncryptedFlag)
{
    CEncryptKey key;
    EXPECT_TRUE(key.IsEncrypted());
    EXPECT_EQ(key.EncryptAlgorithmId(), 0u);
    EXPECT_EQ(key.EncryptAlgorithmName(), "");
    EXPECT_EQ(key.HashAlgorithmName(), "SHA-160");
    EXPECT_EQ(key.KeySize(), 0u);
    EXPECT_EQ(key.PublicKeySize(), 0u);
    EXPECT_FALSE(key.IsChanged());
    const TimKeyRecord r = key.ToTimKeyRecord();
    EXPECT_EQ(r.Words[0], 0u);
    EXPECT_EQ(r.Words[1], 20u);
    // Word 4 combines the flag in bit 31 with algorithm 0, so a new key that has no algorithm yet
    // still gives a non-zero word.
    EXPECT_EQ(r.Words[4], 0x80000000u);
    for (unsigned i = 5; i < 149; ++i)
        ASSERT_EQ(r.Words[i], 0u) << i;
}

// Setting a size allocates zeroed lists for the current algorithm and leaves the other family as
// it was. The key size and the public key size are stored separately, but each can resize the
// lists, so the later call decides their length.
TEST(EncryptKey, KeySizeSizesOnlyTheListsOfTheAlgorithmInUse)
{
    CEncryptKey key;
    key.SetEncryptAlgorithmName("PKCS1_v1_5_Ippcp");
    key.SetKeySize(2048);
    EXPECT_TRUE(key.IsChanged());
    // 2048 / 32 = 64 entries in each RSA list.
    EXPECT_EQ(key.m_RsaFirstList, ZeroWords(64));
    EXPECT_EQ(key.m_RsaSecondList, ZeroWords(64));
    EXPECT_TRUE(key.m_EcdsaFirstXList.empty());
    EXPECT_TRUE(key.m_EcdsaSecondYList.empty());
    EXPECT_EQ(key.PublicKeySize(), 0u) << "the key size leaves the public key size alone";

    key.SetEncryptAlgorithmName("ECDSA_521");
    key.SetKeySize(521);
    EXPECT_EQ(key.m_EcdsaFirstXList, ZeroWords(17));
    EXPECT_EQ(key.m_EcdsaFirstYList, ZeroWords(17));
    EXPECT_EQ(key.m_EcdsaSecondXList, ZeroWords(17));
    EXPECT_EQ(key.m_EcdsaSecondYList, ZeroWords(17));
    // The RSA lists keep their 64 entries from before the switch, so a non-empty list does not
    // tell which algorithm is in use.
    EXPECT_EQ(key.m_RsaFirstList.size(), 64u);
    EXPECT_EQ(key.KeySize(), 521u);

    key.SetPublicKeySize(256);
    EXPECT_EQ(key.PublicKeySize(), 256u);
    // The public key size of 256 bits cuts the list from 17 to 256 / 32 = 8 entries, although the
    // key size still reads 521.
    EXPECT_EQ(key.m_EcdsaFirstXList.size(), 8u);
    EXPECT_EQ(key.KeySize(), 521u);

    // Same size again changes no list and raises nothing.
    key.SetChanged(false);
    key.SetPublicKeySize(256);
    EXPECT_FALSE(key.IsChanged());
}

// The first group starts at word 5 and the second at 5 + 64 = 69. With 64 words each, the second
// ends at word 132.
TEST(EncryptKey, RsaGroupsAtTheirWordOffsets)
{
    const CEncryptKey key = Enck(3, 2048, 0x11000000, 0x22000000);
    const TimKeyRecord r = key.ToTimKeyRecord();
    EXPECT_EQ(r.Words[0], 0x454E434Bu);
    EXPECT_EQ(r.Words[1], 32u);
    EXPECT_EQ(r.Words[2], 2048u);
    EXPECT_EQ(r.Words[3], 2048u);
    EXPECT_EQ(r.Words[4], 0x80000003u);
    for (unsigned i = 0; i < 64; ++i)
    {
        ASSERT_EQ(r.Words[5 + i], 0x11000000u + i) << i;
        ASSERT_EQ(r.Words[69 + i], 0x22000000u + i) << i;
    }
    // The last 16 words are the key hash area, which this key does not fill.
    for (unsigned i = 133; i < 149; ++i)
        ASSERT_EQ(r.Words[i], 0u) << i;

    std::vector<uint32_t> out(64);
    EXPECT_TRUE(key.GetSecondComponentWords(out.data(), 64));
    EXPECT_EQ(out, Sequence(64, 0x22000000));
    // The list has 64 entries and the caller offers room for 63, so the getter fails rather than
    // shorten the group.
    EXPECT_FALSE(key.GetFirstComponentWords(out.data(), 63));
}

// Each coordinate has a 17-word slot, which puts the four lists at words 5, 22, 39 and 56 and ends
// them before word 73. The second group therefore does not start where it does for RSA.
TEST(EncryptKey, EcdsaGroupsAtTheirWordOffsets)
{
    const CEncryptKey key = Enck(6, 521, 0x33000000, 0x44000000);
    const TimKeyRecord r = key.ToTimKeyRecord();
    EXPECT_EQ(r.Words[4], 0x80000006u);
    for (unsigned i = 0; i < 17; ++i)
    {
        ASSERT_EQ(r.Words[5 + i], 0x33000000u + i) << "first X " << i;
        ASSERT_EQ(r.Words[22 + i], 0x33000000u + 17 + i) << "first Y " << i;
        ASSERT_EQ(r.Words[39 + i], 0x44000000u + i) << "second X " << i;
        ASSERT_EQ(r.Words[56 + i], 0x44000000u + 17 + i) << "second Y " << i;
    }
    for (unsigned i = 73; i < 149; ++i)
        ASSERT_EQ(r.Words[i], 0u) << i;

    // The count passed to the getter is per coordinate, but it writes X and Y one after the other,
    // so the buffer needs twice that: 34 words for a count of 17.
    std::vector<uint32_t> out(34);
    EXPECT_TRUE(key.GetFirstComponentWords(out.data(), 17));
    EXPECT_EQ(out, Sequence(34, 0x33000000));
}

TEST(EncryptKey, SetWordsIntoUnsizedListsChangesNothing)
{
    CEncryptKey key;
    key.SetEncryptAlgorithmId(5);
    key.SetKeySize(256);
    // Eighteen words are enough for two coordinates of nine, so the oversized call below has valid
    // data behind it and fails only on the list length.
    const std::vector<uint32_t> words = Sequence(18, 1);
    key.SetFirstComponentWords(words.data(), 9);   // 9 > 8 entries
    EXPECT_EQ(key.m_EcdsaFirstXList, ZeroWords(8));
    EXPECT_EQ(key.m_EcdsaFirstYList, ZeroWords(8));

    // X fits but Y was cut short: Y is left alone.
    key.m_EcdsaSecondYList = ZeroWords(7);
    // The coordinates are handled one after the other. X takes words 1 to 8 and keeps them
    // although Y, which would have taken 9 to 16, has one entry too few.
    key.SetSecondComponentWords(words.data(), 8);
    EXPECT_EQ(key.m_EcdsaSecondXList, DistinctWords(8, 1));
    EXPECT_EQ(key.m_EcdsaSecondYList, ZeroWords(7));
}

// The flag decides whether the groups are written: without it the record holds its five identifier
// words and nothing else, although the lists in memory are full.
TEST(EncryptKey, WithoutTheEncryptedFlagOnlyIdentifiersTravel)
{
    CEncryptKey key = Enck(3, 1024, 0x55000000, 0x66000000);
    key.SetEncryptAlgorithmId(3);   // clears the flag
    const TimKeyRecord r = key.ToTimKeyRecord();
    EXPECT_EQ(r.Words[4], 3u);
    EXPECT_EQ(r.Words[2], 1024u);
    for (unsigned i = 5; i < 149; ++i)
        ASSERT_EQ(r.Words[i], 0u) << i;

    CEncryptKey loaded;
    // Loading succeeds without component words. The lists are still sized from the record, 1024 /
    // 32 = 32 entries, so a caller cannot tell from their length that no key arrived.
    EXPECT_TRUE(loaded.FromTimKeyRecord(r));
    EXPECT_FALSE(loaded.IsEncrypted());
    EXPECT_EQ(loaded.KeyId(), "ENCK");
    EXPECT_EQ(loaded.KeySize(), 1024u);
    EXPECT_EQ(loaded.m_RsaFirstList, ZeroWords(32)) << "sized, nothing loaded";
}

TEST(EncryptKey, FreshKeyLoadsAWholeRecordByteIdentical)
{
    for (int32_t algorithm : {1, 3, 5, 6})
    {
        // Picks a size the algorithm can hold: 256 bits for id 5, 521 for id 6 and 2048 for the
        // two RSA ids.
        const uint32_t bits = IsEcdsaAlgorithmId(algorithm) ? (algorithm == 5 ? 256u : 521u) : 2048u;
        const CEncryptKey src = Enck(algorithm, bits, 0x77000000, 0x88000000);
        const TimKeyRecord r = src.ToTimKeyRecord();
        // No list is prepared here. Loading takes the algorithm and size from the record and
        // allocates the lists before it fills them.
        CEncryptKey fresh;
        ASSERT_TRUE(fresh.FromTimKeyRecord(r)) << algorithm;
        EXPECT_TRUE(fresh.IsEncrypted());
        EXPECT_EQ(fresh.KeyId(), "ENCK");
        EXPECT_EQ(fresh.KeyIdTag(), "0x454E434B");
        EXPECT_EQ(fresh.HashAlgorithmName(), "SHA-256");
        EXPECT_TRUE(fresh.ToTimKeyRecord() == r) << algorithm;
    }
}

// The size comes from the record, so it must be checked before it is used to allocate anything.
TEST(EncryptKey, OversizedKeysAreRefusedBeforeTheySizeAnything)
{
    struct Case
    {
        uint32_t algorithm;
        uint32_t bits;
    };
    // 544 bits still round to 17 words but exceed the 521-bit limit. 0xFFFFFFFF bits would ask for
    // 134217728 entries per list if sizing came before the check.
    for (const Case& c : {Case{0x80000003u, 4096u}, Case{0x80000006u, 544u}, Case{0x80000001u, 0xFFFFFFFFu}})
    {
        TimKeyRecord r;
        r.Words[0] = 0x454E434B;
        r.Words[1] = 32;
        r.Words[2] = c.bits;
        r.Words[4] = c.algorithm;
        // Fills the component area with non-zero words, so the record looks as if it carried a
        // key.
        for (unsigned i = 5; i < 149; ++i)
            r.Words[i] = 0x5A5A5A5A;
        CEncryptKey key;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(key.FromTimKeyRecord(r)) << c.bits;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(std::to_string(c.bits)), std::string::npos) << out;
        // Size, id and lists are as in a new key: a refused record leaves no trace, unlike a load
        // that fails halfway.
        EXPECT_EQ(key.KeySize(), 0u);
        EXPECT_EQ(key.KeyId(), "");
        EXPECT_TRUE(key.m_RsaFirstList.empty());
        EXPECT_TRUE(key.m_EcdsaFirstXList.empty());
    }

    // Sized directly, an oversized key is refused too: no list grows and no record overruns.
    CEncryptKey key;
    // The id carries bit 31 so that the key counts as encrypted; without it the record written
    // further down would be empty for another reason.
    key.SetEncryptAlgorithmId(static_cast<int32_t>(0x80000003u));
    testing::internal::CaptureStdout();
    key.SetKeySize(4096);
    key.SetPublicKeySize(4096);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("4096"), std::string::npos) << out;
    EXPECT_EQ(key.KeySize(), 0u);
    EXPECT_TRUE(key.m_RsaFirstList.empty());

    key.m_KeySize = 4096;   // forced past the setters
    // 128 entries match the forced 4096 bits, so only the writer's own size check can stop them.
    // Two such groups from word 5 on would need 256 words in a record of 149.
    key.m_RsaFirstList = DistinctWords(128, 1);
    key.m_RsaSecondList = DistinctWords(128, 1);
    testing::internal::CaptureStdout();
    const TimKeyRecord r = key.ToTimKeyRecord();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.Words[4], 0x80000003u);
    for (unsigned i = 5; i < 149; ++i)
        ASSERT_EQ(r.Words[i], 0u) << i;
}

// This key type has no signature record, private key slot or A and B slots. The inherited calls
// return false or an empty record and leave the key alone.
TEST(EncryptKey, SignatureRecordAndKeyWordSlotsAreUnused)
{
    CEncryptKey key = Enck(3, 1024, 1, 2);
    DsaRecord d;
    d.Words[0] = 3;
    d.Words[2] = 2048;
    // Lowered first so that the final check proves that neither the refused calls nor
    // ZeroPrivateKey raise the flag.
    key.SetChanged(false);
    EXPECT_FALSE(key.FromDsaRecord(d));
    EXPECT_EQ(key.KeySize(), 1024u);
    EXPECT_TRUE(key.ToDsaRecord() == DsaRecord());
    uint32_t words[32] = {};
    EXPECT_FALSE(key.SetPrivateKeyWords(words, 1));
    EXPECT_FALSE(key.GetPrivateKeyWords(words, 32));
    EXPECT_FALSE(key.SetKeyWordsA(words, 1));
    EXPECT_FALSE(key.GetKeyWordsA(words, 32));
    EXPECT_FALSE(key.SetKeyWordsB(words, 1));
    EXPECT_FALSE(key.GetKeyWordsB(words, 32));
    key.ZeroPrivateKey();
    EXPECT_FALSE(key.IsChanged());
}

TEST(EncryptKey, CopiesCarryAllSixLists)
{
    CEncryptKey src = Enck(6, 521, 0x10, 0x20);
    // Puts words in an RSA list of an ECDSA key. The record does not show that list, so it is
    // compared directly to prove that copying covers the lists not in use.
    src.m_RsaFirstList = DistinctWords(3, 9);
    std::unique_ptr<CKey> clone(src.Clone());
    CEncryptKey* enc = dynamic_cast<CEncryptKey*>(clone.get());
    ASSERT_NE(enc, nullptr);
    EXPECT_TRUE(enc->IsEncrypted());
    EXPECT_EQ(enc->m_RsaFirstList, src.m_RsaFirstList);
    EXPECT_EQ(enc->m_EcdsaSecondYList, src.m_EcdsaSecondYList);
    EXPECT_TRUE(enc->ToTimKeyRecord() == src.ToTimKeyRecord());

    CEncryptKey assigned;
    // Forty entries are more than the source has, so leftovers would show if assignment did not
    // replace the list.
    assigned.m_EcdsaFirstXList = DistinctWords(40, 1);
    assigned = src;
    EXPECT_EQ(assigned.m_EcdsaFirstXList, src.m_EcdsaFirstXList);
    EXPECT_TRUE(assigned.ToTimKeyRecord() == src.ToTimKeyRecord());
    // Empties both families, whichever algorithm is set, and the lists have to be sized again
    // before words can be stored.
    assigned.ClearComponents();
    EXPECT_TRUE(assigned.m_EcdsaFirstXList.empty());
    EXPECT_TRUE(assigned.m_RsaFirstList.empty());
}

} // namespace
