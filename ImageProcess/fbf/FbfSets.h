#ifndef FBF_SETS_H
#define FBF_SETS_H

// Pieces shared by the FBF set builders and the FBF production driver.

#include <list>
#include <string>

class CImageDescription;

// A list of image descriptions it owns: copies, and the parts a split puts in their place.
struct OwnedImageList
{
    OwnedImageList() = default;
    OwnedImageList(const OwnedImageList&) = delete;
    OwnedImageList& operator=(const OwnedImageList&) = delete;
    ~OwnedImageList();
    void AddCopy(const CImageDescription& image);
    std::list<CImageDescription*> list;
};

// szOutFolder when given, else the temp folder of the root (whose names are BinFile.bin entries).
std::string FbfFolderOrTemp(const char* szOutFolder, const std::string& strTempRoot);
// Creates a given folder when missing; throws "Create temp folder \"%s\" failed.".
void EnsureFbfOutputFolder(const char* szOutFolder);

#endif // FBF_SETS_H
