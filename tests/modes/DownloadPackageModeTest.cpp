// tarnwick mode 6 end to end: the package is read back with unzip, its cfg.ini compared with text
// written here and its header files with the images they were made from.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/HsmFlow.h"
#include "support/ScratchFolder.h"
#include "support/ToolTestSupport.h"

namespace fs = std::filesystem;

// Builds small flash projects in scratch folders, runs the tarnwick program on them and checks its
// exit code, its output text and the zip it leaves. BlfText turns a BlfOptions into the project
// text and TimHeader makes the binary header whose image ids decide which FBF header files the
// package must hold. The fixture writes these inputs anew for each test, while the costly FBF
// files are made once per suite by MadeByMode5 and copied in. Two tests instead start the program
// with StartZipping and signal it while its temporary file exists, so they must reap the child
// themselves before looking at the folder.
extern char** environ;

using namespace tool_test;

namespace
{
// Image ids are four letters read from the most significant byte down. Since TimHeader stores
// words least significant byte first, the letters stand reversed in the file.
constexpr uint32_t kTimh = 0x54494D48;
constexpr uint32_t kFbfd = 0x46424644;

// The defaults describe a run that needs no erase and no bad-block line and has the OBM inside the
// TIM, so a test sets just the option it is about.
struct BlfOptions
{
    std::string processor = "QZ3410";  // platform 6
    std::string pageSize;              // Data_Area_Size, none when empty
    int eraseAll = 0;
    int resetBbt = -1;  // no Reset_BBT line when negative
    int obmTimIncluded = 1;
};

// Renders the options as project text. The image paths are bare names, and the callers write the
// image files into the same folder as the BLF.
std::string BlfText(const BlfOptions& o)
{
    std::ostringstream t;
    t << "[BLF_Version]\nBlf_Version_Number = V2.1.0\n\n"
      << "[Flash_Properties]\nFlash_Family = NAND\nFlash_Block_Size = 0x20000\n";
    // An empty page size leaves the line out altogether, which the platform 2 test relies on to
    // get FlashPageSize=NOT AVAILABLE.
    if (!o.pageSize.empty())
        t << "Data_Area_Size = " << o.pageSize << "\n";
    t << "\n[Flash_Options]\nErase_All_Flash = " << o.eraseAll << "\nProductionMode = 1\n";
    // Zero still writes the line, so "Reset_BBT = 0" and no line at all are two different inputs.
    if (o.resetBbt >= 0)
        t << "Reset_BBT = " << o.resetBbt << "\n";
    // The image count must stay equal to the number of rows in the table below.
    t << "\n[TIM_Configuration]\nNumber_of_Images = 3\nNumber_of_Keys = 0\nTrusted = 0\nVersion = 0x00030400\n"
      << "Issue_Date = 0x20261215\nOEM_UniqueID = 0x12345678\nProcessor_Type = " << o.processor << "\n"
      << "Boot_Flash_Signature = 0x4E414E08\n\n[Image_List]\n";
    // The rows form a chain: each row's next is the id of the row after it, and 0xFFFFFFFF ends
    // it. A row that is added or moved needs its neighbour's next changed too.
    const struct
    {
        const char* id;
        const char* name;
        int included;
        const char* path;
        const char* next;
    } images[] = {
        {"0x54494D48", "TIMH", 1, "TIM.bin", "0x57544D49"},
        {"0x57544D49", "WTMI", 1, "wtm.bin", "0x4F424D49"},
        {"0x4F424D49", "OBMI", o.obmTimIncluded, "obm.bin", "0xFFFFFFFF"},
    };
    int n = 1;
    for (const auto& im : images)
    {
        // The last value steps by 0x20000, the flash block size written above, so the three images
        // get 0, 0x20000 and 0x40000 and do not share a block.
        t << tool_test::ImageRecordLines(
            {n, im.id, im.name, im.included, im.next, im.path, static_cast<uint32_t>(0x20000 * (n - 1))});
        ++n;
    }
    return t.str();
}

// A TIM header of the given version with one image record per id.
Bytes TimHeader(uint32_t version, const std::vector<uint32_t>& ids, uint32_t recordSize = 96)
{
    // The fixed header takes 56 bytes and the records follow without a gap. Two ids with 96-byte
    // records give 56 + 192 = 248 bytes, with the second id at offset 152. Fields that are not put
    // below stay zero.
    Bytes b(56 + ids.size() * recordSize, 0);
    // Stores a word least significant byte first, whatever the byte order of the host.
    auto put = [&](size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put(0, version);
    put(4, kTimh);
    // The image count is the word at offset 44; WithNumImages overwrites the same word.
    put(44, static_cast<uint32_t>(ids.size()));
    for (size_t i = 0; i < ids.size(); ++i)
        put(56 + i * recordSize, ids[i]);
    return b;
}

// Changes the count but not the size, so that the header claims records the buffer does not have.
Bytes WithNumImages(Bytes b, uint32_t n)
{
    for (int i = 0; i < 4; ++i)
        b[44 + i] = static_cast<uint8_t>(n >> (8 * i));
    return b;
}

// Cuts the end off while the count word keeps its old value. At 100 bytes, a header for two
// 96-byte records keeps just 44 bytes of the first.
Bytes Truncated(Bytes b, size_t size)
{
    b.resize(size);
    return b;
}

// The newlines are dropped and a final newline adds no empty line, so callers can compare whole
// lines: "Command=1" does not match "Command=16".
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The FBF files mode 6 packs are mode 5's: made once, from a trusted twin of the suite's BLF over the
// same WTM and OBM images and the signed boot TIM modes 1 and 2 make for it (mode 5 makes no FBF set for
// an untrusted BLF). FBF_h.bin is the single set's;
// FBF0_h.bin the first of a set split by Max_FBF_Split_Size.
struct Mode5Sets
{
    std::string single, firstOfSplit;
};

// Returns paths, not contents. They lie in the scratch folder given at the first call, which
// therefore has to outlive every use of the result; later calls do not look at their argument.
const Mode5Sets& MadeByMode5(const test_support::ScratchFolder& scratch)
{
    static Mode5Sets sets;
    // A filled path marks the work as done, which is why the paths are set after both mode 5 runs.
    if (!sets.single.empty())
        return sets;
    const std::string dir = scratch.Path() + "/mode5-sets";
    fs::create_directories(dir);
    // The sizes and seeds must stay those of SetUp, so that these FBF files are made from the same
    // images the package tests use.
    WriteBytes(dir + "/obm.bin", Pattern(3000, 11));
    WriteBytes(dir + "/wtm.bin", Pattern(700, 12));
    const RsaKey key = MakeRsaKey(dir, "tim");
    WriteText(dir + "/key.txt", KeyFileText("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", key));
    // The first pass makes the single set and the second, with the size limit, the split one. The
    // text itself tells the passes apart below.
    for (const char* split : {"", "Max_FBF_Split_Size = 0x3000\n"})
    {
        BlfOptions o;
        o.obmTimIncluded = *split != '\0' ? 0 : 1;  // a TIM-included group is not split
        std::string blf = BlfText(o);
        // The count 11 is the length of "Trusted = 0"; the replacement must cover just that text,
        // or the rest of the section would be damaged.
        blf.replace(blf.find("Trusted = 0"), 11, "Trusted = 1\nSkipTimBuilder = 1");
        // Replacing zero characters inserts the new lines in front of Flash_Block_Size, which
        // keeps them inside the [Flash_Properties] section.
        blf.replace(blf.find("Flash_Block_Size"), 0, std::string("FBF_Sector_Size = 0x800\n") + split);
        const std::string folder = dir + (*split != '\0' ? "/split" : "/single");
        WriteText(dir + "/t.blf", blf);
        // The signed boot TIM has to be there before mode 5 runs, and both passes reuse t.blf, so
        // each pass must finish before the next one writes. EXPECT is used because a fatal gtest
        // assertion cannot stand in a function that returns a value.
        EXPECT_TRUE(MakeSignedBootTim(dir + "/t.blf", dir + "/key.txt", key.pem, "TIM.bin"));
        const ProgramResult r = Tarnwick({"-m", "5", "-r", dir + "/t.blf", "-k", dir + "/key.txt", "-i",
                                          dir + "/FbfTimNoDS.bin", "-f", folder});
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
    sets.single = dir + "/single/FBF_h.bin";
    sets.firstOfSplit = dir + "/split/FBF0_h.bin";
    return sets;
}

// Two folders with different lives: s_sets is shared by the suite and holds the mode 5 results,
// m_scratch belongs to one test and is where inputs are changed, removed or overwritten. Tests may
// thus damage their own files without affecting each other.
class Mode6 : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_sets = std::make_unique<test_support::ScratchFolder>("tarnwick-mode6-sets"); }
    static void TearDownTestSuite() { s_sets.reset(); }

    void SetUp() override
    {
        m_dir = m_scratch.Path();
        m_fbf = m_dir + "/fbf";
        fs::create_directories(m_fbf);
        WriteBytes(m_dir + "/obm.bin", Pattern(3000, 11));
        WriteBytes(m_dir + "/wtm.bin", Pattern(700, 12));
        WriteBytes(m_dir + "/TIM.bin", {});
        WriteBytes(m_dir + "/DKB_signed.bin", Pattern(400, 13));
        // Two records, TIMH for the TIM itself and FBFD for FBF_h.bin, which is why the plain
        // packages below list ImageNum=2.
        WriteBytes(m_dir + "/FBF_TIM_signed.bin", TimHeader(0x30400, {kTimh, kFbfd}));
        // Without an overwrite option copy_file throws if the target exists or the source is
        // missing, so a failed mode 5 run shows up here in each test.
        fs::copy_file(MadeByMode5(*s_sets).single, m_fbf + "/FBF_h.bin");
        m_zip = m_dir + "/package.zip";
    }

    // The path is the same on each call, so a later call replaces the BLF of an earlier one.
    std::string WriteBlf(const BlfOptions& o)
    {
        WriteText(m_dir + "/t.blf", BlfText(o));
        return m_dir + "/t.blf";
    }

    ProgramResult Run(const std::string& blf, const std::string& fbfTim, const std::string& folder,
                      const std::string& zip)
    {
        return Tarnwick({"-m", "6", "-r", blf, "-d", m_dir + "/DKB_signed.bin", "-b", fbfTim, "-f", folder, "-z", zip});
    }
    // The usual run, over the files SetUp wrote. Tests that move the folder or the package use the
    // longer overload.
    ProgramResult Run(const std::string& blf) { return Run(blf, m_dir + "/FBF_TIM_signed.bin", m_fbf, m_zip); }

    // Puts a random FBF file of the given size in -f (large enough that the compression is still running
    // when the test acts), starts mode 6 on it with its output discarded, and waits until the package's
    // temporary appears beside the package. The temporary's path is "" when the run ended first.
    pid_t StartZipping(const std::string& blf, size_t bigBytes, std::string& temporary)
    {
        {
            // Random bytes hardly compress, so the packing has the full amount of data to work
            // through and write.
            std::ifstream random("/dev/urandom", std::ios::binary);
            Bytes big(bigBytes);
            random.read(reinterpret_cast<char*>(big.data()), static_cast<std::streamsize>(big.size()));
            WriteBytes(m_fbf + "/FBF_big.bin", big);
        }
        std::vector<std::string> args{TARNWICK_PATH, "-m", "6", "-r", blf, "-d", m_dir + "/DKB_signed.bin",
                                      "-b", m_dir + "/FBF_TIM_signed.bin", "-f", m_fbf, "-z", m_zip};
        // argv points into the strings of args, so args must not change or go away before
        // posix_spawn has returned.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(&a[0]);
        // posix_spawn finds the end of the argument list by this null pointer.
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        temporary.clear();
        // 6000 polls with pauses of 5 ms give the temporary at least 30 seconds to appear. The
        // loop looks at the folder and not at the child, so a run that ended early is noticed only
        // by the path staying empty.
        for (int i = 0; pid > 0 && i < 6000 && temporary.empty(); ++i)
        {
            // rfind with position 0 can match only at the start of the name, so this tests for the
            // prefix ".zq-".
            for (const auto& entry : fs::directory_iterator(m_dir))
                if (entry.path().filename().string().rfind(".zq-", 0) == 0)
                    temporary = entry.path().string();
            if (temporary.empty())
                ::usleep(5000);
        }
        // The child may still be running; the caller has to signal it and reap it with waitpid.
        return pid;
    }

    // Sorted bytewise because the order inside the zip is not what the tests check. Capitals come
    // before small letters, so the expected lists end with names such as cfg.ini.
    static std::vector<std::string> Members(const std::string& zip)
    {
        std::vector<std::string> names = Lines(RunArgv({"unzip", "-Z1", zip}, true).output);
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string Member(const std::string& zip, const std::string& name)
    {
        return RunArgv({"unzip", "-p", zip, name}, true).output;
    }

    static inline std::unique_ptr<test_support::ScratchFolder> s_sets;
    test_support::ScratchFolder m_scratch{"tarnwick-mode6"};
    std::string m_dir, m_fbf, m_zip;
};

// notes.txt is packed because it lies in the -f folder, yet it is not counted in ImageNum, which
// follows the image records of the FBF TIM. The file starting with a dot is missing from the
// expected members.
TEST_F(Mode6, PackageOfPlatform6)
{
    BlfOptions o;
    o.pageSize = "0x800";
    WriteText(m_fbf + "/.hidden", "not packed");
    WriteText(m_fbf + "/notes.txt", "packed too");
    const ProgramResult r = Run(WriteBlf(o));
    ASSERT_EQ(r.exitCode, 0) << r.output;

    const ProgramResult test = RunArgv({"unzip", "-t", m_zip}, true);
    EXPECT_EQ(test.exitCode, 0) << test.output;
    EXPECT_EQ(Members(m_zip), (std::vector<std::string>{"BinFile.bin", "DKB_signed.bin", "Dkb.bin",
                                                        "FBF_TIM_signed.bin", "FBF_h.bin", "cfg.ini", "notes.txt"}));
    // The whole text is compared, including the mixed "key=value" and "key = value" spellings, so
    // a change in spacing, order or line ends fails here.
    EXPECT_EQ(Member(m_zip, "cfg.ini"), "[DownloadPackageCfg]\n"
                                        "ImageNum=2\n"
                                        "Image_0=FBF_TIM_signed.bin\n"
                                        "Image_1=FBF_h.bin\n"
                                        "DKBTim=DKB_signed.bin\n"
                                        "DKBbin = Dkb.bin\n"
                                        "PlatFormType=6\n"
                                        "FlashFamilyType=0\n"
                                        "FlashPageSize=0x800\n"
                                        "ProductionMode=1\n"
                                        "Command=0\n");
    const std::string dkb = Member(m_zip, "Dkb.bin");
    const Bytes obm = ReadBytes(m_dir + "/obm.bin");
    // Four bytes are put in front of the 3000 bytes of obm.bin, giving 3004. The check is fatal
    // because substr(4) below would throw on a shorter string.
    ASSERT_EQ(dkb.size(), obm.size() + 4);
    EXPECT_EQ(dkb.substr(0, 4), std::string("\x49\x42\x4B\x44"));
    EXPECT_EQ(dkb.substr(4), std::string(obm.begin(), obm.end()));
    EXPECT_EQ(Member(m_zip, "FBF_h.bin"), ReadText(m_fbf + "/FBF_h.bin"));
}

// Differs from the platform 6 package in three ways: two more header members, the WTMFile and
// OBMFile lines, and no page size. Erase option 2 alone gives Command=16.
TEST_F(Mode6, PackageOfPlatform2CarriesTheWtmAndObmHeaders)
{
    BlfOptions o;
    o.processor = "QZ620";
    o.eraseAll = 2;
    const ProgramResult r = Run(WriteBlf(o));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Members(m_zip),
              (std::vector<std::string>{"BinFile.bin", "DKB_signed.bin", "Dkb.bin", "FBF_TIM_signed.bin", "FBF_h.bin",
                                        "OBM_h.bin", "WTM_h.bin", "cfg.ini"}));
    EXPECT_EQ(Member(m_zip, "cfg.ini"), "[DownloadPackageCfg]\n"
                                        "ImageNum=2\n"
                                        "Image_0=FBF_TIM_signed.bin\n"
                                        "Image_1=FBF_h.bin\n"
                                        "DKBTim=DKB_signed.bin\n"
                                        "WTMFile = WTM_h.bin\n"
                                        "OBMFile = OBM_h.bin\n"
                                        "DKBbin = Dkb.bin\n"
                                        "PlatFormType=2\n"
                                        "FlashFamilyType=0\n"
                                        "FlashPageSize=NOT AVAILABLE\n"
                                        "ProductionMode=1\n"
                                        "Command=16\n");
    // The file starts with the image id stored least significant byte first: OBMI, 0x4F424D49,
    // reads as IMBO.
    EXPECT_EQ(Member(m_zip, "OBM_h.bin").substr(0, 4), std::string("IMBO"));
    EXPECT_EQ(Member(m_zip, "WTM_h.bin").substr(0, 4), std::string("IMTW"));
}

// The command is a sum of bits: erase 1 adds 1, erase 2 adds 16 and a bad-block reset adds 4.
// Erase 2 with a reset therefore gives 16 + 4 = 20.
TEST_F(Mode6, CommandWordAndLines)
{
    struct Case
    {
        int erase, reset, included;
        const char* expected;  // a line the cfg.ini must hold
        // "DKBTim=x" is a filler that matches no line, as the real line names DKB_signed.bin. Only
        // the last case puts this check to use.
        const char* absent;    // a line it must not hold
    } cases[] = {
        {0, 1, 1, "Command=4", "DKBTim=x"},
        {1, 0, 1, "Command=1", "DKBTim=x"},
        {2, 1, 1, "Command=20", "DKBTim=x"},
        {0, 0, 0, "Command=0", "DKBbin = Dkb.bin"},  // an OBM outside the TIM makes no Dkb.bin
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        BlfOptions o;
        o.eraseAll = c.erase;
        o.resetBbt = c.reset;
        o.obmTimIncluded = c.included;
        const ProgramResult r = Run(WriteBlf(o));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const std::vector<std::string> lines = Lines(Member(m_zip, "cfg.ini"));
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.expected), lines.end());
        EXPECT_EQ(std::find(lines.begin(), lines.end(), c.absent), lines.end());
    }
}

