// The DTIM key component files of mode 3: both appear together or not at all.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "RSAKey.h"
#include "ZUV_QEX.h"
#include "support/ScratchFolder.h"

namespace {

// Checks that GenerateDtimPublicKeyCompFile leaves either both output files or what was there
// before. SetUp puts a 1024-bit key into the descriptor of the global g_Engine; the tests then
// call Generate with target paths in a scratch folder and inspect that folder. The engine is
// shared by the whole process, so it is reset before and after each test.
class DtimKeyComponentFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = m_scratch.Path();
        ASSERT_FALSE(m_dir.empty());
        g_Engine.ResetInstance();
        CRSAKey* key = new CRSAKey;
        key->SetKeySize(1024);
        key->SetEncryptAlgorithmId(3);
        key->PublicKeyExponentList().push_back("0x00010001");
        // A 1024-bit modulus takes 32 words of 32 bits, hence 32 entries in the list.
        for (int i = 0; i < 32; ++i)
            key->RsaSystemModulusList().push_back("0xA0000000");
        g_Engine.m_TimDescriptor.SetDTIMKeyData(key);
    }
    void TearDown() override
    {
        g_Engine.ResetInstance();
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    bool Generate(const std::string& modulus, const std::string& exponent, std::string& out)
    {
        // gtest holds one stdout capture at a time, so it is closed again before returning, on
        // success and failure alike; out then has the messages of this one call.
        testing::internal::CaptureStdout();
        const bool ok = g_Engine.GenerateDtimPublicKeyCompFile(modulus.c_str(), exponent.c_str());
        out = testing::internal::GetCapturedStdout();
        return ok;
    }

    test_support::ScratchFolder m_scratch{"dtim-comp"};
    std::string m_dir;
};

TEST_F(DtimKeyComponentFiles, BothFilesOrNeither)
{
    std::string out;
    ASSERT_TRUE(Generate(Path("mod.bin"), Path("exp.bin"), out)) << out;
    // 1024 bits are 128 bytes. The exponent is a single 4-byte word, yet its file has the full key
    // length too.
    EXPECT_EQ(std::filesystem::file_size(Path("mod.bin")), 128u);
    EXPECT_EQ(std::filesystem::file_size(Path("exp.bin")), 128u);

    // The exponent's rename fails (its target is a folder): the modulus file does not stay alone.
    std::filesystem::create_directory(Path("exp-folder"));
    EXPECT_FALSE(Generate(Path("mod2.bin"), Path("exp-folder"), out));
    EXPECT_NE(out.find("Writing the DTIM key component files failed."), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(Path("mod2.bin")));
    // Nothing else is left: no temporary file of either output.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_dir))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order. Sorted by byte, '-' comes before '.', so exp-folder
    // precedes exp.bin.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"exp-folder", "exp.bin", "mod.bin"}));
}

// A run that fails on its second file keeps the pair of an earlier good run as it was.
TEST_F(DtimKeyComponentFiles, FailedRunKeepsTheEarlierPair)
{
    std::string out;
    ASSERT_TRUE(Generate(Path("mod.bin"), Path("exp.bin"), out)) << out;
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string modulus = read(Path("mod.bin"));
    const std::string exponent = read(Path("exp.bin"));

    // This key differs in modulus and exponent; with the first key again, an overwritten mod.bin
    // would look unchanged.
    CRSAKey* other = new CRSAKey;
    other->SetKeySize(1024);
    other->SetEncryptAlgorithmId(3);
    other->PublicKeyExponentList().push_back("0x00000003");
    for (int i = 0; i < 32; ++i)
        other->RsaSystemModulusList().push_back("0xB0000001");
    g_Engine.m_TimDescriptor.SetDTIMKeyData(other);
    std::filesystem::create_directory(Path("exp-folder"));
    // The modulus target is the good file itself, so it has to survive the failure of the other
    // output.
    EXPECT_FALSE(Generate(Path("mod.bin"), Path("exp-folder"), out));
    EXPECT_EQ(read(Path("mod.bin")), modulus);
    EXPECT_EQ(read(Path("exp.bin")), exponent);
}

}  // namespace
