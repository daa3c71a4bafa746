// The DTIM road of the signing device, for a BLF whose DTIMs come from an image map: the DTIM key's
// component files (mode 3), their signatures made by openssl as the HSM would make them, the DTIM
// without signature (mode 1) that carries those signatures in its ENCK key, and the complete DTIM
// (mode 2).
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/ScratchFolder.h"
#include "support/TimDecoder.h"
#include "support/ToolTestSupport.h"

namespace fs = std::filesystem;

using namespace tool_test;

namespace
{

constexpr size_t kHeader = 56;
constexpr size_t kRecord = 96;      // image record of a 0x30400 TIM
constexpr size_t kKeyRecord = 596;  // key record of a 0x30400 TIM
constexpr size_t kDsBlock = 556;    // RSA signature information block, without its signature

Bytes Slice(const Bytes& b, size_t offset, size_t size)
{
    if (offset + size > b.size())
        return {};
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(offset),
                 b.begin() + static_cast<std::ptrdiff_t>(offset + size));
}

Bytes Reversed(Bytes b)
{
    std::reverse(b.begin(), b.end());
    return b;
}

std::string HexOf(const Bytes& b)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b)
    {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

// The BLF's DTIM key section, words least significant first.
std::string DtimKeySection(const RsaKey& key)
{
    std::ostringstream t;
    char line[64];
    t << "\n[DTIM_Keys_Data]\nDSA_Algorithm = PKCS1_v1_5_Ippcp\nHash_Algorithm_ID = SHA-256\n"
      << "Key_Size_in_bits = 2048\nRSA_Public_Exponent\n";
    std::snprintf(line, sizeof line, "#1 = 0x%08X\n", key.exponent);
    t << line << "End_RSA_Public_Exponent\nRSA_System_Modulus\n";
    for (size_t i = 0; i < key.modulus.size() / 4; ++i)
    {
        const size_t at = key.modulus.size() - 4 * (i + 1);
        const uint32_t w = (uint32_t(key.modulus[at]) << 24) | (uint32_t(key.modulus[at + 1]) << 16) |
                           (uint32_t(key.modulus[at + 2]) << 8) | key.modulus[at + 3];
        std::snprintf(line, sizeof line, "#%zu = 0x%08X\n", i + 1, w);
        t << line;
    }
    t << "End_RSA_System_Modulus\nEnd_DTIM_Keys_Data\n";
    return t.str();
}

// The payloads of the DTIM of type 2 (primary), in the BLF's order, and their records.
struct Payload
{
    const char* file;
    uint32_t id;
    uint32_t flashBlock;  // the BLF's address in 512-byte units (layout V2.1.0)
    uint32_t loadAddress;
    size_t size;
};
const Payload kPayloads[] = {
    {"img1.bin", 0x494D4731, 0x900, 0xD2000000, 3000},
    {"img2.bin", 0x494D4732, 0xA00, 0xD3000000, 5000},
};

class DtimRoad : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pScratch.reset(new test_support::ScratchFolder("dtim-road"));
        s_root = s_pScratch->Path();
        ASSERT_FALSE(s_root.empty());
        s_timKey = MakeRsaKey(s_root, "tim");
        s_dtimKey = MakeRsaKey(s_root, "dtim");
        ASSERT_EQ(s_timKey.modulus.size(), 256u);
        ASSERT_EQ(s_dtimKey.modulus.size(), 256u);
    }
    static void TearDownTestSuite() { s_pScratch.reset(); }

    void SetUp() override
    {
        m_dir = s_root + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(m_dir);
        uint32_t seed = 11;
        WriteBytes(Path("obm.bin"), Pattern(4096, seed++));
        WriteBytes(Path("cp.bin"), Pattern(1000, seed++));
        for (const Payload& p : kPayloads)
            WriteBytes(Path(p.file), Pattern(p.size, seed++));
    }

    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    // The fixture BLF, with the text from `from` up to the end of `through` replaced by `to`, and
    // with the DTIM key section; its path.
    std::string WriteBlf(const std::string& from = "", const std::string& through = "", const std::string& to = "")
    {
        std::string text = ReadText(std::string(TEST_DATA_DIR) + "/dtim/dtim_map.blf");
        if (!from.empty())
        {
            const size_t at = text.find(from);
            const size_t end = at == std::string::npos ? at : text.find(through, at);
            EXPECT_NE(end, std::string::npos) << from;
            if (end != std::string::npos)
                text.replace(at, end + through.size() - at, to);
        }
        WriteText(Path("map.blf"), text + DtimKeySection(s_dtimKey));
        return Path("map.blf");
    }

    // True when openssl verifies the signature over the file with the public key.
    bool Verifies(const std::string& publicPem, const Bytes& signature, const std::string& file)
    {
        WriteBytes(Path("check.sig"), signature);
        ProgramResult r = Openssl({"dgst", "-sha256", "-verify", publicPem, "-signature", Path("check.sig"), file});
        return r.exitCode == 0 && r.output.find("Verified OK") != std::string::npos;
    }

    static std::unique_ptr<test_support::ScratchFolder> s_pScratch;

    static std::string s_root;
    static RsaKey s_timKey;
    static RsaKey s_dtimKey;
    std::string m_dir;
};

