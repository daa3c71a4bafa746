// tarnwick mode 5 with layouts and folders a careless or hostile user gives it: every broken flash
// layout is refused before an FBF file is written, a failed or interrupted run keeps the earlier FBF
// set, and only this BLF's own FBF names are ever replaced. FBF files are read back with the
// independent FBF decoder.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/FbfDecoder.h"
#include "support/ScratchFolder.h"
#include "support/SmallTmpfs.h"
#include "support/ToolTestSupport.h"

#include "HsmBoardTest.h"

namespace fs = std::filesystem;

using namespace tool_test;

extern char** environ;

namespace
{
struct Image
{
    std::string id;         // four characters
    std::string name;       // file name stem
    int timIncluded;
    uint64_t address;
    std::string eraseSize;  // the Erase_Size text; empty: no key
    std::string type = "RAW";
};

struct Layout
{
    std::string family = "NAND";
    std::string version = "V2.1.0";
    std::string flashBlockSize = "0x20000";
    uint32_t maxFbfSplit = 0x10000000;
    int skipTimBuilder = 1;
    std::string numberOfImages;  // empty: the count of the list
};

std::string Hex(uint64_t v)
{
    std::ostringstream t;
    t << "0x" << std::hex << v;
    return t.str();
}

std::string IdWord(const std::string& id)
{
    uint32_t w = 0;
    for (char c : id)
        w = (w << 8) | static_cast<uint8_t>(c);
    return Hex(w);
}

std::string IdOf(uint32_t id)
{
    std::string s;
    for (int k = 3; k >= 0; --k)
        s += static_cast<char>((id >> (8 * k)) & 0xFF);
    return s;
}

// A trusted BLF whose first image is the TIMH image TIM.bin at 0, then the given images.
std::string BlfText(const Layout& l, const std::vector<Image>& images)
{
    std::ostringstream t;
    t << "[BLF_Version]\nBlf_Version_Number = " << l.version << "\n\n"
      << "[Flash_Properties]\nFlash_Family = " << l.family << "\nFlash_Block_Size = " << l.flashBlockSize
      << "\nFBF_Sector_Size = 0x800\nMax_FBF_Split_Size = " << Hex(l.maxFbfSplit) << "\n\n"
      << "[Flash_Options]\nErase_All_Flash = 0\nReset_BBT = 0\n\n"
      << "[TIM_Configuration]\nNumber_of_Images = "
      << (l.numberOfImages.empty() ? std::to_string(images.size() + 1) : l.numberOfImages)
      << "\nNumber_of_Keys = 0\nTrusted = 1\nSkipTimBuilder = " << l.skipTimBuilder
      << "\nVersion = 0x00030400\nIssue_Date = 0x20261215\nOEM_UniqueID = 0x4558414D\nProcessor_Type = QZ3440\n"
      << "Boot_Flash_Signature = " << (l.family == "eMMC" ? "0x4D4D4308" : "0x4E414E08") << "\n\n[Image_List]\n";
    std::vector<Image> all{{"TIMH", "TIM", 1, 0, "0x00020000"}};
    all.insert(all.end(), images.begin(), images.end());
    for (size_t i = 0; i < all.size(); ++i)
    {
        const Image& im = all[i];
        const std::string p = std::to_string(i + 1) + "_Image_";
        const bool lastInTim = i + 1 == all.size() || all[i + 1].timIncluded != 1;
        t << p << "Enable = 1\n"
          << p << "Tim_Included = " << im.timIncluded << "\n"
          << p << "Image_ID = " << IdWord(im.id) << "\n"
          << p << "ID_Name = " << im.id << "\n"
          << p << "Next_Image_ID = " << (im.timIncluded == 1 && !lastInTim ? IdWord(all[i + 1].id) : "0xFFFFFFFF")
          << "\n"
          << p << "Path = " << im.name << ".bin\n"
          << p << "Flash_Entry_Address = " << Hex(im.address) << "\n"
          << p << "Load_Address = 0xD1000000\n"
          << p << "Type = " << im.type << "\n";
        if (!im.eraseSize.empty())
            t << p << "Erase_Size = " << im.eraseSize << "\n";
        t << p << "Hash_Algorithm_ID = SHA-256\n"
          << p << "Image_Size_To_Hash_in_bytes = 0xFFFFFFFF\n"
          << p << "Partition_Number = " << (l.family == "eMMC" ? 1 : 0) << "\n";
    }
    return t.str();
}

// Every regular file of a folder (names starting with "." too) with its bytes.
std::map<std::string, Bytes> FolderBytes(const std::string& folder)
{
    std::map<std::string, Bytes> m;
    for (const auto& e : fs::directory_iterator(folder))
        m[e.path().filename().string()] = e.is_regular_file() ? ReadBytes(e.path().string()) : Bytes{'d'};
    return m;
}

// The records of an FBF file and its bytes after the 4-byte tag.
struct Fbf
{
    std::string tag;
    Bytes body;
    fbfdecode::File file;
};

Fbf ReadFbf(const std::string& path)
{
    Fbf f;
    const Bytes b = ReadBytes(path);
    if (b.size() < 4)
        return f;
    f.tag.assign(b.begin(), b.begin() + 4);
    f.body.assign(b.begin() + 4, b.end());
    EXPECT_EQ(fbfdecode::Read(f.body, f.file), "") << path;
    return f;
}

class Mode5Layout : public HsmBoardTest
{
protected:
    void SetUp() override
    {
        HsmBoardTest::SetUp();
        WriteBytes(m_dir + "/TIM.bin", Pattern(2048, 99));
    }

