// The exported RND entries: what the library exports, the C header, RNDBuilder's names, checks and
// Webdata prefix, InitRndParser's list and failures, and the catch-everything wrapper.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "AbsolutePath.h"
#include "EntryWrapper.h"
#include "ZUV_QEX_API.h"
#include "rnd/RndTestSupport.h"
#include "support/SmallTmpfs.h"

namespace
{
using namespace rndtest;

// Builds RND files from inputs made below a scratch folder, unpacks crafted or built ones, and
// compares the return value, the printed text and what lies on disk afterwards. Groups turns C++
// lists into the C structure that RNDBuilder takes, RndEntriesTest runs the builder on a fixed
// output path, and Decode reads the result back without going through InitRndParser. The builder's
// careless inputs are rows of a table run by one parameterised body. Stdout is captured around the
// calls because the messages are part of what is checked. Calls that may hang, or that need their
// own environment, run in a forked child whose exit code and log file carry the result back.
constexpr uint32_t kPlain = 0x00000007;
constexpr uint32_t kImei = 0xCAFE0010;
constexpr uint32_t kWeb = 0xCAFE1000;

// Caller-side groups: path buffers of ZUVQEX_PATH_BUFFER bytes, as the interface asks.
class Groups
{
public:
    // RndFileGroups ends in an array of groups, so one zeroed block holds the header and
    // groups.size() elements; with no groups it is just the header with GroupCount 0. The paths
    // live outside that block, in buffers and pointer arrays that this object owns, so it must
    // outlive the call that uses Get().
    explicit Groups(const std::vector<std::pair<uint32_t, std::vector<std::string>>>& groups)
        : m_pGroups(static_cast<RndFileGroups*>(
              std::calloc(1, sizeof(RndFileGroups) + groups.size() * sizeof(RndFileGroup))))
    {
        m_pGroups->GroupCount = static_cast<int32_t>(groups.size());
        // The outer vector gets its full size before the loop, so the inner vectors stay where
        // they are while their data() pointers are handed to the C structure.
        m_vPointers.resize(groups.size());
        for (size_t g = 0; g < groups.size(); ++g)
        {
            for (const std::string& p : groups[g].second)
            {
                // Each path gets its own heap buffer, so growth of m_vBuffers moves the owning
                // pointers and not the characters that m_vPointers refers to. The trailing ()
                // zeroes the buffer, and strncpy fills at most ZUVQEX_PATH_BUFFER - 1 bytes, so a
                // terminator remains even for a path that is cut.
                m_vBuffers.emplace_back(new char[ZUVQEX_PATH_BUFFER]());
                std::strncpy(m_vBuffers.back().get(), p.c_str(), ZUVQEX_PATH_BUFFER - 1);
                m_vPointers[g].push_back(m_vBuffers.back().get());
            }
            m_pGroups->Groups[g].EntryType = groups[g].first;
            m_pGroups->Groups[g].PathCount = static_cast<uint32_t>(groups[g].second.size());
            // Taken after the inner loop, since a push_back into m_vPointers[g] could move the
            // array that Paths points to. A group without paths has PathCount 0 beside whatever
            // data() gives for an empty vector.
            m_pGroups->Groups[g].Paths = m_vPointers[g].data();
        }
    }
    ~Groups() { std::free(m_pGroups); }
    RndFileGroups* Get() { return m_pGroups; }
    // Reads the caller's buffer as it is now, not the string given to the constructor, so after a
    // call it shows what RNDBuilder wrote back.
    std::string PathText(size_t g, size_t i) const { return m_vPointers[g][i]; }

private:
    RndFileGroups* m_pGroups;
    // The unique_ptr elements also make a copy of Groups fail to compile, which keeps two objects
    // from freeing the same calloc block.
    std::vector<std::unique_ptr<char[]>> m_vBuffers;
    std::vector<std::vector<char*>> m_vPointers;
};

class RndEntriesTest : public ScratchFolder
{
protected:
    // Writes to out.rnd in the scratch folder every time, so a test that builds twice either
    // replaces its first file or removes it in between. The captured text is dropped unless
    // pOutput is given.
    bool Build(Groups& groups, std::string* pOutput = nullptr)
    {
        testing::internal::CaptureStdout();
        const bool ok = RNDBuilder(groups.Get(), Path("out.rnd").c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        if (pOutput != nullptr)
            *pOutput = out;
        return ok;
    }
    // Names come in the order the entries have in out.rnd, so comparing the whole vector checks
    // the packing order as well as the names.
    std::vector<std::string> EntryNames()
    {
        std::vector<std::string> names;
        for (const Entry& e : Decode(ReadBytes(Path("out.rnd"))).entries)
            names.push_back(e.name);
        return names;
    }
};

// IMEI entries are numbered across groups: the plain group between the two IMEI groups keeps its
// place and its file name, and the second IMEI file still becomes IMEI2.bin.
TEST_F(RndEntriesTest, ImeiFilesAreNamedImeiThenImei2)
{
    Groups groups({{kImei, {Write("a/first", Bytes(256, 1))}},
                   {kPlain, {Write("b/plain.cfg", Bytes{1, 2})}},
                   {kImei, {Write("c/second", Bytes(8, 2))}}});
    ASSERT_TRUE(Build(groups));
    EXPECT_EQ(EntryNames(), (std::vector<std::string>{"IMEI.bin", "plain.cfg", "IMEI2.bin"}));
    const Image img = Decode(ReadBytes(Path("out.rnd")));
    // The 256-byte IMEI file is stored as 257 bytes, the count that
    // InitRndParserFillsTheCallersList reads back, and 260 is the next multiple of four.
    EXPECT_EQ(img.entries[0].padded, 260u);
    // Without Webdata the file is filled up to 0x20000 bytes, however small its entries are.
    EXPECT_EQ(ReadBytes(Path("out.rnd")).size(), 0x20000u);
    // The checksum in the file is compared with one computed separately by PythonRuleChecksum,
    // given the end of the 4-byte marker as its limit, so the fill behind the marker lies past
    // that limit.
    EXPECT_EQ(img.checksum, PythonRuleChecksum(Path("out.rnd"), img.markerOffset + 4));

    // A third IMEI file would be a second "IMEI2.bin", which the parser would write over the first.
    fs::remove(Path("out.rnd"));
    // c/second is now the first file of the second group and d/third the second, yet the message
    // names these two: a/first holds IMEI.bin, and both later files ask for IMEI2.bin.
    Groups three({{kImei, {Path("a/first")}}, {kImei, {Path("c/second"), Write("d/third", Bytes(4, 3))}}});
    std::string out;
    EXPECT_FALSE(Build(three, &out));
    EXPECT_NE(out.find("The files " + Path("c/second") + " and " + Path("d/third") +
                       " would both be stored as the RND entry IMEI2.bin.\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(Path("out.rnd")));
}

TEST_F(RndEntriesTest, NoGroupsGiveAnEmptyFinishedFile)
{
    Groups groups({});
    ASSERT_TRUE(Build(groups));
    const Bytes b = ReadBytes(Path("out.rnd"));
    ASSERT_EQ(b.size(), 0x20000u);
    const Image img = Decode(b);
    EXPECT_TRUE(img.entries.empty());
    // With no entries the marker follows the 20 bytes at the start of the file directly; the
    // remainder up to 0x20000 is fill.
    EXPECT_EQ(img.markerOffset, 20u);
}

TEST_F(RndEntriesTest, WebdataFolderEntriesKeepTheFolderName)
{
    Write("data/web/index.html", Bytes{'h'});
    Write("data/web/img/logo.png", Bytes{'p', 'n', 'g'});
    // A folder given as Webdata keeps its own last name as a prefix, so data/web/img/logo.png is
    // stored as web\img\logo.png. Stored names use backslashes although the input paths use
    // slashes.
    Groups web({{kWeb, {Path("data/web")}}});
    ASSERT_TRUE(Build(web));
    EXPECT_EQ(EntryNames(), (std::vector<std::string>{"web\\img\\logo.png", "web\\index.html"}));
    const Image img = Decode(ReadBytes(Path("out.rnd")));
    // A Webdata RND ends right after the 4-byte marker. The builder rows below rely on the same
    // rule: bytes behind that marker mean the file is not a whole RND.
    EXPECT_EQ(ReadBytes(Path("out.rnd")).size(), img.markerOffset + 4);  // no fill

    // The same folder under a plain type loses the web prefix, which ties the prefix to the entry
    // type and not to the input being a folder. This build also replaces the RND file left by the
    // first one.
    Groups plain({{kPlain, {Path("data/web")}}});
    ASSERT_TRUE(Build(plain));
    EXPECT_EQ(EntryNames(), (std::vector<std::string>{"img\\logo.png", "index.html"}));
}

TEST_F(RndEntriesTest, ImeiTotalIsCheckedBeforeAnyEntry)
{
    // With Webdata present no fill limit applies, so a total of exactly 0x20000 bytes is built.
    Groups fits({{kImei, {Write("imei", Bytes(256, 1))}}, {kWeb, {Write("web.bin", Bytes(0x20000 - 256, 2))}}});
    // 256 + (0x20000 - 256) is 0x20000, and the limit itself is allowed. The sum counts the input
    // files' sizes, not headers or padding, or this case would already be over.
    ASSERT_TRUE(Build(fits));

    fs::remove(Path("out.rnd"));
    std::string out;
    // One byte more in web.bin gives 256 + (0x20000 - 255) = 0x20001, the number the message
    // prints.
    Groups over({{kImei, {Write("imei", Bytes(256, 1))}}, {kWeb, {Write("web.bin", Bytes(0x20000 - 255, 2))}}});
    EXPECT_FALSE(Build(over, &out));
    EXPECT_NE(out.find("\nZUVQEX exception:\nImages length amount:0x20001 bytes exceeds 0x20000 bytes limit!\n\n"),
              std::string::npos)
        << out;
    // A printed AddEntry would mean that packing had begun before the total was checked.
    EXPECT_EQ(out.find("AddEntry"), std::string::npos) << out;
    EXPECT_EQ(ListTree(root).count("out.rnd"), 0u);
    // rfind with position 0 matches only at the start of the string, so this is a prefix test: no
    // name in the tree may begin with .zq-, which would be a working file left beside out.rnd.
    for (const std::string& n : ListTree(root))
        EXPECT_NE(n.rfind(".zq-", 0), 0u) << n;
}

TEST_F(RndEntriesTest, ImeiTotalDoesNotWrapAt4GiB)
{
    // A sparse 4 GiB file: a 32-bit total would wrap to 0x110 and pass the check.
    const std::string huge = Path("huge.bin");
    WriteBytes(huge, Bytes{});
    // Growing the empty file leaves a hole, so the test needs no 4 GiB of disk space.
    fs::resize_file(huge, 0x100000000ull + 0x10);
    Groups groups({{kImei, {Write("imei", Bytes(256, 1)), huge}}});
    std::string out;
    EXPECT_FALSE(Build(groups, &out));
    // 0x100000000 + 0x10 for the huge file and 0x100 for the IMEI file make 0x100000110, so the
    // printed total must be held in more than 32 bits.
    EXPECT_NE(out.find("Images length amount:0x100000110 bytes exceeds 0x20000 bytes limit!"), std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(Path("out.rnd")));
}

TEST_F(RndEntriesTest, FailuresLeaveTheRndFileAsItWas)
{
    // One known byte stands for an earlier output. A build that truncated the file first, or
    // removed it on failure, would lose this byte.
    WriteBytes(Path("out.rnd"), Bytes{5});
    struct Case
    {
        const char* name;
        uint32_t type;
        std::string path;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"missing path", kPlain, Path("absent"), "File /"},
        {"MEP size", 0xCAFE0015, Write("mep", Bytes(100, 1)), "Invalid input MEP file size"},
        {"long entry name", kPlain, Write(std::string(120, 'n'), Bytes{1}), "too long for an RND entry"},
        {"unreadable folder", kPlain, Path("no-folder/"), "don't exist"},
    };
    for (const Case& c : cases)
    {
        // The bad path sits in the second group behind a good one, so the failure comes with an
        // acceptable file already in the input, and the old out.rnd must still be intact.
        Groups groups({{kPlain, {Write("ok", Bytes{1})}}, {c.type, {c.path}}});
        std::string out;
        EXPECT_FALSE(Build(groups, &out)) << c.name;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.name << ": " << out;
        EXPECT_EQ(ReadBytes(Path("out.rnd")), Bytes{5}) << c.name;
    }
    EXPECT_FALSE(RNDBuilder(nullptr, Path("out.rnd").c_str()));
    testing::internal::CaptureStdout();
    Groups none({});
    // An empty output name is reported through the engine's exception text, while the null group
    // list above is checked for its return value alone.
    EXPECT_FALSE(RNDBuilder(none.Get(), ""));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("\nZUVQEX exception:\nInput RNDFilename is empty\n\n"),
              std::string::npos);
}

// A file of an input folder whose entry cannot be written into the RND file (its disk is full) is named
// with the cause, as a file given by itself is; nothing is left at the RND file's path.
TEST_F(RndEntriesTest, AFolderFileWhoseEntryCannotBeWrittenIsNamed)
{
    // The RND file goes to a 64 KiB file system while the inputs stay in the scratch folder.
    // 100000 bytes cannot fit into 65536, so writing the entry of big.bin fails for lack of space,
    // while small.bin alone would fit.
    test_support::SmallTmpfs disk("size=64k");
    if (!disk.Mounted())
        GTEST_SKIP() << disk.SkipReason();
    Write("in/small.bin", Bytes(100, 1));
    const std::string big = Write("in/big.bin", Bytes(100000, 2));
    const std::string rnd = disk.Path() + "/out.rnd";
    // The first round reaches big.bin through its folder and the second gives it directly. Both
    // must print the same message, with the file's own path and not the folder's.
    for (const std::string& input : {Path("in"), big})
    {
        SCOPED_TRACE(input);
        Groups groups({{kPlain, {input}}});
        testing::internal::CaptureStdout();
        EXPECT_FALSE(RNDBuilder(groups.Get(), rnd.c_str()));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("File " + big + " failed for:\nWriting its entry into the RND file failed: " + rnd +
                           ": No space left on device\n"),
                  std::string::npos)
            << out;
        // The file system holds nothing but this output, so an empty folder proves that neither a
        // partial RND file nor a working file stayed behind.
        EXPECT_TRUE(fs::is_empty(disk.Path())) << "the failed RND file left a file";
    }
}

TEST_F(RndEntriesTest, PathsAreWrittenBackAbsolute)
{
    // The second path does not exist, so the build fails, yet both buffers must come back
    // absolute. This is why the caller's buffers need room for ZUVQEX_PATH_BUFFER bytes and not
    // just for the text put in.
    Groups groups({{kPlain, {Write("x.bin", Bytes{1}), "relative-but-absent.bin"}}});
    std::string out;
    EXPECT_FALSE(Build(groups, &out));
    EXPECT_EQ(groups.PathText(0, 0), Path("x.bin"));
    const std::string absolute = groups.PathText(0, 1);
    EXPECT_EQ(absolute.front(), '/');
    EXPECT_NE(absolute.find("relative-but-absent.bin"), std::string::npos);
    EXPECT_NE(out.find("File " + absolute + " don't exist.\n"), std::string::npos) << out;
}

TEST_F(RndEntriesTest, InitRndParserFillsTheCallersList)
{
    Groups groups({{kImei, {Write("imei", Bytes(256, 1))}}, {kPlain, {Write("cfg/a.txt", Bytes{'a'})}}});
    ASSERT_TRUE(Build(groups));
    RndEntryList list = {nullptr, 0};
    testing::internal::CaptureStdout();
    ASSERT_TRUE(InitRndParser(Path("out.rnd").c_str(), Path("unpacked").c_str(), &list));
    // The same list is passed twice on purpose: the second call appends to it. Two entries from
    // each call give Count 4, and index 3 is the last entry of the second call. The list has to
    // start as {nullptr, 0}.
    ASSERT_TRUE(InitRndParser(Path("out.rnd").c_str(), Path("unpacked").c_str(), &list));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(list.Count, 4u);
    EXPECT_STREQ(list.Entries[0].Name, "IMEI.bin");
    EXPECT_EQ(list.Entries[0].EntryType, kImei);
    // The IMEI entry unpacks to one byte more than its 256-byte input, so BytesWritten is the
    // stored length and not the size of the file that was packed.
    EXPECT_EQ(list.Entries[0].BytesWritten, 257u);
    EXPECT_STREQ(list.Entries[3].Name, "a.txt");
    EXPECT_EQ(ReadBytes(Path("unpacked/a.txt")), Bytes{'a'});
    // The entry array belongs to the caller after the call and is released with free.
    std::free(list.Entries);
}

TEST_F(RndEntriesTest, InitRndParserFailures)
{
    RndEntryList list = {nullptr, 0};
    EXPECT_FALSE(InitRndParser(nullptr, Path("o").c_str(), &list));

    std::string out;
    // The crafted file is 0x20001 bytes long, one over the limit. It must be refused by its size
    // before the output folder is made, which the check on "made" confirms.
    WriteBytes(Path("big.rnd"), Craft({PlainEntry(kPlain, "a", {1})}, true, 0x20001));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(InitRndParser(Path("big.rnd").c_str(), Path("made").c_str(), &list));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Images length amount:0x20001 bytes exceeds 0x20000 bytes limit!\nInitRndParser failed.\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(Path("made")));

