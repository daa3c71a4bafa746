// The [Reserved_Data] section: blocks into binary reserved packages, with the BBCS/CRCS
// flags, CITA padding and the HTFX hot-fix patch.
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BlfParser.h"
#include "BlfTempFolder.h"
#include "ReservedPackageData.h"
#include "ZUVQEXexception.h"

namespace
{

// Checks how CBlfParser turns the [Reserved_Data] text of a BLF into binary packages, flags and
// patch bytes. Parse writes the given text into a temporary folder, points the parser at that file
// and runs ParseReservedData with standard output captured. The tests then read the results from
// the parser's TIM descriptor through Packages and Package, and the printed text from m_strOutput.
// Googletest builds a new fixture for each TEST_F, so parser state carries over only inside a test
// that parses more than once, and such tests call ResetParser in between. The last test needs no
// fixture and queries a single key through ParseReservedDataSection.
class LegacyReservedDataTest : public ::testing::Test
{
protected:
    // Parses the text as the BLF; the captured output goes to m_strOutput.
    bool Parse(const std::string& strText, const std::string& strName = "test.blf")
    {
        m_parser.m_szBlfPath = m_folder.Write(strName, strText);
        m_parser.m_szBaseBlfPath = m_parser.m_szBlfPath;
        testing::internal::CaptureStdout();
        bool bResult = false;
        // Googletest allows one stdout capture at a time, so the capture has to end on the
        // throwing path too. Without the catch, a test that expects an exception would leave it
        // open and the next CaptureStdout would abort the run. The text printed before the throw
        // stays available in m_strOutput.
        try
        {
            bResult = m_parser.ParseReservedData();
        }
        catch (...)
        {
            m_strOutput = testing::internal::GetCapturedStdout();
            throw;
        }
        m_strOutput = testing::internal::GetCapturedStdout();
        return bResult;
    }

    t_ReservedDataList& Packages() { return m_parser.m_TimDescriptor.ReservedDataList(); }
    // There is no range check: n must be below Packages().size(), so assert the size first. The
    // list is walked from its start, and its elements are pointer-like, hence the double
    // dereference.
    CReservedPackageData& Package(size_t n) { return **std::next(Packages().begin(), static_cast<long>(n)); }

    // Copies the words into a vector, so that tests can compare them with a literal list whatever
    // container the package uses. Pairs does the same for the key and value pairs.
    static std::vector<std::string> Words(const CReservedPackageData& package)
    {
        return std::vector<std::string>(package.DataWords().begin(), package.DataWords().end());
    }
    static std::vector<t_stringPair> Pairs(const CReservedPackageData& package)
    {
        return std::vector<t_stringPair>(package.FieldPairs().begin(), package.FieldPairs().end());
    }

