// A new-layout BLF as the engine reads every BLF: ProcessBLF with the signature and DTIM key sections.

#include "FuzzFixtures.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Setup();
    fuzz::WriteSmallImages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string strPath = fuzz::WriteInput("fuzz.blf", pData, nSize);
    g_Engine.ResetInstance();
    fuzz::Guarded([&] { g_Engine.ProcessBLF(strPath, true, true); });
    g_Engine.m_BlfParser.ResetParser();
    g_Engine.ResetInstance();
    return 0;
}
