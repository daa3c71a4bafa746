// tarnwick under careless and hostile input: files without a final newline, outputs named like
// inputs, FIFOs and folders as inputs, odd output names and interrupted runs. Every run has a
// deadline, so a reader that hangs fails the test instead of stalling the suite.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/ScratchFolder.h"
#include "support/ToolTestSupport.h"

namespace fs = std::filesystem;
using namespace tool_test;

namespace
{

// The shared test data is only read from here. Tests change copies in their own scratch folder.
const std::string kData = std::string(TEST_DATA_DIR) + "/blf";
// The limit holds for one program run, not for a whole test, so a test with many runs may take
// longer in total.
constexpr std::chrono::seconds kDeadline(10);

// Strips the whole run of line ends, not just one: "a\r\n\n" becomes "a", and a text of nothing
// but line ends becomes empty.
std::string WithoutFinalNewline(std::string text)
{
    // The empty check has to come first, because back() on an empty string is undefined.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// GoogleTest builds a new fixture object for each test, so files that one test overwrites,
// truncates or adds are not seen by the next.
class HostileInput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = m_scratch.Path();
        // An empty folder name would turn Path("x") into "/x", and the tests would then write at
        // the root of the file system. A failed assertion here skips the test body.
        ASSERT_FALSE(m_dir.empty());
        // The image paths in the BLF are relative, so the images have to lie beside the BLF files
        // written here. As copies they can also be replaced by a test.
        fs::copy(kData + "/images", Path("images"));
        m_trusted = ReadText(kData + "/trusted.blf");
    }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }

    // The trusted BLF (key and signature data inside, images/obm.bin as its payload) plus extra text.
    std::string WriteBlf(const std::string& name, const std::string& extra = "")
    {
        // The extra text follows without a separator, so it continues the last section of the
        // trusted BLF and has to bring its own line ends.
        WriteText(Path(name), m_trusted + extra);
        return Path(name);
    }

    // Puts the program's path in front of the arguments and runs it under the deadline. The
    // environment pairs apply to this run. Callers look at timedOut before they judge the exit
    // code.
    ProgramResult Run(const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env = {})
    {
        std::vector<std::string> argv{TARNWICK_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunArgvWithin(argv, kDeadline, env);
    }

    // Lists everything below the folder by path. Two listings compare equal when the same names
    // exist, whatever the files contain.
    std::vector<std::string> Listing(const std::string& folder) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            names.push_back(entry.path().string());
        // Directory iteration has no fixed order, so without the sort two listings of an unchanged
        // folder could differ.
        std::sort(names.begin(), names.end());
        return names;
    }

    test_support::ScratchFolder m_scratch{"tarnwick-hostile"};
    std::string m_dir;
    // The unchanged text of the trusted BLF. Tests edit copies of it, never this member.
    std::string m_trusted;
};

// ---- the end of input ----

struct EndCase
{
    const char* name;
    // The text as first run. The test derives the second variant from it by stripping the final
    // line ends.
    std::string text;
    bool completes;  // the run makes a TIM (otherwise it fails with a message)
};

// Each reader's block stands last in its file, where the final newline is missing or not.
std::vector<EndCase> EndCases(const std::string& trusted)
{
    // The cuts below rely on the order of the headings in this file: [Reserved_Data],
    // [Extended_Reserved_Data], [Image_List].
    const std::string reserved = ReadText(kData + "/reserved.blf");
    // The second argument of substr is a length, hence the subtraction: headings at 100 and 180
    // give 80 characters. The opening bracket in the search text keeps it from matching inside
    // [Extended_Reserved_Data]. If the first heading were absent, substr would throw instead of
    // giving an empty block.
    const std::string legacy = reserved.substr(
        reserved.find("[Reserved_Data]"), reserved.find("[Extended_Reserved_Data]") - reserved.find("[Reserved_Data]"));
    const std::string withErd = reserved.substr(reserved.find("[Reserved_Data]"),
                                                reserved.find("[Image_List]") - reserved.find("[Reserved_Data]"));
    // Cutting just before the end marker leaves the reader inside the open block when the input
    // runs out.
    const std::string unclosedErd = withErd.substr(0, withErd.find("End_Extended_Reserved_Data"));
    // The configuration path is relative, so the test that runs these cases copies nand_flash.cfg
    // beside the BLF.
    const std::string oldHead =
        "[Volkar Flasher Properties]\nFlash Configuration File Path = nand_flash.cfg\n[TIM Configuration]\n"
        "Processor Type = QZ72x\n";
    // The newline put after the trusted text keeps the next heading on a line of its own even if
    // that text ends without one. An unclosed extended block still completes in the new layout,
    // while both old-layout cases have to fail.
    return {
        {"image list last", trusted, true},
        {"legacy reserved data last", trusted + "\n" + legacy, true},
        {"extended reserved data last", trusted + "\n" + withErd, true},
        {"unclosed extended reserved data", trusted + "\n" + unclosedErd, true},
        {"old layout of four lines", oldHead, false},
        {"old layout, unclosed extended reserved data after closed reserved data",
         oldHead + "[Reserved Data]\n0x4F505448\n0x00000002\n0x5465726D\n0x00000008\nEnd Reserved Data\n"
                   "Extended Reserved Data\nClock Enable:\nGWB_CLOCK_ID_MCU: 0x00000001\n",
         false},
    };
}

