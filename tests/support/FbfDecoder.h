#ifndef TESTS_SUPPORT_FBFDECODER_H
#define TESTS_SUPPORT_FBFDECODER_H

// An independent reader of FBF flash images for tests. It knows the layout only from its tables (the
// master header, the device headers and image records of Format_Version 11 and 10, the blocks of
// data) and calls none of the writer's or reader's helpers, so a mistake shared with them cannot hide.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace fbfdecode
{
typedef std::vector<uint8_t> Bytes;

inline uint32_t U32(const Bytes& b, size_t o)
{
    return uint32_t(b[o]) | (uint32_t(b[o + 1]) << 8) | (uint32_t(b[o + 2]) << 16) | (uint32_t(b[o + 3]) << 24);
}
inline uint32_t U16(const Bytes& b, size_t o) { return uint32_t(b[o]) | (uint32_t(b[o + 1]) << 8); }

struct Master
{
    std::string signature;       // the 12 bytes as they are
    uint32_t spareAreaSize[4];
    uint32_t formatVersion, sizeOfBlock, bytesToProgram, bytesToVerify, bytesToErase, mainCommands,
        nOfDevices, dlerVersion;
    std::vector<uint32_t> deviceHeaderOffsets;   // 4 (version 11) or 10 (version 10)
};

// Format_Version 11 record (13 words) or Format_Version 10 record (7 words), by name.
struct Image
{
    uint32_t imageId = 0, imageInTim = 0, partition = 0, eraseSize = 0, commands = 0, firstSector = 0,
             length = 0, flashStartAddress = 0, partnerAddress = 0, deltaBaseSize = 0, deltaBaseCrc = 0,
             reserved = 0, checksum = 0;
    uint32_t flashBlockSize = 0;   // version 10 only
};

struct Device
{
    uint32_t offset = 0;
    // Version 11
    uint32_t deviceFlags = 0, processorId = 0, ffosType = 0, abSystem = 0, downloaderVersion = 0, eraseAll = 0,
             resetBbt = 0, nandId = 0, numberOfSkipBlocks = 0, productionMode = 0;
    uint32_t skipBlocks[32] = {};
    uint32_t ueBootOption = 0, platformId = 0, bbcsPresent = 0, crcsPresent = 0;
    // Version 10: three section slots of seven words, the convert type
    uint32_t sections[3][7] = {};
    uint32_t flashConvertType = 0;
    uint32_t nOfImages = 0;
    std::vector<Image> images;
};

struct File
{
    Master master;
    std::vector<Device> devices;
    uint32_t blockSize = 0;
};

inline Image ReadImage11(const Bytes& b, size_t o)
{
    Image r;
    r.imageId = U32(b, o);
    r.imageInTim = U32(b, o + 4);
    r.partition = U32(b, o + 8);
    r.eraseSize = U32(b, o + 12);
    r.commands = U32(b, o + 16);
    r.firstSector = U32(b, o + 20);
    r.length = U32(b, o + 24);
    r.flashStartAddress = U32(b, o + 28);
    r.partnerAddress = U32(b, o + 32);
    r.deltaBaseSize = U32(b, o + 36);
    r.deltaBaseCrc = U32(b, o + 40);
    r.reserved = U32(b, o + 44);
    r.checksum = U32(b, o + 48);
    return r;
}

inline Image ReadImage10(const Bytes& b, size_t o)
{
    Image r;
    r.eraseSize = U32(b, o);   // flash_partition_size
    r.commands = U32(b, o + 4);
    r.firstSector = U32(b, o + 8);
    r.length = U32(b, o + 12);
    r.flashStartAddress = U32(b, o + 16);
    r.flashBlockSize = U32(b, o + 20);
    r.checksum = U32(b, o + 24);
    return r;
}

// Reads the headers of an FBF (no container tag); a message names the first thing that does not
// fit, "" when all fits.
inline std::string Read(const Bytes& b, File& f)
{
    if (b.size() < 60)
        return "shorter than a master header";
    Master& m = f.master;
    m.signature.assign(reinterpret_cast<const char*>(b.data()), 12);
    if (std::memcmp(b.data(), "Quintar_FBF\0", 12) != 0)
        return "no signature";
    for (int i = 0; i < 4; ++i)
        m.spareAreaSize[i] = U16(b, 24 + 2 * i);
    m.formatVersion = U16(b, 32);
    m.sizeOfBlock = U16(b, 34);
    m.bytesToProgram = U32(b, 36);
    m.bytesToVerify = U32(b, 40);
    m.bytesToErase = U32(b, 44);
    m.mainCommands = U32(b, 48);
    m.nOfDevices = U32(b, 52);
    m.dlerVersion = U32(b, 56);
    const bool v10 = m.formatVersion == 10;
    if (!v10 && m.formatVersion != 11)
        return "unknown format version";
    const size_t masterSize = v10 ? 100 : 76, offsets = v10 ? 10 : 4;
    if (b.size() < masterSize)
        return "shorter than a master header";
    for (size_t i = 0; i < offsets; ++i)
        m.deviceHeaderOffsets.push_back(U32(b, 60 + 4 * i));
    f.blockSize = m.sizeOfBlock;
    if (m.nOfDevices > offsets)
        return "too many devices";
    for (uint32_t d = 0; d < m.nOfDevices; ++d)
    {
        Device dev;
        dev.offset = m.deviceHeaderOffsets[d];
        const size_t o = dev.offset;
        const size_t headerSize = v10 ? 132 : 244, recordSize = v10 ? 28 : 52;
        if (o + headerSize > b.size())
            return "device header past the end";
        if (v10)
        {
            dev.deviceFlags = U32(b, o);
            for (int s = 0; s < 3; ++s)
                for (int w = 0; w < 7; ++w)
                    dev.sections[s][w] = U32(b, o + 40 + 28 * s + 4 * w);
            dev.nOfImages = b[o + 124];
            dev.flashConvertType = b[o + 130];
        }
        else
        {
            dev.deviceFlags = U32(b, o);
            dev.processorId = U32(b, o + 4);
            dev.ffosType = U32(b, o + 8);
            dev.abSystem = U32(b, o + 12);
            dev.downloaderVersion = U32(b, o + 16);
            dev.eraseAll = U32(b, o + 68);
            dev.resetBbt = U32(b, o + 72);
            dev.nandId = U32(b, o + 76);
            dev.numberOfSkipBlocks = U32(b, o + 92);
            for (int i = 0; i < 32; ++i)
                dev.skipBlocks[i] = U32(b, o + 96 + 4 * i);
            dev.productionMode = U32(b, o + 224);
            dev.ueBootOption = b[o + 228];
            dev.platformId = b[o + 229];
            dev.bbcsPresent = b[o + 230];
            dev.crcsPresent = b[o + 231];
            dev.nOfImages = U32(b, o + 240);
        }
        if (o + headerSize + recordSize * size_t(dev.nOfImages) > b.size())
            return "image records past the end";
        for (uint32_t i = 0; i < dev.nOfImages; ++i)
        {
            const size_t r = o + headerSize + recordSize * i;
            dev.images.push_back(v10 ? ReadImage10(b, r) : ReadImage11(b, r));
        }
        f.devices.push_back(dev);
    }
    return "";
}

// The bytes of a record's data: length bytes from block First_Sector.
inline Bytes DataOf(const Bytes& b, const File& f, const Image& r)
{
    const size_t start = size_t(r.firstSector) * f.blockSize;
    if (start + r.length > b.size())
        return Bytes();
    return Bytes(b.begin() + start, b.begin() + start + r.length);
}

// XOR of the little-endian words of the bytes; a final partial word completed with 0xFF.
inline uint32_t Xor(const Bytes& b)
{
    uint32_t x = 0;
    for (size_t i = 0; i < b.size(); i += 4)
    {
        uint32_t w = 0;
        for (size_t k = 0; k < 4; ++k)
            w |= uint32_t(i + k < b.size() ? b[i + k] : 0xFF) << (8 * k);
        x ^= w;
    }
    return x;
}
}  // namespace fbfdecode

#endif  // TESTS_SUPPORT_FBFDECODER_H
