// The BLF writers of an attached BlfModel: the new layout (the user's file and the AbsBlfTemp copy)
// and the old layout.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

#include "BlfModel.h"
#include "BlfTextLines.h"
#include "DigitalSignature.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "WriteAccess.h"
#include "Key.h"
#include "ReplacementFile.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
// TIM header versions below this value get their key size written in bytes, this one and later
// ones in bits.
constexpr uint32_t kTimVersionKeyBits = 0x30300;
// Read and write for the owner alone, for files whose text can hold private key words.
constexpr mode_t kSecretFileMode = 0600;

// One formatted line of a BLF text; a line that does not fit the 1024-byte line buffer throws,
// naming the key, instead of being cut.
__attribute__((format(printf, 3, 4))) void AddLine(std::string& strText, const char* pszKey, const char* pszFormat, ...)
{
    char szBuffer[1024];
    va_list args;
    va_start(args, pszFormat);
    const int nLength = vsnprintf(szBuffer, sizeof(szBuffer), pszFormat, args);
    va_end(args);
    // vsnprintf returns the length the whole line needs, so 1023 characters still fit beside the
    // terminating zero and 1024 throw. A negative result is a formatting failure and throws the
    // same way. Throwing before the append keeps cut lines out of strText.
    if (nLength < 0 || static_cast<size_t>(nLength) >= sizeof(szBuffer))
        throw CZUVQEXexception::Format("The line of %s is longer than 1023 characters", pszKey);
    strText.append(szBuffer, static_cast<size_t>(nLength));
}

void AddSection(std::string& strText, const char* pszSection)
{
    AddLine(strText, pszSection, "[%s]\n", pszSection);
}

// A path text placed beside the BLF at strTarget; an absolute one stays as held.
std::string PlaceBesideBlf(const std::string& strPath, const std::string& strTarget)
{
    if (!strPath.empty() && strPath[0] == '/')
        return strPath;
    return PathInFolderOf(strPath, strTarget);
}

// The eMMC and NAND image lines of one image under strPrefix ("1_EmmcType_2_Image_").
void AddPropertyImageLines(std::string& strText, const std::string& strPrefix, const CImageDescription& image,
                           const std::string& strTarget, bool bJoinPath)
{
    // Prefix and key are joined without a separator, so strPrefix has to end in its own
    // underscore: "1_EmmcType_2_Image_" and "Path" give "1_EmmcType_2_Image_Path".
    auto line = [&](const char* pszKey, const std::string& strValue) {
        AddLine(strText, pszKey, "%s%s = %s\n", strPrefix.c_str(), pszKey, strValue.c_str());
    };
    line("ID_Name", image.ImageId());
    // The user's file gets the path placed beside the BLF; the AbsBlfTemp copy passes false for
    // bJoinPath and keeps the path as held.
    line("Path", bJoinPath ? PlaceBesideBlf(image.ImageFilePath(), strTarget) : image.ImageFilePath());
    line("Flash_Entry_Address", image.FlashEntryAddress40());
    line("Load_Address", image.LoadAddress());
    line("Erase_Size", image.EraseSizeText());
    line("Image_Size_To_Hash_in_bytes", image.m_sImageSizeToHashText);
    if (!image.StimSizeText().empty())
        line("Stim_Size", image.StimSizeText());
    if (!image.StimConfig().empty())
        line("Stim_Config", image.StimConfig());
    // Placed beside the BLF whatever bJoinPath says. In the temporary copy strTarget is still the
    // user's path, so the appendix is looked for beside the user's BLF and not beside the copy.
    if (!image.StimAppendix().empty())
        line("Stim_Appendix", PlaceBesideBlf(image.StimAppendix(), strTarget));
}
}  // namespace

