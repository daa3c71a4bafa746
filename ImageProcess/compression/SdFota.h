#ifndef SDFOTA_H
#define SDFOTA_H

// SD-FOTA images: an MXZ file whose leading STIM header block (when the image has one) stays raw, so
// the device reads it without decoding. Whole files in memory; every output is at most kSdFotaRoom
// bytes. Failures throw CZUVQEXexception with "<path> <what> failed for SDFOTA.\n"; outputs are
// written through CReplacementFile, so a failure leaves an older output untouched and no new one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kSdFotaRoom = 0x2000000;  // the fixed output buffer, 32 MiB

// Image types Decompress4SDFOTA takes.
constexpr uint32_t kSdFotaTypeMxz = 1;
constexpr uint32_t kSdFotaTypeSquashfs = 14;

// Segment table of a decoded MXZ file; entry i describes segment i. The three arrays always hold
// nSegments entries. Owned by the caller.
struct MetaMXZ
{
    uint32_t nSegments = 0;
    std::vector<uint32_t> pDecodedSize;  // bytes the segment produced
    std::vector<uint32_t> pEncodedSize;  // bytes the segment occupies in the MXZ file
    std::vector<uint32_t> pIsXz;         // 1 for an xz stream, 0 for a raw run
};

// Empties the table (count 0, no entries); null is ignored.
void FreeMetaMXZ(MetaMXZ* pMeta);
// Appends n zeroed entries to each array; null is ignored. Throws when the count would pass 2^32 - 1.
void GrowMetaMXZ(MetaMXZ* pMeta, uint32_t n);

// Length K of the STIM header block at the start of the image, or 0 when it has none: at least 76
// bytes, "TIMH" at 4, "STIM" at 56, u32 at 72 >= 76, u32 at 68 >= u32 at 72, K = u32 at 68 within
// the image and within nRoom. Reads no byte past the first kStimHeaderProbeSize, so pImage may hold
// just those of an image of nSize bytes.
constexpr size_t kStimHeaderProbeSize = 76;
uint32_t StimHeaderBlockLength(const uint8_t* pImage, size_t nSize, uint32_t nRoom);

// Writes the SD-FOTA file of sInput to sOutput: the STIM header block as it is, then the MXZ chunks
// (the bytes of MxzCompressChunks with nCount / pOptions, index 0 the chunk size) of the rest, streamed
// from file to file. Prints "<in> compressed to <out> (<n> bytes)". A null array or a count of 0
// throws the compress message.
void Compress4SDFOTA(const std::string& sInput, const std::string& sOutput, uint32_t nCount,
                     const int* pOptions);

// Type 1: decodes the MXZ file sInput into sOutput and fills *pMeta (emptied first) with one entry per
// segment; a null table throws the decompress message. After a failed decode the table holds the
// segments decoded so far. Type 14: converts a squashfs image (behind an optional STIM header block)
// into its unpacked form; pMeta is not used. Prints "<in> decompressed to <out> (<n> bytes)".
void Decompress4SDFOTA(const std::string& sInput, const std::string& sOutput, uint32_t nImageType,
                       MetaMXZ* pMeta);

// Reads a whole file for the operations above; throws the GetFileSize, open or read message.
std::vector<uint8_t> ReadSdFotaInput(const std::string& sInput);

#endif // SDFOTA_H
