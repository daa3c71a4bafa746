/*
 * Keeps the record of what one run reads, writes and owns, and refuses outputs or removals that
 * collide with it. Inputs, input folders, owned files and folders, FBF folders and outputs sit in
 * separate lists, compared by identity from IdentifyPath or IdentifyName rather than by spelling.
 * A CScope makes a plan the active one; the free functions and CRunInputs reach it through the
 * shared g_pActivePlan and fall back to laxer or local checks when it is null. Inputs must be
 * added before the outputs they are to guard against, since AddOutput checks only what is known
 * when it is called. RemoveRunPath deletes only what the active plan holds, and its recursion
 * stops at mount points.
 */
#include "RunPlan.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

#include "PathText.h"
#include "ProgramOutput.h"
#include "ZUVQEXexception.h"

namespace fs = std::filesystem;

namespace
{
// Borrowed, not owned: the plan a CScope points it at must outlive that scope. Nothing guards it
// against use from several threads.
CRunPlan* g_pActivePlan = nullptr;

// The mount a path is on (not following a final link); false when the kernel does not say.
bool MountOf(int dirFd, const char* pszPath, unsigned long long& ullMount)
{
    struct statx stx;
    // The call can succeed without filling in the mount id, so the returned mask is checked too;
    // reading stx_mnt_id without it could compare garbage.
    if (statx(dirFd, pszPath, AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &stx) != 0 || (stx.stx_mask & STATX_MNT_ID) == 0)
        return false;
    ullMount = stx.stx_mnt_id;
    return true;
}

// Removes the contents of the open folder dirFd, staying on ullMount and dDevice; false when anything
// stays (a mount point below, a failed removal), after a line naming it.
bool RemoveContents(int dirFd, const std::string& sPath, dev_t dDevice, bool bMountKnown, unsigned long long ullMount)
{
    // On success the stream takes over dirFd, and closedir below closes it; on failure the
    // descriptor is still ours and is closed by hand. Either way the caller must not use dirFd
    // again.
    DIR* pDir = fdopendir(dirFd);
    if (pDir == nullptr)
    {
        close(dirFd);
        return false;
    }
    bool bAll = true;
    // The names are collected before anything is removed, because what readdir returns for a
    // folder changed while it is being read is not specified.
    std::vector<std::string> names;
    while (const dirent* pEntry = readdir(pDir))
        if (std::strcmp(pEntry->d_name, ".") != 0 && std::strcmp(pEntry->d_name, "..") != 0)
            names.push_back(pEntry->d_name);
    // Belongs to pDir, so it is valid only until closedir. Working relative to it keeps the
    // removal in the folder that was opened, even if its path is renamed meanwhile.
    const int fd = dirfd(pDir);
    for (const std::string& sName : names)
    {
        const std::string sChild = sPath + "/" + sName;
        struct stat st;
        if (fstatat(fd, sName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // The stat did not follow links, so a link to a folder takes the unlink branch: the link
        // goes and its target is untouched.
        if (S_ISDIR(st.st_mode))
        {
            unsigned long long ullChildMount = 0;
            // A bind mount of the same file system has the same st_dev, so the device alone would
            // miss it; the mount id tells it apart. When either mount id is unknown, only the
            // device decides.
            const bool bOtherMount =
                st.st_dev != dDevice ||
                (bMountKnown && MountOf(fd, sName.c_str(), ullChildMount) && ullChildMount != ullMount);
            if (bOtherMount)
            {
                PrintError("%s is a mount point: it and what is below it are not removed.\n", sChild.c_str());
                bAll = false;
                continue;
            }
            // O_NOFOLLOW makes the open fail if the entry was swapped for a link since the stat,
            // instead of leading the removal outside the tree.
            const int childFd = openat(fd, sName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The order matters: AT_REMOVEDIR takes only an empty folder, so the contents go
            // first. A failure marks the result but the loop goes on, so the siblings are still
            // removed.
            if (childFd < 0 || !RemoveContents(childFd, sChild, dDevice, bMountKnown, ullMount) ||
                unlinkat(fd, sName.c_str(), AT_REMOVEDIR) != 0)
                bAll = false;
        }
        else if (unlinkat(fd, sName.c_str(), 0) != 0 && errno != ENOENT)
            bAll = false;
    }
    closedir(pDir);
    return bAll;
}
}  // namespace

// The whole name must match, with at most one run of digits or one lower-case letter after FBF:
// "FBF_h.bin", "xFBF12_h.bin" and "FBFa_h.bin" pass, "FBF1a_h.bin" and "FBFab_h.bin" do not.
bool IsFbfFileName(const std::string& sName)
{
    static const std::regex pattern("^.*FBF([0-9]+|[a-z])?_h\\.bin$");
    return std::regex_match(sName, pattern);
}

CRunPlan::CScope::CScope(CRunPlan& plan) : m_pPrevious(g_pActivePlan) { g_pActivePlan = &plan; }

// Restores the plan that was active before, so scopes nest; they must end in the reverse order of
// their making.
CRunPlan::CScope::~CScope() { g_pActivePlan = m_pPrevious; }

CRunPlan* CRunPlan::Active() { return g_pActivePlan; }

void CRunPlan::AddInput(const std::string& sPath)
{
    if (!sPath.empty())
        m_inputs.push_back({IdentifyPath(sPath), "input"});
}

void CRunPlan::AddInputFolder(const std::string& sFolder)
{
    if (sFolder.empty())
        return;
    // Kept in both lists: m_inputFolders catches an output below the folder, m_inputs an output
    // that is the folder itself.
    m_inputFolders.push_back({IdentifyPath(sFolder), "folder"});
    m_inputs.push_back(m_inputFolders.back());
}

void CRunPlan::AddOwnedFile(const std::string& sPath, const char* pszWhat)
{
    if (!sPath.empty())
        m_ownedFiles.push_back({IdentifyPath(sPath), pszWhat});
}

void CRunPlan::AddOwnedFolder(const std::string& sFolder)
{
    if (!sFolder.empty())
        m_ownedFolders.push_back({IdentifyPath(sFolder), "folder"});
}

void CRunPlan::DropOwnedFolder(const std::string& sFolder)
{
    const std::string sResolved = IdentifyPath(sFolder).sResolved;
    // Searched from the back, so when a folder was added twice the latest entry goes and the
    // earlier one still holds.
    for (auto it = m_ownedFolders.rbegin(); it != m_ownedFolders.rend(); ++it)
        if (it->id.sResolved == sResolved)
        {
            // A reverse iterator's base() is one past its element, hence the step: with three
            // entries and a match on the last, it.base() is index 3 and std::next(it).base() is
            // index 2, the match.
            m_ownedFolders.erase(std::next(it).base());
            return;
        }
}

void CRunPlan::AddFbfFolder(const std::string& sFolder)
{
    if (!sFolder.empty())
        m_fbfFolders.push_back({IdentifyPath(sFolder), "FBF folder"});
}

// The pointer leads into the vector and dies with the next change to that list, as does the string
// FindInput returns.
const CRunPlan::Entry* CRunPlan::Find(const std::vector<Entry>& entries, const FileIdentity& id) const
{
    for (const Entry& entry : entries)
        if (entry.id == id)
            return &entry;
    return nullptr;
}

const std::string* CRunPlan::FindInput(const std::string& sPath) const
{
    const Entry* p = Find(m_inputs, IdentifyPath(sPath));
    return p == nullptr ? nullptr : &p->id.sResolved;
}

bool CRunPlan::HoldsFbfFile(const std::string& sFolder, const std::string& sName) const
{
    return IsFbfFileName(sName) && Find(m_fbfFolders, IdentifyPath(sFolder)) != nullptr;
}

// Judges a path by its file name and its folder, so the file need not exist or have been recorded.
// For "/data/FBF3_h.bin" the name is "FBF3_h.bin" and the folder looked up is "/data"; a file
// directly under the root gets "/".
bool CRunPlan::IsFbfOutput(const FileIdentity& id, const std::string& sPath) const
{
    if (m_fbfFolders.empty())
        return false;
    const std::string sTrimmed = PathWithoutTrailingSlashes(id.sResolved.empty() ? sPath : id.sResolved);
    const size_t nSlash = sTrimmed.rfind('/');
    if (nSlash == std::string::npos || !IsFbfFileName(sTrimmed.substr(nSlash + 1)))
        return false;
    const FileIdentity folder = IdentifyPath(nSlash == 0 ? "/" : sTrimmed.substr(0, nSlash));
    return Find(m_fbfFolders, folder) != nullptr;
}

// Throws at the first conflict and returns normally when there is none; it records nothing itself.
// The link test comes first because IdentifyPath is applied only afterwards, to a path known not
// to end in a link.
void CRunPlan::RefuseOutput(const std::string& sPath, const char* pszWhat) const
{
    struct stat st;
    if (lstat(sPath.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
        throw CZUVQEXexception::Format("%s is a symbolic link: it is not replaced.", sPath.c_str());
    const FileIdentity id = IdentifyPath(sPath);
    if (const Entry* p = Find(m_inputs, id))
        throw CZUVQEXexception::Format("The %s %s would overwrite an input of this run.\nIt is the input %s.", pszWhat,
                                       sPath.c_str(), p->id.sResolved.c_str());
    for (const Entry& folder : m_inputFolders)
        if (IsBelowFolder(sPath, folder.id))
            throw CZUVQEXexception::Format("The %s %s is inside the folder %s, which this run reads whole.", pszWhat,
                                           id.sResolved.c_str(), folder.id.sResolved.c_str());
    const FileIdentity name = IdentifyName(sPath);
    // The same name under the same label passes, which lets a writer announce its output again;
    // under another label, two kinds of output would land in one file.
    for (const Entry& output : m_outputs)
        if (output.id == name && output.sWhat != pszWhat)
            throw CZUVQEXexception::Format("The %s %s is also the %s of this run: %s.", pszWhat, sPath.c_str(),
                                           output.sWhat.c_str(), output.id.sResolved.c_str());
    if (const Entry* p = Find(m_ownedFiles, id))
        throw CZUVQEXexception::Format("The %s %s is also the %s of this run: %s.", pszWhat, sPath.c_str(),
                                       p->sWhat.c_str(), p->id.sResolved.c_str());
    for (const Entry& folder : m_ownedFolders)
        if (folder.id == id || IsBelowFolder(sPath, folder.id))
            throw CZUVQEXexception::Format("The %s %s is inside the folder %s, which this run makes for itself.",
                                           pszWhat, id.sResolved.c_str(), folder.id.sResolved.c_str());
    if (IsFbfOutput(id, sPath))
        throw CZUVQEXexception::Format("The %s %s is also an FBF file of this run: %s.", pszWhat, sPath.c_str(),
                                       id.sResolved.c_str());
}

void CRunPlan::AddOutput(const std::string& sPath, const char* pszWhat)
{
    // Checked every time: inputs learnt since the output was first recorded count too.
    RefuseOutput(sPath, pszWhat);
    const FileIdentity id = IdentifyName(sPath);
    for (const Entry& output : m_outputs)
        if (output.id == id && output.sWhat == pszWhat)
            return;
    // A single-file writer settles its folder too: a killed commit there is put right before anything is
    // written beside it. The output is recorded only then: a folder that could not be settled is refused
    // to it and to every later output.
    const std::string sFolder = FolderHoldingPath(sPath);
    const FileIdentity folder = IdentifyPath(sFolder);
    // Each existing folder is settled once per plan. A folder that does not exist yet is not noted
    // as settled, so a later output there is looked at again.
    if (m_pSettle != nullptr && folder.bExists &&
        std::find(m_settledFolders.begin(), m_settledFolders.end(), folder) == m_settledFolders.end())
    {
        if (!m_pSettle(sFolder))
            throw CZUVQEXexception::Format("What an interrupted run left in %s cannot be put right: %s is not written.",
                                           sFolder.c_str(), sPath.c_str());
        m_settledFolders.push_back(folder);
    }
    m_outputs.push_back({id, pszWhat});
}

// True for a path strictly below an owned folder but not for the owned folder itself;
// PlanAllowsWrite and RemoveRunPath add IsOwnedFolder to admit that one too.
bool CRunPlan::HoldsWrite(const std::string& sPath) const
{
    const FileIdentity id = IdentifyPath(sPath);
    if (Find(m_outputs, IdentifyName(sPath)) != nullptr || Find(m_ownedFiles, id) != nullptr || IsFbfOutput(id, sPath))
        return true;
    return IsOwnedFolder(sPath) && Find(m_ownedFolders, id) == nullptr;
}

bool CRunPlan::IsOutput(const std::string& sPath) const
{
    return Find(m_outputs, IdentifyName(sPath)) != nullptr || IsFbfOutput(IdentifyPath(sPath), sPath);
}

// Outputs must each appear among the paths by name, while an FBF folder counts as covered once any
// of the paths lies directly in it, whatever that file is called.
bool CRunPlan::CoversOutputs(const std::vector<std::string>& paths) const
{
    std::vector<FileIdentity> names, folders;
    for (const std::string& sPath : paths)
    {
        names.push_back(IdentifyName(sPath));
        folders.push_back(IdentifyPath(FolderHoldingPath(sPath)));
    }
    for (const Entry& output : m_outputs)
        if (std::find(names.begin(), names.end(), output.id) == names.end())
            return false;
    for (const Entry& folder : m_fbfFolders)
        if (std::find(folders.begin(), folders.end(), folder.id) == folders.end())
            return false;
    return true;
}

bool CRunPlan::IsOwnedFile(const std::string& sPath) const
{
    return Find(m_ownedFiles, IdentifyPath(sPath)) != nullptr;
}

bool CRunPlan::IsOwnedFolder(const std::string& sPath) const
{
    const FileIdentity id = IdentifyPath(sPath);
    for (const Entry& folder : m_ownedFolders)
    {
        if (folder.id == id || IsBelowFolder(sPath, folder.id))
            return true;
        // A folder the run makes later is known by its resolved name until then.
        if (!folder.id.bExists &&
            id.sResolved.compare(0, folder.id.sResolved.size() + 1, folder.id.sResolved + "/") == 0)
            return true;
    }
    return false;
}

// Keeps the spelling as given beside the identity: Find matches by identity but returns this
// spelling.
void CRunInputs::Add(const std::string& sPath)
{
    if (!sPath.empty())
        m_entries.push_back({sPath, IdentifyPath(sPath)});
}

void CRunInputs::AddFolderFiles(const std::string& sFolder)
{
    if (sFolder.empty())
        return;
    m_folders.push_back(sFolder);
    const CRunPlan* pPlan = CRunPlan::Active();
    std::error_code ec;
    for (fs::recursive_directory_iterator it(sFolder, ec), end; !ec && it != end; it.increment(ec))
    {
        std::error_code ecEntry;
        const bool bFolder = it->is_directory(ecEntry);
        // The engine's own folders (a temporary root under this folder) hold none of the user's files.
        if (bFolder && pPlan != nullptr && pPlan->IsOwnedFolder(it->path().string()))
            it.disable_recursion_pending();
        else if (!bFolder && (pPlan == nullptr || !pPlan->IsOwnedFile(it->path().string())))
            Add(it->path().string());
    }
}

const std::string* CRunInputs::Find(const std::string& sPath) const
{
    const FileIdentity id = IdentifyPath(sPath);
    for (const Entry& entry : m_entries)
        if (entry.id == id)
            return &entry.sPath;
    return nullptr;
}

const std::string* CRunInputs::FindBelow(const FileIdentity& folder) const
{
    for (const Entry& entry : m_entries)
        if (IsBelowFolder(entry.sPath, folder))
            return &entry.sPath;
    return nullptr;
}

// Throws when the output conflicts. Inputs and folders go into the plan before the output, because
// AddOutput compares only with what is already there. With an active plan they stay in it and also
// guard later outputs.
void CRunInputs::RefuseOutput(const std::string& sOutput, const char* pszWhat) const
{
    // The run's plan learns these inputs and the output; without a run, they are checked on their own.
    CRunPlan local;
    CRunPlan* pPlan = CRunPlan::Active();
    CRunPlan& plan = pPlan != nullptr ? *pPlan : local;
    for (const Entry& entry : m_entries)
        plan.AddInput(entry.sPath);
    for (const std::string& sFolder : m_folders)
        plan.AddInputFolder(sFolder);
    plan.AddOutput(sOutput, pszWhat);
}

// Without an active plan every write is allowed; with one, a refusal is printed and returned
// rather than thrown.
bool PlanAllowsWrite(const std::string& sPath)
{
    const CRunPlan* pPlan = CRunPlan::Active();
    if (pPlan == nullptr || pPlan->HoldsWrite(sPath) || pPlan->IsOwnedFolder(sPath))
        return true;
    PrintError("%s is not a file this run writes: it is not written.\n", sPath.c_str());
    return false;
}

// A path that is already gone counts as removed, also when it vanishes between the checks and the
// unlink. False means something was refused or stays.
bool RemoveRunPath(const std::string& sPath)
{
    struct stat st;
    if (sPath.empty() || lstat(sPath.c_str(), &st) != 0)
        return errno == ENOENT;
    const CRunPlan* pPlan = CRunPlan::Active();
    const std::string sTrimmed = PathWithoutTrailingSlashes(sPath);
    const size_t nSlash = sTrimmed.rfind('/');
    // For a bare name such as "a.bin" nSlash is npos: the parent is ".", and npos + 1 wraps to 0
    // below, so substr gives the whole name.
    const std::string sParent = nSlash == std::string::npos ? "." : (nSlash == 0 ? "/" : sTrimmed.substr(0, nSlash));
    // A link is judged by the folder it stands in, not by what it points to.
    const bool bHeld = pPlan == nullptr ||
                       (S_ISLNK(st.st_mode)
                            ? pPlan->IsOwnedFolder(sParent) || pPlan->HoldsFbfFile(sParent, sTrimmed.substr(nSlash + 1))
                            : pPlan->HoldsWrite(sPath) || pPlan->IsOwnedFolder(sPath));
    if (!bHeld)
    {
        PrintError("%s is not a file of this run: it is not removed.\n", sPath.c_str());
        return false;
    }
    if (!S_ISDIR(st.st_mode))
        return unlink(sPath.c_str()) == 0 || errno == ENOENT;
    unsigned long long ullMount = 0, ullParentMount = 0;
    const bool bMountKnown = MountOf(AT_FDCWD, sPath.c_str(), ullMount);
    struct stat parentStat;
    // A folder whose device or mount differs from its parent's is the root of a mount.
    // RemoveContents compares only children with the starting folder, so this top level has to be
    // tested here.
    if (stat(sParent.c_str(), &parentStat) != 0 || parentStat.st_dev != st.st_dev ||
        (bMountKnown && MountOf(AT_FDCWD, sParent.c_str(), ullParentMount) && ullParentMount != ullMount))
    {
        PrintError("%s is a mount point: it and what is below it are not removed.\n", sPath.c_str());
        return false;
    }
    const int fd = open(sPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (!RemoveContents(fd, PathWithoutTrailingSlashes(sPath), st.st_dev, bMountKnown, ullMount))
        return false;
    // The folder itself goes last, once RemoveContents reported it emptied; a file created in it
    // meanwhile makes rmdir fail and the result false.
    return rmdir(sPath.c_str()) == 0;
}
