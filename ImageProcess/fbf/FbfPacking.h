#ifndef FBF_PACKING_H
#define FBF_PACKING_H

// Names and destinations of the FBF files the engine writes.

#include <cstdint>
#include <string>

class CFBF_File;

// Unit of FBF size accounting: one block for the headers, image sizes rounded up to it.
inline constexpr uint32_t kFbfBlockUnit = 4096;
// Highest file numbers the names can hold: "%dFBF" has 4 characters up to 9, "%cFBF" up to 'z'.
inline constexpr uint32_t kFbfLastDigitIndex = 9;
inline constexpr uint32_t kFbfLastLetterIndex = 10 + 25;

// base + "FBF_h.bin" (tag "DFBF") for a closing file numbered 0, else base + "FBF<n>_h.bin" (tag
// "<n>FBF"), from 10 on with letters a.. when bLetterNames. Throws CZUVQEXexception naming the count
// and uiLimit (Max_FBF_Split_Size) when the number has no name.
std::string FbfFileName(const std::string& strNameBase, bool bClosing, uint32_t nIndex, bool bLetterNames,
                        uint32_t uiLimit, std::string& strTag);

// Dumps fbf as strName: an entry of gBinFile when the name lies in strTempFolder, else a disk file
// written in one pass, complete or absent (strStageFolder is no longer used). Throws on failure.
void DumpFbf(CFBF_File& fbf, const std::string& strName, const std::string& strTag, uint32_t nSlot,
             const std::string& strTempFolder, const std::string& strStageFolder);

#endif // FBF_PACKING_H
