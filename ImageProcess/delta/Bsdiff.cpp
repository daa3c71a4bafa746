#include "Bsdiff.h"

#include <bzlib.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "BsdiffFormat.h"
#include "BsdiffScan.h"
#include "LargeMemory.h"
#include "ProgramOutput.h"
#include "ReplacementFile.h"
#include "WorkerThreads.h"

namespace
{
// Where a segment worker's messages wait until the calling thread prints them in segment order; null
// on a thread that prints at once.
thread_local std::string* t_pDeferredMessage = nullptr;

// Prints the message the way err(3) does (under the name "bsdiff": this code runs inside other programs), with the system error text when nErrno is not 0, or defers
// it (t_pDeferredMessage); returns 1.
int Fail(int nErrno, const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
int Fail(int nErrno, const char* pszFormat, ...)
{
    char szMessage[1024];
    va_list args;
    va_start(args, pszFormat);
    vsnprintf(szMessage, sizeof szMessage, pszFormat, args);
    va_end(args);
    char szLine[1400];
    if (nErrno != 0)
        snprintf(szLine, sizeof szLine, "bsdiff: %s: %s\n", szMessage, strerror(nErrno));
    else
        snprintf(szLine, sizeof szLine, "bsdiff: %s\n", szMessage);
    if (t_pDeferredMessage != nullptr)
        *t_pDeferredMessage += szLine;
    else
        PrintError("%s", szLine);
    return 1;
}

// A whole input file in memory of its own, in large memory (few page faults for a large image).
class CFileImage
{
public:
    CFileImage() = default;
    ~CFileImage() { Release(); }
    CFileImage(const CFileImage&) = delete;
    CFileImage& operator=(const CFileImage&) = delete;

    // Room for nSize bytes (at least one); false when memory runs out.
    bool Allocate(size_t nSize)
    {
        Release();
        const size_t nBytes = nSize + 1;
        m_pData = static_cast<uint8_t*>(AllocateLarge(nBytes));
        if (m_pData == nullptr)
            return false;
        m_nSize = nSize;
        return true;
    }
    uint8_t* data() const { return m_pData; }
    size_t size() const { return m_nSize; }

private:
    void Release()
    {
        if (m_pData != nullptr)
            FreeLarge(m_pData, m_nSize + 1);
        m_pData = nullptr;
        m_nSize = 0;
    }

    uint8_t* m_pData = nullptr;
    size_t m_nSize = 0;
};

// Reads a whole regular file; 1 after the message naming it.
int ReadWholeFile(const char* pszPath, CFileImage& data)
{
    FILE* pFile = fopen(pszPath, "rb");
    if (pFile == nullptr)
        return Fail(errno, "Open failed :%s", pszPath);
    std::unique_ptr<FILE, int (*)(FILE*)> closer(pFile, fclose);
    struct stat st = {};
    if (fstat(fileno(pFile), &st) != 0 || !S_ISREG(st.st_mode))
        return Fail(S_ISDIR(st.st_mode) ? EISDIR : errno, "Open failed :%s", pszPath);
    off_t nSize;
    if (fseeko(pFile, 0, SEEK_END) != 0 || (nSize = ftello(pFile)) < 0 || fseeko(pFile, 0, SEEK_SET) != 0)
        return Fail(errno, "Seek failed :%s", pszPath);
    if (static_cast<uint64_t>(nSize) > SIZE_MAX / 2 || !data.Allocate(static_cast<size_t>(nSize)))
        return Fail(ENOMEM, "Malloc failed :%s", pszPath);
    if (nSize > 0 && fread(data.data(), 1, data.size(), pFile) != data.size())
        return Fail(ferror(pFile) ? errno : 0, "Read failed :%s", pszPath);
    if (fclose(closer.release()) != 0)
        return Fail(errno, "Close failed :%s", pszPath);
    return 0;
}

// Memory a thread reuses from patch to patch: the suffix array and the bzip2 coders' blocks, so a worker
// maps and faults in its large buffers once rather than for every segment (which, on many threads,
// costs more than the diff itself).
class CPatchWorkspace
{
public:
    CPatchWorkspace() = default;
    ~CPatchWorkspace()
    {
        for (const Block& block : m_free)
            std::free(block.p);
    }
    CPatchWorkspace(const CPatchWorkspace&) = delete;
    CPatchWorkspace& operator=(const CPatchWorkspace&) = delete;

    BsdiffSuffixArray m_suffixArray;

    // bzalloc / bzfree: a freed block of the same size is handed out again.
    static void* Alloc(void* pOpaque, int nItems, int nSize)
    {
        CPatchWorkspace& self = *static_cast<CPatchWorkspace*>(pOpaque);
        const size_t nBytes = static_cast<size_t>(nItems) * static_cast<size_t>(nSize);
        for (size_t i = 0; i < self.m_free.size(); ++i)
            if (self.m_free[i].nBytes == nBytes) {
                void* p = self.m_free[i].p;
                self.m_free.erase(self.m_free.begin() + static_cast<std::ptrdiff_t>(i));
                self.m_used.push_back({p, nBytes});
                return p;
            }
        void* p = std::malloc(nBytes != 0 ? nBytes : 1);
        if (p != nullptr) {
            try {
                self.m_used.push_back({p, nBytes});
            } catch (const std::bad_alloc&) {
                std::free(p);
                return nullptr;
            }
        }
        return p;
    }
    static void Free(void* pOpaque, void* p)
    {
        CPatchWorkspace& self = *static_cast<CPatchWorkspace*>(pOpaque);
        for (size_t i = 0; i < self.m_used.size(); ++i)
            if (self.m_used[i].p == p) {
                const Block block = self.m_used[i];
                self.m_used.erase(self.m_used.begin() + static_cast<std::ptrdiff_t>(i));
                try {
                    self.m_free.push_back(block);
                } catch (const std::bad_alloc&) {
                    std::free(p);
                }
                return;
            }
    }

private:
    struct Block {
        void* p;
        size_t nBytes;
    };
    std::vector<Block> m_free, m_used;
};

// One bzip2 stream (block size 9, work factor 0, quiet) compressed into memory as it is fed; its coder
// takes its memory from the workspace, which must outlive it.
class CBz2Buffer
{
public:
    explicit CBz2Buffer(CPatchWorkspace& workspace)
    {
        memset(&m_stream, 0, sizeof m_stream);
        m_stream.bzalloc = CPatchWorkspace::Alloc;
        m_stream.bzfree = CPatchWorkspace::Free;
        m_stream.opaque = &workspace;
    }
    ~CBz2Buffer()
    {
        if (m_bOpen)
            BZ2_bzCompressEnd(&m_stream);
    }
    CBz2Buffer(const CBz2Buffer&) = delete;
    CBz2Buffer& operator=(const CBz2Buffer&) = delete;

    // 1 after "BZ2_bzWriteOpen, bz2err = %d".
    int Open()
    {
        const int nResult = BZ2_bzCompressInit(&m_stream, 9, 0, 0);
        if (nResult != BZ_OK)
            return Fail(0, "BZ2_bzWriteOpen, bz2err = %d", nResult);
        m_bOpen = true;
        return 0;
    }
    // 1 after "BZ2_bzWrite, bz2err = %d".
    int Feed(const uint8_t* pData, int64_t nSize)
    {
        while (nSize > 0) {
            const unsigned nPart = static_cast<unsigned>(std::min<int64_t>(nSize, 1 << 30));
            m_stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(pData));
            m_stream.avail_in = nPart;
            while (m_stream.avail_in > 0) {
                const int nResult = Step(BZ_RUN);
                if (nResult != BZ_RUN_OK)
                    return Fail(0, "BZ2_bzWrite, bz2err = %d", nResult);
            }
            pData += nPart;
            nSize -= nPart;
        }
        return 0;
    }
    // Ends the stream; 1 after "BZ2_bzWriteClose, bz2err = %d".
    int Finish()
    {
        int nResult;
        while ((nResult = Step(BZ_FINISH)) == BZ_FINISH_OK) {
        }
        if (nResult != BZ_STREAM_END)
            return Fail(0, "BZ2_bzWriteClose, bz2err = %d", nResult);
        BZ2_bzCompressEnd(&m_stream);
        m_bOpen = false;
        return 0;
    }
    const std::vector<uint8_t>& Data() const { return m_data; }

private:
    int Step(int nAction)
    {
        char chunk[64 * 1024];
        m_stream.next_out = chunk;
        m_stream.avail_out = sizeof chunk;
        const int nResult = BZ2_bzCompress(&m_stream, nAction);
        m_data.insert(m_data.end(), chunk, chunk + (sizeof chunk - m_stream.avail_out));
        return nResult;
    }

    bz_stream m_stream;
    bool m_bOpen = false;
    std::vector<uint8_t> m_data;
};

// Feeds the three streams as the scan runs.
class CBz2PatchSink : public IBsdiffSink
{
public:
    explicit CBz2PatchSink(CPatchWorkspace& workspace) : m_control(workspace), m_diff(workspace), m_extra(workspace) {}
    int Open() { return m_control.Open() || m_diff.Open() || m_extra.Open(); }
    bool Put(const uint8_t* pDiff, int64_t x, const uint8_t* pExtra, int64_t y, int64_t z) override
    {
        uint8_t triple[BsdiffFormat::TRIPLE_SIZE];
        WriteBsdiffInt64(x, triple);
        WriteBsdiffInt64(y, triple + 8);
        WriteBsdiffInt64(z, triple + 16);
        m_nFailed = m_control.Feed(triple, sizeof triple) || m_diff.Feed(pDiff, x) || m_extra.Feed(pExtra, y);
        return m_nFailed == 0;
    }
    int Failed() const { return m_nFailed; }
    int Finish() { return m_control.Finish() || m_diff.Finish() || m_extra.Finish(); }

