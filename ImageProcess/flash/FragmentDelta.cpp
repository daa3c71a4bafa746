/*
 * Makes the fragment pieces of a delta: MakeFragmentDelta diffs each new fragment against
 * candidate old fragments, and the smallest compressed piece stays on disk. TryCandidate chains
 * RawFragmentDiff and lzma_write, with FragmentBest carrying the size to beat from one candidate
 * to the next. The chosen sources fill the order table, where CutFragmentCycles looks for readers
 * that wait on each other. RedoCutFragments then replaces the pieces of the cut fragments, so it
 * must run last.
 */
#include "FragmentDelta.h"

#include <cstring>
#include <new>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "BsdiffFormat.h"
#include "BsdiffScan.h"
#include "LzmaFormat.h"
#include "LzmaOneCall.h"
#include "ReplacementFile.h"
#include "ShellCommands.h"

namespace
{
// Appends the triples as they come; the diff and extra bytes wait in their own buffers.
class CRawPatchSink : public IBsdiffSink
{
public:
    explicit CRawPatchSink(std::vector<uint8_t>& patch) : m_patch(patch) {}
    // x and y are the lengths of the diff and extra runs, z the third control value. Triples go
    // straight behind the header already in m_patch, which is why the other two streams have to
    // wait until the scan ends.
    bool Put(const uint8_t* pDiff, int64_t x, const uint8_t* pExtra, int64_t y, int64_t z) override
    {
        uint8_t triple[BsdiffFormat::TRIPLE_SIZE];
        WriteBsdiffInt64(x, triple);
        WriteBsdiffInt64(y, triple + 8);
        WriteBsdiffInt64(z, triple + 16);
        m_patch.insert(m_patch.end(), triple, triple + sizeof triple);
        m_diff.insert(m_diff.end(), pDiff, pDiff + x);
        m_extra.insert(m_extra.end(), pExtra, pExtra + y);
        return true;
    }

    std::vector<uint8_t>& m_patch;
    std::vector<uint8_t> m_diff, m_extra;
};

std::string PieceName(const std::string& strBase, uint32_t j, uint32_t nSource)
{
    char szSuffix[32];
    // Fragment 3 made from old fragment 2 gives the suffix "_3_2"; source 0 gives "_3_0".
    snprintf(szSuffix, sizeof szSuffix, "_%d_%d", static_cast<int>(j), static_cast<int>(nSource));
    return strBase + szSuffix;
}

// Reads a whole image of at most 0xFFFFFFFF bytes; false after "open %s fail\n", "malloc fail" or the
// size message.
bool ReadImage(const char* pszPath, std::vector<uint8_t>& data)
{
    std::ifstream in(pszPath, std::ios::binary | std::ios::ate);
    if (!in) {
        PrintError("open %s fail\n", pszPath);
        return false;
    }
    // The stream was opened at its end, so the position is the file size.
    const std::streamoff nSize = in.tellg();
    if (nSize < 0) {
        PrintError("open %s fail\n", pszPath);
        return false;
    }
    // Sizes are passed on as uint32_t, so a larger image would be cut short silently.
    if (static_cast<uint64_t>(nSize) > 0xFFFFFFFFull) {
        PrintError("%s is larger than 4 GiB\n", pszPath);
        return false;
    }
    try {
        data.assign(static_cast<size_t>(nSize), 0);
    } catch (const std::bad_alloc&) {
        PrintError("malloc fail");
        return false;
    }
    in.seekg(0);
    if (nSize > 0 && !in.read(reinterpret_cast<char*>(data.data()), nSize)) {
        PrintError("open %s fail\n", pszPath);
        return false;
    }
    return true;
}

// Diffs one candidate and offers its piece; the lzma_write result, -1 after a message when the diff fails.
int TryCandidate(const uint8_t* pOld, uint64_t nOldLength, const uint8_t* pNew, uint64_t nNewLength,
                 const std::string& strPiece, FragmentBest& best)
{
    std::vector<uint8_t> patch;
    if (!RawFragmentDiff(pOld, static_cast<int64_t>(nOldLength), pNew, static_cast<int64_t>(nNewLength), patch)) {
        PrintError("malloc fail");
        return -1;
    }
    // 1 means the piece was written and best.nSize lowered, 0 that it was no smaller. The caller
    // has to set best.nSource and delete the piece it replaces.
    return lzma_write(patch.data(), static_cast<uint32_t>(patch.size()), strPiece, best);
}

void CutEntry(FragmentOrderEntry& entry)
{
    // The old source is kept because it is part of the name of the piece that RedoCutFragments
    // deletes.
    entry.nSavedSource = entry.nSource;
    entry.nSource = 0;
    entry.nRedo = 1;
}
} // namespace

