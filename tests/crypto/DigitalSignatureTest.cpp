/*
 * Exercises a signature block, which couples one RSA or ECDSA key with the signature words
 * belonging to it. The two helpers build filled blocks, and the tests pass them through the word
 * setters and getters, the fixed-layout DsaRecord and the text writer. The key's algorithm id and
 * size decide which lists are used and where they land in the record, so key and size have to be
 * set up before signature words go in. The remaining tests cover the changed flag, independent
 * copies, blocks without a key, and the file permissions for text that contains a private key.
 */
#include "DigitalSignature.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ECCKey.h"
#include "support/FoundationTestSupport.h"
#include "RSAKey.h"

namespace
{

// Consecutive values make every entry unique and the base marks its list, so a shifted or swapped
// word shows at once in a record. Words(0x0C000000, 17) runs from 0x0C000000 to 0x0C000010.
t_stringList Words(uint32_t base, uint32_t count)
{
    t_stringList list;
    for (uint32_t i = 0; i < count; ++i)
        list.push_back(CTimLib::FormatHex32(base + i));
    return list;
}

// A block with an RSA key of `bits` whose lists hold `bits / 32` words.
CDigitalSignature RsaBlock(uint32_t bits)
{
    CDigitalSignature ds;
    // A new block already has an RSA key, so it is filled in place. The check below is an EXPECT
    // because googletest's fatal assertions can't be used in a function that returns a value.
    CRSAKey* key = dynamic_cast<CRSAKey*>(ds.Key());
    EXPECT_NE(key, nullptr);
    // This sizes the signature list too: 2048 bits give 64 zero entries. The key's own lists are
    // filled separately below, and FromDsaRecord needs them to have the right length.
    ds.SetKeySize(bits);
    key->PublicKeyExponentList() = Words(0xE0000000, bits / 32);
    key->RsaSystemModulusList() = Words(0xA0000000, bits / 32);
    return ds;
}

// A block with an ECDSA key of `bits` and filled coordinates.
CDigitalSignature EcdsaBlock(uint32_t bits)
{
    CDigitalSignature ds;
    CECCKey* key = new CECCKey;
    // The algorithm is chosen before SetKeySize is called, which then creates the R and S lists
    // and leaves the RSA list empty.
    key->SetEncryptAlgorithmId(bits > 256 ? ALG_ECDSA_521 : ALG_ECDSA_256);
    ds.SetKey(key);
    ds.SetKeySize(bits);
    // Rounds up to whole words: (521 + 31) / 32 is 17, and 256 bits give 8. Plain division would
    // lose the top 9 bits of a P-521 coordinate.
    const uint32_t n = (bits + 31) / 32;
    key->ECDSAPublicKeyCompXList() = Words(0x0C000000, n);
    key->ECDSAPublicKeyCompYList() = Words(0x0D000000, n);
    return ds;
}

}  // namespace

TEST(DigitalSignatureTest, NewBlockAndRsaSizing)
{
    CDigitalSignature ds;
    ASSERT_NE(ds.Key(), nullptr);
    // A new block reports 1024 bits, yet its signature list is empty, as checked below: the list
    // is created by SetKeySize, not by the default size.
    EXPECT_EQ(ds.KeySizeInBits(), 1024u);
    EXPECT_FALSE(ds.IsChanged());
    EXPECT_EQ(ds.Key()->EncryptAlgorithmId(), 3u);
    EXPECT_FALSE(ds.IsEcdsa());
    EXPECT_TRUE(ds.RsaSignatureList().empty());

    ds.SetKeySize(2048);
    EXPECT_EQ(ds.RsaSignatureList(), t_stringList(64, "0x00000000"));
    EXPECT_TRUE(ds.SignatureRList().empty());
    EXPECT_EQ(ds.Key()->KeySize(), 2048u);
    EXPECT_EQ(ds.Key()->PublicKeySize(), 2048u);
    EXPECT_TRUE(ds.IsChanged());

    // SetChanged(false) clears the key's flag too.
    ds.Key()->SetChanged(true);
    ds.SetChanged(false);
    EXPECT_FALSE(ds.Key()->IsChanged());
    EXPECT_FALSE(ds.IsChanged());
    // The block's own flag is clear at this point, so IsChanged has to look at the key as well.
    ds.Key()->SetChanged(true);
    EXPECT_TRUE(ds.IsChanged());
}