// The record size goes with the version: 64 bytes for 0x30300, 96 for 0x30400 and 108 for 0x30500
// and 0x30600. The cases with several records find the later ids only if the program steps by the
// right size.
TEST_F(Mode6, FbfTimHeaderCases)
{
    struct Case
    {
        const char* name;
        // The id 0x782F2E2E spells "x/..", which would put a path into a file name built from it.
        // The count 0xFFFFFFFB is 4294967291 unsigned but -5 signed, and the expected message
        // shows that it is taken as unsigned.
        Bytes header;
        bool ok;
        const char* text;  // in the output (failure) or in cfg.ini (success)
    } cases[] = {
        {"no image", TimHeader(0x30400, {}), true, "ImageNum=0\nDKBTim"},
        {"unknown version", TimHeader(0x30450, {kTimh}), false, "has TIM version 0x30450, which no TIM has"},
        {"records past the end", Truncated(TimHeader(0x30400, {kTimh, kFbfd}), 100), false, "too short"},
        {"shorter than a header", Bytes(20, 0), false, "no TIM header"},
        {"id with a path", TimHeader(0x30400, {kTimh, 0x782F2E2E}), false, "is no FBF TIM: its image record 1 is"},
        {"no TIM record first", TimHeader(0x30400, {kFbfd}), false, "its first image record is FBFD"},
        {"header file missing", TimHeader(0x30400, {kTimh, 0x46424630}), false, "FBF0_h.bin is not exist!!!"},
        {"other id", TimHeader(0x30500, {kTimh, 0x46424630, kFbfd}, 108), true, "Image_1=FBF0_h.bin\n"},
        {"negative count", WithNumImages(TimHeader(0x30400, {kTimh}), 0xFFFFFFFB), false,
         "is too short for its 4294967291 image records"},
        {"64-byte records of version 0x30300", TimHeader(0x30300, {kTimh, 0x46424630, kFbfd}, 64), true,
         "Image_0=FBF_TIM_signed.bin\nImage_1=FBF0_h.bin\nImage_2=FBF_h.bin\n"},
        {"108-byte records of version 0x30600", TimHeader(0x30600, {kTimh, 0x46424630, kFbfd}, 108), true,
         "Image_1=FBF0_h.bin\nImage_2=FBF_h.bin\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The order of the cases matters: FBF0_h.bin stays in the folder once copied, so the case
        // that expects it to be missing has to come before the first case that copies it.
        if (c.ok && std::string(c.name) != "no image")
            fs::copy_file(MadeByMode5(*s_sets).firstOfSplit, m_fbf + "/FBF0_h.bin",
                          fs::copy_options::overwrite_existing);
        WriteBytes(m_dir + "/FBF_TIM_signed.bin", c.header);
        // Written anew for each case, since a successful case before it has put a real zip at this
        // path.
        WriteText(m_zip, "an old package");
        const ProgramResult r = Run(WriteBlf(BlfOptions()));
        EXPECT_EQ(r.exitCode, c.ok ? 0 : 1) << r.output;
        if (c.ok)
        {
            EXPECT_NE(Member(m_zip, "cfg.ini").find(c.text), std::string::npos) << Member(m_zip, "cfg.ini");
        }
        else
        {
            EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
            EXPECT_EQ(ReadText(m_zip), "an old package");  // refused before the package is touched
        }
    }
}

// If a shell ever saw these paths, the semicolon would end the command and "touch pwned" would
// run.
TEST_F(Mode6, PathsWithBlanksAndSemicolonsAreJustText)
{
    const std::string folder = m_dir + "/fbf; touch pwned $(id)";
    fs::create_directories(folder);
    fs::copy_file(m_fbf + "/FBF_h.bin", folder + "/FBF_h.bin");
    const std::string zip = m_dir + "/out put;rm -rf x.zip";
    const ProgramResult r = Run(WriteBlf(BlfOptions()), m_dir + "/FBF_TIM_signed.bin", folder, zip);
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(RunArgv({"unzip", "-t", zip}, true).exitCode, 0);
    EXPECT_FALSE(fs::exists(m_dir + "/pwned"));
    // A relative touch would land in the working directory rather than beside the package, so both
    // places are checked.
    EXPECT_FALSE(fs::exists("pwned"));
}

// Members are stored by bare file name, so sub/FBF_h.bin and FBF_h.bin want the same place in the
// zip.
TEST_F(Mode6, TwoMembersOfOneNameAreRefused)
{
    fs::create_directories(m_fbf + "/sub");
    WriteBytes(m_fbf + "/sub/FBF_h.bin", Pattern(9, 2));
    WriteText(m_zip, "an old package");
    const ProgramResult r = Run(WriteBlf(BlfOptions()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("would both be stored as FBF_h.bin"), std::string::npos) << r.output;
    EXPECT_EQ(ReadText(m_zip), "an old package");  // kept until a complete package replaces it

    // The first clash has to go, or its message could hide the second one, between a user's
    // cfg.ini and the one the program makes.
    fs::remove_all(m_fbf + "/sub");
    WriteText(m_fbf + "/cfg.ini", "[x]\n");
    const ProgramResult again = Run(WriteBlf(BlfOptions()));
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.output.find("would both be stored as cfg.ini"), std::string::npos) << again.output;
}

TEST_F(Mode6, AnOldPackageIsReplaced)
{
    WriteText(m_zip, "an old package");
    const ProgramResult r = Run(WriteBlf(BlfOptions()));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(RunArgv({"unzip", "-t", m_zip}, true).exitCode, 0);
    // The finished package must also leave no temporary behind in its folder.
    for (const auto& entry : fs::directory_iterator(m_dir))
        EXPECT_NE(entry.path().filename().string().rfind(".zq-", 0), 0u) << entry.path();
}

TEST_F(Mode6, MissingInputsAreNamed)
{
    const std::string blf = WriteBlf(BlfOptions());
    const ProgramResult noFbf = Run(blf, m_dir + "/FBF_TIM_signed.bin", m_dir + "/nofolder", m_zip);
    EXPECT_EQ(noFbf.exitCode, 1);
    EXPECT_NE(noFbf.output.find("file " + m_dir + "/nofolder is not exist!!!"), std::string::npos) << noFbf.output;

    // The FBF TIM still has its FBFD record, so the file it calls for is now missing.
    fs::remove(m_fbf + "/FBF_h.bin");
    const ProgramResult noHeader = Run(blf);
    EXPECT_EQ(noHeader.exitCode, 1);
    EXPECT_NE(noHeader.output.find("file " + m_fbf + "/FBF_h.bin is not exist!!!"), std::string::npos)
        << noHeader.output;
    // Neither of the two failed runs may have left a package.
    EXPECT_FALSE(fs::exists(m_zip));

    // FBF_h.bin is still missing here, yet the message has to be about the package path that names
    // an input.
    const ProgramResult selfPackage = Run(blf, m_dir + "/FBF_TIM_signed.bin", m_fbf, m_dir + "/DKB_signed.bin");
    EXPECT_EQ(selfPackage.exitCode, 1);
    EXPECT_NE(selfPackage.output.find("would overwrite an input"), std::string::npos) << selfPackage.output;
}
TEST_F(Mode6, APackageNamingAnInputIsRefusedAndTheInputKept)
{
    WriteText(m_fbf + "/notes.txt", "packed too");
    const std::string blf = WriteBlf(BlfOptions());
    // The four paths are inputs in different ways: a header the FBF TIM names, a file that is
    // merely in the folder, an image named only in the BLF, and the BLF itself. Each must survive
    // its run, as the next one needs it.
    for (const std::string& zip : {m_fbf + "/FBF_h.bin", m_fbf + "/notes.txt", m_dir + "/obm.bin", blf})
    {
        SCOPED_TRACE(zip);
        const Bytes before = ReadBytes(zip);
        const ProgramResult r = Run(blf, m_dir + "/FBF_TIM_signed.bin", m_fbf, zip);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find("The download package " + zip + " would overwrite an input of this run."),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(ReadBytes(zip), before);
    }
}

TEST_F(Mode6, ConfigFileIsAnnouncedBeforeTheBlfIsProcessedAndRerunsAreByteIdentical)
{
    const std::string blf = WriteBlf(BlfOptions());
    const ProgramResult first = Run(blf);
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const size_t nAnnounced = first.output.find("Write config file: ");
    ASSERT_NE(nAnnounced, std::string::npos) << first.output;
    EXPECT_LT(nAnnounced, first.output.find("ProcessBLF.....")) << first.output;
    // Searching on from one character past the first hit shows that the line is printed once.
    EXPECT_EQ(first.output.find("Write config file: ", nAnnounced + 1), std::string::npos);
    const Bytes package = ReadBytes(m_zip);
    // testzip returns None when all checksums hold. The set folds equal entries together, so one
    // printed pair means that all members carry the date 1980-01-01, the earliest a zip can store,
    // and no extra field.
    const ProgramResult python = RunArgv({"python3", "-c",
                                          "import sys,zipfile\nz=zipfile.ZipFile(sys.argv[1])\n"
                                          "assert z.testzip() is None\n"
                                          "print(sorted(set((i.date_time,len(i.extra)) for i in z.infolist())))",
                                          m_zip},
                                         true);
    EXPECT_EQ(python.output, "[((1980, 1, 1, 0, 0, 0), 0)]\n");
    ::sleep(1);
    const ProgramResult second = Run(blf);
    ASSERT_EQ(second.exitCode, 0) << second.output;
    // Equal bytes need the same members in the same order with the same stamps, though the second
    // run starts at least a second later and over an existing package.
    EXPECT_EQ(ReadBytes(m_zip), package);
}

// A run killed outright (no handler runs) leaves the package's temporary; the next run of the same
// package removes it once nobody holds it, and writes the package whole.
TEST_F(Mode6, TheNextRunRemovesTheTemporaryOfAKilledRun)
{
    const std::string blf = WriteBlf(BlfOptions());
    std::string temporary;
    const pid_t pid = StartZipping(blf, 48u << 20, temporary);
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGKILL);
    int status = 0;
    // Reaping comes before the checks, so a failed check leaves no child behind, and afterwards
    // the killed run no longer has the temporary open.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(temporary.empty()) << "the run ended before it wrote the package";
    ASSERT_TRUE(fs::exists(temporary));
    // The package's own name appears only once the package is complete.
    EXPECT_FALSE(fs::exists(m_zip));
    // A temporary that has not changed for a while: the grace for one just made has passed.
    const struct timespec times[2] = {{time(nullptr) - 60, 0}, {time(nullptr) - 60, 0}};
    // Sets both the access and the modification time 60 seconds back, which saves the test from
    // waiting.
    ASSERT_EQ(utimensat(AT_FDCWD, temporary.c_str(), times, 0), 0);

    // The rerun needs no slow compression, so the 48 MiB file is taken away.
    fs::remove(m_fbf + "/FBF_big.bin");
    const ProgramResult again = Run(blf);
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_FALSE(fs::exists(temporary));
    EXPECT_EQ(RunArgv({"unzip", "-tq", m_zip}, true).exitCode, 0);
    for (const auto& entry : fs::directory_iterator(m_dir))
        EXPECT_NE(entry.path().filename().string().rfind(".zq-", 0), 0u) << entry.path();
}

TEST_F(Mode6, SigtermWhileZippingKeepsTheOlderPackageAndLeavesNoTemporary)
{
    WriteText(m_zip, "an old package");
    const std::string blf = WriteBlf(BlfOptions());
    // Wait for the package's temporary beside it, then end the run.
    std::string temporary;
    const pid_t pid = StartZipping(blf, 96u << 20, temporary);
    ASSERT_GT(pid, 0);
    // Noted before the signal but asserted after waitpid, so that the child is reaped even when
    // the temporary was not seen.
    const bool bSeen = !temporary.empty();
    ::kill(pid, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(bSeen) << "the run ended before it wrote the package";
    // The parent must see a death by SIGTERM and not a normal exit, even though the run still
    // removes its temporary.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(ReadText(m_zip), "an old package");
    // Wider than the ".zq-" check elsewhere: no name starting with a dot may remain beside the
    // package.
    for (const auto& entry : fs::directory_iterator(m_dir))
        EXPECT_NE(entry.path().filename().string().rfind(".", 0), 0u) << entry.path();
}
}  // namespace