uint32_t XorWords32(const uint8_t* pBuffer, uint32_t nSize)
{
    uint32_t nXor = 0;
    // With 10 bytes, the words at 0 and 4 are taken and the loop ends at 8, since 12 is past the
    // size.
    for (uint32_t i = 0; i + 4 <= nSize; i += 4)
        nXor ^= static_cast<uint32_t>(pBuffer[i]) | static_cast<uint32_t>(pBuffer[i + 1]) << 8 |
                static_cast<uint32_t>(pBuffer[i + 2]) << 16 | static_cast<uint32_t>(pBuffer[i + 3]) << 24;
    return nXor;
}

bool RawFragmentDiff(const uint8_t* pOld, int64_t nOldLength, const uint8_t* pNew, int64_t nNewLength,
                     std::vector<uint8_t>& patch)
{
    patch.clear();
    try {
        // The control and diff lengths are not known yet, so zeros hold their place until the
        // header is overwritten below. For an empty new fragment this header is already the whole
        // patch.
        patch = BsdiffFormat::Header(0, 0, nNewLength, nOldLength);
        if (nNewLength < 1)
            return true;
        std::vector<int32_t> suffixArray;
        if (!BuildBsdiffSuffixArray(pOld, nOldLength, suffixArray))
            throw std::bad_alloc();
        CRawPatchSink sink(patch);
        if (!BsdiffScan(pOld, nOldLength, suffixArray.data(), pNew, nNewLength, sink))
            throw std::bad_alloc();
        // Must be taken before the diff bytes are added, while the patch holds just header and
        // triples: two triples make 88 bytes, and 88 - 40 leaves 48.
        const int64_t nControl = static_cast<int64_t>(patch.size()) - BsdiffFormat::HEADER_SIZE;
        patch.insert(patch.end(), sink.m_diff.begin(), sink.m_diff.end());
        patch.insert(patch.end(), sink.m_extra.begin(), sink.m_extra.end());
        const std::vector<uint8_t> header =
            BsdiffFormat::Header(nControl, static_cast<int64_t>(sink.m_diff.size()), nNewLength, nOldLength);
        memcpy(patch.data(), header.data(), header.size());
    } catch (const std::bad_alloc&) {
        // Swapping with an empty vector gives the memory back, which clear() need not do.
        std::vector<uint8_t>().swap(patch);
        return false;
    }
    return true;
}

int VisitFragmentReaders(uint32_t t, FragmentOrderTable& table)
{
    struct Frame {
        uint32_t nFragment;
        uint32_t nNext;  // the next reader candidate k to look at
    };
    const uint32_t n = static_cast<uint32_t>(table.size());
    // The stack replaces recursion. An entry has one source, so following readers backwards from t
    // forms a tree that can close only at t itself, and the walk ends.
    std::vector<Frame> stack{{t, 1}};
    for (;;) {
        Frame& frame = stack.back();
        bool bDescended = false, bFoundStart = false;
        while (frame.nNext <= n) {
            // nNext moves on before any descent, so when the walk returns to this frame, the
            // reader it went into is nNext - 1.
            const uint32_t k = frame.nNext++;
            // A fragment that reads its own old position waits for nobody else and is no cycle.
            if (k == frame.nFragment || table[k - 1].nSource != frame.nFragment)
                continue;
            if (table[k - 1].nVisiting != 0) {
                bFoundStart = true;
                break;
            }
            // push_back may move the frames, so the frame reference must not be used after this;
            // the next turn of the outer loop takes it anew.
            stack.push_back({k, 1});
            bDescended = true;
            break;
        }
        if (bDescended)
            continue;
        stack.pop_back();
        if (stack.empty())
            return bFoundStart ? 1 : 0;
        // The popped fragment is reader nNext - 1 of the frame now on top, hence element nNext -
        // 2. If 1 reads 2 and 2 reads 1, the walk from 1 enters 2, meets the marked 1, returns and
        // cuts entry 2; fragment 1 keeps its source.
        if (bFoundStart)
            CutEntry(table[stack.back().nNext - 2]);
    }
}

