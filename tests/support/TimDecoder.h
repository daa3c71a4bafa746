#ifndef TESTS_SUPPORT_TIMDECODER_H
#define TESTS_SUPPORT_TIMDECODER_H

// An independent reader of TIM files for tests. It knows the layout only from its description (record
// forms by version, key record sizes, reserved area, signature block and area by DS algorithm) and calls
// none of the writer's helpers, so a mistake shared with the writer cannot hide.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace decode
{
typedef std::vector<uint8_t> Bytes;

struct RecordLayout
{
    uint32_t size = 0;
    uint32_t hashBytes = 0;
    int partitionOffset = -1;   // -1: the form has no partition word
};

// False for a version without record form.
inline bool RecordLayoutOf(uint32_t version, RecordLayout& out)
{
    if (version >= 0x30101 && version <= 0x301FF)
        out = {60, 32, -1};
    else if (version >= 0x30200 && version <= 0x303FF)
        out = {64, 32, 60};
    else if (version == 0x30400)
        out = {96, 64, 92};
    else if (version >= 0x30500)
        out = {108, 64, 92};
    else
        return false;
    return true;
}

inline uint32_t KeyRecordBytes(uint32_t version)
{
    return version <= 0x302FF ? 560 : version <= 0x303FF ? 564 : 596;
}

struct Record
{
    uint32_t imageId, nextImageId, flashEntryAddr, loadAddr, imageSize, imageSizeToHash, hashAlgorithmId;
    Bytes hash;
    bool hasPartition = false;
    uint32_t partition = 0;
    Bytes tail;   // form D: the 12 bytes after the partition word
};

struct Package
{
    uint32_t id, size;
    Bytes body;   // size - 8 bytes
};

// Indexes of the header's fourteen words.
enum HeaderWord
{
    kVersion = 0,
    kIdentifier = 1,
    kTrusted = 2,
    kIssueDate = 3,
    kOemUniqueId = 4,
    kBootFlashSignature = 10,
    kNumImages = 11,
    kNumKeys = 12,
    kSizeOfReserved = 13,
};

struct File
{
    uint32_t header[14];
    std::vector<Record> records;
    std::vector<Bytes> keys;
    bool hasReserved = false;
    uint32_t reservedCount = 0;
    std::vector<Package> packages;
    Bytes block, area;
};

inline uint32_t At(const Bytes& b, size_t offset)
{
    return uint32_t(b[offset]) | (uint32_t(b[offset + 1]) << 8) | (uint32_t(b[offset + 2]) << 16) |
           (uint32_t(b[offset + 3]) << 24);
}

// Reads a whole TIM; a message names the first thing that does not fit, "" when all fits and the
// file ends where its last part ends. Without withSignature a trusted TIM ends after its signature
// block, as the unsigned TIMs that wait for an outside signature do.
inline std::string Read(const Bytes& b, File& f, bool withSignature = true)
{
    if (b.size() < 56)
        return "shorter than a header";
    for (int i = 0; i < 14; ++i)
        f.header[i] = At(b, 4 * i);
    RecordLayout form;
    if (!RecordLayoutOf(f.header[0], form))
        return "version without record form";
    size_t o = 56;
    for (uint32_t i = 0; i < f.header[11]; ++i, o += form.size)
    {
        if (o + form.size > b.size())
            return "image record past the end";
        Record r;
        r.imageId = At(b, o);
        r.nextImageId = At(b, o + 4);
        r.flashEntryAddr = At(b, o + 8);
        r.loadAddr = At(b, o + 12);
        r.imageSize = At(b, o + 16);
        r.imageSizeToHash = At(b, o + 20);
        r.hashAlgorithmId = At(b, o + 24);
        r.hash.assign(b.begin() + o + 28, b.begin() + o + 28 + form.hashBytes);
        if (form.partitionOffset >= 0)
        {
            r.hasPartition = true;
            r.partition = At(b, o + form.partitionOffset);
        }
        if (form.size == 108)
            r.tail.assign(b.begin() + o + 96, b.begin() + o + 108);
        f.records.push_back(r);
    }
    const bool trusted = f.header[2] != 0;
    if (trusted)
    {
        const uint32_t k = KeyRecordBytes(f.header[0]);
        for (uint32_t i = 0; i < f.header[12]; ++i, o += k)
        {
            if (o + k > b.size())
                return "key record past the end";
            f.keys.emplace_back(b.begin() + o, b.begin() + o + k);
        }
    }
    const uint32_t reserved = f.header[13];
    if (reserved != 0)
    {
        if (o + reserved > b.size())
            return "reserved area past the end";
        const size_t end = o + reserved;
        if (At(b, o) != 0x4F505448)
            return "reserved area without OPTH";
        f.hasReserved = true;
        f.reservedCount = At(b, o + 4);
        size_t p = o + 8;
        for (uint32_t i = 0; i + 1 < f.reservedCount; ++i)
        {
            if (p + 8 > end)
                return "package header past the area";
            Package pkg;
            pkg.id = At(b, p);
            pkg.size = At(b, p + 4);
            if (pkg.size < 8 || p + pkg.size > end)
                return "package past the area";
            pkg.body.assign(b.begin() + p + 8, b.begin() + p + pkg.size);
            f.packages.push_back(pkg);
            p += pkg.size;
        }
        if (p + 8 != end || At(b, p) != 0x5465726D || At(b, p + 4) != 8)
            return "the area does not end in Term, 8";
        o = end;
    }
    if (trusted)
    {
        if (o + 4 > b.size())
            return "no signature block";
        const uint32_t ds = At(b, o);
        const bool ecdsa = ds == 5 || ds == 6;
        const size_t blockBytes = ecdsa ? 180 : 556;
        const size_t areaBytes = !withSignature ? 0 : ecdsa ? 632 : 256;
        if (o + blockBytes + areaBytes > b.size())
            return "signature block or area past the end";
        f.block.assign(b.begin() + o, b.begin() + o + blockBytes);
        o += blockBytes;
        f.area.assign(b.begin() + o, b.begin() + o + areaBytes);
        o += areaBytes;
    }
    if (o != b.size())
        return "file longer than its parts: " + std::to_string(b.size()) + " bytes, parts end at " + std::to_string(o);
    return "";
}

inline std::vector<uint32_t> WordsOf(const Bytes& b, size_t firstWord, size_t count)
{
    std::vector<uint32_t> w;
    for (size_t i = 0; i < count; ++i)
        w.push_back(At(b, 4 * (firstWord + i)));
    return w;
}
}  // namespace decode

#endif // TESTS_SUPPORT_TIMDECODER_H
