// Key and reserved-data sections written as BLF text.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "BlfParser.h"
#include "ECCKey.h"
#include "RSAKey.h"
#include "ReservedPackageData.h"
#include "ZUVQEXexception.h"

namespace
{

// Returns a raw pointer that the tests hand to KeysList() or SetDTIMKeyData() and never delete
// themselves. Without bWithExponent the exponent list stays empty, the case in which its whole
// block is left out.
CRSAKey* NewRsaKey(const char* szId, uint32_t nBits, bool bWithExponent = true)
{
    CRSAKey* pKey = new CRSAKey();
    pKey->SetKeyIdText(szId);
    pKey->SetHashAlgorithmName("SHA-256");
    pKey->SetEncryptAlgorithmName("PKCS1_v1_5_Rilka");
    // Both sizes are held in bits, whatever the names in the text say. The writer turns 2048 into
    // 256 for versions below 0x30300 and writes 2048 unchanged from there on.
    pKey->m_KeySize = nBits;
    pKey->m_PublicKeySize = nBits;
    if (bWithExponent)
        pKey->PublicKeyExponentList() = {"0x00010001"};
    pKey->RsaSystemModulusList() = {"0x89ABCDEF", "0xC0000001"};
    // Private words are set on each RSA key, although no expected [Keys_Data] text has them.
    // Because those texts are compared whole, a private word that got into that section would fail
    // the test.
    pKey->RsaPrivateKeyList() = {"0x11111111", "0x22222222"};
    return pKey;
}

// The X, Y and private lists hold different values, and X has one word more than Y, so lists that
// are swapped or mixed up change the expected text.
CECCKey* NewEcdsa521Key()
{
    CECCKey* pKey = new CECCKey();
    pKey->SetKeyIdText("DSIG");
    pKey->SetHashAlgorithmName("SHA-512");
    pKey->SetEncryptAlgorithmName("ECDSA_521");
    pKey->m_KeySize = 521;
    pKey->m_PublicKeySize = 521;
    pKey->ECDSAPublicKeyCompXList() = {"0x0000000A", "0x0000000B"};
    pKey->ECDSAPublicKeyCompYList() = {"0x0000000C"};
    pKey->ECDSAPrivateKeyList() = {"0x0000000D"};
    return pKey;
}

std::string KeysText(CTimDescriptor& tim)
{
    // Checks the return value along with the text. EXPECT is used because ASSERT macros return
    // without a value and so cannot stand in a function that returns a string. A descriptor
    // without keys also has to give 1.
    std::ostringstream out;
    EXPECT_EQ(CBlfParser::WriteKeysData(out, tim), 1);
    return out.str();
}

// The exponent and modulus blocks of NewRsaKey, which the [Keys_Data] and [DTIM_Keys_Data] tests
// share. Numbering starts again at #1 in each list.
const char* const kRsaBlocks = "RSA_Public_Exponent\n#1 = 0x00010001\nEnd_RSA_Public_Exponent\n"
                               "RSA_System_Modulus\n#1 = 0x89ABCDEF\n#2 = 0xC0000001\nEnd_RSA_System_Modulus\n";

// The form changes at 0x30300, so the cases stand right on both sides of it: 0x302FF still has
// sizes in bytes and no algorithm line, while 0x30300 has sizes in bits and the algorithm line.
TEST(KeysDataWriter, RsaKeySizesFollowTheTimVersion)
{
    struct
    {
        uint32_t nVersion;
        std::string strSizes;
    } cases[] = {
        {0x30201, "1_KEY_Modulus_Size_in_bytes = 256\n1_KEY_Public_Key_Size_in_bytes = 256\n"},
        {0x302FF, "1_KEY_Modulus_Size_in_bytes = 256\n1_KEY_Public_Key_Size_in_bytes = 256\n"},
        {0x30300, "1_KEY_Key_Size_in_bits = 2048\n1_KEY_Public_Key_Size_in_bytes = 2048\n"
                  "1_KEY_Encrypt_Algorithm_ID = PKCS1_v1_5_Rilka\n"},
        {0x30400, "1_KEY_Key_Size_in_bits = 2048\n1_KEY_Public_Key_Size_in_bytes = 2048\n"
                  "1_KEY_Encrypt_Algorithm_ID = PKCS1_v1_5_Rilka\n"},
    };
    for (const auto& c : cases)
    {
        CTimDescriptor tim;
        // The writer picks the form from the descriptor's version, so this has to be set before
        // the text is made.
        tim.TimHeader()->Version = c.nVersion;
        tim.KeysList().push_back(NewRsaKey("JTAG", 2048));
        // The blocks before and after the sizes are the same for each version; only c.strSizes
        // differs. std::hex makes a failure show the version as it is written in the table.
        EXPECT_EQ(KeysText(tim), "[Keys_Data]\nBegin_KEY_1\n1_KEY_Key_ID = JTAG\n1_KEY_Hash_Algorithm_ID = SHA-256\n" +
                                     c.strSizes + kRsaBlocks + "End_KEY_1\nEnd_Keys_Data\n")
            << std::hex << c.nVersion;
    }
}

TEST(KeysDataWriter, EcdsaKeyAndNumbering)
{
    CTimDescriptor tim;
    tim.TimHeader()->Version = 0x30400;
    tim.KeysList().push_back(NewEcdsa521Key());
    // The second key shows that the N in Begin_KEY_N and N_KEY_ follows the position in the list,
    // while the word numbers inside each list begin again at #1.
    tim.KeysList().push_back(NewRsaKey("PATC", 1024, false));
    EXPECT_EQ(KeysText(tim),
              "[Keys_Data]\n"
              "Begin_KEY_1\n1_KEY_Key_ID = DSIG\n1_KEY_Hash_Algorithm_ID = SHA-512\n1_KEY_Key_Size_in_bits = 521\n"
              "1_KEY_Public_Key_Size_in_bytes = 521\n1_KEY_Encrypt_Algorithm_ID = ECDSA_521\n"
              "ECDSA_Public_Key_CompX\n#1 = 0x0000000A\n#2 = 0x0000000B\nEnd_ECDSA_Public_Key_CompX\n"
              "ECDSA_Public_Key_CompY\n#1 = 0x0000000C\nEnd_ECDSA_Public_Key_CompY\nEnd_KEY_1\n"
              // An empty exponent list writes no block at all.
              "Begin_KEY_2\n2_KEY_Key_ID = PATC\n2_KEY_Hash_Algorithm_ID = SHA-256\n2_KEY_Key_Size_in_bits = 1024\n"
              "2_KEY_Public_Key_Size_in_bytes = 1024\n2_KEY_Encrypt_Algorithm_ID = PKCS1_v1_5_Rilka\n"
              "RSA_System_Modulus\n#1 = 0x89ABCDEF\n#2 = 0xC0000001\nEnd_RSA_System_Modulus\nEnd_KEY_2\n"
              "End_Keys_Data\n");
}

TEST(KeysDataWriter, NoKeysWritesNothing)
{
    // With no keys the section header and its End_ line are left out too, so the result is an
    // empty string and not an empty section.
    CTimDescriptor tim;
    EXPECT_EQ(KeysText(tim), "");
}

std::string DtimText(CTimDescriptor& tim)
{
    // Same pattern as KeysText: the return value must be 1 even when there is no DTIM key and
    // nothing is written.
    std::ostringstream out;
    EXPECT_EQ(CBlfParser::WriteDtimKeysData(out, tim), 1);
    return out.str();
}

TEST(DtimKeysDataWriter, RsaAndEcdsaKeys)
{
    CTimDescriptor tim;
    EXPECT_EQ(DtimText(tim), "");  // no DTIM key

    tim.TimHeader()->Version = 0x30201;
    // The DTIM section has no key id, no block number and no public size, but unlike [Keys_Data]
    // it does hold the private words.
    tim.SetDTIMKeyData(NewRsaKey("DSIG", 2048));
    // Under the older name the size is in bytes, as the reader takes it.
    EXPECT_EQ(DtimText(tim),
              std::string("[DTIM_Keys_Data]\nHash_Algorithm_ID = SHA-256\nDSA_Algorithm = PKCS1_v1_5_Rilka\n"
                          "Modulus_Size_in_bytes = 256\n") +
                  kRsaBlocks +
                  "RSA_Private_Key\n#1 = 0x11111111\n#2 = 0x22222222\nEnd_RSA_Private_Key\n"
                  "End_DTIM_Keys_Data\n");

    tim.TimHeader()->Version = 0x30400;
    // Setting a second key takes the place of the first: the text below has nothing left of the
    // RSA key. For ECDSA the expected order is private key, then Y, then X, whereas RSA puts the
    // private key last.
    tim.SetDTIMKeyData(NewEcdsa521Key());
    EXPECT_EQ(DtimText(tim),
              "[DTIM_Keys_Data]\nHash_Algorithm_ID = SHA-512\nDSA_Algorithm = ECDSA_521\nKey_Size_in_bits = 521\n"
              "ECDSA_Private_Key\n#1 = 0x0000000D\nEnd_ECDSA_Private_Key\n"
              "ECDSA_Public_Key_CompY\n#1 = 0x0000000C\nEnd_ECDSA_Public_Key_CompY\n"
              "ECDSA_Public_Key_CompX\n#1 = 0x0000000A\n#2 = 0x0000000B\nEnd_ECDSA_Public_Key_CompX\n"
              "End_DTIM_Keys_Data\n");
}

TEST(KeyDataWriters, FailedStreamGivesZero)
{
    CTimDescriptor tim;
    // Both kinds of key are present so that each writer has something to write; with nothing to
    // write they return 1, as the tests above show for a good stream.
    tim.KeysList().push_back(NewRsaKey("JTAG", 2048));
    tim.SetDTIMKeyData(NewRsaKey("DSIG", 2048));
    std::ostringstream out;
    // The stream is already bad before the first write, so the 0 has to come from the stream's
    // state, and no text may have reached the buffer.
    out.setstate(std::ios::badbit);
    EXPECT_EQ(CBlfParser::WriteKeysData(out, tim), 0);
    EXPECT_EQ(CBlfParser::WriteDtimKeysData(out, tim), 0);
    EXPECT_EQ(out.str(), "");
}

// ---- reserved data ----

CReservedPackageData* NewPackage(const char* szIdTag, const t_PairList& pairs)
{
    CReservedPackageData* pPackage = new CReservedPackageData();
    pPackage->SetPackageId(szIdTag);
    for (const t_stringPair& pair : pairs)
    {
        // Each value is stored twice, as a named field and as a data word. The named form writes
        // the pairs, the old word form writes only the words, and one package can thus serve tests
        // of both.
        pPackage->AddFieldPair(pair.first, pair.second);
        pPackage->AddDataWord(pair.second);
    }
    return pPackage;
}

std::string ReservedText(CTimDescriptor& tim, int32_t nPlatformId, const char* szBlfPath = nullptr,
                         CTimDescriptor* pConversion = nullptr)
{
    // Stands in when no conversion descriptor is given. It is a named local because the writer is
    // called with a descriptor and not with a pointer that could be null.
    CTimDescriptor empty;
    std::ostringstream out;
    EXPECT_EQ(
        CBlfParser::WriteReservedDataSections(out, szBlfPath, nPlatformId, tim, pConversion ? *pConversion : empty), 1);
    return out.str();
}

TEST(ReservedDataWriter, NewFormWithCommentsAndZeroPairsLeftOut)
{
    CTimDescriptor tim;
    CReservedPackageData* pGpio = NewPackage("0x4750494F", {{"Number_of_Pairs", "0x1"}, {"Addr", "0xD401E000"}});
    // Attaches a comment to the field named Addr; the new form writes it after the value,
    // separated by a semicolon.
    pGpio->MergeFields("Addr", "pin control");
    tim.ReservedDataList().push_back(pGpio);
    tim.ReservedDataList().push_back(NewPackage(
        "0x43495441", {{"0x00000000", "0x00000000"}, {"0x00000001", "0x00000000"}, {"0x00000000", "0x00000000"}}));
    // A package whose only pair is zero keeps its start and end lines with nothing between them.
    // In the package before it the pair 0x00000001 = 0x00000000 stays: a pair is dropped only when
    // both halves are zero.
    tim.ReservedDataList().push_back(NewPackage("0x43495441", {{"0x00000000", "0x00000000"}}));
    const std::string strId = pGpio->PackageIdText();
    // The last two packages have the same id, so this one name serves for both in the expected
    // text.
    const std::string strCita = tim.ReservedDataList().back()->PackageIdText();
    ASSERT_EQ(strCita, "CITA_CUMIZED_INFO_TRANSFER_TOAP_ID");
    EXPECT_EQ(ReservedText(tim, PLATFORM_VORNA),
              "[Reserved_Data]\n" + strId + "\nNumber_of_Pairs = 0x1\nAddr = 0xD401E000;pin control\nEnd_" + strId +
                  "\n" + strCita + "\n0x00000001 = 0x00000000\nEnd_" + strCita + "\n" + strCita + "\nEnd_" + strCita +
                  "\nEnd_Reserved_Data\n");
}

TEST(ReservedDataWriter, HotfixPathsBesideTheBlfBeingWritten)
{
    CTimDescriptor tim;
    // Four cases in one package: a relative path, an absolute path, an empty path, and a field
    // whose name does not begin with HTFX_PATH.
    tim.ReservedDataList().push_back(
        NewPackage("0x48544658",
                   {{"HTFX_PATH", "a.bin"}, {"HTFX_PATH_2", "/abs/b.bin"}, {"HTFX_PATH_3", ""}, {"OTHER", "c.bin"}}));
    const std::string strId = tim.ReservedDataList().front()->PackageIdText();
    ASSERT_EQ(strId, "HTFX");
    // Only a.bin changes: it gets the folder of /data/x.blf and becomes /data/a.bin. The absolute
    // and empty values stay, and OTHER keeps c.bin because its name marks no path.
    EXPECT_EQ(ReservedText(tim, PLATFORM_VORNA, "/data/x.blf"),
              "[Reserved_Data]\nHTFX\nHTFX_PATH = /data/a.bin\nHTFX_PATH_2 = /abs/b.bin\nHTFX_PATH_3 = \n"
              "OTHER = c.bin\nEnd_HTFX\nEnd_Reserved_Data\n");
    // The AbsBlfTemp copy keeps the values as held.
    EXPECT_EQ(ReservedText(tim, PLATFORM_VORNA),
              "[Reserved_Data]\nHTFX\nHTFX_PATH = a.bin\nHTFX_PATH_2 = /abs/b.bin\nHTFX_PATH_3 = \n"
              "OTHER = c.bin\nEnd_HTFX\nEnd_Reserved_Data\n");
}

TEST(ReservedDataWriter, ConversionFormIsPlainAndReadsTheConversionDescriptor)
{
    CTimDescriptor tim;
    // This package must not show up in the text: for this platform the writer takes the packages
    // from the conversion descriptor.
    tim.ReservedDataList().push_back(NewPackage("0x55415254", {{"item", "0x00000009"}}));
    CTimDescriptor conversion;
    CReservedPackageData* pCita = NewPackage("0x43495441", {{"0x00000000", "0x00000000"}});
    pCita->MergeFields("0x00000000", "a comment that is not written");
    conversion.ReservedDataList().push_back(pCita);
    conversion.ReservedDataList().push_back(NewPackage("0x48544658", {{"HTFX_PATH", "a.bin"}}));
    // A BLF path is passed in, yet a.bin stays relative. The zero pair is kept and the comment
    // dropped, both unlike the new form.
    EXPECT_EQ(ReservedText(tim, PLATFORM_QZ720_OLD, "/data/x.blf", &conversion),
              "[Reserved_Data]\nCITA_CUMIZED_INFO_TRANSFER_TOAP_ID\n0x00000000 = 0x00000000\n"
              "End_CITA_CUMIZED_INFO_TRANSFER_TOAP_ID\nHTFX\nHTFX_PATH = a.bin\nEnd_HTFX\nEnd_Reserved_Data\n");
}

TEST(ReservedDataWriter, OldWordForm)
{
    CTimDescriptor tim;
    tim.ReservedDataList().push_back(NewPackage("0x4750494F", {{"a", "0x00000001"}, {"b", "0xD401E000"}}));
    tim.ReservedDataList().push_back(NewPackage("0x55415254", {{"a", "0x00000002"}}));
    tim.ReservedDataList().push_back(NewPackage("0x45524153", {}));
    // Each package is its id, a size in bytes and its words. The size counts the id and itself, 8
    // + 4 * words: 0x10 for two words, 0x0C for one, 0x08 for none. The 4 in the second line fits
    // the three packages plus the closing block. Field names are not written.
    EXPECT_EQ(ReservedText(tim, PLATFORM_QZ72X), "[Reserved Data]\n0x4F505448\n0x00000004\n"
                                                 "0x4750494F\n0x00000010\n0x00000001\n0xD401E000\n"
                                                 "0x55415254\n0x0000000C\n0x00000002\n"
                                                 "0x45524153\n0x00000008\n"
                                                 "0x5465726D\n0x00000008\nEnd Reserved Data\n");
}

TEST(ReservedDataWriter, OldWordFormReadsBackThroughTheConverter)
{
    CTimDescriptor tim;
    tim.ReservedDataList().push_back(NewPackage("0x4750494F", {{"a", "0x00000001"}, {"b", "0xD401E000"}}));
    tim.ReservedDataList().push_back(NewPackage("0x45524153", {}));
    const std::string strText = ReservedText(tim, PLATFORM_QZ72X);
    const std::string strFile = testing::TempDir() + "/oldwordform.blf";
    {
        // The inner scope closes the stream, so the text is on disk before the parser opens the
        // file.
        std::ofstream out(strFile);
        out << strText;
    }
    CTimDescriptor back;
    uint32_t nEraseAll = 0;
    // Starts at 0 so that the 1 expected below can only have been set by the reader.
    testing::internal::CaptureStdout();
    const bool bResult = CBlfParser::ParseQZ72x_ReservedData(strFile, back, nEraseAll);
    const std::string strOutput = testing::internal::GetCapturedStdout();
    // The file is removed and the capture ended before the first ASSERT, since a failed ASSERT
    // leaves the test at once.
    std::remove(strFile.c_str());
    ASSERT_TRUE(bResult) << strOutput;
    // A true result is not enough: the output is also searched, so that a problem that was only
    // printed fails the test.
    EXPECT_EQ(strOutput.find("Error"), std::string::npos) << strOutput;
    // The closing block is not counted as a package: the two packages put in come back as two.
    ASSERT_EQ(back.ReservedDataList().size(), 2u);
    EXPECT_EQ(back.ReservedDataList().front()->PackedWords(), tim.ReservedDataList().front()->PackedWords());
    EXPECT_EQ(nEraseAll, 1u);
}

TEST(ReservedDataWriter, NothingWithoutReservedData)
{
    for (int32_t nPlatform : {PLATFORM_QZ720_OLD, PLATFORM_QZ72X, PLATFORM_VORNA})
    {
        CTimDescriptor tim;
        // A BLF path is given here too, so its presence alone must not bring out a header on any
        // of the three platforms.
        EXPECT_EQ(ReservedText(tim, nPlatform, "/data/x.blf"), "") << nPlatform;
    }
    // The conversion form looks only at the conversion descriptor.
    CTimDescriptor tim;
    tim.ReservedDataList().push_back(NewPackage("0x55415254", {{"item", "0x00000009"}}));
    CTimDescriptor conversion;
    EXPECT_EQ(ReservedText(tim, PLATFORM_QZ720_OLD, nullptr, &conversion), "");
}

}  // namespace

