// The BinFile.bin reader and the sorting of entry names into the download parameter record. Damaged
// containers are built byte by byte here; good ones come from the writer.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <vector>

#include "BinFile.h"
#include "BinFileReader.h"
#include "InstanceParams.h"
#include "support/ScratchFolder.h"

namespace
{
namespace fs = std::filesystem;

typedef std::vector<uint8_t> Bytes;

// Appends the value low byte first, as the container stores its numbers.
void Put32(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Overwrites four bytes in place, low byte first. The vector does not grow, so at + 4 must not
// pass its size.
void Set32(Bytes& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A container: data, then the directory exactly as laid out on disk.
struct RawEntry
{
    // Without the terminator; BuildContainer adds the zero byte and counts it in the stored
    // length.
    std::string sName;
    // Written after the name in this order. In the simple entries used here only the last word is
    // set: w[4] and w[5] bound the entry's bytes as [start, end) in the data.
    uint32_t w[6];
};

// The order is data, entry count, the entries (name length, name, zero byte, six words) and a
// trailer with the offset of the count. As the data comes first, that offset is data.size().
// Nothing is checked, so tests can describe entries that do not fit the data.
Bytes BuildContainer(const Bytes& data, const std::vector<RawEntry>& entries)
{
    Bytes b = data;
    Put32(b, static_cast<uint32_t>(entries.size()));
    for (const RawEntry& e : entries)
    {
        Put32(b, static_cast<uint32_t>(e.sName.size() + 1));
        b.insert(b.end(), e.sName.begin(), e.sName.end());
        b.push_back(0);
        for (uint32_t w : e.w)
            Put32(b, w);
    }
    Put32(b, static_cast<uint32_t>(data.size()));
    return b;
}

// The front of an FBF image entry as the reader sees it: a 4-byte tag, the 76-byte master header
// whose word at 60 is 76, then the 1804-byte device header. Offsets are written out by hand.
Bytes FbfEntry(uint32_t eraseAll, uint32_t resetBbt, uint32_t nandId, uint8_t platform, uint8_t bbcs,
               uint8_t crcs)
{
    // 1884 bytes, all zero, so any field not set below reads as 0.
    Bytes b(4 + 76 + 1804, 0);
    std::memcpy(&b[0], "DFBF", 4);
    // Twelve bytes: the eleven letters and the closing zero, which is part of the signature.
    std::memcpy(&b[4], "Quintar_FBF", 12);
    b[4 + 32] = 11;                      // Format_Version
    // 4096 is 0x1000, so with the low byte first only the second byte, at 35, is non-zero.
    b[4 + 35] = 0x10;                    // Size_of_Block 4096
    Set32(b, 4 + 52, 1);                 // nOfDevices
    // The offset of the first device header, counted from the master header and not from the tag.
    // That is why dev below is 4 + 76 = 80.
    Set32(b, 4 + 60, 76);
    const size_t dev = 4 + 76;
    Set32(b, dev + 68, eraseAll);
    Set32(b, dev + 72, resetBbt);
    Set32(b, dev + 76, nandId);
    b[dev + 229] = platform;
    b[dev + 230] = bbcs;
    b[dev + 231] = crcs;
    return b;
}

// Copies the texts out of the list of string pointers, so that a whole set can be compared with
// one expected vector.
std::vector<std::string> SetNames(const FbfSetInfo* pSet)
{
    std::vector<std::string> v;
    for (const std::string* p : *pSet->FbfFileList)
        v.push_back(*p);
    return v;
}

// Frees what the tests put into a record.
void FreeRecord(InstanceParams* p)
{
    // The lists hold pointers, so their contents are released first and the list objects after
    // them. The record goes last because it holds the pointers to all of these.
    EmptyFbfSetList(p->FbfSetList);
    delete p->FbfSetList;
    EmptyUploadAreaList(p->UploadAreaList);
    delete p->UploadAreaList;
    FreeParamText(p->DkbBinPath);
    FreeParamText(p->DkbTimPath);
    delete p;
}

// Each test gets its own folder and a fresh record. The writer is given the folder and the reader
// the full path of BinFile.bin in it, so m_sPath has to match the name the writer uses.
class BinFileReaderTest : public ::testing::Test
{
protected:
    // Being a member, the folder exists before SetUp runs and is still there during TearDown.
    test_support::ScratchFolder m_Scratch{"binreader"};
    void SetUp() override
    {
        m_sFolder = m_Scratch.Path();
        ASSERT_FALSE(m_sFolder.empty());
        m_sPath = m_sFolder + "/BinFile.bin";
        m_pParams = new InstanceParams();
    }
    void TearDown() override
    {
        FreeRecord(m_pParams);
    }
    void WriteFile(const Bytes& b)
    {
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before a reader opens the file. Earlier content is replaced, which lets a loop
        // write one container after another.
        std::ofstream(m_sPath, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
    }
    // Writes a container with the writer: every entry gets the given bytes, in the order listed.
    void WriteWithWriter(const std::vector<std::pair<std::string, Bytes>>& entries)
    {
        // The directory can be written only after the last entry, since it describes all of them.
        // The ASSERT macros return without a value, so this helper must return void.
        CBinFile bin;
        ASSERT_EQ(bin.Open("wb", m_sFolder.c_str()), 1);
        for (const auto& e : entries)
            ASSERT_EQ(bin.WriteEntry(e.second.data(), 1, e.second.size(), e.first.c_str()), 1);
        ASSERT_EQ(bin.WriteDirectory(), 1);
    }

    std::string m_sFolder;
    std::string m_sPath;
    InstanceParams* m_pParams = nullptr;
};

// "/t/a_ref" is put together from three calls: 50 bytes of head, 3000 copied bytes that
// "/t/z_owner" also holds, and 7 bytes of tail, 3057 in all. The reader has to join them into one
// stream.
TEST_F(BinFileReaderTest, ReadsWhatTheWriterWrote)
{
    CBinFile bin;
    ASSERT_EQ(bin.Open("wb", m_sFolder.c_str()), 1);
    Bytes shared(3000);
    for (size_t i = 0; i < shared.size(); ++i)
        shared[i] = static_cast<uint8_t>(i * 13);
    const Bytes head(50, 0x11), tail(7, 0x22);
    ASSERT_EQ(bin.WriteEntry(head.data(), 1, head.size(), "/t/z_owner"), 1);
    ASSERT_EQ(bin.CopyEntry(shared.data(), 1, shared.size(), "/t/z_owner", 3), 1);
    ASSERT_EQ(bin.WriteEntry(head.data(), 1, head.size(), "/t/a_ref"), 1);
    ASSERT_EQ(bin.CopyEntry(shared.data(), 1, shared.size(), "/t/a_ref", 3), 1);
    ASSERT_EQ(bin.WriteEntry(tail.data(), 1, tail.size(), "/t/a_ref"), 1);
    ASSERT_EQ(bin.WriteDirectory(), 1);

    CBinFileReader reader;
    std::list<std::string> names;
    ASSERT_EQ(reader.Open(m_sPath.c_str(), names), 1);
    // The names come back sorted, although "/t/z_owner" was written first.
    EXPECT_EQ(names, (std::list<std::string>{"/t/a_ref", "/t/z_owner"}));
    EXPECT_EQ(reader.GetEntrySize("/t/a_ref"), 3057u);
    Bytes got(4000, 0);
    // Reading in odd pieces walks head, shared region and tail.
    uint32_t total = 0;
    // ReadEntry goes on where the last call stopped and returns 0 at the end. Pieces of 333 fall
    // on no part boundary: the first crosses from head to shared bytes at 50, and the tenth, 60
    // bytes from 2997 on, crosses into the tail at 3050.
    for (uint32_t n; (n = reader.ReadEntry(&got[total], 1, 333, "/t/a_ref")) != 0;)
        total += n;
    ASSERT_EQ(total, 3057u);
    Bytes expect = head;
    expect.insert(expect.end(), shared.begin(), shared.end());
    expect.insert(expect.end(), tail.begin(), tail.end());
    got.resize(total);
    EXPECT_EQ(got, expect);

    // Extraction writes only the base name inside the given folder.
    const std::string out = m_sFolder + "/out";
    fs::create_directory(out);
    // The entry has just been read to its end, so the full size below also shows that extraction
    // starts from the beginning again.
    ASSERT_TRUE(reader.ExtractEntry("/t/a_ref", out.c_str()));
    EXPECT_EQ(fs::file_size(out + "/a_ref"), 3057u);
    EXPECT_FALSE(reader.ExtractEntry("/t/missing", out.c_str()));
    EXPECT_FALSE(reader.ExtractEntry("/t/a_ref", (m_sFolder + "/no-such").c_str()));
    reader.CloseFile();
}

// Opening accepts such names; the check comes at extraction. The name is cut after its last "/" or
// "\", and what is left must be usable as a file name: nothing at all and ".." are refused, while
// "../../evil" simply becomes "evil".
TEST_F(BinFileReaderTest, ExtractionRefusesNamesThatLeaveTheFolder)
{
    const Bytes data(8, 0x5A);
    // Every entry covers the same eight bytes, [0, 8). Only the names matter here.
    const uint32_t plain[6] = {0, 0, 0, 0, 0, 8};
    std::vector<RawEntry> entries;
    for (const char* psz : {"/t/..", "/t/", "..", "../../evil", "a\\..\\b"})
    {
        RawEntry e{psz, {}};
        std::memcpy(e.w, plain, sizeof(plain));
        entries.push_back(e);
    }
    WriteFile(BuildContainer(data, entries));
    CBinFileReader reader;
    std::list<std::string> names;
    ASSERT_EQ(reader.Open(m_sPath.c_str(), names), 1);
    const std::string out = m_sFolder + "/out";
    fs::create_directory(out);
    EXPECT_FALSE(reader.ExtractEntry("/t/..", out.c_str()));
    EXPECT_FALSE(reader.ExtractEntry("/t/", out.c_str()));
    EXPECT_FALSE(reader.ExtractEntry("..", out.c_str()));
    EXPECT_TRUE(reader.ExtractEntry("../../evil", out.c_str()));
    EXPECT_TRUE(fs::exists(out + "/evil"));
    // Where "../../evil" would land if it were followed from the out folder.
    EXPECT_FALSE(fs::exists(m_sFolder + "/../evil"));
    EXPECT_TRUE(reader.ExtractEntry("a\\..\\b", out.c_str()));
    EXPECT_TRUE(fs::exists(out + "/b"));
    reader.CloseFile();
}

// A reader left open when it goes away gives its file handle back.
TEST_F(BinFileReaderTest, DestroyedReaderClosesItsFile)
{
    // The helper's writer is gone before the handles are counted, so it cannot disturb the
    // numbers.
    WriteWithWriter({{"/t/a", Bytes(4, 0x33)}});
    // Counts the entries of the process's own handle folder on Linux. The iterator's own handle is
    // included each time, so it cancels out when two counts are compared.
    auto openHandles = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
    };
    const auto before = openHandles();
    {
        // CloseFile is left out on purpose: the end of this block must release the handle. The
        // count inside the block shows that Open really took one, without which the last check
        // would prove nothing.
        CBinFileReader reader;
        std::list<std::string> names;
        ASSERT_EQ(reader.Open(m_sPath.c_str(), names), 1);
        ASSERT_EQ(openHandles(), before + 1);
    }
    EXPECT_EQ(openHandles(), before);
}

// Both extractors write a new file beside the target and rename it: a link planted where a fixed
// temporary name would be is not followed, and no temporary file is left behind.
TEST_F(BinFileReaderTest, ExtractionDoesNotWriteThroughPlantedLinks)
{
    const std::string out = m_sFolder + "/out";
    fs::create_directory(out);
    // Both planted links point here. If an extractor opened its temporary file through one of
    // them, the text "keep" would be overwritten.
    const std::string victim = m_sFolder + "/victim";
    std::ofstream(victim) << "keep";
    const Bytes payload(20, 0x42);
    // The writer's ExtractEntry takes no folder and extracts to the path that is the entry's name,
    // so the name has to be a full path in the out folder.
    const std::string writerEntry = out + "/w.bin";
    {
        CBinFile bin;
        ASSERT_EQ(bin.Open("wb", m_sFolder.c_str()), 1);
        // The first Open creates the container. It is then closed and opened again with "rb+", the
        // mode for both reading and writing an existing file, as extraction has to read back what
        // was written.
        bin.CloseFile();
        ASSERT_EQ(bin.Open("rb+"), 1);
        ASSERT_EQ(bin.WriteEntry(payload.data(), 1, payload.size(), "/t/r.bin"), 1);
        ASSERT_EQ(bin.WriteEntry(payload.data(), 1, payload.size(), writerEntry.c_str()), 1);
        fs::create_symlink(victim, writerEntry + ".part");
        ASSERT_TRUE(bin.ExtractEntry(writerEntry.c_str()));
        ASSERT_EQ(bin.WriteDirectory(), 1);
    }
    CBinFileReader reader;
    std::list<std::string> names;
    ASSERT_EQ(reader.Open(m_sPath.c_str(), names), 1);
    fs::create_symlink(victim, out + "/r.bin.part");
    ASSERT_TRUE(reader.ExtractEntry("/t/r.bin", out.c_str()));
    reader.CloseFile();

    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
    // umask can be read only by setting it, so it is set to 0 and put back at once.
    const mode_t mask = umask(0);
    umask(mask);
    for (const std::string& path : {writerEntry, out + "/r.bin"})
    {
        EXPECT_FALSE(fs::is_symlink(path)) << path;
        EXPECT_EQ(fs::file_size(path), payload.size()) << path;
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // Extracted files must have the permissions of a normally created file, for example 0644
        // with a mask of 022. A temporary file made with mkstemp would start as 0600 and keep that
        // through the rename.
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask) << path;
    }
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(out))
        left.push_back(entry.path().filename().string());
    // A directory iterator gives no fixed order. The expected names are the two results and the
    // two planted links; anything else would be a leftover temporary file.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"r.bin", "r.bin.part", "w.bin", "w.bin.part"}));
}

// A rename that fails (a folder that is not empty stands at the target) fails the extraction: both
// extractors say so, leave no temporary beside the target and leave the folder as it was.
TEST_F(BinFileReaderTest, ExtractionWhoseRenameFailsLeavesTheFolderInTheWay)
{
    const std::string out = m_sFolder + "/out";
    const std::string writerEntry = out + "/w.bin";
    // The file inside gives each folder something to lose, so the checks at the end can tell an
    // untouched folder from one that was removed and made anew.
    for (const std::string& folder : {writerEntry, out + "/r.bin"})
    {
        fs::create_directories(folder);
        std::ofstream(folder + "/keep") << "keep";
    }
    const Bytes payload(20, 0x42);
    std::string sOut;
    {
        CBinFile bin;
        ASSERT_EQ(bin.Open("wb", m_sFolder.c_str()), 1);
        ASSERT_EQ(bin.WriteEntry(payload.data(), 1, payload.size(), "/t/r.bin"), 1);
        ASSERT_EQ(bin.WriteEntry(payload.data(), 1, payload.size(), writerEntry.c_str()), 1);
        // The message goes to standard output. Only one capture can be active at a time, so each
        // is ended before the next one starts.
        testing::internal::CaptureStdout();
        EXPECT_FALSE(bin.ExtractEntry(writerEntry.c_str()));
        sOut = testing::internal::GetCapturedStdout();
        EXPECT_NE(sOut.find("Extract entry " + writerEntry), std::string::npos) << sOut;
        // A failed extraction must not spoil the container: the directory can still be written,
        // and the reader below opens the result.
        ASSERT_EQ(bin.WriteDirectory(), 1);
    }
    CBinFileReader reader;
    std::list<std::string> names;
    ASSERT_EQ(reader.Open(m_sPath.c_str(), names), 1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reader.ExtractEntry("/t/r.bin", out.c_str()));
    sOut = testing::internal::GetCapturedStdout();
    EXPECT_NE(sOut.find("Extract entry /t/r.bin"), std::string::npos) << sOut;
    reader.CloseFile();

    // Sorted, because the iterator's order is not fixed.
    auto namesIn = [](const std::string& folder) {
        std::vector<std::string> v;
        for (const auto& entry : fs::directory_iterator(folder))
            v.push_back(entry.path().filename().string());
        std::sort(v.begin(), v.end());
        return v;
    };
    EXPECT_EQ(namesIn(out), (std::vector<std::string>{"r.bin", "w.bin"}));
    for (const std::string& folder : {writerEntry, out + "/r.bin"})
    {
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"keep"}) << folder;
        std::ifstream in(folder + "/keep");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep") << folder;
    }
}

