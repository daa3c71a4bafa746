#ifndef TEST_SUPPORT_CASE_NAMES_H
#define TEST_SUPPORT_CASE_NAMES_H

// Names of the cases of parameterized suites. A case type gives its text by a function NameOf(case)
// beside the type (found by argument lookup) and a PrintTo that prints it; CaseNamer makes the test
// name from the same text, so ctest and every failure message name the case instead of dumping bytes.

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace test_support
{
// A test name from a case text: letters and digits kept, every other character '_'.
inline std::string CaseName(std::string strText)
{
    for (char& ch : strText)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return strText;
}

// The name generator for INSTANTIATE_TEST_SUITE_P.
struct CaseNamer
{
    template <class T>
    std::string operator()(const ::testing::TestParamInfo<T>& info) const
    {
        return CaseName(NameOf(info.param));
    }
};
}  // namespace test_support

#endif  // TEST_SUPPORT_CASE_NAMES_H
