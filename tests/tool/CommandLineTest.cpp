/*
 * Runs the built tarnwick with missing, wrong or oddly written arguments and checks its exit code
 * and its messages. Each Case in the table goes through one parameterized test body, which starts
 * the program once and searches its whole output. Every case in the table expects exit code 1, so
 * the expected text is what tells one refusal from another. Many cases give one switch more than
 * the case before, which pins the order in which a mode looks for its switches. A separate test
 * holds the version lines and one line of the usage text to their exact wording.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/CaseNames.h"
#include "support/RunProgram.h"

namespace
{

// One run of the program. The texts are searched as substrings, so a case gives as much of a
// message as it wants to pin, line breaks included.
struct Case
{
    const char* name;
    std::vector<std::string> args;
    int exitCode;
    const char* expectedText;  // must appear in the output
    const char* absentText;    // must not appear (nullptr: no check)
};

std::string NameOf(const Case& c) { return c.name; }
// gtest finds PrintTo by the argument's type and uses it in failure messages; without it the
// struct would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << NameOf(c); }

const std::string kFailed = "\n\nCommand Line Execute Failed...\n";
const std::string kParseFailed = "ParseCommandLine failed\n";

class CommandLine : public ::testing::TestWithParam<Case>
{
};

TEST_P(CommandLine, ExitCodeAndMessage)
{
    const Case& c = GetParam();
    ProgramResult r = RunProgram(TARNWICK_PATH, c.args);
    // The checks do not stop the test, so a wrong exit code still leaves the text checks to run,
    // and each prints the output it saw.
    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_NE(r.output.find(c.expectedText), std::string::npos) << r.output;
    // The null check has to come first, because find() must not be given a null pointer.
    if (c.absentText != nullptr)
    {
        EXPECT_EQ(r.output.find(c.absentText), std::string::npos) << r.output;
    }
}

// 256 characters are one step into the refused lengths that the last but one case needs. That case
// also lacks -t, so its message shows that the length is checked before missing switches.
const std::string kLongValue(256, 'x');

// 65537 is 0x10001, whose low 16 bits are 1, and it acts as mode 1. "abc" as the TIM type ends
// like "0", as if -t were missing. "-mode" and "-tt" work like -m and -t. -a takes no value and
// may come last, while a closing -m may not. In "-r -n n" the -r takes "-n" as its value and -n is
// still read as a switch, so the first one missing is -e.
INSTANTIATE_TEST_SUITE_P(
    Switches, CommandLine,
    ::testing::Values(
        Case{"NoArgument", {}, 1, "===============DESCRIPTION===============\ntarnwick.exe generate", "Failed"},
        Case{"NoMode", {"-r", "x.blf"}, 1, "CommandLineOptionError: mode switch <-m> value 0 invalide\n\n", nullptr},
        Case{"ModeSeven", {"-m", "7"}, 1, "mode switch <-m> value 7 invalide", nullptr},
        Case{"ModeLast",
             {"-r", "x", "-m"},
             1,
             "\n CommandLineError: Missing parameter...\nParseCommandLine failed\n\n",
             nullptr},
        Case{"ByteSwapLastAccepted", {"-m", "9", "-a"}, 1, "value 9 invalide", "Missing parameter"},
        Case{"HelpAlone", {"-h"}, 1, "Missing parameter...", nullptr},
        Case{"HelpFollowed", {"-h", "x"}, 1, "\n  Error: Command line option -h is invalid!\n", nullptr},
        Case{"UnknownLetter", {"-x", "1"}, 1, "Command line option -x is invalid!", nullptr},
        Case{"UpperCase", {"-R", "a.blf"}, 1, "Command line option -R is invalid!", nullptr},
        Case{"Mode1NothingElse", {"-m", "1"}, 1, "Lack of switch <-t> : Missing TimIncludedType parameter.", nullptr},
        Case{"Mode65537IsMode1", {"-m", "65537"}, 1, "Lack of switch <-t>", nullptr},
        Case{"Mode1AttachedText",
             {"-mode", "1", "-tt", "1"},
             1,
             "Lack of switch <-i> : Missing TimNoDs file name parameter.",
             nullptr},
        Case{"Mode1MissingBlf",
             {"-m", "1", "-t", "1", "-i", "o.bin"},
             1,
             "Lack of switch <-r> : Missing blf file name parameter.",
             nullptr},
        Case{"Mode1TimTypeZero", {"-m", "1", "-t", "0", "-i", "o", "-r", "b"}, 1, "Lack of switch <-t>", nullptr},
        Case{
            "Mode1TimTypeNotNumber", {"-m", "1", "-t", "abc", "-i", "o", "-r", "b"}, 1, "Lack of switch <-t>", nullptr},
        Case{"Mode1DtimNeedsU",
             {"-m", "1", "-t", "3", "-i", "o", "-r", "b"},
             1,
             "Lack of switch <-u> : Missing EnckExponentHashWithDS file name parameter.",
             nullptr},
        Case{"Mode1DtimNeedsV",
             {"-m", "1", "-t", "3", "-i", "o", "-r", "b", "-u", "u"},
             1,
             "Lack of switch <-v> : Missing EnckModulusHashWithDS file name parameter.",
             nullptr},
        Case{"EmptyValueIsMissing", {"-m", "1", "-t", "1", "-i", "", "-r", "b"}, 1, "Lack of switch <-i>", nullptr},
        Case{"Mode2Order", {"-m", "2", "-t", "1"}, 1, "Lack of switch <-r>", nullptr},
        Case{"Mode2NeedsS",
             {"-m", "2", "-r", "b", "-i", "i"},
             1,
             "Lack of switch <-s> : Missing digitalSignature file name parameter.",
             nullptr},
        Case{"Mode2DkbNeedsO",
             {"-m", "2", "-r", "b", "-i", "i", "-s", "s", "-t", "100"},
             1,
             "\nCommandLineOptionError: Lack of switch <-o> : Missing TIM file name parameter when build DKB or FBF "
             "TimHeader.",
             nullptr},
        Case{"Mode3NeedsN",
             {"-m", "3", "-r", "b"},
             1,
             "Lack of switch <-n> : Missing ENCKModulusHash file name parameter.",
             nullptr},
        Case{"Mode3NeedsE",
             {"-m", "3", "-r", "b", "-n", "n"},
             1,
             "Lack of switch <-e> : Missing ENCKExponentHash file name parameter.",
             nullptr},
        Case{"Mode4NeedsI", {"-m", "4", "-r", "b"}, 1, "Lack of switch <-i>", nullptr},
        Case{"Mode5NeedsF",
             {"-m", "5", "-r", "b", "-i", "i"},
             1,
             "Lack of switch <-f> : Missing FBF folder name parameter.",
             nullptr},
        Case{"Mode6NeedsD",
             {"-m", "6", "-r", "b"},
             1,
             "Lack of switch <-d> : Missing DkbTimHeader file name parameter.",
             nullptr},
        Case{"Mode6NeedsB",
             {"-m", "6", "-r", "b", "-d", "d"},
             1,
             "Lack of switch <-b> : Missing FBFTimHeader file name parameter.",
             nullptr},
        Case{"Mode6NeedsZ",
             {"-m", "6", "-r", "b", "-d", "d", "-b", "b", "-f", "f"},
             1,
             "Lack of switch <-z> : Missing download package name parameter.",
             nullptr},
        Case{"TooLongValue",
             {"-m", "1", "-r", kLongValue},
             1,
             "\n CommandLineError: Parameter of switch -r is too long.\nParseCommandLine failed\n",
             nullptr},
        Case{"DashValueIsAlsoASwitch", {"-m", "3", "-r", "-n", "n"}, 1, "Lack of switch <-e>", "Lack of switch <-r>"}),
    test_support::CaseNamer());

// Without arguments the program prints its usage, which makes this the shortest way to its version
// block.
TEST(CommandLineUsage, VersionAndDateLines)
{
    ProgramResult r = RunProgram(TARNWICK_PATH, {});
    // The search spans the blank line and the start of the USAGE heading, so the order of these
    // parts is held as well as their text.
    EXPECT_NE(
        r.output.find("tarnwick Version: 5.0.0.2\ntarnwick Date   : 2024-5-24\n\n===============USAGE==============="),
        std::string::npos);
    EXPECT_NE(r.output.find("\t>>tarnwick.exe -m 6 -r tola.blf -d Dkb_Timheader.bin -b FBF_TimHeader.bin -f FBFFoler "
                            "-z DownloadPackage.zip\n"),
              std::string::npos);
}

}  // namespace
