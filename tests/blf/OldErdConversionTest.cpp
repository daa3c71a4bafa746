// Old-layout extended reserved-data blocks to the new-layout section.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "BlfParser.h"
#include "BlfTempFolder.h"

namespace
{

// One row of the conversion table. szName goes into the failure messages, as all rows run through
// the same loop.
struct ErdCase
{
    const char* szName;
    std::string strOld;       // the old BLF
    std::string strExpected;  // what is written
};

// The frame that the converter puts around its output. The two halves are separate strings because
// one can appear without the other: the row with the missing end text expects kBegin and no kEnd.
const std::string kBegin = "[Extended_Reserved_Data]\n";
const std::string kEnd = "End_Extended_Reserved_Data\n";

// Feeds whole old files to the converter and compares the written text exactly, so a changed
// blank, a lost line or another block order fails the row.
TEST(OldExtendedReservedData, LineTable)
{
    // Blanks in block names become underscores, and one colon of a field line becomes " = ". "I2C:
    // 0x2" therefore ends up with two blanks after the equals sign, one from the separator and one
    // from the input. In the row without the block's end text, "End Extended Reserved Data" is
    // read inside Voltages and dropped because it has no colon, while LATE:0x6 after it still
    // becomes a field; neither End_Voltages nor the section end is written.
    const ErdCase cases[] = {
        {"no section", "[TIM Configuration]\nTrusted = 0\nClock Enable\nA:1\nEnd Clock Enable\n", ""},
        {"block with fields; blank after the colon stays; lines without a colon dropped",
         "x\nExtended Reserved Data\nClock Enable\nMCU:0x1\nI2C: 0x2\nno colon here\nEnd Clock Enable\n"
         "End Extended Reserved Data\n",
         kBegin + "Clock_Enable\nMCU = 0x1\nI2C =  0x2\nEnd_Clock_Enable\n" + kEnd},
        {"only the last colon becomes the separator",
         "Extended Reserved Data\nGpioSet\nPIN:A:0x3\nEnd GpioSet\nEnd Extended Reserved Data\n",
         kBegin + "GpioSet\nPIN:A = 0x3\nEnd_GpioSet\n" + kEnd},
        {"block lines with a trailing colon, as the readable writer makes them",
         "Extended Reserved Data\nDDR Geometry:\nROWS:0xE\nEnd DDR Geometry:\nEnd Extended Reserved Data\n",
         kBegin + "DDR_Geometry\nROWS = 0xE\nEnd_DDR_Geometry\n" + kEnd},
        {"longer names are tried first",
         "Extended Reserved Data\nUsb Vendor Request\nA:1\nEnd Usb Vendor Request\nTrust_Zone_Regid\nB:2\n"
         "End Trust_Zone_Regid\nResume DDR\nC:3\nEnd Resume DDR\nUsb\nD:4\nEnd Usb\nEnd Extended Reserved Data\n",
         kBegin +
             "Usb_Vendor_Request\nA = 1\nEnd_Usb_Vendor_Request\nTrust_Zone_Regid\nB = 2\n"
             "End_Trust_Zone_Regid\nResume_DDR\nC = 3\nEnd_Resume_DDR\nUsb\nD = 4\nEnd_Usb\n" +
             kEnd},
        {"a name with blanks in place of underscores opens no block",
         "Extended Reserved Data\nTrust Zone\nA:1\nEnd Trust Zone\nEnd Extended Reserved Data\n", kBegin + kEnd},
        {"missing end text: later colon lines are fields, the section end is not seen",
         "Extended Reserved Data\nVoltages\nV1:0x5\nEnd Extended Reserved Data\nLATE:0x6\n",
         kBegin + "Voltages\nV1 = 0x5\nLATE = 0x6\n"},
        {"inside a block another block's end text is a field line only with a colon",
         "Extended Reserved Data\nOpDiv\nEnd OpMode\nEnd OpMode:1\nEnd OpDiv\nEnd Extended Reserved Data\n",
         kBegin + "OpDiv\nEnd OpMode = 1\nEnd_OpDiv\n" + kEnd},
        {"lines after the section end are never examined",
         "Extended Reserved Data\nEnd Extended Reserved Data\nClock Enable\nA:1\nEnd Clock Enable\n", kBegin + kEnd},
        {"every block of the table",
         "Extended Reserved Data\n"
         "Frequency\nEnd Frequency\nConfigure Memory Control\nEnd Configure Memory Control\n"
         "Trust_Zone\nEnd Trust_Zone\nOpMode\nEnd OpMode\nUart\nEnd Uart\nAutoBind\nEnd AutoBind\n"
         "Resume\nEnd Resume\nXfer\nEnd Xfer\nEscape Sequence\nEnd Escape Sequence\nCore Reset\nEnd Core Reset\n"
         "BBMT\nEnd BBMT\nConsumer ID\nEnd Consumer ID\nDDR Initialization\nEnd DDR Initialization\n"
         "TZ Initialization\nEnd TZ Initialization\nTZ Operations\nEnd TZ Operations\nDDR Timing\nEnd DDR Timing\n"
         "DDR Custom\nEnd DDR Custom\nEnd Extended Reserved Data\n",
         kBegin +
             "Frequency\nEnd_Frequency\nConfigure_Memory_Control\nEnd_Configure_Memory_Control\n"
             "Trust_Zone\nEnd_Trust_Zone\nOpMode\nEnd_OpMode\nUart\nEnd_Uart\nAutoBind\nEnd_AutoBind\n"
             "Resume\nEnd_Resume\nXfer\nEnd_Xfer\nEscape_Sequence\nEnd_Escape_Sequence\nCore_Reset\n"
             "End_Core_Reset\nBBMT\nEnd_BBMT\nConsumer_ID\nEnd_Consumer_ID\nDDR_Initialization\n"
             "End_DDR_Initialization\nTZ_Initialization\nEnd_TZ_Initialization\nTZ_Operations\n"
             "End_TZ_Operations\nDDR_Timing\nEnd_DDR_Timing\nDDR_Custom\nEnd_DDR_Custom\n" +
             kEnd},
    };
    for (const ErdCase& c : cases)
    {
        BlfTempFolder folder;
        const std::string strBlf = folder.Write("old.blf", c.strOld);
        std::ostringstream out;
        // googletest allows one stdout capture at a time, so each one started here must be fetched
        // before the next row begins.
        testing::internal::CaptureStdout();
        // The result is kept and checked after the capture has ended, so that no assertion runs
        // while stdout is redirected.
        const bool bResult = CBlfParser::ConvertOldExtendedReservedData(strBlf, out);
        const std::string strOutput = testing::internal::GetCapturedStdout();
        // True is expected for every row, also where the section is absent or never closed.
        EXPECT_TRUE(bResult) << c.szName;
        EXPECT_EQ(out.str(), c.strExpected) << c.szName;
        // Both progress lines appear whatever the file holds, even when nothing is written to the
        // stream.
        EXPECT_EQ(strOutput, "Parsing ExtendedReservedData\ncomplete to parse ExtendedReservedData\n") << c.szName;
    }
}

TEST(OldExtendedReservedData, UnreadableFileWritesNothing)
{
    std::ostringstream out;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CBlfParser::ConvertOldExtendedReservedData("/nonexistent/old.blf", out));
    // The start line comes out before the file is opened, and the completion line must not follow.
    // The last line carries the system's error text, so the path has to be one that does not
    // exist.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Parsing ExtendedReservedData\n\nOpen blf file failed\n"
                                                      "/nonexistent/old.blf: No such file or directory\n");
    EXPECT_EQ(out.str(), "");
}

TEST(OldExtendedReservedData, ReplaceCharWithEquals)
{
    std::string strText = "A:B:C";
    // Index 3 is the second colon of "A:B:C". One character gives way to three, so the text grows
    // from 5 to 7 characters and the first colon stays.
    CBlfParser::ReplaceCharWithEquals(strText, 3);
    EXPECT_EQ(strText, "A:B = C");
    CBlfParser::ReplaceCharWithEquals(strText, 99);  // past the end: unchanged
    EXPECT_EQ(strText, "A:B = C");
}

}  // namespace
