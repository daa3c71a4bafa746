// Modes whose engine road is not built yet: they fail with a clear message instead of
// pretending to have produced output.
#include "CommandLineModes.h"
#include "ShellCommands.h"

#include <cstdio>

namespace {
bool NotAvailable(const char* what)
{
    PrintError("\n%s is not available in this build yet.\n", what);
    return false;
}
}

bool GenerateFbfTimNoDsAndTimHash(const char*, const char*, const char*, const char*)
{
    return NotAvailable("Mode 5 (FBF TIM without signature)");
}
bool GenerateDownloadPackage(const char*, const char*, const char*, const char*, const char*)
{
    return NotAvailable("Mode 6 (download package)");
}
