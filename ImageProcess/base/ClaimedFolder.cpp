#include "ClaimedFolder.h"

#include "PathText.h"
#include "ProgramOutput.h"
#include "ReplacementFile.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "RunPlan.h"

namespace
{
const char kKind[] = "claimed folder";
const char kClaimSuffix[] = ".claim";
constexpr size_t kSix = 6;

// Whether sName is sPrefix and six letters or digits.
bool IsClaimedName(const std::string& sName, const std::string& sPrefix)
{
    if (sName.size() != sPrefix.size() + kSix || sName.compare(0, sPrefix.size(), sPrefix) != 0)
        return false;
    for (size_t i = sPrefix.size(); i < sName.size(); ++i)
        if (!std::isalnum(static_cast<unsigned char>(sName[i])))
            return false;
    return true;
}

// Whether sPath (a folder, its final name not followed) is on another mount than sFolder: a bind mount
// of a folder of the same file system has the same device. False when the kernel does not say.
bool IsOnOtherMount(const std::string& sFolder, const std::string& sPath)
{
    struct statx folder, path;
    return statx(AT_FDCWD, sFolder.c_str(), 0, STATX_MNT_ID, &folder) == 0 &&
           statx(AT_FDCWD, sPath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &path) == 0 &&
           (folder.stx_mask & path.stx_mask & STATX_MNT_ID) != 0 && folder.stx_mnt_id != path.stx_mnt_id;
}

// The new folder sFolder takes gid and group write (its setgid bit kept), so that the group can remove
// it and what it holds once its maker is gone. Best effort: a group the maker is not in stays its own.
void ShareFolderWithGroup(const std::string& sFolder, gid_t gid)
{
    const int fd = open(sFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st;
    if (fstat(fd, &st) == 0 && (st.st_gid == gid || fchown(fd, static_cast<uid_t>(-1), gid) == 0))
        (void)fchmod(fd, 0770 | (st.st_mode & S_ISGID));
    close(fd);
}
}  // namespace

std::string ClaimNameFor(const std::string& sName)
{
    return (sName.compare(0, 1, ".") == 0 ? "" : ".") + sName + kClaimSuffix;
}

bool MakeClaimedFolder(const std::string& sParent, const std::string& sPrefix, CClaimFile& claim, std::string& sPath,
                       bool bShareWithGroup, const std::string& sNote)
{
    for (int nTry = 0; nTry < 100; ++nTry)
    {
        const std::string sName = sPrefix + RandomNameLetters(kSix);
        const std::string sFolder = JoinSlash(sParent, sName);
        // The claim is on the disk, its bytes and its name, before the folder is made: no power cut can
        // leave the folder with a claim that reads empty, which would keep it as someone's for ever.
        const std::vector<std::string> fields =
            sNote.empty() ? std::vector<std::string>{sName} : std::vector<std::string>{sName, sNote};
        if (!claim.Create(JoinSlash(sParent, ClaimNameFor(sName)), kKind, JoinClaimFields(fields), true))
        {
            if (errno == EEXIST)
                continue;
            return false;
        }
        gid_t gid = 0;
        const bool bShared = bShareWithGroup && FolderSharedWithGroup(sParent, gid) && claim.ShareWith(gid, 0640);
        if (mkdir(sFolder.c_str(), 0700) == 0)
        {
            if (bShared)
                ShareFolderWithGroup(sFolder, gid);
            if (CRunPlan* pPlan = CRunPlan::Active())
                pPlan->AddOwnedFile(claim.Path(), "claim of a staging folder");
            CReplacementFile::AddScratchFolder(sFolder);
            sPath = sFolder;
            return true;
        }
        const int nError = errno;
        claim.Remove();
        errno = nError;
        if (nError != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

bool RemoveClaimedFolder(const std::string& sPath, CClaimFile& claim)
{
    CReplacementFile::DropScratchFolder(sPath);
    if (!sPath.empty() && !RemoveRunPath(sPath))
    {
        claim.Release();
        return false;
    }
    return claim.Remove();
}

void RemoveDeadClaimedFolders(const std::string& sFolder, const std::string& sPrefix, const char* pszWho,
                              const std::string& sBeside, const char* pszLine, const DeadFolderLine& lineFor)
{
    struct stat folderStat;
    DIR* pDir = stat(sFolder.c_str(), &folderStat) == 0 ? opendir(sFolder.c_str()) : nullptr;
    if (pDir == nullptr)
        return;
    std::vector<std::string> names;
    while (const dirent* pEntry = readdir(pDir))
        names.push_back(pEntry->d_name);
    closedir(pDir);
    for (const std::string& sClaimName : names)
    {
        const size_t nSuffix = sizeof kClaimSuffix - 1;
        if (sClaimName.size() <= nSuffix || sClaimName.compare(sClaimName.size() - nSuffix, nSuffix, kClaimSuffix) != 0)
            continue;
        CClaimFile held;
        std::vector<std::string> fields;
        // Another user's claim too (one of a shared folder, which its group may read): only the folder
        // that user made is removed.
        if (CClaimFile::Inspect(JoinSlash(sFolder, sClaimName), kKind, held, true) != CClaimFile::State::Dead ||
            !SplitClaimFields(held.Payload(), fields) || fields.empty() || fields.size() > 2 ||
            !IsClaimedName(fields[0], sPrefix) || ClaimNameFor(fields[0]) != sClaimName)
            continue;
        if (!held.IsOwnOrSharedIn(sFolder))
            continue;
        const std::string sPath = JoinSlash(sFolder, fields[0]);
        std::string sLine;
        if (lineFor)
        {
            sLine = lineFor(sPath, fields.size() == 2 ? fields[1] : std::string());
            if (sLine.empty())
                continue;
        }
        struct stat st;
        if (lstat(sPath.c_str(), &st) != 0)
        {
            // Killed before it made its folder: only the claim is left.
            if (errno == ENOENT)
                held.Remove();
            continue;
        }
        // What stands there now is no folder the claim's maker made (a link, a file, a mount point): only
        // the claim goes.
        if (!S_ISDIR(st.st_mode) || st.st_dev != folderStat.st_dev || IsOnOtherMount(sFolder, sPath))
        {
            held.Remove();
            continue;
        }
        if (st.st_uid != held.Owner())
            continue;
        if (!lineFor && pszLine == nullptr && sBeside.empty())
            PrintLog("Removing the staging folder %s that an earlier %s left.\n", sPath.c_str(), pszWho);
        else if (!lineFor && pszLine == nullptr)
            PrintLog("Removing a staging folder beside %s that an earlier %s left.\n", sBeside.c_str(), pszWho);
        if (CRunPlan* pPlan = CRunPlan::Active())
            pPlan->AddOwnedFolder(sPath);
        if (!RemoveClaimedFolder(sPath, held))
        {
            const int nError = errno;
            PrintLog("Warning: %s, which a killed run left, could not be removed (%s); its owner, or a user who "
                     "may write it, can remove it.\n",
                     sPath.c_str(), strerror(nError));
            continue;
        }
        if (lineFor)
            PrintLog("%s", sLine.c_str());
        else if (pszLine != nullptr)
            PrintLog(pszLine, sPath.c_str());
    }
}
