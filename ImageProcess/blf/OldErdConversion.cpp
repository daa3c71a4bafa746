// Old-layout extended reserved-data blocks to the new-layout [Extended_Reserved_Data] section.
#include <cerrno>
#include <fstream>
#include <ostream>

#include "BlfParser.h"
#include "BlfTextLines.h"
#include "ProgramOutput.h"

namespace
{

// Rewrites the old extended reserved-data section of a BLF in the new layout.
// ConvertOldExtendedReservedData reads line by line through NextOldLine, skips ahead to the
// section title, then alternates between looking for a block's start text and looking for that
// block's end text, using the table of old and new names. The converted lines gather in one
// string, which goes to the output stream in a single write after the input is closed.
struct OldErdBlock
{
    const char* szOldName;  // start text
    const char* szOldEnd;   // end text
    // Opens the new block as it stands and closes it with "End_" in front: "DDR Timing" becomes
    // DDR_Timing, and its end text End_DDR_Timing.
    const char* szNewName;
};

// Tried in this order: a name that contains another comes before it.
const OldErdBlock kOldErdBlocks[] = {
    {"Clock Enable", "End Clock Enable", "Clock_Enable"},
    {"DDR Geometry", "End DDR Geometry", "DDR_Geometry"},
    {"DDR Timing", "End DDR Timing", "DDR_Timing"},
    {"DDR Custom", "End DDR Custom", "DDR_Custom"},
    {"Frequency", "End Frequency", "Frequency"},
    {"Voltages", "End Voltages", "Voltages"},
    {"Configure Memory Control", "End Configure Memory Control", "Configure_Memory_Control"},
    {"Trust_Zone_Regid", "End Trust_Zone_Regid", "Trust_Zone_Regid"},
    {"Trust_Zone", "End Trust_Zone", "Trust_Zone"},
    {"OpDiv", "End OpDiv", "OpDiv"},
    {"OpMode", "End OpMode", "OpMode"},
    {"GpioSet", "End GpioSet", "GpioSet"},
    {"Usb Vendor Request", "End Usb Vendor Request", "Usb_Vendor_Request"},
    {"Usb", "End Usb", "Usb"},
    {"Uart", "End Uart", "Uart"},
    {"AutoBind", "End AutoBind", "AutoBind"},
    {"Resume DDR", "End Resume DDR", "Resume_DDR"},
    {"Resume", "End Resume", "Resume"},
    {"Xfer", "End Xfer", "Xfer"},
    {"Escape Sequence", "End Escape Sequence", "Escape_Sequence"},
    {"Core Reset", "End Core Reset", "Core_Reset"},
    {"BBMT", "End BBMT", "BBMT"},
    {"Consumer ID", "End Consumer ID", "Consumer_ID"},
    {"DDR Initialization", "End DDR Initialization", "DDR_Initialization"},
    {"TZ Initialization", "End TZ Initialization", "TZ_Initialization"},
    {"TZ Operations", "End TZ Operations", "TZ_Operations"},
};

const OldErdBlock* FindOldErdBlock(const std::string& strLine)
{
    // The first hit wins, wherever the name stands in the line. A line with "Usb Vendor Request"
    // also contains "Usb", so with the two rows swapped it would open the wrong block.
    for (const OldErdBlock& block : kOldErdBlocks)
        if (strLine.find(block.szOldName) != std::string::npos)
            return &block;
    return nullptr;
}

// Next line of the old BLF; false at the end of the input and at a line over the reader's limit,
// which is reported.
bool NextOldLine(std::istream& in, std::string& strLine, const std::string& strFile)
{
    bool bTooLong = false;
    CTimLib::ReadLine(in, strLine, bTooLong);
    if (bTooLong)
    {
        PrintError("Line longer than %zu characters in %s; reading stops there\n", CTimLib::MAX_LINE_LENGTH,
                   strFile.c_str());
        return false;
    }
    // An empty string counts as the end of the input, so both reading loops stop at the first one.
    return !strLine.empty();
}

}  // namespace

void CBlfParser::ReplaceCharWithEquals(std::string& strText, size_t nPos)
{
    // A position at or past the end, npos included, leaves the text as it was.
    if (nPos < strText.size())
        strText.replace(nPos, 1, " = ");
}

bool CBlfParser::ConvertOldExtendedReservedData(const std::string& strOldBlf, std::ostream& out)
{
    PrintLog("Parsing ExtendedReservedData\n");
    std::string strText;
    std::ifstream in(strOldBlf.c_str());
    if (!in.is_open())
    {
        // Saved before anything is printed, because the print calls may overwrite errno.
        const int nError = errno;
        PrintError("\nOpen blf file failed\n");
        PrintFileCause(strOldBlf, nError);
        return false;
    }

    std::string strLine;
    bool bSection = false;
    while (NextOldLine(in, strLine, strOldBlf))
    {
        if (strLine.find("Extended Reserved Data") != std::string::npos)
        {
            bSection = true;
            break;
        }
    }
    if (bSection)
    {
        AppendLineF(strText, "%s\n", "[Extended_Reserved_Data]");
        // Null between blocks; otherwise the block whose end text is awaited. While it is set,
        // neither the section end nor another block's start is looked for.
        const OldErdBlock* pBlock = nullptr;
        while (NextOldLine(in, strLine, strOldBlf))
        {
            if (pBlock == nullptr)
            {
                // Tested before the block names, and only between blocks; nothing after this line
                // is converted.
                if (strLine.find("End Extended Reserved Data") != std::string::npos)
                {
                    AppendLineF(strText, "%s\n", "End_Extended_Reserved_Data");
                    break;
                }
                pBlock = FindOldErdBlock(strLine);
                if (pBlock != nullptr)
                    AppendLineF(strText, "%s\n", pBlock->szNewName);
                continue;
            }
            if (strLine.find(pBlock->szOldEnd) != std::string::npos)
            {
                AppendLineF(strText, "End_%s\n", pBlock->szNewName);
                pBlock = nullptr;
                continue;
            }
            // Only the last colon is replaced: "Mode: 3" becomes "Mode =  3", the old space
            // staying after the new one. Lines of a block without a colon are dropped.
            const size_t nColon = strLine.rfind(':');
            if (nColon == std::string::npos)
                continue;
            ReplaceCharWithEquals(strLine, nColon);
            AppendLineF(strText, "%s\n", strLine.c_str());
        }
    }
    in.close();

    const bool bWritten = WriteBlfText(out, strText);
    if (!bWritten)
    {
        PrintError("Write extended reserved data failed\n");
        return false;
    }
    PrintLog("complete to parse ExtendedReservedData\n");
    return true;
}