// Collects lines in strText and flushes them to out before another writer adds its own sections,
// because those writers get the stream itself; the order of the flushes is the order of the
// sections in the file. It also changes the engine: m_TimDescriptor, m_bTrusted, m_bSDTIM and
// m_bSkipTimBuilder are taken over from the model. The result is the state of the stream; an
// overlong line leaves by CZUVQEXexception, which SaveBlfFile and SaveAbsBlfTempFile catch.
bool CZUV_QEX::WriteNewLayoutBlf(std::ostream& out, const std::string& strTarget, bool bAbsCopy)
{
    // A model with its descriptor has to be attached before a save, since both pointers are
    // followed at once.
    BlfModel& model = *m_pBlfModel;
    CTimDescriptor& modelTim = *model.pTimDescriptor;
    // The lines below read the engine's descriptor, so this assignment has to come first or they
    // would describe whatever the engine held before.
    m_TimDescriptor = modelTim;
    CTimDescriptor& tim = m_TimDescriptor;
    // The model's own settings, never those of the BLF the engine read last (another call's).
    const std::string& strFamily = model.FlashFamily;
    // NAND is a substring test and SPI-NOR an exact one: a family named "SPI-NAND" counts as NAND,
    // while "SPI-NOR2" counts as neither.
    const bool bNand = strFamily.find("NAND") != std::string::npos;
    const bool bSpiNor = strFamily == "SPI-NOR";
    // Ids 15 and 20 to 254 get the two OTA lines; 16 to 19 and anything from 255 up do not.
    const bool bOta = model.PlatformId == 15 || (model.PlatformId >= 20 && model.PlatformId <= 254);

    std::string strText;
    AddSection(strText, "BLF_Version");
    AddLine(strText, "Blf_Version_Number", "%s = %s\n", "Blf_Version_Number", model.BlfVersionNumber.c_str());
    AddSection(strText, "UE_Options");
    AddLine(strText, "UE_Boot_Option", "%s = %d\n", "UE_Boot_Option", model.UeBootOption);
    AddSection(strText, "Flash_Properties");
    if (bNand || bSpiNor)
        AddLine(strText, "Flash_Block_Size", "%s = 0x%x\n", "Flash_Block_Size", model.FlashBlockSize);
    // A NAND family writes the id even when it is 0; for SPI-NOR a 0 means there is no id and the
    // line is left out.
    if (bNand || (bSpiNor && model.FlashNandId != 0))
        AddLine(strText, "Flash_NandID", "%s = 0x%x\n", "Flash_NandID", model.FlashNandId);
    if (bNand && !model.NandSignList.empty())
        AddLine(strText, "Nand_Signature_Number", "%s = %d\n", "Nand_Signature_Number",
                static_cast<int>(model.NandSignList.size()));
    AddLine(strText, "Max_Upload_Split_Size", "%s = 0x%x\n", "Max_Upload_Split_Size", model.MaxUploadSplitSize);
    AddLine(strText, "Max_FBF_Split_Size", "%s = 0x%x\n", "Max_FBF_Split_Size", model.MaxFbfSplitSize);
    if (bOta)
    {
        AddLine(strText, "Max_OTA_Image_Size", "%s = 0x%x\n", "Max_OTA_Image_Size", model.MaxOtaImageSize);
        AddLine(strText, "OTA_Image_Split_Size", "%s = %s\n", "OTA_Image_Split_Size", model.OtaImageSplitSize.c_str());
    }
    AddLine(strText, "Flash_Family", "%s = %s\n", "Flash_Family", model.FlashFamily.c_str());
    AddLine(strText, "Spare_Area_Size", "%s = %s\n", "Spare_Area_Size", model.SpareAreaSize.c_str());
    AddLine(strText, "Data_Area_Size", "%s = %s\n", "Data_Area_Size", model.DataAreaSize.c_str());
    AddLine(strText, "FBF_Sector_Size", "%s = %d\n", "FBF_Sector_Size", static_cast<int>(model.FbfSectorSize));
    // Written under the same condition as the EMMC_Images_list_Property section further down, so
    // the count and the numbered entries appear or stay away together.
    if (!model.EmmcTypeList.empty())
        AddLine(strText, "Number_of_EMMCTypes", "%s = %d\n", "Number_of_EMMCTypes",
                static_cast<int>(model.EmmcTypeList.size()));
    AddSection(strText, "Flash_Options");
    if (m_nPlatformId > 6)
        AddLine(strText, "ProductionMode", "%s = %d\n", "ProductionMode", model.ProductionMode);
    AddLine(strText, "Skip_Blocks_Number", "%s = %s\n", "Skip_Blocks_Number", model.SkipBlocksNumber.c_str());
    AddLine(strText, "Erase_All_Flash", "%s = %d\n", "Erase_All_Flash", model.EraseAllFlash);
    AddLine(strText, "Reset_BBT", "%s = %d\n", "Reset_BBT", model.ResetBbt);
    AddLine(strText, "AB_System", "%s = %d\n", "AB_System", model.AbSystem);
    AddSection(strText, "TIM_Configuration");
    AddLine(strText, "Number_of_Images", "%s = %d\n", "Number_of_Images", tim.ImageCount());
    AddLine(strText, "Number_of_Keys", "%s = %d\n", "Number_of_Keys", static_cast<int>(tim.KeysList().size()));
    if (model.Trusted)
    {
        AddLine(strText, "WTM_Save_State_Flash_Signature", "%s = %s\n", "WTM_Save_State_Flash_Signature",
                tim.WtmSaveStateFlashSignature().c_str());
        AddLine(strText, "WTM_Save_State_Flash_Entry_Address", "%s = %s\n", "WTM_Save_State_Flash_Entry_Address",
                tim.WtmSaveStateFlashEntryAddress().c_str());
        AddLine(strText, "WTM_Save_State_BackUp_Entry_Address", "%s = %s\n", "WTM_Save_State_BackUp_Entry_Address",
                tim.WtmSaveStateBackUpEntryAddress().c_str());
    }
    AddLine(strText, "Boot_Flash_Signature", "%s = %s\n", "Boot_Flash_Signature", tim.BootFlashSignature().c_str());
    AddLine(strText, "Processor_Type", "%s = %s\n", "Processor_Type", tim.ProcessorType().c_str());
    AddLine(strText, "FFOS_Type", "%s = %s\n", "FFOS_Type", tim.FfosType().c_str());
    AddLine(strText, "OEM_UniqueID", "%s = %s\n", "OEM_UniqueID", tim.OemUniqueId().c_str());
    AddLine(strText, "Issue_Date", "%s = %s\n", "Issue_Date", tim.IssueDate().c_str());
    AddLine(strText, "Version", "%s = %s\n", "Version", tim.Version().c_str());
    // The flags pass into the engine's members and are printed from there. Trusted gets its line
    // in either case, SDTIM and SkipTimBuilder only when they are not 0.
    m_bTrusted = model.Trusted;
    AddLine(strText, "Trusted", "%s = %d\n", "Trusted", m_bTrusted);
    m_bSDTIM = model.Sdtim;
    if (m_bSDTIM != 0)
        AddLine(strText, "SDTIM", "%s = %d\n", "SDTIM", m_bSDTIM);
    m_bSkipTimBuilder = model.SkipTimBuilder;
    if (m_bSkipTimBuilder != 0)
        AddLine(strText, "SkipTimBuilder", "%s = %d\n", "SkipTimBuilder", m_bSkipTimBuilder);
    // The reserved data writer adds to out directly; text still waiting in strText at that point
    // would land behind its sections.
    CTimLib::WriteText(out, strText);

    WriteReservedDataSections(out, bAbsCopy ? nullptr : strTarget.c_str());

    // WriteText has already sent this text, so without the clear the sections above would go out a
    // second time with the next flush.
    strText.clear();
    if (!model.EraseOnlyAreas.empty())
    {
        AddSection(strText, "EraseOnly_Option");
        AddLine(strText, "Total_Eraseonly_Areas", "%s = %d\n", "Total_Eraseonly_Areas",
                static_cast<int>(model.EraseOnlyAreas.size()));
        // Areas are numbered from 1 in list order, so the second one's size line starts with
        // "2_Eraseonly_Area_Size". The reader can match the numbers against the total written
        // above.
        int k = 0;
        for (const EraseOnlyArea* pArea : model.EraseOnlyAreas)
        {
            ++k;
            AddLine(strText, "Eraseonly_Area_Size", "%d_%s = %s\n", k, "Eraseonly_Area_Size", pArea->strSize.c_str());
            AddLine(strText, "Eraseonly_Area_FlashStartAddress", "%d_%s = %s\n", k, "Eraseonly_Area_FlashStartAddress",
                    pArea->strStartAddress.c_str());
            AddLine(strText, "Eraseonly_Area_Partition", "%d_%s = %d\n", k, "Eraseonly_Area_Partition", pArea->nPartition);
            AddLine(strText, "Eraseonly_Area_Enable", "%d_%s = %d\n", k, "Eraseonly_Area_Enable", pArea->nEnable);
        }
    }
    CTimLib::WriteText(out, strText);

    tim.ExtendedReservedData().WriteExtendedReservedData(out, true);

    strText.clear();
    // The signature and key sections need a trusted model, and SkipTimBuilder leaves them out even
    // then.
    if (model.Trusted && !model.SkipTimBuilder)
    {
        // The key may be null. Both algorithm lines are still written in that case, with an empty
        // value.
        const CKey* pKey = tim.DigitalSignature().Key();
        const std::string strNone;
        AddSection(strText, "Digital_Signature_Data");
        AddLine(strText, "Hash_Algorithm_ID", "%s = %s\n", "Hash_Algorithm_ID",
                (pKey ? pKey->HashAlgorithmName() : strNone).c_str());
        AddLine(strText, "DSA_Algorithm", "%s = %s\n", "DSA_Algorithm",
                (pKey ? pKey->EncryptAlgorithmName() : strNone).c_str());
        // The record holds bits; the reader takes the older name as bytes, so bits there would come
        // back eight times too large and the key would be refused.
        const bool bBytes = tim.TimHeader()->Version < kTimVersionKeyBits;
        const char* pszSizeKey = bBytes ? "Modulus_Size_in_bytes" : "Key_Size_in_bits";
        const uint32_t nKeySize = tim.DsaRecord()->KeySize();
        // A 2048-bit key goes out as "Modulus_Size_in_bytes = 256" below version 0x30300 and as
        // "Key_Size_in_bits = 2048" from that version on.
        AddLine(strText, pszSizeKey, "%s = %d\n", pszSizeKey, static_cast<int>(bBytes ? nKeySize / 8 : nKeySize));
        // The DSA text and the key writers add to out themselves, so the section heading and the
        // size line have to be there before them.
        CTimLib::WriteText(out, strText);
        tim.DigitalSignature().WriteDsaText(out);
        WriteKeysData(out);
        if (m_nPlatformId > 6)
            WriteDtimKeysData(out);
    }

    strText.clear();
    AddSection(strText, "Image_List");
    int k = 0;
    for (const CImageDescription* pImage : tim.ImagesList())
    {
        ++k;
        // Both helpers capture k by reference and so use the number of the current image: the
        // third image's flag becomes "3_Image_Enable = 1".
        auto number = [&](const char* pszKey, int nValue) {
            AddLine(strText, pszKey, "%d_Image_%s = %d\n", k, pszKey, nValue);
        };
        auto text = [&](const char* pszKey, const std::string& strValue) {
            AddLine(strText, pszKey, "%d_Image_%s = %s\n", k, pszKey, strValue.c_str());
        };
        // In the temporary copy a TIMH image whose folder fails the writable check is redirected
        // to the temp folder under the root, keeping its file name: "/ro/tim.bin" becomes
        // "/temp/tim.bin" below strRoot. The image record and the user's file keep the original
        // path. The folder check stands last in the condition, so it runs for that image in that
        // copy alone.
        std::string strPath = pImage->ImageFilePath();
        if (bAbsCopy && pImage->ImageId() == "TIMH" && !CheckFolderWritable(FolderOfPath(strPath), true))
        {
            // FileNameOfPath cuts its argument down in place, hence the separate string.
            std::string strName = strPath;
            FileNameOfPath(strName);
            strPath = Folders().strRoot + "/temp/" + strName;
        }
        number("Enable", pImage->ImageEnable() ? 1 : 0);
        number("Tim_Included", pImage->TimIncluded());
        text("Image_ID", pImage->ImageIdTag());
        text("Next_Image_ID", pImage->NextImageIdTag());
        text("Path", strPath);
        text("Flash_Entry_Address", pImage->FlashEntryAddress40());
        text("Load_Address", pImage->LoadAddress());
        text("Type", pImage->ImageFileType());
        text("ID_Name", pImage->ImageId());
        text("Erase_Size", pImage->EraseSizeText());
        number("Partition_Number", static_cast<int>(pImage->PartitionNumber()));
        // An untrusted model's temporary copy carries a CRC size of 0 for each image; the user's
        // file gets no such line.
        if (bAbsCopy && !model.Trusted)
            number("Size_To_CRC_in_bytes", 0);
        text("Hash_Algorithm_ID", pImage->HashAlgorithmId());
        text("Image_Size_To_Hash_in_bytes", pImage->m_sImageSizeToHashText);
        if (!pImage->StimSizeText().empty())
            text("Stim_Size", pImage->StimSizeText());
        if (!pImage->StimConfig().empty())
            text("Stim_Config", pImage->StimConfig());
        if (!pImage->StimAppendix().empty())
            text("Stim_Appendix", PlaceBesideBlf(pImage->StimAppendix(), strTarget));
    }
    CTimLib::WriteText(out, strText);

    if (!model.EmmcTypeList.empty())
    {
        strText.clear();
        AddSection(strText, "EMMC_Images_list_Property");
        int t = 0;
        for (const EmmcTypeInfo* pType : model.EmmcTypeList)
        {
            ++t;
            AddLine(strText, "EMMC_Size", "%d_EMMC_Size = %s\n", t, pType->strEmmcSize.c_str());
            // Each type needs an image list, if only an empty one, because the pointer is followed
            // here for its size.
            AddLine(strText, "ImageID_num", "%d_%s = %d\n", t, "ImageID_num", static_cast<int>(pType->pImageList->size()));
            int i = 0;
            // i advances inside the call and restarts with each type, so the first image of the
            // second type gets the prefix "2_EmmcType_1_Image_".
            for (const CImageDescription* pImage : *pType->pImageList)
                AddPropertyImageLines(strText, std::to_string(t) + "_EmmcType_" + std::to_string(++i) + "_Image_", *pImage,
                                      strTarget, !bAbsCopy);
        }
        CTimLib::WriteText(out, strText);
    }

    if (!model.NandSignList.empty())
    {
        std::string strNand;
        AddSection(strNand, "Nand_Images_list_Property");
        int s = 0;
        for (const NandSignInfo* pSign : model.NandSignList)
        {
            ++s;
            AddLine(strNand, "NandSign_Value", "%d_%s = %s\n", s, "NandSign_Value", pSign->strNandSignValue.c_str());
            AddLine(strNand, "NandSign_NandIdNumber", "%d_%s = %d\n", s, "NandSign_NandIdNumber",
                    static_cast<int>(pSign->NandIdList.size()));
            // NAND ids count from 1 again under each signature, and images under each id. The
            // third image of the first signature's second id therefore has the prefix
            // "1_NandSign_2_NandId_3_Image_", and that id's image count is
            // "1_NandSign_2_NandId_ImageNumber".
            int n = 0;
            for (const NandIdInfo* pId : pSign->NandIdList)
            {
                ++n;
                AddLine(strNand, "NandId", "%d_%s_%d_%s = %s\n", s, "NandSign", n, "NandId", pId->strNandId.c_str());
                AddLine(strNand, "NandSize", "%d_%s_%d_%s = %s\n", s, "NandSign", n, "NandSize", pId->strNandSize.c_str());
                AddLine(strNand, "ImageNumber", "%d_%s_%d_%s_%s = %d\n", s, "NandSign", n, "NandId", "ImageNumber",
                        static_cast<int>(pId->ImageList.size()));
                int i = 0;
                for (const CImageDescription* pImage : pId->ImageList)
                    AddPropertyImageLines(strNand,
                                          std::to_string(s) + "_NandSign_" + std::to_string(n) + "_NandId_" +
                                              std::to_string(++i) + "_Image_",
                                          *pImage, strTarget, !bAbsCopy);
            }
        }
        CTimLib::WriteText(out, strNand);
    }
    // A stream error stays set until it is cleared, so this one test also covers the earlier
    // writes to out.
    return out.good();
}

