/*
 * Keeps many named entries in one container file, and reads or extracts them again. A write goes
 * through PrepareWrite, which finds or creates the entry and checks its room, then puts the bytes
 * at the entry's cursor, and ends in FinishWrite, which moves the cursor and the recorded ends.
 * Maps keyed by entry name hold regions, cursors and records, and they share one stream whose
 * position is set anew before data is read or written. WriteShared lets several entries refer to
 * one run of bytes. WriteDirectory appends the records, so it belongs after the last write: an
 * entry created later would start behind the directory.
 */
#include "BinFile.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "LittleEndianWords.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "RangeCopy.h"
#include "ReplacementFile.h"

namespace
{
const size_t COPY_CHUNK = 0x10000;  // extraction from within an entry
const size_t FILL_CHUNK = 1024;
const uint64_t CONTAINER_LIMIT = 0x100000000ULL;  // offsets and sizes are 32-bit

bool WriteWord(FILE* pFile, uint32_t uiValue)
{
    uint8_t bytes[4];
    LittleEndian::PutWord(bytes, uiValue);
    return std::fwrite(bytes, 1, 4, pFile) == 4;
}

// Reads up to uiLength bytes at uiOffset; returns the number read.
size_t ReadAt(FILE* pFile, uint32_t uiOffset, uint8_t* pBuffer, size_t uiLength)
{
    if (uiLength == 0)
        return 0;
    if (std::fseek(pFile, static_cast<long>(uiOffset), SEEK_SET) != 0)
        return 0;
    return std::fread(pBuffer, 1, uiLength, pFile);
}

// Reads from piece [uiStart, uiEnd) at uiPos; returns the bytes read and moves uiPos on.
size_t ReadPiece(FILE* pFile, uint32_t uiStart, uint32_t uiEnd, uint32_t& uiPos, uint8_t*& pOut,
                 uint64_t& ullWant)
{
    // A position outside the piece gives 0 and leaves uiPos alone, which is how an empty piece is
    // passed over.
    if (uiPos < uiStart || uiPos >= uiEnd || ullWant == 0)
        return 0;
    const uint64_t ullAvail = uiEnd - uiPos;
    const size_t uiTake = static_cast<size_t>(ullWant < ullAvail ? ullWant : ullAvail);
    const size_t uiGot = ReadAt(pFile, uiPos, pOut, uiTake);
    uiPos += static_cast<uint32_t>(uiGot);
    pOut += uiGot;
    ullWant -= uiGot;
    return uiGot;
}
}  // namespace

