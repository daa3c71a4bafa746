#ifndef RND_FORMAT_H
#define RND_FORMAT_H

// Byte layout of a reliable-data (RND) file; every integer is a little-endian 32-bit word.
//   header (20 bytes): MAGIC, checksum, VERSION_WORD, 0, 0
//   entries: type, length word (padded length Lp in bits 0-23, padding count p in bits 24-31),
//            116-byte zero-terminated name, three extra words, Lp bytes (data, then p bytes 0xFF)
//   0xFF to a multiple of 4, END_MARKER, 0xFF fill up to exactly g_nRndSizeLimit bytes (none in a
//   Webdata file, whose first entry has the type TYPE_WEBDATA and which may be larger).
// A reader stops at the type END_MARKER or, failing that, at the length word ERASED_WORD.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Size of an RND image, and the piece size of its copying and checksum.
constexpr uint32_t g_nRndSizeLimit = 0x20000;

namespace RndFormat
{
constexpr uint32_t MAGIC = 0xCAFECAFE;
constexpr uint32_t VERSION_WORD = 0x00001019;
constexpr uint32_t HEADER_SIZE = 20;
constexpr uint32_t HDR_MAGIC = 0;
constexpr uint32_t HDR_CHECKSUM = 4;
constexpr uint32_t HDR_VERSION = 8;
constexpr uint32_t CHECKSUM_START = 8;  // the sum covers the file from here

constexpr uint32_t ENTRY_HEADER_SIZE = 136;
constexpr uint32_t ENT_TYPE = 0;
constexpr uint32_t ENT_LENGTH = 4;
constexpr uint32_t ENT_NAME = 8;
constexpr uint32_t NAME_SIZE = 116;  // 115 characters and the terminating zero
constexpr uint32_t ENT_EXTRA1 = 124;
constexpr uint32_t ENT_EXTRA2 = 128;
constexpr uint32_t ENT_EXTRA3 = 132;

constexpr uint32_t END_MARKER = 0xDADADADA;
constexpr uint32_t ERASED_WORD = 0xFFFFFFFF;
constexpr uint32_t MAX_PADDED_LENGTH = 0xFFFFFC;  // the largest multiple of 4 in 24 bits
constexpr uint32_t MAX_PADDING = 3;

constexpr uint32_t TYPE_IMEI = 0xCAFE0010;     // a 256-byte file is stored as 257 bytes (one 0x00 added)
constexpr uint32_t TYPE_MEP = 0xCAFE0015;      // body, 0xFF to a 16-byte boundary, 21-byte tail
constexpr uint32_t TYPE_WEBDATA = 0xCAFE1000;  // marks a Webdata file when it is the first entry

constexpr uint32_t IMEI_STORED_FILE_SIZE = 256;
constexpr uint32_t MEP_TAIL_SIZE = 21;
// The only MEP file sizes an entry can hold.
constexpr uint32_t MEP_FILE_SIZES[] = {162, 166, 258, 2036, 2040};

inline uint32_t PaddedLength(uint32_t nLengthWord) { return nLengthWord & 0xFFFFFF; }
inline uint32_t PaddingCount(uint32_t nLengthWord) { return nLengthWord >> 24; }
inline uint32_t LengthWord(uint32_t nPadded, uint32_t nPadding) { return nPadded | (nPadding << 24); }
inline uint32_t PaddingTo4(uint64_t nLength) { return static_cast<uint32_t>((4 - nLength % 4) % 4); }
bool IsMepFileSize(uint64_t nSize);

// Continues an Adler-32 sum (start with 1) over the bytes.
uint32_t Adler32(uint32_t nAdler, const uint8_t* pData, size_t nSize);

// Random access to the bytes of an RND file, so the same check reads an open file or a buffer.
class CRndSource
{
public:
    virtual ~CRndSource() = default;
    virtual uint64_t Size() const = 0;
    // Reads exactly nSize bytes at nOffset; false when the source holds fewer or the read fails.
    virtual bool ReadAt(uint64_t nOffset, void* pData, size_t nSize) = 0;
};

class CRndMemorySource : public CRndSource
{
public:
    CRndMemorySource(const uint8_t* pData, size_t nSize) : m_pData(pData), m_nSize(nSize) {}
    uint64_t Size() const override { return m_nSize; }
    bool ReadAt(uint64_t nOffset, void* pData, size_t nSize) override;

private:
    const uint8_t* m_pData;
    size_t m_nSize;
};

// Reads through a stream it does not own; the size is taken once, when it is made.
class CRndStreamSource : public CRndSource
{
public:
    explicit CRndStreamSource(FILE* pFile);
    uint64_t Size() const override { return m_nSize; }
    bool ReadAt(uint64_t nOffset, void* pData, size_t nSize) override;

private:
    FILE* m_pFile;
    uint64_t m_nSize;
};

// The checksum of a file whose content ends at nEnd (just after its end marker): Adler-32 over the
// bytes from CHECKSUM_START, read in pieces of g_nRndSizeLimit bytes, where a piece shorter than that
// contributes all but its last 4 bytes. False when the source holds fewer than nEnd bytes.
bool ComputeChecksum(CRndSource& source, uint64_t nEnd, uint32_t& nSum);

// True for a name that stays inside the output folder: not empty, no leading "/", and no empty, "."
// or ".." component between the "/" separators. A backslash is an ordinary character.
bool IsSafeEntryName(const std::string& sName);

// One entry as found in a file.
struct EntryLayout
{
    uint64_t nOffset;      // of the entry header
    uint32_t nType;
    uint32_t nLengthWord;
    std::string sName;
    uint32_t nExtra1;
    uint32_t nExtra2;
    uint64_t nDataOffset;
    uint32_t nDataLength;  // Lp - p
    uint32_t nMepLength;   // M, the MEP file's own length (MEP entries only, else 0)
};

struct Layout
{
    std::vector<EntryLayout> entries;
    uint64_t nEnd = 0;  // just after the word that ended the walk (marker or erased type word)
    uint32_t nStoredSum = 0;
    uint32_t nComputedSum = 0;
};

// Checks a whole file before anything is taken from it: the magic word, every entry inside the file
// (136 + Lp bytes left), p at most 3 and at most Lp, a zero within the name, a safe name, a MEP entry's
// M between 21 and its data length, an end marker or erased length word before the file ends, and the
// checksum over the file up to that word. Reads only what the file holds and allocates nothing a length
// word asks for; writes nothing. The size limit is the caller's. False with sFault describing the
// first fault (with the entry's offset where there is one).
bool CheckRndImage(CRndSource& source, Layout& layout, std::string& sFault);

// The 136-byte entry header: type, length word, name (zero-filled field), three extra words of 0.
// The name must be shorter than NAME_SIZE.
void AppendEntryHeader(std::vector<uint8_t>& out, uint32_t nType, uint32_t nLengthWord, const std::string& sName);
// The 20-byte file header with the given checksum.
void AppendFileHeader(std::vector<uint8_t>& out, uint32_t nChecksum);
}  // namespace RndFormat

#endif  // RND_FORMAT_H
