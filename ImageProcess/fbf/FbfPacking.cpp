/*
 * Spreads a list of images over as many FBF files as a size limit demands, and names, builds and
 * dumps each one. PackFbfFiles collects content image by image and hands it to a local writer,
 * which takes the name from FbfFileName, the data from CFBF_File and the destination from DumpFbf.
 * The file number belongs to the caller and goes up by one per finished file. Neighbouring images
 * with equal TimIncluded form a group, so the order of the caller's list decides what shares a
 * file.
 */
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "BinFile.h"
#include "FbfFile.h"
#include "FbfPacking.h"
#include "FileSize.h"
#include "ProgramOutput.h"
#include "FlasherBinary.h"
#include "ImageDescription.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
constexpr char kBuildFailed[] = "There is a error when generate FBF file";
constexpr char kSingleTooLarge[] =
    "Error: single image larger than fbf file size. Please check if Max_FBF_Split_Size is 4K aligned";
constexpr char kGroupTooLarge[] =
    "Error: total size of  these images which have the same TimIncludedType larger than fbf file size";

// Rounds the file size up to whole blocks: 4096 stays 4096, 4097 becomes 8192, and 0 stays 0, so
// an empty file adds nothing to the sum in PackFbfFiles.
uint64_t BlockRounded(const CImageDescription& image)
{
    const uint64_t ullSize = GetFileSizeOrZero(image.ImageFilePath());
    return (ullSize + kFbfBlockUnit - 1) / kFbfBlockUnit * kFbfBlockUnit;
}

// Readers that BuildFbfDevices made and WriteFbf did not hand to a device.
struct ReaderList
{
    std::list<CFlasherBinary*> list;
    ~ReaderList()
    {
        for (CFlasherBinary* p : list)
            if (!p->HandedOver())
                delete p;
    }
};
}  // namespace

std::string FbfFileName(const std::string& strNameBase, bool bClosing, uint32_t nIndex, bool bLetterNames,
                        uint32_t uiLimit, std::string& strTag)
{
    // A closing file numbered 0 has no file before it, so a set of one file goes by the plain
    // name.
    if (bClosing && nIndex == 0) {
        strTag = "DFBF";
        return strNameBase + "FBF_h.bin";
    }
    const uint32_t nMax = bLetterNames ? kFbfLastLetterIndex : kFbfLastDigitIndex;
    if (nIndex > nMax)
        throw CZUVQEXexception::Format("Error: FBF file %u would be beyond the %u files an FBF set can name; "
                                       "Max_FBF_Split_Size 0x%X is too small for these images",
                                       nIndex + 1, nMax + 1, uiLimit);
    // Index 9 gives "9", 10 gives "a" and 35 gives "z"; the check above keeps the sum from running
    // past 'z'.
    const std::string strNumber =
        nIndex <= kFbfLastDigitIndex ? std::to_string(nIndex) : std::string(1, static_cast<char>('a' + nIndex - 10));
    strTag = strNumber + "FBF";
    return strNameBase + "FBF" + strNumber + "_h.bin";
}

void DumpFbf(CFBF_File& fbf, const std::string& strName, const std::string& strTag, uint32_t nSlot,
             const std::string& strTempFolder, const std::string& /*strStageFolder*/)
{
    // The added slash makes this a folder match: with /x/temp as the temp folder, /x/temp/a.bin
    // matches and /x/temp2/a.bin does not.
    if (strName.compare(0, strTempFolder.size() + 1, strTempFolder + "/") == 0) {
        fbf.DumpToFbfFile(strName, strTag, nSlot);
        return;
    }
    // A disk file: written in one pass, complete or absent.
    fbf.WriteFbfFile(strName, strTag);
}

