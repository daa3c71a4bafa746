// Linked into every test program. Each program (CTest runs one per test) takes a TMPDIR of its own below
// the one it was given, so that what a test leaves there is seen whatever ran before or after it: in a
// shared TMPDIR a later test's run may remove what an earlier one's killed child left (a dead claim is
// anyone's to settle), and a leftover shows or hides with the order of the run. A program that passed
// but left anything in its folder at exit fails, naming it; an empty folder goes.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "OwnTempFolder.h"

namespace
{
// Set to the folder once made: a program this one runs (a death test's re-run, a test program run by a
// test) takes the TMPDIR its parent gives it.
const char kMarker[] = "ZUV_TEST_OWN_TMPDIR";

// Plain data, so that it outlives the statics' destructors.
char s_szFolder[4096];
bool s_bPassed = false;
pid_t s_nOwner = 0;

// Before the statics of the program (the library's engine makes its folder under TMPDIR as it starts).
__attribute__((constructor(101))) void TakeOwnTempFolder()
{
    const char* pszTmp = std::getenv("TMPDIR");
    std::string sParent = (pszTmp != nullptr && *pszTmp != '\0') ? pszTmp : "/tmp";
    if (std::getenv(kMarker) != nullptr)
        return;
    while (sParent.size() > 1 && sParent.back() == '/')
        sParent.pop_back();
    std::string sTemplate = sParent + "/t.XXXXXX";
    std::vector<char> buffer(sTemplate.begin(), sTemplate.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
    {
        std::printf("[  FAILED  ] no TMPDIR of its own could be made in %s: %s\n", sParent.c_str(),
                    std::strerror(errno));
        std::fflush(stdout);
        std::_Exit(1);
    }
    std::snprintf(s_szFolder, sizeof s_szFolder, "%s", buffer.data());
    s_nOwner = getpid();
    // As open as the folder given (a sticky 1777 one stays so for the tests that run as another user).
    struct stat st;
    if (stat(sParent.c_str(), &st) == 0)
        chmod(s_szFolder, st.st_mode & 07777);
    setenv("TMPDIR", s_szFolder, 1);
    if (std::getenv("TEST_TMPDIR") != nullptr)
        setenv("TEST_TMPDIR", s_szFolder, 1);
    setenv(kMarker, s_szFolder, 1);
}

class RecordResult : public testing::EmptyTestEventListener
{
    void OnTestProgramEnd(const testing::UnitTest& unitTest) override { s_bPassed = unitTest.Passed(); }
};

// Run once the exit handlers have run, the statics' destructors among them (the library's engine removes
// its folders, and what its forked children left, as it goes): an empty folder goes; a passed program that
// left anything fails.
__attribute__((destructor)) void CheckAtExit()
{
    // A forked child leaving with exit() leaves the folder to its parent.
    if (s_szFolder[0] == '\0' || getpid() != s_nOwner || rmdir(s_szFolder) == 0 || !s_bPassed)
        return;
    std::string sLeft;
    if (DIR* pDir = opendir(s_szFolder))
    {
        while (const dirent* pEntry = readdir(pDir))
            if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0)
                sLeft += std::string("\n  ") + s_szFolder + "/" + pEntry->d_name;
        closedir(pDir);
    }
    std::printf("[  FAILED  ] the tests passed but left in their TMPDIR:%s\n",
                sLeft.empty() ? (std::string(" ") + s_szFolder + " (cannot be read)").c_str() : sLeft.c_str());
    std::fflush(stdout);
    _exit(1);
}

const bool s_bInstalled = []
{
    testing::UnitTest::GetInstance()->listeners().Append(new RecordResult);
    return true;
}();
}  // namespace

void test_support::RemoveOwnTempFolderIfEmpty()
{
    if (s_szFolder[0] != '\0' && getpid() == s_nOwner)
        rmdir(s_szFolder);
}
