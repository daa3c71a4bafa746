#include <cstdio>

#include "CommandLine.h"
#include "InterruptCleanup.h"

namespace
{
// Before every initialiser of default priority, so before the engine (a process-wide object) makes its
// temporary root while the program loads: a signal at any of the run's calls ends it with its line and
// removes what it made.
[[gnu::constructor(101)]] void InstallInterruptCleanupFirst() { InterruptCleanup::Install(); }
}  // namespace

int main(int argc, char** argv)
{
    const int rc = RunCommandLine(argc, argv);
    std::fflush(stdout);
    return rc;
}
