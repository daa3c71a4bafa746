// A package maker that takes a TIM header made outside (SkipTimBuilder) packs it as it is: it must describe
// the images packed beside it, as mode 6 requires of the TIMs it is given.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "FolderCommands.h"
#include "TestProcess.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX/EntryTestSupport.h"
#include "ZUV_QEX_API.h"
#include "support/CaseNames.h"
#include "support/ScratchFolder.h"

namespace
{
using namespace entrytest;
namespace fs = std::filesystem;
using test_support::ScratchFolder;

struct HeaderCase
{
    const char* name;
    bool bOtherObm;  // the packed OBM image is not the one the DKB header's OBMI record hashes
};
std::string NameOf(const HeaderCase& c) { return c.name; }
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class PackedDkbHeader : public ::testing::TestWithParam<HeaderCase>
{
protected:
    void SetUp() override { g_Engine.ResetInstance(); }
    void TearDown() override
    {
        g_Engine.ResetInstance();
        CreateFolder(g_Engine.m_szTempFolder);
    }
    ScratchFolder m_folder;
};

std::string BoardOn3430(bool bSkipTimBuilder)
{
    std::string strText = kBoardBlf;
    strText.replace(strText.find("QZ3410"), 6, "QZ3430");
    if (bSkipTimBuilder)
    {
        const std::string strAfter = "Boot_Flash_Signature = 0x4E414E08\n";
        strText.insert(strText.find(strAfter) + strAfter.size(), "SkipTimBuilder = 1\n");
    }
    return strText;
}

Bytes Sha256Of(const std::string& strFile)
{
    const std::string strHex = RunArgv({"openssl", "dgst", "-sha256", "-r", strFile}, true).output.substr(0, 64);
    Bytes digest;
    for (size_t i = 0; i + 1 < strHex.size(); i += 2)
        digest.push_back(static_cast<uint8_t>(std::strtoul(strHex.substr(i, 2).c_str(), nullptr, 16)));
    return digest;
}

TEST_P(PackedDkbHeader, MustDescribeTheImagesPackedBesideIt)
{
    // The TIMs as a board's TIM builder made them, for the OBM image the header will hash.
    fs::create_directories(m_folder.File("built"));
    fs::create_directories(m_folder.File("pkg"));
    const std::string strBuiltBlf = m_folder.Write("built/board.blf", BoardOn3430(false));
    const std::string strBuiltObm = m_folder.Write("built/obm.bin", Bytes(4096, 0x5A));
    m_folder.Write("built/app.bin", Bytes(12288, 0xA5));
    testing::internal::CaptureStdout();
    const bool bBuilt = TimBuilder(strBuiltBlf.c_str(), m_folder.File("built/out").c_str(), false, false, nullptr);
    std::string strPrinted = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bBuilt) << strPrinted;

    // Its second image record made an OBMI record with the digest of that OBM image.
    Bytes header = ReadBytes(m_folder.File("built/out/DKB_ntimheader.bin"));
    const size_t nRecord = 0x38 + 96;
    ASSERT_GE(header.size(), nRecord + 96);
    Set32(header, nRecord, 0x4F424D49);
    Set32(header, nRecord + 20, 4096);
    Set32(header, nRecord + 24, 32);  // SHA-256
    const Bytes digest = Sha256Of(strBuiltObm);
    ASSERT_EQ(digest.size(), 32u);
    std::copy(digest.begin(), digest.end(), header.begin() + nRecord + 28);

    const std::string strBlf = m_folder.Write("pkg/board.blf", BoardOn3430(true));
    Bytes obm(4096, 0x5A);
    if (GetParam().bOtherObm)
        obm[100] = 0x5B;
    const std::string strObm = m_folder.Write("pkg/obm.bin", obm);
    m_folder.Write("pkg/app.bin", Bytes(12288, 0xA5));
    WriteBytes(m_folder.File("pkg/TIM.bin"), ReadBytes(m_folder.File("built/out/TIM.bin")));
    const std::string strHeader = m_folder.File("pkg/DKB_ntimheader.bin");
    WriteBytes(strHeader, header);
    const std::string strPackage = m_folder.File("pkg/pkg.zip");

    testing::internal::CaptureStdout();
    const bool bMade = MakeDownloadPackage(strBlf.c_str(), strPackage.c_str());
    strPrinted = testing::internal::GetCapturedStdout();
    const std::string strRefusal = "The DKB TIM " + strHeader + " does not describe " + strObm +
                                   ": the digest in its image record 1 (OBMI, 4096 bytes to hash)";
    if (GetParam().bOtherObm)
    {
        EXPECT_FALSE(bMade);
        EXPECT_NE(strPrinted.find(strRefusal), std::string::npos) << strPrinted;
        EXPECT_FALSE(fs::exists(strPackage));
    }
    else
    {
        ASSERT_TRUE(bMade) << strPrinted;
        // The package's container holds the header as it was given.
        const std::string strBin = RunArgv({"unzip", "-p", strPackage, "BinFile.bin"}, true).output;
        EXPECT_NE(strBin.find(std::string(header.begin(), header.end())), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, PackedDkbHeader,
                         ::testing::Values(HeaderCase{"OfTheImageItHashes", false},
                                           HeaderCase{"OfAnotherImage", true}),
                         test_support::CaseNamer());
}  // namespace
