// Linked into every test program. GoogleTest reports the tests of a suite whose SetUpTestSuite failed
// as skipped, and CTest takes a "[  SKIPPED ]" line for a skip whatever the exit status: a fixture that
// no longer builds would pass unseen. The program ends with a failure before the first such test instead.

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "OwnTempFolder.h"

namespace
{
class SuiteSetUpFailureEndsTheProgram : public testing::EmptyTestEventListener
{
    void OnTestStart(const testing::TestInfo&) override
    {
        const testing::TestSuite* pSuite = testing::UnitTest::GetInstance()->current_test_suite();
        if (pSuite == nullptr || !pSuite->ad_hoc_test_result().Failed())
            return;
        std::printf("[  FAILED  ] %s: its SetUpTestSuite failed, so none of its tests ran\n", pSuite->name());
        std::fflush(stdout);
        test_support::RemoveOwnTempFolderIfEmpty();
        std::_Exit(1);
    }
};

const bool s_bInstalled = []
{
    testing::UnitTest::GetInstance()->listeners().Append(new SuiteSetUpFailureEndsTheProgram);
    return true;
}();
}  // namespace