    // Joined to the output folder "made", this name would lead to "escape" in the scratch folder,
    // so that is the place looked at afterwards. The refused call must also leave the list at null
    // and 0.
    WriteBytes(Path("bad.rnd"), Craft({PlainEntry(kPlain, "../escape", {1})}));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(InitRndParser(Path("bad.rnd").c_str(), Path("made").c_str(), &list));
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("InitRndParser failed.\n"), std::string::npos) << out;
    EXPECT_EQ(list.Count, 0u);
    EXPECT_EQ(list.Entries, nullptr);
    EXPECT_FALSE(fs::exists(Path("escape")));
}

// An entry file the run's plan refuses (here one in the engine's own temporary root, which the run
// makes for itself) stops the call before anything is written, though the writer could write there.
TEST_F(RndEntriesTest, InitRndParserWritesNothingWhenThePlanRefusesAnEntry)
{
    char szRoot[4096];
    ASSERT_TRUE(GetTempRootFolder(szRoot, sizeof szRoot));
    const std::string folder = szRoot;
    // Two entries, so that a parser which wrote the first before judging the second would be
    // noticed; neither may appear in the engine's root.
    WriteBytes(Path("in.rnd"), Craft({PlainEntry(kPlain, "a", {1}), PlainEntry(kPlain, "b", {2})}));
    RndEntryList list = {nullptr, 0};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(InitRndParser(Path("in.rnd").c_str(), folder.c_str(), &list));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("which this run makes for itself.\nnothing is written.\nInitRndParser failed.\n"),
              std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(folder + "/a"));
    EXPECT_FALSE(fs::exists(folder + "/b"));
    EXPECT_EQ(list.Count, 0u);
}

