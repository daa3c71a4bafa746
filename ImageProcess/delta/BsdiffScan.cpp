/*
 * Finds how to build the new data from pieces of the old and hands each piece to a sink as a
 * triple. BuildBsdiffSuffixArray must run first on the same old data; BsdiffScan then searches
 * that array for matches, stretches them over scattered differences and emits
 * copy-with-difference, literal and seek lengths. Triples come out in the order of the new data,
 * each starting where the last one ended.
 */
#include "BsdiffScan.h"

#include <divsufsort.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace
{
// Length of the common start of the two ranges, compared a word at a time.
int64_t MatchLength(const uint8_t* pOld, int64_t nOld, const uint8_t* pNew, int64_t nNew)
{
    const int64_t nMax = std::min(nOld, nNew);
    int64_t i = 0;
    for (; i + 8 <= nMax; i += 8) {
        uint64_t a, b;
        std::memcpy(&a, pOld + i, 8);
        std::memcpy(&b, pNew + i, 8);
        if (a != b) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            // On little-endian the lowest differing bit lies in the first differing byte: bit 19
            // gives 19 >> 3 = 2, so i + 2 bytes match.
            return i + (__builtin_ctzll(a ^ b) >> 3);
#else
            break;
#endif
        }
    }
    // Finishes the last bytes short of a word and, on other byte orders, locates the difference
    // inside the word.
    while (i < nMax && pOld[i] == pNew[i])
        ++i;
    return i;
}

// Whether a sorts before b over their first n bytes, as memcmp(a, b, n) < 0: the first eight bytes are
// compared in registers (most suffixes differ there), memcmp takes the rest.
bool Before(const uint8_t* a, const uint8_t* b, size_t n)
{
    if (n >= 8) {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            // Swapping makes the first byte the most significant, so integer order equals memcmp
            // order.
            return __builtin_bswap64(x) < __builtin_bswap64(y);
#else
            return x < y;
#endif
        }
        return memcmp(a + 8, b + 8, n - 8) < 0;
    }
    return memcmp(a, b, n) < 0;
}

// Longest match of pNew in old: binary search over the suffix array, then the longer of the two
// bracketing suffixes (the upper one on a tie).
int64_t Search(const int32_t* I, const uint8_t* pOld, int64_t nOld, const uint8_t* pNew, int64_t nNew,
               int64_t& nPos)
{
    // Both bounds are valid indexes because the array has nOld + 1 entries. With empty old data
    // both point at the empty suffix and the match length is 0.
    int64_t st = 0, en = nOld;
    while (en - st >= 2) {
        const int64_t x = st + (en - st) / 2;
        if (Before(pOld + I[x], pNew, static_cast<size_t>(std::min(nOld - I[x], nNew))))
            st = x;
        else
            en = x;
    }
    const int64_t x = MatchLength(pOld + I[st], nOld - I[st], pNew, nNew);
    const int64_t y = MatchLength(pOld + I[en], nOld - I[en], pNew, nNew);
    if (x > y) {
        nPos = I[st];
        return x;
    }
    nPos = I[en];
    return y;
}
} // namespace

