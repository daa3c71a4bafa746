// Key, signature and DTIM key sections: key blocks, size forms by TIM version, the word
// lists, the signature record and the refusal of keys the records cannot hold.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "BlfParser.h"
#include "BlfTempFolder.h"
#include "ECCKey.h"
#include "RSAKey.h"
#include "ZUVQEXexception.h"

namespace
{

// The two versions stand for the two text forms: sizes in bits with an algorithm line, and sizes
// in bytes without one.
constexpr uint32_t kNewVersion = 0x30400;
constexpr uint32_t kOldVersion = 0x30201;

std::string Hex(uint32_t n)
{
    // The result is 10 characters and the terminator, so 16 bytes are enough for any 32-bit value.
    char sz[16];
    snprintf(sz, sizeof(sz), "0x%08X", n);
    return sz;
}

// A word list as the writer writes it: "#i = 0x..." lines between the name and its End_ line.
std::string WordList(const std::string& strName, uint32_t nBase, int nWords)
{
    std::string s = strName + "\n";
    // Words count up from nBase, so a test can tell a word's place from its value: with base
    // 0xA0000000 and 64 words, the last line is "#64 = 0xA000003F".
    for (int i = 0; i < nWords; ++i)
        s += "#" + std::to_string(i + 1) + " = " + Hex(nBase + static_cast<uint32_t>(i)) + "\n";
    return s + "End_" + strName + "\n";
}

// One [Keys_Data] block in the writer's order: id, hash, sizes, algorithm, then the lists.
std::string KeyBlock(int n, bool bNew, const char* szAlgorithm, const char* szHash, uint32_t nBits,
                     const std::string& strLists)
{
    const std::string k = std::to_string(n) + "_KEY_";
    std::string s =
        "Begin_KEY_" + std::to_string(n) + "\n" + k + "Key_ID = JTAG\n" + k + "Hash_Algorithm_ID = " + szHash + "\n";
    // The new form puts nBits under both names, even the one ending in bytes, just as the writer
    // does. The old form divides both by eight, 2048 giving 256, and leaves szAlgorithm unused.
    if (bNew)
        s += k + "Key_Size_in_bits = " + std::to_string(nBits) + "\n" + k +
             "Public_Key_Size_in_bytes = " + std::to_string(nBits) + "\n" + k +
             "Encrypt_Algorithm_ID = " + szAlgorithm + "\n";
    else
        s += k + "Modulus_Size_in_bytes = " + std::to_string(nBits / 8) + "\n" + k +
             "Public_Key_Size_in_bytes = " + std::to_string(nBits / 8) + "\n";
    return s + strLists + "End_KEY_" + std::to_string(n) + "\n";
}

std::string RsaLists(int nWords)
{
    // The exponent is always one word, 0x00010001. nWords counts the modulus words only, normally
    // the key size divided by 32.
    return WordList("RSA_Public_Exponent", 0x10001, 1) + WordList("RSA_System_Modulus", 0xA0000000, nWords);
}

std::string EcdsaLists(int nWords)
{
    // The same count goes to X and Y. A 521-bit coordinate needs 17 words, because 16 words hold
    // only 512 bits.
    return WordList("ECDSA_Public_Key_CompX", 0xB0000000, nWords) +
           WordList("ECDSA_Public_Key_CompY", 0xC0000000, nWords);
}

std::string KeysBlf(int nNumberOfKeys, const std::string& strBlocks)
{
    // The announced number of keys is separate from the blocks, so a test can announce more keys
    // than the section holds.
    return "[TIM_Configuration]\nNumber_of_Keys = " + std::to_string(nNumberOfKeys) + "\n[Keys_Data]\n" + strBlocks +
           "End_Keys_Data\n";
}

// Declared ahead because NumberedWordLinesMustBeHexAndInOrder uses it before its definition
// further down.
std::string SignatureSection(const char* szSection, const char* szAlgorithm, const char* szHash, const char* szSizeKey,
                             uint32_t nSize, const std::string& strLists);

// Holds one parser that a test feeds through UseBlf, runs through Run and inspects through KeyAt
// and Word. GoogleTest builds a new fixture for each test, but within a test the descriptor
// carries over from one UseBlf to the next, which several tests rely on.
class KeyFixture : public ::testing::Test
{
protected:
    std::string Write(const std::string& strName, const std::string& strText)
    {
        return m_Folder.Write(strName, strText);
    }
    void UseBlf(const std::string& strText, uint32_t nVersion)
    {
        // Each call rewrites the same k.blf, so the path alone cannot show that the text is new;
        // the parser's buffer is freed along with it. The version is set by hand because these
        // texts have no version line.
        m_Parser.m_szBlfPath = Write("k.blf", strText);
        m_Parser.FreeBlfBuffer();
        m_Parser.m_TimDescriptor.TimHeader()->Version = nVersion;
    }
    // Runs fn with standard output captured; the thrown message, or "" when nothing was thrown.
    std::string Run(const std::function<void()>& fn)
    {
        // The catch sits between the start and the end of the capture, so a refused key still ends
        // it. Only CZUVQEXexception is caught. What fn's parser call returns is not looked at: an
        // empty message stands for success.
        testing::internal::CaptureStdout();
        std::string strMessage;
        try
        {
            fn();
        }
        catch (const CZUVQEXexception& e)
        {
            strMessage = e.GetMessage();
        }
        m_strOut = testing::internal::GetCapturedStdout();
        return strMessage;
    }
    CKey* KeyAt(size_t n)
    {
        auto& keys = m_Parser.m_TimDescriptor.KeysList();
        // n may be at most the number of keys, since std::advance must not step past the end. With
        // n equal to that number the result is nullptr.
        auto it = keys.begin();
        std::advance(it, n);
        return it == keys.end() ? nullptr : *it;
    }
    // Reads the signature record by word index. The tests use 0 for the algorithm id, 1 for the
    // hash id, 2 for the size in bits, 11 on for the exponent or the ECDSA coordinates, 75 to 138
    // for the modulus and 139 on for the signature.
    uint32_t Word(unsigned n) const { return m_Parser.m_TimDescriptor.DsaRecord()->Words[n]; }