// Private words in either place are enough, the digital signature or the DTIM key data.
// SaveBlfFile asks this before it creates the file, because the answer decides the file's mode.
bool CZUV_QEX::ModelHoldsPrivateKey() const
{
    CTimDescriptor& tim = *m_pBlfModel->pTimDescriptor;
    return tim.DigitalSignature().HasPrivateKeyWords() || KeyHasPrivateWords(tim.DTIMKeyData());
}

// The common last step of the three save methods: it writes the finished text to the replacement
// file and commits it, or abandons the file when building, writing or committing failed. It
// returns 1 or 0. It has to be called after a failed build as well, since that is where the file
// is abandoned.
int CZUV_QEX::CommitBlfText(CReplacementFile& file, std::ostringstream& out, bool bBuilt)
{
    std::string strText = out.str();
    out.str(std::string());
    // The order of the tests matters: text that was not fully built is not written, and a failed
    // write is not committed.
    const bool bDone = bBuilt && file.Write(strText.data(), strText.size()) && file.Commit();
    // The text can hold private key words, so it is wiped on success and failure alike, before
    // either return.
    WipeBlfText(strText);
    if (!bDone)
        file.Abandon();
    return bDone ? 1 : 0;
}

// Saves the attached model in the new layout under the user's path and returns 1 once the file is
// committed, otherwise 0. The whole text is built in memory first, so a line that throws halfway
// sends none of it to the file. A null path is handled as an empty one.
int CZUV_QEX::SaveBlfFile(const char* pszPath)
{
    const std::string strPath = pszPath != nullptr ? pszPath : "";
    // Returns 0 so that a failed check can log and leave in one statement. An overlong path is cut
    // by snprintf here, which is acceptable for a log line.
    auto openFailed = [&](int nError) {
        char szMessage[1024];
        snprintf(szMessage, sizeof(szMessage),
                 "Open file %s Failed when Save BLF file,ErrorCode:%d,maybe your BLF is read only, we can't save your "
                 "modification for blf",
                 strPath.c_str(), nError);
        // Passed through "%s" because the message contains the path, and a percent sign in it must
        // not be read as a format.
        PrintLog("%s", szMessage);
        return 0;
    };
    if (!CheckPathLength(strPath))
        return 0;
    // The check may fail without setting errno; clearing it first keeps the number of an earlier,
    // unrelated failure out of the log.
    errno = 0;
    if (!CheckFolderWritable(strPath, false))
        return openFailed(errno);

    CReplacementFile file(strPath, ModelHoldsPrivateKey() ? kSecretFileMode : 0666);
    // openFailed reports a failed Create in its own words, so the file's own reports are off for
    // that call and on again for writing and committing.
    file.ReportFailures(false);
    if (!file.Create())
        return openFailed(file.ErrorNumber());
    file.ReportFailures(true);
    std::ostringstream out;
    bool bBuilt = false;
    try
    {
        bBuilt = WriteNewLayoutBlf(out, strPath, false);
        // An exception from the build skips this line, and the flag then keeps its earlier value.
        m_bHasEmmcImageList = m_pBlfModel->EmmcTypeList.empty() ? 0 : 1;
    }
    catch (const CZUVQEXexception& e)
    {
        PrintError("%s: %s is not saved.\n", e.GetMessage().c_str(), strPath.c_str());
    }
    return CommitBlfText(file, out, bBuilt);
}

