// Conversion of an old-layout BLF and its flash configuration file into a new-layout BLF.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "BlfParser.h"
#include "BlfTempFolder.h"
#include "ImageDescription.h"
#include "ReservedPackageData.h"

namespace
{

// TEST_DATA_DIR must come from the build as something std::string can be made from, such as a
// string literal. The fixture files under it are read in place, and every converted file goes to a
// temporary folder instead.
const std::string kDataDir = std::string(TEST_DATA_DIR) + "/oldblf";

// Binary mode keeps the bytes as they are on disk, so a golden comparison also covers line ends. A
// file that cannot be opened gives an empty string rather than an error, so a caller that needs
// the file to exist has to check that separately.
std::string ReadFile(const std::string& strPath)
{
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One conversion with a fresh parser and the engine state it reads.
struct Conversion
{
    // The conversion runs in the constructor, so a finished object already holds the result, the
    // printed text and the values left in conv, header and descriptor. conv points at the header
    // and descriptor of this same object; a copy would still point into the original, so build it
    // in place and do not copy it.
    CBlfParser parser;
    BlfHeaderInfo header;
    CTimDescriptor descriptor;
    CBlfParser::OldBlfConversion conv;
    std::string strOutput;  // what was printed
    bool bResult = false;

    Conversion(const std::string& strOldBlf, const std::string& strConverted, int32_t nUeBootOption = 0)
    {
        // No such folder exists, so a name wrongly resolved under the temporary root would lead to
        // a missing file and show up in the tests.
        conv.strTempRoot = "/nonexistent-temp-root";
        conv.strConvertedFile = strConverted;
        conv.nUeBootOption = nUeBootOption;
        conv.pHeaderInfo = &header;
        conv.pConversionDescriptor = &descriptor;
        // googletest allows one stdout capture at a time, and GetCapturedStdout ends it. A
        // Conversion therefore must not be constructed while a test has its own capture open;
        // tests that need a second capture start it afterwards.
        testing::internal::CaptureStdout();
        bResult = parser.ConvertOldBlf2New(strOldBlf, conv);
        strOutput = testing::internal::GetCapturedStdout();
    }
};

struct GoldenCase
{
    // Both names are relative to kDataDir. The old name also gives the output name: "nand_old.blf"
    // is converted to "Cvt_nand_old.blf" in the temporary folder.
    const char* szOldBlf;
    const char* szGolden;
};

TEST(OldBlfConversion, ConvertsToGoldenNewLayout)
{
    const GoldenCase cases[] = {
        {"nand_old.blf", "nand_converted.blf"},
        {"emmc_old.blf", "emmc_converted.blf"},
    };
    BlfTempFolder folder;
    for (const GoldenCase& c : cases)
    {
        const std::string strConverted = folder.Path() + "/Cvt_" + c.szOldBlf;
        Conversion run(kDataDir + "/" + c.szOldBlf, strConverted);
        // A non-fatal check, so a failure in the first case still lets its file comparison run.
        EXPECT_TRUE(run.bResult) << c.szOldBlf << "\n" << run.strOutput;
        EXPECT_EQ(ReadFile(strConverted), ReadFile(kDataDir + "/" + c.szGolden)) << c.szOldBlf;
        // A plainly created file's permissions, though it was written under a unique name first.
        const mode_t mask = umask(0);
        // The process mask can be read only by setting it, so the first call sets 0 and this one
        // puts the earlier value back at once. Without it, files created later in this process
        // would get wider permissions.
        umask(mask);
        struct stat st = {};
        // Fatal, because st would otherwise stay zeroed and the permission check below would
        // compare nothing real. It also catches an absent converted file, which ReadFile would
        // show as empty text.
        ASSERT_EQ(stat(strConverted.c_str(), &st), 0);
        // With a mask of 022 the expected mode is 0666 & ~022 = 0644. A file left with the
        // owner-only mode 0600, as mkstemp creates it, would fail here.
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << c.szOldBlf;
    }
    // Looks for leftovers of the unique-name step. The finished names end in ".blf", so the
    // trailing dot in the search text matches just names with something appended, such as
    // "Cvt_nand_old.blf.x".
    for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
        EXPECT_EQ(entry.path().filename().string().find(".blf."), std::string::npos) << entry.path();
}

}  // namespace

namespace
{

// Feeds the converter's output to the ordinary parser, so it shows that the new layout can be read
// back with its meaning intact, where the golden comparison shows only that the bytes match.
TEST(OldBlfConversion, ConvertedNandFileParsesEndToEnd)
{
    BlfTempFolder folder;
    const std::string strOldBlf = kDataDir + "/nand_old.blf";
    const std::string strConverted = folder.Path() + "/Cvt_nand_old.blf";
    Conversion run(strOldBlf, strConverted);
    ASSERT_TRUE(run.bResult) << run.strOutput;

    // A second parser, so that each value checked below comes from the converted file and not from
    // state left by the conversion.
    CBlfParser reader;
    // Given before the parse because the two files lie in different folders: the image path
    // checked below must be in the old file's folder, while the file being parsed is in the
    // temporary one.
    reader.SetOriginalBlfPath(strOldBlf);
    testing::internal::CaptureStdout();
    const bool bParsed = reader.ParseBlfFile(strConverted, false, false, false);
    const std::string strOutput = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bParsed) << strOutput;
    EXPECT_EQ(reader.m_nPlatformId, PLATFORM_QZ72X);

