// Inputs the user may not read: the line that says a file cannot be had is followed by the file and the
// cause the system gave, so that a folder that cannot be entered or a file of mode 0000 is not taken for
// a missing file. Run by the unprivileged user nobody when the test runs as root.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/CaseNames.h"
#include "support/RunProgram.h"
#include "support/ScratchFolder.h"

namespace
{
namespace fs = std::filesystem;

const std::string kSourceDir = std::string(ZUVQEX_SOURCE_DIR) + "/..";
const char kSetpriv[] = "/usr/bin/setpriv";
const unsigned kNobody = 65534;

// Splits at newlines. A last line without one still counts, and a newline at the very end adds no
// empty line: "a\nb\n" gives two entries.
std::vector<std::string> Lines(const std::string& strText)
{
    std::vector<std::string> lines;
    std::istringstream in(strText);
    for (std::string strLine; std::getline(in, strLine);)
        lines.push_back(strLine);
    return lines;
}

// A failed ASSERT_EQ leaves this helper, not the test that calls it.
void Chmod(const std::string& strPath, mode_t mode) { ASSERT_EQ(chmod(strPath.c_str(), mode), 0) << strPath; }

// The bundled example with its complete TIM, DKB TIM, FBF TIM and FBF folder, owned by the user who runs
// the mistakes (nobody, under root), so that only the mistake stands in that user's way.
class SignedExample
{
public:
    // The steps form a chain, so their order is fixed: the key signs, mode 1 writes the TIM that
    // Sign signs, and modes 4 and 5 write the two that mode 2 completes with -t 100 and -t 101. A
    // failed step records a fatal failure but does not stop the constructor; the test asks
    // HasFatalFailure afterwards.
    SignedExample()
    {
        const std::string strBlf = File("example.blf");
        fs::copy_file(kSourceDir + "/examples/example.blf", strBlf);
        fs::copy(kSourceDir + "/examples/images", File("images"), fs::copy_options::recursive);
        Run(RunProgram("/usr/bin/env", {"openssl", "genrsa", "-out", File("key.pem"), "2048"}), "genrsa");
        Run(RunProgram(kSourceDir + "/examples/make_key_file.sh", {File("key.pem"), "tim", File("publicKey.txt")}),
            "key file");
        Run(Tarnwick({"-m", "1", "-r", strBlf, "-t", "1", "-k", File("publicKey.txt"), "-i", File("TimNoDS.bin")}),
            "mode 1");
        Sign("TimNoDS.bin", "DS.bin");
        Run(Tarnwick({"-m", "2", "-r", strBlf, "-t", "1", "-i", File("TimNoDS.bin"), "-s", File("DS.bin"), "-a"}),
            "mode 2");
        std::string strText;
        {
            std::ifstream in(strBlf);
            strText.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        const size_t nAt = strText.find("SkipTimBuilder = 0");
        if (nAt == std::string::npos)
        {
            ADD_FAILURE() << "no SkipTimBuilder = 0 in " << strBlf;
            return;
        }
        // 18 is the length of "SkipTimBuilder = 0". Mode 5 reads this copy, while example.blf
        // keeps its 0 for the other steps.
        m_folder.Write("production.blf", strText.replace(nAt, 18, "SkipTimBuilder = 1"));
        Run(Tarnwick({"-m", "4", "-r", strBlf, "-k", File("publicKey.txt"), "-i", File("DkbTimNoDS.bin")}), "mode 4");
        Run(Tarnwick({"-m", "5", "-r", File("production.blf"), "-k", File("publicKey.txt"), "-i",
                      File("FbfTimNoDS.bin"), "-f", File("fbf")}),
            "mode 5");
        Sign("DkbTimNoDS.bin", "DkbDS.bin");
        Sign("FbfTimNoDS.bin", "FbfDS.bin");
        Run(Tarnwick({"-m", "2", "-r", strBlf, "-t", "100", "-i", File("DkbTimNoDS.bin"), "-s", File("DkbDS.bin"),
                      "-a", "-o", File("DkbTim.bin")}),
            "mode 2 -t 100");
        Run(Tarnwick({"-m", "2", "-r", strBlf, "-t", "101", "-i", File("FbfTimNoDS.bin"), "-s", File("FbfDS.bin"),
                      "-a", "-o", File("FbfTim.bin")}),
            "mode 2 -t 101");
        // Made before the ownership change below, so that the user of the run owns it and a mode
        // of 0 shuts that owner out.
        m_folder.MakeFolder("locked");
        // Root passes permission checks, so under root the tree is given to the unprivileged user.
        // The folder itself needs its own call because the iterator visits what is inside it.
        if (geteuid() == 0)
        {
            for (const auto& entry : fs::recursive_directory_iterator(m_folder.Path()))
                EXPECT_EQ(lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
            EXPECT_EQ(chown(m_folder.Path().c_str(), kNobody, kNobody), 0);
        }
    }

    std::string File(const std::string& strName) const { return m_folder.File(strName); }

    // tarnwick as the user who makes the mistakes.
    static ProgramResult AsUser(const std::vector<std::string>& args)
    {
        // Without root the current user is already bound by file modes. As root, setpriv drops
        // uid, gid and the extra groups before it starts the program.
        if (geteuid() != 0)
            return Tarnwick(args);
        std::vector<std::string> argv{"--reuid=65534", "--regid=65534", "--clear-groups", TARNWICK_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunProgram(kSetpriv, argv);
    }

private:
    static ProgramResult Tarnwick(const std::vector<std::string>& args) { return RunProgram(TARNWICK_PATH, args); }
    static void Run(const ProgramResult& r, const char* pszStep)
    {
        ASSERT_EQ(r.exitCode, 0) << pszStep << " failed:\n" << r.output;
    }
    // Signs with key.pem over SHA-256, so the key has to be made first; the signature goes to a
    // file of its own for mode 2 to take with -s.
    void Sign(const char* pszFile, const char* pszSignature) const
    {
        Run(RunProgram("/usr/bin/env", {"openssl", "dgst", "-sha256", "-sign", File("key.pem"), "-out",
                                        File(pszSignature), File(pszFile)}),
            "openssl dgst");
    }

    test_support::ScratchFolder m_folder{"unreadable"};
};

struct Unreadable
{
    const char* name;
    // Makes the mistake and returns the path it makes unreadable and the run's arguments.
    std::function<std::string(const SignedExample&, std::vector<std::string>&)> make;
    const char* pszFirstLine;  // the start of the failure line that names the file, before the cause
};

std::string NameOf(const Unreadable& c) { return c.name; }
// gtest prints a failing parameter through this function instead of dumping its bytes.
void PrintTo(const Unreadable& c, std::ostream* os) { *os << c.name; }

std::vector<Unreadable> Cases()
{
    return {
        {"TheBlfInAFolderThatCannotBeEntered",
         [](const SignedExample& e, std::vector<std::string>& args) {
             // Copied while the folder can still be entered; the mode of 0 comes after.
             fs::copy_file(e.File("example.blf"), e.File("locked/example.blf"));
             Chmod(e.File("locked"), 0);
             args = {"-m", "1", "-r", e.File("locked/example.blf"), "-t", "1", "-k", e.File("publicKey.txt"), "-i",
                     e.File("out.bin")};
             return e.File("locked/example.blf");
         },
         " file \""},
        {"AnImageInAFolderThatCannotBeEntered",
         [](const SignedExample& e, std::vector<std::string>& args) {
             fs::copy_file(e.File("images/app.bin"), e.File("locked/app.bin"));
             Chmod(e.File("locked"), 0);
             std::ifstream in(e.File("example.blf"));
             std::string strText((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
             const size_t nAt = strText.find("images/app.bin");
             // Not an ASSERT, since a fatal assertion needs a function that returns void and this
             // lambda returns the path.
             EXPECT_NE(nAt, std::string::npos);
             // Both names have 14 characters. The temporary stream is closed at the end of the
             // statement, so the BLF is complete on disk before the run.
             std::ofstream(e.File("moved.blf")) << strText.replace(nAt, 14, "locked/app.bin");
             args = {"-m", "1", "-r", e.File("moved.blf"), "-t", "1", "-k", e.File("publicKey.txt"), "-i",
                     e.File("out.bin")};
             return e.File("locked/app.bin");
         },
         "file "},
        {"AnImageOfModeZero",
         [](const SignedExample& e, std::vector<std::string>& args) {
             Chmod(e.File("images/app.bin"), 0);
             args = {"-m", "1", "-r", e.File("example.blf"), "-t", "1", "-k", e.File("publicKey.txt"), "-i",
                     e.File("out.bin")};
             return e.File("images/app.bin");
         },
         "Error: Cannot open image file name "},
        {"AnFbfFileOfModeZeroInModeSix",
         [](const SignedExample& e, std::vector<std::string>& args) {
             // Shuts one file in the folder that mode 5 was given; the folder itself can still be
             // entered, so the failure belongs to the file.
             Chmod(e.File("fbf/FBF_h.bin"), 0);
             args = {"-m", "6", "-r", e.File("example.blf"), "-d", e.File("DkbTim.bin"), "-b", e.File("FbfTim.bin"),
                     "-f", e.File("fbf"), "-z", e.File("package.zip")};
             return e.File("fbf/FBF_h.bin");
         },
         // The zip writer's line, or the FBF TIM check's where it reads the file first.
         ""},
    };
}

class UnreadableInput : public ::testing::TestWithParam<Unreadable>
{
};

TEST_P(UnreadableInput, TheFailureNamesTheFileAndPermissionDenied)
{
    if (geteuid() == 0 && access(kSetpriv, X_OK) != 0)
        GTEST_SKIP() << "running as root without " << kSetpriv << ": no unprivileged user to make the mistake";
    const SignedExample example;
    // A failed step in the constructor cannot end the test by itself; without this check the run
    // would work on a half-made example.
    if (::testing::Test::HasFatalFailure())
        return;
    std::vector<std::string> args;
    const std::string strFile = GetParam().make(example, args);
    const ProgramResult r = SignedExample::AsUser(args);
    // The folder comes first, since a file in it cannot be reached while its mode is 0. Both modes
    // are put back before the checks, because a failed ASSERT would skip the rest of the test.
    Chmod(example.File("locked"), 0755);
    Chmod(strFile, 0644);

    EXPECT_EQ(r.exitCode, 1) << r.output;
    const std::vector<std::string> lines = Lines(r.output);
    // lines.size() stands for "not found"; the loop ends at the first match.
    size_t nCause = lines.size();
    for (size_t i = 0; i < lines.size() && nCause == lines.size(); ++i)
        if (lines[i] == strFile + ": Permission denied")
            nCause = i;
    ASSERT_LT(nCause, lines.size()) << "no line \"" << strFile << ": Permission denied\" in:\n" << r.output;
    // The line before it says what could not be done, with the file's name, and the failure's own line
    // comes first.
    ASSERT_GT(nCause, 0u) << r.output;
    EXPECT_NE(lines[nCause - 1].find(strFile), std::string::npos) << r.output;
    bool bFirst = false;
    // rfind with position 0 tests for a prefix. The empty prefix of the mode 6 case fits any line,
    // so there the path alone decides.
    for (size_t i = 0; i < nCause; ++i)
        bFirst = bFirst || (lines[i].rfind(GetParam().pszFirstLine, 0) == 0 && lines[i].find(strFile) != std::string::npos);
    EXPECT_TRUE(bFirst) << "no line \"" << GetParam().pszFirstLine << "...\" naming " << strFile << " before the cause in:\n"
                        << r.output;
    // A failed run must leave neither of the two outputs that the cases ask for.
    EXPECT_FALSE(fs::exists(example.File("out.bin")) || fs::exists(example.File("package.zip"))) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Inputs, UnreadableInput, ::testing::ValuesIn(Cases()), test_support::CaseNamer());
}  // namespace
