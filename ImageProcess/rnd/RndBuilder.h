#ifndef RND_BUILDER_H
#define RND_BUILDER_H

// Writes a reliable-data (RND) file from single files or from every file below a folder. The file is
// complete or absent: CreateRnd writes a temporary beside the target, FinishRnd renames it into place,
// and any failure in between (or a builder destroyed or Reset before FinishRnd) leaves the target as it
// was and no temporary.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CReplacementFile;

class CRndBuilder
{
public:
    // Allocates the 2 MiB work buffer and runs Reset.
    CRndBuilder();
    // Frees the buffer; an unfinished file is dropped.
    virtual ~CRndBuilder();
    CRndBuilder(const CRndBuilder&) = delete;
    CRndBuilder& operator=(const CRndBuilder&) = delete;

    // Drops an unfinished file, fills the first 0x20000 buffer bytes with 0xFF, clears the counters and
    // puts the 20 header bytes at the buffer's start.
    void Reset();

    // Prints "CreateRnd for file %s\n"; starts the file at pszPath (shorter than 1024 bytes) with its
    // header. False for a null or too long path or a temporary that cannot be made.
    bool CreateRnd(const char* pszPath);

    // Appends the file at sFilePath as one entry of nType named sEntryName ("/" stored as "\"); the
    // third argument is not read. IMEI entries store a 256-byte file as 257 bytes; MEP entries take only
    // the five MEP sizes. Throws CZUVQEXexception for a missing input file ("open file %s is not
    // exist\n") or a MEP file of another size. False after a message for a name of 116 bytes or more,
    // an entry longer than 0xFFFFFC bytes, a short read or a failed write; after a false result
    // FinishRnd fails too.
    bool AddEntry(uint32_t nType, const std::string& sFilePath, const std::string& sUnused, std::string sEntryName);

    // Ends the file: 0xFF to a multiple of 4, the end marker, the checksum at offset 4, and unless
    // bWebdata the 0xFF fill up to 0x20000 bytes; then renames it into place. False after a message
    // (no file started, an earlier failed AddEntry, "RND file length is larger than %dk.\n" with 128,
    // a failed write); the target is then left as it was.
    bool FinishRnd(bool bWebdata);

    // Bytes the unfinished file holds so far.
    uint64_t FileSize() const { return m_ullFileSize; }

private:
    bool WriteOut(const void* pData, size_t nSize);
    bool WriteFill(size_t nSize);

    std::unique_ptr<uint8_t[]> m_pBuffer;  // 0x200000 bytes
    uint8_t m_Header[20];
    std::string m_sRndPath;
    std::unique_ptr<CReplacementFile> m_pRndFile;
    uint32_t m_nEntryCount;
    uint64_t m_ullFileSize;
    bool m_bFailed;
};

// Adds every file below sFolder (sub-folders too, names in byte order, no symbolic link to a folder
// walked) with nType, each named by its path below sRoot. Prints "Cannot open directory:%s\n" for a
// folder that cannot be opened; false then, and when any sub-folder or AddEntry fails.
bool AddFolderFiles(CRndBuilder& builder, const std::string& sFolder, uint32_t nType, const std::string& sRoot);

#endif  // RND_BUILDER_H
