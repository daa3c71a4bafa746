/*
 * Checks that tarnwick, run through the shell without arguments, exits with code 1.
 */
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>

TEST(Tarnwick, NoArgumentFails)
{
    std::string cmd = std::string(TARNWICK_PATH) + " >/dev/null";
    int rc = std::system(cmd.c_str());
    ASSERT_NE(rc, -1);
    EXPECT_EQ(WEXITSTATUS(rc), 1);
}