// Writes the AbsBlfTemp copy of the model. pszPath names the user's BLF, which is needed to place
// relative paths; the file written is m_szAbsBlfFile, so MakeAbsTempPath has to succeed before the
// file object is made from that member.
int CZUV_QEX::SaveAbsBlfTempFile(const char* pszPath)
{
    const std::string strPath = pszPath != nullptr ? pszPath : "";
    // Cleared before anything can fail and set again after a commit, so a failed save leaves it
    // empty instead of naming the source of an earlier copy.
    m_strAbsBlfSource.clear();
    if (!MakeAbsTempPath(strPath))
        return 0;
    // The copy gets the owner-only mode without asking ModelHoldsPrivateKey, unlike the user's
    // file.
    CReplacementFile file(m_szAbsBlfFile, kSecretFileMode);
    if (!file.Create())
        return 0;
    std::ostringstream out;
    bool bBuilt = false;
    try
    {
        bBuilt = WriteNewLayoutBlf(out, strPath, true);
    }
    catch (const CZUVQEXexception& e)
    {
        PrintError("%s: %s is not saved.\n", e.GetMessage().c_str(), m_szAbsBlfFile.c_str());
    }
    const int nSaved = CommitBlfText(file, out, bBuilt);
    if (nSaved != 0 && bBuilt)
        m_strAbsBlfSource = strPath;
    return nSaved;
}

