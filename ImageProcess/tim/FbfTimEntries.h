#ifndef FBF_TIM_ENTRIES_H
#define FBF_TIM_ENTRIES_H

// The image table of a TIM that lists FBF files (the NTIM of a download and the FBF TIM of the
// command line): the TIMH entry, then one entry per FBF file, chained by their ids.

#include <cstddef>
#include <list>
#include <string>
#include <vector>

class CImageDescription;
class CTimDescriptor;

namespace fbftim
{
// FBF0 .. FBF9: an eleventh id would not be a four-character id.
constexpr size_t kMaxFbfEntries = 10;

// The FBF file an FBF container name stands for: its final "_h.bin" becomes ".bin". Empty when the
// name does not end in "_h.bin".
std::string FbfBinName(const std::string& sHeaderedName);

// The first image of desc with id "TIMH" and TIM-included type 1; null when there is none.
CImageDescription* FindTimhImage(CTimDescriptor& desc);

// Appends to out (the caller owns the new images) entry 0, made from timh and naming sTimPath, then
// one entry per FBF file: "FBFD" for a single file, else FBF0, FBF1 ..., the last one's next id
// "0xFFFFFFFF". False, out unchanged, after a message when there are more than kMaxFbfEntries files.
bool AppendFbfTimEntries(const CImageDescription& timh, const std::string& sTimPath,
                         const std::vector<std::string>& fbfPaths, std::list<CImageDescription*>& out);
}  // namespace fbftim

#endif  // FBF_TIM_ENTRIES_H
