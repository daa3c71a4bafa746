// CBlfParser::ParseBlfFile: reads a whole new-layout BLF, section by section in a fixed
// order, and completes the TIM header from what was read.
#include <cstdio>

#include "BlfParser.h"
#include "ErdBase.h"
#include "ExtendedReservedData.h"
#include "ImageMaps.h"
#include "ProgramOutput.h"
#include "RSAKey.h"

namespace
{

const char* const kNotAvailable = "NOT AVAILABLE";
const char* const kTimConfiguration = "TIM_Configuration";
const char* const kFlashProperties = "Flash_Properties";
const char* const kFlashOptions = "Flash_Options";

// Takes the text by value because StringToNumber trims its argument in place. The placeholder "NOT
// AVAILABLE" converts to 0, so a missing key and an explicit 0 end up as the same number.
uint32_t NumberOfText(std::string strText) { return CTimLib::StringToNumber(strText); }

// A record with the image maps type but no maps in it does not count, and null entries are
// skipped.
bool HasImageMaps(CExtendedReservedData& erd)
{
    for (CErdBase* pErd : erd.ErdVec())
    {
        if (!pErd || pErd->GetType() != ERD_IMAGE_MAPS)
            continue;
        const CImageMaps* pMaps = dynamic_cast<const CImageMaps*>(pErd);
        if (pMaps && !pMaps->Maps().empty())
            return true;
    }
    return false;
}

}  // namespace