    const BlfHeaderInfo& header = reader.m_BlfHeaderInfo;
    // Some header fields are numbers, compared by value, and others are text, compared by
    // spelling. For the text fields "0x800" and "0x00000800" would differ, so a change in how the
    // converter formats them shows here.
    EXPECT_EQ(header.FlashFamily, "NAND");
    EXPECT_EQ(header.FlashBlockSize, 0x20000u);
    EXPECT_EQ(header.MaxFbfSplitSize, 0x08000000u);
    EXPECT_EQ(header.FbfSectorSize, 4096u);
    EXPECT_EQ(header.DataAreaSize, "0x800");
    EXPECT_EQ(header.SpareAreaSize, "0x40");
    EXPECT_EQ(header.SkipBlocksNumber, "0x4");
    EXPECT_EQ(header.FlasherLoadAddress, "0xD1000000");
    EXPECT_TRUE(header.Trusted);

    CTimDescriptor& tim = reader.m_TimDescriptor;
    EXPECT_EQ(tim.ProcessorType(), "QZ72x");
    EXPECT_EQ(tim.WtmSaveStateBackUpEntryAddress(), "0x00200000");
    // Fatal, since the lines below index images 0 and 1 and dereference the results.
    ASSERT_EQ(tim.ImageCount(), 2);
    EXPECT_EQ(tim.ImageAt(0)->ImageId(), "TIMH");
    EXPECT_EQ(tim.ImageAt(1)->ImageId(), "OBMI");
    // Image paths of a converted BLF belong beside the old BLF, not the converted copy.
    EXPECT_EQ(tim.ImageAt(1)->ImageFilePath(), kDataDir + "/obm.bin");

    // Fatal for the same reason: front() and back() on an empty list are undefined.
    ASSERT_EQ(tim.ReservedDataList().size(), 3u);
    const CReservedPackageData* pGpio = tim.ReservedDataList().front();
    EXPECT_EQ(pGpio->PackageIdTag(), "0x4750494F");
    EXPECT_EQ(pGpio->DataWords(), (t_stringList{"0x00000001", "0xD401E000"}));
    EXPECT_EQ(tim.ReservedDataList().back()->PackageIdTag(), "0x45524153");
    EXPECT_GT(tim.ExtendedReservedData().Size(), 0u);

