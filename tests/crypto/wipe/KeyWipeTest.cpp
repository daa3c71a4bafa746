// Private-key words must not outlive their key in freed memory. This binary replaces the global
// operator new and delete with malloc-based versions that remember each block's size and, while
// armed, look for a marker word in every block before releasing it. It is a binary of its own so
// that the other tests keep the sanitizers' allocator checks.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "DigitalSignature.h"
#include "ECCKey.h"
#include "RSAKey.h"

namespace
{
// The hex digits of the marker word "0x5EC2E7A5"; nothing else in these tests spells them.
const char kMarker[] = "5EC2E7A5";
const uint32_t kMarkerWord = 0x5EC2E7A5;

bool g_bArmed = false;
size_t g_uiBlocksSeen = 0;
size_t g_uiBlocksWithMarker = 0;

void Scan(const void* p, std::size_t uiSize)
{
    if (!g_bArmed || p == nullptr)
        return;
    ++g_uiBlocksSeen;
    const size_t uiLen = sizeof(kMarker) - 1;
    const unsigned char* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i + uiLen <= uiSize; ++i)
        if (std::memcmp(b + i, kMarker, uiLen) == 0)
        {
            ++g_uiBlocksWithMarker;
            return;
        }
}

// Counts the freed blocks that still held the marker while the scope was alive.
class FreedMemoryWatch
{
public:
    FreedMemoryWatch()
    {
        g_uiBlocksSeen = 0;
        g_uiBlocksWithMarker = 0;
        g_bArmed = true;
    }
    ~FreedMemoryWatch() { g_bArmed = false; }
    size_t Seen() const { return g_uiBlocksSeen; }
    size_t Leaks() const { return g_uiBlocksWithMarker; }
};

t_stringList PrivateWords(uint32_t uiCount)
{
    t_stringList list;
    for (uint32_t i = 0; i < uiCount; ++i)
        list.push_back(CTimLib::FormatHex32(i == uiCount / 2 ? kMarkerWord : 0x01010101u * (i + 1)));
    return list;
}

class FixedBuffer : public std::streambuf
{
public:
    FixedBuffer() { setp(m_Data, m_Data + sizeof(m_Data)); }
    const char* Data() const { return m_Data; }
    size_t Length() const { return static_cast<size_t>(pptr() - pbase()); }
    void Wipe() { std::memset(m_Data, 0, sizeof(m_Data)); }

private:
    char m_Data[8192];
};

CRSAKey* NewRsaKey()
{
    CRSAKey* pKey = new CRSAKey;
    pKey->SetKeySize(2048);
    pKey->m_PublicKeyExponentList = t_stringList{"0x00010001"};
    pKey->m_RsaPrivateKeyList = PrivateWords(64);
    return pKey;
}

CECCKey* NewEccKey()
{
    CECCKey* pKey = new CECCKey;
    pKey->SetKeySize(256);
    pKey->m_ECDSAPrivateKeyList = PrivateWords(8);
    return pKey;
}
}  // namespace

// Each block carries its size in a header, so the unsized delete can scan it too.
namespace
{
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* Allocate(std::size_t uiSize)
{
    void* pRaw = std::malloc(kHeader + uiSize);
    if (pRaw == nullptr)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(pRaw) = uiSize;
    return static_cast<unsigned char*>(pRaw) + kHeader;
}

void Release(void* p) noexcept
{
    if (p == nullptr)
        return;
    unsigned char* pRaw = static_cast<unsigned char*>(p) - kHeader;
    Scan(p, *reinterpret_cast<std::size_t*>(pRaw));
    std::free(pRaw);
}
}  // namespace

void* operator new(std::size_t uiSize) { return Allocate(uiSize); }
void* operator new[](std::size_t uiSize) { return Allocate(uiSize); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }

TEST(KeyWipe, FreedBlocksAreScanned)
{
    // Guards the test itself: a container's freed node must reach the hook, or the checks below
    // would pass without looking at anything.
    FreedMemoryWatch watch;
    {
        t_stringList list = PrivateWords(3);
    }
    EXPECT_GT(watch.Seen(), 0u);
    EXPECT_GT(watch.Leaks(), 0u);
}

// Every path that releases or reuses a key's private words, for both key kinds.
TEST(KeyWipe, PrivateWordsAreOverwrittenBeforeRelease)
{
    struct Case
    {
        const char* pszPath;
        void (*run)();
    };
    const Case cases[] = {
        {"RSA destructor", [] { delete NewRsaKey(); }},
        {"ECC destructor", [] { delete NewEccKey(); }},
        {"RSA destructor after the text form was built",
         [] {
             CRSAKey* pKey = NewRsaKey();
             pKey->RsaPrivateKeyText();
             pKey->RsaPrivateKeyText();
             delete pKey;
         }},
        {"ECC destructor after the text form was built",
         [] {
             CECCKey* pKey = NewEccKey();
             pKey->ECDSAPrivateKeyText();
             pKey->ECDSAPrivateKeyText();
             delete pKey;
         }},
        {"RSA ClearComponents",
         [] {
             CRSAKey* pKey = NewRsaKey();
             pKey->ClearComponents();
             pKey->m_RsaPrivateKeyList = PrivateWords(4);
             pKey->ZeroPrivateKey();
             delete pKey;
         }},
        {"RSA assignment over a key with private words",
         [] {
             CRSAKey* pKey = NewRsaKey();
             *pKey = CRSAKey();
             delete pKey;
         }},
        {"ECC assignment over a key with private words",
         [] {
             CECCKey* pKey = NewEccKey();
             *pKey = CECCKey();
             delete pKey;
         }},
        {"copies of a key",
         [] {
             CRSAKey* pKey = NewRsaKey();
             CKey* pClone = pKey->Clone();
             delete pKey;
             delete pClone;
         }},
        {"signature block reset and destruction",
         [] {
             CDigitalSignature* pDs = new CDigitalSignature;
             pDs->SetKey(NewRsaKey());
             CDigitalSignature copy(*pDs);
             pDs->Reset();
             pDs->SetKey(NewEccKey());
             pDs->SetKey(NewRsaKey());
             delete pDs;
         }},
        {"signature block text with private groups",
         [] {
             for (CKey* pKey : {static_cast<CKey*>(NewRsaKey()), static_cast<CKey*>(NewEccKey())})
             {
                 CDigitalSignature ds;
                 ds.SetKey(pKey);
                 // A stream over a fixed array: the only heap blocks are the block's own.
                 FixedBuffer buffer;
                 std::ostream out(&buffer);
                 ds.WriteDsaText(out);
                 EXPECT_NE(std::string_view(buffer.Data(), buffer.Length()).find(kMarker), std::string_view::npos);
                 buffer.Wipe();
             }
         }},
    };
    for (const Case& c : cases)
    {
        FreedMemoryWatch watch;
        c.run();
        EXPECT_GT(watch.Seen(), 0u) << c.pszPath;
        EXPECT_EQ(watch.Leaks(), 0u) << c.pszPath;
    }
}