namespace
{

// What the writer emits, the key reader takes back with the same sizes and words.
TEST(KeysDataWriter, ReadsBackThroughTheKeyReader)
{
    // One version from each side of 0x30300, so both size forms go through writer and reader.
    for (uint32_t nVersion : {0x30201u, 0x30400u})
    {
        CTimDescriptor tim;
        tim.TimHeader()->Version = nVersion;
        tim.KeysList().push_back(NewRsaKey("JTAG", 2048));
        tim.KeysList().push_back(NewEcdsa521Key());
        // The process id keeps test processes that run at the same time from sharing the file.
        const std::string strFile = testing::TempDir() + "/keysback-" + std::to_string(getpid()) + ".blf";
        {
            std::ofstream out(strFile);
            out << "[TIM_Configuration]\nNumber_of_Keys = 2\n" << KeysText(tim);
        }
        CBlfParser reader;
        reader.m_szBlfPath = strFile;
        // The text has no version line, so the reader gets the writer's version by hand. With a
        // different one it would look for other size names.
        reader.m_TimDescriptor.TimHeader()->Version = nVersion;
        testing::internal::CaptureStdout();
        const bool bRead = reader.ParseKeyInfo();
        const std::string strOutput = testing::internal::GetCapturedStdout();
        std::remove(strFile.c_str());
        ASSERT_TRUE(bRead) << strOutput;
        ASSERT_EQ(reader.m_TimDescriptor.KeysList().size(), 2u) << std::hex << nVersion;
        const CRSAKey* pRsa = dynamic_cast<const CRSAKey*>(reader.m_TimDescriptor.KeysList().front());
        ASSERT_NE(pRsa, nullptr);
        // For 0x30201 the file says 256 bytes and the reader has to multiply by eight again; for
        // 0x30400 it says 2048 and must be taken unchanged.
        EXPECT_EQ(pRsa->KeySize(), 2048u) << std::hex << nVersion;
        EXPECT_EQ(pRsa->PublicKeySize(), 2048u) << std::hex << nVersion;
        EXPECT_EQ(pRsa->KeyId(), "JTAG");
        EXPECT_EQ(pRsa->RsaSystemModulusList().front(), "0x89ABCDEF");
        if (nVersion < 0x30300)
            continue;  // the older versions carry no algorithm line: only RSA keys read back there
        const CECCKey* pEcc = dynamic_cast<const CECCKey*>(reader.m_TimDescriptor.KeysList().back());
        ASSERT_NE(pEcc, nullptr);
        EXPECT_EQ(pEcc->ECDSAPublicKeyCompXList().front(), "0x0000000A");
    }
}

}  // namespace