// Unlinks and deletes the images of type DTIM. They must have been created with new, and nothing
// else may still use them afterwards.
void CZUV_QEX::RemoveDtimImages(std::list<CImageDescription*>& images)
{
    // A set, so that an image listed twice is deleted once. Collecting first also means that the
    // pointers leave the list before their objects are destroyed, and that remove_if never reads
    // the type of a deleted image.
    std::set<CImageDescription*> dtimImages;
    for (CImageDescription* pImage : images)
        if (pImage->ImageFileType() == "DTIM")
            dtimImages.insert(pImage);
    images.remove_if([&](CImageDescription* pImage) { return dtimImages.count(pImage) != 0; });
    for (CImageDescription* pImage : dtimImages)
        delete pImage;
}

// Gives each image the id and tag of the one after it: for A, B, C, A gets those of B and B those
// of C. The last image keeps the next id it already had, and a list of one or none is left
// unchanged. It works on the model's descriptor, so after the list changes it has to run before a
// save for the new links to be written.
void CZUV_QEX::RelinkNextImageIds()
{
    std::list<CImageDescription*>& images = m_pBlfModel->pTimDescriptor->ImagesList();
    CImageDescription* pPrevious = nullptr;
    for (CImageDescription* pImage : images)
    {
        if (pPrevious != nullptr)
        {
            pPrevious->SetNextImageId(pImage->ImageId());
            pPrevious->SetNextImageIdTag(pImage->ImageIdTag());
        }
        pPrevious = pImage;
    }
}