// Each case damages one thing in a good container. Open must return 0 and leave nothing behind: no
// names, no entry to find and no bytes to read.
TEST_F(BinFileReaderTest, DamagedContainersAreRefused)
{
    const Bytes data(64, 0xEE);
    // The offsets used below: data 0 to 63, count at 64, name length 5 at 68, name at 72, its zero
    // at 76, the six words from 77, trailer at 101. The whole is 105 bytes.
    const Bytes good = BuildContainer(data, {{"/t/x", {0, 0, 0, 0, 0, 64}}});
    const size_t dir = data.size();  // offset of the count
    struct Case
    {
        const char* pszWhat;
        Bytes bytes;
        const char* pszMessage = nullptr;  // the refusal, where a later check would refuse it too
    };
    std::vector<Case> cases;
    {
        Bytes b = good;
        Set32(b, dir + 4, 5000);  // name length
        cases.push_back({"name length 5000", b});
    }
    {
        Bytes b = good;
        // Even an empty name has a stored length of 1 for its zero byte, so 0 cannot occur.
        Set32(b, dir + 4, 0);
        cases.push_back({"name length 0", b});
    }
    {
        Bytes b = good;
        // The last four bytes are the trailer, here made to point far beyond the file.
        Set32(b, b.size() - 4, 0x7FFFFFF0);
        cases.push_back({"directory past the end", b});
    }
    {
        Bytes b = good;
        // The trailer points at itself, 101, so its own bytes would be taken for the count.
        Set32(b, b.size() - 4, static_cast<uint32_t>(b.size() - 4));
        cases.push_back({"directory on the trailer", b});
    }
    {
        // A count read there would take half its bytes from the trailer.
        Bytes b = good;
        // The offset becomes 99. Two zero bytes of w5 and the low half of the trailer would give
        // the count 0x00630000, which a later check would refuse as well. Only the message shows
        // that the offset itself was refused.
        Set32(b, b.size() - 4, static_cast<uint32_t>(b.size() - 6));
        cases.push_back({"directory 2 bytes before the trailer", b, "lies past its end"});
    }
    {
        Bytes b = good;
        Set32(b, dir, 0xFFFFFFFF);
        cases.push_back({"count 0xFFFFFFFF", b});
    }
    {
        Bytes b = good;
        // After the one real entry, the second would begin on the trailer, and its value 64 would
        // be taken for a name length.
        Set32(b, dir, 2);
        cases.push_back({"count above the entries present", b});
    }
    {
        // Keeps 75 bytes: the data, the count, the name length 5 and only three characters of the
        // name. The new trailer follows at once, so reading five bytes would run into it.
        Bytes b(good.begin(), good.begin() + dir + 4 + 4 + 3);  // cut inside the first name
        Put32(b, static_cast<uint32_t>(dir));
        cases.push_back({"truncated directory", b});
    }
    {
        Bytes b = good;
        b[dir + 8 + 4] = 'X';  // the name's terminator
        cases.push_back({"name not terminated", b});
    }
    {
        Bytes b = good;
        // w5 is at 77 + 20 = 97. The data has 64 bytes, so an end of 65 is the smallest value that
        // is too large.
        Set32(b, dir + 8 + 5 + 20, 65);  // w5 past the data
        cases.push_back({"entry past the data", b});
    }
    {
        Bytes b = good;
        // w1 is at 81 and w0 at 77, which makes a first piece from 20 to 10. The range in w4 and
        // w5 stays valid, so only the check of the piece can refuse this one.
        Set32(b, dir + 8 + 5 + 4, 10);  // w1: pieces now, with [w4, w5) = [0, 64) but w0 > w1
        Set32(b, dir + 8 + 5, 20);
        cases.push_back({"piece out of order", b});
    }
    // One byte less than the smallest container, which is a count and a trailer of four bytes
    // each.
    cases.push_back({"file of 7 bytes", Bytes(7, 0)});
    cases.push_back({"empty file", Bytes()});

    for (const Case& c : cases)
    {
        WriteFile(c.bytes);
        // A new reader for each case, so nothing carried over from an earlier one can affect the
        // result.
        CBinFileReader reader;
        std::list<std::string> names;
        testing::internal::CaptureStdout();
        EXPECT_EQ(reader.Open(m_sPath.c_str(), names), 0) << c.pszWhat;
        const std::string sOut = testing::internal::GetCapturedStdout();
        // Cases without a message only have to be refused, for whatever reason.
        if (c.pszMessage != nullptr)
        {
            EXPECT_NE(sOut.find(c.pszMessage), std::string::npos) << c.pszWhat << ": " << sOut;
        }
        EXPECT_TRUE(names.empty()) << c.pszWhat;
        EXPECT_FALSE(reader.EntryExists("/t/x")) << c.pszWhat;
        uint8_t buf[8];
        EXPECT_EQ(reader.ReadEntry(buf, 1, 8, "/t/x"), 0u) << c.pszWhat;
    }

    // The intact container reads.
    WriteFile(good);
    CBinFileReader reader;
    std::list<std::string> names;
    EXPECT_EQ(reader.Open(m_sPath.c_str(), names), 1);
    EXPECT_EQ(names.size(), 1u);
    reader.CloseFile();

    // A missing file is refused too; a count of 0 is an empty, valid container.
    EXPECT_EQ(reader.Open((m_sFolder + "/missing.bin").c_str(), names), 0);
    // Eight zero bytes: a count of 0 at offset 0 and a trailer pointing to it.
    WriteFile(BuildContainer(Bytes(), {}));
    // The list was filled by the intact container, so it is cleared to let the check below speak
    // for this Open alone.
    names.clear();
    EXPECT_EQ(reader.Open(m_sPath.c_str(), names), 1);
    EXPECT_TRUE(names.empty());
    reader.CloseFile();
}

