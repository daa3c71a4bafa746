/*
 * Registers the caller's lock file with the active plan, then runs recovery on the folder, turning
 * its failure into an exception.
 */
#include "FbfFolderReading.h"

#include "FbfFolderLock.h"
#include "RunCommit.h"
#include "RunPlan.h"
#include "ZUVQEXexception.h"

void SettleFbfFolderForReading(const std::string& strFolder, const CFbfFolderReadLock& lock)
{
    // Without an active plan, or with an empty lock file name, registration is skipped and
    // recovery still runs.
    if (CRunPlan* pPlan = CRunPlan::Active(); pPlan != nullptr && !lock.LockFile().empty())
        pPlan->AddOwnedFile(lock.LockFile(), "lock file of the FBF folder");
    if (!CRunCommit::Recover(strFolder))
        throw CZUVQEXexception::Format("The FBF folder %s holds the leftovers of an interrupted run that cannot be "
                                       "put right.",
                                       strFolder.c_str());
}
