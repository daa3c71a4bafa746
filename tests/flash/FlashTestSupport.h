#ifndef TESTS_FLASH_FLASHTESTSUPPORT_H
#define TESTS_FLASH_FLASHTESTSUPPORT_H

// Shared pieces of the flash tests: a scratch folder, image files, and a sink that keeps what is
// written and the size of each write.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FbfDataSink.h"

namespace flashtest
{
typedef std::vector<uint8_t> Bytes;
namespace fs = std::filesystem;

class CMemorySink : public CFbfDataSink
{
public:
    bool Write(const void* pData, size_t n) override
    {
        if (failAfter >= 0 && static_cast<int>(writes.size()) >= failAfter)
            return false;
        const uint8_t* p = static_cast<const uint8_t*>(pData);
        bytes.insert(bytes.end(), p, p + n);
        writes.push_back(n);
        return true;
    }
    Bytes bytes;
    std::vector<size_t> writes;
    int failAfter = -1;   // >= 0: writes from this one on fail
};

// Bytes that differ from word to word, so a misplaced word shows.
inline Bytes Pattern(size_t n, uint32_t seed = 1)
{
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 12345;
    for (size_t i = 0; i < n; ++i)
    {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

class ScratchFolder : public testing::Test
{
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "flashtest-XXXXXX").string();
        ASSERT_NE(mkdtemp(&templ[0]), nullptr);
        m_Dir = templ;
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::remove_all(m_Dir, ec);
    }
    std::string WriteFile(const std::string& name, const Bytes& b)
    {
        const std::string path = (m_Dir / name).string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
        return path;
    }
    static Bytes ReadFile(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::path m_Dir;
};
}  // namespace flashtest

#endif  // TESTS_FLASH_FLASHTESTSUPPORT_H
