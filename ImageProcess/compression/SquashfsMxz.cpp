/*
 * Converts an xz-compressed squashfs image, held whole in memory, into an unpacked form of
 * size-prefixed records, and such a form back into the image. MxzConvertSquashfs reads the
 * superblock, picks the direction from its compression field and runs Unpack or Pack, which walk
 * the same sequence: data area, metadata regions with their indexes, then the rest. Both take
 * positions and encoder settings from the CSquashfs that ReadSuperblock fills, so that must
 * succeed first. Unpacking refuses blocks it can tell packing would write differently, and packing
 * checks that its output lands on the positions named in the superblock, since the pointers inside
 * the image are copied unchanged.
 */
#include "SquashfsMxz.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "Mxz.h"
#include "WorkerThreads.h"

namespace
{
using Form = MxzSquashfsImage;

// What MxzConvertSquashfs returns for each of its failures; success is 0, so callers can test for
// nonzero.
constexpr uint32_t kFailed = 0xFFFFFFFF;
// Superblock position of a fragment or export table that the image does not have.
constexpr uint64_t kNoTable = ~0ull;
// 33 MiB. A stream that needs more makes the decoder return an error other than damage or a full
// buffer, and UnpackData then refuses the image instead of keeping the bytes raw.
constexpr uint64_t kDecoderMemoryLimit = 0x2100000;
// Top bit of a metadata block's two-byte header: the block is stored as it is. The low 15 bits are
// its length, so 0x8064 is 100 stored bytes and 0x0064 is 100 compressed ones.
constexpr uint16_t kStoredBit = 0x8000;
// Either bit turns on liblzma's extreme preset. ReadSuperblock clears both afterwards, so a flags
// value of 20 ends up as an extreme preset and no filter.
constexpr uint16_t kFilterFlagsExtreme = 4 | 16;
constexpr uint32_t kDefaultPreset = 6;
const uint8_t kXzMagic[7] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00, 0x00};

// Superblock offsets.
enum : size_t
{
    kAtMagic = 0,
    kAtInodes = 4,
    kAtBlockSize = 12,
    kAtFragments = 16,
    kAtCompression = 20,
    kAtBlockLog = 22,
    kAtFlags = 24,
    kAtIds = 26,
    kAtMajor = 28,
    kAtIdTable = 48,
    kAtInodeTable = 64,
    kAtDirectoryTable = 72,
    kAtFragmentTable = 80,
    kAtExportTable = 88,
    kAtOptions = 96
};

// Little-endian reads built from single bytes, so p needs no alignment and the host byte order
// does not matter: 34 12 gives 0x1234.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const uint8_t* p) { return static_cast<uint32_t>(U16(p)) | static_cast<uint32_t>(U16(p + 2)) << 16; }
uint64_t U64(const uint8_t* p) { return static_cast<uint64_t>(U32(p)) | static_cast<uint64_t>(U32(p + 4)) << 32; }
void PutU16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v)
{
    PutU16(p, static_cast<uint16_t>(v));
    PutU16(p + 2, static_cast<uint16_t>(v >> 16));
}

// The length test comes first, so memcmp does not read past the end when fewer than seven bytes
// are left.
bool XzMagicAt(const uint8_t* p, uint64_t nLeft) { return nLeft >= sizeof kXzMagic && memcmp(p, kXzMagic, sizeof kXzMagic) == 0; }

// One metadata table: where its region ends and how packing stores its blocks.
struct CTable
{
    uint64_t nStart;          // superblock field: the table, or for indexed tables its index
    uint16_t nStoredFlags;    // any of these superblock flags: blocks stored uncompressed
    uint32_t nIndexEntries;   // u64 index entries behind the region, 0 for none
    bool bIndexed;
};

// What both directions need from the superblock. The tables stand in file order, and data and meta
// differ only in their dictionary size.
struct CSquashfs
{
    // The field as read: kXzCompression for a packed image, the same value with bit 15 set for an
    // unpacked one.
    uint16_t nCompression = 0;
    uint16_t nFlags = 0;
    uint64_t nHeaderSize = 0;  // superblock and options block
    uint64_t nInodeTable = 0;
    uint64_t nTablesEnd = 0;   // behind the id index
    std::vector<CTable> tables;
    lzma_options_lzma data{};
    lzma_options_lzma meta{};
    // Filter bits from the options block without the extreme bits, 0 when there is no such block.
    // They apply to data blocks; metadata is encoded with 0.
    uint32_t nFilterFlags = 0;
};