// Runs each case twice, as written and stripped, and then compares the two runs with each other as
// well as with the expected exit code.
TEST_F(HostileInput, EveryReaderEndsAtTheEndOfInputWithOrWithoutAFinalNewline)
{
    fs::copy(std::string(TEST_DATA_DIR) + "/oldblf/nand_flash.cfg", Path("nand_flash.cfg"));
    for (const EndCase& c : EndCases(m_trusted))
    {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> tims;
        std::vector<int> codes;
        for (const std::string& text : {c.text, WithoutFinalNewline(c.text)})
        {
            WriteText(Path("case.blf"), text);
            // Removes the output of the previous run, so that a run which writes nothing cannot
            // pass with an older file.
            fs::remove(Path("out.bin"));
            ProgramResult r = Run({"-m", "1", "-r", Path("case.blf"), "-t", "1", "-i", Path("out.bin")});
            // A failed assertion leaves the test at once, so the comparisons after the loop can
            // count on two entries in each vector.
            ASSERT_FALSE(r.timedOut) << "the reader did not stop at the end of the file";
            EXPECT_EQ(r.exitCode, c.completes ? 0 : 1) << r.output;
            codes.push_back(r.exitCode);
            tims.push_back(ReadBytes(Path("out.bin")));
        }
        EXPECT_EQ(codes[0], codes[1]);
        EXPECT_EQ(tims[0], tims[1]) << "the final newline changed the TIM";
    }

    // A key file (-k) without its final newline reads the same.
    const std::string keyText =
        m_trusted.substr(m_trusted.find("[Digital_Signature_Data]"),
                         m_trusted.find("[Image_List]") - m_trusted.find("[Digital_Signature_Data]"));
    // The key text is the part of the trusted BLF from its signature heading up to the image list.
    std::vector<Bytes> tims;
    for (const std::string& text : {keyText, WithoutFinalNewline(keyText)})
    {
        WriteText(Path("key.txt"), text);
        ProgramResult r =
            Run({"-m", "1", "-r", WriteBlf("t.blf"), "-t", "1", "-k", Path("key.txt"), "-i", Path("k.bin")});
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        tims.push_back(ReadBytes(Path("k.bin")));
    }
    EXPECT_EQ(tims[0], tims[1]);
}

// A small mutation fuzzer over BLF text: bit flips, dropped and doubled lines and cut files. Every
// run ends, and ends with success or with a failure, never with a crash or a hang.
TEST_F(HostileInput, MutatedBlfsEndCleanly)
{
    // The seed is fixed and mt19937 gives the same sequence everywhere, so the round number in a
    // failure is enough to repeat it.
    std::mt19937 random(20261216);
    std::vector<std::string> lines;
    {
        size_t start = 0;
        // Splits the text into lines without their newlines: "a\nb\n" gives "a" and "b", with no
        // empty entry at the end, while blank lines inside the text stay as empty strings.
        while (start < m_trusted.size())
        {
            const size_t end = m_trusted.find('\n', start);
            lines.push_back(m_trusted.substr(start, end == std::string::npos ? std::string::npos : end - start));
            // Without this exit, end + 1 would wrap from npos to 0 and the loop would start over
            // for ever.
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    // The remainder of the round by 4 picks the mutation: 0 drops a line, 1 doubles one, 2 flips
    // bits, 3 cuts the text. That makes ten rounds of each.
    for (int round = 0; round < 40; ++round)
    {
        // Each round starts from the unchanged lines, so mutations do not add up.
        std::vector<std::string> mutated = lines;
        std::string text;
        switch (round % 4)
        {
        case 0: mutated.erase(mutated.begin() + static_cast<long>(random() % mutated.size())); break;
        case 1:
        {
            const size_t at = random() % mutated.size();
            // The vector's insert accepts a reference to one of its own elements, even when it has
            // to reallocate.
            mutated.insert(mutated.begin() + static_cast<long>(at), mutated[at]);
            break;
        }
        // Rounds of kinds 2 and 3 leave the lines alone here and change the joined text further
        // down.
        default: break;
        }
        for (const std::string& line : mutated)
            text += line + "\n";
        if (round % 4 == 2)
        {
            // Each pass flips one bit of one byte, for example bit 5 turns 'A' (0x41) into 'a'
            // (0x61). Two passes may hit the same bit and cancel out.
            for (int flips = 0; flips < 4; ++flips)
                text[random() % text.size()] ^= static_cast<char>(1u << (random() % 8));
        }
        else if (round % 4 == 3)
        {
            // The new length lies between 0 and one less than the old, so at least one byte goes
            // and the file may end up empty.
            text.resize(random() % text.size());
        }
        SCOPED_TRACE("round " + std::to_string(round));
        WriteText(Path("fuzz.blf"), text);
        // Under the sanitizers a finding exits with its own code instead of the 1 of a refusal.
        ProgramResult r = Run({"-m", "1", "-r", Path("fuzz.blf"), "-t", "1", "-i", Path("fuzz.bin")},
                              {{"ASAN_OPTIONS", "exitcode=86"}, {"UBSAN_OPTIONS", "halt_on_error=1:exitcode=86"}});
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.termSignal, 0);
        // Which of the two codes a mutation earns is left open. Any other code, such as the 86 set
        // above, fails the round.
        EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 1) << r.output;
    }
}

