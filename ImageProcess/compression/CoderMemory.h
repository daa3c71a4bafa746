#ifndef CODER_MEMORY_H
#define CODER_MEMORY_H

// Memory for the LZMA coders of this folder (liblzma and the LZMA SDK): their match finders' hash
// tables and trees and their dictionaries, tens of MiB each, are read at random positions, so with
// 4 KiB pages most reads miss the TLB. Blocks of kCoderHugeBlock bytes or more therefore start on a
// huge page, and their whole huge pages are asked to be backed by transparent huge pages (where the
// kernel declines, they stay ordinary memory); smaller blocks come from malloc. The delta code's
// LargeMemory does the same for its buffers, out of reach of this folder. The bytes a coder writes
// do not depend on where its memory lies.

#include <cstddef>

constexpr size_t kCoderHugeBlock = size_t{2} << 20;  // one x86-64 huge page

// nSize bytes (a null pointer for 0 or when memory runs out), released with std::free. Not zeroed.
void* AllocateCoderMemory(size_t nSize);

#endif // CODER_MEMORY_H