    CBz2Buffer m_control, m_diff, m_extra;

private:
    int m_nFailed = 0;
};
// The BSDIFF40 patch of new against old, built in memory; 1 after a message (pszOld names the old side).
int BuildPatch(const uint8_t* pOld, int64_t nOld, const uint8_t* pNew, int64_t nNew, const char* pszOld,
               const char* pszNew, std::vector<uint8_t>& patch, CPatchWorkspace& workspace)
{
    if (nOld > g_nBsdiffMaxOldSize)
        return Fail(EFBIG, "File too large :%s", pszOld);
    BsdiffSuffixArray& suffixArray = workspace.m_suffixArray;
    if (!BuildBsdiffSuffixArray(pOld, nOld, suffixArray))
        return Fail(0, "divsufsort");
    CBz2PatchSink sink(workspace);
    if (sink.Open())
        return 1;
    if (!BsdiffScan(pOld, nOld, suffixArray.data(), pNew, nNew, sink))
        return sink.Failed() ? 1 : Fail(0, "bsdiff scan gave an invalid triple for %s", pszNew);
    if (sink.Finish())
        return 1;
    try {
        patch = BsdiffFormat::Header(static_cast<int64_t>(sink.m_control.Data().size()),
                                     static_cast<int64_t>(sink.m_diff.Data().size()), nNew, nOld);
        for (const std::vector<uint8_t>* pPart : {&sink.m_control.Data(), &sink.m_diff.Data(), &sink.m_extra.Data()})
            patch.insert(patch.end(), pPart->begin(), pPart->end());
    } catch (const std::bad_alloc&) {
        return Fail(ENOMEM, "Malloc failed :%s", pszNew);
    }
    return 0;
}

// Writes the parts to pszPatch, complete or absent; 1 after "Open failed %s", "fwrite(%s)" or "fclose".
int WritePatch(const char* pszPatch, std::initializer_list<const std::vector<uint8_t>*> parts)
{
    CReplacementFile patch(pszPatch);
    patch.ReportFailures(false);
    if (!patch.Create())
        return Fail(patch.ErrorNumber(), "Open failed %s", pszPatch);
    for (const std::vector<uint8_t>* pPart : parts)
        if (!patch.Write(pPart->data(), pPart->size()))
            return Fail(errno, "fwrite(%s)", pszPatch);
    if (!patch.Commit())
        return Fail(patch.ErrorNumber(), "fclose(%s)", pszPatch);
    return 0;
}

void AppendU32(std::vector<uint8_t>& out, uint32_t nValue)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(nValue >> (8 * i)));
}

