#ifndef FILECOPY_H
#define FILECOPY_H

// Copies of whole files, each written through the replace-on-commit file (complete or absent).

#include <string>

class CReplacementFile;

// Copies; read and write errors are reported.
bool CopyFile(const std::string& sSource, const std::string& sDestination);
// CopyFile's first half, for files put in place together: sSource copied into out's temporary (out's own
// failure lines off until it is ready, then on again for the commit; a folder at the target refused),
// closed and ready to commit. False after a line naming the file and one giving the cause, the
// temporary removed.
bool StageCopyInto(const std::string& sSource, CReplacementFile& out, bool bDropCR = false);
bool CopyFolderFiles(const std::string& sSourceFile, const std::string& sFolder);
bool CopyFileWithoutCR(const char* pszSource, const char* pszDestination);

#endif  // FILECOPY_H
