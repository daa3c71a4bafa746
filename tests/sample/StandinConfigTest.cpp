// The stand-in's ZORVO_STANDIN reader: what each setting sets, and what it refuses.

#include "StandinConfig.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/CaseNames.h"

namespace
{
// One setting text and the whole configuration it must give. Expected holds the untouched fields
// too, so a setting that spills into another field shows up as a failure. A null Text stands for a
// variable that is not set.
struct GoodCase
{
    const char* Name;
    const char* Text;
    StandinConfig Expected;
};
std::string NameOf(const GoodCase& c) { return c.Name; }
// GoogleTest finds this overload by the argument's type and uses it in failure messages; without
// it the case would be printed as raw bytes.
void PrintTo(const GoodCase& c, std::ostream* os) { *os << c.Name; }

// Starts from the defaults and lets the case change just the fields its text names, so a changed
// default needs no edit in the table. The parameter is a plain function pointer, so the lambdas
// passed in cannot capture anything.
StandinConfig With(void (*pfnEdit)(StandinConfig&))
{
    StandinConfig config;
    pfnEdit(config);
    return config;
}

const GoodCase kGoodCases[] = {
    {"unset gives the defaults", nullptr, StandinConfig()},
    {"empty and blank settings are skipped", " ; ;", StandinConfig()},
    {"every setting", "devices=3;pace=0;step=10;hold=50;bad=3/100;images=40;init=0;terminate=0,0,1",
     With(
         [](StandinConfig& c)
         {
             c.Devices = 3;
             c.PaceMs = 0;
             c.PercentStep = 10;
             c.HoldPercent = 50;
             // The single setting "bad=3/100" fills both block fields, the count before the slash
             // and the total after it.
             c.BadBlocks = 3;
             c.TotalBlocks = 100;
             // More images than the 32 pairs a report can hold are accepted here and kept as
             // given.
             c.ImageNum = 40;
             c.InitResult = 0;
             c.TerminateResults = {0, 0, 1};
         })},
    {"blanks around names and values", "  devices = 2 ; bad = 2 / 100 ; terminate = 0 , 7 ",
     With(
         [](StandinConfig& c)
         {
             c.Devices = 2;
             c.BadBlocks = 2;
             c.TotalBlocks = 100;
             c.TerminateResults = {0, 7};
         })},
    {"range ends", "devices=64;pace=10000;step=100;hold=0;images=4294967295;init=-1",
     With(
         [](StandinConfig& c)
         {
             // These values are still accepted. The refused table holds the next step for some of
             // them: devices=65 and images=4294967296.
             c.Devices = 64;
             c.PaceMs = 10000;
             c.PercentStep = 100;
             // Zero is a real hold point, not a way to switch holding off.
             c.HoldPercent = 0;
             c.ImageNum = 4294967295u;
             c.InitResult = -1;
         })},
};

class StandinConfigGood : public ::testing::TestWithParam<GoodCase>
{
};

TEST_P(StandinConfigGood, SetsTheFields)
{
    const GoodCase& c = GetParam();
    StandinConfig config;
    config.Devices = 99;  // a stale value must not survive
    std::string strError;
    // A refusal ends the test here, since comparing the fields after a failed parse would say
    // nothing.
    ASSERT_TRUE(ParseStandinConfig(c.Text, config, strError)) << strError;
    // The fields are compared one by one so that a failure names the field. A field added to
    // StandinConfig needs its own line here, or the table will not check it.
    EXPECT_EQ(config.Devices, c.Expected.Devices);
    EXPECT_EQ(config.PaceMs, c.Expected.PaceMs);
    EXPECT_EQ(config.PercentStep, c.Expected.PercentStep);
    EXPECT_EQ(config.HoldPercent, c.Expected.HoldPercent);
    EXPECT_EQ(config.BadBlocks, c.Expected.BadBlocks);
    EXPECT_EQ(config.TotalBlocks, c.Expected.TotalBlocks);
    EXPECT_EQ(config.ImageNum, c.Expected.ImageNum);
    EXPECT_EQ(config.InitResult, c.Expected.InitResult);
    EXPECT_EQ(config.TerminateResults, c.Expected.TerminateResults);
}

INSTANTIATE_TEST_SUITE_P(Cases, StandinConfigGood, ::testing::ValuesIn(kGoodCases), test_support::CaseNamer());

// A text that must be refused, with the exact error. Error is compared in full, so a change of
// wording in the parser has to be made here too.
struct BadCase
{
    const char* Name;
    const char* Text;
    const char* Error;
};
std::string NameOf(const BadCase& c) { return c.Name; }
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.Name; }

// The errors quote the setting as written, value included, except for a repeated one, which is
// quoted by name alone. A name without an equals sign counts as unknown, while a known name with
// an empty value counts as a bad value. Numbers must be decimal and used up to the last character,
// so "5ms" and "0x10" both fail.
const BadCase kBadCases[] = {
    {"unknown name", "device=2", "unknown setting \"device=2\""},
    {"no equals sign", "devices", "unknown setting \"devices\""},
    {"given twice", "pace=1;pace=2", "setting \"pace\" given twice"},
    {"no devices", "devices=0", "bad value in \"devices=0\""},
    {"too many devices", "devices=65", "bad value in \"devices=65\""},
    {"step zero would never reach 100", "step=0", "bad value in \"step=0\""},
    {"hold over 100", "hold=101", "bad value in \"hold=101\""},
    {"trailing characters", "pace=5ms", "bad value in \"pace=5ms\""},
    {"hexadecimal", "images=0x10", "bad value in \"images=0x10\""},
    {"empty value", "init=", "bad value in \"init=\""},
    {"bad without total", "bad=3", "bad value in \"bad=3\""},
    {"negative bad blocks", "bad=-1/100", "bad value in \"bad=-1/100\""},
    {"images over 32 bits", "images=4294967296", "bad value in \"images=4294967296\""},
    {"init over int", "init=2147483648", "bad value in \"init=2147483648\""},
    {"empty item in the list", "terminate=0,,1", "bad value in \"terminate=0,,1\""},
    {"sign inside a number", "pace=1-2", "bad value in \"pace=1-2\""},
};

class StandinConfigBad : public ::testing::TestWithParam<BadCase>
{
};

TEST_P(StandinConfigBad, IsRefusedNamingTheSetting)
{
    StandinConfig config;
    std::string strError;
    // What config holds after a refusal is not checked, so callers should not rely on it.
    EXPECT_FALSE(ParseStandinConfig(GetParam().Text, config, strError));
    EXPECT_EQ(strError, GetParam().Error);
}

INSTANTIATE_TEST_SUITE_P(Cases, StandinConfigBad, ::testing::ValuesIn(kBadCases), test_support::CaseNamer());
}  // namespace
