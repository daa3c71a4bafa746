/*
 * Encodes the sign-magnitude integers of a patch and assembles its fixed header from them.
 */
#include "BsdiffFormat.h"

#include <cstring>

void WriteBsdiffInt64(int64_t x, uint8_t* pBuffer)
{
    // Negating after the cast to unsigned avoids signed overflow.
    uint64_t nMagnitude = x < 0 ? 0 - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
    for (int i = 0; i < 8; ++i, nMagnitude >>= 8)
        pBuffer[i] = static_cast<uint8_t>(nMagnitude);
    // Bit 63 carries only the sign: -258 becomes 02 01 00 00 00 00 00 80.
    pBuffer[7] = static_cast<uint8_t>((pBuffer[7] & 0x7F) | (x < 0 ? 0x80 : 0));
}

std::vector<uint8_t> BsdiffFormat::Header(int64_t nControlLength, int64_t nDiffLength, int64_t nNewSize,
                                          int64_t nOldSize)
{
    std::vector<uint8_t> header(HEADER_SIZE);
    memcpy(header.data(), MAGIC, sizeof MAGIC);
    WriteBsdiffInt64(nControlLength, &header[HDR_CONTROL_LENGTH]);
    WriteBsdiffInt64(nDiffLength, &header[HDR_DIFF_LENGTH]);
    WriteBsdiffInt64(nNewSize, &header[HDR_NEW_SIZE]);
    WriteBsdiffInt64(nOldSize, &header[HDR_OLD_SIZE]);
    return header;
}
