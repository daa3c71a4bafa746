#ifndef TESTS_BLF_TEMP_FOLDER_H
#define TESTS_BLF_TEMP_FOLDER_H
// A temporary folder for the BLF reader tests, removed with everything in it.
#include "support/ScratchFolder.h"

class BlfTempFolder : public test_support::ScratchFolder
{
public:
    BlfTempFolder() : test_support::ScratchFolder("blftest") {}
};

#endif  // TESTS_BLF_TEMP_FOLDER_H
