#ifndef TESTS_SUPPORT_PACKAGEWALK_H
#define TESTS_SUPPORT_PACKAGEWALK_H

// A download package walked as the device walks it, for tests: the DKB TIM over Dkb.bin, the FBF TIM
// over the FBF files, and the boot TIM inside the FBF set over the images the set carries, every TIM
// signed with the one board key. It reads the files with the independent TIM and FBF decoders of this
// folder and checks digests and signatures with openssl, so it shares no code with the writers.
// SHA-256 TIMs of RSA keys stored by mode 2 -a (the signature least significant byte first) only.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FbfDecoder.h"
#include "TimDecoder.h"
#include "ToolTestSupport.h"

namespace packagewalk
{
using Bytes = std::vector<uint8_t>;

// The board's key as openssl made it.
struct BoardKey
{
    std::string publicPem;
    Bytes modulus;  // most significant byte first
};

// The SHA-256 of the first sizeToHash bytes of data, bytes past its end taken as 0xFF, as the device
// hashes an image it has loaded; openssl computes it.
inline std::string DeviceDigestHex(const Bytes& data, uint32_t sizeToHash, const std::string& scratch)
{
    Bytes hashed(sizeToHash, 0xFF);
    std::copy(data.begin(), data.begin() + std::min<size_t>(data.size(), sizeToHash), hashed.begin());
    tool_test::WriteBytes(scratch + "/walk-hashed.bin", hashed);
    return tool_test::Sha256Hex(scratch + "/walk-hashed.bin");
}

inline std::string Hex(const Bytes& b)
{
    static const char k[] = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b)
        s += std::string{k[x >> 4], k[x & 15]};
    return s;
}

// One TIM: it decodes whole, carries the board's modulus in its signature block, its signature verifies
// with the board's key over the bytes before the area, and each image record whose image is in images
// (by ID text) has that image's device digest. A record whose image the caller has not is "missing"
// unless allowMissing; with zeroIsNone an all-zero digest gives none (the FBF TIM's FBF records), its size
// still checked by the caller. "" when all holds, else what does not.
inline std::string WalkTim(const std::string& what, const Bytes& tim, const BoardKey& key,
                           const std::vector<std::pair<std::string, Bytes>>& images, bool allowMissing,
                           const std::string& scratch, bool zeroIsNone = false)
{
    decode::File f;
    const std::string problem = decode::Read(tim, f);
    if (!problem.empty())
        return what + ": " + problem;
    if (f.header[decode::kTrusted] == 0 || f.block.size() != 556 || f.area.size() != 256)
        return what + ": not a trusted RSA TIM";
    Bytes modulus(f.block.begin() + 4 * 75, f.block.begin() + 4 * 75 + key.modulus.size());
    std::reverse(modulus.begin(), modulus.end());
    if (modulus != key.modulus)
        return what + ": carries another key";
    const Bytes signedPart(tim.begin(), tim.end() - 256);
    Bytes signature(f.area.begin(), f.area.begin() + key.modulus.size());
    std::reverse(signature.begin(), signature.end());
    tool_test::WriteBytes(scratch + "/walk-signed.bin", signedPart);
    tool_test::WriteBytes(scratch + "/walk-signature.bin", signature);
    if (tool_test::Openssl({"dgst", "-sha256", "-verify", key.publicPem, "-signature", scratch + "/walk-signature.bin",
                            scratch + "/walk-signed.bin"})
            .exitCode != 0)
        return what + ": its signature does not verify with the board's key";
    for (size_t i = 1; i < f.records.size(); ++i)
    {
        const decode::Record& r = f.records[i];
        std::string id;
        for (int s = 24; s >= 0; s -= 8)
            id += static_cast<char>((r.imageId >> s) & 0xFF);
        const auto found = std::find_if(images.begin(), images.end(), [&](const auto& p) { return p.first == id; });
        if (found == images.end())
        {
            if (allowMissing)
                continue;
            return what + ": record " + std::to_string(i) + " (" + id + ") names an image the package lacks";
        }
        const Bytes hash(r.hash.begin(), r.hash.begin() + 32);
        if (zeroIsNone && hash == Bytes(32, 0))
            continue;
        if (DeviceDigestHex(found->second, r.imageSizeToHash, scratch) != Hex(hash))
            return what + ": record " + std::to_string(i) + " (" + id + ") is not its image's digest";
    }
    return "";
}

