/*
 * Loads the directory of a container file into two maps keyed by entry name, one with each entry's
 * record and one with its read cursor, and serves seeks, reads and extraction by name over a
 * single file handle. Open has to succeed first; after that the handle may be closed and reopened
 * with OpenFile, because the maps outlive it. SelectDkbEntries takes the name list that Open
 * filled, sorts it into sets and reads one device header back through the same reader.
 */
#include "BinFileReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "FBF_Format.h"
#include "FileIdentity.h"
#include "InstanceParams.h"
#include "LittleEndianWords.h"
#include "PathText.h"
#include "ProgramOutput.h"

namespace
{
const uint32_t MAX_STORED_NAME_LENGTH = BINFILE_MAX_NAME_LENGTH + 1;
const uint32_t MIN_DIRECTORY_ENTRY = 4 + 1 + 6 * 4;  // length word, a terminator, the record

using LittleEndian::GetWord;

bool ReadExact(FILE* pFile, void* pBuffer, size_t uiLength)
{
    return std::fread(pBuffer, 1, uiLength, pFile) == uiLength;
}

// Leaves the file position just behind the word on success. ReadDirectory relies on that: after
// the count word it reads the first entry without another seek.
bool ReadWordAt(FILE* pFile, long lOffset, uint32_t& uiValue)
{
    uint8_t bytes[4];
    if (std::fseek(pFile, lOffset, SEEK_SET) != 0 || !ReadExact(pFile, bytes, 4))
        return false;
    uiValue = GetWord(bytes);
    return true;
}

// Every piece of a record must be an ordered range inside the data area.
bool RecordFits(const EntryRecord& r, uint32_t uiDataLength)
{
    if (r.IsPlain())
        return r.w0 <= r.w5 && r.w5 <= uiDataLength;
    return r.w0 <= r.w1 && r.w1 <= uiDataLength && r.w2 <= r.w3 && r.w3 <= uiDataLength &&
           r.w4 <= r.w5 && r.w5 <= uiDataLength;
}

// A name goes to the front of its set when its file name names a header, else to the back.
void AddToSet(FbfSetInfo& set, const std::string& sName)
{
    // The set's list holds pointers to new strings. Since each header goes to the very front,
    // several of them end up in reverse order of arrival.
    if (FileNameOf(sName).find("header") != std::string::npos)
        set.FbfFileList->push_front(new std::string(sName));
    else
        set.FbfFileList->push_back(new std::string(sName));
}
}  // namespace

CBinFileReader::CBinFileReader() : m_pFile(nullptr) {}

CBinFileReader::~CBinFileReader()
{
    CloseFile();
}

void CBinFileReader::Reset()
{
    m_pFile = nullptr;
    m_EntryRecords.clear();
    m_EntryCursors.clear();
}

// The old handle is closed even when the call then fails, so a result of 0 means no file is open.
// Records and cursors stay, so entries can be used again after a reopen.
int CBinFileReader::OpenFile(const char* pszMode)
{
    CloseFile();
    if (pszMode == nullptr || m_szPath.empty())
        return 0;
    m_pFile = std::fopen(m_szPath.c_str(), pszMode);
    if (m_pFile == nullptr)
    {
        PrintError("Open %s failed: %s\n", m_szPath.c_str(), std::strerror(errno));
        return 0;
    }
    return 1;
}

