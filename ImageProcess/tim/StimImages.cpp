// STIM images: a small TIM of its own in front of each image of a DTIM set, and the hot-fix patch
// that such a TIM may carry in its reserved data.

#include <cstdio>
#include <memory>
#include <vector>

#include "AbsolutePath.h"
#include "FileCopy.h"
#include "FileIdentity.h"
#include "FileSize.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ImageBuilder.h"
#include "ImageDescription.h"
#include "ReservedPackageData.h"
#include "TimGenerationSupport.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
const char TIMH_ID[] = "TIMH";
const char HTFX_ID_TEXT[] = "0x48544658";

// Prints the message before throwing, so the text is in the program output whatever the catcher
// does with the exception.
[[noreturn]] void ThrowStim(const CZUVQEXexception& error)
{
    PrintLog("%s\n", error.GetMessage().c_str());
    throw error;
}

// Reads the hot-fix patch into the descriptor copy and adds its HTFX package; the byte count is
// rounded up to whole words, the added bytes 0.
void AddHotfixPatch(CTimDescriptor& copy, const std::string& sPatchPath)
{
    uint64_t ullSize = 0;
    if (!StatFileSize(sPatchPath, ullSize))
        ThrowStim(CZUVQEXexception::Format("Hot-fix patch %s cannot be sized.", sPatchPath.c_str()));
    // This limit comes before the cast to 32 bits and before the buffer is made, so neither can be
    // given an oversized count.
    if (ullSize > CTimDescriptor::kMaxPatchDataLength)
        ThrowStim(CZUVQEXexception::Format("Hot-fix patch %s is %llu bytes, more than the %u bytes a STIM holds.",
                                           sPatchPath.c_str(), static_cast<unsigned long long>(ullSize),
                                           CTimDescriptor::kMaxPatchDataLength));
    const uint32_t uiSize = static_cast<uint32_t>(ullSize);
    // Adding 3 and clearing the two low bits rounds up to a multiple of 4: 5 bytes become 8, while
    // 8 stay 8. The buffer is zero-filled at the rounded size and the read asks for uiSize bytes,
    // which leaves the padding 0.
    const uint32_t uiRounded = (uiSize + 3u) & ~3u;
    std::vector<uint8_t> data(uiRounded, 0);
    FILE* pFile = std::fopen(sPatchPath.c_str(), "rb");
    const size_t nRead = pFile != nullptr ? std::fread(data.data(), 1, uiSize, pFile) : 0;
    if (pFile != nullptr)
        std::fclose(pFile);
    // A patch that cannot be opened leaves nRead at 0, so for a patch with bytes this one test
    // covers both a failed open and a short read.
    if (nRead != uiSize)
        ThrowStim(CZUVQEXexception::Format("Hot-fix patch %s cannot be read.", sPatchPath.c_str()));

    const std::string sSize = CTimLib::FormatHex32(uiRounded);
    std::unique_ptr<CReservedPackageData> pPackage(new CReservedPackageData());
    pPackage->SetPackageId(HTFX_ID_TEXT);
    // The address, path and size are stored twice, as data words and as named pairs in the same
    // order. A change to one set must be made in the other too. The size is the rounded one, not
    // the file's own.
    pPackage->AddDataWord("");
    pPackage->AddDataWord(sPatchPath);
    pPackage->AddDataWord(sSize);
    pPackage->SetFieldNames(t_stringList(3, std::string()));
    pPackage->AddFieldPair("Load_Address", "");
    pPackage->AddFieldPair("HTFX_PATH", sPatchPath);
    pPackage->AddFieldPair("Patch_Size", sSize);
    // The list holds raw pointers, so the package is released to it here.
    copy.ReservedDataList().push_back(pPackage.release());

    std::vector<uint8_t> zero(CTimDescriptor::kMaxPatchDataLength, 0);
    copy.SetPatchData(zero.data(), CTimDescriptor::kMaxPatchDataLength);
    copy.SetPatchData(data.data(), uiRounded);

    // SizeOfReserved is worked out afresh from both areas instead of being increased. With no
    // packages in the reserved list, 16 framing bytes are added to the extended part: 40 extended
    // bytes give 56, and 0 stay 0.
    const uint32_t uiExtended = copy.ExtendedReservedData().Size();
    const uint32_t uiPackages = copy.SizeOfReservedData();
    uint32_t uiReserved = uiExtended + uiPackages;
    if (uiPackages == 0)
        uiReserved = uiExtended != 0 ? uiExtended + 16 : 0;
    copy.TimHeader()->SizeOfReserved = uiReserved;
}
}  // namespace

