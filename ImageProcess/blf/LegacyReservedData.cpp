// The [Reserved_Data] section of a new-layout BLF: named blocks of name = value lines, one
// binary reserved package per block.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "BlfParser.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ReservedPackageData.h"
#include "ZUVQEXexception.h"

namespace
{

// One row of the name table. It ties the line that opens a block in the BLF to the id its package
// receives.
struct LegacyBlock
{
    // Compared with the whole line, and reused behind "End_" to build the closing line in
    // ParseReservedData, so a change here changes both markers of the block.
    const char* szName;
    uint32_t nPackageId;  // four characters, most significant byte first
};

// Names are matched whole and with their case, so USB_DEVICE_DESCRIPTOR does not also catch
// USB_DEVICE_DESCRIPTOR_1, and the order of the rows does not matter. An id cannot be derived from
// its name in general, so a new row needs both.
const LegacyBlock kLegacyBlocks[] = {
    {"ERAS", 0x45524153},
    {"AUTOBIND", 0x42494E44},
    {"DDRID", 0x44447248},
    {"ESCAPESEQUENCE_V2", 0x45537632},
    {"ESCAPE_SEQUENCE", 0x45534353},
    {"GPIOID", 0x4750494F},
    {"CUST", 0x43555354},
    {"NOFC", 0x4E4F4643},
    {"NOKD", 0x4E4F4B44},
    {"RESUMEBLID", 0x5265736D},
    {"TBR_XFER", 0x54425258},
    {"UARTID", 0x55415254},
    {"USBID", 0x00555342},
    {"COREID", 0x434F5245},
    {"USB_DEVICE_DESCRIPTOR", 0x55534200},
    {"USB_QUALIFIER_DESCRIPTOR", 0x55534201},
    {"USB_CONFIG_DESCRIPTOR", 0x55534202},
    {"USB_OTHERSPEED_DESCRIPTOR", 0x55534203},
    {"USB_INTERFACE_DESCRIPTOR", 0x55534204},
    {"USB_LANGUAGE_STRING_DESCRIPTOR", 0x55534205},
    {"USB_MANUFACTURER_STRING_DESCRIPTOR", 0x55534206},
    {"USB_PRODUCT_STRING_DESCRIPTOR", 0x55534207},
    {"USB_SERIAL_STRING_DESCRIPTOR", 0x55534208},
    {"USB_INTERFACE_STRING_DESCRIPTOR", 0x55534209},
    {"USB_DEFAULT_STRING_DESCRIPTOR", 0x5553420A},
    {"USB_ENDPOINT_DESCRIPTOR", 0x5553420B},
    {"USB_DEVICE_DESCRIPTOR_1", 0x5553420C},
    {"USB_DEVICE_DESCRIPTOR_2", 0x5553420D},
    {"USB_DEVICE_DESCRIPTOR_3", 0x5553420E},
    {"USB_VENDORREQ", 0x56524551},
    {"NOMONITORID", 0x4E4F4D43},
    {"Clock_Enable", 0x434C4B45},
    {"Configure_Memory_Control", 0x434D4343},
    {"DDR_Geometry", 0x44445247},
    {"DDR_Timing", 0x44445254},
    {"DDR_Custom", 0x44445243},
    {"Frequency", 0x46524551},
    {"OpDiv", 0x4F504456},
    {"OpMode", 0x4D4F4445},
    {"Trust_Zone", 0x545A4944},
    {"Trust_Zone_Regid", 0x545A4F4E},
    {"Voltages", 0x564F4C54},
    {"PROI", 0x50524F49},
    {"FUNC", 0x46554E43},
    {"TRFU", 0x54524655},
    {"OTAI", 0x4F544149},
    {"DTYP", 0x44545950},
    {"FUSE", 0x46555345},
    {"LTWS", 0x4C545753},
    {"DDBS", 0x44444253},
    {"DDR_Flash_Mcp_Map", 0x44464D50},
    {"CITA_CUMIZED_INFO_TRANSFER_TOAP_ID", 0x43495441},
    {"BBMT", 0x42424D54},
    {"FGPI", 0x46475049},
    {"BBCS", 0x42424353},
    {"CRCS", 0x43524353},
    {"HTFX", 0x48544658},
    {"MFGP", 0x4D464750},
    {"ODBT", 0x4F444254},
    {"Rsm3", 0x52736D33},
    {"ATRB", 0x41545242},
    {"XZOP", 0x585A4F50},
};

// These four repeat ids from the table above. ParseReservedData selects its special handling by
// id, so changing a value in one place alone switches that handling off without a message.
constexpr uint32_t kBbcsId = 0x42424353;
constexpr uint32_t kCrcsId = 0x43524353;
constexpr uint32_t kCitaId = 0x43495441;
constexpr uint32_t kHtfxId = 0x48544658;
// A CITA package is padded with zero pairs until it holds more than this many.
constexpr size_t kCitaMinimumPairs = 64;

// The result points into the static table: it stays valid for the whole run and must not be freed.
// Null means the line opens no known block.
const LegacyBlock* FindLegacyBlock(const std::string& strLine)
{
    for (const LegacyBlock& block : kLegacyBlocks)
        if (strLine == block.szName)
            return &block;
    return nullptr;
}

// The system's own writer closes the section with the bare form.
bool IsSectionEnd(const std::string& strLine)
{
    return strLine == "[End_Reserved_Data]" || strLine == "End_Reserved_Data";
}

// On success the stream is open at its first line. On failure the cause is printed and an
// exception thrown, so callers do not test the stream themselves.
void OpenOrThrow(std::ifstream& in, const std::string& strPath)
{
    in.open(strPath);
    if (!in)
    {
        // Copied before the first print, because output calls may change errno and PrintFileCause
        // needs the value left by the open.
        const int nError = errno;
        PrintError("\nOpen blf file failed\n");
        PrintFileCause(strPath, nError);
        fflush(stdout);
        throw CZUVQEXexception::Format("Open blf file failed in ParseReservedData");
    }
}

// Next non-blank trimmed line; false at the end of the input. A line over the reader's
// limit is refused rather than taken for the end of the file.
bool NextLine(std::istream& in, std::string& strLine, const std::string& strPath)
{
    // Emptied first because an empty string is the end-of-input signal tested at the return; text
    // left from the previous call must not pass for a new line.
    strLine.clear();
    bool bTooLong = false;
    CTimLib::ReadLine(in, strLine, bTooLong);
    if (bTooLong)
    {
        PrintError("A line of %s is longer than %zu characters\n", strPath.c_str(), CTimLib::MAX_LINE_LENGTH);
        fflush(stdout);
        throw CZUVQEXexception::Format("A line of %s is longer than %zu characters", strPath.c_str(),
                                       CTimLib::MAX_LINE_LENGTH);
    }
    return !strLine.empty();
}

// Folder that a relative hot-fix path is joined to: the folder of the caller's BLF path,
// or the working directory when that path is empty or has no folder.
std::string HotfixBaseFolder(const std::string& strBaseBlfPath)
{
    // Works on a copy, with backslashes turned into slashes so that one search finds the last
    // separator of either style. A relative folder is made absolute: "cfg/a.blf" gives "cfg" below
    // the working directory, while "/cfg/a.blf" gives "/cfg".
    std::string strBase = strBaseBlfPath;
    for (char& c : strBase)
        if (c == '\\')
            c = '/';
    const size_t nSlash = strBase.rfind('/');
    if (strBase.empty() || nSlash == std::string::npos)
        return std::filesystem::current_path().string();
    std::string strFolder = strBase.substr(0, nSlash);
    if (strFolder.empty())
        return std::string();  // the root folder: the join adds the "/"
    if (strFolder[0] != '/')
        strFolder = (std::filesystem::current_path() / strFolder).string();
    return strFolder;
}

}  // namespace

