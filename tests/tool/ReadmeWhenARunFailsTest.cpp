// The table "When a run fails" of README.md, held to what tarnwick prints: each common mistake is made
// with the built tarnwick on a copy of the bundled example (or with the key tool, on a full tmpfs, or by
// stopping a run), and the line the table gives for it must be printed before the run's failure line.
// The expected lines come from the README itself, so a changed message fails here until the table says
// the same.
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/CaseNames.h"
#include "support/RunProgram.h"
#include "support/ScratchFolder.h"
#include "support/SmallTmpfs.h"

namespace
{
namespace fs = std::filesystem;
using test_support::ScratchFolder;

// The parent of the configured source folder; README.md, examples and tool are reached from it.
const std::string kSourceDir = std::string(ZUVQEX_SOURCE_DIR) + "/..";
// Needed only when the tests run as root, to start tarnwick as a user whom folder permissions
// bind.
const char kSetpriv[] = "/usr/bin/setpriv";

// Takes blanks, tabs and carriage returns off both ends and leaves inner ones alone. Table cells
// and output lines both pass through it, so indentation never decides a match.
std::string Trim(const std::string& strText)
{
    const size_t nBegin = strText.find_first_not_of(" \t\r");
    // Text of blanks alone has no first character to keep, and substr() would throw on npos.
    if (nBegin == std::string::npos)
        return "";
    // The length runs from the first to the last kept character: in "  abc " these are at 2 and 4,
    // which makes 3.
    return strText.substr(nBegin, strText.find_last_not_of(" \t\r") - nBegin + 1);
}

// Blank lines stay in the result as empty strings, so an index is the line's place in the output,
// which the test uses to compare what came first.
std::vector<std::string> Lines(const std::string& strText)
{
    std::vector<std::string> lines;
    std::istringstream in(strText);
    for (std::string strLine; std::getline(in, strLine);)
        lines.push_back(Trim(strLine));
    return lines;
}

struct ReadmeRow
{
    std::string strMistake;  // the first column, as written
    std::string strLine;     // the second column without its backticks
};

// The rows of the table under "## When a run fails", in order; empty when the section or its table is
// missing.
std::vector<ReadmeRow> WhenARunFailsRows()
{
    std::ifstream in(kSourceDir + "/README.md");
    std::vector<ReadmeRow> rows;
    bool bInSection = false;
    for (std::string strLine; std::getline(in, strLine);)
    {
        // Each second-level heading opens or closes the section. A "### " heading does not, since
        // its third character is '#' and not a blank. The title must match to the character, or no
        // row is found at all.
        if (strLine.compare(0, 3, "## ") == 0)
            bInSection = strLine == "## When a run fails";
        // Only lines that start with a bar and a blank are rows; a separator written "|---|---|"
        // is passed over here.
        if (!bInSection || strLine.compare(0, 2, "| ") != 0)
            continue;
        std::vector<std::string> cells;
        // The leading bar is cut off first, or the first cell would be empty. "| A | `b` | c |"
        // then gives three cells, A, `b` and c. A bar inside a cell would split it, so the rows
        // must not use one.
        std::istringstream cellsIn(strLine.substr(1));
        for (std::string strCell; std::getline(cellsIn, strCell, '|');)
            cells.push_back(Trim(strCell));
        // Drops the heading row and rows with fewer than three columns; the access to cells[1]
        // below relies on this.
        if (cells.size() < 3 || cells[0] == "Mistake")
            continue;
        std::string strMessage = cells[1];
        // One backtick is taken from each end. The size check keeps a lone backtick whole, as it
        // would count as both ends and make the length underflow.
        if (strMessage.size() >= 2 && strMessage.front() == '`' && strMessage.back() == '`')
            strMessage = strMessage.substr(1, strMessage.size() - 2);
        rows.push_back({cells[0], strMessage});
    }
    return rows;
}

// The README's line as a whole-line pattern: "<word>" (lower-case words) stands for any text, and a
// closing " ..." for the rest of a long line; everything else is literal ("<-i>" too).
std::regex LinePattern(const std::string& strLine)
{
    std::string strBody = strLine, strTail;
    const std::string strEllipsis = " ...";
    // The ending counts only when text stands before it. "Error a ..." becomes "Error a .*", which
    // matches "Error a b" but not "Error a", because the blank stays required.
    if (strBody.size() > strEllipsis.size() &&
        strBody.compare(strBody.size() - strEllipsis.size(), strEllipsis.size(), strEllipsis) == 0)
    {
        strBody.resize(strBody.size() - strEllipsis.size());
        strTail = " .*";
    }
    // The first character after "<" must be a lower-case letter, which is what keeps "<-i>"
    // literal.
    static const std::regex placeholder("<[a-z][a-z ]*>");
    // Characters with a meaning in a regular expression. In the replacement text \$& the backslash
    // is literal and $& is the character found, so "." turns into "\.".
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    std::string strPattern;
    size_t nLast = 0;
    for (std::sregex_iterator it(strBody.begin(), strBody.end(), placeholder), end; it != end; ++it)
    {
        strPattern += std::regex_replace(strBody.substr(nLast, it->position() - nLast), special, R"(\$&)");
        // At least one character is asked for, so a message with an empty name in that place does
        // not match.
        strPattern += ".+";
        nLast = it->position() + it->length();
    }
    // The text behind the last placeholder, or the whole line when there is none. The tail is
    // added after the escaping because it is a pattern already.
    strPattern += std::regex_replace(strBody.substr(nLast), special, R"(\$&)") + strTail;
    return std::regex(strPattern);
}

// A copy of the bundled example with an RSA key for -k, and on request the TIM without signature, its
// signature (as openssl writes it) and the complete TIM.bin that mode 5 packs.
class Example
{
public:
    // The steps build on each other: the key comes before the key files, mode 1 before the
    // signature over its output, and the signature before mode 2. A failed step does not end the
    // constructor, since Check() can only leave itself, so whoever makes an Example must ask
    // HasFatalFailure() next.
    explicit Example(bool bSigned)
    {
        fs::copy_file(kSourceDir + "/examples/example.blf", File("example.blf"));
        fs::copy_file(kSourceDir + "/examples/dtim.blf", File("dtim.blf"));
        // The images are copied too, because some cases overwrite or enlarge them and the bundled
        // ones must stay as they are.
        fs::copy(kSourceDir + "/examples/images", File("images"), fs::copy_options::recursive);
        Check(RunProgram("/usr/bin/env", {"openssl", "genrsa", "-out", File("key.pem"), "2048"}), "genrsa");
        Check(RunProgram(kSourceDir + "/examples/make_key_file.sh", {File("key.pem"), "tim", File("publicKey.txt")}),
              "make_key_file.sh");
        Check(RunProgram(kSourceDir + "/examples/make_key_file.sh", {File("key.pem"), "dtim", File("dtimKey.txt")}),
              "make_key_file.sh dtim");
        // Cases that need no finished TIM stop here and are spared the runs of modes 1 and 2.
        if (!bSigned)
            return;
        Check(Tarnwick({"-m", "1", "-r", File("example.blf"), "-t", "1", "-k", File("publicKey.txt"), "-i",
                        File("TimNoDS.bin")}),
              "mode 1");
        // The signature is made over the very file that mode 1 wrote, so the key in the TIM and
        // the key that signs are one pair.
        Check(RunProgram("/usr/bin/env", {"openssl", "dgst", "-sha256", "-sign", File("key.pem"), "-out",
                                          File("DS.bin"), File("TimNoDS.bin")}),
              "openssl dgst");
        // openssl writes an RSA signature with the most significant byte first; -a swaps the
        // bytes. The SignatureByteOrder case is this same command without -a.
        Check(Tarnwick({"-m", "2", "-r", File("example.blf"), "-t", "1", "-i", File("TimNoDS.bin"), "-s",
                        File("DS.bin"), "-a"}),
              "mode 2");
        // With SkipTimBuilder = 1 the BLF takes the TIM as built above, which is what mode 5 asks
        // for.
        WriteBlf("production.blf", "SkipTimBuilder = 0", "SkipTimBuilder = 1");
    }

