/*
 * Moves TIM bytes to and from two kinds of storage: a stdio disk file and an entry of the shared
 * gBinFile container. The disk output records a failed write and refuses later ones, and Finish
 * then either commits the temporary file or abandons it. The entry output keeps its own position
 * and highest written offset, since the container's cursor can be moved by other users, and Finish
 * compares that offset with the entry's real size. The sources at the end read images sequentially
 * and tell a normal end of data from a failed read, so callers check Failed after a short count.
 */
#include "TimOutput.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "BinFile.h"
#include "ProgramOutput.h"
#include "ReplacementFile.h"

// ---- disk file ----

CFileOutput::CFileOutput(const std::string& sPath) : m_File(sPath), m_nOpenErrno(0), m_nError(0), m_bFailed(false)
{
    m_sPath = sPath;
    m_File.ReportFailures(false);
    if (!m_File.Create())
        m_nOpenErrno = m_File.ErrorNumber();
}

// Runs after a successful Finish too, so Abandon has to leave a committed file alone.
CFileOutput::~CFileOutput()
{
    Discard();
}

// The first failed write sets m_bFailed for good: later writes are refused and Finish abandons the
// file, because a gap in the middle could not be seen from its length.
bool CFileOutput::Write(const void* data, size_t length)
{
    if (!IsOpen() || m_bFailed)
        return false;
    if (!m_File.Write(data, length))
    {
        // A short write may leave errno at 0, which ErrorNumber would take as no error; EIO stands
        // in for it.
        m_nError = errno != 0 ? errno : EIO;
        m_bFailed = true;
        return false;
    }
    return true;
}

bool CFileOutput::Seek(uint64_t offset)
{
    if (!IsOpen())
        return false;
    if (fseeko(m_File.Stream(), static_cast<off_t>(offset), SEEK_SET) == 0)
        return true;
    m_nError = errno;
    return false;
}

bool CFileOutput::SeekEnd()
{
    if (!IsOpen())
        return false;
    if (fseeko(m_File.Stream(), 0, SEEK_END) == 0)
        return true;
    m_nError = errno;
    return false;
}

// Returns 0 on failure as well as for an empty file. A failure also sets m_bFailed, so Finish will
// not commit a file laid out from a wrong size.
uint64_t CFileOutput::Size()
{
    FILE* pFile = m_File.Stream();
    if (pFile == nullptr)
        return 0;
    struct stat st {};
    // fstat counts just what the kernel has received. Without the flush, 56 header bytes still in
    // the stdio buffer would give a size of 0.
    if (std::fflush(pFile) != 0 || fstat(fileno(pFile), &st) != 0)
    {
        m_nError = errno != 0 ? errno : EIO;
        m_bFailed = true;
        return 0;
    }
    return static_cast<uint64_t>(st.st_size);
}

// Borrows the write stream: notes the position, reads at offset, then goes back. A short read
// leaves m_bFailed alone, so the output can still be written and finished.
bool CFileOutput::Read(uint64_t offset, void* data, size_t length)
{
    FILE* pFile = m_File.Stream();
    if (pFile == nullptr)
        return false;
    const off_t position = ftello(pFile);
    // This seek is needed even when offset equals the current position, because C demands a seek
    // or flush between a write and a read on one stream.
    if (position < 0 || fseeko(pFile, static_cast<off_t>(offset), SEEK_SET) != 0)
    {
        m_nError = errno;
        return false;
    }
    const bool ok = std::fread(data, 1, length, pFile) == length;
    // Reaching the end sets no errno, so ENODATA marks a read that asked for more than the file
    // holds.
    if (!ok)
        m_nError = std::ferror(pFile) ? errno : ENODATA;
    // A seek is due between a read and the next write anyway.
    if (fseeko(pFile, position, SEEK_SET) != 0)
    {
        m_nError = errno;
        return false;
    }
    return ok;
}

bool CFileOutput::Finish()
{
    if (!IsOpen())
        return false;
    // After a failed write Close is skipped and Abandon deals with the stream. Close comes before
    // Commit because buffered bytes can still fail to reach the disk at that point.
    if (m_bFailed || !m_File.Close())
    {
        // Taken before Abandon and the printing, whose own calls could replace the number.
        const int nError = ErrorNumber();
        m_File.Abandon();
        PrintError("Write file %s failed.\n", Shown().c_str());
        PrintFileCause(Shown(), nError);
        return false;
    }
    if (!m_File.Commit())
    {
        PrintError("Write file %s failed: %s\n", Shown().c_str(), std::strerror(m_File.ErrorNumber()));
        return false;
    }
    return true;
}

