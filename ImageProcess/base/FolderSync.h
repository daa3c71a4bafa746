#ifndef FOLDERSYNC_H
#define FOLDERSYNC_H

// Syncs of folders, so that what is named in them reaches the disk.

#include <string>

// fsync of a folder, so that the names made or removed in it reach the disk; false with nError set.
bool SyncFolder(const std::string& sFolder, int& nError);
// fsync of a file, or of a folder with every file and folder below it (links not followed, each folder
// after what it holds), so that a tree moved or copied into place is on the disk with all it holds;
// false with nError set and sFailed naming the path that could not be synced.
bool SyncTree(const std::string& sPath, int& nError, std::string& sFailed);

#endif  // FOLDERSYNC_H
