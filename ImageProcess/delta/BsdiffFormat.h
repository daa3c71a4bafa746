#ifndef BSDIFF_FORMAT_H
#define BSDIFF_FORMAT_H

// Byte layout of a BSDIFF40 patch; every header value is an 8-byte sign-magnitude integer.
//   header (40 bytes): MAGIC, C = control length, D = diff length, new size, old size
//   40: control (triples x, y, z of 24 bytes), 40 + C: diff bytes, 40 + C + D: extra bytes
// A file patch holds the three parts as bzip2 streams; a fragment patch holds them raw. A reader of the
// 32-byte-header bsdiff 4 layout sees the same patch once the old-size field (bytes 32 to 39) is cut.

#include <cstdint>
#include <vector>

namespace BsdiffFormat
{
constexpr char MAGIC[8] = {'B', 'S', 'D', 'I', 'F', 'F', '4', '0'};
constexpr uint32_t HEADER_SIZE = 40;
constexpr uint32_t HDR_CONTROL_LENGTH = 8;
constexpr uint32_t HDR_DIFF_LENGTH = 16;
constexpr uint32_t HDR_NEW_SIZE = 24;
constexpr uint32_t HDR_OLD_SIZE = 32;
constexpr uint32_t TRIPLE_SIZE = 24;

// BSDIFF50 container of a segmented image (u32 values little-endian): SEGMENTED_MAGIC, n, then per
// segment old decoded size, old encoded size, new decoded size, new encoded size, new-is-xz flag,
// P = patch length, then the segment's BSDIFF40 patch of P bytes.
constexpr char SEGMENTED_MAGIC[8] = {'B', 'S', 'D', 'I', 'F', 'F', '5', '0'};
constexpr uint32_t SEGMENT_ENTRY_SIZE = 24;  // the six values before a segment's patch

// The 40-byte header with the given values.
std::vector<uint8_t> Header(int64_t nControlLength, int64_t nDiffLength, int64_t nNewSize, int64_t nOldSize);
} // namespace BsdiffFormat

// Writes x as 8 bytes little-endian: |x| in bits 0 to 62, bit 63 set when x is negative (-1 is
// 01 00 00 00 00 00 00 80). Defined for |x| <= 2^63 - 1.
void WriteBsdiffInt64(int64_t x, uint8_t* pBuffer);

#endif // BSDIFF_FORMAT_H
