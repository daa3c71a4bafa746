// The BinFile.bin writer, checked against a directory parser written here from the file layout (it
// shares no code with the writer) and, for the shared-region case, against python's struct module.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "BinFile.h"
#include "support/FoundationTestSupport.h"
#include "support/ScratchFolder.h"

namespace
{
namespace fs = std::filesystem;

typedef std::vector<uint8_t> Bytes;

Bytes ReadAll(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint32_t Le32(const Bytes& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

struct DirEntry
{
    std::string sName;
    uint32_t w[6];
};

// Independent reading of the container layout: data, count, entries, trailer.
struct ParsedContainer
{
    uint32_t uiData = 0;
    std::vector<DirEntry> entries;
    bool bExact = false;  // the directory ends exactly at the trailer
};

ParsedContainer Parse(const Bytes& b)
{
    ParsedContainer c;
    c.uiData = Le32(b, b.size() - 4);
    size_t at = c.uiData;
    const uint32_t n = Le32(b, at);
    at += 4;
    for (uint32_t i = 0; i < n; ++i)
    {
        DirEntry e;
        const uint32_t l = Le32(b, at);
        at += 4;
        e.sName.assign(reinterpret_cast<const char*>(&b[at]), l - 1);
        EXPECT_EQ(b[at + l - 1], 0) << "name not terminated";
        at += l;
        for (int k = 0; k < 6; ++k, at += 4)
            e.w[k] = Le32(b, at);
        c.entries.push_back(e);
    }
    c.bExact = at == b.size() - 4;
    return c;
}

using foundation_test::RunCapture;

Bytes Concat(std::initializer_list<const Bytes*> parts)
{
    Bytes all;
    for (const Bytes* p : parts)
        all.insert(all.end(), p->begin(), p->end());
    return all;
}

Bytes Pattern(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

class BinFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_sFolder = m_Scratch.Path();
        ASSERT_FALSE(m_sFolder.empty());
        m_sPath = m_sFolder + "/BinFile.bin";
        ASSERT_EQ(m_bin.Open("wb", m_sFolder.c_str()), 1);
        m_bin.CloseFile();
        ASSERT_EQ(m_bin.Open("rb+"), 1);
    }
    void TearDown() override
    {
        m_bin.CloseFile();
    }
    std::string Name(const char* psz) const { return m_sFolder + "/" + psz; }
    void Write(const std::string& sName, const Bytes& b)
    {
        ASSERT_EQ(m_bin.WriteEntry(b.data(), 1, b.size(), sName.c_str()), 1);
    }

    test_support::ScratchFolder m_Scratch{"binfile"};
    std::string m_sFolder;
    std::string m_sPath;
    CBinFile m_bin;
};

TEST_F(BinFileTest, SharedRegionIsStoredOnceAndReferenced)
{
    const std::string a = Name("A"), b = Name("B");
    const Bytes headA = Pattern(100, 1), shared = Pattern(4096, 50), tailA = Pattern(10, 9);
    const Bytes headB = Pattern(100, 77), tailB = Pattern(10, 200);

    Write(a, headA);
    // The FBF writers hand shared data over in chunks.
    for (size_t off = 0; off < shared.size(); off += 1024)
        ASSERT_EQ(m_bin.CopyEntry(&shared[off], 1, 1024, a.c_str(), 0), 1);
    Write(a, tailA);
    Write(b, headB);
    for (size_t off = 0; off < shared.size(); off += 1024)
        ASSERT_EQ(m_bin.CopyEntry(&shared[off], 1, 1024, b.c_str(), 0), 1);
    Write(b, tailB);

    EXPECT_EQ(m_bin.GetEntrySize(a.c_str()), 4206u);
    EXPECT_EQ(m_bin.GetEntrySize(b.c_str()), 4206u);

    // B's bytes come back as head, shared bytes, tail.
    const Bytes expectB = Concat({&headB, &shared, &tailB});
    ASSERT_TRUE(m_bin.ExtractEntry(b.c_str()));
    EXPECT_EQ(ReadAll(b), expectB);
    const Bytes expectA = Concat({&headA, &shared, &tailA});
    ASSERT_TRUE(m_bin.ExtractEntry(a.c_str()));
    EXPECT_EQ(ReadAll(a), expectA);

    ASSERT_EQ(m_bin.WriteDirectory(), 1);
    const Bytes file = ReadAll(m_sPath);
    const ParsedContainer c = Parse(file);
    EXPECT_EQ(c.uiData, 4316u);
    EXPECT_TRUE(c.bExact);
    ASSERT_EQ(c.entries.size(), 2u);
    EXPECT_EQ(c.entries[0].sName, a);
    EXPECT_EQ(c.entries[1].sName, b);
    const uint32_t recA[6] = {0, 100, 100, 4196, 4196, 4206};
    const uint32_t recB[6] = {4206, 4306, 100, 4196, 4306, 4316};
    for (int k = 0; k < 6; ++k)
    {
        EXPECT_EQ(c.entries[0].w[k], recA[k]) << "A w" << k;
        EXPECT_EQ(c.entries[1].w[k], recB[k]) << "B w" << k;
    }

    // The same directory through python's struct module, an oracle nobody here wrote.
    const std::string script = m_sFolder + "/dir.py";
    std::ofstream(script) << "import struct,sys\n"
                             "d=open(sys.argv[1],'rb').read()\n"
                             "D=struct.unpack_from('<I',d,len(d)-4)[0]\n"
                             "n=struct.unpack_from('<I',d,D)[0];p=D+4\n"
                             "for i in range(n):\n"
                             "  L=struct.unpack_from('<I',d,p)[0];p+=4\n"
                             "  name=d[p:p+L-1].decode();p+=L\n"
                             "  w=struct.unpack_from('<6I',d,p);p+=24\n"
                             "  print(name.rsplit('/',1)[1],*w)\n"
                             "print('end',D,p==len(d)-4)\n";
    std::string out;
    ASSERT_EQ(RunCapture({"python3", script, m_sPath}, out), 0);
    EXPECT_EQ(out, "A 0 100 100 4196 4196 4206\nB 4206 4306 100 4196 4306 4316\nend 4316 True\n");
}

// Entries copied in from a file, plainly or as shared data, lay the container out byte for byte as the
// buffered writes do, and come back whole (shared region included) when extracted. A copy that the
// source cannot fill, or that would grow an entry another follows, is refused and changes no entry.
TEST_F(BinFileTest, CopiedEntriesMatchWrittenOnesByteForByte)
{
    const std::string a = Name("A"), b = Name("B");
    const Bytes headA = Pattern(100, 1), shared = Pattern(300000, 50), tailA = Pattern(10, 9);
    const Bytes headB = Pattern(8192, 77), tailB = Pattern(10, 200);
    const Bytes source = Concat({&headA, &shared, &tailA, &headB, &tailB});
    const std::string strSource = m_sFolder + "/source.bin";
    std::ofstream(strSource, std::ios::binary).write(reinterpret_cast<const char*>(source.data()), source.size());
    const uint64_t offShared = 100, offTailA = offShared + shared.size(), offHeadB = offTailA + 10,
                   offTailB = offHeadB + headB.size();

    Write(a, headA);
    ASSERT_EQ(m_bin.CopyEntry(shared.data(), 1, shared.size(), a.c_str(), 0), 1);
    Write(a, tailA);
    Write(b, headB);
    ASSERT_EQ(m_bin.CopyEntry(shared.data(), 1, shared.size(), b.c_str(), 0), 1);
    Write(b, tailB);
    ASSERT_EQ(m_bin.WriteDirectory(), 1);

    const std::string strCopies = m_sFolder + "/copies";
    fs::create_directory(strCopies);
    CBinFile copied;
    ASSERT_EQ(copied.Open("wb", strCopies.c_str()), 1);
    const int fd = open(strSource.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(copied.CopyFileIntoEntry(fd, 0, 100, a.c_str()), 1);
    ASSERT_EQ(copied.CopyFileIntoEntry(fd, offShared, shared.size(), a.c_str(), 0), 1);
    ASSERT_EQ(copied.CopyFileIntoEntry(fd, offTailA, 10, a.c_str()), 1);
    ASSERT_EQ(copied.CopyFileIntoEntry(fd, offHeadB, headB.size(), b.c_str()), 1);
    ASSERT_EQ(copied.CopyFileIntoEntry(fd, offShared, shared.size(), b.c_str(), 0), 1);
    ASSERT_EQ(copied.CopyFileIntoEntry(fd, offTailB, 10, b.c_str()), 1);

    // Refused: a range past the source's end, and growing A, which B follows.
    EXPECT_EQ(copied.CopyFileIntoEntry(fd, offTailB, 11, b.c_str()), 0);
    EXPECT_EQ(copied.CopyFileIntoEntry(fd, 0, 1, a.c_str()), 0);
    close(fd);
    copied.CloseFile();
    ASSERT_EQ(copied.Open("rb+"), 1);
    EXPECT_EQ(copied.GetEntrySize(a.c_str()), 300110u);
    EXPECT_EQ(copied.GetEntrySize(b.c_str()), 300000u + 8192 + 10);

    const Bytes expectB = Concat({&headB, &shared, &tailB});
    ASSERT_TRUE(copied.ExtractEntry(b.c_str(), false));
    EXPECT_EQ(ReadAll(b), expectB);
    const Bytes expectA = Concat({&headA, &shared, &tailA});
    ASSERT_TRUE(copied.ExtractEntry(a.c_str()));
    EXPECT_EQ(ReadAll(a), expectA);

    ASSERT_EQ(copied.WriteDirectory(), 1);
    EXPECT_TRUE(ReadAll(strCopies + "/BinFile.bin") == ReadAll(m_sPath));
}

TEST_F(BinFileTest, DirectoryIsSortedByteWiseAndTrailerPointsAtCount)
{
    // Written in the order b, a, B, "\xE9": the directory lists them by unsigned byte value.
    const std::string names[] = {Name("b"), Name("a"), Name("B"), Name("\xE9")};
    Write(names[0], Pattern(30, 1));
    Write(names[1], Pattern(20, 2));
    Write(names[2], Pattern(5, 3));
    Write(names[3], Pattern(1, 4));
    ASSERT_EQ(m_bin.WriteDirectory(), 1);
    EXPECT_FALSE(m_bin.IsOpen());

    const Bytes file = ReadAll(m_sPath);
    const ParsedContainer c = Parse(file);
    EXPECT_EQ(c.uiData, 56u);
    EXPECT_EQ(Le32(file, c.uiData), 4u);
    EXPECT_TRUE(c.bExact);
    ASSERT_EQ(c.entries.size(), 4u);
    EXPECT_EQ(c.entries[0].sName, names[2]);  // "B"
    EXPECT_EQ(c.entries[1].sName, names[1]);  // "a", stored after b's data
    EXPECT_EQ(c.entries[2].sName, names[0]);  // "b"
    EXPECT_EQ(c.entries[3].sName, names[3]);  // 0xE9 sorts after ASCII
    const uint32_t plainA[6] = {30, 0, 0, 0, 0, 50};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(c.entries[1].w[k], plainA[k]);
    EXPECT_EQ(c.entries[0].w[0], 50u);
    EXPECT_EQ(c.entries[0].w[5], 55u);
}

TEST_F(BinFileTest, EmptyContainerAndEmptyEntry)
{
    {
        ASSERT_EQ(m_bin.WriteDirectory(), 1);
        const Bytes file = ReadAll(m_sPath);
        EXPECT_EQ(file, Bytes(8, 0));  // count 0, trailer 0
    }
    m_bin.Reset();
    ASSERT_EQ(m_bin.Open("wb"), 1);
    Write(Name("first"), Pattern(12, 0));
    ASSERT_EQ(m_bin.WriteEntry(nullptr, 0, 0, Name("empty").c_str()), 1);
    EXPECT_TRUE(m_bin.EntryExists(Name("empty").c_str()));
    EXPECT_EQ(m_bin.GetEntrySize(Name("empty").c_str()), 0u);
    const EntryRecord* pRecord = m_bin.GetEntryRecord(Name("empty").c_str());
    ASSERT_NE(pRecord, nullptr);
    EXPECT_EQ(pRecord->w0, 12u);
    EXPECT_EQ(pRecord->w5, 12u);
    EXPECT_TRUE(pRecord->IsPlain());
    // Names that differ only in case are different entries.
    EXPECT_FALSE(m_bin.EntryExists(Name("EMPTY").c_str()));
}

TEST_F(BinFileTest, FillWritesFFWithoutGrowingTheEntry)
{
    const std::string tim = Name("tim.bin");
    EXPECT_EQ(m_bin.FillEntry(tim.c_str(), 32768), 0);
    EXPECT_EQ(fs::file_size(m_sPath), 0u);

    ASSERT_EQ(m_bin.WriteEntry(nullptr, 0, 0, tim.c_str()), 1);
    ASSERT_EQ(m_bin.FillEntry(tim.c_str(), 32768), 1);
    EXPECT_EQ(fs::file_size(m_sPath), 32768u);
    EXPECT_EQ(m_bin.GetEntrySize(tim.c_str()), 0u);
    Write(tim, Pattern(10, 3));
    EXPECT_EQ(m_bin.GetEntrySize(tim.c_str()), 10u);

    // A fill as the last step still leaves the directory right after the filled bytes.
    const std::string next = Name("next.bin");
    Write(next, Pattern(4, 1));
    ASSERT_EQ(m_bin.FillEntry(next.c_str(), 1500), 1);
    ASSERT_EQ(m_bin.WriteDirectory(), 1);
    const Bytes file = ReadAll(m_sPath);
    const ParsedContainer c = Parse(file);
    EXPECT_EQ(c.uiData, 32768u + 1500u);
    ASSERT_EQ(c.entries.size(), 2u);
    EXPECT_EQ(c.entries[0].sName, next);
    EXPECT_EQ(c.entries[0].w[0], 32768u);  // the next entry starts after the whole fill
    EXPECT_EQ(c.entries[0].w[5], 32772u);
    EXPECT_EQ(file[10], 0xFF);
    EXPECT_EQ(file[32767], 0xFF);
    EXPECT_EQ(file[32768 + 1499], 0xFF);
}

// A TIM entry is filled first, other entries follow, and the TIM is written into its filled room
// afterwards: that room is the entry's own, but nothing past it is.
TEST_F(BinFileTest, FilledRoomStaysWritableAfterLaterEntries)
{
    const std::string tim = Name("DKB_tim.bin");
    const std::string header = Name("image_h.bin");
    ASSERT_EQ(m_bin.WriteEntry(nullptr, 0, 0, tim.c_str()), 1);
    ASSERT_EQ(m_bin.FillEntry(tim.c_str(), 32768), 1);
    Write(header, Pattern(40, 2));
    EXPECT_EQ(m_bin.FillEntry(tim.c_str(), 32768), 1);

    ASSERT_EQ(m_bin.SeekEntry(tim.c_str(), 0, 0), 0);
    Write(tim, Pattern(2000, 7));
    ASSERT_EQ(m_bin.SeekEntry(tim.c_str(), 32768 - 8, 0), 0);
    Write(tim, Pattern(8, 9));
    EXPECT_EQ(m_bin.GetEntrySize(tim.c_str()), 32768u);

    // One byte past the filled room would land in the next entry.
    ASSERT_EQ(m_bin.SeekEntry(tim.c_str(), 32768 - 8, 0), 0);
    const Bytes over = Pattern(9, 1);
    EXPECT_EQ(m_bin.WriteEntry(over.data(), 1, over.size(), tim.c_str()), 0);
    EXPECT_EQ(m_bin.FillEntry(tim.c_str(), 32769), 0);

    ASSERT_EQ(m_bin.WriteDirectory(), 1);
    const Bytes file = ReadAll(m_sPath);
    const ParsedContainer c = Parse(file);
    ASSERT_EQ(c.entries.size(), 2u);
    EXPECT_EQ(c.entries[0].sName, tim);
    EXPECT_EQ(c.entries[0].w[0], 0u);
    EXPECT_EQ(c.entries[0].w[5], 32768u);
    EXPECT_EQ(c.entries[1].w[0], 32768u);
    EXPECT_EQ(Bytes(file.begin() + 32768, file.begin() + 32808), Pattern(40, 2));
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 2000), Pattern(2000, 7));
    EXPECT_EQ(file[2000], 0xFF);
    EXPECT_EQ(Bytes(file.begin() + 32760, file.begin() + 32768), Pattern(8, 9));
}

TEST_F(BinFileTest, SeekReadAndExtractKeepCursors)
{
    const std::string e = Name("e.bin");
    const Bytes data = Pattern(3000, 5);
    Write(e, data);
    // Seek from the end and write: the entry grows.
    ASSERT_EQ(m_bin.SeekEntry(e.c_str(), 0, 2), 0);
    Write(e, Pattern(8, 9));
    EXPECT_EQ(m_bin.GetEntrySize(e.c_str()), 3008u);
    // Overwrite inside the entry from its start.
    ASSERT_EQ(m_bin.SeekEntry(e.c_str(), 2, 0), 0);
    Write(e, Bytes{0xAA, 0xBB});
    EXPECT_EQ(m_bin.GetEntrySize(e.c_str()), 3008u);

    ASSERT_EQ(m_bin.SeekEntry(e.c_str(), 0, 0), 0);
    uint8_t buf[4];
    ASSERT_EQ(m_bin.ReadEntry(buf, 1, 4, e.c_str()), 4u);
    EXPECT_EQ(buf[2], 0xAA);
    ASSERT_TRUE(m_bin.ExtractEntry(e.c_str()));
    EXPECT_EQ(fs::file_size(e), 3008u);
    ASSERT_EQ(m_bin.ReadEntry(buf, 1, 4, e.c_str()), 4u);  // continues at offset 4
    EXPECT_EQ(buf[0], data[4]);
    // Reads stop at the entry's end; whole items only.
    ASSERT_EQ(m_bin.SeekEntry(e.c_str(), -3, 2), 0);
    EXPECT_EQ(m_bin.ReadEntry(buf, 2, 2, e.c_str()), 1u);
    EXPECT_EQ(m_bin.ReadEntry(buf, 1, 4, e.c_str()), 1u);
    EXPECT_EQ(m_bin.ReadEntry(buf, 1, 4, e.c_str()), 0u);
    EXPECT_EQ(m_bin.ReadEntry(buf, 1, 4, Name("unknown").c_str()), 0u);
}

TEST_F(BinFileTest, RefusedCallsNeverTouchOtherEntries)
{
    const std::string a = Name("a"), b = Name("b"), c = Name("c");
    Write(a, Pattern(16, 1));
    Write(b, Pattern(16, 2));

    // Growing a, which b follows, would overwrite b.
    ASSERT_EQ(m_bin.SeekEntry(a.c_str(), 10, 0), 0);
    const Bytes big = Pattern(10, 100);
    EXPECT_EQ(m_bin.WriteEntry(big.data(), 1, big.size(), a.c_str()), 0);
    EXPECT_EQ(m_bin.FillEntry(a.c_str(), 32768), 0);
    // Unknown names and slots are refused and create nothing.
    EXPECT_EQ(m_bin.SeekEntry(c.c_str(), 0, 0), -1);
    EXPECT_EQ(m_bin.SeekEntry(a.c_str(), 0, 1), -1);
    EXPECT_EQ(m_bin.SeekEntry(a.c_str(), -17, 0), -1);
    EXPECT_EQ(m_bin.CopyEntry(big.data(), 1, big.size(), c.c_str(), 0), 0);
    EXPECT_EQ(m_bin.CopyEntry(big.data(), 1, big.size(), b.c_str(), 15), 0);
    EXPECT_EQ(m_bin.CopyEntry(big.data(), 1, big.size(), b.c_str(), -1), 0);
    EXPECT_FALSE(m_bin.EntryExists(c.c_str()));
    EXPECT_FALSE(m_bin.ExtractEntry(c.c_str()));
    // A later first write of c lands at the end, not at offset 0.
    Write(c, Pattern(4, 3));
    ASSERT_NE(m_bin.GetEntryRecord(c.c_str()), nullptr);
    EXPECT_EQ(m_bin.GetEntryRecord(c.c_str())->w0, 32u);

    const Bytes file = ReadAll(m_sPath);
    ASSERT_EQ(file.size(), 36u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 16), Pattern(16, 1));
    EXPECT_EQ(Bytes(file.begin() + 16, file.begin() + 32), Pattern(16, 2));
}

TEST(BinFileOpenTest, FailuresAreReported)
{
    CBinFile bin;
    EXPECT_EQ(bin.Open("rb+"), 0);  // no path yet
    EXPECT_EQ(bin.Open("wb", "/nonexistent-folder-for-binfile/x"), 0);
    EXPECT_EQ(bin.WriteEntry("x", 1, 1, "/nonexistent-folder-for-binfile/x/e"), 0);
    EXPECT_FALSE(bin.EntryExists("/nonexistent-folder-for-binfile/x/e"));
    EXPECT_EQ(bin.WriteDirectory(), 0);
    EXPECT_EQ(bin.Close(), 1);
}

}  // namespace
