#ifndef TESTS_SUPPORT_BINFILECONTAINER_H
#define TESTS_SUPPORT_BINFILECONTAINER_H

// An independent reader of BinFile.bin containers for tests, written from the container's layout
// (data area, entry count, directory of {L, name + NUL, w0..w5} records sorted by name, trailer D)
// and sharing no code with the writer or the library's reader.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace binfiledecode
{
typedef std::vector<uint8_t> Bytes;

inline uint32_t U32(const Bytes& b, size_t o)
{
    return uint32_t(b[o]) | (uint32_t(b[o + 1]) << 8) | (uint32_t(b[o + 2]) << 16) | (uint32_t(b[o + 3]) << 24);
}

// Entries by name with their bytes (head, shared region and tail joined); names in directory order.
struct Container
{
    std::map<std::string, Bytes> entries;
    std::vector<std::string> order;
};

// Reads the whole container; a message names the first thing that does not fit, "" when all fits and
// the directory ends where the trailer begins.
inline std::string Read(const Bytes& b, Container& c)
{
    if (b.size() < 8)
        return "shorter than a count and a trailer";
    const uint32_t d = U32(b, b.size() - 4);
    if (uint64_t(d) + 8 > b.size())
        return "data length past the end";
    const uint32_t n = U32(b, d);
    size_t o = size_t(d) + 4;
    for (uint32_t i = 0; i < n; ++i)
    {
        if (o + 4 > b.size() - 4)
            return "directory entry past the end";
        const uint32_t l = U32(b, o);
        o += 4;
        if (l == 0 || o + l + 24 > b.size() - 4 || b[o + l - 1] != 0)
            return "bad name in the directory";
        const std::string name(reinterpret_cast<const char*>(&b[o]), l - 1);
        o += l;
        uint32_t w[6];
        for (int k = 0; k < 6; ++k, o += 4)
            w[k] = U32(b, o);
        const bool plain = w[1] == 0 && w[2] == 0 && w[3] == 0 && w[4] == 0;
        const uint32_t pieces[3][2] = {{w[0], plain ? w[5] : w[1]}, {w[2], w[3]}, {w[4], w[5]}};
        Bytes data;
        for (int k = 0; k < (plain ? 1 : 3); ++k)
        {
            if (pieces[k][0] > pieces[k][1] || pieces[k][1] > d)
                return "entry " + name + " outside the data area";
            data.insert(data.end(), b.begin() + pieces[k][0], b.begin() + pieces[k][1]);
        }
        if (!c.order.empty() && !(c.order.back() < name))
            return "directory not sorted by name at " + name;
        c.order.push_back(name);
        c.entries[name] = data;
    }
    if (o != b.size() - 4)
        return "directory does not end at the trailer";
    return "";
}
}  // namespace binfiledecode

#endif  // TESTS_SUPPORT_BINFILECONTAINER_H