// Rounds up to whole metadata blocks, as there is one index entry per block: 512 fragments at 512
// per block need 1 entry, 513 need 2. The sum is 64-bit, so a count near 2^32 does not wrap.
uint32_t IndexEntries(uint64_t nCount, uint32_t nPerBlock) { return static_cast<uint32_t>((nCount + nPerBlock - 1) / nPerBlock); }

// Checks the superblock and derives the encoder settings and the table list from it. The same
// fields serve both directions because the conversion changes no header field but the compression
// id. False means the image is not supported or contradicts itself.
bool ReadSuperblock(const uint8_t* pIn, size_t nInSize, CSquashfs& sq)
{
    // Bit 15 is masked off so that packed and unpacked images both pass here.
    if (nInSize < Form::kSuperblockSize || U32(pIn + kAtMagic) != Form::kMagic ||
        (U16(pIn + kAtCompression) & 0x7FFF) != Form::kXzCompression || U16(pIn + kAtMajor) != 4)
        return false;
    const uint32_t nBlockSize = U32(pIn + kAtBlockSize);
    // The size must be the power of two that the log field names, for example 131072 with 17. It
    // is also the default dictionary size.
    if (nBlockSize != 1u << (U16(pIn + kAtBlockLog) & 31))
        return false;
    sq.nCompression = U16(pIn + kAtCompression);
    sq.nFlags = U16(pIn + kAtFlags);
    sq.nHeaderSize = Form::kSuperblockSize;
    uint32_t nPreset = kDefaultPreset;
    uint32_t nDict = nBlockSize;
    // Three bits each for lc, lp and pb from the bottom up: 3, 0 and 2 give 131. The shifts
    // further down take them apart again.
    uint32_t nLcLpPb = 3 | 0 << 3 | 2 << 6;
    uint32_t nNiceLen = 0;
    if ((sq.nFlags & Form::kFlagCompressorOptions) != 0)
    {
        if (nInSize < Form::kSuperblockSize + Form::kOptionsBlockSize || U16(pIn + kAtOptions) != Form::kOptionsBlockHeader)
            return false;
        const uint8_t* o = pIn + kAtOptions + 2;
        nDict = U32(o);
        sq.nFilterFlags = U16(o + 4);
        nPreset = U16(o + 6);
        if ((sq.nFilterFlags & kFilterFlagsExtreme) != 0)
            nPreset |= LZMA_PRESET_EXTREME;
        sq.nFilterFlags &= static_cast<uint16_t>(~kFilterFlagsExtreme);
        nLcLpPb = U16(o + 8);
        nNiceLen = U16(o + 10);
        sq.nHeaderSize += Form::kOptionsBlockSize;
    }
    // lzma_lzma_preset returns true when it rejects the preset. It fills the whole structure, so
    // it has to run before the single fields are overwritten.
    if (lzma_lzma_preset(&sq.data, nPreset))
        return false;
    sq.data.dict_size = nDict;
    sq.data.lc = nLcLpPb & 7;
    sq.data.lp = nLcLpPb >> 3 & 7;
    sq.data.pb = nLcLpPb >> 6 & 7;
    // Zero keeps the preset's own value.
    if (nNiceLen != 0)
        sq.data.nice_len = nNiceLen;
    sq.meta = sq.data;
    // A metadata block holds at most this many bytes, so a larger dictionary would gain nothing.
    // WrittenLikePacking compares against this size, so changing it makes unpacking refuse
    // existing images.
    sq.meta.dict_size = Form::kMetadataBlockSize;

    sq.nInodeTable = U64(pIn + kAtInodeTable);
    const uint32_t nInodes = U32(pIn + kAtInodes);
    const uint32_t nFragments = U32(pIn + kAtFragments);
    const uint16_t nIds = U16(pIn + kAtIds);
    const uint64_t nIdTable = U64(pIn + kAtIdTable);
    // With at least one id the id table is pushed below, which guarantees the tables[2] that
    // Unpack reads.
    if (nIds == 0)
        return false;
    // A region runs from the end of the previous region, or of its index, to nStart. This first
    // entry is therefore the inode region, from nInodeTable to the start of the directory table.
    sq.tables.push_back({U64(pIn + kAtDirectoryTable), 0x0001, 0, false});
    sq.tables.push_back({0, 0x0002, 0, false});  // ends where the next index's first block starts
    const uint64_t nFragmentTable = U64(pIn + kAtFragmentTable);
    if (nFragmentTable != kNoTable && nFragments != 0)
        sq.tables.push_back({nFragmentTable, 0x0008, IndexEntries(nFragments, 512), true});
    const uint64_t nExportTable = U64(pIn + kAtExportTable);
    if (nExportTable != kNoTable && nInodes != 0)
        sq.tables.push_back({nExportTable, 0x0001, IndexEntries(nInodes, 1024), true});
    sq.tables.push_back({nIdTable, 0x0001 | 0x0800, IndexEntries(nIds, 2048), true});
    // Tested before the addition, so a huge position cannot wrap the sum below.
    if (nIdTable > UINT32_MAX)
        return false;
    // The id table was pushed last, so back() is its entry. Index entries are 8 bytes: a single id
    // needs one entry, and the tables end 8 bytes behind nIdTable.
    sq.nTablesEnd = nIdTable + 8ull * sq.tables.back().nIndexEntries;
    return sq.nTablesEnd <= UINT32_MAX && sq.nInodeTable <= UINT32_MAX;
}

