#include "FragmentDelta.h"

#include <cerrno>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "BsdiffFormat.h"
#include "BsdiffScan.h"
#include "FolderCommands.h"
#include "LzmaFormat.h"
#include "LzmaSdk.h"
#include "ProgramOutput.h"
#include "ReplacementFile.h"
#include "WorkerThreads.h"

namespace
{
// Appends the triples as they come; the diff and extra bytes wait in their own buffers.
class CRawPatchSink : public IBsdiffSink
{
public:
    CRawPatchSink(std::vector<uint8_t>& patch, std::vector<uint8_t>& diff, std::vector<uint8_t>& extra)
        : m_patch(patch), m_diff(diff), m_extra(extra)
    {
        m_diff.clear();
        m_extra.clear();
    }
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
    std::vector<uint8_t>&m_diff, &m_extra;
};

// Buffers a thread reuses from one raw patch to the next.
struct RawPatchWorkspace {
    BsdiffSuffixArray suffixArray;
    std::vector<uint8_t> diff, extra;
};

// RawFragmentDiff with the buffers of workspace.
bool BuildRawPatch(const uint8_t* pOld, int64_t nOldLength, const uint8_t* pNew, int64_t nNewLength,
                   std::vector<uint8_t>& patch, RawPatchWorkspace& workspace)
{
    patch.clear();
    try {
        const std::vector<uint8_t> empty = BsdiffFormat::Header(0, 0, nNewLength, nOldLength);
        patch.assign(empty.begin(), empty.end());
        if (nNewLength < 1)
            return true;
        if (!BuildBsdiffSuffixArray(pOld, nOldLength, workspace.suffixArray))
            throw std::bad_alloc();
        CRawPatchSink sink(patch, workspace.diff, workspace.extra);
        if (!BsdiffScan(pOld, nOldLength, workspace.suffixArray.data(), pNew, nNewLength, sink))
            throw std::bad_alloc();
        const int64_t nControl = static_cast<int64_t>(patch.size()) - BsdiffFormat::HEADER_SIZE;
        patch.insert(patch.end(), sink.m_diff.begin(), sink.m_diff.end());
        patch.insert(patch.end(), sink.m_extra.begin(), sink.m_extra.end());
        const std::vector<uint8_t> header =
            BsdiffFormat::Header(nControl, static_cast<int64_t>(sink.m_diff.size()), nNewLength, nOldLength);
        memcpy(patch.data(), header.data(), header.size());
    } catch (const std::bad_alloc&) {
        std::vector<uint8_t>().swap(patch);
        return false;
    }
    return true;
}

std::string PieceName(const std::string& strBase, uint32_t j, uint32_t nSource)
{
    char szSuffix[32];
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
    const std::streamoff nSize = in.tellg();
    if (nSize < 0) {
        PrintError("open %s fail\n", pszPath);
        return false;
    }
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

// What one LZMA encoder of the piece settings reserves: match-finder tables for the 16 MiB dictionary.
constexpr uint64_t kPieceEncoderBytes = 200ull << 20;

// One LZMA encoder kept across pieces: the coder bytes of a fresh encoder, without allocating and
// mapping its tables again for every piece. One thread at a time.
class CPieceEncoder
{
public:
    CPieceEncoder() : m_handle(LzmaEnc_Create(&g_LzmaSdkAlloc))
    {
        CLzmaEncProps props;
        InitLzmaEncoderProps(props);
        if (m_handle != nullptr && LzmaEnc_SetProps(m_handle, &props) != SZ_OK) {
            LzmaEnc_Destroy(m_handle, &g_LzmaSdkAlloc, &g_LzmaSdkAlloc);
            m_handle = nullptr;
        }
    }
    ~CPieceEncoder()
    {
        if (m_handle != nullptr)
            LzmaEnc_Destroy(m_handle, &g_LzmaSdkAlloc, &g_LzmaSdkAlloc);
    }
    CPieceEncoder(const CPieceEncoder&) = delete;
    CPieceEncoder& operator=(const CPieceEncoder&) = delete;

    enum class Result { Done, Failed, Lost };

    // Makes piece the .lzma piece of the data: property bytes, u32 size and four zero bytes, the stream
    // without end marker. false (after no message) when the coder fails or memory runs out.
    bool Encode(const uint8_t* pData, uint32_t nSize, std::vector<uint8_t>& piece)
    {
        return Encode(pData, nSize, piece, nullptr) == Result::Done;
    }
    // The same, given up (Lost, piece unusable) as soon as the piece is sure to come out larger than
    // *pBound (read again while encoding: it may shrink meanwhile): the stream's bytes written so far
    // only grow. No bound when pBound is null.
    Result Encode(const uint8_t* pData, uint32_t nSize, std::vector<uint8_t>& piece,
                  const std::atomic<uint64_t>* pBound)
    {
        if (m_handle == nullptr)
            return Result::Failed;
        SizeT nPacked = 2 * static_cast<size_t>(nSize) + 64;
        try {
            piece.assign(LzmaFormat::kHeaderSize + nPacked, 0);
        } catch (const std::bad_alloc&) {
            return Result::Failed;
        }
        SizeT nProps = LzmaFormat::kPropsSize;
        if (LzmaEnc_WriteProperties(m_handle, piece.data(), &nProps) != SZ_OK)
            return Result::Failed;
        BoundProgress progress;
        progress.pBound = pBound;
        const SRes res = LzmaEnc_MemEncode(m_handle, piece.data() + LzmaFormat::kHeaderSize, &nPacked, pData, nSize, 0,
                                           pBound != nullptr ? &progress.vtable : nullptr, &g_LzmaSdkAlloc,
                                           &g_LzmaSdkAlloc);
        if (res == SZ_ERROR_PROGRESS)
            return Result::Lost;
        if (res != SZ_OK)
            return Result::Failed;
        for (int i = 0; i < 4; ++i)
            piece[LzmaFormat::kSizeOffset + i] = static_cast<uint8_t>(nSize >> (8 * i));
        piece.resize(LzmaFormat::kHeaderSize + nPacked);
        return Result::Done;
    }

private:
    // The coder's progress report, called between blocks of its input: stops it once the bytes it
    // wrote make the piece larger than the bound.
    struct BoundProgress {
        ICompressProgress vtable = {&BoundProgress::Check};
        const std::atomic<uint64_t>* pBound = nullptr;
        static SRes Check(void* p, UInt64, UInt64 nOut)
        {
            const BoundProgress* self = static_cast<const BoundProgress*>(p);
            return nOut != static_cast<UInt64>(-1) && LzmaFormat::kHeaderSize + nOut > self->pBound->load()
                       ? SZ_ERROR_PROGRESS
                       : SZ_OK;
        }
    };

    CLzmaEncHandle m_handle;
};

// Why a candidate gave no piece: None (it gave one, or Lost: a smaller one of its fragment was known).
enum class CandidateFailure { None, Diff, Compress, Lost };

// What a thread keeps from one candidate to the next: its encoder and its diff buffers.
struct CandidateWorkspace {
    CPieceEncoder encoder;
    RawPatchWorkspace raw;
    std::vector<uint8_t> patch;
};

// The raw patch of one candidate compressed into piece; Lost when the piece is sure to be larger
// than *pBound (no bound when null).
CandidateFailure MakePiece(CandidateWorkspace& workspace, const uint8_t* pOld, uint64_t nOldLength,
                           const uint8_t* pNew, uint64_t nNewLength, std::vector<uint8_t>& piece,
                           const std::atomic<uint64_t>* pBound = nullptr)
{
    std::vector<uint8_t>& patch = workspace.patch;
    if (!BuildRawPatch(pOld, static_cast<int64_t>(nOldLength), pNew, static_cast<int64_t>(nNewLength), patch,
                       workspace.raw))
        return CandidateFailure::Diff;
    switch (workspace.encoder.Encode(patch.data(), static_cast<uint32_t>(patch.size()), piece, pBound)) {
    case CPieceEncoder::Result::Done:
        return CandidateFailure::None;
    case CPieceEncoder::Result::Lost:
        return CandidateFailure::Lost;
    default:
        return CandidateFailure::Compress;
    }
}

// Prints the message of a failed candidate; -1.
int ReportCandidateFailure(CandidateFailure failure)
{
    PrintError(failure == CandidateFailure::Diff ? "malloc fail" : "lzma_write\n");
    return -1;
}

// Writes piece to strPiece (complete or absent) when it is smaller than best.nSize, as lzma_write does.
int KeepPiece(const std::vector<uint8_t>& piece, const std::string& strPiece, FragmentBest& best)
{
    if (piece.size() >= best.nSize)
        return 0;
    CReplacementFile file(strPiece);
    file.ReportFailures(false);
    if (!file.Create()) {
        PrintError("%s error\n", strPiece.c_str());
        PrintFileCause(strPiece, file.ErrorNumber());
        return -1;
    }
    if (!file.Write(piece.data(), piece.size())) {
        const int nError = errno;
        PrintError("lzma_write\n");
        PrintFileCause(strPiece, nError);
        return -1;
    }
    if (!file.Commit()) {
        PrintError("fclose\n");
        PrintFileCause(strPiece, file.ErrorNumber());
        return -1;
    }
    best.nSize = piece.size();
    return 1;
}

// Diffs one candidate of a redone fragment and offers its piece; the lzma_write result, -1 after a message
// when the diff fails ("read fragment file failed %s" with the piece first: the patch could not be had).
int TryCandidate(CandidateWorkspace& workspace, const uint8_t* pOld, uint64_t nOldLength, const uint8_t* pNew,
                 uint64_t nNewLength, const std::string& strPiece, FragmentBest& best)
{
    std::vector<uint8_t> piece;
    const CandidateFailure failure = MakePiece(workspace, pOld, nOldLength, pNew, nNewLength, piece);
    if (failure == CandidateFailure::Diff)
        PrintError("read fragment file failed %s", strPiece.c_str());
    return failure != CandidateFailure::None ? ReportCandidateFailure(failure) : KeepPiece(piece, strPiece, best);
}

// The candidates of new fragment j in the order they are tried: old fragment k (nSource = k, its bytes
// from the old image) or the empty source (nSource = 0, last).
struct FragmentCandidate {
    uint32_t nSource;
    uint64_t nOldLength;
};
class CCandidateList
{
public:
    CCandidateList(uint64_t nOldSize, uint64_t F, bool bWindow) : m_nOld(nOldSize), m_F(F), m_bWindow(bWindow)
    {
        m_m = (nOldSize + F - 1) / F;
    }
    // First window position of fragment j, and how many candidates j has.
    uint64_t First(uint64_t j) const { return m_bWindow && j > 6 ? j - 6 : 1; }
    uint64_t Count(uint64_t j) const
    {
        if (!m_bWindow)
            return m_m + 1;
        const uint64_t nFirst = First(j), nLast = j + 6;
        const uint64_t nOldOnes = nFirst > m_m ? 0 : std::min(nLast, m_m) - nFirst + 1;
        return nOldOnes + (nLast > m_m ? 1 : 0);
    }
    // Index of the old fragment at j's own position among j's candidates, or Count(j) when it is none.
    uint64_t Own(uint64_t j) const { return j > m_m ? Count(j) : j - First(j); }
    FragmentCandidate At(uint64_t j, uint64_t c) const
    {
        const uint64_t k = First(j) + c;
        if (k > m_m)
            return {0, 0};
        return {static_cast<uint32_t>(k), std::min(m_F, m_nOld - (k - 1) * m_F)};
    }

private:
    uint64_t m_nOld, m_F, m_m;
    bool m_bWindow;
};

void CutEntry(FragmentOrderEntry& entry)
{
    entry.nSavedSource = entry.nSource;
    entry.nSource = 0;
    entry.nRedo = 1;
}
} // namespace

uint32_t XorWords32(const uint8_t* pBuffer, uint32_t nSize)
{
    uint32_t nXor = 0;
    for (uint32_t i = 0; i + 4 <= nSize; i += 4)
        nXor ^= static_cast<uint32_t>(pBuffer[i]) | static_cast<uint32_t>(pBuffer[i + 1]) << 8 |
                static_cast<uint32_t>(pBuffer[i + 2]) << 16 | static_cast<uint32_t>(pBuffer[i + 3]) << 24;
    return nXor;
}

bool RawFragmentDiff(const uint8_t* pOld, int64_t nOldLength, const uint8_t* pNew, int64_t nNewLength,
                     std::vector<uint8_t>& patch)
{
    RawPatchWorkspace workspace;
    return BuildRawPatch(pOld, nOldLength, pNew, nNewLength, patch, workspace);
}

int VisitFragmentReaders(uint32_t t, FragmentOrderTable& table)
{
    struct Frame {
        uint32_t nFragment;
        uint32_t nNext;  // the next reader candidate k to look at
    };
    const uint32_t n = static_cast<uint32_t>(table.size());
    std::vector<Frame> stack{{t, 1}};
    for (;;) {
        Frame& frame = stack.back();
        bool bDescended = false, bFoundStart = false;
        while (frame.nNext <= n) {
            const uint32_t k = frame.nNext++;
            if (k == frame.nFragment || table[k - 1].nSource != frame.nFragment)
                continue;
            if (table[k - 1].nVisiting != 0) {
                bFoundStart = true;
                break;
            }
            stack.push_back({k, 1});
            bDescended = true;
            break;
        }
        if (bDescended)
            continue;
        stack.pop_back();
        if (stack.empty())
            return bFoundStart ? 1 : 0;
        if (bFoundStart)
            CutEntry(table[stack.back().nNext - 2]);
    }
}

void CutFragmentCycles(FragmentOrderTable& table)
{
    for (uint32_t i = 1; i <= table.size(); ++i) {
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
    CPieceEncoder encoder;
    if (!encoder.Encode(pData, nSize, piece))
        return ReportCandidateFailure(CandidateFailure::Compress);
    return KeepPiece(piece, strPiece, best);
}

int RedoCutFragments(const FragmentOrderTable& table, const uint8_t* pNew, uint64_t nNewSize, const uint8_t* pOld,
                     uint64_t nOldSize, int nFragmentSize, const std::string& strBase, uint32_t* pSources)
{
    const uint64_t F = static_cast<uint64_t>(nFragmentSize);
    std::unique_ptr<CandidateWorkspace> pWorkspace;
    for (uint32_t j = 1; j <= table.size(); ++j) {
        const FragmentOrderEntry& entry = table[j - 1];
        if (entry.nRedo != 1)
            continue;
        if (!pWorkspace)
            pWorkspace.reset(new CandidateWorkspace);
        DeleteFile(PieceName(strBase, j, entry.nSavedSource));
        const uint64_t nStart = (j - 1) * F;
        const uint64_t L = std::min(F, nNewSize - nStart);
        FragmentBest best;
        best.nSource = 0;
        if (nStart + L <= nOldSize && L != 0) {
            const int nKept =
                TryCandidate(*pWorkspace, pOld + nStart, L, pNew + nStart, L, PieceName(strBase, j, j), best);
            if (nKept < 0)
                return -1;
            if (nKept == 1) {
                best.nSource = j;
                PrintLog("lzma_write[%d] min_num[%d]\r\n", 1, static_cast<int>(j));
            }
        }
        const std::string strEmpty = PieceName(strBase, j, 0);
        const int nKept = TryCandidate(*pWorkspace, nullptr, 0, pNew + nStart, L, strEmpty, best);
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
        pSources[j] = best.nSource;
        PrintLog("patch_name[%s]\r\n", PieceName(strBase, j, best.nSource).c_str());
    }
    return 0;
}

int MakeFragmentDelta(const char* pszOld, const char* pszNew, const char* pszBase, int nFragmentSize,
                      uint32_t* pSources, uint32_t nMaxFragments, uint32_t* pChecksum, uint32_t* pOldSize,
                      bool bWindow, unsigned nThreads)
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
    const uint64_t n = (nNew + F - 1) / F;
    if (n > nMaxFragments) {
        PrintError("%u fragments do not fit %u sources\n", static_cast<unsigned>(n), nMaxFragments);
        return -1;
    }
    *pOldSize = static_cast<uint32_t>(nOld);
    *pChecksum = XorWords32(oldData.data(), static_cast<uint32_t>(nOld));
    const std::string strBase = pszBase;
    FragmentOrderTable table(n);
    const CCandidateList candidates(nOld, F, bWindow);

    // Candidates run on worker threads, taken in (fragment, candidate) order; each fragment keeps its
    // smallest piece, the earliest on a tie. This thread writes the pieces and prints, fragment by
    // fragment in order, so files, lines and result are those of one thread.
    struct FragmentWork {
        uint64_t nDone = 0;
        std::vector<uint64_t> sizes;  // per candidate
        std::vector<CandidateFailure> failures;
        std::vector<uint8_t> best;
        uint64_t nBest = UINT64_MAX;  // candidate index of best
        std::atomic<uint64_t> nBound{UINT64_MAX};  // size of the smallest piece made so far
    };
    std::vector<FragmentWork> work(n);
    std::vector<uint64_t> firstTask(n + 1, 0);  // task number of fragment j's first candidate at j - 1
    for (uint64_t j = 1; j <= n; ++j) {
        const uint64_t nCount = candidates.Count(j);
        work[j - 1].sizes.assign(nCount, UINT64_MAX);
        work[j - 1].failures.assign(nCount, CandidateFailure::None);
        firstTask[j] = firstTask[j - 1] + nCount;
    }
    std::mutex lock;
    std::atomic<uint64_t> nNextTask{0};
    std::atomic<bool> bStop{false};
    uint64_t nWritten = 0;  // fragments whose piece is written
    int nResult = 0;

    // Writes the piece of every finished fragment after the last one written; bWait waits for them all.
    auto writeFinished = [&](bool bWait) {
        while (nResult == 0 && nWritten < n) {
            FragmentWork& w = work[nWritten];
            {
                std::lock_guard<std::mutex> guard(lock);
                if (w.nDone < w.sizes.size() && !bWait)
                    return;
            }
            const uint32_t j = static_cast<uint32_t>(++nWritten);
            PrintLog("new_frag_num[%d]\r\n", static_cast<int>(j));
            FragmentBest best;
            for (uint64_t c = 0; c < w.sizes.size(); ++c) {
                if (w.failures[c] != CandidateFailure::None) {
                    nResult = ReportCandidateFailure(w.failures[c]);
                    break;
                }
                if (w.sizes[c] < best.nSize) {
                    if (best.nSource != g_nNoFragmentSource)
                        DeleteFile(PieceName(strBase, j, best.nSource));
                    best.nSource = candidates.At(j, c).nSource;
                    best.nSize = w.sizes[c];
                }
            }
            if (nResult == 0) {
                FragmentBest writing;
                nResult = KeepPiece(w.best, PieceName(strBase, j, best.nSource), writing) < 0 ? -1 : 0;
            }
            std::vector<uint8_t>().swap(w.best);
            if (nResult != 0) {
                bStop = true;
                return;
            }
            table[j - 1].nSource = best.nSource;
            pSources[j] = best.nSource;
            if (bWindow) {
                PrintLog("create image_%d_%d\r\n", static_cast<int>(j), static_cast<int>(best.nSource));
                PrintLog("arrSecond[%d] = %d\n", static_cast<int>(j), static_cast<int>(best.nSource));
            }
        }
    };

    const std::thread::id writer = std::this_thread::get_id();
    const uint64_t nTasks = firstTask[n];
    const unsigned nWorkers = WorkerThreadCount(nThreads, nTasks, kPieceEncoderBytes);
    // The order the candidates are taken in: the old fragment at a fragment's own position (usually
    // the smallest piece, which lets the others give up early) as many fragments ahead as there are
    // threads, then the fragment's others, so each thread finds a bound already made.
    std::vector<std::pair<uint32_t, uint32_t>> order;  // (j, candidate index)
    order.reserve(static_cast<size_t>(nTasks));
    auto addOwn = [&](uint64_t j) {
        if (j <= n && candidates.Own(j) < candidates.Count(j))
            order.emplace_back(static_cast<uint32_t>(j), static_cast<uint32_t>(candidates.Own(j)));
    };
    for (uint64_t j = 1; j <= nWorkers; ++j)
        addOwn(j);
    for (uint64_t j = 1; j <= n; ++j) {
        addOwn(j + nWorkers);
        for (uint64_t c = 0; c < candidates.Count(j); ++c)
            if (c != candidates.Own(j))
                order.emplace_back(static_cast<uint32_t>(j), static_cast<uint32_t>(c));
    }
    RunOnWorkerThreads(nWorkers, [&]() {
        CandidateWorkspace workspace;
        std::vector<uint8_t> piece;
        for (uint64_t t; !bStop && (t = nNextTask++) < nTasks;) {
            const uint64_t j = order[t].first, c = order[t].second;
            const FragmentCandidate candidate = candidates.At(j, c);
            const uint64_t L = std::min(F, nNew - (j - 1) * F);
            CandidateFailure failure;
            try {
                const uint8_t* pOld = candidate.nSource == 0 ? nullptr : oldData.data() + (candidate.nSource - 1) * F;
                failure = MakePiece(workspace, pOld, candidate.nOldLength, newData.data() + (j - 1) * F, L, piece,
                                    &work[j - 1].nBound);
            } catch (const std::bad_alloc&) {
                failure = CandidateFailure::Diff;
            }
            {
                std::lock_guard<std::mutex> guard(lock);
                FragmentWork& w = work[j - 1];
                w.failures[c] = failure == CandidateFailure::Lost ? CandidateFailure::None : failure;
                if (failure == CandidateFailure::None) {
                    if (piece.size() < w.nBound)
                        w.nBound = piece.size();
                    w.sizes[c] = piece.size();
                    if (w.nBest == UINT64_MAX || piece.size() < w.best.size() ||
                        (piece.size() == w.best.size() && c < w.nBest)) {
                        w.best.swap(piece);
                        w.nBest = c;
                    }
                }
                ++w.nDone;
            }
            if (std::this_thread::get_id() == writer)
                writeFinished(false);
        }
    });
    writeFinished(true);
    if (nResult != 0)
        return -1;
    CutFragmentCycles(table);
    if (RedoCutFragments(table, newData.data(), nNew, oldData.data(), nOld, nFragmentSize, strBase, pSources) != 0)
        return -1;
    return static_cast<int>(n);
}
