/*
 * Turns the tool's arguments into one call of a mode function and its outcome into an exit code.
 * RunCommandLine has ParseCommandLine store the switches in the global g_CommandLineOptions, then
 * picks a RunModeN by the stored mode. Each RunModeN first has CheckRequiredSwitches look for the
 * switches it needs, then hands the stored paths to the function that does the work. The parser
 * only checks form, so a missing switch shows up when its mode runs. Nothing here clears the
 * options between calls, so a second run in one process starts from the values the first one left.
 */
#include "CommandLine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CommandLineModes.h"

// Written by ParseCommandLine and read by the mode runners, which take no arguments of their own.
CommandLineOptions g_CommandLineOptions;

namespace
{

const char* const kVersionText = "5.0.0.2";
const char* const kDateText = "2024-5-24";

// Adds the line end itself, so a text that ends in a newline leaves a blank line after it. The
// text is not a format string, so percent signs print as they are; it must not be null.
void WriteLine(const char* text)
{
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
}

// Maps a path switch to the buffer that holds its value, or to null for a letter that takes no
// path. Parsing, the letter check and the required-switch check all go through this one table, so
// a new path switch is accepted as soon as it has a case here.
char* PathBuffer(char letter)
{
    CommandLineOptions& o = g_CommandLineOptions;
    switch (letter)
    {
    case 'r': return o.BlfFile;
    case 'k': return o.TimKeyFile;
    case 'p': return o.DtimKeyFile;
    case 'z': return o.ZipFile;
    case 'f': return o.FbfFolder;
    case 'o': return o.OutputTimFile;
    case 's': return o.DsFile;
    case 'e': return o.ExponentFile;
    case 'n': return o.ModulusFile;
    case 'u': return o.SignedExponentFile;
    case 'v': return o.SignedModulusFile;
    case 'i': return o.TimNoDsFile;
    case 'd': return o.DkbTimHeader;
    case 'b': return o.FbfTimHeader;
    default: return nullptr;
    }
}

// The letters a, m and t are named here because they have no path buffer: a is a flag, m and t are
// numbers.
bool IsSwitchLetter(char letter)
{
    return letter == 'a' || letter == 'm' || letter == 't' || PathBuffer(letter) != nullptr;
}

// Passes an optional path on as null when its switch was not given. The result points into the
// global options, so it is good only as long as that buffer is unchanged.
const char* OrNull(const char* buffer) { return buffer[0] != '\0' ? buffer : nullptr; }

struct RequiredMessage
{
    char letter;
    const char* message;
};

// Only letters listed here can fail CheckRequiredSwitches. The optional -k and -p have no entry,
// nor has -o, which RunMode2 checks itself because it depends on the TIM type.
const RequiredMessage kRequiredMessages[] = {
    {'b', "\nCommandLineOptionError: Lack of switch <-b> : Missing FBFTimHeader file name parameter."},
    {'d', "\nCommandLineOptionError: Lack of switch <-d> : Missing DkbTimHeader file name parameter."},
    {'e', "\nCommandLineOptionError: Lack of switch <-e> : Missing ENCKExponentHash file name parameter."},
    {'f', "\nCommandLineOptionError: Lack of switch <-f> : Missing FBF folder name parameter."},
    {'i', "\nCommandLineOptionError: Lack of switch <-i> : Missing TimNoDs file name parameter."},
    {'n', "\nCommandLineOptionError: Lack of switch <-n> : Missing ENCKModulusHash file name parameter."},
    {'r', "\nCommandLineOptionError: Lack of switch <-r> : Missing blf file name parameter."},
    {'s', "\nCommandLineOptionError: Lack of switch <-s> : Missing digitalSignature file name parameter."},
    {'t', "\nCommandLineOptionError: Lack of switch <-t> : Missing TimIncludedType parameter."},
    {'u', "\nCommandLineOptionError: Lack of switch <-u> : Missing EnckExponentHashWithDS file name parameter."},
    {'v', "\nCommandLineOptionError: Lack of switch <-v> : Missing EnckModulusHashWithDS file name parameter."},
    {'z', "\nCommandLineOptionError: Lack of switch <-z> : Missing download package name parameter."},
};

// PrintUsage finds the two null entries by their index, 2 and 3. A line inserted above them must
// move those indexes too, or a null would reach WriteLine.
const char* const kUsageLines[] = {
    "\n===============DESCRIPTION===============",
    "tarnwick.exe generate a full download package through several steps,switch <m> control each step to perform "
    "different operation.",
    nullptr,  // version line
    nullptr,  // date line
    "\n===============USAGE===============",
    "\ttarnwick.exe <Option>|<Option file> ...\n",
    "===============OPTIONS===============",
    "\t-m <1,2,3,4,5,6> Each switch value control different operation",
    "\t\t-m 1:Generate TimNoDS.bin and TimHash.bin from blf file according to TIM type.",
    "\t\t-m 2:Build TimWithDS.bin from TimNoDS.bin and DS.bin,DS.bin comes from HSM.",
    "\t\t-m 3:Generate ENCK hash from DTIM public key.",
    "\t\t-m 4:Generate DKB TimNoDs.bin and TimHash.bin.",
    "\t\t-m 5:Generate FBF TimNoDs.bin,TimHash.bin and all FBF_h.bin file in specified folder.",
    "\t\t-m 6:Generate DownloadPackage.zip from blf,DkbTimHeader,FbfTimHeader and specified fbf folder which contains "
    "all fbf_h.bin files.",
    "\t-r <blf file path> blf file to process.",
    "\t-k <TIM publicKey.txt file path> Program will ignore publicKey configuration in blf file if input separate "
    "publicKey.txt file.",
    "\t-p <DTIM publicKey.txt file path> Program will ignore DTIM publicKey data configuration in blf file if input "
    "separate DtimPublickKey.txt file.",
    "\t-o <TimWithDS.bin file path> output complete Tim file with digital signature from TimNoDS.bin and DS.bin",
    "\t-s <DS.bin file path> HSM output digital signature file DS.bin using privatekey from TimHash.bin",
    "\t-n <DtimKeyRsaSysModulus.bin file path> DtimKeyRsaSysModulus.bin is generated from RSA_System_Modulus of DTIM "
    "public key",
    "\t-e <DtimKeyRsaExponent.bin file path> DtimKeyRsaExponent.bin is generated from RSA_Public_Exponent of DTIM "
    "public key",
    "\t-u <DtimKeyRsaExponentDS.sig file path> -m 2 mode need it to generate DTimNoDs.bin",
    "\t-v <DtimKeyRsaSysModulusDS.sig file path> -m 2 mode need it to generate DTimNoDs.bin",
    "\t-a Byte swap the DS.bin file indicated by -s",
    "\t-i <TimNoDS.bin file path> TIM or DTIM file without digital signature",
    "\t-t <TIM type> eg.TIMH_INC,DTIM_PRIMARY,DTIM_RECOVERY,DTIM_CP and so on",
    "\t\t\t -t 1:TIM",
    "\t\t\t -t 2:DTIM_PRIMARY",
    "\t\t\t -t 3:DTIM_RECOVERY",
    "\t\t\t -t 4:DTIM_CP",
    "\t\t\t -t 5:TIMH_RECOVERYINC",
    "\t\t\t -t 100:DKB_TIM",
    "\t\t\t -t 101:FBF_TIM",
    "\t-d <DKBTIM.bin file path> ",
    "\t-b <FBFTIM.bin file path> ",
    "\t-f <fbf folder path> FBF folder contains all fbf_h.bin files",
    "\t-z <downloadPackage.zip file path>",
    "\n\n==========FOR EXAMPLE============\n",
    "-m 1:Generate TimNoDS.bin from blf file.",
    "\t>>tarnwick.exe -m 1 -r tola.blf -t 1 -i TimNoDS.bin",
    "or:",
    "-m 1:Generate TimNoDS.bin from blf file and publicKey.txt file.",
    "\t>>tarnwick.exe -m 1 -r tola.blf -t 1 -k publicKey.txt -i TimNoDS.bin",
    "or:",
    "-m 1:Generate RecoveryDTimNoDS.bin from blf file.",
    "\t>>tarnwick.exe -m 1 -r tola.blf -t 3 -u DtimKeyRsaExponentDS.sig -v DtimKeyRsaSysModulusDS.sig -i TimNoDS.bin",
    "-m 2:Build a completed (D)Tim file from TimNoDS.bin and DS.bin,output TimWithDS.bin path is specified by blf "
    "file.",
    "\t>>tarnwick.exe -m 2 -r tola.blf -t 1 -i TimNoDs.bin -s DS.bin -a ",
    "or:",
    "-m 2:Build a Dkb_Timheader.bin(or FBF_TimHeader.bin) file,need to specify the tim file path.",
    "\t>>tarnwick.exe -m 2 -r tola.blf -t 100 -i TimNoDs.bin -s DS.bin -o Dkb_Timheader.bin -a ",
    "-m 3:Generate DtimKeyRsaSysModulus.bin and  DtimKeyRsaExponent.bin files from DTIM public key.",
    "\t>>tarnwick.exe -m 3 -r tola.blf -e DtimKeyRsaExponent.bin -n DtimKeyRsaSysModulus.bin ",
    "-m 4:Generate  DKB TimNoDs.bin from blf file.",
    "\t>>tarnwick.exe -m 4 -r tola.blf -i DkbTimNoDS.bin",
    "-m 5:Generate FBFTimNoDs.bin and all FBF_h.bin file in specified folder from blf file.",
    "\t>>tarnwick.exe -m 5 -r tola.blf -i FBFTimNoDS.bin -f FBFFoler",
    "-m 6:Generate DownloadPackage.zip from blf,DkbTimHeader,FbfTimHeader and specified fbf folder which contains all "
    "fbf_h.bin files.",
    "\t>>tarnwick.exe -m 6 -r tola.blf -d Dkb_Timheader.bin -b FBF_TimHeader.bin -f FBFFoler -z DownloadPackage.zip",
};

}  // namespace

