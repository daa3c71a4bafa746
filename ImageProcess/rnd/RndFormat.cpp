/*
 * Holds the byte-level rules of an RND image: bounded reads from a buffer or a stream, the
 * checksum, and the check that turns an image into a list of entries. CheckRndImage is the centre:
 * it walks the entries through a CRndSource, records their offsets and lengths in a Layout, and
 * ends with ComputeChecksum over the part it walked. The Layout may be used only when that call
 * returns true, since a fault leaves it partly filled. The Append functions build the matching
 * headers at the end of a byte vector.
 */
#include "RndFormat.h"

#include <cinttypes>
#include <cstring>
#include <sys/stat.h>

#include "LittleEndianWords.h"

namespace RndFormat
{
namespace
{
std::string EntryFault(uint64_t nOffset, const std::string& sWhat)
{
    char szOffset[32];
    std::snprintf(szOffset, sizeof szOffset, "0x%" PRIx64, nOffset);
    return std::string("entry at offset ") + szOffset + ": " + sWhat;
}

// Leaves nWord untouched when the four bytes cannot be read, so a fault message that prints the
// word shows its earlier value, such as the 0 set by EntryLayout().
bool ReadWord(CRndSource& source, uint64_t nOffset, uint32_t& nWord)
{
    uint8_t bytes[4];
    if (!source.ReadAt(nOffset, bytes, sizeof bytes))
        return false;
    nWord = LittleEndian::GetWord(bytes);
    return true;
}

void AppendWord(std::vector<uint8_t>& out, uint32_t nWord)
{
    uint8_t bytes[4];
    LittleEndian::PutWord(bytes, nWord);
    out.insert(out.end(), bytes, bytes + 4);
}
}  // namespace

bool IsMepFileSize(uint64_t nSize)
{
    for (uint32_t n : MEP_FILE_SIZES)
        if (n == nSize)
            return true;
    return false;
}

// Both halves of nAdler carry over, so a sum can be built piece by piece. The single byte 0x61
// after the start value 1 gives a = 98 and b = 98, so the result is 0x00620062.
uint32_t Adler32(uint32_t nAdler, const uint8_t* pData, size_t nSize)
{
    constexpr uint32_t kBase = 65521;
    constexpr size_t kRun = 5550;  // the largest run whose sums cannot overflow 32 bits
    uint32_t a = nAdler & 0xFFFF;
    uint32_t b = nAdler >> 16;
    while (nSize > 0)
    {
        const size_t n = nSize < kRun ? nSize : kRun;
        for (size_t i = 0; i < n; ++i)
        {
            a += pData[i];
            b += a;
        }
        a %= kBase;
        b %= kBase;
        pData += n;
        nSize -= n;
    }
    return (b << 16) | a;
}

bool CRndMemorySource::ReadAt(uint64_t nOffset, void* pData, size_t nSize)
{
    // Subtracting instead of adding keeps a huge nOffset or nSize from wrapping round and passing;
    // the first test keeps the subtraction itself from going below zero.
    if (nOffset > m_nSize || nSize > m_nSize - nOffset)
        return false;
    if (nSize > 0)
        std::memcpy(pData, m_pData + nOffset, nSize);
    return true;
}

// A null stream, a failed fstat and an empty file all leave the size 0, so every later read of one
// byte or more fails the range test.
CRndStreamSource::CRndStreamSource(FILE* pFile) : m_pFile(pFile), m_nSize(0)
{
    struct stat st;
    if (pFile != nullptr && fstat(fileno(pFile), &st) == 0 && st.st_size > 0)
        m_nSize = static_cast<uint64_t>(st.st_size);
}

bool CRndStreamSource::ReadAt(uint64_t nOffset, void* pData, size_t nSize)
{
    if (m_pFile == nullptr || nOffset > m_nSize || nSize > m_nSize - nOffset)
        return false;
    if (fseeko(m_pFile, static_cast<off_t>(nOffset), SEEK_SET) != 0)
        return false;
    return nSize == 0 || std::fread(pData, 1, nSize, m_pFile) == nSize;
}

bool ComputeChecksum(CRndSource& source, uint64_t nEnd, uint32_t& nSum)
{
    if (nEnd < CHECKSUM_START || nEnd > source.Size())
        return false;
    std::vector<uint8_t> piece(g_nRndSizeLimit);
    uint32_t nAdler = 1;
    for (uint64_t nAt = CHECKSUM_START; nAt < nEnd;)
    {
        const uint64_t nLeft = nEnd - nAt;
        const size_t nPiece = nLeft < g_nRndSizeLimit ? static_cast<size_t>(nLeft) : g_nRndSizeLimit;
        if (!source.ReadAt(nAt, piece.data(), nPiece))
            return false;
        // For nEnd = 200 one piece of 192 bytes is read and 188 are summed, which leaves out the
        // end marker. For nEnd = 0x20008 the only piece is full, so its last 4 bytes count too. A
        // last piece of 4 bytes or fewer adds nothing.
        const size_t nCounted = nPiece == g_nRndSizeLimit ? nPiece : (nPiece > 4 ? nPiece - 4 : 0);
        nAdler = Adler32(nAdler, piece.data(), nCounted);
        nAt += nPiece;
    }
    nSum = nAdler;
    return true;
}

bool IsSafeEntryName(const std::string& sName)
{
    if (sName.empty() || sName[0] == '/')
        return false;
    size_t nStart = 0;
    while (true)
    {
        const size_t nSlash = sName.find('/', nStart);
        const std::string sPart = sName.substr(nStart, nSlash == std::string::npos ? std::string::npos : nSlash - nStart);
        // The empty part rejects "a//b" and also "a/", whose last part begins just past the final
        // slash.
        if (sPart.empty() || sPart == "." || sPart == "..")
            return false;
        if (nSlash == std::string::npos)
            return true;
        nStart = nSlash + 1;
    }
}

bool CheckRndImage(CRndSource& source, Layout& layout, std::string& sFault)
{
    layout = Layout();
    uint32_t nMagic = 0;
    if (!ReadWord(source, HDR_MAGIC, nMagic) || !ReadWord(source, HDR_CHECKSUM, layout.nStoredSum) ||
        source.Size() < HEADER_SIZE)
    {
        sFault = "shorter than its 20-byte header";
        return false;
    }
    if (nMagic != MAGIC)
    {
        char sz[80];
        std::snprintf(sz, sizeof sz, "first word 0x%08X is not 0xCAFECAFE", nMagic);
        sFault = sz;
        return false;
    }

    const uint64_t nSize = source.Size();
    uint64_t nAt = HEADER_SIZE;
    while (true)
    {
        EntryLayout entry = EntryLayout();
        entry.nOffset = nAt;
        if (!ReadWord(source, nAt + ENT_TYPE, entry.nType))
        {
            sFault = EntryFault(nAt, "the file ends before an end marker");
            return false;
        }
        if (entry.nType == END_MARKER)
            break;
        if (!ReadWord(source, nAt + ENT_LENGTH, entry.nLengthWord))
        {
            sFault = EntryFault(nAt, "the file ends before an end marker");
            return false;
        }
        // Tested before the word is unpacked: it would otherwise read as padded length 0xFFFFFF
        // with padding count 255 and be reported as a damaged entry.
        if (entry.nLengthWord == ERASED_WORD)
            break;
        const uint32_t nPadded = PaddedLength(entry.nLengthWord);
        const uint32_t nPadding = PaddingCount(entry.nLengthWord);
        // The header size is tested first so that the second subtraction cannot wrap. With 200
        // bytes left, the padded length can be 64 at most.
        if (nSize - nAt < ENTRY_HEADER_SIZE || nSize - nAt - ENTRY_HEADER_SIZE < nPadded)
        {
            sFault = EntryFault(nAt, "the entry runs past the end of the file");
            return false;
        }
        // Length word 0x03000008 means 8 padded bytes, 3 of them padding, so 5 bytes of data. A
        // count above the length would make the data length wrap.
        if (nPadding > MAX_PADDING || nPadding > nPadded)
        {
            sFault = EntryFault(nAt, "padding count " + std::to_string(nPadding) + " is not possible for length " +
                                         std::to_string(nPadded));
            return false;
        }
        uint8_t header[ENTRY_HEADER_SIZE];
        if (!source.ReadAt(nAt, header, sizeof header))
        {
            sFault = EntryFault(nAt, "the entry cannot be read");
            return false;
        }
        const char* pszName = reinterpret_cast<const char*>(header + ENT_NAME);
        const void* pZero = std::memchr(pszName, 0, NAME_SIZE);
        if (pZero == nullptr)
        {
            sFault = EntryFault(nAt, "the name has no terminating zero");
            return false;
        }
        entry.sName.assign(pszName, static_cast<const char*>(pZero) - pszName);
        if (!IsSafeEntryName(entry.sName))
        {
            sFault = EntryFault(nAt, "the name \"" + entry.sName + "\" leaves the output folder or is empty");
            return false;
        }
        entry.nExtra1 = LittleEndian::GetWord(header + ENT_EXTRA1);
        entry.nExtra2 = LittleEndian::GetWord(header + ENT_EXTRA2);
        entry.nDataOffset = nAt + ENTRY_HEADER_SIZE;
        entry.nDataLength = nPadded - nPadding;
        if (entry.nType == TYPE_MEP)
        {
            // The data length is tested first so that the word comes from this entry's own data.
            // The two bounds let a reader subtract the 21-byte tail from either length without
            // wrapping.
            if (entry.nDataLength < 4 || !ReadWord(source, entry.nDataOffset, entry.nMepLength) ||
                entry.nMepLength < MEP_TAIL_SIZE || entry.nMepLength > entry.nDataLength)
            {
                sFault = EntryFault(nAt, "the MEP length " + std::to_string(entry.nMepLength) +
                                             " is not between 21 and the data length " +
                                             std::to_string(entry.nDataLength));
                return false;
            }
        }
        layout.entries.push_back(entry);
        nAt = entry.nDataOffset + nPadded;
    }
    // nAt is still the offset where the walk stopped. Only the type word there is included, even
    // when the erased length word after it ended the walk.
    layout.nEnd = nAt + 4;
    if (!ComputeChecksum(source, layout.nEnd, layout.nComputedSum))
    {
        sFault = "the file cannot be read for its checksum";
        return false;
    }
    if (layout.nComputedSum != layout.nStoredSum)
    {
        char sz[96];
        std::snprintf(sz, sizeof sz, "checksum 0x%08X stored, 0x%08X computed", layout.nStoredSum, layout.nComputedSum);
        sFault = sz;
        return false;
    }
    return true;
}

void AppendEntryHeader(std::vector<uint8_t>& out, uint32_t nType, uint32_t nLengthWord, const std::string& sName)
{
    AppendWord(out, nType);
    AppendWord(out, nLengthWord);
    // An index and not a pointer, because the resize may move the vector's storage.
    const size_t nAt = out.size();
    out.resize(nAt + NAME_SIZE, 0);
    std::memcpy(out.data() + nAt, sName.data(), sName.size() < NAME_SIZE ? sName.size() : NAME_SIZE - 1);
    AppendWord(out, 0);
    AppendWord(out, 0);
    AppendWord(out, 0);
}

void AppendFileHeader(std::vector<uint8_t>& out, uint32_t nChecksum)
{
    AppendWord(out, MAGIC);
    AppendWord(out, nChecksum);
    AppendWord(out, VERSION_WORD);
    AppendWord(out, 0);
    AppendWord(out, 0);
}
}  // namespace RndFormat
