// The lines a user acts on name the file they are about: a missing BLF as the BLF, each earlier FBF file
// mode 5 removes, mode 5's two limits with the BLF keys behind them, and an image ID read from a damaged
// file as hex, never as raw bytes.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RunBoardTest.h"

namespace fs = std::filesystem;

using namespace tool_test;

namespace
{
// Runs the program on prepared inputs and searches its captured output for exact text. The suite
// builds one board and one FBF set in s_dir, which the cases share. A mode 5 case takes a private
// copy from Board, changes it further if needed and runs it with the arguments from ModeFive. Each
// case hands back its result with the lines and files it expects, and one loop at the end checks
// them all.
class FailureLines : public RunBoardTest<FailureLines>
{
protected:
    static void SetUpTestSuite()
    {
        MakeBoard("tarnwick-failure-lines");
        // The mode 6 case at the end reads this set, so it has to exist before the test body runs.
        ASSERT_TRUE(MakeFbf());
    }

    // A folder of its own holding the board's images and t.blf with one text replaced.
    static std::string Board(const std::string& name, const std::string& from, const std::string& to)
    {
        // Each caller needs its own name, since an fbf folder left by another case would change
        // what mode 5 finds.
        const std::string folder = s_dir + "/" + name;
        fs::create_directories(folder);
        for (const char* file : {"TIM.bin", "OBMI.bin", "OSLO.bin"})
            fs::copy_file(s_dir + "/" + file, folder + "/" + file, fs::copy_options::overwrite_existing);
        std::string text = ReadText(s_dir + "/t.blf");
        // Only the first match is replaced; a case that needs a second change edits the written
        // t.blf itself.
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        // EXPECT_NE does not stop the function, and replace at npos would throw std::out_of_range.
        if (at != std::string::npos)
            text.replace(at, from.size(), to);
        WriteText(folder + "/t.blf", text);
        return folder;
    }

