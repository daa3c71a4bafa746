// The boot TIM a web-upgrade package carries on a trusted board, made as a production line makes it
// (modes 1 and 2, openssl as the HSM) and then spoiled as a careless user would: the device boots it after
// the upgrade and checks the images it then holds with it, so each spoiled TIM is refused and nothing is
// left; a good one packs as it did before.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZUV_QEX.h"
#include "ZUV_QEX_API.h"
#include "modes/HsmBoardTest.h"
#include "support/Bytes.h"

namespace
{
namespace fs = std::filesystem;
using namespace tool_test;

// The road a package is made by, and the folder whose TIM and images the device then runs.
enum class Road
{
    Plain,         // the BLF's files
    Differential,  // the BLF's TIM, the images the patches rebuild (the new folder's)
    Fragments,     // the new folder's TIM and images
};

class WebUpgradeBootTim : public HsmBoardTest
{
protected:
    static void SetUpTestSuite()
    {
        HsmBoardTest::SetUpTestSuite();
        s_key2 = MakeRsaKey(s_scratch->Path(), "second", 2048);
    }

    void SetUp() override
    {
        HsmBoardTest::SetUp();
        WriteText(m_dir + "/key2.txt", KeyFileText("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", s_key2));
        WriteBytes(m_dir + "/TIM.bin", Pattern(2048, 99));
        WriteBytes(m_dir + "/OBMI.bin", Pattern(4096, 3));
        WriteBytes(m_dir + "/OSLO.bin", Pattern(12288, 4));
        WriteText(m_dir + "/t.blf", NandBoardBlf());
    }

    void TearDown() override
    {
        std::error_code ec;
        fs::remove(Package(), ec);
        g_Engine.ResetInstance();
    }

    static std::string Package() { return g_Engine.GetTempRoot() + "/fbf.bin"; }

    // The signed boot TIM of key (1: the board's, 2: the second) as TIM.bin beside the BLF.
    void MakeTim(int key)
    {
        ASSERT_TRUE(MakeSignedBootTim(m_dir + "/t.blf", m_dir + (key == 1 ? "/key.txt" : "/key2.txt"),
                                      key == 1 ? s_key.pem : s_key2.pem, "TIM.bin"));
    }

    // Mode 1's TIM without signature as TIM.bin, in place of the completed one.
    void MakeUnsignedTim()
    {
        std::string text = NandBoardBlf();
        text.replace(text.find("SkipTimBuilder = 1"), 18, "SkipTimBuilder = 0");
        WriteText(m_dir + "/mode1.blf", text);
        ASSERT_TRUE(RunOk({"-m", "1", "-r", m_dir + "/mode1.blf", "-t", "1", "-k", m_dir + "/key.txt", "-i",
                           m_dir + "/TimNoDS.bin"}));
        fs::rename(m_dir + "/TimNoDS.bin", m_dir + "/TIM.bin");
        fs::remove(m_dir + "/mode1.blf");
    }

    // The BLF as the line writes it: the board's key in its signature section where bKey, Trusted as given.
    void WriteBlf(bool bKey, bool bTrusted)
    {
        std::string text = NandBoardBlf();
        if (!bTrusted)
            text.replace(text.find("Trusted = 1"), 11, "Trusted = 0");
        if (bKey)
            text += "\n" + ReadText(m_dir + "/key.txt");
        WriteText(m_dir + "/t.blf", text);
    }

    // Where the images of the road's package are read: the new folder (a copy of the BLF's files) or the
    // BLF's own. The old folder is what the device runs now: another OSLO, so that the package carries a
    // patch of it, and an older OBMI, which the new TIM does not describe.
    std::string ImagesFolder(Road road)
    {
        if (road == Road::Plain)
            return m_dir;
        for (const char* folder : {"/old", "/new"})
        {
            fs::create_directories(m_dir + folder);
            for (const char* name : {"TIM.bin", "OBMI.bin", "OSLO.bin"})
                fs::copy_file(m_dir + "/" + name, m_dir + folder + "/" + name, fs::copy_options::overwrite_existing);
        }
        WriteBytes(m_dir + "/old/OSLO.bin", Pattern(12288, 5));
        WriteBytes(m_dir + "/old/OBMI.bin", Pattern(4096, 6));
        return m_dir + "/new";
    }

    bool Run(Road road)
    {
        WriteText(Package(), "an earlier package");
        const std::string blf = m_dir + "/t.blf", before = m_dir + "/old", after = m_dir + "/new";
        testing::internal::CaptureStdout();
        bool bBuilt = false;
        if (road == Road::Fragments)
            bBuilt = DoWebUpgradePackageEx(blf.c_str(), nullptr, before.c_str(), after.c_str(), 0x1000, 0, true);
        else if (road == Road::Differential)
            bBuilt = DoWebUpgradePackage(blf.c_str(), nullptr, before.c_str(), after.c_str());
        else
            bBuilt = DoWebUpgradePackage(blf.c_str(), nullptr, nullptr, nullptr);
        m_out = testing::internal::GetCapturedStdout();
        return bBuilt;
    }