bool Stored(const CSquashfs& sq, const CTable& t) { return (sq.nFlags & t.nStoredFlags) != 0; }

// Bounded cursor over the input.
class CReader
{
public:
    CReader(const uint8_t* p, uint64_t n) : m_p(p), m_nSize(n) {}
    // Compares against what is left instead of adding to the position, so a large n cannot
    // overflow. A failed call leaves the cursor where it was.
    bool Take(uint64_t n, const uint8_t*& p)
    {
        if (n > m_nSize - m_nPos)
            return false;
        p = m_p + m_nPos;
        m_nPos += n;
        return true;
    }
    // Reads a record header: s is the number of content bytes that follow, p the number they take
    // up in the packed image. Equal sizes mark bytes to copy as they are, and 0, 0 ends the data
    // area.
    bool Record(uint32_t& s, uint32_t& p)
    {
        const uint8_t* h;
        if (!Take(Form::kRecordHeaderSize, h))
            return false;
        s = U32(h);
        p = U32(h + 4);
        return true;
    }
    uint64_t Left() const { return m_nSize - m_nPos; }

private:
    const uint8_t* m_p;
    uint64_t m_nSize;
    uint64_t m_nPos = 0;
};

// Bounded cursor over the output.
class CWriter
{
public:
    CWriter(uint8_t* p, uint64_t n) : m_p(p), m_nRoom(n) {}
    // Claims n bytes without filling them; null, with the position unchanged, when they do not
    // fit. Callers use it for headers written later and for bytes already decoded in place.
    uint8_t* Reserve(uint64_t n)
    {
        if (n > m_nRoom - m_nPos)
            return nullptr;
        uint8_t* p = m_p + m_nPos;
        m_nPos += n;
        return p;
    }
    bool Put(const uint8_t* p, uint64_t n)
    {
        uint8_t* d = Reserve(n);
        if (d == nullptr)
            return false;
        if (n != 0)
            memcpy(d, p, n);
        return true;
    }
    bool Record(uint32_t s, uint32_t p)
    {
        uint8_t* d = Reserve(Form::kRecordHeaderSize);
        if (d == nullptr)
            return false;
        PutU32(d, s);
        PutU32(d + 4, p);
        return true;
    }
    // Both sizes are n, which tells packing to copy the bytes. An n of 0 writes the same header as
    // the end of the data area.
    bool RawRecord(const uint8_t* p, uint64_t n) { return n <= UINT32_MAX && Record(static_cast<uint32_t>(n), static_cast<uint32_t>(n)) && Put(p, n); }
    uint64_t Pos() const { return m_nPos; }
    uint64_t Room() const { return m_nRoom; }
    // Has no bounds check of its own: callers pass positions already reserved, or the current one
    // together with the room left.
    uint8_t* At(uint64_t n) { return m_p + n; }
    // Moves only the position. The bytes behind it stay, which UnpackData relies on to put a
    // header in front of content it has already decoded.
    void Rewind(uint64_t n) { m_nPos = n; }

private:
    uint8_t* m_p;
    uint64_t m_nRoom;
    uint64_t m_nPos = 0;
};

