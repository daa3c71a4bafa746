// The FBF writer when memory runs out. A binary of its own: it replaces the global operator new.

#include <gtest/gtest.h>

#include <list>
#include <string>

#include "FbfFile.h"
#include "fbf/FbfTestSupport.h"
#include "FlashDevice.h"
#include "FlasherBinary.h"
#include "ZUVQEXexception.h"
#include "support/FailingAllocation.h"
#include "support/FlashTestSupport.h"

namespace
{
using namespace flashtest;

class FbfAllocation : public ScratchFolder
{
};

// The device of the file cannot be had: the build says so in the words of the format's writer, not as
// the library's bad_alloc, and the file stays not ready.
TEST_F(FbfAllocation, DeviceThatCannotBeAllocatedIsNotEnoughMemory)
{
    const std::string text = "[Flash_Properties]\nFlash_Family = SPI-NOR\nFlash_Block_Size = 0x1000\n"
                             "[TIM_Configuration]\nProcessor_Type = QZ3440\n";
    const std::string blf = m_Scratch.Write("fbf.blf", Bytes(text.begin(), text.end()));
    fbftest::ImageSet images;
    images.Add("OSLO", WriteFile("a.bin", Pattern(100)), 100, "0x40000");
    CFBF_File fbf(blf, FBF_MODE_READ_IMAGES, 0, false);
    std::list<CFlasherBinary*> readers;
    std::string thrown;
    {
        failing_allocation::FailAllocations fail(sizeof(CFlashDevice), SIZE_MAX);
        thrown = ThrowText([&] { fbf.BuildFbfDevices(&readers, images.list, {}, 0, 0, 0, 0); });
        EXPECT_EQ(fail.Failed(), 1);
    }
    EXPECT_EQ(thrown, "Not enough memory");
    EXPECT_FALSE(fbf.IsReady());
    EXPECT_TRUE(readers.empty());
    EXPECT_TRUE(fbf.Devices().empty());
}
}  // namespace