// Each image that is not itself a TIM gets a descriptor of its own, cut down to a STIM entry and
// that image. The STIM is built from it, checked against its size and handed to ProcessStimImage.
// Work follows list order, and on success the image's path in desc is changed to the work file.
void CZUV_QEX::BuildStimImages(CTimDescriptor& desc)
{
    for (CImageDescription* pImage : desc.ImagesList())
    {
        const std::string sId = pImage->ImageId();
        if (sId.find("TIM") != std::string::npos)
        {
            // TIMH ends the whole walk, so images listed after it get no STIM. Other ids
            // containing TIM are merely passed over.
            if (sId == TIMH_ID)
                return;
            continue;
        }
        // The id becomes the tail of three file names below, so it must be accepted before the
        // first of them is put together.
        timgen::RequireWorkFileId(sId);
        const std::string sStimFile = Folders().strAbsBlfTemp + "/DTim.Single." + sId;
        const std::string sRawImage = Folders().strAbsBlfTemp + "/RawImg." + sId;
        const std::string sWorkImage = Folders().strAbsBlfTemp + "/Image." + sId;

        // The descriptor is copied anew for each image, because the patch package and the
        // two-entry image list belong to one STIM.
        CTimDescriptor copy(desc);
        std::string sPatch = pImage->StimAppendix();
        if (!sPatch.empty())
        {
            if (IsRelativePath(sPatch) && !GetAbsPath(sPatch, m_szInputBlfFile, false))
                ThrowStim(CZUVQEXexception::Format("Hot-fix patch %s cannot be resolved.", sPatch.c_str()));
            // A patch that cannot be looked up is reported and the STIM is built without it. Once
            // the file has been found, a failure to size or read it throws instead.
            if (const int nError = LookupError(sPatch))
            {
                PrintLog("Open file %s %s failed!\n", sPatch.c_str(), m_szInputBlfFile.c_str());
                PrintFileCause(sPatch, nError);
            }
            else
                AddHotfixPatch(copy, sPatch);
        }

        std::string sStimSize = pImage->StimSizeText();
        uint32_t uiStimSize = CTimLib::StringToNumber(sStimSize);
        // A size of 0 selects the flash block size. The text is rewritten along with the number,
        // since the text goes into the STIM entry and the number is used for the size check.
        if (uiStimSize == 0)
        {
            uiStimSize = m_BlfHeaderInfo.FlashBlockSize;
            sStimSize = CTimLib::FormatHex32(uiStimSize);
        }

        t_ImagesList work;
        CImageDescription* pStim = new CImageDescription();
        work.push_back(pStim);
        pStim->SetImageId("STIM");
        pStim->SetImageFilePath(sStimFile);
        pStim->SetImageFileType("DTIM");
        pStim->SetImageSizeToHash(0xFFFFFFFF);
        pStim->SetImageEnable(true);
        pStim->SetPartitionNumber(0);
        // In a STIM entry the load address field carries the STIM size, and the flash entry
        // address field below carries the image's STIM configuration.
        pStim->SetLoadAddress(sStimSize);
        pStim->SetFlashEntryAddress(pImage->StimConfig());
        pStim->SetHashAlgorithmId(pImage->HashAlgorithmId());
        pStim->SetTimIncluded(pImage->TimIncluded());
        // The two entries form a chain: the STIM points to the image's tag, and the image's copy
        // ends the chain with 0xFFFFFFFF. The image in desc keeps its own next tag.
        pStim->SetNextImageIdTag(pImage->ImageIdTag());
        CImageDescription* pSelf = new CImageDescription(*pImage);
        work.push_back(pSelf);
        pSelf->SetNextImageIdTag("0xFFFFFFFF");
        copy.DiscardImages();
        copy.CopyImages(work);
        // The work list still owns its two entries after CopyImages, so they are freed here.
        timgen::DeleteAll(work);
        copy.TimHeader()->NumImages = static_cast<uint32_t>(copy.ImagesList().size());

        // GenerateTim passes m_bSkipTimBuilder in this place; a STIM build passes 0 whatever that
        // setting is.
        CImageBuilder builder(0);
        builder.SetStimMode(1);
        if (!builder.BuildBinFile(copy, m_BlfHeaderInfo.BlfVersion, static_cast<ePlatForm>(m_nPlatformId),
                                  Folders().strRoot.c_str(), m_bFbfSupplied != 0, m_bTrusted != 0, false))
        {
            PrintLog("BuildBinFile for STIM return false\n");
            throw CZUVQEXexception("BuildBinFile for STIM failed");
        }

        const uint32_t uiStimFileSize = GetFileSizeOrZero(sStimFile);
        // A size of 0 stands for a missing or empty STIM file. A file of exactly uiStimSize bytes
        // is still accepted.
        if (uiStimFileSize == 0 || uiStimFileSize > uiStimSize)
            ThrowStim(CZUVQEXexception::Format("STIM bad file size %u vs %u", uiStimFileSize, uiStimSize));

        if (pImage->ImageFilePath() != sWorkImage && !CopyFile(pImage->ImageFilePath(), sWorkImage))
            ThrowStim(CZUVQEXexception::Format("The STIM of %s cannot be written: its work image %s cannot be made.",
                                               sId.c_str(), sWorkImage.c_str()));
        // When this returns false the image keeps its former path and the loop goes on with the
        // next image.
        if (ProcessStimImage(sWorkImage, sRawImage, sStimFile.c_str(), uiStimSize))
            pImage->SetImageFilePath(sWorkImage);
    }
}
