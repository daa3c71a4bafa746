// Line reading shared by the package block readers.
#ifndef PACKAGELINEREADER_H
#define PACKAGELINEREADER_H

#include <cstdio>
#include <istream>
#include <string>

#include "ProgramOutput.h"
#include "TimLib.h"

enum class PackageLine
{
    LINE,     // a line was read
    END,      // input ended (or the stream was no longer good); no line
    TOO_LONG  // a line too long to read; a message naming the block was printed
};

// Next non-blank trimmed line of a block. A line too long to read is reported, never taken for
// the end of input: what follows it would otherwise be lost without a word.
inline PackageLine ReadPackageLine(std::istream& in, std::string& sLine, const std::string& sBlock)
{
    if (!in.good())
        return PackageLine::END;
    sLine.clear();
    bool bTooLong = false;
    CTimLib::ReadLine(in, sLine, bTooLong);
    if (bTooLong)
    {
        PrintError("Error: a line of the %s block is longer than %u characters: %.40s...\n", sBlock.c_str(),
                    static_cast<unsigned>(CTimLib::MAX_LINE_LENGTH), sLine.c_str());
        return PackageLine::TOO_LONG;
    }
    if (in.fail() || in.bad() || sLine.empty())
        return PackageLine::END;
    return PackageLine::LINE;
}

inline bool LineContains(const std::string& sLine, const char* pszText)
{
    return sLine.find(pszText) != std::string::npos;
}

inline bool LineContains(const std::string& sLine, const std::string& sText)
{
    return sLine.find(sText) != std::string::npos;
}

// Reads the lines of a block up to the first one holding sEnd and hands each other line to onLine,
// which returns false to fail the block. The end of input ends the block with what was read; a line
// too long to read fails it (reported under sBlock).
template <class OnLine>
bool ReadBlockLines(std::istream& in, std::string& sLine, const std::string& sBlock, const std::string& sEnd,
                    OnLine onLine)
{
    for (;;)
    {
        PackageLine got = ReadPackageLine(in, sLine, sBlock);
        if (got == PackageLine::TOO_LONG)
            return false;
        if (got == PackageLine::END)
            return true;
        if (LineContains(sLine, sEnd))
            return true;
        if (!onLine(static_cast<const std::string&>(sLine)))
            return false;
    }
}

// Names the block whose nested operations or script failed, with its PID once one was read.
inline void ReportInvalidBlock(const char* pszBlock, const char* pszPidField, const std::string& sPid)
{
    if (sPid.empty())
        PrintError("Error: %s block is not valid\n", pszBlock);
    else
        PrintError("Error: %s block with %s = %s is not valid\n", pszBlock, pszPidField, sPid.c_str());
}

#endif // PACKAGELINEREADER_H