// Splits one "name = value; fields" line into the package. An accepted line adds one data word and
// one field pair, which keeps the two lists in step. A line that is no key and value adds nothing
// and returns false.
bool CBlfParser::AddReservedDataLine(CReservedPackageData* pPackage, const std::string& strLine)
{
    std::string strName;
    std::string strValue;
    if (!ParseKeyValueLine(strLine, strName, strValue))
        return false;
    const size_t nSemicolon = strValue.find(';');
    if (nSemicolon != std::string::npos)
    {
        // The tail after the semicolon has to be taken before the erase below removes it from the
        // value.
        pPackage->MergeFields(strName, Trim(strValue.substr(nSemicolon + 1)));
        strValue.erase(nSemicolon);
    }
    pPackage->AddDataWord(strValue, std::string());
    pPackage->AddFieldPair(strName, strValue);
    return true;
}

// Loads the patch file named by an HTFX_PATH line and rewrites a relative path in the line
// to the joined one. False when the patch is refused.
bool CBlfParser::LoadHotfixPatch(std::string& strLine)
{
    // An unreadable file does not fail the parse: the message is printed, the line stays as it was
    // and true is returned. False is kept for a patch larger than the buffer, which makes
    // ParseReservedData give up.
    std::string strName;
    std::string strValue;
    if (!ParseKeyValueLine(strLine, strName, strValue))
        return true;

    const bool bRelative = IsRelativePath(strValue);
    std::string strPath = strValue;
    if (bRelative)
        strPath = HotfixBaseFolder(m_szBaseBlfPath) + "/" + strValue;

    std::error_code ec;
    // The error_code overloads report failure through their result instead of throwing, and the
    // regular-file test keeps folders and devices away from the size query and the read.
    if (strPath.size() >= BLF_TEXT_BUFFER_SIZE || !std::filesystem::is_regular_file(strPath, ec))
    {
        PrintError("Open file %s %s failed!", strPath.c_str(), m_szBaseBlfPath.c_str());
        return true;
    }
    const uintmax_t nSize = std::filesystem::file_size(strPath, ec);
    if (ec)
    {
        PrintError("Open file %s %s failed!", strPath.c_str(), m_szBaseBlfPath.c_str());
        return true;
    }
    // Compared at full width, before the size is narrowed to 32 bits and used as the read length
    // into a buffer of exactly this capacity.
    if (nSize > CTimDescriptor::kMaxPatchDataLength)
    {
        PrintError("Hot-fix patch %s is %ju bytes, larger than the %u-byte patch buffer\n", strPath.c_str(), nSize,
                   CTimDescriptor::kMaxPatchDataLength);
        fflush(stdout);
        return false;
    }

    // Allocated at full capacity and zero-filled, so the bytes behind the file's content,
    // including the alignment padding, are zero.
    std::vector<unsigned char> patch(CTimDescriptor::kMaxPatchDataLength, 0);
    std::ifstream file(strPath, std::ios::binary);
    if (!file || !file.read(reinterpret_cast<char*>(patch.data()), static_cast<std::streamsize>(nSize)))
    {
        PrintError("Open file %s %s failed!", strPath.c_str(), m_szBaseBlfPath.c_str());
        return true;
    }
    // Rounds up to a multiple of four: 5 becomes (5 + 3) & ~3 = 8, while 8 gives 11 & ~3 and stays
    // 8.
    const uint32_t nPadded = (static_cast<uint32_t>(nSize) + 3u) & ~3u;
    // Clear the whole buffer first so no byte of an earlier patch survives past the new one.
    m_TimDescriptor.SetPatchData(patch.data(), CTimDescriptor::kMaxPatchDataLength);
    m_TimDescriptor.SetPatchData(patch.data(), nPadded);

    // Done after a successful load, so a line whose file could not be read keeps its relative
    // path. Everything from the start of the value is replaced by the joined path.
    if (bRelative && strPath != strValue)
    {
        // The value stands after the '='; a short value may also occur inside the name.
        const size_t nAt = strLine.find(strValue, strLine.find('=') + 1);
        if (nAt != std::string::npos)
            strLine = strLine.substr(0, nAt) + strPath;
    }
    return true;
}