    std::string File(const std::string& strName) const { return m_folder.File(strName); }

    using Replacements = std::vector<std::pair<std::string, std::string>>;

    // A copy of example.blf (or another bundled BLF) with texts replaced in turn; each text must be there.
    std::string WriteBlf(const std::string& strName, const Replacements& replacements,
                         const std::string& strBase = "example.blf") const
    {
        // An unreadable base file gives an empty text, and then each replacement reports that its
        // text is missing. With an empty list the method is a plain copy under a new name, which
        // the hot-fix case uses for its patch.
        std::ifstream in(File(strBase));
        std::string strText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const auto& [strFrom, strTo] : replacements)
        {
            // Only the first place is replaced, and each search sees the result of the
            // replacements before it, so the order of the pairs can matter. A missing text fails
            // the test but the file is still written, as EXPECT does not stop.
            const size_t nAt = strText.find(strFrom);
            EXPECT_NE(nAt, std::string::npos) << strFrom << " is not in " << strBase;
            if (nAt != std::string::npos)
                strText.replace(nAt, strFrom.size(), strTo);
        }
        return m_folder.Write(strName, strText);
    }
    std::string WriteBlf(const std::string& strName, const std::string& strFrom, const std::string& strTo) const
    {
        return WriteBlf(strName, Replacements{{strFrom, strTo}});
    }
    // The BLF that mode 5 takes (its TIM built already), with one text more replaced.
    std::string WriteProductionBlf(const std::string& strName, const std::string& strFrom,
                                   const std::string& strTo) const
    {
        // The skip switch goes first, so strFrom is looked for in a BLF that has it set already.
        return WriteBlf(strName, Replacements{{"SkipTimBuilder = 0", "SkipTimBuilder = 1"}, {strFrom, strTo}});
    }

    // A folder its owner may read but not write (mode 0555).
    std::string ReadOnlyFolder(const std::string& strName) const
    {
        // The mode is set after the folder is made. It does not hold back root, which is why the
        // test changes the user when it runs as root.
        const std::string strFolder = m_folder.MakeFolder(strName);
        EXPECT_EQ(chmod(strFolder.c_str(), 0555), 0) << strFolder;
        return strFolder;
    }
    // Lets an unprivileged user read the example (the scratch folder is made 0700).
    void OpenToOthers() const { EXPECT_EQ(chmod(m_folder.Path().c_str(), 0755), 0) << m_folder.Path(); }

    static ProgramResult Tarnwick(const std::vector<std::string>& args) { return RunProgram(TARNWICK_PATH, args); }

private:
    // ASSERT can only be used in a function that returns void, and it leaves just that function.
    // The failure is still recorded for the whole test, where HasFatalFailure() finds it.
    static void Check(const ProgramResult& r, const char* pszStep)
    {
        ASSERT_EQ(r.exitCode, 0) << pszStep << " failed:\n" << r.output;
    }

    // Members are set up before the constructor's body runs, so File() can be used from its first
    // line on.
    ScratchFolder m_folder{"readme-fails"};
};

// Starts argv with its standard output and error output on one pipe, the environment changed by env.
RunningProgram StartWithErrors(const std::vector<std::string>& argv,
                               const std::vector<std::pair<std::string, std::string>>& env = {})
{
    RunningProgram run;
    int fds[2];
    // On an early return the caller gets a RunningProgram as it was default-made, with no process
    // behind it.
    if (argv.empty() || pipe(fds) != 0)
        return run;
    const pid_t pid = fork();
    if (pid == 0)
    {
        // Both streams are pointed at the pipe before its own two descriptors are closed. Sharing
        // one pipe keeps messages and errors in the order in which they were written, which the
        // comparison of line numbers needs.
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        // Done in the child, so the test process and later runs keep their environment. The last
        // argument replaces a variable that is already set.
        for (const auto& e : env)
            setenv(e.first.c_str(), e.second.c_str(), 1);
        std::vector<char*> v;
        for (const std::string& a : argv)
            v.push_back(const_cast<char*>(a.c_str()));
        // execv() reads up to a null pointer. The entries point into argv's strings, which live on
        // in the child's copy of the memory.
        v.push_back(nullptr);
        // execv() does not search PATH, so the first element must be the path of the program.
        execv(v[0], v.data());
        // Reached only when execv() failed. _exit() leaves without running the exit handlers or
        // flushing the buffers that the child copied from the test program.
        _exit(127);
    }
    // The parent must give up its writing end, or reading would never see the end of the output.
    // It comes before the test for a failed fork so that it happens in both cases.
    close(fds[1]);
    if (pid < 0)
    {
        close(fds[0]);
        return run;
    }
    run.pid = pid;
    run.outFd = fds[0];
    return run;
}

