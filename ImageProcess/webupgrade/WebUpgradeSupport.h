#ifndef WEB_UPGRADE_SUPPORT_H
#define WEB_UPGRADE_SUPPORT_H

// Pieces shared by the two web-upgrade packages and the split.

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "BlfVersion.h"

#include "ClaimFile.h"

class CImageDescription;
class CZUV_QEX;

// The line of both packages' record limit, printed before any piece is cut or any delta made.
extern const char kWebUpgradeTooManyRecords[];

// Empty for a split size the web-upgrade split takes; otherwise the line refusing it (0, or not a
// positive multiple of the unit the writer places and pads the pieces by).
std::string WebUpgradeSplitProblem(const CZUV_QEX& engine, uint32_t uiSplitSize);

// The flash byte address of an image: its 32-bit text on layout 0, its 40-bit text on the unit
// layouts, where the 32-bit text of most images holds 512-byte units.
uint64_t WebUpgradeByteAddress(const CImageDescription& image, eBLFVersion eVersion);

// Throws, with the FBF writer's line, for the lowest flash address (or eMMC partner address) of an
// enabled image that is off the unit the flash is addressed in. Each piece and fragment of an image
// steps from its address by a multiple of that unit, so the writer would refuse it after all the work.
void CheckWebUpgradeAddresses(const CZUV_QEX& engine, const std::list<CImageDescription*>& images);

// Throws, with the FBF writer's line, when two enabled images would overlap in flash: each stands for
// [its byte address, + sizeOf(image)) (0: for nothing known, left to the writer), named by nameOf. Images
// the writer does not place (below the first block of a NAND or SPI-NOR flash) are left out, so only
// what the writer would refuse is refused.
void CheckWebUpgradeRanges(const CZUV_QEX& engine, const std::list<CImageDescription*>& images,
                           const std::function<uint64_t(const CImageDescription&)>& sizeOf,
                           const std::function<std::string(const CImageDescription&)>& nameOf);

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
    // Names a file of the staging folder (a path StagedPath gave, or one made from it) as one the call
    // puts in place; Commit puts in place these only, so a losing candidate that could not be removed,
    // or the staging folder's lock, never reaches the patch folder.
    static void Keep(const std::string& strStagedPath);
    // Puts every kept file in place as one; false after a line naming the file.
    bool Commit();
    // bPacked and Commit, the images that name a staged patch then naming it in place; otherwise the
    // call fails and its fbf.bin strPackage goes.
    bool CommitWith(bool bPacked, const std::string& strPackage, std::list<CImageDescription*>& images);

private:
    std::string m_strPatchFolder;
    std::string m_strStaging;
    std::vector<std::string> m_kept;  // names in the staging folder
    CClaimFile m_claim;
    bool m_bMadeFolder = false;
};

#endif // WEB_UPGRADE_SUPPORT_H