// Builder inputs a careless caller gives: each row makes its files below the scratch folder ("@" in
// its paths and messages) and builds once or twice; the RND file is read back with the test reader.
typedef std::vector<std::pair<uint32_t, std::vector<std::string>>> GroupList;

// One builder case as data. The name becomes part of the gtest test name, so it must be unique and
// made of letters, digits or underscores. For a refused row the entries stay empty and are not
// looked at.
struct BuilderRow
{
    const char* name;
    std::function<void(const fs::path&)> make;  // the files
    GroupList groups;
    std::string rndPath;
    // With 2 the second run meets the RND file that the first one wrote; the built value is
    // expected of both.
    int runs;
    bool built;
    // Pieces of text that must occur somewhere in the output of all runs taken together.
    std::vector<std::string> printed;
    std::vector<std::string> entries;  // when built
};

// gtest finds this overload by argument lookup and prints a failing row by its name; without it
// the row would be dumped as raw bytes.
void PrintTo(const BuilderRow& c, std::ostream* os) { *os << c.name; }

// Replaces each "@" with the scratch folder's path. The search restarts at the front after a
// replacement, so the path put in must hold no "@" itself, or the loop would not end.
std::string AtRoot(std::string text, const fs::path& root)
{
    for (size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, root.string());
    return text;
}

