/*
 * Tests a compressor that cuts its input into chunks and writes each as an xz stream of its own,
 * and the decoder that splits a buffer into such streams and raw runs. Chunk output is compared
 * byte for byte with python's lzma module, listed and decoded by xz, and compared across thread
 * counts and between the buffer and streamed forms. The segment tests join streams and raw bytes,
 * then walk the result one segment at a time. Thread use is read from a peak counter that outlives
 * a test, so it is cleared before a measured run. The programs python3 and xz must be installed.
 */
#include <gtest/gtest.h>

#include <lzma.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "Mxz.h"
#include "WorkerThreads.h"
#include "support/CpuAffinity.h"
#include "support/FoundationTestSupport.h"
#include "support/MixedBytes.h"

using namespace foundation_test;

namespace
{
typedef std::vector<uint8_t> Bytes;

Bytes ToBytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// liblzma's preset flag as python's lzma module spells it.
constexpr uint32_t kPythonExtreme = 0x80000000u;

// Python's lzma module compresses each chunk on its own, from filter options given independently of
// the MXZ option array.
const char kPythonReference[] = R"(
import lzma, sys
src, dst, chunk, preset, dict_size, bcj, lc, lp, pb, nice = sys.argv[1:]
chunk, preset, dict_size, bcj = int(chunk), int(preset), int(dict_size), int(bcj)
lzma2 = {'id': lzma.FILTER_LZMA2, 'preset': preset}
for key, value in (('dict_size', dict_size), ('lc', lc), ('lp', lp), ('pb', pb), ('nice_len', nice)):
    if int(value) >= 0:
        lzma2[key] = int(value)
filters = ([{'id': bcj}] if bcj > 0 else []) + [lzma2]
data = open(src, 'rb').read()
with open(dst, 'wb') as out:
    for i in range(0, len(data), chunk):
        out.write(lzma.compress(data[i:i + chunk], format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC32, filters=filters))
)";

// Compresses in into out and returns the library's code. With nRoom 0 the room is one and a half
// times the input plus 4096, so 262144 bytes get 397312. On success out is cut to the bytes
// written; on failure it keeps its full size.
int Compress(const Bytes& in, Bytes& out, const std::vector<int>& options, unsigned nThreads, size_t nRoom = 0)
{
    out.assign(nRoom != 0 ? nRoom : in.size() + in.size() / 2 + 4096, 0);
    // Goes in as the room available and comes back as the length written.
    size_t room = out.size();
    const int nCode = MxzCompressChunksThreads(in.data(), in.size(), out.data(), &room,
                                               static_cast<unsigned>(options.size()), options.data(), nThreads);
    if (nCode == 0)
        out.resize(room);
    return nCode;
}

// One filter setup described twice, once as the option array and once as python's arguments. The
// two must be changed together, or the byte comparison fails.
struct ChunkCase
{
    const char* name;
    // After the chunk size come the dictionary size, preset, filter id, lc, lp, pb and nice
    // length, in that order.
    std::vector<int> options;  // the MXZ option array, index 0 the chunk size
    uint32_t pythonPreset;
    // The filter id is the exception to the -1 rule: the script adds a filter only for a value
    // above 0, so 0 means none.
    int dict, bcj, lc, lp, pb, nice;  // for python; -1 keeps the preset's value
    // The leading tab ties the text to the start of the column, so an unexpected filter in front
    // of it fails the match.
    const char* filterText;           // in the chain column of xz --robot -lvv
};

void PrintTo(const ChunkCase& c, std::ostream* os)
{
    *os << c.name;
}

class MxzChunks : public ScratchTest, public ::testing::WithParamInterface<ChunkCase>
{
};

