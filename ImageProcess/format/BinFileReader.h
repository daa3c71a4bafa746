#ifndef BINFILEREADER_H
#define BINFILEREADER_H

// Reader of a BinFile.bin container that arrives from outside (inside a download package). The
// container is untrusted: its size, directory offset, entry count, name lengths and piece offsets are
// checked before use, and a damaged container is refused with a message.

#include <cstdint>
#include <cstdio>
#include <list>
#include <map>
#include <string>

#include "BinFile.h"

struct InstanceParams;

class CBinFileReader
{
public:
    CBinFileReader();
    ~CBinFileReader();
    CBinFileReader(const CBinFileReader&) = delete;
    CBinFileReader& operator=(const CBinFileReader&) = delete;

    // Forgets the file handle (without closing it) and the directory.
    void Reset();
    // Reads the directory of the container at the path and appends the entry names, in directory
    // order, to the caller's list; the file stays open. 1 on success; 0 with a message (and nothing
    // appended) when the container cannot be read or is damaged.
    int Open(const char* pszPath, std::list<std::string>& names);
    // Closes an open file and opens the container's path with the C file mode. 1 on success.
    int OpenFile(const char* pszMode);
    void CloseFile();
    // Reads from the entry at its cursor (see ReadContainerEntry); 0 for an unknown name.
    uint32_t ReadEntry(void* pBuffer, size_t uiSize, size_t uiCount, const char* pszName);
    // Mode 0 from w0, mode 2 from w5; 0 on success, -1 for an unknown name or a bad position.
    int SeekEntry(const char* pszName, long lOffset, int nMode);

    bool EntryExists(const char* pszName) const;
    uint32_t GetEntrySize(const char* pszName) const;
    // Writes the entry as a file named by the base name of the entry name inside the folder. Refused
    // (false) for an unknown entry, an empty base name, "." or "..", or a folder that does not exist.
    bool ExtractEntry(const char* pszName, const char* pszFolder);
    // The entry's record (its ranges checked against the container when it was read), or null.
    const EntryRecord* GetEntryRecord(const char* pszName) const;

    const std::string& GetPath() const { return m_szPath; }

private:
    bool ReadDirectory(std::list<std::string>& names);

    FILE* m_pFile;
    std::map<std::string, EntryRecord> m_EntryRecords;
    std::map<std::string, uint32_t> m_EntryCursors;
    std::string m_szPath;
};

// Sorts the container's entry names into the download parameter record: the DKB TIM and DKB image
// entries, the FBF sets (grouped by the 12-character variant key after a name's first "0x"), and the
// platform, command and flag fields read from the device header of the first set's FBF: the entry that
// reads as an FBF, tried from the set's last name back (a WTM or TZII header file may sort after it).
// Only the part of a name after its last "/" is tested and sorted on (the maker's folder names do not
// count); the record gets the names as stored. The name list is consumed. 1 on success; 0 with a message when no FBF entry is left or its headers
// cannot be read (the record's sets and DKB texts are then already rebuilt).
int SelectDkbEntries(CBinFileReader& reader, InstanceParams* pParams, std::list<std::string>& names);

#endif // BINFILEREADER_H