    ASSERT_EQ(reader.m_EraseOnlyAreas.size(), 2u);
    EXPECT_EQ(reader.m_EraseOnlyAreas.back()->nPartition, -1);
    EXPECT_EQ(reader.m_EraseOnlyAreas.back()->nEnable, 0);
}

}  // namespace

namespace
{

// OldBlfConversion carries values both ways. The caller fills in the paths, the boot option and
// the two pointers, and after the call reads back file names, flash geometry and flags from the
// same object. This test covers that second half, once for NAND and once for eMMC.
TEST(OldBlfConversion, LeavesFlashAndFlasherValuesForTheEngine)
{
    BlfTempFolder folder;
    {
        Conversion run(kDataDir + "/nand_old.blf", folder.Path() + "/Cvt_nand_old.blf");
        ASSERT_TRUE(run.bResult) << run.strOutput;
        // Relative names are taken beside the old BLF, never under the fresh temporary root.
        EXPECT_EQ(run.conv.strFlashConfigFile, kDataDir + "/nand_flash.cfg");
        EXPECT_EQ(run.conv.strFlasherFile, kDataDir + "/flasher.bin");
        // These two come back as bare names, without the folder that the flash configuration and
        // flasher paths above have. A caller that opens them has to supply the folder.
        EXPECT_EQ(run.conv.strMepFile, "mep.bin");
        EXPECT_EQ(run.conv.strImeiFile, "imei.bin");
        EXPECT_EQ(run.conv.nOldFlashBlocks, 2048u);
        // The old BLF's start address, not the flash configuration file's.
        EXPECT_EQ(run.conv.nOldFlashStartAddress, 0x40000u);
        EXPECT_EQ(run.conv.nEraseAllFlash, 1u);  // from the ERAS package
        EXPECT_TRUE(run.conv.bTrusted);
        EXPECT_EQ(run.header.FlasherLoadAddress, "0xD1000000");
        EXPECT_EQ(run.descriptor.ReservedDataList().size(), 3u);
    }
    {
        Conversion run(kDataDir + "/emmc_old.blf", folder.Path() + "/Cvt_emmc_old.blf");
        ASSERT_TRUE(run.bResult) << run.strOutput;
        // A relative name may include a subfolder, which is kept when the old BLF's folder is put
        // in front.
        EXPECT_EQ(run.conv.strFlashConfigFile, kDataDir + "/cfg/emmc_flash.cfg");
        EXPECT_EQ(run.conv.strMepFile, "");
        EXPECT_EQ(run.conv.nEraseAllFlash, 0u);
        EXPECT_FALSE(run.conv.bTrusted);
        EXPECT_EQ(run.header.FlashFamily, "eMMC");
        // This is -1 held in 32 unsigned bits. The defaults test below expects the same setting to
        // be written to the file as "FBF_Sector_Size = -1".
        EXPECT_EQ(run.header.FbfSectorSize, 0xFFFFFFFFu);
        EXPECT_EQ(run.header.MaxFbfSplitSize, 0x10000000u);
    }
}

// A minimal old BLF in the folder, with its flash configuration file beside it.
std::string WriteOldBlf(const BlfTempFolder& folder, const std::string& strFlasherProperties,
                        const std::string& strRest, const std::string& strFlashCfg)
{
    // The name is fixed, so a case reaches this file by giving "flash.cfg" as its configuration
    // path; a case may also name another file and leave this one unused.
    folder.Write("flash.cfg", strFlashCfg);
    // strFlasherProperties needs no final line end, as one is added before the next section.
    // strRest does need its own, and it continues the TIM section until it opens a section itself:
    // "Trusted = 2\n" is a TIM key, while text starting with "[Reserved Data]\n" is not.
    return folder.Write("old.blf", "[Volkar Flasher Properties]\n" + strFlasherProperties +
                                       "\n[TIM Configuration]\nProcessor Type = QZ72x\n" + strRest);
}

// Holds just the family and one block size, so a test using it sees defaults for the other flash
// settings.
const char* const kNandCfg = "[DEV_HEADER_0]\nFlashFamily = NAND\nBlock_Size_0 = 0x4000\n";

// Builds the conversion by hand instead of using Conversion, because the header has to hold values
// before ConvertOldBlf2New runs.
TEST(OldBlfConversion, EngineValuesAtTheMomentAndDefaults)
{
    BlfTempFolder folder;
    const std::string strOldBlf = WriteOldBlf(folder, "Flash Configuration File Path = flash.cfg",
                                              "Trusted = 2\nNumber of Images = 0\n", kNandCfg);
    CBlfParser parser;
    BlfHeaderInfo header;
    // These two stand for engine state that neither input file mentions. They must appear in the
    // converted text, the id as lower-case hexadecimal: 0xEC becomes "Flash_NandID = 0xec".
    header.FlashNandId = 0xEC;
    header.MaxUploadSplitSize = 0x100000;
    CTimDescriptor descriptor;
    descriptor.Reset();
    CBlfParser::OldBlfConversion conv;
    conv.strConvertedFile = folder.Path() + "/Cvt_old.blf";
    conv.nUeBootOption = 3;
    conv.pHeaderInfo = &header;
    conv.pConversionDescriptor = &descriptor;
    testing::internal::CaptureStdout();
    const bool bResult = parser.ConvertOldBlf2New(strOldBlf, conv);
    const std::string strOutput = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(bResult) << strOutput;

    const std::string strText = ReadFile(conv.strConvertedFile);
    // Values come from three places: the boot option, NAND id and upload split size from the
    // caller, the block size from flash.cfg, and the rest from defaults. Text settings with no
    // source are written as "NOT AVAILABLE". The line end in each string stops a longer value from
    // matching, so "0x4000\n" is not found in "0x40000\n".
    for (const char* szLine :
         {"UE_Boot_Option = 3\n", "Flash_Block_Size = 0x4000\n", "Flash_NandID = 0xec\n",
          "Max_Upload_Split_Size = 0x100000\n", "Start_Address_0 = 0x0\n", "Max_FBF_Split_Size = 0x10000000\n",
          "FBF_Sector_Size = -1\n", "Version = NOT AVAILABLE\n", "Spare_Area_Size = NOT AVAILABLE\n",
          "FlasherLoadAddress = NOT AVAILABLE\n", "Trusted = 0\n", "Erase_All_Flash = 0\n"})
        EXPECT_NE(strText.find(szLine), std::string::npos) << szLine << strText;
    // Trusted must be exactly 1; no images and no erase areas give no sections.
    for (const char* szAbsent :
         {"WTM_Save_State", "[Image_List]", "[EraseOnly_Option]", "[Reserved_Data]", "[Extended_Reserved_Data]"})
        EXPECT_EQ(strText.find(szAbsent), std::string::npos) << szAbsent;
    EXPECT_FALSE(conv.bTrusted);
}

// The flash.cfg beside the old BLF says eMMC and the file at the absolute path says NAND. The NAND
// family in the header therefore shows which one was read, beyond the path text being right.
TEST(OldBlfConversion, AbsoluteFlashConfigurationPathIsUsedAsItStands)
{
    BlfTempFolder folder;
    const std::string strOldBlf = WriteOldBlf(
        folder, "Flash Configuration File Path = " + kDataDir + "/nand_flash.cfg\nFlasher Path = /opt/flasher.bin", "",
        "[DEV_HEADER_0]\nFlashFamily = eMMC\n");
    Conversion run(strOldBlf, folder.Path() + "/Cvt_old.blf");
    ASSERT_TRUE(run.bResult) << run.strOutput;
    EXPECT_EQ(run.conv.strFlashConfigFile, kDataDir + "/nand_flash.cfg");
    EXPECT_EQ(run.conv.strFlasherFile, "/opt/flasher.bin");
    EXPECT_EQ(run.header.FlashFamily, "NAND");
}

struct FailureCase
{
    const char* szName;
    // The three strings go to WriteOldBlf in this order, under the line-end rules described there.
    std::string strFlasherProperties;
    std::string strRest;
    std::string strFlashCfg;
    std::string strMessage;     // printed, with the folder path for "%s"
    const char* szFamilyAfter;  // FlashFamily left in the header, or null
};

TEST(OldBlfConversion, FailuresGiveFalseAndKeepTheEarlierConvertedFile)
{
    // The last field shows how far the conversion got. Null is used where the configuration file
    // was not found, "Unknown" where the family was rejected, which still changes the header, and
    // "NAND" where the failure came after the family was accepted. An absent path key reads as
    // "NOT AVAILABLE", which is then looked up as a file name.
    const FailureCase cases[] = {
        {"missing flash configuration file", "Flash Configuration File Path = nothere.cfg", "", kNandCfg,
         "file %s/nothere.cfg is not exist", nullptr},
        {"no flash configuration key", "", "", kNandCfg, "file %s/NOT AVAILABLE is not exist", nullptr},
        {"unknown family", "Flash Configuration File Path = flash.cfg", "", "[DEV_HEADER_0]\nFlashFamily = NOR\n",
         "ERROR:Unknown flash family:NOR!\n", "Unknown"},
        {"family is case-sensitive", "Flash Configuration File Path = flash.cfg", "",
         "[DEV_HEADER_0]\nFlashFamily = emmc\n", "ERROR:Unknown flash family:emmc!\n", "Unknown"},
        {"absent family", "Flash Configuration File Path = flash.cfg", "", "[DEV_HEADER_0]\n",
         "ERROR:Unknown flash family:NOT AVAILABLE!\n", "Unknown"},
        {"reserved data without terminator", "Flash Configuration File Path = flash.cfg",
         "[Reserved Data]\n0x4F505448\n0x00000002\n0x45524153\n0x00000008\nEnd Reserved Data\n", kNandCfg,
         "  Error: Terminator ID is incorrect or is missing.\n", "NAND"},
        // Counts far above the file's lines would each write records until the disk is full.
        {"image count", "Flash Configuration File Path = flash.cfg", "Number of Images = 2000000000\n", kNandCfg,
         "Count 2000000000 of Number of Images in %s/old.blf is far above what the file describes", "NAND"},
        {"erase area count", "Flash Configuration File Path = flash.cfg",
         "[Erase only Area]\nErase Area Num = 2000000000\n", kNandCfg,
         "Count 2000000000 of Erase Area Num in %s/old.blf is far above what the file describes", "NAND"},
    };
    for (const FailureCase& c : cases)
    {
        BlfTempFolder folder;
        const std::string strOldBlf = WriteOldBlf(folder, c.strFlasherProperties, c.strRest, c.strFlashCfg);
        const std::string strConverted = folder.Path() + "/Cvt_old.blf";
        // Must be written before the conversion starts. A converter that opened the final name
        // directly would truncate this text before failing, and the comparison below would notice.
        folder.Write("Cvt_old.blf", "stale copy of an earlier conversion\n");
        Conversion run(strOldBlf, strConverted);
        std::string strMessage = c.strMessage;
        // The folder is known only at run time, so the placeholder is filled in by hand: in folder
        // /tmp/a, "file %s/nothere.cfg is not exist" becomes "file /tmp/a/nothere.cfg is not
        // exist". Just the first "%s" is replaced, and messages without one skip the step, as
        // replace() at npos would throw.
        const size_t nPos = strMessage.find("%s");
        if (nPos != std::string::npos)
            strMessage.replace(nPos, 2, folder.Path());
        EXPECT_FALSE(run.bResult) << c.szName;
        EXPECT_NE(run.strOutput.find(strMessage), std::string::npos) << c.szName << "\n" << run.strOutput;
        // The earlier conversion stays as it was, and nothing half-written is left beside it.
        EXPECT_EQ(ReadFile(strConverted), "stale copy of an earlier conversion\n") << c.szName;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            EXPECT_EQ(entry.path().filename().string().find("Cvt_old.blf."), std::string::npos)
                << c.szName << ": " << entry.path();
        if (c.szFamilyAfter != nullptr)
        {
            EXPECT_EQ(run.header.FlashFamily, c.szFamilyAfter) << c.szName;
        }
    }
}

// The stream stops after its header word and count, with no package, terminator or end line.
// ConvertOldBlf2New must pass the failure on and print which step failed.
TEST(OldBlfConversion, ReservedDataFailureIsReportedByName)
{
    BlfTempFolder folder;
    const std::string strOldBlf = WriteOldBlf(folder, "Flash Configuration File Path = flash.cfg",
                                              "[Reserved Data]\n0x4F505448\n0x00000001\n", kNandCfg);
    Conversion run(strOldBlf, folder.Path() + "/Cvt_old.blf");
    EXPECT_FALSE(run.bResult);
    EXPECT_NE(run.strOutput.find("ParseQZ72x_ReservedData failed..\n"), std::string::npos) << run.strOutput;
}

// The old BLF is good, so the missing parent folder is what makes this fail: the converter does
// not create folders for its output.
TEST(OldBlfConversion, ConvertedFileThatCannotBeCreatedFails)
{
    BlfTempFolder folder;
    const std::string strConverted = folder.Path() + "/no-such-folder/Cvt_nand_old.blf";
    Conversion run(kDataDir + "/nand_old.blf", strConverted);
    EXPECT_FALSE(run.bResult);
    EXPECT_NE(run.strOutput.find("Create file " + strConverted + " failed"), std::string::npos) << run.strOutput;
}

}  // namespace

