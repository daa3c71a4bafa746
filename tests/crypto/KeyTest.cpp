/*
 * Checks what the key types share: the mapping between algorithm ids and names, the four-character
 * key id, the word counts and size limits, and the layout of the two records. Most tests run a
 * table of inputs through a new CRSAKey per case, so no state passes from one case to the next.
 * The setters for the identifiers accept unknown values and fall back to a default instead of
 * failing, and messages are checked by capturing standard output.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Key.h"
#include "RSAKey.h"

// The base class is abstract; its identifier handling is exercised through an RSA key.

namespace
{

// The id is split in two: bit 31 becomes the encrypted flag and the rest is looked up. 0x80000003
// gives id 3 with the flag set. An unlisted id such as 2 or 4 takes the fallback name and reads
// back as 0, while its flag is still honoured.
TEST(KeyIdentifiers, EncryptAlgorithmIdsAndTheEncryptedFlag)
{
    struct Case
    {
        uint32_t set;
        const char* name;
        uint32_t id;
        bool encrypted;
    };
    const Case cases[] = {
        {1, "PKCS1_v1_5_Rilka", 1, false},
        {3, "PKCS1_v1_5_Ippcp", 3, false},
        {5, "ECDSA_256", 5, false},
        {6, "ECDSA_521", 6, false},
        {0x80000003, "PKCS1_v1_5_Ippcp", 3, true},
        {0x80000006, "ECDSA_521", 6, true},
        {0, "Quintar_DS", 0, false},
        {2, "Quintar_DS", 0, false},
        {4, "Quintar_DS", 0, false},
        {7, "Quintar_DS", 0, false},
        {0x80000000, "Quintar_DS", 0, true},
        {0x80000002, "Quintar_DS", 0, true},
    };
    for (const Case& c : cases)
    {
        CRSAKey key;
        key.SetEncryptAlgorithmId(static_cast<int32_t>(c.set));
        EXPECT_EQ(key.EncryptAlgorithmName(), c.name) << std::hex << c.set;
        EXPECT_EQ(key.EncryptAlgorithmId(), c.id) << std::hex << c.set;
        EXPECT_EQ(key.IsEncrypted(), c.encrypted) << std::hex << c.set;
        // Choosing an algorithm does not mark the key as changed, unlike setting the key id.
        EXPECT_FALSE(key.IsChanged()) << std::hex << c.set;
    }

    CRSAKey key;
    key.SetEncryptAlgorithmId(static_cast<int32_t>(0x80000003u));
    ASSERT_TRUE(key.IsEncrypted());
    // Each call sets the flag afresh, so a plain id clears it. Code that wants to keep a key
    // encrypted must set the flag after the id.
    key.SetEncryptAlgorithmId(3);
    EXPECT_FALSE(key.IsEncrypted());
}

// The id is derived from the name by an exact, case-sensitive match: "ecdsa_256" is not found
// although "ECDSA_256" is listed. Unknown encryption names read as 0, unknown hash names as 20.
TEST(KeyIdentifiers, NamesThatAreNotInTheTablesReadAsDefaults)
{
    CRSAKey key;
    for (const char* name : {"PKCS1_v2_1_Rilka", "PKCS1_v2_1_Ippcp", "", "ecdsa_256"})
    {
        key.SetEncryptAlgorithmName(name);
        EXPECT_EQ(key.EncryptAlgorithmId(), 0u) << name;
    }
    EXPECT_EQ(key.HashAlgorithmName(), "SHA-160");
    EXPECT_EQ(key.HashAlgorithmId(), 20u);
    key.SetHashAlgorithmName("MD5");
    EXPECT_EQ(key.HashAlgorithmId(), 20u);
    key.SetHashAlgorithmName("SHA-512");
    EXPECT_EQ(key.HashAlgorithmId(), 64u);
}

// A hash can be chosen by its digest length in bytes or in bits, and SHA-160 and SHA-256 also by a
// small number: 2, 32 and 256 all select SHA-256. The getter always answers with the byte length,
// so an alias does not survive a write and read.
TEST(KeyIdentifiers, HashAlgorithmIdsAcceptTheirAliases)
{
    struct Case
    {
        uint32_t set;
        const char* name;
        uint32_t id;
        bool warns;
    };
    const Case cases[] = {
        {1, "SHA-160", 20, false},   {20, "SHA-160", 20, false},  {160, "SHA-160", 20, false},
        {2, "SHA-256", 32, false},   {32, "SHA-256", 32, false},  {256, "SHA-256", 32, false},
        {64, "SHA-512", 64, false},  {512, "SHA-512", 64, false}, {48, "SHA-160", 20, true},
        {0, "SHA-160", 20, true},    {3, "SHA-160", 20, true},
    };
    for (const Case& c : cases)
    {
        CRSAKey key;
        // Start from another name so that the selection is visible.
        key.SetHashAlgorithmName(std::string(c.name) == "SHA-512" ? "SHA-256" : "SHA-512");
        testing::internal::CaptureStdout();
        key.SetHashAlgorithmId(c.set);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(key.HashAlgorithmName(), c.name) << c.set;
        EXPECT_EQ(key.HashAlgorithmId(), c.id) << c.set;
        // Values outside the aliases, such as 0, 3 or 48, still select SHA-160, and the printed
        // warning is the one sign of it.
        if (c.warns)
            EXPECT_EQ(out, "\nUnrecognized Hash Algorithm Id. Defaulting to SHA-160.\n") << c.set;
        else
            EXPECT_EQ(out, "") << c.set;
        EXPECT_FALSE(key.IsChanged()) << c.set;
    }
}

// The tag is the four characters as hexadecimal bytes, first character highest: "JTAG" is 4A 54 41
// 47. Shorter text is filled with zero bytes, so "AB" becomes 0x41420000.
TEST(KeyIdentifiers, KeyIdTextIsCutOrPaddedToFourCharactersAndUpperCased)
{
    struct Case
    {
        std::string in;
        std::string id;
        std::string tag;
    };
    // The padded ids are built with an explicit length, because a string made from a plain literal
    // would stop at its first zero byte.
    const Case cases[] = {
        {"jtag", "JTAG", "0x4A544147"},
        {"TOOLONG", "TOOL", "0x544F4F4C"},
        {"AB", std::string("AB\0\0", 4), "0x41420000"},
        {"", std::string(4, '\0'), "0x00000000"},
        {"dsig", "DSIG", "0x44534947"},
    };
    for (const Case& c : cases)
    {
        CRSAKey key;
        // The setter resizes the string it is given, so it gets a copy and the table entry stays
        // intact.
        std::string text = c.in;
        key.SetKeyIdText(text);
        EXPECT_EQ(key.KeyId(), c.id) << c.in;
        EXPECT_EQ(key.KeyIdTag(), c.tag) << c.in;
        EXPECT_EQ(text.size(), 4u) << "the caller's text is resized: " << c.in;
        EXPECT_TRUE(key.IsChanged()) << c.in;
    }
}

// The reverse direction: the value is read as hexadecimal and split into characters, so 0x41424344
// gives "ABCD". Zero or text without the 0x prefix gives the id "0x0", while the tag keeps the
// input exactly, even if it is not hexadecimal.
TEST(KeyIdentifiers, KeyIdFromHexTextKeepsTheTextAsTheTag)
{
    struct Case
    {
        const char* hex;
        std::string id;
    };
    const Case cases[] = {
        {"0x4A544147", "JTAG"}, {"0x50415443", "PATC"}, {"0x5443414B", "TCAK"},
        {"0x44534947", "DSIG"}, {"0x454E434B", "ENCK"},
        {"0x4a544147", "JTAG"},   // lower-case digits: no table match, same id through the characters
        {"0X4A544147", "0x0"},    // upper-case X is not a hexadecimal prefix here
        {"0x41424344", "ABCD"},
        {"0x00000000", "0x0"},
        {"JTAG", "0x0"},
    };
    for (const Case& c : cases)
    {
        CRSAKey key;
        key.SetKeyId(c.hex);
        EXPECT_EQ(key.KeyId(), c.id) << c.hex;
        EXPECT_EQ(key.KeyIdTag(), c.hex) << c.hex;
        EXPECT_TRUE(key.IsChanged()) << c.hex;
    }
}

// Names and enumeration values are kept separately, so this fails when one is changed without the
// other.
TEST(KeyIdentifiers, TablesMatchTheirEnumerations)
{
    EXPECT_EQ(CTimLib::MakeHexTag("JTAG"), CTimLib::FormatHex32(JTAGIDENTIFIER));
    EXPECT_EQ(CTimLib::MakeHexTag("PATC"), CTimLib::FormatHex32(PATCIDENTIFIER));
    EXPECT_EQ(CTimLib::MakeHexTag("TCAK"), CTimLib::FormatHex32(TCAKIDENTIFIER));
    EXPECT_EQ(CTimLib::MakeHexTag("DSIG"), CTimLib::FormatHex32(DSIGIDENTIFIER));
    EXPECT_EQ(CTimLib::MakeHexTag("ENCK"), CTimLib::FormatHex32(ENCKIDENTIFIER));
    // The table has no stored length; the entry with a null name ends it and must stay last.
    for (const KeyIdentifierName* p = g_KeyIdNames; p->Name; ++p)
        EXPECT_EQ(CTimLib::MakeHexTag(p->Name), CTimLib::FormatHex32(p->Id)) << p->Name;
    for (const KeyIdentifierName* p = g_EncryptAlgorithmNames; p->Name; ++p)
    {
        // Looking up in both directions also catches a duplicate id or name, because the search
        // would return the other entry.
        EXPECT_EQ(EncryptAlgorithmIdOfName(p->Name), p->Id) << p->Name;
        EXPECT_STREQ(EncryptAlgorithmNameOfId(p->Id), p->Name);
    }
    EXPECT_TRUE(IsEcdsaAlgorithmId(5));
    EXPECT_TRUE(IsEcdsaAlgorithmId(6));
    // An id with bit 31 set is not recognised, so callers must strip the encrypted flag before
    // asking.
    for (uint32_t id : {0u, 1u, 2u, 3u, 4u, 7u, 0x80000005u})
        EXPECT_FALSE(IsEcdsaAlgorithmId(id)) << id;
}

// Counts whole words up to the highest non-zero one and not single bits: 0x00010001 gives 32, not
// 17. The least significant word comes first, so zeros at the end of a list are ignored while {0,
// 1} counts as 64.
TEST(KeyWordLists, SignificantBitsIgnoresZeroWordsAtTheTop)
{
    struct Case
    {
        t_stringList list;
        uint32_t bits;
    };
    const Case cases[] = {
        {{}, 0},
        {{"0x00000000"}, 0},
        {{"0x00000001", "0x00000000", "0X00000000"}, 32},
        {{"0x00000000", "0x00000001"}, 64},
        {{"0x00000000", "0x00000000", "0xabcdef01"}, 96},
        {{"0x00010001"}, 32},
    };
    CRSAKey key;
    for (const Case& c : cases)
        EXPECT_EQ(key.SignificantBits(c.list), c.bits);
}

TEST(KeyWordLists, WordCountRoundsUpPerStartedWord)
{
    EXPECT_EQ(KeyWordCount(0), 0u);
    EXPECT_EQ(KeyWordCount(1), 1u);
    EXPECT_EQ(KeyWordCount(256), 8u);
    EXPECT_EQ(KeyWordCount(521), 17u);
    EXPECT_EQ(KeyWordCount(1024), 32u);
    EXPECT_EQ(KeyWordCount(2048), 64u);
    // Adding 31 before dividing would wrap in 32 bits and give 0 here; the count has to come out
    // as 134217728.
    EXPECT_EQ(KeyWordCount(0xFFFFFFFF), 0x8000000u);
}

// The limit depends on the algorithm: 521 bits for the ECDSA ids and 2048 otherwise, including id
// 0. It is exact to the bit, so 522 is refused although it needs the same 17 words as 521.
TEST(KeySizeLimits, SizesBeyondTheRecordsAreRefusedWithTheSizeNamed)
{
    struct Case
    {
        uint32_t algorithm;
        uint32_t bits;
        bool fits;
    };
    const Case cases[] = {
        {3, 2048, true},  {3, 2049, false}, {1, 4096, false}, {0, 1024, true},
        {5, 256, true},   {6, 521, true},   {6, 522, false},  {5, 544, false},
        {0x80000006, 521, true}, {0x80000006, 4096, false},
    };
    for (const Case& c : cases)
    {
        testing::internal::CaptureStdout();
        const bool fits = CKey::CheckKeySize(c.algorithm, c.bits);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(fits, c.fits) << c.algorithm << "/" << c.bits;
        // A size that fits prints nothing. A refusal has to name the size, which is how a caller's
        // user learns the cause.
        if (c.fits)
            EXPECT_EQ(out, "");
        else
            EXPECT_NE(out.find(std::to_string(c.bits) + " bits"), std::string::npos) << out;
    }
}

TEST(KeyRecords, RecordsHaveTheirBinarySizesAndLittleEndianWords)
{
    // 149 words of four bytes make 596 bytes and 203 make 812. Padding or an added member would
    // break the binary format.
    EXPECT_EQ(sizeof(TimKeyRecord), 596u);
    EXPECT_EQ(sizeof(DsaRecord), 812u);
    TimKeyRecord r;
    for (uint32_t w : r.Words)
        ASSERT_EQ(w, 0u);
    // The accessor returns a reference into the word array, so assigning to it changes word 4,
    // which is bytes 16 to 19. The lowest byte comes first, giving 0x03 at 16 and 0x80 at 19.
    r.EncryptAlgorithmID() = 0x80000003;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&r);
    EXPECT_EQ(bytes[16], 0x03);
    EXPECT_EQ(bytes[19], 0x80);
    // Pointer differences count words, not bytes. The two components are 64 words apart, and the
    // key hash follows at 69 + 64 = 133.
    EXPECT_EQ(r.ComponentA() - r.Words, 5);
    EXPECT_EQ(r.ComponentB() - r.Words, 69);
    EXPECT_EQ(r.KeyHash() - r.Words, 133);
}

} // namespace
