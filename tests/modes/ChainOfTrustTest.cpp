// The whole chain of trust of a board, wherever a road makes or packs it: boards made by modes 1, 2, 4
// and 5 with openssl in place of the HSM, as examples/run.sh makes them, then one thing changed as a
// careless user would (an unsigned or stale TIM.bin before mode 5, a TIM of a second key, another board's
// FBF file or split part). Each is refused with its line and nothing is written; each good package walks
// as the device walks it.

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/HsmFlow.h"
#include "support/PackageWalk.h"
#include "support/ScratchFolder.h"
#include "support/ToolTestSupport.h"

namespace fs = std::filesystem;
using namespace tool_test;

namespace
{
// A trusted NAND board of platform 15 (as the example's) with an OBM and an application image in the boot
// TIM and a data image outside it, which a Max_FBF_Split_Size of splitSize cuts into parts.
std::string ChainBlf(int skip, const std::string& splitSize)
{
    std::ostringstream t;
    t << "[BLF_Version]\nBlf_Version_Number = V2.1.0\n\n"
      << "[Flash_Properties]\nFlash_Family = NAND\nFlash_Block_Size = 0x20000\nFBF_Sector_Size = 0x800\n"
      << "Max_FBF_Split_Size = " << splitSize << "\n\n[Flash_Options]\nErase_All_Flash = 0\nReset_BBT = 0\n\n"
      << "[TIM_Configuration]\nNumber_of_Images = 4\nNumber_of_Keys = 0\nTrusted = 1\nSkipTimBuilder = " << skip
      << "\nVersion = 0x00030400\nIssue_Date = 0x20261217\nOEM_UniqueID = 0x4558414D\n"
      << "Processor_Type = QZ3440\nBoot_Flash_Signature = 0x4E414E08\n\n[Image_List]\n"
      << ImageRecordLines({1, "0x54494D48", "TIMH", 1, "0x4F424D49", "TIM.bin", 0})
      << ImageRecordLines({2, "0x4F424D49", "OBMI", 1, "0x4F534C4F", "obm.bin", 0x20000})
      << ImageRecordLines({3, "0x4F534C4F", "OSLO", 1, "0x44415441", "app.bin", 0x80000})
      << ImageRecordLines({4, "0x44415441", "DATA", 0, "0xFFFFFFFF", "data.bin", 0x100000});
    return t.str();
}

class ChainOfTrust : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_scratch.reset(new test_support::ScratchFolder("tarnwick-chain"));
        for (int k = 0; k < 2; ++k)
        {
            s_keys[k] = MakeRsaKey(s_scratch->Path(), "k" + std::to_string(k + 1), 2048);
            WriteText(KeyFile(k), KeyFileText("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", s_keys[k]));
        }
    }
    static void TearDownTestSuite() { s_scratch.reset(); }

    static std::string Dir(const std::string& name) { return s_scratch->Path() + "/" + name; }
    static std::string KeyFile(int k) { return s_scratch->Path() + "/k" + std::to_string(k + 1) + ".txt"; }
    static packagewalk::BoardKey WalkKey(int k) { return {s_keys[k].publicPem, s_keys[k].modulus}; }
    // Key k as the lines name it: the first 8 bytes of the SHA-256 of its modulus, as openssl computes it.
    static std::string KeyDigest(int k)
    {
        const std::string file = s_scratch->Path() + "/modulus" + std::to_string(k) + ".bin";
        WriteBytes(file, s_keys[k].modulus);
        return "RSA-2048 sha256:" + Sha256Hex(file).substr(0, 16);
    }

    // A board in a folder of its own, every TIM of key k: TIM.bin (modes 1, 2), DkbTim.bin (modes 4, 2),
    // the FBF set in fbf and FbfTim.bin (modes 5, 2). dataSeed gives another board's data image.
    static void MakeBoard(const std::string& name, int k, uint32_t dataSeed, const std::string& splitSize)
    {
        const std::string dir = Dir(name);
        fs::create_directories(dir);
        WriteBytes(dir + "/obm.bin", Pattern(4096, 3));
        WriteBytes(dir + "/app.bin", Pattern(2048, 7));
        WriteBytes(dir + "/data.bin", Pattern(20000, dataSeed));
        WriteText(dir + "/board.blf", ChainBlf(0, splitSize));
        WriteText(dir + "/production.blf", ChainBlf(1, splitSize));
        ASSERT_TRUE(RunOk({"-m", "4", "-r", dir + "/board.blf", "-k", KeyFile(k), "-i", dir + "/DkbTimNoDS.bin"}));
        ASSERT_TRUE(SignAndComplete(dir, "DkbTimNoDS.bin", "100", "DkbTim.bin", s_keys[k].pem));
        ASSERT_TRUE(
            RunOk({"-m", "1", "-r", dir + "/board.blf", "-t", "1", "-k", KeyFile(k), "-i", dir + "/TimNoDS.bin"}));
        ASSERT_TRUE(SignAndComplete(dir, "TimNoDS.bin", "1", "", s_keys[k].pem));
        ASSERT_TRUE(RunOk({"-m", "5", "-r", dir + "/production.blf", "-k", KeyFile(k), "-i", dir + "/FbfTimNoDS.bin",
                           "-f", dir + "/fbf"}));
        ASSERT_TRUE(SignAndComplete(dir, "FbfTimNoDS.bin", "101", "FbfTim.bin", s_keys[k].pem));
    }

    static ProgramResult Mode5(const std::string& dir, int k)
    {
        return Tarnwick({"-m", "5", "-r", dir + "/production.blf", "-k", KeyFile(k), "-i", dir + "/Out.bin", "-f",
                         dir + "/fbf-new"});
    }
    static ProgramResult Mode6(const std::string& dir, const std::string& dkbTim, const std::string& fbfTim,
                               const std::string& fbfFolder, const std::string& zip)
    {
        return Tarnwick({"-m", "6", "-r", dir + "/board.blf", "-d", dkbTim, "-b", fbfTim, "-f", fbfFolder, "-z", zip});
    }

    static inline std::unique_ptr<test_support::ScratchFolder> s_scratch;
    static inline RsaKey s_keys[2];
};