TEST_P(MxzChunks, EveryChunkIsTheStreamPythonWritesAndXzListsThem)
{
    const ChunkCase& c = GetParam();
    const size_t nChunk = static_cast<size_t>(c.options[0]);
    // The second size adds a last chunk of a single byte: with chunks of 65536 that is 262145
    // bytes in five streams.
    for (size_t nSize : {4 * nChunk, 4 * nChunk + 1})
    {
        SCOPED_TRACE(nSize);
        const Bytes data = ToBytes(MixedBytes(nSize, 5));
        Bytes single, parallel;
        ASSERT_EQ(Compress(data, single, c.options, 1), 0);
        // More than one worker may finish chunks out of order, so this checks that the streams are
        // still joined in input order.
        ASSERT_EQ(Compress(data, parallel, c.options, 4), 0);
        EXPECT_TRUE(single == parallel) << "1 and 4 threads differ";

        WriteFile(P("in.bin"), std::string(data.begin(), data.end()));
        WriteFile(P("in.mxz"), std::string(single.begin(), single.end()));
        std::string out;
        // The arguments follow the order in which the script unpacks sys.argv; a swapped pair
        // would still run, but with other settings.
        ASSERT_EQ(RunCapture({"python3", "-c", kPythonReference, P("in.bin"), P("ref.xz"), std::to_string(nChunk),
                              std::to_string(c.pythonPreset), std::to_string(c.dict), std::to_string(c.bcj),
                              std::to_string(c.lc), std::to_string(c.lp), std::to_string(c.pb),
                              std::to_string(c.nice)},
                             out),
                  0);
        EXPECT_TRUE(ReadFile(P("ref.xz")) == ReadFile(P("in.mxz"))) << "not python's streams";

        // The robot form separates its columns with tabs, and the doubled v adds the filter chain
        // to the block lines.
        ASSERT_EQ(RunCapture({"xz", "--robot", "-lvv", P("in.mxz")}, out), 0);
        std::istringstream lines(out);
        std::string line;
        size_t nStreams = 0, nBlocks = 0;
        while (std::getline(lines, line))
        {
            // The tab makes the whole first column match, not just its beginning.
            if (line.rfind("stream\t", 0) == 0)
            {
                ++nStreams;
                EXPECT_NE(line.find("\tCRC32\t"), std::string::npos) << line;
            }
            else if (line.rfind("block\t", 0) == 0)
            {
                ++nBlocks;
                EXPECT_NE(line.find(c.filterText), std::string::npos) << line;
            }
        }
        // Rounds up: (262145 + 65535) / 65536 is 5, while 262144 bytes give 4.
        EXPECT_EQ(nStreams, (nSize + nChunk - 1) / nChunk);
        // Each chunk must be one block, not split further inside its stream.
        EXPECT_EQ(nBlocks, nStreams);
        // Xz decodes joined streams as one file, so the whole input comes back.
        ASSERT_EQ(RunCapture({"xz", "-dc", P("in.mxz")}, out), 0);
        EXPECT_TRUE(ToBytes(out) == data);
    }
}

// The preset word is taken apart: 0x10006 is level 6 with the extreme flag, while the extra bit in
// 0x00026 changes nothing and leaves level 6. The ninth entry of the negative case, 99, has no
// effect either.
INSTANTIATE_TEST_SUITE_P(
    Options, MxzChunks,
    ::testing::Values(
        ChunkCase{"ChunkSizeOnly", {65536}, 6, -1, 0, -1, -1, -1, -1, "\t--lzma2=dict=8MiB"},
        ChunkCase{"NegativeEntriesKeepThePreset", {65536, -1, -1, -1, -1, -1, -1, -1, 99}, 6, -1, 0, -1, -1, -1, -1,
                  "\t--lzma2=dict=8MiB"},
        ChunkCase{"HighPresetBitsGiveExtreme", {65536, -1, 0x10006}, 6 | kPythonExtreme, -1, 0, -1, -1, -1, -1,
                  "\t--lzma2=dict=8MiB"},
        ChunkCase{"MiddlePresetBitsIgnored", {65536, -1, 0x00026}, 6, -1, 0, -1, -1, -1, -1, "\t--lzma2=dict=8MiB"},
        ChunkCase{"EveryEntryWithArm", {50000, 1 << 20, 1, 7, 1, 1, 1, 64}, 1, 1 << 20, 7, 1, 1, 1, 64,
                  "\t--arm --lzma2=dict=1MiB"},
        ChunkCase{"ArmThumbAtLevelZero", {40000, 65536, 0, 8}, 0, 65536, 8, -1, -1, -1, -1,
                  "\t--armthumb --lzma2=dict=64KiB"}),
    [](const auto& info) { return std::string(info.param.name); });

