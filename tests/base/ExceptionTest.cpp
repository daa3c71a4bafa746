/*
 * Checks that the engine's exception carries its text unchanged, cuts formatted text at 1023
 * characters, and stays outside the std::exception family. The last property is checked twice, at
 * compile time by the assertion below and at run time by a throw through nested handlers. Copies
 * must own their text, since an exception object may be copied while it is thrown.
 */
#include "ZUVQEXexception.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>

static_assert(!std::is_base_of<std::exception, CZUVQEXexception>::value,
              "handlers of standard exceptions must not catch the engine's exception");

TEST(ZUVQEXexception, CarriesItsMessage)
{
    const std::string sLong(1023, 'm');
    for (const std::string& sMessage : {std::string(), std::string("Open file a.bin failed"), sLong})
    {
        try
        {
            throw CZUVQEXexception(sMessage.c_str());
        }
        catch (const CZUVQEXexception& e)
        {
            EXPECT_EQ(e.GetMessage(), sMessage);
        }
    }
}

TEST(ZUVQEXexception, FormattedMessagesKeepAtMost1023Characters)
{
    const std::string s1023(1023, 'a');
    EXPECT_EQ(CZUVQEXexception::Format("%s", s1023.c_str()).GetMessage(), s1023);
    const std::string s2000(2000, 'b');
    // The first 1023 of the 2000 characters stay and the rest is dropped without an error.
    EXPECT_EQ(CZUVQEXexception::Format("%s", s2000.c_str()).GetMessage(), std::string(1023, 'b'));
    EXPECT_EQ(CZUVQEXexception::Format("Image %s at 0x%08X", "TIMH", 0x1000u).GetMessage(),
              "Image TIMH at 0x00001000");
}

TEST(ZUVQEXexception, PassesHandlersOfStandardExceptions)
{
    bool bCaughtOurs = false;
    try
    {
        try
        {
            throw CZUVQEXexception("deep failure");
        }
        catch (const std::exception&)
        {
            // FAIL also returns from the test, so a wrong match here never reaches the outer
            // handler.
            FAIL() << "caught as a standard exception";
        }
    }
    catch (const CZUVQEXexception& e)
    {
        bCaughtOurs = e.GetMessage() == "deep failure";
    }
    EXPECT_TRUE(bCaughtOurs);
}

TEST(ZUVQEXexception, CopiesAreIndependent)
{
    CZUVQEXexception a("first");
    CZUVQEXexception b(a);
    // Starts with another text, so the assignment has to replace something.
    CZUVQEXexception c("other");
    c = a;
    EXPECT_EQ(b.GetMessage(), "first");
    EXPECT_EQ(c.GetMessage(), "first");
    // A null message is accepted and reads as empty text.
    EXPECT_EQ(CZUVQEXexception(static_cast<const char*>(nullptr)).GetMessage(), "");
}