// The DKB entries go to their own two paths and the rest form one set, as no file name holds a
// key. The values set beforehand show which parts of the record are replaced and which are kept.
TEST_F(BinFileReaderTest, SelectsDkbEntriesAndOneDefaultSet)
{
    WriteWithWriter({{"/t/DKB_tim.bin", Bytes(100, 1)},
                     {"/t/Dkb.bin", Bytes(50, 2)},
                     {"/t/FBF_h.bin", FbfEntry(1, 0, 7, 22, 1, 0)},
                     {"/t/FBF_Ntimheader.bin", Bytes(200, 3)}});
    m_pParams->Command = 0x40;  // bits other than 0 and 2 stay
    m_pParams->FlashFamilyType = 1;
    m_pParams->DkbTimPath = CopyParamText("old");
    m_pParams->FbfSetList->push_back(new FbfSetInfo());  // emptied first

    CBinFileReader reader;
    std::list<std::string> names;
    ASSERT_EQ(reader.Open(m_sPath.c_str(), names), 1);
    ASSERT_EQ(SelectDkbEntries(reader, m_pParams, names), 1);
    // The selection uses up the list: every name has moved into the record.
    EXPECT_TRUE(names.empty());
    EXPECT_STREQ(m_pParams->DkbTimPath, "/t/DKB_tim.bin");
    EXPECT_STREQ(m_pParams->DkbBinPath, "/t/Dkb.bin");
    ASSERT_EQ(m_pParams->FbfSetList->size(), 1u);
    const FbfSetInfo* pSet = m_pParams->FbfSetList->front();
    EXPECT_EQ(SetNames(pSet), (std::vector<std::string>{"/t/FBF_Ntimheader.bin", "/t/FBF_h.bin"}));
    // A set without a key has vendor number 0 and empty texts, while a set with a key has 1 here.
    EXPECT_EQ(pSet->DDRVendorTypeNum, 0u);
    EXPECT_EQ(pSet->FlashTypeNum, 1u);
    EXPECT_EQ(pSet->DDRVendorID, "");
    EXPECT_EQ(pSet->FlashInfo, "");
    // The device header of /t/FBF_h.bin.
    EXPECT_EQ(m_pParams->PlatFormType, 22);
    // The erase flag sets bit 0 and the flag for the bad block table, 0 here, would set bit 2. Bit
    // 6 was there before and stays: 0x40 | 0x01 = 0x41.
    EXPECT_EQ(m_pParams->Command, 0x41u);
    // The NAND ID in the header is 7, and a value other than 0 changes the family from the 1 set
    // above to 0.
    EXPECT_EQ(m_pParams->FlashFamilyType, 0);
    EXPECT_EQ(m_pParams->BbcsEnabled, 1);
    EXPECT_EQ(m_pParams->CrcsEnabled, 0);
}