    // Declared before the parser and therefore destroyed after it, so the folder outlives the
    // parser that reads from it.
    BlfTempFolder m_folder;
    CBlfParser m_parser;
    std::string m_strOutput;
};

TEST_F(LegacyReservedDataTest, NoSectionGivesNoPackage)
{
    // The AUTOBIND block here lies under another section header, so it must be ignored even though
    // its name is a known one. Finding no reserved section still counts as success.
    EXPECT_TRUE(Parse("[TIM_Configuration]\nProcessor_Type = QZ3410\nAUTOBIND\n1=2\nEnd_AUTOBIND\n"));
    EXPECT_TRUE(Packages().empty());
    EXPECT_EQ(m_strOutput, "Parsing Reserved data.....\ncomplete to parsing reserved data\n");
}

TEST_F(LegacyReservedDataTest, BlockWithCommentBecomesOnePackage)
{
    ASSERT_TRUE(Parse("[Reserved_Data]\nAUTOBIND\n0x00000001 = 0x00000003 ; clock\nEnd_AUTOBIND\n"
                      "[End_Reserved_Data]\n"));
    ASSERT_EQ(Packages().size(), 1u);
    CReservedPackageData& package = Package(0);
    EXPECT_EQ(package.PackageIdTag(), "0x42494E44");
    EXPECT_EQ(package.PackageIdText(), "AUTOBIND");
    // Blanks in front of the ';' stay part of the value.
    EXPECT_EQ(Words(package), std::vector<std::string>{"0x00000003 "});
    EXPECT_EQ(Pairs(package), (std::vector<t_stringPair>{{"0x00000001", "0x00000003 "}}));
    std::string strComment;
    // FindField hands back the comment behind the ';' in its second argument, not the value of the
    // field.
    EXPECT_TRUE(package.FindField("0x00000001", strComment));
    EXPECT_EQ(strComment, "clock");
    // The size is in bytes and includes the header: id word, size word and one data word make 3 *
    // 4 = 12. The key 0x00000001 is not packed, and the trailing blank in the value does not
    // disturb its conversion to 3.
    EXPECT_EQ(package.PackageSize(), 12u);
    EXPECT_EQ(package.PackedWords(), (std::vector<uint32_t>{0x42494E44, 12, 3}));
}

TEST_F(LegacyReservedDataTest, BlockNamesAreWholeTrimmedLines)
{
    // Names are case-sensitive, so "Autobind" opens nothing and 1=1 is dropped. "AUTOBIND extra"
    // is not a whole-line match, so 2=2 is dropped as well. The indented AUTOBIND does open a
    // block, in which the line starting with ';' and the line without '=' add no data, leaving
    // just "3".
    ASSERT_TRUE(Parse("[Reserved_Data]\n"
                      "Autobind\n1=1\nEnd_Autobind\n"
                      "AUTOBIND extra\n2=2\n"
                      "   AUTOBIND   \n3 = 3\n;4 = 4\nno equals sign\nEnd_AUTOBIND\n"
                      "[End_Reserved_Data]\n"));
    ASSERT_EQ(Packages().size(), 1u);
    EXPECT_EQ(Words(Package(0)), std::vector<std::string>{"3"});
}

TEST_F(LegacyReservedDataTest, SeveralSectionsAreReadInFileOrder)
{
    // The UARTID block under [Other] holds 9. Package 1 must carry the two 0x1 values of the
    // second reserved section instead, which shows that reading stops at the first section's end
    // and resumes at the next header.
    ASSERT_TRUE(Parse("[Reserved_Data]\nGPIOID\n1 = 0x1\n2 = 0xD4019000\n3 = 0x5\nEnd_GPIOID\n"
                      "[End_Reserved_Data]\n"
                      "[Other]\nUARTID\n1 = 9\nEnd_UARTID\n"
                      "[Reserved_Data]\nUARTID\nPort = 0x1\nEnabled = 0x1\nEnd_UARTID\n"
                      "USBID\nPort = 0x2\nEnd_USBID\n[End_Reserved_Data]\n"));
    ASSERT_EQ(Packages().size(), 3u);
    EXPECT_EQ(Package(0).PackageIdText(), "GPIOID");
    EXPECT_EQ(Words(Package(0)), (std::vector<std::string>{"0x1", "0xD4019000", "0x5"}));
    EXPECT_EQ(Package(1).PackageIdTag(), "0x55415254");
    EXPECT_EQ(Words(Package(1)), (std::vector<std::string>{"0x1", "0x1"}));
    // The id has three characters, so they sit in the low bytes and the top byte is zero.
    EXPECT_EQ(Package(2).PackageIdTag(), "0x00555342");
}

TEST_F(LegacyReservedDataTest, EveryBlockNameOpensItsPackage)
{
    // Package ids by their four characters (most significant first), or as numbers where
    // they are not printable.
    const struct
    {
        const char* szBlock;
        // Null when the id is given as a number in nId; otherwise the four characters decide and
        // nId stays 0.
        const char* szChars;
        uint32_t nId;
    } blocks[] = {
        {"ERAS", "ERAS", 0},
        {"AUTOBIND", "BIND", 0},
        {"DDRID", "DDrH", 0},
        {"ESCAPESEQUENCE_V2", "ESv2", 0},
        {"ESCAPE_SEQUENCE", "ESCS", 0},
        {"GPIOID", "GPIO", 0},
        {"CUST", "CUST", 0},
        {"NOFC", "NOFC", 0},
        {"NOKD", "NOKD", 0},
        {"RESUMEBLID", "Resm", 0},
        {"TBR_XFER", "TBRX", 0},
        {"UARTID", "UART", 0},
        {"USBID", nullptr, 0x00555342},
        {"COREID", "CORE", 0},
        {"USB_DEVICE_DESCRIPTOR", nullptr, 0x55534200},
        {"USB_QUALIFIER_DESCRIPTOR", nullptr, 0x55534201},
        {"USB_CONFIG_DESCRIPTOR", nullptr, 0x55534202},
        {"USB_OTHERSPEED_DESCRIPTOR", nullptr, 0x55534203},
        {"USB_INTERFACE_DESCRIPTOR", nullptr, 0x55534204},
        {"USB_LANGUAGE_STRING_DESCRIPTOR", nullptr, 0x55534205},
        {"USB_MANUFACTURER_STRING_DESCRIPTOR", nullptr, 0x55534206},
        {"USB_PRODUCT_STRING_DESCRIPTOR", nullptr, 0x55534207},
        {"USB_SERIAL_STRING_DESCRIPTOR", nullptr, 0x55534208},
        {"USB_INTERFACE_STRING_DESCRIPTOR", nullptr, 0x55534209},
        {"USB_DEFAULT_STRING_DESCRIPTOR", nullptr, 0x5553420A},
        {"USB_ENDPOINT_DESCRIPTOR", nullptr, 0x5553420B},
        {"USB_DEVICE_DESCRIPTOR_1", nullptr, 0x5553420C},
        {"USB_DEVICE_DESCRIPTOR_2", nullptr, 0x5553420D},
        {"USB_DEVICE_DESCRIPTOR_3", nullptr, 0x5553420E},
        {"USB_VENDORREQ", "VREQ", 0},
        {"NOMONITORID", "NOMC", 0},
        {"Clock_Enable", "CLKE", 0},
        {"Configure_Memory_Control", "CMCC", 0},
        {"DDR_Geometry", "DDRG", 0},
        {"DDR_Timing", "DDRT", 0},
        {"DDR_Custom", "DDRC", 0},
        {"Frequency", "FREQ", 0},
        {"OpDiv", "OPDV", 0},
        {"OpMode", "MODE", 0},
        {"Trust_Zone", "TZID", 0},
        {"Trust_Zone_Regid", "TZON", 0},
        {"Voltages", "VOLT", 0},
        {"PROI", "PROI", 0},
        {"FUNC", "FUNC", 0},
        {"TRFU", "TRFU", 0},
        {"OTAI", "OTAI", 0},
        {"DTYP", "DTYP", 0},
        {"FUSE", "FUSE", 0},
        {"LTWS", "LTWS", 0},
        {"DDBS", "DDBS", 0},
        {"DDR_Flash_Mcp_Map", "DFMP", 0},
        {"CITA_CUMIZED_INFO_TRANSFER_TOAP_ID", "CITA", 0},
        {"BBMT", "BBMT", 0},
        {"FGPI", "FGPI", 0},
        {"BBCS", "BBCS", 0},
        {"CRCS", "CRCS", 0},
        {"HTFX", "HTFX", 0},
        {"MFGP", "MFGP", 0},
        {"ODBT", "ODBT", 0},
        {"Rsm3", "Rsm3", 0},
        {"ATRB", "ATRB", 0},
        {"XZOP", "XZOP", 0},
    };
    std::string strText = "[Reserved_Data]\n";
    // One block per table row, in table order, so package n belongs to row n in the check below.
    // Some names are the beginning of others, such as Trust_Zone and Trust_Zone_Regid, so a prefix
    // match would open the wrong package.
    for (const auto& b : blocks)
        strText += std::string(b.szBlock) + "\nv = 0x1\nEnd_" + b.szBlock + "\n";
    strText += "[End_Reserved_Data]\n";
    ASSERT_TRUE(Parse(strText));
    ASSERT_EQ(Packages().size(), std::size(blocks));
    size_t n = 0;
    for (const auto& b : blocks)
    {
        // For a row with characters, each step shifts the id by one byte and appends the next one:
        // "ERAS" gives 0x45, 0x4552, 0x455241 and finally 0x45524153.
        uint32_t nExpected = b.nId;
        if (b.szChars)
            for (int i = 0; i < 4; ++i)
                nExpected = (nExpected << 8) | static_cast<unsigned char>(b.szChars[i]);
        EXPECT_EQ(Package(n).PackageId(), nExpected) << b.szBlock;
        // Stops the test before front() is called on an empty container. Only the first word is
        // compared, because a block may hold more than its single line: the CITA package is
        // padded.
        ASSERT_FALSE(Package(n).DataWords().empty()) << b.szBlock;
        EXPECT_EQ(Package(n).DataWords().front(), "0x1") << b.szBlock;
        ++n;
    }
}

TEST_F(LegacyReservedDataTest, BareEndLineClosesTheSection)
{
    // The system's own writer ends the section with "End_Reserved_Data": the blocks of the
    // extended reserved data after it must not turn into legacy packages.
    ASSERT_TRUE(Parse("[Reserved_Data]\nCUST\n1 = 0x1\nEnd_CUST\nEnd_Reserved_Data\n"
                      "[Extended_Reserved_Data]\nClock_Enable\nMCK5_CLK = 0x1\nEnd_Clock_Enable\n"
                      "DDR_Geometry\nX = 0x2\nEnd_DDR_Geometry\nEnd_Extended_Reserved_Data\n"));
    // Clock_Enable and DDR_Geometry are also valid legacy block names, so a section left open
    // would give three packages here.
    ASSERT_EQ(Packages().size(), 1u);
    EXPECT_EQ(Package(0).PackageIdText(), "CUST");
}

TEST_F(LegacyReservedDataTest, BbcsAndCrcsEnabledFlags)
{
    // The flags are a side effect of reading the blocks. The Enabled lines remain ordinary data as
    // well, so both packages keep their words, including the repeated Enabled of CRCS.
    ASSERT_TRUE(Parse("[Reserved_Data]\nBBCS\nEnabled = 0x1\nBlocks = 0x8\nEnd_BBCS\n"
                      "CRCS\nEnabled = 0x1\nEnabled = 0\nEnd_CRCS\n[End_Reserved_Data]\n"));
    EXPECT_TRUE(m_parser.m_bBbcsEnabled);
    EXPECT_FALSE(m_parser.m_bCrcsEnabled) << "the last Enabled line wins";
    ASSERT_EQ(Packages().size(), 2u);
    EXPECT_EQ(Words(Package(0)), (std::vector<std::string>{"0x1", "0x8"}));
    EXPECT_EQ(Words(Package(1)), (std::vector<std::string>{"0x1", "0"}));
}

TEST_F(LegacyReservedDataTest, CitaBlockIsPaddedTo65Pairs)
{
    // The cases surround the limit: empty, partly filled, one short, exactly full and above it.
    // Padding only fills up to 65 pairs; a longer block keeps all 70 and is not cut.
    const struct
    {
        int nLines;
        size_t nPairs;
    } cases[] = {{0, 65}, {3, 65}, {64, 65}, {65, 65}, {70, 70}};
    for (const auto& c : cases)
    {
        std::string strText = "[Reserved_Data]\nCITA_CUMIZED_INFO_TRANSFER_TOAP_ID\n";
        for (int i = 0; i < c.nLines; ++i)
            strText += "k" + std::to_string(i) + " = 0x" + std::to_string(i + 1) + "\n";
        strText += "End_CITA_CUMIZED_INFO_TRANSFER_TOAP_ID\n[End_Reserved_Data]\n";
        // Starts each case from a reset parser, so that the single package expected below is the
        // one from this case.
        m_parser.ResetParser();
        ASSERT_TRUE(Parse(strText));
        ASSERT_EQ(Packages().size(), 1u);
        const CReservedPackageData& package = Package(0);
        EXPECT_EQ(package.PackageIdTag(), "0x43495441");
        const std::vector<t_stringPair> pairs = Pairs(package);
        ASSERT_EQ(pairs.size(), c.nPairs) << c.nLines << " lines";
        EXPECT_EQ(package.DataWords().size(), c.nPairs);
        for (size_t i = 0; i < pairs.size(); ++i)
        {
            // The block's own pairs come first, in line order, and zero pairs follow. With 3
            // lines, indexes 0 to 2 hold k0 to k2 and indexes 3 to 64 are padding; with 65 or 70
            // lines the else branch is not reached.
            if (static_cast<int>(i) < c.nLines)
            {
                EXPECT_EQ(pairs[i].first, "k" + std::to_string(i));
            }
            else
            {
                EXPECT_EQ(pairs[i], t_stringPair("0x00000000", "0x00000000")) << i;
            }
        }
    }
}

TEST_F(LegacyReservedDataTest, CitaBlockCutByEndOfFileIsPaddedToo)
{
    // Neither the block nor the section is closed. The end of the file has to finish the package
    // like an End line would, here adding 64 zero pairs to the one that was read.
    ASSERT_TRUE(Parse("[Reserved_Data]\nCITA_CUMIZED_INFO_TRANSFER_TOAP_ID\na = 1\n"));
    ASSERT_EQ(Packages().size(), 1u);
    EXPECT_EQ(Package(0).FieldPairs().size(), 65u);
}

TEST_F(LegacyReservedDataTest, HotfixPatchIsLoadedAndLinesRewritten)
{
    const std::string strPatch("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A", 10);
    m_folder.Write("patch.bin", strPatch);
    // Stale bytes of an earlier patch must not survive past the new one.
    std::vector<unsigned char> stale(64, 0xEE);
    // Fills the start of the patch buffer with 0xEE. The new patch has 10 bytes but a length of
    // 12, so bytes 10 and 11 would still show 0xEE if the parser only raised the length without
    // clearing the padding.
    m_parser.m_TimDescriptor.SetPatchData(stale.data(), 64);
    m_parser.m_TimDescriptor.SetPatchDataLength(0);

    ASSERT_TRUE(Parse("[Reserved_Data]\nHTFX\nHTFX_PATH = patch.bin\nPatch_Size = 0\nEnd_HTFX\n"
                      "[End_Reserved_Data]\n"));
    const CTimDescriptor& tim = m_parser.m_TimDescriptor;
    // The length is rounded up to a multiple of 4: 10 bytes become 12.
    ASSERT_EQ(tim.PatchDataLength(), 12u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tim.PatchData()), 10), strPatch);
    EXPECT_EQ(tim.PatchData()[10], 0);
    EXPECT_EQ(tim.PatchData()[11], 0);

    ASSERT_EQ(Packages().size(), 1u);
    // Both sides are made canonical before comparing, since the temporary folder may be reached
    // through a symbolic link.
    const std::string strAbsolute = std::filesystem::canonical(m_folder.Path()).string() + "/patch.bin";
    const std::vector<t_stringPair> pairs = Pairs(Package(0));
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].first, "HTFX_PATH");
    EXPECT_EQ(std::filesystem::weakly_canonical(pairs[0].second).string(), strAbsolute);
    // Looks at the stored text itself, because weakly_canonical may turn a relative path into an
    // absolute one and so hide that the parser had not done it.
    EXPECT_EQ(pairs[0].second.front(), '/');
    // The 0 from the file is replaced by the padded length in upper-case hex, 12 as "0xC", not by
    // the file's 10 bytes.
    EXPECT_EQ(pairs[1], t_stringPair("Patch_Size", "0xC"));
}

