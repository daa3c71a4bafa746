#ifndef FOLDERCOMMANDS_H
#define FOLDERCOMMANDS_H

// Folders made, moved and removed, and files removed. No shell is involved: all is done with
// std::filesystem, so every path is one literal path.

#include <string>

// 1 when the folder exists afterwards (parents are made too), 0 otherwise or when the path is a file;
// on 0, errno is the cause (ENOTDIR for a file, ENAMETOOLONG for a path over the limit).
int CreateFolder(const std::string& sFolder);
// CreateFolder that throws CZUVQEXexception "Create folder <path> failed: <reason>" when the folder is
// not there afterwards: for the engine's own folders, which every later step needs.
void RequireFolder(const std::string& sFolder);
// Removes a file (not a folder); a read-only file goes too.
void DeleteFile(const std::string& sFile);
// Removes the folder and all its content; then, unless bRemoveOnly, creates it again (one level).
int RecreateFolder(const std::string& sFolder, bool bRemoveOnly);
int DeleteTempFolder(const std::string& sFolder);
// Moves like mv (into an existing destination folder; across file systems by copy and remove). Returns
// whether the move succeeded; a failure is printed instead of the success text.
bool MoveFolder(const std::string& sSource, const std::string& sDestination);
bool RenameFolder(const std::string& sSource, const std::string& sDestination);
// The same move without a line: false with the cause in sError.
bool MovePathQuietly(const std::string& sSource, const std::string& sDestination, std::string& sError);

#endif  // FOLDERCOMMANDS_H
