#ifndef SQUASHFS_MXZ_H
#define SQUASHFS_MXZ_H

// Squashfs 4 images compressed with xz, converted to and from MxzSquashfsImage, an unpacked form in
// which every xz data block and every metadata block is stored decoded, with just enough bookkeeping
// to rebuild the image byte for byte. Packing re-encodes each block with the image's own xz settings
// and insists on the size each block had, so every offset in the squashfs tables stays valid.
//
// Squashfs input is untrusted: every offset and length is checked in 64 bits before it is used, no
// region may end before it starts and nothing may pass the input, the room or 0xFFFFFFFF.

#include <lzma.h>

#include <cstddef>
#include <cstdint>

// The unpacked form, in order: the 96-byte superblock with compression id kUnpackedCompression; the
// 14-byte options block when the superblock has one; data records up to the inode table start; a
// terminator record (0, 0); one region record per metadata table (inode, directory, fragment and
// export when present, id), each indexed table followed by a raw record of its index; a final raw
// record with the bytes behind the id index. A record is u32 S, u32 P (little-endian) and S bytes:
// S = P raw bytes as they stand, otherwise the decoded content of P bytes of the image.
struct MxzSquashfsImage
{
    static constexpr uint32_t kMagic = 0x73717368;  // "hsqs" in file order
    static constexpr uint16_t kXzCompression = 4;
    static constexpr uint16_t kUnpackedCompression = 0x8004;
    static constexpr size_t kSuperblockSize = 96;
    static constexpr size_t kOptionsBlockSize = 14;
    static constexpr uint16_t kOptionsBlockHeader = 0x800C;  // stored metadata block of 12 bytes
    static constexpr uint16_t kFlagCompressorOptions = 0x0400;
    static constexpr size_t kRecordHeaderSize = 8;
    static constexpr uint32_t kMetadataBlockSize = 8192;
    static constexpr uint32_t kFilterFlagArm = 8;  // filter flag: also try ARM + LZMA2, keep the smaller
};

// Converts an xz squashfs image (compression id 4) into its unpacked form, or an unpacked form
// (0x8004) back into the image. 0 on success with *pnRoom = bytes written; 0xFFFFFFFF on any failure,
// *pnRoom unchanged and pOut holding garbage. Prints nothing. Data blocks are packed on worker threads
// (one per CPU the process may run on); the bytes do not depend on their number.
uint32_t MxzConvertSquashfs(const uint8_t* pIn, size_t nInSize, uint8_t* pOut, size_t* pnRoom);

// Encodes one block as a complete xz stream with CRC32 check at *ppOut (room *pnRoom): [LZMA2(options)],
// and when nFilterFlags has kFilterFlagArm also [ARM, LZMA2(options)] right behind it, chosen when
// strictly smaller. On return *ppOut and *pnRoom are the start and size of the chosen stream. 0, or -1
// when an encoding fails (the room is too small included).
int MxzEncodeBlockSmallest(const uint8_t* pIn, size_t nInSize, uint32_t nFilterFlags,
                           const lzma_options_lzma& options, uint8_t** ppOut, size_t* pnRoom);

#endif // SQUASHFS_MXZ_H
