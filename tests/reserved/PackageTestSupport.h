// Reading and writing one package block in the tests of the package classes.
#ifndef PACKAGETESTSUPPORT_H
#define PACKAGETESTSUPPORT_H

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "ErdBase.h"

// Reads a block as the extended reserved data does: its first line opens it, the package reads the rest.
inline bool ReadBlock(CErdBase& package, std::istringstream& in)
{
    std::string first;
    CTimLib::ReadLine(in, first);
    return package.ParseBlf(in, first);
}

inline bool ReadBlock(CErdBase& package, const std::string& text)
{
    std::istringstream in(text);
    return ReadBlock(package, in);
}

// The package's BLF text; writing must succeed.
inline std::string Written(CErdBase& package, bool enableValues = false)
{
    std::ostringstream out;
    EXPECT_TRUE(package.WriteBlf(out, enableValues));
    return out.str();
}

#endif // PACKAGETESTSUPPORT_H