// The outer loop looks for the section and for block names; the inner loop consumes one block up
// to its end line. Packages are appended to the descriptor's list, which is not cleared here.
// Returns false when a hot-fix patch is refused, and throws when the file cannot be opened or a
// line is too long.
bool CBlfParser::ParseReservedData()
{
    PrintLog("Parsing Reserved data.....\n");
    std::ifstream in;
    OpenOrThrow(in, m_szBlfPath);

    t_ReservedDataList& packages = m_TimDescriptor.ReservedDataList();
    std::string strLine;
    bool bInSection = false;
    bool bResult = true;
    while (bResult && NextLine(in, strLine, m_szBlfPath))
    {
        if (!bInSection)
        {
            bInSection = (strLine == "[Reserved_Data]");
            continue;
        }
        if (IsSectionEnd(strLine))
        {
            bInSection = false;
            continue;
        }
        const LegacyBlock* pBlock = FindLegacyBlock(strLine);
        // Lines that name no known block are passed over one at a time, and so is the body of an
        // unknown block.
        if (!pBlock)
            continue;

        // Put in the list at once, so the descriptor already holds the package if a later NextLine
        // throws.
        CReservedPackageData* pPackage = new CReservedPackageData();
        packages.push_back(pPackage);
        pPackage->SetPackageId(FormatHex32(pBlock->nPackageId));
        // For ERAS this is "End_ERAS". Inside the block just this exact line ends it; a section
        // end marker met there is treated as block content.
        const std::string strEndLine = std::string("End_") + pBlock->szName;

        bool bEnded = false;
        while (NextLine(in, strLine, m_szBlfPath))
        {
            if (strLine == strEndLine)
            {
                bEnded = true;
                break;
            }
            if (pBlock->nPackageId == kBbcsId || pBlock->nPackageId == kCrcsId)
            {
                std::string strName;
                std::string strValue;
                // The flag is kept on the parser in addition to the package: the line still
                // reaches AddReservedDataLine below.
                if (strLine.find("Enabled") != std::string::npos && ParseKeyValueLine(strLine, strName, strValue))
                {
                    const bool bEnabled = StringToNumber(strValue) != 0;
                    (pBlock->nPackageId == kBbcsId ? m_bBbcsEnabled : m_bCrcsEnabled) = bEnabled;
                }
            }
            else if (pBlock->nPackageId == kHtfxId)
            {
                // The size stated in the BLF is replaced by the length the descriptor holds at
                // this moment, so an HTFX_PATH line has to come earlier in the block to influence
                // it.
                if (strLine.find("Patch_Size") != std::string::npos)
                {
                    char szLine[64];
                    snprintf(szLine, sizeof(szLine), "Patch_Size = 0x%X", m_TimDescriptor.PatchDataLength());
                    strLine = szLine;
                }
                else if (strLine.find("HTFX_PATH") != std::string::npos)
                {
                    // May rewrite strLine in place, so the package records the joined path and not
                    // the relative one.
                    if (!LoadHotfixPatch(strLine))
                    {
                        bResult = false;
                        break;
                    }
                }
            }
            AddReservedDataLine(pPackage, strLine);
        }
        if (pBlock->nPackageId == kCitaId)
        {
            // Stops at 65 pairs: a block with 10 receives 55 zero pairs, one with 70 receives
            // none. The loop ends because the padding text parses as a key and value and so adds a
            // pair on every pass.
            while (pPackage->FieldPairs().size() <= kCitaMinimumPairs)
                AddReservedDataLine(pPackage, "0x00000000 = 0x00000000");
        }
        // The inner loop stopped without the end line, through the end of the input or a refused
        // patch. In the first case the package read so far is kept and the result is still true.
        if (!bEnded)
            break;
    }
    in.close();
    if (!bResult)
        return false;
    PrintLog("complete to parsing reserved data\n");
    fflush(stdout);
    return true;
}