// The key is two texts of six characters in the file name, such as "0x0001" and "0x0020". Files
// with the same key form one set, and the set with the higher key comes first.
TEST_F(BinFileReaderTest, GroupsVariantsByKeyInDescendingOrder)
{
    WriteWithWriter({{"/t/FBF_0x00010x0020_1.bin", FbfEntry(0, 0, 0, 9, 0, 0)},
                     {"/t/FBF_0x00010x0020_2.bin", FbfEntry(0, 0, 0, 9, 0, 0)},
                     {"/t/Ntimheader_0x00010x0020.bin", Bytes(10, 0)},
                     {"/t/FBF_0x00020x0020_1.bin", FbfEntry(0, 1, 0, 13, 0, 1)},
                     {"/t/Ntimheader_0x00020x0020.bin", Bytes(10, 0)},
                     {"/t/dkb.bin", Bytes(10, 0)}});
    CBinFileReader reader;
    std::list<std::string> names;
    ASSERT_EQ(reader.Open(m_sPath.c_str(), names), 1);
    ASSERT_EQ(SelectDkbEntries(reader, m_pParams, names), 1);
    ASSERT_EQ(m_pParams->FbfSetList->size(), 3u);
    auto itSet = m_pParams->FbfSetList->begin();
    const FbfSetInfo* pFirst = *itSet++;
    const FbfSetInfo* pSecond = *itSet++;
    const FbfSetInfo* pThird = *itSet;
    EXPECT_EQ(pFirst->DDRVendorID, "0x0002");
    EXPECT_EQ(pFirst->FlashInfo, "0x0020");
    EXPECT_EQ(pSecond->DDRVendorID, "0x0001");
    EXPECT_EQ(pSecond->FlashInfo, "0x0020");
    EXPECT_EQ(pFirst->DDRVendorTypeNum, 1u);
    EXPECT_EQ(pFirst->FlashTypeNum, 1u);
    // The Ntimheader file leads its set although "N" sorts after "F". The other files follow in
    // the order of their names.
    EXPECT_EQ(SetNames(pFirst),
              (std::vector<std::string>{"/t/Ntimheader_0x00020x0020.bin", "/t/FBF_0x00020x0020_1.bin"}));
    EXPECT_EQ(SetNames(pSecond),
              (std::vector<std::string>{"/t/Ntimheader_0x00010x0020.bin", "/t/FBF_0x00010x0020_1.bin",
                                        "/t/FBF_0x00010x0020_2.bin"}));
    // The lower-case dkb.bin is no DKB image; it has no key and lands in a set of its own, last.
    EXPECT_EQ(SetNames(pThird), (std::vector<std::string>{"/t/dkb.bin"}));
    EXPECT_STREQ(m_pParams->DkbBinPath, "");
    EXPECT_STREQ(m_pParams->DkbTimPath, "");
    // Header read from the last file of the 0x0002 set.
    EXPECT_EQ(m_pParams->PlatFormType, 13);
    // Only the flag for the bad block table is set in this header, which gives bit 2 alone.
    EXPECT_EQ(m_pParams->Command, 0x4u);
    EXPECT_EQ(m_pParams->CrcsEnabled, 1);
    EXPECT_EQ(m_pParams->FlashFamilyType, 5);  // NandID 0 leaves it
}