    // The BLF over images whose files have the given sizes (no file for a size of -1).
    std::string WriteBlf(const Layout& l, const std::vector<Image>& images, const std::vector<long>& sizes)
    {
        for (size_t i = 0; i < images.size(); ++i)
            if (sizes[i] >= 0)
                WriteBytes(m_dir + "/" + images[i].name + ".bin", Pattern(static_cast<size_t>(sizes[i]), 7 + i));
        WriteText(m_dir + "/t.blf", BlfText(l, images));
        // The trusted BLF packs the boot TIM the production line signed for it (mode 1 makes none for a
        // BLF that miscounts its images).
        if (l.skipTimBuilder != 0 && l.numberOfImages.empty())
        {
            EXPECT_TRUE(MakeSignedBootTim(m_dir + "/t.blf", m_dir + "/key.txt", s_key.pem, "TIM.bin"));
        }
        return m_dir + "/t.blf";
    }

    std::vector<std::string> Args(const std::string& blf) const
    {
        return {"-m", "5", "-r", blf, "-k", m_dir + "/key.txt", "-i", m_dir + "/FbfTim.bin", "-f", m_fbf};
    }
    ProgramResult Run(const std::string& blf) const { return Tarnwick(Args(blf)); }

    // A good run's set in -f, kept as the earlier set later runs must not harm.
    std::map<std::string, Bytes> EarlierSet()
    {
        const std::string blf = WriteBlf(Layout(), {{"OSLO", "earlier", 0, 0x60000, "0x00020000"}}, {5000});
        const ProgramResult r = Run(blf);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        return FolderBytes(m_fbf);
    }