void ChangeByte(const std::string& file, long offset)
{
    Bytes b = ReadBytes(file);
    b[offset < 0 ? b.size() + offset : static_cast<size_t>(offset)] ^= 0x5A;
    WriteBytes(file, b);
}

// Mode 5 holds the boot TIM it packs before it writes the set: one wrong TIM.bin (or image) at a time.
TEST_F(ChainOfTrust, Mode5RefusesABootTimTheDeviceRefusesBeforeWritingTheSet)
{
    MakeBoard("m5", 0, 7, "0x10000000");
    MakeBoard("m5k2", 1, 7, "0x10000000");
    if (HasFatalFailure())
        return;
    const std::string d = Dir("m5");
    const Bytes goodTim = ReadBytes(d + "/TIM.bin"), goodApp = ReadBytes(d + "/app.bin");
    const struct
    {
        const char* name;
        std::function<void()> change;
        int key;  // mode 5's -k
        std::vector<std::string> texts;
    } cases[] = {
        {"mode 1's TIM without signature as TIM.bin",
         [&] { fs::copy_file(d + "/TimNoDS.bin", d + "/TIM.bin", fs::copy_options::overwrite_existing); },
         0,
         {d + "/TIM.bin has no signature"}},
        {"a file that is no TIM as TIM.bin",
         [&] { WriteBytes(d + "/TIM.bin", Pattern(2048, 99)); },
         0,
         {"The boot TIM " + d + "/TIM.bin is no TIM: it does not begin with a TIM header."}},
        {"a changed signature byte",
         [&] { ChangeByte(d + "/TIM.bin", -7); },
         0,
         {"The signature of the boot TIM " + d + "/TIM.bin does not verify"}},
        {"a changed byte the signature covers",
         [&] { ChangeByte(d + "/TIM.bin", 12); },
         0,
         {"The signature of the boot TIM " + d + "/TIM.bin does not verify"}},
        {"an application changed since the TIM was signed",
         [&] { ChangeByte(d + "/app.bin", 100); },
         0,
         {"The boot TIM " + d + "/TIM.bin does not describe " + d + "/app.bin",
          "image record 2 (OSLO, 2048 bytes to hash)"}},
        {"a TIM.bin of the second key",
         [&] { fs::copy_file(Dir("m5k2") + "/TIM.bin", d + "/TIM.bin", fs::copy_options::overwrite_existing); },
         0,
         {"The boot TIM " + d + "/TIM.bin carries the key " + KeyDigest(1) + ", the key file " + KeyFile(0) +
          " (the FBF TIM's key) the key " + KeyDigest(0)}},
        {"the second key given to -k",
         [] {},
         1,
         {"The boot TIM " + d + "/TIM.bin carries the key", "the key file " + KeyFile(1) + " (the FBF TIM's key)"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteBytes(d + "/TIM.bin", goodTim);
        WriteBytes(d + "/app.bin", goodApp);
        c.change();
        const ProgramResult r = Mode5(d, c.key);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        for (const std::string& text : c.texts)
            EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
        EXPECT_FALSE(fs::exists(d + "/fbf-new/FBF_h.bin"));
        EXPECT_FALSE(fs::exists(d + "/Out.bin"));
    }
    WriteBytes(d + "/TIM.bin", goodTim);
    WriteBytes(d + "/app.bin", goodApp);
    // The board's own set: what mode 5 wrote before it, byte for byte, and it walks as the device walks it.
    const ProgramResult good = Mode5(d, 0);
    ASSERT_EQ(good.exitCode, 0) << good.output;
    EXPECT_EQ(ReadBytes(d + "/fbf-new/FBF_h.bin"), ReadBytes(d + "/fbf/FBF_h.bin"));
    EXPECT_EQ(packagewalk::WalkFbfSet({d + "/fbf/FBF_h.bin"}, WalkKey(0), d), "");
}

// Mode 6 holds the whole chain: the boot TIM inside the set, one key for all TIMs, and every FBF file
// (a split image's parts too) against the BLF.
TEST_F(ChainOfTrust, Mode6RefusesAPackageWhoseChainDoesNotHold)
{
    // Boards s and sb differ in their data image only, which their sets split over FBF files.
    MakeBoard("a", 0, 7, "0x10000000");
    MakeBoard("a2", 1, 7, "0x10000000");
    MakeBoard("s", 0, 7, "0x3000");
    MakeBoard("sb", 0, 8, "0x3000");
    if (HasFatalFailure())
        return;
    const std::string a = Dir("a"), s = Dir("s");
    ASSERT_TRUE(fs::exists(s + "/fbf/FBF3_h.bin")) << "the split board's set is not split";
    // The data image is split: its records lie in more than one FBF file of the set.
    {
        std::ostringstream layout;
        size_t nFilesWithData = 0;
        for (int i = 0; i < 10; ++i)
        {
            const std::string name = "FBF" + std::to_string(i) + "_h.bin";
            if (!fs::exists(s + "/fbf/" + name))
                continue;
            std::vector<std::pair<std::string, Bytes>> images;
            std::vector<std::pair<std::string, uint32_t>> addresses;
            EXPECT_EQ(packagewalk::ImagesOfFbf(ReadBytes(s + "/fbf/" + name), images, addresses), "");
            for (const auto& image : images)
                layout << name << ": " << image.first << " " << image.second.size() << "\n";
            nFilesWithData +=
                std::count_if(images.begin(), images.end(), [](const auto& p) { return p.first == "DATA"; });
        }
        ASSERT_GT(nFilesWithData, 1u) << layout.str();
    }
    const std::string zip = s_scratch->Path() + "/package.zip";
    // A folder holding a's set with one file replaced.
    const auto SetWith = [&](const std::string& name, const std::string& from, const std::string& file)
    {
        const std::string folder = Dir(name);
        fs::create_directories(folder);
        for (const auto& entry : fs::directory_iterator(from == s ? s + "/fbf" : a + "/fbf"))
            if (entry.path().filename().string()[0] != '.')
                fs::copy_file(entry.path(), folder + "/" + entry.path().filename().string(),
                              fs::copy_options::overwrite_existing);
        if (!file.empty())
            fs::copy_file(file, folder + "/" + fs::path(file).filename().string(),
                          fs::copy_options::overwrite_existing);
        return folder;
    };
    const std::string flipped = SetWith("flipped", a, "");
    // A signature byte of the TIM inside FBF_h.bin: its TIMH image ends 4 bytes from the file's TIM end.
    {
        Bytes set = ReadBytes(flipped + "/FBF_h.bin");
        const Bytes tim = ReadBytes(a + "/TIM.bin");
        const auto at = std::search(set.begin(), set.end(), tim.begin(), tim.end());
        ASSERT_NE(at, set.end());
        at[tim.size() - 9] ^= 0x5A;
        WriteBytes(flipped + "/FBF_h.bin", set);
    }
    // The TIMH image of FBF_h.bin erased (zeros in place of the TIM).
    const std::string erased = SetWith("erased", a, "");
    {
        Bytes set = ReadBytes(erased + "/FBF_h.bin");
        const Bytes tim = ReadBytes(a + "/TIM.bin");
        const auto at = std::search(set.begin(), set.end(), tim.begin(), tim.end());
        ASSERT_NE(at, set.end());
        std::fill(at, at + static_cast<long>(tim.size()), 0);
        WriteBytes(erased + "/FBF_h.bin", set);
    }
    // Board a's images under a BLF whose signature key section names the second key.
    const std::string blfK2 = Dir("blf-k2");
    fs::create_directories(blfK2);
    for (const char* file : {"obm.bin", "app.bin", "data.bin", "TIM.bin"})
        fs::copy_file(a + "/" + file, blfK2 + "/" + file);
    WriteText(blfK2 + "/board.blf",
              ChainBlf(0, "0x10000000") + "\n" + KeyFileText("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", s_keys[1]));
    const std::string blfK1 = Dir("blf-k1");
    fs::create_directories(blfK1);
    for (const char* file : {"obm.bin", "app.bin", "data.bin", "TIM.bin"})
        fs::copy_file(a + "/" + file, blfK1 + "/" + file);
    WriteText(blfK1 + "/board.blf",
              ChainBlf(0, "0x10000000") + "\n" + KeyFileText("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", s_keys[0]));
    const struct
    {
        const char* name;
        std::string dir, dkbTim, fbfTim, folder;
        std::vector<std::string> texts;
    } cases[] = {
        {"the set's boot TIM with a changed signature byte",
         a,
         a + "/DkbTim.bin",
         a + "/FbfTim.bin",
         flipped,
         {"The signature of the boot TIM " + flipped + "/FBF_h.bin (its TIMH image, record ", "does not verify"}},
        {"the set's boot TIM erased",
         a,
         a + "/DkbTim.bin",
         a + "/FbfTim.bin",
         erased,
         {"The boot TIM " + erased + "/FBF_h.bin (its TIMH image, record ",
          "is no TIM: it does not begin with a TIM header."}},
        {"the set of the second key's board",
         a,
         a + "/DkbTim.bin",
         a + "/FbfTim.bin",
         Dir("a2") + "/fbf",
         {"The boot TIM " + Dir("a2") + "/fbf/FBF_h.bin (its TIMH image",
          "carries the key RSA-2048 sha256:", "the FBF TIM " + a + "/FbfTim.bin the key RSA-2048 sha256:"}},
        {"a DKB TIM of the second key",
         a,
         Dir("a2") + "/DkbTim.bin",
         a + "/FbfTim.bin",
         a + "/fbf",
         {"The DKB TIM " + Dir("a2") + "/DkbTim.bin carries the key", "the FBF TIM " + a + "/FbfTim.bin the key"}},
        {"an FBF TIM of the second key",
         a,
         a + "/DkbTim.bin",
         Dir("a2") + "/FbfTim.bin",
         a + "/fbf",
         {"The boot TIM " + a + "/fbf/FBF_h.bin (its TIMH image", "the FBF TIM " + Dir("a2") + "/FbfTim.bin the key"}},
        {"a BLF whose signature key is the second key",
         blfK2,
         a + "/DkbTim.bin",
         a + "/FbfTim.bin",
         a + "/fbf",
         {"The BLF " + blfK2 + "/board.blf carries the key RSA-2048 sha256:",
          "the FBF TIM " + a + "/FbfTim.bin the key RSA-2048 sha256:"}},
        {"another board's split part of the same size",
         s,
         s + "/DkbTim.bin",
         s + "/FbfTim.bin",
         SetWith("part", s, Dir("sb") + "/fbf/FBF3_h.bin"),
         {"The FBF file " + Dir("part") + "/FBF3_h.bin does not hold the BLF's image DATA", "over its bytes from"}},
        {"another board's whole split set",
         s,
         s + "/DkbTim.bin",
         s + "/FbfTim.bin",
         Dir("sb") + "/fbf",
         {"does not hold the BLF's image DATA"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove(zip);
        const ProgramResult r = Mode6(c.dir, c.dkbTim, c.fbfTim, c.folder, zip);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        for (const std::string& text : c.texts)
            EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
        EXPECT_FALSE(fs::exists(zip));
    }
    // The boards' own packages pack and walk as the device walks them (the split one too).
    for (const std::string& dir : {a, Dir("a2"), s})
    {
        SCOPED_TRACE(dir);
        fs::remove(zip);
        const ProgramResult r = Mode6(dir, dir + "/DkbTim.bin", dir + "/FbfTim.bin", dir + "/fbf", zip);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::string unpacked = dir + "/unpacked";
        fs::create_directories(unpacked);
        ASSERT_EQ(RunArgv({"unzip", "-o", "-q", zip, "-d", unpacked}, true).exitCode, 0);
        const int k = dir == Dir("a2") ? 1 : 0;
        EXPECT_EQ(packagewalk::WalkPackage(unpacked, "DkbTim.bin", "FbfTim.bin", WalkKey(k), dir), "");
        // The walk is the device's: under the other key the same package does not pass.
        EXPECT_NE(packagewalk::WalkPackage(unpacked, "DkbTim.bin", "FbfTim.bin", WalkKey(1 - k), dir), "");
    }
    // Under a BLF that names the TIMs' own key the package is made.
    fs::remove(zip);
    const ProgramResult named = Mode6(blfK1, a + "/DkbTim.bin", a + "/FbfTim.bin", a + "/fbf", zip);
    EXPECT_EQ(named.exitCode, 0) << named.output;
    fs::remove(zip);
}
}  // namespace
