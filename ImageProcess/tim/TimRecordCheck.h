#ifndef TIM_RECORD_CHECK_H
#define TIM_RECORD_CHECK_H

// Reading a TIM header file's image records, and holding a TIM that a package takes as it is (made
// outside) against the files packed with it.

#include <cstdint>
#include <string>
#include <vector>

#include "TimDescriptor.h"

namespace timcheck
{
// Larger files are no TIM header; the limit keeps a wrong argument from being read whole.
constexpr uintmax_t kMaxTimHeaderFile = 16u << 20;

// The little-endian word at nOffset; the caller has checked that four bytes are there.
uint32_t WordAt(const std::vector<uint8_t>& data, size_t nOffset);
// Image record size of a TIM version; 0 for a version no reader here knows.
uint32_t ImageRecordSize(uint32_t uiVersion);
// The bytes of a TIM header file; false when it cannot be read or is no TIM header's size (bOpened: it
// could be opened).
bool ReadTimHeaderBytes(const std::string& strPath, std::vector<uint8_t>& data, bool& bOpened, uintmax_t& nSize);

// One image record of a TIM header file, as far as the package's checks read it.
struct TimImageRecord
{
    int32_t nIndex = 0;
    std::string strId;  // the id's text (TIMH, FBFD, OBMI ...)
    uint32_t uiSizeToHash = 0;
    uint32_t uiHashAlgorithm = 0;
    std::vector<uint8_t> digest;  // the record's Hash field: 32 bytes, or 64 from 96-byte records on
};
// Record nIndex of tim; the caller has checked that it lies within tim.
TimImageRecord RecordAt(const std::vector<uint8_t>& tim, int32_t nIndex, uint32_t uiRecordSize);

// Whether the record gives a digest (not all zero, of a known algorithm) that the file's bytes do
// not have, hashed as the TIM builder hashes an image: its first SizeToHash bytes, bytes past its end
// as 0xFF. bTagged: the file carries a 4-byte image ID in front; the digest may then be of the file
// as it lies (as the builder reads a headered image) or of the image after the ID. Throws when the
// file cannot be read.
bool DigestDiffers(const TimImageRecord& record, const std::string& strFile, bool bTagged);

// Where the DKB TIM strDkbTim reads as a TIM, its records of the images a package makes its header
// files from (images' OBMI, WTMI and TZII, the BLF's) must give those images' digests, where they give
// one. Throws, naming the TIM, the record, its size and the file's.
void RequireDkbTimDescribesImages(const std::string& strDkbTim, const t_ImagesList& images);
}  // namespace timcheck

#endif  // TIM_RECORD_CHECK_H
