#ifndef TEST_SUPPORT_OPENSSL_KEYS_H
#define TEST_SUPPORT_OPENSSL_KEYS_H

// Keys made by the openssl program (run with an argument vector), with their numbers read back from
// `openssl rsa|ec -noout -text`, so the tests compare the engine's key handling with an outside tool.
// A key that cannot be made fails the test that asked for it.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "TestProcess.h"
#include "support/Bytes.h"

namespace test_support
{
// Big-endian bytes of the hex block after the line "<label>:" of `openssl ... -noout -text`, leading
// zero bytes dropped.
inline Bytes OpensslTextNumber(const std::string& text, const std::string& label)
{
    std::istringstream in(text);
    std::string line, hex;
    bool inside = false;
    while (std::getline(in, line))
    {
        if (!inside)
        {
            inside = line == label + ":";
            continue;
        }
        if (line.empty() || (line[0] != ' ' && line[0] != '\t'))
            break;
        for (char ch : line)
            if (std::isxdigit(static_cast<unsigned char>(ch)))
                hex += ch;
    }
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    while (b.size() > 1 && b[0] == 0)
        b.erase(b.begin());
    return b;
}

// Little-endian words (least significant first) of a big-endian number, count words.
inline std::vector<uint32_t> NumberWords(const Bytes& be, size_t count)
{
    std::vector<uint32_t> w(count, 0);
    for (size_t i = 0; i < be.size() && i < 4 * count; ++i)
        w[i / 4] |= uint32_t(be[be.size() - 1 - i]) << (8 * (i % 4));
    return w;
}

// Runs openssl with the arguments; its standard output. A failure fails the calling test.
inline std::string RunOpenssl(std::vector<std::string> args)
{
    args.insert(args.begin(), "openssl");
    const ProgramResult result = RunArgv(args, true);
    EXPECT_EQ(result.exitCode, 0) << "openssl " << args[1] << " failed: " << result.output;
    return result.output;
}

struct RsaKeyFiles
{
    std::string privatePem, publicPem;
    uint32_t bits = 0;
    Bytes modulus;           // big-endian
    Bytes privateExponent;   // big-endian
    uint32_t exponent = 0;
};

// The RSA key of the given size in privatePem (its public half in publicPem), its numbers taken from
// text, the output of `openssl rsa -in privatePem -noout -text`.
inline RsaKeyFiles RsaKeyFilesFromText(const std::string& privatePem, const std::string& publicPem, uint32_t bits,
                                       const std::string& text)
{
    RsaKeyFiles k;
    k.privatePem = privatePem;
    k.publicPem = publicPem;
    k.bits = bits;
    k.modulus = OpensslTextNumber(text, "modulus");
    k.privateExponent = OpensslTextNumber(text, "privateExponent");
    const size_t at = text.find("publicExponent:");
    if (at != std::string::npos)
        k.exponent = static_cast<uint32_t>(std::stoul(text.substr(at + 15)));
    return k;
}

// An RSA key of the given size made in privatePem, its public half in publicPem.
inline RsaKeyFiles MakeRsaKeyFiles(const std::string& privatePem, const std::string& publicPem, uint32_t bits)
{
    RunOpenssl({"genrsa", "-out", privatePem, std::to_string(bits)});
    RunOpenssl({"rsa", "-in", privatePem, "-pubout", "-out", publicPem});
    return RsaKeyFilesFromText(privatePem, publicPem, bits, RunOpenssl({"rsa", "-in", privatePem, "-noout", "-text"}));
}

struct EcKeyFiles
{
    std::string privatePem, publicPem;
    Bytes x, y, priv;   // big-endian; x and y of the curve's coordinate size
};

// The EC key on the named curve ("prime256v1", "secp521r1", ...) in privatePem (its public half in
// publicPem), its numbers taken from text, the output of `openssl ec -in privatePem -noout -text`.
inline EcKeyFiles EcKeyFilesFromText(const std::string& privatePem, const std::string& publicPem,
                                     const std::string& curve, const std::string& text)
{
    EcKeyFiles k;
    k.privatePem = privatePem;
    k.publicPem = publicPem;
    const Bytes pub = OpensslTextNumber(text, "pub");   // 04 || X || Y
    EXPECT_TRUE(pub.size() % 2 == 1 && pub[0] == 4) << "unexpected public point of " << curve;
    const size_t coord = pub.size() / 2;
    k.x.assign(pub.begin() + 1, pub.begin() + 1 + coord);
    k.y.assign(pub.begin() + 1 + coord, pub.end());
    k.priv = OpensslTextNumber(text, "priv");
    return k;
}
// An EC key on the named curve made in privatePem, its public half in publicPem.
inline EcKeyFiles MakeEcKeyFiles(const std::string& privatePem, const std::string& publicPem,
                                 const std::string& curve)
{
    RunOpenssl({"ecparam", "-name", curve, "-genkey", "-noout", "-out", privatePem});
    RunOpenssl({"ec", "-in", privatePem, "-pubout", "-out", publicPem});
    return EcKeyFilesFromText(privatePem, publicPem, curve, RunOpenssl({"ec", "-in", privatePem, "-noout", "-text"}));
}

// The two curves the TIMs sign with: openssl's curve name, the BLF's DSA_Algorithm and Hash_Algorithm_ID,
// openssl dgst's digest switch and the key's size in bits.
struct EcCurve
{
    const char* curve;
    const char* algorithm;
    const char* hash;
    const char* dgst;
    uint32_t bits;
};
inline constexpr EcCurve kEcCurves[] = {{"prime256v1", "ECDSA_256", "SHA-256", "-sha256", 256},
                                        {"secp521r1", "ECDSA_521", "SHA-512", "-sha512", 521}};

// The [Digital_Signature_Data] section of a BLF that signs with the EC key (private key included): its
// numbers as word lists, least significant word first.
inline std::string EcdsaKeySection(const EcKeyFiles& key, const std::string& algorithm, const std::string& hash,
                                   uint32_t bits)
{
    const size_t words = (bits + 31) / 32;
    std::ostringstream t;
    t << "[Digital_Signature_Data]\nDSA_Algorithm = " << algorithm << "\nHash_Algorithm_ID = " << hash
      << "\nKey_Size_in_bits = " << bits << "\n";
    const std::pair<const char*, const Bytes*> lists[] = {
        {"ECDSA_Public_Key_CompX", &key.x}, {"ECDSA_Public_Key_CompY", &key.y}, {"ECDSA_Private_Key", &key.priv}};
    for (const auto& [name, number] : lists)
    {
        t << name << "\n";
        const std::vector<uint32_t> w = NumberWords(*number, words);
        for (size_t i = 0; i < words; ++i)
        {
            char line[32];
            std::snprintf(line, sizeof line, "#%zu = 0x%08X\n", i + 1, w[i]);
            t << line;
        }
        t << "End_" << name << "\n";
    }
    t << "End_Digital_Signature_Data\n";
    return t.str();
}
}  // namespace test_support

#endif  // TEST_SUPPORT_OPENSSL_KEYS_H
