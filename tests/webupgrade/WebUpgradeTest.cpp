// Web-upgrade packages: the image split, the plain and bsdiff packages and the fragment-delta package,
// read back with the FBF decoder of the tests and checked with bspatch, xz and python's zlib.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ImageDescription.h"
#include "ReservedPackageData.h"
#include "SdFota.h"
#include "TestProcess.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX_API.h"
#include "support/FragmentReplay.h"
#include "support/Bytes.h"
#include "support/DeadClaims.h"
#include "support/FbfDecoder.h"
#include "support/ScratchFolder.h"

namespace
{
using test_support::Bytes;
using test_support::ReadFileBytes;
using test_support::WriteFileBytes;
using test_support::ScratchFolder;
namespace fs = std::filesystem;

// The tests call this again with the same arguments to get the bytes they expect, so it has to
// give the same result for the same length and seed.
Bytes Pattern(size_t n, uint32_t seed) { return test_support::PatternBytes(n, seed); }

// A compressible, binary-like image: runs of small values and repeated tables.
Bytes Compressible(size_t n, uint32_t seed)
{
    // The first 64 bytes of each 448 are zero, and elsewhere the byte is i * seed / 32 modulo 23.
    // With seed 3, byte 64 is 192 >> 5 = 6. The value depends on the position and the seed alone,
    // so a shorter image is the beginning of a longer one of the same seed.
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(((i / 64) % 7 == 0) ? 0 : ((i * seed) >> 5) % 23);
    return b;
}

// Flips bits in bytes 0, step, 2 x step and so on, and keeps the length: step 1000 on 2500 bytes
// alters bytes 0, 1000 and 2000. XOR with a value other than 0 changes what it touches, so a
// non-empty image differs from its source. The step must be above 0, or the loop does not end.
Bytes Edited(Bytes b, size_t step)
{
    for (size_t i = 0; i < b.size(); i += step)
        b[i] ^= 0x3C;
    return b;
}

// Takes 64 bits despite its name, so a flash address such as 0x100100000 keeps its ninth digit.
std::string Hex32(uint64_t v)
{
    char sz[32];
    snprintf(sz, sizeof sz, "0x%llX", static_cast<unsigned long long>(v));
    return sz;
}

// One image line set of the BLF.
struct Img
{
    std::string id;
    std::string path;  // relative to the BLF
    // In bytes, also for flashes whose package records count in 512-byte units.
    uint64_t address;
    std::string type = "RAW";
    bool enable = true;
    // When this is empty the BLF gets no Erase_Size line for the image.
    std::string erase = "";
    int timIncluded = 0;
    uint32_t load = 0x80000000;
};

// Packs the first four characters into a word, the first one highest, and fills a short id with
// blanks: "OSLO" gives 0x4F534C4F, and a three-letter id ends in 0x20. What follows the fourth
// character is dropped, so ids have to differ within four.
std::string Tag(const std::string& id)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<uint8_t>(i < id.size() ? id[i] : ' ');
    char sz[16];
    snprintf(sz, sizeof sz, "0x%08X", v);
    return sz;
}

// The flash family and layout version of a BLF.
struct Layout
{
    // With these defaults the records of a package carry flash addresses in bytes; eMMC, or a
    // later layout version, turns them into 512-byte units.
    std::string family = "SPI-NOR";
    std::string version = "V2.0.0";
};

// Builds the whole BLF as text. flashExtra ends up in [Flash_Properties], so it has to be complete
// lines with their newlines. [Image_List] comes last, which lets a test add an image line by
// appending to the returned text.
std::string BlfText(const std::string& processor, const std::vector<Img>& images, const std::string& flashExtra = "",
                    const Layout& layout = Layout())
{
    std::ostringstream o;
    o << "[BLF_Version]\nBlf_Version_Number = " << layout.version
      << "\n\n[TIM_Configuration]\nNumber_of_Images = " << images.size()
      << "\nNumber_of_Keys = 0\nProcessor_Type = " << processor
      << "\nTrusted = 0\nVersion = 0x00030400\nIssue_Date = 0x20261215\nOEM_UniqueID = 0x4F454D31\n"
         "Boot_Flash_Signature = 0x4E414E44\nSDTIM = 0\nSkipTimBuilder = 1\nFFOS_Type = ANDROID\n\n"
         "[Flash_Properties]\nFlash_Family = "
      << layout.family
      << "\nFBF_Sector_Size = 0x1000\nSpare_Area_Size = 0x0\n"
         "Data_Area_Size = 0x800\nFlash_Block_Size = 0x1000\n"
      << flashExtra << "\n[Flash_Options]\nErase_All_Flash = 0\nReset_BBT = 0\n\n[Image_List]\n";
    // The BLF numbers its images from 1. Next_Image_ID names the image that follows in the list,
    // enabled or not, and the last one carries 0xFFFFFFFF.
    for (size_t i = 0; i < images.size(); ++i) {
        const Img& m = images[i];
        const std::string k = std::to_string(i + 1) + "_Image_";
        o << k << "Enable = " << (m.enable ? 1 : 0) << "\n"
          << k << "Tim_Included = " << m.timIncluded << "\n"
          << k << "Image_ID = " << Tag(m.id) << "\n"
          << k << "ID_Name = " << m.id << "\n"
          << k << "Next_Image_ID = " << (i + 1 < images.size() ? Tag(images[i + 1].id) : "0xFFFFFFFF") << "\n"
          << k << "Path = " << m.path << "\n"
          << k << "Flash_Entry_Address = " << Hex32(m.address) << "\n"
          << k << "Load_Address = " << Hex32(m.load) << "\n"
          << k << "Type = " << m.type << "\n"
          << k << "Hash_Algorithm_ID = SHA-256\n";
        if (!m.erase.empty())
            o << k << "Erase_Size = " << m.erase << "\n";
    }
    return o.str();
}

// The package of the last run, decoded; the records by flash address.
struct Package
{
    Bytes bytes;
    fbfdecode::File file;
    // The key is the address as the record stores it, in bytes or in 512-byte units. Two records
    // of one address would fall together here, so tests compare the map's size with the number of
    // records they expect.
    std::map<uint32_t, fbfdecode::Image> byAddress;
    // Needs bytes as well as the record, since the record tells where its data lies in the file.
    // An address without a record makes at() throw, so tests check count() or the size first.
    Bytes Data(uint32_t address) const { return fbfdecode::DataOf(bytes, file, byAddress.at(address)); }
};

// One fixed name in the engine's root, shared by the tests of the process. A package left there by
// an earlier call would be taken for this call's, which is why many tests check that it is gone
// after a failure.
std::string PackagePath() { return g_Engine.GetTempRoot() + "/fbf.bin"; }

// The decoder returns its complaint as text, empty when it has none. The checks in here do not end
// the test that calls it, and a file without devices leaves byAddress empty, so callers check the
// size before they read records.
Package ReadPackage()
{
    Package p;
    p.bytes = ReadFileBytes(PackagePath());
    EXPECT_EQ(fbfdecode::Read(p.bytes, p.file), "");
    EXPECT_EQ(p.file.master.nOfDevices, 1u);
    if (!p.file.devices.empty())
        for (const fbfdecode::Image& r : p.file.devices[0].images)
            p.byAddress[r.flashStartAddress] = r;
    return p;
}

// A checksum taken outside the program under test: Python prints the CRC of the whole file as a
// decimal number, which stoul reads back.
uint32_t PythonCrc32(const std::string& path)
{
    const ProgramResult r = RunArgv(
        {"python3", "-c", "import sys, zlib; print(zlib.crc32(open(sys.argv[1], 'rb').read()))", path}, true);
    EXPECT_EQ(r.exitCode, 0);
    return static_cast<uint32_t>(std::stoul(r.output));
}

// A scratch tree: the BLF and its images in new/, the device's images in old/.
class WebUpgradeTest : public ::testing::Test
{
protected:
    // The package and the engine outlive a test, so both are cleared here for the next one. The
    // form of remove with an error code does not throw when a test made no package.
    void TearDown() override
    {
        std::error_code ec;
        fs::remove(PackagePath(), ec);
        g_Engine.ResetInstance();
    }
    std::string Old() const { return dir.File("old"); }
    std::string New() const { return dir.File("new"); }
    // Writes one name into both folders. Tests of plain packages give {} as the old image, which
    // leaves an empty file in old/ that they do not use.
    void Put(const std::string& name, const Bytes& oldData, const Bytes& newData)
    {
        dir.MakeFolder("old");
        dir.MakeFolder("new");
        dir.Write("old/" + name, oldData);
        dir.Write("new/" + name, newData);
    }
    // Writes new/web.blf again at each call, so the path returned by an earlier call then holds
    // the later text. A test that needs two BLFs at once writes the others under their own names.
    std::string Blf(const std::string& processor, const std::vector<Img>& images, const std::string& extra = "",
                    const Layout& layout = Layout())
    {
        dir.MakeFolder("new");
        return dir.Write("new/web.blf", BlfText(processor, images, extra, layout));
    }
    // Runs the entry, keeping its output.
    bool Plain(const std::string& blf, const char* split, const char* before, const char* after)
    {
        // The text printed by the call replaces what out held before, so Says speaks of the latest
        // call. split, before and after may be null; without the two folders the package is a
        // plain one.
        testing::internal::CaptureStdout();
        const bool b = DoWebUpgradePackage(blf.c_str(), split, before, after);
        out = testing::internal::GetCapturedStdout();
        return b;
    }
    // f is the fragment size. The split size comes last here, though the entry takes it second.
    // The same folder for before and after packs whole images instead of deltas.
    bool Fragments(const std::string& blf, const char* before, const char* after, int f, const char* split = nullptr)
    {
        testing::internal::CaptureStdout();
        const bool b = DoWebUpgradePackageEx(blf.c_str(), split, before, after, f, 0, true);
        out = testing::internal::GetCapturedStdout();
        return b;
    }
    // Looks for the exact text anywhere in the output; an empty text is found in any output.
    bool Says(const std::string& text) const { return out.find(text) != std::string::npos; }

    ScratchFolder dir{"webup"};
    std::string out;
};
} // namespace