void CFileOutput::Discard()
{
    m_File.Abandon();
}

// ---- container entry ----

CBinFileEntryOutput::CBinFileEntryOutput(const std::string& sEntryName, uint32_t fillBytes)
    : m_bOpen(false), m_ullPosition(0), m_ullWritten(0)
{
    // Each early return below leaves m_bOpen false, and the other methods then refuse to work; the
    // caller learns of it through IsOpen.
    m_sPath = sEntryName;
    const char* pszName = sEntryName.c_str();
    if (!gBinFile.EntryExists(pszName))
    {
        // A write of no bytes creates the empty entry, which the seek and fill below need.
        if (gBinFile.WriteEntry(nullptr, 0, 0, pszName) != 1)
            return;
    }
    if (gBinFile.Open("rb+") != 1)
        return;
    // The fill does not raise m_ullWritten, so Size still starts at 0 and filler is not taken for
    // output.
    if (fillBytes != 0 && gBinFile.FillEntry(pszName, fillBytes) != 1)
        return;
    if (gBinFile.SeekEntry(pszName, 0, SEEK_SET) != 0)
        return;
    m_bOpen = true;
}

bool CBinFileEntryOutput::Write(const void* data, size_t length)
{
    if (!m_bOpen)
        return false;
    const char* pszName = m_sPath.c_str();
    // Seeks before each write because other users of gBinFile may have moved the cursor. A start
    // position beyond 32 bits is refused.
    if (m_ullPosition > 0xFFFFFFFFull || gBinFile.SeekEntry(pszName, static_cast<long>(m_ullPosition), SEEK_SET) != 0)
        return false;
    if (gBinFile.WriteEntry(data, 1, length, pszName) != 1)
        return false;
    m_ullPosition += length;
    // Rewriting earlier bytes must not shrink the output: after 100 bytes, Seek(20) and a write of
    // 8, the position is 28 and m_ullWritten stays 100.
    m_ullWritten = std::max(m_ullWritten, m_ullPosition);
    return true;
}

// Stores the position without touching the container; the next Write does the real seek and
// reports its failure.
bool CBinFileEntryOutput::Seek(uint64_t offset)
{
    if (!m_bOpen)
        return false;
    m_ullPosition = offset;
    return true;
}

// Goes to the end of this output's bytes, not of the entry: with 400 old bytes and 100 written
// now, the next write lands at 100.
bool CBinFileEntryOutput::SeekEnd()
{
    if (!m_bOpen)
        return false;
    m_ullPosition = Size();
    return true;
}

uint64_t CBinFileEntryOutput::Size()
{
    // The new content: an entry written again from its start still counts its old bytes until they
    // are overwritten, and those are not part of this output.
    return m_ullWritten;
}

bool CBinFileEntryOutput::Read(uint64_t offset, void* data, size_t length)
{
    // Bounded by the bytes written here, so old content further on in the entry cannot be read as
    // new.
    if (!m_bOpen || offset + length > Size())
        return false;
    const char* pszName = m_sPath.c_str();
    if (gBinFile.SeekEntry(pszName, static_cast<long>(offset), SEEK_SET) != 0)
        return false;
    const bool ok = length == 0 || gBinFile.ReadEntry(data, 1, length, pszName) == length;
    if (gBinFile.SeekEntry(pszName, static_cast<long>(m_ullPosition), SEEK_SET) != 0)
        return false;
    return ok;
}

int CBinFileEntryOutput::ErrorNumber() const
{
    return gBinFile.ErrorNumber();
}

std::string CBinFileEntryOutput::FailedFile() const
{
    return gBinFile.GetPath();
}

bool CBinFileEntryOutput::Finish()
{
    if (!m_bOpen)
        return false;
    // Cleared before the check, so a second Finish or a later Write fails whatever the outcome
    // here.
    m_bOpen = false;
    // The container cannot shorten an entry: one that held more before this output would keep a stale tail.
    const uint64_t size = gBinFile.GetEntrySize(m_sPath.c_str());
    // With 500 old bytes, writing 400 fails and writing 500 or more passes. On failure the new
    // bytes stay in the container.
    if (size > m_ullWritten)
    {
        PrintError("Error: entry %s of %s holds %llu bytes from before, more than the %llu bytes written now\n",
                   m_sPath.c_str(), gBinFile.GetPath().c_str(), static_cast<unsigned long long>(size),
                   static_cast<unsigned long long>(m_ullWritten));
        return false;
    }
    return true;
}