void Put(const fs::path& path, const Bytes& bytes)
{
    fs::create_directories(path.parent_path());
    WriteBytes(path.string(), bytes);
}

// A folder of the user's files, packed whole, reached through other names too.
void MakeUsersFolder(const fs::path& r)
{
    Put(r / "p/f0.bin", Pattern(1000, 1));
    Put(r / "p/sub/f1.bin", Pattern(10, 2));
    // The folder q is there for the row that writes to @/q/../p/f0.bin: the system resolves ".."
    // through q, so without it that path would lead nowhere. The link alias gives p a second name
    // that shares no text with the first.
    fs::create_directories(r / "q");
    fs::create_directory_symlink(r / "p", r / "alias");
}

class RndBuilderRows : public RndEntriesTest, public ::testing::WithParamInterface<BuilderRow>
{
};

// Runs one row: make the files, put the scratch path into the texts, build, then compare. A
// refused row must leave the output path as it was, existing or not; a built row is decoded and
// its names are compared in order.
TEST_P(RndBuilderRows, AreBuiltOrRefusedAsARowSays)
{
    const BuilderRow& c = GetParam();
    c.make(root);
    GroupList groups = c.groups;
    for (auto& g : groups)
        for (std::string& p : g.second)
            p = AtRoot(p, root);
    const std::string rnd = AtRoot(c.rndPath, root);
    const bool bExisted = fs::exists(rnd);
    // Taken after make() and before the first build, because in many rows the output path is a
    // file the user already has, and its bytes must survive the refusal.
    const Bytes before = bExisted ? ReadBytes(rnd) : Bytes{};

    std::string out;
    for (int run = 0; run < c.runs; ++run)
    {
        // Made anew for each run, since RNDBuilder writes absolute paths back into the buffers it
        // is given.
        Groups callerGroups(groups);
        testing::internal::CaptureStdout();
        EXPECT_EQ(RNDBuilder(callerGroups.Get(), rnd.c_str()), c.built) << "run " << run;
        out += testing::internal::GetCapturedStdout();
    }
    for (const std::string& text : c.printed)
        EXPECT_NE(out.find(AtRoot(text, root)), std::string::npos) << text << "\n" << out;
    // Looks at the last part of each path in the whole tree, because some rows write into a packed
    // folder and a working file could be left there and not at the top.
    for (const std::string& n : ListTree(root))
        EXPECT_EQ(fs::path(n).filename().string().rfind(".zq-", 0), std::string::npos) << n;
    if (!c.built)
    {
        EXPECT_EQ(fs::exists(rnd), bExisted);
        if (bExisted)
        {
            EXPECT_EQ(ReadBytes(rnd), before);
        }
        return;
    }
    const Image img = Decode(ReadBytes(rnd));
    ASSERT_TRUE(img.ok) << img.error;
    std::vector<std::string> names;
    for (const Entry& e : img.entries)
        names.push_back(e.name);
    EXPECT_EQ(names, c.entries);
}

