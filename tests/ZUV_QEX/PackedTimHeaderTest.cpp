// A package maker that takes the TIMs made outside (SkipTimBuilder) packs them as they are: each must be
// what the device takes in its place, signed where the BLF is trusted, describing the images packed
// beside it, as mode 6 requires of the TIMs it is given. The TIMs are made by tarnwick's modes 1, 2 and 4
// with openssl in place of the HSM, then one thing is changed.

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "BlfModel.h"
#include "FolderCommands.h"
#include "TestProcess.h"
#include "TimDescriptor.h"
#include "TimFormat.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX_API.h"
#include "support/OpensslKeys.h"
#include "support/ScratchFolder.h"
#include "support/ToolTestSupport.h"

namespace
{
namespace fs = std::filesystem;
using tool_test::Bytes;
using tool_test::ReadBytes;
using tool_test::WriteBytes;
using tool_test::WriteText;

// A trusted board on a processor whose gate takes V2.2.0 (platform 12: the DKB TIM carries its own
// Boot_Flash_Signature); the TIM built outside when bSkip; nOsloIncluded the application's
// Tim_Included; plain (Trusted = 0) unless bTrusted.
std::string TrustedBoard(bool bSkip, int nOsloIncluded = 1, bool bTrusted = true)
{
    std::ostringstream t;
    t << "[BLF_Version]\nBlf_Version_Number = V2.2.0\n\n[Flash_Properties]\nFlash_Family = NAND\n"
      << "Flash_Block_Size = 0x20000\nMax_FBF_Split_Size = 0x10000000\n\n[Flash_Options]\nErase_All_Flash = 0\n\n"
      << "[TIM_Configuration]\nNumber_of_Images = 3\nNumber_of_Keys = 0\nTrusted = " << (bTrusted ? 1 : 0)
      << "\nSkipTimBuilder = " << (bSkip ? 1 : 0) << "\nVersion = 0x00030400\nIssue_Date = 0x20261217\nOEM_UniqueID = 0x4558414D\n"
      << "Processor_Type = QZ3430\nBoot_Flash_Signature = 0x4E414E08\n\n[Image_List]\n"
      << tool_test::ImageRecordLines({1, "0x54494D48", "TIMH", 1, "0x4F424D49", "TIM.bin", 0})
      << tool_test::ImageRecordLines({2, "0x4F424D49", "OBMI", 1, "0x4F534C4F", "obm.bin", 0x20000})
      << tool_test::ImageRecordLines({3, "0x4F534C4F", "OSLO", nOsloIncluded, "0xFFFFFFFF", "app.bin", 0x40000});
    return t.str();
}

class PackedTims : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_scratch.reset(new test_support::ScratchFolder("zuvqex-packed-tims"));
        s_key = tool_test::MakeRsaKey(s_scratch->Path(), "hsm", 2048);
        WriteText(Dir() + "/key.txt", tool_test::KeyFileText("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", s_key));
        s_key2 = tool_test::MakeRsaKey(s_scratch->Path(), "second", 2048);
        WriteText(Dir() + "/key2.txt", tool_test::KeyFileText("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", s_key2));
        for (const auto& [name, seed] : {std::make_pair("own", 3u), std::make_pair("other", 31u)})
            MakeTims(Dir() + "/" + name, seed, false);
        // The board's own images, every TIM signed with a second key.
        MakeTims(Dir() + "/second", 3, true);
    }
    static void TearDownTestSuite() { s_scratch.reset(); }
    void SetUp() override { g_Engine.ResetInstance(); }
    void TearDown() override
    {
        g_Engine.ResetInstance();
        CreateFolder(g_Engine.Folders().strTemp);
    }

    static std::string Dir() { return s_scratch->Path(); }
    static void Run(const std::vector<std::string>& args)
    {
        const auto r = tool_test::Tarnwick(args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }
    static void Complete(const std::string& dir, const std::string& noDs, const std::string& type,
                         const std::string& output, bool bSecondKey = false)
    {
        ASSERT_EQ(tool_test::Openssl({"dgst", "-sha256", "-sign", bSecondKey ? s_key2.pem : s_key.pem, "-out",
                                      dir + "/ds", dir + "/" + noDs})
                      .exitCode,
                  0);
        std::vector<std::string> args{"-m", "2", "-r", dir + "/board.blf", "-t", type, "-i", dir + "/" + noDs,
                                      "-s", dir + "/ds", "-a"};
        if (!output.empty())
            args.insert(args.end(), {"-o", dir + "/" + output});
        Run(args);
    }
    // The board's TIM.bin (modes 1 and 2) and DkbTim.bin (modes 4 and 2), over an OBM image of the seed.
    static void MakeTims(const std::string& dir, uint32_t uiObmSeed, bool bSecondKey)
    {
        fs::create_directories(dir);
        WriteBytes(dir + "/obm.bin", tool_test::Pattern(4096, uiObmSeed));
        WriteBytes(dir + "/app.bin", tool_test::Pattern(12288, 4));
        WriteText(dir + "/board.blf", TrustedBoard(false));
        const std::string key = Dir() + (bSecondKey ? "/key2.txt" : "/key.txt");
        Run({"-m", "1", "-r", dir + "/board.blf", "-t", "1", "-k", key, "-i", dir + "/TimNoDS.bin"});
        Complete(dir, "TimNoDS.bin", "1", "", bSecondKey);
        Run({"-m", "4", "-r", dir + "/board.blf", "-k", key, "-i", dir + "/DkbTimNoDS.bin"});
        Complete(dir, "DkbTimNoDS.bin", "100", "DkbTim.bin", bSecondKey);
    }

    static inline std::unique_ptr<test_support::ScratchFolder> s_scratch;
    static inline tool_test::RsaKey s_key;
    static inline tool_test::RsaKey s_key2;
};