namespace
{

// Parentheses matter here: with braces this would be a two-character string instead of 60 slashes.
// It must also stay above the message constants below, because globals in one source file are
// initialised in the order they are defined.
const std::string kSlashes(60, '/');

struct StreamCase
{
    const char* szName;
    std::string strBlf;
    // True does not mean that no error was printed. Wrong sizes and a wrong package count are
    // reported and still give true; in this table a missing terminator is what gives false.
    bool bResult;
    std::vector<std::string> messages;  // each printed
    std::vector<std::string> absent;    // none printed
    // Packages: id tag and data words.
    std::vector<std::pair<std::string, t_stringList>> packages;
    // Becomes 1 when 0x45524153 starts a package of its own, as in the two-package case. The same
    // word inside another package's data leaves it 0.
    uint32_t nEraseAll;
};

// Each word in strWords needs its own line end, or the last one would run into the end line.
std::string Stream(const std::string& strWords)
{
    return "[TIM Configuration]\nNumber of Images = 0\n[Reserved Data]\n" + strWords + "End Reserved Data\n";
}

const std::string kSizeMessage =
    kSlashes + "\n  Error: Package size not consistent with supplied field values.\n" + kSlashes + "\n";
const std::string kTerminatorMessage =
    kSlashes + "\n  Error: Terminator ID is incorrect or is missing.\n" + kSlashes + "\n";
const std::string kComplete = "complete to parsing reserved data\n";

TEST(OldReservedWordStream, Table)
{
    // A package is an id word, a size word and data, and the size counts all of it in bytes: 0x10
    // is 16, so 16 - 8 = 8 bytes or two data words, and 0x8 means no data. The count after the
    // header word includes the terminator, so two packages declare 3. Data words are stored padded
    // to eight digits, "0x1" as "0x00000001". In the missing-terminator case the second data word
    // is the end line itself, stored as zero.
    const StreamCase cases[] = {
        {"no reserved data", "[TIM Configuration]\nTrusted = 0\n", true, {kComplete}, {"Error"}, {}, 0},
        {"first word not the header",
         Stream("0x12345678\n0x00000002\n0x4750494F\n0x0000000C\n0x1\n0x5465726D\n"),
         true,
         {kComplete},
         {"Error"},
         {},
         0},
        {"two packages, terminator",
         Stream("0x4F505448\n0x00000003\n0x4750494F\n0x00000010\n0x1\n0xD401E000\n"
                "0x45524153\n0x00000008\n0x5465726D\n0x00000008\n"),
         true,
         {kComplete},
         {"Error"},
         {{"0x4750494F", {"0x00000001", "0xD401E000"}}, {"0x45524153", {}}},
         1},
        {"missing terminator takes every later line as a word",
         Stream("0x4F505448\n0x00000002\n0x4750494F\n0x00000010\n0x1\n"),
         false,
         {kTerminatorMessage},
         {kComplete},
         {{"0x4750494F", {"0x00000001", "0x00000000"}}},
         0},
        {"size below 8 never completes",
         Stream("0x4F505448\n0x00000002\n0x4750494F\n0x00000004\n0x1\n0x2\n0x5465726D\n"),
         true,
         {kSizeMessage, kComplete},
         {"Number of Reserved"},
         {{"0x4750494F", {"0x00000001", "0x00000002"}}},
         0},
        {"size not a multiple of 4",
         Stream("0x4F505448\n0x00000002\n0x55415254\n0x0000000E\n0x1\n0x2\n0x5465726D\n"),
         true,
         {kSizeMessage, kComplete},
         {},
         {{"0x55415254", {"0x00000001", "0x00000002"}}},
         0},
        {"declared count differs",
         Stream("0x4F505448\n0x00000005\n0x55415254\n0x0000000C\n0x7\n0x5465726D\n"),
         true,
         {kSlashes + "\n  Error: Number of Reserved Area Packages 2 does not equal the number of headers 5\n" +
              kSlashes + "\n",
          kComplete},
         {"Package size"},
         {{"0x55415254", {"0x00000007"}}},
         0},
        // A recognised id is data while bytes are outstanding; an unknown word after a complete package
        // starts a package of its own.
        {"ids inside data and unknown package ids",
         Stream("0x4F505448\n0x00000003\n0x4750494F\n0x00000010\n0x55415254\n0x45524153\n"
                "0x41424344\n0x0000000C\n0x9\n0x5465726D\n"),
         true,
         {kComplete},
         {"Error"},
         {{"0x4750494F", {"0x55415254", "0x45524153"}}, {"0x41424344", {"0x00000009"}}},
         0},
        // Counting goes on in a second section after a terminator.
        {"second section",
         "[Reserved Data]\n0x4F505448\n0x00000003\n0x4750494F\n0x0000000C\n0x1\n0x5465726D\n"
         "[Reserved Data]\n0x55415254\n0x0000000C\n0x2\n0x5465726D\nEnd Reserved Data\n",
         true,
         {kSlashes + "\n  Error: Number of Reserved Area Packages 4 does not equal the number of headers 3\n"},
         {},
         {{"0x4750494F", {"0x00000001"}}, {"0x55415254", {"0x00000002"}}},
         0},
        {"end line stops the outside scan",
         "End Reserved Data\n[Reserved Data]\n0x4F505448\n0x00000002\n0x45524153\n0x00000008\n",
         true,
         {kComplete},
         {"Error"},
         {},
         0},
    };
    for (const StreamCase& c : cases)
    {
        BlfTempFolder folder;
        const std::string strBlf = folder.Write("old.blf", c.strBlf);
        CTimDescriptor descriptor;
        // None of the expected package lists include this entry, so the parser has to empty the
        // list before filling it. Without it, a parser that merely appended would pass.
        descriptor.ReservedDataList().push_back(new CReservedPackageData());  // an earlier conversion's
        uint32_t nEraseAll = 0;
        testing::internal::CaptureStdout();
        const bool bResult = CBlfParser::ParseQZ72x_ReservedData(strBlf, descriptor, nEraseAll);
        const std::string strOutput = testing::internal::GetCapturedStdout();
        EXPECT_EQ(bResult, c.bResult) << c.szName << "\n" << strOutput;
        // rfind with position 0 can match only at the very start, so this checks that the output
        // begins with these two lines without searching the rest.
        EXPECT_EQ(strOutput.rfind("Parsing Reserved data.....\nbegin to parsing reserved data\n", 0), 0u) << c.szName;
        for (const std::string& strMessage : c.messages)
            EXPECT_NE(strOutput.find(strMessage), std::string::npos) << c.szName << "\n" << strOutput;
        for (const std::string& strAbsent : c.absent)
            EXPECT_EQ(strOutput.find(strAbsent), std::string::npos) << c.szName << "\n" << strOutput;
        // Fatal, because the loop below advances the iterator once per expected package and would
        // run past the end of a shorter list.
        ASSERT_EQ(descriptor.ReservedDataList().size(), c.packages.size()) << c.szName;
        auto it = descriptor.ReservedDataList().begin();
        for (const auto& expected : c.packages)
        {
            EXPECT_EQ((*it)->PackageIdTag(), expected.first) << c.szName;
            EXPECT_EQ((*it)->DataWords(), expected.second) << c.szName;
            // The field pairs must repeat the data words in order, each under the label "item". A
            // package without data has no pairs.
            t_PairList pairs;
            for (const std::string& strWord : expected.second)
                pairs.emplace_back("item", strWord);
            EXPECT_EQ((*it)->FieldPairs(), pairs) << c.szName;
            ++it;
        }
        EXPECT_EQ(nEraseAll, c.nEraseAll) << c.szName;
    }
}

TEST(OldReservedWordStream, UnreadableFile)
{
    CTimDescriptor descriptor;
    uint32_t nEraseAll = 0;
    testing::internal::CaptureStdout();
    // A non-fatal check on purpose of order: the capture is still open here, and a fatal one would
    // return before GetCapturedStdout closes it, which would upset the next test that captures.
    EXPECT_FALSE(CBlfParser::ParseQZ72x_ReservedData("/nonexistent/old.blf", descriptor, nEraseAll));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("\nOpen blf file /nonexistent/old.blf failed\n"),
              std::string::npos);
}

}  // namespace

