#include <cstdio>

#include "CommandLine.h"
#include "InterruptCleanup.h"

int main(int argc, char** argv)
{
    InterruptCleanup::Install();
    const int rc = RunCommandLine(argc, argv);
    std::fflush(stdout);
    return rc;
}
