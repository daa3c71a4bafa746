#ifndef PATHTEXT_H
#define PATHTEXT_H

// The text of paths: parts, joins, trimming and the length limit. Paths are held in std::string; the
// engine's paths are limited to MAX_PATH_TEXT characters and functions that resolve, size, copy or test
// a path refuse a longer one with a message (returning failure) instead of cutting it. Only "/"
// separates folders ("\\" too in GetAbsPath, which converts it). Nothing here touches the file system.

#include <cstddef>
#include <string>

constexpr size_t MAX_PATH_TEXT = 1023;

// True when sPath is within MAX_PATH_TEXT; otherwise prints "Path is too long ..." and returns false.
bool CheckPathLength(const std::string& sPath);

bool IsRelativePath(const std::string& sPath);      // after leading blanks/newlines, no leading "/"
bool IsRelativePathText(const std::string& sPath);  // empty, or first character not "/"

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

// Drops leading blanks/newlines and trailing newlines, blanks and carriage returns. The char* form
// works in place and returns a pointer to the first kept character.
char* SkipBlanks(char* pszPath);
std::string SkipBlanks(const std::string& sPath);
void TrimPathText(std::string& sPath);

// True when the text can stand as one part of a file name: not empty, no "/" or "\", not "." or "..".
bool IsPlainNamePart(const std::string& sText);

// The path without trailing slashes ("/" stays).
std::string PathWithoutTrailingSlashes(const std::string& sPath);

#endif  // PATHTEXT_H
