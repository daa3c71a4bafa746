// Mode 6 holds each TIM it packs as the device will: boards made by modes 1, 2, 4 and 5 with openssl in
// place of the HSM, as examples/run.sh makes them, then one thing changed as a careless user would (the
// unsigned file, a changed signature byte, the wrong TIM in a place, another board's DKB TIM). Each is
// refused with a line naming the file and nothing is written; the boards' own packages are made.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/HsmFlow.h"
#include "support/ScratchFolder.h"
#include "support/ToolTestSupport.h"

namespace fs = std::filesystem;
using namespace tool_test;

namespace
{
struct BoardImages
{
    int wtmIncluded = 1;  // the WTMI image's N_Image_Tim_Included
    int obmIncluded = 1;  // the OBMI image's
    uint32_t obmSeed = 3, wtmSeed = 5, tzSeed = 6;
    // Platform 13 by default, whose DKB TIM lists the OBM, WTM and TZII images; platform 12 (QZ3430,
    // V2.2.0) lists the OBM image only, and its DKB TIM too carries the DKB's Boot_Flash_Signature.
    const char* processor = "QZ3V00";
    const char* blfVersion = "V2.1.0";
};

// A trusted board at a TIM version; SkipTimBuilder as given.
std::string BoardBlf(const std::string& version, const BoardImages& im, int skip)
{
    std::ostringstream t;
    t << "[BLF_Version]\nBlf_Version_Number = " << im.blfVersion << "\n\n"
      << "[Flash_Properties]\nFlash_Family = NAND\nFlash_Block_Size = 0x20000\nFBF_Sector_Size = 0x800\n"
      << "Max_FBF_Split_Size = 0x10000000\n\n[Flash_Options]\nErase_All_Flash = 0\nReset_BBT = 0\n\n"
      << "[TIM_Configuration]\nNumber_of_Images = 5\nNumber_of_Keys = 0\nTrusted = 1\nSkipTimBuilder = " << skip
      << "\nVersion = " << version << "\nIssue_Date = 0x20261217\nOEM_UniqueID = 0x4558414D\n"
      << "Processor_Type = " << im.processor << "\nBoot_Flash_Signature = 0x4E414E08\n\n[Image_List]\n"
      << ImageRecordLines({1, "0x54494D48", "TIMH", 1, "0x4F424D49", "TIM.bin", 0})
      << ImageRecordLines({2, "0x4F424D49", "OBMI", im.obmIncluded, "0x57544D49", "obm.bin", 0x20000})
      << ImageRecordLines({3, "0x57544D49", "WTMI", im.wtmIncluded, "0x545A4949", "wtm.bin", 0x40000})
      << ImageRecordLines({4, "0x545A4949", "TZII", 1, "0x4F534C4F", "tz.bin", 0x60000})
      << ImageRecordLines({5, "0x4F534C4F", "OSLO", 1, "0xFFFFFFFF", "app.bin", 0x80000});
    return t.str();
}

class Mode6TimChecks : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_scratch.reset(new test_support::ScratchFolder("tarnwick-mode6-tims"));
        s_key = MakeRsaKey(s_scratch->Path(), "hsm", 2048);
        WriteText(s_scratch->Path() + "/key.txt", KeyFileText("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", s_key));
    }
    static void TearDownTestSuite() { s_scratch.reset(); }

    void SetUp() override { m_zip = s_scratch->Path() + "/package.zip"; }

    static std::string Dir(const std::string& name) { return s_scratch->Path() + "/" + name; }

    static ::testing::AssertionResult Run(const std::vector<std::string>& args) { return RunOk(args); }
    // openssl signs the file as the HSM does; mode 2 completes it (-t type, -o output where given).
    static ::testing::AssertionResult SignAndComplete(const std::string& dir, const std::string& noDs,
                                                      const std::string& type, const std::string& output)
    {
        return tool_test::SignAndComplete(dir, noDs, type, output, s_key.pem);
    }

    // The board's images and BLFs in a folder of its own; with bWhole the whole production flow (TIM.bin,
    // DkbTim.bin, the FBF set in fbf and FbfTim.bin), else its DKB TIM only (DkbTimNoDS.bin and DkbTim.bin).
    static void MakeBoard(const std::string& name, const std::string& version, const BoardImages& im, bool bWhole)
    {
        const std::string dir = Dir(name);
        fs::create_directories(dir);
        WriteBytes(dir + "/obm.bin", Pattern(4096, im.obmSeed));
        WriteBytes(dir + "/wtm.bin", Pattern(2000, im.wtmSeed));
        WriteBytes(dir + "/tz.bin", Pattern(3000, im.tzSeed));
        WriteBytes(dir + "/app.bin", Pattern(12288, 7));
        WriteText(dir + "/board.blf", BoardBlf(version, im, 0));
        WriteText(dir + "/production.blf", BoardBlf(version, im, 1));
        const std::string key = s_scratch->Path() + "/key.txt";
        ASSERT_TRUE(Run({"-m", "4", "-r", dir + "/board.blf", "-k", key, "-i", dir + "/DkbTimNoDS.bin"}));
        ASSERT_TRUE(SignAndComplete(dir, "DkbTimNoDS.bin", "100", "DkbTim.bin"));
        if (!bWhole)
            return;
        ASSERT_TRUE(Run({"-m", "1", "-r", dir + "/board.blf", "-t", "1", "-k", key, "-i", dir + "/TimNoDS.bin"}));
        ASSERT_TRUE(SignAndComplete(dir, "TimNoDS.bin", "1", ""));
        ASSERT_TRUE(Run({"-m", "5", "-r", dir + "/production.blf", "-k", key, "-i", dir + "/FbfTimNoDS.bin", "-f",
                         dir + "/fbf"}));
        ASSERT_TRUE(SignAndComplete(dir, "FbfTimNoDS.bin", "101", "FbfTim.bin"));
    }

    ProgramResult Mode6(const std::string& board, const std::string& dkbTim, const std::string& fbfTim) const
    {
        return Tarnwick({"-m", "6", "-r", Dir(board) + "/board.blf", "-d", dkbTim, "-b", fbfTim, "-f",
                         Dir(board) + "/fbf", "-z", m_zip});
    }

    static inline std::unique_ptr<test_support::ScratchFolder> s_scratch;
    static inline RsaKey s_key;
    std::string m_zip;
};

