#pragma once
// A temporary folder for the BLF reader tests, removed with everything in it.
#include "support/ScratchFolder.h"

class BlfTempFolder : public test_support::ScratchFolder
{
public:
    BlfTempFolder() : test_support::ScratchFolder("blftest") {}
};
