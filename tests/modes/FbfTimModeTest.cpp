// tarnwick mode 5 end to end: the FBF files and the FBF TIM without signature, read back with the
// independent decoders; then the production line's signing step by openssl and mode 2.
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/DeadClaims.h"
#include "support/FbfDecoder.h"
#include "support/HsmFlow.h"
#include "support/ScratchFolder.h"
#include "support/TimDecoder.h"
#include "support/ToolTestSupport.h"

#include "HsmBoardTest.h"

namespace fs = std::filesystem;

using namespace tool_test;

namespace
{
constexpr uint32_t kTimh = 0x54494D48;

struct Payload
{
    const char* id;
    const char* name;
    int timIncluded;
    size_t size;
};

// With skipTimBuilder the TIMH image is the TIM.bin the BLF names; without, the reader's empty
// stand-in in the engine's temporary folder.
std::string BlfText(const std::vector<Payload>& payloads, uint32_t maxFbfSplit, int trusted, int skipTimBuilder = 1)
{
    std::ostringstream t;
    t << "[BLF_Version]\nBlf_Version_Number = V2.1.0\n\n"
      << "[Flash_Properties]\nFlash_Family = NAND\nFlash_Block_Size = 0x20000\nFBF_Sector_Size = 0x800\n"
      << "Max_FBF_Split_Size = 0x" << std::hex << maxFbfSplit << std::dec << "\n\n"
      << "[Flash_Options]\nErase_All_Flash = 0\nReset_BBT = 0\n\n"
      << "[TIM_Configuration]\nNumber_of_Images = " << payloads.size() + 1 << "\nNumber_of_Keys = 0\n"
      << "Trusted = " << trusted << "\nSkipTimBuilder = " << skipTimBuilder
      << "\nVersion = 0x00030400\nIssue_Date = 0x20261215\n"
      << "OEM_UniqueID = 0x4558414D\nProcessor_Type = QZ3440\nBoot_Flash_Signature = 0x4E414E08\n\n[Image_List]\n";
    auto image = [&](int n, const std::string& id, const std::string& name, int included, const std::string& next,
                     const std::string& path, uint32_t address) {
        t << tool_test::ImageRecordLines({n, id, name, included, next, path, address});
    };
    image(1, "0x54494D48", "TIMH", 1, "0x4F424D49", "TIM.bin", 0);
    for (size_t i = 0; i < payloads.size(); ++i)
    {
        const Payload& p = payloads[i];
        const bool lastInTim = i + 1 == payloads.size() || payloads[i + 1].timIncluded != 1;
        const std::string next = p.timIncluded == 1 && !lastInTim ? payloads[i + 1].id : "0xFFFFFFFF";
        image(static_cast<int>(i) + 2, p.id, p.name, p.timIncluded, next, std::string(p.name) + ".bin",
              0x20000 * static_cast<uint32_t>(i + 1));
    }
    return t.str();
}

// TIMH, OBMI in the TIM and BOOT outside it at bootAddress, on a flash family and layout version.
std::string SplitBlfText(const std::string& family, const std::string& version, uint64_t bootAddress,
                         uint32_t maxFbfSplit)
{
    std::ostringstream t;
    t << "[BLF_Version]\nBlf_Version_Number = " << version << "\n\n"
      << "[Flash_Properties]\nFlash_Family = " << family << "\nFlash_Block_Size = 0x20000\nFBF_Sector_Size = 0x800\n"
      << "Max_FBF_Split_Size = 0x" << std::hex << maxFbfSplit << std::dec << "\n\n"
      << "[Flash_Options]\nErase_All_Flash = 0\nReset_BBT = 0\n\n"
      << "[TIM_Configuration]\nNumber_of_Images = 3\nNumber_of_Keys = 0\nTrusted = 1\nSkipTimBuilder = 1\n"
      << "Version = 0x00030400\n"
      << "Issue_Date = 0x20261215\nOEM_UniqueID = 0x4558414D\nProcessor_Type = QZ3440\n"
      << "Boot_Flash_Signature = 0x4E414E08\n\n[Image_List]\n"
      << tool_test::ImageRecordLines({1, "0x54494D48", "TIMH", 1, "0x4F424D49", "TIM.bin", 0})
      << tool_test::ImageRecordLines({2, "0x4F424D49", "OBMI", 1, "0xFFFFFFFF", "OBMI.bin", 0x20000})
      << tool_test::ImageRecordLines({3, "0x424F4F54", "BOOT", 0, "0xFFFFFFFF", "BOOT.bin", bootAddress});
    std::string text = t.str();
    // The boot TIM of an eMMC board lies on partition 1.
    const std::string timhPartition = "1_Image_Partition_Number = 0";
    if (family == "eMMC")
        text.replace(text.find(timhPartition), timhPartition.size(), "1_Image_Partition_Number = 1");
    return text;
}

std::string IdOf(uint32_t id)
{
    std::string s;
    for (int k = 3; k >= 0; --k)
        s += static_cast<char>((id >> (8 * k)) & 0xFF);
    return s;
}

class Mode5 : public HsmBoardTest
{
protected:

