// A suite whose SetUpTestSuite fails: the guard must end the program as failed before its test is
// reported as skipped (CTest checks the line).

#include <gtest/gtest.h>

namespace
{
class SetUpFails : public testing::Test
{
protected:
    static void SetUpTestSuite() { FAIL() << "the suite's fixture cannot be made"; }
};

TEST_F(SetUpFails, NeverRuns)
{
    SUCCEED();
}
}  // namespace
