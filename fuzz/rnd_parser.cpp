// A reliable-data (RND) file checked whole and taken apart into entry files.

#include <vector>

#include "FuzzSupport.h"
#include "RndParser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string strPath = fuzz::WriteInput("in.rnd", pData, nSize);
    const std::string strOut = fuzz::PathOf("rndout");
    fuzz::RemovePath(strOut);
    fuzz::Guarded([&] {
        CRndParser parser;
        std::vector<RndEntryInfo> entries;
        if (parser.OpenReliableDataFile(strPath, strOut))
            parser.CreateEntryFiles(entries);
    });
    fuzz::RemovePath(strOut);
    return 0;
}
