#ifndef FBFSETBINDING_H
#define FBFSETBINDING_H

// The binding of an FBF set to the BLF it is packed with (mode 6, and a download given an FBF file), and
// the boot TIM the set carries held as the device holds it. The FBF TIM's FBF records carry no digest, so
// the files are held by what they hold.

#include <list>
#include <string>
#include <vector>

#include "TimRecordCheck.h"

class CImageDescription;

// One FBF file of a set. strId: the 4-byte image ID it must start with; empty: the file may start with
// an image ID or with the FBF itself. strNamedBy: what names the file, for the lines.
struct FbfSetFile
{
    std::string strFile;
    std::string strId;
    std::string strNamedBy;
};

// The FBF files the FBF TIM's FBF image records (FBFD, FBF0..n) name in strFolder.
std::vector<FbfSetFile> FbfTimSetFiles(const std::string& strFbfTim,
                                       const std::vector<timcheck::TimImageRecord>& records,
                                       const std::string& strFolder);

// Each file must start with its image ID (where one is given) and read as an FBF through the one FBF
// reader, and each image record of its devices that programs data must name an image of the BLF (images,
// the BLF's image list, and the DTIM and FBF lists) by its image ID. Where that ID is one file of the BLF
// (the boot TIM aside: the set holds the TIM its run built) a plain image's records must hold that file:
// one record its length (the size made whole words) and checksum, or, split over several records, each
// record its range of the file in flash-address order, the ranges covering the file. Throws
// CZUVQEXexception naming the FBF file, the record and the image.
void RequireFbfSetBoundToBlf(const std::vector<FbfSetFile>& files, const std::list<CImageDescription*>& images,
                             const std::string& strBlf);

// On a trusted BLF, the boot TIM (TIMH) an FBF file of the set carries is held to rule (the BLF's boot
// TIM rule): a complete TIM, of this board's key where rule names one, its signature verifying and its
// image records describing the BLF's images. A set without TIMH image is left alone. Throws naming
// the FBF file and what is wrong.
void RequireBootTimOfSet(const std::vector<FbfSetFile>& files, timcheck::PackedTimRule rule);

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
