#pragma once
// Runs a program with an argument vector (no shell) and collects its standard output.
#include <string>
#include <vector>

struct ProgramResult {
    int exitCode = -1;
    std::string output;
};

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::string& workDir = "");