std::unique_ptr<test_support::ScratchFolder> DtimRoad::s_pScratch;
std::string DtimRoad::s_root;
RsaKey DtimRoad::s_timKey;
RsaKey DtimRoad::s_dtimKey;

TEST_F(DtimRoad, EnckKeyCarriesTheHsmSignaturesAndTheRecordsNameTheDtimImages)
{
    const std::string blf = WriteBlf();
    for (bool byteSwap : {true, false})
    {
        SCOPED_TRACE(byteSwap ? "with -a" : "without -a");

        // Mode 3: the BLF's own DTIM key, read because the BLF has an image map.
        ProgramResult r = Tarnwick({"-m", "3", "-r", blf, "-n", Path("mod.bin"), "-e", Path("exp.bin")});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(Reversed(ReadBytes(Path("mod.bin"))), s_dtimKey.modulus);
        const Bytes exponent = ReadBytes(Path("exp.bin"));
        ASSERT_EQ(exponent.size(), 256u);
        EXPECT_EQ(Word(exponent, 0), s_dtimKey.exponent);
        EXPECT_EQ(std::count(exponent.begin() + 4, exponent.end(), 0), 252);

        // The HSM signs both component files with the TIM signing key.
        ASSERT_EQ(
            Openssl({"dgst", "-sha256", "-sign", s_timKey.pem, "-out", Path("mod.sig"), Path("mod.bin")}).exitCode, 0);
        ASSERT_EQ(
            Openssl({"dgst", "-sha256", "-sign", s_timKey.pem, "-out", Path("exp.sig"), Path("exp.bin")}).exitCode, 0);

        std::vector<std::string> mode1 = {
            "-m", "1", "-r", blf, "-t", "2", "-u", Path("exp.sig"), "-v", Path("mod.sig"), "-i", Path("TimNoDS.bin")};
        if (byteSwap)
            mode1.push_back("-a");
        r = Tarnwick(mode1);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        ASSERT_NE(r.output.find(kOk), std::string::npos) << r.output;

        const Bytes tim = ReadBytes(Path("TimNoDS.bin"));
        ASSERT_EQ(tim.size(), kHeader + 3 * kRecord + kKeyRecord + kDsBlock);
        decode::File f;
        ASSERT_EQ(decode::Read(tim, f, false), "");
        EXPECT_EQ(f.header[decode::kVersion], 0x30400u);
        EXPECT_EQ(f.header[decode::kIdentifier], 0x54494D48u);
        EXPECT_EQ(f.header[decode::kNumImages], 3u) << "the DTIM and its two images";
        EXPECT_EQ(f.header[decode::kNumKeys], 1u) << "the ENCK key only";
        EXPECT_EQ(f.header[decode::kSizeOfReserved], 0u) << "a DTIM carries no reserved data, not even the image map";

        // The DTIM heads the list at the map's address, chained through the type-2 images only.
        ASSERT_EQ(f.records.size(), 3u);
        EXPECT_EQ(f.records[0].imageId, 0x54494D31u);
        EXPECT_EQ(f.records[0].nextImageId, kPayloads[0].id);
        EXPECT_EQ(f.records[0].flashEntryAddr, 0x800u);
        EXPECT_EQ(f.records[0].imageSizeToHash, tim.size());
        for (size_t i = 0; i < std::size(kPayloads); ++i)
        {
            const Payload& p = kPayloads[i];
            SCOPED_TRACE(p.file);
            const decode::Record& record = f.records[i + 1];
            EXPECT_EQ(record.imageId, p.id);
            EXPECT_EQ(record.nextImageId, i + 1 < std::size(kPayloads) ? kPayloads[i + 1].id : 0xFFFFFFFFu);
            EXPECT_EQ(record.flashEntryAddr, p.flashBlock);
            EXPECT_EQ(record.loadAddr, p.loadAddress);
            EXPECT_EQ(record.imageSize, p.size);
            EXPECT_EQ(record.imageSizeToHash, p.size);
            EXPECT_EQ(HexOf(Slice(record.hash, 0, 32)), Sha256Hex(Path(p.file)));
        }

        // ENCK: component A holds the exponent's signature, B the modulus's; both verify.
        ASSERT_EQ(f.keys.size(), 1u);
        const Bytes& key = f.keys[0];
        EXPECT_EQ(Word(key, 0), 0x454E434Bu);
        EXPECT_EQ(Word(key, 4), 32u);
        EXPECT_EQ(Word(key, 8), 2048u);
        EXPECT_EQ(Word(key, 16), 0x80000003u);
        Bytes a = Slice(key, 20, 256);
        Bytes b = Slice(key, 276, 256);
        if (byteSwap)
        {
            a = Reversed(a);
            b = Reversed(b);
        }
        EXPECT_EQ(a, ReadBytes(Path("exp.sig")));
        EXPECT_EQ(b, ReadBytes(Path("mod.sig")));
        EXPECT_TRUE(Verifies(s_timKey.publicPem, a, Path("exp.bin")));
        EXPECT_TRUE(Verifies(s_timKey.publicPem, b, Path("mod.bin")));

        // The DTIM is signed with the DTIM key.
        EXPECT_EQ(Word(f.block, 0), 3u);
        EXPECT_EQ(Word(f.block, 4), 32u);
        EXPECT_EQ(Word(f.block, 8), 2048u);
        EXPECT_EQ(Word(f.block, 44), s_dtimKey.exponent);
        EXPECT_EQ(Reversed(Slice(f.block, 75 * 4, 256)), s_dtimKey.modulus);

        // Mode 2 completes it at the BLF's DTIM path; the signature verifies with the DTIM key.
        fs::remove(Path("TIM1.bin"));
        ASSERT_EQ(
            Openssl({"dgst", "-sha256", "-sign", s_dtimKey.pem, "-out", Path("DS.bin"), Path("TimNoDS.bin")}).exitCode,
            0);
        r = Tarnwick({"-m", "2", "-r", blf, "-t", "2", "-i", Path("TimNoDS.bin"), "-s", Path("DS.bin"), "-a"});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const Bytes complete = ReadBytes(Path("TIM1.bin"));
        ASSERT_EQ(complete.size(), tim.size() + 256);
        EXPECT_TRUE(std::equal(tim.begin(), tim.end(), complete.begin()));
        EXPECT_TRUE(Verifies(s_dtimKey.publicPem, Reversed(Slice(complete, tim.size(), 256)), Path("TimNoDS.bin")));
    }
}

