/*
 * Writes output either to a disk file or into an entry of the container gBinFile, and opens images
 * from both places as readable sources. The disk output collects its bytes in a temporary file
 * beside the target and renames it in Finish, so the target stays as it was until then; Discard,
 * which the destructor calls too, drops an unfinished one. The container output writes in place
 * and keeps its own position, because the entry's cursor is also moved by reads. A constructor
 * cannot report failure, so a failed open shows in the later calls, which return false. Callers
 * write first and then have to call Finish and look at its result.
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
#include "FileHelpers.h"
#include "ReplacementFile.h"
#include "ShellCommands.h"

// ---- disk file ----

CFileOutput::CFileOutput(const std::string& sPath) : m_pFile(nullptr), m_nOpenErrno(0), m_bFailed(false)
{
    // On each early return below m_pFile stays null and m_nOpenErrno holds the cause.
    m_sPath = sPath;
    // For out/tim.bin the folder is out/ and the temporary is out/.tim.bin.XXXXXX. It lies in the
    // target's folder because rename works only within one file system.
    const size_t slash = sPath.find_last_of('/');
    const std::string sFolder = slash == std::string::npos ? std::string() : sPath.substr(0, slash + 1);
    const std::string sName = slash == std::string::npos ? sPath : sPath.substr(slash + 1);
    // An empty name means the path is empty or ends in a slash, so there is no file to write.
    if (sName.empty())
    {
        m_nOpenErrno = EISDIR;
        return;
    }
    std::string sTemplate = sFolder + "." + sName + ".XXXXXX";
    if (sTemplate.size() > MAX_PATH_TEXT)
    {
        m_nOpenErrno = ENAMETOOLONG;
        return;
    }
    // mkstemp replaces the X characters in place, so it needs a writable buffer that ends in a
    // null byte.
    std::vector<char> buffer(sTemplate.begin(), sTemplate.end());
    buffer.push_back('\0');
    const int fd = mkstemp(buffer.data());
    if (fd < 0)
    {
        m_nOpenErrno = errno;
        return;
    }
    // mkstemp makes the file owner-only; the finished file follows the umask like any other output.
    const mode_t mask = umask(0);
    // The umask can be read only by setting it, so the old value goes back at once. With a umask
    // of 022 the file gets mode 0644.
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0)
    {
        // Keeping owner-only permissions is safe; nothing to undo.
    }
    // The + mode lets Read use the same stream. From here on fclose also closes fd.
    m_pFile = fdopen(fd, "w+b");
    if (m_pFile == nullptr)
    {
        // errno is saved before close and unlink can change it. The file is removed here because
        // m_sTempPath is still empty and Discard would not find it.
        m_nOpenErrno = errno;
        close(fd);
        unlink(buffer.data());
        return;
    }
    m_sTempPath = buffer.data();
    m_nTempSlot = CReplacementFile::RecordTemporary(m_sTempPath);
}

CFileOutput::~CFileOutput()
{
    Discard();
}

bool CFileOutput::Write(const void* data, size_t length)
{
    // A failed write is final: later writes are refused and Finish discards the file, so output
    // with a gap never reaches the target.
    if (m_pFile == nullptr || m_bFailed)
        return false;
    if (length != 0 && std::fwrite(data, 1, length, m_pFile) != length)
    {
        m_bFailed = true;
        return false;
    }
    return true;
}

bool CFileOutput::Seek(uint64_t offset)
{
    return m_pFile != nullptr && fseeko(m_pFile, static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool CFileOutput::SeekEnd()
{
    return m_pFile != nullptr && fseeko(m_pFile, 0, SEEK_END) == 0;
}

uint64_t CFileOutput::Size()
{
    // fstat does not see bytes still in the stream's buffer, hence the flush. A failure also reads
    // as 0.
    if (m_pFile == nullptr || std::fflush(m_pFile) != 0)
        return 0;
    struct stat st {};
    if (fstat(fileno(m_pFile), &st) != 0)
        return 0;
    return static_cast<uint64_t>(st.st_size);
}

bool CFileOutput::Read(uint64_t offset, void* data, size_t length)
{
    if (m_pFile == nullptr)
        return false;
    // The position is put back after the read, so that looking at earlier bytes does not move the
    // place of the next Write.
    const off_t position = ftello(m_pFile);
    if (position < 0 || fseeko(m_pFile, static_cast<off_t>(offset), SEEK_SET) != 0)
        return false;
    const bool ok = std::fread(data, 1, length, m_pFile) == length;
    // A seek is due between a read and the next write anyway.
    if (fseeko(m_pFile, position, SEEK_SET) != 0)
        return false;
    return ok;
}

bool CFileOutput::Finish()
{
    if (m_pFile == nullptr)
        return false;
    // A full disk may show only when the buffer is flushed or the file closed, so both results are
    // checked before the rename.
    bool ok = !m_bFailed && std::fflush(m_pFile) == 0 && !std::ferror(m_pFile);
    if (std::fclose(m_pFile) != 0)
        ok = false;
    m_pFile = nullptr;
    if (ok && std::rename(m_sTempPath.c_str(), m_sPath.c_str()) != 0)
    {
        PrintError("Write file %s failed: %s\n", m_sPath.c_str(), std::strerror(errno));
        ok = false;
    }
    else if (!ok)
    {
        PrintError("Write file %s failed.\n", m_sPath.c_str());
    }
    if (!ok)
        std::remove(m_sTempPath.c_str());
    // With the path and the stream cleared, the Discard in the destructor finds nothing left to
    // do.
    CReplacementFile::ForgetTemporary(m_nTempSlot);
    m_nTempSlot = -1;
    m_sTempPath.clear();
    return ok;
}

void CFileOutput::Discard()
{
    // Covers an output that never opened, one still open and one already finished, so it can be
    // called more than once.
    if (m_pFile != nullptr)
    {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    if (!m_sTempPath.empty())
    {
        CReplacementFile::ForgetTemporary(m_nTempSlot);
        m_nTempSlot = -1;
        std::remove(m_sTempPath.c_str());
        m_sTempPath.clear();
    }
}

// ---- container entry ----

CBinFileEntryOutput::CBinFileEntryOutput(const std::string& sEntryName, uint32_t fillBytes)
    : m_bOpen(false), m_ullPosition(0), m_ullWritten(0)
{
    // Each early return leaves m_bOpen false, which makes the later calls fail.
    m_sPath = sEntryName;
    const char* pszName = sEntryName.c_str();
    if (!gBinFile.EntryExists(pszName))
    {
        if (gBinFile.WriteEntry(nullptr, 0, 0, pszName) != 1)
            return;
    }
    if (gBinFile.Open("rb+") != 1)
        return;
    // The fill comes before the seek to 0, so that the writes start at the entry's beginning and
    // go over the filled bytes.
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
    // The cursor is set before each write, since a source reading the same entry may have moved
    // it.
    if (m_ullPosition > 0xFFFFFFFFull || gBinFile.SeekEntry(pszName, static_cast<long>(m_ullPosition), SEEK_SET) != 0)
        return false;
    if (gBinFile.WriteEntry(data, 1, length, pszName) != 1)
        return false;
    m_ullPosition += length;
    // Keeps the furthest position reached: after 1000 bytes, going back to 0 and writing 16 leaves
    // it at 1000.
    m_ullWritten = std::max(m_ullWritten, m_ullPosition);
    return true;
}

bool CBinFileEntryOutput::Seek(uint64_t offset)
{
    if (!m_bOpen)
        return false;
    // Only notes the position; the entry's cursor follows at the next Write.
    m_ullPosition = offset;
    return true;
}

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

bool CBinFileEntryOutput::Finish()
{
    if (!m_bOpen)
        return false;
    // Cleared before the size check, so nothing more can be written even if that check fails.
    m_bOpen = false;
    // The container cannot shorten an entry: one that held more before this output would keep a stale tail.
    const uint64_t size = gBinFile.GetEntrySize(m_sPath.c_str());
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
    // Fewer bytes at the end of the file are normal; a short read counts as failed only if the
    // stream reports an error.
    const size_t got = std::fread(data, 1, length, m_pFile);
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
// Owns the stream and closes it. Copying is barred because two copies would close it twice.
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
        // At position 90 of a 100-byte entry, a request for 32 bytes expects 10.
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
    if (fstat(fileno(pFile), &st) != 0 || !S_ISREG(st.st_mode))
    {
        // fclose may change errno, so it is saved. Opening a folder for reading can succeed, which
        // is why the file type is looked at here and EISDIR set for the caller.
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
    // Reading continues from the entry's cursor, wherever earlier use left it, so it is set to the
    // start.
    if (!source->Rewind())
        return nullptr;
    return source;
}
