#ifndef RND_BUILDER_H
#define RND_BUILDER_H

// Writes a reliable-data (RND) file from single files or from every file below a folder. The file is
// complete or absent: CreateRnd writes a temporary beside the target, FinishRnd renames it into place,
// and any failure in between (or a builder destroyed or Reset before FinishRnd) leaves the target as it
// was and no temporary.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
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
    // a name an earlier entry of this file already has (naming both files), an input that is not a
    // regular file (never opened for reading, so a FIFO cannot block), the RND file itself or its
    // temporary, an entry longer than 0xFFFFFC bytes, a short read or a failed write; after a false
    // result FinishRnd fails too.
    bool AddEntry(uint32_t nType, const std::string& sFilePath, const std::string& sUnused, std::string sEntryName);

    // Ends the file: 0xFF to a multiple of 4, the end marker, the checksum at offset 4, and unless
    // bWebdata the 0xFF fill up to 0x20000 bytes; then renames it into place. False after a message
    // (no file started, an earlier failed AddEntry, "RND file length is larger than %dk.\n" with 128,
    // a failed write); the target is then left as it was.
    bool FinishRnd(bool bWebdata);

    // Bytes the unfinished file holds so far.
    uint64_t FileSize() const { return m_ullFileSize; }
    // Why writing the RND file failed, as "<path>: <strerror>"; empty when no write of it failed.
    std::string WriteFailure() const;

    // True when the file (device and inode) is the started file's temporary or the target it replaces,
    // which are never entries.
    bool IsOwnFile(dev_t nDevice, ino_t nInode) const;

private:
    bool WriteOut(const void* pData, size_t nSize);
    bool WriteFill(size_t nSize);

    std::unique_ptr<uint8_t[]> m_pBuffer;  // 0x200000 bytes
    uint8_t m_Header[20];
    std::string m_sRndPath;
    std::unique_ptr<CReplacementFile> m_pRndFile;
    std::map<std::string, std::string> m_EntrySources;  // stored entry name -> the file it came from
    struct FileId
    {
        bool bSet;
        dev_t nDevice;
        ino_t nInode;
    };
    FileId m_TempId;
    FileId m_ClaimId;
    FileId m_TargetId;
    uint32_t m_nEntryCount;
    uint64_t m_ullFileSize;
    int m_nWriteError;  // errno of the RND file's failed write; 0 when none failed
    bool m_bFailed;
};

// Adds every regular file below sFolder (sub-folders too, names in byte order) with nType, each named
// by its path below sRoot. A symbolic link (to a folder or a file) is skipped with a message, so only
// what is in the folder is packed, and so are the builder's own temporary and target, and the folders
// and files the active run plan owns (the engine's temporary root, its claim). Prints "Cannot
// open directory:%s\n" for a folder that cannot be opened; false then, after a message for anything
// that is neither a file, a folder nor a link (a FIFO, a device, a socket), and when any sub-folder or
// AddEntry fails (a failed write into the RND file: "File <path> failed for:\nWriting its entry into the
// RND file failed: <rnd path>: <cause>\n").
bool AddFolderFiles(CRndBuilder& builder, const std::string& sFolder, uint32_t nType, const std::string& sRoot);

#endif  // RND_BUILDER_H