// The streamed form's two ends over memory, each able to fail on request.
class CTestSource : public CMxzChunkSource
{
public:
    // By default no chunk fails, as no offset reaches UINT64_MAX. To fail, nFailAt must be the
    // exact start of a chunk; an offset inside one is never matched.
    CTestSource(const Bytes& data, uint64_t nFailAt = UINT64_MAX) : m_data(data), m_nFailAt(nFailAt) {}
    // Copies the chunk into the caller's scratch memory and returns that pointer, or null when it
    // cannot be read. It changes no member, so one source can serve several runs and several
    // threads.
    const uint8_t* Chunk(uint64_t nOffset, size_t n, uint8_t* pScratch) override
    {
        if (nOffset == m_nFailAt || nOffset + n > m_data.size())
            return nullptr;
        memcpy(pScratch, m_data.data() + nOffset, n);
        return pScratch;
    }

private:
    // A reference, not a copy: the data must outlive the source.
    const Bytes& m_data;
    uint64_t m_nFailAt;
};

class CTestOutput : public CMxzOutput
{
public:
    // Counts calls to Put, not bytes; the default is in practice no limit.
    explicit CTestOutput(size_t nPutsAllowed = SIZE_MAX) : m_nPutsAllowed(nPutsAllowed) {}
    bool Put(const uint8_t* p, size_t n) override
    {
        // Refuses before anything is appended, so bytes holds exactly what the accepted calls
        // delivered.
        if (m_nPutsAllowed == 0)
            return false;
        --m_nPutsAllowed;
        bytes.insert(bytes.end(), p, p + n);
        return true;
    }
    // Takes back the last n bytes put. Asking for more than is there fails and leaves the output
    // as it was.
    bool Drop(size_t n) override
    {
        if (n > bytes.size())
            return false;
        bytes.resize(bytes.size() - n);
        return true;
    }
    Bytes bytes;

private:
    size_t m_nPutsAllowed;
};

// One faulty call and the code it must give, from the buffer form and the streamed form alike.
struct ChunkErrorCase
{
    const char* name;
    std::vector<int> options;
    // Passes a null pointer while the count still says that entries exist.
    bool nullArray;
    size_t room;  // 0: a room that holds everything
    int expected;
};

void PrintTo(const ChunkErrorCase& c, std::ostream* os)
{
    *os << c.name;
}

class MxzChunkErrors : public ::testing::TestWithParam<ChunkErrorCase>
{
};

TEST_P(MxzChunkErrors, GiveTheSameCodeOnOneAndManyThreads)
{
    const ChunkErrorCase& c = GetParam();
    const Bytes data = ToBytes(MixedBytes(100000, 9));
    for (unsigned nThreads : {1u, 4u})
    {
        // A case without a room of its own gets 200000 bytes, twice the input, so lack of room
        // cannot be what fails.
        Bytes out(c.room != 0 ? c.room : 200000, 0xAA);
        size_t room = c.room != 0 ? c.room : out.size();
        const int nCode = MxzCompressChunksThreads(data.data(), data.size(), out.data(), &room,
                                                   static_cast<unsigned>(c.options.size()),
                                                   c.nullArray ? nullptr : c.options.data(), nThreads);
        EXPECT_EQ(nCode, c.expected) << nThreads << " threads";
        CTestSource source(data);
        CTestOutput output;
        size_t nWritten = 0;
        // The streamed form takes its limit by value and reports the length through a separate
        // pointer, unlike the buffer form's single in-and-out argument.
        EXPECT_EQ(MxzCompressChunksTo(source, data.size(), output, c.room != 0 ? c.room : 200000, &nWritten,
                                      static_cast<unsigned>(c.options.size()), c.nullArray ? nullptr : c.options.data(),
                                      nThreads),
                  c.expected)
            << nThreads << " threads, streamed";
    }
}