// Encodes a block into scratch (grown as needed); nullptr when an encoding fails.
const uint8_t* EncodeToScratch(const uint8_t* pIn, size_t nSize, uint32_t nFilterFlags, const lzma_options_lzma& options,
                               std::vector<uint8_t>& scratch, size_t& nEncoded)
{
    // liblzma returns 0 when the size is too large for a stream. The second test keeps the
    // doubling below from overflowing.
    const size_t nBound = lzma_stream_buffer_bound(nSize);
    if (nBound == 0 || nBound > SIZE_MAX / 2)
        return nullptr;
    // Twice the bound, because MxzEncodeBlockSmallest writes the ARM variant behind the plain one
    // and both must fit.
    if (scratch.size() < 2 * nBound)
        scratch.resize(2 * nBound);
    uint8_t* p = scratch.data();
    nEncoded = scratch.size();
    if (MxzEncodeBlockSmallest(pIn, nSize, nFilterFlags, options, &p, &nEncoded) != 0)
        return nullptr;
    // Points into scratch, at its start or at the second encoding, so it is valid until scratch is
    // used again.
    return p;
}

// ---- unpacking ----

// Whether the xz stream at p was written the way packing writes a block with these LZMA2 options:
// CRC32 check, [LZMA2] or (bAllowArm) [ARM, LZMA2], the same dictionary, both sizes in the block
// header. Files that are xz streams themselves, stored as they are, fail this.
bool WrittenLikePacking(const uint8_t* p, uint64_t n, const lzma_options_lzma& options, bool bAllowArm)
{
    constexpr size_t kStreamHeader = 12;
    lzma_stream_flags flags;
    if (n <= kStreamHeader || lzma_stream_header_decode(&flags, p) != LZMA_OK || flags.check != LZMA_CHECK_CRC32)
        return false;
    const uint8_t* b = p + kStreamHeader;
    const uint32_t nHeader = lzma_block_header_size_decode(b[0]);
    // A zero first byte starts the stream's index, meaning there is no block to inspect. The size
    // test keeps the header decode inside the n bytes.
    if (b[0] == 0 || n - kStreamHeader < nHeader)
        return false;
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    for (lzma_filter& f : filters)
        f = {LZMA_VLI_UNKNOWN, nullptr};
    lzma_block block{};
    block.version = 1;
    block.check = LZMA_CHECK_CRC32;
    block.header_size = nHeader;
    block.filters = filters;
    if (lzma_block_header_decode(&block, nullptr, b) != LZMA_OK)
        return false;
    bool bSame = block.compressed_size != LZMA_VLI_UNKNOWN && block.uncompressed_size != LZMA_VLI_UNKNOWN;
    size_t i = 0;
    if (filters[0].id == LZMA_FILTER_ARM)
    {
        // No options and a start offset of 0 mean the same; packing encodes with null options.
        const auto* pBcj = static_cast<const lzma_options_bcj*>(filters[0].options);
        bSame = bSame && bAllowArm && (pBcj == nullptr || pBcj->start_offset == 0);
        i = 1;
    }
    bSame = bSame && filters[i].id == LZMA_FILTER_LZMA2 && filters[i + 1].id == LZMA_VLI_UNKNOWN;
    if (bSame)
    {
        lzma_options_lzma ours = options;
        // The LZMA2 property is a single byte that holds the dictionary size rounded up, so two
        // sizes that round to the same byte count as equal.
        const lzma_filter expected = {LZMA_FILTER_LZMA2, &ours};
        uint8_t nTheirs = 0, nOurs = 0;
        bSame = lzma_properties_encode(&filters[i], &nTheirs) == LZMA_OK &&
                lzma_properties_encode(&expected, &nOurs) == LZMA_OK && nTheirs == nOurs;
    }
    // Decoding the block header allocated the filter options. Checks after that point only clear
    // bSame instead of returning, so this line is reached.
    lzma_filters_free(filters, nullptr);
    return bSame;
}

