#ifndef RND_PARSER_H
#define RND_PARSER_H

// Takes a reliable-data (RND) file apart into one file per entry, below an output folder.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "RndEntryInfo.h"
#include "RndFormat.h"

class CReplacementFile;

class CRndParser
{
public:
    // Opens nothing.
    CRndParser();
    // Closes the stream.
    virtual ~CRndParser();
    CRndParser(const CRndParser&) = delete;
    CRndParser& operator=(const CRndParser&) = delete;

    // Opens the file and checks the size limit: a file over 0x20000 bytes is taken only when its first
    // entry is of the Webdata type. Must come first. Creates nothing: the output folder is made by
    // CreateEntryFiles, and only when it succeeds. A path that is not a regular file (a FIFO, a device,
    // a socket, a link to one) is refused at once, never waited on ("The reliable data file %s is not a
    // regular file."). False after "Open Reliable Data File Failed!",
    // "Images length amount:0x%x bytes exceeds 0x20000 bytes limit!" (both without a line end) or a
    // line saying the output folder is a file.
    bool OpenReliableDataFile(const std::string& sRndPath, const std::string& sOutputFolder);

    // Checks the whole file (RndFormat::CheckRndImage, and no name given to two entries or to an entry and
    // a folder of another, no entry naming the open file itself) and then writes every entry to the file
    // of its name below the output folder ("/" in a name makes sub-folders; no symbolic link is followed),
    // a MEP entry as its M-byte file. A file whose walk ends at an erased length word is summed up to the
    // type word before it, as if that were the end marker. Every entry is first written beside its target;
    // only when the whole file has been read and written are the data synced (once, for the whole file
    // system), the files renamed over their targets (an existing file is replaced and keeps its mode) and
    // the names synced. On success the entries' records are appended to vEntries. On any failure (a
    // damaged file, named with the entry's offset and the fault; an entry file that cannot be made,
    // written, synced or renamed) false after a message, and the output folder is as it was: replaced
    // files are back, the files and folders this call made (the output folder too) are gone, and vEntries
    // is unchanged.
    bool CreateEntryFiles(std::vector<RndEntryInfo>& vEntries);

    // Whether CreateEntryFiles syncs the entries to the disk (on by default). Off only for scratch
    // output nobody reads after a crash, such as the fuzz harness's, where two file-system syncs per
    // file would be most of the time spent.
    void SyncToDisk(bool bSync) { m_bSync = bSync; }

    // Ends the line of a message printed without a line end ("Open Reliable Data File Failed!" and
    // the other texts of the format), so that the next message starts a line of its own.
    void EndOpenLine();

private:
    bool CheckNames(const RndFormat::Layout& layout);
    bool WriteEntries(RndFormat::CRndSource& source, const RndFormat::Layout& layout,
                      std::vector<std::unique_ptr<CReplacementFile>>& vStaged, std::vector<RndEntryInfo>& vMade);
    bool CommitEntries(std::vector<std::unique_ptr<CReplacementFile>>& vStaged);
    bool MakeOutputFolder();
    bool EnterFolder(const std::string& sFolder);
    bool SyncOutput(const char* pszWhat);
    void RollBack();

    FILE* m_pFile;
    unsigned long long m_nRndDevice;  // the open file's, so that no entry replaces it
    unsigned long long m_nRndInode;
    std::string m_sRndPath;
    std::string m_sOutputFolder;
    std::vector<std::string> m_vMadeFolders;  // in the order made
    bool m_bLineOpen;
    bool m_bSync;
};

#endif  // RND_PARSER_H
