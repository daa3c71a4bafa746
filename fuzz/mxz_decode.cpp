// MXZ data decoded from a buffer, whole and segment by segment, into a bounded room.

#include <vector>

#include "FuzzSupport.h"
#include "Mxz.h"

namespace
{
constexpr size_t kRoom = 4u << 20;
std::vector<uint8_t> s_Out(kRoom);
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::Setup();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize)
{
    size_t nRoom = kRoom;
    MxzDecompressBuffer(pData, nSize, s_Out.data(), &nRoom);

    const uint8_t* pNext = pData;
    const uint8_t* const pEnd = pData + nSize;
    while (pNext < pEnd) {
        nRoom = kRoom;
        int bXz = 0;
        const uint8_t* pAfter = nullptr;
        if (MxzDecodeSegment(pNext, static_cast<size_t>(pEnd - pNext), s_Out.data(), &nRoom, &pAfter, &bXz) != 0)
            break;
        if (pAfter <= pNext || pAfter > pEnd)
            __builtin_trap();  // the decoder must move on and stay inside the input
        pNext = pAfter;
    }
    return 0;
}