    // The key is read from s_dir because Board does not copy it. Both outputs go into the case's
    // folder, so the shared set stays as it was.
    static std::vector<std::string> ModeFive(const std::string& folder)
    {
        return {"-m", "5",
                "-r", folder + "/t.blf",
                "-k", s_dir + "/key.txt",
                "-i", folder + "/FbfTimNoDS.bin",
                "-f", folder + "/fbf"};
    }
};

// The run function fills lines with text the output must contain and kept with paths that must
// still exist afterwards. Both start empty, and a case may leave kept so.
struct LineCase
{
    const char* name;
    // Sets the case up and runs it: the program's result.
    std::function<ProgramResult(std::vector<std::string>& lines, std::vector<std::string>& kept)> run;
    int exitCode;
};

TEST_F(FailureLines, EachLineNamesTheFileItIsAbout)
{
    // The lambdas capture nothing: they reach s_dir, Board and ModeFive because these are static
    // members.
    const std::vector<LineCase> cases = {
#ifdef ZQ_ENTRY_DRIVER
        {"a missing BLF is named as the BLF, after the engine's line that blames an image",
         [](std::vector<std::string>& lines, std::vector<std::string>&)
         {
             const std::string blf = s_dir + "/no-such.blf";
             // Both lines form one expected string, so their order and adjacency are checked too.
             lines = {"ProcessBLF failed for some enable image is not exist \nThe BLF file " + blf +
                      " cannot be read: No such file or directory; no image was looked at."};
             return RunProgram(ZQ_ENTRY_DRIVER, {"mark", blf});
         },
         3},  // the driver's status for a ReadBLF that failed
        {"a folder as the BLF is named with the system's cause",
         [](std::vector<std::string>& lines, std::vector<std::string>&)
         {
             const std::string blf = s_dir + "/folder.blf";
             std::filesystem::create_directories(blf);
             lines = {"Blf file " + blf + " is not a regular file\n" + blf + ": Is a directory"};
             return RunProgram(ZQ_ENTRY_DRIVER, {"mark", blf});
         },
         3},
#endif
        {"mode 5 names each earlier FBF file it removes, and leaves the folder's other files",
         [](std::vector<std::string>& lines, std::vector<std::string>& kept)
         {
             const std::string folder = Board("earlier", "", "");
             fs::create_directories(folder + "/fbf");
             // The first two names have the form of FBF set files. The last only ends in such a
             // name, so a match that ignored the start of the name would remove it.
             for (const char* name : {"FBF3_h.bin", "FBF12_h.bin", "notes.txt", "myFBF3_h.bin"})
                 WriteText(folder + "/fbf/" + name, "another user's");
             for (const char* name : {"FBF12_h.bin", "FBF3_h.bin"})
                 lines.push_back("Removed the earlier FBF file " + folder + "/fbf/" + name +
                                 ", which this run did not write again.");
             // FBF_h.bin is the file this run writes itself, so the removal must spare it as well.
             kept = {folder + "/fbf/notes.txt", folder + "/fbf/myFBF3_h.bin", folder + "/fbf/FBF_h.bin"};
             return Tarnwick(ModeFive(folder));
         },
         0},
        {"more than ten FBF files: the limit and Max_FBF_Split_Size",
         [](std::vector<std::string>& lines, std::vector<std::string>&)
         {
             const std::string folder = Board("ten", "Max_FBF_Split_Size = 0x10000000", "Max_FBF_Split_Size = 0x3000");
             // Written after Board, which would otherwise overwrite it with the shared OSLO.bin.
             WriteBytes(folder + "/OSLO.bin", Pattern(90000, 4));
             lines = {"Error: FBF file 11 would be beyond the 10 files an FBF set can name; Max_FBF_Split_Size "
                      "0x3000 is too small for these images"};
             return Tarnwick(ModeFive(folder));
         },
         1},
        {"images per eMMC size: the BLF and its keys",
         [](std::vector<std::string>& lines, std::vector<std::string>&)
         {
             const std::string folder =
                 Board("emmc", "Flash_Family = NAND", "Flash_Family = eMMC\nNumber_of_EMMCTypes = 2");
             std::string text = ReadText(folder + "/t.blf");
             // The boot TIM of an eMMC board is on partition 1.
             const std::string timhPartition = "\n1_Image_Partition_Number = 0";
             // The leading newline ties the match to the start of a line, so a key such as
             // 11_Image_Partition_Number cannot match.
             text.replace(text.find(timhPartition), timhPartition.size(), "\n1_Image_Partition_Number = 1");
             for (int size = 1; size <= 2; ++size)
             {
                 const std::string k = std::to_string(size) + "_";
                 // The section header goes in once, ahead of the keys for both sizes. Size 1 gives
                 // EMMC_Size 0x100000000 (4 GiB) and entry address 0x00040000; size 2 gives
                 // 0x200000000 and 0x00080000.
                 text += (size == 1 ? "\n[EMMC_Images_list_Property]\nImageID_num = 1\n" : "") + k + "EMMC_Size = 0x" +
                         std::to_string(size) + "00000000\n" + k + "EmmcType_1_Image_ID_Name = OSLO\n" + k +
                         "EmmcType_1_Image_Path = OSLO.bin\n" + k + "EmmcType_1_Image_Flash_Entry_Address = 0x000" +
                         std::to_string(size * 4) + "0000\n";
             }
             WriteText(folder + "/t.blf", text);
             lines = {"The BLF " + folder +
                      "/t.blf gives images per eMMC size ([EMMC_Images_list_Property], "
                      "Number_of_EMMCTypes = 2): mode 5 makes the FBF files of one eMMC size"};
             return Tarnwick(ModeFive(folder));
         },
         1},
        {"an image ID that is no text is shown as hex",
         [](std::vector<std::string>& lines, std::vector<std::string>&)
         {
             // The signed FBF TIM with its first FBF record's ID overwritten, as a damaged copy would be.
             Bytes tim = ReadBytes(s_dir + "/FbfTim.bin");
             // The end is exclusive, so bytes 152 to 155 change. Four equal bytes read as
             // 0xFFFFFFFF in either byte order.
             std::fill(tim.begin() + 152, tim.begin() + 156, 0xFF);
             const std::string damaged = s_dir + "/FbfTim-damaged.bin";
             WriteBytes(damaged, tim);
             lines = {"The FBF TIM " + damaged +
                      " is no FBF TIM: its image record 1 is 0xFFFFFFFF, which an FBF "
                      "TIM does not list."};
             // Every other input is the shared good one, leaving the damaged TIM as the only cause
             // for refusal.
             return Tarnwick({"-m", "6", "-r", s_dir + "/t.blf", "-d", s_dir + "/DKB_signed.bin", "-b", damaged, "-f",
                              s_dir + "/fbf", "-z", s_dir + "/damaged.zip"});
         },
         1},
    };
    for (const LineCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines, kept;
        const ProgramResult r = c.run(lines, kept);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        // Each entry is searched for separately, so the order of entries in lines does not matter.
        for (const std::string& line : lines)
            EXPECT_NE(r.output.find(line), std::string::npos) << line << "\n" << r.output;
        for (const std::string& file : kept)
            EXPECT_TRUE(fs::exists(file)) << file;
        // Checked for every case, though only the damaged TIM puts such bytes in an input. 0xFF
        // never occurs in valid UTF-8, so ordinary text cannot trigger it.
        EXPECT_EQ(r.output.find("\xFF\xFF"), std::string::npos) << "raw bytes in a line";
    }
}
}  // namespace