// ---- outputs over inputs ----

TEST_F(HostileInput, NoModeWritesOverAnInputOfItsRun)
{
    const std::string blf = WriteBlf("t.blf");
    const std::string payload = Path("images/obm.bin");
    // A BLF whose TIM image path is the BLF itself, and one whose TIM image is the payload.
    auto withTimPath = [&](const std::string& name, const std::string& timPath)
    {
        std::string text = m_trusted;
        const std::string key = "1_Image_Path = images/tim.bin";
        // The replacement may be longer or shorter than the old value. If the line were absent
        // from the trusted BLF, replace would throw and the test would fail.
        text.replace(text.find(key), key.size(), "1_Image_Path = " + timPath);
        WriteText(Path(name), text);
        return Path(name);
    };
    const std::string self = withTimPath("self.blf", "self.blf");
    const std::string overPayload = withTimPath("over-payload.blf", "images/obm.bin");

    // The mode 2 cases take this TIM as their input, so it has to exist before the contents of the
    // inputs are recorded.
    ASSERT_EQ(Run({"-m", "1", "-r", blf, "-t", "1", "-i", Path("TimNoDS.bin")}).exitCode, 0);
    WriteBytes(Path("DS.bin"), Pattern(256, 3));
    const std::vector<std::string> inputs = {blf, payload, self, overPayload, Path("TimNoDS.bin"), Path("DS.bin")};
    // Holds the contents in the order of the inputs, so index i means the same file in both
    // vectors.
    std::vector<Bytes> before;
    for (const std::string& file : inputs)
        before.push_back(ReadBytes(file));

    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        // The words the message uses for the output, between "The " and its path.
        const char* what;
        std::string output;
    };
    const std::vector<std::string> mode2 = {"-m", "2", "-i", Path("TimNoDS.bin"), "-s", Path("DS.bin")};
    // Puts the shared mode 2 arguments in front of those of the case, so {"-r", self, "-t", "1"}
    // runs as -m 2 -i TimNoDS.bin -s DS.bin -r self.blf -t 1.
    auto with = [&](std::vector<std::string> args)
    {
        args.insert(args.begin(), mode2.begin(), mode2.end());
        return args;
    };
    const std::vector<Case> cases = {
        {"mode 1, -i names the payload", {"-m", "1", "-r", blf, "-t", "1", "-i", payload}, "TIM output file", payload},
        {"mode 4, -i names the payload", {"-m", "4", "-r", blf, "-i", payload}, "TIM output file", payload},
        {"mode 2 -t 1, the TIM image path is the BLF", with({"-r", self, "-t", "1"}), "complete TIM", self},
        {"mode 2 -t 1, the TIM image path is the payload", with({"-r", overPayload, "-t", "1"}), "complete TIM",
         payload},
        {"mode 2 -t 100, -o names the BLF", with({"-r", blf, "-t", "100", "-o", blf}), "complete TIM", blf},
        {"mode 2 -t 100, -o names the payload", with({"-r", blf, "-t", "100", "-o", payload}), "complete TIM", payload},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProgramResult r = Run(c.args);
        ASSERT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(
            r.output.find(std::string("The ") + c.what + " " + c.output + " would overwrite an input of this run."),
            std::string::npos)
            << r.output;
        // Compares all the inputs after each case, not just the one named as output, so damage to
        // another file shows too.
        for (size_t i = 0; i < inputs.size(); ++i)
            EXPECT_EQ(ReadBytes(inputs[i]), before[i]) << inputs[i];
    }
}

