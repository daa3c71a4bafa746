// An FBF file dumped as the tool dumps one: its headers printed and each programmed image extracted
// beside it.

#include "FbfFile.h"
#include "FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string strFolder = fuzz::FreshFolder("fbf");
    const std::string strPath = strFolder + "/in.fbf";
    fuzz::WriteInput("fbf/in.fbf", pData, nSize);
    fuzz::Guarded([&] { CFBF_File::DumpFbfFile(strPath); });
    fuzz::RemovePath(strFolder);
    return 0;
}