namespace
{

// A DTIM key saved under the older size name reads back with its own size.
TEST(DtimKeysDataWriter, ReadsBackThroughTheDtimKeyReader)
{
    for (uint32_t nVersion : {0x30201u, 0x30400u})
    {
        CTimDescriptor tim;
        tim.TimHeader()->Version = nVersion;
        tim.SetDTIMKeyData(NewRsaKey("DSIG", 2048));
        const std::string strFile = testing::TempDir() + "/dtimkeysback-" + std::to_string(getpid()) + ".blf";
        {
            std::ofstream out(strFile);
            out << "[TIM_Configuration]\n" << DtimText(tim);
        }
        CBlfParser reader;
        reader.m_szBlfPath = strFile;
        reader.m_TimDescriptor.TimHeader()->Version = nVersion;
        testing::internal::CaptureStdout();
        bool bRead = false;
        try
        {
            // An exception must not leave the test here, or the output capture would stay on and
            // the file would stay behind. It becomes a failure, and bRead stays false.
            bRead = reader.ParseDTIMKeyInfo();
        }
        catch (const CZUVQEXexception& e)
        {
            ADD_FAILURE() << e.GetMessage();
        }
        const std::string strOutput = testing::internal::GetCapturedStdout();
        std::remove(strFile.c_str());
        ASSERT_TRUE(bRead) << strOutput;
        ASSERT_NE(reader.m_TimDescriptor.DTIMKeyData(), nullptr);
        // 0x30201 goes through Modulus_Size_in_bytes = 256 and 0x30400 through Key_Size_in_bits =
        // 2048; both must end at 2048 bits.
        EXPECT_EQ(reader.m_TimDescriptor.DTIMKeyData()->KeySize(), 2048u) << std::hex << nVersion;
    }
}

}  // namespace
