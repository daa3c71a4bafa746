#ifndef BINFILE_H
#define BINFILE_H

// The BinFile.bin container: named files stored one after another in one file, with a sorted
// directory and a trailer at its end. Layout (all numbers u32 little-endian):
//   [data area: D bytes] [N] N x { L, name + NUL (L bytes), w0..w5 } [D]
// An entry's record holds three [start, end) container ranges: its own head [w0, w1), a shared
// region [w2, w3) that usually lies in another entry's bytes, and its own tail [w4, w5). An entry that
// shares nothing has w1 = w2 = w3 = w4 = 0 and its bytes are [w0, w5).

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

inline constexpr char BINFILE_NAME[] = "BinFile.bin";
inline constexpr int BINFILE_SHARED_SLOTS = 15;
inline constexpr uint32_t BINFILE_MAX_NAME_LENGTH = 1023;  // stored length L is at most 1024

struct EntryRecord
{
    uint32_t w0 = 0, w1 = 0, w2 = 0, w3 = 0, w4 = 0, w5 = 0;

    bool IsPlain() const { return w1 == 0 && w2 == 0 && w3 == 0 && w4 == 0; }
    // (w1 - w0) + (w3 - w2) + (w5 - w4) in 32-bit arithmetic (w5 - w0 for the plain form).
    uint32_t Size() const { return (w1 - w0) + (w3 - w2) + (w5 - w4); }
};

struct BinFileRegion
{
    uint32_t uiStart = 0;
    uint32_t uiEnd = 0;
};

// Reads from an entry at its cursor, walking its pieces; reads never go past the entry's end. A plain
// entry returns the number of whole items read, an entry with pieces the number of bytes read.
// Shared by the writer and the reader of the container.
uint32_t ReadContainerEntry(FILE* pFile, const EntryRecord& record, uint32_t& uiCursor,
                            void* pBuffer, size_t uiSize, size_t uiCount);
// Copies an entry from its cursor on into a file at sTarget through CReplacementFile (a link at sTarget
// is refused). On failure no file is left and a message names the entry (sEntry) and the container (sContainer).
// bSync false skips the sync before the rename (CReplacementFile::SyncBeforeRename). Shared by the two extractors.
bool CopyContainerEntry(FILE* pFile, const EntryRecord& record, uint32_t& uiCursor, const std::string& sTarget,
                        const std::string& sEntry, const std::string& sContainer, bool bSync = true);

class CBinFile
{
public:
    CBinFile();
    ~CBinFile();
    CBinFile(const CBinFile&) = delete;
    CBinFile& operator=(const CBinFile&) = delete;

    // With a folder, the path becomes folder + "/BinFile.bin". Closes an open file, then opens the
    // path with the C file mode ("wb", "rb+", "rb"). 1 on success, 0 (with a message) on failure.
    int Open(const char* pszMode, const char* pszFolder = nullptr);
    void CloseFile();
    // Measures the container's length into m_uiLength; false when the file cannot be measured.
    bool UpdateLength();

    // Writes size x count bytes at the entry's cursor, creating the entry at the end of the container
    // when it is new. 1 on success; 0 on an I/O error, or when the write would run past the end of an
    // entry that is no longer the last one (it would overwrite the next entry's bytes).
    int WriteEntry(const void* pBuffer, size_t uiSize, size_t uiCount, const char* pszName);
    // WriteEntry for ullSize bytes of the open file fdIn from its offset ullFrom, copied in the kernel
    // where the file system allows it; fdIn's own offset is not used; with nSlot 0..14 as CopyEntry.
    // 1 on success; 0 as WriteEntry (or CopyEntry), when a read or write fails, and (without a
    // message) when fdIn ends first.
    int CopyFileIntoEntry(int fdIn, uint64_t ullFrom, uint64_t ullSize, const char* pszName, int nSlot = -1);
    // Shared data in slot 0..14: the first entry that names a free slot owns it and writes the bytes;
    // other entries refer to them. 0 for an unknown name, a bad slot or a failed write.
    int CopyEntry(const void* pBuffer, size_t uiSize, size_t uiCount, const char* pszName, int nSlot);
    // Writes size bytes of 0xFF from the entry's start without changing its cursor, record or length.
    int FillEntry(const char* pszName, uint32_t uiSize);
    // Mode 0 from the entry's start, mode 2 from its end (highest offset written). 0 on success like
    // fseek; -1 for an unknown name, another mode, or a position outside the container's range.
    int SeekEntry(const char* pszName, long lOffset, int nMode);
    uint32_t ReadEntry(void* pBuffer, size_t uiSize, size_t uiCount, const char* pszName);

