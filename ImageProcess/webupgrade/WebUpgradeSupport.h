#ifndef WEB_UPGRADE_SUPPORT_H
#define WEB_UPGRADE_SUPPORT_H

// Pieces shared by the two web-upgrade packages and the split.

#include <list>
#include <string>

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

#endif // WEB_UPGRADE_SUPPORT_H