void PrintUsage()
{
    for (size_t i = 0; i < sizeof(kUsageLines) / sizeof(kUsageLines[0]); ++i)
    {
        if (i == 2)
        {
            std::printf("tarnwick Version: %s\n", kVersionText);
        }
        else if (i == 3)
        {
            std::printf("tarnwick Date   : %s\n", kDateText);
        }
        else
        {
            WriteLine(kUsageLines[i]);
        }
    }
}

// Reads the switches from left to right. Returns false at the first bad one, after printing why;
// options stored before it keep their new values. A switch given twice keeps its last value.
bool ParseCommandLine(int argc, char** argv)
{
    CommandLineOptions& o = g_CommandLineOptions;
    for (int i = 1; i < argc; ++i)
    {
        const char* arg = argv[i];
        // Skips the values of earlier switches, and also stray words, which are ignored without a
        // message.
        if (arg[0] != '-')
        {
            continue;
        }
        // Only the character after the dash counts: "-mode 1" reads as "-m 1", while "-m1" drops
        // the 1 and takes the next argument as its value.
        const char letter = arg[1];
        // The value is not consumed: the scan goes on at it, so a value starting with a dash
        // is also read as a switch of its own.
        const char* value = (i + 1 < argc) ? argv[i + 1] : nullptr;
        // Comes before the letter check, so an unknown switch at the very end is reported as a
        // missing parameter. Only -a may stand last.
        if (letter != 'a' && value == nullptr)
        {
            WriteLine("\n CommandLineError: Missing parameter...");
            return false;
        }
        // A letter that passes here and is not a, m or t has a buffer, which is why the result of
        // PathBuffer is used below without a null test.
        if (letter < 'a' || letter > 'z' || !IsSwitchLetter(letter))
        {
            std::printf("\n  Error: Command line option -%c is invalid!\n", letter);
            return false;
        }
        if (letter == 'a')
        {
            o.ByteSwap = 1;
            continue;
        }
        // A value as long as the buffer size is refused as well, since one byte must remain for
        // the terminating zero.
        if (std::strlen(value) >= static_cast<size_t>(kSwitchValueSize))
        {
            std::printf("\n CommandLineError: Parameter of switch -%c is too long.\n", letter);
            return false;
        }
        if (letter == 't')
        {
            // Text that is not a number becomes 0, which CheckRequiredSwitches treats as if -t had
            // not been given.
            o.TimType = std::atoi(value);
        }
        else if (letter == 'm')
        {
            o.Mode = static_cast<uint16_t>(std::atoi(value));
        }
        else
        {
            char* buffer = PathBuffer(letter);
            // The copy below leaves out the terminator, so this fill supplies it. It also removes
            // the tail of a longer path from an earlier use of the same switch.
            std::memset(buffer, 0, kSwitchValueSize);
            std::memcpy(buffer, value, std::strlen(value));
        }
    }
    return true;
}

