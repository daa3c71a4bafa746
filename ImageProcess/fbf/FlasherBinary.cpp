/*
 * Opens one image file, checks that its size fits an FBF, and later sums and copies its bytes into
 * a sink in whole blocks. Opening fixes the size, and the length, block range, checksum and
 * padding all follow from it, so a TakeFileRange that narrows the reader to part of the file
 * belongs before those steps. Plain data is copied or summed while copied, while YAFFS data goes
 * through the converter, which also yields its checksum. WriteDataTo closes the file at the end,
 * so checksums read from the file have to be taken before it.
 */
#include "FlasherBinary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "BinFile.h"
#include "FBF_Format.h"
#include "FbfDataSink.h"
#include "ImageConvert.h"
#include "ProgramOutput.h"
#include "ZUVQEXexception.h"

namespace
{
// Bounded pieces for copying and checksumming, whatever the block size.
constexpr uint64_t kPieceBytes = FBF_CHECKSUM_CHUNK;
// Checksum pieces small enough to stay in the processor's cache between the read and the sum.
constexpr uint64_t kSumPieceBytes = 0x40000;
}  // namespace

// The initialiser list has to set platform, block size, kind and convert type before the body
// runs, because OpenFile checks the file's size against them.
CFlasherBinary::CFlasherBinary(const char* pszFileName, const std::string& strType, uint32_t uiConvertType,
                               uint32_t uiPlatform, uint32_t uiImageInTim, uint32_t uiImageId, uint32_t uiFlashAddress,
                               uint32_t uiBlockSize, uint32_t uiFirstBlock, uint32_t uiCommands, uint32_t /*uiSize*/,
                               uint32_t uiSpareAreaSize, uint32_t uiDataAreaSize, uint32_t uiPartition,
                               uint32_t uiEraseSize, uint32_t uiFlashBlockSize, uint32_t uiPartnerAddress)
    : m_bHasFileName(false), m_strType(strType), m_nConvertType(uiConvertType), m_nPlatform(uiPlatform),
      m_nImageId(uiImageId), m_nFlashAddress(uiFlashAddress), m_nPartnerAddress(uiPartnerAddress),
      m_nFirstBlock(uiFirstBlock), m_nLastBlock(0), m_nChecksum(0), m_nSize(0), m_nDeltaBaseSize(FBF_NO_VALUE),
      m_nDeltaBaseCrc(FBF_NO_VALUE), m_pFile(nullptr), m_nCommands(uiCommands), m_nBlockSize(uiBlockSize),
      m_nKind(strType == FLASHER_TYPE_YAFFS ? FLASHER_KIND_YAFFS : 0), m_nSpareAreaSize(uiSpareAreaSize),
      m_nDataAreaSize(uiDataAreaSize), m_nFlashBlockSize(uiFlashBlockSize), m_nEraseSize(0),
      m_nGivenEraseSize(uiEraseSize),
      m_nPartition(uiPartition), m_nImageInTim(uiImageInTim), m_bHandedOver(false)
{
    if (strType != FLASHER_TYPE_ERASE_ONLY && pszFileName != nullptr)
    {
        m_strFileName = pszFileName;
        m_bHasFileName = true;
    }
    if (strType != FLASHER_TYPE_ERASE_ONLY)
        OpenFile();
    // A sparse file is longer than the flash it fills only by its headers: a given erase size stands.
    const bool bSparse = strType.find("SPARSE") != std::string::npos;
    // Needs the size that OpenFile has just taken. Given 0x20000 and a file of 0x30000 bytes, a
    // plain image gets 0x30000 and a sparse one keeps 0x20000; a sparse image given 0 falls back
    // to its file size.
    m_nEraseSize = bSparse && uiEraseSize != 0 ? uiEraseSize : std::max(uiEraseSize, m_nSize);
}

CFlasherBinary::~CFlasherBinary() { CloseFile(); }