// A set of several FBF files whose device headers differ: the record takes the last FBF of the set's
// names, passing over a header file (WTM) that sorts after it.
TEST_F(BinFileReaderTest, DeviceHeaderOfTheLastFbfOfASetOfSeveral)
{
    // The two headers differ in every field, so a value taken from the wrong file shows up in one
    // of the checks below.
    WriteWithWriter({{"/t/FBF_1_h.bin", FbfEntry(1, 1, 1, 9, 0, 1)},
                     {"/t/FBF_2_h.bin", FbfEntry(0, 0, 0, 13, 1, 0)},
                     {"/t/FBF_Ntimheader.bin", Bytes(200, 3)},
                     {"/t/wtmi_h.bin", Bytes(300, 4)}});
    // Header 1 has NAND ID 1 and would change this to 0, while header 2 has 0 and leaves it. A
    // final value of 1 therefore means that header 1 was not applied.
    m_pParams->FlashFamilyType = 1;
    CBinFileReader reader;
    std::list<std::string> names;
    ASSERT_EQ(reader.Open(m_sPath.c_str(), names), 1);
    ASSERT_EQ(SelectDkbEntries(reader, m_pParams, names), 1);
    ASSERT_EQ(m_pParams->FbfSetList->size(), 1u);
    // FBF_Ntimheader.bin is moved to the front; by name alone it would come after both FBF files,
    // since digits sort before letters.
    EXPECT_EQ(SetNames(m_pParams->FbfSetList->front()),
              (std::vector<std::string>{"/t/FBF_Ntimheader.bin", "/t/FBF_1_h.bin", "/t/FBF_2_h.bin", "/t/wtmi_h.bin"}));
    EXPECT_EQ(m_pParams->PlatFormType, 13);
    // Header 1 asks for both command bits. A result of 0 shows that the headers are not merged.
    EXPECT_EQ(m_pParams->Command, 0u);
    EXPECT_EQ(m_pParams->FlashFamilyType, 1);
    EXPECT_EQ(m_pParams->BbcsEnabled, 1);
    EXPECT_EQ(m_pParams->CrcsEnabled, 0);
}