// The table separates two kinds of failure. A missing array, a chunk size of 0 or less, or level
// 10 gives -1. Settings that liblzma turns down give -ENOENT, such as lc 3 plus lp 2 making 5 or a
// nice length of 300 above its limit of 273, and so does a room too small.
INSTANTIATE_TEST_SUITE_P(
    Cases, MxzChunkErrors,
    ::testing::Values(ChunkErrorCase{"CountZero", {}, false, 0, -1},
                      ChunkErrorCase{"NullArray", {20000}, true, 0, -1},
                      ChunkErrorCase{"ChunkSizeZero", {0}, false, 0, -1},
                      ChunkErrorCase{"ChunkSizeNegative", {-5}, false, 0, -1},
                      ChunkErrorCase{"PresetLevelTen", {20000, -1, 10}, false, 0, -1},
                      ChunkErrorCase{"DictionaryTooSmall", {20000, 100}, false, 0, -ENOENT},
                      ChunkErrorCase{"LcPlusLpOverFour", {20000, -1, -1, -1, 3, 2}, false, 0, -ENOENT},
                      ChunkErrorCase{"NiceLenTooLong", {20000, -1, -1, -1, -1, -1, -1, 300}, false, 0, -ENOENT},
                      ChunkErrorCase{"UnknownFilterId", {20000, -1, -1, 99}, false, 0, -ENOENT},
                      ChunkErrorCase{"DeltaFilterWithoutOptions", {20000, -1, -1, 3}, false, 0, -ENOENT},
                      ChunkErrorCase{"RoomTooSmall", {20000}, false, 1000, -ENOENT}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MxzCompress, NullOrEmptyBuffersAreRefused)
{
    const Bytes data = ToBytes(MixedBytes(1000));
    Bytes out(4096);
    const int options[] = {512};
    size_t room = out.size();
    // One argument is bad in each of these calls while the others stay valid, so each check is
    // tested alone.
    EXPECT_EQ(MxzCompressChunks(nullptr, data.size(), out.data(), &room, 1, options), -1);
    EXPECT_EQ(MxzCompressChunks(data.data(), 0, out.data(), &room, 1, options), -1);
    EXPECT_EQ(MxzCompressChunks(data.data(), data.size(), nullptr, &room, 1, options), -1);
    EXPECT_EQ(MxzCompressChunks(data.data(), data.size(), out.data(), nullptr, 1, options), -1);
    room = 0;
    EXPECT_EQ(MxzCompressChunks(data.data(), data.size(), out.data(), &room, 1, options), -1);

    // Restored because the zero from the last check would make the following calls fail for the
    // wrong reason.
    room = out.size();
    EXPECT_EQ(MxzCompressBuffer(data.data(), data.size(), out.data(), &room, 2, nullptr), -1);
    // No options at all is accepted here and gives the defaults, whereas the chunked form needs at
    // least the chunk size. A null array is refused only when the count says it has entries, as in
    // the line above.
    EXPECT_EQ(MxzCompressBuffer(data.data(), data.size(), out.data(), &room, 0, nullptr), 0);
    EXPECT_GT(room, 0u);
}

// A chunk whose stream does not fit what the earlier chunks left, even when they left nothing, is
// -ENOENT; the streams before it stay in the output.
TEST(MxzCompress, ChunkBeyondTheRoomLeftKeepsEarlierStreams)
{
    // Three chunks of 20000 bytes each.
    const Bytes data = ToBytes(MixedBytes(60000, 4));
    const std::vector<int> options = {20000};
    Bytes whole;
    ASSERT_EQ(Compress(data, whole, options, 1), 0);
    size_t nFirst = 0;
    {
        Bytes first;
        // A chunk's stream does not depend on its neighbours, so compressing the first 20000 bytes
        // alone gives the length of the first stream in the whole output.
        ASSERT_EQ(Compress(Bytes(data.begin(), data.begin() + 20000), first, options, 1), 0);
        nFirst = first.size();
    }
    for (unsigned nThreads : {1u, 3u})
    {
        // The rooms leave nothing after the first stream, then 10 bytes, then one byte too few for
        // the last stream.
        for (size_t nRoom : {nFirst, nFirst + 10, whole.size() - 1})
        {
            Bytes out(nRoom, 0);
            size_t room = nRoom;
            EXPECT_EQ(MxzCompressChunksThreads(data.data(), data.size(), out.data(), &room, 1, options.data(),
                                               nThreads),
                      -ENOENT)
                << nThreads << " threads, room " << nRoom;
            // Only the first stream is compared, since it is the one that fits in each of the
            // three rooms.
            EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + nFirst, out.begin()));
        }
        // A room of exactly the needed length is enough, so the limit is not off by one.
        Bytes out(whole.size(), 0);
        size_t room = whole.size();
        EXPECT_EQ(MxzCompressChunksThreads(data.data(), data.size(), out.data(), &room, 1, options.data(), nThreads),
                  0);
        EXPECT_EQ(room, whole.size());
    }
}

