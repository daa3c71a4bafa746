/*
 * Splits, joins and trims paths purely as text: nothing here looks at the file system, so links
 * are not resolved and a path need not exist. The functions differ mainly in what they give for a
 * path without a slash, for the root and for blanks around the text, so one cannot be swapped for
 * another unchecked. Most return a new string, while the FileNameOfPath pair, TrimPathText and the
 * char* SkipBlanks change the caller's text.
 */
#include "PathText.h"

#include "ProgramOutput.h"

#include <cstring>

namespace
{
std::string AfterLastSlash(const std::string& sPath)
{
    size_t pos = sPath.rfind('/');
    return pos == std::string::npos ? sPath : sPath.substr(pos + 1);
}
}  // namespace

std::string JoinSlash(const std::string& sFolder, const std::string& sName)
{
    if (!sFolder.empty() && sFolder.back() == '/')
        return sFolder + sName;
    return sFolder + "/" + sName;
}

// The result can be opened as a folder: "a/b" gives "a", "/x" gives "/" and "x" gives ".".
std::string FolderHoldingPath(const std::string& sPath)
{
    const size_t nSlash = sPath.rfind('/');
    if (nSlash == std::string::npos)
        return ".";
    return nSlash == 0 ? "/" : sPath.substr(0, nSlash);
}

bool CheckPathLength(const std::string& sPath)
{
    if (sPath.size() <= MAX_PATH_TEXT)
        return true;
    // Only the first 64 characters are printed, which keeps the line short however long the path
    // is.
    PrintError("Path is too long (%zu characters, at most %zu allowed): %.64s...\n", sPath.size(), MAX_PATH_TEXT,
           sPath.c_str());
    return false;
}

// Leading spaces and newlines are skipped first, so " /a" counts as absolute here but as relative
// in IsRelativePathText. An empty or blank text is relative.
bool IsRelativePath(const std::string& sPath)
{
    size_t i = 0;
    while (i < sPath.size() && (sPath[i] == ' ' || sPath[i] == '\n'))
        ++i;
    return i >= sPath.size() || sPath[i] != '/';
}

bool IsRelativePathText(const std::string& sPath)
{
    return sPath.empty() || sPath[0] != '/';
}

// Unlike FolderHoldingPath, this gives "" for "/x" and the whole text for a path without a slash.
std::string FindSubstring(const std::string& sPath)
{
    size_t pos = sPath.rfind('/');
    return pos == std::string::npos ? sPath : sPath.substr(0, pos);
}

std::string FolderOfPath(const std::string& sPath)
{
    return FindSubstring(sPath);
}

std::string FolderOfPathWithSlash(const std::string& sPath)
{
    size_t pos = sPath.rfind('/');
    return pos == std::string::npos ? sPath : sPath.substr(0, pos + 1);
}

void FileNameOfPath(char* pszPath)
{
    if (pszPath == nullptr)
        return;
    char* pSlash = strrchr(pszPath, '/');
    // The two ranges overlap, hence memmove; the extra 1 carries the terminating zero along.
    if (pSlash != nullptr)
        memmove(pszPath, pSlash + 1, strlen(pSlash + 1) + 1);
}

void FileNameOfPath(std::string& sPath)
{
    sPath = AfterLastSlash(sPath);
}

std::string FileNameOf(const std::string& sPath)
{
    return AfterLastSlash(sPath);
}

// Lists nothing: it puts sName beside sFilePath, so "b" and "/d/a" give "/d/b". An empty name
// gives an empty path, not the folder.
std::string ListFolderFiles(const std::string& sName, const std::string& sFilePath)
{
    if (sName.empty())
        return std::string();
    return FindSubstring(sFilePath) + "/" + sName;
}

std::string PathInFolderOf(const std::string& sPath, const std::string& sFilePath)
{
    return ListFolderFiles(sPath, sFilePath);
}

std::string JoinRelativePath(const std::string& sBaseFolder, const std::string& sPath)
{
    if (!IsRelativePathText(sPath))
        return sPath;
    std::string sBase(sBaseFolder);
    std::string sRel(sPath);
    if (!sBase.empty() && sBase.back() == '/')
        sBase.pop_back();
    if (sRel.compare(0, 3, "../") == 0)
    {
        // Each leading "../" takes one folder off the base: "/a/b/" with "../c" becomes "/a" and
        // "c", so "/a/c". A "../" further inside the path is kept as text.
        while (sRel.compare(0, 3, "../") == 0)
        {
            sRel.erase(0, 3);
            size_t pos = sBase.rfind('/');
            if (pos != std::string::npos)
                sBase.erase(pos);
        }
    }
    else if (sRel.compare(0, 2, "./") == 0)
    {
        sRel.erase(0, 2);
    }
    return sBase + "/" + sRel;
}

// Cuts the end off in the caller's buffer and returns a pointer into it, which may lie past its
// start, so it must not be freed in place of the original.
char* SkipBlanks(char* pszPath)
{
    if (pszPath == nullptr)
        return nullptr;
    char* p = pszPath;
    while (*p == ' ' || *p == '\n')
        ++p;
    size_t n = strlen(p);
    while (n > 0 && (p[n - 1] == '\n' || p[n - 1] == ' ' || p[n - 1] == '\r'))
        --n;
    p[n] = '\0';
    return p;
}

std::string SkipBlanks(const std::string& sPath)
{
    size_t first = 0;
    while (first < sPath.size() && (sPath[first] == ' ' || sPath[first] == '\n'))
        ++first;
    size_t last = sPath.size();
    // Stopping at first keeps the length from going below zero when the text is all blanks; the
    // result is then empty.
    while (last > first && (sPath[last - 1] == '\n' || sPath[last - 1] == ' ' || sPath[last - 1] == '\r'))
        --last;
    return sPath.substr(first, last - first);
}

void TrimPathText(std::string& sPath)
{
    sPath = SkipBlanks(sPath);
}

bool IsPlainNamePart(const std::string& sText)
{
    return !sText.empty() && sText != "." && sText != ".." && sText.find_first_of("/\\") == std::string::npos;
}

std::string PathWithoutTrailingSlashes(const std::string& sPath)
{
    const size_t nLast = sPath.find_last_not_of('/');
    // A text of slashes alone becomes "/", an empty one stays empty, and "a//" becomes "a".
    return nLast == std::string::npos ? (sPath.empty() ? sPath : "/") : sPath.substr(0, nLast + 1);
}