    // The payloads' files, the BLF and its TIM.bin: on a trusted BLF that packs it, the signed boot TIM
    // modes 1 and 2 make for it, else a 2 KiB pattern (an NTIM is packed as it is).
    std::string WriteBlf(const std::vector<Payload>& payloads, uint32_t maxFbfSplit, int trusted = 1,
                         int skipTimBuilder = 1)
    {
        uint32_t seed = 3;
        for (const Payload& p : payloads)
            WriteBytes(m_dir + "/" + p.name + ".bin", Pattern(p.size, seed++));
        WriteBytes(m_dir + "/TIM.bin", Pattern(2048, 99));
        WriteText(m_dir + "/t.blf", BlfText(payloads, maxFbfSplit, trusted, skipTimBuilder));
        if (trusted != 0 && skipTimBuilder != 0)
        {
            EXPECT_TRUE(MakeSignedBootTim(m_dir + "/t.blf", m_dir + "/key.txt", s_key.pem, "TIM.bin"));
        }
        return m_dir + "/t.blf";
    }

    ProgramResult Run(const std::string& blf, const std::string& out)
    {
        return Tarnwick({"-m", "5", "-r", blf, "-k", m_dir + "/key.txt", "-i", out, "-f", m_fbf});
    }

    // The TIM's records after TIMH name the FBF files in order; each size is its file's less the tag.
    // A TIM without signature is read with room for the 256-byte RSA signature it lacks.
    void ExpectFbfRecords(Bytes tim, const std::vector<std::string>& files)
    {
        tim.resize(tim.size() + 256, 0);
        decode::File f;
        ASSERT_EQ(decode::Read(tim, f), "");
        ASSERT_EQ(f.records.size(), files.size() + 1);
        EXPECT_EQ(f.records[0].imageId, kTimh);
        for (size_t i = 0; i < files.size(); ++i)
        {
            SCOPED_TRACE(files[i]);
            const decode::Record& r = f.records[i + 1];
            EXPECT_EQ(f.records[i].nextImageId, r.imageId);
            const std::string expectedId = files.size() == 1 ? "FBFD" : "FBF" + std::to_string(i);
            EXPECT_EQ(IdOf(r.imageId), expectedId);
            EXPECT_EQ(r.imageSizeToHash + 4, fs::file_size(m_fbf + "/" + files[i]));
        }
        EXPECT_EQ(f.records.back().nextImageId, 0xFFFFFFFFu);
    }

};


TEST_F(Mode5, OneFbfThenSignedByTheHsmAndCompletedByMode2)
{
    const std::string blf = WriteBlf({{"0x4F424D49", "OBMI", 1, 4096}, {"0x4F534C4F", "OSLO", 0, 12288}}, 0x10000000);
    fs::create_directories(m_fbf);
    WriteText(m_fbf + "/notes.txt", "kept");
    const std::string noDs = m_dir + "/FbfTimNoDS.bin";
    const ProgramResult r = Run(blf, noDs);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadText(m_fbf + "/notes.txt"), "kept");
    ExpectFbfRecords(ReadBytes(noDs), {"FBF_h.bin"});
    // The TIM and the FBF file are named with their sizes; the file that was there already is not.
    EXPECT_EQ(WroteLinesBeforeSuccess(r.output),
              (std::vector<WroteLine>{{noDs, fs::file_size(noDs)},
                                      {m_fbf + "/FBF_h.bin", fs::file_size(m_fbf + "/FBF_h.bin")}}))
        << r.output;

