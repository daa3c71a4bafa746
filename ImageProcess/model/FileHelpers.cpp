/*
 * Gives path, file and number-text helpers fixed answers without touching the disk. File lookups
 * report absence, copies report failure, and text functions hand back their input or an empty
 * string. CheckPathLength and FindText alone work out a result from the text. Reference parameters
 * stay as the caller set them, so a caller must test the returned bool before it uses a size or
 * path.
 */
#include "FileHelpers.h"

// Placeholder bodies; real implementations follow.
bool CheckPathLength(const std::string& s) { return s.size() <= MAX_PATH_TEXT; }
bool FileExists(const std::string&) { return false; }
bool IsNotWritable(const std::string&) { return true; }
bool IsDirectory(const std::string&) { return false; }
bool IsRelativePath(const std::string&) { return true; }
bool IsRelativePathText(const std::string&) { return true; }
uint64_t GetFileSizeByStat(const std::string&) { return 0; }
// The bool carries the outcome and the size reference is not written on false; the functions that
// return a size directly give 0, which cannot be told from an empty file.
bool StatFileSize(const std::string&, uint64_t&) { return false; }
bool GetFileSize(const std::string&, uint32_t&) { return false; }
uint32_t GetFileSizeOrZero(const std::string&) { return 0; }
std::string GetExecutableFolder() { return std::string(); }
std::string PathBesideExecutable(const std::string&) { return std::string(); }
std::string GetCurrentFolder() { return std::string(); }
std::string FindSubstring(const std::string& s) { return s; }
std::string FolderOfPath(const std::string& s) { return s; }
std::string FolderOfPathWithSlash(const std::string& s) { return s; }
void FileNameOfPath(char*) {}
void FileNameOfPath(std::string&) {}
std::string ListFolderFiles(const std::string&, const std::string&) { return std::string(); }
std::string PathInFolderOf(const std::string&, const std::string&) { return std::string(); }
// The first argument has no effect: joining any folder with "a.bin" gives "a.bin".
std::string JoinRelativePath(const std::string&, const std::string& s) { return s; }
char* SkipBlanks(char* p) { return p; }
std::string SkipBlanks(const std::string& s) { return s; }
void TrimPathText(std::string&) {}
bool GetAbsPath(std::string&, const std::string&, bool) { return false; }
bool SetAbsolutePath(std::string&, bool) { return false; }
bool CheckFolderWritable(const char*, bool) { return false; }
bool CopyFile(const std::string&, const std::string&) { return false; }
bool CopyFolderFiles(const std::string&, const std::string&) { return false; }
bool CopyFileWithoutCR(const char*, const char*) { return false; }
std::string FormatHex40(uint64_t) { return std::string(); }
uint32_t TextToNumber(const char*) { return 0; }
uint64_t TextToNumber64(std::string&) { return 0; }
// Returns a zero-based byte position, or std::string::npos when the text is absent, so compare
// with npos and not with 0. The pattern must not be null.
size_t FindText(const std::string& s, const char* p) { return s.find(p); }
