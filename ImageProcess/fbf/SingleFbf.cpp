/*
 * Packs the images of the TIM descriptor and the DTIM list into a single FBF file under the root
 * folder. After the Refuse checks the work runs on copies of the image entries, which may be
 * joined to the TIMH before PackFbfFiles gets them. Some failures return false after a message and
 * others throw.
 */
#include "AbSystemFilter.h"
#include "FbfSets.h"
#include "ImageDescription.h"
#include "ProgramOutput.h"
#include "TimLib.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

bool CZUV_QEX::CreateSingleFBFBin(const char* szFbfName)
{
    PrintLog("Creating FBF bin ....\n");
    const BlfHeaderInfo& h = m_BlfHeaderInfo;
    PrintLog("EraseAll is %d\n", h.EraseAllFlash);
    PrintLog("ResetBBT is %d\n", h.ResetBbt ? 1 : 0);
    PrintLog("NandID is 0x%x\n", h.FlashNandId);
    if (szFbfName == nullptr || *szFbfName == '\0') {
        PrintError("No FBF file name given.\n");
        return false;
    }
    RefuseMissingEnabledImages();
    RefuseUnreadableEraseSizes();
    RefuseUnusableFlashGeometry();
    if (m_nPlatformId > 6 && !FindIMAPPackage()) {
        PrintError("FindIMAPPackage failed.\n");
        return false;
    }
    // AppendAllOBMToNtim changes the path and flags of entries, so it is given copies and the
    // descriptor's own list keeps its paths.
    OwnedImageList images;
    for (const CImageDescription* p : m_TimDescriptor.ImagesList())
        images.AddCopy(*p);
    for (const CImageDescription* p : m_DtimList)
        if (!IsLeftOutByAbSystem(m_BlfHeaderInfo, *p))
            images.AddCopy(*p);
    for (const CImageDescription* p : images.list)
        if (p->ImageId() == "WTMI")
            m_BlfHeaderInfo.WtmFile = p->ImageFilePath();

    CheckPackedImageLayout(images.list);
    if (m_bTimhIncluded && !AppendAllOBMToNtim(&images.list))
        throw CZUVQEXexception("AppendAllOBMToNtim failed");

    FbfPackSettings settings;
    settings.bLegacyBuilders = m_nPlatformId == PLATFORM_QZ72X;
    settings.strSingleName = Folders().strRoot + "//" + szFbfName;
    std::list<FbfFileEntry*> entries;
    PackFbfFiles(images.list, settings, m_nFbfFileCount, entries);
    // The entries come back as raw pointers owned by this method.
    for (FbfFileEntry* p : entries)
        delete p;
    PrintLog("Complete to Create FBF Bin\n");
    return true;
}