void CutFragmentCycles(FragmentOrderTable& table)
{
    for (uint32_t i = 1; i <= table.size(); ++i) {
        // A piece with the empty source reads no old bytes and so cannot be part of a cycle.
        if (table[i - 1].nSource == 0)
            continue;
        table[i - 1].nVisiting = 1;
        VisitFragmentReaders(i, table);
        table[i - 1].nVisiting = 0;
    }
}

int lzma_write(const uint8_t* pData, uint32_t nSize, const std::string& strPiece, FragmentBest& best)
{
    std::vector<uint8_t> piece;
    // Passed in as the room for the packed data and holds the packed length afterwards. Widening
    // before doubling keeps sizes from 2^31 up from wrapping in 32 bits.
    size_t nPacked = 2 * static_cast<size_t>(nSize) + 64;
    try {
        piece.assign(LzmaFormat::kHeaderSize + nPacked, 0);
    } catch (const std::bad_alloc&) {
        PrintError("malloc fail");
        return -1;
    }
    if (LzmaCompressInMemory(pData, nSize, piece.data() + LzmaFormat::kHeaderSize, nPacked, piece.data()) != 0) {
        PrintError("lzma_write\n");
        return -1;
    }
    // Stores the unpacked size in the header, low byte first.
    for (int i = 0; i < 4; ++i)
        piece[LzmaFormat::kSizeOffset + i] = static_cast<uint8_t>(nSize >> (8 * i));
    const uint64_t nTotal = nPacked + LzmaFormat::kHeaderSize;
    // On a tie the earlier candidate stays, and no file is written.
    if (nTotal >= best.nSize)
        return 0;
    CReplacementFile file(strPiece);
    file.ReportFailures(false);
    if (!file.Create()) {
        PrintError("%s error\n", strPiece.c_str());
        return -1;
    }
    if (!file.Write(piece.data(), nTotal)) {
        PrintError("lzma_write\n");
        return -1;
    }
    if (!file.Commit()) {
        PrintError("fclose\n");
        return -1;
    }
    // Lowered only after the commit, so a failed write never becomes the size to beat.
    best.nSize = nTotal;
    return 1;
}

int RedoCutFragments(const FragmentOrderTable& table, const uint8_t* pNew, uint64_t nNewSize, const uint8_t* pOld,
                     uint64_t nOldSize, int nFragmentSize, const std::string& strBase, uint32_t* pSources)
{
    const uint64_t F = static_cast<uint64_t>(nFragmentSize);
    for (uint32_t j = 1; j <= table.size(); ++j) {
        const FragmentOrderEntry& entry = table[j - 1];
        if (entry.nRedo != 1)
            continue;
        DeleteFile(PieceName(strBase, j, entry.nSavedSource));
        const uint64_t nStart = (j - 1) * F;
        // The last fragment may be shorter: with 10 new bytes and F = 4, fragment 3 starts at 8
        // and has 2 bytes.
        const uint64_t L = std::min(F, nNewSize - nStart);
        FragmentBest best;
        best.nSource = 0;
        // The own position is a candidate only if the old image covers the whole range; otherwise
        // the empty source alone is left. Neither choice reads another fragment's place, so no new
        // cycle can arise.
        if (nStart + L <= nOldSize && L != 0) {
            const int nKept = TryCandidate(pOld + nStart, L, pNew + nStart, L, PieceName(strBase, j, j), best);
            if (nKept < 0)
                return -1;
            if (nKept == 1) {
                best.nSource = j;
                PrintLog("lzma_write[%d] min_num[%d]\r\n", 1, static_cast<int>(j));
            }
        }
        const std::string strEmpty = PieceName(strBase, j, 0);
        // Tried against the same best, so it wins only when it is smaller than the own-position
        // piece.
        const int nKept = TryCandidate(nullptr, 0, pNew + nStart, L, strEmpty, best);
        if (nKept < 0)
            return -1;
        if (nKept == 1) {
            if (best.nSource != 0) {
                const std::string strOwn = PieceName(strBase, j, best.nSource);
                DeleteFile(strOwn);
                PrintLog("Remove %s\n", strOwn.c_str());
            }
            best.nSource = 0;
            PrintLog("lzma_write[%d] min_num[%d]\r\n", 1, 0);
        }
        // Indexed from 1, like the fragments: element 0 is not written, and the array needs room
        // for one element more than there are fragments.
        pSources[j] = best.nSource;
        PrintLog("patch_name[%s]\r\n", PieceName(strBase, j, best.nSource).c_str());
    }
    return 0;
}

