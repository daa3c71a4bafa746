#ifndef FOUNDATIONTESTSUPPORT_H
#define FOUNDATIONTESTSUPPORT_H

// Small helpers for the foundation tests: a scratch folder and running an outside program (no shell)
// with its standard output captured.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "TestProcess.h"
#include "support/ScratchFolder.h"

namespace foundation_test
{
// Runs argv, returns its exit status; its standard output goes to sOut.
inline int RunCapture(const std::vector<std::string>& argv, std::string& sOut)
{
    ProgramResult result = RunArgv(argv, true);
    sOut = result.output;
    return result.exitCode;
}

inline void WriteFile(const std::string& sPath, const std::string& sData)
{
    std::ofstream f(sPath, std::ios::binary);
    f << sData;
}

inline std::string ReadFile(const std::string& sPath)
{
    std::ifstream f(sPath, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

class ScratchTest : public ::testing::Test
{
protected:
    void SetUp() override { m_sDir = m_Scratch.Path(); }
    std::string P(const std::string& sName) const { return m_sDir + "/" + sName; }
    test_support::ScratchFolder m_Scratch{"fndtest"};
    std::string m_sDir;
};
} // namespace foundation_test

#endif
