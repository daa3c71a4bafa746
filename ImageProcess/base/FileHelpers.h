#ifndef FILEHELPERS_H
#define FILEHELPERS_H

// File, folder and path helpers. Paths are held in std::string; the engine's paths are limited to
// MAX_PATH_TEXT characters and functions that resolve, size, copy or test a path refuse a longer one
// with a message (returning failure) instead of cutting it. Only "/" separates folders ("\\" too in
// GetAbsPath, which converts it). Nothing here changes the process's current folder or ends the process.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "RunPlan.h"

class CReplacementFile;

constexpr size_t MAX_PATH_TEXT = 1023;

// True when sPath is within MAX_PATH_TEXT; otherwise prints "Path is too long ..." and returns false.
bool CheckPathLength(const std::string& sPath);

// Tests (no messages).
bool FileExists(const std::string& sPath);
bool IsNotWritable(const std::string& sPath);
bool IsDirectory(const std::string& sPath);
// True when the two paths are one text or name one existing file (links and other spellings too).
bool IsSameFile(const std::string& sA, const std::string& sB);
// The files one run reads, held as files (device and inode) so that another spelling, a link or a hard
// link of an input is found; a path that names nothing yet is held as its folder's device and inode and
// its name (RunPlan.h).
class CRunInputs
{
public:
    // Adds one input; an empty text is ignored.
    void Add(const std::string& sPath);
    // Adds every file below the folder (sub-folders too) and the folder itself as one read whole; a
    // missing folder adds nothing. Folders the active run plan owns (the engine's temporary root) are
    // left out.
    void AddFolderFiles(const std::string& sFolder);
    // The input the path names, or null.
    const std::string* Find(const std::string& sPath) const;
    // An input somewhere below the existing folder (IsBelowFolder), or null.
    const std::string* FindBelow(const FileIdentity& folder) const;
    // For an output about to be written, before any work: the inputs and the output join the active run
    // plan (CRunPlan::AddOutput), which throws CZUVQEXexception for a link ("<path> is a symbolic link: it
    // is not replaced."), an input ("The <what> <path> would overwrite an input of this run."), an output
    // inside a folder read whole, another output or an owned file. Without a plan the same checks run
    // against these inputs alone.
    void RefuseOutput(const std::string& sOutput, const char* pszWhat) const;

private:
    struct Entry
    {
        std::string sPath;
        FileIdentity id;
    };
    std::vector<Entry> m_entries;
    std::vector<std::string> m_folders;
};
// True when the path names something other than a regular file (a FIFO, a device, a folder);
// false for a regular file and for a missing one.
bool IsPresentButNotRegular(const std::string& sPath);
bool IsRelativePath(const std::string& sPath);      // after leading blanks/newlines, no leading "/"
bool IsRelativePathText(const std::string& sPath);  // empty, or first character not "/"

// File sizes.
uint64_t GetFileSizeByStat(const std::string& sPath);
bool StatFileSize(const std::string& sPath, uint64_t& ullSize);
// Files of 4 GiB or more are refused (false / 0) with a message rather than truncated.
bool GetFileSize(const std::string& sPath, uint32_t& uiSize);
uint32_t GetFileSizeOrZero(const std::string& sPath);

// Program folder and current folder.
std::string GetExecutableFolder();                   // no trailing "/"; empty when unknown
std::string PathBesideExecutable(const std::string& sPath); // empty when the program folder is unknown
std::string GetCurrentFolder();