    // The FBF file itself, by the FBF decoder: tag, then the OSLO payload in its first device.
    const Bytes fbf = ReadBytes(m_fbf + "/FBF_h.bin");
    ASSERT_GT(fbf.size(), 4u);
    EXPECT_EQ(std::string(fbf.begin(), fbf.begin() + 4), "DFBF");
    fbfdecode::File decoded;
    ASSERT_EQ(fbfdecode::Read(Bytes(fbf.begin() + 4, fbf.end()), decoded), "");
    ASSERT_FALSE(decoded.devices.empty());
    bool hasPayload = false;
    for (const fbfdecode::Image& im : decoded.devices[0].images)
        hasPayload = hasPayload || IdOf(im.imageId) == "OSLO";
    EXPECT_TRUE(hasPayload);

    // The HSM's step, then mode 2 for the FBF TIM; the signature verifies over the TIM without it.
    const ProgramResult sign = Openssl({"dgst", "-sha256", "-sign", s_key.pem, "-out", m_dir + "/DS.bin", noDs});
    ASSERT_EQ(sign.exitCode, 0) << sign.output;
    const std::string complete = m_dir + "/FbfTim.bin";
    const ProgramResult done =
        Tarnwick({"-m", "2", "-r", blf, "-t", "101", "-i", noDs, "-s", m_dir + "/DS.bin", "-a", "-o", complete});
    ASSERT_EQ(done.exitCode, 0) << done.output;
    const Bytes tim = ReadBytes(complete);
    const Bytes unsignedPart = ReadBytes(noDs);
    ASSERT_GE(tim.size(), unsignedPart.size() + 256);
    WriteBytes(m_dir + "/signed-part.bin", Bytes(tim.begin(), tim.begin() + unsignedPart.size()));
    EXPECT_EQ(Bytes(tim.begin(), tim.begin() + unsignedPart.size()), unsignedPart);
    Bytes signature(tim.end() - 256, tim.end());
    std::reverse(signature.begin(), signature.end());
    WriteBytes(m_dir + "/signature.bin", signature);
    const ProgramResult verify = Openssl({"dgst", "-sha256", "-verify", s_key.publicPem, "-signature",
                                          m_dir + "/signature.bin", m_dir + "/signed-part.bin"});
    EXPECT_EQ(verify.exitCode, 0) << verify.output;
}

TEST_F(Mode5, SeveralFbfFilesAreChainedInTheTim)
{
    // 12 KiB per FBF: each 8 KiB payload needs one of its own.
    const std::string blf = WriteBlf({{"0x4F424D49", "OBMI", 1, 4096},
                                      {"0x41505031", "APP1", 0, 8192},
                                      {"0x41505032", "APP2", 0, 8192},
                                      {"0x41505033", "APP3", 0, 8192}},
                                     0x3000);
    const std::string noDs = m_dir + "/FbfTimNoDS.bin";
    const ProgramResult r = Run(blf, noDs);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    std::vector<std::string> files;
    for (int i = 0; fs::exists(m_fbf + "/FBF" + std::to_string(i) + "_h.bin"); ++i)
        files.push_back("FBF" + std::to_string(i) + "_h.bin");
    ASSERT_GE(files.size(), 3u);
    ExpectFbfRecords(ReadBytes(noDs), files);
    std::vector<WroteLine> expected{{noDs, fs::file_size(noDs)}};
    for (const std::string& file : files)
        expected.push_back({m_fbf + "/" + file, fs::file_size(m_fbf + "/" + file)});
    EXPECT_EQ(WroteLinesBeforeSuccess(r.output), expected) << r.output;

    // A second run into the same folder replaces every FBF file, and says so again; a TIM written into
    // the FBF folder is named once, as the TIM.
    const std::string inFolder = m_fbf + "/FbfTim.bin";
    const ProgramResult again = Run(blf, inFolder);
    ASSERT_EQ(again.exitCode, 0) << again.output;
    expected[0] = {inFolder, fs::file_size(inFolder)};
    EXPECT_EQ(WroteLinesBeforeSuccess(again.output), expected) << again.output;
}