uint32_t CZUV_QEX::PackFbfFiles(const std::list<CImageDescription*>& images, const FbfPackSettings& settings,
                                uint32_t& nFbfIndex, std::list<FbfFileEntry*>& entries)
{
    // A single named file takes every image, so no limit applies to it.
    const uint64_t ullLimit = settings.strSingleName.empty() ? settings.uiLimit : UINT64_MAX;
    // The first block is set aside for the headers, so a limit of 4096 or less would leave nothing
    // for images.
    if (ullLimit <= kFbfBlockUnit)
        throw CZUVQEXexception::Format("Error: FBF size limit 0x%X leaves no room for images; check Max_FBF_Split_Size",
                                       settings.uiLimit);
    std::vector<CImageDescription*> cand;
    for (CImageDescription* p : images)
        if (p->ImageEnable() && !p->ConcatenatedWithTim())
            cand.push_back(p);

    uint32_t nWritten = 0;
    const std::list<EraseOnlyArea*> noAreas;
    // Builds, writes and records one FBF. The entry list and the number change only after the dump
    // has returned, so a failed file uses up no number.
    auto write = [&](const std::list<CImageDescription*>& content, bool bClosing) {
        std::string strTag;
        const std::string strName =
            !settings.strSingleName.empty()
                ? settings.strSingleName
                : FbfFileName(settings.strNameBase, bClosing, nFbfIndex, settings.bLetterNames, settings.uiLimit, strTag);
        // Declared before readers, so that on any exit the readers' destructor runs first and can
        // ask each one HandedOver() while fbf still exists.
        CFBF_File fbf(m_szBlfFile, FBF_MODE_READ_IMAGES, 0, false);
        ReaderList readers;
        if (bClosing)
            PrintLog("parsing  Blf File ....\n");
        bool bBuilt;
        uint32_t uiWritten = 0;
        // The legacy builders put the erase-only areas into file 0; the others put them into the
        // closing file, and there only with bWithFlashOptions.
        if (settings.bLegacyBuilders) {
            bBuilt = fbf.BuildFbfDevicesLegacy(&readers.list, content, nFbfIndex == 0 ? m_EraseOnlyAreas : noAreas);
            if (bBuilt)
                uiWritten = fbf.WriteFbfLegacy(&readers.list, 0);
        } else {
            const BlfHeaderInfo& h = m_BlfHeaderInfo;
            if (bClosing && settings.bWithFlashOptions)
                bBuilt = fbf.BuildFbfDevices(&readers.list, content, m_EraseOnlyAreas, h.EraseAllFlash, h.ResetBbt,
                                             h.FlashNandId, h.ProductionMode, nullptr, nullptr);
            else
                bBuilt = fbf.BuildFbfDevices(&readers.list, content, noAreas, 0, 0, h.FlashNandId, 0, nullptr, nullptr);
            if (bBuilt)
                uiWritten = fbf.WriteFbf(&readers.list, 0);
            if (uiWritten != 0)
                fbf.RequireDeviceRecordsFit();
        }
        if (!bBuilt || uiWritten == 0) {
            PrintLog("%s\n", bClosing ? kBuildFailed : "ERROR: invalid flash ini file, cannot create the FBF image file!");
            throw CZUVQEXexception(kBuildFailed);
        }
        const bool bFileMessage = bClosing ? settings.bClosingFileNameMessage : settings.bEarlyFileNameMessage;
        PrintLog(bFileMessage ? "FBF file name is %s\n" : "strFBFname is %s\n", strName.c_str());
        // The data goes to the staged path, while the entry recorded below keeps strName.
        DumpFbf(fbf, StagedFbfPath(strName), strTag, nFbfIndex, Folders().strTemp, Folders().strRoot + "/FbfStage");
        entries.push_back(new FbfFileEntry{strName, strTag});
        ++nFbfIndex;
        ++nWritten;
    };

    std::list<CImageDescription*> content;
    uint64_t ullSize = kFbfBlockUnit;
    size_t nGroupStart = 0;   // first candidate of the current group
    size_t nShareStart = 0;   // first candidate of the group in the FBF being filled
    bool bGroupCut = false;   // the group was spread over FBFs already
    CImageDescription* pHeadTim = nullptr;   // the group's TIM image heading this FBF, when spread
    auto startFbf = [&]() {
        content.clear();
        ullSize = kFbfBlockUnit;
        pHeadTim = nullptr;
    };
    // The index moves on only when its image fits; after an overflow the same image is tried again
    // in a fresh FBF.
    for (size_t i = 0; i < cand.size();) {
        CImageDescription* pX = cand[i];
        if (i == 0 || pX->TimIncluded() != cand[nGroupStart]->TimIncluded()) {
            nGroupStart = nShareStart = i;
            bGroupCut = false;
            pHeadTim = nullptr;   // a head of the group before stays in its FBF
        }
        ullSize += BlockRounded(*pX);
        content.push_back(pX);
        if (ullSize <= ullLimit) {
            ++i;
            continue;
        }
        // These images may be parted freely. With a limit of 1048576 and two images of 602112
        // rounded bytes, the sum goes from 4096 to 606208 and then 1208320; the second image is
        // taken back out, the first is written, and the second starts the next FBF.
        if (!m_bTrusted || pX->TimIncluded() == 0) {
            content.pop_back();
            if (content.empty()) {
                PrintLog("%s\n", kSingleTooLarge);
                throw CZUVQEXexception(kSingleTooLarge);
            }
            write(content, false);
            startFbf();
            continue;
        }
        // Trusted: the group's share leaves this FBF; an FBF never holds part of a group without its TIM.
        for (size_t k = nShareStart; k <= i; ++k)
            content.remove(cand[k]);
        if (pHeadTim != nullptr)
            content.remove(pHeadTim);
        // Earlier groups still fill this FBF. It is written without the overflowing group, which
        // begins again from its first image in the next one.
        if (!content.empty()) {
            write(content, false);
            startFbf();
            i = nShareStart = nGroupStart;
            bGroupCut = false;
            continue;
        }
        PrintLog("%s\n", kGroupTooLarge);
        // Image i does not fit even alone or beside its TIM. Spreading would make no progress, so
        // the loop has to end here.
        if (i == nGroupStart || i == nShareStart)
            throw CZUVQEXexception(kGroupTooLarge);
        PrintLog("%s\n", kGroupTooLarge);
        // The removals above emptied content, so the part that did fit is put together again: the
        // TIM carried over, if there is one, then the share up to but not including image i.
        std::list<CImageDescription*> spread;
        if (bGroupCut && pHeadTim != nullptr)
            spread.push_back(pHeadTim);
        for (size_t k = nShareStart; k < i; ++k)
            spread.push_back(cand[k]);
        write(spread, false);
        startFbf();
        // The next FBF opens with the group's TIM image. With a limit of 1048576, a TIM of 4096
        // and two images of 602112, the first FBF holds the TIM and one image (610304 with
        // headers), and the second repeats the TIM before the other image.
        for (size_t k = nGroupStart; k < i; ++k) {
            if (cand[k]->ImageId().find("TIM") != std::string::npos) {
                pHeadTim = cand[k];
                content.push_back(pHeadTim);
                ullSize += BlockRounded(*pHeadTim);
                break;
            }
        }
        bGroupCut = true;
        nShareStart = i;
    }
    // Runs for empty content too, so a call that returns has written at least the closing file.
    write(content, true);
    return nWritten;
}
