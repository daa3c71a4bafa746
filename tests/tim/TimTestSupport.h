#ifndef TIM_TEST_SUPPORT_H
#define TIM_TEST_SUPPORT_H

// Helpers of the TIM writer tests: a scratch folder, files as byte vectors, outside digest tools run
// with an argument vector, and small TIM descriptors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "BinFile.h"
#include "ImageDescription.h"
#include "TestProcess.h"
#include "support/Bytes.h"
#include "support/OpensslKeys.h"
#include "support/ScratchFolder.h"
#include "TimDescriptor.h"
#include "ZUV_QEX.h"

namespace tim_test
{
typedef std::vector<uint8_t> Bytes;

inline void WriteBytes(const std::string& path, const Bytes& bytes) { test_support::WriteFileBytes(path, bytes); }
inline Bytes ReadBytes(const std::string& path) { return test_support::ReadFileBytes(path); }
using test_support::PatternBytes;
using test_support::Word;

// Runs argv (looked up in PATH) and returns its standard output; exit status in *status.
inline std::string Run(const std::vector<std::string>& argv, int* status = nullptr)
{
    ProgramResult result = RunArgv(argv, true);
    if (status)
        *status = result.exitCode;
    return result.output;
}

inline std::string Hex(const uint8_t* p, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i)
    {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Hex digest of a file by an outside tool: "sha1sum", "sha256sum" or "sha512sum".
inline std::string ToolDigest(const std::string& tool, const std::string& path)
{
    const std::string out = Run({tool, path});
    return out.substr(0, out.find(' '));
}

// Hex digest by openssl dgst ("-sha256", "-sha512", "-sha1").
inline std::string OpensslDigest(const std::string& option, const std::string& path)
{
    const std::string out = Run({"openssl", "dgst", option, "-r", path});
    return out.substr(0, out.find(' '));
}

inline CImageDescription* MakeImage(const std::string& id, const std::string& path, const std::string& hash,
                                    uint32_t sizeToHash = 0xFFFFFFFF, int timIncluded = 1)
{
    CImageDescription* image = new CImageDescription();
    image->SetImageId(id);
    image->SetImageFilePath(path);
    image->SetHashAlgorithmId(hash);
    image->SetImageSizeToHash(sizeToHash);
    image->SetTimIncluded(timIncluded);
    image->SetImageEnable(true);
    image->SetFlashEntryAddress("0x00001000");
    image->SetLoadAddress("0xD1000000");
    image->SetNextImageIdTag("0xFFFFFFFF");
    image->SetImageFileType("RAW");
    return image;
}

// Links the next ids and sets the header words that the builder reads.
inline void FinishDescriptor(CTimDescriptor& desc, uint32_t version, bool trusted = false,
                             uint32_t sizeOfReserved = 0)
{
    TimHeader* h = desc.TimHeader();
    *h = TimHeader();
    h->Version = version;
    h->Identifier = 0x54494D48;
    h->Trusted = trusted ? 1 : 0;
    h->IssueDate = 0x20261215;
    h->OEMUniqueID = 0x12345678;
    h->WTMPatchSign = 0xFFFFFFFF;
    h->WTMPatchAddr = 0xFFFFFFFF;
    h->BootFlashSignature = 0x4E414E44;
    h->NumImages = static_cast<uint32_t>(desc.ImagesList().size());
    h->NumKeys = 0;
    h->SizeOfReserved = sizeOfReserved;
    desc.SetTrusted(trusted);
    CImageDescription* prev = nullptr;
    for (CImageDescription* image : desc.ImagesList())
    {
        if (prev)
            prev->SetNextImageIdTag(image->ImageIdTag());
        prev = image;
    }
    if (prev)
        prev->SetNextImageIdTag("0xFFFFFFFF");
}

inline uint32_t RecordSizeOf(uint32_t version)
{
    if (version <= 0x301FF)
        return 60;
    if (version <= 0x303FF)
        return 64;
    if (version == 0x30400)
        return 96;
    return 108;
}

// Starts an empty container in the engine's temp folder, as a download preparation does.
inline void ResetContainer()
{
    gBinFile.Reset();
    ASSERT_EQ(gBinFile.Open("wb", g_Engine.GetTempFolder().c_str()), 1);
    gBinFile.CloseFile();
    ASSERT_EQ(gBinFile.Open("rb+"), 1);
}

inline Bytes ReadEntryBytes(const std::string& name)
{
    Bytes b(gBinFile.GetEntrySize(name.c_str()));
    if (b.empty())
        return b;
    gBinFile.SeekEntry(name.c_str(), 0, SEEK_SET);
    const uint32_t got = gBinFile.ReadEntry(b.data(), 1, b.size(), name.c_str());
    b.resize(got);
    gBinFile.SeekEntry(name.c_str(), 0, SEEK_END);
    return b;
}

// Names in a folder (to see that no temporary or partial file stayed behind).
inline std::vector<std::string> FolderNames(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- numbers of keys made by openssl ----

using test_support::NumberWords;
using test_support::OpensslTextNumber;

// The words as the model's hexadecimal texts.
inline t_stringList WordTexts(const std::vector<uint32_t>& words)
{
    t_stringList list;
    for (uint32_t w : words)
        list.push_back(CTimLib::FormatHex32(w));
    return list;
}
}  // namespace tim_test

#endif  // TIM_TEST_SUPPORT_H
