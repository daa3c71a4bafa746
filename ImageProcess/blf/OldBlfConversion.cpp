// Old-layout BLF and its flash configuration file to a new-layout BLF.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "AbsolutePath.h"
#include "BlfParser.h"
#include "BlfTextLines.h"
#include "FileIdentity.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ReplacementFile.h"
#include "ReservedPackageData.h"
#include "ZUVQEXexception.h"

namespace
{

// Section and key names of the old layout contain spaces, whereas the new layout written below
// uses underscores. Some sections are looked up in the old BLF, some in the flash configuration
// file, and some in both.
const char* const kFlasherSection = "Volkar Flasher Properties";
const char* const kTimSection = "TIM Configuration";
const char* const kDevHeaderSection = "DEV_HEADER_0";
// Default text handed to the profile lookups. For plain text values it is copied into the
// converted file, so a missing key shows there as this text instead of stopping the conversion.
const char* const kNotAvailable = "NOT AVAILABLE";

constexpr uint32_t kReservedHeaderId = 0x4F505448;      // "OPTH"
constexpr uint32_t kReservedTerminatorId = 0x5465726D;  // "Term"
constexpr uint32_t kErasePackageId = 0x45524153;        // "ERAS"

// Package ids that start a package wherever they appear between packages.
const uint32_t kOldPackageIds[] = {
    0x4750494F, 0x44447248, 0x55415254, 0x42494E44, 0x5265736D, 0x00555342, 0x44445247, 0x44445243,
    0x44445254, 0x545A4944, 0x434D4343, 0x4F504456, 0x545A4F4E, 0x52736D32, 0x4D4F4445, 0x55534200,
    0x55534202, 0x55534204, 0x55534205, 0x55534206, 0x55534207, 0x55534208, 0x55534209, 0x5553420A,
    0x5553420B, 0x45534353, 0x56524551, 0x43555354, 0x45537632, 0x4E4F4B44, 0x4E4F4643, 0x6D42944E,
    0x6D444F43, 0x45524153, 0x6D424454, 0x43495441, 0x534B4950,
};

// The parser trusts this match just when no payload is outstanding, so a payload word that happens
// to equal an id remains data.
bool IsOldPackageId(uint32_t nWord)
{
    for (uint32_t nId : kOldPackageIds)
        if (nId == nWord)
            return true;
    return false;
}

const char* const kSlashLine = "////////////////////////////////////////////////////////////\n";

// Old image keys ("%d Image %s") and their new names ("%d_Image_%s"), in output order.
const struct
{
    // Appended to "<n> Image ", so the third row reads "1 Image Image ID" and writes
    // "1_Image_Image_ID". The last row drops its repeated word: "1 Image Image Size To CRC in
    // bytes" becomes "1_Image_Size_To_CRC_in_bytes", so new names cannot be made by swapping
    // spaces for underscores.
    const char* szOld;
    const char* szNew;
} kImageKeys[] = {
    {"Enable", "Enable"},
    {"ID Name", "ID_Name"},
    {"Image ID", "Image_ID"},
    {"Next Image ID", "Next_Image_ID"},
    {"Path", "Path"},
    {"Flash Entry Address", "Flash_Entry_Address"},
    {"Load Address", "Load_Address"},
    {"Type", "Type"},
    {"Erase Size", "Erase_Size"},
    {"Partition Number", "Partition_Number"},
    {"Image Size To CRC in bytes", "Size_To_CRC_in_bytes"},
};

// A path named by an old BLF: an absolute one as it stands; a relative one beside the old BLF,
// else beside the program when it exists there.
std::string ResolveOldBlfPath(const std::string& strValue, const std::string& strOldBlf)
{
    // An absolute path is returned without checking that it exists; callers that need the file
    // test for it themselves.
    if (!strValue.empty() && strValue[0] == '/')
        return strValue;
    const std::string strBesideBlf = PathInFolderOf(strValue, strOldBlf);
    if (strBesideBlf.empty() || FileExists(strBesideBlf))
        return strBesideBlf;
    const std::string strBesideProgram = PathBesideExecutable(strValue);
    if (!strBesideProgram.empty() && FileExists(strBesideProgram))
        return strBesideProgram;
    // Neither candidate exists. The path beside the BLF is returned so that a later message names
    // the place where the file was expected first.
    return strBesideBlf;
}

// The converted file is written through CReplacementFile (a link at its name is refused), so a failed
// conversion leaves no file that looks complete and keeps the previous one. The text is gathered in memory:
// the converted BLF is small, its counts being bounded by the old BLF's lines.
class ConvertedFileWriter
{
public:
    // Turns off the replacement file's own failure reports because this class and its caller print
    // theirs. The outcome of Create is kept for IsOpen, since a constructor has no result to
    // return.
    explicit ConvertedFileWriter(const std::string& strPath) : m_sPath(strPath), m_file(strPath)
    {
        m_file.ReportFailures(false);
        m_bOpen = m_file.Create();
    }
    // One writer stands for one pending replacement of one file, so it cannot be copied.
    ConvertedFileWriter(const ConvertedFileWriter&) = delete;
    ConvertedFileWriter& operator=(const ConvertedFileWriter&) = delete;