Bytes Changed(Bytes b, long offset)
{
    b[offset < 0 ? b.size() + offset : static_cast<size_t>(offset)] ^= 0x5A;
    return b;
}

struct PackageCase
{
    const char* name;
    std::string tim;     // the file put at the BLF's TIM path
    std::string dkbTim;  // DKB_timheader.bin beside it; none when empty
    Bytes change;        // when not empty, the bytes put there in place of dkbTim's
    std::string text;    // in the refusal; empty: the package is made
    int nOsloIncluded = 1;  // the packing BLF's
};

TEST_F(PackedTims, MakeDownloadPackageTakesOnlyTimsTheDeviceTakes)
{
    const std::string own = Dir() + "/own", other = Dir() + "/other";
    WriteBytes(own + "/TimFlash.bin", Changed(ReadBytes(own + "/TIM.bin"), TimFormat::HDR_BOOT_FLASH_SIGNATURE));
    const PackageCase cases[] = {
        {"its own TIM and DKB TIM", own + "/TIM.bin", own + "/DkbTim.bin", {}, ""},
        {"the unsigned DKB TIM", own + "/TIM.bin", own + "/DkbTimNoDS.bin", {}, "DKB_timheader.bin has no signature"},
        {"a changed signature byte", own + "/TIM.bin", "", Changed(ReadBytes(own + "/DkbTim.bin"), -9),
         "The signature of the DKB TIM "},
        {"the boot TIM as the DKB TIM", own + "/TIM.bin", own + "/TIM.bin", {},
         "DKB_timheader.bin is no DKB TIM: its image record 2 is OSLO"},
        {"another board's DKB TIM", own + "/TIM.bin", other + "/DkbTim.bin", {},
         "DKB_timheader.bin does not describe "},
        {"the unsigned TIM", own + "/TimNoDS.bin", own + "/DkbTim.bin", {}, "TIM.bin has no signature"},
        {"the DKB TIM as the TIM", own + "/DkbTim.bin", own + "/DkbTim.bin", {},
         "The boot TIM %/TIM.bin is no boot TIM: its image record 1 is DKBI"},
        {"another board's TIM", other + "/TIM.bin", own + "/DkbTim.bin", {},
         "The boot TIM %/TIM.bin does not describe %/obm.bin"},
        // The header's Boot_Flash_Signature is read before the signature that covers it.
        {"a TIM whose Boot_Flash_Signature is not the BLF's", own + "/TimFlash.bin", own + "/DkbTim.bin", {},
         "The boot TIM %/TIM.bin is no boot TIM: its Boot_Flash_Signature is 0x4E414E52, a boot TIM here carries "
         "0x4E414E08"},
        // The BLF was changed after its TIM was made: the TIM lists an image the BLF leaves out of it.
        {"a TIM listing an image whose Tim_Included is 0", own + "/TIM.bin", own + "/DkbTim.bin", {},
         "The boot TIM %/TIM.bin is no boot TIM: its image record 2 is OSLO, which a boot TIM does not list", 0},
        {"a DKB TIM of a second key", own + "/TIM.bin", Dir() + "/second/DkbTim.bin", {},
         "DKB_timheader.bin carries the key RSA-2048 sha256:"},
        {"a TIM of a second key", Dir() + "/second/TIM.bin", own + "/DkbTim.bin", {},
         "DKB_timheader.bin carries the key RSA-2048 sha256:"},
    };
    int n = 0;
    for (const PackageCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string pkg = Dir() + "/pkg" + std::to_string(n++);
        fs::create_directories(pkg);
        WriteBytes(pkg + "/obm.bin", ReadBytes(own + "/obm.bin"));
        WriteBytes(pkg + "/app.bin", ReadBytes(own + "/app.bin"));
        WriteText(pkg + "/board.blf", TrustedBoard(true, c.nOsloIncluded));
        WriteBytes(pkg + "/TIM.bin", ReadBytes(c.tim));
        if (!c.change.empty())
            WriteBytes(pkg + "/DKB_timheader.bin", c.change);
        else if (!c.dkbTim.empty())
            WriteBytes(pkg + "/DKB_timheader.bin", ReadBytes(c.dkbTim));
        const std::string zip = pkg + "/pkg.zip";
        testing::internal::CaptureStdout();
        const bool bMade = MakeDownloadPackage((pkg + "/board.blf").c_str(), zip.c_str());
        const std::string printed = testing::internal::GetCapturedStdout();
        if (std::string(c.text).empty())
        {
            ASSERT_TRUE(bMade) << printed;
            // The container holds the TIMs as they were given.
            const std::string bin = RunArgv({"unzip", "-p", zip, "BinFile.bin"}, true).output;
            const Bytes tim = ReadBytes(c.tim);
            EXPECT_NE(bin.find(std::string(tim.begin(), tim.end())), std::string::npos);
            continue;
        }
        std::string text = c.text;
        for (size_t at; (at = text.find('%')) != std::string::npos;)
            text.replace(at, 1, pkg);
        EXPECT_FALSE(bMade);
        EXPECT_NE(printed.find(text), std::string::npos) << text << "\n" << printed;
        EXPECT_FALSE(fs::exists(zip));
    }
}

