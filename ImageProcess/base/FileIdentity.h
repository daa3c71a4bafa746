#ifndef FILEIDENTITY_H
#define FILEIDENTITY_H

// What a path names in the file system: whether something is there and of which kind, its physical
// path, and the file it is by device and inode (or, for a file not there yet, by its folder and name).

#include <string>

// Tests (no messages).
bool FileExists(const std::string& sPath);
// The errno of looking the path up: 0 when it is there, else ENOENT, EACCES (a folder on the way that
// cannot be entered), ENOTDIR and the like, so that a failure line can say which it is.
int LookupError(const std::string& sPath);
// The errno of opening the path as a file to read (EACCES for a file of mode 0000, ENOENT, EISDIR for a
// folder...); 0 when it can be.
int ReadError(const std::string& sPath);
bool IsDirectory(const std::string& sPath);
// True when the two paths are one text or name one existing file (links and other spellings too).
bool IsSameFile(const std::string& sA, const std::string& sB);
// True when the path names something other than a regular file (a FIFO, a device, a folder);
// false for a regular file and for a missing one.
bool IsPresentButNotRegular(const std::string& sPath);
// For a line that refuses such a path: a newline and its cause as opening it to read gives it
// ("<path>: Is a directory"), or "" where the open tells nothing (a FIFO, a device).
std::string NotRegularCause(const std::string& sPath);

// Physical path of an existing file or folder (symbolic links, "." and ".." resolved); empty on failure.
std::string PhysicalPath(const std::string& sPath);

// What a path names: an existing file, or a name in an existing folder. A path whose folder is not
// there either is held as its deepest existing folder, resolved, and the rest of its text.
struct FileIdentity
{
    bool bExists = false;
    bool bFolderKnown = false;  // the folder of a missing file exists (device and inode are the folder's)
    unsigned long long ullDevice = 0;
    unsigned long long ullInode = 0;
    std::string sName;      // a missing file's name in its folder; with its folder missing too, its resolved path
    std::string sResolved;  // the path as the run resolved it (links resolved where it exists)

    // Existing files by device and inode; otherwise by folder and name, or by the resolved path (so that a
    // file, or a folder above it, made since one side was taken still matches).
    bool operator==(const FileIdentity& rhs) const;
};
FileIdentity IdentifyPath(const std::string& sPath);
// What a path names as a place to write: its folder (device and inode, links resolved) and its name,
// whatever file stands there now, so that another run's rename into the path leaves it the same place. A
// path whose folder is missing, or that ends in "." or "..", is identified as IdentifyPath does.
FileIdentity IdentifyName(const std::string& sPath);
// True when sPath lies somewhere below the existing folder identified by folder (not the folder itself);
// a path below folders not made yet is judged by its nearest existing folder.
bool IsBelowFolder(const std::string& sPath, const FileIdentity& folder);

#endif  // FILEIDENTITY_H