    bool IsOpen() const { return m_bOpen; }
    // Lets the caller tell an over-long path, which has already been reported, from other failures
    // to create the file.
    int ErrorNumber() const { return m_file.ErrorNumber(); }
    // For writers that need a stream rather than a string. Their text lands in the same memory
    // buffer as that of Write, so the order of calls is the order of the sections in the file.
    std::ostream& Stream() { return m_out; }
    bool Write(const std::string& strText)
    {
        if (WriteBlfText(m_out, strText))
            return true;
        PrintError("Write file %s failed\n", m_sPath.c_str());
        return false;
    }
    // Must be the last call. The gathered text goes to the replacement file, which is closed
    // before it takes the final name. A failed stream, write or close abandons the replacement, so
    // incomplete content is not put in place.
    bool Commit()
    {
        const std::string strText = m_out.str();
        if (!m_out.good() || !m_file.Write(strText.data(), strText.size()) || !m_file.Close())
        {
            m_file.Abandon();
            PrintError("Write file %s failed\n", m_sPath.c_str());
            return false;
        }
        if (!m_file.Commit())
        {
            PrintError("Rename to %s failed: %s\n", m_sPath.c_str(), strerror(m_file.ErrorNumber()));
            return false;
        }
        return true;
    }

private:
    std::string m_sPath;
    CReplacementFile m_file;
    bool m_bOpen = false;
    std::ostringstream m_out;
};

}  // namespace

