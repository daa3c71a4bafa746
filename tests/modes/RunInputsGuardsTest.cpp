// The inputs of a run that are easy to leave out of it: the images of the eMMC-size and NAND-id variant
// lists, the DTIM files an image map names, mode 1's signed DTIM key files, the files below mode 6's FBF
// folder at any depth, and an input that is not there yet. An output naming one of them, under either
// spelling, is refused before any work and nothing in the board's folder changes.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RunBoardTest.h"

namespace fs = std::filesystem;

using namespace tool_test;

namespace
{
// Puts the folder back as the snapshot has it, so that one row's damage does not hide the next row's.
void Restore(const std::string& folder, const std::map<std::string, std::string>& files)
{
    for (const auto& [path, text] : Snapshot(folder))
        if (files.count(path) == 0)
            fs::remove_all(path);
    for (const auto& [path, text] : files)
        if (text == "<folder>")
            fs::create_directories(path);
        else
            WriteText(path, text);
}

// The NAND board with an eMMC-size list and a NAND-id list that each put a variant of OSLO in place.
std::string VariantBoardBlf()
{
    std::string text = NandBoardBlf();
    const std::string properties = "[Flash_Properties]\n";
    text.insert(text.find(properties) + properties.size(), "Nand_Signature_Number = 1\n");
    return text +
           "\n[EMMC_Images_list_Property]\nImageID_num = 1\n1_EMMC_Size = 0x100000000\n"
           "1_EmmcType_1_Image_ID_Name = OSLO\n1_EmmcType_1_Image_Path = OSLO-emmc.bin\n"
           "1_EmmcType_1_Image_Flash_Entry_Address = 0x40000\n"
           "\n[Nand_Images_list_Property]\n1_NandSign_Value = 0xEC\n1_NandSign_NandIdNumber = 1\n"
           "1_NandSign_1_NandId = 0xDA\n1_NandSign_1_NandSize = 0x10000000\n1_NandSign_1_NandId_ImageNumber = 1\n"
           "1_NandSign_1_NandId_1_Image_ID_Name = OSLO\n1_NandSign_1_NandId_1_Image_Path = OSLO-nand.bin\n"
           "1_NandSign_1_NandId_1_Image_Flash_Entry_Address = 0x40000\n";
}

// The NAND board whose OSLO image names a file that is not there, by the path given.
std::string MissingImageBlf(const std::string& path)
{
    std::string text = NandBoardBlf();
    const std::string from = "3_Image_Path = OSLO.bin";
    text.replace(text.find(from), from.size(), "3_Image_Path = " + path);
    return text;
}

class RunInputsGuards : public RunBoardTest<RunInputsGuards>
{
protected:
    static void SetUpTestSuite()
    {
        const RsaKey key = MakeBoard("tarnwick-run-input-guards");
        WriteBytes(s_dir + "/OSLO-emmc.bin", Pattern(12288, 5));
        WriteBytes(s_dir + "/OSLO-nand.bin", Pattern(12288, 6));
        WriteText(s_dir + "/variants.blf", VariantBoardBlf());
        WriteText(s_dir + "/gone.blf", MissingImageBlf("gone.bin"));
        WriteText(s_dir + "/gone-spelt.blf", MissingImageBlf("x/../gone-spelt.bin"));

        // The image map's board with SkipTimBuilder: its DTIM files are the user's, beside the OBM image.
        std::string map = ReadText(std::string(TEST_DATA_DIR) + "/dtim/dtim_map.blf");
        map.replace(map.find("Trusted = 1\n"), 12, "Trusted = 1\nSkipTimBuilder = 1\n");
        WriteText(s_dir + "/map.blf", map);
        WriteBytes(s_dir + "/obm.bin", Pattern(4096, 7));
        WriteBytes(s_dir + "/img1.bin", Pattern(3000, 8));
        WriteBytes(s_dir + "/img2.bin", Pattern(5000, 9));
        WriteBytes(s_dir + "/cp.bin", Pattern(1000, 10));
        WriteText(s_dir + "/DTim.Primary", "the user's primary DTIM");
        WriteText(s_dir + "/DTim.CP", "the user's CP DTIM");
        WriteBytes(s_dir + "/full.sig", Pattern(256, 11));
        WriteBytes(s_dir + "/full2.sig", Pattern(256, 12));

        // What mode 6 packs: the FBF folder that mode 5 makes, with a sub-folder of the user's.
        ASSERT_TRUE(MakeFbf());
        fs::create_directories(s_dir + "/fbf/sub/x");
        WriteText(s_dir + "/fbf/sub/notes.txt", "packed too");

        // What mode 2 completes: the DKB TIM of the image map's board, signed by openssl.
        const ProgramResult dkb =
            Tarnwick({"-m", "4", "-r", s_dir + "/map.blf", "-k", s_dir + "/key.txt", "-i", s_dir + "/DkbNoDS.bin"});
        ASSERT_EQ(dkb.exitCode, 0) << dkb.output;
        ASSERT_TRUE(SignTim(key, "DkbNoDS.bin"));
    }
};

struct Guard
{
    const char* name;
    const char* what;   // the output's name in the refusal
    const char* input;  // below the board's folder
    // The file the input is spelt as in the refused output, besides its own path.
    const char* otherSpelling;
    std::vector<std::string> (*args)(const std::string& dir, const std::string& output);
    bool runsWithAFreeOutput;  // a run with an output of its own succeeds (it reads every input)
    // A line the run prints once its work has begun (a later check that finds the input too comes after
    // it); null when none is checked.
    const char* workLine = nullptr;
};

// Mode 1 on the board with the variant lists.
std::vector<std::string> Mode1Variants(const std::string& d, const std::string& out)
{
    return {"-m", "1", "-r", d + "/variants.blf", "-t", "1", "-k", d + "/key.txt", "-i", out};
}

// Mode 1 on the image map's board, with the DTIM key signed outside (-u and -v).
std::vector<std::string> Mode1SignedKeyFiles(const std::string& d, const std::string& out)
{
    return {"-m", "1",
            "-r", d + "/map.blf",
            "-t", "2",
            "-p", d + "/dtim-key.txt",
            "-u", d + "/full.sig",
            "-v", d + "/full2.sig",
            "-i", out};
}

const Guard kGuards[] = {
    {"mode 1, an image of the eMMC-size list", "TIM output file", "OSLO-emmc.bin", "x/../OSLO-emmc.bin", Mode1Variants,
     true},
    {"mode 1, an image of the NAND-id list", "TIM output file", "OSLO-nand.bin", "x/../OSLO-nand.bin", Mode1Variants,
     true},
    {"mode 5, an image of the eMMC-size list", "TIM output file", "OSLO-emmc.bin", "x/../OSLO-emmc.bin",
     [](const std::string& d, const std::string& out) -> std::vector<std::string>
     { return {"-m", "5", "-r", d + "/variants.blf", "-k", d + "/key.txt", "-i", out, "-f", d + "/fbf-new"}; },
     true},
    {"mode 2, a DTIM file of the image map", "complete TIM", "DTim.Primary", "x/../DTim.Primary",
     [](const std::string& d, const std::string& out) -> std::vector<std::string>
     {
         return {"-m", "2",           "-r", d + "/map.blf", "-t", "100", "-i", d + "/DkbNoDS.bin",
                 "-s", d + "/DS.bin", "-a", "-o",           out};
     },
     true},
    {"mode 1, the signed modulus file (-u)", "TIM output file", "full.sig", "x/../full.sig", Mode1SignedKeyFiles, true},
    {"mode 1, the signed exponent file (-v)", "TIM output file", "full2.sig", "x/../full2.sig", Mode1SignedKeyFiles,
     true},
    {"mode 6, a file in a sub-folder of the FBF folder", "download package", "fbf/sub/notes.txt",
     "fbf/sub/x/../notes.txt",
     [](const std::string& d, const std::string& out) -> std::vector<std::string>
     {
         return {"-m", "6",        "-r", d + "/t.blf", "-d", d + "/DKB_signed.bin", "-b", d + "/FbfTim.bin",
                 "-f", d + "/fbf", "-z", out};
     },
     true, "Write config file: "},
    {"mode 1, a missing image named plainly, the output spelt through x/..", "TIM output file", "gone.bin",
     "x/../gone.bin",
     [](const std::string& d, const std::string& out) -> std::vector<std::string>
     { return {"-m", "1", "-r", d + "/gone.blf", "-t", "1", "-k", d + "/key.txt", "-i", out}; },
     false},
    {"mode 1, a missing image named through x/.., the output plain", "TIM output file", "gone-spelt.bin",
     "./gone-spelt.bin",
     [](const std::string& d, const std::string& out) -> std::vector<std::string>
     { return {"-m", "1", "-r", d + "/gone-spelt.blf", "-t", "1", "-k", d + "/key.txt", "-i", out}; },
     false},
    {"mode 1, a missing -u file named through x/.., the output plain", "TIM output file", "gone.sig", "./gone.sig",
     [](const std::string& d, const std::string& out) -> std::vector<std::string>
     {
         return {"-m", "1",
                 "-r", d + "/map.blf",
                 "-t", "2",
                 "-p", d + "/dtim-key.txt",
                 "-u", d + "/x/../gone.sig",
                 "-v", d + "/full2.sig",
                 "-i", out};
     },
     false},
};

TEST_F(RunInputsGuards, AnOutputNamingTheInputIsRefusedBeforeAnyWork)
{
    const std::map<std::string, std::string> before = Snapshot(s_dir);
    for (const Guard& g : kGuards)
    {
        if (g.runsWithAFreeOutput)
        {
            const std::string free = s_scratch->Path() + "/free.out";
            const ProgramResult ok = Tarnwick(g.args(s_dir, free));
            EXPECT_EQ(ok.exitCode, 0) << g.name << "\n" << ok.output;
            fs::remove(free);
            fs::remove_all(s_dir + "/fbf-new");
            EXPECT_EQ(Snapshot(s_dir), before) << g.name;
            Restore(s_dir, before);
        }
        for (const std::string& spelling : {s_dir + "/" + g.input, s_dir + "/" + g.otherSpelling})
        {
            SCOPED_TRACE(std::string(g.name) + ", output " + spelling);
            const ProgramResult r = Tarnwick(g.args(s_dir, spelling));
            EXPECT_EQ(r.exitCode, 1) << r.output;
            EXPECT_NE(
                r.output.find(std::string("The ") + g.what + " " + spelling + " would overwrite an input of this run."),
                std::string::npos)
                << r.output;
            EXPECT_EQ(r.output.find("Wrote "), std::string::npos) << r.output;
            if (g.workLine != nullptr)
            {
                EXPECT_EQ(r.output.find(g.workLine), std::string::npos) << r.output;
            }
            const bool bUnchanged = Snapshot(s_dir) == before;
            EXPECT_TRUE(bUnchanged) << "the run changed the board's folder";
            if (!bUnchanged)
                Restore(s_dir, before);
        }
    }
}
}  // namespace