bool BuildBsdiffSuffixArray(const uint8_t* pOld, int64_t nOldSize, BsdiffSuffixArray& suffixArray)
{
    suffixArray.clear();
    if (nOldSize < 0 || nOldSize > g_nBsdiffMaxOldSize)
        return false;
    try {
        suffixArray.resize(static_cast<size_t>(nOldSize) + 1);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The empty suffix sorts before all others, so it takes entry 0 and divsufsort fills the rest.
    suffixArray[0] = static_cast<int32_t>(nOldSize);
    if (nOldSize > 0 && divsufsort(pOld, suffixArray.data() + 1, static_cast<saidx_t>(nOldSize)) != 0) {
        // Swapping with an empty vector releases the memory, which clear() would keep.
        BsdiffSuffixArray().swap(suffixArray);
        return false;
    }
    return true;
}

bool BsdiffScan(const uint8_t* pOld, int64_t nOldSize, const int32_t* I, const uint8_t* pNew, int64_t nNewSize,
                IBsdiffSink& sink)
{
    // Stands in for a null input so that pointer arithmetic and comparisons have a real address.
    static const uint8_t kNone = 0;
    if (pOld == nullptr)
        pOld = &kNone;
    if (pNew == nullptr)
        pNew = &kNone;
    std::vector<uint8_t> diff;
    int64_t scan = 0, len = 0, pos = 0;
    int64_t lastscan = 0, lastpos = 0, lastoffset = 0;
    int64_t nApplyNew = 0, nApplyOld = 0;  // where an applier of the triples so far stands
    while (scan < nNewSize) {
        int64_t oldscore = 0;
        // Skips the match just found. scsc marks how far oldscore has counted, so each byte is
        // counted once as the window moves.
        int64_t scsc = scan += len;
        for (; scan < nNewSize; ++scan) {
            len = Search(I, pOld, nOldSize, pNew + scan, nNewSize - scan, pos);
            // oldscore is the number of bytes in the current match that the previous alignment
            // would also get right.
            for (; scsc < scan + len; ++scsc)
                if (scsc + lastoffset < nOldSize && pOld[scsc + lastoffset] == pNew[scsc])
                    ++oldscore;
            // Stops when the old alignment does equally well, or when the new match beats it by
            // more than 8 bytes: with len 20, an oldscore of 11 stops, 12 goes on.
            if ((len == oldscore && len != 0) || len > oldscore + 8)
                break;
            if (scan + lastoffset < nOldSize && pOld[scan + lastoffset] == pNew[scan])
                --oldscore;
        }
        // The match only continues the old alignment, so no triple is due yet; at the end of the
        // new data the last one must still go out.
        if (len == oldscore && scan != nNewSize)
            continue;

        // Extends the previous match forward to the length with the best matches minus mismatches:
        // match, mismatch, match, match scores 1, 0, 1, 2, so lenf is 4.
        int64_t s = 0, Sf = 0, lenf = 0;
        for (int64_t i = 0; lastscan + i < scan && lastpos + i < nOldSize;) {
            if (pOld[lastpos + i] == pNew[lastscan + i])
                ++s;
            ++i;
            if (s * 2 - i > Sf * 2 - lenf) {
                Sf = s;
                lenf = i;
            }
        }
        // Extends the new match backward by the same score; at the end of the new data there is no
        // match to extend.
        int64_t lenb = 0;
        if (scan < nNewSize) {
            int64_t Sb = 0;
            s = 0;
            for (int64_t i = 1; scan >= lastscan + i && pos >= i; ++i) {
                if (pOld[pos - i] == pNew[scan - i])
                    ++s;
                if (s * 2 - i > Sb * 2 - lenb) {
                    Sb = s;
                    lenb = i;
                }
            }
        }
        // Both extensions claim the same bytes, so they are split where the matches gained are
        // greatest. With lastscan 0, lenf 10, scan 12 and lenb 5 the overlap is 3; lens 2 gives
        // lenf 9 and lenb 3, which meet at 9.
        if (lastscan + lenf > scan - lenb) {
            const int64_t overlap = (lastscan + lenf) - (scan - lenb);
            int64_t Ss = 0, lens = 0;
            s = 0;
            for (int64_t i = 0; i < overlap; ++i) {
                if (pNew[lastscan + lenf - overlap + i] == pOld[lastpos + lenf - overlap + i])
                    ++s;
                if (pNew[scan - lenb + i] == pOld[pos - lenb + i])
                    --s;
                if (s > Ss) {
                    Ss = s;
                    lens = i + 1;
                }
            }
            lenf += lens - overlap;
            lenb -= lens;
        }

        const int64_t x = lenf;
        const int64_t y = (scan - lenb) - (lastscan + lenf);
        const int64_t z = (pos - lenb) - (lastpos + lenf);
        // Rejects a triple that would take an applier outside either file. A seek is checked only
        // when the next triple comes, so the last one may land anywhere.
        if (x < 0 || y < 0 || x + y > nNewSize - nApplyNew || nApplyOld < 0 || x > nOldSize - nApplyOld)
            return false;
        diff.resize(static_cast<size_t>(x));
        // Differences wrap modulo 256: new 3 minus old 250 is stored as 9.
        for (int64_t i = 0; i < x; ++i)
            diff[i] = static_cast<uint8_t>(pNew[lastscan + i] - pOld[lastpos + i]);
        // diff is reused for the next triple, so the sink must consume the bytes during the call.
        if (!sink.Put(diff.data(), x, pNew + lastscan + lenf, y, z))
            return false;
        nApplyNew += x + y;
        nApplyOld += x + z;

        // The next triple starts at the backward extension, which this one left uncovered.
        lastscan = scan - lenb;
        lastpos = pos - lenb;
        lastoffset = pos - scan;
    }
    return true;
}