TEST(DigitalSignatureTest, RsaRecordLayoutAndRoundTrip)
{
    CDigitalSignature ds = RsaBlock(2048);
    ds.Key()->SetHashAlgorithmId(32);
    std::vector<uint32_t> sig(64);
    for (uint32_t i = 0; i < 64; ++i)
        sig[i] = 0x51000000 + i;
    // Despite its name this stores the signature: the same words come back from GetSignatureWords
    // and sit in the signature part of the record.
    ASSERT_TRUE(ds.SetPublicKeyWords(sig.data(), 64));

    const DsaRecord rec = ds.ToDsaRecord();
    // The record starts with the algorithm id, the hash id and the key size in bits; words 3 to 10
    // stay zero and the lists begin at word 11.
    EXPECT_EQ(rec.Words[0], 3u);
    EXPECT_EQ(rec.Words[1], 32u);
    EXPECT_EQ(rec.Words[2], 2048u);
    for (uint32_t w = 3; w <= 10; ++w)
        EXPECT_EQ(rec.Words[w], 0u) << w;
    for (uint32_t i = 0; i < 64; ++i)
    {
        // Three lists of 64 words follow one another: exponent at 11, modulus at 75, signature at
        // 139, ending before word 203.
        EXPECT_EQ(rec.Words[11 + i], 0xE0000000 + i);
        EXPECT_EQ(rec.Words[75 + i], 0xA0000000 + i);
        EXPECT_EQ(rec.Words[139 + i], 0x51000000 + i);
    }

    std::vector<uint32_t> back(64, 0);
    ASSERT_TRUE(ds.GetSignatureWords(back.data(), 64));
    EXPECT_EQ(back, sig);
    EXPECT_FALSE(ds.GetSignatureWords(back.data(), 63));  // list longer than the capacity

    // A block whose key lists are sized takes the record back whole.
    CDigitalSignature other = RsaBlock(2048);
    // The lists of the receiving block are already sized for 2048 bits. A block with empty key
    // lists would refuse the record, as RecordIntoBlockWithoutKey shows.
    ASSERT_TRUE(other.FromDsaRecord(rec));
    EXPECT_EQ(other.RsaSignatureList(), ds.RsaSignatureList());
    EXPECT_EQ(other.Key()->HashAlgorithmId(), 32u);
    EXPECT_TRUE(other.ToDsaRecord() == rec);
}

TEST(DigitalSignatureTest, EcdsaP521WordsAndRecord)
{
    CDigitalSignature ds = EcdsaBlock(521);
    ASSERT_TRUE(ds.IsEcdsa());
    EXPECT_EQ(ds.SignatureRList().size(), 17u);
    EXPECT_EQ(ds.SignatureSList().size(), 17u);
    EXPECT_TRUE(ds.RsaSignatureList().empty());

    std::vector<uint32_t> rs(34);
    // R and S get different bases while the index runs on, so S starts with 0x75000000 + 17 =
    // 0x75000011, the value expected below.
    for (uint32_t i = 0; i < 34; ++i)
        rs[i] = (i < 17 ? 0x7A000000 : 0x75000000) + i;
    // For ECDSA the count is per half: 17 means that 34 words are read, R first and then S.
    ASSERT_TRUE(ds.SetSignatureWords(rs.data(), 17));
    EXPECT_EQ(ds.SignatureRList().front(), "0x7A000000");
    EXPECT_EQ(ds.SignatureSList().front(), "0x75000011");

    std::vector<uint32_t> back(34, 0);
    // Here the getter with the public key name returns R and S, again 17 words each, so the buffer
    // must hold 34.
    ASSERT_TRUE(ds.GetPublicKeyWords(back.data(), 17));
    EXPECT_EQ(back, rs);

    const DsaRecord rec = ds.ToDsaRecord();
    EXPECT_EQ(rec.Words[0], 6u);
    EXPECT_EQ(rec.Words[2], 521u);
    for (uint32_t i = 0; i < 17; ++i)
    {
        // With 17 words per list the parts move together: X at 11, Y at 28, R at 45 and S at 62.
        // The positions depend on the key size, and the rest from word 79 on stays zero.
        EXPECT_EQ(rec.Words[11 + i], 0x0C000000 + i);
        EXPECT_EQ(rec.Words[28 + i], 0x0D000000 + i);
        EXPECT_EQ(rec.Words[45 + i], rs[i]);
        EXPECT_EQ(rec.Words[62 + i], rs[17 + i]);
    }
    for (uint32_t w = 79; w < 203; ++w)
        EXPECT_EQ(rec.Words[w], 0u) << w;

    CDigitalSignature other = EcdsaBlock(521);
    ASSERT_TRUE(other.FromDsaRecord(rec));
    EXPECT_EQ(other.SignatureRList(), ds.SignatureRList());
    EXPECT_EQ(other.SignatureSList(), ds.SignatureSList());
}