    // The key as the lines name it: the first 8 bytes of the SHA-256 of its modulus, as openssl computes it.
    std::string KeyText(const RsaKey& key)
    {
        const std::string file = m_dir + "/modulus.bin";
        WriteBytes(file, key.modulus);
        return "RSA-2048 sha256:" + Sha256Hex(file).substr(0, 16);
    }

    static inline RsaKey s_key2;
    std::string m_out;
};

const char* RoadName(Road road)
{
    return road == Road::Plain ? "plain" : road == Road::Differential ? "differential" : "fragments";
}

TEST_F(WebUpgradeBootTim, ATimTheDeviceRefusesIsNotPacked)
{
    for (Road road : {Road::Plain, Road::Differential, Road::Fragments})
    {
        struct Case
        {
            const char* name;
            int key;                    // the key the TIM is signed with; 0: mode 1's TIM without signature
            long flipAt;                // a byte changed: from the end where negative; 0: none
            bool bStale;                // OBMI changed after the TIM was signed
            std::string before, after;  // the line: before the TIM file's name, after it
        };
        const std::string key1 = KeyText(s_key), key2 = KeyText(s_key2);
        const Case cases[] = {
            {"mode 1's TIM without signature", 0, 0, false, "", " has no signature"},
            // The RSA signature is the TIM's last 256 bytes.
            {"a signature byte changed", 1, -7, false, "The signature of the boot TIM ",
             " does not verify with the public key its own header carries"},
            {"a byte the signature covers changed", 1, 12, false, "The signature of the boot TIM ",
             " does not verify with the public key its own header carries"},
            {"signed with a second key", 2, 0, false, "The boot TIM ",
             " carries the key " + key2 + ", the BLF " + m_dir + "/t.blf the key " + key1},
            {"OBMI changed after signing", 1, 0, true, "The boot TIM ", " does not describe "},
        };
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(RoadName(road)) + ": " + c.name);
            std::error_code ec;
            fs::remove_all(m_dir + "/old", ec);
            fs::remove_all(m_dir + "/new", ec);
            WriteText(m_dir + "/t.blf", NandBoardBlf());
            if (c.key == 0)
                MakeUnsignedTim();
            else
                MakeTim(c.key);
            WriteBlf(true, true);
            const std::string folder = ImagesFolder(road);
            // The fragment road boots the new folder's TIM; the others the BLF's.
            const std::string tim = (road == Road::Fragments ? folder : m_dir) + "/TIM.bin";
            if (c.flipAt != 0)
            {
                test_support::Bytes bytes = test_support::ReadFileBytes(tim);
                bytes[c.flipAt < 0 ? bytes.size() - static_cast<size_t>(-c.flipAt) : static_cast<size_t>(c.flipAt)] ^=
                    0x01;
                test_support::WriteFileBytes(tim, bytes);
            }
            if (c.bStale)
            {
                test_support::Bytes bytes = test_support::ReadFileBytes(folder + "/OBMI.bin");
                bytes[100] ^= 0xFF;
                test_support::WriteFileBytes(folder + "/OBMI.bin", bytes);
            }
            EXPECT_FALSE(Run(road)) << m_out;
            // The stale image is the one the device will hold: in the new folder where the package
            // patches the images.
            const std::string line =
                c.before + tim + c.after +
                (c.bStale ? folder + "/OBMI.bin: the digest in its image record 1 (OBMI, 4096 bytes to hash)" : "");
            EXPECT_NE(m_out.find(line), std::string::npos) << line << "\n" << m_out;
            EXPECT_FALSE(fs::exists(Package()));
            EXPECT_FALSE(fs::exists(m_dir + "/new/patchfolder"));
        }
    }
}

// The check refuses only: a good board's package is the one its untrusted twin packs, byte for byte.
TEST_F(WebUpgradeBootTim, AGoodSignedBoardPacksAsBefore)
{
    MakeTim(1);
    for (Road road : {Road::Plain, Road::Differential, Road::Fragments})
        for (bool bKey : {false, true})
        {
            SCOPED_TRACE(std::string(RoadName(road)) + (bKey ? ", the BLF gives the key" : ""));
            std::error_code ec;
            fs::remove_all(m_dir + "/old", ec);
            fs::remove_all(m_dir + "/new", ec);
            ImagesFolder(road);
            WriteBlf(bKey, false);
            ASSERT_TRUE(Run(road)) << m_out;
            const test_support::Bytes untrusted = test_support::ReadFileBytes(Package());
            fs::remove_all(m_dir + "/new/patchfolder", ec);
            WriteBlf(bKey, true);
            ASSERT_TRUE(Run(road)) << m_out;
            EXPECT_EQ(test_support::ReadFileBytes(Package()), untrusted);
        }
}
}  // namespace