    bool EntryExists(const char* pszName) const;
    uint32_t GetEntrySize(const char* pszName) const;
    // Writes the entry to the disk file its name gives (written beside it, then renamed into place);
    // the entry's cursor is left where it was. False for an unknown or empty name or an I/O error.
    // bSync false: a scratch file of the engine's private temporary root, not synced before the rename.
    bool ExtractEntry(const char* pszName, bool bSync = true);
    bool ExtractAllEntries();
    void RewindAllEntries();
    // Appends the directory and the trailer and closes the file. 1 on success, 0 on failure.
    int WriteDirectory();
    // Forgets the file (without closing it), the entries and the slots; keeps path and share owner.
    void Reset();
    int Close();

    const std::string& GetPath() const { return m_szPath; }
    // Closes an open file and points the container at sPath without opening or creating it.
    void SetPath(const std::string& sPath)
    {
        CloseFile();
        m_szPath = sPath;
    }
    // errno of the call that made the last open, write, flush or directory write fail; 0 when none did.
    int ErrorNumber() const { return m_nError; }
    bool IsOpen() const { return m_pFile != nullptr; }
    uint32_t GetLength() const { return m_uiLength; }
    // The entry's record, or null for an unknown name.
    const EntryRecord* GetEntryRecord(const char* pszName) const;
    // Whether an entry of this container has taken sharing slot nSlot (0..14) since the container began.
    bool IsSlotTaken(int nSlot) const
    {
        return nSlot >= 0 && nSlot < BINFILE_SHARED_SLOTS &&
               (m_SharedRegions[nSlot].uiStart != 0 || m_SharedRegions[nSlot].uiEnd != 0);
    }

private:
    bool EnsureOpen();
    bool SeekTo(uint32_t uiOffset);
    // Records errno (EIO when it is 0) as the cause of a failure and returns false.
    bool Failed();
    // Finds or creates the entry and checks that ullBytes more at its cursor stay within the container
    // and the entry's room; null (after a message for a limit) otherwise.
    BinFileRegion* PrepareWrite(const char* pszName, uint64_t ullBytes);
    // Moves the entry's cursor and ends past ullBytes just written at the cursor; false after a
    // message when the container cannot be measured or flushed.
    bool FinishWrite(const char* pszName, BinFileRegion& region, uint64_t ullBytes);
    // The slot bookkeeping of CopyEntry around write, which writes the owner's bytes (1 or 0).
    int WriteShared(const char* pszName, int nSlot, const std::function<int()>& write);
    // The end of the bytes an entry owns: its highest offset written or, when a fill went further,
    // the end of the filled bytes (later entries start after those).
    uint32_t OwnedEnd(const std::string& sName, const BinFileRegion& region) const;
    bool ExtractTo(const std::string& sName, const std::string& sTarget, bool bSync = true);

    FILE* m_pFile;
    BinFileRegion m_SharedRegions[BINFILE_SHARED_SLOTS];
    std::map<std::string, BinFileRegion> m_EntryRegions;
    std::map<std::string, uint32_t> m_EntryCursors;
    std::map<std::string, EntryRecord> m_EntryRecords;
    uint32_t m_uiLength;
    int m_nError;
    std::string m_szPath;
    std::string m_strShareOwner;
    std::string m_sLastEntry;  // the entry created last: the only one that may grow at its end
    std::map<std::string, uint32_t> m_EntryFillEnds;  // end of each entry's 0xFF fill, where one reached past its bytes
};

// The process's container in the engine's temp folder; defined with the other process-wide objects.
extern CBinFile gBinFile;

#endif // BINFILE_H