TEST(DigitalSignatureTest, OversizedListsLeaveTheirSpaceZero)
{
    // A 2048-bit key described as 1024 bits: 64-entry lists do not fit 32 words.
    CDigitalSignature ds = RsaBlock(2048);
    std::vector<uint32_t> sig(64, 0x12345678);
    ASSERT_TRUE(ds.SetPublicKeyWords(sig.data(), 64));
    // Changes the size on the key alone, so the block's lists keep their 64 entries while the
    // record now has room for 1024 / 32 = 32 words each.
    ds.Key()->SetKeySize(1024);
    const DsaRecord rec = ds.ToDsaRecord();
    EXPECT_EQ(rec.Words[2], 1024u);
    for (uint32_t w = 11; w < 203; ++w)
        EXPECT_EQ(rec.Words[w], 0u) << w;
}

TEST(DigitalSignatureTest, RecordIntoBlockWithoutKey)
{
    struct Case
    {
        uint32_t id;
        uint32_t bits;
        bool ecc;
        bool result;
    } cases[] = {
        {3, 2048, false, false},  // the new key's lists are empty: it refuses the record
        {5, 256, true, false},
        {6, 521, true, false},
        {1, 0, false, true},  // nothing to load
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        CDigitalSignature ds;
        // Without a key the block has to create one, and the id in word 0 decides its kind: 5 and
        // 6 give an ECC key, 3 and 1 do not.
        ds.Reset();
        DsaRecord rec;
        rec.Words[0] = c.id;
        rec.Words[1] = 64;
        rec.Words[2] = c.bits;
        EXPECT_EQ(ds.FromDsaRecord(rec), c.result);
        ASSERT_NE(ds.Key(), nullptr);
        EXPECT_EQ(dynamic_cast<CECCKey*>(ds.Key()) != nullptr, c.ecc);
        // Even a refused record leaves its mark: the new key stays in the block with the id and
        // size taken from the record. A false result doesn't mean that the block is unchanged.
        EXPECT_EQ(ds.Key()->EncryptAlgorithmId(), c.id);
        EXPECT_EQ(ds.Key()->KeySize(), c.bits);
        EXPECT_TRUE(ds.RsaSignatureList().empty());
        EXPECT_TRUE(ds.SignatureRList().empty());
    }
}

TEST(DigitalSignatureTest, RecordWithImpossibleKeySizeIsRefused)
{
    for (uint32_t id : {3u, 6u})
    {
        CDigitalSignature ds = id == 6 ? EcdsaBlock(521) : RsaBlock(2048);
        DsaRecord rec;
        rec.Words[0] = id;
        rec.Words[1] = 32;
        // The largest value also tests the arithmetic: rounding up as in EcdsaBlock would wrap,
        // since 0xFFFFFFFF + 31 is 30 in 32 bits and gives 0 words, while plain division gives
        // over 134 million.
        rec.Words[2] = 0xFFFFFFFF;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(ds.FromDsaRecord(rec)) << id;
        testing::internal::GetCapturedStdout();
        // A refusal must not have enlarged the lists: at most the 64 and 17 entries that the
        // helpers created.
        EXPECT_LE(ds.RsaSignatureList().size(), 64u);
        EXPECT_LE(ds.SignatureRList().size(), 17u);
    }
}

