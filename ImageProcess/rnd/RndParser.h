#ifndef RND_PARSER_H
#define RND_PARSER_H

// Takes a reliable-data (RND) file apart into one file per entry, below an output folder.

#include <cstdio>
#include <string>
#include <vector>

#include "RndEntryInfo.h"
#include "RndFormat.h"

class CRndParser
{
public:
    // Opens nothing.
    CRndParser();
    // Closes the stream.
    virtual ~CRndParser();
    CRndParser(const CRndParser&) = delete;
    CRndParser& operator=(const CRndParser&) = delete;

    // Creates the output folder when it is missing (umask applies), opens the file and checks the size
    // limit: a file over 0x20000 bytes is taken only when its first entry is of the Webdata type. Must
    // come first. False after "Open Reliable Data File Failed!" or "Images length amount:0x%x bytes
    // exceeds 0x20000 bytes limit!" (or a folder message); nothing is written then but the folder.
    bool OpenReliableDataFile(const std::string& sRndPath, const std::string& sOutputFolder);

    // Checks the whole file (RndFormat::CheckRndImage) and then writes every entry to the file of its
    // name below the output folder ("/" in a name makes sub-folders; no symbolic link is followed),
    // a MEP entry as its M-byte file. A file whose walk ends at an erased length word is summed up to
    // the type word before it, as if that were the end marker. On success the entries' records are
    // appended to vEntries. On any failure (a damaged file, named with the entry's offset and the
    // fault; an entry file that cannot be made) false after a message: the files and folders this call
    // made are removed again and vEntries is unchanged.
    bool CreateEntryFiles(std::vector<RndEntryInfo>& vEntries);

private:
    bool WriteEntries(RndFormat::CRndSource& source, const RndFormat::Layout& layout, std::vector<RndEntryInfo>& vMade);
    bool EnterFolder(const std::string& sFolder);
    void RemoveMade();

    FILE* m_pFile;
    std::string m_sRndPath;
    std::string m_sOutputFolder;
    std::vector<std::string> m_vMadeFiles;    // by the running CreateEntryFiles, for its rollback
    std::vector<std::string> m_vMadeFolders;  // in the order made
};

#endif  // RND_PARSER_H