// The download roads that read a SkipTimBuilder BLF hold the TIMs made outside as MakeDownloadPackage
// does: ReadBLF and PrepareFbfFilesForDownload refuse another board's TIM or DKB header, and the target
// of the preparation is not made. Without a DKB header the engine builds the DKB TIM itself, which a
// trusted BLF without its private key cannot sign: those cases read the BLF as a plain one.
TEST_F(PackedTims, ReadBlfAndPrepareFbfFilesTakeOnlyTheBoardsOwnTims)
{
    const std::string own = Dir() + "/own", other = Dir() + "/other";
    const struct
    {
        const char* name;
        std::string tim, dkbTim;  // dkbTim empty: no DKB header beside the TIM, the BLF plain
        std::string text;         // empty: prepared
    } cases[] = {
        {"its own TIM alone", own + "/TIM.bin", "", ""},
        {"its own TIM and DKB TIM", own + "/TIM.bin", own + "/DkbTim.bin", ""},
        {"another board's TIM alone", other + "/TIM.bin", "", "The boot TIM %/TIM.bin does not describe %/obm.bin"},
        {"another board's DKB TIM", own + "/TIM.bin", other + "/DkbTim.bin",
         "The DKB TIM %/DKB_timheader.bin does not describe "},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string pkg = Dir() + "/road" + std::to_string(n++);
        fs::create_directories(pkg);
        WriteBytes(pkg + "/obm.bin", ReadBytes(own + "/obm.bin"));
        WriteBytes(pkg + "/app.bin", ReadBytes(own + "/app.bin"));
        WriteText(pkg + "/board.blf", TrustedBoard(true, 1, !c.dkbTim.empty()));
        WriteBytes(pkg + "/TIM.bin", ReadBytes(c.tim));
        if (!c.dkbTim.empty())
            WriteBytes(pkg + "/DKB_timheader.bin", ReadBytes(c.dkbTim));
        std::string text = c.text;
        for (size_t at; (at = text.find('%')) != std::string::npos;)
            text.replace(at, 1, pkg);
        const std::string blf = pkg + "/board.blf", target = pkg + "/prepared";

        InstanceParams* pParams = MallocInstanceParams();
        ASSERT_NE(pParams, nullptr);
        testing::internal::CaptureStdout();
        const bool bRead = ReadBLF(pParams, blf.c_str());
        std::string printed = testing::internal::GetCapturedStdout();
        FreeInstanceParams(pParams);
        EXPECT_EQ(bRead, text.empty()) << printed;
        if (!text.empty())
        {
            EXPECT_NE(printed.find(text), std::string::npos) << text << "\n" << printed;
        }

        testing::internal::CaptureStdout();
        const bool bPrepared = PrepareFbfFilesForDownload(blf.c_str(), target.c_str());
        printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(bPrepared, text.empty()) << printed;
        EXPECT_EQ(fs::exists(target + "/BinFile.bin"), text.empty());
        if (!text.empty())
        {
            EXPECT_NE(printed.find(text), std::string::npos) << text << "\n" << printed;
            EXPECT_FALSE(fs::exists(target));
        }
    }
}