// The entry names are the maker's paths; only the part after the last "/" decides how they are read.
TEST_F(BinFileReaderTest, FolderNamesOfTheEntriesDoNotCount)
{
    const struct
    {
        const char* name;
        const char* folder;
    } cases[] = {{"PlainFolder", "/tmp/QEX-a1B2c3/temp"},
                 {"VariantKeyInTheFolder", "/tmp/v0x00123456789abcdef/QEX-a1B2c3/temp"},
                 {"DkbTimInTheFolder", "/tmp/DKB_timing/QEX-a1B2c3/temp"},
                 {"DkbImageInTheFolder", "/tmp/x/Dkb.bin/QEX-a1B2c3/temp"},
                 {"HeaderInTheFolder", "/tmp/header/QEX-a1B2c3/temp"}};
    // All cases use the same record, so each round also shows that the sets and paths of the round
    // before are replaced.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string f = std::string(c.folder) + "/";
        // Two variants, keyed in their file names, and the DKB entries.
        WriteWithWriter({{f + "DKB_ntimheader.bin", Bytes(100, 1)},
                         {f + "Dkb.bin", Bytes(50, 2)},
                         {f + "FBF0x06040x080000_h.bin", FbfEntry(0, 0, 0, 13, 0, 0)},
                         {f + "Ntimheader_0x06040x080000.bin", Bytes(10, 0)},
                         {f + "FBF0x01010x100000_h.bin", FbfEntry(0, 0, 0, 9, 0, 0)}});
        CBinFileReader reader;
        std::list<std::string> names;
        ASSERT_EQ(reader.Open(m_sPath.c_str(), names), 1);
        ASSERT_EQ(SelectDkbEntries(reader, m_pParams, names), 1);
        EXPECT_EQ(std::string(m_pParams->DkbTimPath), f + "DKB_ntimheader.bin");
        EXPECT_EQ(std::string(m_pParams->DkbBinPath), f + "Dkb.bin");
        ASSERT_EQ(m_pParams->FbfSetList->size(), 2u);
        const FbfSetInfo* pFirst = m_pParams->FbfSetList->front();
        const FbfSetInfo* pSecond = m_pParams->FbfSetList->back();
        EXPECT_EQ(pFirst->DDRVendorID, "0x0604");
        // The file name has "0x080000", but a key part is only six characters long, so the last
        // two zeros are not part of it.
        EXPECT_EQ(pFirst->FlashInfo, "0x0800");
        EXPECT_EQ(SetNames(pFirst),
                  (std::vector<std::string>{f + "Ntimheader_0x06040x080000.bin", f + "FBF0x06040x080000_h.bin"}));
        EXPECT_EQ(pSecond->DDRVendorID, "0x0101");
        EXPECT_EQ(SetNames(pSecond), std::vector<std::string>{f + "FBF0x01010x100000_h.bin"});
        // 13 comes from the 0x0604 file, which is in the first set. The file of the second set has
        // 9.
        EXPECT_EQ(m_pParams->PlatFormType, 13);
    }
}