// Reads the section as a stream of 32-bit words, one per line: header id, declared count, then
// packages made of id, size and payload, and last the terminator. Packages replace those in the
// conversion descriptor. False means the file could not be opened or a header had no terminator;
// size and count mismatches are reported but tolerated.
bool CBlfParser::ParseQZ72x_ReservedData(const std::string& strOldBlf, CTimDescriptor& conversion,
                                         uint32_t& nEraseAllFlash)
{
    PrintLog("Parsing Reserved data.....\n");
    std::ifstream in(strOldBlf.c_str());
    if (!in.is_open())
    {
        PrintError("\nOpen blf file %s failed\n", strOldBlf.c_str());
        return false;
    }
    PrintLog("begin to parsing reserved data\n");

    t_ReservedDataList& packages = conversion.ReservedDataList();
    // The list holds owning raw pointers, so the packages are deleted before it is cleared.
    // Without this, a second conversion with the same descriptor would append to the packages of
    // the first.
    for (CReservedPackageData* pPackage : packages)
        delete pPackage;
    packages.clear();

    // Counts words, not lines, and tells the first two apart by position. It is not reset when the
    // section is left.
    uint32_t nWordIndex = 0;
    bool bHeaderSeen = false;
    bool bTerminatorSeen = false;
    // Includes the terminator: a stream with one package and the terminator has to declare 2.
    uint32_t nDeclaredCount = 0;
    uint32_t nPackageCount = 0;
    CReservedPackageData* pCurrent = nullptr;
    bool bExpectingSize = false;
    int64_t nOutstanding = 0;  // a size word below 8 makes this negative: the package never completes

    // Opens a package and leaves the parser waiting for its size word. An erase package also
    // raises nEraseAllFlash, which is set here but not cleared anywhere in this method.
    auto startPackage = [&](uint32_t nId)
    {
        ++nPackageCount;
        if (nId == kErasePackageId)
            nEraseAllFlash = 1;
        pCurrent = new CReservedPackageData();
        packages.push_back(pCurrent);
        pCurrent->SetPackageId(CTimLib::FormatHex32(nId));
        bExpectingSize = true;
        nOutstanding = 0;
    };

    bool bInside = false;
    std::string strLine;
    for (;;)
    {
        bool bTooLong = false;
        ReadLine(in, strLine, bTooLong);
        if (bTooLong)
        {
            PrintError("Line longer than %zu characters in %s; reading stops there\n", MAX_LINE_LENGTH,
                       strOldBlf.c_str());
            // Reading stops without failing at once. If a header was seen and no terminator yet,
            // the check after the loop turns this into a failure.
            break;
        }
        if (strLine.empty())
            break;  // end of the input
        if (!bInside)
        {
            // The end marker is looked for outside the word stream. The terminator word clears
            // bInside, after which this test ends the reading.
            if (strLine.find("End Reserved Data") != std::string::npos)
                break;
            if (strLine.find("[Reserved Data]") != std::string::npos)
                bInside = true;
            continue;
        }
        const uint32_t nWord = StringToNumber(strLine);
        ++nWordIndex;
        // The stream counts when its very first word is the header id. Otherwise the remaining
        // words are skipped, no package is made and the method still succeeds.
        if (nWordIndex == 1 && nWord == kReservedHeaderId)
            bHeaderSeen = true;
        else if (!bHeaderSeen)
            continue;
        else if (nWordIndex == 2)
            nDeclaredCount = nWord;
        else if (IsOldPackageId(nWord) && nOutstanding == 0)
            startPackage(nWord);
        else if (nWord == kReservedTerminatorId)
        {
            // Counted as a package to match the declared count. This test does not depend on the
            // outstanding payload, so a terminator inside a short package still ends the stream
            // and the size message follows. Leaving the section also keeps any words after the
            // terminator out of the parse.
            ++nPackageCount;
            pCurrent = nullptr;
            bTerminatorSeen = true;
            bInside = false;
        }
        else if (pCurrent == nullptr)
        {
            // Before the first package any word is taken as an id, even one missing from
            // kOldPackageIds.
            if (nOutstanding == 0)
                startPackage(nWord);
        }
        else if (bExpectingSize)
        {
            // The size covers the id and size words themselves, 8 bytes together: 0x10 leaves 8
            // bytes, or two payload words, and 8 leaves none. The 64-bit signed type keeps a small
            // size from wrapping around to a huge positive count.
            nOutstanding = static_cast<int64_t>(nWord) - 8;
            bExpectingSize = false;
        }
        else if (nOutstanding == 0)
            startPackage(nWord);
        else
        {
            // The old stream carries no field names, so every payload word is stored under the
            // same name, "item", as normalized hex text.
            const std::string strWord = CTimLib::FormatHex32(nWord);
            pCurrent->AddDataWord(strWord, std::string());
            pCurrent->AddFieldPair("item", strWord);
            // Each word is four bytes, and the package is complete at exactly zero. A size that is
            // not a multiple of four steps over it: 0x0E gives 6, 2, -2, and the words up to the
            // terminator are then taken as payload.
            nOutstanding -= 4;
        }
    }
    in.close();

    if (nOutstanding != 0)
    {
        PrintError("%s", kSlashLine);
        PrintError("  Error: Package size not consistent with supplied field values.\n");
        PrintError("%s", kSlashLine);
    }
    // Requires a terminator only after a header, so an old BLF without reserved data passes with
    // an empty package list.
    if (bHeaderSeen && !bTerminatorSeen)
    {
        PrintError("%s", kSlashLine);
        PrintError("  Error: Terminator ID is incorrect or is missing.\n");
        PrintError("%s", kSlashLine);
        return false;
    }
    if (bHeaderSeen && nPackageCount != nDeclaredCount)
    {
        PrintError("%s", kSlashLine);
        PrintError("  Error: Number of Reserved Area Packages %d does not equal the number of headers %d\n",
                   static_cast<int>(nPackageCount), static_cast<int>(nDeclaredCount));
        PrintError("%s", kSlashLine);
    }
    PrintLog("complete to parsing reserved data\n");
    return true;
}

