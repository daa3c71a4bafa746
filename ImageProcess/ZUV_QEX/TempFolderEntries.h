#ifndef TEMPFOLDERENTRIES_H
#define TEMPFOLDERENTRIES_H

// The folder steps of PrepareFbfFilesForDownload, for the entry and its tests.

#include <string>

// Whether strTarget (absolute) may be replaced by a prepared temp folder: it is absent, or a folder
// holding only regular files, among them a BinFile.bin (an earlier result), and not holding strBlf (by
// what the files are, not by their spelling). Anything else (a file, a link, "/", sub-folders, no
// BinFile.bin, the engine's temporary folder, a folder inside it or holding it) is refused, named, after
// a message.
bool IsReplaceableTarget(const std::string& strTarget, const std::string& strBlf);

// Moves strSource into a staging folder beside strTarget (".fbf-prep-" and six characters; by copy and
// remove across file systems), then puts it in strTarget's place through one journalled commit
// (RunCommit.h). A staging folder a killed run left there, that its dead claim names, is removed first. On
// failure the old target is kept and nothing of the move is left beside it; false after a message. After
// the commit, a staging folder that cannot be removed keeps its claim for the next call, with a warning
// that names the target beside it.
bool ReplaceFolderWith(const std::string& strSource, const std::string& strTarget);

#endif // TEMPFOLDERENTRIES_H