void CBinFileReader::CloseFile()
{
    if (m_pFile != nullptr)
    {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
}

int CBinFileReader::Open(const char* pszPath, std::list<std::string>& names)
{
    // CloseFile has to come before Reset, which would drop the open handle and leak it.
    CloseFile();
    Reset();
    // A refused path must not leave the previous one behind, or OpenFile would open the old
    // container while the maps are empty.
    m_szPath.clear();
    if (pszPath == nullptr || !CheckPathLength(pszPath))
        return 0;
    m_szPath = pszPath;
    if (OpenFile("rb") != 1)
        return 0;
    if (!ReadDirectory(names))
    {
        CloseFile();
        m_EntryRecords.clear();
        m_EntryCursors.clear();
        return 0;
    }
    return 1;
}

// The file is laid out as data, directory, trailer word; the trailer gives the offset of the
// directory, which starts with its entry count. Example: in a file of 137 bytes the trailer is at
// 133; with value 100 the count is at 100 and the entries run from 104 to 133, room for one entry
// of 29 bytes.
bool CBinFileReader::ReadDirectory(std::list<std::string>& names)
{
    const char* pszPath = m_szPath.c_str();
    if (std::fseek(m_pFile, 0, SEEK_END) != 0)
    {
        PrintError("BinFile.bin %s cannot be read.\n", pszPath);
        return false;
    }
    const long lSize = std::ftell(m_pFile);
    // Eight bytes are the count word and the trailer of an empty container. A failed ftell returns
    // -1 and is caught here too; the upper bound keeps offsets within 32 bits.
    if (lSize < 8 || static_cast<uint64_t>(lSize) >= 0x100000000ULL)
    {
        PrintError("BinFile.bin %s is damaged: file size %ld is not that of a container.\n", pszPath, lSize);
        return false;
    }
    const uint32_t uiSize = static_cast<uint32_t>(lSize);
    const uint32_t uiDirectoryEnd = uiSize - 4;  // the trailer word
    uint32_t uiData = 0;
    if (!ReadWordAt(m_pFile, static_cast<long>(uiDirectoryEnd), uiData))
    {
        PrintError("BinFile.bin %s cannot be read.\n", pszPath);
        return false;
    }
    // The size test above makes uiDirectoryEnd at least 4, so the subtraction cannot wrap. The 4
    // bytes kept free are for the count word.
    if (uiData > uiDirectoryEnd - 4)
    {
        PrintError("BinFile.bin %s is damaged: directory offset 0x%X lies past its end.\n", pszPath, uiData);
        return false;
    }
    uint32_t uiCount = 0;
    if (!ReadWordAt(m_pFile, static_cast<long>(uiData), uiCount))
    {
        PrintError("BinFile.bin %s cannot be read.\n", pszPath);
        return false;
    }
    uint32_t uiPos = uiData + 4;
    // Dividing the room left avoids the 32-bit overflow that uiCount times 29 could give, and it
    // bounds the reserve below.
    if (uiCount > (uiDirectoryEnd - uiPos) / MIN_DIRECTORY_ENTRY)
    {
        PrintError("BinFile.bin %s is damaged: %u entries do not fit its directory.\n", pszPath, uiCount);
        return false;
    }

    // Entries are collected here first, so damage found in a later entry leaves the caller's list
    // and both maps as they were.
    std::vector<std::pair<std::string, EntryRecord>> entries;
    entries.reserve(uiCount);
    std::vector<uint8_t> nameBuffer(MAX_STORED_NAME_LENGTH);
    for (uint32_t i = 0; i < uiCount; ++i)
    {
        uint8_t word[4];
        // uiPos follows the file position and never passes uiDirectoryEnd, so the difference
        // cannot wrap and the trailer word is not read as part of an entry.
        if (uiDirectoryEnd - uiPos < 4 || !ReadExact(m_pFile, word, 4))
        {
            PrintError("BinFile.bin %s is damaged: its directory is truncated.\n", pszPath);
            return false;
        }
        uiPos += 4;
        const uint32_t uiLength = GetWord(word);
        if (uiLength < 1 || uiLength > MAX_STORED_NAME_LENGTH)
        {
            PrintError("BinFile.bin %s is damaged: entry name length %u.\n", pszPath, uiLength);
            return false;
        }
        // Room for the name and the 24 bytes of its record is tested together, so the read of the
        // record below needs no such test.
        if (uiDirectoryEnd - uiPos < uiLength + 24 || !ReadExact(m_pFile, nameBuffer.data(), uiLength))
        {
            PrintError("BinFile.bin %s is damaged: its directory is truncated.\n", pszPath);
            return false;
        }
        uiPos += uiLength;
        if (nameBuffer[uiLength - 1] != 0)
        {
            PrintError("BinFile.bin %s is damaged: an entry name is not terminated.\n", pszPath);
            return false;
        }
        // Zero bytes are dropped wherever they stand: the stored bytes a, 0, b, 0 give the name
        // ab, which a C string can look up.
        std::string sName;
        for (uint32_t j = 0; j < uiLength; ++j)
            if (nameBuffer[j] != 0)
                sName.push_back(static_cast<char>(nameBuffer[j]));
        uint8_t words[24];
        if (!ReadExact(m_pFile, words, sizeof(words)))
        {
            PrintError("BinFile.bin %s is damaged: its directory is truncated.\n", pszPath);
            return false;
        }
        uiPos += 24;
        EntryRecord record;
        record.w0 = GetWord(words);
        record.w1 = GetWord(words + 4);
        record.w2 = GetWord(words + 8);
        record.w3 = GetWord(words + 12);
        record.w4 = GetWord(words + 16);
        record.w5 = GetWord(words + 20);
        if (!RecordFits(record, uiData))
        {
            PrintError("BinFile.bin %s is damaged: entry %s lies outside its data.\n", pszPath, sName.c_str());
            return false;
        }
        entries.emplace_back(sName, record);
    }
    // If a name occurs twice, the maps keep the later record while the list gets the name twice.
    // Each cursor starts at w0, an offset in the file, not in the entry.
    for (const auto& entry : entries)
    {
        m_EntryRecords[entry.first] = entry.second;
        m_EntryCursors[entry.first] = entry.second.w0;
        names.push_back(entry.first);
    }
    return true;
}

uint32_t CBinFileReader::ReadEntry(void* pBuffer, size_t uiSize, size_t uiCount, const char* pszName)
{
    if (pszName == nullptr || m_pFile == nullptr)
        return 0;
    auto it = m_EntryRecords.find(pszName);
    if (it == m_EntryRecords.end())
        return 0;
    return ReadContainerEntry(m_pFile, it->second, m_EntryCursors[it->first], pBuffer, uiSize, uiCount);
}

int CBinFileReader::SeekEntry(const char* pszName, long lOffset, int nMode)
{
    if (pszName == nullptr || m_pFile == nullptr)
        return -1;
    auto it = m_EntryRecords.find(pszName);
    if (it == m_EntryRecords.end() || (nMode != SEEK_SET && nMode != SEEK_END))
        return -1;
    // Worked out in 64 bits, so a negative or too large sum is seen instead of wrapping. With w0 =
    // 1000, an offset of 8 from the start gives file offset 1008.
    const int64_t llTarget =
        static_cast<int64_t>(nMode == SEEK_SET ? it->second.w0 : it->second.w5) + lOffset;
    if (llTarget < 0 || llTarget >= 0x100000000LL)
        return -1;
    const int nResult = std::fseek(m_pFile, static_cast<long>(llTarget), SEEK_SET);
    // The cursor moves only after a seek that worked, so a failed one leaves it where it was.
    if (nResult == 0)
        m_EntryCursors[it->first] = static_cast<uint32_t>(llTarget);
    return nResult;
}

bool CBinFileReader::EntryExists(const char* pszName) const
{
    return pszName != nullptr && m_EntryRecords.count(pszName) != 0;
}

uint32_t CBinFileReader::GetEntrySize(const char* pszName) const
{
    if (pszName == nullptr)
        return 0;
    auto it = m_EntryRecords.find(pszName);
    return it != m_EntryRecords.end() ? it->second.Size() : 0;
}

// The pointer leads into the map and holds until the next Open or Reset clears it. No open file is
// needed.
const EntryRecord* CBinFileReader::GetEntryRecord(const char* pszName) const
{
    if (pszName == nullptr)
        return nullptr;
    auto it = m_EntryRecords.find(pszName);
    return it != m_EntryRecords.end() ? &it->second : nullptr;
}

bool CBinFileReader::ExtractEntry(const char* pszName, const char* pszFolder)
{
    if (pszName == nullptr || pszFolder == nullptr || *pszFolder == '\0' || m_pFile == nullptr)
        return false;
    auto it = m_EntryRecords.find(pszName);
    if (it == m_EntryRecords.end())
        return false;
    // Only the base name is used, so a stored name cannot point outside the folder.
    const std::string sName(pszName);
    const size_t uiSlash = sName.find_last_of("/\\");
    const std::string sBase = uiSlash == std::string::npos ? sName : sName.substr(uiSlash + 1);
    if (sBase.empty() || sBase == "." || sBase == "..")
    {
        PrintError("BinFile.bin entry %s has no usable file name.\n", pszName);
        return false;
    }
    if (!IsDirectory(pszFolder))
    {
        PrintError("Folder %s does not exist.\n", pszFolder);
        return false;
    }
    const std::string sTarget = std::string(pszFolder) + "/" + sBase;
    uint32_t& uiCursor = m_EntryCursors[it->first];
    // The copy starts at w0 wherever the entry's cursor stands, and the old position is put back
    // after success and failure alike, so a caller in the middle of reading the entry does not
    // lose its place.
    const uint32_t uiSaved = uiCursor;
    uiCursor = it->second.w0;
    const bool bOk = CopyContainerEntry(m_pFile, it->second, uiCursor, sTarget, sName, m_szPath);
    uiCursor = uiSaved;
    return bOk;
}

// Works in three steps: takes out the two DKB names, sorts the rest into sets, then reads the FBF
// header of the first set. The last step leaves the reader's file closed, so OpenFile is needed
// before entries are read again.
int SelectDkbEntries(CBinFileReader& reader, InstanceParams* pParams, std::list<std::string>& names)
{
    if (pParams == nullptr)
    {
        names.clear();
        return 0;
    }
    if (pParams->FbfSetList == nullptr)
        pParams->FbfSetList = new std::list<FbfSetInfo*>();
    std::list<FbfSetInfo*>& sets = *pParams->FbfSetList;
    EmptyFbfSetList(&sets);

    // Every test reads the file name; the stored names go into the record unchanged.
    std::string sDkbTim;
    std::string sDkbBin;
    for (auto it = names.begin(); it != names.end();)
    {
        const std::string sFile = FileNameOf(*it);
        // The match minds case. If several names match, the last one is kept, but each is taken
        // off the list so that none ends up in an FBF set.
        if (sFile.find("DKB") != std::string::npos && sFile.find("tim") != std::string::npos)
        {
            sDkbTim = *it;
            it = names.erase(it);
        }
        else if (sFile.find("Dkb.bin") != std::string::npos)
        {
            sDkbBin = *it;
            it = names.erase(it);
        }
        else
            ++it;
    }
    // Equal file names in different folders are ordered by the full name, so the result does not
    // depend on the order in the directory.
    names.sort([](const std::string& a, const std::string& b) {
        const std::string sA = FileNameOf(a);
        const std::string sB = FileNameOf(b);
        return sA != sB ? sA < sB : a < b;
    });

    // The first name decides: without 0x in it, all names form one set, even later ones that hold
    // a key.
    if (!names.empty() && FileNameOf(names.front()).find("0x") == std::string::npos)
    {
        FbfSetInfo* pSet = new FbfSetInfo();
        for (const std::string& sName : names)
            AddToSet(*pSet, sName);
        names.clear();
        sets.push_front(pSet);
    }
    else if (!names.empty())
    {
        // Names without a full key after their first "0x" are kept together in one default set
        // (the grouping could never take them).
        FbfSetInfo* pDefault = nullptr;
        // Each pass removes at least one name, since the front name contains its own key, so the
        // loop ends.
        while (!names.empty())
        {
            const std::string sFirst = FileNameOf(names.front());
            const size_t uiKey = sFirst.find("0x");
            if (uiKey == std::string::npos || sFirst.size() - uiKey < 12)
            {
                if (pDefault == nullptr)
                    pDefault = new FbfSetInfo();
                AddToSet(*pDefault, names.front());
                names.pop_front();
                continue;
            }
            // Example: FBF_0x12340x5678.bin has its first 0x at 4, so the key is 0x12340x5678,
            // DDRVendorID gets 0x1234 and FlashInfo gets 0x5678.
            const std::string sKey = sFirst.substr(uiKey, 12);
            FbfSetInfo* pSet = new FbfSetInfo();
            pSet->DDRVendorID = sFirst.substr(uiKey, 6);
            pSet->FlashInfo = sFirst.substr(uiKey + 6, 6);
            for (auto it = names.begin(); it != names.end();)
            {
                if (FileNameOf(*it).find(sKey) != std::string::npos)
                {
                    AddToSet(*pSet, *it);
                    it = names.erase(it);
                }
                else
                    ++it;
            }
            pSet->DDRVendorTypeNum = 1;
            pSet->FlashTypeNum = 1;
            // Each group goes in front of the ones before it, so the last group formed becomes the
            // first set, the one whose header is read below.
            sets.push_front(pSet);
        }
        if (pDefault != nullptr)
            sets.push_back(pDefault);
    }

    ReplaceParamText(pParams->DkbTimPath, sDkbTim.c_str());
    ReplaceParamText(pParams->DkbBinPath, sDkbBin.c_str());

    if (sets.empty())
    {
        PrintError("BinFile.bin %s holds no FBF entry.\n", reader.GetPath().c_str());
        return 0;
    }
    if (reader.OpenFile("rb") != 1)
        return 0;
    // The FBF of the first set is the entry that reads as one (a WTM or TZII header file may sort after
    // it), tried from the last name back; the headers lie in block 0, and 64 KiB holds block 0 of every
    // FBF this system writes.
    FbfHeaders headers;
    std::string sProblem;
    const std::list<std::string*>& first = *sets.front()->FbfFileList;
    bool bOk = false;
    for (auto it = first.rbegin(); it != first.rend() && !bOk; ++it)
    {
        const std::string& sName = **it;
        std::string sWhy = "the entry is too short for an FBF";
        const uint32_t uiEntrySize = reader.GetEntrySize(sName.c_str());
        // The FBF begins after a tag of FBF_TAG_SIZE bytes. The test keeps the subtraction from
        // wrapping on a shorter entry, which then gives an empty head and is passed over.
        const uint64_t ullFbfBytes = uiEntrySize > FBF_TAG_SIZE ? uiEntrySize - FBF_TAG_SIZE : 0;
        std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(ullFbfBytes, 0x10000)));
        FbfHeaders candidate;
        bool bRead = !head.empty() && reader.SeekEntry(sName.c_str(), FBF_TAG_SIZE, SEEK_SET) == 0 &&
                     reader.ReadEntry(head.data(), 1, head.size(), sName.c_str()) == head.size();
        // The full length goes along with the partial head, because image records are checked
        // against the whole FBF and not just the bytes read.
        if (bRead)
            bRead = ReadFbfHeaders(head.data(), head.size(), ullFbfBytes, candidate, sWhy);
        // Devices.front() is used below for this version, so a header without devices must not be
        // accepted.
        if (bRead && candidate.FormatVersion == FBF_FORMAT_VERSION_11 && candidate.Devices.empty())
        {
            sWhy = "nOfDevices is 0";
            bRead = false;
        }
        if (bRead)
        {
            headers = candidate;
            bOk = true;
        }
        else if (it == first.rbegin())
            sProblem = sWhy;
    }
    reader.CloseFile();
    if (!bOk)
    {
        PrintError("BinFile.bin entry %s holds no FBF device header: %s.\n", first.back()->c_str(), sProblem.c_str());
        return 0;
    }
    // A Format_Version 10 device header carries none of the settings below.
    if (headers.FormatVersion != FBF_FORMAT_VERSION_11)
        return 1;
    const DeviceHeader& device = headers.Devices.front();
    pParams->PlatFormType = device.PlatformId;
    // Flags are only added, so bits already in Command stay set; likewise FlashFamilyType keeps
    // its value when NandID is 0.
    if (device.EraseAll != 0)
        pParams->Command |= COMMAND_ERASE_ALL_FLASH;
    if (device.ResetBBT != 0)
        pParams->Command |= COMMAND_RESET_BBT;
    if (device.NandID != 0)
        pParams->FlashFamilyType = 0;
    pParams->BbcsEnabled = device.BBCSPresent;
    pParams->CrcsEnabled = device.CRCSPresent;
    return 1;
}