// Used where the environment has to differ or the error output counts too: the key tool and the
// TMPDIR case.
ProgramResult RunWithErrors(const std::vector<std::string>& argv,
                            const std::vector<std::pair<std::string, std::string>>& env = {})
{
    RunningProgram run = StartWithErrors(argv, env);
    return FinishArgv(run, std::chrono::minutes(10));
}

// Built from kSourceDir, which has to stand above it: constants of one source file are set up in
// the order of their definitions.
const std::string kKeyTool = kSourceDir + "/tool/tarnwick-key-file";

// One way to bring about a row of the README's table. In the usual case args gives the command
// line for tarnwick; run, when set, does the whole run itself.
struct Mistake
{
    const char* name;
    // Compared as a whole string, backticks included. Several mistakes may share one row, as a row
    // can name more than one cause.
    const char* readmeRow;  // the table's first column, as written
    bool bSigned;           // needs the complete TIM of modes 1 and 2
    // Called for each mistake, even when run is set, so it must never be empty: calling an empty
    // std::function throws.
    std::function<std::vector<std::string>(const Example&)> args;
    bool bUnprivileged = false;  // run by a user who cannot write where root could
    // A run of its own in place of tarnwick with args (the key tool, a full disk, a stopped run), its
    // error output with its output; strSkip set when it cannot be made here.
    std::function<ProgramResult(const Example&, std::string& strSkip)> run = nullptr;
    // 0 means that the run must end by itself with exit code 1.
    int nSignal = 0;  // the signal that must end the run, in place of exit code 1
};

// Fills args for the mistakes that bring their own run.
std::vector<std::string> NoArgs(const Example&) { return {}; }

// Mode 5 onto a tmpfs -f whose inodes are all taken after a first good run.
ProgramResult ModeFiveOntoAFullDisk(const Example& e, std::string& strSkip)
{
    // 64 inodes are soon used up, while the first run still has room for its files.
    test_support::SmallTmpfs disk("size=1m,nr_inodes=64");
    if (!disk.Mounted())
    {
        strSkip = disk.SkipReason();
        return ProgramResult();
    }
    // Only -f lies on the small disk. The TIM goes to the scratch folder, so a failure to write
    // can come from the FBF folder alone.
    const std::vector<std::string> args = {
        "-m", "5",        "-r", e.File("production.blf"), "-k", e.File("publicKey.txt"), "-i", e.File("FbfTimNoDS.bin"),
        "-f", disk.Path()};
    // The good first run shows that the arguments are right, so the second run with the same ones
    // can fail only for want of inodes. Filling them up comes after it, or there would be no good
    // run.
    if (Example::Tarnwick(args).exitCode != 0 || !disk.FillInodes())
    {
        strSkip = "the first run onto the tmpfs failed";
        return ProgramResult();
    }
    return Example::Tarnwick(args);
}

