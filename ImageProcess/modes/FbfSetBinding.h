#ifndef FBFSETBINDING_H
#define FBFSETBINDING_H

// Mode 6's binding of the FBF set of -f to the FBF TIM and the BLF it is packed with. The FBF TIM's FBF
// records carry no digest, so the files are held by what they hold.

#include <list>
#include <string>
#include <vector>

#include "TimRecordCheck.h"

class CImageDescription;
class CFbfFolderReadLock;

// Settles what an interrupted commit left in the FBF folder, under the lock the caller holds (which joins
// the run's plan as a file it owns), so the set read after it is the earlier one or the new one. Throws
// CZUVQEXexception when the leftovers cannot be put right.
void SettleFbfFolderForReading(const std::string& strFolder, const CFbfFolderReadLock& lock);

// For each FBF image record of the FBF TIM (FBFD, FBF0..n; TIMH is the TIM itself): the file it names in
// strFolder must start with that record's 4-byte image ID and read as an FBF through the one FBF reader,
// and each image record of its devices that programs a plain (RAW) image must name an image of the BLF
// (images, the BLF's image list) by its image ID; where that ID is one file of the BLF and one record of
// the set (the boot TIM aside: the set holds the TIM its run built), the record's length and checksum
// must be those of that file (its size made whole words, its words XORed as the FBF writer does).
// Throws CZUVQEXexception naming the FBF file, the record and the image.
void RequireFbfFilesBoundToBlf(const std::string& strFbfTim, const std::vector<timcheck::TimImageRecord>& records,
                               const std::string& strFolder, const std::list<CImageDescription*>& images,
                               const std::string& strBlf);

#endif  // FBFSETBINDING_H
