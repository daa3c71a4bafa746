// The two web-upgrade entries: reset, catch, call, within a plan of the run's files.

#include "EntryWrapper.h"
#include "ProgramOutput.h"
#include "RunPlan.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX_API.h"

namespace
{
// Runs one form of the package builder for the BLF pszBlfFile; the engine is reset whatever happened.
template <class Body>
bool RunWebUpgrade(const char* pszBlfFile, Body&& body)
{
    const bool bResult = RunExportedEntry(false, [&]() {
        // The builder adds the BLF's files, the folders and the patches once the BLF is read.
        CEntryPlan plan;
        g_Engine.RequireStartup();
        const bool bBuilt = body();
        if (!bBuilt)
        {
            PrintLog("DoFBFMakefileforWebUpgrade failed.\n");
            if (pszBlfFile == nullptr || *pszBlfFile == '\0')
                PrintLog("No BLF file was given: the BLF path is %s.\n", pszBlfFile == nullptr ? "null" : "empty");
        }
        return bBuilt;
    });
    g_Engine.ResetInstance();
    return bResult;
}
} // namespace

ZUVQEX_API bool DoWebUpgradePackage(const char* pszBlfFile, const char* pszSplitSize, const char* pszOldFolder,
                                    const char* pszNewFolder)
{
    return RunWebUpgrade(
        pszBlfFile, [&]() { return g_Engine.DoFBFMakefileforWebUpgrade(pszBlfFile, pszSplitSize, pszOldFolder, pszNewFolder); });
}

ZUVQEX_API bool DoWebUpgradePackageEx(const char* pszBlfFile, const char* pszSplitSize, const char* pszOldFolder,
                                      const char* pszNewFolder, int nFragmentSize, int nReserved, bool bWindow)
{
    // A size below 1 is refused by the package builder, after it has removed an earlier fbf.bin.
    return RunWebUpgrade(pszBlfFile, [&]() {
        return g_Engine.DoFBFMakefileforWebUpgrade(pszBlfFile, pszSplitSize, pszOldFolder, pszNewFolder,
                                                   static_cast<uint32_t>(nFragmentSize), nReserved, bWindow);
    });
}
