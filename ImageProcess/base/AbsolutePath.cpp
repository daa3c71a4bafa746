/*
 * Finds the folder of the running program through /proc/self/exe and turns relative paths into
 * absolute ones. SetAbsolutePath takes that folder as the base and hands the path to GetAbsPath,
 * which resolves the folder part and the last name in separate steps and writes the result back
 * into the caller's string. No state is kept here between calls.
 */
#include "AbsolutePath.h"

#include "FileIdentity.h"
#include "PathText.h"
#include "ProgramOutput.h"

#include <sys/stat.h>
#include <unistd.h>

namespace
{
bool IsEnterableFolder(const std::string& sPath)
{
    struct stat st;
    return stat(sPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(sPath.c_str(), X_OK) == 0;
}

// Target of /proc/self/exe; false when it cannot be read or does not fit the path limit.
bool ReadExecutableLink(std::string& sLink)
{
    // One byte beyond MAX_PATH_TEXT can be read, so an overlong link arrives too long for the
    // check below instead of being cut to a path that looks valid.
    char szBuf[MAX_PATH_TEXT + 2] = {0};
    ssize_t n = readlink("/proc/self/exe", szBuf, sizeof(szBuf) - 1);
    if (n <= 0)
        return false;
    sLink.assign(szBuf, static_cast<size_t>(n));
    return CheckPathLength(sLink);
}
}  // namespace

std::string GetExecutableFolder()
{
    std::string sLink;
    if (!ReadExecutableLink(sLink))
        return std::string();
    return FindSubstring(sLink);
}

std::string PathBesideExecutable(const std::string& sPath)
{
    std::string sLink;
    if (!ReadExecutableLink(sLink))
    {
        PrintError("***Error***\n");
        return std::string();
    }
    return JoinRelativePath(FolderOfPathWithSlash(sLink), sPath);
}

std::string GetCurrentFolder()
{
    char szBuf[MAX_PATH_TEXT + 1] = {0};
    if (getcwd(szBuf, sizeof(szBuf)) == nullptr)
        return std::string();
    return szBuf;
}

// On failure sPath may already have its backslashes turned into slashes. With the base folder
// /opt/app and no links involved, "../img/a.png" splits into "../img" and "a.png"; an existing
// folder part becomes /opt/img and the result /opt/img/a.png.
bool GetAbsPath(std::string& sPath, const std::string& sBasePath, bool bCreate)
{
    for (char& c : sPath)
        if (c == '\\')
            c = '/';
    if (!CheckPathLength(sPath) || !CheckPathLength(sBasePath))
        return false;
    if (!IsRelativePath(sPath))
        return true;

    std::string sFolder, sName;
    size_t slash = sPath.rfind('/');
    if (slash == std::string::npos)
        sName = sPath;
    else
    {
        sFolder = sPath.substr(0, slash);
        sName = sPath.substr(slash + 1);
    }

    // The base folder as the file system sees it; a base that cannot be entered leaves the resolution to
    // the current folder.
    std::string sBase = FindSubstring(sBasePath);
    std::string sPhysBase;
    if (IsEnterableFolder(sBase))
        sPhysBase = PhysicalPath(sBase);
    if (sPhysBase.empty())
        sPhysBase = PhysicalPath(".");
    if (sPhysBase.empty())
    {
        PrintError("Cannot resolve the folder of %s\n", sBasePath.c_str());
        return false;
    }

    if (bCreate && !sFolder.empty())
    {
        std::string sNew = JoinSlash(sPhysBase, sFolder);
        // mkdir makes one level only: for "a/b/c.txt" the folder a must exist already, or the call
        // fails.
        if (!FileExists(sNew) && mkdir(sNew.c_str(), 0777) != 0)
        {
            PrintError("Create folder %s failed\n", sFolder.c_str());
            return false;
        }
    }

    std::string sResolved = sPhysBase;
    if (!sFolder.empty())
    {
        std::string sCandidate = JoinSlash(sPhysBase, sFolder);
        std::string sPhys = IsEnterableFolder(sCandidate) ? PhysicalPath(sCandidate) : std::string();
        // A folder that is missing or cannot be entered keeps its joined text, with any ".." still
        // in it.
        sResolved = sPhys.empty() ? sCandidate : sPhys;
    }

    std::string sResult;
    std::string sJoined = JoinSlash(sResolved, sName);
    // The last name can be a folder too: a plain ".." has no slash, lands in sName and is resolved
    // only here.
    if (!sName.empty() && IsEnterableFolder(sJoined))
    {
        sResult = PhysicalPath(sJoined);
        if (sResult.empty())
            sResult = sJoined;
    }
    else
        sResult = sJoined;

    if (!CheckPathLength(sResult))
        return false;
    sPath = sResult;
    return true;
}

bool SetAbsolutePath(std::string& sPath, bool bCreate)
{
    if (sPath.empty())
        return true;
    if (!IsRelativePath(sPath))
    {
        // The blanks before an absolute path are not part of it: kept, they would make it relative again.
        sPath.erase(0, sPath.find('/'));
        return true;
    }
    std::string sFolder = GetExecutableFolder();
    // GetAbsPath takes a file as its base and uses that file's folder, hence the added last
    // component.
    if (sFolder.empty() || !GetAbsPath(sPath, sFolder + "/Programme", bCreate))
    {
        PrintError("SetAbsolutePath failed.\n");
        return false;
    }
    return true;
}
