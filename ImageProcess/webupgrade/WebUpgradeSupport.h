#ifndef WEB_UPGRADE_SUPPORT_H
#define WEB_UPGRADE_SUPPORT_H

// Pieces shared by the two web-upgrade packages and the split.

#include <list>
#include <string>

#include "ClaimFile.h"

class CImageDescription;

// Owns the descriptions of a list that has not been handed to the descriptor yet.
struct WebUpgradeImages
{
    WebUpgradeImages() = default;
    WebUpgradeImages(const WebUpgradeImages&) = delete;
    WebUpgradeImages& operator=(const WebUpgradeImages&) = delete;
    ~WebUpgradeImages();
    std::list<CImageDescription*> images;
};

// The image's old, new and patch paths (before/<name>, after/<name>, after/patchfolder/<name>), the
// patch folder created. Throws CZUVQEXexception when the folder cannot be made or an image is missing.
struct WebUpgradePaths
{
    WebUpgradePaths(const CImageDescription& image, const std::string& strBefore, const std::string& strAfter);
    std::string strName, strOld, strNew, strPatch;
};

// The patches of one call, written into a staging folder ".patch-new-XXXXXX" of the patch folder
// (proven live by its claim beside it while the call runs) and put in place together by Commit, once the
// call has made its fbf.bin. Without Commit, the staging folder goes with the object, and a patch
// folder the call made too; a later call removes a staging folder a killed one's dead claim names.
class CPatchStaging
{
public:
    CPatchStaging();
    ~CPatchStaging();
    CPatchStaging(const CPatchStaging&) = delete;
    CPatchStaging& operator=(const CPatchStaging&) = delete;

    // Where the patch strPatchFolder/strName is written in this call; throws when no staging folder
    // can be made. strPatchFolder is the folder's path as WebUpgradePaths names it.
    static std::string StagedPath(const std::string& strPatchFolder, const std::string& strName, bool bMadeFolder);
    // Puts every staged file in place as one; false after a line naming the file.
    bool Commit();
    // bPacked and Commit, the images that name a staged patch then naming it in place; otherwise the
    // call fails and its fbf.bin strPackage goes.
    bool CommitWith(bool bPacked, const std::string& strPackage, std::list<CImageDescription*>& images);

private:
    std::string m_strPatchFolder;
    std::string m_strStaging;
    CClaimFile m_claim;
    bool m_bMadeFolder = false;
};

#endif // WEB_UPGRADE_SUPPORT_H
