#ifndef TESTS_FLASH_FBFTESTSUPPORT_H
#define TESTS_FLASH_FBFTESTSUPPORT_H

// Pieces of the FBF writer tests: a BLF written from sections, image descriptions, and the bytes of a
// container entry.

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "BinFile.h"
#include "BlfParser.h"
#include "ImageDescription.h"

namespace fbftest
{
typedef std::vector<uint8_t> Bytes;

// The image descriptions of a test; owns them.
struct ImageSet
{
    std::vector<std::unique_ptr<CImageDescription>> owned;
    std::list<CImageDescription*> list;
    CImageDescription& Add(const std::string& id, const std::string& path, uint32_t size, const std::string& address,
                           const std::string& type = "RAW")
    {
        owned.push_back(std::make_unique<CImageDescription>());
        CImageDescription& d = *owned.back();
        d.SetImageEnable(true);
        d.SetImageId(id);
        d.SetImageFilePath(path);
        d.SetImageFileType(type);
        d.SetImageSize(size);
        d.SetFlashEntryAddress(address);
        d.SetFlashEntryAddress40(address);
        d.SetFlashEntryBlock(CBlfParser::AddressToBlockString(address));
        list.push_back(&d);
        return d;
    }
};

// The whole of a container entry as its record reads it.
inline Bytes EntryBytes(CBinFile& container, const std::string& name)
{
    Bytes b(container.GetEntrySize(name.c_str()));
    EXPECT_EQ(container.SeekEntry(name.c_str(), 0, 0), 0);
    size_t got = 0;
    while (got < b.size())
    {
        const uint32_t n = container.ReadEntry(b.data() + got, 1, b.size() - got, name.c_str());
        if (n == 0)
            break;
        got += n;
    }
    EXPECT_EQ(got, b.size()) << name;
    return b;
}
}  // namespace fbftest

#endif  // TESTS_FLASH_FBFTESTSUPPORT_H
