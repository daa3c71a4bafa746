#ifndef TEST_SUPPORT_RUN_PROGRAM_H
#define TEST_SUPPORT_RUN_PROGRAM_H
// Runs a program with an argument vector (no shell) and collects its standard output.
#include <string>
#include <vector>

#include "TestProcess.h"

inline ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                                const std::string& workDir = "")
{
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunArgv(argv, false, workDir);
}

#endif  // TEST_SUPPORT_RUN_PROGRAM_H