// Decoded sizes must add up (in 64 bits) to the file's size; 1 after "Size mismatch :%s %u %u".
int CheckSegmentSum(const char* pszPath, size_t nFileSize, uint32_t n, const uint32_t* pSizes)
{
    uint64_t nSum = 0;
    for (uint32_t i = 0; i < n; ++i)
        nSum += pSizes[i];
    if (nSum != nFileSize)
        return Fail(0, "Size mismatch :%s %u %u", pszPath, static_cast<unsigned>(nFileSize),
                    static_cast<unsigned>(nSum));
    return 0;
}
} // namespace

int BsDiffFile(const char* pszOld, const char* pszNew, const char* pszPatch)
{
    CFileImage oldData, newData;
    std::vector<uint8_t> patch;
    if (ReadWholeFile(pszOld, oldData))
        return 1;
    if (static_cast<int64_t>(oldData.size()) > g_nBsdiffMaxOldSize)
        return Fail(EFBIG, "File too large :%s", pszOld);
    if (ReadWholeFile(pszNew, newData))
        return 1;
    {
        CPatchWorkspace workspace;
        if (BuildPatch(oldData.data(), static_cast<int64_t>(oldData.size()), newData.data(),
                       static_cast<int64_t>(newData.size()), pszOld, pszNew, patch, workspace))
            return 1;
    }
    return WritePatch(pszPatch, {&patch});
}

