/*
 * Passes appended bytes on to a container entry, a header writer output, a replacement file or a
 * stdio stream. The base CopyFrom reads pieces with pread and hands them to the virtual Write,
 * while the container and replacement file sinks override it and pass the descriptor on. A failure
 * comes back as false, with its errno value kept in m_nError or asked from the target.
 */
#include "FbfDataSink.h"

#include <cerrno>
#include <unistd.h>

#include <algorithm>

#include "BinFile.h"
#include "FBF_Format.h"
#include "ReplacementFile.h"
#include "TimOutput.h"

CBinFileEntrySink::CBinFileEntrySink(CBinFile& container, std::string strEntry, int nSlot)
    : m_Container(container), m_strEntry(std::move(strEntry)), m_nSlot(nSlot)
{
}

bool CBinFileEntrySink::Write(const void* pData, size_t n)
{
    if (n == 0)
        return true;
    if (m_nSlot < 0)
        return m_Container.WriteEntry(pData, 1, n, m_strEntry.c_str()) == 1;
    return m_Container.CopyEntry(pData, 1, n, m_strEntry.c_str(), m_nSlot) == 1;
}

bool CFbfDataSink::CopyFrom(int fdIn, uint64_t ullFrom, uint64_t ullSize, std::vector<uint8_t>& work)
{
    // At least one byte, so work is not left empty; a larger buffer from an earlier call is used
    // whole.
    const size_t nPiece = static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(ullSize, 1), FBF_CHECKSUM_CHUNK));
    if (work.size() < nPiece)
        work.resize(nPiece);
    for (uint64_t left = ullSize; left > 0;)
    {
        const size_t nWant = static_cast<size_t>(std::min<uint64_t>(left, work.size()));
        // A short read is no error: if 60 of 100 bytes arrive, the next pread starts at ullFrom +
        // 60.
        const ssize_t n = pread(fdIn, work.data(), nWant, static_cast<off_t>(ullFrom + (ullSize - left)));
        if (n <= 0)
        {
            // pread returns 0 at the end of the file without setting errno, so ENODATA stands for
            // it.
            m_nError = n < 0 ? errno : ENODATA;
            return false;
        }
        if (!Write(work.data(), static_cast<size_t>(n)))
            return false;
        left -= static_cast<uint64_t>(n);
    }
    return true;
}

bool CBinFileEntrySink::CopyFrom(int fdIn, uint64_t ullFrom, uint64_t ullSize, std::vector<uint8_t>&)
{
    return ullSize == 0 || m_Container.CopyFileIntoEntry(fdIn, ullFrom, ullSize, m_strEntry.c_str(), m_nSlot) == 1;
}

int CBinFileEntrySink::ErrorNumber() const { return m_Container.ErrorNumber(); }

std::string CBinFileEntrySink::FileName() const { return m_Container.GetPath(); }

bool CStreamSink::Write(const void* pData, size_t n)
{
    if (n == 0 || (m_pFile != nullptr && std::fwrite(pData, 1, n, m_pFile) == n))
        return true;
    m_nError = errno;
    return false;
}

bool COutputSink::Write(const void* pData, size_t n) { return n == 0 || m_Output.Write(pData, n); }

int COutputSink::ErrorNumber() const { return m_Output.ErrorNumber(); }

std::string COutputSink::FileName() const { return m_Output.FailedFile(); }

bool CReplacementFileSink::Write(const void* pData, size_t n)
{
    if (n == 0 || m_File.Write(pData, n))
        return true;
    m_nError = m_File.ErrorNumber();
    return false;
}

bool CReplacementFileSink::CopyFrom(int fdIn, uint64_t ullFrom, uint64_t ullSize, std::vector<uint8_t>&)
{
    if (m_File.CopyFrom(fdIn, ullFrom, ullSize))
        return true;
    m_nError = m_File.ErrorNumber();
    return false;
}

std::string CReplacementFileSink::FileName() const { return m_File.Target(); }