TEST(MxzCompress, ThreadCountsGiveIdenticalBytes)
{
    // 295035 bytes: nine full chunks and a tenth of 123 bytes, so the workers do not share the
    // chunks evenly.
    const Bytes data = ToBytes(MixedBytes(9 * 32768 + 123, 21));
    const std::vector<int> options = {32768, -1, 3};
    Bytes reference;
    ASSERT_EQ(Compress(data, reference, options, 1), 0);
    // 0 leaves the number of threads to the library.
    for (unsigned nThreads : {2u, 3u, 8u, 0u})
    {
        Bytes out;
        ASSERT_EQ(Compress(data, out, options, nThreads), 0);
        EXPECT_TRUE(out == reference) << nThreads << " threads";
    }
}

// Under an affinity mask of one or two CPUs (as taskset -c 0 or 0,1 gives) the chunk pool runs no more
// threads than those CPUs, the calling one included, and writes the bytes of a run on every CPU.
TEST(MxzCompress, PoolFollowsTheAffinityMask)
{
    const Bytes data = ToBytes(MixedBytes(16 * 32768, 23));
    const std::vector<int> options = {32768, -1, 3};
    // Read and thrown away, so the peak of earlier tests does not count towards the next reading.
    TakeWorkerThreadsPeak();
    Bytes reference;
    ASSERT_EQ(Compress(data, reference, options, 0), 0);
    // There are 16 chunks, so a machine with 64 usable CPUs is expected to reach 16 threads and
    // one with 4 to reach 4.
    EXPECT_EQ(TakeWorkerThreadsPeak(), std::min(UsableCpuCount(), 16u)) << "every CPU";
    for (unsigned nCpus : {1u, 2u})
    {
        Bytes out;
        // Starts as a failure code, so a run that never sets it cannot pass.
        int nCode = -1;
        unsigned nPeak = 0;
        const bool bRan = RunOnFirstCpus(nCpus, [&]() {
            // Cleared and read inside the callback, so that only the compression under the mask is
            // measured.
            TakeWorkerThreadsPeak();
            nCode = Compress(data, out, options, 0);
            nPeak = TakeWorkerThreadsPeak();
        });
        // The machine may have fewer CPUs or forbid the mask. The case is then reported and
        // skipped, not failed.
        if (!bRan)
        {
            std::cout << "affinity mask of " << nCpus << " CPUs not available: not checked\n";
            continue;
        }
        ASSERT_EQ(nCode, 0) << nCpus << " CPUs";
        EXPECT_EQ(nPeak, nCpus) << "threads at once on " << nCpus << " CPUs";
        EXPECT_TRUE(out == reference) << nCpus << " CPUs";
    }
}

// The streamed form writes the buffer form's bytes whatever the thread count, and a chunk that cannot
// be read or a stream that cannot be put stops it with -EIO.
TEST(MxzCompress, StreamedFormGivesTheBufferBytesAndStopsOnIoFailures)
{
    const Bytes data = ToBytes(MixedBytes(9 * 32768 + 123, 22));
    const std::vector<int> options = {32768, -1, 3};
    Bytes reference;
    ASSERT_EQ(Compress(data, reference, options, 1), 0);
    for (unsigned nThreads : {1u, 3u, 8u})
    {
        CTestSource source(data);
        CTestOutput output;
        size_t nWritten = 0;
        // The room is exactly the expected length, so the streamed form must not ask for spare
        // space.
        ASSERT_EQ(MxzCompressChunksTo(source, data.size(), output, reference.size(), &nWritten, 3, options.data(),
                                      nThreads),
                  0);
        EXPECT_EQ(reference.size(), nWritten);
        EXPECT_TRUE(output.bytes == reference) << nThreads << " threads";

        // 65536 is the start of the third chunk, so two chunks can be read before the failure.
        CTestSource failing(data, 2 * 32768);
        CTestOutput partial;
        EXPECT_EQ(MxzCompressChunksTo(failing, data.size(), partial, reference.size(), &nWritten, 3, options.data(),
                                      nThreads),
                  -EIO);
        // Four calls to Put succeed and the fifth is refused.
        CTestOutput refusing(4);
        EXPECT_EQ(MxzCompressChunksTo(source, data.size(), refusing, reference.size(), &nWritten, 3, options.data(),
                                      nThreads),
                  -EIO);
        // What was accepted must be the beginning of the full output: streams are put in input
        // order even when several threads compress.
        EXPECT_TRUE(std::equal(refusing.bytes.begin(), refusing.bytes.end(), reference.begin()));
        CTestOutput tight;
        // One byte less than needed gives the code for lack of room, not the one for a failed read
        // or write.
        EXPECT_EQ(MxzCompressChunksTo(source, data.size(), tight, reference.size() - 1, &nWritten, 3, options.data(),
                                      nThreads),
                  -ENOENT);
    }
}