TEST_F(Mode5, Refusals)
{
    const std::vector<Payload> payloads = {{"0x4F424D49", "OBMI", 1, 4096}};
    const std::string untrusted = WriteBlf(payloads, 0x10000000, 0);
    const ProgramResult plain = Run(untrusted, m_dir + "/out.bin");
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_NE(plain.output.find("The blf file is not trusted: no TIM without signature is made for it."),
              std::string::npos)
        << plain.output;
    EXPECT_FALSE(fs::exists(m_dir + "/out.bin"));

    const std::string blf = WriteBlf(payloads, 0x10000000);
    fs::create_directories(m_fbf);
    const ProgramResult intoFbf = Run(blf, m_fbf + "/FBF_h.bin");
    EXPECT_EQ(intoFbf.exitCode, 1);
    EXPECT_NE(intoFbf.output.find("would replace an FBF file"), std::string::npos) << intoFbf.output;

    const ProgramResult overBlf = Run(blf, blf);
    EXPECT_EQ(overBlf.exitCode, 1);
    EXPECT_NE(overBlf.output.find("would overwrite an input"), std::string::npos) << overBlf.output;
}
// A run killed while it staged its FBF set leaves the staging folder and its claim; the next run removes
// both and what the folder holds. A user's folder of the exact shape, which no claim names, stays whole.
TEST_F(Mode5, AStagingFolderAKilledRunLeftIsRemoved)
{
    const std::string blf = WriteBlf({{"0x4F424D49", "OBMI", 1, 4096}, {"0x4F534C4F", "OSLO", 0, 12288}}, 0x10000000);
    fs::create_directories(m_fbf);
    const std::string stale = test_support::MakeDeadClaimedFolder(m_fbf, ".fbf-new-");
    ASSERT_FALSE(stale.empty());
    fs::create_directories(stale + "/deeper");
    WriteBytes(stale + "/FBF_h.bin", Pattern(50000, 5));
    WriteBytes(stale + "/deeper/part", Pattern(100, 6));
    const std::string mine = m_fbf + "/.fbf-new-abcdef";
    fs::create_directories(mine);
    WriteBytes(mine + "/FBF_h.bin", Pattern(70, 7));
    const ProgramResult r = Run(blf, m_dir + "/FbfTimNoDS.bin");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_FALSE(fs::exists(test_support::ClaimBeside(stale)));
    EXPECT_NE(r.output.find("/" + fs::path(stale).filename().string() + " that an earlier run left.\n"),
              std::string::npos)
        << r.output;
    for (const auto& entry : fs::directory_iterator(m_fbf))
        EXPECT_TRUE(entry.path().filename().string().rfind(".fbf-new-", 0) != 0 || entry.path() == mine)
            << entry.path();
    EXPECT_EQ(ReadBytes(mine + "/FBF_h.bin"), Pattern(70, 7));
    EXPECT_TRUE(fs::exists(m_fbf + "/FBF_h.bin"));
}

// An image cut into FBF parts on a device: each part's Flash_Start_Address as the FBF decoder reads it.
struct DevicePartsCase
{
    const char* name;
    const char* family;
    const char* version;
    uint64_t address;
    uint32_t margin;                  // what the road keeps back from Max_FBF_Split_Size on this family
    std::vector<uint32_t> records;    // Flash_Start_Address of the parts, in flash order
    const char* sha256;               // of the FBF files, when their bytes are known
};

