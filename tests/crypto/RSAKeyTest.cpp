/*
 * Checks RSA keys against the two binary records, with Rsa2048() as the filled source key. Writing
 * puts the exponent before the modulus, while loading fills the modulus first, into lists the
 * caller has already sized. The key size is stored apart from the lists, so the two can disagree,
 * and several tests show what then happens to the records. The remaining tests cover the size
 * limit, the word slots, zeroing, copying and the text form.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "KeyTestSupport.h"
#include "RSAKey.h"

namespace
{

// Exponent and modulus have the same length, so different bases are what reveals the two being
// swapped.
const uint32_t kExpBase = 0x10000001;
const uint32_t kModBase = 0x20000001;

// A 2048-bit key whose exponent and modulus words are all different.
CRSAKey Rsa2048()
{
    CRSAKey key;
    std::string id = "JTAG";
    key.SetKeyIdText(id);
    key.SetHashAlgorithmId(32);
    key.SetKeySize(2048);
    // The lists are assigned by hand because SetKeySize allocates none for this key type. Each has
    // 2048 / 32 = 64 words, the most a record can hold.
    key.m_PublicKeyExponentList = DistinctWords(64, kExpBase);
    key.m_RsaSystemModulusList = DistinctWords(64, kModBase);
    key.m_RsaPrivateKeyList = DistinctWords(64, 0x30000001);
    return key;
}

TEST(RSAKey, NewKeyDefaults)
{
    CRSAKey key;
    EXPECT_EQ(key.EncryptAlgorithmName(), "PKCS1_v1_5_Ippcp");
    EXPECT_EQ(key.EncryptAlgorithmId(), 3u);
    EXPECT_EQ(key.KeySize(), 1024u);
    EXPECT_EQ(key.PublicKeySize(), 1024u);
    EXPECT_EQ(key.HashAlgorithmName(), "SHA-160");
    EXPECT_FALSE(key.IsEncrypted());
    EXPECT_FALSE(key.IsChanged());
    // A new key claims 1024 bits but has no words, so its size says nothing about whether a key is
    // present.
    EXPECT_TRUE(key.m_PublicKeyExponentList.empty());
    EXPECT_TRUE(key.m_RsaSystemModulusList.empty());
    EXPECT_TRUE(key.m_RsaPrivateKeyList.empty());
}

TEST(RSAKey, KeySizeAlsoSetsThePublicKeySizeAndSizesNoList)
{
    CRSAKey key;
    key.SetKeySize(2048);
    EXPECT_EQ(key.KeySize(), 2048u);
    EXPECT_EQ(key.PublicKeySize(), 2048u);
    EXPECT_TRUE(key.m_RsaSystemModulusList.empty());
    // The link works in one direction: the key size sets both values, while the public key size
    // changes only itself.
    key.SetPublicKeySize(32);
    EXPECT_EQ(key.PublicKeySize(), 32u);
    EXPECT_EQ(key.KeySize(), 2048u);
}

// The exponent fills words 5 to 68 and the modulus words 69 to 132, so a 2048-bit key uses the
// component area completely.
TEST(RSAKey, TimKeyRecordOf2048BitKeyAtItsWordOffsets)
{
    CRSAKey key = Rsa2048();
    key.SetEncryptAlgorithmId(static_cast<int32_t>(0x80000003u));
    const TimKeyRecord r = key.ToTimKeyRecord();
    EXPECT_EQ(r.Words[0], 0x4A544147u);
    EXPECT_EQ(r.Words[1], 32u);
    EXPECT_EQ(r.Words[2], 2048u);
    EXPECT_EQ(r.Words[3], 2048u);
    EXPECT_EQ(r.Words[4], 0x80000003u);
    for (unsigned i = 0; i < 64; ++i)
    {
        ASSERT_EQ(r.Words[5 + i], kExpBase + i) << i;
        ASSERT_EQ(r.Words[69 + i], kModBase + i) << i;
    }
    for (unsigned i = 133; i < 149; ++i)
        ASSERT_EQ(r.Words[i], 0u) << "key hash word " << i;

    // The same words as raw little-endian bytes.
    unsigned char bytes[596];
    // Copying the record to bytes checks the layout itself. Word 5 starts at byte 5 * 4 = 20, so
    // 0x10000001 shows 0x01 there and 0x10 at byte 23; word 69 starts at byte 276.
    std::memcpy(bytes, &r, sizeof(bytes));
    EXPECT_EQ(bytes[16], 0x03);
    EXPECT_EQ(bytes[19], 0x80);
    EXPECT_EQ(bytes[20], 0x01);
    EXPECT_EQ(bytes[23], 0x10);
    EXPECT_EQ(bytes[276], 0x01);
    EXPECT_EQ(bytes[279], 0x20);

    // Setting the id without bit 31 clears the flag again, and word 4 follows.
    key.SetEncryptAlgorithmId(3);
    EXPECT_EQ(key.ToTimKeyRecord().Words[4], 3u);
}

// A list that is longer than the key size allows is left out completely and not cut, since the low
// half of a modulus would look like a valid smaller key. The header still reports 1024 bits.
TEST(RSAKey, ListLongerThanTheKeySizeLeavesItsComponentZero)
{
    CRSAKey key = Rsa2048();
    key.SetKeySize(1024);   // lists hold 64 > 32 words
    const TimKeyRecord r = key.ToTimKeyRecord();
    EXPECT_EQ(r.Words[2], 1024u);
    for (unsigned i = 5; i < 149; ++i)
        ASSERT_EQ(r.Words[i], 0u) << i;
    const DsaRecord d = key.ToDsaRecord();
    for (unsigned i = 3; i < 203; ++i)
        ASSERT_EQ(d.Words[i], 0u) << i;
}

TEST(RSAKey, DsaRecordOf2048BitKeyAtItsWordOffsets)
{
    CRSAKey key = Rsa2048();
    key.SetEncryptAlgorithmId(static_cast<int32_t>(0x80000003u));
    const DsaRecord r = key.ToDsaRecord();
    EXPECT_EQ(r.Words[0], 3u) << "bit 31 never set in the signature record";
    EXPECT_EQ(r.Words[1], 32u);
    EXPECT_EQ(r.Words[2], 2048u);
    // Words 3 to 10 lie between the three identifiers and the exponent at word 11, and are not
    // filled from the key.
    for (unsigned i = 3; i <= 10; ++i)
        ASSERT_EQ(r.Words[i], 0u) << i;
    // Exponent, modulus and signature space are 64 words each, at 11, 75 and 139, and end exactly
    // at word 203.
    for (unsigned i = 0; i < 64; ++i)
    {
        ASSERT_EQ(r.Words[11 + i], kExpBase + i) << i;
        ASSERT_EQ(r.Words[75 + i], kModBase + i) << i;
        ASSERT_EQ(r.Words[139 + i], 0u) << "signature space stays free " << i;
    }
}

TEST(RSAKey, RecordsRoundTripByteIdentical)
{
    const CRSAKey src = Rsa2048();
    const TimKeyRecord tim = src.ToTimKeyRecord();
    const DsaRecord dsa = src.ToDsaRecord();

    CRSAKey target;
    // Both lists get their 64 entries first; without them the load returns false.
    target.m_PublicKeyExponentList = ZeroWords(64);
    target.m_RsaSystemModulusList = ZeroWords(64);
    ASSERT_TRUE(target.FromTimKeyRecord(tim));
    EXPECT_EQ(target.KeyId(), "JTAG");
    EXPECT_EQ(target.HashAlgorithmName(), "SHA-256");
    EXPECT_TRUE(target.ToTimKeyRecord() == tim);
    EXPECT_EQ(target.m_PublicKeyExponentList, src.m_PublicKeyExponentList);
    EXPECT_EQ(target.m_RsaSystemModulusList, src.m_RsaSystemModulusList);
    // The private list is neither filled nor sized by a load, so a key restored from a record can
    // hold public parts only.
    EXPECT_TRUE(target.m_RsaPrivateKeyList.empty()) << "records never carry the private key";

    CRSAKey fromDsa;
    fromDsa.m_PublicKeyExponentList = ZeroWords(64);
    fromDsa.m_RsaSystemModulusList = ZeroWords(64);
    ASSERT_TRUE(fromDsa.FromDsaRecord(dsa));
    EXPECT_TRUE(fromDsa.ToDsaRecord() == dsa);
}

// The identifiers are stored before the components are loaded, so false can leave a key with the
// new algorithm, hash and size but no words.
TEST(RSAKey, LoadsIntoEmptyListsFailAfterSettingTheIdentifiers)
{
    DsaRecord dsa;
    dsa.Words[0] = 1;
    dsa.Words[1] = 64;
    dsa.Words[2] = 2048;
    CRSAKey key;
    EXPECT_FALSE(key.FromDsaRecord(dsa));
    EXPECT_EQ(key.EncryptAlgorithmId(), 1u);
    EXPECT_EQ(key.HashAlgorithmId(), 64u);
    EXPECT_EQ(key.KeySize(), 2048u);
    EXPECT_EQ(key.PublicKeySize(), 2048u);

    DsaRecord empty;
    empty.Words[0] = 3;
    empty.Words[1] = 20;
    CRSAKey key0;
    // A size of 0 needs no words, so the empty lists are long enough and the load succeeds. The
    // return value alone does not prove that a key was loaded.
    EXPECT_TRUE(key0.FromDsaRecord(empty));
    EXPECT_EQ(key0.KeySize(), 0u);
}

// The modulus is loaded first and the load stops at the first component that fails. With 64 and 63
// entries the modulus is replaced and the exponent is not.
TEST(RSAKey, ModulusLoadsBeforeTheExponent)
{
    const TimKeyRecord tim = Rsa2048().ToTimKeyRecord();
    CRSAKey key;
    key.m_RsaSystemModulusList = ZeroWords(64);
    key.m_PublicKeyExponentList = ZeroWords(63);
    EXPECT_FALSE(key.FromTimKeyRecord(tim));
    EXPECT_EQ(key.m_RsaSystemModulusList, DistinctWords(64, kModBase));
    EXPECT_EQ(key.m_PublicKeyExponentList, ZeroWords(63));

    CRSAKey noModulus;
    noModulus.m_PublicKeyExponentList = ZeroWords(64);
    // With no room for the modulus the exponent is not attempted, although its list would fit. The
    // key id has been taken over by then.
    EXPECT_FALSE(noModulus.FromTimKeyRecord(tim));
    EXPECT_EQ(noModulus.m_PublicKeyExponentList, ZeroWords(64)) << "exponent untouched after the modulus failed";
    EXPECT_EQ(noModulus.KeyId(), "JTAG");
}

// An oversized record is refused before its identifiers are read into the key, unlike a load that
// fails on a short list.
TEST(RSAKey, KeysAbove2048BitsAreRefusedWithoutOverrun)
{
    TimKeyRecord tim;
    tim.Words[0] = 0x4A544147;
    tim.Words[1] = 32;
    tim.Words[2] = 4096;
    tim.Words[4] = 3;
    for (unsigned i = 5; i < 149; ++i)
        tim.Words[i] = 0xA5A5A5A5;
    CRSAKey key;
    // 4096 / 32 = 128 entries match the record's size, so a refusal cannot be blamed on the lists.
    // Accepting it would mean reading the modulus from word 69 up to word 196, past the end of a
    // 149-word record.
    key.m_RsaSystemModulusList = ZeroWords(128);
    key.m_PublicKeyExponentList = ZeroWords(128);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(key.FromTimKeyRecord(tim));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("4096"), std::string::npos) << out;
    EXPECT_EQ(key.KeySize(), 1024u) << "nothing is taken from a refused record";
    EXPECT_EQ(key.m_RsaSystemModulusList, ZeroWords(128));

    DsaRecord dsa;
    dsa.Words[0] = 3;
    dsa.Words[2] = 4096;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(key.FromDsaRecord(dsa));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("4096"), std::string::npos) << out;

    // A 4096-bit key built in memory writes its identifiers but no component.
    CRSAKey big;
    // The setter stores 4096 without complaint, so the record writers have to check the size
    // themselves.
    big.SetKeySize(4096);
    big.m_RsaSystemModulusList = DistinctWords(128, kModBase);
    big.m_PublicKeyExponentList = DistinctWords(128, kExpBase);
    testing::internal::CaptureStdout();
    const TimKeyRecord r = big.ToTimKeyRecord();
    const DsaRecord d = big.ToDsaRecord();
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("4096"), std::string::npos) << out;
    // The header still names the real size. A reader must therefore expect a record with a size
    // but zero components.
    EXPECT_EQ(r.Words[2], 4096u);
    for (unsigned i = 5; i < 149; ++i)
        ASSERT_EQ(r.Words[i], 0u) << i;
    for (unsigned i = 3; i < 203; ++i)
        ASSERT_EQ(d.Words[i], 0u) << i;
}

// Slot A is the modulus and slot B the exponent. Setting needs a list with at least as many
// entries as words given; getting needs a buffer at least as long as the list.
TEST(RSAKey, WordSlotsFollowTheSetAndGetRules)
{
    CRSAKey key;
    const uint32_t words[3] = {1, 2, 3};
    uint32_t out[3] = {0, 0, 0};
    EXPECT_FALSE(key.SetKeyWordsA(words, 3)) << "the list must be sized first";
    // An empty list fits into a buffer of any length, so the call succeeds and true does not mean
    // that words were delivered.
    EXPECT_TRUE(key.GetKeyWordsA(out, 3)) << "an empty list reads as nothing";

    key.m_RsaSystemModulusList = ZeroWords(4);
    key.m_PublicKeyExponentList = ZeroWords(3);
    key.m_RsaPrivateKeyList = ZeroWords(3);
    // Three words go into the four entries from the least significant end, and the list keeps its
    // length with a zero at the top.
    EXPECT_TRUE(key.SetKeyWordsA(words, 3));
    EXPECT_EQ(key.m_RsaSystemModulusList, (t_stringList{"0x00000001", "0x00000002", "0x00000003", "0x00000000"}));
    // The getter compares the whole list with the buffer, so it fails even though the fourth entry
    // is zero.
    EXPECT_FALSE(key.GetKeyWordsA(out, 3)) << "four entries do not fit three words";
    EXPECT_TRUE(key.SetKeyWordsB(words, 3));
    EXPECT_TRUE(key.GetKeyWordsB(out, 3));
    EXPECT_EQ(out[2], 3u);
    const uint32_t priv[3] = {7, 8, 9};
    EXPECT_TRUE(key.SetPrivateKeyWords(priv, 3));
    EXPECT_TRUE(key.GetPrivateKeyWords(out, 3));
    EXPECT_EQ(out[0], 7u);
}

// The changed flag is raised by the call itself and not by a difference in the words, so zeroing a
// key without a private part marks it as changed too.
TEST(RSAKey, ZeroingRaisesChangedEvenOnEmptyLists)
{
    CRSAKey empty;
    empty.ZeroPrivateKey();
    EXPECT_TRUE(empty.IsChanged());

    CRSAKey key = Rsa2048();
    key.SetChanged(false);
    key.ZeroPrivateKey();
    EXPECT_TRUE(key.IsChanged());
    EXPECT_EQ(key.m_RsaPrivateKeyList, ZeroWords(64));
    // Each zeroing call touches its own list; wiping the private key leaves the public parts
    // usable.
    EXPECT_EQ(key.m_RsaSystemModulusList, DistinctWords(64, kModBase));
    key.ZeroModulus();
    EXPECT_EQ(key.m_RsaSystemModulusList, ZeroWords(64));
    key.ZeroPublicKeyExponent();
    EXPECT_EQ(key.m_PublicKeyExponentList, ZeroWords(64));
}

TEST(RSAKey, CloneAndAssignmentAreDeepCopies)
{
    const CRSAKey src = Rsa2048();
    std::unique_ptr<CKey> clone(src.Clone());
    // The cast proves that cloning through the base class gives a real RSA key, whose lists can
    // then be compared.
    CRSAKey* rsa = dynamic_cast<CRSAKey*>(clone.get());
    ASSERT_NE(rsa, nullptr);
    EXPECT_TRUE(clone->ToTimKeyRecord() == src.ToTimKeyRecord());
    EXPECT_EQ(rsa->m_RsaPrivateKeyList, src.m_RsaPrivateKeyList);
    EXPECT_EQ(rsa->IsChanged(), src.IsChanged());
    // Changing the clone and looking at the source shows that the lists are not shared.
    rsa->m_RsaSystemModulusList.front() = "0xFFFFFFFF";
    EXPECT_EQ(src.m_RsaSystemModulusList.front(), CTimLib::FormatHex32(kModBase));

    CRSAKey assigned;
    assigned.m_RsaPrivateKeyList = DistinctWords(5, 9);
    assigned = src;
    EXPECT_EQ(assigned.m_RsaPrivateKeyList, src.m_RsaPrivateKeyList) << "old lists are replaced, not appended to";
    EXPECT_EQ(assigned.KeyId(), "JTAG");
    EXPECT_EQ(assigned.KeySize(), 2048u);
    CRSAKey& self = assigned;
    // Assigns the key to itself through a reference. An assignment that emptied its lists before
    // copying would leave no entries here instead of 64.
    assigned = self;
    EXPECT_EQ(assigned.m_RsaPrivateKeyList.size(), 64u);

    assigned.ClearComponents();
    EXPECT_TRUE(assigned.m_RsaPrivateKeyList.empty());
    EXPECT_TRUE(assigned.m_RsaSystemModulusList.empty());
    EXPECT_TRUE(assigned.m_PublicKeyExponentList.empty());
}

// Words are separated by a space, and a line ends after the fourth word or the last one. Five
// words therefore give one full line and one with a single word, both closed by a line break.
TEST(RSAKey, TextFormsPutFourWordsToALine)
{
    CRSAKey key;
    key.m_PublicKeyExponentList = DistinctWords(5, 1);
    const std::string& text = key.PublicKeyExponentText();
    EXPECT_EQ(text, "0x00000001 0x00000002 0x00000003 0x00000004\n0x00000005\n");
    // The returned text has the same content as the key's own member, so calling the function also
    // brings that member up to date.
    EXPECT_EQ(key.m_sPublicKeyExponent, text);
    // Read through a const reference, a key without modulus words gives empty text, with no line
    // break.
    EXPECT_EQ(static_cast<const CRSAKey&>(key).RsaSystemModulusText(), "");
}

} // namespace
