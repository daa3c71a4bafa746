#include "RndParser.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "FileHelpers.h"
#include "LittleEndianWords.h"
#include "ReplacementFile.h"
#include "ShellCommands.h"

namespace
{
bool CopyRange(RndFormat::CRndSource& source, uint64_t nOffset, uint64_t nSize, std::vector<uint8_t>& buffer,
               CReplacementFile& out)
{
    while (nSize > 0)
    {
        const size_t n = nSize < buffer.size() ? static_cast<size_t>(nSize) : buffer.size();
        if (!source.ReadAt(nOffset, buffer.data(), n) || !out.Write(buffer.data(), n))
            return false;
        nOffset += n;
        nSize -= n;
    }
    return true;
}
}  // namespace

CRndParser::CRndParser() : m_pFile(nullptr) {}

CRndParser::~CRndParser()
{
    if (m_pFile != nullptr)
        std::fclose(m_pFile);
}

bool CRndParser::OpenReliableDataFile(const std::string& sRndPath, const std::string& sOutputFolder)
{
    if (m_pFile != nullptr)
    {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    m_sRndPath = sRndPath;
    m_sOutputFolder = sOutputFolder;
    if (!FileExists(sOutputFolder) && CreateFolder(sOutputFolder) != 1)
    {
        PrintError("Create folder %s failed\n", sOutputFolder.c_str());
        return false;
    }
    m_pFile = std::fopen(sRndPath.c_str(), "rb");
    struct stat st;
    if (m_pFile == nullptr || fstat(fileno(m_pFile), &st) != 0 || !S_ISREG(st.st_mode))
    {
        PrintLog("Open Reliable Data File Failed!");
        return false;
    }
    const uint64_t nSize = static_cast<uint64_t>(st.st_size);
    if (nSize <= g_nRndSizeLimit)
        return true;
    uint8_t type[4];
    RndFormat::CRndStreamSource source(m_pFile);
    if (source.ReadAt(RndFormat::HEADER_SIZE + RndFormat::ENT_TYPE, type, sizeof type) &&
        LittleEndian::GetWord(type) == RndFormat::TYPE_WEBDATA)
    {
        PrintLog("RebiableDada is Webdata.bin file.");
        return true;
    }
    PrintLog("Images length amount:0x%" PRIx64 " bytes exceeds 0x20000 bytes limit!", nSize);
    return false;
}

bool CRndParser::CreateEntryFiles(std::vector<RndEntryInfo>& vEntries)
{
    if (m_pFile == nullptr)
    {
        PrintError("No reliable data file is open.\n");
        return false;
    }
    RndFormat::CRndStreamSource source(m_pFile);
    RndFormat::Layout layout;
    std::string sFault;
    if (!RndFormat::CheckRndImage(source, layout, sFault))
    {
        PrintError("Damaged reliable data file %s: %s; nothing is written.\n", m_sRndPath.c_str(), sFault.c_str());
        return false;
    }
    m_vMadeFiles.clear();
    m_vMadeFolders.clear();
    std::vector<RndEntryInfo> vMade;
    const bool bWritten = WriteEntries(source, layout, vMade);
    if (!bWritten)
        RemoveMade();
    else
        vEntries.insert(vEntries.end(), vMade.begin(), vMade.end());
    m_vMadeFiles.clear();
    m_vMadeFolders.clear();
    return bWritten;
}

bool CRndParser::EnterFolder(const std::string& sFolder)
{
    struct stat st;
    if (lstat(sFolder.c_str(), &st) == 0)
    {
        if (S_ISDIR(st.st_mode))
            return true;
        PrintError("%s is not a folder (a symbolic link is not followed).\n", sFolder.c_str());
        return false;
    }
    if (!CheckPathLength(sFolder) || mkdir(sFolder.c_str(), 0777) != 0)
    {
        PrintError("Create folder %s failed\n", sFolder.c_str());
        return false;
    }
    m_vMadeFolders.push_back(sFolder);
    return true;
}

bool CRndParser::WriteEntries(RndFormat::CRndSource& source, const RndFormat::Layout& layout,
                              std::vector<RndEntryInfo>& vMade)
{
    std::vector<uint8_t> buffer(g_nRndSizeLimit);
    for (const RndFormat::EntryLayout& entry : layout.entries)
    {
        std::string sFolder = m_sOutputFolder;
        size_t nStart = 0;
        for (size_t nSlash; (nSlash = entry.sName.find('/', nStart)) != std::string::npos; nStart = nSlash + 1)
        {
            sFolder += "/" + entry.sName.substr(nStart, nSlash - nStart);
            if (!EnterFolder(sFolder))
                return false;
        }
        const std::string sPath = sFolder + "/" + entry.sName.substr(nStart);
        struct stat st;
        const bool bExisted = lstat(sPath.c_str(), &st) == 0;
        CReplacementFile out(sPath);
        if (!out.Create())
        {
            PrintLog("Create File: \"%s\"Failed!", sPath.c_str());
            return false;
        }
        uint64_t nWritten = entry.nDataLength;
        bool bCopied;
        if (entry.nType == RndFormat::TYPE_MEP)
        {
            // The MEP file is its body and its tail; the 0xFF between them only aligns the tail.
            nWritten = entry.nMepLength;
            const uint32_t nTail = RndFormat::MEP_TAIL_SIZE;
            bCopied = CopyRange(source, entry.nDataOffset, entry.nMepLength - nTail, buffer, out) &&
                      CopyRange(source, entry.nDataOffset + entry.nDataLength - nTail, nTail, buffer, out);
        }
        else
            bCopied = CopyRange(source, entry.nDataOffset, entry.nDataLength, buffer, out);
        if (!bCopied)
        {
            PrintError("Writing %s failed: the reliable data file %s cannot be read.\n", sPath.c_str(),
                       m_sRndPath.c_str());
            return false;
        }
        if (!out.Commit())
        {
            PrintLog("Create File: \"%s\"Failed!", sPath.c_str());
            return false;
        }
        if (!bExisted)
            m_vMadeFiles.push_back(sPath);

        RndEntryInfo info;
        std::memset(&info, 0, sizeof info);
        info.EntryType = entry.nType;
        std::memcpy(info.Name, entry.sName.data(), entry.sName.size());
        info.ExtraWord1 = entry.nExtra1;
        info.ExtraWord2 = entry.nExtra2;
        info.BytesWritten = nWritten;
        vMade.push_back(info);
    }
    return true;
}

void CRndParser::RemoveMade()
{
    for (auto it = m_vMadeFiles.rbegin(); it != m_vMadeFiles.rend(); ++it)
        unlink(it->c_str());
    for (auto it = m_vMadeFolders.rbegin(); it != m_vMadeFolders.rend(); ++it)
        rmdir(it->c_str());
}