// ---- image sources ----

size_t CStreamSource::Read(void* data, size_t length)
{
    const size_t got = std::fread(data, 1, length, m_pFile);
    // A short count alone is the normal end of the file; ferror separates it from a read error.
    // Rewind does not reset m_bFailed.
    if (got < length && std::ferror(m_pFile))
        m_bFailed = true;
    return got;
}

bool CStreamSource::Rewind()
{
    return fseeko(m_pFile, 0, SEEK_SET) == 0;
}

namespace
{
// Owns the stream and closes it, hence no copies: two would close the same FILE twice. The size is
// the one found at opening and does not follow later growth.
class CFileSource : public CStreamSource
{
public:
    CFileSource(FILE* pFile, uint64_t size) : CStreamSource(pFile), m_ullSize(size) {}
    ~CFileSource() override { std::fclose(m_pFile); }
    CFileSource(const CFileSource&) = delete;
    CFileSource& operator=(const CFileSource&) = delete;

    uint64_t Size() const override { return m_ullSize; }

private:
    uint64_t m_ullSize;
};

// Reads through the container's cursor without seeking first, so nothing else may move it between
// Rewind and the last Read. m_uiPos follows it to work out how many bytes are still due.
class CEntrySource : public CImageSource
{
public:
    explicit CEntrySource(const std::string& sName) : m_sName(sName), m_uiPos(0), m_bFailed(false) {}
    // Reading moved the entry's cursor; leave it at the entry's end, where writes continue.
    ~CEntrySource() override { gBinFile.SeekEntry(m_sName.c_str(), 0, SEEK_END); }

    uint64_t Size() const override { return gBinFile.GetEntrySize(m_sName.c_str()); }
    size_t Read(void* data, size_t length) override
    {
        if (length == 0)
            return 0;
        // Reads stop at the entry's end; a shorter read before it is a failed read, not padding.
        const uint64_t size = Size();
        // In a 100-byte entry at position 96, a request for 16 expects 4: getting 4 is the end,
        // getting 2 is a failure. The comparison also keeps size - m_uiPos from wrapping below
        // zero.
        const uint64_t expected = m_uiPos < size ? std::min<uint64_t>(length, size - m_uiPos) : 0;
        const size_t got = gBinFile.ReadEntry(data, 1, length, m_sName.c_str());
        if (got < expected)
            m_bFailed = true;
        m_uiPos += got;
        return got;
    }
    bool Rewind() override
    {
        m_uiPos = 0;
        return gBinFile.SeekEntry(m_sName.c_str(), 0, SEEK_SET) == 0;
    }
    bool Failed() const override { return m_bFailed; }

private:
    std::string m_sName;
    uint64_t m_uiPos;
    bool m_bFailed;
};
}  // namespace

std::unique_ptr<CImageSource> OpenFileSource(const std::string& sPath)
{
    FILE* pFile = std::fopen(sPath.c_str(), "rb");
    if (pFile == nullptr)
        return nullptr;
    struct stat st {};
    // On Linux fopen can open a folder for reading, so the type is tested here. st starts zeroed,
    // so a failed fstat does not look like a folder.
    if (fstat(fileno(pFile), &st) != 0 || !S_ISREG(st.st_mode))
    {
        // Saved because fclose may change errno, which the caller reads after a null return.
        const int saved = errno;
        const bool folder = S_ISDIR(st.st_mode);
        std::fclose(pFile);
        errno = folder ? EISDIR : saved;
        return nullptr;
    }
    return std::unique_ptr<CImageSource>(new CFileSource(pFile, static_cast<uint64_t>(st.st_size)));
}

std::unique_ptr<CImageSource> OpenEntrySource(const std::string& sEntryName)
{
    const char* pszName = sEntryName.c_str();
    if (!gBinFile.EntryExists(pszName))
        return nullptr;
    if (!gBinFile.IsOpen() && gBinFile.Open("rb+") != 1)
        return nullptr;
    std::unique_ptr<CImageSource> source(new CEntrySource(sEntryName));
    if (!source->Rewind())
        return nullptr;
    return source;
}