// The big-endian hex of a number stored least significant byte first.
std::string HexOfLeastFirst(Bytes::const_iterator from, size_t length)
{
    std::string hex;
    char two[3];
    for (size_t i = length; i-- > 0;)
    {
        std::snprintf(two, sizeof two, "%02X", from[static_cast<long>(i)]);
        hex += two;
    }
    return hex;
}

// ECDSA TIMs the library signs itself from a BLF that holds the EC private key: TimBuilder's TIM and
// DKB TIM, then packed as made outside. Good ones pack, and openssl verifies them too; a changed R, S
// or signed byte is refused with its line and no package.
TEST_F(PackedTims, EcdsaSignedTimsPackOnlyWhenTheirSignatureVerifies)
{
    for (const test_support::EcCurve& curve : test_support::kEcCurves)
    {
        SCOPED_TRACE(curve.curve);
        const std::string made = Dir() + "/" + curve.curve;
        fs::create_directories(made + "/out");
        const test_support::EcKeyFiles key =
            test_support::MakeEcKeyFiles(made + "/ec.pem", made + "/ec.pub.pem", curve.curve);
        WriteBytes(made + "/obm.bin", tool_test::Pattern(4096, 3));
        WriteBytes(made + "/app.bin", tool_test::Pattern(12288, 4));
        const std::string keySection = test_support::EcdsaKeySection(key, curve.algorithm, curve.hash, curve.bits);
        WriteText(made + "/board.blf", TrustedBoard(false) + "\n" + keySection);
        testing::internal::CaptureStdout();
        const bool bBuilt = TimBuilder((made + "/board.blf").c_str(), (made + "/out").c_str(), false, false, nullptr);
        const std::string built = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(bBuilt) << built;
        const std::string tim = made + "/out/TIM.bin", dkbTim = made + "/out/DKB_timheader.bin";
        ASSERT_TRUE(fs::exists(tim) && fs::exists(dkbTim)) << built;

        // openssl, from the key's own public half, agrees that the built TIMs verify.
        for (const std::string& file : {tim, dkbTim})
        {
            const Bytes b = ReadBytes(file);
            const size_t area = b.size() - 632, width = 4 * ((curve.bits + 31) / 32);
            WriteBytes(made + "/signed.bin", Bytes(b.begin(), b.begin() + static_cast<long>(area)));
            WriteText(made + "/sig.cnf", "asn1=SEQUENCE:sig\n[sig]\nr=INTEGER:0x" +
                                             HexOfLeastFirst(b.begin() + static_cast<long>(area), width) +
                                             "\ns=INTEGER:0x" +
                                             HexOfLeastFirst(b.begin() + static_cast<long>(area + 68), width) + "\n");
            ASSERT_EQ(tool_test::Openssl({"asn1parse", "-genconf", made + "/sig.cnf", "-out", made + "/sig.der",
                                          "-noout"})
                          .exitCode,
                      0);
            const auto verified = tool_test::Openssl({"dgst", curve.dgst, "-verify", key.publicPem, "-signature",
                                                      made + "/sig.der", made + "/signed.bin"});
            EXPECT_EQ(verified.exitCode, 0) << file << "\n" << verified.output;
            // So does the public key made from the point the TIM's own header carries, the key the
            // device verifies with (X and Y from words 11 and 28 of the signature block, before the area).
            const size_t block = area - 180, field = curve.bits == 256 ? 32 : 66;
            WriteText(made + "/point.cnf",
                      "asn1=SEQUENCE:spki\n[spki]\nalg=SEQUENCE:alg\nkey=FORMAT:HEX,BITSTRING:04" +
                          HexOfLeastFirst(b.begin() + static_cast<long>(block + 44), field) +
                          HexOfLeastFirst(b.begin() + static_cast<long>(block + 112), field) +
                          "\n[alg]\noid=OID:id-ecPublicKey\ncurve=OID:" + curve.curve + "\n");
            ASSERT_EQ(tool_test::Openssl({"asn1parse", "-genconf", made + "/point.cnf", "-out", made + "/point.der",
                                          "-noout"})
                          .exitCode,
                      0);
            const auto byPoint = tool_test::Openssl({"dgst", curve.dgst, "-verify", made + "/point.der", "-keyform",
                                                     "DER", "-signature", made + "/sig.der", made + "/signed.bin"});
            EXPECT_EQ(byPoint.exitCode, 0) << file << "\n" << byPoint.output;
        }

        // The same board's DKB TIM signed with a second key of the curve, and that key's short digest as the
        // lines give it: the first 8 bytes of the SHA-256 of the point 04||X||Y, as openssl computes it.
        const test_support::EcKeyFiles key2 =
            test_support::MakeEcKeyFiles(made + "/ec2.pem", made + "/ec2.pub.pem", curve.curve);
        WriteText(made + "/board2.blf",
                  TrustedBoard(false) + "\n" + EcdsaKeySection(key2, curve.algorithm, curve.hash, curve.bits));
        fs::create_directories(made + "/out2");
        testing::internal::CaptureStdout();
        const bool bBuilt2 =
            TimBuilder((made + "/board2.blf").c_str(), (made + "/out2").c_str(), false, false, nullptr);
        const std::string built2 = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(bBuilt2) << built2;
        Bytes point{0x04};
        point.insert(point.end(), key2.x.begin(), key2.x.end());
        point.insert(point.end(), key2.y.begin(), key2.y.end());
        WriteBytes(made + "/point2.bin", point);
        const std::string key2Text = std::string(curve.bits == 256 ? "ECDSA P-256" : "ECDSA P-521") +
                                     " sha256:" + tool_test::Sha256Hex(made + "/point2.bin").substr(0, 16);

        const size_t nArea = ReadBytes(tim).size() - 632;
        const PackageCase cases[] = {
            {"its own TIM and DKB TIM", tim, dkbTim, {}, ""},
            {"a changed byte of the TIM's R",
             "",
             dkbTim,
             {},
             "The signature of the boot TIM %/TIM.bin does not verify"},
            {"a changed byte of the DKB TIM's S", tim, "", Changed(ReadBytes(dkbTim), -632 + 68 + 3),
             "The signature of the DKB TIM %/DKB_timheader.bin does not verify"},
            {"a changed byte the TIM's signature covers",
             "",
             dkbTim,
             {},
             "The signature of the boot TIM %/TIM.bin does not verify"},
            {"a DKB TIM of a second key",
             tim,
             made + "/out2/DKB_timheader.bin",
             {},
             "The DKB TIM %/DKB_timheader.bin carries the key " + key2Text + ", the boot TIM "},
        };
        const Bytes changedTim[] = {
            {}, Changed(ReadBytes(tim), static_cast<long>(nArea) + 5), {}, Changed(ReadBytes(tim), 12), {}};
        for (size_t i = 0; i < std::size(cases); ++i)
        {
            const PackageCase& c = cases[i];
            SCOPED_TRACE(c.name);
            const std::string pkg = made + "/pkg" + std::to_string(i);
            fs::create_directories(pkg);
            WriteBytes(pkg + "/obm.bin", ReadBytes(made + "/obm.bin"));
            WriteBytes(pkg + "/app.bin", ReadBytes(made + "/app.bin"));
            WriteText(pkg + "/board.blf", TrustedBoard(true));
            WriteBytes(pkg + "/TIM.bin", c.tim.empty() ? changedTim[i] : ReadBytes(c.tim));
            WriteBytes(pkg + "/DKB_timheader.bin", c.change.empty() ? ReadBytes(c.dkbTim) : c.change);
            const std::string zip = pkg + "/pkg.zip";
            testing::internal::CaptureStdout();
            const bool bMade = MakeDownloadPackage((pkg + "/board.blf").c_str(), zip.c_str());
            const std::string printed = testing::internal::GetCapturedStdout();
            if (c.text.empty())
            {
                ASSERT_TRUE(bMade) << printed;
                const std::string bin = RunArgv({"unzip", "-p", zip, "BinFile.bin"}, true).output;
                const Bytes own = ReadBytes(tim);
                EXPECT_NE(bin.find(std::string(own.begin(), own.end())), std::string::npos);
                continue;
            }
            std::string text = c.text;
            text.replace(text.find('%'), 1, pkg);
            EXPECT_FALSE(bMade);
            EXPECT_NE(printed.find(text), std::string::npos) << text << "\n" << printed;
            EXPECT_FALSE(fs::exists(zip));
        }
    }
}