// A copy of a file with one byte changed.
std::string ChangedCopy(const std::string& from, const std::string& to, long offset)
{
    Bytes b = ReadBytes(from);
    b[offset < 0 ? b.size() + offset : static_cast<size_t>(offset)] ^= 0x5A;
    WriteBytes(to, b);
    return to;
}

// A copy of a TIM whose header gives another version.
std::string VersionCopy(const std::string& from, const std::string& to, uint32_t version)
{
    Bytes b = ReadBytes(from);
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<uint8_t>(version >> (8 * i));
    WriteBytes(to, b);
    return to;
}

std::string TruncatedCopy(const std::string& from, const std::string& to, size_t size)
{
    Bytes b = ReadBytes(from);
    b.resize(size);
    WriteBytes(to, b);
    return to;
}

struct WrongInput
{
    const char* name;
    std::string dkbTim, fbfTim;
    std::vector<std::string> texts;  // each in the line that refuses it
    std::string board = std::string();  // the board whose BLF and FBF set are packed; empty: the first
};

TEST_F(Mode6TimChecks, EachWrongTimIsRefusedWithItsLineAndNothingWritten)
{
    for (const std::string& version : {std::string("0x00030400"), std::string("0x00030600")})
    {
        SCOPED_TRACE(version);
        const std::string a = "a" + version, other = "obm" + version;
        MakeBoard(a, version, BoardImages(), true);
        BoardImages im;
        im.obmSeed = 31;  // another board: its OBM image of the same size, one of other bytes
        MakeBoard(other, version, im, false);
        im = BoardImages();
        im.wtmSeed = 32;
        MakeBoard("wtm" + version, version, im, false);
        im = BoardImages();
        im.tzSeed = 33;
        MakeBoard("tz" + version, version, im, false);
        im = BoardImages();
        im.processor = "QZ3430";
        im.blfVersion = "V2.2.0";
        const std::string p12 = "p12" + version;
        MakeBoard(p12, version, im, true);
        if (HasFatalFailure())
            return;
        const std::string d = Dir(a), d12 = Dir(p12);
        const std::string dkb = d + "/DkbTim.bin", fbf = d + "/FbfTim.bin";
        const size_t nDkb = ReadBytes(dkb).size();
        WriteBytes(d + "/zeros.bin", Bytes(nDkb, 0));

        const WrongInput cases[] = {
            {"the unsigned DKB TIM", d + "/DkbTimNoDS.bin", fbf,
             {d + "/DkbTimNoDS.bin has no signature", "a TIM without signature"}},
            {"the unsigned FBF TIM", dkb, d + "/FbfTimNoDS.bin", {d + "/FbfTimNoDS.bin has no signature"}},
            {"a changed signature byte of the DKB TIM", ChangedCopy(dkb, d + "/DkbSig.bin", -200), fbf,
             {"The signature of the DKB TIM " + d + "/DkbSig.bin does not verify with the public key its own "
              "header carries"}},
            {"a changed signature byte of the FBF TIM", dkb, ChangedCopy(fbf, d + "/FbfSig.bin", -3),
             {"The signature of the FBF TIM " + d + "/FbfSig.bin does not verify"}},
            {"a changed byte the DKB TIM's signature covers", ChangedCopy(dkb, d + "/DkbBody.bin", 12), fbf,
             {"The signature of the DKB TIM " + d + "/DkbBody.bin does not verify"}},
            {"the boot TIM given as the DKB TIM", d + "/TIM.bin", fbf,
             {"The DKB TIM " + d + "/TIM.bin is no DKB TIM: its image record 4 is OSLO"}},
            {"the DKB TIM given as the FBF TIM", dkb, dkb,
             {"The FBF TIM " + dkb + " is no FBF TIM: its image record 1 is DKBI, which an FBF TIM does not list"}},
            {"the FBF TIM given as the DKB TIM", fbf, fbf,
             {"The DKB TIM " + fbf + " is no DKB TIM: its image record 1 is FBFD"}},
            {"another board's DKB TIM (its OBM image)", Dir(other) + "/DkbTim.bin", fbf,
             {"The DKB TIM " + Dir(other) + "/DkbTim.bin does not describe " + d + "/obm.bin",
              "image record 1 (DKBI, 4096 bytes to hash) is not that of the file of 4096 bytes"}},
            {"another board's DKB TIM (its WTM image)", Dir("wtm" + version) + "/DkbTim.bin", fbf,
             {"does not describe " + d + "/wtm.bin", "image record 2 (WTMI"}},
            {"another board's DKB TIM (its TZII image)", Dir("tz" + version) + "/DkbTim.bin", fbf,
             {"does not describe " + d + "/tz.bin", "image record 3 (TZII"}},
            {"a DKB TIM cut inside its records", TruncatedCopy(dkb, d + "/DkbCut.bin", 56 + 150), fbf,
             {"The DKB TIM " + d + "/DkbCut.bin is too short for its 4 image records"}},
            {"a DKB TIM cut before its signature's end", TruncatedCopy(dkb, d + "/DkbShort.bin", nDkb - 100), fbf,
             {d + "/DkbShort.bin is not a complete TIM"}},
            // The system's line for a version no table has, then the check's own.
            {"an FBF TIM of a version no TIM has", dkb, VersionCopy(fbf, d + "/FbfVersion.bin", 0x30450),
             {"Don't support TimHeaderVer:0x30450\nZUVQEX exception:\nThe FBF TIM " + d +
              "/FbfVersion.bin has TIM version 0x30450, which no TIM has."}},
            {"a file of zeros as the DKB TIM", d + "/zeros.bin", fbf,
             {"The DKB TIM " + d + "/zeros.bin is no TIM: it does not begin with a TIM header"}},
            {"a file of zeros as the FBF TIM", dkb, d + "/zeros.bin",
             {"The FBF TIM " + d + "/zeros.bin is no TIM: it does not begin with a TIM header"}},
            // The header's Boot_Flash_Signature is read before the signature that covers it.
            {"a DKB TIM whose Boot_Flash_Signature was changed", ChangedCopy(dkb, d + "/DkbFlash.bin", 40), fbf,
             {"The DKB TIM " + d + "/DkbFlash.bin is no DKB TIM: its Boot_Flash_Signature is 0x4E414E44, a DKB TIM "
              "here carries 0x4E414E1E"}},
            {"a DKB TIM of platform 12 whose Boot_Flash_Signature was changed",
             ChangedCopy(d12 + "/DkbTim.bin", d12 + "/DkbFlash.bin", 40), d12 + "/FbfTim.bin",
             {"The DKB TIM " + d12 + "/DkbFlash.bin is no DKB TIM: its Boot_Flash_Signature is 0x4E414E44"},
             p12},
            // Platform 13's DKB TIM lists the WTM and TZII images, which platform 12's package does not hold.
            {"another platform's DKB TIM, naming an image the package does not hold", dkb, d12 + "/FbfTim.bin",
             {"The DKB TIM " + dkb + " names in its image record 2 (WTMI) an image whose file this package does not "
              "hold"},
             p12},
        };
        for (const WrongInput& c : cases)
        {
            SCOPED_TRACE(c.name);
            fs::remove(m_zip);
            const ProgramResult r = Mode6(c.board.empty() ? a : c.board, c.dkbTim, c.fbfTim);
            EXPECT_EQ(r.exitCode, 1) << r.output;
            for (const std::string& text : c.texts)
                EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
            EXPECT_EQ(r.output.find("Compress file to"), std::string::npos);
            EXPECT_FALSE(fs::exists(m_zip));
        }

        // The boards' own TIMs make their packages, the TIMs in them as they were given.
        const ProgramResult good12 = Mode6(p12, d12 + "/DkbTim.bin", d12 + "/FbfTim.bin");
        EXPECT_EQ(good12.exitCode, 0) << good12.output;
        fs::remove(m_zip);
        const ProgramResult good = Mode6(a, dkb, fbf);
        ASSERT_EQ(good.exitCode, 0) << good.output;
        const Bytes dkbBytes = ReadBytes(dkb);
        EXPECT_EQ(RunArgv({"unzip", "-p", m_zip, "DkbTim.bin"}, true).output,
                  std::string(dkbBytes.begin(), dkbBytes.end()));
        fs::remove(m_zip);
    }
}