// Checks the letters in the order given and stops at the first one missing, so the order in the
// string decides which message the user sees.
bool CheckRequiredSwitches(const char* letters)
{
    for (const char* p = letters; *p != '\0'; ++p)
    {
        bool given = true;
        if (*p == 't')
        {
            given = g_CommandLineOptions.TimType != 0;
        }
        else if (char* buffer = PathBuffer(*p))
        {
            given = buffer[0] != '\0';
        }
        if (given)
        {
            continue;
        }
        // Prints the message of the missing letter and fails.
        for (const RequiredMessage& m : kRequiredMessages)
        {
            if (m.letter == *p)
            {
                WriteLine(m.message);
                return false;
            }
        }
        // Letters without a message are passed over unchecked.
    }
    return true;
}

bool RunMode1()
{
    CommandLineOptions& o = g_CommandLineOptions;
    if (!CheckRequiredSwitches("tir"))
    {
        return false;
    }
    // Types 1 and 5 take their key from -k and pass no signed hash files. Any other nonzero type
    // takes the path below, with the key from -p.
    if (o.TimType == 1 || o.TimType == 5)
    {
        return GenerateTimNoDsAndTimHash(o.BlfFile, OrNull(o.TimKeyFile), nullptr, nullptr, o.TimType, o.TimNoDsFile,
                                         o.ByteSwap != 0);
    }
    // Asked for only now because types 1 and 5 do not need them. With -t 3 and -u but no -v, the
    // first check passes and this one reports -v.
    if (!CheckRequiredSwitches("uv"))
    {
        return false;
    }
    // The modulus file goes before the exponent file, the reverse of the "uv" check above. Both
    // are plain char buffers, so the compiler would not notice a swap.
    return GenerateTimNoDsAndTimHash(o.BlfFile, OrNull(o.DtimKeyFile), o.SignedModulusFile, o.SignedExponentFile,
                                     o.TimType, o.TimNoDsFile, o.ByteSwap != 0);
}