// Sets are grouped by the key in each entry's file name and ordered by file name, whatever folders the
// entries were stored under: from two folders, under a folder named for one of the package's own keys,
// and with an entry without a key that sorts first by its file name (one set of every entry then).
TEST_F(BinFileReaderTest, SetsAreGroupedAndOrderedByTheEntriesFileNames)
{
    struct Set
    {
        const char* vendor;
        std::vector<std::string> names;
    };
    const struct
    {
        const char* name;
        std::vector<std::string> entries;  // those in "FBF" and ending in "_h.bin" or "_2.bin" hold an FBF
        std::vector<Set> sets;
        // 13 in every case, as the first set always holds a 0x0604 file with a real header; the
        // headers of the 0x0101 files have 9.
        int platform;  // of the last FBF of the first set
    } cases[] = {
        {"EntriesFromTwoFolders",
         {"/b/FBF0x06040x080000_1.bin", "/a/FBF0x06040x080000_2.bin", "/b/FBF0x01010x100000_h.bin"},
         {{"0x0604", {"/b/FBF0x06040x080000_1.bin", "/a/FBF0x06040x080000_2.bin"}},
          {"0x0101", {"/b/FBF0x01010x100000_h.bin"}}},
         13},
        {"AFolderNamedForAKeyOfThePackage",
         {"/t/0x01010x100000/FBF0x06040x080000_h.bin", "/t/0x01010x100000/FBF0x01010x100000_h.bin",
          "/t/0x01010x100000/Ntimheader_0x01010x100000.bin"},
         {{"0x0604", {"/t/0x01010x100000/FBF0x06040x080000_h.bin"}},
          {"0x0101",
           {"/t/0x01010x100000/Ntimheader_0x01010x100000.bin", "/t/0x01010x100000/FBF0x01010x100000_h.bin"}}},
         13},
        {"AnEntryWithoutAKeyThatSortsFirst",
         {"/a/FBF0x06040x080000_h.bin", "/v0x12/A_info.bin"},
         {{"", {"/v0x12/A_info.bin", "/a/FBF0x06040x080000_h.bin"}}},
         13},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::pair<std::string, Bytes>> entries;
        for (const std::string& strName : c.entries)
        {
            // The file ending in "_1.bin" gets ten filler bytes instead of an FBF header. It
            // shares a set with the "_2.bin" file, so the selection succeeds only if it reads the
            // header of the last one.
            const bool bFbf = strName.find("/FBF") != std::string::npos &&
                              (strName.find("_h.bin") != std::string::npos || strName.find("_2.bin") != std::string::npos);
            const uint8_t platform = strName.find("0x0604") != std::string::npos ? 13 : 9;
            entries.emplace_back(strName, bFbf ? FbfEntry(0, 0, 0, platform, 0, 0) : Bytes(10, 0));
        }
        WriteWithWriter(entries);
        CBinFileReader reader;
        std::list<std::string> names;
        ASSERT_EQ(reader.Open(m_sPath.c_str(), names), 1);
        ASSERT_EQ(SelectDkbEntries(reader, m_pParams, names), 1);
        // Checked with ASSERT because the loop below steps through both lists together and must
        // not run past the end of the shorter one.
        ASSERT_EQ(m_pParams->FbfSetList->size(), c.sets.size());
        auto itSet = m_pParams->FbfSetList->begin();
        for (const Set& expected : c.sets)
        {
            const FbfSetInfo* pSet = *itSet++;
            EXPECT_EQ(pSet->DDRVendorID, expected.vendor);
            EXPECT_EQ(SetNames(pSet), expected.names);
        }
        EXPECT_EQ(m_pParams->PlatFormType, c.platform);
    }
}

