#ifndef DOWNLOADPACKAGE_H
#define DOWNLOADPACKAGE_H

// The steps of MakeDownloadPackage that are not engine preparation, for the entry and its tests.

#include <string>

#include "InstanceParams.h"

class CZUV_QEX;

// Whether the BLF's [BLF_Version] Blf_Version_Number suits its [TIM_Configuration] Processor_Type
// (substring tests: QZ3440 needs V3.0.0, QZ3210 and QZ3410 need nothing, any other V2.2.0 or V3.0.0).
// Throws CZUVQEXexception when the BLF cannot be read.
bool BlfVersionSuitsProcessor(const std::string& strBlf);

// Turns the engine's prepared temp folder into the package strPackage (absolute): the folder becomes
// "DownloadPackage" under the temporary root, gets cfg.ini in its full form from params (every file name
// it gives must be an entry of the folder's BinFile.bin or a file of the folder), and is zipped
// flat into a file beside strPackage that then replaces it, so the package is complete or absent (an
// earlier package of that name is removed first). On success the package folder is removed. False
// after a message; the package folder then stays for inspection.
bool PackDownloadPackage(CZUV_QEX& engine, const InstanceParams& params, const std::string& strPackage);

#endif // DOWNLOADPACKAGE_H