TEST_F(LegacyReservedDataTest, PatchNameThatOccursInTheKeyNameIsRewrittenAfterTheEquals)
{
    // Each name is also a part of "HTFX_PATH": only the value may be replaced.
    const std::string strFolder = std::filesystem::canonical(m_folder.Path()).string();
    // For "HTFX_PATH = A", a search from the start of the line would hit the A inside the key,
    // damaging the key and leaving the value relative.
    for (const char* szName : {"A", "T", "PATH", "X_P"})
    {
        SCOPED_TRACE(szName);
        m_parser.ResetParser();
        // Four bytes need no padding, hence the size 0x4 below.
        m_folder.Write(szName, std::string(4, 'h'));
        ASSERT_TRUE(Parse(std::string("[Reserved_Data]\nHTFX\nHTFX_PATH = ") + szName +
                          "\nPatch_Size = 0\nEnd_HTFX\n[End_Reserved_Data]\n"));
        ASSERT_EQ(Packages().size(), 1u);
        const std::vector<t_stringPair> pairs = Pairs(Package(0));
        ASSERT_EQ(pairs.size(), 2u);
        EXPECT_EQ(pairs[0].first, "HTFX_PATH");
        EXPECT_EQ(std::filesystem::weakly_canonical(pairs[0].second).string(), strFolder + "/" + szName);
        EXPECT_EQ(Words(Package(0)).size(), 2u);
        EXPECT_EQ(pairs[1], t_stringPair("Patch_Size", "0x4"));
    }
}

