#ifndef CLAIMEDFOLDER_H
#define CLAIMEDFOLDER_H

// A folder a run makes for itself beside the files it writes (a staging folder, the engine's root), proven
// by a claim: the claim "." + the folder's name + ".claim" (no second dot where the name has one) stands
// beside the folder, is made before it and names it exactly. The folder is live exactly while its claim
// is held; a later run removes it only when a dead claim names it, and then the claim. A folder of the
// same shape that no claim names is the user's, whatever its name, and is never entered.

#include <functional>
#include <string>

#include "ClaimFile.h"

// The claim's file name for the folder name sName.
std::string ClaimNameFor(const std::string& sName);

// Makes sParent/sPrefix + six letters and digits (mode 0700), its claim first, synced with its name in
// sParent before the folder is made (so a folder a power cut leaves has a whole claim); the claim is held in claim
// and the folder's path lands in sPath; the claim joins the active plan as owned. False with errno set,
// nothing left behind. bShareWithGroup (staging in an output folder, whose files land there): where
// sParent's group may write it and no sticky bit stops its members removing another's files, the claim
// (0640) and the folder (0770) take sParent's group, so that any member can remove what a killed run of
// another left; never for a folder of private copies (the engine's root). sNote, when not empty, is
// carried in the claim after the folder's name, for the run that finds it dead (who made it).
bool MakeClaimedFolder(const std::string& sParent, const std::string& sPrefix, CClaimFile& claim, std::string& sPath,
                       bool bShareWithGroup = false, const std::string& sNote = std::string());

// Removes the folder through RemoveRunPath, then its claim (true also when neither is there). When the
// folder stays, so does the claim, released for the next run to settle; false then.
bool RemoveClaimedFolder(const std::string& sPath, CClaimFile& claim);

// Removes, through RemoveRunPath, the folders of sPrefix and six characters in sFolder that a dead claim
// there names, then those claims: real folders (no link, no mount point) on sFolder's own device and
// mount; anything else a claim names is left (its claim goes), and so is anything of that shape no claim
// names; a dead claim of another user (one shared with the group) counts only for a folder of that user.
// Each removed folder joins the active plan as owned and goes after the line "Removing the staging
// folder <path> that an earlier <pszWho> left." (pszWho: "run" or "call"), or, for a writer whose lines
// never name its staging folders, "Removing a staging folder beside <sBeside> ..."; with pszLine (one %s,
// the path) that line alone is printed, once the folder is gone. With lineFor, it is asked for each dead
// claim with the folder's path and the claim's note ("" for none): an empty answer leaves the folder and
// its claim as they are, any other is the line printed once the folder is gone (pszWho and pszLine unused).
using DeadFolderLine = std::function<std::string(const std::string& sPath, const std::string& sNote)>;
void RemoveDeadClaimedFolders(const std::string& sFolder, const std::string& sPrefix, const char* pszWho,
                              const std::string& sBeside = std::string(), const char* pszLine = nullptr,
                              const DeadFolderLine& lineFor = nullptr);

#endif  // CLAIMEDFOLDER_H
