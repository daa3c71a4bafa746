// The extended reserved data blocks of a BLF, read for a processor whose register names are known;
// what was read is then written back, listed and packed, as the BLF writers and the TIM builder do.

#include <sstream>

#include "ExtendedReservedData.h"
#include "FuzzSupport.h"
#include "ReservedPackageData.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string strPath = fuzz::WriteInput("erd.blf", pData, nSize);
    fuzz::Guarded([&] {
        CExtendedReservedData erd;
        erd.SetProcessorType("QZ620");
        if (erd.ParseExtendedReservedData(strPath.c_str()) == 1) {
            std::ostringstream out;
            erd.WriteExtendedReservedData(out, true);
            erd.WriteReadableText(out);
            t_ReservedDataList packed;
            erd.ToReservedPackages(packed, 0x00020200);
            for (CReservedPackageData* pPackage : packed)
                delete pPackage;
        }
    });
    return 0;
}