INSTANTIATE_TEST_SUITE_P(
    Careless, RndBuilderRows,
    ::testing::Values(
        BuilderRow{"DuplicateNamesFromTwoFolders",
                   [](const fs::path& r)
                   {
                       // A file given by itself is stored under its bare name, so two files from
                       // different folders collide as same.bin.
                       Put(r / "p/same.bin", {1});
                       Put(r / "q/same.bin", {2});
                   },
                   {{kPlain, {"@/p/same.bin", "@/q/same.bin"}}},
                   "@/out.rnd",
                   1,
                   false,
                   {"The files @/p/same.bin and @/q/same.bin would both be stored as the RND entry same.bin.\n"},
                   {}},
        BuilderRow{"DuplicateNamesFromTwoPackedFolders",
                   [](const fs::path& r)
                   {
                       // Names from a packed folder are relative to that folder, so p/cfg/x and
                       // q/cfg/x both become cfg\x. They arrive in separate groups, so the clash
                       // must be looked for across groups.
                       Put(r / "p/cfg/x", {1});
                       Put(r / "q/cfg/x", {2});
                   },
                   {{kPlain, {"@/p"}}, {kPlain, {"@/q"}}},
                   "@/out.rnd",
                   1,
                   false,
                   {"The files @/p/cfg/x and @/q/cfg/x would both be stored as the RND entry cfg\\x.\n"},
                   {}},
        BuilderRow{"OutputInsideAPackedFolder",
                   [](const fs::path& r)
                   {
                       // The output lies in the folder being packed. In the second run the first
                       // run's out.rnd is among the folder's files; it must be left out, so the
                       // entries stay a.bin and sub\b.bin, and it may be replaced because it is a
                       // whole RND file.
                       Put(r / "p/a.bin", {1});
                       Put(r / "p/sub/b.bin", {2});
                   },
                   {{kPlain, {"@/p"}}},
                   "@/p/out.rnd",
                   2,
                   true,
                   {"@/p/out.rnd is the RND file being written: it is not packed.\n"},
                   {"a.bin", "sub\\b.bin"}},
        BuilderRow{"UsersFileOfAPackedFolderAsOutput",
                   MakeUsersFolder,
                   {{kPlain, {"@/p"}}},
                   "@/p/f0.bin",
                   1,
                   false,
                   {"which this run reads whole, and is not an RND file: it is not replaced."},
                   {}},
        BuilderRow{"UsersFileOfAPackedFolderAsOutputThroughDot",
                   MakeUsersFolder,
                   {{kPlain, {"@/p"}}},
                   "@/p/./f0.bin",
                   1,
                   false,
                   {"which this run reads whole, and is not an RND file: it is not replaced."},
                   {}},
        BuilderRow{"UsersFileOfAPackedFolderAsOutputThroughDotDot",
                   MakeUsersFolder,
                   {{kPlain, {"@/p"}}},
                   "@/q/../p/f0.bin",
                   1,
                   false,
                   {"which this run reads whole, and is not an RND file: it is not replaced."},
                   {}},
        BuilderRow{"UsersFileOfAPackedFolderAsOutputThroughALinkedFolder",
                   MakeUsersFolder,
                   {{kPlain, {"@/p"}}},
                   "@/alias/f0.bin",
                   1,
                   false,
                   {"which this run reads whole, and is not an RND file: it is not replaced."},
                   {}},
        BuilderRow{"UsersFileOfAPackedSubFolderAsOutputThroughDoubleSlashes",
                   MakeUsersFolder,
                   {{kPlain, {"@/p"}}},
                   "@/p//sub//f1.bin",
                   1,
                   false,
                   {"which this run reads whole, and is not an RND file: it is not replaced."},
                   {}},
        BuilderRow{"UsersFileOfAPackedFolderAsOutputThroughAHardLinkFromOutside",
                   [](const fs::path& r)
                   {
                       MakeUsersFolder(r);
                       // The output path is outside p, but it is the same file as p/sub/f1.bin.
                       // Comparing paths would miss that, so this row needs the files themselves
                       // to be compared.
                       fs::create_hard_link(r / "p/sub/f1.bin", r / "earlier.rnd");
                   },
                   {{kPlain, {"@/p"}}},
                   "@/earlier.rnd",
                   1,
                   false,
                   {"The RND file @/earlier.rnd is a file of the folder @/p, which this run reads whole, and is not an "
                    "RND file: it is not replaced."},
                   {}},
        // Only a whole RND file (layout, sizes and checksum) is taken for an earlier one.
        BuilderRow{"UsersFileWithTheRndMagicOnlyInAPackedFolder",
                   [](const fs::path& r)
                   {
                       Put(r / "p/a.bin", {1});
                       // This file has the magic bytes and the full 0x20000 length, but no layout
                       // behind them. A check of the first bytes or of the length alone would take
                       // it for an earlier output and overwrite it.
                       Bytes magic = {0xFE, 0xCA, 0xFE, 0xCA};
                       magic.resize(0x20000, 0xFF);
                       Put(r / "p/notes.rnd", magic);
                   },
                   {{kPlain, {"@/p"}}},
                   "@/p/notes.rnd",
                   1,
                   false,
                   {"The RND file @/p/notes.rnd is a file of the folder @/p, which this run reads whole, and is not "
                    "an RND file: it is not replaced."},
                   {}},
        BuilderRow{"EarlierRndWithAWrongChecksumInAPackedFolder",
                   [](const fs::path& r)
                   {
                       Put(r / "p/a.bin", {1});
                       Bytes rnd = Craft({PlainEntry(kPlain, "a.bin", {1})}, true, 0x20000);
                       // One flipped bit just past the four magic bytes is enough: the length and
                       // the entry are still those of a real RND file, yet it no longer counts as
                       // one.
                       rnd[4] ^= 1;
                       Put(r / "p/out.rnd", rnd);
                   },
                   {{kPlain, {"@/p"}}},
                   "@/p/out.rnd",
                   1,
                   false,
                   {"and is not an RND file: it is not replaced."},
                   {}},
        BuilderRow{"EarlierWholeRndInAPackedFolderIsReplaced",
                   [](const fs::path& r)
                   {
                       Put(r / "p/a.bin", {1});
                       // The counterpart of the refused rows: a whole, filled RND file may be
                       // replaced. The result holds a.bin alone, so old.bin is gone with the
                       // earlier file and out.rnd was not packed into itself.
                       Put(r / "p/out.rnd", Craft({PlainEntry(kPlain, "old.bin", {2})}, true, 0x20000));
                   },
                   {{kPlain, {"@/p"}}},
                   "@/p/out.rnd",
                   1,
                   true,
                   {"@/p/out.rnd is the RND file being written: it is not packed.\n"},
                   {"a.bin"}},
        // A user's file that starts with a whole RND file and goes on with other bytes is the user's.
        BuilderRow{"UsersFileOfAnRndAndOtherBytesUpToTheLimitInAPackedFolder",
                   [](const fs::path& r)
                   {
                       Put(r / "p/a.bin", {1});
                       Bytes file = Craft({PlainEntry(kPlain, "old.bin", {2})});
                       // The tail brings the file to exactly 0x20000 bytes, the length of a filled
                       // RND file. What gives it away is that the bytes behind the marker are a
                       // pattern and not fill.
                       const Bytes tail = Pattern(0x20000 - file.size(), 7);
                       file.insert(file.end(), tail.begin(), tail.end());
                       Put(r / "p/bundle.rnd", file);
                   },
                   {{kPlain, {"@/p"}}},
                   "@/p/bundle.rnd",
                   1,
                   false,
                   {"The RND file @/p/bundle.rnd is a file of the folder @/p, which this run reads whole, and is not "
                    "an RND file: it is not replaced."},
                   {}},
        BuilderRow{"UsersFileOfAFilledRndAndOtherBytesInAPackedFolder",
                   [](const fs::path& r)
                   {
                       Put(r / "p/a.bin", {1});
                       Bytes file = Craft({PlainEntry(kPlain, "old.bin", {2})}, true, 0x20000);
                       // One extra byte behind a complete, filled RND file makes it 0x20001 bytes
                       // long, so a reader that stops at 0x20000 would not notice that it carries
                       // something else.
                       file.push_back(0);
                       Put(r / "p/bundle.rnd", file);
                   },
                   {{kPlain, {"@/p"}}},
                   "@/p/bundle.rnd",
                   1,
                   false,
                   {"and is not an RND file: it is not replaced."},
                   {}},
        BuilderRow{"UsersFileOfAWebdataRndAndOtherBytesInAPackedFolder",
                   [](const fs::path& r)
                   {
                       Put(r / "p/a.bin", {1});
                       Bytes file = Craft({PlainEntry(kWeb, "web\\index.html", {3})});
                       // A Webdata RND file has no fill, so these 0x100 bytes do not belong to it,
                       // even though a run of equal bytes may look like fill.
                       file.insert(file.end(), 0x100, 0xFF);
                       Put(r / "p/bundle.rnd", file);
                   },
                   {{kPlain, {"@/p"}}},
                   "@/p/bundle.rnd",
                   1,
                   false,
                   {"and is not an RND file: it is not replaced."},
                   {}},
        BuilderRow{"OutputIsAnInput",
                   [](const fs::path& r) {
                       // Here the output is an input given by itself, not a file inside a packed
                       // folder, so another message applies. Such an output is refused whatever it
                       // contains.
                       Put(r / "p/a.bin", {1, 2, 3});
                   },
                   {{kPlain, {"@/p/a.bin"}}},
                   "@/p/a.bin",
                   1,
                   false,
                   {"The RND file @/p/a.bin would overwrite an input of this run."},
                   {}},
        BuilderRow{"OutputIsAnInputByAnotherPath",
                   [](const fs::path& r) {
                       Put(r / "p/a.bin", {1, 2, 3});
                   },
                   {{kPlain, {"@/p/a.bin"}}},
                   "@/p/../p/a.bin",
                   1,
                   false,
                   {"would overwrite an input of this run."},
                   {}},
        BuilderRow{"OutputIsAnInputByAHardLink",
                   [](const fs::path& r) {
                       Put(r / "p/a.bin", {1, 2, 3});
                       // Both names lead to one file, so writing to a-link.bin would destroy the
                       // input although the two paths differ.
                       fs::create_hard_link(r / "p/a.bin", r / "a-link.bin");
                   },
                   {{kPlain, {"@/p/a.bin"}}},
                   "@/a-link.bin",
                   1,
                   false,
                   {"The RND file @/a-link.bin would overwrite an input of this run."},
                   {}},
        BuilderRow{"SocketAsAGroupPath",
                   [](const fs::path& r)
                   {
                       const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
                       ASSERT_GE(fd, 0);
                       sockaddr_un address{};
                       address.sun_family = AF_UNIX;
                       const std::string path = (r / "sock").string();
                       // sun_path is a short fixed array, and strcpy also writes the terminator,
                       // so the path has to be strictly shorter than the array. A scratch folder
                       // with a very long path stops here.
                       ASSERT_LT(path.size(), sizeof address.sun_path);
                       std::strcpy(address.sun_path, path.c_str());
                       ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                       // bind made the socket's node in the folder, and closing the descriptor
                       // does not remove it, so the builder meets a path that exists but is
                       // neither a file nor a folder.
                       close(fd);
                   },
                   {{kPlain, {"@/sock"}}},
                   "@/out.rnd",
                   1,
                   false,
                   {"@/sock is not a regular file: it cannot be packed.\n"},
                   {}},
        BuilderRow{"FifoInAPackedFolder",
                   [](const fs::path& r)
                   {
                       Put(r / "p/a.bin", {1});
                       // Opening a FIFO for reading waits for a writer, and there is none, so the
                       // builder has to judge the type before it opens. A FIFO in a folder refuses
                       // the whole build; a symbolic link, two rows further on, is merely skipped.
                       ASSERT_EQ(mkfifo((r / "p/fifo").c_str(), 0600), 0);
                   },
                   {{kPlain, {"@/p"}}},
                   "@/out.rnd",
                   1,
                   false,
                   {"@/p/fifo is not a regular file: it cannot be packed.\n"},
                   {}},
        BuilderRow{"FifoAsAGroupPath",
                   [](const fs::path& r) { ASSERT_EQ(mkfifo((r / "fifo").c_str(), 0600), 0); },
                   {{kPlain, {"@/fifo"}}},
                   "@/out.rnd",
                   1,
                   false,
                   {"@/fifo is not a regular file: it cannot be packed.\n"},
                   {}},
        BuilderRow{"FileSymlinkPointingOutside",
                   [](const fs::path& r)
                   {
                       Put(r / "secret.bin", {9, 9});
                       Put(r / "p/a.bin", {1});
                       // The link leads out of the packed folder. The build goes on without it and
                       // says so, which keeps the contents of secret.bin out of the RND file.
                       fs::create_symlink(r / "secret.bin", r / "p/link");
                   },
                   {{kPlain, {"@/p"}}},
                   "@/out.rnd",
                   1,
                   true,
                   {"@/p/link is a symbolic link: it is not packed.\n"},
                   {"a.bin"}}),
    [](const ::testing::TestParamInfo<BuilderRow>& info) { return std::string(info.param.name); });