bool RunMode2()
{
    CommandLineOptions& o = g_CommandLineOptions;
    if (!CheckRequiredSwitches("rist"))
    {
        return false;
    }
    // Only these two types must name their output with -o. For the others an empty path is passed
    // on as it is, not as null.
    if ((o.TimType == 100 || o.TimType == 101) && o.OutputTimFile[0] == '\0')
    {
        WriteLine("\nCommandLineOptionError: Lack of switch <-o> : Missing TIM file name parameter when build DKB or "
                  "FBF TimHeader.");
        return false;
    }
    return BuildTimWithDs(o.BlfFile, o.TimNoDsFile, o.DsFile, o.TimType, o.ByteSwap != 0, o.OutputTimFile);
}

bool RunMode3()
{
    CommandLineOptions& o = g_CommandLineOptions;
    if (!CheckRequiredSwitches("rne"))
    {
        return false;
    }
    return GenerateDtimKeyFiles(o.BlfFile, OrNull(o.DtimKeyFile), o.ModulusFile, o.ExponentFile);
}

// Needs no -t: the type is not passed on, and a given one is ignored, as is -a.
bool RunMode4()
{
    CommandLineOptions& o = g_CommandLineOptions;
    if (!CheckRequiredSwitches("ri"))
    {
        return false;
    }
    return GenerateDkbTimNoDsAndTimHash(o.BlfFile, OrNull(o.TimKeyFile), o.TimNoDsFile);
}

bool RunMode5()
{
    CommandLineOptions& o = g_CommandLineOptions;
    if (!CheckRequiredSwitches("rif"))
    {
        return false;
    }
    return GenerateFbfTimNoDsAndTimHash(o.BlfFile, OrNull(o.TimKeyFile), o.TimNoDsFile, o.FbfFolder);
}

bool RunMode6()
{
    CommandLineOptions& o = g_CommandLineOptions;
    if (!CheckRequiredSwitches("rdbfz"))
    {
        return false;
    }
    return GenerateDownloadPackage(o.BlfFile, o.DkbTimHeader, o.FbfTimHeader, o.FbfFolder, o.ZipFile);
}

// Returns 0 only when the chosen mode succeeded. A call without arguments prints the usage and
// returns 1 as well.
int RunCommandLine(int argc, char** argv)
{
    if (argc <= 1)
    {
        PrintUsage();
        return 1;
    }
    if (!ParseCommandLine(argc, argv))
    {
        WriteLine("ParseCommandLine failed\n");
        return 1;
    }
    bool ok = false;
    // Without -m the mode keeps the value it had before parsing. A number outside 1 to 6 prints
    // its own message and then the common failure line.
    switch (g_CommandLineOptions.Mode)
    {
    case 1: ok = RunMode1(); break;
    case 2: ok = RunMode2(); break;
    case 3: ok = RunMode3(); break;
    case 4: ok = RunMode4(); break;
    case 5: ok = RunMode5(); break;
    case 6: ok = RunMode6(); break;
    default:
        std::printf("CommandLineOptionError: mode switch <-m> value %d invalide\n\n",
                    static_cast<int>(g_CommandLineOptions.Mode));
        ok = false;
        break;
    }
    if (ok)
    {
        WriteLine("\n\nCommand Line Execute Successfully...\n");
        return 0;
    }
    WriteLine("\n\nCommand Line Execute Failed...\n");
    return 1;
}