// --- Segments -------------------------------------------------------------------------------------------

Bytes Stream(const Bytes& data, std::vector<int> options = {})
{
    // Twice the input plus 1024, to leave room for the stream's own headers when the data is
    // short. The options here have no chunk size, so entry 0 is the dictionary size and entry 1
    // the preset.
    Bytes out(data.size() * 2 + 1024);
    size_t room = out.size();
    EXPECT_EQ(MxzCompressBuffer(data.data(), data.size(), out.data(), &room, static_cast<unsigned>(options.size()),
                                options.data()),
              0);
    out.resize(room);
    return out;
}

// What one decoder call did: xz is 1 for a decoded stream and 0 for bytes passed through raw,
// followed by the input bytes used and the output bytes made.
struct Segment
{
    int xz;
    size_t consumed, produced;
    bool operator==(const Segment& o) const
    {
        return xz == o.xz && consumed == o.consumed && produced == o.produced;
    }
};

// Lets GoogleTest print the segments in readable form when two lists differ.
std::ostream& operator<<(std::ostream& os, const Segment& s)
{
    return os << "{" << s.xz << ", " << s.consumed << ", " << s.produced << "}";
}

// Calls the decoder again and again, each time from where the last call stopped, and collects the
// segments and their joined output. Each segment gets a fresh buffer of nRoom bytes, so the room
// limits one segment and not the total.
std::vector<Segment> Segments(const Bytes& in, size_t nRoom, Bytes& produced)
{
    std::vector<Segment> segments;
    produced.clear();
    size_t at = 0;
    while (at < in.size())
    {
        Bytes out(nRoom);
        size_t room = nRoom;
        const uint8_t* next = nullptr;
        int xz = -1;
        if (MxzDecodeSegment(in.data() + at, in.size() - at, out.data(), &room, &next, &xz) != 0)
        {
            // Stops after the failure, as at would not move on and the loop would not end.
            ADD_FAILURE() << "segment at " << at;
            break;
        }
        // The decoder tells how far it read by a pointer into the input, not by a length.
        const size_t consumed = static_cast<size_t>(next - (in.data() + at));
        segments.push_back({xz, consumed, room});
        produced.insert(produced.end(), out.begin(), out.begin() + room);
        at += consumed;
    }
    return segments;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

TEST(MxzSegments, TwoStreamsAroundRawBytes)
{
    const Bytes a = ToBytes(MixedBytes(30000, 1)), b = ToBytes(MixedBytes(20000, 2));
    // The last byte is 0xFD, the first byte of the magic, so the raw run must not stop at a lone
    // match.
    const Bytes raw = {'S', 'T', 'I', 'M', 0xFD};
    // The second stream uses preset level 0, so two different settings are decoded in one buffer.
    const Bytes sa = Stream(a), sb = Stream(b, {-1, 0});
    const Bytes input = Concat({sa, raw, sb});
    Bytes produced;
    const std::vector<Segment> expected = {{1, sa.size(), a.size()}, {0, 5, 5}, {1, sb.size(), b.size()}};
    EXPECT_EQ(Segments(input, 1 << 20, produced), expected);
    EXPECT_TRUE(produced == Concat({a, raw, b}));

    Bytes out(1 << 20);
    size_t room = out.size();
    // The whole-buffer call must give the same bytes as the walk over single segments.
    ASSERT_EQ(MxzDecompressBuffer(input.data(), input.size(), out.data(), &room), 0);
    out.resize(room);
    EXPECT_TRUE(out == Concat({a, raw, b}));
}

// Patches the dictionary byte of a one-filter LZMA2 block header behind the 12-byte stream header and
// mends the header's CRC32, so the stream stays valid but needs more memory to decode.
Bytes WithDictionaryByte(Bytes stream, uint8_t nDictByte)
{
    // The first byte of a block header stores its size as n, meaning (n + 1) * 4 bytes: 2 stands
    // for 12.
    const size_t nHeader = 12, nSize = (stream[nHeader] + 1u) * 4;
    EXPECT_EQ(stream[nHeader + 2], 0x21);  // LZMA2 filter id, then its one properties byte
    stream[nHeader + 4] = nDictByte;
    // The checksum covers the header without its own last four bytes. Left unmended, it would make
    // the stream fail as damaged and not for its memory need.
    const uint32_t crc = lzma_crc32(stream.data() + nHeader, nSize - 4, 0);
    for (int i = 0; i < 4; ++i)
        stream[nHeader + nSize - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    return stream;
}

TEST(MxzSegments, StreamsThatFailToDecodeRunRawToTheNextMagic)
{
    const Bytes a = ToBytes(MixedBytes(30000, 1)), b = ToBytes(MixedBytes(20000, 2));
    const Bytes sa = Stream(a), sb = Stream(b);
    Bytes damaged = sa;
    // Flips one bit halfway through, so the start of the stream still looks valid and the fault
    // shows only during decoding.
    damaged[sa.size() / 2] ^= 0x40;
    Bytes produced;
    // The damaged stream begins with a magic of its own. The raw run must pass over that one and
    // end at the magic of the stream behind it.
    std::vector<Segment> expected = {{0, sa.size(), sa.size()}, {1, sb.size(), b.size()}};
    EXPECT_EQ(Segments(Concat({damaged, sb}), 1 << 20, produced), expected);
    EXPECT_TRUE(produced == Concat({damaged, b}));

    // A 64 MiB dictionary is beyond the 33 MiB the decoder may use; 32 MiB is within it.
    const Bytes sc = Stream(a, {1 << 20});
    // Byte 28 means 2 << (28 / 2 + 11), which is 64 MiB. The list made for sa is used again, so sc
    // must be as long as sa.
    EXPECT_EQ(Segments(Concat({WithDictionaryByte(sc, 28), sb}), 1 << 20, produced), expected);
    expected[0] = {1, sc.size(), a.size()};
    // Byte 26 means 2 << (26 / 2 + 11), which is 32 MiB, and the same data decodes.
    EXPECT_EQ(Segments(Concat({WithDictionaryByte(sc, 26), sb}), 1 << 20, produced), expected);

    // No room for the stream's content: its bytes pass raw, cut to the room.
    Bytes out(100);
    size_t room = out.size();
    const uint8_t* next = nullptr;
    int xz = -1;
    ASSERT_EQ(MxzDecodeSegment(sa.data(), sa.size(), out.data(), &room, &next, &xz), 0);
    EXPECT_EQ(xz, 0);
    EXPECT_EQ(room, 100u);
    // Only the 100 bytes passed on count as read; a caller gets the rest by calling again from
    // here.
    EXPECT_EQ(next, sa.data() + 100);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), sa.begin()));
}