// A count of the old BLF measured against the old BLF's own lines; false after the message.
static bool CheckOldBlfCount(CBlfParser& parser, const std::string& strOldBlf, uint32_t nCount, const char* pszKey)
{
    // CheckBlfCount and BlfRecordLimit take no file argument and work from the parser's current
    // path, so that path is switched to the old BLF for the call and put back afterwards.
    const std::string strSaved = parser.m_szBlfPath;
    parser.m_szBlfPath = strOldBlf;
    bool bFits = true;
    try
    {
        parser.CheckBlfCount(nCount, parser.BlfRecordLimit(), pszKey);
    }
    catch (const CZUVQEXexception&)
    {
        // The exception becomes a result so that control reaches the restore below; letting it
        // through would leave the parser pointing at the old BLF.
        bFits = false;  // the message is printed
    }
    parser.m_szBlfPath = strSaved;
    return bFits;
}

// Gathers values from the old BLF and its flash configuration file into conv, the header and the
// descriptor, and writes the new layout section by section into memory. The output file is put in
// place by the final Commit, so each earlier return false leaves the conversion unfinished. Values
// already stored in conv and its two objects are not rolled back.
bool CBlfParser::ConvertOldBlf2New(const std::string& strOldBlf, OldBlfConversion& conv)
{
    if (conv.pHeaderInfo == nullptr || conv.pConversionDescriptor == nullptr)
    {
        PrintError("Old-layout conversion of %s has no engine state to work on\n", strOldBlf.c_str());
        return false;
    }
    if (conv.strConvertedFile.empty())
    {
        PrintError("No converted file name for %s\n", strOldBlf.c_str());
        return false;
    }
    BlfHeaderInfo& header = *conv.pHeaderInfo;
    CTimDescriptor& descriptor = *conv.pConversionDescriptor;

    // 1. The converted file.
    ConvertedFileWriter writer(conv.strConvertedFile);
    if (!writer.IsOpen())
    {
        // An over-long path has had its message.
        if (writer.ErrorNumber() != ENAMETOOLONG)
            PrintError("Create file %s failed\n", conv.strConvertedFile.c_str());
        return false;
    }

    // 2. The flash configuration file.
    std::string strValue;
    // This path comes first because the flash geometry, family and options below are read from the
    // file it names.
    GetProfileString(kFlasherSection, "Flash Configuration File Path", kNotAvailable, strValue, strOldBlf);
    conv.strFlashConfigFile = ResolveOldBlfPath(strValue, strOldBlf);
    if (!CheckPathLength(conv.strFlashConfigFile))
        return false;
    const std::string& strFlashCfg = conv.strFlashConfigFile;
    // A missing key ends here too: its default text is resolved like any relative path, and
    // normally no such file exists.
    if (!FileExists(strFlashCfg))
    {
        PrintError("file %s is not exist", strFlashCfg.c_str());
        return false;
    }

    // 3. Flash geometry and family.
    GetProfileString(kDevHeaderSection, "Block_Size_0", kNotAvailable, strValue, strFlashCfg);
    header.FlashBlockSize = StringToNumber(strValue);
    // The default 0xFFFFFFFF appears as -1 in the converted file, because step 10 prints the value
    // through int.
    header.FbfSectorSize = GetProfileInt("INTEL_FLASHER_INPUT_FILE", "FBF_Sector_Size", 0xFFFFFFFFu, strFlashCfg);
    std::string strFamily;
    GetProfileString(kDevHeaderSection, "FlashFamily", kNotAvailable, strFamily, strFlashCfg);
    // The comparison is exact, including the case of "eMMC". Any other text records "Unknown" in
    // the header and stops the conversion before anything is written.
    if (strFamily == "ONENAND" || strFamily == "NAND" || strFamily == "eMMC")
    {
        header.FlashFamily = strFamily;
    }
    else
    {
        header.FlashFamily = "Unknown";
        PrintError("ERROR:Unknown flash family:%s!\n", strFamily.c_str());
        return false;
    }

    // 4. Blocks and start address.
    conv.nOldFlashBlocks = GetProfileInt(kDevHeaderSection, "Number_of_Blocks_0", 0, strFlashCfg);
    // Taken from the old BLF, although the block count just above comes from the same-named
    // section of the flash configuration file.
    GetProfileString(kDevHeaderSection, "Start_Address_0", kNotAvailable, strValue, strOldBlf);
    conv.nOldFlashStartAddress = StringToNumber(strValue);

    // 5. Flasher load address and area sizes.
    GetProfileString(kFlasherSection, "FlasherLoadAddress", kNotAvailable, header.FlasherLoadAddress, strOldBlf);
    GetProfileString(kDevHeaderSection, "Data Area Size", kNotAvailable, header.DataAreaSize, strFlashCfg);
    GetProfileString(kDevHeaderSection, "Spare Area Size", kNotAvailable, header.SpareAreaSize, strFlashCfg);

    // 6. TIM texts.
    const bool bTrusted = GetProfileInt(kTimSection, "Trusted", 0, strOldBlf) == 1;
    GetProfileString(kTimSection, "Version", kNotAvailable, strValue, strOldBlf);
    descriptor.SetVersion(strValue);
    GetProfileString(kTimSection, "Issue Date", kNotAvailable, strValue, strOldBlf);
    descriptor.SetIssueDate(strValue);
    GetProfileString(kTimSection, "OEM UniqueID", kNotAvailable, strValue, strOldBlf);
    descriptor.SetOemUniqueId(strValue);
    GetProfileString(kTimSection, "Processor Type", kNotAvailable, strValue, strOldBlf);
    descriptor.SetProcessorType(strValue);
    GetProfileString(kTimSection, "Boot Flash Signature", kNotAvailable, strValue, strOldBlf);
    descriptor.SetBootFlashSignature(strValue);
    // The WTM values are read for trusted BLFs and written under the same condition in step 10.
    // For others the descriptor keeps whatever the caller had in these fields.
    if (bTrusted)
    {
        GetProfileString(kTimSection, "WTM Save State BackUp Entry Address", kNotAvailable, strValue, strOldBlf);
        descriptor.SetWtmSaveStateBackUpEntryAddress(strValue);
        GetProfileString(kTimSection, "WTM Save State Flash Signature", kNotAvailable, strValue, strOldBlf);
        descriptor.SetWtmSaveStateFlashSignature(strValue);
        GetProfileString(kTimSection, "WTM Save State Flash Entry Address", kNotAvailable, strValue, strOldBlf);
        descriptor.SetWtmSaveStateFlashEntryAddress(strValue);
    }

    // 7. Erase All Flash.
    const bool bEraseAll = GetProfileInt(kTimSection, "Erase All Flash", 0, strOldBlf) == 1;

    // 8. Flasher, MEP and IMEI files.
    GetProfileString(kFlasherSection, "Flasher Path", kNotAvailable, strValue, strOldBlf);
    // Resolved and checked for length, but not for existence, unlike the flash configuration file.
    conv.strFlasherFile = ResolveOldBlfPath(strValue, strOldBlf);
    if (!CheckPathLength(conv.strFlasherFile))
        return false;
    GetProfileString(kFlasherSection, "FlasherLoadAddress", kNotAvailable, header.FlasherLoadAddress, strOldBlf);
    // The MEP and IMEI paths are kept as the old BLF spells them; they do not go through
    // ResolveOldBlfPath.
    GetProfileString(kFlasherSection, "MEP File Path", "", conv.strMepFile, strOldBlf);
    GetProfileString(kFlasherSection, "IMEI File Path", "", conv.strImeiFile, strOldBlf);
    if (!CheckPathLength(conv.strMepFile) || !CheckPathLength(conv.strImeiFile))
        return false;

    // 9. Flash options of the flash configuration file.
    GetProfileString(kFlasherSection, "Skip Block Number", "", header.SkipBlocksNumber, strFlashCfg);
    GetProfileString(kFlasherSection, "Max_FBF_Split_Size", "0x10000000", strValue, strFlashCfg);
    header.MaxFbfSplitSize = StringToNumber(strValue);

    const uint32_t nImages = GetProfileInt(kTimSection, "Number of Images", 0, strOldBlf);
    // Copied into TIM_Configuration as a number. No loop in this method runs on it, unlike the
    // image count, which drives step 15.
    const uint32_t nKeys = GetProfileInt(kTimSection, "Number of Keys", 0, strOldBlf);
    // Each counted record is read and written: a count far above the file's lines is refused
    // before it fills the disk.
    if (!CheckOldBlfCount(*this, strOldBlf, nImages, "Number of Images"))
        return false;

    // 10. BLF-level sections.
    std::string strText;
    AppendLineF(strText, "[%s]\n", "BLF_Version");
    AppendLineF(strText, "%s = %s\n", "Blf_Version_Number", "V2.0.0");
    AppendLineF(strText, "[%s]\n", "UE_Options");
    // Not read from either input file: the boot option is the caller's choice, passed in through
    // conv.
    AppendLineF(strText, "%s = %d\n", "UE_Boot_Option", conv.nUeBootOption);
    AppendLineF(strText, "[%s]\n", "Flash_Properties");
    // Block size and NAND id are written for plain NAND alone; ONENAND and eMMC go without both
    // lines. The id is whatever the caller's header holds, as nothing above reads it.
    if (header.FlashFamily == "NAND")
    {
        AppendLineF(strText, "%s = 0x%x\n", "Flash_Block_Size", header.FlashBlockSize);
        AppendLineF(strText, "%s = 0x%x\n", "Flash_NandID", static_cast<unsigned>(header.FlashNandId));
    }
    AppendLineF(strText, "%s = %d\n", "Number_of_Blocks_0", static_cast<int>(conv.nOldFlashBlocks));
    AppendLineF(strText, "Start_Address_0 = 0x%x\n", conv.nOldFlashStartAddress);
    // Also a value from the caller's header, whereas Max_FBF_Split_Size on the next line was read
    // in step 9.
    AppendLineF(strText, "%s = 0x%x\n", "Max_Upload_Split_Size", header.MaxUploadSplitSize);
    AppendLineF(strText, "%s = 0x%x\n", "Max_FBF_Split_Size", header.MaxFbfSplitSize);
    AppendLineF(strText, "%s = %s\n", "Flash_Family", header.FlashFamily.c_str());
    AppendLineF(strText, "%s = %s\n", "Spare_Area_Size", header.SpareAreaSize.c_str());
    AppendLineF(strText, "%s = %s\n", "Data_Area_Size", header.DataAreaSize.c_str());
    AppendLineF(strText, "%s = %d\n", "FBF_Sector_Size", static_cast<int>(header.FbfSectorSize));
    AppendLineF(strText, "[%s]\n", "Flash_Options");
    AppendLineF(strText, "%s = %s\n", "Skip_Blocks_Number", header.SkipBlocksNumber.c_str());
    // Comes from the old BLF's "Erase All Flash" key. An erase package found in step 12 sets
    // conv.nEraseAllFlash instead and does not change this line, which is written earlier.
    AppendLineF(strText, "%s = %d\n", "Erase_All_Flash", bEraseAll ? 1 : 0);
    // The conversion reads no old key for this option or the next, so both are written as 0.
    AppendLineF(strText, "%s = %d\n", "Reset_BBT", 0);
    AppendLineF(strText, "%s = %d\n", "AB_System", 0);
    AppendLineF(strText, "[%s]\n", "TIM_Configuration");
    AppendLineF(strText, "%s = %d\n", "Number_of_Images", static_cast<int>(nImages));
    AppendLineF(strText, "%s = %d\n", "Number_of_Keys", static_cast<int>(nKeys));
    AppendLineF(strText, "%s = %s\n", "FlasherLoadAddress", header.FlasherLoadAddress.c_str());
    if (bTrusted)
    {
        AppendLineF(strText, "%s = %s\n", "WTM_Save_State_Flash_Signature",
                    descriptor.WtmSaveStateFlashSignature().c_str());
        AppendLineF(strText, "%s = %s\n", "WTM_Save_State_Flash_Entry_Address",
                    descriptor.WtmSaveStateFlashEntryAddress().c_str());
        AppendLineF(strText, "%s = %s\n", "WTM_Save_State_BackUp_Entry_Address",
                    descriptor.WtmSaveStateBackUpEntryAddress().c_str());
    }
    AppendLineF(strText, "%s = %s\n", "Boot_Flash_Signature", descriptor.BootFlashSignature().c_str());
    AppendLineF(strText, "%s = %s\n", "Processor_Type", descriptor.ProcessorType().c_str());
    AppendLineF(strText, "%s = %s\n", "FFOS_Type", descriptor.FfosType().c_str());
    AppendLineF(strText, "%s = %s\n", "OEM_UniqueID", descriptor.OemUniqueId().c_str());
    AppendLineF(strText, "%s = %s\n", "Issue_Date", descriptor.IssueDate().c_str());
    AppendLineF(strText, "%s = %s\n", "Version", descriptor.Version().c_str());
    conv.bTrusted = bTrusted;
    AppendLineF(strText, "%s = %d\n", "Trusted", conv.bTrusted ? 1 : 0);
    // The text has to enter the stream here, since steps 13 and 14 write to that stream directly
    // and their sections must follow these.
    if (!writer.Write(strText))
        return false;

    // 11. Erase-only areas.
    const int32_t nAreas = static_cast<int32_t>(GetProfileInt("Erase only Area", "Erase Area Num", 0, strOldBlf));
    // Checked before the loop so that an absurd count cannot grow the text. The count is signed,
    // so one above 0x7FFFFFFF turns negative and is treated as no areas.
    if (nAreas > 0 && !CheckOldBlfCount(*this, strOldBlf, static_cast<uint32_t>(nAreas), "Erase Area Num"))
        return false;
    if (nAreas > 0)
    {
        strText.clear();
        AppendLineF(strText, "[%s]\n", "EraseOnly_Option");
        AppendLineF(strText, "%s = %d\n", "Total_Eraseonly_Areas", nAreas);
        for (int32_t n = 1; n <= nAreas; ++n)
        {
            // Old keys number the areas from 1 with a space: "1 Erase Length" is read and
            // "1_Eraseonly_Area_Size" is written.
            const std::string strNumber = std::to_string(n) + " ";
            std::string strLength;
            std::string strStart;
            GetProfileString("Erase only Area", strNumber + "Erase Length", kNotAvailable, strLength, strOldBlf);
            GetProfileString("Erase only Area", strNumber + "Erase Flash Start Address", kNotAvailable, strStart,
                             strOldBlf);
            // A missing partition is written as -1, the signed form of 0xFFFFFFFF. A missing
            // enable key counts as enabled.
            const int32_t nPartition = static_cast<int32_t>(
                GetProfileInt("Erase only Area", strNumber + "Erase Area Partition", 0xFFFFFFFFu, strOldBlf));
            const int32_t nEnable =
                static_cast<int32_t>(GetProfileInt("Erase only Area", strNumber + "Erase Area Enable", 1, strOldBlf));
            AppendLineF(strText, "%d_%s = %s\n", n, "Eraseonly_Area_Size", strLength.c_str());
            AppendLineF(strText, "%d_%s = %s\n", n, "Eraseonly_Area_FlashStartAddress", strStart.c_str());
            AppendLineF(strText, "%d_%s = %d\n", n, "Eraseonly_Area_Partition", nPartition);
            AppendLineF(strText, "%d_%s = %d\n", n, "Eraseonly_Area_Enable", nEnable);
        }
        if (!writer.Write(strText))
            return false;
    }

    // 12. Reserved-data word stream.
    if (!ParseQZ72x_ReservedData(strOldBlf, descriptor, conv.nEraseAllFlash))
    {
        // Reached when the old BLF cannot be reopened or its terminator is missing; mismatched
        // sizes or counts have printed their messages and let the conversion go on.
        PrintError("ParseQZ72x_ReservedData failed..\n");
        return false;
    }

    // 13. Its packages in the new framing (the conversion form).
    if (WriteReservedDataSections(writer.Stream(), nullptr, PLATFORM_QZ720_OLD, descriptor, descriptor) == 0)
    {
        PrintError("Write file %s failed\n", conv.strConvertedFile.c_str());
        return false;
    }

    // 14. Extended reserved data; a BLF without it still converts.
    ConvertOldExtendedReservedData(strOldBlf, writer.Stream());
    // The extended data call's own result is not used, so this stream check is what catches a
    // failed write there.
    if (!writer.Stream().good())
    {
        PrintError("Write file %s failed\n", conv.strConvertedFile.c_str());
        return false;
    }

    // 15. Image list.
    const int32_t nImageCount = static_cast<int32_t>(nImages);
    // With no images the Image_List section is left out entirely, header included.
    if (nImageCount > 0)
    {
        strText.clear();
        AppendLineF(strText, "[%s]\n", "Image_List");
        for (int32_t n = 1; n <= nImageCount; ++n)
        {
            for (const auto& key : kImageKeys)
            {
                // A key missing from the old BLF still yields an output line, with the default
                // text as its value, so each image has the full set of keys.
                GetProfileString("Image List", std::to_string(n) + " Image " + key.szOld, kNotAvailable, strValue,
                                 strOldBlf);
                AppendLineF(strText, "%d_Image_%s = %s\n", n, key.szNew, strValue.c_str());
            }
            if (!writer.Write(strText))
                return false;
            // Emptied after each image because its text is already in the stream; without this,
            // earlier images and the section header would be written again.
            strText.clear();
        }
    }

    // 16.
    return writer.Commit();
}
