#ifndef TEST_SUPPORT_DEAD_CLAIMS_H
#define TEST_SUPPORT_DEAD_CLAIMS_H

// What a run killed at once after making a claimed folder (a staging folder, the engine's root) leaves:
// the folder of sPrefix and six characters and its claim, which nobody holds any more.

#include <string>
#include <unistd.h>

#include "ClaimedFolder.h"

namespace test_support
{
// The folder's path (empty when it cannot be made). With bFolder false, the run was killed between its
// claim and its folder: only the claim is left (the path is the folder it names).
inline std::string MakeDeadClaimedFolder(const std::string& sParent, const std::string& sPrefix, bool bFolder = true)
{
    CClaimFile claim;
    std::string sPath;
    if (!MakeClaimedFolder(sParent, sPrefix, claim, sPath))
        return std::string();
    if (!bFolder)
        rmdir(sPath.c_str());
    claim.Release();
    return sPath;
}

// The claim's path beside the folder sPath.
inline std::string ClaimBeside(const std::string& sPath)
{
    const size_t nSlash = sPath.rfind('/');
    return sPath.substr(0, nSlash + 1) + ClaimNameFor(sPath.substr(nSlash + 1));
}
}  // namespace test_support

#endif  // TEST_SUPPORT_DEAD_CLAIMS_H