int MakeFragmentDelta(const char* pszOld, const char* pszNew, const char* pszBase, int nFragmentSize,
                      uint32_t* pSources, uint32_t nMaxFragments, uint32_t* pChecksum, uint32_t* pOldSize,
                      bool bWindow)
{
    std::vector<uint8_t> oldData, newData;
    if (!ReadImage(pszOld, oldData) || !ReadImage(pszNew, newData))
        return -1;
    if (nFragmentSize < 1) {
        PrintError("get fragSzie %d\n", nFragmentSize);
        return -1;
    }
    const uint64_t F = static_cast<uint64_t>(nFragmentSize);
    const uint64_t nOld = oldData.size(), nNew = newData.size();
    PrintLog("oldsize[%d],newsize[%d]\r\n", static_cast<int>(nOld), static_cast<int>(nNew));
    // Rounded up, so a short tail is a fragment of its own: 10 bytes with F = 4 give 3. An empty
    // new image gives 0 fragments.
    const uint64_t n = (nNew + F - 1) / F, m = (nOld + F - 1) / F;
    if (n > nMaxFragments) {
        PrintError("%u fragments do not fit %u sources\n", static_cast<unsigned>(n), nMaxFragments);
        return -1;
    }
    *pOldSize = static_cast<uint32_t>(nOld);
    *pChecksum = XorWords32(oldData.data(), static_cast<uint32_t>(nOld));
    const std::string strBase = pszBase;
    FragmentOrderTable table(n);

    for (uint64_t j = 1; j <= n; ++j) {
        const uint8_t* pFragment = newData.data() + (j - 1) * F;
        const uint64_t L = std::min(F, nNew - (j - 1) * F);
        FragmentBest best;
        PrintLog("new_frag_num[%d]\r\n", static_cast<int>(j));
        // One candidate: old fragment k (its bytes from the old image, nLength of them) or the empty source.
        auto tryOne = [&](uint64_t nSource, uint64_t nLength) {
            const uint8_t* pOld = nSource == 0 ? nullptr : oldData.data() + (nSource - 1) * F;
            const int nKept = TryCandidate(pOld, nSource == 0 ? 0 : nLength, pFragment, L,
                                           PieceName(strBase, static_cast<uint32_t>(j), static_cast<uint32_t>(nSource)), best);
            if (nKept == 1) {
                // The piece that was best so far has been beaten, and its file would otherwise
                // stay behind.
                if (best.nSource != g_nNoFragmentSource)
                    DeleteFile(PieceName(strBase, static_cast<uint32_t>(j), best.nSource));
                best.nSource = static_cast<uint32_t>(nSource);
            }
            return nKept >= 0;
        };
        bool bGood = true;
        if (!bWindow) {
            for (uint64_t k = 1; k <= m && bGood; ++k)
                bGood = tryOne(k, std::min(F, nOld - (k - 1) * F));
            bGood = bGood && tryOne(0, 0);
        } else {
            // Signed, as j - 6 can fall below 1: for j = 3 the window runs from -3 to 9 and the
            // first four steps are skipped.
            for (int64_t i = static_cast<int64_t>(j) - 6; i <= static_cast<int64_t>(j) + 6 && bGood; ++i) {
                if (i < 1)
                    continue;
                const uint64_t k = static_cast<uint64_t>(i);
                // The first index past the old image stands for the empty source and ends the
                // window. With m = 10, fragment 5 reaches 11 and tries it, while fragment 4 stops
                // at 10 and does not.
                if (k > m) {
                    bGood = tryOne(0, 0);
                    break;
                }
                bGood = tryOne(k, k < m ? F : nOld - (m - 1) * F);
            }
        }
        if (!bGood)
            return -1;
        table[j - 1].nSource = best.nSource;
        pSources[j] = best.nSource;
        if (bWindow) {
            PrintLog("create image_%d_%d\r\n", static_cast<int>(j), static_cast<int>(best.nSource));
            PrintLog("arrSecond[%d] = %d\n", static_cast<int>(j), static_cast<int>(best.nSource));
        }
    }
    // Needs the sources of all fragments, so it cannot move into the loop.
    CutFragmentCycles(table);
    if (RedoCutFragments(table, newData.data(), nNew, oldData.data(), nOld, nFragmentSize, strBase, pSources) != 0)
        return -1;
    return static_cast<int>(n);
}
