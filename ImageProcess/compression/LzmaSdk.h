#ifndef LZMA_SDK_H
#define LZMA_SDK_H

// The LZMA SDK coder as the .lzma code of this folder uses it. Only .cpp files of this folder include
// it: the SDK's type names (Byte, UInt32, True, ...) stay out of every other header.

extern "C" {
#include <lzma/LzmaDec.h>
#include <lzma/LzmaEnc.h>
}

// The coder's allocations, through AllocateCoderMemory (CoderMemory.h), freed with free.
extern ISzAlloc g_LzmaSdkAlloc;

// The SDK default set at level 5, normalised: 16 MiB dictionary, lc 3, lp 0, pb 2, 32 fast bytes,
// binary-tree match finder with 4 hash bytes, 32 cycles, no end marker. Single-threaded builds of the
// coder ignore its thread count.
void InitLzmaEncoderProps(CLzmaEncProps& props);

// Decodes the stream behind a .lzma header from inStream into outStream, in 64 KiB buffers. ullSize is
// the header's size (LzmaFormat::kUnknownSize: decode to the end marker). The decoder must be allocated;
// it is initialised here. Returns SZ_OK, SZ_ERROR_DATA (damaged or short stream, or no end marker where
// one is needed), SZ_ERROR_READ / SZ_ERROR_WRITE from the streams, or another coder code.
SRes LzmaDecodeToStream(CLzmaDec* pState, ISeqOutStream* pOutStream, ISeqInStream* pInStream, UInt64 ullSize);

#endif // LZMA_SDK_H