// Reads the file afresh and touches no package. The last matching line wins, since the scan
// continues to the end of the file; nDefault comes back when nothing matches.
int CBlfParser::ParseReservedDataSection(const char* szBlock, const char* szKey, const char* szEndLine, int nDefault,
                                         const char* szFile)
{
    // Null arguments are replaced here because building a std::string from a null pointer is
    // undefined.
    const std::string strPath = szFile ? szFile : "";
    const std::string strBlock = szBlock ? szBlock : "";
    const std::string strKey = szKey ? szKey : "";
    const std::string strEndLine = szEndLine ? szEndLine : "";
    std::ifstream in;
    OpenOrThrow(in, strPath);

    int nResult = nDefault;
    // The scan moves from section to block to body. A body is left through its end line alone, and
    // a section end returns the scan to looking for another section.
    enum
    {
        kSeekSection,
        kSeekBlock,
        kInBlock
    } state = kSeekSection;
    std::string strLine;
    while (NextLine(in, strLine, strPath))
    {
        switch (state)
        {
        case kSeekSection:
            if (strLine == "[Reserved_Data]")
                state = kSeekBlock;
            break;
        case kSeekBlock:
            if (IsSectionEnd(strLine))
                state = kSeekSection;
            else if (strLine == strBlock)
                state = kInBlock;
            break;
        case kInBlock:
            if (strLine == strEndLine)
            {
                // Returning to the block search lets a later block of the same name override the
                // value found in this one.
                state = kSeekBlock;
            }
            else if (strLine.find(strKey) != std::string::npos)
            {
                // The key is matched as a substring of the whole line, so "Size" would also accept
                // a "Patch_Size" line. A match that does not parse leaves the earlier result in
                // place.
                std::string strName;
                std::string strValue;
                if (ParseKeyValueLine(strLine, strName, strValue))
                    nResult = static_cast<int>(StringToNumber(strValue));
            }
            break;
        }
    }
    return nResult;
}
