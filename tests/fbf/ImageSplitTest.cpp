/*
 * Cuts oversized flash images into parts and compares the part files and their descriptions with
 * the original. Input is built in memory, plain or sparse, written to a scratch folder and added
 * to a list; the splitters append their parts behind the original, while the dispatcher puts the
 * parts in its place. Sparse parts are read back by a parser of the test's own, so an error in the
 * splitter cannot hide itself. Settings live in the global engine: tests with several cases call
 * TearDown and SetUp between them and then set version and flash type, because the address texts
 * depend on both.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "NumberText.h"
#include "support/FlashTestSupport.h"
#include "ImageDescription.h"
#include "TestProcess.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

using namespace flashtest;

namespace
{
// With 64-byte blocks a part of 0x400 bytes has room for 15 raw blocks at most, so a few small
// chunks are enough to force a split.
constexpr uint32_t kRaw = 0xCAC1, kDontCare = 0xCAC3, kBlock = 64;

struct Chunk { uint32_t type; uint32_t blocks; uint32_t totalSize; };   // totalSize 0: the right one

// A sparse image written from the layout: 32-byte header, chunks with their data.
Bytes MakeSparse(const std::vector<Chunk>& chunks, uint32_t blockSize = kBlock, int extraBlocks = 0)
{
    Bytes b;
    test_support::AppendWord(b, 0xED26FF3A);
    test_support::AppendWord(b, 0x00000001);
    test_support::AppendWord(b, 0x000C001C);
    test_support::AppendWord(b, blockSize);
    // The header normally repeats the sum of the chunks' blocks. extraBlocks falsifies the header
    // alone: 2 blocks with -1 give a header of 1, which the chunks then exceed.
    uint32_t blocks = 0;
    for (const Chunk& c : chunks)
        blocks += c.blocks;
    test_support::AppendWord(b, blocks + extraBlocks);
    test_support::AppendWord(b, static_cast<uint32_t>(chunks.size()));
    test_support::AppendWord(b, 0x5A5A1234);   // checksum, copied
    test_support::AppendWord(b, 0x01020304);
    // The seed moves on with each chunk, so raw chunks differ in content and a swapped or repeated
    // one shows up in the comparison.
    uint32_t seed = 100;
    for (const Chunk& c : chunks) {
        const uint32_t data = c.type == kRaw ? c.blocks * blockSize : 0;
        test_support::AppendWord(b, c.type);   // type and reserved half
        test_support::AppendWord(b, 0);
        test_support::AppendWord(b, c.blocks);
        // The size counts the 16-byte chunk header as well: a raw chunk of 2 blocks gives 16 + 128
        // = 144, a don't-care chunk 16 whatever its block count.
        test_support::AppendWord(b, c.totalSize ? c.totalSize : 16 + data);
        const Bytes d = Pattern(data, seed++);
        b.insert(b.end(), d.begin(), d.end());
    }
    return b;
}

// Header fields of a sparse image together with the bytes it stands for once expanded.
struct Parsed { uint32_t blockSize = 0, totalBlocks = 0, totalChunks = 0, checksum = 0; Bytes expanded; };

// Reads a sparse image independently of the splitter and expands it (don't care as zeros).
Parsed ParseAndExpand(const Bytes& b)
{
    Parsed p;
    // EXPECT is used because GoogleTest's ASSERT macros need a function that returns void. A file
    // that is too short is therefore reported but still read on.
    EXPECT_GE(b.size(), 32u);
    EXPECT_EQ(test_support::Word(b, 0), 0xED26FF3Au);
    p.blockSize = test_support::Word(b, 12);
    p.totalBlocks = test_support::Word(b, 16);
    p.totalChunks = test_support::Word(b, 20);
    p.checksum = test_support::Word(b, 24);
    size_t pos = 32;
    // Raw data is copied and any other type becomes zeros. Raw 2, don't care 5 and raw 1 at 64
    // bytes expand to 128 + 320 + 64 = 512 bytes, the 8 blocks the header should give.
    for (uint32_t i = 0; i < p.totalChunks; ++i) {
        const uint32_t type = test_support::Word(b, pos) & 0xFFFF;
        const uint32_t n = test_support::Word(b, pos + 8) * p.blockSize;
        pos += 16;
        if (type == kRaw) {
            p.expanded.insert(p.expanded.end(), b.begin() + pos, b.begin() + pos + n);
            pos += n;
        } else {
            p.expanded.resize(p.expanded.size() + n, 0);
        }
    }
    // The chunks must end exactly at the end of the file, so stray bytes behind the last one fail
    // too.
    EXPECT_EQ(pos, b.size());
    EXPECT_EQ(p.expanded.size(), static_cast<size_t>(p.totalBlocks) * p.blockSize);
    return p;
}

uint64_t Address(const CImageDescription* p)
{
    std::string s = p->FlashEntryAddress40();
    return TextToNumber64(s);
}

// Owns the images in m_List, both those a test adds and the parts the engine appends, and sends
// part files to the scratch folder in place of the engine's usual one.
class ImageSplit : public ScratchFolder
{
protected:
    void SetUp() override
    {
        g_Engine.ResetInstance();
        m_SavedSplit = g_Engine.Folders().strTempSplit;
        g_Engine.Folders().strTempSplit = m_Scratch.File("TempSplit");
        g_Engine.m_BlfHeaderInfo.BlfVersion = BLF_VERSION_V2_1_0;
        // The dispatcher takes 4096 header bytes off this limit, which leaves kPart for the data
        // of a part.
        g_Engine.m_BlfHeaderInfo.MaxFbfSplitSize = 4096 + kPart;
    }
    void TearDown() override
    {
        // Whatever the list holds by now is deleted here, so a test must not delete an image that
        // is still in it.
        for (CImageDescription* p : m_List)
            delete p;
        m_List.clear();
        g_Engine.Folders().strTempSplit = m_SavedSplit;
        g_Engine.ResetInstance();
    }
    // Writes the data to a file, creating one folder level if the name has a slash, and returns a
    // pointer that the list still owns.
    CImageDescription* Add(const std::string& name, const Bytes& data, uint64_t address, const char* type = "RAW")
    {
        CImageDescription* p = new CImageDescription();
        p->SetImageId("SYSI");
        p->SetImageEnable(true);
        p->SetImageFileType(type);
        p->SetFlashEntryAddress40(CTimLib::FormatHex40(address));
        const size_t slash = name.find('/');
        if (slash != std::string::npos)
            m_Scratch.MakeFolder(name.substr(0, slash));
        p->SetImageFilePath(WriteFile(name, data));
        m_List.push_back(p);
        return p;
    }
    static constexpr uint32_t kPart = 0x400;
    std::list<CImageDescription*> m_List;
    std::string m_SavedSplit;
};

TEST_F(ImageSplit, PlainImageIsCutIntoPartsAtTheirAddresses)
{
    struct Case { const char* name; uint32_t size; std::vector<uint32_t> parts; };
    // 0xA00 bytes give parts of 0x400, 0x400 and 0x200. The exact multiple guards against an empty
    // third part.
    const Case cases[] = {
        {"two and a half parts", kPart * 5 / 2, {kPart, kPart, kPart / 2}},
        {"exactly two parts", kPart * 2, {kPart, kPart}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const Bytes data = Pattern(c.size, 3);
        CImageDescription* pImage = Add("sys.img", data, 0x10000);
        pImage->SetImageEraseSize(0x2000);
        ASSERT_TRUE(g_Engine.SplitSingleImage(kPart, m_List, *pImage));
        ASSERT_EQ(m_List.size(), 1 + c.parts.size());
        // The original stays at the front of the list, so the parts start at the second entry.
        auto it = std::next(m_List.begin());
        uint64_t offset = 0;
        for (size_t k = 0; k < c.parts.size(); ++k, ++it) {
            const CImageDescription* pPart = *it;
            const Bytes got = ReadFile(pPart->ImageFilePath());
            EXPECT_EQ(got, Bytes(data.begin() + offset, data.begin() + offset + c.parts[k]));
            EXPECT_EQ(pPart->ImageSize(), c.parts[k]);
            EXPECT_EQ(Address(pPart), 0x10000 + offset);
            // Each part but the last reserves just its own length, and the last takes what
            // remains. With three parts that is 0x400, 0x400 and 0x2000 - 0x800 = 0x1800, so the
            // sum is still the image's erase size.
            const uint32_t erase = k + 1 < c.parts.size() ? kPart : 0x2000 - offset;
            EXPECT_EQ(pPart->ImageEraseSize(), erase);
            EXPECT_EQ(pPart->EraseSizeText(), CTimLib::FormatHex32(erase));
            EXPECT_NE(pPart->ImageFilePath().find("_" + std::to_string(k + 1) + "_sys.img"), std::string::npos);
            offset += c.parts[k];
        }
        // This splitter leaves the original in place and unchanged; replacing it is up to the
        // dispatcher.
        EXPECT_EQ(m_List.front(), pImage);
        EXPECT_EQ(pImage->ImageFilePath(), m_Scratch.File("sys.img"));
    }
}

TEST_F(ImageSplit, PlainRefusals)
{
    CImageDescription* pImage = Add("sys.img", Pattern(0x900, 4), 0);
    // The file has 0x900 bytes and room for 0x800, so it is refused before any part is added.
    pImage->SetImageEraseSize(0x800);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(g_Engine.SplitSingleImage(kPart, m_List, *pImage));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("ImageFileSize is larger than ImageEraseSize,ImageID: SYSI"),
              std::string::npos);
    // With erase size 0 the file is no longer refused for its length, so the next two calls fail
    // for their own reasons.
    pImage->SetImageEraseSize(0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(g_Engine.SplitSingleImage(0, m_List, *pImage));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("part size 0"), std::string::npos);
    pImage->SetImageFilePath(m_Scratch.File("missing.img"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(g_Engine.SplitSingleImage(kPart, m_List, *pImage));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: Can't open  "), std::string::npos);
    EXPECT_EQ(m_List.size(), 1u);

    // A limit equal to the header bytes leaves a part size of 0, which the dispatcher reports by
    // throwing where the splitter returns false.
    g_Engine.m_BlfHeaderInfo.MaxFbfSplitSize = 4096;
    EXPECT_THROW(g_Engine.SplitImageForFBF(0, m_List, "", ""), CZUVQEXexception);
}

TEST_F(ImageSplit, AddressTextsFollowLayoutVersionAndFlashType)
{
    struct Case { const char* name; eBLFVersion version; uint32_t flash; const char* type;
                  const char* a40; const char* a32; const char* block; };
    // Address 0x100000 is unit 0x800 of 512 bytes. The v1 layout puts the unit number into the
    // 32-bit text too, v0 on eMMC keeps the byte address there, and v0 on NAND uses eight digits
    // for both addresses.
    const Case cases[] = {
        {"v1 sparse", BLF_VERSION_V2_1_0, 0, "SPARSE", "0x0000100000", "0x00000800", "0x00000800"},
        {"v1 plain", BLF_VERSION_V2_1_0, 0, "RAW", "0x0000100000", "0x00000800", "0x00000800"},
        {"v0 eMMC", BLF_VERSION_V2_0_0, 1, "RAW", "0x0000100000", "0x0000100000", "0x00000800"},
        {"v0 eMMC sparse", BLF_VERSION_V2_0_0, 1, "SPARSE", "0x0000100000", "0x0000100000", "0x00000800"},
        {"v0 NAND", BLF_VERSION_V2_0_0, 0, "RAW", "0x00100000", "0x00100000", "keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        g_Engine.m_BlfHeaderInfo.BlfVersion = c.version;
        g_Engine.m_nFlashType = c.flash;
        const bool sparse = std::string(c.type) == "SPARSE";
        CImageDescription* pImage = Add("x.img", sparse ? MakeSparse({{kRaw, 2, 0}}) : Pattern(0x10, 1), 0x100000, c.type);
        // A marker text: it shows whether the splitter wrote the block field or, as on v0 NAND,
        // passed on the original's.
        pImage->SetFlashEntryBlock("keep");
        ASSERT_TRUE(sparse ? g_Engine.SplitSparseImage(kPart, m_List, *pImage)
                           : g_Engine.SplitSingleImage(kPart, m_List, *pImage));
        // An image that fits still yields one part, so the list holds the original and that part.
        ASSERT_EQ(m_List.size(), 2u);
        EXPECT_EQ(m_List.back()->FlashEntryAddress40(), c.a40);
        EXPECT_EQ(m_List.back()->FlashEntryAddress(), c.a32);
        EXPECT_EQ(m_List.back()->FlashEntryBlock(), c.block);
    }
}

TEST_F(ImageSplit, SparseImageThatFitsIsOnePartEqualToTheInputButItsCounts)
{
    // The chunks add up to 8 blocks while the header is made to say 11; the part must carry the
    // count of what it really holds.
    const Bytes in = MakeSparse({{kRaw, 2, 0}, {kDontCare, 5, 0}, {kRaw, 1, 0}}, kBlock, 3);
    CImageDescription* pImage = Add("s.img", in, 0x1000, "SPARSE");
    ASSERT_TRUE(g_Engine.SplitSparseImage(kPart, m_List, *pImage));
    ASSERT_EQ(m_List.size(), 2u);
    const Bytes got = ReadFile(m_List.back()->ImageFilePath());
    Bytes expected = in;
    test_support::PutWord(expected, 16, 8);   // the chunks' blocks, not the header's 11
    EXPECT_EQ(got, expected);
    // Sparse parts are numbered from 0, whereas plain parts start at 1.
    EXPECT_NE(m_List.back()->ImageFilePath().find("_0_s.img"), std::string::npos);
    EXPECT_EQ(m_List.back()->ImageSize(), got.size());
}

// Blocks of one 512-byte unit, so that every part starts on a unit the writer can place it at.
constexpr uint32_t kUnitBlock = 512;

TEST_F(ImageSplit, SparsePartsReparseAndExpandToTheirRangeOfTheOriginal)
{
    // Each raw chunk of 5 blocks is 16 + 2560 bytes: two fit into a part of 0x1800 with its header.
    constexpr uint32_t kSparsePart = 0x1800;
    const std::vector<Chunk> chunks = {{kRaw, 5, 0}, {kDontCare, 100, 0}, {kRaw, 5, 0}, {kRaw, 5, 0},
                                       {kDontCare, 7, 0}, {kRaw, 5, 0}, {kRaw, 5, 0}};
    // 132 blocks in all, or 67584 bytes once expanded, while raw data makes up just 25 of those
    // blocks.
    const Bytes in = MakeSparse(chunks, kUnitBlock);
    const Parsed whole = ParseAndExpand(in);
    // The FBF writer places a part by its 512-byte unit text on eMMC and on the unit layout.
    const struct { const char* name; eBLFVersion version; uint32_t flash; } layouts[] = {
        {"unit layout", BLF_VERSION_V2_1_0, 0}, {"eMMC", BLF_VERSION_V2_0_0, 1}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        TearDown();
        SetUp();
        g_Engine.m_BlfHeaderInfo.BlfVersion = layout.version;
        g_Engine.m_nFlashType = layout.flash;
        CImageDescription* pImage = Add("s.img", in, 0x200000, "SPARSE");
        ASSERT_TRUE(g_Engine.SplitSparseImage(kSparsePart, m_List, *pImage));
        // Needs at least two parts behind the original, since the second one is looked at below.
        ASSERT_GE(m_List.size(), 3u);
        // Address at which the next part has to start. Moving it by the expanded length, not the
        // file length, proves that the parts leave neither gap nor overlap.
        uint64_t next = 0x200000;
        for (auto it = std::next(m_List.begin()); it != m_List.end(); ++it) {
            const Bytes part = ReadFile((*it)->ImageFilePath());
            EXPECT_LE(part.size(), kSparsePart);
            const Parsed p = ParseAndExpand(part);
            EXPECT_EQ(p.checksum, 0x5A5A1234u);
            const uint64_t start = Address(*it);
            EXPECT_EQ(start, next);
            // The second part starts 110 blocks in, at 0x20DC00, so its unit text must be
            // 0x0000106E.
            EXPECT_EQ((*it)->FlashEntryBlock(), CTimLib::FormatHex32(static_cast<uint32_t>(start / 512)));
            const size_t offset = static_cast<size_t>(start - 0x200000);
            // Stops here if a part reaches beyond the image, as the range taken from the original
            // below would then be invalid.
            ASSERT_LE(offset + p.expanded.size(), whole.expanded.size());
            EXPECT_EQ(p.expanded, Bytes(whole.expanded.begin() + offset, whole.expanded.begin() + offset + p.expanded.size()));
            // The part's room is the range it expands to, so the overlap check sees the parts tile.
            EXPECT_EQ((*it)->ImageEraseSize(), p.expanded.size());
            EXPECT_EQ((*it)->EraseSizeText(), CTimLib::FormatHex32(static_cast<uint32_t>(p.expanded.size())));
            next = start + p.expanded.size();
        }
        EXPECT_EQ(next, 0x200000 + whole.expanded.size());

        // The first part holds raw, don't care, raw: 32 + 2576 + 16 + 2576 bytes; the second starts behind
        // the don't-care range too.
        auto second = std::next(m_List.begin(), 2);
        EXPECT_EQ(ReadFile((*std::next(m_List.begin()))->ImageFilePath()).size(), 32u + 2576 + 16 + 2576);
        EXPECT_EQ(Address(*second), 0x200000u + (5 + 100 + 5) * kUnitBlock);
    }
}

// Parts of 64-byte blocks that would start between two 512-byte units: on the unit layout and on eMMC
// the writer would place such a part short of its data, so the split is refused; bytes on NAND keep it.
TEST_F(ImageSplit, SparsePartsOffTheUnitAreRefusedWhereTheWriterPlacesByUnits)
{
    // A chunk takes 16 + 320 bytes, so two of them and the header make 704, and a third would
    // bring 1040, over the part size of 1024. The second part thus starts after 10 blocks, at
    // 0x280, which is no multiple of 512.
    const std::vector<Chunk> chunks = {{kRaw, 5, 0}, {kRaw, 5, 0}, {kRaw, 5, 0}, {kRaw, 5, 0}};
    const struct { const char* name; eBLFVersion version; uint32_t flash; bool refused; } layouts[] = {
        {"unit layout", BLF_VERSION_V2_1_0, 0, true},
        {"eMMC", BLF_VERSION_V2_0_0, 1, true},
        {"NAND", BLF_VERSION_V2_0_0, 0, false}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        TearDown();
        SetUp();
        g_Engine.m_BlfHeaderInfo.BlfVersion = layout.version;
        g_Engine.m_nFlashType = layout.flash;
        CImageDescription* pImage = Add("s.img", MakeSparse(chunks), 0x200000, "SPARSE");
        testing::internal::CaptureStdout();
        const bool split = g_Engine.SplitSparseImage(kPart, m_List, *pImage);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(split, !layout.refused) << out;
        EXPECT_EQ(out.find("would start 0x280 bytes into it, which is not a multiple of 0x200 bytes") !=
                      std::string::npos,
                  layout.refused)
            << out;
        // On NAND the addresses count bytes, so the same cut is accepted and gives two parts
        // behind the original.
        if (!layout.refused) {
            ASSERT_EQ(m_List.size(), 3u);
            EXPECT_EQ(Address(m_List.back()), 0x200000u + 10 * kBlock);
        }
    }
}

TEST_F(ImageSplit, TheLastSparsePartKeepsTheRoomTheImageReservesBeyondItsData)
{
    // One chunk takes 528 bytes. With the 32-byte header a second would make 1088, more than 1024,
    // so each chunk gets a part of its own.
    const std::vector<Chunk> chunks = {{kRaw, 1, 0}, {kRaw, 1, 0}, {kRaw, 1, 0}, {kRaw, 1, 0}};
    const Bytes in = MakeSparse(chunks, kUnitBlock);
    const Parsed whole = ParseAndExpand(in);
    CImageDescription* pImage = Add("r.img", in, 0x200000, "SPARSE");
    // The data expands to 0x800 bytes, so the reserved size is 0x10800. The first three parts keep
    // 0x200 each, and the last, starting at offset 0x600, must keep 0x10200.
    const uint32_t uiErase = static_cast<uint32_t>(whole.expanded.size()) + 0x10000;
    pImage->SetImageEraseSize(uiErase);
    pImage->SetEraseSizeText(CTimLib::FormatHex32(uiErase));
    ASSERT_TRUE(g_Engine.SplitSparseImage(kPart, m_List, *pImage));
    ASSERT_GE(m_List.size(), 3u);
    uint64_t room = 0;
    for (auto it = std::next(m_List.begin()); it != m_List.end(); ++it)
        room += (*it)->ImageEraseSize();
    // Without the surplus in the last part, the space reserved behind the data would look free to
    // the overlap check.
    EXPECT_EQ(room, uiErase);
    EXPECT_EQ(m_List.back()->ImageEraseSize(),
              uiErase - (Address(m_List.back()) - 0x200000));
}

TEST_F(ImageSplit, SparseChunkLargerThanAPartThrows)
{
    // P - 48 data bytes fit exactly; one block more does not.
    const uint32_t fit = (kPart - 48) / kBlock;
    // The 48 bytes are the file header and one chunk header. (1024 - 48) / 64 rounds down to 15
    // blocks, a part of 1008 bytes; 16 blocks would need 1072.
    CImageDescription* pFits = Add("fit.img", MakeSparse({{kRaw, fit, 0}}), 0, "SPARSE");
    EXPECT_TRUE(g_Engine.SplitSparseImage(kPart, m_List, *pFits));
    CImageDescription* pBig = Add("big.img", MakeSparse({{kRaw, fit + 1, 0}}), 0, "SPARSE");
    testing::internal::CaptureStdout();
    // The exception is caught by hand to look at its text, and so that the stdout capture is ended
    // afterwards.
    try {
        g_Engine.SplitSparseImage(kPart, m_List, *pBig);
        ADD_FAILURE() << "no exception";
    } catch (const CZUVQEXexception& e) {
        EXPECT_NE(e.GetMessage().find("Splite sparse image error: one chunck size"), std::string::npos);
    }
    testing::internal::GetCapturedStdout();
}

TEST_F(ImageSplit, BadSparseInputFailsWithItsMessageAndAppendsNothing)
{
    struct Case { const char* name; Bytes data; const char* message; };
    Bytes badMagic = MakeSparse({{kRaw, 1, 0}});
    // Flipping one bit of the first byte is enough to spoil the magic and leaves the rest of the
    // file valid.
    badMagic[0] ^= 1;
    Bytes pastEnd = MakeSparse({{kRaw, 4, 0}});
    // Cuts into the raw data: the chunk header still promises 256 bytes, but only 246 are left.
    pastEnd.resize(pastEnd.size() - 10);
    // Sizes set on purpose: the raw chunk says 20 where 80 is right, and the don't-care chunk says
    // 32 where 16 is. In the row for the header's blocks, one block is declared and two follow.
    const Case cases[] = {
        {"short header", Bytes(20, 0), "Read file failed."},
        {"bad magic", badMagic, "Sparse file format error."},
        {"unknown chunk type", MakeSparse({{0xCAC2, 1, 0}}), "Sparse_UnknownChunkId"},
        {"raw size wrong", MakeSparse({{kRaw, 1, 20}}), "Sparse_BadChunkSize"},
        {"don't care with data", MakeSparse({{kDontCare, 1, 32}}), "Sparse_BogusDontCareChunk"},
        {"over the header's blocks", MakeSparse({{kRaw, 2, 0}}, kBlock, -1), "Sparse_ImageLengthLimitExceeded"},
        {"data past the end", pastEnd, "Sparse file format error."},
        {"block size 0", MakeSparse({{kDontCare, 1, 0}}, 0), "Sparse file format error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        CImageDescription* pImage = Add("bad.img", c.data, 0, "SPARSE");
        testing::internal::CaptureStdout();
        EXPECT_FALSE(g_Engine.SplitSparseImage(kPart, m_List, *pImage));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(c.message), std::string::npos) << out;
        // Only the original is left, so a failed split leaves no half-made parts in the list.
        EXPECT_EQ(m_List.size(), 1u);
    }
}

TEST_F(ImageSplit, DispatcherReplacesOversizedImagesByTheirParts)
{
    // 3079 bytes need 4 parts and 2049 need 3. Both files are called sys.img, so their part files
    // must not overwrite each other in the shared split folder.
    const Bytes a = Pattern(kPart * 3 + 7, 20), b = Pattern(kPart * 2 + 1, 21);
    Add("a/sys.img", a, 0x100000);
    Add("b/sys.img", b, 0x200000);
    Add("small.img", Pattern(kPart, 22), 0x300000);
    ASSERT_TRUE(g_Engine.SplitImageForFBF(0, m_List, "", ""));
    std::map<uint64_t, Bytes> joined;   // by image base
    for (const CImageDescription* p : m_List) {
        // Clearing the low 20 bits leads a part back to its image: 0x100400 belongs to 0x100000.
        // The bytes are joined in list order, so parts out of order would fail as well.
        const uint64_t base = Address(p) & ~0xFFFFFull;
        const Bytes d = ReadFile(p->ImageFilePath());
        joined[base].insert(joined[base].end(), d.begin(), d.end());
    }
    EXPECT_EQ(joined[0x100000], a);
    EXPECT_EQ(joined[0x200000], b);
    EXPECT_EQ(joined[0x300000].size(), kPart);
    // small.img has exactly the part size and stays as a single entry beside the 4 and 3 parts.
    EXPECT_EQ(m_List.size(), 4u + 3u + 1u);
}

// Part sizes per flash: parts of a plain image start at A + k x part, so the part size must be a whole
// number of the units the writer places and pads them by (512-byte units on eMMC and on the unit layout,
// 4-byte padded lengths elsewhere, plain bytes on Format_Version 10); any other is refused before a part
// is written.
TEST_F(ImageSplit, PartSizesOffTheWritersUnitAreRefusedBeforeAnyPart)
{
    const struct
    {
        const char* name;
        eBLFVersion version;
        uint32_t flash;
        int32_t platform;
        uint32_t part;
        // Otherwise the number by which the address text is multiplied to give a byte address: 512
        // for the block text, 1 for the plain address.
        uint32_t unit;  // 0: refused
    } cases[] = {
        {"NAND, 0x404", BLF_VERSION_V2_0_0, 0, 15, 0x404, 1},
        {"NAND, 0x401", BLF_VERSION_V2_0_0, 0, 15, 0x401, 0},
        {"NAND on Format_Version 10, 0x401", BLF_VERSION_V2_0_0, 0, 1, 0x401, 1},
        {"eMMC, 0x600", BLF_VERSION_V2_0_0, 1, 15, 0x600, 512},
        {"eMMC, 0x500", BLF_VERSION_V2_0_0, 1, 15, 0x500, 0},
        {"eMMC on Format_Version 10, 0x401", BLF_VERSION_V2_0_0, 1, 1, 0x401, 1},
        {"unit layout NAND, 0x404", BLF_VERSION_V2_1_0, 0, 15, 0x404, 0},
        {"unit layout NAND, 0x400", BLF_VERSION_V2_1_0, 0, 15, 0x400, 512},
    };
    const uint64_t A = 0x200000;
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // A new folder name for each case, so the check that it is empty cannot trip over parts
        // from an earlier one.
        g_Engine.Folders().strTempSplit = m_Scratch.File("TempSplit" + std::to_string(++index));
        g_Engine.m_BlfHeaderInfo.BlfVersion = c.version;
        g_Engine.m_nFlashType = c.flash;
        g_Engine.m_nPlatformId = c.platform;
        g_Engine.m_BlfHeaderInfo.MaxFbfSplitSize = 4096 + c.part;
        // Two full parts and a rest of 100 bytes, so an accepted size always gives three.
        const Bytes data = Pattern(c.part * 2 + 100, 40);
        Add("big.img", data, A);
        Add("small.img", Pattern(10, 41), 0x300000);
        testing::internal::CaptureStdout();
        // Stays empty when nothing is thrown, so accepted and refused sizes can both be judged
        // after the capture has ended.
        std::string thrown;
        try {
            g_Engine.SplitImageForFBF(0, m_List, "", "");
        } catch (const CZUVQEXexception& e) {
            thrown = e.GetMessage();
        }
        const std::string out = testing::internal::GetCapturedStdout();
        if (c.unit == 0) {
            char part[16];
            snprintf(part, sizeof part, "0x%X", c.part);
            EXPECT_NE(thrown.find(std::string("Max_FBF_Split_Size less its margin and 4096 header bytes) ") + part +
                                  " is not a positive multiple of 0x"),
                      std::string::npos)
                << thrown;
            // Both images must still be there: the size is judged before the list is touched.
            EXPECT_EQ(m_List.size(), 2u) << "the list is unchanged";
            EXPECT_FALSE(std::filesystem::exists(g_Engine.Folders().strTempSplit) &&
                         !std::filesystem::is_empty(g_Engine.Folders().strTempSplit))
                << "no part is written";
            continue;
        }
        ASSERT_EQ(thrown, "") << out;
        // Three parts of big.img and the small image, which fits and keeps its path.
        ASSERT_EQ(m_List.size(), 4u);
        Bytes joined;
        uint64_t k = 0;
        for (const CImageDescription* p : m_List) {
            if (p->ImageFilePath().find("small.img") != std::string::npos)
                continue;
            SCOPED_TRACE(k);
            EXPECT_EQ(Address(p), A + k * c.part);
            // For 0x600 on eMMC the second part starts at 0x200600, so the block text must be
            // 0x1003, and 0x1003 x 512 gives the address back.
            std::string text = c.unit == 512 ? p->FlashEntryBlock() : p->FlashEntryAddress();
            EXPECT_EQ(TextToNumber64(text) * c.unit, A + k * c.part) << "the address the writer reads";
            const Bytes d = ReadFile(p->ImageFilePath());
            joined.insert(joined.end(), d.begin(), d.end());
            ++k;
        }
        EXPECT_EQ(joined, data);
    }
}

TEST_F(ImageSplit, DispatcherRefusesAndRemovesAsTold)
{
    {
        // One byte over the part size, so the image has to be split; being included in a TIM in
        // trusted mode then makes the dispatcher throw.
        CImageDescription* pImage = Add("tim.img", Pattern(kPart + 1, 30), 0);
        pImage->SetTimIncluded(1);
        g_Engine.m_bTrusted = 1;
        testing::internal::CaptureStdout();
        EXPECT_THROW(g_Engine.SplitImageForFBF(0, m_List, "", ""), CZUVQEXexception);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("is included in TIM 1 in trusted mode"), std::string::npos);
        g_Engine.m_bTrusted = 0;
    }
    TearDown();
    SetUp();
    {
        Bytes zeroChunks = MakeSparse({});
        // The header announces no chunks, and zeros bring the file over the part size so that the
        // dispatcher tries to split it. No part results, and the original is removed all the same,
        // which leaves the list empty and still counts as success.
        zeroChunks.resize(kPart + 100, 0);
        Add("none.img", zeroChunks, 0, "SPARSE");
        testing::internal::CaptureStdout();
        EXPECT_TRUE(g_Engine.SplitImageForFBF(0, m_List, "", ""));
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(m_List.empty());
    }
    {
        CImageDescription* pImage = Add("broken.img", Pattern(kPart + 1, 31), 0);
        // One byte less room than the file needs: the splitter returns false, and the dispatcher
        // turns that into an exception.
        pImage->SetImageEraseSize(kPart);
        testing::internal::CaptureStdout();
        EXPECT_THROW(g_Engine.SplitImageForFBF(0, m_List, "", ""), CZUVQEXexception);
        EXPECT_NE(testing::internal::GetCapturedStdout().find("Error: SplitSingleImage"), std::string::npos);
    }
}
}  // namespace