    void ExpectRefused(const ProgramResult& r, const std::string& text, const std::map<std::string, Bytes>& before)
    {
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(text), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Command Line Execute Successfully"), std::string::npos) << r.output;
        EXPECT_EQ(FolderBytes(m_fbf), before) << "the earlier FBF set is changed";
    }

};


TEST_F(Mode5Layout, LayoutsThatDoNotFitAreRefusedBeforeAnyFbfIsWritten)
{
    const auto before = EarlierSet();
    struct Row
    {
        const char* name;
        std::vector<Image> images;
        std::vector<long> sizes;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"a WTMI larger than its erase size packed over OSLO",
         {{"WTMI", "wtmi", 0, 0x40000, "0x20000"}, {"OSLO", "oslo", 0, 0x60000, ""}},
         {200000, 4096},
         "Error: ImageFileSize is larger than ImageEraseSize,ImageID: WTMI"},
        {"two images at one address without erase sizes",
         {{"APPA", "appa", 0, 0x80000, ""}, {"APPB", "appb", 0, 0x80000, ""}},
         {4096, 4096},
         "Error: Images APPA and APPB overlap in flash"},
        {"an image without erase size reaching into the next one",
         {{"APPA", "appa", 0, 0x80000, ""}, {"APPB", "appb", 0, 0x81000, "0x1000"}},
         {4097, 4096},
         "Error: Images APPA and APPB overlap in flash"},
        {"a decimal Erase_Size",
         {{"WTMI", "wtmi", 0, 0x40000, "131072"}},
         {4096},
         "The image WTMI " + m_dir + "/wtmi.bin has Erase_Size \"131072\", which is not a hexadecimal number"},
        {"an Erase_Size with 0x and more",
         {{"WTMI", "wtmi", 0, 0x40000, "0x2G000"}},
         {4096},
         "has Erase_Size \"0x2G000\""},
        {"a missing enabled image",
         {{"OSLO", "absent", 0, 0x60000, "0x20000"}},
         {-1},
         "The image OSLO " + m_dir + "/absent.bin is enabled in the BLF but its file is missing: no FBF is made "
                                      "without it."},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const std::string blf = WriteBlf(Layout(), row.images, row.sizes);
        ExpectRefused(Run(blf), row.message, before);
    }

    // A dangling link as image: the reader's two warning lines, then the refusal.
    fs::create_symlink(m_dir + "/gone.bin", m_dir + "/dangling.bin");
    const std::string blf = WriteBlf(Layout(), {{"OSLO", "dangling", 0, 0x60000, "0x20000"}}, {-1});
    const ProgramResult r = Run(blf);
    ExpectRefused(r, "The image OSLO " + m_dir + "/dangling.bin is enabled in the BLF but its file is missing", before);
    EXPECT_NE(r.output.find("WARINING: file " + m_dir + "/dangling.bin is not exist but enable in blf"),
              std::string::npos)
        << r.output;

    // The same images apart pack, each image's record sized by its file.
    const std::string good = WriteBlf(Layout(), {{"APPA", "appa", 0, 0x80000, ""}, {"APPB", "appb", 0, 0x82000, ""}},
                                      {4097, 4096});
    const ProgramResult ok = Run(good);
    ASSERT_EQ(ok.exitCode, 0) << ok.output;
    const Fbf f = ReadFbf(m_fbf + "/FBF_h.bin");
    ASSERT_EQ(f.file.devices.size(), 1u);
    std::map<std::string, uint32_t> lengths;
    for (const fbfdecode::Image& im : f.file.devices[0].images)
        lengths[IdOf(im.imageId)] = im.length;
    EXPECT_EQ(lengths["APPA"], 4100u);   // rounded to a word as the writer stores it
    EXPECT_EQ(lengths["APPB"], 4096u);
}

