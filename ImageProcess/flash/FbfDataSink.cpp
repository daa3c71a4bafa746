/*
 * Puts a container entry, a C stream and an output object behind the same Write call; an empty
 * write succeeds without reaching the target.
 */
#include "FbfDataSink.h"

#include "BinFile.h"
#include "TimOutput.h"

CBinFileEntrySink::CBinFileEntrySink(CBinFile& container, std::string strEntry, int nSlot)
    : m_Container(container), m_strEntry(std::move(strEntry)), m_nSlot(nSlot)
{
}

bool CBinFileEntrySink::Write(const void* pData, size_t n)
{
    if (n == 0)
        return true;
    // A negative slot selects WriteEntry, otherwise CopyEntry gets the slot; either must return 1.
    if (m_nSlot < 0)
        return m_Container.WriteEntry(pData, 1, n, m_strEntry.c_str()) == 1;
    return m_Container.CopyEntry(pData, 1, n, m_strEntry.c_str(), m_nSlot) == 1;
}

bool CStreamSink::Write(const void* pData, size_t n)
{
    return n == 0 || (m_pFile != nullptr && std::fwrite(pData, 1, n, m_pFile) == n);
}

bool COutputSink::Write(const void* pData, size_t n) { return n == 0 || m_Output.Write(pData, n); }