// Path parts (no file system access).
std::string FindSubstring(const std::string& sPath);          // up to, not including, the last "/"
std::string FolderOfPath(const std::string& sPath);           // same as FindSubstring
std::string FolderOfPathWithSlash(const std::string& sPath);  // up to and including the last "/"
void FileNameOfPath(char* pszPath);                            // in place; null ignored
void FileNameOfPath(std::string& sPath);
std::string FileNameOf(const std::string& sPath);              // after the last "/" (all of it without one)
std::string ListFolderFiles(const std::string& sName, const std::string& sFilePath);
std::string PathInFolderOf(const std::string& sPath, const std::string& sFilePath); // same as ListFolderFiles
std::string JoinRelativePath(const std::string& sBaseFolder, const std::string& sPath);
std::string JoinSlash(const std::string& sFolder, const std::string& sName);  // one "/" between the two
// The folder a file's path names: "." for a bare name, "/" for a file of the root (never empty).
std::string FolderHoldingPath(const std::string& sPath);
// fsync of a folder, so that the names made or removed in it reach the disk; false with nError set.
bool SyncFolder(const std::string& sFolder, int& nError);
// fsync of a file, or of a folder with every file and folder below it (links not followed, each folder
// after what it holds), so that a tree moved or copied into place is on the disk with all it holds;
// false with nError set and sFailed naming the path that could not be synced.
bool SyncTree(const std::string& sPath, int& nError, std::string& sFailed);
// Drops leading blanks/newlines and trailing newlines, blanks and carriage returns. The char* form
// works in place and returns a pointer to the first kept character.
char* SkipBlanks(char* pszPath);
std::string SkipBlanks(const std::string& sPath);
void TrimPathText(std::string& sPath);

// Absolute paths, resolved through the file system ("..", ".", symbolic links) without changing the
// current folder. GetAbsPath resolves sPath against the folder of sBasePath (the file's folder).
bool GetAbsPath(std::string& sPath, const std::string& sBasePath, bool bCreate);
// Resolves against the folder of the running program. An absolute path loses the blanks and
// newlines before its first "/", so it names the same file wherever it is opened.
bool SetAbsolutePath(std::string& sPath, bool bCreate);

// Physical path of an existing file or folder (symbolic links, "." and ".." resolved); empty on failure.
std::string PhysicalPath(const std::string& sPath);

// Writability test; a null path passes. The test file is created exclusively, never through a link.
// On false, errno is the cause (ENAMETOOLONG for a path over the limit).
bool CheckFolderWritable(const char* pszPath, bool bIsFolder);
inline bool CheckFolderWritable(const std::string& sPath, bool bIsFolder)
{
    return CheckFolderWritable(sPath.c_str(), bIsFolder);
}

// Copies; read and write errors are reported.
bool CopyFile(const std::string& sSource, const std::string& sDestination);
// CopyFile's first half, for files put in place together: sSource copied into out's temporary (out's own
// failure lines off until it is ready, then on again for the commit; a folder at the target refused),
// closed and ready to commit. False after a line naming the file and one giving the cause, the
// temporary removed.
bool StageCopyInto(const std::string& sSource, CReplacementFile& out, bool bDropCR = false);
bool CopyFolderFiles(const std::string& sSourceFile, const std::string& sFolder);
bool CopyFileWithoutCR(const char* pszSource, const char* pszDestination);

// The outcome of CopyFileRange: done, the source ended before the bytes asked for, or a read or
// write error (errno kept).
enum class RangeCopy
{
    Done,
    ShortSource,
    Failed
};
// Copies ullSize bytes from offset ullFrom of fdIn to offset ullTo of fdOut; the two descriptors'
// own offsets are left where they were. The kernel copies where the file systems allow it (no user
// buffer); otherwise the bytes pass through scratch, resized to at most 8 MiB. No messages.
RangeCopy CopyFileRange(int fdIn, uint64_t ullFrom, int fdOut, uint64_t ullTo, uint64_t ullSize,
                        std::vector<uint8_t>& scratch);

// True when the text can stand as one part of a file name: not empty, no "/" or "\", not "." or "..".
bool IsPlainNamePart(const std::string& sText);

// Number texts (free twins of the CTimLib helpers).
std::string FormatHex40(uint64_t ullValue);
uint32_t TextToNumber(const char* pszValue);
inline uint32_t TextToNumber(const std::string& sValue) { return TextToNumber(sValue.c_str()); }
uint64_t TextToNumber64(std::string& sValue);  // trims the caller's text
size_t FindText(const std::string& sText, const char* pszWhat);

#endif // FILEHELPERS_H