// Per flash and layout, USRD at 0x200000, one byte past it and 256 bytes past it. Where the writer
// addresses the flash in 512-byte units (eMMC; every flash of V2.1.0/V2.2.0) an address off the unit
// would be cut to the unit before it, 256 bytes before where the BLF puts the image: refused, naming
// it, the earlier set kept. Every FBF made holds USRD at its exact address, read back by the decoder.
TEST_F(Mode5Layout, AnAddressOffTheFlashUnitIsRefusedOthersArePlacedExactly)
{
    auto before = EarlierSet();
    const struct
    {
        const char* family;
        const char* version;
        uint32_t unit;  // 1: addressed in bytes
    } layouts[] = {
        {"eMMC", "V2.0.0", 512},    {"eMMC", "V2.2.0", 512}, {"NAND", "V2.1.0", 512},
        {"SPI-NOR", "V2.1.0", 512}, {"NAND", "V2.0.0", 1},   {"SPI-NOR", "V2.0.0", 1},
    };
    for (const auto& l : layouts)
        for (uint64_t past : {0u, 1u, 0x100u})
        {
            const uint64_t at = 0x200000 + past;
            SCOPED_TRACE(std::string(l.family) + " " + l.version + " at " + Hex(at));
            Layout layout;
            layout.family = l.family;
            layout.version = l.version;
            const std::string blf = WriteBlf(layout, {{"USRD", "usrd", 0, at, "0x00020000"}}, {5001});
            const ProgramResult r = Run(blf);
            if (at % l.unit != 0)
            {
                ExpectRefused(r,
                              "Error: image USRD's flash address " + Hex(at) +
                                  " is not a multiple of 0x200 bytes, the unit in which this flash is addressed: "
                                  "no FBF is written with it.",
                              before);
                continue;
            }
            ASSERT_EQ(r.exitCode, 0) << r.output;
            const Fbf f = ReadFbf(m_fbf + "/FBF_h.bin");
            ASSERT_EQ(f.file.devices.size(), 1u);
            bool found = false;
            for (const fbfdecode::Image& im : f.file.devices[0].images)
                if (IdOf(im.imageId) == "USRD")
                {
                    found = true;
                    EXPECT_EQ(uint64_t(im.flashStartAddress) * l.unit, at);
                    Bytes data = fbfdecode::DataOf(f.body, f.file, im);
                    data.resize(5001);
                    EXPECT_EQ(data, ReadBytes(m_dir + "/usrd.bin"));
                    EXPECT_EQ(im.checksum, fbfdecode::Xor(data)) << "taken as the bytes were written";
                }
            EXPECT_TRUE(found);
            // The next row compares with this set.
            before = FolderBytes(m_fbf);
        }
}

TEST_F(Mode5Layout, FlashGeometryTheWriterCannotUseIsRefusedNamingTheKey)
{
    const auto before = EarlierSet();
    for (const char* block : {"0", "0x20001", "3000", "0x80000000"})
    {
        SCOPED_TRACE(block);
        Layout l;
        l.flashBlockSize = block;
        const std::string blf = WriteBlf(l, {{"OSLO", "oslo", 0, 0x60000, "0x20000"}}, {4096});
        ExpectRefused(Run(blf), "Flash_Block_Size", before);
    }
    // The smallest block the check allows, one eMMC unit, is allowed itself.
    for (const char* block : {"0x200", "0x1000"})
    {
        SCOPED_TRACE(block);
        Layout l;
        l.flashBlockSize = block;
        const std::string blf = WriteBlf(l, {{"OSLO", "oslo", 0, 0x60000, "0x20000"}}, {4096});
        const ProgramResult r = Run(blf);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.find("Flash_Block_Size"), std::string::npos) << r.output;
    }
}