TEST(DigitalSignatureTest, ResetLeavesNoKey)
{
    CDigitalSignature ds = RsaBlock(2048);
    ds.Reset();
    EXPECT_EQ(ds.Key(), nullptr);
    EXPECT_EQ(ds.KeySizeInBits(), 0u);
    uint32_t word = 0xCAFEF00D;
    // Without a key both word functions report success and do nothing, so true is no proof that
    // words were delivered. The marker value shows that the buffer was left alone.
    EXPECT_TRUE(ds.GetPublicKeyWords(&word, 1));
    EXPECT_EQ(word, 0xCAFEF00Du);
    EXPECT_TRUE(ds.SetPublicKeyWords(&word, 1));
    ds.SetKeySize(2048);  // no key: nothing happens
    EXPECT_TRUE(ds.RsaSignatureList().empty());
    EXPECT_TRUE(ds.ToDsaRecord() == DsaRecord());

    std::ostringstream out;
    ds.WriteDsaText(out);
    // The end line is written even when there is no key and therefore no group.
    EXPECT_EQ(out.str(), "End_Digital_Signature_Data\n");
}

TEST(DigitalSignatureTest, CopiesAreIndependent)
{
    CDigitalSignature none;
    none.Reset();
    CDigitalSignature copyOfNone(none);
    EXPECT_EQ(copyOfNone.Key(), nullptr);

    CDigitalSignature src = RsaBlock(2048);
    src.SetLabel("label");
    src.SetIncluded(false);
    CDigitalSignature copy(src);
    ASSERT_NE(copy.Key(), nullptr);
    // The copy must own a separate key object. The edits below change the copy's key and signature
    // lists and check that the source keeps its values.
    EXPECT_NE(copy.Key(), src.Key());
    EXPECT_FALSE(copy.IsIncluded());
    EXPECT_EQ(copy.Label(), "label");
    EXPECT_FALSE(copy.IsChanged());  // a copy's own flag starts clear
    dynamic_cast<CRSAKey*>(copy.Key())->RsaSystemModulusList().front() = "0x00000001";
    EXPECT_EQ(dynamic_cast<CRSAKey*>(src.Key())->RsaSystemModulusList().front(), "0xA0000000");
    copy.RsaSignatureList().front() = "0x00000002";
    EXPECT_EQ(src.RsaSignatureList().front(), "0x00000000");

    CDigitalSignature assigned = EcdsaBlock(256);
    // Assignment replaces the kind of key as well: the ECDSA block ends up with an RSA key, 64
    // signature entries and no R list.
    assigned = src;
    ASSERT_NE(dynamic_cast<CRSAKey*>(assigned.Key()), nullptr);
    EXPECT_EQ(assigned.RsaSignatureList().size(), 64u);
    EXPECT_TRUE(assigned.SignatureRList().empty());
    assigned = none;  // assigning a block without key drops the key
    EXPECT_EQ(assigned.Key(), nullptr);
    // Self-assignment with a null key: it must neither fail nor bring a key back.
    assigned = assigned;
    EXPECT_EQ(assigned.Key(), nullptr);
}

TEST(DigitalSignatureTest, WriteDsaTextGroups)
{
    {
        CDigitalSignature ds;
        CRSAKey* key = dynamic_cast<CRSAKey*>(ds.Key());
        // The lists are far shorter than a 1024-bit key needs. The writer goes by the entries
        // present, adds no padding and numbers them from 1.
        key->PublicKeyExponentList() = {"0x00010001"};
        key->RsaSystemModulusList() = {"0x00000011", "0x00000022"};
        key->RsaPrivateKeyList() = {"0x00000033"};
        EXPECT_TRUE(ds.HasPrivateKeyWords());
        std::ostringstream out;
        ds.WriteDsaText(out);
        EXPECT_EQ(out.str(), "RSA_Public_Exponent\n#1 = 0x00010001\nEnd_RSA_Public_Exponent\n"
                             "RSA_System_Modulus\n#1 = 0x00000011\n#2 = 0x00000022\nEnd_RSA_System_Modulus\n"
                             "RSA_Private_Key\n#1 = 0x00000033\nEnd_RSA_Private_Key\n"
                             "End_Digital_Signature_Data\n");

        // A key whose algorithm id names the other kind writes no group.
        key->SetEncryptAlgorithmId(ALG_ECDSA_256);
        std::ostringstream mismatch;
        ds.WriteDsaText(mismatch);
        EXPECT_EQ(mismatch.str(), "End_Digital_Signature_Data\n");
    }
    {
        CDigitalSignature ds = EcdsaBlock(256);
        CECCKey* key = dynamic_cast<CECCKey*>(ds.Key());
        key->ECDSAPublicKeyCompXList() = {"0x0000000A"};
        key->ECDSAPublicKeyCompYList() = {"0x0000000B"};
        EXPECT_FALSE(ds.HasPrivateKeyWords());
        std::ostringstream pub;
        ds.WriteDsaText(pub);  // empty private list: its group is left out
        EXPECT_EQ(pub.str(), "ECDSA_Public_Key_CompY\n#1 = 0x0000000B\nEnd_ECDSA_Public_Key_CompY\n"
                             "ECDSA_Public_Key_CompX\n#1 = 0x0000000A\nEnd_ECDSA_Public_Key_CompX\n"
                             "End_Digital_Signature_Data\n");
        key->ECDSAPrivateKeyList() = {"0x0000000C"};
        std::ostringstream all;
        ds.WriteDsaText(all);
        // rfind with position 0 can only match at the start, so this is a prefix test. The private
        // group comes first for ECDSA, but last for RSA.
        EXPECT_EQ(
            all.str().rfind("ECDSA_Private_Key\n#1 = 0x0000000C\nEnd_ECDSA_Private_Key\nECDSA_Public_Key_CompY\n", 0),
            0u);
    }
}