uint32_t ReadContainerEntry(FILE* pFile, const EntryRecord& record, uint32_t& uiCursor,
                            void* pBuffer, size_t uiSize, size_t uiCount)
{
    if (pFile == nullptr || pBuffer == nullptr || uiSize == 0 || uiCount == 0)
        return 0;
    // The product is used below as a byte count, so a pair that would overflow size_t is refused.
    if (uiCount > SIZE_MAX / uiSize)
        return 0;
    uint8_t* pOut = static_cast<uint8_t*>(pBuffer);

    if (record.IsPlain())
    {
        if (uiCursor < record.w0 || uiCursor >= record.w5)
            return 0;
        // A plain entry hands out whole items. With 10 bytes left and items of 4, two items are
        // read and the cursor moves by 8; the last 2 bytes stay unread, and the next call with
        // that size returns 0.
        const uint64_t ullAvail = record.w5 - uiCursor;
        const uint64_t ullItems = ullAvail / uiSize < uiCount ? ullAvail / uiSize : uiCount;
        if (ullItems == 0)
            return 0;
        if (std::fseek(pFile, static_cast<long>(uiCursor), SEEK_SET) != 0)
            return 0;
        const size_t uiItems = std::fread(pOut, uiSize, static_cast<size_t>(ullItems), pFile);
        uiCursor += static_cast<uint32_t>(uiItems * uiSize);
        return static_cast<uint32_t>(uiItems);
    }

    // For an entry in pieces the cursor is a container offset that jumps between ranges. With head
    // [1000, 1100), shared [500, 600) and tail [1100, 1150), reading 150 bytes from 1000 takes 100
    // from the head and 50 from the shared region and leaves the cursor at 550. The next 150
    // wanted give 50 + 50 = 100 bytes and end at 1150.
    uint64_t ullWant = static_cast<uint64_t>(uiSize) * uiCount;
    uint64_t ullTotal = 0;
    uint32_t uiPos = uiCursor;
    bool bNext = false;  // the previous piece is exhausted: continue at the start of the next one

    // Own head; an empty head passes straight on to the shared region.
    if (record.w0 == record.w1 ? uiPos == record.w0 : (uiPos >= record.w0 && uiPos < record.w1))
    {
        ullTotal += ReadPiece(pFile, record.w0, record.w1, uiPos, pOut, ullWant);
        // Short of the head's end means the request is satisfied or the read fell short, so the
        // walk stops here. At exactly w1 the position moves on to w2 even when nothing more is
        // wanted, so that the next call finds itself in the shared region.
        if (uiPos != record.w1)
        {
            uiCursor = uiPos;
            return static_cast<uint32_t>(ullTotal);
        }
        uiPos = record.w2;
        bNext = true;
    }
    // Shared region.
    if (bNext || (uiPos >= record.w2 && uiPos < record.w3))
    {
        ullTotal += ReadPiece(pFile, record.w2, record.w3, uiPos, pOut, ullWant);
        if (uiPos != record.w3)
        {
            uiCursor = uiPos;
            return static_cast<uint32_t>(ullTotal);
        }
        uiPos = record.w4;
        bNext = true;
    }
    // Own tail; reads stop at the entry's end.
    if (bNext || (uiPos >= record.w4 && uiPos < record.w5))
        ullTotal += ReadPiece(pFile, record.w4, record.w5, uiPos, pOut, ullWant);
    uiCursor = uiPos;
    return static_cast<uint32_t>(ullTotal);
}

CBinFile::CBinFile() : m_pFile(nullptr), m_uiLength(0), m_nError(0) {}

CBinFile::~CBinFile() = default;

int CBinFile::Open(const char* pszMode, const char* pszFolder)
{
    if (pszFolder != nullptr)
    {
        std::string sPath = std::string(pszFolder) + "/" + BINFILE_NAME;
        // Checked before anything changes: a path that is too long leaves the old path and an open
        // stream in place.
        if (!CheckPathLength(sPath))
            return 0;
        m_szPath = sPath;
    }
    CloseFile();
    if (pszMode == nullptr || m_szPath.empty())
    {
        PrintError("BinFile.bin has no path to open.\n");
        return 0;
    }
    m_pFile = std::fopen(m_szPath.c_str(), pszMode);
    if (m_pFile == nullptr)
    {
        Failed();
        PrintError("Open %s with mode %s failed: %s\n", m_szPath.c_str(), pszMode, std::strerror(m_nError));
        return 0;
    }
    return 1;
}