void CFlasherBinary::OpenFile()
{
    // A reader that needs a file but was given a null name ends up in the same error, with an
    // empty name and no cause text.
    m_pFile = m_bHasFileName ? std::fopen(m_strFileName.c_str(), "rb") : nullptr;
    if (m_pFile == nullptr)
    {
        const std::string strCause = m_bHasFileName ? FileCauseText(m_strFileName, errno) : std::string();
        throw CZUVQEXexception::Format("Unable to open file: %s%s%s", m_strFileName.c_str(),
                                       strCause.empty() ? "" : "\n", strCause.c_str());
    }
    // When the constructor throws, the destructor does not run, so the file has to be closed here
    // or it would stay open.
    try
    {
        TakeSize();
    }
    catch (...)
    {
        CloseFile();
        throw;
    }
}

void CFlasherBinary::TakeSize()
{
    struct stat st;
    // Asks the open stream, not the name, so the size belongs to the file that will be read.
    // Directories, pipes and devices are refused because their st_size is no count of image bytes.
    if (fstat(fileno(m_pFile), &st) != 0 || !S_ISREG(st.st_mode))
        throw CZUVQEXexception::Format("Unable to open file: %s", m_strFileName.c_str());
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // Off platform 1 GetLength rounds up to 4: 0xFFFFFFFD would become 0x100000000, which is 0 in
    // 32 bits, so 0xFFFFFFFC is the largest size accepted. Platform 1 does not round and may use
    // all 32 bits.
    const uint64_t limit = m_nPlatform == FLASHER_PLATFORM_V10 ? 0xFFFFFFFFull : 0xFFFFFFFCull;
    if (size > limit)
        throw CZUVQEXexception::Format("Image file %s is %llu bytes: an FBF image must be smaller than 4 GiB",
                                       m_strFileName.c_str(), static_cast<unsigned long long>(size));
    // Block counts are found by dividing by this value. An erase-only reader does not come through
    // here, so it can still hold 0.
    if (m_nBlockSize == 0)
        throw CZUVQEXexception::Format("Image file %s: the FBF block size is 0", m_strFileName.c_str());
    m_nSize = static_cast<uint32_t>(size);
    std::string strMessage;
    if (IsYaffs() && !CImageConvert::CanConvert(size, m_nConvertType, strMessage))
        throw CZUVQEXexception::Format("%s:%s%s", m_strFileName.c_str(), strMessage[0] == ' ' ? "" : " ",
                                       strMessage.c_str());
}

// All checks come before the first assignment, so a reader that throws here keeps its former
// range. The file must still be open, which rules out an erase-only reader and one whose data is
// already written.
void CFlasherBinary::TakeFileRange(uint64_t ullOffset, uint32_t uiSize)
{
    struct stat st;
    if (m_pFile == nullptr || fstat(fileno(m_pFile), &st) != 0)
        throw CZUVQEXexception::Format("Unable to open file: %s", m_strFileName.c_str());
    // With a file of 1000 bytes, 500 bytes from byte 600 would end at 1100 and are refused.
    if (static_cast<uint64_t>(st.st_size) < ullOffset + uiSize)
        throw CZUVQEXexception::Format("Image file %s holds %llu bytes: the %u bytes from byte %llu run past its end",
                                       m_strFileName.c_str(), static_cast<unsigned long long>(st.st_size), uiSize,
                                       static_cast<unsigned long long>(ullOffset));
    std::string strMessage;
    if (IsYaffs() && !CImageConvert::CanConvert(uiSize, m_nConvertType, strMessage))
        throw CZUVQEXexception::Format("%s:%s%s", m_strFileName.c_str(), strMessage[0] == ' ' ? "" : " ",
                                       strMessage.c_str());
    m_ullFileOffset = ullOffset;
    m_nSize = uiSize;
    const bool bSparse = m_strType.find("SPARSE") != std::string::npos;
    // Starts again from the given erase size, not from m_nEraseSize, which the size of the whole
    // file may already have raised.
    m_nEraseSize = bSparse && m_nGivenEraseSize != 0 ? m_nGivenEraseSize : std::max(m_nGivenEraseSize, m_nSize);
}

// Clearing the pointer makes a second call harmless, as when the destructor follows WriteDataTo.
void CFlasherBinary::CloseFile()
{
    if (m_pFile != nullptr)
        std::fclose(m_pFile);
    m_pFile = nullptr;
}

