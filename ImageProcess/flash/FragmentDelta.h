#ifndef FRAGMENT_DELTA_H
#define FRAGMENT_DELTA_H

// Fragment deltas of the older web upgrade: the new image is cut into fragments of F bytes, and each new
// fragment j (1-based) gets a raw BSDIFF40 patch (BsdiffFormat.h, parts not compressed) against one old
// fragment, against the old bytes at its own position, or against nothing. Pieces are applied in place,
// so a piece reading old fragment t must run before new fragment t is written; cycles of such readers
// are cut.

#include <cstdint>
#include <vector>

// Source index of a piece: the 1-based old fragment it reads; 0 for the empty source; j itself for a
// redone fragment (the old bytes at its own position).
constexpr uint32_t g_nNoFragmentSource = 65535;  // no piece chosen yet

// One entry of the order table, per new fragment.
struct FragmentOrderEntry {
    uint32_t nSource = 0;
    uint32_t nVisiting = 0;     // 1 while a cycle walk starts at this fragment
    uint32_t nRedo = 0;         // 1 when the cycle cut chose this fragment for a new diff
    uint32_t nSavedSource = 0;  // the source before the cut
};
// Entry j of the order table is element j - 1.
typedef std::vector<FragmentOrderEntry> FragmentOrderTable;

// XOR of the floor(nSize / 4) little-endian 32-bit words of pBuffer; trailing bytes are ignored, 0 for
// fewer than 4 bytes.
uint32_t XorWords32(const uint8_t* pBuffer, uint32_t nSize);

// The raw fragment patch of pNew against pOld, in memory: 40-byte header (C, D, new length, old length),
// the control triples, the diff bytes, the extra bytes. A new length below 1 gives the header alone.
// false (patch left empty) when an old range of 2^31 bytes or more cannot be indexed or memory runs out.
bool RawFragmentDiff(const uint8_t* pOld, int64_t nOldLength, const uint8_t* pNew, int64_t nNewLength,
                     std::vector<uint8_t>& patch);

// Cuts every cycle of readers: for each fragment with a non-zero source, marks it, walks its readers
// and unmarks it. A cut entry gets nSavedSource = nSource, nSource = 0, nRedo = 1.
void CutFragmentCycles(FragmentOrderTable& table);

// Walks the readers of fragment t (entries k != t whose source is t, in k order), depth first; a reader
// that carries the visiting mark ends the walk of its caller's level with 1, and the fragment whose
// walk gave 1 is cut. 0 when the scan of t's readers ends. Iterative: no depth limit.
int VisitFragmentReaders(uint32_t t, FragmentOrderTable& table);

#endif // FRAGMENT_DELTA_H
