/*
 * Gives each test a folder of its own, input bytes that can be predicted, and ways to judge a
 * result from outside the parser: a checksum worked out by a separate process and a listing of
 * what is on disk. Path and Write build on root, which SetUp fills, so neither may be used before
 * it has run.
 */
#ifndef RND_TEST_SUPPORT_H
#define RND_TEST_SUPPORT_H

// Shared by the RND tests: a scratch folder per test, the python checksum oracle and folder listings.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "TestProcess.h"
#include "support/RndReader.h"
#include "support/ScratchFolder.h"
#include "support/ToolTestSupport.h"

namespace rndtest
{
namespace fs = std::filesystem;
using tool_test::ReadBytes;
using tool_test::WriteBytes;

// The checksum rule recomputed by python's zlib.adler32 over the file's first nEnd bytes.
inline uint32_t PythonRuleChecksum(const std::string& path, size_t nEnd)
{
    // The sum starts from 1 at byte 8 and continues from block to block; a last block shorter than
    // 0x20000 bytes leaves out its final four.
    static const char* kScript =
        "import sys, zlib\n"
        "d = open(sys.argv[1], 'rb').read()[:int(sys.argv[2])]\n"
        "a, i = 1, 8\n"
        "while i < len(d):\n"
        "    p = d[i:i + 0x20000]\n"
        "    a = zlib.adler32(p if len(p) == 0x20000 else p[:-4], a)\n"
        "    i += len(p)\n"
        "print(a)\n";
    const ProgramResult r = RunArgv({"python3", "-S", "-c", kScript, path, std::to_string(nEnd)}, true);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return static_cast<uint32_t>(std::strtoul(r.output.c_str(), nullptr, 10));
}

// Every path below a folder (relative, "/"-separated), links not followed.
inline std::set<std::string> ListTree(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(folder, ec)))
        return names;
    // With an error code the iterator does not throw: a folder that cannot be opened gives the end
    // iterator and so an empty set.
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); ++it)
        names.insert(it->path().lexically_relative(folder).generic_string());
    return names;
}

inline Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    // i * 7 alone repeats after 256 bytes; the i >> 8 term shifts each run by one, so byte 256 is
    // seed + 1.
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return b;
}

class ScratchFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = m_scratch.Path();
        ASSERT_FALSE(root.empty());
    }
    std::string Path(const std::string& name) const { return (root / name).string(); }
    std::string Write(const std::string& name, const Bytes& bytes) const
    {
        const fs::path p = root / name;
        fs::create_directories(p.parent_path());
        WriteBytes(p.string(), bytes);
        return p.string();
    }

    test_support::ScratchFolder m_scratch{"rndtest"};
    fs::path root;
};
}  // namespace rndtest

#endif  // RND_TEST_SUPPORT_H
