// tarnwick mode 5 end to end: the FBF files and the FBF TIM without signature, read back with the
// independent decoders; then the production line's signing step by openssl and mode 2.
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FbfDecoder.h"
#include "support/ScratchFolder.h"
#include "support/TimDecoder.h"
#include "support/ToolTestSupport.h"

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

std::string BlfText(const std::vector<Payload>& payloads, uint32_t maxFbfSplit, int trusted)
{
    std::ostringstream t;
    t << "[BLF_Version]\nBlf_Version_Number = V2.1.0\n\n"
      << "[Flash_Properties]\nFlash_Family = NAND\nFlash_Block_Size = 0x20000\nFBF_Sector_Size = 0x800\n"
      << "Max_FBF_Split_Size = 0x" << std::hex << maxFbfSplit << std::dec << "\n\n"
      << "[Flash_Options]\nErase_All_Flash = 0\nReset_BBT = 0\n\n"
      << "[TIM_Configuration]\nNumber_of_Images = " << payloads.size() + 1 << "\nNumber_of_Keys = 0\n"
      << "Trusted = " << trusted << "\nVersion = 0x00030400\nIssue_Date = 0x20261215\n"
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

std::string IdOf(uint32_t id)
{
    std::string s;
    for (int k = 3; k >= 0; --k)
        s += static_cast<char>((id >> (8 * k)) & 0xFF);
    return s;
}

class Mode5 : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_scratch.reset(new test_support::ScratchFolder("tarnwick-mode5"));
        s_key = MakeRsaKey(s_scratch->Path(), "hsm", 2048);
    }
    static void TearDownTestSuite() { s_scratch.reset(); }

    void SetUp() override
    {
        m_dir = s_scratch->Path() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(m_dir);
        WriteText(m_dir + "/key.txt", KeyFileText("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", s_key));
        m_fbf = m_dir + "/fbf";
    }

    std::string WriteBlf(const std::vector<Payload>& payloads, uint32_t maxFbfSplit, int trusted = 1)
    {
        uint32_t seed = 3;
        for (const Payload& p : payloads)
            WriteBytes(m_dir + "/" + p.name + ".bin", Pattern(p.size, seed++));
        WriteText(m_dir + "/t.blf", BlfText(payloads, maxFbfSplit, trusted));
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

    static std::unique_ptr<test_support::ScratchFolder> s_scratch;
    static RsaKey s_key;
    std::string m_dir, m_fbf;
};

std::unique_ptr<test_support::ScratchFolder> Mode5::s_scratch;
RsaKey Mode5::s_key;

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
}  // namespace