void CBinFile::CloseFile()
{
    if (m_pFile != nullptr)
    {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
}

bool CBinFile::Failed()
{
    // Must run right after the failing call, before another library call can change errno. The
    // constant false result lets callers write "return Failed()" or chain it with || and &&.
    m_nError = errno != 0 ? errno : EIO;
    return false;
}

// Leaves the stream at the end of the file, so a caller that goes on to read or write has to seek
// first.
bool CBinFile::UpdateLength()
{
    if (m_pFile == nullptr)
        return false;
    if (std::fseek(m_pFile, 0, SEEK_END) != 0)
        return Failed();
    const long lLength = std::ftell(m_pFile);
    // The length itself must fit 32 bits because new entries start at it: 0xFFFFFFFF is the
    // highest accepted.
    if (lLength < 0 || static_cast<uint64_t>(lLength) >= CONTAINER_LIMIT)
    {
        PrintError("BinFile.bin %s has reached its 4 GiB limit.\n", m_szPath.c_str());
        return false;
    }
    m_uiLength = static_cast<uint32_t>(lLength);
    return true;
}

bool CBinFile::EnsureOpen()
{
    // Mode "rb+" keeps the existing bytes and does not create a file, so the container must have
    // been created by an earlier Open.
    return m_pFile != nullptr || Open("rb+") == 1;
}

uint32_t CBinFile::OwnedEnd(const std::string& sName, const BinFileRegion& region) const
{
    auto it = m_EntryFillEnds.find(sName);
    return it != m_EntryFillEnds.end() && it->second > region.uiEnd ? it->second : region.uiEnd;
}

bool CBinFile::SeekTo(uint32_t uiOffset)
{
    if (m_pFile == nullptr)
        return false;
    return std::fseek(m_pFile, static_cast<long>(uiOffset), SEEK_SET) == 0 || Failed();
}

BinFileRegion* CBinFile::PrepareWrite(const char* pszName, uint64_t ullBytes)
{
    if (!EnsureOpen())
        return nullptr;
    const std::string sName(pszName);
    auto itRegion = m_EntryRegions.find(sName);
    if (itRegion == m_EntryRegions.end())
    {
        if (sName.size() > BINFILE_MAX_NAME_LENGTH)
        {
            PrintError("BinFile.bin entry name is too long: %s\n", pszName);
            return nullptr;
        }
        // A new entry starts at the length measured now, which also counts bytes that a fill added
        // after the last write.
        if (!UpdateLength())
            return nullptr;
        BinFileRegion region;
        region.uiStart = region.uiEnd = m_uiLength;
        itRegion = m_EntryRegions.emplace(sName, region).first;
        // Region, cursor and record are created together, because the other methods look a name up
        // in one map and then index the others with it. The entry stays registered even if the
        // write that follows fails; its cursor has not moved then, so a retry starts at the same
        // offset.
        m_EntryCursors[sName] = m_uiLength;
        EntryRecord record;
        record.w0 = m_uiLength;
        m_EntryRecords[sName] = record;
        m_sLastEntry = sName;
    }
    // Added in 64 bits: cursor 0xFFFFFF00 plus 0x200 bytes gives 0x100000100 and is refused, where
    // a 32-bit sum would wrap to 0x100 and pass.
    const uint64_t ullEnd = static_cast<uint64_t>(m_EntryCursors[sName]) + ullBytes;
    if (ullEnd >= CONTAINER_LIMIT)
    {
        PrintError("BinFile.bin %s would exceed its 4 GiB limit.\n", m_szPath.c_str());
        return nullptr;
    }
    // Rewriting owned bytes is allowed for an entry in any place; growing is for the last one. If
    // A owns [0, 100) and B follows, A with its cursor at 80 may write 20 bytes but not 21.
    if (ullEnd > OwnedEnd(sName, itRegion->second) && sName != m_sLastEntry)
    {
        PrintError("BinFile.bin entry %s cannot grow: another entry follows it.\n", pszName);
        return nullptr;
    }
    // The pointer stays valid while other entries are added, since std::map does not move its
    // elements.
    return &itRegion->second;
}

bool CBinFile::FinishWrite(const char* pszName, BinFileRegion& region, uint64_t ullBytes)
{
    uint32_t& uiCursor = m_EntryCursors[pszName];
    EntryRecord& record = m_EntryRecords[pszName];
    uiCursor = static_cast<uint32_t>(uiCursor + ullBytes);
    // The ends are raised but not lowered, so rewriting bytes in the middle of an entry does not
    // shorten it.
    if (uiCursor > record.w5)
        record.w5 = uiCursor;
    if (uiCursor > region.uiEnd)
        region.uiEnd = uiCursor;
    // Failed() returns false, so the right-hand side records errno and still counts as a failure.
    if (!UpdateLength() || (std::fflush(m_pFile) != 0 && !Failed()))
    {
        PrintError("Write entry %s into %s failed: %s\n", pszName, m_szPath.c_str(), std::strerror(m_nError));
        return false;
    }
    return true;
}

int CBinFile::WriteEntry(const void* pBuffer, size_t uiSize, size_t uiCount, const char* pszName)
{
    if (pszName == nullptr)
        return 0;
    if (uiSize != 0 && uiCount > SIZE_MAX / uiSize)
        return 0;
    // Zero bytes are accepted and still create a new entry, which then has w5 equal to w0 and size
    // 0. This is a way to register a name before FillEntry, which needs a known entry.
    const uint64_t ullBytes = static_cast<uint64_t>(uiSize) * uiCount;
    if (ullBytes != 0 && pBuffer == nullptr)
        return 0;
    BinFileRegion* pRegion = PrepareWrite(pszName, ullBytes);
    // The seek has to come after PrepareWrite, which may have moved the stream to the end while
    // measuring.
    if (pRegion == nullptr || !SeekTo(m_EntryCursors[pszName]))
        return 0;
    if (ullBytes != 0 && std::fwrite(pBuffer, 1, static_cast<size_t>(ullBytes), m_pFile) != ullBytes)
    {
        Failed();
        PrintError("Write entry %s into %s failed: %s\n", pszName, m_szPath.c_str(), std::strerror(m_nError));
        return 0;
    }
    return FinishWrite(pszName, *pRegion, ullBytes) ? 1 : 0;
}

int CBinFile::CopyFileIntoEntry(int fdIn, uint64_t ullFrom, uint64_t ullSize, const char* pszName, int nSlot)
{
    if (pszName == nullptr)
        return 0;
    // With a slot, the same method without one becomes the write step, which WriteShared runs for
    // the owner and skips for entries that merely refer to the slot.
    if (nSlot >= 0)
        return WriteShared(pszName, nSlot, [&]() { return CopyFileIntoEntry(fdIn, ullFrom, ullSize, pszName); });
    BinFileRegion* pRegion = PrepareWrite(pszName, ullSize);
    // The stream's buffered bytes reach the file before the copy writes beside them.
    if (pRegion == nullptr || (std::fflush(m_pFile) != 0 && !Failed()) || !UpdateLength())
        return 0;
    std::vector<uint8_t> scratch;
    // Writes through the descriptor at the cursor's offset, past the stream's buffer. The length
    // measured just before is the one the file is cut back to if the copy does not finish.
    const RangeCopy result = CopyFileRange(fdIn, ullFrom, fileno(m_pFile), m_EntryCursors[pszName], ullSize, scratch);
    if (result != RangeCopy::Done && result != RangeCopy::ShortSource)
        Failed();
    // A copy cut short leaves no bytes past the container's end that a later entry would start after.
    if (result != RangeCopy::Done && ftruncate(fileno(m_pFile), static_cast<off_t>(m_uiLength)) != 0)
        PrintError("Truncating %s failed.\n", m_szPath.c_str());
    // A source that ends early is not recorded in m_nError. The cursor has not moved, as
    // FinishWrite is not reached.
    if (result == RangeCopy::ShortSource)
        return 0;
    if (result != RangeCopy::Done)
    {
        PrintError("Write entry %s into %s failed: %s\n", pszName, m_szPath.c_str(), std::strerror(m_nError));
        return 0;
    }
    return FinishWrite(pszName, *pRegion, ullSize) ? 1 : 0;
}

int CBinFile::CopyEntry(const void* pBuffer, size_t uiSize, size_t uiCount, const char* pszName, int nSlot)
{
    return WriteShared(pszName, nSlot, [&]() { return WriteEntry(pBuffer, uiSize, uiCount, pszName); });
}

// The entry must already exist, so an entry whose data begins with the shared bytes is registered
// first, for example with a write of zero bytes. The write step runs only when the entry is the
// share owner.
int CBinFile::WriteShared(const char* pszName, int nSlot, const std::function<int()>& write)
{
    if (pszName == nullptr || nSlot < 0 || nSlot >= BINFILE_SHARED_SLOTS)
        return 0;
    const std::string sName(pszName);
    auto itRegion = m_EntryRegions.find(sName);
    if (itRegion == m_EntryRegions.end())
        return 0;
    BinFileRegion& slot = m_SharedRegions[nSlot];
    EntryRecord& record = m_EntryRecords[sName];
    // A reference into the map, so after write() it shows the cursor as FinishWrite has moved it;
    // the slot's end is taken from it.
    uint32_t& uiCursor = m_EntryCursors[sName];
    // Both bounds at 0 mark a free slot. If the taker starts at 0 and has written 100 bytes, w1
    // and w2 become 100. Writing 50 shared bytes then gives slot [100, 150) with w3 and w4 at 150,
    // and 20 more plain bytes raise w5 to 170.
    if (slot.uiStart == 0 && slot.uiEnd == 0)
    {
        m_strShareOwner = sName;
        slot.uiStart = uiCursor;
        record.w0 = itRegion->second.uiStart;
        record.w1 = uiCursor;
        record.w2 = slot.uiStart;
    }
    if (sName == m_strShareOwner)
    {
        const int nResult = write();
        if (nResult == 0)
            return 0;
        slot.uiEnd = uiCursor;
        record.w3 = record.w4 = slot.uiEnd;
        return nResult;
    }
    // A referring entry stores the slot's range and writes nothing. If it starts at 170 with its
    // cursor at 200 and the slot is [100, 150), it gets w1 = w4 = 200; 10 bytes written afterwards
    // make w5 210, and its size is 30 + 50 + 10 = 90.
    record.w2 = slot.uiStart;
    record.w3 = slot.uiEnd;
    // A repeated call keeps the split between head and tail from the first one and just refreshes
    // the shared range.
    if (record.w1 == 0)
        record.w1 = record.w4 = uiCursor;
    return 1;
}

int CBinFile::FillEntry(const char* pszName, uint32_t uiSize)
{
    if (pszName == nullptr)
        return 0;
    auto itRegion = m_EntryRegions.find(pszName);
    if (itRegion == m_EntryRegions.end())
        return 0;
    if (!EnsureOpen())
        return 0;
    // The size counts from the entry's start, not from its written end. An entry at 1000 with 300
    // bytes written and a fill of 500 has [1000, 1500) overwritten, so data that must survive is
    // written after the fill.
    const uint64_t ullEnd = static_cast<uint64_t>(itRegion->second.uiStart) + uiSize;
    if (ullEnd >= CONTAINER_LIMIT)
        return 0;
    // Filling past the entry's end would overwrite a later entry.
    if (ullEnd > OwnedEnd(itRegion->first, itRegion->second) && itRegion->first != m_sLastEntry)
    {
        PrintError("BinFile.bin entry %s cannot grow: another entry follows it.\n", pszName);
        return 0;
    }
    if (!SeekTo(itRegion->second.uiStart))
        return 0;
    uint8_t chunk[FILL_CHUNK];
    std::memset(chunk, 0xFF, sizeof(chunk));
    uint32_t uiLeft = uiSize;
    while (uiLeft != 0)
    {
        // Whole chunks first, then the rest: 2500 bytes go out as 1024, 1024 and 452.
        const size_t uiPart = uiLeft < FILL_CHUNK ? uiLeft : FILL_CHUNK;
        if (std::fwrite(chunk, 1, uiPart, m_pFile) != uiPart)
        {
            Failed();
            PrintError("Fill entry %s in %s failed: %s\n", pszName, m_szPath.c_str(), std::strerror(m_nError));
            return 0;
        }
        uiLeft -= static_cast<uint32_t>(uiPart);
    }
    if (std::fflush(m_pFile) != 0)
    {
        Failed();
        PrintError("Fill entry %s in %s failed: %s\n", pszName, m_szPath.c_str(), std::strerror(m_nError));
        return 0;
    }
    // The filled bytes stay this entry's room: a later entry starts after them, so the entry may be
    // written into them even when it is no longer the last one.
    uint32_t& uiFillEnd = m_EntryFillEnds[itRegion->first];
    // A missing name starts at 0 here, and a shorter second fill does not shrink the room gained
    // by the first.
    if (ullEnd > uiFillEnd)
        uiFillEnd = static_cast<uint32_t>(ullEnd);
    return 1;
}

// Offsets are container positions, not positions in the joined pieces. For an entry at 170 with
// head [170, 200) and tail from 200, offset 35 from the start lands at 205 in the tail, not in the
// shared region. The target may lie outside the entry; the room check comes later, in
// PrepareWrite.
int CBinFile::SeekEntry(const char* pszName, long lOffset, int nMode)
{
    if (pszName == nullptr)
        return -1;
    auto itRegion = m_EntryRegions.find(pszName);
    if (itRegion == m_EntryRegions.end() || (nMode != SEEK_SET && nMode != SEEK_END))
        return -1;
    const int64_t llBase = nMode == SEEK_SET ? itRegion->second.uiStart : itRegion->second.uiEnd;
    const int64_t llTarget = llBase + lOffset;
    if (llTarget < 0 || static_cast<uint64_t>(llTarget) >= CONTAINER_LIMIT)
        return -1;
    if (!EnsureOpen())
        return -1;
    const int nResult = std::fseek(m_pFile, static_cast<long>(llTarget), SEEK_SET);
    // Moved only after a successful seek. This cursor, rather than the stream position, decides
    // where the next read or write takes place.
    if (nResult == 0)
        m_EntryCursors[itRegion->first] = static_cast<uint32_t>(llTarget);
    return nResult;
}

// Unlike the writing methods this does not open the container: with no open stream it returns 0.
// Reads advance the same cursor that writes use, so reading back what was just written needs a
// SeekEntry or RewindAllEntries first.
uint32_t CBinFile::ReadEntry(void* pBuffer, size_t uiSize, size_t uiCount, const char* pszName)
{
    if (pszName == nullptr || m_pFile == nullptr)
        return 0;
    auto itRecord = m_EntryRecords.find(pszName);
    if (itRecord == m_EntryRecords.end())
        return 0;
    return ReadContainerEntry(m_pFile, itRecord->second, m_EntryCursors[itRecord->first], pBuffer,
                              uiSize, uiCount);
}

bool CBinFile::EntryExists(const char* pszName) const
{
    return pszName != nullptr && m_EntryRegions.count(pszName) != 0;
}

// An unknown name and an empty entry both give 0; EntryExists tells them apart.
uint32_t CBinFile::GetEntrySize(const char* pszName) const
{
    const EntryRecord* pRecord = GetEntryRecord(pszName);
    return pRecord != nullptr ? pRecord->Size() : 0;
}

const EntryRecord* CBinFile::GetEntryRecord(const char* pszName) const
{
    if (pszName == nullptr)
        return nullptr;
    auto it = m_EntryRecords.find(pszName);
    return it != m_EntryRecords.end() ? &it->second : nullptr;
}

bool CopyContainerEntry(FILE* pFile, const EntryRecord& record, uint32_t& uiCursor, const std::string& sTarget,
                        const std::string& sEntry, const std::string& sContainer, bool bSync)
{
    CReplacementFile out(sTarget);
    out.ReportFailures(false);
    out.SyncBeforeRename(bSync);
    if (!out.Create())
    {
        if (out.ErrorNumber() != ENAMETOOLONG)
            PrintError("Create file %s failed: %s\n", sTarget.c_str(), std::strerror(out.ErrorNumber()));
        return false;
    }
    uint32_t uiLeft = record.Size();
    bool bOk = true;
    int nReadError = 0;   // reading the container
    int nWriteError = 0;  // writing sTarget
    // From its start an entry is one range of the container, or its head, the shared region and its
    // tail: copied in the kernel, without passing through here.
    if (uiCursor == record.w0 && uiLeft != 0)
    {
        const bool bPlain = record.IsPlain();
        const BinFileRegion pieces[] = {{record.w0, bPlain ? record.w5 : record.w1},
                                        {record.w2, record.w3},
                                        {record.w4, record.w5}};
        // The copy below reads through the descriptor, so bytes still buffered in the stream have
        // to reach the file first.
        bOk = std::fflush(pFile) == 0;
        if (!bOk)
            nReadError = errno;
        for (size_t i = 0; i < (bPlain ? 1u : 3u); ++i)
        {
            const BinFileRegion& r = pieces[i];
            // A range whose end lies before its start is refused, as the unsigned length would
            // otherwise wrap to a huge value. After a failure the remaining pieces are not copied.
            bOk = bOk && r.uiEnd >= r.uiStart && out.CopyFrom(fileno(pFile), r.uiStart, r.uiEnd - r.uiStart);
            uiCursor = r.uiEnd;
        }
        // Leaves the buffer below unallocated and its loop unentered.
        uiLeft = 0;
    }
    std::vector<uint8_t> chunk(uiLeft != 0 ? COPY_CHUNK : 0);
    while (uiLeft != 0 && bOk)
    {
        const size_t uiPart = uiLeft < COPY_CHUNK ? uiLeft : COPY_CHUNK;
        // A plain entry counts items of one byte, so both forms give bytes here.
        if (ReadContainerEntry(pFile, record, uiCursor, chunk.data(), 1, uiPart) != uiPart)
        {
            bOk = false;
            // A short read without a stream error means the entry or the container ended early,
            // which sets no errno, so ENODATA is reported instead.
            nReadError = std::ferror(pFile) ? errno : ENODATA;
        }
        else if (!out.Write(chunk.data(), uiPart))
        {
            bOk = false;
            nWriteError = errno;
        }
        uiLeft -= static_cast<uint32_t>(uiPart);
    }
    if (!bOk || !out.Commit())
    {
        // With no cause noted so far, the failure came from the kernel copy or from Commit, and
        // out holds its number. It is fetched before Abandon so that the message tells of the
        // failure rather than of the cleanup.
        if (nWriteError == 0 && nReadError == 0)
            nWriteError = out.ErrorNumber();
        out.Abandon();
        PrintError("Extract entry %s from %s failed: %s\n", sEntry.c_str(), sContainer.c_str(),
                   nReadError != 0 ? FileCauseText(sContainer, nReadError).c_str()
                                   : FileCauseText(sTarget, nWriteError != 0 ? nWriteError : EIO).c_str());
        return false;
    }
    return true;
}

bool CBinFile::ExtractTo(const std::string& sName, const std::string& sTarget, bool bSync)
{
    // Indexing would add an empty record for an unknown name, so callers pass names taken from
    // m_EntryRecords. They also have the container open already.
    return CopyContainerEntry(m_pFile, m_EntryRecords[sName], m_EntryCursors[sName], sTarget, sName, m_szPath,
                              bSync);
}

bool CBinFile::ExtractEntry(const char* pszName, bool bSync)
{
    if (pszName == nullptr || *pszName == '\0')
        return false;
    auto itRecord = m_EntryRecords.find(pszName);
    if (itRecord == m_EntryRecords.end())
        return false;
    if (!EnsureOpen())
        return false;
    const std::string sName = itRecord->first;
    uint32_t& uiCursor = m_EntryCursors[sName];
    const uint32_t uiSaved = uiCursor;
    // Starting at the region's start, which equals the record's w0, lets CopyContainerEntry take
    // its range copy. The saved cursor is put back on failure too.
    uiCursor = m_EntryRegions[sName].uiStart;
    const bool bOk = ExtractTo(sName, sName, bSync);
    m_EntryCursors[sName] = uiSaved;
    return bOk;
}

bool CBinFile::ExtractAllEntries()
{
    // The entries are copied from their cursors, so these must be at the start. They are not
    // restored afterwards, unlike in ExtractEntry.
    RewindAllEntries();
    if (Open("rb") != 1)
        return false;
    bool bOk = true;
    for (const auto& entry : m_EntryRecords)
        if (!entry.first.empty() && !ExtractTo(entry.first, entry.first))
            bOk = false;
    // Closed again so that a later write reopens the container for update.
    CloseFile();
    return bOk;
}

void CBinFile::RewindAllEntries()
{
    for (auto& cursor : m_EntryCursors)
        cursor.second = m_EntryRegions[cursor.first].uiStart;
}

int CBinFile::WriteDirectory()
{
    const uint32_t uiCount = static_cast<uint32_t>(m_EntryRecords.size());
    if (Open("rb+") != 1)
        return 0;
    // Measured here: a fill after the last write may have grown the file.
    if (!UpdateLength())
    {
        CloseFile();
        return 0;
    }
    // The offset of the count word, repeated as the file's last word so that the directory can be
    // found from the end. With 1000 data bytes and one entry "a.img", the directory takes 4 + (4 +
    // 6 + 24) bytes and the trailer 4, so the file ends at 1042 and its last word is 1000.
    const uint32_t uiDirectory = m_uiLength;
    bool bOk = std::fseek(m_pFile, 0, SEEK_END) == 0 && WriteWord(m_pFile, uiCount);
    for (auto it = m_EntryRecords.begin(); bOk && it != m_EntryRecords.end(); ++it)
    {
        const std::string& sName = it->first;
        const EntryRecord& r = it->second;
        bOk = WriteWord(m_pFile, static_cast<uint32_t>(sName.size() + 1)) &&
              std::fwrite(sName.c_str(), 1, sName.size() + 1, m_pFile) == sName.size() + 1 &&
              WriteWord(m_pFile, r.w0) && WriteWord(m_pFile, r.w1) && WriteWord(m_pFile, r.w2) &&
              WriteWord(m_pFile, r.w3) && WriteWord(m_pFile, r.w4) && WriteWord(m_pFile, r.w5);
    }
    bOk = bOk && WriteWord(m_pFile, uiDirectory) && std::fflush(m_pFile) == 0;
    // Recorded before fclose, which could change errno; a failing close is recorded only if
    // nothing failed earlier.
    if (!bOk)
        Failed();
    const bool bClosed = std::fclose(m_pFile) == 0;
    if (bOk && !bClosed)
        Failed();
    // The stream is gone even when fclose reports an error, so the pointer is dropped to keep
    // CloseFile from closing it twice.
    m_pFile = nullptr;
    if (!bOk || !bClosed)
    {
        PrintError("Write the directory of %s failed: %s\n", m_szPath.c_str(), std::strerror(m_nError));
        return 0;
    }
    return 1;
}

void CBinFile::Reset()
{
    m_pFile = nullptr;
    m_EntryRegions.clear();
    m_EntryCursors.clear();
    m_EntryRecords.clear();
    // With the slots free again, the next entry to use one becomes the share owner, so the old
    // owner name needs no clearing.
    for (BinFileRegion& slot : m_SharedRegions)
        slot = BinFileRegion();
    m_uiLength = 0;
    m_sLastEntry.clear();
    m_EntryFillEnds.clear();
}

int CBinFile::Close()
{
    // Has to precede Reset, which drops the stream pointer without closing it.
    CloseFile();
    Reset();
    return 1;
}