// Splits [nPos, nEnd) into runs that start at an xz magic and runs that do not, and writes records
// for each. q is the end of the current run and lies behind nPos, so the loop advances.
bool UnpackData(const uint8_t* pIn, uint64_t nEnd, uint64_t nPos, const CSquashfs& sq, CWriter& out)
{
    CXzStreamDecoder decoder;
    while (nPos < nEnd)
    {
        uint64_t q = nEnd;
        if (XzMagicAt(pIn + nPos, nEnd - nPos))
        {
            // An xz stream's length is a multiple of four and its header alone takes 12 bytes, so
            // a stream directly behind this one can start only at these offsets.
            for (uint64_t c = nPos + 12; c + sizeof kXzMagic <= nEnd; c += 4)
                if (XzMagicAt(pIn + c, nEnd - c))
                {
                    q = c;
                    break;
                }
            // The content is decoded right behind a gap left for its header. The position then
            // goes back to the gap, because only now is it known whether a decoded or a raw record
            // belongs there.
            const uint64_t nGap = out.Pos();
            if (out.Reserve(Form::kRecordHeaderSize) == nullptr)
                return false;
            size_t nInPos = 0, nOutPos = 0;
            const lzma_ret ret = decoder.Decode(kDecoderMemoryLimit, pIn + nPos, &nInPos, q - nPos, out.At(out.Pos()),
                                                &nOutPos, out.Room() - out.Pos());
            out.Rewind(nGap);
            if (ret == LZMA_OK)
            {
                // A stream decoding to nothing or to its own length would read back as a terminator or a
                // raw record: keep those bytes raw.
                if (nOutPos == 0 || nOutPos == nInPos)
                {
                    if (!out.RawRecord(pIn + nPos, nInPos))
                        return false;
                }
                else
                {
                    // Packing would re-encode the content with the image's settings, and could not give back
                    // a stream written otherwise (an xz file stored as it is): refused.
                    if (!WrittenLikePacking(pIn + nPos, nInPos, sq.data, (sq.nFilterFlags & Form::kFilterFlagArm) != 0))
                        return false;
                    if (nOutPos > UINT32_MAX || !out.Record(static_cast<uint32_t>(nOutPos), static_cast<uint32_t>(nInPos)))
                        return false;
                    // Claims the bytes the decoder already put behind the header.
                    out.Reserve(nOutPos);
                }
            }
            else if (ret != LZMA_DATA_ERROR && ret != LZMA_BUF_ERROR)
                return false;
            // Bytes between the end of the stream and the next magic stay raw. After a failed
            // decode nInPos is still 0, so this keeps the whole run.
            if (nPos + nInPos < q && !out.RawRecord(pIn + nPos + nInPos, q - nPos - nInPos))
                return false;
        }
        else
        {
            for (uint64_t c = nPos + 1; c + sizeof kXzMagic <= nEnd; ++c)
            {
                // The count covers the places where seven bytes still fit: with nEnd 100 and c 90
                // those are 90 to 93, and 100 - 7 + 1 - 90 is 4.
                const void* m = memchr(pIn + c, kXzMagic[0], static_cast<size_t>(nEnd - sizeof kXzMagic + 1 - c));
                if (m == nullptr)
                    break;
                c = static_cast<uint64_t>(static_cast<const uint8_t*>(m) - pIn);
                if (XzMagicAt(pIn + c, nEnd - c))
                {
                    q = c;
                    break;
                }
            }
            if (!out.RawRecord(pIn + nPos, q - nPos))
                return false;
        }
        nPos = q;
    }
    // Tells PackData that the data area ends here.
    return out.Record(0, 0);
}