// Parser rows: on any failure the caller's output folder is as it was.
TEST_F(RndEntriesTest, InitRndParserKeepsAnExistingFileOnALaterFailure)
{
    Put(root / "out/a", {'o', 'l', 'd'});
    fs::permissions(Path("out/a"), static_cast<fs::perms>(0640));
    Put(root / "out/b/keep", {1});  // a folder where the RND has a file
    // The order matters: "a" and "n/c" could be written, and "b" fails last because a folder is in
    // its way. The failing call must therefore bring back the old "a" and leave neither "n" nor
    // "n/c" behind.
    WriteBytes(Path("in.rnd"), Craft({PlainEntry(kPlain, "a", {'n', 'e', 'w'}), PlainEntry(kPlain, "n/c", {3}),
                                      PlainEntry(kPlain, "b", {2})}));
    // The tree is recorded with the folder "n" absent, so comparing it again also catches a folder
    // that was made and then forgotten.
    const std::set<std::string> before = ListTree(Path("out"));
    RndEntryList list = {nullptr, 0};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(InitRndParser(Path("in.rnd").c_str(), Path("out").c_str(), &list));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Create File: \"" + Path("out/b") + "\"Failed!\n" + Path("out/b") +
                       ": Is a directory\nInitRndParser failed.\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(ReadBytes(Path("out/a")), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(fs::status(Path("out/a")).permissions(), static_cast<fs::perms>(0640));
    EXPECT_EQ(ListTree(Path("out")), before);
    EXPECT_EQ(list.Count, 0u);

    // Without the folder in the way the same file replaces "a", which keeps its mode.
    fs::remove_all(Path("out/b"));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(InitRndParser(Path("in.rnd").c_str(), Path("out").c_str(), &list));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ReadBytes(Path("out/a")), (Bytes{'n', 'e', 'w'}));
    // Replacing the file must carry over mode 0640 and not give it the default mode of a new file.
    EXPECT_EQ(fs::status(Path("out/a")).permissions(), static_cast<fs::perms>(0640));
    EXPECT_EQ(ListTree(Path("out")), (std::set<std::string>{"a", "b", "n", "n/c"}));
    EXPECT_EQ(list.Count, 3u);
    std::free(list.Entries);
}

TEST_F(RndEntriesTest, InitRndParserLeavesNoOutputFolderBehind)
{
    // A folder long enough that the second entry's path is over the path limit.
    std::string deep = Path("new/deep");
    // Each step adds 201 characters until the path has at least 940. A component of 200 stays
    // below the usual limit of 255 for one name, so it is the length of the whole path that fails,
    // once the 110-character entry name is added.
    while (deep.size() < 940)
        deep += "/" + std::string(200, 'd');
    WriteBytes(Path("two.rnd"), Craft({PlainEntry(kPlain, "a", {1}), PlainEntry(kPlain, std::string(110, 'x'), {2})}));
    WriteBytes(Path("bad.rnd"), Craft({PlainEntry(kPlain, "../escape", {1})}));
    struct Case
    {
        const char* name;
        std::string rnd;
        std::string folder;
    };
    for (const Case& c : {Case{"missing RND file", Path("absent.rnd"), Path("new/out")},
                          Case{"damaged RND file", Path("bad.rnd"), Path("new/out")},
                          Case{"entry that cannot be written", Path("two.rnd"), deep}})
    {
        RndEntryList list = {nullptr, 0};
        testing::internal::CaptureStdout();
        EXPECT_FALSE(InitRndParser(c.rnd.c_str(), c.folder.c_str(), &list)) << c.name;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("InitRndParser failed.\n"), std::string::npos) << c.name << ": " << out;
        // The check is on the topmost missing folder, "new": a failed call has to take back the
        // parents it made as well as the output folder itself.
        EXPECT_FALSE(fs::exists(Path("new"))) << c.name;
        EXPECT_EQ(list.Count, 0u) << c.name;
    }
}