namespace
{
// ---- the split ----

constexpr uint32_t kNoRebuilt = 0xFFFFFFFF;

struct SplitPiece
{
    // Sizes in bytes; erase is what the piece must carry as its own erase size.
    uint32_t size, erase;
    uint64_t address;
    uint32_t rebuilt = kNoRebuilt;  // the share of the image a cut patch rebuilds
};

struct SplitCase
{
    std::string name;
    uint32_t imageSize;
    uint32_t erase;
    std::vector<SplitPiece> pieces;  // empty: the image stays as it is
    uint32_t rebuilt = kNoRebuilt;   // a patch: the size of the image it rebuilds
};
void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

// The bytes a piece stands for, read as the writer reads them: its range of its image's file.
Bytes PieceBytes(const CImageDescription& piece)
{
    const Bytes file = ReadFileBytes(piece.ImageFilePath());
    // A piece that is no file range, or one that runs past the end of the file, gives no bytes.
    // The test then sees a wrong size instead of a read outside the buffer.
    if (!piece.IsFileRange() || piece.FileOffset() + piece.ImageSize() > file.size())
        return Bytes();
    return Bytes(file.begin() + static_cast<long>(piece.FileOffset()),
                 file.begin() + static_cast<long>(piece.FileOffset() + piece.ImageSize()));
}

// The split size of the table: a piece of 3 * S + S / 2 bytes is cut into three of 1000 and one of
// 500.
constexpr uint32_t S = 1000;
constexpr uint64_t A = 0x1200000000ull;  // above 32 bits: the 40-bit address is stepped

class WebUpgradeSplitTest : public WebUpgradeTest, public ::testing::WithParamInterface<SplitCase>
{
protected:
    // The cases are of layout 0, whatever BLF an earlier test of the program left the engine with.
    void SetUp() override { g_Engine.m_BlfHeaderInfo.BlfVersion = BLF_VERSION_V2_0_0; }
    CImageDescription* AddImage(const std::string& path, uint32_t erase, bool enable = true)
    {
        // Puts an image into the engine's list without a BLF. It is made with new and handed over
        // as a raw pointer that the fixture does not delete. The erase size is set both as a
        // number and as text, because the split has to step both and the test compares both.
        CImageDescription* p = new CImageDescription();
        p->SetImageId("OSLO");
        p->SetImageFilePath(path);
        p->SetImageEnable(enable);
        p->SetFlashEntryAddress40(CTimLib::FormatHex40(A));
        p->SetFlashEntryAddress(CTimLib::FormatHex40(A));
        p->SetLoadAddress("0x80000000");
        p->SetImageEraseSize(erase);
        p->SetEraseSizeText(CTimLib::FormatHex32(erase));
        g_Engine.m_TimDescriptor.ImagesList().push_back(p);
        return p;
    }
    std::list<CImageDescription*>& Images() { return g_Engine.m_TimDescriptor.ImagesList(); }
};

// The list starts with the image of the case and a disabled one. The disabled image has to drop
// out in a successful split: the expected count is that of the pieces alone, or 1 when the image
// stays whole.
TEST_P(WebUpgradeSplitTest, PiecesStepTheAddressAndCarryTheBytes)
{
    const SplitCase& c = GetParam();
    g_Engine.ResetInstance();
    const Bytes data = Pattern(c.imageSize, 5);
    const std::string path = dir.Write("boot.img", data);
    // Set for plain images too, with the value that means "no patch", so one body serves both
    // kinds of row.
    AddImage(path, c.erase)->SetRebuiltSize(c.rebuilt);
    AddImage(dir.Write("off.img", Pattern(3 * S, 6)), 0, false);
    ASSERT_TRUE(g_Engine.SplitImagesForWebUpgrade(S));
    if (c.pieces.empty()) {
        ASSERT_EQ(Images().size(), 1u);
        EXPECT_EQ(Images().front()->ImageFilePath(), path);
        EXPECT_FALSE(Images().front()->IsFileRange()) << "an image at the split size is packed whole";
        return;
    }
    ASSERT_EQ(Images().size(), c.pieces.size());
    Bytes joined;
    size_t k = 0;
    for (const CImageDescription* p : Images()) {
        const SplitPiece& want = c.pieces[k++];
        SCOPED_TRACE(k);
        EXPECT_EQ(p->ImageSize(), want.size);
        EXPECT_EQ(p->ImageEraseSize(), want.erase);
        EXPECT_EQ(p->EraseSizeText(), CTimLib::FormatHex32(want.erase));
        EXPECT_EQ(p->RebuiltSize(), want.rebuilt) << "the pieces' shares cover the rebuilt image, the last the rest";
        EXPECT_EQ(p->FlashEntryAddress(), CTimLib::FormatHex40(want.address));
        char block[16];
        // The block number is the byte address divided by 512 and rounded down. A / 512 is
        // 0x9000000, and the second piece, 1000 bytes further, gives 0x9000001.
        snprintf(block, sizeof block, "0x%08X", static_cast<uint32_t>(want.address / 512));
        EXPECT_EQ(p->FlashEntryBlock(), block) << "the 512-byte unit address follows the address";
        EXPECT_EQ(p->LoadAddress(), "0x80000000");
        EXPECT_EQ(p->ImageId(), "OSLO");
        EXPECT_EQ(p->ImageFilePath(), path) << "a piece is read in place, not copied out";
        // joined holds the pieces before this one, so its size is the offset at which this one
        // must begin.
        EXPECT_EQ(p->FileOffset(), joined.size()) << "each piece begins where the one before ends";
        const Bytes piece = PieceBytes(*p);
        EXPECT_EQ(piece.size(), want.size);
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
    // Together with the offsets above this shows that no byte is lost, doubled or out of order.
    EXPECT_EQ(joined, data);
}

// Whole pieces take S of the erase size and the last one takes what is left, or 0 if nothing is: 4
// * S over three and a half pieces gives S four times, while S + S / 2 gives S, S, S and 0. The
// rebuilt size is shared out in order: 10 * S gives S, S and 8 * S, and S + S / 2 gives S, S / 2
// and 0.
INSTANTIATE_TEST_SUITE_P(
    Table, WebUpgradeSplitTest,
    ::testing::Values(
        SplitCase{"ExactlyTheSplitSize", S, S, {}},
        SplitCase{"OneByteMore", S + 1, 2 * S, {{S, S, A}, {1, S, A + S}}},
        SplitCase{"ThreeAndAHalf", 3 * S + S / 2, 4 * S,
                  {{S, S, A}, {S, S, A + S}, {S, S, A + 2 * S}, {S / 2, S, A + 3 * S}}},
        SplitCase{"EraseSizeZero", 3 * S + S / 2, 0,
                  {{S, S, A}, {S, S, A + S}, {S, S, A + 2 * S}, {S / 2, 0, A + 3 * S}}},
        SplitCase{"EraseSizeSmallerThanTheImage", 3 * S + S / 2, S + S / 2,
                  {{S, S, A}, {S, S, A + S}, {S, S, A + 2 * S}, {S / 2, 0, A + 3 * S}}},
        // The writer measures a patch by what it rebuilds: the last piece stands for all that is left, so
        // an image placed in that range is refused.
        SplitCase{"PatchOfALargerImage", 2 * S + S / 2, 0, {{S, S, A, S}, {S, S, A + S, S}, {S / 2, 0, A + 2 * S, 8 * S}},
                  10 * S},
        SplitCase{"PatchOfASmallerImage", 2 * S + S / 2, 0, {{S, S, A, S}, {S, S, A + S, S / 2}, {S / 2, 0, A + 2 * S, 0}},
                  S + S / 2}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// Two images share the name sys.img in different folders. 2010 bytes give pieces of 1000, 1000 and
// 10, and 2020 give 1000, 1000 and 20, so six are expected. Pieces told apart by file name alone
// would mix the two images.
TEST_F(WebUpgradeSplitTest, OneFileNameTwiceGivesTwoSetsOfPieces)
{
    g_Engine.ResetInstance();
    dir.MakeFolder("a");
    dir.MakeFolder("b");
    const Bytes first = Pattern(2 * S + 10, 1), second = Pattern(2 * S + 20, 2);
    AddImage(dir.Write("a/sys.img", first), 0);
    AddImage(dir.Write("b/sys.img", second), 0);
    ASSERT_TRUE(g_Engine.SplitImagesForWebUpgrade(S));
    ASSERT_EQ(Images().size(), 6u);
    Bytes a, b;
    size_t k = 0;
    for (const CImageDescription* p : Images()) {
        const Bytes piece = PieceBytes(*p);
        // The first three pieces belong to a/sys.img and the next three to b/sys.img, since the
        // split keeps the order of the list.
        Bytes& into = k++ < 3 ? a : b;
        into.insert(into.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, second);
}

// The image that does not open comes last, after one that could be cut, so the split must not put
// pieces into the list before it knows that the whole list works. The disabled image, which a
// successful split drops, must still be there too.
TEST_F(WebUpgradeSplitTest, FailureLeavesTheListAsItWas)
{
    const struct
    {
        const char* name;
        uint32_t split;
        bool missing;
        const char* message;
    } cases[] = {
        {"an image that does not open", S, true, "Error: Can't open  "},
        {"split size 0", 0, false, "split size 0"},
    };
    for (const auto& c : cases) {
        // Starts the row with an empty list, since the images of the row before are in the engine.
        g_Engine.ResetInstance();
        AddImage(dir.Write("big.img", Pattern(3 * S, 1)), 0);
        AddImage(dir.Write("off.img", Pattern(10, 1)), 0, false);
        if (c.missing)
            AddImage(dir.File("absent.img"), 0);
        const size_t before = Images().size();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(g_Engine.SplitImagesForWebUpgrade(c.split)) << c.name;
        const std::string text = testing::internal::GetCapturedStdout();
        EXPECT_NE(text.find(c.message), std::string::npos) << c.name << ": " << text;
        ASSERT_EQ(Images().size(), before) << c.name;
        EXPECT_EQ(Images().front()->ImageFilePath(), dir.File("big.img")) << c.name;
        EXPECT_FALSE((*std::next(Images().begin()))->ImageEnable()) << c.name << ": the disabled image stays";
    }
}
} // namespace

namespace
{
// ---- plain and bsdiff packages ----

TEST_F(WebUpgradeTest, PlainPackageHoldsTheSplitPiecesInBlocksOf8192)
{
    // With a split of 0x4000 (16384) the image of 10000 bytes stays whole and the one of 40000
    // gives 16384, 16384 and 7232 bytes, which makes the four records. Both lengths are multiples
    // of 4, so the data can be compared without cutting off word padding.
    const Bytes os = Pattern(10000, 1), rfs = Pattern(40000, 2);
    Put("os.bin", {}, os);
    Put("rfs.bin", {}, rfs);
    const std::string blf = Blf("QZ3210", {{"OSLO", "os.bin", 0x100000}, {"RFS1", "rfs.bin", 0x200000}});
    ASSERT_TRUE(Plain(blf, "0x4000", nullptr, nullptr)) << out;
    const Package p = ReadPackage();
    EXPECT_EQ(p.file.master.formatVersion, 11u);
    EXPECT_EQ(p.file.blockSize, 8192u);
    ASSERT_EQ(p.byAddress.size(), 4u);
    EXPECT_EQ(p.Data(0x100000), os);
    Bytes joined;
    for (uint32_t a : {0x200000u, 0x204000u, 0x208000u}) {
        const Bytes piece = p.Data(a);
        joined.insert(joined.end(), piece.begin(), piece.end());
    }
    EXPECT_EQ(joined, rfs);
    EXPECT_EQ(p.byAddress.at(0x208000).length, 40000u - 2 * 0x4000);
}

// The package made in one pass over the data, read back by the tests' own FBF decoder: each record's
// data is its piece of the image (or of the patch), padded with 0xFF to whole blocks, its checksum the
// XOR of exactly those bytes, block 0 written again with them, and the file ends with the last block.
struct OnePassCase
{
    std::string name;
    std::string family;
    uint32_t split;
    std::vector<uint32_t> sizes;  // one image each, 16 MiB apart
    bool patched = false;         // the images are bsdiff patches of an old folder's
};
void PrintTo(const OnePassCase& c, std::ostream* os) { *os << c.name; }

class WebUpgradeOnePassTest : public WebUpgradeTest, public ::testing::WithParamInterface<OnePassCase>
{
};

// Works out from the source files where each record must lie and what it must hold, then compares
// the raw bytes of fbf.bin, not just what the decoder makes of them.
TEST_P(WebUpgradeOnePassTest, EachRecordHoldsItsPieceAndTheSumOfIt)
{
    const OnePassCase& c = GetParam();
    std::vector<Img> list;
    std::vector<std::string> names;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
        const std::string name = "image" + std::to_string(i) + ".bin";
        const Bytes data = Pattern(c.sizes[i], static_cast<uint32_t>(40 + i));
        // A patch of unrelated bytes is about as long as the image, so it is split too.
        Put(name, c.patched ? Pattern(c.sizes[i] / 2, static_cast<uint32_t>(90 + i)) : Bytes(), data);
        // The ids IMGA, IMGB and so on have to differ, because a repeated id makes an image the
        // partner of the first instead of giving it a record.
        list.push_back({"IMG" + std::string(1, static_cast<char>('A' + i)), name, 0x1000000ull * (i + 1)});
        names.push_back(name);
    }
    Layout layout;
    layout.family = c.family;
    const std::string blf = Blf("QZ3210", list, "", layout);
    const std::string split = Hex32(c.split);
    ASSERT_TRUE(Plain(blf, split.c_str(), c.patched ? Old().c_str() : nullptr, c.patched ? New().c_str() : nullptr))
        << out;
    const Package p = ReadPackage();
    ASSERT_EQ(p.file.devices.size(), 1u);
    // Records count in 512-byte units on eMMC and in bytes on the SPI-NOR rows. The block size is
    // read from the package.
    const uint32_t block = p.file.blockSize, unit = c.family == "eMMC" ? 512 : 1;
    // Starts at 1 for block 0, which holds the headers; the data blocks of the pieces are added to
    // it below.
    uint64_t blocks = 1, program = 0;
    size_t records = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        // In the patched row the finished patch is what gets cut, so the patch file is the
        // reference and not the new image.
        const Bytes whole = ReadFileBytes(c.patched ? New() + "/patchfolder/" + names[i] : New() + "/" + names[i]);
        for (size_t from = 0, k = 0; from < whole.size(); from += c.split, ++k) {
            SCOPED_TRACE("piece " + std::to_string(k));
            const Bytes piece(whole.begin() + static_cast<long>(from),
                              whole.begin() + static_cast<long>(std::min<size_t>(whole.size(), from + c.split)));
            const uint64_t address = (0x1000000ull * (i + 1) + from) / unit;
            ASSERT_EQ(p.byAddress.count(static_cast<uint32_t>(address)), 1u) << std::hex << address;
            const fbfdecode::Image& r = p.byAddress.at(static_cast<uint32_t>(address));
            // Rounds up to a multiple of 4: a last piece of 1234 bytes is recorded as 1236.
            EXPECT_EQ(r.length, (piece.size() + 3) & ~size_t(3));
            // firstSector counts blocks of the file. The span is the piece rounded up to whole
            // blocks, so 1234 bytes in blocks of 8192 are followed by 6958 bytes of 0xFF.
            const size_t start = size_t(r.firstSector) * block;
            const size_t span = (piece.size() + block - 1) / block * block;
            ASSERT_LE(start + span, p.bytes.size()) << "the piece's blocks lie inside fbf.bin";
            EXPECT_TRUE(std::equal(piece.begin(), piece.end(), p.bytes.begin() + static_cast<long>(start)))
                << "the record holds its own range of the image";
            EXPECT_TRUE(std::all_of(p.bytes.begin() + static_cast<long>(start + piece.size()),
                                    p.bytes.begin() + static_cast<long>(start + span),
                                    [](uint8_t b) { return b == 0xFF; }))
                << "padded with 0xFF to a whole block";
            // Taken over the piece itself, without the padding checked above.
            EXPECT_EQ(r.checksum, fbfdecode::Xor(piece)) << "the sum of the piece's bytes, taken as they were written";
            blocks += span / block;
            program += r.length;
            ++records;
        }
    }
    EXPECT_EQ(p.byAddress.size(), records);
    EXPECT_EQ(p.file.master.bytesToProgram, program);
    EXPECT_EQ(p.bytes.size(), blocks * block) << "fbf.bin ends with the last piece's last block";
}

// The first row gives 1 + 1 + 4 + 2 = 8 records. In the second the split is 1.5 MiB, so 0x400003
// bytes are cut into 0x180000, 0x180000 and 0x100003, and the smaller image stays whole.
INSTANTIATE_TEST_SUITE_P(
    Table, WebUpgradeOnePassTest,
    ::testing::Values(
        // Below, at and above the split; sizes off a whole word; a last piece of one byte.
        OnePassCase{"BelowAtAndAboveTheSplit", "SPI-NOR", 0x4000, {10001, 0x4000, 3 * 0x4000 + 1234, 0x4000 + 1}},
        // Pieces that begin and end inside the writer's 1 MiB read pieces.
        OnePassCase{"PiecesAcrossTheWritersReadPieces", "SPI-NOR", 0x180000, {0x400003, 0x100005}},
        OnePassCase{"EmmcPiecesInUnits", "eMMC", 0x4000, {3 * 0x4000 + 7, 5000}},
        OnePassCase{"PatchesCutIntoPieces", "SPI-NOR", 0x4000, {50001, 30002}, true}),
    [](const ::testing::TestParamInfo<OnePassCase>& info) { return info.param.name; });

// A split image on the device: the pieces' Flash_Start_Address as the FBF decoder reads them.
struct DevicePiecesCase
{
    std::string name;
    std::string family;
    uint64_t address;
    uint32_t size;
    std::vector<uint32_t> records;  // Flash_Start_Address of each piece, in flash order
    std::string sha256;             // of the package, when its bytes are known
    std::string version = "V2.0.0";
};
void PrintTo(const DevicePiecesCase& c, std::ostream* os) { *os << c.name; }

class WebUpgradeDevicePiecesTest : public WebUpgradeTest, public ::testing::WithParamInterface<DevicePiecesCase>
{
};

// Compares with addresses written out in the table rather than computed, so a wrong formula in
// both places cannot hide. Pieces that landed on one address would leave fewer entries in
// byAddress than there are records.
TEST_P(WebUpgradeDevicePiecesTest, EachPieceGoesToItsOwnPlace)
{
    const DevicePiecesCase& c = GetParam();
    const Bytes boot = Pattern(c.size, 11);
    Put("boot.img", {}, boot);
    Layout layout;
    layout.family = c.family;
    layout.version = c.version;
    ASSERT_TRUE(Plain(Blf("QZ3210", {{"BOOT", "boot.img", c.address}}, "", layout), "0x4000", nullptr, nullptr))
        << out;
    const Package p = ReadPackage();
    ASSERT_EQ(p.file.devices.size(), 1u);
    const std::vector<fbfdecode::Image>& records = p.file.devices[0].images;
    ASSERT_EQ(records.size(), c.records.size()) << "one record per piece";
    ASSERT_EQ(p.byAddress.size(), c.records.size()) << "no two pieces share a flash address";
    Bytes joined;
    for (size_t k = 0; k < c.records.size(); ++k) {
        SCOPED_TRACE(k);
        ASSERT_EQ(p.byAddress.count(c.records[k]), 1u);
        // The last piece takes what is left: 0x8123 bytes give 0x4000, 0x4000 and 0x123.
        const size_t n = std::min<size_t>(0x4000, c.size - k * 0x4000);
        EXPECT_EQ(p.byAddress.at(c.records[k]).length, (n + 3) / 4 * 4);
        const Bytes piece = p.Data(c.records[k]);
        // Takes n bytes and leaves the padding: the last piece of 0x123 (291) bytes is stored as
        // 292.
        joined.insert(joined.end(), piece.begin(), piece.begin() + n);
    }
    EXPECT_TRUE(joined == boot) << "the pieces in address order rebuild the image";
    if (!c.sha256.empty()) {
        // sha256sum prints 64 hex digits before the file name. The row that carries a sum pins the
        // package byte for byte, so a change in the writer's output shows there even if the
        // decoder accepts it.
        const ProgramResult r = RunArgv({"sha256sum", PackagePath()}, true);
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.output.substr(0, 64), c.sha256) << "the package keeps its bytes";
    }
}

// On unit-addressed flashes 0x100000 / 512 is 0x800 and a split of 0x4000 steps by 0x20, hence
// 0x800, 0x820 and 0x840. The byte address 0x100100000 does not fit into 32 bits, but its unit
// address 0x800800 does.
INSTANTIATE_TEST_SUITE_P(
    Table, WebUpgradeDevicePiecesTest,
    ::testing::Values(
        DevicePiecesCase{"EmmcPiecesIn512ByteUnits", "eMMC", 0x100000, 0x8123, {0x800, 0x820, 0x840}, ""},
        DevicePiecesCase{"EmmcAddressAbove4GiB", "eMMC", 0x100100000ull, 0x4100, {0x800800, 0x800820}, ""},
        DevicePiecesCase{"NandPiecesInBytes", "NAND", 0x100000, 0x8123, {0x100000, 0x104000, 0x108000},
                         "a6b36c82693b2a32534208be5312cdbaf32deaaf511639ba3ca05c999f5ab677"},
        DevicePiecesCase{"EmmcBlockLayout", "eMMC", 0x100000, 0x8123, {0x800, 0x820, 0x840}, "", "V2.1.0"},
        DevicePiecesCase{"NandBlockLayout", "NAND", 0x100000, 0x8123, {0x800, 0x820, 0x840}, "", "V2.1.0"}),
    [](const ::testing::TestParamInfo<DevicePiecesCase>& info) { return info.param.name; });

// Split sizes per flash. A multiple of the unit the writer places and pads the pieces by (512-byte
// addresses on eMMC and on the unit layout, lengths padded to 4 bytes elsewhere) keeps piece k at
// A + k x split; any other size, and a text that is no positive number, is refused before a piece or a
// package is written.
struct SplitSizeCase
{
    std::string name;
    std::string family;
    std::string split;
    uint32_t bytes;       // the size the text gives; 0: refused
    std::string refusal;  // the line that refuses it
    std::string version = "V2.0.0";
};
void PrintTo(const SplitSizeCase& c, std::ostream* os) { *os << c.name; }

class WebUpgradeSplitSizeTest : public WebUpgradeTest, public ::testing::WithParamInterface<SplitSizeCase>
{
};

// One body for both outcomes: a row with bytes 0 expects the refusal and no file, the others
// expect a package whose pieces are read back one after the other.
TEST_P(WebUpgradeSplitSizeTest, MultiplesOfTheUnitKeepTheirPlacesOthersAreRefused)
{
    const SplitSizeCase& c = GetParam();
    constexpr uint64_t A = 0x100000;
    const Bytes image = Pattern(0x9000, 21);
    Put("cut.img", {}, image);
    Layout layout;
    layout.family = c.family;
    layout.version = c.version;
    const std::string blf = Blf("QZ3210", {{"CUTI", "cut.img", A}}, "", layout);
    // Files with this suffix that an earlier case left in the engine's root are removed, since the
    // check after a refusal could not tell them from files of this call.
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(g_Engine.GetTempRoot(), ec))
        if (e.path().filename().string().find("_cut.img") != std::string::npos)
            fs::remove(e.path(), ec);
    const bool built = Plain(blf, c.split.c_str(), nullptr, nullptr);
    if (c.bytes == 0) {
        EXPECT_FALSE(built);
        EXPECT_TRUE(Says(c.refusal)) << out;
        EXPECT_FALSE(fs::exists(PackagePath()));
        for (const auto& e : fs::recursive_directory_iterator(g_Engine.GetTempRoot(), ec))
            EXPECT_EQ(e.path().filename().string().find("_cut.img"), std::string::npos) << e.path();
        return;
    }
    ASSERT_TRUE(built) << out;
    const Package p = ReadPackage();
    const uint32_t unit = c.family == "eMMC" || c.version != "V2.0.0" ? 512 : 1;
    // Rounds up: 0x9000 bytes at 0x4200 give 0x4200, 0x4200 and 0xC00, so three pieces.
    const size_t pieces = (image.size() + c.bytes - 1) / c.bytes;
    ASSERT_EQ(p.byAddress.size(), pieces);
    Bytes joined;
    for (size_t k = 0; k < pieces; ++k) {
        SCOPED_TRACE(k);
        // The address is stepped in bytes and then turned into the unit of the record: piece 1 at
        // a split of 0x4200 lies at 0x104200, which is unit 0x821. With a size off the unit this
        // division would lose a remainder.
        const uint32_t at = static_cast<uint32_t>((A + k * c.bytes) / unit);
        ASSERT_EQ(p.byAddress.count(at), 1u) << "piece " << k << " at A + k x split";
        const size_t n = std::min<size_t>(c.bytes, image.size() - k * c.bytes);
        EXPECT_EQ(p.byAddress.at(at).length, (n + 3) / 4 * 4);
        const Bytes piece = p.Data(at);
        joined.insert(joined.end(), piece.begin(), piece.begin() + n);
    }
    EXPECT_TRUE(joined == image) << "the pieces in address order rebuild the image";
}

// The common part of the refusal, cut off just before the digits of the unit; the rows add 200 or
// 4.
const char kOffUnit[] = "is not a positive multiple of 0x";
// 0x4004 is a multiple of 4 but not of 0x200, so it passes for NAND with V2.0.0 and is refused
// with V2.1.0. 0x100000004 cut to 32 bits would become 4, a size the unit allows, so its row shows
// that the text is judged before such a cut.
INSTANTIATE_TEST_SUITE_P(
    Table, WebUpgradeSplitSizeTest,
    ::testing::Values(
        SplitSizeCase{"Emmc0x4200", "eMMC", "0x4200", 0x4200, ""},
        SplitSizeCase{"EmmcDecimal16896", "eMMC", "16896", 0x4200, ""},
        SplitSizeCase{"Emmc0x4100", "eMMC", "0x4100", 0,
                      "Error: the web-upgrade split size 0x4100 is not a positive multiple of 0x200 bytes"},
        SplitSizeCase{"Emmc0x41FF", "eMMC", "0x41FF", 0, std::string("split size 0x41FF ") + kOffUnit + "200"},
        SplitSizeCase{"Nand0x4004", "NAND", "0x4004", 0x4004, ""},
        SplitSizeCase{"Nand0x4001", "NAND", "0x4001", 0,
                      "Error: the web-upgrade split size 0x4001 is not a positive multiple of 0x4 bytes"},
        SplitSizeCase{"Nand0x3FFF", "NAND", "0x3FFF", 0, std::string("split size 0x3FFF ") + kOffUnit + "4 "},
        SplitSizeCase{"NandUnitLayout0x4004", "NAND", "0x4004", 0, std::string("split size 0x4004 ") + kOffUnit + "200",
                      "V2.1.0"},
        SplitSizeCase{"NandUnitLayout0x4200", "NAND", "0x4200", 0x4200, "", "V2.1.0"},
        SplitSizeCase{"NegativeText", "NAND", "-512", 0, "Split size \"-512\" is not a positive number"},
        SplitSizeCase{"NegativeTextOnEmmc", "eMMC", "-512", 0, "Split size \"-512\" is not a positive number"},
        SplitSizeCase{"Above32Bits", "NAND", "0x100000004", 0, "Split size \"0x100000004\" is not a positive number"},
        SplitSizeCase{"Zero", "eMMC", "0", 0, "Error: split size 0 can't split the web upgrade images"},
        // The NAND unit, so the size passes; the 9216 pieces it would cut are counted, not cut.
        SplitSizeCase{"NandFourBytesMakeTooManyRecords", "NAND", "4", 0,
                      "\n\nError:Splite size is too small or total images size is too large.\n\n"}),
    [](const ::testing::TestParamInfo<SplitSizeCase>& info) { return info.param.name; });

// The plain package runs no layout check of its own: the FBF writer's last check refuses two images
// that overlap in flash, naming both, and commits no package; images that touch are packed.
TEST_F(WebUpgradeTest, TheWriterRefusesImagesThatOverlapInFlash)
{
    const struct
    {
        const char* name;
        const char* family;
        uint64_t second;  // flash address of the second image; the first takes 0x2000 bytes at 0x100000
        bool refused;
    } cases[] = {
        {"NAND, four bytes over", "NAND", 0x101FFC, true},
        {"NAND, touching", "NAND", 0x102000, false},
        {"eMMC, one 512-byte unit over", "eMMC", 0x101E00, true},
        {"eMMC, touching", "eMMC", 0x102000, false},
        {"NAND, second image first in flash", "NAND", 0xFF000, true},
    };
    Put("a.bin", {}, Pattern(0x2000, 31));
    Put("b.bin", {}, Pattern(0x1800, 32));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A good package is built first, so the check after a refusal also shows that the earlier
        // fbf.bin was removed and not merely that none was written.
        ASSERT_TRUE(Plain(Blf("QZ3210", {{"APPA", "a.bin", 0x100000}}), nullptr, nullptr, nullptr)) << out;
        Layout layout;
        layout.family = c.family;
        const std::string blf = Blf("QZ3210", {{"APPA", "a.bin", 0x100000}, {"APPB", "b.bin", c.second}}, "", layout);
        EXPECT_EQ(Plain(blf, nullptr, nullptr, nullptr), !c.refused) << out;
        EXPECT_EQ(fs::exists(PackagePath()), !c.refused) << "a refused package is never committed";
        if (c.refused) {
            // The message names the image that lies lower in flash first, whatever the order in
            // the BLF: b at 0xFF000 has 0x1800 bytes and ends at 0x100800, inside a.
            const std::string first = c.second < 0x100000 ? "b.bin" : "a.bin";
            const std::string second = c.second < 0x100000 ? "a.bin" : "b.bin";
            EXPECT_TRUE(Says("FBF images " + New() + "/" + first + " (flash bytes ")) << out;
            EXPECT_TRUE(Says(") and " + New() + "/" + second + " (from 0x")) << out;
            EXPECT_TRUE(Says("no FBF is written with them.")) << out;
        } else {
            EXPECT_EQ(ReadPackage().byAddress.size(), 2u);
        }
    }
}

