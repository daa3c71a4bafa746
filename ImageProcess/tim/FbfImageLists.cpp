/*
 * Fills m_FbfList in two ways. PrepareFBFList copies the enabled images of the BLF's descriptor
 * into it, while PrepareFBFTimImgList replaces its contents with the image table of a TIM that
 * lists FBF files. The second way checks the number and presence of the FBF files first, then lets
 * AppendFbfTimEntries build the table and hands it to desc.
 */
#include <string>
#include <vector>

#include "BinFile.h"
#include "FbfTimEntries.h"
#include "FileIdentity.h"
#include "HeaderTables.h"
#include "ImageDescription.h"
#include "ProgramOutput.h"
#include "TimGenerationSupport.h"
#include "ZUV_QEX.h"

namespace
{
const char kFbfTimHeaderName[] = "FBF_timheader.bin";
}  // namespace

bool CZUV_QEX::PrepareFBFList()
{
    PrintLog("Prepare FBF list.....\n");
    timgen::DeleteAll(m_FbfList);
    const t_ImagesList snapshot = m_TimDescriptor.ImagesList();
    for (const CImageDescription* pImage : snapshot)
    {
        if (pImage == nullptr)
            continue;
        // This test comes before the enable check, so a disabled WTMI image still sets WtmFile;
        // with several matches the last one wins.
        if (pImage->ImageId().find("WTMI") != std::string::npos)
            m_BlfHeaderInfo.WtmFile = pImage->ImageFilePath();
        if (pImage->ImageEnable())
            m_FbfList.push_back(new CImageDescription(*pImage));
    }
    PrintLog("Prepare FBF list return.....\n");
    return true;
}

bool CZUV_QEX::PrepareFBFImageList()
{
    PrepareFBFList();
    return true;
}

bool CZUV_QEX::PrepareFBFTimImgList(CTimDescriptor& desc, const std::string& strFolder,
                                    const std::string& strFilesFolder)
{
    const std::string& strFiles = strFilesFolder.empty() ? strFolder : strFilesFolder;
    PrintLog("\nCreating TIM for FBF....\n");
    const CImageDescription* pTimh = fbftim::FindTimhImage(m_TimDescriptor);
    if (pTimh == nullptr)
    {
        PrintError("Error: no TIMH image of TIM-included type 1 in the image list for the TIM of FBF\n");
        return false;
    }

    const uint32_t count = m_nFbfFileCount;
    // Said before any file name is looked for: an eleventh file has no name the TIM could list.
    if (count > fbftim::kMaxFbfEntries)
    {
        PrintError("Error: %u FBF files cannot be listed in one TIM (at most %zu: FBF0 to FBF9); raise the BLF's "
                   "Max_FBF_Split_Size (0x%X) so that the images fit in fewer\n",
                   count, fbftim::kMaxFbfEntries, m_BlfHeaderInfo.MaxFbfSplitSize);
        return false;
    }
    std::vector<std::string> fbfPaths;
    for (uint32_t i = 0; i < count; ++i)
    {
        // One file is named FBF, while three are named FBF0, FBF1 and FBF2.
        const std::string stem = strFiles + "/FBF" + (count == 1 ? std::string() : std::to_string(i));
        // The TIM digests the FBF files it lists; a set written under a prefixed name is not one of them.
        const std::string headered = stem + "_h.bin";
        if (!FileExists(headered) && !gBinFile.EntryExists(headered.c_str()))
        {
            PrintError("Error: FBF file %s is not in the folder %s; the TIM of FBF lists only unprefixed FBF files\n",
                       headered.c_str(), strFolder.c_str());
            return false;
        }
        // The table gets the plain name although the "_h.bin" file was checked: ProcessOtherImage
        // derives the "_h.bin" name again when it reads an FBF made by the run.
        fbfPaths.push_back(stem + ".bin");
    }

    desc = m_TimDescriptor;
    timgen::DeleteAll(m_FbfList);
    if (!fbftim::AppendFbfTimEntries(*pTimh, strFolder + "/" + kFbfTimHeaderName, fbfPaths, m_FbfList))
        return false;
    // One more than the FBF files, for the TIMH entry in front; ProcessImages refuses a descriptor
    // whose NumImages differs from its list length.
    desc.TimHeader()->NumImages = count + 1;
    desc.CopyImages(m_FbfList);
    PrintLog("Complete to Prepare FBF TIM Images List....\n");
    return true;
}