int BsDiffSegmented(const char* pszOld, const char* pszNew, const char* pszPatch, uint32_t n,
                    const uint32_t* pOldDecoded, const uint32_t* pOldEncoded, const uint32_t* pNewDecoded,
                    const uint32_t* pNewEncoded, const uint32_t* pNewIsXz, unsigned nThreads)
{
    if (n > 0 && (pOldDecoded == nullptr || pOldEncoded == nullptr || pNewDecoded == nullptr ||
                  pNewEncoded == nullptr || pNewIsXz == nullptr))
        return Fail(EINVAL, "Size mismatch :%s", pszOld);
    CFileImage oldData, newData;
    if (ReadWholeFile(pszOld, oldData) || CheckSegmentSum(pszOld, oldData.size(), n, pOldDecoded))
        return 1;
    if (ReadWholeFile(pszNew, newData) || CheckSegmentSum(pszNew, newData.size(), n, pNewDecoded))
        return 1;

    // Segments are diffed on worker threads, taken in order; the container joins them in order, so its
    // bytes and the first failure reported do not depend on the thread count.
    struct Segment {
        size_t nOldAt = 0, nNewAt = 0;
        int nFailed = 0;
        std::string strMessage;
        std::vector<uint8_t> patch;
    };
    std::vector<Segment> segments;
    try {
        segments.resize(n);
    } catch (const std::bad_alloc&) {
        return Fail(ENOMEM, "Malloc failed :%s", pszPatch);
    }
    for (uint32_t i = 1; i < n; ++i) {
        segments[i].nOldAt = segments[i - 1].nOldAt + pOldDecoded[i - 1];
        segments[i].nNewAt = segments[i - 1].nNewAt + pNewDecoded[i - 1];
    }
    std::atomic<uint32_t> nNext{0};
    std::atomic<bool> bStop{false};
    RunOnWorkerThreads(WorkerThreadCount(nThreads, n, 0), [&]() {
        CPatchWorkspace workspace;
        for (uint32_t i; !bStop && (i = nNext++) < n;) {
            Segment& segment = segments[i];
            t_pDeferredMessage = &segment.strMessage;
            try {
                segment.nFailed = BuildPatch(oldData.data() + segment.nOldAt, pOldDecoded[i],
                                             newData.data() + segment.nNewAt, pNewDecoded[i], pszOld, pszNew,
                                             segment.patch, workspace);
            } catch (const std::bad_alloc&) {
                segment.nFailed = Fail(ENOMEM, "Malloc failed :%s", pszNew);
            }
            t_pDeferredMessage = nullptr;
            if (segment.nFailed)
                bStop = true;
        }
    });

    std::vector<uint8_t> container(BsdiffFormat::SEGMENTED_MAGIC, BsdiffFormat::SEGMENTED_MAGIC + 8);
    AppendU32(container, n);
    for (uint32_t i = 0; i < n; ++i) {
        std::vector<uint8_t>& segmentPatch = segments[i].patch;
        if (segments[i].nFailed) {
            PrintError("%s", segments[i].strMessage.c_str());
            return 1;
        }
        if (segmentPatch.size() > UINT32_MAX)
            return Fail(EFBIG, "File too large :%s", pszPatch);
        try {
            for (uint32_t nValue : {pOldDecoded[i], pOldEncoded[i], pNewDecoded[i], pNewEncoded[i], pNewIsXz[i],
                                    static_cast<uint32_t>(segmentPatch.size())})
                AppendU32(container, nValue);
            container.insert(container.end(), segmentPatch.begin(), segmentPatch.end());
        } catch (const std::bad_alloc&) {
            return Fail(ENOMEM, "Malloc failed :%s", pszPatch);
        }
        std::vector<uint8_t>().swap(segmentPatch);
    }
    return WritePatch(pszPatch, {&container});
}