TEST_F(LegacyReservedDataTest, PatchSizeBeforeThePathSeesNoPatch)
{
    m_folder.Write("patch.bin", std::string(10, 'p'));
    // Lines are handled in file order, and Patch_Size takes the patch length known at that moment.
    // It comes first here, so 0x55 becomes 0x0 although the patch is loaded one line later with
    // length 12. A BLF that needs the real size must put HTFX_PATH first.
    ASSERT_TRUE(Parse("[Reserved_Data]\nHTFX\nPatch_Size = 0x55\nHTFX_PATH = patch.bin\nEnd_HTFX\n"
                      "[End_Reserved_Data]\n"));
    ASSERT_EQ(Packages().size(), 1u);
    EXPECT_EQ(Pairs(Package(0)).front(), t_stringPair("Patch_Size", "0x0"));
    EXPECT_EQ(m_parser.m_TimDescriptor.PatchDataLength(), 12u);
}

TEST_F(LegacyReservedDataTest, MissingPatchFileIsReportedAndLeavesThePatch)
{
    // A missing patch is only reported in the output: parsing goes on and still returns true, and
    // Patch_Size is rewritten from the unchanged length 0.
    ASSERT_TRUE(Parse("[Reserved_Data]\nHTFX\nHTFX_PATH = gone.bin\nPatch_Size = 0\nEnd_HTFX\n"
                      "[End_Reserved_Data]\n"));
    EXPECT_NE(m_strOutput.find("Open file "), std::string::npos) << m_strOutput;
    EXPECT_NE(m_strOutput.find("gone.bin"), std::string::npos) << m_strOutput;
    EXPECT_EQ(m_parser.m_TimDescriptor.PatchDataLength(), 0u);
    EXPECT_EQ(Pairs(Package(0)).back(), t_stringPair("Patch_Size", "0x0"));
}

