/*
 * Supplies the allocator and the encoder settings shared by the file and the in-memory LZMA
 * coders, and compresses one buffer in a single SDK call with them.
 */
#include "LzmaOneCall.h"

#include <cstdlib>

#include "CoderMemory.h"
#include "LzmaFormat.h"
#include "LzmaSdk.h"

namespace
{
void* SdkAlloc(void*, size_t nSize)
{
    return AllocateCoderMemory(nSize);
}

void SdkFree(void*, void* pAddress)
{
    std::free(pAddress);
}
} // namespace

ISzAlloc g_LzmaSdkAlloc = {SdkAlloc, SdkFree};

void InitLzmaEncoderProps(CLzmaEncProps& props)
{
    LzmaEncProps_Init(&props);
    props.level = 5;
    props.dictSize = LzmaFormat::kDictionarySize;
    props.lc = 3;
    props.lp = 0;
    props.pb = 2;
    props.fb = 32;
    props.numThreads = 2;
    props.writeEndMark = 0;
    // Has to come last: it fills in the settings that are still unset, deriving them from the
    // level and the values above.
    LzmaEncProps_Normalize(&props);
}

int LzmaCompressInMemory(const uint8_t* pSrc, size_t nSrcSize, uint8_t* pDest, size_t& nDestSize,
                         uint8_t* pProps)
{
    CLzmaEncProps props;
    InitLzmaEncoderProps(props);
    SizeT nDest = nDestSize;
    SizeT nProps = LzmaFormat::kPropsSize;
    const SRes res = LzmaEncode(pDest, &nDest, pSrc, nSrcSize, &props, pProps, &nProps, 0, nullptr,
                                &g_LzmaSdkAlloc, &g_LzmaSdkAlloc);
    // A failed call reports no bytes, whatever the coder had already written.
    nDestSize = res == SZ_OK ? nDest : 0;
    return res;
}
