#ifndef RUNPLAN_H
#define RUNPLAN_H

// One plan of the files of a run, built before any work: what it reads (files, and folders read
// whole), what it writes (each final path) and what it owns while it runs (locks, staging and scratch
// folders). Files are told apart by what they are, not how they are written: an existing one by device
// and inode, one not there yet by the device and inode of its folder (links resolved) and its name. An
// output is held by its folder and name even where it exists (another run may rename a new file into
// it meanwhile), and it is refused when it is an input by device and inode (a hard link too).
//
// While a plan is active (CRunPlan::CScope), the replace-on-commit file class and RemoveRunPath refuse
// any path the plan does not hold, so a writer that skips the plan fails instead of writing.

#include <string>
#include <sys/types.h>
#include <vector>

#include "FileIdentity.h"

class CRunPlan
{
public:
    CRunPlan() = default;
    CRunPlan(const CRunPlan&) = delete;
    CRunPlan& operator=(const CRunPlan&) = delete;

    // Makes the plan the process's active plan for the scope's life (the earlier one afterwards).
    class CScope
    {
    public:
        explicit CScope(CRunPlan& plan);
        ~CScope();
        CScope(const CScope&) = delete;
        CScope& operator=(const CScope&) = delete;

    private:
        CRunPlan* m_pPrevious;
    };
    // The active plan, or null outside a run.
    static CRunPlan* Active();

    // Inputs; empty texts are ignored. A folder read whole stands for everything below it.
    void AddInput(const std::string& sPath);
    void AddInputFolder(const std::string& sFolder);
    // Files and folders the run owns: nothing else of the run may be written there, and only they
    // (and outputs) may be written or removed. sWhat names the file in refusals.
    void AddOwnedFile(const std::string& sPath, const char* pszWhat);
    void AddOwnedFolder(const std::string& sFolder);
    // Takes back the latest AddOwnedFolder of sFolder, for a folder the run owned only to remove it (what
    // a killed run put in place), so that the run may then write an output of that name.
    void DropOwnedFolder(const std::string& sFolder);
    // A folder whose files of the FBF name forms ("...FBF_h.bin", "...FBF<n>_h.bin", "...FBF<x>_h.bin")
    // the run writes or removes.
    void AddFbfFolder(const std::string& sFolder);

    // Records an output, before any work. Throws CZUVQEXexception when it is a symbolic link ("<path> is a
    // symbolic link: it is not replaced."), an input ("The <what> <path> would overwrite an input of this
    // run." and a line naming the input), another output or an owned file or folder of the run, or below a
    // folder the run reads whole; each line names both paths. Recording one output twice is harmless.
    void AddOutput(const std::string& sPath, const char* pszWhat);
    // The same checks without recording.
    void RefuseOutput(const std::string& sPath, const char* pszWhat) const;

    // What settles the commits killed runs left in a folder (the commit's recovery, given by the layer
    // that starts the run; false after its lines when something could not be put right). With one given,
    // AddOutput settles each existing folder of an output once, when its first output there is recorded,
    // before any work, and throws ("What an interrupted run left in <folder> cannot be put right: ...")
    // when that fails.
    using FolderSettler = bool (*)(const std::string& sFolder);
    void SettleOutputFoldersWith(FolderSettler pSettle) { m_pSettle = pSettle; }

    // Whether the run may write (create or replace) the path / remove it.
    bool HoldsWrite(const std::string& sPath) const;
    // Whether the path is, or is below, an owned folder (a listing of the user's files leaves it out).
    bool IsOwnedFolder(const std::string& sPath) const;
    // Whether the path is an owned file (a listing of the user's files leaves it out too).
    bool IsOwnedFile(const std::string& sPath) const;
    // Whether sName in sFolder is a file of the FBF name forms of an FBF folder of the run (the name
    // itself, not what a link of that name points to).
    bool HoldsFbfFile(const std::string& sFolder, const std::string& sName) const;
    // Whether the path is an output the plan records (by folder and name) or a file of the FBF name forms
    // in one of its FBF folders; a file the run owns is none, whatever it was renamed to.
    bool IsOutput(const std::string& sPath) const;
    // Whether the paths name every output the plan records (by folder and name) and a file in each of its
    // FBF folders: all of the run's outputs.
    bool CoversOutputs(const std::vector<std::string>& paths) const;
    // The resolved input the path names, or null.
    const std::string* FindInput(const std::string& sPath) const;

private:
    struct Entry
    {
        FileIdentity id;
        std::string sWhat;
    };
    const Entry* Find(const std::vector<Entry>& entries, const FileIdentity& id) const;
    bool IsFbfOutput(const FileIdentity& id, const std::string& sPath) const;

    std::vector<Entry> m_inputs;
    std::vector<Entry> m_inputFolders;
    std::vector<Entry> m_outputs;
    std::vector<Entry> m_ownedFiles;
    std::vector<Entry> m_ownedFolders;
    std::vector<Entry> m_fbfFolders;
    std::vector<FileIdentity> m_settledFolders;
    FolderSettler m_pSettle = nullptr;
};

// The files one run reads, held as files (device and inode) so that another spelling, a link or a hard
// link of an input is found; a path that names nothing yet is held as its folder's device and inode and
// its name (FileIdentity.h).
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

// True for a name of the FBF name forms the FBF folder holds.
bool IsFbfFileName(const std::string& sName);

// The guard of every write (the replace-on-commit file, the renames of a commit of several outputs):
// true without an active plan, or when the plan holds sPath (a file the run writes, or one of its own
// folders); otherwise prints "<path> is not a file this run writes: it is not written." and is false.
bool PlanAllowsWrite(const std::string& sPath);

// The one way a run removes a file or a folder tree. Refuses (false, with a line naming the path) what the
// active plan does not hold; never follows a link (a link is removed as a link), and never descends into
// a mount point (the tree's removal stops with a line naming it). Without an active plan the same rules
// hold for the tree itself. A path already gone counts as removed.
bool RemoveRunPath(const std::string& sPath);

#endif  // RUNPLAN_H
