// MarkFbfDeviceFlag over the files of a download's FBF sets, as a caller runs it after a download with
// a package: the files lie in a private folder inside the engine's temporary root. The input is a
// control byte and the files' bytes, each file ended by the marker (the last may run to the end).
// Control bit 0: set (1) or clear the flag; bit 1: the files go by plain names in the unpacked package
// folder instead of by full paths; bits 4-6: the index of the file that starts a second set (0: one set).

#include <list>

#include "FuzzSupport.h"
#include "InstanceParams.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX_API.h"

namespace
{
const char kMarker[] = "#=FILE=#";
constexpr unsigned kMaxFiles = 6;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 1)
        return 0;
    const uint8_t nControl = pData[0];
    const bool bPlainNames = (nControl & 2) != 0;
    const unsigned nSecondSet = (nControl >> 4) & 7;
    const std::string strFolder = fuzz::FreshFolder("pkg");
    g_Engine.Folders().strPackage = strFolder;

    InstanceParams* pParams = new InstanceParams();
    for (unsigned i = 0; i < kMaxFiles; ++i) {
        bool bFound = false;
        const std::string strBytes = fuzz::Piece(pData + 1, nSize - 1, kMarker, i, &bFound);
        if (!bFound)
            break;
        if (i == 0 || (nSecondSet != 0 && i == nSecondSet))
            pParams->FbfSetList->push_back(new FbfSetInfo());
        const std::string strName = "f" + std::to_string(i) + ".bin";
        fuzz::WriteInput("pkg/" + strName, strBytes);
        pParams->FbfSetList->back()->FbfFileList->push_back(new std::string(bPlainNames ? strName
                                                                                       : strFolder + "/" + strName));
    }
    MarkFbfDeviceFlag(pParams, (nControl & 1) != 0);
    fuzz::FreeParams(pParams);
    g_Engine.Folders().strPackage.clear();
    return 0;
}