TEST_F(LegacyReservedDataTest, PatchLargerThanTheBufferIsRefused)
{
    // One byte above the limit of 16384. Unlike a missing file, this makes the parse return false,
    // with both the limit and the file name in the output and the patch length left at 0.
    m_folder.Write("big.bin", std::string(16385, 'b'));
    EXPECT_FALSE(Parse("[Reserved_Data]\nHTFX\nHTFX_PATH = big.bin\nEnd_HTFX\n[End_Reserved_Data]\n"));
    EXPECT_NE(m_strOutput.find("16384"), std::string::npos) << m_strOutput;
    EXPECT_NE(m_strOutput.find("big.bin"), std::string::npos) << m_strOutput;
    EXPECT_EQ(m_parser.m_TimDescriptor.PatchDataLength(), 0u);

    // Exactly the buffer size fits.
    m_parser.ResetParser();
    m_folder.Write("full.bin", std::string(16384, 'f'));
    EXPECT_TRUE(Parse("[Reserved_Data]\nHTFX\nHTFX_PATH = full.bin\nEnd_HTFX\n[End_Reserved_Data]\n"));
    EXPECT_EQ(m_parser.m_TimDescriptor.PatchDataLength(), 16384u);
    // The last valid index, showing that the file was loaded to its final byte.
    EXPECT_EQ(m_parser.m_TimDescriptor.PatchData()[16383], 'f');
}

