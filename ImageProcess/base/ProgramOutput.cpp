#include "ProgramOutput.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace
{
using ShownFolderList = std::vector<std::pair<std::string, std::string>>;

// Trivially destructible, so still readable by a line printed after the table is gone at exit.
bool g_bShownFoldersGone = false;

struct CShownFolders
{
    ShownFolderList list;
    ~CShownFolders() { g_bShownFoldersGone = true; }
};

// Staging folder and shown folder, each ending in "/". Made on first use (lines are printed during
// static start-up) and destroyed with the program or the unloaded library, which owns it; null after.
ShownFolderList* ShownFolders()
{
    if (g_bShownFoldersGone)
        return nullptr;
    static CShownFolders table;
    return &table.list;
}

void PrintShown(const char* pszFormat, va_list args)
{
    const ShownFolderList* pShown = ShownFolders();
    if (pShown == nullptr || pShown->empty())
    {
        vfprintf(stdout, pszFormat, args);
        return;
    }
    va_list copy;
    va_copy(copy, args);
    const int nLength = vsnprintf(nullptr, 0, pszFormat, copy);
    va_end(copy);
    if (nLength < 0)
        return;
    std::string sText(static_cast<size_t>(nLength) + 1, '\0');
    vsnprintf(&sText[0], sText.size(), pszFormat, args);
    sText.resize(static_cast<size_t>(nLength));
    for (const auto& folder : *pShown)
        for (size_t at = sText.find(folder.first); at != std::string::npos;
             at = sText.find(folder.first, at + folder.second.size()))
            sText.replace(at, folder.first.size(), folder.second);
    fwrite(sText.data(), 1, sText.size(), stdout);
}
}  // namespace

void ShowStagedPathsAs(const std::string& sStaged, const std::string& sShown)
{
    constexpr size_t kKept = 16;
    if (sStaged.empty())
        return;
    ShownFolderList* pShown = ShownFolders();
    if (pShown == nullptr)
        return;
    if (pShown->size() == kKept)
        pShown->erase(pShown->begin());
    pShown->emplace_back(sStaged + "/", sShown + "/");
}

void PrintLog(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    PrintShown(pszFormat, args);
    va_end(args);
}

void PrintError(const char* pszFormat, ...)
{
    va_list args;
    va_start(args, pszFormat);
    PrintShown(pszFormat, args);
    va_end(args);
}

void PrintSystemError(const char* pszText, int nErrno)
{
    PrintError("%s:%s", pszText ? pszText : "", strerror(nErrno));
}

std::string FileCauseText(const std::string& sPath, int nErrno)
{
    return nErrno == 0 ? std::string() : sPath + ": " + strerror(nErrno);
}

void PrintFileCause(const std::string& sPath, int nErrno)
{
    if (nErrno != 0)
        PrintError("%s\n", FileCauseText(sPath, nErrno).c_str());
}