    BlfTempFolder m_Folder;
    CBlfParser m_Parser;
    // Output of the latest Run only; each call overwrites it.
    std::string m_strOut;
};

// ---- [Keys_Data] ----

TEST_F(KeyFixture, TwoBlocksUnderThreeKeysWithTheWritersAlgorithmLine)
{
    // Three keys are announced and two blocks given. The end of the section ends the reading
    // without an error.
    UseBlf(KeysBlf(3, KeyBlock(1, true, "PKCS1_v1_5_Ippcp", "SHA-256", 2048, RsaLists(64)) +
                          KeyBlock(2, true, "ECDSA_521", "SHA-512", 521, EcdsaLists(17))),
           kNewVersion);
    ASSERT_EQ(Run([&] { m_Parser.ParseKeyInfo(); }), "");
    // NumKeys keeps the announced 3 and is not corrected to the 2 keys found, so it must not be
    // used as the length of KeysList().
    EXPECT_EQ(m_Parser.m_TimDescriptor.TimHeader()->NumKeys, 3u);
    ASSERT_EQ(m_Parser.m_TimDescriptor.KeysList().size(), 2u);

    CRSAKey* pRsa = dynamic_cast<CRSAKey*>(KeyAt(0));
    ASSERT_NE(pRsa, nullptr);
    EXPECT_EQ(pRsa->KeyId(), "JTAG");
    // The hash id equals the digest length in bytes: 32 for SHA-256, and further down 64 for
    // SHA-512 and 20 for SHA-160.
    EXPECT_EQ(pRsa->HashAlgorithmId(), 32u);
    EXPECT_EQ(pRsa->KeySize(), 2048u);
    EXPECT_EQ(pRsa->PublicKeySize(), 2048u);
    EXPECT_EQ(pRsa->EncryptAlgorithmId(), 3u);
    ASSERT_EQ(pRsa->PublicKeyExponentList().size(), 1u);
    EXPECT_EQ(pRsa->PublicKeyExponentList().front(), "0x00010001");
    ASSERT_EQ(pRsa->RsaSystemModulusList().size(), 64u);
    // Word 64 is 0xA0000000 + 63, which shows that the whole list was read in order.
    EXPECT_EQ(pRsa->RsaSystemModulusList().back(), "0xA000003F");

    // The algorithm line stands after the sizes, as the writer puts it: still an ECDSA key.
    CECCKey* pEcc = dynamic_cast<CECCKey*>(KeyAt(1));
    ASSERT_NE(pEcc, nullptr);
    EXPECT_EQ(pEcc->EncryptAlgorithmId(), 6u);
    EXPECT_EQ(pEcc->HashAlgorithmId(), 64u);
    EXPECT_EQ(pEcc->KeySize(), 521u);
    EXPECT_EQ(pEcc->ECDSAPublicKeyCompXList().size(), 17u);
    ASSERT_EQ(pEcc->ECDSAPublicKeyCompYList().size(), 17u);
    EXPECT_EQ(pEcc->ECDSAPublicKeyCompYList().front(), "0xC0000000");
}

TEST_F(KeyFixture, AlgorithmLineRightAfterBegin)
{
    // Here the algorithm line comes before the id and the sizes, so together with the test above
    // both positions are covered. The public size of 64 differs from the key size, so a conversion
    // or a mix-up of the two would show.
    UseBlf(KeysBlf(1, "Begin_KEY_1\n1_KEY_Encrypt_Algorithm_ID = ECDSA_256\n1_KEY_Key_ID = DSIG\n"
                      "1_KEY_Hash_Algorithm_ID = SHA-256\n1_KEY_Key_Size_in_bits = 256\n"
                      "1_KEY_Public_Key_Size_in_bytes = 64\n" +
                          EcdsaLists(8) + "End_KEY_1\n"),
           kNewVersion);
    ASSERT_EQ(Run([&] { m_Parser.ParseKeyInfo(); }), "");
    CECCKey* pEcc = dynamic_cast<CECCKey*>(KeyAt(0));
    ASSERT_NE(pEcc, nullptr);
    EXPECT_EQ(pEcc->ECDSAPublicKeyCompXList().size(), 8u);
    EXPECT_EQ(pEcc->PublicKeySize(), 64u);  // bytes taken unchanged in this version
}

TEST_F(KeyFixture, OldVersionSizesInBytesAndNoAlgorithmLine)
{
    // In an older TIM version an algorithm line is not looked at: the block is an RSA key and
    // the ECDSA lists are not read.
    UseBlf(KeysBlf(1, "Begin_KEY_1\n1_KEY_Encrypt_Algorithm_ID = ECDSA_256\n" +
                          KeyBlock(1, false, "", "SHA-160", 2048, RsaLists(64) + EcdsaLists(8)).substr(12)),
           kOldVersion);
    // The text above begins with its own Begin_KEY_1 and algorithm line; substr(12) cuts the 12
    // characters "Begin_KEY_1\n" from the generated block so that the line is not there twice.
    ASSERT_EQ(Run([&] { m_Parser.ParseKeyInfo(); }), "");
    CRSAKey* pRsa = dynamic_cast<CRSAKey*>(KeyAt(0));
    ASSERT_NE(pRsa, nullptr);
    // The file says 256 bytes, which the older form turns into 2048 bits.
    EXPECT_EQ(pRsa->KeySize(), 2048u);
    EXPECT_EQ(pRsa->PublicKeySize(), 2048u);
    EXPECT_EQ(pRsa->HashAlgorithmId(), 20u);
    EXPECT_EQ(pRsa->RsaSystemModulusList().size(), 64u);
}

TEST_F(KeyFixture, BlockNumbersMustFollowEachOther)
{
    // The second block is numbered 3 where 2 is due. Reading stops there without an exception, so
    // only the first key is kept even though two are announced.
    UseBlf(KeysBlf(2, KeyBlock(1, true, "PKCS1_v1_5_Ippcp", "SHA-256", 1024, RsaLists(32)) +
                          KeyBlock(3, true, "PKCS1_v1_5_Ippcp", "SHA-256", 1024, RsaLists(32))),
           kNewVersion);
    ASSERT_EQ(Run([&] { m_Parser.ParseKeyInfo(); }), "");
    EXPECT_EQ(m_Parser.m_TimDescriptor.KeysList().size(), 1u);
}

TEST_F(KeyFixture, BlockCutOffByTheEndOfTheFileAddsNoKey)
{
    std::string strBlf = KeysBlf(2, KeyBlock(1, true, "PKCS1_v1_5_Ippcp", "SHA-256", 1024, RsaLists(32)));
    // Cuts the text before End_Keys_Data and starts a second block that never reaches End_KEY_2. A
    // key is added only once its block is complete; the finished first one stays.
    strBlf = strBlf.substr(0, strBlf.find("End_Keys_Data")) + "Begin_KEY_2\n2_KEY_Key_ID = TCAK\nRSA_System_Modulus\n";
    UseBlf(strBlf, kNewVersion);
    ASSERT_EQ(Run([&] { m_Parser.ParseKeyInfo(); }), "");
    EXPECT_EQ(m_Parser.m_TimDescriptor.KeysList().size(), 1u);
}

TEST_F(KeyFixture, OnlyKeyValueLinesWithHexAreWords)
{
    // Note has no 0x, the third line is commented out and 0x00000004 has no name, so all three are
    // skipped. Word is taken without a # number. Three words for a 1024-bit key also show that a
    // list may be shorter than the key.
    UseBlf(KeysBlf(1, KeyBlock(1, true, "PKCS1_v1_5_Ippcp", "SHA-256", 1024,
                               "RSA_System_Modulus\n#1 = 0x00000001\nNote = 12345678\n; #3 = 0x00000003\n"
                               "0x00000004\n#2 =   0x00000005  \nWord = 0x00000006\nEnd_RSA_System_Modulus\n")),
           kNewVersion);
    ASSERT_EQ(Run([&] { m_Parser.ParseKeyInfo(); }), "");
    CRSAKey* pRsa = dynamic_cast<CRSAKey*>(KeyAt(0));
    ASSERT_NE(pRsa, nullptr);
    EXPECT_EQ(pRsa->RsaSystemModulusList(), (t_stringList{"0x00000001", "0x00000005", "0x00000006"}));
}

// A numbered word line that is mistyped or out of place would shift every later word of the
// key if it were skipped: it is refused in each of the three sections, without showing its value.
TEST_F(KeyFixture, NumberedWordLinesMustBeHexAndInOrder)
{
    // A good first word, so that #2 is the number due next and each bad line below is judged in
    // second place.
    const std::string strBefore = "#1 = 0x00000001\n";
    const struct
    {
        const char* szName;
        std::string strLines;
        const char* szWhat;
    } lines[] = {
        {"decimal", "#2 = 12345\n", "#2 of RSA_System_Modulus in "},
        {"zero without 0x", "#2 = 0\n", "#2 of RSA_System_Modulus in "},
        {"letters", "#2 = abc\n", "#2 of RSA_System_Modulus in "},
        {"0x alone", "#2 = 0x\n", "#2 of RSA_System_Modulus in "},
        {"not hex after 0x", "#2 = 0x12G45678\n", "#2 of RSA_System_Modulus in "},
        {"more than 32 bits", "#2 = 0x123456789\n", "#2 of RSA_System_Modulus in "},
        {"word left out", "#3 = 0x00000003\n", "#3 of RSA_System_Modulus in "},
        {"word repeated", "#1 = 0x00000001\n", "#1 of RSA_System_Modulus in "},
    };
    for (const auto& line : lines)
    {
        // The same list goes into all three sections, which shows that they follow one rule for
        // numbered words.
        const std::string strList = "RSA_System_Modulus\n" + strBefore + line.strLines + "End_RSA_System_Modulus\n";
        const struct
        {
            const char* szSection;
            std::string strBlf;
            std::function<void()> fn;
            const char* szOperation;
        } sections[] = {
            {"keys", KeysBlf(1, KeyBlock(1, true, "PKCS1_v1_5_Ippcp", "SHA-256", 1024, strList)),
             [&] { m_Parser.ParseKeyInfo(); }, " in ParseKeyInfo"},
            {"signature",
             SignatureSection("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", "SHA-256", "Key_Size_in_bits", 1024,
                              strList),
             [&] { m_Parser.ParseDSAInfo(); }, " in ParseDSAInfo"},
            {"DTIM key",
             SignatureSection("DTIM_Keys_Data", "PKCS1_v1_5_Ippcp", "SHA-256", "Key_Size_in_bits", 1024, strList),
             [&] { m_Parser.ParseDTIMKeyInfo(); }, " in ParseDtimKeyInfo"},
        };
        for (const auto& section : sections)
        {
            // The loop shares the fixture's parser between cases, so it is reset before each text.
            m_Parser.ResetParser();
            UseBlf(section.strBlf, kNewVersion);
            const std::string strMessage = Run(section.fn);
            // Built after UseBlf, because the message contains the path that UseBlf sets.
            const std::string strWhat = std::string("Word ") + line.szWhat + m_Parser.m_szBlfPath;
            // Position 0 means that the message has to begin with this text; finding it somewhere
            // inside is not enough.
            EXPECT_EQ(strMessage.find(strWhat), 0u) << line.szName << ", " << section.szSection << ": " << strMessage;
            EXPECT_NE(strMessage.find(section.szOperation), std::string::npos) << strMessage;
            // The message is printed as well as thrown, so the output has to hold the same text.
            EXPECT_NE(m_strOut.find(strMessage), std::string::npos) << line.szName;
            // No good DTIM key is read in this test, so the pointer has to stay null, also after a
            // refused DTIM section.
            EXPECT_EQ(m_Parser.m_TimDescriptor.DTIMKeyData(), nullptr);
        }
    }
    // The value of a private word is not shown.
    UseBlf(SignatureSection("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", "SHA-256", "Key_Size_in_bits", 1024,
                            "RSA_Private_Key\n#1 = 5EC12345\nEnd_RSA_Private_Key\n"),
           kNewVersion);
    // 5EC12345 has no 0x and is refused as #1. The message names the line, and neither the
    // message's printed copy nor the other output may show the digits.
    const std::string strMessage = Run([&] { m_Parser.ParseDSAInfo(); });
    EXPECT_NE(strMessage.find("#1 of RSA_Private_Key"), std::string::npos) << strMessage;
    EXPECT_EQ(m_strOut.find("5EC1"), std::string::npos);
}

// A list zero-padded past the key's words (a 1024-bit key in 64-word lists) gives the key
// itself; a non-zero word past them would be lost, and the key is refused.
std::string PaddedList(const std::string& strName, uint32_t nBase, int nWords, int nTotal, uint32_t nLast)
{
    std::string s = strName + "\n";
    for (int i = 0; i < nTotal; ++i)
    {
        // The first nWords words count up, the rest are 0, and the very last is nLast. With 32, 64
        // and 1 this gives 32 key words, 31 zeros and a 1. If nWords equals nTotal, nLast is not
        // used.
        const uint32_t nWord = i < nWords ? nBase + static_cast<uint32_t>(i) : (i == nTotal - 1 ? nLast : 0);
        s += "#" + std::to_string(i + 1) + " = " + Hex(nWord) + "\n";
    }
    return s + "End_" + strName + "\n";
}

TEST_F(KeyFixture, ListsLongerThanTheKeySize)
{
    // A 1024-bit key has 32 words, so 63 words of the exponent list and 32 of the modulus list are
    // zero padding past the value.
    const std::string strPadded =
        PaddedList("RSA_Public_Exponent", 0x10001, 1, 64, 0) + PaddedList("RSA_System_Modulus", 0xA0000000, 32, 64, 0);
    UseBlf(KeysBlf(1, KeyBlock(1, true, "PKCS1_v1_5_Ippcp", "SHA-256", 1024, strPadded)), kNewVersion);
    ASSERT_EQ(Run([&] { m_Parser.ParseKeyInfo(); }), "");
    const TimKeyRecord record = KeyAt(0)->ToTimKeyRecord();
    EXPECT_EQ(record.Words[TimKeyRecord::ComponentAWord], 0x10001u);
    EXPECT_EQ(record.Words[TimKeyRecord::ComponentBWord], 0xA0000000u);
    // Word 32 of the modulus slot is the last real one, 0xA0000000 + 31. The next one must be 0.
    EXPECT_EQ(record.Words[TimKeyRecord::ComponentBWord + 31], 0xA000001Fu);
    EXPECT_EQ(record.Words[TimKeyRecord::ComponentBWord + 32], 0u);

    UseBlf(
        SignatureSection("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", "SHA-256", "Key_Size_in_bits", 1024, strPadded),
        kNewVersion);
    ASSERT_EQ(Run([&] { m_Parser.ParseDSAInfo(); }), "");
    // The same padded lists read as a signature key: the exponent starts at word 11 and the
    // modulus at word 75.
    EXPECT_EQ(Word(11), 0x10001u);
    EXPECT_EQ(Word(75 + 31), 0xA000001Fu);
    // A 256-bit coordinate has 8 words, here padded to 17, the length of a 521-bit one.
    UseBlf(SignatureSection("DTIM_Keys_Data", "ECDSA_256", "SHA-256", "Key_Size_in_bits", 256,
                            PaddedList("ECDSA_Public_Key_CompX", 0xB0000000, 8, 17, 0) +
                                PaddedList("ECDSA_Public_Key_CompY", 0xC0000000, 8, 17, 0)),
           kNewVersion);
    ASSERT_EQ(Run([&] { m_Parser.ParseDTIMKeyInfo(); }), "");
    const TimKeyRecord dtim = m_Parser.m_TimDescriptor.DTIMKeyData()->ToTimKeyRecord();
    EXPECT_EQ(dtim.Words[TimKeyRecord::EcdsaXWord + 7], 0xB0000007u);

    // Texts with a non-zero word past the key. The {} in each message stands for the path, which
    // is known only once the file is written. The key of no size allows 0 words, so its single
    // exponent word is already one too many.
    const struct
    {
        const char* szName;
        std::string strBlf;
        std::function<void()> fn;
        std::string strMessage;
    } refused[] = {
        {"key, modulus",
         KeysBlf(1, KeyBlock(1, true, "PKCS1_v1_5_Ippcp", "SHA-256", 1024,
                             PaddedList("RSA_System_Modulus", 0xA0000000, 32, 64, 1))),
         [&] { m_Parser.ParseKeyInfo(); },
         "Key 1 (JTAG) of {}: RSA_System_Modulus holds 64 words and a non-zero word past the 32 of a 1024-bit key "
         "in ParseKeyInfo"},
        {"key of no size",
         KeysBlf(1, KeyBlock(1, true, "PKCS1_v1_5_Ippcp", "SHA-256", 0, WordList("RSA_Public_Exponent", 3, 1))),
         [&] { m_Parser.ParseKeyInfo(); },
         "Key 1 (JTAG) of {}: RSA_Public_Exponent holds 1 words and a non-zero word past the 0 of a 0-bit key in "
         "ParseKeyInfo"},
        {"signature, exponent",
         SignatureSection("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", "SHA-256", "Key_Size_in_bits", 1024,
                          PaddedList("RSA_Public_Exponent", 0x10001, 1, 64, 0x10001)),
         [&] { m_Parser.ParseDSAInfo(); },
         "Signature key of {}: RSA_Public_Exponent holds 64 words and a non-zero word past the 32 of a 1024-bit key "
         "in ParseDSAInfo"},
        {"signature, private key in bytes",
         SignatureSection("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", "SHA-256", "Modulus_Size_in_bytes", 128,
                          PaddedList("RSA_Private_Key", 0x5EC00000, 32, 33, 0x5EC00099)),
         [&] { m_Parser.ParseDSAInfo(); },
         "Signature key of {}: RSA_Private_Key holds 33 words and a non-zero word past the 32 of a 1024-bit key "
         "in ParseDSAInfo"},
        {"DTIM key, Y",
         SignatureSection("DTIM_Keys_Data", "ECDSA_256", "SHA-256", "Key_Size_in_bits", 256,
                          PaddedList("ECDSA_Public_Key_CompY", 0xC0000000, 8, 17, 2)),
         [&] { m_Parser.ParseDTIMKeyInfo(); },
         "DTIM key of {}: ECDSA_Public_Key_CompY holds 17 words and a non-zero word past the 8 of a 256-bit key "
         "in ParseDtimKeyInfo"},
    };
    // The DTIM key accepted just above. Each refused case, and the reset before it, must leave
    // this same key in place.
    CKey* pDtimBefore = m_Parser.m_TimDescriptor.DTIMKeyData();
    for (const auto& c : refused)
    {
        m_Parser.ResetParser();
        // The version follows from the case name: one that contains "bytes" runs as the older
        // version, so renaming a case can change what it tests. There 128 bytes are 1024 bits or
        // 32 words, and the 33rd word is refused.
        UseBlf(c.strBlf, std::string(c.szName).find("bytes") != std::string::npos ? kOldVersion : kNewVersion);
        std::string strExpected = c.strMessage;
        strExpected.replace(strExpected.find("{}"), 2, m_Parser.m_szBlfPath);
        EXPECT_EQ(Run(c.fn), strExpected) << c.szName;
        // The printed text is checked without its last " in ..." part, which names the operation;
        // the thrown message above has to match in full.
        EXPECT_NE(m_strOut.find(strExpected.substr(0, strExpected.rfind(" in "))), std::string::npos) << c.szName;
        // 0x5EC0 begins each word of the private lists in these tests, so finding 5EC0 in the
        // output would mean that a private word was printed.
        EXPECT_EQ(m_strOut.find("5EC0"), std::string::npos) << c.szName;
        EXPECT_EQ(m_Parser.m_TimDescriptor.DTIMKeyData(), pDtimBefore) << c.szName;
    }
}

TEST_F(KeyFixture, KeyLineErrors)
{
    const std::string strGood = KeyBlock(1, true, "PKCS1_v1_5_Ippcp", "SHA-256", 2048, RsaLists(64));
    const std::string strOld = KeyBlock(1, false, "", "SHA-256", 2048, RsaLists(64));
    auto without = [](std::string s, const std::string& strKey)
    {
        // Erases from the key name to the end of its line, newline included. The name must occur
        // in the block, otherwise erase throws std::out_of_range.
        const size_t nAt = s.find(strKey);
        return s.erase(nAt, s.find('\n', nAt) + 1 - nAt);
    };
    // Changes the first occurrence only. As with the lambda above, the text looked for has to be
    // there.
    auto replaced = [](std::string s, const std::string& strFrom, const std::string& strTo)
    { return s.replace(s.find(strFrom), strFrom.size(), strTo); };
    // Each case spoils one line of an otherwise good block, so the message can only come from that
    // line. SHA-1 is refused as a name, while SHA-160 is accepted in other tests.
    const struct
    {
        const char* szName;
        std::string strBlock;
        uint32_t nVersion;
        const char* szMessage;
    } cases[] = {
        {"no hash", without(strGood, "1_KEY_Hash"), kNewVersion,
         "Failed to parse key to get Hash_Algorithm_ID in blf file in ParseKeyInfo"},
        {"SHA-1", replaced(strGood, "SHA-256", "SHA-1"), kNewVersion,
         "Failed to parse key to get Hash_Algorithm_ID in blf file in ParseKeyInfo"},
        {"no key size", without(strGood, "1_KEY_Key_Size"), kNewVersion,
         "Failed to parse key to get Key_Size_in_bytes in blf file in ParseKeyInfo"},
        {"no public size", without(strGood, "1_KEY_Public"), kNewVersion,
         "Failed to parse key to get Public_Key_Size_in_bytes in blf file in ParseKeyInfo"},
        {"unknown algorithm", replaced(strGood, "= PKCS1_v1_5_Ippcp", "= RSA"), kNewVersion,
         "Failed to parse key to get Encrypt_Algorithm_ID in blf file in ParseKeyInfo"},
        {"no modulus size", without(strOld, "1_KEY_Modulus"), kOldVersion,
         "Failed to parse key to get Modulus_Size_in_bytes in blf file in ParseKeyInfo"},
        {"no public size, old", without(strOld, "1_KEY_Public"), kOldVersion,
         "Failed to parse key to get Public_Key_Size_in_bytes in blf file in ParseKeyInfo"},
    };
    for (const auto& c : cases)
    {
        // A new parser for each case, so no key or version is left over from the one before.
        CBlfParser parser;
        parser.m_szBlfPath = Write("e.blf", KeysBlf(1, c.strBlock));
        parser.m_TimDescriptor.TimHeader()->Version = c.nVersion;
        EXPECT_EQ(Run([&] { parser.ParseKeyInfo(); }), c.szMessage) << c.szName;
        // 16 is the length of " in ParseKeyInfo". The printed line ends before that part, which
        // only the thrown message has, so the two are compared separately.
        const std::string strPrinted = std::string(c.szMessage).substr(0, strlen(c.szMessage) - 16);
        EXPECT_NE(m_strOut.find(strPrinted + "\n"), std::string::npos) << c.szName;
    }
}

TEST_F(KeyFixture, KeysTooLargeForTheRecordsAreRefused)
{
    // The older form writes 4096 bits as 512 bytes, and the message still has to say 4096. In the
    // last case 0x20000000 bytes times 8 is 4294967296, which would become 0 in 32 bits and look
    // like a small key; the message has to show the full number.
    const struct
    {
        const char* szName;
        std::string strBlock;
        uint32_t nVersion;
        const char* szBits;
    } cases[] = {
        {"RSA 4096", KeyBlock(1, true, "PKCS1_v1_5_Ippcp", "SHA-256", 4096, RsaLists(128)), kNewVersion, "4096"},
        {"RSA 4096 in bytes", KeyBlock(1, false, "", "SHA-256", 4096, RsaLists(128)), kOldVersion, "4096"},
        {"ECDSA 1024", KeyBlock(1, true, "ECDSA_521", "SHA-512", 1024, EcdsaLists(32)), kNewVersion, "1024"},
        {"byte count that wraps when turned into bits",
         "Begin_KEY_1\n1_KEY_Hash_Algorithm_ID = SHA-256\n1_KEY_Modulus_Size_in_bytes = 0x20000000\n"
         "1_KEY_Public_Key_Size_in_bytes = 256\nEnd_KEY_1\n",
         kOldVersion, "4294967296"},
    };
    for (const auto& c : cases)
    {
        CBlfParser parser;
        parser.m_szBlfPath = Write("big.blf", KeysBlf(1, c.strBlock));
        parser.m_TimDescriptor.TimHeader()->Version = c.nVersion;
        const std::string strMessage = Run([&] { parser.ParseKeyInfo(); });
        EXPECT_NE(strMessage.find(c.szBits), std::string::npos) << c.szName << ": " << strMessage;
        EXPECT_NE(strMessage.find("in ParseKeyInfo"), std::string::npos) << c.szName;
    }
    // The largest sizes the records hold pass.
    UseBlf(KeysBlf(2, KeyBlock(1, true, "PKCS1_v1_5_Ippcp", "SHA-256", 2048, RsaLists(64)) +
                          KeyBlock(2, true, "ECDSA_521", "SHA-512", 521, EcdsaLists(17))),
           kNewVersion);
    // 2048 bits for RSA and 521 for ECDSA have to pass, so the limits include these values.
    EXPECT_EQ(Run([&] { m_Parser.ParseKeyInfo(); }), "");
}

TEST_F(KeyFixture, MissingFileThrows)
{
    // The folder belongs to the fixture and no file of this name is written to it, so the open
    // fails.
    m_Parser.m_szBlfPath = m_Folder.Path() + "/none.blf";
    EXPECT_EQ(Run([&] { m_Parser.ParseKeyInfo(); }), "Open blf file failed");
}

// ---- [Digital_Signature_Data] and [DTIM_Keys_Data] ----

std::string SignatureSection(const char* szSection, const char* szAlgorithm, const char* szHash, const char* szSizeKey,
                             uint32_t nSize, const std::string& strLists)
{
    // nSize is written as given under szSizeKey. The caller has to match the two: 1024 with
    // Key_Size_in_bits, or 128 with Modulus_Size_in_bytes for the same key.
    return std::string("[") + szSection + "]\nDSA_Algorithm = " + szAlgorithm + "\nHash_Algorithm_ID = " + szHash +
           "\n" + szSizeKey + " = " + std::to_string(nSize) + "\n" + strLists + "End_" + szSection + "\n";
}

std::string RsaSignature(uint32_t nBits, bool bWithPrivate = true)
{
    // One word for each 32 bits: 64 words for 2048 bits, 32 for 1024.
    const int nWords = static_cast<int>(nBits / 32);
    return SignatureSection("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", "SHA-256", "Key_Size_in_bits", nBits,
                            RsaLists(nWords) +
                                (bWithPrivate ? WordList("RSA_Private_Key", 0x5EC00000, nWords) : std::string()));
}

TEST_F(KeyFixture, SignatureRecordOfA2048BitRsaKey)
{
    UseBlf(RsaSignature(2048), kNewVersion);
    // Set before parsing, right after the last modulus word, so a copy that ran one word too far
    // would overwrite it.
    m_Parser.m_TimDescriptor.DsaRecord()->Words[139] = 0x51515151;  // signature area stays alone
    ASSERT_EQ(Run([&] { m_Parser.ParseDSAInfo(); }), "");
    EXPECT_EQ(Word(0), 3u);
    EXPECT_EQ(Word(1), 32u);
    EXPECT_EQ(Word(2), 2048u);
    EXPECT_EQ(Word(11), 0x10001u);
    // The exponent slot runs from word 11 to 74. The key has a one-word exponent, so the other 63
    // words have to be 0.
    for (unsigned i = 12; i < 75; ++i)
        EXPECT_EQ(Word(i), 0u) << i;
    // The modulus slot is words 75 to 138, 64 words in all, which a 2048-bit key fills completely.
    for (unsigned i = 75; i <= 138; ++i)
        EXPECT_EQ(Word(i), 0xA0000000u + (i - 75)) << i;
    EXPECT_EQ(Word(139), 0x51515151u);

    CRSAKey* pKey = dynamic_cast<CRSAKey*>(m_Parser.m_TimDescriptor.DigitalSignature().Key());
    ASSERT_NE(pKey, nullptr);
    EXPECT_EQ(pKey->KeySize(), 2048u);
    EXPECT_EQ(pKey->RsaPrivateKeyList().size(), 64u);
    // The text holds no signature, yet the list has 64 entries after parsing, one for each word of
    // a 2048-bit key.
    EXPECT_EQ(m_Parser.m_TimDescriptor.DigitalSignature().RsaSignatureList().size(), 64u);
    EXPECT_EQ(m_strOut.find("0x5EC0"), std::string::npos) << "private words printed";
}

TEST_F(KeyFixture, SignatureSizeInBytesForOlderVersions)
{
    // The size is given as 128 bytes. Both the key and word 2 of the record have to show 1024
    // bits.
    UseBlf(SignatureSection("Digital_Signature_Data", "PKCS1_v1_5_Rilka", "SHA-160", "Modulus_Size_in_bytes", 128,
                            RsaLists(32)),
           kOldVersion);
    ASSERT_EQ(Run([&] { m_Parser.ParseDSAInfo(); }), "");
    CKey* pKey = m_Parser.m_TimDescriptor.DigitalSignature().Key();
    ASSERT_NE(pKey, nullptr);
    EXPECT_EQ(pKey->KeySize(), 1024u);
    EXPECT_EQ(Word(0), 1u);
    EXPECT_EQ(Word(1), 20u);
    EXPECT_EQ(Word(2), 1024u);
    EXPECT_EQ(Word(75 + 31), 0xA000001Fu);
    // The modulus has 32 words, so its slot ends in use at word 106 and word 107 is the first that
    // has to be 0.
    EXPECT_EQ(Word(75 + 32), 0u);
}

TEST_F(KeyFixture, SignatureRecordOfAnEcdsaKeyHoldsSeventeenWordsPerCoordinate)
{
    // Lists padded past what a coordinate slot holds: the padding must not run into Y.
    UseBlf(SignatureSection("Digital_Signature_Data", "ECDSA_521", "SHA-512", "Key_Size_in_bits", 521,
                            PaddedList("ECDSA_Public_Key_CompX", 0xB0000000, 17, 20, 0) +
                                PaddedList("ECDSA_Public_Key_CompY", 0xC0000000, 17, 20, 0) +
                                WordList("ECDSA_Private_Key", 0x5EC00000, 17)),
           kNewVersion);
    ASSERT_EQ(Run([&] { m_Parser.ParseDSAInfo(); }), "");
    EXPECT_EQ(Word(0), 6u);
    EXPECT_EQ(Word(1), 64u);
    EXPECT_EQ(Word(2), 521u);
    // X takes words 11 to 27 and Y words 28 to 44. Copying all 20 words of the padded X list would
    // reach words 28 to 30, which belong to Y.
    for (unsigned i = 0; i < 17; ++i)
    {
        EXPECT_EQ(Word(11 + i), 0xB0000000u + i);
        EXPECT_EQ(Word(28 + i), 0xC0000000u + i);
    }
    // The first word after Y stays 0: the private key, also 17 words long, is kept in the key
    // object below.
    EXPECT_EQ(Word(45), 0u);
    CECCKey* pKey = dynamic_cast<CECCKey*>(m_Parser.m_TimDescriptor.DigitalSignature().Key());
    ASSERT_NE(pKey, nullptr);
    EXPECT_EQ(pKey->ECDSAPrivateKeyList().size(), 17u);
    EXPECT_EQ(m_strOut.find("0x5EC0"), std::string::npos);
}

TEST_F(KeyFixture, SignatureErrorsKeepThePreviousKey)
{
    UseBlf(RsaSignature(1024), kNewVersion);
    ASSERT_EQ(Run([&] { m_Parser.ParseDSAInfo(); }), "");
    CKey* pBefore = m_Parser.m_TimDescriptor.DigitalSignature().Key();
    // A copy by value, not a pointer, so it still shows the old words if a failed parse changes
    // the record.
    const DsaRecord before = *m_Parser.m_TimDescriptor.DsaRecord();

    const struct
    {
        std::string strBlf;
        const char* szMessage;
    } cases[] = {
        {SignatureSection("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", "SHA-1", "Key_Size_in_bits", 1024, ""),
         "unknown HashAlgID in ParseDSAInfo"},
        {SignatureSection("Digital_Signature_Data", "RSA_2048", "SHA-256", "Key_Size_in_bits", 1024, ""),
         "unknown DSAID in ParseDSAInfo"},
        {"[Digital_Signature_Data]\nHash_Algorithm_ID = SHA-256\n", "unknown DSAID in ParseDSAInfo"},
    };
    // The three texts fail on the hash name, on an unknown algorithm and on a missing algorithm
    // line. After each one both the key pointer and the whole record have to be as they were.
    for (const auto& c : cases)
    {
        m_Parser.m_szBlfPath = Write("bad.blf", c.strBlf);
        m_Parser.FreeBlfBuffer();
        EXPECT_EQ(Run([&] { m_Parser.ParseDSAInfo(); }), c.szMessage);
        EXPECT_EQ(m_Parser.m_TimDescriptor.DigitalSignature().Key(), pBefore);
        EXPECT_TRUE(*m_Parser.m_TimDescriptor.DsaRecord() == before);
    }
    // A key that is refused for its size comes later in parsing than a bad name, and it too must
    // leave the earlier key in place.
    m_Parser.m_szBlfPath = Write("big.blf", RsaSignature(4096));
    const std::string strMessage = Run([&] { m_Parser.ParseDSAInfo(); });
    EXPECT_NE(strMessage.find("4096"), std::string::npos) << strMessage;
    EXPECT_NE(strMessage.find("ParseDSAInfo"), std::string::npos) << strMessage;
    EXPECT_EQ(m_Parser.m_TimDescriptor.DigitalSignature().Key(), pBefore);

    m_Parser.m_szBlfPath = m_Folder.Path() + "/none.blf";
    EXPECT_EQ(Run([&] { m_Parser.ParseDSAInfo(); }), "Open blf file failed");
}

TEST_F(KeyFixture, SmallerKeyLeavesNoWordsOfTheLargerOne)
{
    UseBlf(RsaSignature(2048), kNewVersion);
    ASSERT_EQ(Run([&] { m_Parser.ParseDSAInfo(); }), "");
    // The second parse goes into the same descriptor, so the record still holds all 64 modulus
    // words of the 2048-bit key when it starts.
    m_Parser.m_szBlfPath = Write("small.blf", RsaSignature(1024));
    ASSERT_EQ(Run([&] { m_Parser.ParseDSAInfo(); }), "");
    EXPECT_EQ(Word(2), 1024u);
    EXPECT_EQ(Word(75 + 31), 0xA000001Fu);
    // These 32 words belong to the larger key only. If the copy wrote just the new words, they
    // would stay behind and the record would mix two keys.
    for (unsigned i = 75 + 32; i <= 138; ++i)
        EXPECT_EQ(Word(i), 0u) << i;
}

TEST_F(KeyFixture, ListsOutsideTheSignatureRegionAreNotRead)
{
    // The signature section is written without a private key, and a private list follows under
    // another header. A search that went past the end of the section would pick it up.
    UseBlf(RsaSignature(1024, false) + "[Other]\n" + WordList("RSA_Private_Key", 0x5EC00000, 4), kNewVersion);
    ASSERT_EQ(Run([&] { m_Parser.ParseDSAInfo(); }), "");
    CRSAKey* pKey = dynamic_cast<CRSAKey*>(m_Parser.m_TimDescriptor.DigitalSignature().Key());
    ASSERT_NE(pKey, nullptr);
    EXPECT_TRUE(pKey->RsaPrivateKeyList().empty());
    EXPECT_EQ(pKey->RsaSystemModulusList().size(), 32u);
}

TEST_F(KeyFixture, DtimKeyGoesToTheDescriptorOnly)
{
    UseBlf(SignatureSection("DTIM_Keys_Data", "ECDSA_256", "SHA-256", "Key_Size_in_bits", 256,
                            EcdsaLists(8) + WordList("ECDSA_Private_Key", 0x5EC00000, 8)),
           kNewVersion);
    // The signature key, whether set or null, and the record are noted beforehand, because reading
    // a DTIM key must change neither of them.
    CKey* pSignatureKey = m_Parser.m_TimDescriptor.DigitalSignature().Key();
    const DsaRecord before = *m_Parser.m_TimDescriptor.DsaRecord();
    ASSERT_EQ(Run([&] { m_Parser.ParseDTIMKeyInfo(); }), "");
    CECCKey* pKey = dynamic_cast<CECCKey*>(m_Parser.m_TimDescriptor.DTIMKeyData());
    ASSERT_NE(pKey, nullptr);
    EXPECT_EQ(pKey->KeySize(), 256u);
    EXPECT_EQ(pKey->HashAlgorithmId(), 32u);
    EXPECT_EQ(pKey->EncryptAlgorithmId(), 5u);
    EXPECT_EQ(pKey->ECDSAPublicKeyCompXList().size(), 8u);
    EXPECT_EQ(pKey->ECDSAPrivateKeyList().size(), 8u);
    EXPECT_EQ(m_Parser.m_TimDescriptor.DigitalSignature().Key(), pSignatureKey);
    EXPECT_TRUE(*m_Parser.m_TimDescriptor.DsaRecord() == before);
    EXPECT_EQ(m_strOut.find("0x5EC0"), std::string::npos);
}

TEST_F(KeyFixture, DtimErrors)
{
    const struct
    {
        std::string strBlf;
        const char* szMessage;
    } cases[] = {
        {SignatureSection("DTIM_Keys_Data", "none", "SHA-256", "Key_Size_in_bits", 256, ""),
         "unknown DSAID in ParseDtimKeyInfo"},
        {SignatureSection("DTIM_Keys_Data", "ECDSA_256", "SHA-1", "Key_Size_in_bits", 256, ""),
         "unknown HashAlgID in ParseDSAInfo"},
    };
    for (const auto& c : cases)
    {
        UseBlf(c.strBlf, kNewVersion);
        EXPECT_EQ(Run([&] { m_Parser.ParseDTIMKeyInfo(); }), c.szMessage);
        // No DTIM key was accepted before, so null shows that a key was not stored before all its
        // lines had been checked.
        EXPECT_EQ(m_Parser.m_TimDescriptor.DTIMKeyData(), nullptr);
    }
    // 576 bits are 18 words, one more than the 17 a coordinate slot holds.
    UseBlf(SignatureSection("DTIM_Keys_Data", "ECDSA_521", "SHA-512", "Key_Size_in_bits", 576, ""), kNewVersion);
    const std::string strMessage = Run([&] { m_Parser.ParseDTIMKeyInfo(); });
    EXPECT_NE(strMessage.find("576"), std::string::npos) << strMessage;
    EXPECT_EQ(m_Parser.m_TimDescriptor.DTIMKeyData(), nullptr);
}

TEST_F(KeyFixture, KeyFilesOfTheCommandLine)
{
    // The two files have no version line, and the size name is looked up by version, so the
    // version has to be set before they are read.
    m_Parser.m_TimDescriptor.TimHeader()->Version = kNewVersion;
    const std::string strSignatureFile = Write("k.txt", RsaSignature(1024, false));
    const std::string strDtimFile = Write("p.txt", SignatureSection("DTIM_Keys_Data", "PKCS1_v1_5_Ippcp", "SHA-256",
                                                                    "Key_Size_in_bits", 2048, RsaLists(64)));
    ASSERT_EQ(Run([&] { m_Parser.ParseDSAInfoFromFile(strSignatureFile); }), "");
    EXPECT_NE(m_strOut.find("\nParsing Blf file: " + strSignatureFile + "\n"), std::string::npos);
    // The call leaves the parser's BLF path set to the key file, so a caller that still needs the
    // earlier path has to keep it.
    EXPECT_EQ(m_Parser.m_szBlfPath, strSignatureFile);
    EXPECT_EQ(Word(2), 1024u);

    ASSERT_EQ(Run([&] { m_Parser.ParseDTIMKeyInfoFromFile(strDtimFile); }), "");
    EXPECT_EQ(m_Parser.m_szBlfPath, strDtimFile);
    ASSERT_NE(m_Parser.m_TimDescriptor.DTIMKeyData(), nullptr);
    EXPECT_EQ(m_Parser.m_TimDescriptor.DTIMKeyData()->KeySize(), 2048u);
}

TEST_F(KeyFixture, AbsolutePathTakesThePlaceOfTheBlfPath)
{
    UseBlf(RsaSignature(1024, false), kNewVersion);
    // The two files differ in key size, so the 2048 in word 2 shows which of them was read. The
    // path and the flag are both set here.
    m_Parser.m_szAbsolutePath = Write("abs.blf", RsaSignature(2048, false));
    m_Parser.m_bAbsolutePathSet = true;
    ASSERT_EQ(Run([&] { m_Parser.ParseDSAInfo(); }), "");
    EXPECT_EQ(Word(2), 2048u);
}

TEST_F(KeyFixture, KeyFileWithWindowsLineEnds)
{
    std::string strText = RsaSignature(1024, false);
    // The search goes on at n + 2, past the inserted pair. From n + 1 it would find the same line
    // feed again and never end.
    for (size_t n = strText.find('\n'); n != std::string::npos; n = strText.find('\n', n + 2))
        strText.replace(n, 1, "\r\n");
    UseBlf(strText, kNewVersion);
    ASSERT_EQ(Run([&] { m_Parser.ParseDSAInfo(); }), "");
    CRSAKey* pKey = dynamic_cast<CRSAKey*>(m_Parser.m_TimDescriptor.DigitalSignature().Key());
    ASSERT_NE(pKey, nullptr);
    ASSERT_EQ(pKey->RsaSystemModulusList().size(), 32u);
    // A carriage return left at the end of a line would show up here as part of the word.
    EXPECT_EQ(pKey->RsaSystemModulusList().front(), "0xA0000000");
    EXPECT_EQ(Word(2), 1024u);
    EXPECT_EQ(Word(75), 0xA0000000u);
}

// ---- copying key words into the signature record ----

TEST(FillKeyWords, NeverMoreWordsThanTheSlotHolds)
{
    CTimDescriptor descriptor;
    descriptor.TimHeader()->Version = kNewVersion;
    CRSAKey* pKey = new CRSAKey;
    pKey->SetKeySize(2048);
    // 80 words for slots that hold 64. The two lists have different bases, so a word copied into
    // the wrong slot can be recognised.
    for (uint32_t i = 0; i < 80; ++i)
    {
        pKey->PublicKeyExponentList().push_back(Hex(0xE0000000 + i));
        pKey->RsaSystemModulusList().push_back(Hex(0xA0000000 + i));
    }
    descriptor.DigitalSignature().SetKey(pKey);
    descriptor.DsaRecord()->Words[139] = 0x51515151;
    CBlfParser::FillKeyWordsFromDescriptor(descriptor);
    const uint32_t* w = descriptor.DsaRecord()->Words;
    EXPECT_EQ(w[2], 2048u);
    // The exponent slot starts at word 11, so word 74 is its 64th, 0xE0000000 + 63. The 16 words
    // left over must not run on into the modulus at word 75.
    EXPECT_EQ(w[74], 0xE000003Fu);  // last exponent word, not a modulus word
    EXPECT_EQ(w[75], 0xA0000000u);
    EXPECT_EQ(w[138], 0xA000003Fu);
    EXPECT_EQ(w[139], 0x51515151u);
}

TEST(FillKeyWords, KeyOfTheOtherKindCopiesNothing)
{
    // An ECDSA id in an older TIM version is taken as RSA; an ECDSA key then copies nothing.
    CTimDescriptor descriptor;
    descriptor.TimHeader()->Version = kOldVersion;
    CECCKey* pKey = new CECCKey;
    pKey->ECDSAPublicKeyCompXList().push_back("0x12345678");
    descriptor.DigitalSignature().SetKey(pKey);
    // The id 5, ECDSA_256 in the tests above, and the size are put into the record by hand, so the
    // checks below show that neither is changed when nothing is copied.
    descriptor.DsaRecord()->Words[0] = 5;
    descriptor.DsaRecord()->Words[2] = 256;
    CBlfParser::FillKeyWordsFromDescriptor(descriptor);
    EXPECT_EQ(descriptor.DsaRecord()->Words[0], 5u);
    EXPECT_EQ(descriptor.DsaRecord()->Words[2], 256u);
    // The single X word 0x12345678 would land here if the ECDSA key were copied after all.
    EXPECT_EQ(descriptor.DsaRecord()->Words[11], 0u);
}

}  // namespace
