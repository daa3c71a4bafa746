#include "CommandLine.h"

#include <cstdio>

int main(int argc, char** argv)
{
    const int rc = RunCommandLine(argc, argv);
    std::fflush(stdout);
    return rc;
}