// Mode 5 over an image of 64 MiB, stopped by SIGINT once its staging folder is there.
ProgramResult StoppedModeFive(const Example& e, std::string& strSkip)
{
    // The erase size goes from 0x00040000, 256 KiB, to 0x08000000, 128 MiB, so that it covers the
    // image enlarged below.
    const std::string strBlf =
        e.WriteProductionBlf("big.blf", "3_Image_Erase_Size = 0x00040000", "3_Image_Erase_Size = 0x08000000");
    // 64u << 20 is 67108864 bytes. An image of this size keeps the run busy long enough to be
    // caught at work.
    fs::resize_file(e.File("images/app.bin"), 64u << 20);
    // The folder is made ahead so that the loop has something to watch from the start.
    fs::create_directory(e.File("fbf"));
    // Started without waiting for its end, because the signal has to reach it while it works.
    RunningProgram run = StartWithErrors({TARNWICK_PATH, "-m", "5", "-r", strBlf, "-k", e.File("publicKey.txt"), "-i",
                                          e.File("FbfTimNoDS.bin"), "-f", e.File("fbf")});
    bool bStopped = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // waitpid() with WNOHANG gives 0 while the child runs. The loop therefore ends when the signal
    // is sent, when the child has ended or after 60 seconds.
    while (!bStopped && std::chrono::steady_clock::now() < deadline && waitpid(run.pid, nullptr, WNOHANG) == 0)
    {
        // With the error code a folder that cannot be opened counts as empty for this round
        // instead of throwing.
        std::error_code ec;
        // rfind(prefix, 0) == 0 asks whether the name starts with the prefix. bStopped is looked
        // at for each entry so that a second staging folder does not bring a second signal.
        for (const auto& entry : fs::directory_iterator(e.File("fbf"), ec))
            if (entry.path().filename().string().rfind(".fbf-new-", 0) == 0 && !bStopped)
                bStopped = kill(run.pid, SIGINT) == 0;
        // The pause is short because the staging folder is there only while the run works; a
        // longer one could miss it.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Being too late is no failure of tarnwick; the reason set here makes the test skip.
    if (!bStopped)
        strSkip = "the run ended before it could be stopped";
    return FinishArgv(run, std::chrono::minutes(1));
}
std::string NameOf(const Mistake& m) { return m.name; }
void PrintTo(const Mistake& m, std::ostream* os) { *os << m.name; }

// The BLF is used as given and not put into the scratch folder, so the relative path case can pass
// a bare "example.blf". The output name does get the folder in front.
std::vector<std::string> ModeOne(const Example& e, const std::string& strBlf,
                                 const std::string& strOutput = "TimNoDS.bin")
{
    return {"-m", "1", "-r", strBlf, "-t", "1", "-k", e.File("publicKey.txt"), "-i", e.File(strOutput)};
}

// Gives -k but none of -p, -u and -v, which is just what is wrong for the types 2 and 7.
std::vector<std::string> ModeOneOfType(const Example& e, const std::string& strType)
{
    return {"-m", "1",
            "-r", e.File("example.blf"),
            "-t", strType,
            "-k", e.File("publicKey.txt"),
            "-i", e.File("TimNoDS.bin")};
}

// The folder fbf is named here but not made; a case that needs it beforehand makes it itself.
std::vector<std::string> ModeFive(const Example& e, const std::string& strBlf)
{
    return {"-m", "5",          "-r", strBlf, "-k", e.File("publicKey.txt"), "-i", e.File("FbfTimNoDS.bin"),
            "-f", e.File("fbf")};
}

const std::vector<Mistake>& Mistakes()
{
    // Built at the first call, since both the parameter list and the table test ask for it. The
    // lambdas run later, each with the Example of its own test, so files they change do not reach
    // another case.
    static const std::vector<Mistake> mistakes = {
        {"MissingBlf", "The BLF (`-r`) does not exist", false,
         [](const Example& e) { return ModeOne(e, e.File("missing.blf")); }},
        {"RelativePath", "A relative path", false, [](const Example& e) { return ModeOne(e, "example.blf"); }},
        {"MissingImage", "An image the BLF names is missing", false,
         [](const Example& e) { return ModeOne(e, e.WriteBlf("b.blf", "images/app.bin", "images/missing-app.bin")); }},
        {"MisspeltImagePathKey", "A misspelt or missing `N_Image_Path` key", false,
         [](const Example& e) { return ModeOne(e, e.WriteBlf("b.blf", "3_Image_Path =", "3_Image_Pth =")); }},
        {"MisspeltProcessorType", "A misspelt `Processor_Type` key or value", false,
         [](const Example& e) { return ModeOne(e, e.WriteBlf("b.blf", "Processor_Type =", "Processor_Typ =")); }},
        {"MisspeltFlashFamilyValue", "A misspelt `Flash_Family` key or value", false,
         [](const Example& e)
         { return ModeOne(e, e.WriteBlf("b.blf", "Flash_Family = NAND", "Flash_Family = NADN")); }},
        {"MisspeltFlashFamilyKey", "A misspelt `Flash_Family` key or value", false,
         [](const Example& e) { return ModeOne(e, e.WriteBlf("b.blf", "Flash_Family =", "Flash_Famly =")); }},
        {"MisspeltTrusted", "A misspelt `Trusted` key, or `Trusted = 0`", false,
         [](const Example& e) { return ModeOne(e, e.WriteBlf("b.blf", "Trusted = 1", "Trustd = 1")); }},
        {"MissingKeyFile", "The key file (`-k`) does not exist", false,
         [](const Example& e)
         {
             // Everything else is right and present, so the key file is the one thing the run can
             // stumble over.
             return std::vector<std::string>{"-m", "1",
                                             "-r", e.File("example.blf"),
                                             "-t", "1",
                                             "-k", e.File("missing.txt"),
                                             "-i", e.File("TimNoDS.bin")};
         }},
        {"NoKeyGiven", "`-k` names a PEM file or a DTIM key file, or no key is given", false,
         [](const Example& e) {
             // The same command as the good mode 1 run, with -k and its value left out.
             return std::vector<std::string>{"-m", "1", "-r", e.File("example.blf"),
                                             "-t", "1", "-i", e.File("TimNoDS.bin")};
         }},
        {"PemAsKeyFile", "`-k` names a PEM file or a DTIM key file, or no key is given", false,
         [](const Example& e)
         {
             return std::vector<std::string>{"-m", "1",
                                             "-r", e.File("example.blf"),
                                             "-t", "1",
                                             "-k", e.File("key.pem"),
                                             "-i", e.File("TimNoDS.bin")};
         }},
        {"DtimKeyAsKeyFile", "`-k` names a PEM file or a DTIM key file, or no key is given", false,
         [](const Example& e)
         {
             // A key file in the right place but made with "dtim" where mode 1 of this type wants
             // "tim".
             return std::vector<std::string>{"-m", "1",
                                             "-r", e.File("example.blf"),
                                             "-t", "1",
                                             "-k", e.File("dtimKey.txt"),
                                             "-i", e.File("TimNoDS.bin")};
         }},
        {"TimKeyFileAsDtimKey", "`-p` names a `tim` key file (made by `tarnwick-key-file KEY.pem tim`) or a PEM file",
         false,
         [](const Example& e)
         {
             // The reverse of the case above: the file made with "tim" goes to -p.
             return std::vector<std::string>{"-m", "3", "-r", e.File("dtim.blf"), "-p", e.File("publicKey.txt"),
                                             "-n", e.File("Mod.bin"), "-e", e.File("Exp.bin")};
         }},
        {"PemAsDtimKeyOfADtim", "`-p` names a `tim` key file (made by `tarnwick-key-file KEY.pem tim`) or a PEM file",
         false,
         [](const Example& e)
         {
             // -v and -u name files that exist, so no missing switch or file is reported ahead of
             // the wrong key.
             return std::vector<std::string>{"-m", "1", "-r", e.File("dtim.blf"), "-t", "2", "-p", e.File("key.pem"),
                                             "-v", e.File("images/app.bin"), "-u", e.File("images/obm.bin"),
                                             "-i", e.File("DTimNoDS.bin")};
         }},
        {"ImgMxzWithoutXzop", "An `IMG_MXZ` image that no `XZOP` package of the BLF names (mode 5, platform 15)", true,
         [](const Example& e)
         { return ModeFive(e, e.WriteProductionBlf("b.blf", "3_Image_Type = RAW", "3_Image_Type = IMG_MXZ")); }},
        {"RelativeHotfixPath", "A relative `HTFX_PATH` (the hot-fix patch of an `HTFX` reserved-data package)", false,
         [](const Example& e)
         {
             // The patch lies beside the BLF; the run's working folder has none.
             e.WriteBlf("patch.bin", Example::Replacements{}, "images/obm.bin");
             return ModeOne(e, e.WriteBlf("b.blf", "3_Image_Partition_Number = 0",
                                          "3_Image_Partition_Number = 0\n[Reserved_Data]\nHTFX\nHTFX_PATH = "
                                          "patch.bin\nPatch_Size = 0x0\nEnd_HTFX\n[End_Reserved_Data]"));
         }},
        {"OutputFolderMissing", "The folder of an output file does not exist", false,
         [](const Example& e) { return ModeOne(e, e.File("example.blf"), "out/TimNoDS.bin"); }},
        {"OutputFolderNotWritable", "The folder of an output file cannot be written", false,
         [](const Example& e) { return ModeOne(e, e.File("example.blf"), "locked/TimNoDS.bin"); }, true},
        {"OutputIsAnInput", "An output names an input", false,
         [](const Example& e)
         {
             // images/app.bin is an image that example.blf names, so writing the TIM there would
             // destroy an input.
             return std::vector<std::string>{"-m", "1",
                                             "-r", e.File("example.blf"),
                                             "-t", "1",
                                             "-k", e.File("publicKey.txt"),
                                             "-i", e.File("images/app.bin")};
         }},
        {"OneFileForBothModeThreeOutputs", "Mode 3 with one file for `-n` and `-e`", false,
         [](const Example& e)
         {
             return std::vector<std::string>{"-m", "3",
                                             "-r", e.File("dtim.blf"),
                                             "-p", e.File("dtimKey.txt"),
                                             "-n", e.File("DtimKey.bin"),
                                             "-e", e.File("DtimKey.bin")};
         }},
        {"FbfFolderIsAFile", "`-f` names a file", true,
         [](const Example& e)
         {
             // example.blf exists as a regular file, so it can be neither used nor made as a
             // folder.
             return std::vector<std::string>{"-m", "5",
                                             "-r", e.File("production.blf"),
                                             "-k", e.File("publicKey.txt"),
                                             "-i", e.File("FbfTimNoDS.bin"),
                                             "-f", e.File("example.blf")};
         }},
        {"FbfFolderCannotBeMade", "`-f` names a folder that cannot be made", true,
         [](const Example& e)
         {
             // A folder below a regular file cannot be made by any user, root included, so this
             // case needs no change of user.
             return std::vector<std::string>{"-m", "5",
                                             "-r", e.File("production.blf"),
                                             "-k", e.File("publicKey.txt"),
                                             "-i", e.File("FbfTimNoDS.bin"),
                                             "-f", e.File("example.blf/fbf")};
         }},
        {"FbfFolderNotWritable", "`-f` names a folder you cannot write", true,
         [](const Example& e)
         {
             // The folder is not there yet when this list is made. The test body creates it before
             // the run, because the last field of this case is true.
             return std::vector<std::string>{"-m", "5",
                                             "-r", e.File("production.blf"),
                                             "-k", e.File("publicKey.txt"),
                                             "-i", e.File("locked/FbfTimNoDS.bin"),
                                             "-f", e.File("locked")};
         },
         true},
        {"ModeFiveBuildsNoTim", "Mode 5 with a BLF that builds its TIM", false,
         [](const Example& e)
         {
             // example.blf still has SkipTimBuilder = 0, the value that production.blf changes.
             return std::vector<std::string>{"-m", "5",
                                             "-r", e.File("example.blf"),
                                             "-k", e.File("publicKey.txt"),
                                             "-i", e.File("FbfTimNoDS.bin"),
                                             "-f", e.File("fbf")};
         }},
        {"ModeFiveTimOlderThanAnImage", "Mode 5 on a trusted BLF whose TIM is older than an image", true,
         [](const Example& e)
         {
             // Opened for reading and writing, the file is not cut to nothing. One byte at offset
             // 100 is overwritten, so the size stays and only the content no longer fits the TIM.
             // The stream closes when the lambda returns, which is before tarnwick starts.
             std::fstream app(e.File("images/app.bin"), std::ios::in | std::ios::out | std::ios::binary);
             app.seekp(100);
             app.put('\x5A');
             return ModeFive(e, e.File("production.blf"));
         }},
        {"ModeFiveKeyOfAnotherBoard", "Mode 5's `-k` names another key than the TIM's", true,
         [](const Example& e)
         {
             // A second key pair, so that the key file is well formed and differs from the TIM's
             // key only in its numbers.
             EXPECT_EQ(RunProgram("/usr/bin/env", {"openssl", "genrsa", "-out", e.File("key2.pem"), "2048"}).exitCode,
                       0);
             EXPECT_EQ(
                 RunProgram(kSourceDir + "/examples/make_key_file.sh", {e.File("key2.pem"), "tim", e.File("key2.txt")})
                     .exitCode,
                 0);
             return std::vector<std::string>{"-m", "5",
                                             "-r", e.File("production.blf"),
                                             "-k", e.File("key2.txt"),
                                             "-i", e.File("FbfTimNoDS.bin"),
                                             "-f", e.File("fbf")};
         }},
        {"TimOutputIsAnFbfFileOfTheFolderSpeltWithASlash",
         "Mode 5's `-i` names an FBF file in `-f` (`-i fbf/FBF_h.bin -f fbf/`)", true,
         [](const Example& e)
         {
             // The FBF folder exists already, so that both spellings lead to the same place on
             // disk.
             fs::create_directory(e.File("fbf"));
             // The closing slash makes the text of -f differ from the folder part of -i, so
             // comparing the two as strings would not find the clash.
             return std::vector<std::string>{"-m", "5",
                                             "-r", e.File("production.blf"),
                                             "-k", e.File("publicKey.txt"),
                                             "-i", e.File("fbf/FBF_h.bin"),
                                             "-f", e.File("fbf") + "/"};
         }},
        {"ImagesOverlap", "Two images of the BLF overlap in flash", true,
         [](const Example& e)
         {
             // The third image starts 0x10000 bytes, 64 KiB, lower than in the bundled BLF and so
             // runs into its neighbour.
             return ModeFive(e, e.WriteProductionBlf("b.blf", "3_Image_Flash_Entry_Address = 0x00040000",
                                                     "3_Image_Flash_Entry_Address = 0x00030000"));
         }},
        {"SplitSizeOffTheUnit", "A `Max_FBF_Split_Size` that would cut an image off the writer's unit", true,
         [](const Example& e)
         {
             // 0x2004 is 4 bytes more than 0x2000 and small enough to cut an image. The last test
             // in the listing uses the same 4 extra bytes on a size that cuts none.
             return ModeFive(
                 e, e.WriteProductionBlf("b.blf", "Max_FBF_Split_Size = 0x10000000", "Max_FBF_Split_Size = 0x2004"));
         }},
        {"FlashAddressOffTheUnitOnEmmc", "An image's flash address that is not a multiple of the flash's unit", true,
         [](const Example& e)
         {
             // Changing the flash family alone would bring up the TIMH partition first, so image 1
             // is moved to partition 1. What is left wrong is the address 0x00040100, 0x100 bytes
             // beyond the old one.
             return ModeFive(e,
                             e.WriteBlf("b.blf", Example::Replacements{{"SkipTimBuilder = 0", "SkipTimBuilder = 1"},
                                                                       {"Flash_Family = NAND", "Flash_Family = eMMC"},
                                                                       {"1_Image_Partition_Number = 0",
                                                                        "1_Image_Partition_Number = 1"},
                                                                       {"3_Image_Flash_Entry_Address = 0x00040000",
                                                                        "3_Image_Flash_Entry_Address = 0x00040100"}}));
         }},
        {"MoreThanTenFbfFiles", "A set that would take more than ten FBF files", true,
         [](const Example& e)
         {
             // A fourth image, outside the TIM, cut into parts of 20 KiB: eleven files and more.
             fs::copy_file(e.File("images/app.bin"), e.File("images/big.bin"));
             // 300000 bytes in files of at most 0x6000, which is 24576, need at least 13 files,
             // more than the ten allowed. The size is changed on a copy, so app.bin still fits the
             // TIM.
             fs::resize_file(e.File("images/big.bin"), 300000);
             // The new image has 4_Image_Tim_Included = 0, so the finished TIM needs no entry for
             // it. Number_of_Images goes up to 4 along with the new keys, and the erase size
             // 0x00080000, 524288, is larger than the image.
             return ModeFive(e, e.WriteBlf("b.blf", Example::Replacements{
                                                        {"SkipTimBuilder = 0", "SkipTimBuilder = 1"},
                                                        {"Max_FBF_Split_Size = 0x10000000", "Max_FBF_Split_Size = 0x6000"},
                                                        {"Number_of_Images = 3", "Number_of_Images = 4"},
                                                        {"3_Image_Partition_Number = 0",
                                                         "3_Image_Partition_Number = 0\n"
                                                         "4_Image_Enable = 1\n4_Image_Tim_Included = 0\n"
                                                         "4_Image_Image_ID = 0x42494749\n4_Image_ID_Name = BIGI\n"
                                                         "4_Image_Next_Image_ID = 0xFFFFFFFF\n"
                                                         "4_Image_Path = images/big.bin\n"
                                                         "4_Image_Flash_Entry_Address = 0x00100000\n"
                                                         "4_Image_Load_Address = 0x02000000\n4_Image_Type = RAW\n"
                                                         "4_Image_Erase_Size = 0x00080000\n"
                                                         "4_Image_Hash_Algorithm_ID = SHA-256\n"
                                                         "4_Image_Image_Size_To_Hash_in_bytes = 0xFFFFFFFF\n"
                                                         "4_Image_Partition_Number = 0"}}));
         }},
        {"ImagesPerEmmcSize", "Mode 5 on an eMMC board whose BLF gives images per eMMC size", true,
         [](const Example& e)
         {
             // Two eMMC sizes, 0x100000000 (4 GiB) and 0x200000000 (8 GiB), each get their own
             // flash address for the same image. Image 1 goes to partition 1 so that the run is
             // not refused for that reason.
             return ModeFive(
                 e, e.WriteBlf("b.blf", Example::Replacements{
                                            {"SkipTimBuilder = 0", "SkipTimBuilder = 1"},
                                            {"Flash_Family = NAND", "Flash_Family = eMMC\nNumber_of_EMMCTypes = 2"},
                                            {"1_Image_Partition_Number = 0", "1_Image_Partition_Number = 1"},
                                            {"3_Image_Partition_Number = 0",
                                             "3_Image_Partition_Number = 0\n\n[EMMC_Images_list_Property]\n"
                                             "ImageID_num = 1\n1_EMMC_Size = 0x100000000\n"
                                             "1_EmmcType_1_Image_ID_Name = OSLO\n"
                                             "1_EmmcType_1_Image_Path = images/app.bin\n"
                                             "1_EmmcType_1_Image_Flash_Entry_Address = 0x00040000\n"
                                             "2_EMMC_Size = 0x200000000\n2_EmmcType_1_Image_ID_Name = OSLO\n"
                                             "2_EmmcType_1_Image_Path = images/app.bin\n"
                                             "2_EmmcType_1_Image_Flash_Entry_Address = 0x00080000"}}));
         }},
        {"TimhOffTheBootPartitionOnEmmc", "A TIMH image that is not on partition 1 of an eMMC board", true,
         [](const Example& e)
         {
             // Only the flash family changes; image 1 keeps partition 0, which the other eMMC
             // cases replace by 1.
             return ModeFive(e,
                             e.WriteBlf("b.blf", Example::Replacements{{"SkipTimBuilder = 0", "SkipTimBuilder = 1"},
                                                                       {"Flash_Family = NAND", "Flash_Family = eMMC"}}));
         }},
        {"DtimTypeTheBlfLacks", "`-t` names a TIM the BLF does not describe (`-t 2` on `example.blf`)", false,
         [](const Example& e)
         {
             // All switches of a DTIM are there and name existing files, so the run gets as far as
             // finding that the BLF has no such TIM.
             return std::vector<std::string>{"-m", "1",
                                             "-r", e.File("example.blf"),
                                             "-t", "2",
                                             "-p", e.File("dtimKey.txt"),
                                             "-v", e.File("images/obm.bin"),
                                             "-u", e.File("images/obm.bin"),
                                             "-i", e.File("DTimNoDS.bin")};
         }},
        {"DtimImageOfAnotherType", "The TIM image of a DTIM without `N_Image_Type = DTIM`", false,
         [](const Example& e)
         {
             // Starts from dtim.blf, where image 4 is the DTIM's own TIM image, and changes
             // nothing but its type.
             const std::string strBlf =
                 e.WriteBlf("b.blf", Example::Replacements{{"4_Image_Type = DTIM", "4_Image_Type = RAW"}}, "dtim.blf");
             return std::vector<std::string>{"-m", "1",
                                             "-r", strBlf,
                                             "-t", "2",
                                             "-p", e.File("dtimKey.txt"),
                                             "-v", e.File("images/obm.bin"),
                                             "-u", e.File("images/obm.bin"),
                                             "-i", e.File("DTimNoDS.bin")};
         }},
        {"DtimTypeWithoutSignatures", "A DTIM type, or a type `tarnwick` does not list (`-t 7`), without `-u` and `-v`",
         false, [](const Example& e) { return ModeOneOfType(e, "2"); }},
        {"UnlistedTypeWithoutSignatures",
         "A DTIM type, or a type `tarnwick` does not list (`-t 7`), without `-u` and `-v`", false,
         [](const Example& e) { return ModeOneOfType(e, "7"); }},
        {"SwitchJoinedToItsValue", "A switch written together with its value (`-m1`)", false,
         [](const Example& e)
         {
             // "-m1" is a single argument. The other switches are complete, so the failure can
             // come from this one alone.
             return std::vector<std::string>{"-m1",
                                             "-r",
                                             e.File("example.blf"),
                                             "-t",
                                             "1",
                                             "-k",
                                             e.File("publicKey.txt"),
                                             "-i",
                                             e.File("TimNoDS.bin")};
         }},
        {"PemAsSignature", "The signature file is not the raw signature", true,
         [](const Example& e)
         {
             // -a and the other inputs are as in the good run; only -s names a file that is text
             // and not a raw signature. -o sends the result to a name of its own.
             return std::vector<std::string>{"-m",
                                             "2",
                                             "-r",
                                             e.File("example.blf"),
                                             "-t",
                                             "1",
                                             "-i",
                                             e.File("TimNoDS.bin"),
                                             "-s",
                                             e.File("key.pem"),
                                             "-a",
                                             "-o",
                                             e.File("Tim2.bin")};
         }},
        {"SignatureByteOrder",
         "The signature is in the other byte order, made by another key, with another digest or padding, or over "
         "another file",
         true,
         [](const Example& e)
         {
             // DS.bin is the right signature over the right file, but without -a its bytes are
             // taken in the order in which openssl wrote them.
             return std::vector<std::string>{"-m", "2",
                                             "-r", e.File("example.blf"),
                                             "-t", "1",
                                             "-i", e.File("TimNoDS.bin"),
                                             "-s", e.File("DS.bin"),
                                             "-o", e.File("Tim2.bin")};
         }},
        {"PackageTimMissing", "Mode 6 names a TIM or FBF folder without its files", false,
         [](const Example& e)
         {
             // The two TIM files were never made, and images is an existing folder without FBF
             // files.
             return std::vector<std::string>{"-m", "6",
                                             "-r", e.File("example.blf"),
                                             "-d", e.File("DkbTim.bin"),
                                             "-b", e.File("FbfTim.bin"),
                                             "-f", e.File("images"),
                                             "-z", e.File("DownloadPackage.zip")};
         }},
        {"SwitchLeftOut", "A switch the mode needs is left out", false,
         [](const Example& e) {
             // -i is the switch that is missing; the others are those of the good run.
             return std::vector<std::string>{"-m", "1", "-r", e.File("example.blf"),
                                             "-t", "1", "-k", e.File("publicKey.txt")};
         }},
        {"UnknownSwitch", "A switch that does not exist", false,
         [](const Example& e) { return std::vector<std::string>{"-m", "1", "-r", e.File("example.blf"), "-x", "1"}; }},
        {"KeyToolOverItsKey",
         "`tarnwick-key-file` with `OUT` naming `KEY` (`key.pem tim key.pem`, another spelling, a link)", false, NoArgs,
         false,
         [](const Example& e, std::string&) {
             // images/../key.pem leads to the same file under another text, so equal names cannot
             // be what the tool goes by.
             return RunWithErrors({kKeyTool, e.File("key.pem"), "tim", e.File("images/../key.pem")});
         }},
        {"KeyToolEncryptedKey", "`tarnwick-key-file` given a private key encrypted with a pass phrase", false, NoArgs,
         false,
         [](const Example& e, std::string&)
         {
             // Writes the example's own key once more, now encrypted, so the encryption is the
             // only difference from a key the tool takes.
             RunProgram("/usr/bin/env", {"openssl", "pkey", "-in", e.File("key.pem"), "-aes256", "-passout",
                                         "pass:secret", "-out", e.File("encrypted.pem")});
             return RunWithErrors({kKeyTool, e.File("encrypted.pem"), "tim", e.File("key.txt")});
         }},
        {"FbfFolderOnAFullDisk", "`-f` on a full disk", true, NoArgs, false, ModeFiveOntoAFullDisk},
        {"StoppedRun", "The run is stopped (Ctrl-C, `kill`, a closed terminal)", true, NoArgs, false, StoppedModeFive,
         SIGINT},
        {"TmpdirMissing", "`TMPDIR` is missing, not a folder, read-only or not writable", false, NoArgs, false,
         [](const Example& e, std::string&)
         {
             // The BLF is missing as well, yet the row's line about TMPDIR must be printed ahead
             // of the failure line. The variable is set for this one run only.
             return RunWithErrors({TARNWICK_PATH, "-m", "1", "-r", e.File("missing.blf"), "-t", "1", "-k",
                                   e.File("publicKey.txt"), "-i", e.File("TimNoDS.bin")},
                                  {{"TMPDIR", e.File("no-such-folder")}});
         }},
    };
    return mistakes;
}

class ReadmeWhenARunFails : public ::testing::TestWithParam<Mistake>
{
};

// Looks up the mistake's row, makes the mistake on a fresh example and checks how the run ended.
// Then it finds the first output line that fits the row and the first failure line, and asks that
// the fitting line comes first.
TEST_P(ReadmeWhenARunFails, TheTableGivesTheFirstLineTarnwickPrints)
{
    const Mistake& m = GetParam();
    const std::vector<ReadmeRow> rows = WhenARunFailsRows();
    // Points into rows, which therefore has to live until the end of the test.
    const ReadmeRow* pRow = nullptr;
    for (const ReadmeRow& row : rows)
        if (row.strMistake == m.readmeRow)
            pRow = &row;
    // Comes before the Example is made, so a renamed row is reported without waiting for keys and
    // runs.
    ASSERT_NE(pRow, nullptr) << "README.md's table \"When a run fails\" has no row \"" << m.readmeRow << "\"";

    const Example example(m.bSigned);
    // Without this the test would go on with a half-made example and report a wrong message where
    // a setup step had failed.
    if (::testing::Test::HasFatalFailure())
        return;
    // Some of these functions write BLFs or change images, so this has to come after the Example
    // is made and before any run.
    std::vector<std::string> args = m.args(example);
    ProgramResult r;
    std::string strSkip;
    if (m.run)
        r = m.run(example, strSkip);
    else if (!m.bUnprivileged)
        r = Example::Tarnwick(args);
    else
    {
        // Made only for these cases, and by the user running the test, who then owns it but may
        // not write into it.
        example.ReadOnlyFolder("locked");
        // An ordinary user is already held back by the folder's mode.
        if (geteuid() != 0)
            r = Example::Tarnwick(args);
        else
        {
            // Root writes into any folder: the mistake is made by the unprivileged user nobody.
            if (access(kSetpriv, X_OK) != 0)
                GTEST_SKIP() << "running as root without " << kSetpriv;
            // The scratch folder is closed to others when made, so nobody could not even read the
            // BLF and the run would fail for the wrong reason.
            example.OpenToOthers();
            // setpriv takes its own options first, then the program and that program's arguments,
            // so all of this goes in front of args.
            args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", TARNWICK_PATH});
            r = RunProgram(kSetpriv, args);
        }
    }
    // Stands before the checks because a run that could not be made returns an empty or
    // meaningless result.
    if (!strSkip.empty())
        GTEST_SKIP() << strSkip;
    // A run ended by a signal has no exit code of its own, so just one of the two is checked.
    if (m.nSignal != 0)
        EXPECT_EQ(r.termSignal, m.nSignal) << r.output;
    else
        EXPECT_EQ(r.exitCode, 1) << r.output;

    const std::regex pattern = LinePattern(pRow->strLine);
    const std::vector<std::string> lines = Lines(r.output);
    // The number of lines stands for "not found", as no index can reach it.
    size_t nMatch = lines.size(), nFailed = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
    {
        // The first hit is kept. regex_match() asks for the whole line, so a message that merely
        // contains the README's text does not count.
        if (nMatch == lines.size() && std::regex_match(lines[i], pattern))
            nMatch = i;
        if (nFailed == lines.size() &&
            (lines[i] == "Command Line Execute Failed..." || lines[i] == "ParseCommandLine failed"))
            nFailed = i;
    }
    // Without a hit nMatch is still the number of lines, so this check must come before the
    // comparison of the two places.
    ASSERT_LT(nMatch, lines.size()) << "no line \"" << pRow->strLine << "\" in:\n" << r.output;
    EXPECT_LT(nMatch, nFailed) << "\"" << pRow->strLine << "\" comes after the failure line in:\n" << r.output;
}

INSTANTIATE_TEST_SUITE_P(Mistakes, ReadmeWhenARunFails, ::testing::ValuesIn(Mistakes()), test_support::CaseNamer());

// The other direction of the check above: there a mistake without a row fails, here a row without
// a mistake does, so table and cases cannot drift apart unnoticed.
TEST(ReadmeWhenARunFailsTable, EveryRowHasItsMistakeHere)
{
    const std::vector<ReadmeRow> rows = WhenARunFailsRows();
    // An empty table would let the loop below pass without looking at anything.
    ASSERT_FALSE(rows.empty()) << "README.md has no table under \"## When a run fails\"";
    for (const ReadmeRow& row : rows)
    {
        bool bFound = false;
        for (const Mistake& m : Mistakes())
            bFound = bFound || row.strMistake == m.readmeRow;
        EXPECT_TRUE(bFound) << "the row \"" << row.strMistake << "\" has no case in this test";
    }
}

// Mode 5 of the README: a split size off the writer's unit is refused only when it would cut an image;
// on the example no image is larger than 0x10000004 less the header, so that size is accepted.
TEST(ReadmeModeFive, ASplitSizeIsLookedAtOnlyWhenItCutsAnImage)
{
    // Mode 5 needs the finished TIM, so the signed example is made.
    const Example example(true);
    if (::testing::Test::HasFatalFailure())
        return;
    const ProgramResult r =
        Example::Tarnwick(ModeFive(example, example.WriteProductionBlf("b.blf", "Max_FBF_Split_Size = 0x10000000",
                                                                       "Max_FBF_Split_Size = 0x10000004")));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The exit code alone would not show that anything was written, so one FBF file is looked for
    // in the folder that ModeFive() names.
    EXPECT_TRUE(fs::is_regular_file(example.File("fbf/FBF_h.bin"))) << r.output;
}
}  // namespace