// ---- inputs that are not regular files ----

TEST_F(HostileInput, FifosAndFoldersAsInputsAreRefusedAtOnce)
{
    const std::string blf = WriteBlf("t.blf");
    const std::string fifo = Path("fifo");
    // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would wait
    // for ever.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(Path("folder"));
    WriteBytes(Path("sig"), Pattern(256, 1));
    std::string fifoImageText = m_trusted;
    // The 29 is the length of the text searched for: 15 characters up to the path and 14 for
    // images/obm.bin. Change both together.
    fifoImageText.replace(fifoImageText.find("2_Image_Path = images/obm.bin"), 29, "2_Image_Path = fifo");
    WriteText(Path("fifo-image.blf"), fifoImageText);
    std::string folderImageText = m_trusted;
    folderImageText.replace(folderImageText.find("2_Image_Path = images/obm.bin"), 29, "2_Image_Path = folder");
    WriteText(Path("folder-image.blf"), folderImageText);
    // The two mode 2 cases name this file or pair it with a signature, so it is made before the
    // table is run.
    ASSERT_EQ(Run({"-m", "1", "-r", blf, "-t", "1", "-i", Path("TimNoDS.bin")}).exitCode, 0);

    struct Case
    {
        const char* name;
        std::vector<std::string> args;
        // The path the refusal has to name, in full even where the BLF gives it relative.
        std::string named;
    };
    const std::string out = Path("out.bin");
    const std::vector<Case> cases = {
        {"-r", {"-m", "1", "-r", fifo, "-t", "1", "-i", out}, fifo},
        {"-k", {"-m", "1", "-r", blf, "-t", "1", "-k", fifo, "-i", out}, fifo},
        {"-k a folder", {"-m", "1", "-r", blf, "-t", "1", "-k", Path("folder"), "-i", out}, Path("folder")},
        {"-p", {"-m", "3", "-r", blf, "-p", fifo, "-n", Path("n.bin"), "-e", Path("e.bin")}, fifo},
        {"-u", {"-m", "1", "-r", blf, "-t", "3", "-u", fifo, "-v", Path("sig"), "-i", out}, fifo},
        {"-v", {"-m", "1", "-r", blf, "-t", "3", "-u", Path("sig"), "-v", fifo, "-i", out}, fifo},
        {"-s", {"-m", "2", "-r", blf, "-t", "1", "-i", Path("TimNoDS.bin"), "-s", fifo}, fifo},
        {"-i of mode 2", {"-m", "2", "-r", blf, "-t", "1", "-i", fifo, "-s", Path("sig")}, fifo},
        {"an image path", {"-m", "1", "-r", Path("fifo-image.blf"), "-t", "1", "-i", out}, fifo},
        {"an image path naming a folder", {"-m", "1", "-r", Path("folder-image.blf"), "-t", "1", "-i", out},
         Path("folder")},
        {"-b a folder",
         {"-m", "6", "-r", blf, "-d", Path("sig"), "-b", Path("folder"), "-f", Path("folder"), "-z", out},
         Path("folder")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProgramResult r = Run(c.args);
        ASSERT_FALSE(r.timedOut) << "blocked on the FIFO";
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(c.named + " is not a regular file"), std::string::npos) << r.output;
        // A folder is said as such, as the system says it.
        EXPECT_EQ(r.output.find(c.named + ": Is a directory") != std::string::npos, c.named == Path("folder"))
            << r.output;
        // The refusal has to be about the kind of file, with no mention of a size limit.
        EXPECT_EQ(r.output.find("4 GiB"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(out));
    }
}

// ---- output names ----

TEST_F(HostileInput, LongOutputNamesAndBlanksBeforeAbsolutePaths)
{
    const std::string blf = WriteBlf("t.blf");
    // A switch value holds at most 255 characters, so the long name is relative: it resolves against
    // the program's folder, here a copy of tarnwick in the test's folder.
    fs::copy_file(TARNWICK_PATH, Path("tarnwick"));
    // At 250 characters the name fits the switch value, but adding more than five would exceed the
    // 255 bytes that common Linux file systems allow for a name.
    const std::string name(250, 'n');
    // Calls RunArgvWithin directly, because Run always starts the program at TARNWICK_PATH and not
    // the copy.
    ProgramResult r = RunArgvWithin({Path("tarnwick"), "-m", "1", "-r", blf, "-t", "1", "-i", name}, kDeadline);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const std::string longName = Path(name);
    EXPECT_GT(ReadBytes(longName).size(), 0u);

    // " /x/y" is the absolute /x/y, for inputs and outputs alike.
    r = Run({"-m", "1", "-r", "  " + blf, "-t", "1", "-i", " " + Path("blank.bin")});
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Reads the path without its blank. Equal bytes show that the blanks changed neither the input
    // that was read nor the place of the output.
    EXPECT_EQ(ReadBytes(Path("blank.bin")), ReadBytes(longName));
}

// ---- interrupted runs ----

TEST_F(HostileInput, InterruptedRunLeavesTheFoldersAsTheyWere)
{
    // A payload large enough that the run is still hashing when the signal comes (sparse: no disk).
    const std::string payload = Path("images/obm.bin");
    fs::remove(payload);
    WriteBytes(payload, {});
    // truncate needs an existing file, which is why an empty one is written first. It grows to 1
    // GiB, and the unwritten part reads as zeros.
    ASSERT_EQ(truncate(payload.c_str(), 1LL << 30), 0);
    // The added line gives image 2, the payload, a hash size of 0xFFFFFFFF, well above the
    // 0x40000000 bytes of the file.
    const std::string blf = WriteBlf("big.blf", "2_Image_Image_Size_To_Hash_in_bytes = 0xFFFFFFFF\n");
    const std::string tmp = Path("tmp");
    fs::create_directory(tmp);
    // Taken after the BLF and the tmp folder are made, so anything extra later comes from the run,
    // a finished out.bin included.
    const std::vector<std::string> before = Listing(m_dir);

    for (int signal : {SIGINT, SIGTERM})
    {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        RunningProgram run =
            StartArgv({TARNWICK_PATH, "-m", "1", "-r", blf, "-t", "1", "-i", Path("out.bin")}, {{"TMPDIR", tmp}});
        // This guards the kill below: a pid of 0 would signal the test's own process group, and -1
        // every process it may signal.
        ASSERT_GT(run.pid, 0);
        // Signal once the run has made its temporary tree and the temporary beside its output.
        auto started = [&]
        {
            bool temporary = false;
            // Looks only at the top level, where out.bin would be written. Searching with rfind
            // from position 0 tests for a prefix.
            for (const auto& entry : fs::directory_iterator(m_dir))
                temporary = temporary || entry.path().filename().string().rfind(".zq-", 0) == 0;
            return temporary && !fs::is_empty(tmp);
        };
        const auto end = std::chrono::steady_clock::now() + kDeadline;
        while (!started() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Does not stop the test, so the process is still signalled and collected below.
        EXPECT_TRUE(started()) << "the run ended before it could be interrupted";
        kill(run.pid, signal);
        ProgramResult r = FinishArgv(run, kDeadline);
        ASSERT_FALSE(r.timedOut);
        // The run has to die by the signal itself. One that cleaned up and then exited with a code
        // of its own would fail here.
        EXPECT_EQ(r.termSignal, signal) << r.output;
        EXPECT_EQ(Listing(m_dir), before);
        EXPECT_TRUE(fs::is_empty(tmp));
    }
}

// A reader that goes away (`tarnwick ... | head -1`) ends the run by SIGPIPE at its next line: the run's
// temporary tree and the temporary beside its output go with it, as on SIGTERM.
TEST_F(HostileInput, ClosedOutputPipeLeavesNoTemporaries)
{
    const std::string blf = WriteBlf("t.blf");
    const std::string tmp = Path("tmp");
    fs::create_directory(tmp);
    const std::vector<std::string> before = Listing(m_dir);
    RunningProgram run =
        StartArgv({TARNWICK_PATH, "-m", "1", "-r", blf, "-t", "1", "-i", Path("out.bin")}, {{"TMPDIR", tmp}});
    ASSERT_GT(run.pid, 0);
    // Closes the test's reading end. Lines already in the pipe are lost, and SIGPIPE comes with
    // the first write after this.
    close(run.outFd);
    int status = 0;
    ASSERT_EQ(waitpid(run.pid, &status, 0), run.pid);
    // WTERMSIG has a meaning only when WIFSIGNALED is true, so the order of the two matters.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "status " << status;
    EXPECT_EQ(Listing(m_dir), before);
    EXPECT_TRUE(fs::is_empty(tmp));
}

}  // namespace
