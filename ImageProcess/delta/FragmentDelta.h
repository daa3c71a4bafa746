#ifndef FRAGMENT_DELTA_H
#define FRAGMENT_DELTA_H

// Fragment deltas of the older web upgrade: the new image is cut into fragments of F bytes, and each new
// fragment j (1-based) gets a raw BSDIFF40 patch (BsdiffFormat.h, parts not compressed) against one old
// fragment, against the old bytes at its own position, or against nothing. Pieces are applied in place,
// so a piece reading old fragment t must run before new fragment t is written; cycles of such readers
// are cut.

#include <cstdint>
#include <string>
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


// The best candidate of the new fragment in hand; one per call, reset before each fragment.
struct FragmentBest {
    uint32_t nSource = g_nNoFragmentSource;
    uint64_t nSize = UINT64_MAX;  // the first candidate is always kept
};

// Compresses the raw patch in memory as a .lzma piece (5 property bytes, u32 size and four zero bytes,
// the stream without end marker); when it is smaller than best.nSize writes it to strPiece (complete or
// absent) and sets best.nSize. 1 when written, 0 when not smaller, -1 after a message when compressing
// fails ("lzma_write"), the piece cannot be created ("%s error\n") or its write or close fails ("fclose").
int lzma_write(const uint8_t* pData, uint32_t nSize, const std::string& strPiece, FragmentBest& best);

// Re-diffs every fragment that CutFragmentCycles marked for redo, against the old bytes at its own
// position (when they exist) and the empty source, deleting its earlier piece first; sets its element of
// pSources. 0, or -1 after a message when a diff or piece fails (later fragments are not redone).
int RedoCutFragments(const FragmentOrderTable& table, const uint8_t* pNew, uint64_t nNewSize, const uint8_t* pOld,
                     uint64_t nOldSize, int nFragmentSize, const std::string& strBase, uint32_t* pSources);

// Writes the pieces "%s_%d_%d" (strBase, new fragment j, source index) of the new image at pszNew against
// the old one at pszOld, cut into fragments of nFragmentSize bytes; window mode tries old fragments
// j - 6 to j + 6 and the empty source, the full scan every old fragment and the empty source. Elements
// 1 to n of pSources (which holds nMaxFragments + 1 elements) get the final source indexes; *pChecksum
// the XorWords32 of the old image, *pOldSize its size. Returns n (0 for an empty new image, no pieces),
// or -1 after a message: "open %s fail\n", "malloc fail", "%s is larger than 4 GiB\n", "get fragSzie %d\n",
// "%u fragments do not fit %u sources\n" (before any piece), a failed diff or piece. The base path itself
// is never written. Candidates are diffed and compressed on nThreads worker threads (0: one per CPU the
// process may run on, at most as many as 2 GiB of encoders allow); pieces, lines and results are those
// of one thread.
int MakeFragmentDelta(const char* pszOld, const char* pszNew, const char* pszBase, int nFragmentSize,
                      uint32_t* pSources, uint32_t nMaxFragments, uint32_t* pChecksum, uint32_t* pOldSize,
                      bool bWindow, unsigned nThreads = 0);

#endif // FRAGMENT_DELTA_H