// A name can contain "0x" and still be too short for the twelve characters of a key, like
// "0xshort" with seven. Such names count as having no key and share the last set.
TEST_F(BinFileReaderTest, NamesWithoutAFullKeyDoNotLoop)
{
    // Here the key stands at the very start of the file name, with nothing before it.
    WriteWithWriter({{"/t/0x00010x0020FBF.bin", FbfEntry(0, 0, 0, 3, 0, 0)},
                     {"/t/0xshort", Bytes(4, 0)},
                     {"/t/zz_0x1", Bytes(4, 0)}});
    CBinFileReader reader;
    std::list<std::string> names;
    ASSERT_EQ(reader.Open(m_sPath.c_str(), names), 1);
    ASSERT_EQ(SelectDkbEntries(reader, m_pParams, names), 1);
    ASSERT_EQ(m_pParams->FbfSetList->size(), 2u);
    EXPECT_EQ(m_pParams->FbfSetList->front()->DDRVendorID, "0x0001");
    const FbfSetInfo* pDefault = m_pParams->FbfSetList->back();
    EXPECT_EQ(SetNames(pDefault), (std::vector<std::string>{"/t/0xshort", "/t/zz_0x1"}));
    EXPECT_EQ(pDefault->DDRVendorTypeNum, 0u);
    EXPECT_EQ(m_pParams->PlatFormType, 3);
}

// In both parts the selection returns 0 and the platform stays at 4, the value the new record
// started with.
TEST_F(BinFileReaderTest, NoFbfEntryOrNoDeviceHeaderGivesZero)
{
    {
        WriteWithWriter({{"/t/DKB_tim.bin", Bytes(10, 0)}, {"/t/Dkb.bin", Bytes(10, 0)}});
        CBinFileReader reader;
        std::list<std::string> names;
        ASSERT_EQ(reader.Open(m_sPath.c_str(), names), 1);
        // Without an FBF entry there is no set, but the DKB paths have been filled in by then and
        // stay.
        EXPECT_EQ(SelectDkbEntries(reader, m_pParams, names), 0);
        EXPECT_TRUE(m_pParams->FbfSetList->empty());
        EXPECT_STREQ(m_pParams->DkbTimPath, "/t/DKB_tim.bin");
        EXPECT_EQ(m_pParams->PlatFormType, 4);
    }
    {
        // Damaged FBF headers: each gives the container reader's message with its reason.
        struct Damage
        {
            const char* name;
            // A plain function pointer is enough, because the lambdas below capture nothing.
            void (*apply)(Bytes&);
            const char* reason;
        };
        // Each case breaks one rule of the header check. The offset 0xFFFFFFF0 is chosen for its
        // size: with the 1804 bytes of a device header added, a 32-bit sum would wrap round to
        // 1788 and look as if it were inside the entry.
        const Damage damages[] = {
            {"too short", [](Bytes& b) { b.resize(40); }, "the master header is cut short"},
            {"signature without its zero", [](Bytes& b) { b[4 + 11] = '!'; }, "the FBF signature is missing"},
            {"device offset past the entry", [](Bytes& b) { Set32(b, 4 + 60, 0xFFFFFFF0); }, "device header 0 at offset"},
            {"five devices", [](Bytes& b) { Set32(b, 4 + 52, 5); }, "nOfDevices 5 is over 4"},
            {"no device", [](Bytes& b) { Set32(b, 4 + 52, 0); }, "nOfDevices is 0"},
            {"record data past the entry",
             [](Bytes& b) {
                 // Turns the empty device header into one with a single image record, which starts
                 // at offset 244. Its length of 5000 cannot fit in an entry of 1884 bytes,
                 // wherever the data starts.
                 Set32(b, 4 + 76 + 240, 1);              // nOfImages
                 Set32(b, 4 + 76 + 244 + 20, 1);         // First_Sector
                 Set32(b, 4 + 76 + 244 + 24, 5000);      // length
             },
             "image record 0 of device 0 points past the end of the file"},
        };
        for (const Damage& damage : damages)
        {
            SCOPED_TRACE(damage.name);
            // All fields are non-zero, so if a refused header were copied even in part, the
            // platform or the command would change.
            Bytes entry = FbfEntry(1, 1, 1, 1, 1, 1);
            damage.apply(entry);
            WriteWithWriter({{"/t/FBF_h.bin", entry}});
            CBinFileReader reader;
            std::list<std::string> names;
            ASSERT_EQ(reader.Open(m_sPath.c_str(), names), 1);
            testing::internal::CaptureStdout();
            EXPECT_EQ(SelectDkbEntries(reader, m_pParams, names), 0);
            const std::string out = testing::internal::GetCapturedStdout();
            // The message has two parts, both checked: the entry that was refused, then the reason
            // that belongs to this damage.
            EXPECT_NE(out.find("BinFile.bin entry /t/FBF_h.bin holds no FBF device header: "), std::string::npos) << out;
            EXPECT_NE(out.find(damage.reason), std::string::npos) << out;
            EXPECT_EQ(m_pParams->PlatFormType, 4);
            EXPECT_EQ(m_pParams->Command, 0u);
        }
    }
}

}  // namespace
