// Every tarnwick writer against the files its run reads: an output that names an input, under any
// spelling or through a hard link, is refused before any work, and nothing in the folder changes.
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RunBoardTest.h"

namespace fs = std::filesystem;

using namespace tool_test;

namespace
{
// Runs tarnwick in modes 1 to 6 with the output pointed at one of the run's own inputs, and checks
// that the run is refused and the board folder stays as it was. The suite setup builds one board
// folder, with hard links to its inputs, which both tests share, so whatever a successful run adds
// must be gone before the next comparison. A table gives a mode's arguments for a chosen output.
// The tests walk it first with a free output, then with the inputs under three spellings, and last
// with a symbolic link.
enum Target
{
    TimhFile,
    Image,
    KeyFile,
    Blf
};
// Indexed by Target, so the order here must follow the enum: Blf is 3 and picks the fourth text.
const char* const kTargetNames[] = {"the TIMH file", "an image", "the key file", "the BLF"};

class RunInputs : public RunBoardTest<RunInputs>
{
protected:
    static void SetUpTestSuite()
    {
        const RsaKey key = MakeBoard("tarnwick-run-inputs");
        fs::create_directories(s_dir + "/links");
        for (const char* name : {"TIM.bin", "OBMI.bin", "key.txt", "dtim-key.txt", "t.blf"})
            fs::create_hard_link(s_dir + "/" + name, s_dir + "/links/" + name);

        // What modes 2 and 6 take: an FBF TIM and FBF file made by mode 5, the TIM signed by openssl.
        ASSERT_TRUE(MakeFbf());
        ASSERT_TRUE(SignTim(key, "FbfTimNoDS.bin"));
    }
};

// One row per mode. args puts the output under test into an otherwise complete command line, so
// the same row serves for the run that must succeed and for the runs that must be refused.
struct Writer
{
    const char* name;
    const char* what;                     // the output's name in the refusal
    const char* keyFile;                  // the key file the run reads; null when it reads none
    std::vector<std::string> (*args)(const std::string& dir, const std::string& output);
};

const Writer kWriters[] = {
    {"mode 1", "TIM output file", "key.txt",
     [](const std::string& d, const std::string& out) -> std::vector<std::string> {
         return {"-m", "1", "-r", d + "/t.blf", "-t", "1", "-k", d + "/key.txt", "-i", out};
     }},
    {"mode 2", "complete TIM", nullptr,
     [](const std::string& d, const std::string& out) -> std::vector<std::string> {
         return {"-m", "2", "-r", d + "/t.blf", "-t", "101", "-i", d + "/FbfTimNoDS.bin", "-s", d + "/DS.bin", "-a",
                 "-o", out};
     }},
    {"mode 3", "modulus output file", "dtim-key.txt",
     [](const std::string& d, const std::string& out) -> std::vector<std::string> {
         return {"-m", "3", "-r", d + "/t.blf", "-p", d + "/dtim-key.txt", "-n", out, "-e", d + "/exp.bin"};
     }},
    {"mode 4", "TIM output file", "key.txt",
     [](const std::string& d, const std::string& out) -> std::vector<std::string> {
         return {"-m", "4", "-r", d + "/t.blf", "-k", d + "/key.txt", "-i", out};
     }},
    {"mode 5", "TIM output file", "key.txt",
     [](const std::string& d, const std::string& out) -> std::vector<std::string> {
         return {"-m", "5", "-r", d + "/t.blf", "-k", d + "/key.txt", "-i", out, "-f", d + "/fbf-new"};
     }},
    {"mode 6", "download package", nullptr,
     [](const std::string& d, const std::string& out) -> std::vector<std::string> {
         return {"-m", "6", "-r", d + "/t.blf", "-d", d + "/DKB_signed.bin", "-b", d + "/FbfTim.bin",
                 "-f", d + "/fbf", "-z", out};
     }},
};

TEST_F(RunInputs, EveryWriterRefusesAnOutputThatIsAnInputBeforeAnyWork)
{
    const std::map<std::string, std::string> before = Snapshot(s_dir);
    for (const Writer& w : kWriters)
    {
        // Each writer would succeed with an output of its own: the refusals below are about the name only.
        const std::string free = s_scratch->Path() + "/free.out";
        const ProgramResult ok = Tarnwick(w.args(s_dir, free));
        ASSERT_EQ(ok.exitCode, 0) << w.name << "\n" << ok.output;
        // A successful run leaves files behind: the free output, exp.bin from mode 3 and fbf-new
        // from mode 5. Removing a name that is not there is no error, so the same three calls
        // serve all modes.
        fs::remove(free);
        fs::remove(s_dir + "/exp.bin");
        fs::remove_all(s_dir + "/fbf-new");
        // Proves that the folder is back at the baseline, so a difference found after a refused
        // run comes from that run.
        ASSERT_EQ(Snapshot(s_dir), before) << w.name;

        for (Target target : {TimhFile, Image, KeyFile, Blf})
        {
            const char* file = target == TimhFile ? "TIM.bin"
                               : target == Image  ? "OBMI.bin"
                               : target == Blf    ? "t.blf"
                                                  : w.keyFile;
            // Modes 2 and 6 have no key file, so their rows get three targets instead of four.
            if (file == nullptr)
                continue;
            for (const std::string& spelling :
                 {s_dir + "/" + file, s_dir + "/x/../" + file, s_dir + "/links/" + file})
            {
                SCOPED_TRACE(std::string(w.name) + ", output " + spelling + " (" + kTargetNames[target] + ")");
                const ProgramResult r = Tarnwick(w.args(s_dir, spelling));
                EXPECT_EQ(r.exitCode, 1) << r.output;
                // The refusal repeats the path in the spelling it was given, so it is searched for
                // with that spelling and not with a resolved path.
                EXPECT_NE(r.output.find(std::string("The ") + w.what + " " + spelling +
                                        " would overwrite an input of this run."),
                          std::string::npos)
                    << r.output;
                EXPECT_EQ(r.output.find("Wrote "), std::string::npos) << r.output;
                EXPECT_EQ(Snapshot(s_dir), before);
            }
        }
    }
}

TEST_F(RunInputs, ASymbolicLinkAsOutputIsRefusedBeforeAnyWork)
{
    const std::string link = s_scratch->Path() + "/link.out";
    // The target is not created, so the link dangles. A run that wrote through it would create
    // elsewhere.bin, which the last check of the loop looks for.
    fs::create_symlink(s_scratch->Path() + "/elsewhere.bin", link);
    const std::map<std::string, std::string> before = Snapshot(s_dir);
    for (const Writer& w : kWriters)
    {
        SCOPED_TRACE(w.name);
        const ProgramResult r = Tarnwick(w.args(s_dir, link));
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(link + " is a symbolic link: it is not replaced."), std::string::npos) << r.output;
        EXPECT_EQ(Snapshot(s_dir), before);
        EXPECT_FALSE(fs::exists(s_scratch->Path() + "/elsewhere.bin"));
    }
}
}  // namespace
