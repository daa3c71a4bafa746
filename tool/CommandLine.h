#ifndef COMMAND_LINE_H
#define COMMAND_LINE_H
#include <cstdint>

// One value buffer holds at most this many characters plus its terminator.
constexpr int kSwitchValueSize = 256;

struct CommandLineOptions
{
    char BlfFile[kSwitchValueSize];             // -r
    char TimKeyFile[kSwitchValueSize];          // -k
    char DtimKeyFile[kSwitchValueSize];         // -p
    char ZipFile[kSwitchValueSize];             // -z
    char FbfFolder[kSwitchValueSize];           // -f
    char OutputTimFile[kSwitchValueSize];       // -o
    char DsFile[kSwitchValueSize];              // -s
    char ExponentFile[kSwitchValueSize];        // -e
    char ModulusFile[kSwitchValueSize];         // -n
    char SignedExponentFile[kSwitchValueSize];  // -u
    char SignedModulusFile[kSwitchValueSize];   // -v
    char TimNoDsFile[kSwitchValueSize];         // -i
    char DkbTimHeader[kSwitchValueSize];        // -d
    char FbfTimHeader[kSwitchValueSize];        // -b
    int32_t TimType;                            // -t
    uint8_t ByteSwap;                           // -a
    uint16_t Mode;                              // -m
};

extern CommandLineOptions g_CommandLineOptions;

void PrintUsage();
bool ParseCommandLine(int argc, char** argv);
// `letters` ends with 0; reports the first switch of the list that was not given.
bool CheckRequiredSwitches(const char* letters);
bool RunMode1();
bool RunMode2();
bool RunMode3();
bool RunMode4();
bool RunMode5();
bool RunMode6();
int RunCommandLine(int argc, char** argv);

#endif  // COMMAND_LINE_H