namespace
{

// A link at the converted file's name is refused, not replaced by the rename: the link and its target stay.
TEST(OldBlfConversion, LinkAtTheConvertedFileIsRefused)
{
    BlfTempFolder folder;
    const std::string strVictim = folder.Write("victim.blf", "earlier\n");
    const std::string strConverted = folder.Path() + "/Cvt_nand_old.blf";
    // symlink takes the target first and the new link's name second. The target exists and is
    // writable, so a converter that followed the link could overwrite it.
    ASSERT_EQ(symlink(strVictim.c_str(), strConverted.c_str()), 0);
    Conversion run(kDataDir + "/nand_old.blf", strConverted);
    EXPECT_FALSE(run.bResult);
    EXPECT_NE(run.strOutput.find(strConverted + " is a symbolic link: it is not replaced.\n"), std::string::npos)
        << run.strOutput;
    // The specific reason is printed as well as the general creation failure, so a caller looking
    // for the general message also finds it here.
    EXPECT_NE(run.strOutput.find("Create file " + strConverted + " failed"), std::string::npos) << run.strOutput;
    struct stat st;
    // lstat describes the link itself. stat would follow it and report the regular file behind it,
    // and the link check would fail even with the link in place.
    ASSERT_EQ(lstat(strConverted.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    std::ifstream in(strVictim);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "earlier\n");
}

}  // namespace