// The download folder's road packs the TIM built outside into its FBF set: the same boot TIM check holds
// before anything is prepared, and the target folder is not made for a TIM the device refuses.
TEST_F(PackedTims, PrepareFbfFilesForDownloadTakesOnlyABootTimTheDeviceTakes)
{
    const std::string own = Dir() + "/own";
    const struct
    {
        const char* name;
        Bytes tim;         // put at the BLF's TIM path
        std::string text;  // in the refusal; empty: prepared
    } cases[] = {
        {"its own TIM", ReadBytes(own + "/TIM.bin"), ""},
        {"the unsigned TIM", ReadBytes(own + "/TimNoDS.bin"), "TIM.bin has no signature"},
        {"a file that is no TIM", tool_test::Pattern(2048, 99),
         "The boot TIM %/TIM.bin is no TIM: it does not begin with a TIM header."},
        {"a changed signature byte", Changed(ReadBytes(own + "/TIM.bin"), -9),
         "The signature of the boot TIM "},
        {"another board's TIM", ReadBytes(Dir() + "/other/TIM.bin"), "does not describe %/obm.bin"},
        {"a TIM of a second key", ReadBytes(Dir() + "/second/TIM.bin"), "carries the key RSA-2048 sha256:"},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string pkg = Dir() + "/fbf-files" + std::to_string(n++);
        fs::create_directories(pkg);
        WriteBytes(pkg + "/obm.bin", ReadBytes(own + "/obm.bin"));
        WriteBytes(pkg + "/app.bin", ReadBytes(own + "/app.bin"));
        WriteText(pkg + "/board.blf", TrustedBoard(true));
        WriteBytes(pkg + "/TIM.bin", c.tim);
        WriteBytes(pkg + "/DKB_timheader.bin", ReadBytes(own + "/DkbTim.bin"));
        const std::string target = pkg + "/target";
        testing::internal::CaptureStdout();
        const bool bDone = PrepareFbfFilesForDownload((pkg + "/board.blf").c_str(), target.c_str());
        const std::string printed = testing::internal::GetCapturedStdout();
        if (c.text.empty())
        {
            EXPECT_TRUE(bDone) << printed;
            EXPECT_TRUE(fs::exists(target + "/BinFile.bin")) << printed;
            continue;
        }
        std::string text = c.text;
        if (text.find('%') != std::string::npos)
            text.replace(text.find('%'), 1, pkg);
        EXPECT_FALSE(bDone);
        EXPECT_NE(printed.find(text), std::string::npos) << text << "\n" << printed;
        EXPECT_FALSE(fs::exists(target));
    }
}

