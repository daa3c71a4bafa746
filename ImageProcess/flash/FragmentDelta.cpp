#include "FragmentDelta.h"

#include <cstring>
#include <new>

#include "BsdiffFormat.h"
#include "BsdiffScan.h"

namespace
{
// Appends the triples as they come; the diff and extra bytes wait in their own buffers.
class CRawPatchSink : public IBsdiffSink
{
public:
    explicit CRawPatchSink(std::vector<uint8_t>& patch) : m_patch(patch) {}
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
    patch.clear();
    try {
        patch = BsdiffFormat::Header(0, 0, nNewLength, nOldLength);
        if (nNewLength < 1)
            return true;
        std::vector<int32_t> suffixArray;
        if (!BuildBsdiffSuffixArray(pOld, nOldLength, suffixArray))
            throw std::bad_alloc();
        CRawPatchSink sink(patch);
        if (!BsdiffScan(pOld, nOldLength, suffixArray.data(), pNew, nNewLength, sink))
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
