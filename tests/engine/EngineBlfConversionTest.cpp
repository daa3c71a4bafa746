// The engine's old-layout conversion and section writers over its own state.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "BlfModel.h"
#include "RSAKey.h"
#include "ReservedPackageData.h"
#include "ZUV_QEX.h"

namespace {

// Converts old-layout BLF files from the test data with the global engine and compares the written
// copy with a stored golden file. One test attaches a model to change a single value, one lets
// ProcessBLF do the conversion as part of parsing, and the last runs the key section writers on
// the engine's main descriptor. All of them share g_Engine, so each resets it first and again at
// its end.
const std::string kDataDir = std::string(TEST_DATA_DIR) + "/oldblf";

std::string ReadFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(EngineOldBlfConversion, WritesTheCopyAndLeavesItsValuesInTheEngine)
{
    g_Engine.ResetInstance();
    ASSERT_EQ(g_Engine.m_pBlfModel, nullptr);
    const std::string strOldBlf = kDataDir + "/nand_old.blf";
    // Sets m_szCvtBlfFile, the path the converted copy is read back from below, so it comes before
    // the conversion.
    ASSERT_TRUE(g_Engine.MakeConvertedFileName(strOldBlf));
    EXPECT_EQ(g_Engine.m_szCvtBlfFile, g_Engine.Folders().strAbsBlfTemp + "/Cvt_nand_old.blf");

    testing::internal::CaptureStdout();
    const bool bResult = g_Engine.ConvertOldBlf2New(strOldBlf);
    const std::string strOutput = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bResult) << strOutput;
    // Without an attached model the boot option is 0, as in the golden file.
    EXPECT_EQ(ReadFile(g_Engine.m_szCvtBlfFile), ReadFile(kDataDir + "/nand_converted.blf"));

    // The flash config and flasher names come out with the BLF's folder in front, while the MEP
    // and IMEI names stay bare.
    EXPECT_EQ(g_Engine.m_szFlashConfigFile, kDataDir + "/nand_flash.cfg");
    EXPECT_EQ(g_Engine.m_szFlasherFile, kDataDir + "/flasher.bin");
    EXPECT_EQ(g_Engine.m_szMepFile, "mep.bin");
    EXPECT_EQ(g_Engine.m_szImeiFile, "imei.bin");
    EXPECT_EQ(g_Engine.m_nOldFlashBlocks, 2048u);
    EXPECT_EQ(g_Engine.m_nOldFlashStartAddress, 0x40000u);
    EXPECT_EQ(g_Engine.m_nEraseAllFlash, 1u);
    EXPECT_EQ(g_Engine.m_bTrusted, 1);
    EXPECT_EQ(g_Engine.m_BlfHeaderInfo.FlashFamily, "NAND");
    EXPECT_EQ(g_Engine.m_ConversionDescriptor.ReservedDataList().size(), 3u);

    // The conversion form of the reserved-data writer reads the conversion descriptor at platform id 0.
    g_Engine.m_nPlatformId = PLATFORM_QZ720_OLD;
    std::ostringstream out;
    EXPECT_EQ(g_Engine.WriteReservedDataSections(out, nullptr), 1);
    EXPECT_EQ(out.str().rfind("[Reserved_Data]\nGPIOID\nitem = 0x00000001\n", 0), 0u) << out.str();
    g_Engine.ResetInstance();
}

// An attached model gives the converted copy its boot option; the rest of the copy is as without one.
TEST(EngineOldBlfConversion, AttachedModelGivesTheBootOption)
{
    g_Engine.ResetInstance();
    BlfModel model;
    model.UeBootOption = 3;
    g_Engine.m_pBlfModel = &model;
    const std::string strOldBlf = kDataDir + "/nand_old.blf";
    ASSERT_TRUE(g_Engine.MakeConvertedFileName(strOldBlf));
    testing::internal::CaptureStdout();
    const bool bResult = g_Engine.ConvertOldBlf2New(strOldBlf);
    const std::string strOutput = testing::internal::GetCapturedStdout();
    // Detached before the first ASSERT after the conversion: a failing ASSERT returns at once and
    // would leave the engine pointing at a destroyed local model.
    g_Engine.m_pBlfModel = nullptr;
    ASSERT_TRUE(bResult) << strOutput;
    std::string strExpected = ReadFile(kDataDir + "/nand_converted.blf");
    const size_t nAt = strExpected.find("UE_Boot_Option = 0\n");
    ASSERT_NE(nAt, std::string::npos);
    // 19 is the length of the replaced line with its newline: 14 characters of name, 3 for " = ",
    // the digit and the line end.
    strExpected.replace(nAt, 19, "UE_Boot_Option = 3\n");
    EXPECT_EQ(ReadFile(g_Engine.m_szCvtBlfFile), strExpected);
    g_Engine.ResetInstance();
}

TEST(EngineOldBlfConversion, ProcessBlfParsesTheConvertedCopy)
{
    g_Engine.ResetInstance();
    testing::internal::CaptureStdout();
    // The old file is passed in directly, with no MakeConvertedFileName call before it. The family
    // and config path checked below therefore come from the conversion and parsing that ProcessBLF
    // runs itself.
    const bool bResult = g_Engine.ProcessBLF(kDataDir + "/emmc_old.blf", false, false);
    const std::string strOutput = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bResult) << strOutput;
    EXPECT_EQ(g_Engine.m_nPlatformId, PLATFORM_QZ72X);
    EXPECT_EQ(g_Engine.m_BlfHeaderInfo.FlashFamily, "eMMC");
    EXPECT_EQ(g_Engine.m_szFlashConfigFile, kDataDir + "/cfg/emmc_flash.cfg");
    g_Engine.ResetInstance();
}

TEST(EngineSectionWriters, UseTheEnginesMainDescriptor)
{
    g_Engine.ResetInstance();
    CRSAKey* pKey = new CRSAKey();
    pKey->SetKeyIdText("JTAG");
    pKey->SetHashAlgorithmName("SHA-256");
    pKey->m_KeySize = 2048;
    pKey->m_PublicKeySize = 2048;
    g_Engine.m_TimDescriptor.TimHeader()->Version = 0x30201;
    g_Engine.m_TimDescriptor.KeysList().push_back(pKey);
    // The DTIM key is a clone, so the key list and the DTIM slot do not share one object.
    g_Engine.m_TimDescriptor.SetDTIMKeyData(pKey->Clone());
    std::ostringstream keys;
    EXPECT_EQ(g_Engine.WriteKeysData(keys), 1);
    // The size is written in bytes: 2048 bits / 8 = 256. The "1_" prefix marks the first key of
    // the list.
    EXPECT_NE(keys.str().find("1_KEY_Modulus_Size_in_bytes = 256\n"), std::string::npos) << keys.str();
    std::ostringstream dtim;
    EXPECT_EQ(g_Engine.WriteDtimKeysData(dtim), 1);
    EXPECT_NE(dtim.str().find("Modulus_Size_in_bytes = 256\n"), std::string::npos) << dtim.str();
    // Takes the DTIM key out by hand, so the shared engine does not carry it into a later test.
    g_Engine.m_TimDescriptor.SetDTIMKeyData(nullptr);
    g_Engine.ResetInstance();
}

}  // namespace