// The copy opens its own stream, so the two readers do not share a read position. When other's
// file is closed, this reader stays without one too. If the reopening throws, the values are
// already copied and this reader has no open file.
CFlasherBinary& CFlasherBinary::operator=(const CFlasherBinary& other)
{
    if (this == &other)
        return *this;
    CloseFile();
    m_strFileName = other.m_strFileName;
    m_bHasFileName = other.m_bHasFileName;
    m_strType = other.m_strType;
    m_nConvertType = other.m_nConvertType;
    m_nPlatform = other.m_nPlatform;
    m_nImageId = other.m_nImageId;
    m_nFlashAddress = other.m_nFlashAddress;
    m_nAddressUnit = other.m_nAddressUnit;
    m_bChecksumPending = other.m_bChecksumPending;
    m_nDataChecksum = other.m_nDataChecksum;
    m_strGivenName = other.m_strGivenName;
    m_ullGivenAddress = other.m_ullGivenAddress;
    m_ullGivenPartner = other.m_ullGivenPartner;
    m_nRebuiltSize = other.m_nRebuiltSize;
    m_nGivenEraseSize = other.m_nGivenEraseSize;
    m_nPartnerAddress = other.m_nPartnerAddress;
    m_nFirstBlock = other.m_nFirstBlock;
    m_nLastBlock = other.m_nLastBlock;
    m_nChecksum = other.m_nChecksum;
    m_nSize = other.m_nSize;
    m_ullFileOffset = other.m_ullFileOffset;
    m_nDeltaBaseSize = other.m_nDeltaBaseSize;
    m_nDeltaBaseCrc = other.m_nDeltaBaseCrc;
    m_nCommands = other.m_nCommands;
    m_nBlockSize = other.m_nBlockSize;
    m_nKind = other.m_nKind;
    m_nSpareAreaSize = other.m_nSpareAreaSize;
    m_nDataAreaSize = other.m_nDataAreaSize;
    m_nFlashBlockSize = other.m_nFlashBlockSize;
    m_nEraseSize = other.m_nEraseSize;
    m_nPartition = other.m_nPartition;
    m_nImageInTim = other.m_nImageInTim;
    m_bHandedOver = other.m_bHandedOver;
    if (other.m_pFile != nullptr)
    {
        // The reopened file is checked like a new one; the placement keeps the size taken before.
        const uint32_t uiPlacedSize = m_nSize;
        // TakeSize reads the platform, block size, kind and convert type, so these have to be
        // copied before this call. It also sets m_nSize to the whole file: a range of 0x1000 bytes
        // in a file of 0x5000 would otherwise grow to 0x5000.
        OpenFile();
        m_nSize = uiPlacedSize;
    }
    return *this;
}

uint32_t CFlasherBinary::GetLength() const
{
    if (m_nPlatform == FLASHER_PLATFORM_V10)
        return m_nSize;
    // Adding 3 and clearing the two low bits rounds up: 5 becomes 8, and 8 stays 8.
    return (m_nSize + 3u) & ~3u;   // fits: the constructor refused sizes over 0xFFFFFFFC
}

uint32_t CFlasherBinary::AssignBlocks(uint32_t uiFirst)
{
    m_nFirstBlock = uiFirst;
    if (m_nSize == 0)
    {
        m_nFirstBlock = m_nLastBlock = 0;
        // The caller can go on at the returned value plus 1 in either case; an empty image then
        // takes no block. For uiFirst 0 this is 0xFFFFFFFF, and adding 1 wraps back to 0.
        return uiFirst - 1;
    }
    // 10000 bytes in blocks of 4096 need 3 blocks, so from block 5 on the last one is 7.
    m_nLastBlock = static_cast<uint32_t>(uiFirst + FbfBlockCount(m_nSize, m_nBlockSize) - 1);
    return m_nLastBlock;
}

void CFlasherBinary::SetSpareSizeIfUnset(uint32_t uiSpareAreaSize)
{
    // Zero stands for "not given"; a size from the constructor or an earlier call wins.
    if (m_nSpareAreaSize == 0)
        m_nSpareAreaSize = uiSpareAreaSize;
}

// Returns false so that a caller can report and leave in one statement.
bool CFlasherBinary::ReadFailed(const char* pszWhat) const
{
    PrintError("%s of image file %s failed: the file holds fewer than the %u bytes it had when it was placed.\n",
               pszWhat, m_strFileName.c_str(), m_nSize);
    return false;
}