// The flashes the writer addresses in 512-byte units (eMMC, and every flash of the V2.1.0/V2.2.0
// layouts) and one it addresses in bytes, each with an image at A, one byte past it and 256 bytes past
// it. The writer would cut an address off the unit down to the unit before it, so the record lands
// before where the BLF puts it: refused, naming the image; every package made is read back at the
// exact address, on both roads that place pieces at A + k x size.
struct AddressLayout
{
    const char* family;
    const char* version;
    uint32_t unit;  // 1: the flash is addressed in bytes
};
// Four rows count in 512-byte units and two in bytes. The same family appears with both units, so
// the unit cannot be told from the family alone.
const AddressLayout kAddressLayouts[] = {
    {"eMMC", "V2.0.0", 512},    {"eMMC", "V2.1.0", 512}, {"NAND", "V2.1.0", 512},
    {"SPI-NOR", "V2.2.0", 512}, {"NAND", "V2.0.0", 1},   {"SPI-NOR", "V2.0.0", 1},
};

// The refusal word for word, with the address in upper-case hex. Both tests below look for the
// whole line, so a change to the message has to be made here as well.
std::string OffUnitLine(const std::string& id, uint64_t address)
{
    char sz[200];
    snprintf(sz, sizeof sz,
             "Error: image %s's flash address 0x%llX is not a multiple of 0x200 bytes, the unit in which this "
             "flash is addressed: no FBF is written with it.",
             id.c_str(), static_cast<unsigned long long>(address));
    return sz;
}

// Runs six layouts with three addresses each. The four layouts in units refuse two of their
// addresses, which makes 8 refusals; the other 10 runs must build three records from 0x8123 bytes.
TEST_F(WebUpgradeTest, SplitPiecesOfAnAddressOffTheUnitAreRefused)
{
    constexpr uint64_t A = 0x100000, split = 0x4000;
    const Bytes boot = Pattern(0x8123, 11);
    Put("boot.img", {}, boot);
    for (const AddressLayout& l : kAddressLayouts)
        for (uint64_t past : {0u, 1u, 0x100u}) {
            SCOPED_TRACE(std::string(l.family) + " " + l.version + " +" + std::to_string(past));
            const uint64_t at = A + past;
            const std::string blf = Blf("QZ3210", {{"BOOT", "boot.img", at}}, "", Layout{l.family, l.version});
            const bool built = Plain(blf, "0x4000", nullptr, nullptr);
            // With a unit of 1 the remainder is 0 for any address, so the byte-addressed rows go
            // on to be read back at the odd address.
            if (at % l.unit != 0) {
                EXPECT_FALSE(built) << out;
                EXPECT_TRUE(Says(OffUnitLine("BOOT", at))) << out;
                EXPECT_FALSE(fs::exists(PackagePath()));
                continue;
            }
            ASSERT_TRUE(built) << out;
            const Package p = ReadPackage();
            ASSERT_EQ(p.byAddress.size(), 3u);
            Bytes joined;
            for (uint64_t k = 0; k < 3; ++k) {
                const uint32_t record = static_cast<uint32_t>((at + k * split) / l.unit);
                ASSERT_EQ(p.byAddress.count(record), 1u) << "piece " << k << " at A + k x split";
                const Bytes piece = p.Data(record);
                // The last piece has 0x123 bytes of its own; taking the smaller of split and rest
                // leaves out its word padding.
                joined.insert(joined.end(), piece.begin(),
                              piece.begin() + std::min<size_t>(split, boot.size() - k * split));
            }
            EXPECT_TRUE(joined == boot);
        }
}

TEST_F(WebUpgradeTest, FragmentRecordsOfAnAddressOffTheUnitAreRefused)
{
    constexpr uint32_t F = 4096;
    // Two whole fragments and one of 100 bytes, so a package that is built has three records.
    const Bytes oldImg = Compressible(2 * F + 100, 3);
    Put("os.bin", oldImg, Edited(oldImg, 700));
    for (const AddressLayout& l : kAddressLayouts)
        for (uint64_t past : {0u, 1u, 0x100u}) {
            SCOPED_TRACE(std::string(l.family) + " " + l.version + " +" + std::to_string(past));
            const uint64_t at = 0x100000 + past;
            const std::string blf = Blf("QZ3440", {{"OSLO", "os.bin", at}}, "", Layout{l.family, l.version});
            const bool built = Fragments(blf, Old().c_str(), New().c_str(), F);
            if (at % l.unit != 0) {
                EXPECT_FALSE(built) << out;
                EXPECT_TRUE(Says(OffUnitLine("OSLO", at))) << out;
                // This text comes from the work on the deltas, so its absence shows that the
                // address was judged before that work began.
                EXPECT_FALSE(Says("new_frag_num")) << "refused before any delta";
                EXPECT_FALSE(fs::exists(PackagePath()));
                continue;
            }
            ASSERT_TRUE(built) << out;
            const Package p = ReadPackage();
            ASSERT_EQ(p.byAddress.size(), 3u);
            for (uint64_t k = 0; k < 3; ++k)
                EXPECT_EQ(p.byAddress.count(static_cast<uint32_t>((at + k * F) / l.unit)), 1u) << "fragment " << k;
        }
}

