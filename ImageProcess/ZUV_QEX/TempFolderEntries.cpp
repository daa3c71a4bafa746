// Temp-folder TIM and FBF entries: the TIM headers, DKB and TZII images of a BLF left in the engine's
// temporary folder for a caller's own download or packaging step.

#include <string>

#include "EntryWrapper.h"
#include "FileHelpers.h"
#include "ImageBuilder.h"
#include "ImageDescription.h"
#include "ShellCommands.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX_API.h"

namespace
{
// The TIMH file GenerateTim wrote: the path in the TIMH TIM's own list, which follows a redirection of
// an unwritable TIM folder into the temp folder.
std::string WrittenTimhPath(CZUV_QEX& engine, const CImageDescription& image)
{
    for (const CImageDescription* pTimh : engine.m_MainTimDescriptor.ImagesList())
        if (pTimh->ImageId() == "TIMH")
            return pTimh->ImageFilePath();
    return image.ImageFilePath();
}

bool GenerateToTemp(const std::string& strBlf, std::string& strTimHeader, std::string& strDkb, std::string& strTzii)
{
    CZUV_QEX& engine = g_Engine;
    engine.SetDownloadMode(true);
    std::string strPath = strBlf;
    if (!CheckPathLength(strPath) || !SetAbsolutePath(strPath, false))
        return false;
    if (!engine.ProcessBLF(strPath, true, true))
        throw CZUVQEXexception("ProcessBLF failed for some enable image is not exist ");
    if (!engine.GenerateTim())
    {
        PrintLog("\nGenerateTim failed\n");
        throw CZUVQEXexception("GenerateTim failed");
    }
    const std::string strTimOut = engine.GetTempRoot() + "/temp/TimHeader.bin";
    const std::string strDkbOut = engine.GetTempRoot() + "/temp/DKB.bin";
    const std::string strTziiOut = engine.GetTempRoot() + "/temp/TZII.bin";
    // Copied before anything is assigned, so a failure leaves the caller's texts as they were.
    std::list<CImageDescription*> images = engine.m_TimDescriptor.ImagesList();
    CImageBuilder builder(0);
    bool bTim = false, bDkb = false, bTzii = false;
    bool bWritten = true;
    for (const CImageDescription* pImage : images)
    {
        if (pImage->TimIncluded() != 1)
            continue;
        const std::string& strId = pImage->ImageId();
        if (strId == "TIMH")
        {
            bWritten = bWritten && CopyFile(WrittenTimhPath(engine, *pImage), strTimOut);
            bTim = true;
        }
        else if (strId == "OBMI")
        {
            bWritten = bWritten && builder.PrependIDEx(pImage->ImageFilePath().c_str(), strDkbOut.c_str(), "DKBI");
            bDkb = true;
        }
        else if (strId == "TZII")
        {
            bWritten = bWritten && builder.PrependIDEx(pImage->ImageFilePath().c_str(), strTziiOut.c_str(), "TZII");
            bTzii = true;
        }
    }
    if (!bWritten)
        return false;
    if (bTim)
        strTimHeader = strTimOut;
    if (bDkb)
        strDkb = strDkbOut;
    if (bTzii)
        strTzii = strTziiOut;
    engine.ClearStringPairList();
    engine.ResetInstance();
    return true;
}
}  // namespace

bool GenerateTimToTemp(const std::string& strBlf, std::string& strTimHeader, std::string& strDkb, std::string& strTzii)
{
    return RunExportedEntry(false, [&]() { return GenerateToTemp(strBlf, strTimHeader, strDkb, strTzii); });
}