// The RND file kept in its own output folder: an entry of its name, or of a hard link's, would replace
// the file being read.
TEST_F(RndEntriesTest, InitRndParserNeverReplacesItsOwnFile)
{
    // The harmless entry "a" comes first, so the unchanged tree shows that the clash was found
    // before anything was written, not just before the file's own name came up.
    const Bytes rnd = Craft({PlainEntry(kPlain, "a", {1}), PlainEntry(kPlain, "in.rnd", {'e', 'v', 'i', 'l', '!'})});
    Put(root / "out/in.rnd", rnd);
    const Bytes linked = Craft({PlainEntry(kPlain, "a", {1}), PlainEntry(kPlain, "copy.rnd", {5})});
    Put(root / "other/linked.rnd", linked);
    // copy.rnd is a second name for the file being read, so comparing the entry's name with
    // linked.rnd would not reveal the clash.
    fs::create_hard_link(Path("other/linked.rnd"), Path("other/copy.rnd"));
    struct Case
    {
        const char* name;
        std::string rnd;
        std::string folder;
        const char* entry;
        Bytes bytes;
    };
    for (const Case& c : {Case{"the same name", Path("out/in.rnd"), Path("out"), "in.rnd", rnd},
                          Case{"a hard link", Path("other/linked.rnd"), Path("other"), "copy.rnd", linked}})
    {
        SCOPED_TRACE(c.name);
        const std::set<std::string> before = ListTree(root);
        RndEntryList list = {nullptr, 0};
        testing::internal::CaptureStdout();
        EXPECT_FALSE(InitRndParser(c.rnd.c_str(), c.folder.c_str(), &list));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find(std::string("the name \"") + c.entry +
                           "\" cannot be written: it names the reliable data file itself; nothing is written.\n"),
                  std::string::npos)
            << out;
        EXPECT_EQ(ReadBytes(c.rnd), c.bytes);
        EXPECT_EQ(ListTree(root), before);
        EXPECT_EQ(list.Count, 0u);
    }
}