// The images an FBF file (with its 4-byte image ID in front) programs, by ID text, whole: the data of
// the records of one ID joined in the order the set holds them (the writer's flash order), so a split
// image reads as the device writes it; a record at an address an earlier one of its ID programs already
// (the boot TIM each file of a spread set carries) is that copy again.
inline std::string ImagesOfFbf(const Bytes& file, std::vector<std::pair<std::string, Bytes>>& images,
                               std::vector<std::pair<std::string, uint32_t>>& addresses)
{
    if (file.size() < 4)
        return "no FBF";
    const Bytes body(file.begin() + 4, file.end());
    fbfdecode::File fbf;
    const std::string problem = fbfdecode::Read(body, fbf);
    if (!problem.empty())
        return problem;
    for (const fbfdecode::Device& d : fbf.devices)
        for (const fbfdecode::Image& r : d.images)
        {
            if ((r.commands & 1) == 0)
                continue;
            std::string id;
            for (int s = 24; s >= 0; s -= 8)
                id += static_cast<char>((r.imageId >> s) & 0xFF);
            const std::pair<std::string, uint32_t> at{id, r.flashStartAddress};
            if (std::find(addresses.begin(), addresses.end(), at) != addresses.end())
                continue;
            addresses.push_back(at);
            const Bytes data = fbfdecode::DataOf(body, fbf, r);
            auto found = std::find_if(images.begin(), images.end(), [&](const auto& p) { return p.first == id; });
            if (found == images.end())
                images.emplace_back(id, data);
            else
                found->second.insert(found->second.end(), data.begin(), data.end());
        }
    return "";
}

// The boot TIM an FBF set carries (its TIMH image) over the images the set carries.
inline std::string WalkFbfSet(const std::vector<std::string>& fbfFiles, const BoardKey& key, const std::string& scratch)
{
    std::vector<std::pair<std::string, Bytes>> images;
    std::vector<std::pair<std::string, uint32_t>> addresses;
    for (const std::string& file : fbfFiles)
    {
        const std::string problem = ImagesOfFbf(tool_test::ReadBytes(file), images, addresses);
        if (!problem.empty())
            return file + ": " + problem;
    }
    const auto timh = std::find_if(images.begin(), images.end(), [](const auto& p) { return p.first == "TIMH"; });
    if (timh == images.end())
        return "the FBF set carries no boot TIM";
    return WalkTim("the boot TIM of the FBF set", timh->second, key, images, false, scratch);
}

// A mode 6 package unpacked in folder, as its cfg.ini names the members: the DKB TIM over Dkb.bin (the
// DKB image after its ID), the FBF TIM over the FBF files (each after its ID), the boot TIM in the set.
inline std::string WalkPackage(const std::string& folder, const std::string& dkbTim, const std::string& fbfTim,
                               const BoardKey& key, const std::string& scratch)
{
    const Bytes dkb = tool_test::ReadBytes(folder + "/Dkb.bin");
    if (dkb.size() < 4)
        return "no Dkb.bin";
    const Bytes dkbImage(dkb.begin() + 4, dkb.end());
    std::string problem = WalkTim("the DKB TIM", tool_test::ReadBytes(folder + "/" + dkbTim), key,
                                  {{"DKBI", dkbImage}, {"OBMI", dkbImage}}, true, scratch);
    if (!problem.empty())
        return problem;
    decode::File fbfTimFile;
    const Bytes fbfTimBytes = tool_test::ReadBytes(folder + "/" + fbfTim);
    if (!(problem = decode::Read(fbfTimBytes, fbfTimFile)).empty())
        return "the FBF TIM: " + problem;
    std::vector<std::pair<std::string, Bytes>> fbfFiles;
    std::vector<std::string> paths;
    for (size_t i = 1; i < fbfTimFile.records.size(); ++i)
    {
        std::string id;
        for (int s = 24; s >= 0; s -= 8)
            id += static_cast<char>((fbfTimFile.records[i].imageId >> s) & 0xFF);
        const std::string path = folder + "/" + (id == "FBFD" ? std::string("FBF_h.bin") : id + "_h.bin");
        const Bytes file = tool_test::ReadBytes(path);
        if (file.size() < 4 || file.size() - 4 != fbfTimFile.records[i].imageSizeToHash)
            return "the FBF TIM: record " + std::to_string(i) + " does not give the size of " + path;
        fbfFiles.emplace_back(id, Bytes(file.begin() + 4, file.end()));
        paths.push_back(path);
    }
    if (!(problem = WalkTim("the FBF TIM", fbfTimBytes, key, fbfFiles, false, scratch, true)).empty())
        return problem;
    return WalkFbfSet(paths, key, scratch);
}
}  // namespace packagewalk

#endif  // TESTS_SUPPORT_PACKAGEWALK_H