// With SkipTimBuilder the user supplies the map's DTIM files beside the OBM image: mode 1 must
// leave them as they are (without it, it empties its own copies in the work folder).
// The pair goes into one folder however the two paths spell it: one folder, one commit.
TEST_F(DtimRoad, Mode3WritesThePairIntoOneFolderUnderTwoSpellings)
{
    const std::string blf = WriteBlf();
    std::filesystem::create_directories(Path("out"));
    std::filesystem::create_directories(Path("images"));
    std::filesystem::create_directory_symlink(Path("out"), Path("link"));
    for (const char* pszExponent : {"out/./exp.bin", "/out/exp.bin", "images/../out/exp.bin", "link/exp.bin"})
    {
        SCOPED_TRACE(pszExponent);
        std::filesystem::remove(Path("out/mod.bin"));
        std::filesystem::remove(Path("out/exp.bin"));
        const ProgramResult r = Tarnwick({"-m", "3", "-r", blf, "-n", Path("out/mod.bin"), "-e", Path(pszExponent)});
        ASSERT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(Reversed(ReadBytes(Path("out/mod.bin"))), s_dtimKey.modulus);
        EXPECT_EQ(Word(ReadBytes(Path("out/exp.bin")), 0), s_dtimKey.exponent);
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(Path("out")))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"exp.bin", "mod.bin"}));
    }
}