TEST_F(Mode5Layout, TheTimhRecordHoldsTheTimFileOrTheRunIsRefused)
{
    const auto before = EarlierSet();
    const Bytes earlierTim = ReadBytes(m_dir + "/FbfTim.bin");
    Layout l;
    l.skipTimBuilder = 0;
    const std::string blf = WriteBlf(l, {{"OSLO", "oslo", 0, 0x60000, "0x20000"}}, {4096});
    const ProgramResult r = Run(blf);
    ExpectRefused(r, "holds no TIM", before);
    // The line names the user's TIM file beside the BLF, not the engine's copy that is gone at exit.
    const std::string strUserTim = std::filesystem::path(blf).parent_path().string() + "/TIM.bin";
    EXPECT_NE(r.output.find("The TIMH image " + strUserTim + " holds no TIM"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("AbsBlfTemp/TIM.bin holds"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("TIMH"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("SkipTimBuilder = 1"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("-k"), std::string::npos) << r.output;
    EXPECT_EQ(ReadBytes(m_dir + "/FbfTim.bin"), earlierTim);

    // SkipTimBuilder 1: the TIMH record is the TIM file the BLF names, byte for byte.
    const std::string skip = WriteBlf(Layout(), {{"OSLO", "oslo", 0, 0x60000, "0x20000"}}, {4096});
    const ProgramResult ok = Run(skip);
    ASSERT_EQ(ok.exitCode, 0) << ok.output;
    const Fbf f = ReadFbf(m_fbf + "/FBF_h.bin");
    ASSERT_EQ(f.file.devices.size(), 1u);
    bool found = false;
    for (const fbfdecode::Image& im : f.file.devices[0].images)
        if (IdOf(im.imageId) == "TIMH")
        {
            found = true;
            EXPECT_EQ(fbfdecode::DataOf(f.body, f.file, im), ReadBytes(m_dir + "/TIM.bin"));
        }
    EXPECT_TRUE(found);
}

TEST_F(Mode5Layout, MisleadingInputsGetMessagesThatSayWhatIsWrong)
{
    const auto before = EarlierSet();
    for (const char* count : {"0", "-1"})
    {
        SCOPED_TRACE(count);
        Layout l;
        l.numberOfImages = count;
        const std::string blf = WriteBlf(l, {{"OSLO", "oslo", 0, 0x60000, "0x20000"}}, {4096});
        ExpectRefused(Run(blf), std::string("Number_of_Images is ") + count, before);
    }
    const std::string blf = WriteBlf(Layout(), {{"OSLO", "oslo", 0, 0x60000, "0x20000"}}, {4096});
    WriteText(m_dir + "/plain", "not a folder");
    std::vector<std::string> args = Args(blf);
    args.back() = m_dir + "/plain";
    const ProgramResult r = Tarnwick(args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("The FBF folder " + m_dir + "/plain is not a folder: -f must name a folder."),
              std::string::npos)
        << r.output;
    EXPECT_EQ(ReadText(m_dir + "/plain"), "not a folder");
}

TEST_F(Mode5Layout, OnlyThisBlfsFbfNamesAreReplacedInTheBlfsOwnFolder)
{
    m_fbf = m_dir;
    WriteText(m_dir + "/myFBF_h.bin", "mine");
    WriteText(m_dir + "/backup of FBF_h.bin", "backup");
    WriteText(m_dir + "/DFBF_h.bin", "other");
    WriteText(m_dir + "/FBF3_h.bin", "stale");
    WriteText(m_dir + "/FBFq_h.bin", "stale");
    const std::string blf = WriteBlf(Layout(), {{"OSLO", "oslo", 0, 0x60000, "0x20000"}}, {4096});
    const ProgramResult r = Run(blf);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadText(m_dir + "/myFBF_h.bin"), "mine");
    EXPECT_EQ(ReadText(m_dir + "/backup of FBF_h.bin"), "backup");
    EXPECT_EQ(ReadText(m_dir + "/DFBF_h.bin"), "other");
    EXPECT_FALSE(fs::exists(m_dir + "/FBF3_h.bin"));
    EXPECT_FALSE(fs::exists(m_dir + "/FBFq_h.bin"));
    EXPECT_EQ(ReadFbf(m_dir + "/FBF_h.bin").tag, "DFBF");
}

TEST_F(Mode5Layout, ASecondRunIsRefusedWhileAnotherHoldsTheFolder)
{
    const auto before = EarlierSet();
    // Another run's hold on the folder, taken the way every run takes it.
    const int fd = open((m_fbf + "/.fbf-folder.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    const std::string blf = WriteBlf(Layout(), {{"OSLO", "oslo", 0, 0x60000, "0x20000"}}, {8192});
    ExpectRefused(Run(blf), "The FBF folder " + m_fbf + " is in use by another run.", before);
    close(fd);
    const ProgramResult r = Run(blf);
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// The names in a folder that are neither the given set nor the lock: staging folders, temporaries.
std::vector<std::string> Leftovers(const std::string& folder, const std::map<std::string, Bytes>& set)
{
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(folder))
    {
        const std::string n = e.path().filename().string();
        if (set.count(n) == 0 && n != ".fbf-folder.lock")
            v.push_back(n);
    }
    return v;
}

// On a disk with no room for its staging folder, the run names the folder it could not make (in -f) and
// the cause, and leaves the earlier set.
TEST_F(Mode5Layout, AStagingFolderThatCannotBeMadeIsNamedInItsFolder)
{
    test_support::SmallTmpfs disk("size=1m,nr_inodes=64");
    if (!disk.Mounted())
        GTEST_SKIP() << disk.SkipReason();
    m_fbf = disk.Path();
    const auto before = EarlierSet();
    ASSERT_EQ(before.count("FBF_h.bin"), 1u);
    ASSERT_TRUE(disk.FillInodes());
    const std::string blf = WriteBlf(Layout(), {{"OSLO", "later", 0, 0x60000, "0x00020000"}}, {6000});
    std::map<std::string, Bytes> full = FolderBytes(m_fbf);
    ExpectRefused(Run(blf), "Create temp folder \"" + m_fbf + "/.fbf-new-XXXXXX\" failed: No space left on device",
                  full);
}

TEST_F(Mode5Layout, AFailedOrInterruptedRunLeavesTheOldSetOrTheNewOneNeverAMix)
{
    const auto before = EarlierSet();
    // Three FBF files of 6 MiB payloads: long enough to be stopped while the set is made.
    Layout l;
    l.maxFbfSplit = 0x300000 + 0x680000;
    const std::vector<Image> images = {{"APPA", "appa", 0, 0x1000000, "0x800000"},
                                       {"APPB", "appb", 0, 0x2000000, "0x800000"},
                                       {"APPC", "appc", 0, 0x3000000, "0x800000"}};
    const std::string blf = WriteBlf(l, images, {0x600000, 0x600000, 0x600000});
    const ProgramResult good = Run(blf);
    ASSERT_EQ(good.exitCode, 0) << good.output;
    const auto newSet = FolderBytes(m_fbf);
    ASSERT_EQ(newSet.count("FBF2_h.bin"), 1u);

    // A failing run (an overlap) over the new set leaves it as it is.
    const std::string bad = WriteBlf(l, {{"APPA", "appa", 0, 0x1000000, "0x800000"},
                                         {"APPB", "appb", 0, 0x1000000, "0x800000"}},
                                     {0x600000, 0x600000});
    ExpectRefused(Run(bad), "overlap in flash", newSet);
    WriteText(m_dir + "/t.blf", BlfText(l, images));

    // SIGHUP when the staging folder appears, SIGINT when its first file is complete, SIGTERM when all are.
    // A run stopped says so in one line on its error output, and which outputs stand.
    const std::vector<std::pair<int, int>> points = {{0, SIGHUP}, {1, SIGINT}, {3, SIGTERM}};
    const std::string errorOutput = m_dir + "/stopped-run-errors.txt";
    for (const auto& pointAndSignal : points)
    {
        const int point = pointAndSignal.first;
        const int nSignal = pointAndSignal.second;
        SCOPED_TRACE(point);
        // Start from the earlier one-file set each time.
        fs::remove_all(m_fbf);
        fs::create_directories(m_fbf);
        for (const auto& kv : before)
            WriteBytes(m_fbf + "/" + kv.first, kv.second);
        std::vector<std::string> argv{TARNWICK_PATH};
        for (const std::string& a : Args(blf))
            argv.push_back(a);
        std::vector<char*> cargv;
        for (std::string& a : argv)
            cargv.push_back(&a[0]);
        cargv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, errorOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, cargv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool signalled = false;
        int status = 0;
        while (!signalled && std::chrono::steady_clock::now() < deadline)
        {
            if (waitpid(pid, &status, WNOHANG) == pid)
                break;
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(m_fbf, ec))
            {
                const std::string n = e.path().filename().string();
                if (n.rfind(".fbf-new-", 0) != 0)
                    continue;
                int complete = 0;
                for (const auto& f : fs::directory_iterator(e.path(), ec))
                    complete += f.path().filename().string().rfind("FBF", 0) == 0 ? 1 : 0;
                if (complete >= point)
                {
                    kill(pid, nSignal);
                    signalled = true;
                }
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (signalled)
        {
            ASSERT_EQ(waitpid(pid, &status, 0), pid);
        }
        // The staging folder and its first file are seen long before the run ends.
        if (point < 3)
        {
            EXPECT_TRUE(signalled) << "the run never staged its set";
        }
        const auto after = FolderBytes(m_fbf);
        bool oldSet = true, newOne = true;
        for (const auto& kv : before)
            oldSet = oldSet && after.count(kv.first) != 0 && after.at(kv.first) == kv.second;
        for (const auto& kv : newSet)
            newOne = newOne && after.count(kv.first) != 0 && after.at(kv.first) == kv.second;
        EXPECT_TRUE(oldSet != newOne) << "neither the old nor the new set";
        const std::vector<std::string> left = Leftovers(m_fbf, oldSet ? before : newSet);
        EXPECT_TRUE(left.empty()) << left.front() << " left, status " << status;

        // Stopped in the middle, the earlier set stands byte for byte; stopped once the new set is in
        // place, the line says so; a run that ended first prints no such line.
        const std::string errors = ReadText(errorOutput);
        const std::string name = nSignal == SIGINT ? "SIGINT" : nSignal == SIGTERM ? "SIGTERM" : "SIGHUP";
        if (point < 3)
        {
            EXPECT_TRUE(oldSet) << "stopped before its set was complete, the run changed the earlier one";
        }
        if (!WIFSIGNALED(status))
        {
            EXPECT_EQ(errors.find("Stopped by"), std::string::npos) << errors;
            continue;
        }
        EXPECT_EQ(WTERMSIG(status), nSignal);
        const std::string line =
            "Stopped by " + name +
            (oldSet ? ": this run wrote none of its outputs; the earlier outputs stand as they were.\n"
                    : " after this run had put its outputs in place: those stand complete.\n");
        EXPECT_EQ(errors, line);
    }
}

// The bytes a sparse image stands for: raw chunks their data, don't-care chunks 0xFF.
Bytes Expand(const Bytes& s)
{
    Bytes out;
    const uint32_t blockSize = fbfdecode::U32(s, 12), chunks = fbfdecode::U32(s, 20);
    size_t at = 32;
    for (uint32_t i = 0; i < chunks; ++i)
    {
        const uint32_t type = fbfdecode::U16(s, at), blocks = fbfdecode::U32(s, at + 8);
        const size_t bytes = size_t(blocks) * blockSize;
        if (type == 0xCAC1)
        {
            out.insert(out.end(), s.begin() + at + 16, s.begin() + at + 16 + bytes);
            at += 16 + bytes;
        }
        else
        {
            out.insert(out.end(), bytes, 0xFF);
            at += 16;
        }
    }
    return out;
}

void Put32(Bytes& b, uint32_t v)
{
    for (int k = 0; k < 4; ++k)
        b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

// A sparse image of 4 KiB blocks: a raw chunk of 5 blocks for each 'R' of kinds, a don't-care chunk of
// 3 blocks for each 'D'.
Bytes SparseImage(const std::string& kinds)
{
    const int chunks = static_cast<int>(kinds.size());
    Bytes body;
    uint32_t totalBlocks = 0;
    for (int i = 0; i < chunks; ++i)
    {
        const bool raw = kinds[i] == 'R';
        const uint32_t blocks = raw ? 5 : 3;
        const uint16_t type = raw ? 0xCAC1 : 0xCAC3;
        // The 16-byte chunk header: type, six bytes not read, blocks, total size.
        body.insert(body.end(), {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8), 0, 0, 0, 0, 0, 0});
        Put32(body, blocks);
        Put32(body, raw ? 16 + blocks * 4096 : 16);
        if (raw)
        {
            const Bytes data = Pattern(blocks * 4096, 40 + i);
            body.insert(body.end(), data.begin(), data.end());
        }
        totalBlocks += blocks;
    }
    Bytes s;
    Put32(s, 0xED26FF3A);
    s.insert(s.end(), {1, 0, 0, 0, 32, 0, 16, 0});
    Put32(s, 4096);
    Put32(s, totalBlocks);
    Put32(s, static_cast<uint32_t>(chunks));
    Put32(s, 0);
    Put32(s, 0);
    s.insert(s.end(), body.begin(), body.end());
    return s;
}

TEST_F(Mode5Layout, ASparseImageSplitInThreeTilesItsRangeAndRebuildsFromItsParts)
{
    const uint64_t base = 0x400000;
    // Parts of at most 0xC000 bytes hold two raw chunks and the don't-care ones between them: both sets
    // make three parts, the second a middle part of raw chunks only, whose file is longer than its range.
    const struct
    {
        const char* family;
        const char* type;
        const char* chunks;
    } cases[] = {{"NAND", "SPARSE", "RDRDRDRDR"}, {"eMMC", "SPARSE", "RDRDRDRDR"},
                 {"NAND", "RAW_SPARSE", "RDRDRRR"}, {"eMMC", "RAW_SPARSE", "RDRDRRR"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.family) + " " + c.type + " " + c.chunks);
        const char* family = c.family;
        fs::remove_all(m_fbf);
        Layout l;
        l.family = family;
        l.maxFbfSplit = 0xD000 + (std::string(family) == "eMMC" ? 0x1E00000 : 0x300000);
        const Bytes sparse = SparseImage(c.chunks);
        WriteBytes(m_dir + "/usrd.bin", sparse);
        WriteText(m_dir + "/t.blf",
                  BlfText(l, {{"USRD", "usrd", 0, base, "", c.type}, {"NEXT", "next", 0, base + 0x28000, ""}}));
        WriteBytes(m_dir + "/next.bin", Pattern(4096, 5));
        ASSERT_TRUE(MakeSignedBootTim(m_dir + "/t.blf", m_dir + "/key.txt", s_key.pem, "TIM.bin"));
        const ProgramResult r = Run(m_dir + "/t.blf");
        ASSERT_EQ(r.exitCode, 0) << r.output;

        // The USRD records of every FBF file, in flash order.
        std::vector<std::pair<fbfdecode::Image, Bytes>> parts;
        for (const auto& e : fs::directory_iterator(m_fbf))
        {
            if (e.path().filename().string().rfind("FBF", 0) != 0)
                continue;
            const Fbf f = ReadFbf(e.path().string());
            for (const fbfdecode::Device& d : f.file.devices)
                for (const fbfdecode::Image& im : d.images)
                    if (IdOf(im.imageId) == "USRD")
                        parts.emplace_back(im, fbfdecode::DataOf(f.body, f.file, im));
        }
        std::sort(parts.begin(), parts.end(),
                  [](const auto& a, const auto& b) { return a.first.flashStartAddress < b.first.flashStartAddress; });
        ASSERT_EQ(parts.size(), 3u);
        // Addresses in the unit the records use (bytes or 512-byte blocks), found from the first part.
        ASSERT_NE(parts[0].first.flashStartAddress, 0u);
        const uint64_t unit = base / parts[0].first.flashStartAddress;
        Bytes rebuilt;
        uint64_t address = base;
        for (const auto& p : parts)
        {
            EXPECT_EQ(uint64_t(p.first.flashStartAddress) * unit, address);
            const size_t n = p.second.size();
            ASSERT_GE(n, 32u);
            const Bytes piece = Expand(Bytes(p.second.begin(), p.second.end()));
            EXPECT_EQ(p.first.eraseSize, piece.size()) << "a part's erase size is the range it expands to";
            rebuilt.insert(rebuilt.end(), piece.begin(), piece.end());
            address += piece.size();
        }
        EXPECT_EQ(rebuilt, Expand(sparse));
    }
}
}  // namespace