// Unpacks the metadata blocks of [nStart, nEnd) as one region record. Refuses blocks that packing would
// not write back the same way: a compressed block in a stored table, a stored block that would
// compress smaller, a compressed block not smaller than its content or written with other settings, a
// short block before the last.
bool UnpackRegion(const uint8_t* pIn, uint64_t nStart, uint64_t nEnd, bool bStored, const CSquashfs& sq, CWriter& out,
                  std::vector<uint8_t>& scratch, CXzStreamDecoder& decoder)
{
    if (nEnd <= nStart || nEnd - nStart > UINT32_MAX)
        return false;
    // The header's place is kept here and filled at the end, when the decoded size is known.
    const uint64_t nHeader = out.Pos();
    if (out.Reserve(Form::kRecordHeaderSize) == nullptr)
        return false;
    uint64_t q = nStart;
    while (q < nEnd)
    {
        if (nEnd - q < 2)
            return false;
        const uint16_t h = U16(pIn + q);
        const uint32_t nLength = h & 0x7FFFu;
        q += 2;
        if (nLength == 0 || nLength > nEnd - q)
            return false;
        uint64_t nDecoded;
        if ((h & kStoredBit) != 0)
        {
            nDecoded = nLength;
            if (nLength > Form::kMetadataBlockSize || !out.Put(pIn + q, nLength))
                return false;
            size_t nEncoded = 0;
            // Packing compresses a block whenever that makes it smaller, so a stored block that
            // would shrink could not come back as stored.
            if (!bStored &&
                (EncodeToScratch(pIn + q, nLength, 0, sq.meta, scratch, nEncoded) == nullptr || nEncoded < nLength))
                return false;
        }
        else
        {
            if (bStored || !WrittenLikePacking(pIn + q, nLength, sq.meta, false))
                return false;
            size_t nInPos = 0, nOutPos = 0;
            // Caps the output at one metadata block, so a stream that decodes to more fails
            // instead of running on.
            const uint64_t nRoom = std::min<uint64_t>(Form::kMetadataBlockSize, out.Room() - out.Pos());
            if (decoder.Decode(kDecoderMemoryLimit, pIn + q, &nInPos, nLength, out.At(out.Pos()), &nOutPos,
                               static_cast<size_t>(nRoom)) != LZMA_OK ||
                nInPos != nLength || nOutPos <= nLength)
                return false;
            nDecoded = nOutPos;
            out.Reserve(nOutPos);
        }
        q += nLength;
        // Packing cuts the region into full metadata blocks, so a shorter one in the middle would
        // move all later block borders.
        if (q < nEnd && nDecoded != Form::kMetadataBlockSize)
            return false;
    }
    const uint64_t nS = out.Pos() - nHeader - Form::kRecordHeaderSize;
    if (nS > UINT32_MAX)
        return false;
    PutU32(out.At(nHeader), static_cast<uint32_t>(nS));
    PutU32(out.At(nHeader + 4), static_cast<uint32_t>(nEnd - nStart));
    return true;
}

// Writes the data records, then one record per metadata region, each followed by a raw record for
// its index if it has one, and last a raw record with whatever lies behind the tables. Pack reads
// exactly this order.
bool Unpack(const uint8_t* pIn, uint64_t nInSize, const CSquashfs& sq, CWriter& out)
{
    if (sq.nInodeTable < sq.nHeaderSize || sq.nInodeTable > nInSize || !UnpackData(pIn, sq.nInodeTable, sq.nHeaderSize, sq, out))
        return false;
    std::vector<uint8_t> scratch;
    CXzStreamDecoder decoder;
    uint64_t nPos = sq.nInodeTable;
    for (size_t i = 0; i < sq.tables.size(); ++i)
    {
        const CTable& t = sq.tables[i];
        uint64_t nEnd = t.nStart;
        if (i == 1)
        {
            // The directory table ends where the next table's first block starts.
            const uint64_t nIndex = sq.tables[2].nStart;
            if (nIndex > nInSize || nInSize - nIndex < 8)
                return false;
            // The first index entry is the position of that table's first metadata block, which is
            // where the directory region stops.
            nEnd = U64(pIn + nIndex);
        }
        if (nEnd < nPos || nEnd > nInSize || !UnpackRegion(pIn, nPos, nEnd, Stored(sq, t), sq, out, scratch, decoder))
            return false;
        nPos = nEnd;
        if (t.nIndexEntries != 0)
        {
            const uint64_t nIndexSize = 8ull * t.nIndexEntries;
            // The index holds absolute positions. It can be copied unchanged because packing
            // restores the same layout.
            if (nIndexSize > nInSize - nPos || !out.RawRecord(pIn + nPos, nIndexSize))
                return false;
            nPos += nIndexSize;
        }
    }
    // Written even when nothing is left, then as 0, 0; Pack accepts that as well as no record.
    return out.RawRecord(pIn + nPos, nInSize - nPos);
}

// ---- packing ----

struct CDataJob
{
    const uint8_t* pIn;
    uint32_t nSize;
    uint32_t nPacked;
    uint64_t nAt;  // output position
};