// An input without a decodable stream and the lengths of the raw runs it must split into; the
// lengths add up to the input's size.
struct RawCase
{
    const char* name;
    Bytes input;
    std::vector<size_t> runs;
};

void PrintTo(const RawCase& c, std::ostream* os)
{
    *os << c.name;
}

class MxzRawRuns : public ::testing::TestWithParam<RawCase>
{
};

TEST_P(MxzRawRuns, EndAtTheMagicOrTheEnd)
{
    const RawCase& c = GetParam();
    Bytes produced;
    std::vector<Segment> expected;
    for (size_t n : c.runs)
        expected.push_back({0, n, n});
    // The room of 4096 is larger than each input, so a run ends because of its content and not for
    // lack of room.
    EXPECT_EQ(Segments(c.input, 4096, produced), expected);
    EXPECT_TRUE(produced == c.input);
}

// The six magic bytes of an xz stream and the first byte of its stream flags, which is zero.
const Bytes kMagic = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00, 0x00};

// With fewer than eight bytes left the decoder passes single bytes. Three digits and the seven
// magic bytes therefore give a run of 3 and seven runs of 1. In the last case the seventh byte is
// 1 and not 0, so nothing stops the run and 1 + 7 + 1 bytes pass as one run of 9.
INSTANTIATE_TEST_SUITE_P(
    Cases, MxzRawRuns,
    ::testing::Values(RawCase{"UnderEightBytesGoOneByOne", {'A', 'B', 'C', 'D', 'E'}, {1, 1, 1, 1, 1}},
                      RawCase{"EightBytesWithoutMagicAreOneRun", {1, 2, 3, 4, 5, 6, 7, 8}, {8}},
                      // The magic in the last seven bytes ends the run; alone it is not a stream.
                      RawCase{"MagicAtTheLastPlace", Concat({{'0', '1', '2'}, kMagic}), {3, 1, 1, 1, 1, 1, 1, 1}},
                      RawCase{"MagicWithoutStreamFlags", Concat({{'x'}, {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00, 0x01},
                                                                 {'y'}}),
                              {9}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MxzSegments, BadArgumentsAndExhaustedRoom)
{
    const Bytes a = ToBytes(MixedBytes(3000, 1));
    // The same stream twice, so the first can fill the room exactly and the second must then fail.
    const Bytes input = Concat({Stream(a), Stream(a)});
    Bytes out(8192);
    size_t room = 0;
    const uint8_t* next = nullptr;
    int xz = 0;
    EXPECT_EQ(MxzDecodeSegment(input.data(), input.size(), out.data(), &room, &next, &xz), -1);
    // A usable room again, so the next refusals come from the argument under test.
    room = out.size();
    EXPECT_EQ(MxzDecodeSegment(input.data(), 0, out.data(), &room, &next, &xz), -1);
    EXPECT_EQ(MxzDecodeSegment(nullptr, input.size(), out.data(), &room, &next, &xz), -1);
    EXPECT_EQ(MxzDecodeSegment(input.data(), input.size(), out.data(), &room, nullptr, &xz), -1);
    EXPECT_EQ(MxzDecodeSegment(input.data(), input.size(), out.data(), &room, &next, nullptr), -1);

    room = out.size();
    // An empty input is a success with no output here, while the call for a single segment refuses
    // it.
    EXPECT_EQ(MxzDecompressBuffer(input.data(), 0, out.data(), &room), 0);
    EXPECT_EQ(room, 0u);
    EXPECT_EQ(MxzDecompressBuffer(nullptr, input.size(), out.data(), &room), -1);
    // Exactly the first chunk's room: the second stream finds none left.
    room = a.size();
    EXPECT_EQ(MxzDecompressBuffer(input.data(), input.size(), out.data(), &room), -1);
    // Despite the failure the length of the finished part is reported, and its bytes stay in the
    // buffer.
    EXPECT_EQ(room, a.size());
    EXPECT_TRUE(std::equal(a.begin(), a.end(), out.begin()));
}

struct FilterCase
{
    const char* name;
    int id, encode;
    int expected;
};

void PrintTo(const FilterCase& c, std::ostream* os)
{
    *os << c.name;
}

class MxzRawFilter : public ::testing::TestWithParam<FilterCase>
{
};

TEST_P(MxzRawFilter, GivesItsCode)
{
    const FilterCase& c = GetParam();
    const Bytes data = ToBytes(MixedBytes(1000, 3));
    // 600 bytes of room for 1000 bytes of input, so a plain copy has to be cut.
    Bytes out(600, 0);
    size_t room = out.size();
    EXPECT_EQ(MxzRawFilterCodec(data.data(), data.size(), out.data(), &room, c.id, c.encode), c.expected);
    // Id 0 is the plain copy, the one id in the table that produces output.
    if (c.id == 0)
    {
        EXPECT_EQ(room, 600u);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
    }
    // Set again because the first call may have changed it.
    room = out.size();
    EXPECT_EQ(MxzRawFilterCodec(data.data(), 0, out.data(), &room, c.id, c.encode), -1);
    EXPECT_EQ(MxzRawFilterCodec(data.data(), data.size(), nullptr, &room, c.id, c.encode), -1);
}

// Known filters that cannot work alone give -ENOENT: the ARM filters cannot end a chain, and LZMA2
// (33) needs options. Ids outside the accepted set give -1, even 4, which liblzma itself knows.
INSTANTIATE_TEST_SUITE_P(Ids, MxzRawFilter,
                         ::testing::Values(FilterCase{"CopyCutToRoom", 0, 1, 0},
                                           FilterCase{"ArmEncodeAlone", 7, 1, -ENOENT},
                                           FilterCase{"ArmDecodeAlone", 7, 0x100, -ENOENT},
                                           FilterCase{"ArmThumbEncodeAlone", 8, 1, -ENOENT},
                                           FilterCase{"Lzma2NeedsOptions", 33, 1, -ENOENT},
                                           FilterCase{"X86NotOffered", 4, 1, -1},
                                           FilterCase{"UnknownId", 99, 0, -1}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
