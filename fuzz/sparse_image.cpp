// A sparse image split into FBF parts, at a small and at a large part size.

#include <list>

#include "FuzzSupport.h"
#include "ImageDescription.h"
#include "TimLib.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string strPath = fuzz::WriteInput("sparse.img", pData, nSize);
    // At 0x400 bytes a part, the same input meets far more part boundaries than at 0x100000.
    for (uint32_t uiPartSize : {0x400u, 0x100000u}) {
        // Each size gets a fresh folder, so parts of the first pass are not mixed with those of
        // the second.
        g_Engine.Folders().strTempSplit = fuzz::FreshFolder("split");
        std::list<CImageDescription*> images;
        CImageDescription* pImage = new CImageDescription();
        pImage->SetImageId("SYSI");
        pImage->SetImageEnable(true);
        pImage->SetImageFileType("SPARSE");
        pImage->SetFlashEntryAddress40(CTimLib::FormatHex40(0x200000));
        pImage->SetImageFilePath(strPath);
        images.push_back(pImage);
        fuzz::Guarded([&] { g_Engine.SplitSparseImage(uiPartSize, images, *pImage); });
        // The list holds pImage too, so this loop frees it with whatever else the split left
        // there; deleting pImage separately would free it twice.
        for (CImageDescription* p : images)
            delete p;
    }
    fuzz::RemovePath(g_Engine.Folders().strTempSplit);
    return 0;
}