bool CFlasherBinary::WriteFailed(const CFbfDataSink& sink) const
{
    PrintError("Writing image file %s into the FBF failed.\n", m_strFileName.c_str());
    PrintFileCause(sink.FileName(), sink.ErrorNumber());
    return false;
}

// uiOffset counts from the start of the reader's range, not of the file. On a failure *pChecksum
// is left at 0, as the sum is stored only after the last piece.
bool CFlasherBinary::CalcChecksum(uint32_t* pChecksum, uint32_t uiOffset, uint32_t uiLength)
{
    if (IsYaffs())
    {
        // Clears what a conversion has stored, so for a YAFFS image this call belongs before the
        // data write, not after it.
        m_nChecksum = 0;
        return true;
    }
    *pChecksum = 0;
    if (m_pFile == nullptr)
        return true;
    // Earlier reads leave the stream elsewhere, so each call seeks first; the reads in the loop
    // then follow on from one another.
    if (fseeko(m_pFile, static_cast<off_t>(m_ullFileOffset + uiOffset), SEEK_SET) != 0)
        return ReadFailed("Checksum");
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(kSumPieceBytes, uiLength)));
    uint32_t uiChecksum = 0;
    for (uint64_t pos = uiOffset, end = static_cast<uint64_t>(uiOffset) + uiLength; pos < end;)
    {
        // A full piece is a multiple of 4 bytes, so no word is split between two pieces; only the
        // last piece can end inside a word.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kSumPieceBytes, end - pos));
        // Only the bytes the file had at placement are read; the rest count as 0xFF.
        const size_t inFile = pos < m_nSize ? static_cast<size_t>(std::min<uint64_t>(n, m_nSize - pos)) : 0;
        // A 5-byte image has length 8 off platform 1: 5 bytes are read, bytes 5 to 7 become 0xFF,
        // and two whole words are summed.
        std::fill(piece.begin() + inFile, piece.begin() + n, 0xFF);
        if (inFile > 0 && std::fread(piece.data(), 1, inFile, m_pFile) != inFile)
            return ReadFailed("Checksum");
        FbfXorWords(piece.data(), n, uiChecksum);
        pos += n;
    }
    *pChecksum = uiChecksum;
    m_nChecksum = 0;
    return true;
}

bool CFlasherBinary::WriteDataTo(uint32_t* pBlockCounter, std::vector<uint8_t>& work, CFbfDataSink& sink,
                                 CFbfDataSink& yaffsSink, uint32_t uiYaffsPadChunk)
{
    // The zero test covers an erase-only reader, whose block size is not checked at construction.
    const uint32_t uiBlocks = static_cast<uint32_t>(m_nBlockSize != 0 ? FbfBlockCount(m_nSize, m_nBlockSize) : 0);
    bool bOk = true;
    if (IsYaffs())
    {
        if (m_pFile != nullptr)
        {
            std::string strMessage;
            CImageConvert convert;
            // The converter writes the padding itself and fills m_nChecksum, so the padding code
            // below is for plain images.
            bOk = convert.Convert(m_pFile, m_nSize, m_nConvertType, m_nBlockSize, strMessage, m_nChecksum, yaffsSink,
                                  uiYaffsPadChunk, m_ullFileOffset);
            if (!bOk)
                PrintError("Writing image file %s failed: %s\n", m_strFileName.c_str(), strMessage.c_str());
        }
    }
    else if (m_pFile != nullptr)
    {
        // Limits one write of padding however large the blocks are; the product is formed in 64
        // bits so that it cannot wrap.
        const uint64_t piece = std::min<uint64_t>(static_cast<uint64_t>(FBF_COPY_BLOCKS) * m_nBlockSize, kPieceBytes);
        // The work buffer is sized where it is used: a container copies in the kernel and needs none,
        // and zeroing megabytes nobody reads costs as much as copying them.
        if (!(m_bChecksumPending ? SumAndWrite(sink, work)
                                 : sink.CopyFrom(fileno(m_pFile), m_ullFileOffset, m_nSize, work)))
        {
            // The failed call does not say which side broke. If the file no longer reaches the end
            // of the range, the read is blamed, otherwise the sink.
            struct stat st;
            const bool bShort = fstat(fileno(m_pFile), &st) != 0 ||
                                static_cast<uint64_t>(st.st_size) < m_ullFileOffset + m_nSize;
            bOk = bShort ? ReadFailed("Writing") : WriteFailed(sink);
        }
        // 10000 bytes in blocks of 4096 take 3 blocks or 12288 bytes, leaving 2288 to pad; a size
        // that fills its blocks leaves 0.
        const uint64_t ullPad = static_cast<uint64_t>(uiBlocks) * m_nBlockSize - m_nSize;
        const size_t nPadPiece = static_cast<size_t>(std::min(ullPad, piece));
        if (work.size() < nPadPiece)
            work.resize(nPadPiece);
        // The buffer may still hold image bytes from the copy, so the part used for padding is
        // overwritten first.
        std::fill(work.begin(), work.begin() + nPadPiece, 0xFF);
        for (uint64_t pad = ullPad; bOk && pad > 0;)
        {
            const size_t n = static_cast<size_t>(std::min(pad, piece));
            if (!sink.Write(work.data(), n))
                bOk = WriteFailed(sink);
            pad -= n;
        }
    }
    else
        return true;
    // Closes after a failure as well, so the data cannot be written again unless the reader is
    // assigned anew.
    CloseFile();
    // After a failure the counter still names the first block of this image.
    if (bOk)
        *pBlockCounter += uiBlocks;
    return bOk;
}