TEST_F(LegacyReservedDataTest, AbsolutePatchPathIsKept)
{
    // Write returns the full path of the file, which goes into the BLF as it is. The stored value
    // must equal it character for character. The 5 bytes are padded to 8, and the length is set
    // even without a Patch_Size line.
    const std::string strPatch = m_folder.Write("abs.bin", std::string(5, 'a'));
    ASSERT_TRUE(Parse("[Reserved_Data]\nHTFX\nHTFX_PATH = " + strPatch + "\nEnd_HTFX\n[End_Reserved_Data]\n"));
    EXPECT_EQ(m_parser.m_TimDescriptor.PatchDataLength(), 8u);
    EXPECT_EQ(Pairs(Package(0)).front(), t_stringPair("HTFX_PATH", strPatch));
}

TEST_F(LegacyReservedDataTest, OverlongLineIsAnErrorNotTheEndOfTheFile)
{
    // The CUST line is 1104 characters long. A reader that took the failed read for the end of the
    // file would return normally and silently lose the NOFC block behind it.
    const std::string strText = "[Reserved_Data]\nCUST\n1 = " + std::string(1100, '1') +
                                "\nEnd_CUST\nNOFC\n1 = 1\nEnd_NOFC\n[End_Reserved_Data]\n";
    EXPECT_THROW(Parse(strText), CZUVQEXexception);
}