TEST_F(Mode5, SplitPartsEachGoToTheirOwnPlace)
{
    constexpr uint32_t kPart = 0x4000, kSize = 0x8123;
    // The boot TIM is signed with a key kept among the test data, so that the FBF files keep their bytes.
    const std::string pem = std::string(TEST_DATA_DIR) + "/keys/fixed-board-rsa2048.pem";
    const std::string publicPem = m_dir + "/fixed-public.pem";
    test_support::RunOpenssl({"rsa", "-in", pem, "-pubout", "-out", publicPem});
    const test_support::RsaKeyFiles fixed = test_support::RsaKeyFilesFromText(
        pem, publicPem, 2048, test_support::RunOpenssl({"rsa", "-in", pem, "-noout", "-text"}));
    RsaKey key;
    key.pem = fixed.privatePem;
    key.publicPem = fixed.publicPem;
    key.modulus = fixed.modulus;
    key.exponent = fixed.exponent;
    WriteText(m_dir + "/key.txt", KeyFileText("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", key));
    const DevicePartsCase cases[] = {
        {"eMMC", "eMMC", "V2.0.0", 0x100000, 0x1E00000, {0x800, 0x820, 0x840}, ""},
        {"eMMC above 4 GiB", "eMMC", "V2.0.0", 0x100100000ull, 0x1E00000, {0x800800, 0x800820, 0x800840}, ""},
        {"eMMC unit layout", "eMMC", "V2.1.0", 0x100000, 0x1E00000, {0x800, 0x820, 0x840}, ""},
        {"NAND", "NAND", "V2.0.0", 0x100000, 0x300000, {0x100000, 0x104000, 0x108000}, "16472aa15841dd753838b5b85d1f43520ed93c6a40d191b5a3961449a9b69d18"},
    };
    for (const DevicePartsCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string dir = m_dir + "/" + std::to_string(&c - cases);
        m_fbf = dir + "/fbf";
        fs::create_directories(dir);
        WriteBytes(dir + "/OBMI.bin", Pattern(4096, 3));
        const Bytes boot = Pattern(kSize, 4);
        WriteBytes(dir + "/BOOT.bin", boot);
        WriteText(dir + "/t.blf", SplitBlfText(c.family, c.version, c.address, c.margin + kPart + 4096));
        ASSERT_TRUE(MakeSignedBootTim(dir + "/t.blf", m_dir + "/key.txt", pem, "TIM.bin"));
        const ProgramResult r = Run(dir + "/t.blf", dir + "/FbfTimNoDS.bin");
        ASSERT_EQ(r.exitCode, 0) << r.output;

        std::map<uint32_t, Bytes> parts;   // BOOT's records by flash address, with their data
        Bytes all;   // the FBF files one after the other
        for (int i = 0; fs::exists(m_fbf + "/FBF" + std::to_string(i) + "_h.bin"); ++i)
        {
            const std::string file = m_fbf + "/FBF" + std::to_string(i) + "_h.bin";
            const Bytes fbf = ReadBytes(file);
            all.insert(all.end(), fbf.begin(), fbf.end());
            ASSERT_GT(fbf.size(), 4u);
            const Bytes body(fbf.begin() + 4, fbf.end());
            fbfdecode::File decoded;
            ASSERT_EQ(fbfdecode::Read(body, decoded), "") << file;
            for (const fbfdecode::Device& d : decoded.devices)
                for (const fbfdecode::Image& im : d.images)
                    if (IdOf(im.imageId) == "BOOT")
                    {
                        EXPECT_EQ(parts.count(im.flashStartAddress), 0u) << "two parts at 0x" << std::hex
                                                                         << im.flashStartAddress;
                        parts[im.flashStartAddress] = fbfdecode::DataOf(body, decoded, im);
                    }
        }
        ASSERT_EQ(parts.size(), c.records.size());
        Bytes joined;
        for (size_t k = 0; k < c.records.size(); ++k)
        {
            SCOPED_TRACE(k);
            ASSERT_EQ(parts.count(c.records[k]), 1u);
            const Bytes& data = parts[c.records[k]];
            const size_t n = std::min<size_t>(kPart, kSize - k * kPart);
            ASSERT_GE(data.size(), n);
            joined.insert(joined.end(), data.begin(), data.begin() + n);
        }
        EXPECT_TRUE(joined == boot) << "the parts in address order rebuild the image";
        if (*c.sha256 != '\0')
        {
            WriteBytes(dir + "/all-fbf", all);
            const ProgramResult sum = RunArgv({"sha256sum", dir + "/all-fbf"}, true);
            ASSERT_EQ(sum.exitCode, 0);
            EXPECT_EQ(sum.output.substr(0, 64), c.sha256) << "the FBF files keep their bytes";
        }
    }
}
}  // namespace