// Encodes the data blocks on worker threads, each into a scratch buffer of its own, then in place.
bool EncodeDataJobs(const std::vector<CDataJob>& jobs, const CSquashfs& sq, CWriter& out)
{
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&]() {
        std::vector<uint8_t> scratch;
        try
        {
            // The shared counter gives each job to one worker. Jobs cover separate output ranges,
            // so the copies need no lock.
            for (size_t j = next++; j < jobs.size() && !failed; j = next++)
            {
                const CDataJob& job = jobs[j];
                size_t nEncoded = 0;
                const uint8_t* p = EncodeToScratch(job.pIn, job.nSize, sq.nFilterFlags, sq.data, scratch, nEncoded);
                // The gap in the output is exactly nPacked bytes. A longer stream would run into
                // the next block, and a shorter one would leave bytes undefined.
                if (p == nullptr || nEncoded != job.nPacked)
                    failed = true;
                else
                    memcpy(out.At(job.nAt), p, nEncoded);
            }
        }
        catch (const std::bad_alloc&)
        {
            failed = true;
        }
    };
    RunOnWorkerThreads(WorkerThreadCount(0, jobs.size(), 0), work);
    return !failed;
}

// Lays out the data area before anything is encoded: raw bytes are copied at once, and a decoded
// block only reserves the packed size from its record. With the positions fixed this way, the
// blocks can be encoded in any order.
bool PackData(CReader& in, const CSquashfs& sq, CWriter& out)
{
    std::vector<CDataJob> jobs;
    for (;;)
    {
        uint32_t s, p;
        if (!in.Record(s, p))
            return false;
        if (s == 0)
        {
            if (p != 0)
                return false;
            break;
        }
        // Keeps the output within the data area. Pack has checked that nInodeTable fits the room,
        // so the Put and Reserve below cannot fail.
        if (p == 0 || p > sq.nInodeTable - out.Pos())
            return false;
        const uint8_t* pBytes;
        if (!in.Take(s, pBytes))
            return false;
        if (s == p)
            out.Put(pBytes, s);
        else
        {
            jobs.push_back({pBytes, s, p, out.Pos()});
            out.Reserve(p);
        }
    }
    // The data must end exactly where the superblock puts the inode table; encoding starts only
    // once that holds.
    return out.Pos() == sq.nInodeTable && EncodeDataJobs(jobs, sq, out);
}

bool PackRegion(CReader& in, bool bStored, const CSquashfs& sq, CWriter& out, std::vector<uint8_t>& scratch)
{
    uint32_t s, p;
    const uint8_t* pBytes;
    if (!in.Record(s, p) || s == 0 || p == 0 || !in.Take(s, pBytes))
        return false;
    const uint64_t nStart = out.Pos();
    for (uint32_t nAt = 0; nAt < s; nAt += Form::kMetadataBlockSize)
    {
        const uint32_t nLength = std::min(s - nAt, Form::kMetadataBlockSize);
        const uint8_t* pBlock = pBytes + nAt;
        size_t nEncoded = nLength;
        const uint8_t* pEncoded = nullptr;
        if (!bStored && (pEncoded = EncodeToScratch(pBlock, nLength, 0, sq.meta, scratch, nEncoded)) == nullptr)
            return false;
        uint8_t* h = out.Reserve(2);
        if (h == nullptr)
            return false;
        // Strictly smaller, so a block that encodes to its own length is stored. UnpackRegion
        // tests for the same rule.
        if (pEncoded != nullptr && nEncoded < nLength)
        {
            PutU16(h, static_cast<uint16_t>(nEncoded));
            if (!out.Put(pEncoded, nEncoded))
                return false;
        }
        else
        {
            PutU16(h, static_cast<uint16_t>(nLength | kStoredBit));
            if (!out.Put(pBlock, nLength))
                return false;
        }
    }
    // The count includes the two-byte block headers, as p does. A difference would shift the
    // tables behind it away from their recorded positions.
    return out.Pos() - nStart == p;
}