TEST_F(LegacyReservedDataTest, UnreadableFileThrows)
{
    // Parse cannot be used here, as it would create the file first. The output is therefore
    // captured by hand.
    m_parser.m_szBlfPath = m_folder.Path() + "/missing.blf";
    std::string strMessage;
    testing::internal::CaptureStdout();
    try
    {
        m_parser.ParseReservedData();
    }
    catch (const CZUVQEXexception& e)
    {
        strMessage = e.GetMessage();
    }
    // Placed after the try block so that the capture ends whether or not the exception came.
    // Without an exception strMessage stays empty and the next check fails.
    const std::string strOutput = testing::internal::GetCapturedStdout();
    EXPECT_EQ(strMessage, "Open blf file failed in ParseReservedData");
    EXPECT_EQ(strOutput, "Parsing Reserved data.....\n\nOpen blf file failed\n" + m_parser.m_szBlfPath +
                             ": No such file or directory\n");
    EXPECT_TRUE(Packages().empty());
}

// The file is passed as an argument, so the parser's own BLF path is not set. The result is 0 when
// the key occurs only in another block or when the block lies outside the section.
TEST(ReservedDataSection, ValueOfOneKeyInOneBlock)
{
    BlfTempFolder folder;
    CBlfParser parser;
    const struct
    {
        const char* szText;
        int nExpected;
    } cases[] = {
        {"[Reserved_Data]\nCRCS\nEnabled = 1\nEnd_CRCS\n[End_Reserved_Data]\n", 0},
        {"[Reserved_Data]\nBBCS\nEnabled = 1\nEnd_BBCS\n[End_Reserved_Data]\n", 1},
        {"[Reserved_Data]\nBBCS\nEnabled = 1\nEnd_BBCS\nBBCS\nEnabled = 0x10\nEnd_BBCS\n[End_Reserved_Data]\n", 16},
        {"BBCS\nEnabled = 1\nEnd_BBCS\n", 0},  // outside the section
        {"[Reserved_Data]\n[End_Reserved_Data]\nBBCS\nEnabled = 1\nEnd_BBCS\n", 0},
    };
    for (const auto& c : cases)
    {
        const std::string strFile = folder.Write("s.blf", c.szText);
        EXPECT_EQ(parser.ParseReservedDataSection("BBCS", "Enabled", "End_BBCS", 0, strFile.c_str()), c.nExpected)
            << c.szText;
    }
    // The lookup only returns a number; unlike ParseReservedData it adds no packages to the
    // descriptor.
    EXPECT_TRUE(parser.m_TimDescriptor.ReservedDataList().empty()) << "no parser state changes";
    testing::internal::CaptureStdout();
    EXPECT_THROW(
        parser.ParseReservedDataSection("BBCS", "Enabled", "End_BBCS", 0, (folder.Path() + "/none.blf").c_str()),
        CZUVQEXexception);
    // Ends the capture and drops the text. EXPECT_THROW does not leave the test when it fails, so
    // this line is reached in that case too.
    testing::internal::GetCapturedStdout();
}

}  // namespace