// A FIFO (or a link to one) given as the RND file is refused at once: nothing ever writes to it, so an
// open that waits for a writer never returns; the call runs in a child, ended after a minute (a hang
// guard, far beyond any busy machine's delay), so that such an open fails the test instead of hanging it.
TEST_F(RndEntriesTest, InitRndParserRefusesAFifoAtOnce)
{
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    fs::create_symlink(Path("fifo"), Path("link"));
    for (const std::string& rnd : {Path("fifo"), Path("link")})
    {
        SCOPED_TRACE(rnd);
        const std::string printed = Path("printed.txt");
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // In the child stdout goes to a file, because the parent has to read what was printed.
        // Exit code 0 means the call succeeded, 1 that it was refused and 3 that the redirection
        // failed, so the 1 expected below cannot come from a broken set-up.
        if (pid == 0)
        {
            if (freopen(printed.c_str(), "w", stdout) == nullptr)
                _exit(3);
            RndEntryList list = {nullptr, 0};
            const bool ok = InitRndParser(rnd.c_str(), Path("out").c_str(), &list);
            // _exit does not flush stdio buffers, so the text must be pushed out first. _exit is
            // used so that the child does not run the exit handlers it inherited from the test
            // program.
            std::fflush(stdout);
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        pid_t done = 0;
        // WNOHANG makes waitpid return 0 while the child runs, so the loop can look at the clock
        // every 10 ms; a plain waitpid would hang together with the child.
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 &&
               std::chrono::steady_clock::now() - start < std::chrono::minutes(1))
            usleep(10000);
        if (done == 0)
        {
            // The child is killed and then waited for, so no process stays behind, and the loop
            // goes on to try the other path.
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            ADD_FAILURE() << "InitRndParser waited on " << rnd;
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string out = tool_test::ReadText(printed);
        EXPECT_NE(out.find("The reliable data file " + rnd + " is not a regular file.\nInitRndParser failed.\n"),
                  std::string::npos)
            << out;
        EXPECT_FALSE(fs::exists(Path("out")));
    }
}

TEST_F(RndEntriesTest, InitRndParserResolvesBothRelativePathsInTheProgramsFolder)
{
    // The process id in the name keeps two runs of this program at the same time from using one
    // folder, since the program's folder is shared, unlike the scratch folder.
    const std::string name = "rnd-relative-" + std::to_string(getpid());
    const fs::path beside = fs::path(GetExecutableFolder()) / name;
    fs::create_directories(beside);
    WriteBytes((beside / "in.rnd").string(), Craft({PlainEntry(kPlain, "a", {7})}));
    const fs::path working = fs::current_path();
    // With the working folder moved to the scratch folder, a path resolved there would show up as
    // root/name, which the test then checks is absent.
    fs::current_path(root);  // a working folder that is not the program's
    RndEntryList list = {nullptr, 0};
    testing::internal::CaptureStdout();
    // The result is kept and checked after the working folder is restored, so a failed call does
    // not leave the following tests in the wrong folder.
    const bool ok = InitRndParser((name + "/in.rnd").c_str(), (name + "/out").c_str(), &list);
    const std::string out = testing::internal::GetCapturedStdout();
    fs::current_path(working);
    EXPECT_TRUE(ok) << out;
    EXPECT_EQ(ReadBytes((beside / "out/a").string()), Bytes{7});
    EXPECT_FALSE(fs::exists(root / name));
    std::free(list.Entries);
    fs::remove_all(beside);
}

TEST_F(RndEntriesTest, InitRndParserMessagesEndTheirLines)
{
    RndEntryList list = {nullptr, 0};
    struct Case
    {
        const char* rnd;
        const char* folder;
        RndEntryList* list;
        const char* printed;
    };
    const std::string o = Path("o");
    for (const Case& c : {Case{nullptr, o.c_str(), &list, "InitRndParser: the RND file path is null.\n"},
                          Case{"x.rnd", nullptr, &list, "InitRndParser: the output folder is null.\n"},
                          Case{"x.rnd", o.c_str(), nullptr, "InitRndParser: the entry list is null.\n"}})
    {
        testing::internal::CaptureStdout();
        EXPECT_FALSE(InitRndParser(c.rnd, c.folder, c.list));
        // The whole output is compared, so a missing newline or an added line fails. The null
        // arguments print one line and not the "InitRndParser failed." that follows the message
        // for an absent file.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    }
    testing::internal::CaptureStdout();
    EXPECT_FALSE(InitRndParser(Path("absent.rnd").c_str(), o.c_str(), &list));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Open Reliable Data File Failed!\nInitRndParser failed.\n");
    EXPECT_FALSE(fs::exists(o));
}

// RunExportedEntry gets the failure value first and the body second. Three rows throw an engine
// exception, a standard one and a plain int, and each has its own text; the last returns normally
// and prints nothing.
TEST(EntryWrapper, EveryExceptionBecomesTheFailureValue)
{
    struct Case
    {
        std::function<int()> body;
        const char* printed;
    };
    const std::vector<Case> cases = {
        {[]() -> int { throw CZUVQEXexception("engine fault"); }, "\nZUVQEX exception:\nengine fault\n\n"},
        {[]() -> int { throw std::runtime_error("standard fault"); }, "\n exception: standard fault\n"},
        {[]() -> int { throw 42; }, "\n error catch\n"},
        {[]() -> int { return 7; }, ""},
    };
    for (const Case& c : cases)
    {
        testing::internal::CaptureStdout();
        const int result = RunExportedEntry(-1, c.body);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
        // An empty expected text marks the row that does not throw, so its 7 must come through
        // unchanged; the others must give the -1 passed in.
        EXPECT_EQ(result, std::string(c.printed).empty() ? 7 : -1);
    }
}

TEST(RndExports, LibraryExportsExactlyTheEntries)
{
    // nm -D lists the dynamic symbols that other programs can link to, and --defined-only leaves
    // out those the library itself imports.
    const ProgramResult r = RunArgv({"nm", "-D", "--defined-only", ZUVQEX_LIB_PATH}, true);
    ASSERT_EQ(r.exitCode, 0);
    std::istringstream lines(r.output);
    std::vector<std::string> functions;
    for (std::string line; std::getline(lines, line);)
    {
        std::istringstream words(line);
        std::string address, kind, name;
        // A defined symbol's line has an address, a kind and a name; "T" is a global function in
        // the code section. Weak symbols and data have other letters and are not compared here.
        if (words >> address >> kind >> name && kind == "T")
            functions.push_back(name);
    }
    std::ifstream table(ZUVQEX_EXPORT_TABLE);
    ASSERT_TRUE(table.good()) << ZUVQEX_EXPORT_TABLE;
    std::vector<std::string> names;
    for (std::string line; std::getline(table, line);)
        if (!line.empty() && line[0] != '#')
            names.push_back(line);
    std::sort(names.begin(), names.end());
    std::sort(functions.begin(), functions.end());
    EXPECT_EQ(functions, names);
}

TEST(RndExports, HeaderCompilesAsC)
{
    const std::string source = std::string(TEST_DATA_DIR) + "/../../ImageProcess";
    // "-x c" makes the compiler treat the .h file as C source, and -fsyntax-only stops before any
    // output is written. With -Werror a mere warning in the header fails the test.
    const ProgramResult r = RunArgv({"cc", "-std=c11", "-Wall", "-Werror", "-fsyntax-only", "-x", "c", "-I",
                                     source + "/rnd", source + "/ZUV_QEX/ZUV_QEX_API.h"},
                                    true);
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// TMPDIR inside a packed folder: the engine's own root (its BinFile.bin) and the root's claim beside it
// are none of the folder's files. The library is loaded in a child with that TMPDIR, so that its engine
// makes its root there.
TEST_F(RndEntriesTest, AFolderHoldingTheTemporaryFolderPacksNothingOfTheEnginesRoot)
{
    Put(root / "p/a.bin", {1, 2});
    Put(root / "p/tmp/mine.bin", {3});
    const std::string rnd = Path("out.rnd");
    const std::string log = Path("child.txt");
    // Text still buffered in stdout would be copied into the child by fork and printed a second
    // time from there.
    fflush(stdout);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0)
    {
        // TMPDIR has to be set before dlopen, since the library picks its root when it is loaded.
        // The test program's own engine already has its root elsewhere, so this cannot be done in
        // the parent.
        setenv("TMPDIR", Path("p/tmp").c_str(), 1);
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        close(fd);
        void* lib = dlopen(ZUVQEX_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
        auto build = lib == nullptr ? nullptr
                                    : reinterpret_cast<bool (*)(RndFileGroups*, const char*)>(dlsym(lib, "RNDBuilder"));
        bool bRootThere = false;
        // Confirms that a QEX- root really lies inside the packed folder. Without this the test
        // would pass for the wrong reason if the library had ignored TMPDIR.
        for (const auto& e : fs::directory_iterator(Path("p/tmp")))
            bRootThere = bRootThere || e.path().filename().string().rfind("QEX-", 0) == 0;
        Groups groups({{kPlain, {Path("p")}}});
        const bool bBuilt = build != nullptr && bRootThere && build(groups.Get(), rnd.c_str());
        fflush(stdout);
        // Unloading lets the library clean up its root. The _exit that follows skips exit
        // handlers, so the parent's search for leftover QEX- names depends on this call.
        dlclose(lib);
        _exit(bBuilt ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::ifstream in(log);
    const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's engine made no root in p/tmp or the build failed\n"
                                                               << out;
    EXPECT_NE(out.find("Using temporary directories under " + Path("p/tmp") + "/QEX-"), std::string::npos) << out;
    const Image img = Decode(ReadBytes(rnd));
    ASSERT_TRUE(img.ok) << img.error;
    std::vector<std::string> names;
    for (const Entry& e : img.entries)
        names.push_back(e.name);
    // The user's own tmp/mine.bin must still be packed, so leaving out the whole temporary folder
    // would be wrong too.
    EXPECT_EQ(names, (std::vector<std::string>{"a.bin", "tmp\\mine.bin"})) << out;
    // The search is for QEX- anywhere in a name, not just at its start, so that the claim beside
    // the root is found as well.
    for (const auto& e : fs::directory_iterator(Path("p/tmp")))
        EXPECT_EQ(e.path().filename().string().find("QEX-"), std::string::npos) << e.path() << " was left";
}

TEST_F(RndEntriesTest, SharedLibraryBuildsAndUnpacks)
{
    // RTLD_NOW resolves the library's functions at load time, so a missing one fails here and not
    // in the middle of a call. The casts below are not checked by the compiler, so the pointer
    // types must be kept in step with ZUV_QEX_API.h.
    void* lib = dlopen(ZUVQEX_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto build = reinterpret_cast<bool (*)(RndFileGroups*, const char*)>(dlsym(lib, "RNDBuilder"));
    auto parse = reinterpret_cast<bool (*)(const char*, const char*, RndEntryList*)>(dlsym(lib, "InitRndParser"));
    ASSERT_NE(build, nullptr);
    ASSERT_NE(parse, nullptr);
    Groups groups({{kPlain, {Write("one.bin", Bytes{1, 2, 3})}}});
    RndEntryList list = {nullptr, 0};
    testing::internal::CaptureStdout();
    EXPECT_TRUE(build(groups.Get(), Path("lib.rnd").c_str()));
    EXPECT_TRUE(parse(Path("lib.rnd").c_str(), Path("lib-out").c_str(), &list));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(list.Count, 1u);
    EXPECT_EQ(list.Entries[0].BytesWritten, 3u);
    EXPECT_EQ(ReadBytes(Path("lib-out/one.bin")), (Bytes{1, 2, 3}));
    std::free(list.Entries);
    dlclose(lib);
}
}  // namespace