TEST_F(DtimRoad, SkipTimBuilderLeavesTheUsersDtimFilesAlone)
{
    const std::string blf = WriteBlf("Trusted = 1\n", "\n", "Trusted = 1\nSkipTimBuilder = 1\n");
    WriteText(Path("DTim.Primary"), "the user's primary DTIM");
    WriteText(Path("DTim.CP"), "the user's CP DTIM");
    WriteText(Path("dtim-key.txt"), DtimKeySection(s_dtimKey));
    WriteBytes(Path("full.sig"), Pattern(256, 9));
    ProgramResult r = Tarnwick({"-m", "1", "-r", blf, "-t", "2", "-p", Path("dtim-key.txt"), "-u", Path("full.sig"),
                                "-v", Path("full.sig"), "-i", Path("TimNoDS.bin")});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadText(Path("DTim.Primary")), "the user's primary DTIM");
    EXPECT_EQ(ReadText(Path("DTim.CP")), "the user's CP DTIM");
    decode::File f;
    ASSERT_EQ(decode::Read(ReadBytes(Path("TimNoDS.bin")), f, false), "");
    ASSERT_EQ(f.header[decode::kNumImages], 3u);
    EXPECT_EQ(f.records[0].imageId, 0x54494D31u);
}

TEST_F(DtimRoad, ImageMapFaultsStopTheRoad)
{
    WriteBytes(Path("full.sig"), Pattern(256, 5));
    struct Case
    {
        const char* name;
        const char* from;
        const char* through;
        const char* to;
        std::vector<std::string> args;
        std::vector<std::string> messages;
    };
    const std::vector<Case> cases = {
        {"map entry of an image type without a DTIM",
         "2_Image_Type = CPIMAGE",
         "CPIMAGE",
         "2_Image_Type = 5",
         {"-m", "1", "-t", "2", "-u", Path("full.sig"), "-v", Path("full.sig"), "-i", Path("TimNoDS.bin")},
         {"Unknow iamgetype:5", "FindIMAPPackage failed.", "Process DTIM Map info failed."}},
        {"no image map: the BLF's DTIM key is not read",
         "[Extended_Reserved_Data]",
         "End_Extended_Reserved_Data\n",
         "",
         {"-m", "3", "-n", Path("mod.bin"), "-e", Path("exp.bin")},
         {"DTIMKeyData is NULL/n", "GenerateDtimPublicKeyCompFile failed."}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 2, {"-r", WriteBlf(c.from, c.through, c.to)});
        ProgramResult r = Tarnwick(args);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        for (const std::string& m : c.messages)
            EXPECT_NE(r.output.find(m), std::string::npos) << m << "\n" << r.output;
        EXPECT_FALSE(fs::exists(Path("TimNoDS.bin")));
        EXPECT_FALSE(fs::exists(Path("mod.bin")));
    }
}

}  // namespace
