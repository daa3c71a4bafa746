#ifndef FBFFOLDERLOCK_H
#define FBFFOLDERLOCK_H

#include <string>

// The name of the lock file of an FBF output folder. A writer (PrepareFbfOutputFolder) holds it
// exclusively from before it settles the folder until its set is in place or dropped; a reader of the
// folder's set holds it shared. The file is empty and read-only for everyone (a lock taken on a file
// opened for reading needs no write access), made with the folder's group, so every user who may write
// the folder can lock it; it is never writable by anyone.
inline constexpr char kFbfFolderLockName[] = ".fbf-folder.lock";

// Held by a run that packs an FBF folder's set (mode 6) while it settles the folder and reads every file
// it packs, so it reads the earlier set whole or the new one whole: a shared lock on the folder's lock
// file, or, where there is none (no writer has been at work there since; a reader makes nothing), on the
// folder itself, which a commit into it takes. Waits for a writer at most ZQ_COMMIT_WAIT_SECONDS (30 by
// default), as a commit waits for another, then throws CZUVQEXexception "The FBF folder <folder> is in use
// by another run."; a lock file that is not a regular file, or that cannot be opened, throws "The FBF
// folder <folder> cannot be locked: <cause>". Released when the object goes.
class CFbfFolderReadLock
{
public:
    explicit CFbfFolderReadLock(const std::string& strFolder);
    ~CFbfFolderReadLock();
    CFbfFolderReadLock(const CFbfFolderReadLock&) = delete;
    CFbfFolderReadLock& operator=(const CFbfFolderReadLock&) = delete;

    // The lock file's path (in the folder), which the run holds; empty when the folder itself is locked.
    const std::string& LockFile() const { return m_strLockFile; }

private:
    int m_fd = -1;
    std::string m_strLockFile;
};

#endif  // FBFFOLDERLOCK_H