TEST(DigitalSignatureTest, ZeroingRaisesChanged)
{
    CDigitalSignature ds = EcdsaBlock(256);
    std::vector<uint32_t> rs(16, 7);
    ASSERT_TRUE(ds.SetPublicKeyWords(rs.data(), 8));
    // Storing the signature may have raised the flag, so it is cleared to make sure that zeroing R
    // is what raises it.
    ds.SetChanged(false);
    ds.ZeroSignatureR();
    EXPECT_TRUE(ds.IsChanged());
    EXPECT_EQ(ds.SignatureRList(), t_stringList(8, "0x00000000"));
    // Zeroing R leaves S alone, and both lists keep their 8 entries.
    EXPECT_EQ(ds.SignatureSList(), t_stringList(8, "0x00000007"));
    ds.ZeroSignatureS();
    EXPECT_EQ(ds.SignatureSList(), t_stringList(8, "0x00000000"));
}

TEST(DigitalSignatureTest, SecretTextFileIsOwnerOnly)
{
    const test_support::ScratchFolder scratch("fndtest");
    const std::string tmpl = scratch.Path();
    ASSERT_TRUE(std::filesystem::is_directory(tmpl)) << tmpl;
    const std::string path = tmpl + "/keys.blf";
    {
        std::ofstream old(path);
        old << "old content that must go\n";
    }
    // Sets the mode explicitly, so the test starts from a file readable by others whatever the
    // umask is.
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);

    // Has to run before the stream is opened. Opening an existing file with trunc empties it but
    // keeps its mode, so the key text is never written under the old 0644.
    ASSERT_TRUE(PrepareSecretTextFile(path));
    CDigitalSignature ds;
    // Only the private list is filled, so the first line read back must be its heading; a remnant
    // of the old content would show there.
    dynamic_cast<CRSAKey*>(ds.Key())->RsaPrivateKeyList() = {"0x00000033"};
    {
        std::ofstream out(path, std::ios::out | std::ios::trunc);
        ds.WriteDsaText(out);
    }
    struct stat st
    {
    };
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(path);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "RSA_Private_Key");

    testing::internal::CaptureStdout();
    EXPECT_FALSE(PrepareSecretTextFile(std::string(tmpl) + "/no/such/dir/keys.blf"));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("no/such/dir/keys.blf"), std::string::npos);

    // A link planted at the path leaves the file it points to as it was.
    const std::string victim = tmpl + "/victim";
    // The temporary stream is destroyed at the end of the statement, so the text is in the file
    // before its mode and size are checked.
    std::ofstream(victim) << "keep";
    ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
    std::filesystem::create_symlink(victim, tmpl + "/link.blf");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(PrepareSecretTextFile(tmpl + "/link.blf"));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("link.blf"), std::string::npos);
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    // Both properties count: following the link could have changed the mode to 0600 or cut the
    // file to 0 bytes, where "keep" has 4.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(std::filesystem::file_size(victim), 4u);
}
