// A reliable-data (RND) file checked whole and taken apart into entry files: as it comes, and again
// with its checksum word made right, so the walk behind the checksum is reached too.

#include <cstring>
#include <vector>

#include "FuzzSupport.h"
#include "RndFormat.h"
#include "RndParser.h"

namespace
{
void TakeApart(const uint8_t* pData, size_t nSize)
{
    const std::string strPath = fuzz::WriteInput("in.rnd", pData, nSize);
    const std::string strOut = fuzz::PathOf("rndout");
    fuzz::RemovePath(strOut);
    fuzz::Guarded([&] {
        CRndParser parser;
        parser.SyncToDisk(false);
        std::vector<RndEntryInfo> entries;
        if (parser.OpenReliableDataFile(strPath, strOut))
            parser.CreateEntryFiles(entries);
    });
    fuzz::RemovePath(strOut);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    TakeApart(pData, nSize);

    RndFormat::CRndMemorySource source(pData, nSize);
    RndFormat::Layout layout;
    std::string strFault;
    if (!RndFormat::CheckRndImage(source, layout, strFault) && layout.nEnd != 0 &&
        layout.nComputedSum != layout.nStoredSum && nSize >= RndFormat::HEADER_SIZE) {
        std::vector<uint8_t> fixed(pData, pData + nSize);
        for (int i = 0; i < 4; ++i)
            fixed[RndFormat::HDR_CHECKSUM + i] = static_cast<uint8_t>(layout.nComputedSum >> (8 * i));
        TakeApart(fixed.data(), fixed.size());
    }
    return 0;
}
