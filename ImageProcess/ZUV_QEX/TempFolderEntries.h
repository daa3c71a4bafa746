#ifndef TEMPFOLDERENTRIES_H
#define TEMPFOLDERENTRIES_H

// The folder steps of PrepareFbfFilesForDownload, for the entry and its tests.

#include <string>

// Whether strTarget (absolute) may be replaced by a prepared temp folder: it is absent, or a folder
// holding only regular files, among them a BinFile.bin (an earlier result), and not the folder of
// strBlf. Anything else (a file, a link, "/", sub-folders, no BinFile.bin) is refused, named, after a
// message.
bool IsReplaceableTarget(const std::string& strTarget, const std::string& strBlf);

// Moves strSource beside strTarget under a fresh name (by copy and remove across file systems), then
// puts it in strTarget's place. On failure the old target is kept and nothing of the move is left
// beside it; false after a message.
bool ReplaceFolderWith(const std::string& strSource, const std::string& strTarget);

#endif // TEMPFOLDERENTRIES_H
