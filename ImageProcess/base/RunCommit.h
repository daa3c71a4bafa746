#ifndef RUNCOMMIT_H
#define RUNCOMMIT_H

// Puts the several outputs of one run in place as one: after Apply either every new file (or folder)
// stands at its target and every file to remove is gone, or everything is as it was.
//
// Each earlier target is first moved aside to ".zq-old-SSSSSS-N" in its own folder, not deleted;
// a failed step renames every aside back (and removes new files that had no earlier one). Before the
// first rename, each folder involved gets a journal ".zq-commit-SSSSSS" (the same six characters SSSSSS
// in every folder of one commit), written and synced, that lists its targets in order and whether each
// had an earlier file; every journal but the first (the primary) names the primary, and the primary
// names the other folders. The journals are locked (flock) by the run for as long as it commits. The
// commit point is the removal of the primary journal, after the folders are synced; then the asides and
// the other journals go.
//
// A power cut (or a kill) leaves journals and asides, which Recover(folder) sorts out and which every
// commit runs for its folders first (the FBF folder also does when it is locked):
// - an unlocked journal whose primary is still there (or which is the primary): the commit never
//   reached its end, so it is undone: each aside is renamed back over its target, a target that had no
//   earlier file is removed, and the journal goes (the primary undoes the other folders first);
// - a journal that cannot be read and has no asides: cut short while written, before any rename; removed;
// - an unlocked journal whose primary is gone: the commit was complete, so its asides are removed;
// - an aside with no journal of its six characters in its folder: left after the commit point; removed.
// A journal that a live run holds (locked, or changed in the last two seconds) is left alone, with
// its asides.

#include <string>
#include <vector>

class CReplacementFile;

class CRunCommit
{
public:
    CRunCommit() = default;
    ~CRunCommit();
    CRunCommit(const CRunCommit&) = delete;
    CRunCommit& operator=(const CRunCommit&) = delete;

    // The temporary of pFile replaces its target (pFile->Commit renames it in; Prepare runs first).
    void Add(CReplacementFile& file);
    // strStaged (a file or a folder of this run, on the target's file system) replaces strTarget.
    void Replace(const std::string& strStaged, const std::string& strTarget);
    // strTarget goes (a file, or a folder with all it holds).
    void Remove(const std::string& strTarget);

    // Puts everything in place; false after a line that names the user's file and the cause, with
    // every target as it was before.
    bool Apply();
    // The target whose step failed in the last Apply; empty when none did.
    const std::string& FailedTarget() const { return m_strFailed; }

    // Sorts out what an interrupted commit left in strFolder (see above); a line for each file put back
    // or removed. False after a line when something could not be restored.
    static bool Recover(const std::string& strFolder);

private:
    struct Step
    {
        CReplacementFile* pFile = nullptr;
        std::string strStaged;  // empty for pFile or a removal
        std::string strTarget;
        bool bRemoval = false;
        bool bHadEarlier = false;
        bool bEarlierIsFolder = false;
        std::string strAside;
        bool bMovedAside = false;
        bool bPlaced = false;
    };
    struct Journal
    {
        std::string strFolder;
        std::string strPath;
        int nFd = -1;
    };

    bool WriteJournals();
    void RollBack();
    void DropJournals(bool bWarn);

    std::vector<Step> m_steps;
    std::vector<Journal> m_journals;
    std::string m_strSuffix;
    std::string m_strFailed;
};

#endif  // RUNCOMMIT_H