// A patch stands for the image it rebuilds, not for its own few bytes: two changed images on one range
// are refused like plain ones, naming both; an unchanged image is left out and takes no range.
TEST_F(WebUpgradeTest, PatchesAreMeasuredByTheImagesTheyRebuild)
{
    const Bytes oldA = Compressible(0x3000, 3), oldB = Compressible(0x1000, 5);
    const struct
    {
        const char* name;
        uint64_t second;  // flash address of b; a rebuilds 0x3000 bytes at 0x100000
        bool bChanged;
        bool refused;
    } cases[] = {
        {"b inside the range a rebuilds, though far past a's patch", 0x102000, true, true},
        {"b touching the range a rebuilds", 0x103000, true, false},
        {"b inside that range but unchanged", 0x102000, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew in each row, because the row decides whether b differs from its old image.
        Put("a.bin", oldA, Edited(oldA, 301));
        Put("b.bin", oldB, c.bChanged ? Edited(oldB, 211) : oldB);
        const std::string blf = Blf("QZ3210", {{"APPA", "a.bin", 0x100000}, {"APPB", "b.bin", c.second}});
        // The empty split text is no refused size: the rows without a fault are expected to build
        // with it.
        EXPECT_EQ(Plain(blf, "", Old().c_str(), New().c_str()), !c.refused) << out;
        EXPECT_EQ(fs::exists(PackagePath()), !c.refused);
        if (c.refused) {
            EXPECT_FALSE(fs::exists(New() + "/patchfolder/a.bin")) << "a refused call leaves no patch";
            EXPECT_TRUE(Says("FBF images " + New() + "/patchfolder/a.bin (flash bytes 0x100000 to 0x103000) and " +
                             New() + "/patchfolder/b.bin (from 0x102000)"))
                << out;
            EXPECT_TRUE(Says("no FBF is written with them.")) << out;
            continue;
        }
        // The same a as in the refused case: its patch alone would fit below b.
        EXPECT_LT(fs::file_size(New() + "/patchfolder/a.bin"), 0x2000u) << "the patch alone would fit";
        const Package p = ReadPackage();
        // An unchanged b gets no record, so one is left.
        ASSERT_EQ(p.byAddress.size(), c.bChanged ? 2u : 1u);
        // The record names the size of the old image the patch starts from.
        EXPECT_EQ(p.byAddress.at(0x100000).deltaBaseSize, oldA.size());
    }
}

// The same on the fragment road, said before any delta: each image stands for its new fragments, a
// whole one (both folders one) for its size; touching images pass.
TEST_F(WebUpgradeTest, FragmentPatchesOfTwoImagesOnOneRangeAreRefusedBeforeAnyDelta)
{
    constexpr uint32_t F = 4096;
    // a has 3 * 4096 - 100 = 0x2F9C bytes. As fragments it takes three full ones, up to 0x103000;
    // as a whole image it ends at 0x102F9C. The last two rows stand on either side of that second
    // end.
    const Bytes oldA = Compressible(3 * F - 100, 3), oldB = Compressible(F, 5);
    Put("a.bin", oldA, Edited(oldA, 301));
    Put("b.bin", oldB, Edited(oldB, 211));
    const struct
    {
        const char* name;
        uint64_t second;  // b's address; a's three fragments stand for 0x100000 to 0x103000
        bool whole;
        bool refused;
    } cases[] = {
        {"b on a's last fragment", 0x102000, false, true},
        {"b touching a's last fragment", 0x103000, false, false},
        {"whole images, b past a's bytes", 0x102F9C, true, false},
        {"whole images, b on a's last bytes", 0x102F00, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the row before left, so that the check for an empty patch folder speaks of
        // this call.
        fs::remove_all(New() + "/patchfolder");
        const std::string blf = Blf("QZ3440", {{"APPA", "a.bin", 0x100000}, {"APPB", "b.bin", c.second}});
        // Naming the new folder twice makes the call pack whole images, which are measured by
        // their size.
        const std::string before = c.whole ? New() : Old();
        EXPECT_EQ(Fragments(blf, before.c_str(), New().c_str(), F), !c.refused) << out;
        EXPECT_EQ(fs::exists(PackagePath()), !c.refused);
        if (!c.refused)
            continue;
        char line[300];
        snprintf(line, sizeof line, "FBF images %s/a.bin (flash bytes 0x100000 to 0x%llx) and %s/b.bin (from 0x%llx)",
                 New().c_str(), c.whole ? 0x100000ull + oldA.size() : 0x103000ull, New().c_str(),
                 static_cast<unsigned long long>(c.second));
        EXPECT_TRUE(Says(line)) << out;
        EXPECT_TRUE(Says("overlap in partition 0 of the flash: no FBF is written with them.")) << out;
        EXPECT_FALSE(Says("new_frag_num")) << "no delta was made: " << out;
        EXPECT_TRUE(!fs::exists(New() + "/patchfolder") || fs::is_empty(New() + "/patchfolder"));
    }
}

// The differential road (old and new folders, bsdiff patches) says each limit of the layout before any
// delta: the 31st record, an address off the flash's unit and two images on one range. The first image
// is unchanged, so a delta loop that ran would have said it disables it; the last row, without a fault,
// shows that it does.
TEST_F(WebUpgradeTest, DifferentialLimitsAreRefusedBeforeAnyDelta)
{
    // The unchanged image counts towards the limit, since the call judges it before it compares
    // any files: with 30 changed images it makes 31 records, one more than a plain package takes.
    const Bytes same = Compressible(0x800, 9);
    const struct
    {
        const char* name;
        int changed;         // changed images after the unchanged one, 0x10000 bytes apart from 0x200000
        uint64_t lastAt;     // where the last changed image goes instead (0: in its row)
        const char* family;  // of the flash
        std::string line;    // the refusal; empty: built
    } cases[] = {
        {"31 records", 30, 0, "SPI-NOR", "\n\nError:Splite size is too small or total images size is too large.\n\n"},
        {"an address off the eMMC unit", 2, 0x210100, "eMMC", OffUnitLine("C001", 0x210100)},
        {"two images on one range", 2, 0x200800, "SPI-NOR",
         "overlap in partition 0 of the flash: no FBF is written with them."},
        {"no fault", 2, 0, "SPI-NOR", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both folders are emptied for each row, so images and patches of the longer first row do
        // not reach the later ones.
        fs::remove_all(Old());
        fs::remove_all(New());
        Put("same.bin", same, same);
        std::vector<Img> images{{"SAME", "same.bin", 0x100000}};
        for (int i = 0; i < c.changed; ++i) {
            const std::string name = "c" + std::to_string(i) + ".bin";
            const Bytes old = Compressible(0x1000, 20 + i);
            Put(name, old, Edited(old, 97));
            // Moves the last changed image onto the address under test. In the overlap row C001
            // goes to 0x200800, inside the 0x1000 bytes that C000 takes from 0x200000.
            const bool bLast = i + 1 == c.changed && c.lastAt != 0;
            // Three digits make the ids differ within four characters: image 1 becomes C001, the
            // name the refusal for the eMMC row has to carry.
            images.push_back({"C" + std::to_string(i / 100) + std::to_string(i / 10 % 10) + std::to_string(i % 10),
                              name, bLast ? c.lastAt : 0x200000u + 0x10000u * i});
        }
        Layout layout;
        layout.family = c.family;
        const bool built = Plain(Blf("QZ3210", images, "", layout), "", Old().c_str(), New().c_str());
        EXPECT_EQ(built, c.line.empty()) << out;
        EXPECT_EQ(fs::exists(PackagePath()), c.line.empty());
        if (c.line.empty()) {
            EXPECT_TRUE(Says("Disabling SAME since it has not changed")) << out;
            // The row without a fault has no refusal to look for; it shows that the text whose
            // absence is checked below does get printed when the loop runs.
            continue;
        }
        EXPECT_TRUE(Says(c.line)) << out;
        EXPECT_FALSE(Says("Disabling SAME")) << "refused before any delta: " << out;
        EXPECT_TRUE(!fs::exists(New() + "/patchfolder") || fs::is_empty(New() + "/patchfolder"));
    }
}

// The container is process-wide; an engine made and gone since must not leave it pointing at its
// removed folder.
TEST_F(WebUpgradeTest, PackageIsBuiltAfterAnotherEngineCameAndWent)
{
    Put("os.bin", {}, Pattern(5000, 1));
    const std::string blf = Blf("QZ3210", {{"OSLO", "os.bin", 0x100000}});
    {
        // Lives just for this block. The package after it is built by g_Engine, once the other
        // engine is gone.
        CZUV_QEX other;
    }
    ASSERT_TRUE(Plain(blf, nullptr, nullptr, nullptr)) << out;
    EXPECT_EQ(ReadPackage().Data(0x100000), Pattern(5000, 1));
}

TEST_F(WebUpgradeTest, ReliableDataIsRefusedBeforeAnyFileIsWritten)
{
    Put("os.bin", Pattern(100, 1), Pattern(100, 2));
    Put("rd.bin", Pattern(100, 3), Pattern(100, 3));
    for (bool enable : {true, false}) {
        // The image is the same in both folders, so it would be left out of the package anyway;
        // the refusal depends on its being enabled. With enable false the same BLF has to build.
        Img rd{"CPRL", "rd.bin", 0x300000};
        rd.enable = enable;
        const std::string blf = Blf("QZ3210", {{"OSLO", "os.bin", 0x100000}, rd});
        const bool built = Plain(blf, nullptr, Old().c_str(), New().c_str());
        EXPECT_EQ(built, !enable) << out;
        EXPECT_EQ(Says("ReliableData can't be upgrate through OTA,please disable these images in blf."), enable);
        if (enable) {
            EXPECT_TRUE(Says("ZUVQEX exception"));
            EXPECT_FALSE(fs::exists(New() + "/patchfolder"));
            EXPECT_FALSE(fs::exists(PackagePath()));
        }
    }
}

// An eMMC board whose TIMH image is on partition 0 describes no TIM for it: the package that would carry
// that file as the boot TIM is refused before anything is written. On partition 1 it is packed.
TEST_F(WebUpgradeTest, ATimhImageNoTimTakesIsRefusedBeforeAnyFileIsWritten)
{
    Put("os.bin", {}, Pattern(3000, 1));
    Put("tim.bin", {}, Pattern(600, 2));
    Img timh{"TIMH", "tim.bin", 0};
    // Together with the eMMC family and no partition line this is the combination that gets no
    // TIM.
    timh.timIncluded = 1;
    Layout emmc;
    emmc.family = "eMMC";
    const std::vector<Img> images = {timh, {"OSLO", "os.bin", 0x100000}};
    const std::string blf = Blf("QZ3210", images, "", emmc);
    EXPECT_FALSE(Plain(blf, nullptr, nullptr, nullptr));
    EXPECT_TRUE(Says("No TIM is built for the TIMH image " + dir.File("new/tim.bin") +
                     ": it is on partition 0 of an eMMC board with Tim_Included = 1"))
        << out;
    EXPECT_FALSE(fs::exists(PackagePath()));

    // Writes the same file again, so blf still names it. The added line falls into [Image_List],
    // the last section, and belongs to image 1, the TIMH image.
    dir.Write("new/web.blf", BlfText("QZ3210", images, "", emmc) + "1_Image_Partition_Number = 1\n");
    ASSERT_TRUE(Plain(blf, nullptr, nullptr, nullptr)) << out;
    EXPECT_EQ(ReadPackage().byAddress.size(), 2u);
}

// This road builds no TIM: the TIMH image goes into the package as the file it names. Without
// SkipTimBuilder the reader names its own empty stand-in (whatever the BLF's file holds), and a TIM file
// that is empty is no TIM either: both are refused before a patch or the package is written, an earlier
// package gone. A completed TIM is packed as it is.
TEST_F(WebUpgradeTest, ATimhImageNoTimWasBuiltIntoIsRefusedBeforeAnyFileIsWritten)
{
    struct Case
    {
        const char* name;
        bool skipTimBuilder;
        // Gives tim.bin no bytes at all; the file still exists.
        bool emptyTim;
        bool differential;
        std::string line;  // empty: packed
    };
    const Bytes tim = Pattern(900, 7);
    const std::string named = dir.File("new/tim.bin");
    const std::string buildsIt = "The TIMH image " + named +
                                 " holds no TIM: the web upgrade builds no TIM before it packs the images. Set "
                                 "SkipTimBuilder = 1 in the BLF and give it the completed TIM";
    const Case cases[] = {
        {"the BLF builds its TIM", false, false, false, buildsIt},
        {"the BLF builds its TIM, old and new folders", false, false, true, buildsIt},
        {"an empty TIM file", true, true, false,
         "The TIMH image " + named + " holds no TIM: its file " + named + " is missing or empty."},
        {"an empty TIM file, old and new folders", true, true, true, "The TIMH image " + named + " holds no TIM"},
        {"the completed TIM", true, false, false, ""},
        {"the completed TIM, old and new folders", true, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(dir.File("old"), ec);
        fs::remove_all(dir.File("new"), ec);
        Put("os.bin", Pattern(3000, 1), Edited(Pattern(3000, 1), 31));
        // Written into the new folder alone. The differential rows still expect its bytes in the
        // package as they are, with no patch made for it.
        dir.Write("new/tim.bin", c.emptyTim ? Bytes() : tim);
        Img timh{"TIMH", "tim.bin", 0};
        timh.timIncluded = 1;
        std::string text = BlfText("QZ3210", {timh, {"OSLO", "os.bin", 0x100000}});
        // Both texts have 18 characters, so nothing else in the BLF moves.
        if (!c.skipTimBuilder)
            text.replace(text.find("SkipTimBuilder = 1"), 18, "SkipTimBuilder = 0");
        const std::string blf = dir.Write("new/web.blf", text);
        // Stands for the package of an earlier call: a refused call has to remove these three
        // bytes, and a successful one has to replace them.
        WriteFileBytes(PackagePath(), Bytes{'o', 'l', 'd'});
        const bool built =
            Plain(blf, nullptr, c.differential ? Old().c_str() : nullptr, c.differential ? New().c_str() : nullptr);
        EXPECT_EQ(built, c.line.empty()) << out;
        if (!c.line.empty()) {
            EXPECT_TRUE(Says(c.line)) << out;
            EXPECT_FALSE(fs::exists(PackagePath()));
            EXPECT_FALSE(fs::exists(New() + "/patchfolder"));
            continue;
        }
        const Package package = ReadPackage();
        ASSERT_EQ(package.byAddress.count(0), 1u);
        // 900 bytes are a multiple of 4, so the record adds no padding and the data can be
        // compared as it is.
        EXPECT_EQ(package.Data(0), tim);
    }
}

// Two images with the id OSLO give one record. It keeps the data and address of the first and
// names the address of the second as its partner, so the bytes of b.bin are not in the package.
TEST_F(WebUpgradeTest, RepeatedIdBecomesThePartnerOfTheFirst)
{
    Put("a.bin", {}, Pattern(3000, 1));
    Put("b.bin", {}, Pattern(3000, 2));
    const std::string blf = Blf("QZ3210", {{"OSLO", "a.bin", 0x100000}, {"OSLO", "b.bin", 0x300000}});
    ASSERT_TRUE(Plain(blf, nullptr, nullptr, nullptr)) << out;
    const Package p = ReadPackage();
    ASSERT_EQ(p.byAddress.size(), 1u);
    EXPECT_EQ(p.byAddress.at(0x100000).partnerAddress, 0x300000u);
    EXPECT_EQ(p.Data(0x100000), Pattern(3000, 1));
}

TEST_F(WebUpgradeTest, ChangedImageBecomesAPatchAndUnchangedOneIsLeftOut)
{
    // 60000 bytes with one byte in 501 altered: the images are alike enough for a patch and still
    // differ.
    const Bytes oldOs = Compressible(60000, 3), newOs = Edited(oldOs, 501);
    Put("os.bin", oldOs, newOs);
    Put("same.bin", Pattern(5000, 4), Pattern(5000, 4));
    const std::string blf = Blf("QZ3210", {{"OSLO", "os.bin", 0x100000}, {"SAME", "same.bin", 0x200000}});
    ASSERT_TRUE(Plain(blf, "", Old().c_str(), New().c_str())) << out;
    EXPECT_TRUE(Says("Disabling SAME since it has not changed"));
    const Package p = ReadPackage();
    ASSERT_EQ(p.byAddress.size(), 1u) << "the unchanged image is not packed";
    const fbfdecode::Image& r = p.byAddress.at(0x100000);
    EXPECT_EQ(r.deltaBaseSize, oldOs.size());
    // The CRC covers the old file, so a device can check that the patch fits what it holds. It is
    // taken by Python here, not by the code that wrote the record.
    EXPECT_EQ(r.deltaBaseCrc, PythonCrc32(Old() + "/os.bin"));

    Bytes patch = p.Data(0x100000);
    const Bytes written = ReadFileBytes(New() + "/patchfolder/os.bin");
    ASSERT_EQ(patch.size(), (written.size() + 3) / 4 * 4) << "the record pads its data to whole words";
    // The padding after the patch must be 0xFF, up to three bytes of it.
    EXPECT_EQ(Bytes(patch.begin() + written.size(), patch.end()), Bytes(patch.size() - written.size(), 0xFF));
    patch.resize(written.size());
    EXPECT_TRUE(patch == written);
    ASSERT_GE(patch.size(), 40u);
    // bspatch expects its compressed blocks right after a 32-byte header, so the eight bytes at 32
    // to 39, which these patches carry in between, are cut out of a copy before it is called.
    patch.erase(patch.begin() + 32, patch.begin() + 40);
    const std::string cut = dir.Write("cut.patch", patch);
    ASSERT_EQ(RunArgv({"bspatch", Old() + "/os.bin", dir.File("rebuilt"), cut}, true).exitCode, 0);
    // The real proof of the patch: an independent bspatch turns the old image into the new one
    // with it.
    EXPECT_EQ(ReadFileBytes(dir.File("rebuilt")), newOs);
}

// A call killed while it staged its patches leaves the staging folder and its claim: the next call removes
// both. A user's folder of the staging shape, which no claim names, and a live call's stay whole.
TEST_F(WebUpgradeTest, OnlyAStagingFolderADeadClaimNamesIsRemoved)
{
    const Bytes oldOs = Compressible(30000, 3), newOs = Edited(oldOs, 201);
    Put("os.bin", oldOs, newOs);
    const std::string blf = Blf("QZ3210", {{"OSLO", "os.bin", 0x100000}});
    const std::string patches = New() + "/patchfolder";
    fs::create_directories(patches);
    // Three kinds of folder are set up with the same prefix: one whose claim is dead, one whose
    // claim this test holds, and below two without a claim. The call may remove the first kind and
    // nothing else.
    const std::string left = test_support::MakeDeadClaimedFolder(patches, ".patch-new-");
    ASSERT_FALSE(left.empty());
    WriteFileBytes(left + "/os.bin", Pattern(40, 1));
    CClaimFile live;
    std::string held;
    ASSERT_TRUE(MakeClaimedFolder(patches, ".patch-new-", live, held));
    // Six and seven characters after the prefix: one name has the staging shape exactly and the
    // other is longer by one.
    for (const std::string& mine : {patches + "/.patch-new-abcdef", patches + "/.patch-new-abcdefg"})
    {
        fs::create_directories(mine);
        WriteFileBytes(mine + "/os.bin", Pattern(30, 2));
    }
    ASSERT_TRUE(Plain(blf, "", Old().c_str(), New().c_str())) << out;
    EXPECT_FALSE(fs::exists(left)) << out;
    EXPECT_FALSE(fs::exists(test_support::ClaimBeside(left)));
    // The removal is also announced with its path, so that a user can see which folder went.
    EXPECT_TRUE(Says("Removing the staging folder " + left + " that an earlier call left.")) << out;
    EXPECT_TRUE(fs::is_directory(held));
    for (const std::string& mine : {patches + "/.patch-new-abcdef", patches + "/.patch-new-abcdefg"})
        EXPECT_EQ(ReadFileBytes(mine + "/os.bin"), Pattern(30, 2)) << mine;
    EXPECT_TRUE(fs::exists(patches + "/os.bin"));
    // The live folder was kept by the call, so the test clears it itself, the claim before the
    // folder.
    live.Remove();
    fs::remove_all(held);
}

TEST_F(WebUpgradeTest, LzmaImageBaseIsTheCompressedOldImage)
{
    const Bytes oldImg = Compressible(50000, 5), newImg = Edited(oldImg, 333);
    Put("fs.img", oldImg, newImg);
    // A variable of this name does not hide the namespace alias: a name before :: is looked up
    // among namespaces and types, so fs::file_size below still works.
    Img fs{"UFS1", "fs.img", 0x400000};
    fs.type = "UBIFS_LZMA";
    const std::string blf = Blf("QZ3210", {fs});
    ASSERT_TRUE(Plain(blf, nullptr, Old().c_str(), New().c_str())) << out;
    const std::string lzma = g_Engine.GetAbsBlfTempFolder() + "/0_fs.img.lzma";
    // xz unpacks the file to prove that it is the old image compressed, before its size and CRC
    // are compared with the record.
    const ProgramResult decoded = RunArgv({"xz", "--format=lzma", "-dc", lzma}, true);
    ASSERT_EQ(decoded.exitCode, 0);
    EXPECT_EQ(Bytes(decoded.output.begin(), decoded.output.end()), oldImg);
    const Package p = ReadPackage();
    const fbfdecode::Image& r = p.byAddress.at(0x400000);
    // The base in the record is the compressed file, while bspatch below starts from the
    // uncompressed old image. The two must not be mixed up.
    EXPECT_EQ(r.deltaBaseSize, fs::file_size(lzma));
    EXPECT_EQ(r.deltaBaseCrc, PythonCrc32(lzma));
    Bytes patch = p.Data(0x400000);
    // Cuts off the word padding, so that bspatch gets the patch as it was written.
    patch.resize(fs::file_size(New() + "/patchfolder/fs.img"));
    patch.erase(patch.begin() + 32, patch.begin() + 40);
    ASSERT_EQ(RunArgv({"bspatch", Old() + "/fs.img", dir.File("rebuilt"), dir.Write("cut", patch)}, true).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(dir.File("rebuilt")), newImg) << "the patch is made between the uncompressed images";
}

TEST_F(WebUpgradeTest, MxzOfThreeAndFiveSegmentsGivesFiveSegmentPatches)
{
    constexpr uint32_t kChunk = 32768;
    // Both come from one seed, so the old image equals the first three segments of the new one
    // before the edit. Segments four and five have no old data to start from.
    const Bytes oldImg = Compressible(3 * kChunk, 7), newImg = Edited(Compressible(5 * kChunk, 7), 777);
    dir.MakeFolder("raw");
    // The segment size handed to the compressor; it is what turns the raw images into three and
    // five segments.
    const int options[] = {static_cast<int>(kChunk)};
    dir.MakeFolder("old");
    dir.MakeFolder("new");
    testing::internal::CaptureStdout();
    Compress4SDFOTA(dir.Write("raw/old", oldImg), Old() + "/m.mxz", 1, options);
    Compress4SDFOTA(dir.Write("raw/new", newImg), New() + "/m.mxz", 1, options);
    testing::internal::GetCapturedStdout();
    Img m{"MXZ1", "m.mxz", 0x500000};
    m.type = "MXZ";
    ASSERT_TRUE(Plain(Blf("QZ3210", {m}), nullptr, Old().c_str(), New().c_str())) << out;
    const Package p = ReadPackage();
    const Bytes c = p.Data(0x500000);
    ASSERT_GE(c.size(), 12u);
    ASSERT_EQ(std::string(c.begin(), c.begin() + 8), "BSDIFF50");
    ASSERT_EQ(test_support::Word(c, 8), 5u);
    // The container begins with eight letters and a word with the number of segments, so the first
    // entry is at 12. oldAt and newAt walk through the raw images in step with the entries.
    size_t at = 12, oldAt = 0, newAt = 0;
    for (uint32_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        // An entry begins with 24 bytes, of which the test reads three words: the old size at 0,
        // the new size at 8 and the length of the patch at 20. The patch itself follows directly.
        const uint32_t oldSize = test_support::Word(c, at), newSize = test_support::Word(c, at + 8);
        const uint32_t length = test_support::Word(c, at + 20);
        EXPECT_EQ(oldSize, i < 3 ? kChunk : 0u) << "the old table grew by two empty entries";
        EXPECT_EQ(newSize, kChunk);
        at += 24;
        ASSERT_LE(at + length, c.size());
        Bytes patch(c.begin() + at, c.begin() + at + length);
        at += length;
        patch.erase(patch.begin() + 32, patch.begin() + 40);
        // The segment of the old image this patch starts from. For the last two segments oldSize
        // is 0, so bspatch has to build 32768 bytes from an empty file.
        const std::string slice =
            dir.Write("slice", Bytes(oldImg.begin() + oldAt, oldImg.begin() + oldAt + oldSize));
        ASSERT_EQ(RunArgv({"bspatch", slice, dir.File("rebuilt"), dir.Write("cut", patch)}, true).exitCode, 0);
        EXPECT_EQ(ReadFileBytes(dir.File("rebuilt")), Bytes(newImg.begin() + newAt, newImg.begin() + newAt + newSize));
        oldAt += oldSize;
        newAt += newSize;
    }
    EXPECT_LE(c.size() - at, 3u) << "only the word padding follows";
}

TEST_F(WebUpgradeTest, PatchFolderThatIsAFileFailsWithoutEndingTheProcess)
{
    Put("os.bin", Pattern(1000, 1), Pattern(1000, 2));
    // A regular file holds the name of the patch folder, so the folder cannot be made. The call
    // has to report that and return false.
    dir.Write("new/patchfolder", std::string("a file"));
    ASSERT_FALSE(Plain(Blf("QZ3210", {{"OSLO", "os.bin", 0x100000}}), nullptr, Old().c_str(), New().c_str()));
    EXPECT_TRUE(Says("patchfolder is not a folder for Differential Upgrading.")) << out;
    EXPECT_FALSE(fs::exists(PackagePath()));
}

TEST_F(WebUpgradeTest, EmptyBlfPathFailsAndTheEngineIsReset)
{
    EXPECT_FALSE(Plain("", nullptr, nullptr, nullptr));
    EXPECT_TRUE(Says("DoFBFMakefileforWebUpgrade failed.\nNo BLF file was given: the BLF path is empty.\n")) << out;
    EXPECT_TRUE(g_Engine.m_TimDescriptor.ImagesList().empty());
    // Called without the helper, since Plain takes a string and cannot pass a null path.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(DoWebUpgradePackage(nullptr, nullptr, nullptr, nullptr));
    out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(Says("DoFBFMakefileforWebUpgrade failed.\nNo BLF file was given: the BLF path is null.\n")) << out;
}
} // namespace

namespace
{
// ---- limits ----

TEST_F(WebUpgradeTest, PackageLimitsGiveFalseAndNoPackage)
{
    // The ids I100 to I130 stay within four characters and differ, as a repeated one would become
    // a partner and lower the number of records.
    std::vector<Img> many;
    for (int i = 0; i < 31; ++i) {
        const std::string name = "i" + std::to_string(i) + ".bin";
        Put(name, {}, Pattern(64, i + 1));
        many.push_back({"I" + std::to_string(100 + i), name, 0x100000u + 0x10000u * i});
    }
    ASSERT_FALSE(Plain(Blf("QZ3210", many), nullptr, nullptr, nullptr));
    EXPECT_TRUE(Says("Error:Splite size is too small or total images size is too large.")) << out;
    EXPECT_FALSE(fs::exists(PackagePath()));

    // The first 30 images alone have to pass, which puts the limit at exactly 30 records for this
    // road.
    many.resize(30);
    ASSERT_TRUE(Plain(Blf("QZ3210", many), nullptr, nullptr, nullptr)) << out;
    // The size of a good package gives the two limits: one byte less refuses it, and the same
    // value lets it pass, so the limit is inclusive.
    const uint64_t size = fs::file_size(PackagePath());
    ASSERT_FALSE(Plain(Blf("QZ3210", many, "Max_OTA_Image_Size = " + Hex32(size - 1) + "\n"), nullptr, nullptr,
                       nullptr));
    // The message prints lower-case hex, while Hex32 writes upper-case, so the expected text is
    // made here.
    char limit[32];
    snprintf(limit, sizeof limit, "0x%llx!", static_cast<unsigned long long>(size - 1));
    EXPECT_TRUE(Says(std::string("OTA image size is too larger and Max_OTA_Image_Size is ") + limit))
        << out;
    EXPECT_FALSE(fs::exists(PackagePath())) << "an earlier run's package does not survive";
    EXPECT_TRUE(Plain(Blf("QZ3210", many, "Max_OTA_Image_Size = " + Hex32(size) + "\n"), nullptr, nullptr, nullptr));
}

// A 4-byte split (the NAND unit, so the size itself passes) of a board of 300 KB: the pieces it would cut
// are counted from the sizes and refused before the first is cut, on both roads.
TEST_F(WebUpgradeTest, ATinySplitOfALargeBoardIsRefusedBeforeAnyPieceIsCut)
{
    // 100 KiB and 200 KiB at 4 bytes would give 25600 and 51200 pieces. Cutting them first and
    // counting afterwards would be the costly order.
    Put("boot.img", {}, Pattern(100 * 1024, 1));
    Put("sys.img", {}, Pattern(200 * 1024, 2));
    Layout nand;
    nand.family = "NAND";
    const std::string blf = Blf("QZ3210", {{"BOOT", "boot.img", 0x100000}, {"SYST", "sys.img", 0x200000}}, "", nand);
    for (const bool bFragments : {false, true}) {
        SCOPED_TRACE(bFragments ? "fragments" : "plain");
        // One folder for both sides makes the fragment road pack whole images, which are what the
        // split size applies to.
        EXPECT_FALSE(bFragments ? Fragments(blf, New().c_str(), New().c_str(), 4096, "4")
                                : Plain(blf, "4", nullptr, nullptr));
        EXPECT_TRUE(Says("\n\nError:Splite size is too small or total images size is too large.\n\n")) << out;
        EXPECT_FALSE(fs::exists(PackagePath()));
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(g_Engine.GetTempRoot(), ec)) {
            // A piece that had been copied out would carry the name of its image at the end, after
            // an underscore.
            const std::string name = e.path().filename().string();
            EXPECT_TRUE(name.find("_boot.img") == std::string::npos && name.find("_sys.img") == std::string::npos)
                << e.path() << " was cut";
        }
    }
}

struct FragmentLimitCase
{
    std::string name;
    int images;
    // The size of the old image as well; the two differ in one byte of 97.
    uint32_t newSize;
    int fragment;
    // Address of the first image; the others follow 0x100000 bytes apart.
    uint32_t address;
    const char* message;
    std::string family = "SPI-NOR";
};
void PrintTo(const FragmentLimitCase& c, std::ostream* os) { *os << c.name; }

class WebUpgradeFragmentLimitTest : public WebUpgradeTest, public ::testing::WithParamInterface<FragmentLimitCase>
{
};

// All rows are judged from sizes, counts and addresses. The patch file of the first fragment is
// looked for at the end to show that no delta was made.
TEST_P(WebUpgradeFragmentLimitTest, RefusedBeforeAnyPatch)
{
    const FragmentLimitCase& c = GetParam();
    std::vector<Img> images;
    for (int i = 0; i < c.images; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        Put(name, Pattern(c.newSize, 50 + i), Edited(Pattern(c.newSize, 50 + i), 97));
        images.push_back({"F" + std::to_string(100 + i), name, c.address + 0x100000u * i});
    }
    Layout layout;
    layout.family = c.family;
    ASSERT_FALSE(Fragments(Blf("QZ3440", images, "", layout), Old().c_str(), New().c_str(), c.fragment));
    EXPECT_TRUE(Says(c.message)) << out;
    EXPECT_FALSE(fs::exists(PackagePath()));
    // The name is made of the image, the number of the new fragment and that of the old fragment
    // it starts from.
    EXPECT_FALSE(fs::exists(New() + "/patchfolder/f0.bin_1_1")) << "refused before any patch";
}

// Worked values: 1024 * 16 bytes in fragments of 16 give 1024; 3 MiB (3145728 bytes) in fragments
// of 63 give 49932 whole ones and 12 bytes over, so 49933; and the second fragment after
// 0xFFFFF000 would begin at 0x100000000.
INSTANTIATE_TEST_SUITE_P(
    Table, WebUpgradeFragmentLimitTest,
    ::testing::Values(
        FragmentLimitCase{"SeventeenImages", 17, 64, 64, 0x100000, "more than 16 enabled images"},
        FragmentLimitCase{"Fragments1024", 1, 1024 * 16, 16, 0x100000, "1024 fragments are more than 1023"},
        FragmentLimitCase{"AddressPast32Bits", 1, 2 * 4096, 4096, 0xFFFFF000u, "pass 0xFFFFFFFF"},
        FragmentLimitCase{"FragmentSizeZero", 1, 100, 0, 0x100000, "get fragSzie 0"},
        FragmentLimitCase{"ThreeMebibytesInFragmentsOf63", 1, 3 << 20, 63, 0x100000,
                          "49933 fragments are more than 1023"},
        // eMMC fragments are placed in 512-byte units: 0x1100 would put fragment 2 at 0x100000 + 0x1000.
        FragmentLimitCase{"FragmentSizeOffTheEmmcUnit", 1, 0x3000, 0x1100, 0x100000,
                          "Error: the fragment size 0x1100 is not a positive multiple of 0x200 bytes", "eMMC"}),
    [](const ::testing::TestParamInfo<FragmentLimitCase>& info) { return info.param.name; });

// Block 0 of 4096 bytes holds 72 records: 73 split pieces of a whole image are refused.
TEST_F(WebUpgradeTest, FragmentPackageHoldsAtMost72Records)
{
    for (uint32_t pieces : {72u, 73u}) {
        // 64 bytes per piece, so the split of 64 below gives exactly the number of records wanted,
        // 72 or one too many.
        Put("os.bin", {}, Pattern(64 * pieces, 3));
        const std::string blf = Blf("QZ3210", {{"OSLO", "os.bin", 0x100000}});
        const bool built = Fragments(blf, New().c_str(), New().c_str(), 64, "64");
        EXPECT_EQ(built, pieces == 72) << out;
        EXPECT_EQ(Says("Error:Splite size is too small or total images size is too large."), pieces == 73);
        EXPECT_EQ(fs::exists(PackagePath()), pieces == 72);
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(g_Engine.GetTempRoot(), ec))
            EXPECT_EQ(e.path().filename().string().find("_os.bin"), std::string::npos)
                << e.path() << ": pieces are read in place, never copied out";
        if (built) {
            EXPECT_EQ(ReadPackage().byAddress.size(), 72u);
        }
    }
}

// Block 0 holds 72 records, one per new fragment: the sizes tell before any delta that 73 do not fit.
TEST_F(WebUpgradeTest, FragmentRecordLimitIsJudgedFromTheSizesBeforeAnyDelta)
{
    constexpr uint32_t F = 63;
    for (uint32_t fragments : {72u, 73u}) {
        SCOPED_TRACE(fragments);
        // The records are shared by two images, 36 and 36 or 36 and 37, so the limit has to count
        // across the images and not for one of them.
        const uint32_t first = fragments / 2, second = fragments - first;
        Put("a.bin", Pattern(first * F, 1), Edited(Pattern(first * F, 1), 50));
        // Seven bytes short of whole fragments: the last one has 56 bytes and still takes a
        // record, so the count has to round up.
        Put("b.bin", Pattern(second * F - 7, 2), Edited(Pattern(second * F - 7, 2), 50));
        fs::remove_all(New() + "/patchfolder");
        const std::string blf = Blf("QZ3440", {{"APPA", "a.bin", 0x100000}, {"APPB", "b.bin", 0x200000}});
        const bool built = Fragments(blf, Old().c_str(), New().c_str(), F);
        EXPECT_EQ(built, fragments == 72) << out;
        if (built) {
            EXPECT_EQ(ReadPackage().byAddress.size(), 72u);
            continue;
        }
        EXPECT_TRUE(Says("Error:Splite size is too small or total images size is too large.")) << out;
        EXPECT_FALSE(fs::exists(PackagePath()));
        // The last digit names the source, old fragment 1 or 0 for none. The next check looks for
        // the other of the two names.
        EXPECT_FALSE(fs::exists(New() + "/patchfolder/a.bin_1_1")) << "no delta was computed";
        EXPECT_FALSE(fs::exists(New() + "/patchfolder/a.bin_1_0")) << "no delta was computed";
    }
}

TEST_F(WebUpgradeTest, FragmentPackageNeedsBothFolders)
{
    Put("os.bin", Pattern(100, 1), Pattern(100, 2));
    // The after folder is null while the before folder is given; a plain package may go without
    // both, this one may not.
    EXPECT_FALSE(Fragments(Blf("QZ3440", {{"OSLO", "os.bin", 0x100000}}), Old().c_str(), nullptr, 64));
    EXPECT_TRUE(Says("needs a before and an after folder")) << out;
    EXPECT_FALSE(fs::exists(PackagePath()));
}

TEST_F(WebUpgradeTest, AFifoAsAnOldImageIsRefusedAtOnce)
{
    // Both entries: the plain differential package and the fragment package.
    for (const bool bFragments : {false, true})
    {
        SCOPED_TRACE(bFragments);
        Put("os.bin", Pattern(100, 1), Pattern(100, 2));
        fs::remove(Old() + "/os.bin");
        // Opening a FIFO to read it waits until someone writes to it. A call that opened the old
        // image before asking what it is would hang here instead of failing.
        ASSERT_EQ(mkfifo((Old() + "/os.bin").c_str(), 0600), 0);
        const std::string blf = Blf("QZ3440", {{"OSLO", "os.bin", 0x100000}});
        EXPECT_FALSE(bFragments ? Fragments(blf, Old().c_str(), New().c_str(), 64)
                                : Plain(blf, "", Old().c_str(), New().c_str()));
        EXPECT_TRUE(Says(Old() + "/os.bin is not a regular file for Differential Upgrading.")) << out;
        EXPECT_FALSE(fs::exists(PackagePath()));
        // Removed before the next round, where Put writes to the same name and would otherwise
        // wait for a reader.
        fs::remove(Old() + "/os.bin");
    }
}

// ---- fragment packages ----

TEST_F(WebUpgradeTest, TwoAndAHalfFragmentsGiveThreeChainedRecordsThatReplayInPlace)
{
    // The device rebuilds the image in place, so a new fragment may need an old one that an
    // earlier step has already overwritten. The swap below forces such a choice of sources, and
    // the replay at the end shows that the chosen order works.
    constexpr uint32_t F = 4096, A = 0x100000, L = 0x80000000;
    const Bytes a = Compressible(F, 3), b = Pattern(F, 4), half = Compressible(F / 2, 5);
    Bytes oldImg = a;
    oldImg.insert(oldImg.end(), b.begin(), b.end());
    oldImg.insert(oldImg.end(), half.begin(), half.end());
    Bytes newImg = b;  // the two whole fragments swapped, then edited
    newImg.insert(newImg.end(), a.begin(), a.end());
    newImg.insert(newImg.end(), half.begin(), half.end());
    newImg = Edited(newImg, 1000);
    Put("os.bin", oldImg, newImg);
    Put("tail.bin", {}, {});
    Img os{"OSLO", "os.bin", A};
    os.load = L;
    // The disabled image has no fragments. It is listed so that the chain of ids has something to
    // lead to after the last fragment of OSLO.
    const std::string blf = Blf("QZ3440", {os, {"NEXT", "tail.bin", 0x300000, "RAW", false}});

    testing::internal::CaptureStdout();
    bool built = false;
    try {
        // Called on the engine itself, because the test reads the engine's image list afterwards.
        // The exception is caught here so that the captured output is given back in that case too.
        built = g_Engine.DoFBFMakefileforWebUpgrade(blf.c_str(), nullptr, Old().c_str(), New().c_str(), F, 0, true);
    } catch (const CZUVQEXexception& e) {
        ADD_FAILURE() << e.GetMessage();
    }
    out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(built) << out;
    std::vector<CImageDescription*> records(g_Engine.m_TimDescriptor.ImagesList().begin(),
                                            g_Engine.m_TimDescriptor.ImagesList().end());
    ASSERT_EQ(records.size(), 3u) << "the disabled image is not packed";
    const Package p = ReadPackage();
    ASSERT_EQ(p.byAddress.size(), 3u);
    EXPECT_EQ(p.file.blockSize, 4096u);
    std::vector<std::string> sources;
    for (uint32_t i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        const CImageDescription& r = *records[i - 1];
        const uint32_t address = A + (i - 1) * F;
        EXPECT_EQ(std::stoul(r.LoadAddress(), nullptr, 16), L + (i - 1) * F);
        EXPECT_EQ(r.ImageEraseSize(), F);
        // Fragments of one image share its id, so the first two name OSLO as the next one and the
        // last names the image that follows in the BLF.
        EXPECT_EQ(r.NextImageId(), i < 3 ? std::string("OSLO") : std::string("NEXT"));
        const fbfdecode::Image& rec = p.byAddress.at(address);
        // A partner address of 0 means that no old fragment is used. Otherwise it is the source's
        // address, turned into a number from 1: 0x101000 gives (0x101000 - 0x100000) / 4096 + 1 =
        // 2.
        const uint32_t t = rec.partnerAddress == 0 ? 0 : (rec.partnerAddress - A) / F + 1;
        EXPECT_EQ(r.ImageFilePath(), New() + "/patchfolder/os.bin_" + std::to_string(i) + "_" + std::to_string(t));
        Bytes data = p.Data(address);
        // The record is padded to whole words; the patch file gives the true length.
        data.resize(fs::file_size(r.ImageFilePath()));
        EXPECT_TRUE(data == ReadFileBytes(r.ImageFilePath())) << "the record carries its piece";
        sources.push_back(std::to_string(t));
    }
    // The new image begins with b, which was the second fragment of the old one.
    EXPECT_EQ(sources[0], "2") << "the first new fragment is the second old one";
    // The replayer gets the old image, the common start of the patch names, the fragment size, the
    // output path and then the source number of each fragment in order, from which it can name the
    // patch files.
    std::vector<std::string> argv = {"python3", "-c", fragment_replay::kReplayer, Old() + "/os.bin",
                                     New() + "/patchfolder/os.bin", std::to_string(F), dir.File("replayed")};
    argv.insert(argv.end(), sources.begin(), sources.end());
    const ProgramResult r = RunArgv(argv, true);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadFileBytes(dir.File("replayed")), newImg);
}

// On eMMC the records of the fragments carry 512-byte units, their partner addresses too.
TEST_F(WebUpgradeTest, FragmentRecordsOnEmmcGoToTheirOwnUnits)
{
    constexpr uint32_t F = 4096, A = 0x100000;
    const Bytes a = Compressible(F, 3), b = Pattern(F, 4), half = Compressible(F / 2, 5);
    Bytes oldImg = a;
    oldImg.insert(oldImg.end(), b.begin(), b.end());
    oldImg.insert(oldImg.end(), half.begin(), half.end());
    // Begins with b, the second old fragment, so fragment 1 needs a partner address other than 0.
    Bytes newImg = b;
    newImg.insert(newImg.end(), a.begin(), a.end());
    newImg.insert(newImg.end(), half.begin(), half.end());
    Put("os.bin", oldImg, Edited(newImg, 1000));
    for (const char* version : {"V2.0.0", "V2.1.0"}) {
        SCOPED_TRACE(version);
        Layout layout;
        layout.family = "eMMC";
        layout.version = version;
        ASSERT_TRUE(Fragments(Blf("QZ3440", {{"OSLO", "os.bin", A}}, "", layout), Old().c_str(), New().c_str(), F))
            << out;
        const Package p = ReadPackage();
        ASSERT_EQ(p.byAddress.size(), 3u);
        for (uint32_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            // A fragment of 4096 bytes is 8 units, so the records lie at 0x800, 0x808 and 0x810.
            const uint32_t unit = (A + i * F) / 512;
            ASSERT_EQ(p.byAddress.count(unit), 1u);
            const fbfdecode::Image& r = p.byAddress.at(unit);
            if (r.partnerAddress != 0) {
                EXPECT_GE(r.partnerAddress, A / 512);
                // An old fragment begins at a multiple of 8 units from 0x800. A partner address
                // left in bytes would fail the last check below, which expects 0x808.
                EXPECT_EQ((r.partnerAddress - A / 512) % (F / 512), 0u) << "an old fragment's unit address";
            }
        }
        EXPECT_EQ(p.byAddress.at((A + 0 * F) / 512).partnerAddress, (A + F) / 512) << "built from old fragment 2";
    }
}

TEST_F(WebUpgradeTest, OneFolderForBothPacksWholeImages)
{
    const Bytes img = Pattern(10000, 9);
    Put("os.bin", {}, img);
    ASSERT_TRUE(Fragments(Blf("QZ3440", {{"OSLO", "os.bin", 0x100000}}), New().c_str(), New().c_str(), 4096)) << out;
    const Package p = ReadPackage();
    ASSERT_EQ(p.byAddress.size(), 1u);
    const fbfdecode::Image& r = p.byAddress.at(0x100000);
    // The BLF gives no erase size; for a whole image on this road the record carries the size of
    // the image.
    EXPECT_EQ(r.eraseSize, img.size());
    EXPECT_EQ(r.partnerAddress, 0u);
    Bytes data = p.Data(0x100000);
    data.resize(img.size());
    EXPECT_TRUE(data == img);
    EXPECT_FALSE(fs::exists(New() + "/patchfolder/os.bin_1_0"));
}
} // namespace