// A BLF that skips the TIM builder gets a placeholder DTIM key for its own run. The next board read on
// the same engine is read as if it came first: its model holds no DTIM key and its saved BLF writes
// none, and the build that signs it makes no ENCK key for one.
TEST_F(PackedTims, ABoardReadAfterASkippedBuildInheritsNoDtimKey)
{
    const std::string own = Dir() + "/own", made = Dir() + "/after-skip";
    fs::create_directories(made + "/out");
    const auto packSkipped = [&](const std::string& name) {
        const std::string pkg = made + "/" + name;
        fs::create_directories(pkg);
        for (const char* file : {"obm.bin", "app.bin", "TIM.bin"})
            WriteBytes(pkg + "/" + file, ReadBytes(own + "/" + file));
        WriteBytes(pkg + "/DKB_timheader.bin", ReadBytes(own + "/DkbTim.bin"));
        WriteText(pkg + "/board.blf", TrustedBoard(true));
        testing::internal::CaptureStdout();
        const bool bMade = MakeDownloadPackage((pkg + "/board.blf").c_str(), (pkg + "/pkg.zip").c_str());
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(bMade) << printed;
    };
    // The next board: an ECDSA one whose BLF holds its signing key.
    const test_support::EcKeyFiles key =
        test_support::MakeEcKeyFiles(made + "/ec.pem", made + "/ec.pub.pem", "prime256v1");
    WriteBytes(made + "/obm.bin", tool_test::Pattern(4096, 3));
    WriteBytes(made + "/app.bin", tool_test::Pattern(12288, 4));
    WriteText(made + "/board.blf",
              TrustedBoard(false) + "\n" + test_support::EcdsaKeySection(key, "ECDSA_256", "SHA-256", 256));

    ASSERT_NO_FATAL_FAILURE(packSkipped("before-model"));
    {
        CTimDescriptor tim;
        BlfModel model;
        model.pTimDescriptor = &tim;
        const std::string saved = made + "/saved.blf";
        testing::internal::CaptureStdout();
        const bool bLoaded = LoadBlfModel((made + "/board.blf").c_str(), &model);
        const bool bSaved = bLoaded && SaveBlfModel(saved.c_str(), &model);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(bSaved) << printed;
        EXPECT_EQ(tim.DTIMKeyData(), nullptr);
        const Bytes text = ReadBytes(saved);
        EXPECT_EQ(std::string(text.begin(), text.end()).find("DTIM_Keys_Data"), std::string::npos);
        ClearBlfModel(model);
    }

    ASSERT_NO_FATAL_FAILURE(packSkipped("before-build"));
    testing::internal::CaptureStdout();
    const bool bBuilt = TimBuilder((made + "/board.blf").c_str(), (made + "/out").c_str(), false, false, nullptr);
    const std::string built = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bBuilt) << built;
    const Bytes tim = ReadBytes(made + "/out/TIM.bin");
    ASSERT_GE(tim.size(), TimFormat::HEADER_SIZE);
    EXPECT_EQ(TimFormat::GetWord(tim.data() + TimFormat::HDR_NUM_KEYS), 0u) << built;
}

