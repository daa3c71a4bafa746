// Mode 2's inputs: a TIM without signature and the signing device's DS.bin, completed against the
// example's trusted BLF. Byte 0 chooses the TIM type (bits 0-1: 1, 100, 101, 2) and the byte order
// (bit 2); bytes 1-2 give the length of DS.bin (little-endian), which follows; the rest is TimNoDS.bin.

#include "CommandLineModes.h"
#include "FuzzFixtures.h"

namespace
{
std::string s_strBlf;
const int kTimTypes[] = {1, 100, 101, 2};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Setup();
    s_strBlf = fuzz::CopyExampleBlf();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    if (nSize < 3)
        return 0;
    const int nTimType = kTimTypes[pData[0] & 3];
    const bool bByteSwap = (pData[0] & 4) != 0;
    size_t nDs = static_cast<size_t>(pData[1]) | static_cast<size_t>(pData[2]) << 8;
    if (nDs > nSize - 3)
        nDs = nSize - 3;
    const std::string strDs = fuzz::WriteInput("DS.bin", pData + 3, nDs);
    const std::string strTim = fuzz::WriteInput("TimNoDS.bin", pData + 3 + nDs, nSize - 3 - nDs);
    const std::string strOut = fuzz::PathOf("out.bin");
    fuzz::Guarded([&] {
        BuildTimWithDs(s_strBlf.c_str(), strTim.c_str(), strDs.c_str(), nTimType, bByteSwap,
                       nTimType == 1 ? nullptr : strOut.c_str());
    });
    fuzz::RemovePath(strOut);
    g_Engine.m_BlfParser.ResetParser();
    g_Engine.ResetInstance();
    return 0;
}
