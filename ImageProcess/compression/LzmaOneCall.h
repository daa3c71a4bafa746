#ifndef LZMA_ONE_CALL_H
#define LZMA_ONE_CALL_H

// In-memory LZMA compression with the settings of every .lzma file this system writes (level 5,
// 16 MiB dictionary, lc 3, lp 0, pb 2, 32 fast bytes, no end marker), so a buffer compressed here and a
// file compressed by LzmaCompressFile carry the same coder bytes.

#include <cstddef>
#include <cstdint>

// Compresses nSrcSize bytes of pSrc into pDest, which has room for nDestSize bytes; nDestSize becomes
// the bytes written. The five property bytes go to pProps (LzmaFormat::kPropsSize bytes), not to pDest.
// Returns the coder's result: 0 on success, 2 out of memory, 5 bad parameter, 7 pDest too small (its
// contents are then undefined). Nothing is printed.
int LzmaCompressInMemory(const uint8_t* pSrc, size_t nSrcSize, uint8_t* pDest, size_t& nDestSize,
                         uint8_t* pProps);

#endif // LZMA_ONE_CALL_H