// Writes the model in the old layout, whose keys contain spaces, and returns true once the file is
// committed. Like the new-layout saves it builds the text in memory and leaves the outcome to
// CommitBlfText.
bool CZUV_QEX::SaveOldFormatBlf(const char* pszPath)
{
    BlfModel& model = *m_pBlfModel;
    // The engine's platform id is replaced by the model's 16-bit one and stays so after the save.
    m_nPlatformId = model.PlatformId;
    const std::string strPath = pszPath != nullptr ? pszPath : "";
    if (!CheckPathLength(strPath))
        return false;
    CReplacementFile file(strPath);
    if (!file.Create())
        return false;
    m_TimDescriptor = *model.pTimDescriptor;
    CTimDescriptor& tim = m_TimDescriptor;
    // Both members are cut down to their file names in place, and later users of them see the
    // short form too.
    FileNameOfPath(m_szFlashConfigFile);
    FileNameOfPath(m_szFlasherFile);

    std::ostringstream out;
    bool bBuilt = false;
    try
    {
        std::string strText;
        AddSection(strText, "Volkar Flasher Properties");
        AddLine(strText, "Flash Configuration File Path", "%s = %s\n", "Flash Configuration File Path",
                m_szFlashConfigFile.c_str());
        AddLine(strText, "FlasherLoadAddress", "%s = %s\n", "FlasherLoadAddress", model.FlasherLoadAddress.c_str());
        AddLine(strText, "MEP File Path", "%s = %s\n", "MEP File Path", m_szMepFile.c_str());
        AddLine(strText, "IMEI File Path", "%s = %s\n", "IMEI File Path", m_szImeiFile.c_str());
        // The flasher is named relative to a fixed folder with a backslash: "a.bin" goes out as
        // "Flasher\a.bin".
        AddLine(strText, "Flasher Path", "%s = Flasher\\%s\n", "Flasher Path", m_szFlasherFile.c_str());
        AddSection(strText, "TIM Configuration");
        AddLine(strText, "Number of Images", "%s = %d\n", "Number of Images", tim.ImageCount());
        AddLine(strText, "Size of Reserved in bytes", "%s = %d\n", "Size of Reserved in bytes",
                static_cast<int>(model.pTimDescriptor->SizeOfReservedData()));
        AddLine(strText, "Erase All Flash", "%s = %d\n", "Erase All Flash", model.EraseAllFlash);
        AddLine(strText, "Boot Flash Signature", "%s = %s\n", "Boot Flash Signature", tim.BootFlashSignature().c_str());
        AddLine(strText, "Processor Type", "%s = %s\n", "Processor Type", tim.ProcessorType().c_str());
        AddLine(strText, "OEM UniqueID", "%s = %s\n", "OEM UniqueID", tim.OemUniqueId().c_str());
        AddLine(strText, "Issue Date", "%s = %s\n", "Issue Date", tim.IssueDate().c_str());
        AddLine(strText, "Version", "%s = %s\n", "Version", tim.Version().c_str());
        // Any value other than 0 is written as 1.
        AddLine(strText, "Trusted", "%s = %d\n", "Trusted", model.Trusted ? 1 : 0);
        CTimLib::WriteText(out, strText);

        strText.clear();
        if (!model.EraseOnlyAreas.empty())
        {
            AddSection(strText, "Erase only Area");
            AddLine(strText, "Erase Area Num", "%s = %d\n", "Erase Area Num", static_cast<int>(model.EraseOnlyAreas.size()));
            int n = 0;
            for (const EraseOnlyArea* pArea : model.EraseOnlyAreas)
            {
                ++n;
                AddLine(strText, "Erase Length", "%d %s = %s\n", n, "Erase Length", pArea->strSize.c_str());
                AddLine(strText, "Erase Flash Start Address", "%d %s = %s\n", n, "Erase Flash Start Address",
                        pArea->strStartAddress.c_str());
                AddLine(strText, "Erase Area Partition", "%d %s = %d\n", n, "Erase Area Partition", pArea->nPartition);
                // The converter reads a missing flag as enabled: a disabled area must say so.
                AddLine(strText, "Erase Area Enable", "%d %s = %d\n", n, "Erase Area Enable", pArea->nEnable);
            }
        }
        CTimLib::WriteText(out, strText);

        // Extended data precedes the reserved sections here, the reverse of the new layout. Both
        // writers add to out directly, which is why strText was flushed just before.
        tim.ExtendedReservedData().WriteReadableText(out);
        WriteReservedDataSections(out, strPath.c_str());

        strText.clear();
        AddSection(strText, "Image List");
        const std::list<CImageDescription*>& images = tim.ImagesList();
        // Images go out from last to first but keep their list numbers: of three, number 3 is
        // written first, then 2, then 1. The count therefore has to start at the list's size and
        // fall along with the reverse iterator.
        int n = static_cast<int>(images.size());
        for (auto it = images.rbegin(); it != images.rend(); ++it, --n)
        {
            const CImageDescription& image = **it;
            auto number = [&](const char* pszKey, int nValue) {
                AddLine(strText, pszKey, "%d Image %s = %d\n", n, pszKey, nValue);
            };
            auto text = [&](const char* pszKey, const std::string& strValue) {
                AddLine(strText, pszKey, "%d Image %s = %s\n", n, pszKey, strValue.c_str());
            };
            if (!model.Trusted)
                number("Image Size To CRC in bytes", 0);
            number("Partition Number", static_cast<int>(image.PartitionNumber()));
            text("Erase Size", image.EraseSizeText());
            text("ID Name", image.ImageId());
            text("Type", image.ImageFileType());
            text("Load Address", image.LoadAddress());
            text("Flash Entry Address", image.FlashEntryAddress());
            // This layout places the image path beside the BLF, where the new layout's Image_List
            // writes it as held.
            text("Path", PlaceBesideBlf(image.ImageFilePath(), strPath));
            text("Next Image ID", image.NextImageIdTag());
            text("Image ID", image.ImageIdTag());
            number("Enable", image.ImageEnable() ? 1 : 0);
        }
        CTimLib::WriteText(out, strText);
        // Reached only when no line threw; otherwise bBuilt stays false and CommitBlfText abandons
        // the file.
        bBuilt = out.good();
    }
    catch (const CZUVQEXexception& e)
    {
        PrintError("%s: %s is not saved.\n", e.GetMessage().c_str(), strPath.c_str());
    }
    if (CommitBlfText(file, out, bBuilt) != 0)
        return true;
    PrintError("Saving the old-layout BLF %s failed.\n", strPath.c_str());
    return false;
}
