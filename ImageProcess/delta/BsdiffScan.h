#ifndef BSDIFF_SCAN_H
#define BSDIFF_SCAN_H

// The bsdiff 4 difference search on two byte ranges, shared by file patches and fragment patches.

#include <cstdint>
#include <vector>

#include "LargeMemory.h"

// Receives the scan's output in order. Each call carries one triple (x, y, z) with its x diff bytes
// (new - old, modulo 256) and its y extra bytes; the pointers are valid during the call only.
class IBsdiffSink
{
public:
    virtual ~IBsdiffSink() = default;
    // false stops the scan, which then fails.
    virtual bool Put(const uint8_t* pDiff, int64_t x, const uint8_t* pExtra, int64_t y, int64_t z) = 0;
};

// A suffix array; its memory is reused from diff to diff.
using BsdiffSuffixArray = std::vector<int32_t, CLargeAllocator<int32_t>>;

// Largest old range the 32-bit suffix array indexes.
constexpr int64_t g_nBsdiffMaxOldSize = 0x7FFFFFFF;

// The suffix array of old in nOldSize + 1 entries: entry 0 = nOldSize (the empty suffix), then the
// sorted suffixes. false (array left empty) when suffix sorting fails, nOldSize exceeds
// g_nBsdiffMaxOldSize or memory runs out.
bool BuildBsdiffSuffixArray(const uint8_t* pOld, int64_t nOldSize, BsdiffSuffixArray& suffixArray);

// Runs the scan over pNew against pOld with its suffix array. Every triple is checked as an applier
// would apply it (x, y >= 0, x + y inside new, old reads inside old) before it reaches the sink; false
// when a triple fails the check or the sink stops the scan. Buffers may be null when their size is 0.
bool BsdiffScan(const uint8_t* pOld, int64_t nOldSize, const int32_t* pSuffixArray, const uint8_t* pNew,
                int64_t nNewSize, IBsdiffSink& sink);

#endif // BSDIFF_SCAN_H
