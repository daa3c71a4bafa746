// Modes whose engine road is not built yet: they fail with a clear message instead of
// pretending to have produced output.
#include "CommandLineModes.h"

#include <cstdio>

namespace {
bool NotAvailable(const char* what)
{
    std::printf("\n%s is not available in this build yet.\n", what);
    return false;
}
}

bool GenerateFbfTimNoDsAndTimHash(const char*, const char*, const char*, const char*)
{
    return NotAvailable("Mode 5 (FBF TIM without signature)");
}
