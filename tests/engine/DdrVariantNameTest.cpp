// Labels of DDR variants by vendor byte and size code, for eMMC and the other flash types.

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "TestProcess.h"
#include "ZUV_QEX.h"
#include "support/ScratchFolder.h"

namespace
{
// One row for GetDdrVariantName: pid is the text passed in, flashType the engine setting during
// the call, and ok, label and printed are the expected return value, rewritten text and exact
// standard output.
struct LabelCase
{
    const char* name;
    const char* pid;
    uint32_t flashType;
    bool ok;
    const char* label;   // the text afterwards
    const char* printed; // "" when nothing is printed
};

void PrintTo(const LabelCase& c, std::ostream* os) { *os << c.name; }

class DdrVariantName : public ::testing::TestWithParam<LabelCase>
{
protected:
    // g_Engine outlives the test, so the flash type goes back to 0 here; otherwise a row's value
    // would reach whichever test runs next.
    void TearDown() override { g_Engine.m_nFlashType = 0; }
};

TEST_P(DdrVariantName, LabelsByFlashType)
{
    const LabelCase& c = GetParam();
    g_Engine.m_nFlashType = c.flashType;
    // The call rewrites its argument in place, so each row works on a copy of its own.
    std::string text = c.pid;
    testing::internal::CaptureStdout();
    EXPECT_EQ(g_Engine.GetDdrVariantName(text), c.ok);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    EXPECT_EQ(text, c.label);
}

// The high byte picks the vendor and the low byte the size: 0x0104 is vendor 0x01 with code 4,
// which is 2.0G under flash type 1 but 64M under 0. Decimal 262 equals 0x0106, so it gets the
// label of NandCodeSix. An unknown vendor leaves the text as it was, while empty text succeeds and
// stays empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, DdrVariantName,
    ::testing::Values(LabelCase{"EmmcCodeFour", "0x0104", 1, true, "DDR_SAMSUNG_2.0G", ""},
                      LabelCase{"NandCodeFour", "0x0104", 0, true, "DDR_SAMSUNG_64M", ""},
                      LabelCase{"NandCodeSix", "0x0106", 0, true, "DDR_SAMSUNG_96M", ""},
                      LabelCase{"SpiNorCodeSix", "0x0606", 2, true, "DDR_HYNIX_96M", ""},
                      LabelCase{"EmmcCodeOne", "0x1001", 1, true, "DDR_MICRON_512M", ""},
                      LabelCase{"EmmcCodeThree", "0x0303", 1, true, "DDR_ELPIDA_1.5G", ""},
                      LabelCase{"DecimalText", "262", 0, true, "DDR_SAMSUNG_96M", ""},
                      LabelCase{"HynixEmmcCodeFour", "0x0604", 1, true, "DDR_HYNIX_2.0G", ""},
                      LabelCase{"HynixNandCodeFour", "0x0604", 0, true, "DDR_HYNIX_64M", ""},
                      LabelCase{"HynixEmmcCodeOne", "0x0601", 1, true, "DDR_HYNIX_512M", ""},
                      LabelCase{"UnknownVendor2A", "0x2A04", 1, false, "0x2A04", "DDR Vendor Id 0x2a don't exist.\n"},
                      LabelCase{"Empty", "", 1, true, "", ""},
                      LabelCase{"UnknownVendor", "0xEE04", 0, false, "0xEE04", "DDR Vendor Id 0xee don't exist.\n"}),
    [](const ::testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });
// The halves of both labels are the same bytes when the host's numbers use a decimal comma.
TEST(VariantLabels, HalvesIgnoreACommaLocale)
{
    // A later setlocale may overwrite the returned string, so the name is copied before the search
    // starts.
    const std::string strBefore = std::setlocale(LC_ALL, nullptr);
    const char* pszComma = nullptr;
    for (const char* pszName : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"})
        if ((pszComma = std::setlocale(LC_ALL, pszName)) != nullptr)
            break;
    // None installed: one made from the C library's locale sources into a folder of the test's own.
    test_support::ScratchFolder locales("locales");
    if (pszComma == nullptr && access("/usr/share/i18n/locales/de_DE", R_OK) == 0 &&
        RunArgv({"localedef", "-i", "de_DE", "-f", "UTF-8", locales.Path() + "/de_DE.UTF-8"}, true).exitCode == 0)
    {
        // The C library looks in LOCPATH for compiled locales, so it has to be set before the next
        // setlocale.
        setenv("LOCPATH", locales.Path().c_str(), 1);
        pszComma = std::setlocale(LC_ALL, "de_DE.UTF-8");
    }
    if (pszComma == nullptr)
    {
        unsetenv("LOCPATH");
        GTEST_SKIP() << "no comma locale installed, and none could be made (Debian's locales)";
    }
    char szNumber[16];
    std::snprintf(szNumber, sizeof szNumber, "%.1f", 1.5);
    ASSERT_STREQ(szNumber, "1,5") << pszComma << " takes no decimal comma";
    g_Engine.m_nFlashType = 1;
    std::string strDdr = "0x0303";
    // 0x1E0000000 is 8053063680, or 7.5 times 2^30, so this label carries a fraction just as 1.5G
    // does.
    std::string strEmmc = "0x1E0000000";
    const bool bDdr = g_Engine.GetDdrVariantName(strDdr);
    const bool bEmmc = g_Engine.GetEmmcSizeName(strEmmc);
    // Both results are already held in variables, so the locale, LOCPATH and flash type are put
    // back before the checks below.
    std::setlocale(LC_ALL, strBefore.c_str());
    unsetenv("LOCPATH");
    g_Engine.m_nFlashType = 0;
    EXPECT_TRUE(bDdr && bEmmc);
    EXPECT_EQ(strDdr, "DDR_ELPIDA_1.5G");
    EXPECT_EQ(strEmmc, "Emmc_7.5GB");
}
}  // namespace