bool Pack(const uint8_t* pIn, uint64_t nInSize, const CSquashfs& sq, CWriter& out)
{
    if (sq.nInodeTable < sq.nHeaderSize || sq.nInodeTable > out.Room() || sq.nTablesEnd > out.Room())
        return false;
    CReader in(pIn, nInSize);
    const uint8_t* pSkip;
    // Cannot fail: ReadSuperblock accepted the input only with the whole header present.
    in.Take(sq.nHeaderSize, pSkip);
    if (!PackData(in, sq, out))
        return false;
    std::vector<uint8_t> scratch;
    for (const CTable& t : sq.tables)
    {
        if (!PackRegion(in, Stored(sq, t), sq, out, scratch))
            return false;
        if (t.nIndexEntries != 0)
        {
            uint32_t s, p;
            const uint8_t* pIndex;
            // The min keeps the subtraction from wrapping when the output is already past the end
            // of the tables: at 5000 with an end of 4000 it leaves 0, so the record is refused.
            if (!in.Record(s, p) || s != p || s == 0 || s > sq.nTablesEnd - std::min(out.Pos(), sq.nTablesEnd) ||
                !in.Take(s, pIndex) || !out.Put(pIndex, s))
                return false;
        }
    }
    if (out.Pos() != sq.nTablesEnd)
        return false;
    if (in.Left() == 0)
        return true;
    uint32_t s, p;
    const uint8_t* pRest;
    // What follows the tables must be one raw record that uses up the input.
    return in.Record(s, p) && s == p && in.Take(s, pRest) && in.Left() == 0 && out.Put(pRest, s);
}
} // namespace

// Encodes the block as plain LZMA2 and, if the ARM flag is set, once more with the ARM filter
// directly behind the first result. *ppOut and *pnRoom then describe the smaller one, so *ppOut
// may move forward within the buffer. On a tie the plain encoding wins. After -1 both are
// unchanged.
int MxzEncodeBlockSmallest(const uint8_t* pIn, size_t nInSize, uint32_t nFilterFlags,
                           const lzma_options_lzma& options, uint8_t** ppOut, size_t* pnRoom)
{
    if (pIn == nullptr || ppOut == nullptr || *ppOut == nullptr || pnRoom == nullptr)
        return -1;
    lzma_options_lzma lzma2 = options;
    const lzma_filter plain[2] = {{LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
    uint8_t* const pOut = *ppOut;
    const size_t nRoom = *pnRoom;
    size_t nFirst = 0;
    if (lzma_stream_buffer_encode(const_cast<lzma_filter*>(plain), LZMA_CHECK_CRC32, nullptr, pIn, nInSize, pOut,
                                  &nFirst, nRoom) != LZMA_OK)
        return -1;
    if ((nFilterFlags & Form::kFilterFlagArm) != 0)
    {
        const lzma_filter arm[3] = {{LZMA_FILTER_ARM, nullptr}, {LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
        size_t nSecond = 0;
        if (lzma_stream_buffer_encode(const_cast<lzma_filter*>(arm), LZMA_CHECK_CRC32, nullptr, pIn, nInSize,
                                      pOut + nFirst, &nSecond, nRoom - nFirst) != LZMA_OK)
            return -1;
        if (nSecond < nFirst)
        {
            *ppOut = pOut + nFirst;
            *pnRoom = nSecond;
            return 0;
        }
    }
    *pnRoom = nFirst;
    return 0;
}

// Runs in either direction, so applying it to its own result converts back. *pnRoom is the
// capacity on entry and changes only on success; after a failure pOut may hold a partial result.
uint32_t MxzConvertSquashfs(const uint8_t* pIn, size_t nInSize, uint8_t* pOut, size_t* pnRoom)
{
    if (pIn == nullptr || nInSize == 0 || pOut == nullptr || pnRoom == nullptr || *pnRoom == 0 ||
        static_cast<uint64_t>(nInSize) > UINT32_MAX)
        return kFailed;
    try
    {
        CSquashfs sq;
        if (!ReadSuperblock(pIn, nInSize, sq) || *pnRoom < sq.nHeaderSize)
            return kFailed;
        CWriter out(pOut, *pnRoom);
        // The room for the header was checked above, so this copy cannot fail.
        out.Put(pIn, sq.nHeaderSize);
        const bool bUnpack = sq.nCompression == Form::kXzCompression;
        // Marks the output as the other form. The remaining header fields stay as they are and
        // describe the packed layout in both forms.
        PutU16(pOut + kAtCompression, bUnpack ? Form::kUnpackedCompression : Form::kXzCompression);
        if (!(bUnpack ? Unpack(pIn, nInSize, sq, out) : Pack(pIn, nInSize, sq, out)))
            return kFailed;
        *pnRoom = static_cast<size_t>(out.Pos());
        return 0;
    }
    catch (const std::bad_alloc&)
    {
        return kFailed;
    }
}