// Reads by absolute position, so the stream's own position neither matters nor changes.
// m_nDataChecksum is stored only after the last piece, so a failure leaves its former value.
bool CFlasherBinary::SumAndWrite(CFbfDataSink& sink, std::vector<uint8_t>& work)
{
    // Pieces the processor's cache still holds when the sum has read them and the write copies them.
    constexpr uint64_t kPiece = 0x100000;
    if (work.size() < kPiece)
        work.resize(kPiece);
    const int fd = fileno(m_pFile);
    uint32_t uiChecksum = 0;
    for (uint64_t pos = 0; pos < m_nSize;)
    {
        const size_t nWant = static_cast<size_t>(std::min<uint64_t>(kPiece, m_nSize - pos));
        // Whole pieces keep the words of the sum in step with the file.
        for (size_t nGot = 0; nGot < nWant;)
        {
            const ssize_t n =
                pread(fd, work.data() + nGot, nWant - nGot, static_cast<off_t>(m_ullFileOffset + pos + nGot));
            // A signal that interrupts the read is no error; the same bytes are asked for again.
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means the file ended before the range did. WriteDataTo finds out whether the
            // file or the sink was the cause.
            if (n <= 0)
                return false;
            nGot += static_cast<size_t>(n);
        }
        // The sum is taken over the filled piece, not over each read: a read returning 4095 bytes
        // would otherwise shift the words after it.
        FbfXorWords(work.data(), nWant, uiChecksum);
        if (!sink.Write(work.data(), nWant))
            return false;
        pos += nWant;
    }
    // Bytes the record counts past the file (the length rounded to a word) read as 0xFF: the last
    // partial word was completed so above, and whole words of 0xFF past it cannot occur.
    m_nDataChecksum = uiChecksum;
    return true;
}

// Plain and converted data go through the same entry sink, as only one of the two is used in a
// call.
bool CFlasherBinary::WriteData(uint32_t* pBlockCounter, std::vector<uint8_t>& work, CBinFile& output,
                               const std::string& strEntry, uint32_t uiYaffsPadChunk)
{
    CBinFileEntrySink sink(output, strEntry);
    return WriteDataTo(pBlockCounter, work, sink, sink, uiYaffsPadChunk);
}

// The reader's kind decides which of the two sinks receives the data; the other gets no bytes.
bool CFlasherBinary::WriteDataShared(uint32_t* pBlockCounter, std::vector<uint8_t>& work, CBinFile& output,
                                     const std::string& strEntry, int nSlot, uint32_t uiYaffsPadChunk)
{
    CBinFileEntrySink shared(output, strEntry, nSlot);
    CBinFileEntrySink plain(output, strEntry);
    return WriteDataTo(pBlockCounter, work, shared, plain, uiYaffsPadChunk);
}
