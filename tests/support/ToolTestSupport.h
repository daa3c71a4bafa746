/*
 * Helpers for tests that drive built programs from outside: they put input files in place, run a
 * program, then judge its printed output and the files it left. Key material flows from MakeRsaKey
 * into KeyFileText, and image settings from BlfImageRecord into ImageRecordLines, both ending as
 * text for WriteText. Results come back through WroteLinesBeforeSuccess, ReadBytes and Word. No
 * state is shared between calls except the openssl path, which is looked up once.
 */
#ifndef TOOL_TEST_SUPPORT_H
#define TOOL_TEST_SUPPORT_H

// Shared setup of the end-to-end tool tests: files as bytes and text, little-endian words, pattern
// payloads, the built tarnwick and openssl run with an argument vector, and RSA keys made by openssl.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "OpensslKeys.h"
#include "RunProgram.h"

namespace tool_test
{

using Bytes = std::vector<uint8_t>;

const std::string kOk = "Command Line Execute Successfully...";

// A "Wrote <path> (<n> bytes)" line of a mode's output.
struct WroteLine
{
    std::string path;
    uint64_t bytes = 0;
    bool operator==(const WroteLine& rhs) const { return path == rhs.path && bytes == rhs.bytes; }
};
// Found by argument-dependent lookup, so a failed comparison of lines can show path and size as
// text.
inline std::ostream& operator<<(std::ostream& os, const WroteLine& w)
{
    return os << w.path << " (" << w.bytes << " bytes)";
}

// The "Wrote" lines that come before the success line, in order; a line after it is not counted.
inline std::vector<WroteLine> WroteLinesBeforeSuccess(const std::string& output)
{
    std::vector<WroteLine> lines;
    // Without the success line, find gives npos and substr keeps the whole output, so every
    // "Wrote" line is then returned.
    std::istringstream in(output.substr(0, output.find(kOk)));
    std::string line;
    const std::string head = "Wrote ", tail = " bytes)";
    while (std::getline(in, line))
    {
        // The last " (" is the one before the size, so a path may hold one itself: "Wrote a
        // (1).bin (12 bytes)" gives the path "a (1).bin" and 12.
        const size_t open = line.rfind(" (");
        if (line.compare(0, head.size(), head) != 0 || open == std::string::npos || line.size() < tail.size() ||
            line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
            continue;
        lines.push_back({line.substr(head.size(), open - head.size()),
                         std::stoull(line.substr(open + 2, line.size() - tail.size() - open - 2))});
    }
    return lines;
}

inline Bytes ReadBytes(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, the same result as an empty file.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const Bytes& bytes)
{
    // The stream closes when the function returns, so a program started next finds the bytes
    // already handed to the system.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
}

inline uint32_t Word(const Bytes& b, size_t offset)
{
    // An offset too near the end gives a conspicuous value instead of a read out of bounds, so a
    // truncated file shows up as a mismatch.
    if (offset + 4 > b.size())
        return 0xDEADBEEF;
    return static_cast<uint32_t>(b[offset]) | (static_cast<uint32_t>(b[offset + 1]) << 8) |
           (static_cast<uint32_t>(b[offset + 2]) << 16) | (static_cast<uint32_t>(b[offset + 3]) << 24);
}

// The same seed gives the same bytes on each run, and a shorter pattern is the start of a longer
// one with that seed.
inline Bytes Pattern(size_t size, uint32_t seed)
{
    Bytes b(size);
    uint32_t x = seed;
    for (uint8_t& v : b)
    {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are taken because the lowest bits of such a generator repeat after short
        // cycles. Seed 1 gives x = 0x41C67EA6, so the first byte is 0xC6.
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

inline std::string FindTool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream ss(path ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(ss, folder, ':'))
    {
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    // The fallback is not checked for existence; a missing tool shows only when it is run.
    return "/usr/bin/" + name;
}

inline ProgramResult Openssl(const std::vector<std::string>& args)
{
    // Looked up at the first call and kept, so a later change of PATH has no effect here.
    static const std::string tool = FindTool("openssl");
    return RunProgram(tool, args);
}

inline ProgramResult Tarnwick(const std::vector<std::string>& args) { return RunProgram(TARNWICK_PATH, args); }

inline std::string Sha256Hex(const std::string& file)
{
    // With -r the digest comes before the file name, and SHA-256's 32 bytes take 64 hex digits.
    return Openssl({"dgst", "-sha256", "-r", file}).output.substr(0, 64);
}

inline Bytes FromHex(const std::string& hex)
{
    Bytes b;
    // Two digits make one byte, "0A1f" giving 0x0A, 0x1F; an odd last digit is ignored.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// An RSA key made by openssl, with its modulus as big-endian bytes and its exponent from
// `openssl rsa -text`.
// The lines of one [Image_List] record as the mode tests write them: enabled, loaded at 0xD1000000,
// one 0x20000 erase block, SHA-256 over the whole image, partition 0.
struct BlfImageRecord
{
    int number;
    std::string id, name;
    int timIncluded;
    std::string next, path;
    uint64_t flashAddress;
    // Last and with a default, so a braced initializer can leave it out.
    std::string type = "RAW";
};

inline std::string ImageRecordLines(const BlfImageRecord& im)
{
    std::ostringstream t;
    // The record's number starts each key: number 2 gives "2_Image_Enable = 1".
    const std::string p = std::to_string(im.number) + "_Image_";
    t << p << "Enable = 1\n"
      << p << "Tim_Included = " << im.timIncluded << "\n"
      << p << "Image_ID = " << im.id << "\n"
      << p << "ID_Name = " << im.name << "\n"
      << p << "Next_Image_ID = " << im.next << "\n"
      << p << "Path = " << im.path << "\n"
      << p << "Flash_Entry_Address = 0x" << std::hex << im.flashAddress << std::dec << "\n"
      << p << "Load_Address = 0xD1000000\n"
      << p << "Type = " << im.type << "\n"
      << p << "Erase_Size = 0x00020000\n"
      << p << "Hash_Algorithm_ID = SHA-256\n"
      << p << "Image_Size_To_Hash_in_bytes = 0xFFFFFFFF\n"
      << p << "Partition_Number = 0\n";
    return t.str();
}

struct RsaKey
{
    std::string pem;
    std::string publicPem;
    Bytes modulus;  // most significant byte first
    uint32_t exponent = 0;
};

inline RsaKey MakeRsaKey(const std::string& folder, const std::string& name, int bits = 2048)
{
    // Both file names derive from name, so keys that must exist side by side in one folder need
    // different names.
    const test_support::RsaKeyFiles made = test_support::MakeRsaKeyFiles(
        folder + "/" + name + ".pem", folder + "/" + name + "-public.pem", static_cast<uint32_t>(bits));
    RsaKey key;
    key.pem = made.privatePem;
    key.publicPem = made.publicPem;
    key.modulus = made.modulus;
    key.exponent = made.exponent;
    return key;
}

// A key file in BLF form (-k: Digital_Signature_Data, -p: DTIM_Keys_Data), words least
// significant first.
inline std::string KeyFileText(const std::string& section, const std::string& algorithm, const RsaKey& key)
{
    std::ostringstream t;
    t << "[" << section << "]\n"
      << "DSA_Algorithm = " << algorithm << "\n"
      << "Hash_Algorithm_ID = SHA-256\n"
      << "Key_Size_in_bits = " << key.modulus.size() * 8 << "\n"
      << "RSA_Public_Exponent\n";
    char line[64];
    // The exponent fills a single word: 65537 is written as "#1 = 0x00010001".
    std::snprintf(line, sizeof line, "#1 = 0x%08X\n", key.exponent);
    t << line << "End_RSA_Public_Exponent\nRSA_System_Modulus\n";
    // The modulus length has to be a multiple of 4 for all its bytes to be written.
    const size_t words = key.modulus.size() / 4;
    for (size_t i = 0; i < words; ++i)
    {
        // Words are taken from the end of the big-endian modulus: with 256 bytes, #1 comes from
        // offset 252 and #64 from offset 0. Inside a word the first byte stays the highest, so
        // only the word order is reversed.
        const size_t at = key.modulus.size() - 4 * (i + 1);
        const uint32_t w = (uint32_t(key.modulus[at]) << 24) | (uint32_t(key.modulus[at + 1]) << 16) |
                           (uint32_t(key.modulus[at + 2]) << 8) | key.modulus[at + 3];
        std::snprintf(line, sizeof line, "#%zu = 0x%08X\n", i + 1, w);
        t << line;
    }
    t << "End_RSA_System_Modulus\nEnd_" << section << "\n";
    return t.str();
}

}  // namespace tool_test

#endif  // TOOL_TEST_SUPPORT_H