// Fills the settings and the descriptor in dependency order: the platform id and the trusted flag
// decide which later keys are read, and the header sizes are taken only when all sections are in.
// Returns false when a section fails, while an unknown platform or flash family leaves as an
// exception. Either way the model stays partly filled, and the previous one is already gone.
bool CBlfParser::ParseBlfFile(const std::string& strBlfPath, bool bDownloadMode, bool bParseDsInfo,
                              bool bParseDtimKeyInfo)
{
    ResetParser();
    // The DTIM key is the BLF's own: a parse that reads none leaves none. Kept, the placeholder of a
    // BLF that skips the TIM builder made the next trusted build encrypt an ENCK key for it, and a
    // model loaded next wrote it into its BLF.
    if (CKey* pPrevious = m_TimDescriptor.DTIMKeyData())
        pPrevious->ZeroPrivateKey();
    // The wipe above has to come first: once the pointer is cleared, the old key can no longer be
    // reached through the descriptor.
    m_TimDescriptor.SetDTIMKeyData(nullptr);
    // So is the signature record, which the descriptor's reset keeps: kept, a BLF that gives no
    // signature key took the key of the BLF read before it, and its TIMs were checked against it.
    ::DsaRecord& record = *m_TimDescriptor.DsaRecord();
    record.Clear();
    record.HashAlgorithmID() = 20;
    m_bDownloadMode = bDownloadMode;
    PrintLog("\nParsing Blf file: %s\n", strBlfPath.c_str());
    // The longest path accepted is BLF_TEXT_BUFFER_SIZE - 1 characters; one of exactly the buffer
    // size is refused.
    if (strBlfPath.size() >= BLF_TEXT_BUFFER_SIZE)
    {
        PrintError("Path of blf file is longer than %zu characters\n", BLF_TEXT_BUFFER_SIZE - 1);
        fflush(stdout);
        return false;
    }
    m_szBlfPath = strBlfPath;
    const std::string& strFile = m_szBlfPath;
    std::string strText;

    GetProfileString(kTimConfiguration, "Processor_Type", kNotAvailable, strText, strFile);
    m_TimDescriptor.SetProcessorType(strText);
    m_TimDescriptor.ExtendedReservedData().SetProcessorType(strText);

    GetProfileString(kTimConfiguration, "FFOS_Type", "NONE", strText, strFile);
    m_TimDescriptor.SetFfosType(strText);

    if (!GetPlatFormType(strFile, &m_nPlatformId))
        return false;

    BlfHeaderInfo& info = m_BlfHeaderInfo;
    GetProfileString("BLF_Version", "Blf_Version_Number", kNotAvailable, info.BlfVersionNumber, strFile);
    // The result is ignored on purpose of the default: a text without a known version leaves
    // BlfVersion as it was.
    BlfVersionFromText(info.BlfVersionNumber, info.BlfVersion);

    info.FbfSectorSize = GetProfileInt(kFlashProperties, "FBF_Sector_Size", 0xFFFFFFFFu, strFile);
    GetProfileString(kFlashProperties, "Data_Area_Size", kNotAvailable, info.DataAreaSize, strFile);
    GetProfileString(kFlashProperties, "Spare_Area_Size", kNotAvailable, info.SpareAreaSize, strFile);
    GetProfileString(kFlashProperties, "Flash_Family", kNotAvailable, info.FlashFamily, strFile);
    // A BLF without Flash_Family passes "NOT AVAILABLE" here, which matches no row, so parsing
    // ends with the exception. The result needs no check because the call returns only on success.
    GetFlashType(info.FlashFamily, &m_nFlashType);

    GetProfileString(kFlashOptions, "Skip_Blocks_Number", "", info.SkipBlocksNumber, strFile);
    info.EraseAllFlash = static_cast<int32_t>(GetProfileInt(kFlashOptions, "Erase_All_Flash", 0, strFile));
    info.UeBootOption = static_cast<int32_t>(GetProfileInt("UE_Options", "UE_Boot_Option", 0, strFile));
    info.AbSystem = static_cast<int32_t>(GetProfileInt(kFlashOptions, "AB_System", 0, strFile));
    // Only the value 2 sets the mark; an AB_System of 1 gives 0 just like a missing key.
    info.AbSystemMark = info.AbSystem == 2 ? 17 : 0;
    // These switches are on for exactly 1; any other number, 2 included, means off.
    info.ResetBbt = GetProfileInt(kFlashOptions, "Reset_BBT", 0, strFile) == 1;
    info.Trusted = GetProfileInt(kTimConfiguration, "Trusted", 0, strFile) == 1;
    info.SkipTimBuilder = GetProfileInt(kTimConfiguration, "SkipTimBuilder", 0, strFile) == 1;
    info.Sdtim = GetProfileInt(kTimConfiguration, "SDTIM", 0, strFile) == 1;

    // Applies to ids from 7 up, which includes PLATFORM_VEKEXT (254). For lower ids the key is not
    // read and the field keeps its value.
    if (m_nPlatformId > PLATFORM_VORNA)
        info.ProductionMode = static_cast<int32_t>(GetProfileInt(kFlashOptions, "ProductionMode", 0, strFile));

    GetProfileString(kFlashProperties, "Flash_NandID", kNotAvailable, strText, strFile);
    // The cast keeps the low 16 bits: "0x12C8A" is stored as 0x2C8A.
    info.FlashNandId = static_cast<uint16_t>(NumberOfText(strText));
    // The defaults from here on are texts because they take the same conversion as values from the
    // file. They stand in for a missing key only: a key whose text does not convert gives 0, not
    // the default.
    GetProfileString(kFlashProperties, "Max_FBF_Split_Size", "0x10000000", strText, strFile);
    info.MaxFbfSplitSize = NumberOfText(strText);
    GetProfileString(kFlashProperties, "Max_OTA_Image_Size", "0x2000000", strText, strFile);
    info.MaxOtaImageSize = NumberOfText(strText);
    GetProfileString(kFlashProperties, "OTA_Image_Split_Size", "", info.OtaImageSplitSize, strFile);
    GetProfileString(kFlashProperties, "Max_Upload_Split_Size", "0x10000000", strText, strFile);
    info.MaxUploadSplitSize = NumberOfText(strText);
    GetProfileString(kFlashProperties, "Flash_Block_Size", "0x20000", strText, strFile);
    info.FlashBlockSize = NumberOfText(strText);

    // A reference into the descriptor, so every assignment to header below changes the TIM itself.
    TimHeader& header = *m_TimDescriptor.TimHeader();
    m_TimDescriptor.SetTrusted(info.Trusted);
    header.Trusted = info.Trusted ? 1 : 0;

    // Each of these values is kept twice, as text in the descriptor and as a number in the header.
    // Without "0x" a leading zero means octal, so "010" becomes 8, while "0x30400" becomes 197632.
    GetProfileString(kTimConfiguration, "Version", kNotAvailable, strText, strFile);
    m_TimDescriptor.SetVersion(strText);
    header.Version = NumberOfText(strText);
    GetProfileString(kTimConfiguration, "Issue_Date", kNotAvailable, strText, strFile);
    m_TimDescriptor.SetIssueDate(strText);
    header.IssueDate = NumberOfText(strText);
    GetProfileString(kTimConfiguration, "OEM_UniqueID", kNotAvailable, strText, strFile);
    m_TimDescriptor.SetOemUniqueId(strText);
    header.OEMUniqueID = NumberOfText(strText);

    if (m_nPlatformId == PLATFORM_QZ72X)
        GetProfileString(kTimConfiguration, "FlasherLoadAddress", kNotAvailable, info.FlasherLoadAddress, strFile);

    GetProfileString(kTimConfiguration, "Boot_Flash_Signature", kNotAvailable, strText, strFile);
    // Only the text is set here; the header word is made from it at the end, together with the WTM
    // fields.
    m_TimDescriptor.SetBootFlashSignature(strText);

    if (!ParseReservedData())
    {
        PrintError("ParseReservedData failed\n");
        fflush(stdout);
        return false;
    }
    info.BbcsEnabled = m_bBbcsEnabled;
    info.CrcsEnabled = m_bCrcsEnabled;

    if (!CallParseExtendedReservedData())
    {
        PrintError("ParseExtendedReservedData failed\n");
        fflush(stdout);
        return false;
    }

    CExtendedReservedData& erd = m_TimDescriptor.ExtendedReservedData();
    // Has to run after the extended data is parsed and before the key section, which reads a DTIM
    // key only when this flag is set. The flag is only raised here, never lowered.
    if (HasImageMaps(erd))
        m_bDtimPresent = true;

    if (info.Trusted)
    {
        GetProfileString(kTimConfiguration, "WTM_Save_State_BackUp_Entry_Address", kNotAvailable, strText, strFile);
        m_TimDescriptor.SetWtmSaveStateBackUpEntryAddress(strText);
        GetProfileString(kTimConfiguration, "WTM_Save_State_Flash_Signature", kNotAvailable, strText, strFile);
        m_TimDescriptor.SetWtmSaveStateFlashSignature(strText);
        GetProfileString(kTimConfiguration, "WTM_Save_State_Flash_Entry_Address", kNotAvailable, strText, strFile);
        m_TimDescriptor.SetWtmSaveStateFlashEntryAddress(strText);
        ParseKeyInfo();
        // With SkipTimBuilder set, the placeholders are used only while m_bAbsolutePathSet is
        // false; otherwise the keys are read from the BLF as in a normal trusted build.
        if (info.SkipTimBuilder && !m_bAbsolutePathSet)
        {
            // The signature is made elsewhere: the TIM only needs empty key slots.
            m_TimDescriptor.DigitalSignature().SetKey(new CRSAKey());
            m_TimDescriptor.SetDTIMKeyData(new CRSAKey());
        }
        else
        {
            if (bParseDsInfo)
                ParseDSAInfo();
            // Three conditions must hold together: a platform id above 6, a caller that asked for
            // the key, and a DTIM found to be present.
            if (m_nPlatformId > PLATFORM_VORNA && bParseDtimKeyInfo && m_bDtimPresent)
                ParseDTIMKeyInfo();
        }
    }
    else if (m_nPlatformId == PLATFORM_MIRO_A0)
    {
        // An untrusted MIRO_A0 TIM gets all ones in these fields; the texts become 0xFFFFFFFF in
        // the header further down. Other untrusted platforms keep the texts the descriptor already
        // holds.
        m_TimDescriptor.SetWtmSaveStateBackUpEntryAddress("0xffffffff");
        m_TimDescriptor.SetWtmSaveStateFlashSignature("0xffffffff");
        m_TimDescriptor.SetWtmSaveStateFlashEntryAddress("0xffffffff");
    }

    ParseEraseOnlyAreas();
    if (!ParseImageInfo())
    {
        PrintError("\nParseImageInfo failed\n");
        fflush(stdout);
        return false;
    }

    // An untrusted TIM carries no keys, so the count is forced to zero whatever the header held
    // before.
    if (!info.Trusted)
        header.NumKeys = 0;
    header.Identifier = CTimDescriptor::kTimIdentifier;
    const uint32_t nLegacySize = m_TimDescriptor.SizeOfReservedData();
    // For example, 40 bytes of extended data alone give 40 + 16 = 56, and 24 legacy bytes with the
    // same 40 give 64. With neither, the size is 0 and no framing is added.
    const uint32_t nExtendedSize = erd.Size();
    // The extended data alone still needs the framing that the legacy size would carry.
    if (nLegacySize == 0 && nExtendedSize != 0)
        header.SizeOfReserved = nExtendedSize + 16;
    else
        header.SizeOfReserved = nLegacySize + nExtendedSize;
    // These conversions must stay below the trusted and MIRO_A0 branches, which set the WTM texts;
    // done earlier, the header would get the words of the former texts.
    header.BootFlashSignature = NumberOfText(m_TimDescriptor.BootFlashSignature());
    header.WTMSaveStateFlashSignature = NumberOfText(m_TimDescriptor.WtmSaveStateFlashSignature());
    header.WTMSaveStateFlashEntryAddress = NumberOfText(m_TimDescriptor.WtmSaveStateFlashEntryAddress());
    header.WTMSaveStateBackUpEntryAddress = NumberOfText(m_TimDescriptor.WtmSaveStateBackUpEntryAddress());
    header.WTMPatchSign = 0xFFFFFFFF;
    header.WTMPatchAddr = 0xFFFFFFFF;

    PrintLog("complete to parsing blf file\n\n");
    fflush(stdout);
    return true;
}