// A board whose OBM image is not in the boot TIM (Tim_Included = 2) gets no Dkb.bin in mode 6, which refuses
// the package its DKB TIM cannot boot: mode 4 says so when it writes that DKB TIM, before the HSM signs it.
TEST_F(Mode6TimChecks, Mode4SaysWhenTheObmImageIsOutsideTheBootTim)
{
    BoardImages im;
    im.obmIncluded = 2;
    MakeBoard("obm-outside", "0x00030400", im, true);
    MakeBoard("obm-inside", "0x00030400", BoardImages(), false);
    if (HasFatalFailure())
        return;
    const std::string key = s_scratch->Path() + "/key.txt";
    const std::string line = "has Tim_Included = 2: it is not in the boot TIM (Tim_Included = 1), so mode 6 makes "
                             "no Dkb.bin of it and will refuse this board's package, whose DKB TIM names DKBI.";
    for (const char* board : {"obm-outside", "obm-inside"})
    {
        SCOPED_TRACE(board);
        const std::string d = Dir(board);
        const ProgramResult r = Tarnwick({"-m", "4", "-r", d + "/board.blf", "-k", key, "-i", d + "/Again.bin"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        const bool bOutside = std::string(board) == "obm-outside";
        EXPECT_EQ(r.output.find("The OBM image " + d + "/obm.bin " + line) != std::string::npos, bOutside)
            << r.output;
    }
    const std::string d = Dir("obm-outside");
    const ProgramResult six = Mode6("obm-outside", d + "/DkbTim.bin", d + "/FbfTim.bin");
    EXPECT_EQ(six.exitCode, 1) << six.output;
    EXPECT_NE(six.output.find("names in its image record 1 (DKBI) an image whose file this package does not hold"),
              std::string::npos)
        << six.output;
    EXPECT_FALSE(fs::exists(m_zip));
}

// Mode 6 given the BLF of the board made eMMC, whose TIMH image is then on partition 0: no TIM list takes
// it, so the boot TIM the FBF set holds is none the BLF describes, and the package is refused.
TEST_F(Mode6TimChecks, ATimhImageNoTimTakesIsRefused)
{
    MakeBoard("emmc", "0x00030400", BoardImages(), true);
    if (HasFatalFailure())
        return;
    const std::string d = Dir("emmc");
    std::string text = ReadText(d + "/board.blf");
    text.replace(text.find("Flash_Family = NAND"), 19, "Flash_Family = eMMC");
    WriteText(d + "/emmc.blf", text);
    const ProgramResult r = Tarnwick({"-m", "6", "-r", d + "/emmc.blf", "-d", d + "/DkbTim.bin", "-b",
                                      d + "/FbfTim.bin", "-f", d + "/fbf", "-z", m_zip});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("No TIM is built for the TIMH image " + d +
                            "/TIM.bin: it is on partition 0 of an eMMC board with Tim_Included = 1"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(fs::exists(m_zip));
}

// A WTMI image outside the TIM list still goes into the package as its WTM header file: the DKB TIM's
// WTMI record is held against it.
TEST_F(Mode6TimChecks, AWtmImageOutsideTheTimListIsHeldAgainstTheRecord)
{
    BoardImages outside;
    outside.wtmIncluded = 0;
    MakeBoard("outside", "0x00030400", outside, true);
    BoardImages im;
    MakeBoard("inside", "0x00030400", im, false);
    im.wtmSeed = 40;
    MakeBoard("inside-other", "0x00030400", im, false);
    if (HasFatalFailure())
        return;
    const std::string d = Dir("outside");
    // Its own DKB TIM, without a WTMI record, and one that describes the same WTM image, pack.
    for (const std::string& dkb : {d + "/DkbTim.bin", Dir("inside") + "/DkbTim.bin"})
    {
        SCOPED_TRACE(dkb);
        fs::remove(m_zip);
        const ProgramResult r = Mode6("outside", dkb, d + "/FbfTim.bin");
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
    fs::remove(m_zip);
    const ProgramResult r = Mode6("outside", Dir("inside-other") + "/DkbTim.bin", d + "/FbfTim.bin");
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("does not describe " + d + "/wtm.bin: the digest in its image record 2 (WTMI"),
              std::string::npos)
        << r.output;
    EXPECT_FALSE(fs::exists(m_zip));
}

// Mode 2 completes only the kind of TIM -t names: a DKB or FBF TIM given to -t 1 is refused and the
// signed boot TIM at the BLF's TIM path is kept.
TEST_F(Mode6TimChecks, Mode2CompletesOnlyTheKindTheTypeNames)
{
    MakeBoard("m2", "0x00030400", BoardImages(), true);
    if (HasFatalFailure())
        return;
    const std::string d = Dir("m2");
    const Bytes tim = ReadBytes(d + "/TIM.bin");
    const struct
    {
        const char* type;
        const char* noDs;
        const char* text;
    } cases[] = {
        {"1", "DkbTimNoDS.bin", "is not the boot TIM of this BLF that -t 1 completes: its image record 1 is DKBI"},
        {"1", "FbfTimNoDS.bin", "is not the boot TIM of this BLF that -t 1 completes: its image record 1 is FBFD"},
        {"100", "TimNoDS.bin", "is not the DKB TIM that -t 100 completes: its image record 4 is OSLO"},
        {"100", "FbfTimNoDS.bin", "is not the DKB TIM that -t 100 completes: its image record 1 is FBFD"},
        {"101", "DkbTimNoDS.bin", "is not the FBF TIM that -t 101 completes: its image record 1 is DKBI"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.type) + " " + c.noDs);
        Openssl({"dgst", "-sha256", "-sign", s_key.pem, "-out", d + "/x.ds", d + "/" + c.noDs});
        std::vector<std::string> args{"-m", "2", "-r", d + "/board.blf", "-t", c.type, "-i", d + "/" + c.noDs,
                                      "-s", d + "/x.ds", "-a"};
        if (std::string(c.type) != "1")
            args.insert(args.end(), {"-o", d + "/out.bin"});
        const ProgramResult r = Tarnwick(args);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(d + "/" + c.noDs + " " + c.text), std::string::npos) << r.output;
        EXPECT_EQ(ReadBytes(d + "/TIM.bin"), tim);
        EXPECT_FALSE(fs::exists(d + "/out.bin"));
    }
}
}  // namespace