namespace
{
// A squashfs image of a small tree whose file contents depend on seed.
std::string Squashfs(const ScratchFolder& dir, const std::string& name, uint32_t seed)
{
    // The seed is part of the folder's name and of both files: seed 10 gives a b.txt of 5010 times
    // the letter k. Two seeds therefore give images that differ in length as well as in content.
    const std::string tree = dir.MakeFolder("tree" + std::to_string(seed));
    dir.Write("tree" + std::to_string(seed) + "/a.bin", Compressible(70000, seed));
    dir.Write("tree" + std::to_string(seed) + "/b.txt", std::string(5000 + seed, static_cast<char>('a' + seed % 26)));
    const ProgramResult r = RunArgv({"mksquashfs", tree, dir.File(name), "-comp", "xz", "-noappend", "-no-xattrs",
                                     "-all-root", "-quiet", "-no-progress"},
                                    true);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return dir.File(name);
}

// Two runs in one process with different images of one name: the second patches its own images.
TEST_F(WebUpgradeTest, SquashfsWorkFilesAreMadeAnewEachRun)
{
    // Both runs use the names old/rootfs.sqfs and new/rootfs.sqfs with other contents. If the
    // unpacked work files of the first run were taken again, the second patch would rebuild the
    // wrong image.
    Img rootfs{"ROOT", "rootfs.sqfs", 0x600000};
    rootfs.type = "SQUASHFS";
    dir.MakeFolder("old");
    dir.MakeFolder("new");
    for (uint32_t run : {1u, 2u}) {
        SCOPED_TRACE(run);
        // Seeds 10 and 11 in the first run, 20 and 21 in the second, so that neither image of the
        // second run equals one of the first.
        fs::copy_file(Squashfs(dir, "o" + std::to_string(run), 10 * run), Old() + "/rootfs.sqfs",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(Squashfs(dir, "n" + std::to_string(run), 10 * run + 1), New() + "/rootfs.sqfs",
                      fs::copy_options::overwrite_existing);
        ASSERT_TRUE(Plain(Blf("QZ3210", {rootfs}), nullptr, Old().c_str(), New().c_str())) << out;
        testing::internal::CaptureStdout();
        // The patch is made between the unpacked images, so the test unpacks both by itself: the
        // old one is the base for bspatch, the new one what it must produce.
        Decompress4SDFOTA(Old() + "/rootfs.sqfs", dir.File("unpacked.old"), kSdFotaTypeSquashfs, nullptr);
        Decompress4SDFOTA(New() + "/rootfs.sqfs", dir.File("unpacked.new"), kSdFotaTypeSquashfs, nullptr);
        testing::internal::GetCapturedStdout();
        const Package p = ReadPackage();
        Bytes patch = p.Data(0x600000);
        patch.resize(fs::file_size(New() + "/patchfolder/rootfs.sqfs"));
        patch.erase(patch.begin() + 32, patch.begin() + 40);
        ASSERT_EQ(RunArgv({"bspatch", dir.File("unpacked.old"), dir.File("rebuilt"), dir.Write("cut", patch)}, true)
                      .exitCode,
                  0);
        EXPECT_TRUE(ReadFileBytes(dir.File("rebuilt")) == ReadFileBytes(dir.File("unpacked.new")));
    }
}

// Patches are stored in the patch folder under the file name of their image, so os.bin and
// x/os.bin would claim one path there. The plain package makes no patches and takes both.
TEST_F(WebUpgradeTest, DifferentialModeRefusesTwoImagesOfOneFileName)
{
    dir.MakeFolder("new/x");
    Put("os.bin", Pattern(100, 1), Pattern(100, 2));
    dir.Write("new/x/os.bin", Pattern(100, 3));
    const std::string blf = Blf("QZ3210", {{"OSLO", "os.bin", 0x100000}, {"OSL2", "x/os.bin", 0x200000}});
    EXPECT_FALSE(Plain(blf, nullptr, Old().c_str(), New().c_str()));
    EXPECT_TRUE(Says("have one file name for Differential Upgrading.")) << out;
    EXPECT_FALSE(fs::exists(New() + "/patchfolder"));
    EXPECT_TRUE(Plain(blf, nullptr, nullptr, nullptr)) << "a plain package takes them: " << out;
}
} // namespace

namespace
{
// ---- DDR-variant TIM merge ----

class WebUpgradeTimMergeTest : public WebUpgradeTest
{
protected:
    void SetUp() override
    {
        // Drops the map package and images of an earlier test, since Map adds to the engine's list
        // and does not replace what is there.
        g_Engine.ResetInstance();
        g_Engine.m_nFlashType = 0;  // not eMMC: labels "DDR_<vendor>_<16 x code>M"
        dir.MakeFolder("tims");
        tim.SetImageId("TIMH");
        tim.SetImageFilePath(dir.File("tims/tim.bin"));
    }
    // The first word is the number of entries, and two words follow for each entry. The package is
    // made with new and handed to the engine's list as a raw pointer.
    void Map(const std::vector<std::string>& words)
    {
        CReservedPackageData* p = new CReservedPackageData();
        p->SetPackageId("0x44464D50");
        for (const std::string& w : words)
            p->AddDataWord(w);
        g_Engine.m_TimDescriptor.ReservedDataList().push_back(p);
    }
    // Gives the text of the exception, or an empty string when none was thrown. A successful merge
    // shows in the path of tim, which then leads to the merged file.
    std::string Merge()
    {
        testing::internal::CaptureStdout();
        std::string thrown;
        try {
            g_Engine.MergeDdrVariantTims({&tim});
        } catch (const CZUVQEXexception& e) {
            thrown = e.GetMessage();
        }
        out = testing::internal::GetCapturedStdout();
        return thrown;
    }
    CImageDescription tim;
};

TEST_F(WebUpgradeTimMergeTest, VariantTimsFollowEachOtherInMapOrder)
{
    // The high byte of an entry's first word gives the vendor and the low byte the size code:
    // 0x0102 is SAMSUNG and 16 x 2 = 32M, 0x0804 is WINBOND and 64M. The second word goes into the
    // file name as it is written.
    Map({"2", "0x0102", "0x2C", "0x0804", "0x98"});
    const Bytes first = Pattern(1500, 1), second = Pattern(2600, 2);
    dir.Write("tims/DDR_SAMSUNG_32M0x2C_tim.bin", first);
    dir.Write("tims/DDR_WINBOND_64M0x98_tim.bin", second);
    ASSERT_EQ(Merge(), "") << out;
    Bytes both = first;
    both.insert(both.end(), second.begin(), second.end());
    // The merged TIM is a file of its own; the path given in SetUp is left behind.
    EXPECT_NE(tim.ImageFilePath(), dir.File("tims/tim.bin"));
    EXPECT_EQ(ReadFileBytes(tim.ImageFilePath()), both);
    EXPECT_NE(out.find("Merging " + dir.File("tims/DDR_SAMSUNG_32M0x2C_tim.bin")), std::string::npos) << out;
}

// The four rows separate what is an error from what is not: an unknown vendor throws nothing,
// while a missing map, a count too high for its words and an absent file do. In each of them the
// TIM keeps its path. 0x0105 gives 16 x 5 = 80M for the file that is not there.
TEST_F(WebUpgradeTimMergeTest, FaultsOfTheMapOrItsFiles)
{
    const struct
    {
        const char* name;
        std::vector<std::string> words;  // empty: no map package
        const char* thrown;              // "": the TIM keeps its own file
    } cases[] = {
        {"no map", {}, "DDR_Flash_Mcp_Map is missing"},
        {"count above its words", {"2", "0x0102", "0x2C"}, "count 2 is above its 2 words"},
        {"unknown vendor", {"1", "0x6301", "0x2C"}, ""},
        {"variant file missing", {"1", "0x0105", "0x2C"}, "tims/DDR_SAMSUNG_80M0x2C_tim.bin open failed for TIMH Upgrading."},
    };
    for (const auto& c : cases) {
        // Without the reset the map of the row before would still be in the list, and the row
        // without a map would find one.
        g_Engine.ResetInstance();
        tim.SetImageFilePath(dir.File("tims/tim.bin"));
        if (!c.words.empty())
            Map(c.words);
        const std::string thrown = Merge();
        // An empty expectation demands that nothing was thrown, rather than finding the empty text
        // in whatever was.
        const bool expected = *c.thrown == '\0' ? thrown.empty() : thrown.find(c.thrown) != std::string::npos;
        EXPECT_TRUE(expected) << c.name << ": " << thrown;
        EXPECT_EQ(tim.ImageFilePath(), dir.File("tims/tim.bin")) << c.name;
    }
}
} // namespace

namespace
{
// ---- what a failed call says and leaves ----

// A fragment size below 1 fails as the fragment delta would, and an earlier package never survives it.
TEST_F(WebUpgradeTest, FragmentSizeBelowOneRemovesTheEarlierPackage)
{
    Put("os.bin", Pattern(5000, 1), Edited(Pattern(5000, 1), 97));
    const std::string blf = Blf("QZ3440", {{"OSLO", "os.bin", 0x100000}});
    for (int f : {0, -4096}) {
        SCOPED_TRACE(f);
        // Builds a good package before each refused call, so there is an earlier one to remove.
        ASSERT_TRUE(Fragments(blf, Old().c_str(), New().c_str(), 4096)) << out;
        ASSERT_TRUE(fs::exists(PackagePath()));
        EXPECT_FALSE(Fragments(blf, Old().c_str(), New().c_str(), f));
        EXPECT_FALSE(fs::exists(PackagePath())) << "the earlier fbf.bin survived";
        const size_t at = out.find("get fragSzie " + std::to_string(f) + "\n");
        EXPECT_NE(at, std::string::npos) << out;
        // The search starts at the position of the first message, so the order of the two is
        // checked as well; when the first is not there, this one fails too.
        EXPECT_NE(out.find("bsdiffpatch fail for Differential Upgrading.\n", at), std::string::npos) << out;
    }
}

// Whatever step fails, the caller never finds the earlier call's fbf.bin in the root as this call's.
TEST_F(WebUpgradeTest, AFailedCallLeavesNoEarlierPackage)
{
    Put("os.bin", Pattern(5000, 1), Edited(Pattern(5000, 1), 97));
    Put("rd.bin", Pattern(100, 3), Pattern(100, 3));
    Put("app.bin", Pattern(100, 4), Pattern(100, 5));
    const std::string good = Blf("QZ3210", {{"OSLO", "os.bin", 0x100000}});
    // The failing BLFs get their own names. Blf writes web.blf each time, and good has to stay
    // valid for the package built before every row.
    const std::string blf = dir.Write("new/failing.blf", BlfText("QZ3210", {{"OSLO", "os.bin", 0x100000}}));
    const std::string reliable =
        dir.Write("new/reliable.blf", BlfText("QZ3210", {{"OSLO", "os.bin", 0x100000}, {"CPRL", "rd.bin", 0x300000}}));
    // os.bin takes 5000 (0x1388) bytes from 0x100000, so an image at 0x100100 lies inside it.
    const std::string overlapping =
        dir.Write("new/overlap.blf", BlfText("QZ3210", {{"OSLO", "os.bin", 0x100000}, {"APPA", "app.bin", 0x100100}}));
    const struct
    {
        const char* name;
        // Kept as a function and run inside the loop, after the good package has been made; the
        // failures come from different stages of the work.
        std::function<bool()> call;
    } cases[] = {
        {"the BLF unread", [&]() { return Plain(dir.File("new/absent.blf"), nullptr, nullptr, nullptr); }},
        {"a reliable-data image enabled", [&]() { return Plain(reliable, nullptr, nullptr, nullptr); }},
        {"the split size refused", [&]() { return Plain(blf, "0x3", nullptr, nullptr); }},
        {"two images on one range", [&]() { return Plain(overlapping, nullptr, Old().c_str(), New().c_str()); }},
        {"the fragment package without an after folder", [&]() { return Fragments(blf, Old().c_str(), nullptr, 64); }},
        {"the package above Max_OTA_Image_Size",
         [&]() {
             return Plain(dir.Write("new/small.blf", BlfText("QZ3210", {{"OSLO", "os.bin", 0x100000}},
                                                             "Max_OTA_Image_Size = 0x100\n")),
                          nullptr, nullptr, nullptr);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(Plain(good, nullptr, nullptr, nullptr)) << out;
        ASSERT_TRUE(fs::exists(PackagePath()));
        // The lambda runs first and leaves its output in out, so the text shown belongs to the
        // failing call.
        EXPECT_FALSE(c.call()) << out;
        EXPECT_FALSE(fs::exists(PackagePath())) << out;
    }
}

// What a call leaves in the patch folder, on both roads: its patches only. A staging folder that a killed
// call left (its claim held by nobody) goes with its claim; one that a live call's claim names stays as it is.
TEST_F(WebUpgradeTest, PatchFolderKeepsThePatchesAndALiveCallsStagingOnly)
{
    constexpr uint32_t F = 4096;
    // Three fragments, the last of 100 bytes; this gives the three patches counted at the end of
    // the fragment round.
    const Bytes oldImg = Compressible(2 * F + 100, 3);
    Put("os.bin", oldImg, Edited(oldImg, 700));
    const std::string blf = Blf("QZ3440", {{"OSLO", "os.bin", 0x100000}});
    for (const bool bFragments : {false, true}) {
        SCOPED_TRACE(bFragments ? "fragments" : "bsdiff");
        fs::remove_all(New() + "/patchfolder");
        fs::create_directories(New() + "/patchfolder");
        const std::string dead = test_support::MakeDeadClaimedFolder(New() + "/patchfolder", ".patch-new-");
        ASSERT_FALSE(dead.empty());
        CClaimFile claim;
        std::string live;
        // The claim is held by this test while the call runs, which is what marks the folder as
        // one of a live call.
        ASSERT_TRUE(MakeClaimedFolder(New() + "/patchfolder", ".patch-new-", claim, live));
        const std::string liveText = "a live call's patch";
        WriteFileBytes(dead + "/os.bin", Bytes{'k', 'i', 'l', 'l', 'e', 'd'});
        WriteFileBytes(live + "/os.bin", Bytes(liveText.begin(), liveText.end()));
        ASSERT_TRUE(bFragments ? Fragments(blf, Old().c_str(), New().c_str(), F)
                               : Plain(blf, "", Old().c_str(), New().c_str()))
            << out;
        EXPECT_FALSE(fs::exists(dead)) << "a killed call's staging goes";
        EXPECT_FALSE(fs::exists(test_support::ClaimBeside(dead)));
        EXPECT_EQ(ReadFileBytes(live + "/os.bin"), Bytes(liveText.begin(), liveText.end()))
            << "a live call's staging stays";
        size_t patches = 0;
        for (const auto& e : fs::directory_iterator(New() + "/patchfolder")) {
            const std::string name = e.path().filename().string();
            // The live folder and its claim file are expected to stay; whatever else is found must
            // be a patch of this call, so a forgotten staging folder would fail the name check.
            if (e.path() == live || e.path() == claim.Path())
                continue;
            EXPECT_EQ(name.rfind(bFragments ? "os.bin_" : "os.bin", 0), 0u) << name << " is no patch of the call";
            ++patches;
        }
        // The fragment road writes one patch per new fragment and the bsdiff road one per image.
        EXPECT_EQ(patches, bFragments ? 3u : 1u);
        // Released in each round, since the next one clears the folder and makes a new claim.
        claim.Remove();
    }
}

// NEW/patchfolder a link to a folder the call reads whole: the patches would land among its images.
// Both roads refuse it before any patch, the fragment road (whose pieces' names are learnt only as they
// are made) as the bsdiff road does, and the folders stay as they were.
TEST_F(WebUpgradeTest, APatchFolderLinkedIntoAFolderTheCallReadsIsRefused)
{
    constexpr uint32_t F = 4096;
    const Bytes oldImg = Compressible(2 * F + 100, 3);
    Put("os.bin", oldImg, Edited(oldImg, 700));
    dir.MakeFolder("new/sub");
    const std::string blf = Blf("QZ3440", {{"OSLO", "os.bin", 0x100000}});
    for (const char* target : {"old", "new/sub", "new"})
        for (const bool bFragments : {false, true}) {
            SCOPED_TRACE(std::string(target) + (bFragments ? ", fragments" : ", bsdiff"));
            // Called on a link, this removes the link and not the folder it leads to, so old/ and
            // new/ keep their files between the rounds.
            fs::remove_all(New() + "/patchfolder");
            fs::create_directory_symlink(dir.File(target), New() + "/patchfolder");
            // Records each path under the work folder with its contents, so an added, changed or
            // removed file shows. The iterator does not follow links by default, which keeps it
            // out of a loop when the link leads to new/ itself.
            std::map<std::string, Bytes> before;
            for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
                before[e.path().string()] = e.is_regular_file() ? ReadFileBytes(e.path().string()) : Bytes();
            EXPECT_FALSE(bFragments ? Fragments(blf, Old().c_str(), New().c_str(), F)
                                    : Plain(blf, "", Old().c_str(), New().c_str()))
                << out;
            // On the bsdiff road the expected text is empty and so found in any output; there the
            // next check alone decides which refusal was given.
            EXPECT_TRUE(Says(bFragments ? "The patch folder " + New() + "/patchfolder leads to " : "")) << out;
            EXPECT_TRUE(Says("which this run reads whole") || Says("would overwrite an input of this run")) << out;
            EXPECT_FALSE(Says("new_frag_num")) << out;
            std::map<std::string, Bytes> after;
            for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
                after[e.path().string()] = e.is_regular_file() ? ReadFileBytes(e.path().string()) : Bytes();
            EXPECT_EQ(after, before);
            EXPECT_FALSE(fs::exists(PackagePath()));
        }
    fs::remove(New() + "/patchfolder");
}

// NEW/patchfolder that is a folder the call reads whole by what it is, not by a link: a bind mount of
// the old folder, of the new folder or of a folder inside either, and the old folder itself named as
// NEW/patchfolder. Both roads refuse it before any patch, nothing written in any folder.
TEST_F(WebUpgradeTest, APatchFolderThatIsAFolderTheCallReadsByIdentityIsRefused)
{
    constexpr uint32_t F = 4096;
    const Bytes oldImg = Compressible(2 * F + 100, 3);
    Put("os.bin", oldImg, Edited(oldImg, 700));
    dir.MakeFolder("new/sub");
    dir.MakeFolder("old/deep");
    const std::string blf = Blf("QZ3440", {{"OSLO", "os.bin", 0x100000}});
    // Unlike a link, a bind mount is entered by the iterator, so files that appear in the mounted
    // folder are seen under both paths.
    auto snapshot = [&] {
        std::map<std::string, Bytes> files;
        for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
            files[e.path().string()] = e.is_regular_file() ? ReadFileBytes(e.path().string()) : Bytes();
        return files;
    };
    // Runs both roads against one set of folders and compares the tree before and after each call.
    // It uses checks that do not return early, so the caller gets to undo its mount.
    auto refusedOnBothRoads = [&](const std::string& before, const std::string& after, const std::string& line) {
        for (const bool bFragments : {false, true}) {
            SCOPED_TRACE(bFragments ? "fragments" : "bsdiff");
            const std::map<std::string, Bytes> was = snapshot();
            EXPECT_FALSE(bFragments ? Fragments(blf, before.c_str(), after.c_str(), F)
                                    : Plain(blf, "", before.c_str(), after.c_str()))
                << out;
            // The bsdiff road may meet a patch that is one of the images first.
            EXPECT_TRUE(Says(line) || (!bFragments && Says("would overwrite an input of this run"))) << out;
            EXPECT_FALSE(Says("new_frag_num")) << out;
            EXPECT_EQ(snapshot(), was);
            EXPECT_FALSE(fs::exists(PackagePath()));
        }
    };
    const std::string patch = New() + "/patchfolder";
    // Without root the loop below ends in its first round; the case after it needs no mount and
    // runs in any event.
    bool bMounts = geteuid() == 0;
    for (const char* target : {"old", "new", "new/sub", "old/deep"}) {
        SCOPED_TRACE(std::string("a bind mount of ") + target);
        fs::remove_all(patch);
        fs::create_directory(patch);
        // The first mount that fails ends the rows, since the environment does not allow mounts.
        // MS_BIND alone does not carry nested mounts along, so new/ mounted inside itself shows an
        // empty patch folder within and the walk ends there.
        if (!bMounts || mount(dir.File(target).c_str(), patch.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            bMounts = false;
            break;
        }
        // A folder the call names itself is reported as read whole; one below it is reported as
        // being inside such a folder.
        const bool bWhole = std::string(target) == "old" || std::string(target) == "new";
        refusedOnBothRoads(Old(), New(),
                           "The patch folder " + patch + " is the folder " +
                               (bWhole ? dir.File(target) + ", which this run reads whole"
                                       : dir.File(target) + ", inside the folder "));
        // Has to come before the next remove_all, which would go through the mount and delete the
        // files of the folder behind it.
        umount2(patch.c_str(), MNT_DETACH);
    }
    fs::remove_all(patch);
    // The old folder itself, named as the new folder's patch folder.
    dir.MakeFolder("new/patchfolder");
    // The old folder of this case is new/patchfolder itself, so it needs the old image under the
    // name the BLF gives.
    dir.Write("new/patchfolder/os.bin", oldImg);
    refusedOnBothRoads(patch, New(), "The patch folder " + patch + " is the folder " + patch + ", which this run reads whole");
    fs::remove_all(patch);
    // Skips at the very end, so that the checks that need no mount have been made by then.
    if (!bMounts)
        GTEST_SKIP() << "no bind mount (mount needs root and CAP_SYS_ADMIN): the mount rows were not run";
}

// fbf.bin in the engine's root, named through another spelling as a file the call reads: refused
// before any work, the earlier package and every file of the work folder as they were.
struct PackageRefusalCase
{
    const char* name;
    // Chooses the road: true for the fragment package, false for the plain or bsdiff one.
    bool fragments;
    const char* blfImage;  // the image's path; "@" stands for the engine's root spelled as root/x/..
    const char* before;    // the folders; "@" as above, "old" and "new" the work folder's
    const char* after;
    const char* expected;
};
const PackageRefusalCase kPackageRefusals[] = {
    {"the package as an image of the BLF", false, "@/fbf.bin", nullptr, nullptr,
     "would overwrite an input of this run.\nIt is the input "},
    {"the package as an image of the BLF, fragments", true, "@/fbf.bin", "old", "new",
     "would overwrite an input of this run.\nIt is the input "},
    {"the package inside the old folder", false, "os.bin", "@", "new", "which this run reads whole."},
    {"the package inside the old folder, fragments", true, "os.bin", "@", "new", "which this run reads whole."},
    {"the package inside the new folder", false, "os.bin", "old", "@", "which this run reads whole."},
};

TEST_F(WebUpgradeTest, PackageThatIsAFileTheCallReadsIsRefusedBeforeAnyWork)
{
    const std::string root = g_Engine.GetTempRoot();
    // Leads back to the root, though the text differs, so comparing path strings would miss it.
    // The folder x has to exist, or the path does not resolve.
    const std::string spelled = root + "/x/..";
    fs::create_directories(root + "/x");
    Put("os.bin", Pattern(5000, 1), Edited(Pattern(5000, 1), 97));
    std::error_code ec;
    // The old and new images of the rows that read the root as a folder.
    fs::copy_file(Old() + "/os.bin", root + "/os.bin", fs::copy_options::overwrite_existing, ec);
    // Covers the work folder and, under two keys of their own, the two files in the engine's root,
    // so a change to the earlier package is noticed as well.
    const auto snapshot = [&]() {
        std::map<std::string, Bytes> files;
        for (const auto& e : fs::recursive_directory_iterator(dir.Path()))
            files[e.path().string()] = e.is_regular_file() ? ReadFileBytes(e.path().string()) : Bytes();
        files["root os.bin"] = ReadFileBytes(root + "/os.bin");
        files["package"] = ReadFileBytes(PackagePath());
        return files;
    };
    const auto folder = [&](const char* p) -> std::string {
        return p == nullptr ? "" : std::string(p) == "@" ? spelled : dir.File(p);
    };
    for (const PackageRefusalCase& c : kPackageRefusals) {
        SCOPED_TRACE(c.name);
        // Makes the package that the refused call must leave alone. This differs from other failed
        // calls, which remove an earlier fbf.bin: here the package is itself an input.
        ASSERT_TRUE(Plain(Blf("QZ3440", {{"OSLO", "os.bin", 0x100000}}), nullptr, nullptr, nullptr)) << out;
        // Skips the "@" and puts the other spelling in front: "@/fbf.bin" becomes
        // root/x/../fbf.bin.
        const std::string image = c.blfImage[0] == '@' ? spelled + (c.blfImage + 1) : c.blfImage;
        const std::string blf = Blf("QZ3440", {{"OSLO", image, 0x100000}});
        // Taken after the BLF of the row is written, so that the test's own change does not count
        // as one of the call.
        const std::map<std::string, Bytes> before = snapshot();
        const std::string b = folder(c.before), a = folder(c.after);
        // A folder that is null in the table has to reach the call as null and not as an empty
        // string. b and a outlive the call, so the pointers stay valid.
        const char* pb = c.before ? b.c_str() : nullptr;
        const char* pa = c.after ? a.c_str() : nullptr;
        EXPECT_FALSE(c.fragments ? Fragments(blf, pb, pa, 4096) : Plain(blf, nullptr, pb, pa)) << out;
        EXPECT_TRUE(Says(c.expected)) << out;
        EXPECT_TRUE(Says(root + "/fbf.bin")) << out;
        EXPECT_EQ(snapshot(), before);
        EXPECT_FALSE(fs::exists(New() + "/patchfolder"));
        EXPECT_FALSE(fs::exists(root + "/patchfolder"));
    }
    // The engine's root is not part of the work folder, so what was put there is removed by hand.
    fs::remove(root + "/os.bin", ec);
    fs::remove(root + "/x", ec);
}

// An image without a load address (0xFFFFFFFF) is cut into fragments that keep it; the flash addresses
// still step, and an address past 32 bits is still refused.
TEST_F(WebUpgradeTest, ImagesWithoutLoadAddressKeepItInEveryFragment)
{
    constexpr uint32_t F = 4096;
    std::vector<Img> images;
    for (const char* id : {"KRNL", "OSLO"}) {
        const std::string name = std::string(id) + ".bin";
        // The seed comes from the length of the name and its first letter, 8 + 75 = 83 for KRNL
        // and 8 + 79 = 87 for OSLO, so the two images differ.
        const Bytes oldImg = Compressible(2 * F + F / 2, static_cast<uint32_t>(name.size() + id[0]));
        Put(name, oldImg, Edited(oldImg, 1000));
        Img img{id, name, id[0] == 'K' ? 0x100000u : 0x200000u};
        img.load = 0xFFFFFFFF;
        images.push_back(img);
    }
    const std::string blf = Blf("QZ3440", images);
    testing::internal::CaptureStdout();
    bool built = false;
    try {
        built = g_Engine.DoFBFMakefileforWebUpgrade(blf.c_str(), nullptr, Old().c_str(), New().c_str(), F, 0, true);
    } catch (const CZUVQEXexception& e) {
        ADD_FAILURE() << e.GetMessage();
    }
    out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(built) << out;
    const std::list<CImageDescription*>& records = g_Engine.m_TimDescriptor.ImagesList();
    // Two and a half fragments per image are three records each.
    ASSERT_EQ(records.size(), 6u);
    uint32_t i = 0;
    for (const CImageDescription* r : records) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::stoul(r->LoadAddress(), nullptr, 16), 0xFFFFFFFFul);
        // Records 0 to 2 belong to KRNL and 3 to 5 to OSLO: record 4 lies at 0x200000 + 1 * 4096 =
        // 0x201000. The load address above does not step; adding to 0xFFFFFFFF would wrap around.
        EXPECT_EQ(std::stoul(r->FlashEntryAddress(), nullptr, 16), (i < 3 ? 0x100000u : 0x200000u) + (i % 3) * F);
        ++i;
    }
    EXPECT_EQ(ReadPackage().byAddress.size(), 6u);

    // The second fragment of KRNL would begin at 0x100000000, one past what 32 bits hold.
    images[0].address = 0xFFFFF000u;
    EXPECT_FALSE(Fragments(Blf("QZ3440", images), Old().c_str(), New().c_str(), F));
    EXPECT_TRUE(Says("KRNL: fragment addresses pass 0xFFFFFFFF")) << out;
}

// Split size texts that are no number: the split's own line, then the text named.
TEST_F(WebUpgradeTest, SplitSizeThatIsNoNumberIsNamed)
{
    Put("os.bin", {}, Pattern(10000, 1));
    const std::string blf = Blf("QZ3210", {{"OSLO", "os.bin", 0x100000}});
    const struct
    {
        const char* split;
        // True when the text is no number at all. The two rows with a zero, one of them between
        // blanks, do read as a number and get the other explanation.
        bool named;
    } cases[] = {{"abc", true}, {"0x", true}, {" 0 ", false}, {"0x0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.split);
        EXPECT_FALSE(Plain(blf, c.split, nullptr, nullptr));
        // The four texts share this first line; the searches below start at its position, so the
        // explanation has to come after it.
        const size_t at = out.find("Error: split size 0 can't split the web upgrade images\n");
        EXPECT_NE(at, std::string::npos) << out;
        const std::string named = std::string("Split size \"") + c.split + "\" could not be read as a number.\n";
        EXPECT_EQ(out.find(named, at) != std::string::npos, c.named) << out;
        // A zero is a zero: the line after it says where it came from.
        const std::string zero = std::string("The split size \"") + c.split + "\" (the split size argument) is 0";
        // The two explanations exclude each other: a row expects one of them and the absence of
        // the other.
        EXPECT_EQ(out.find(zero, at) != std::string::npos, !c.named) << out;
    }
}

// Misleading lines of the differential road get a clear one after them.
TEST_F(WebUpgradeTest, DifferentialFailuresSayWhatIsWrong)
{
    // Writes the images and then the BLF in one go, so that the path can be const.
    const std::string blf = [&] {
        Put("os.bin", Pattern(1000, 1), Pattern(1000, 2));
        return Blf("QZ3210", {{"OSLO", "os.bin", 0x100000}});
    }();

    // An old image that is a folder.
    fs::remove(Old() + "/os.bin");
    dir.MakeFolder("old/os.bin");
    EXPECT_FALSE(Plain(blf, nullptr, Old().c_str(), New().c_str()));
    const std::string checksum = Old() + "/os.bin checksum failed for Differential Upgrading.\n";
    // One search for both lines joined together, so the clear line has to follow the checksum line
    // directly.
    EXPECT_NE(out.find(checksum + Old() + "/os.bin is not a file"), std::string::npos) << out;
    // The empty folder is replaced by a proper old image, since the steps below need the old side
    // in order.
    fs::remove(Old() + "/os.bin");
    dir.Write("old/os.bin", Pattern(1000, 1));

    // An after folder the patch folder cannot be made in (root writes into a read-only folder; /sys
    // refuses everyone).
    const bool root = geteuid() == 0;
    const std::string readOnly = root ? std::string("/sys") : dir.MakeFolder("readonly");
    if (!root)
        fs::permissions(readOnly, fs::perms::owner_write, fs::perm_options::remove);
    // The BLF still names its image in new/, while the after folder is the one that cannot be
    // written, so the call stops at making the patch folder.
    EXPECT_FALSE(Plain(blf, nullptr, Old().c_str(), readOnly.c_str()));
    EXPECT_NE(out.find(readOnly + "/patchfolder is not a folder for Differential Upgrading.\n" + readOnly +
                       " cannot be written: "),
              std::string::npos)
        << out;

    // One folder given twice: every image is unchanged, and the package of no image says why.
    EXPECT_TRUE(Plain(blf, nullptr, New().c_str(), New().c_str())) << out;
    EXPECT_NE(out.find("Nothing differs between " + New() + " and " + New() +
                       ": every image is unchanged, so the package holds no image.\n"),
              std::string::npos)
        << out;
    // A package without records is still a valid file that the decoder reads, and the call returns
    // true.
    EXPECT_TRUE(ReadPackage().byAddress.empty());
    // With folders that do differ the explanation must not appear, so it is not printed on every
    // differential call.
    EXPECT_TRUE(Plain(blf, nullptr, Old().c_str(), New().c_str())) << out;
    EXPECT_EQ(out.find("Nothing differs"), std::string::npos) << out;
}
} // namespace
