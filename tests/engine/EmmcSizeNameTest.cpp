// Labels of eMMC size variants: whole 512 MiB units, halves printed without the host's locale.

#include <gtest/gtest.h>

#include <string>

#include "ZUV_QEX.h"

namespace
{
// Feeds size texts to GetEmmcSizeName, which replaces the text it is given with a label, and
// checks both the result flag and the text afterwards.
struct EmmcCase
{
    const char* name;
    const char* size;
    bool ok;
    const char* label;  // the text afterwards
};

void PrintTo(const EmmcCase& c, std::ostream* os) { *os << c.name; }

class EmmcSizeName : public ::testing::TestWithParam<EmmcCase>
{
};

TEST_P(EmmcSizeName, LabelsBySize)
{
    const EmmcCase& c = GetParam();
    std::string text = c.size;
    EXPECT_EQ(g_Engine.GetEmmcSizeName(text), c.ok);
    EXPECT_EQ(text, c.label);
}

// 0x1E0000000 is 15 units of 512 MiB, so 7.5GB; 0x1D2000000 is about 14.6 units, cut to 14, so
// 7.0GB. 0x80000 is exactly 512 KiB: it is accepted but makes zero units. 0x12345 is no multiple
// of 512 KiB, so the call fails and the text stays as it was.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmmcSizeName,
    ::testing::Values(EmmcCase{"HalfGigabyte", "0x20000000", true, "Emmc_512MB"},
                      EmmcCase{"OneGigabyte", "0x40000000", true, "Emmc_1.0GB"},
                      EmmcCase{"FourGigabytes", "0x100000000", true, "Emmc_4.0GB"},
                      EmmcCase{"SevenAndAHalf", "0x1E0000000", true, "Emmc_7.5GB"},
                      EmmcCase{"RoundsDownToWholeUnits", "0x1D2000000", true, "Emmc_7.0GB"},
                      EmmcCase{"BelowOneUnit", "0x80000", true, "Emmc_0.0GB"},
                      EmmcCase{"DecimalText", "536870912", true, "Emmc_512MB"},
                      EmmcCase{"NotMultipleOf512KiB", "0x12345", false, "0x12345"},
                      EmmcCase{"Empty", "", true, ""}),
    [](const ::testing::TestParamInfo<EmmcCase>& info) { return std::string(info.param.name); });
}  // namespace
