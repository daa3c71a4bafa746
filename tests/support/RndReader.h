#ifndef RND_READER_H
#define RND_READER_H

// An RND reader and writer for tests, written from the file layout alone and sharing no code with the
// engine: header of five words (0xCAFECAFE, checksum, 0x1019, 0, 0), entries of type, length word
// (Lp in bits 0-23, p in 24-31), 116-byte name, three extra words and Lp data bytes, then 0xDADADADA
// and 0xFF fill. The checksum is Adler-32 (RFC 1950) from offset 8 in pieces of 0x20000 bytes, a short
// piece without its last 4 bytes.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace rndtest
{
typedef std::vector<uint8_t> Bytes;

inline uint32_t Word(const Bytes& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

inline void PutWord(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

inline uint32_t Adler32(const uint8_t* p, size_t n, uint32_t adler = 1)
{
    uint64_t a = adler & 0xFFFF, s = adler >> 16;
    for (size_t i = 0; i < n; ++i)
    {
        a = (a + p[i]) % 65521;
        s = (s + a) % 65521;
    }
    return static_cast<uint32_t>((s << 16) | a);
}

// The checksum of a file whose content (before any fill) ends at nEnd.
inline uint32_t RuleChecksum(const Bytes& file, size_t nEnd)
{
    uint32_t adler = 1;
    for (size_t at = 8; at < nEnd;)
    {
        const size_t piece = std::min<size_t>(0x20000, nEnd - at);
        adler = Adler32(file.data() + at, piece == 0x20000 ? piece : piece - 4, adler);
        at += piece;
    }
    return adler;
}

struct Entry
{
    size_t offset = 0;
    uint32_t type = 0;
    uint32_t padded = 0;   // Lp
    uint32_t padding = 0;  // p
    std::string name;
    uint32_t extra[3] = {0, 0, 0};
    Bytes data;        // Lp - p bytes
    Bytes padBytes;    // the p bytes after the data
};

struct Image
{
    bool ok = false;
    std::string error;
    uint32_t magic = 0, checksum = 0, version = 0, zero1 = 0, zero2 = 0;
    std::vector<Entry> entries;
    size_t markerOffset = 0;
    Bytes fill;  // everything after the marker
};

inline Image Decode(const Bytes& b)
{
    Image img;
    if (b.size() < 24)
    {
        img.error = "short";
        return img;
    }
    img.magic = Word(b, 0);
    img.checksum = Word(b, 4);
    img.version = Word(b, 8);
    img.zero1 = Word(b, 12);
    img.zero2 = Word(b, 16);
    size_t at = 20;
    while (true)
    {
        if (at + 4 > b.size())
        {
            img.error = "no marker";
            return img;
        }
        if (Word(b, at) == 0xDADADADA)
            break;
        Entry e;
        e.offset = at;
        e.type = Word(b, at);
        const uint32_t len = Word(b, at + 4);
        e.padded = len & 0xFFFFFF;
        e.padding = len >> 24;
        if (at + 136 + e.padded > b.size() || e.padding > e.padded)
        {
            img.error = "entry past end";
            return img;
        }
        const char* name = reinterpret_cast<const char*>(&b[at + 8]);
        e.name.assign(name, strnlen(name, 116));
        for (int i = 0; i < 3; ++i)
            e.extra[i] = Word(b, at + 124 + 4 * i);
        const size_t dataAt = at + 136;
        e.data.assign(b.begin() + dataAt, b.begin() + dataAt + (e.padded - e.padding));
        e.padBytes.assign(b.begin() + dataAt + (e.padded - e.padding), b.begin() + dataAt + e.padded);
        img.entries.push_back(e);
        at = dataAt + e.padded;
    }
    img.markerOffset = at;
    img.fill.assign(b.begin() + at + 4, b.end());
    img.ok = true;
    return img;
}

// A crafted entry: its words as given, the name's bytes (up to 116, the rest zero) and its body as the
// exact bytes that follow the header.
struct RawEntry
{
    uint32_t type;
    uint32_t lengthWord;
    std::string name;
    Bytes body;
};

inline RawEntry PlainEntry(uint32_t type, const std::string& name, const Bytes& data)
{
    const uint32_t p = (4 - data.size() % 4) % 4;
    RawEntry e{type, static_cast<uint32_t>(data.size() + p) | (p << 24), name, data};
    e.body.insert(e.body.end(), p, 0xFF);
    return e;
}

// Header, entries, end marker (unless bMarker is false), a correct checksum, and 0xFF up to nFillTo.
inline Bytes Craft(const std::vector<RawEntry>& entries, bool bMarker = true, size_t nFillTo = 0)
{
    Bytes b;
    PutWord(b, 0xCAFECAFE);
    PutWord(b, 0);
    PutWord(b, 0x1019);
    PutWord(b, 0);
    PutWord(b, 0);
    for (const RawEntry& e : entries)
    {
        PutWord(b, e.type);
        PutWord(b, e.lengthWord);
        Bytes name(116, 0);
        std::memcpy(name.data(), e.name.data(), std::min<size_t>(116, e.name.size()));
        b.insert(b.end(), name.begin(), name.end());
        for (int i = 0; i < 3; ++i)
            PutWord(b, 0);
        b.insert(b.end(), e.body.begin(), e.body.end());
    }
    if (bMarker)
        PutWord(b, 0xDADADADA);
    const uint32_t sum = RuleChecksum(b, b.size());
    for (int i = 0; i < 4; ++i)
        b[4 + i] = static_cast<uint8_t>(sum >> (8 * i));
    if (b.size() < nFillTo)
        b.resize(nFillTo, 0xFF);
    return b;
}

}  // namespace rndtest

#endif  // RND_READER_H
