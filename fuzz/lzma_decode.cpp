// A .lzma file decompressed into a file.

#include "FuzzSupport.h"
#include "LzmaFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    const std::string strIn = fuzz::WriteInput("in.lzma", pData, nSize);
    const std::string strOut = fuzz::PathOf("out.bin");
    // The result is not looked at, and the removal below runs whether or not the decode succeeded,
    // so no input starts with another's output.
    fuzz::Guarded([&] { LzmaDecompressFile(strIn, strOut); });
    fuzz::RemovePath(strOut);
    return 0;
}