// The signature key is the BLF's own as well. After a board whose BLF gives its signing key is read on
// the engine (its model loaded, its TIM built), a board whose BLF gives none, or one the TIM builder
// skips, is read as if it came first: its TIMs, signed with its own key, pack and prepare.
TEST_F(PackedTims, ABoardReadAfterAKeyedBoardInheritsNoSignatureKey)
{
    const std::string own = Dir() + "/own", keyed = Dir() + "/keyed";
    fs::create_directories(keyed + "/out");
    const test_support::EcKeyFiles key =
        test_support::MakeEcKeyFiles(keyed + "/ec.pem", keyed + "/ec.pub.pem", "prime256v1");
    WriteBytes(keyed + "/obm.bin", tool_test::Pattern(4096, 3));
    WriteBytes(keyed + "/app.bin", tool_test::Pattern(12288, 4));
    WriteText(keyed + "/board.blf",
              TrustedBoard(false) + "\n" + test_support::EcdsaKeySection(key, "ECDSA_256", "SHA-256", 256));
    const auto loadModel = [&]() {
        CTimDescriptor tim;
        BlfModel model;
        model.pTimDescriptor = &tim;
        testing::internal::CaptureStdout();
        const bool bLoaded = LoadBlfModel((keyed + "/board.blf").c_str(), &model);
        const std::string printed = testing::internal::GetCapturedStdout();
        ClearBlfModel(model);
        ASSERT_TRUE(bLoaded) << printed;
    };
    const auto buildTim = [&]() {
        testing::internal::CaptureStdout();
        const bool bBuilt = TimBuilder((keyed + "/board.blf").c_str(), (keyed + "/out").c_str(), false, false, nullptr);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(bBuilt) << printed;
    };
    const auto makePackage = [](const std::string& pkg) {
        testing::internal::CaptureStdout();
        const bool bMade = MakeDownloadPackage((pkg + "/board.blf").c_str(), (pkg + "/pkg.zip").c_str());
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(bMade) << printed;
        EXPECT_EQ(RunArgv({"unzip", "-t", pkg + "/pkg.zip"}, true).exitCode, 0) << printed;
        fs::remove(pkg + "/pkg.zip");
    };
    const auto prepareFbfFiles = [](const std::string& pkg) {
        testing::internal::CaptureStdout();
        const bool bPrepared = PrepareFbfFilesForDownload((pkg + "/board.blf").c_str(), (pkg + "/target").c_str());
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(bPrepared) << printed;
        EXPECT_TRUE(fs::exists(pkg + "/target/BinFile.bin")) << printed;
        fs::remove_all(pkg + "/target");
    };
    const struct
    {
        const char* name;
        std::string keySection;  // the second board's own
    } boards[] = {
        {"a BLF without a signature key", ""},
        {"a BLF whose signature key the TIM builder skips", test_support::ReadFileText(Dir() + "/key.txt")},
    };
    // LoadBlfModel leaves the engine parsing the copy SaveBlfModel writes, so the roads that follow it
    // here are those that read the BLF itself.
    const struct
    {
        const char* name;
        std::function<void()> readKeyed;
        std::function<void(const std::string&)> road;
    } roads[] = {
        {"a package after a model", loadModel, makePackage},
        {"a package after a build", buildTim, makePackage},
        {"FBF files after a build", buildTim, prepareFbfFiles},
    };
    int n = 0;
    for (const auto& board : boards)
    {
        SCOPED_TRACE(board.name);
        const std::string pkg = Dir() + "/after-key" + std::to_string(n++);
        fs::create_directories(pkg);
        for (const char* file : {"obm.bin", "app.bin", "TIM.bin"})
            WriteBytes(pkg + "/" + file, ReadBytes(own + "/" + file));
        WriteBytes(pkg + "/DKB_timheader.bin", ReadBytes(own + "/DkbTim.bin"));
        WriteText(pkg + "/board.blf", TrustedBoard(true) + "\n" + board.keySection);
        for (const auto& road : roads)
        {
            SCOPED_TRACE(road.name);
            ASSERT_NO_FATAL_FAILURE(road.readKeyed());
            road.road(pkg);
        }
    }
}
}  // namespace
