// The fragment delta's redo step when memory runs out. A binary of its own: it replaces the global
// operator new.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FragmentDelta.h"
#include "support/Bytes.h"
#include "support/FailingAllocation.h"
#include "support/ScratchFolder.h"

namespace
{
// A cut fragment is diffed again; when its patch cannot be had the step says which piece it was making,
// fails, and leaves no piece of that fragment.
TEST(FragmentRedoAllocation, PatchThatCannotBeHadIsReadFragmentFileFailed)
{
    const int F = 65536;
    const test_support::Bytes oldData = test_support::PatternBytes(F, 1), newData = test_support::PatternBytes(F, 2);
    test_support::ScratchFolder dir{"fragredo"};
    const std::string base = dir.File("piece");
    FragmentOrderTable table(1);
    table[0].nRedo = 1;
    table[0].nSavedSource = 1;
    std::vector<uint32_t> sources(2, 0xDEAD);
    testing::internal::CaptureStdout();
    int nResult = 0;
    {
        failing_allocation::FailAllocations fail(0, 16384);
        nResult = RedoCutFragments(table, newData.data(), newData.size(), oldData.data(), oldData.size(), F, base,
                                   sources.data());
        EXPECT_GT(fail.Failed(), 0);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(nResult, -1);
    EXPECT_NE(out.find("read fragment file failed " + base + "_1_1malloc fail"), std::string::npos) << out;
    EXPECT_EQ(sources[1], 0xDEADu);
    EXPECT_TRUE(dir.Names().empty());
}
}  // namespace
