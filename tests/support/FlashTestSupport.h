#ifndef TESTS_FLASH_FLASHTESTSUPPORT_H
#define TESTS_FLASH_FLASHTESTSUPPORT_H

// Shared pieces of the flash tests: a scratch folder, image files, and a sink that keeps what is
// written and the size of each write.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "FbfDataSink.h"
#include "ZUVQEXexception.h"
#include "support/Bytes.h"
#include "support/ScratchFolder.h"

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
inline Bytes Pattern(size_t n, uint32_t seed = 1) { return test_support::PatternBytes(n, seed); }

// The message f throws as CZUVQEXexception, "" when it does not throw.
inline std::string ThrowText(const std::function<void()>& f)
{
    try
    {
        f();
    }
    catch (const CZUVQEXexception& e)
    {
        return e.GetMessage();
    }
    return "";
}

// A fixture with a private folder (the shared scratch folder of the tests).
class ScratchFolder : public testing::Test
{
protected:
    ScratchFolder() : m_Scratch("flashtest"), m_Dir(m_Scratch.Path()) {}
    std::string WriteFile(const std::string& name, const Bytes& b) { return m_Scratch.Write(name, b); }
    static Bytes ReadFile(const std::string& path) { return test_support::ReadFileBytes(path); }

    test_support::ScratchFolder m_Scratch;
    fs::path m_Dir;
};
}  // namespace flashtest

#endif  // TESTS_FLASH_FLASHTESTSUPPORT_H
