/*
 * Checks that a TIM about to be packed is of the expected kind, is signed where the BLF asks for
 * it, uses the board's key and describes the files packed with it. RequirePackedTim reads the file
 * once into memory, and RequirePackedTimBytes runs the checks on those bytes in that order, guided
 * by a PackedTimRule from one of three rule functions. InspectSignedTim turns the signature block
 * into a SignedTimInfo, from which the signature is verified and the key taken. A CBoardKey shared
 * between calls keeps the first key it is given and refuses a different one. Most failures are
 * thrown with a message that names the file.
 */
#include "TimRecordCheck.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "BlfParser.h"
#include "DigestSign.h"
#include "FileIdentity.h"
#include "ProgramOutput.h"
#include "ImageBuilder.h"
#include "ImageDescription.h"
#include "Key.h"
#include "TimFormat.h"
#include "TimLib.h"
#include "TimOutput.h"
#include "ZUVQEXexception.h"

namespace fs = std::filesystem;

namespace timcheck
{
// Reads a word stored least significant byte first: 01 02 00 00 gives 0x201. The caller makes sure
// that four bytes are there. Each byte is widened before the shift, as shifting an int by 24 could
// overflow.
uint32_t WordAt(const std::vector<uint8_t>& data, size_t nOffset)
{
    return uint32_t(data[nOffset]) | (uint32_t(data[nOffset + 1]) << 8) | (uint32_t(data[nOffset + 2]) << 16) |
           (uint32_t(data[nOffset + 3]) << 24);
}

uint32_t ImageRecordSize(uint32_t uiVersion)
{
    return TimFormat::RecordSize(TimFormat::RecordFormOf(uiVersion));
}

// Loads the whole file. On false, bOpened tells the two causes apart: false means it could not be
// opened or read, true means its size is below a TIM header or above the limit. RequirePackedTim
// relies on this difference.
bool ReadTimHeaderBytes(const std::string& strPath, std::vector<uint8_t>& data, bool& bOpened, uintmax_t& nSize)
{
    std::error_code ec;
    nSize = fs::file_size(strPath, ec);
    std::ifstream in(strPath, std::ios::binary);
    bOpened = !ec && in;
    // The upper limit is tested before the resize, so a huge file is not pulled into memory.
    if (!bOpened || nSize < TimFormat::HEADER_SIZE || nSize > kMaxTimHeaderFile)
        return false;
    data.resize(static_cast<size_t>(nSize));
    // A short read clears bOpened, so a file that shrank meanwhile counts as unreadable rather
    // than as one of the wrong size.
    bOpened = static_cast<bool>(in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size())));
    return bOpened;
}

namespace
{
// Turns a record as stored into the form the checks use: the ID becomes text that can be compared
// with names such as TIMH, and the digest gets just as many bytes as this record form holds, so
// its length later bounds the comparison.
TimImageRecord RecordOf(const TimFormat::ImageRecord& read, int32_t nIndex, TimFormat::RecordForm form)
{
    TimImageRecord record;
    record.nIndex = nIndex;
    record.strId = CTimLib::HexTextToIdText(CTimLib::FormatHex32(read.ImageID));
    record.uiSizeToHash = read.ImageSizeToHash;
    record.uiHashAlgorithm = read.HashAlgorithmID;
    record.digest.assign(read.Hash, read.Hash + TimFormat::RecordHashBytes(form));
    return record;
}
}  // namespace

// Expects a TIM that ReadTimRecords accepts and an index below its image count; neither is checked
// here. The record's place and size follow from the layout that is read from the TIM.
TimImageRecord RecordAt(const std::vector<uint8_t>& tim, int32_t nIndex, uint32_t /*uiRecordSize*/)
{
    TimFormat::TimLayout layout;
    TimFormat::ReadTimLayout(tim.data(), tim.size(), layout);
    return RecordOf(TimFormat::ReadImageRecord(tim.data(), layout, static_cast<uint32_t>(nIndex)), nIndex,
                    layout.Form);
}

// The records are cleared before the layout is judged, so a false result leaves an empty list and
// not that of an earlier TIM.
bool ReadTimRecords(const std::vector<uint8_t>& tim, std::vector<TimImageRecord>& records)
{
    TimFormat::TimLayout layout;
    records.clear();
    if (TimFormat::ReadTimLayout(tim.data(), tim.size(), layout) != TimFormat::TimLayoutError::None)
        return false;
    for (uint32_t i = 0; i < layout.NumImages; ++i)
        records.push_back(RecordOf(TimFormat::ReadImageRecord(tim.data(), layout, i), static_cast<int32_t>(i),
                                   layout.Form));
    return true;
}

namespace
{
// An FBF header file read from its byte 4 on: the FBF less the image ID in front.
class CAfterTagSource : public CImageSource
{
public:
    // Takes over the file source. The tag is skipped in Rewind and not here, so Rewind has to come
    // before the first Read.
    explicit CAfterTagSource(std::unique_ptr<CImageSource> pFile) : m_pFile(std::move(pFile)) {}
    // A file of 100 bytes counts as 96. One shorter than the tag counts as 0, since the unsigned
    // subtraction would wrap.
    uint64_t Size() const override { return m_pFile->Size() >= 4 ? m_pFile->Size() - 4 : 0; }
    size_t Read(void* data, size_t length) override { return m_pFile->Read(data, length); }
    bool Rewind() override
    {
        uint8_t tag[4];
        return m_pFile->Rewind() && m_pFile->Read(tag, sizeof(tag)) == sizeof(tag);
    }
    bool Failed() const override { return m_pFile->Failed(); }

private:
    std::unique_ptr<CImageSource> m_pFile;
};
}  // namespace

// Tells whether the record's digest fails to match the file. False means a match or that there is
// nothing to compare: an algorithm without a name, no bytes to hash, or a digest of zeros. With
// bTagged the file may also match without its first four bytes.
bool DigestDiffers(const TimImageRecord& record, const std::string& strFile, bool bTagged)
{
    const std::string strHash = CImageBuilder::HashAlgorithmName(record.uiHashAlgorithm);
    if (strHash.empty() || record.uiSizeToHash == 0 ||
        std::all_of(record.digest.begin(), record.digest.end(), [](uint8_t b) { return b == 0; }))
        return false;
    CImageBuilder builder(0);
    CImageDescription image;
    image.SetImageFilePath(strFile);
    image.SetHashAlgorithmId(strHash);
    image.SetImageSizeToHash(record.uiSizeToHash);
    // The first round hashes the file from its start. The second, for tagged files only, hashes it
    // from byte 4 on. One match is enough.
    for (const bool bAfterTag : {false, true})
    {
        if (bAfterTag && !bTagged)
            break;
        // Each round opens the file anew, because the first source has been read and the second is
        // handed over to CAfterTagSource.
        std::unique_ptr<CImageSource> pSource = OpenFileSource(strFile);
        if (pSource == nullptr)
            throw CZUVQEXexception("open file " + strFile + " failed!!!\n" + FileCauseText(strFile, errno));
        if (bAfterTag)
            pSource.reset(new CAfterTagSource(std::move(pSource)));
        if (!builder.CalcHash(pSource.get(), image))
            throw CZUVQEXexception::Format("The digest of %s cannot be computed.", strFile.c_str());
        // The record's digest sets the length, so a shorter one is compared over its own bytes
        // only.
        if (std::equal(record.digest.begin(), record.digest.end(), image.ImageHash()))
            return false;
    }
    return true;
}

namespace
{
// Counts a short read as a failure, so callers never work on a partly filled buffer.
bool ReadAt(FILE* pFile, uint64_t offset, void* pData, size_t length)
{
    return fseeko(pFile, static_cast<off_t>(offset), SEEK_SET) == 0 && std::fread(pData, 1, length, pFile) == length;
}

// In bytes: room for 64 words, the signature of a 2048-bit RSA key.
constexpr uint32_t kRsaSignatureArea = 256;
}  // namespace

// Reads the signature block behind the records and returns algorithm, digest, key and the number
// of bytes signed. With bComplete the file must also hold the signature area; without it the file
// must end at the block. Anything that does not fit is thrown. The signature itself is not
// verified here; StoredSignatureVerifies does that with the result.
SignedTimInfo InspectSignedTim(FILE* pFile, uint64_t nFileSize, const std::string& strPath, bool bComplete)
{
    const char* pszWhat = bComplete ? "a complete TIM" : "a TIM without signature";
    SignedTimInfo info;
    uint8_t header[TimFormat::HEADER_SIZE];
    if (nFileSize < sizeof(header) || !ReadAt(pFile, 0, header, sizeof(header)))
        throw CZUVQEXexception::Format("%s is not %s: it is shorter than a TIM header.", strPath.c_str(), pszWhat);
    TimFormat::TimLayout layout;
    // Just the header is passed in, so a layout error about records beyond these bytes is no
    // surprise. Other errors are left to the size checks below, which use the real file size.
    if (TimFormat::ReadTimLayout(header, sizeof(header), layout) == TimFormat::TimLayoutError::UnknownVersion)
        throw CZUVQEXexception::Format("%s is not %s: TIM version 0x%08X is not known.", strPath.c_str(), pszWhat,
                                       layout.Version);
    if (layout.Trusted == 0)
        throw CZUVQEXexception::Format(bComplete ? "%s is a plain TIM: it carries no signature."
                                                 : "%s is a plain TIM: it has no signature information to complete.",
                                       strPath.c_str());

    const uint64_t blockOffset = layout.SignatureBlockOffset;
    uint8_t block[DsaRecord::RsaSignatureWord * 4];
    // The first three words give algorithm, digest and key size. They are enough to tell which
    // kind of block follows, and the rest is read once that is known.
    if (blockOffset + 12 > nFileSize || !ReadAt(pFile, blockOffset, block, 12))
        throw CZUVQEXexception::Format("%s is not %s: its header describes more than the file holds.",
                                       strPath.c_str(), pszWhat);
    // The flag shares the word with the algorithm ID and has to be masked off, or the comparisons
    // with the known IDs would fail.
    info.DsAlgorithm = TimFormat::GetWord(block + TimFormat::SIG_DS_ALGORITHM_ID) & ~TimKeyRecord::EncryptedFlag;
    info.HashId = TimFormat::GetWord(block + TimFormat::SIG_HASH_ALGORITHM_ID);
    const uint64_t signedSize = blockOffset + TimFormat::SignatureBlockSize(info.DsAlgorithm);
    info.SignedSize = signedSize;
    // Tested ahead of the general size check, so that a TIM lacking just its signature gets a
    // message that says so.
    if (bComplete && nFileSize == signedSize)
        throw CZUVQEXexception::Format("%s has no signature: it ends with its signature information block, a TIM "
                                       "without signature (mode 2 completes it with the signature of the HSM).",
                                       strPath.c_str());
    if (TimFormat::IsEcdsaDs(info.DsAlgorithm) && !bComplete)
        throw CZUVQEXexception::Format("%s is signed with %s: mode 2 completes RSA signatures only. An ECDSA TIM is "
                                       "completed by the library's TimBuilder, which signs it with the private key "
                                       "in the BLF (see docs/FILES.md, \"The ECDSA TIM\").",
                                       strPath.c_str(), EncryptAlgorithmNameOfId(info.DsAlgorithm));
    // If the block ends at byte 1000, a TIM without signature must have exactly 1000 bytes and a
    // complete one 1000 plus the signature area. Missing and surplus bytes are both refused.
    const uint64_t expected = signedSize + (bComplete ? TimFormat::SignatureAreaSize(info.DsAlgorithm) : 0);
    if (expected != nFileSize)
        throw CZUVQEXexception::Format("%s is not %s: it holds %llu bytes, its header describes %llu.",
                                       strPath.c_str(), pszWhat, static_cast<unsigned long long>(nFileSize),
                                       static_cast<unsigned long long>(expected));
    const uint32_t keySize = TimFormat::GetWord(block + TimFormat::SIG_KEY_SIZE);
    if (TimFormat::IsEcdsaDs(info.DsAlgorithm))
    {
        // The ECDSA block gives its key size in bits at every version.
        info.KeyBits = keySize;
        if (keySize != 256 && keySize != 521)
            throw CZUVQEXexception::Format("%s is not %s: its ECDSA key size of %u bits is neither P-256 nor "
                                           "P-521.",
                                           strPath.c_str(), pszWhat, keySize);
        if (!ReadAt(pFile, blockOffset, block, TimFormat::SignatureBlockSize(info.DsAlgorithm)))
            throw CZUVQEXexception::Format("Reading %s failed.", strPath.c_str());
        // Copies the full width of both coordinates whatever the curve. ComponentWords later picks
        // the part that the key size covers.
        for (uint32_t i = 0; i < DsaRecord::EcdsaComponentWords; ++i)
        {
            info.EcdsaX[i] = TimFormat::GetWord(block + 4 * (DsaRecord::EcdsaXWord + i));
            info.EcdsaY[i] = TimFormat::GetWord(block + 4 * (DsaRecord::EcdsaYWord + i));
        }
        return info;
    }
    // Up to version 0x302FF the block gives the key size in bytes.
    info.KeyBits = layout.Version <= 0x302FF ? keySize * 8 : keySize;
    if (!ReadAt(pFile, blockOffset, block, sizeof(block)))
        throw CZUVQEXexception::Format("Reading %s failed.", strPath.c_str());
    // A size field of 256 in a version up to 0x302FF means 2048 bits, which is 64 words. The check
    // below has to precede the loop, because words is its bound: 4096 bits would make 128 words,
    // and a size that is not a multiple of 32 would lose its last bits.
    const uint32_t words = info.KeyBits / 32;
    if (info.KeyBits == 0 || info.KeyBits % 32 != 0 || words > DsaRecord::RsaComponentWords)
        throw CZUVQEXexception::Format("%s is not %s: its key size of %u bits does not fit the 256-byte signature "
                                       "area.",
                                       strPath.c_str(), pszWhat, info.KeyBits);
    for (uint32_t i = 0; i < words; ++i)
    {
        info.Exponent[i] = TimFormat::GetWord(block + 4 * (DsaRecord::RsaExponentWord + i));
        info.Modulus[i] = TimFormat::GetWord(block + 4 * (DsaRecord::RsaModulusWord + i));
    }
    // These versions keep this algorithm's key most significant word first.
    if (info.DsAlgorithm == ALG_PKCS1_v1_5_Rilka && layout.Version <= 0x303FF)
    {
        // Turns the order of the words, not of the bytes inside them: w0 w1 w2 w3 becomes w3 w2 w1
        // w0. After this the result holds the least significant word first in each case, which key
        // comparison and KeyText depend on.
        std::reverse(info.Exponent, info.Exponent + words);
        std::reverse(info.Modulus, info.Modulus + words);
    }
    return info;
}

// Checks the signature in pArea, which must have at least 256 bytes, over the first SignedSize
// bytes of the file. The key comes from info, that is, from the TIM itself, so a true result does
// not say whose key it is; CBoardKey handles that. An unknown digest ID gives false.
bool StoredSignatureVerifies(FILE* pFile, const SignedTimInfo& info, const uint8_t* pArea)
{
    const char* pszHash = HashAlgorithmNameOfId(info.HashId);
    if (TimFormat::IsEcdsaDs(info.DsAlgorithm))
    {
        // The area keeps S 17 words after R whatever the curve; the verifier takes them side by side.
        constexpr uint32_t kSOffset = 4 * (DsaRecord::EcdsaSWord - DsaRecord::EcdsaRWord);
        // Bytes per component, rounded up to whole words: 256 bits give 32 bytes, 521 bits give 17
        // words or 68 bytes.
        const uint32_t width = 4 * ((info.KeyBits + 31) / 32);
        uint8_t rs[2 * 4 * DsaRecord::EcdsaComponentWords] = {};
        // Keeps the two copies below inside rs, which has room for two components of full width.
        if (width > 4 * DsaRecord::EcdsaComponentWords)
            return false;
        std::memcpy(rs, pArea, width);
        // For P-256, S moves from byte 68 of the area to byte 32 of rs, right behind R.
        std::memcpy(rs + width, pArea + kSOffset, width);
        return pszHash != nullptr && VerifyEcdsaFileSignature(pFile, info.SignedSize, rs, pszHash, info.EcdsaX,
                                                              info.EcdsaY, info.KeyBits / 8);
    }
    uint8_t leastFirst[kRsaSignatureArea];
    std::memcpy(leastFirst, pArea, sizeof(leastFirst));
    const uint32_t words = std::min<uint32_t>(info.KeyBits / 32, kRsaSignatureArea / 4);
    // With this algorithm the words are swapped end for end before the verifier gets them: with 64
    // words, 0 changes place with 63, 1 with 62 and so on. The bytes within a word keep their
    // order.
    if (info.DsAlgorithm == ALG_PKCS1_v1_5_Rilka)
        for (uint32_t i = 0; i < words / 2; ++i)
            std::swap_ranges(leastFirst + 4 * i, leastFirst + 4 * i + 4, leastFirst + 4 * (words - 1 - i));
    return pszHash != nullptr && info.KeyBits != 0 &&
           VerifyRsaFileSignature(pFile, info.SignedSize, leastFirst, pszHash, info.Exponent, info.Modulus,
                                  info.KeyBits / 8);
}

namespace
{
const char* PlaceName(TimPlace place)
{
    switch (place)
    {
    case TimPlace::Boot: return "boot TIM";
    case TimPlace::Dkb: return "DKB TIM";
    default: return "FBF TIM";
    }
}

// Accepts FBFD and FBF followed by one digit, such as FBF0 or FBF9; FBFX is refused. The cast is
// needed because isdigit is undefined for negative char values.
bool IsFbfRecordId(const std::string& strId)
{
    return strId == "FBFD" || (strId.size() == 4 && strId.compare(0, 3, "FBF") == 0 &&
                               std::isdigit(static_cast<unsigned char>(strId[3])));
}

bool IsDkbRecordId(const std::string& strId)
{
    return strId == "DKBI" || strId == "OBMI" || strId == "WTMI" || strId == "TZII";
}

// Lets unique_ptr close the stream, also when a check throws while it is open.
struct CFileCloser
{
    void operator()(FILE* p) const { std::fclose(p); }
};

// A trusted BLF's TIM: complete, its signature verifying with the key its own header carries. strShown
// names it in the lines.
SignedTimInfo RequireVerifyingSignature(const std::vector<uint8_t>& tim, const std::string& strShown,
                                        const char* pszPlace)
{
    // The bytes read once are the bytes checked: a file changed meanwhile cannot pass for them.
    std::unique_ptr<FILE, CFileCloser> pFile(fmemopen(const_cast<uint8_t*>(tim.data()), tim.size(), "rb"));
    // The stream is opened for reading only, so the const_cast above does not lead to a write into
    // the caller's bytes.
    if (!pFile)
        throw CZUVQEXexception::Format("Reading %s failed.", strShown.c_str());
    // This throws unless the TIM is complete, and it settles where the signature area starts, so
    // it has to come before the read below.
    const SignedTimInfo info = InspectSignedTim(pFile.get(), tim.size(), strShown, true);
    // Both areas hold the signature in their first 256 bytes (ECDSA's R and S in 136 of its 632).
    uint8_t area[kRsaSignatureArea];
    if (!ReadAt(pFile.get(), info.SignedSize, area, sizeof(area)))
        throw CZUVQEXexception::Format("Reading %s failed.", strShown.c_str());
    // The digest name can be null for an unknown ID. That case fails to verify and ends up here,
    // which is why the message has a fallback for it.
    if (!StoredSignatureVerifies(pFile.get(), info, area))
    {
        const char* pszHash = HashAlgorithmNameOfId(info.HashId);
        throw CZUVQEXexception::Format("The signature of the %s %s does not verify with the public key its own "
                                       "header carries (%s over %llu bytes): the device refuses it.",
                                       pszPlace, strShown.c_str(), pszHash != nullptr ? pszHash : "an unknown digest",
                                       static_cast<unsigned long long>(info.SignedSize));
    }
    return info;
}

// Words needed for one key component, rounded up: 521 bits give 17, 2048 give 64. The minimum
// keeps readers inside the arrays even if a key size from a BLF record is too large.
uint32_t ComponentWords(bool bEcdsa, uint32_t uiBits)
{
    return std::min<uint32_t>((uiBits + 31) / 32,
                              bEcdsa ? DsaRecord::EcdsaComponentWords : DsaRecord::RsaComponentWords);
}

// The component's bytes most significant first, nBytes of them.
void AppendBigEndian(std::vector<uint8_t>& out, const uint32_t* pWords, uint32_t nWords, uint32_t nBytes)
{
    // Counts from the most significant byte down. For P-521 with 66 bytes it starts at byte 65,
    // which is word 16 shifted right by 8. Bytes beyond the last word become 0, so the length is
    // nBytes in any case.
    for (uint32_t i = nBytes; i-- > 0;)
        out.push_back(i / 4 < nWords ? static_cast<uint8_t>(pWords[i / 4] >> (8 * (i % 4))) : 0);
}
}  // namespace

// Puts the key into the form shared with KeyOfDsaRecord: exponent then modulus for RSA, X then Y
// for ECDSA, each ComponentWords long. Since both functions lay the words out alike, keys from a
// TIM and from a BLF can be compared directly.
TimKey KeyOfSignedTim(const SignedTimInfo& info, const std::string& strFrom)
{
    TimKey key;
    key.strFrom = strFrom;
    key.bEcdsa = TimFormat::IsEcdsaDs(info.DsAlgorithm);
    key.KeyBits = info.KeyBits;
    const uint32_t n = ComponentWords(key.bEcdsa, info.KeyBits);
    const uint32_t* pA = key.bEcdsa ? info.EcdsaX : info.Exponent;
    const uint32_t* pB = key.bEcdsa ? info.EcdsaY : info.Modulus;
    key.words.assign(pA, pA + n);
    key.words.insert(key.words.end(), pB, pB + n);
    return key;
}

// Reads the key of a BLF's signature record. False means that the record gives none: its size is
// 0, or the modulus or Y is all zero. The key then has its origin and size set but no words, so
// callers must go by the result.
bool KeyOfDsaRecord(const DsaRecord& record, const std::string& strFrom, TimKey& key)
{
    key = TimKey();
    key.strFrom = strFrom;
    key.bEcdsa = TimFormat::IsEcdsaDs(record.EncryptAlgorithmID() & ~TimKeyRecord::EncryptedFlag);
    key.KeyBits = record.KeySize();
    const uint32_t n = ComponentWords(key.bEcdsa, key.KeyBits);
    const uint32_t* pA = record.Words + (key.bEcdsa ? DsaRecord::EcdsaXWord : DsaRecord::RsaExponentWord);
    const uint32_t* pB = record.Words + (key.bEcdsa ? DsaRecord::EcdsaYWord : DsaRecord::RsaModulusWord);
    if (n == 0 || std::all_of(pB, pB + n, [](uint32_t w) { return w == 0; }))
        return false;
    key.words.assign(pA, pA + n);
    key.words.insert(key.words.end(), pB, pB + n);
    return true;
}

// Makes a short name for a key in messages: its kind and size, then the first 8 bytes of a SHA-256
// digest as 16 hex digits. For RSA only the modulus is hashed, so two keys that differ just in the
// exponent get the same text; Require compares the words themselves.
std::string KeyText(const TimKey& key)
{
    // The two components have equal length, so the second one starts at half.
    const uint32_t n = static_cast<uint32_t>(key.words.size() / 2);
    std::vector<uint8_t> bytes;
    if (key.bEcdsa)
    {
        // P-521 needs 66 bytes per coordinate, which makes 133 with the leading 0x04, the mark of
        // an uncompressed point. P-256 makes 65.
        const uint32_t nBytes = (key.KeyBits + 7) / 8;
        bytes.push_back(0x04);
        AppendBigEndian(bytes, key.words.data(), n, nBytes);
        AppendBigEndian(bytes, key.words.data() + n, n, nBytes);
    }
    else
    {
        AppendBigEndian(bytes, key.words.data() + n, n, key.KeyBits / 8);
    }
    uint8_t digest[64] = {};
    std::string strText = key.bEcdsa ? (key.KeyBits == 521 ? "ECDSA P-521 " : "ECDSA P-256 ")
                                     : "RSA-" + std::to_string(key.KeyBits) + " ";
    // An RSA key size below 8 bits leaves no bytes to hash; this and a failed digest give the same
    // text.
    if (bytes.empty() || !CalcDigest(bytes.data(), static_cast<uint32_t>(bytes.size()), "SHA-256", digest))
        return strText + "(no key)";
    static const char kHex[] = "0123456789abcdef";
    strText += "sha256:";
    for (int i = 0; i < 8; ++i)
    {
        strText += kHex[digest[i] >> 4];
        strText += kHex[digest[i] & 0xF];
    }
    return strText;
}

// The first key is stored and stays for the life of the object; later ones must equal it in kind,
// size and words. Where a key came from is not compared and serves the message alone. A refused
// key does not change the stored one.
void CBoardKey::Require(const TimKey& key)
{
    if (!IsSet())
    {
        m_key = key;
        return;
    }
    if (key.bEcdsa == m_key.bEcdsa && key.KeyBits == m_key.KeyBits && key.words == m_key.words)
        return;
    // The origin begins the message, so "the boot TIM x" becomes "The boot TIM x".
    std::string strFirst = key.strFrom;
    if (!strFirst.empty())
        strFirst[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(strFirst[0])));
    throw CZUVQEXexception::Format("%s carries the key %s, %s the key %s: the device checks every TIM of a board "
                                   "with one key, so it refuses the one whose key is not its own.",
                                   strFirst.c_str(), KeyText(key).c_str(), m_key.strFrom.c_str(),
                                   KeyText(m_key).c_str());
}

// Fetches the key of a complete, signed TIM without verifying the signature. For a plain, damaged
// or unreadable TIM it returns false, because having no key is an ordinary answer here; the
// exceptions of InspectSignedTim are therefore caught.
bool ReadTimKey(const std::string& strTim, const std::string& strFrom, TimKey& key)
{
    std::vector<uint8_t> tim;
    bool bOpened = false;
    uintmax_t nSize = 0;
    if (!ReadTimHeaderBytes(strTim, tim, bOpened, nSize))
        return false;
    std::unique_ptr<FILE, CFileCloser> pFile(fmemopen(tim.data(), tim.size(), "rb"));
    if (!pFile)
        return false;
    try
    {
        key = KeyOfSignedTim(InspectSignedTim(pFile.get(), tim.size(), strTim, true), strFrom);
        return true;
    }
    catch (const CZUVQEXexception&)
    {
        return false;
    }
}

// Looks for the section heading at the start of a line, after blanks or tabs. The 24 is the length
// of the heading, so text behind it does not matter. A file that cannot be opened gives false.
bool BlfGivesSignatureKey(const std::string& strBlf)
{
    std::ifstream in(strBlf);
    std::string strLine;
    while (std::getline(in, strLine))
    {
        const size_t nFirst = strLine.find_first_not_of(" \t");
        if (nFirst != std::string::npos && strLine.compare(nFirst, 24, "[Digital_Signature_Data]") == 0)
            return true;
    }
    return false;
}

// A record without a key leaves the board key as it is, so a later TIM can still set it.
void RequireBlfKey(CBoardKey& boardKey, const DsaRecord& record, const std::string& strBlf)
{
    TimKey key;
    if (KeyOfDsaRecord(record, "the BLF " + strBlf, key))
        boardKey.Require(key);
}

// Brings the key of a BLF on disk into the comparison. A BLF without the section is passed over,
// but one that has it and cannot be parsed is refused.
void RequireBlfFileKey(CBoardKey& boardKey, const std::string& strBlf, uint32_t uiTimVersion)
{
    if (!BlfGivesSignatureKey(strBlf))
        return;
    CBlfParser keyParser;
    // Set before the parse, so that the signature section is read under the version of the TIM and
    // not that of a fresh descriptor.
    keyParser.m_TimDescriptor.TimHeader()->Version = uiTimVersion;
    if (!keyParser.ParseDSAInfoFromFile(strBlf))
        throw CZUVQEXexception::Format("The signature key of the BLF %s cannot be read.", strBlf.c_str());
    RequireBlfKey(boardKey, *keyParser.m_TimDescriptor.DsaRecord(), strBlf);
}

// Turns the record comparison off. The rule has no list of packed files, so with it on, the first
// record behind TIMH would be refused as not packed.
PackedTimRule FbfTimRule(bool bTrustedBlf)
{
    PackedTimRule rule;
    rule.place = TimPlace::Fbf;
    rule.bTrustedBlf = bTrustedBlf;
    rule.bRecordsAgainstFiles = false;
    return rule;
}

// The boot flash signature is demanded for platform numbers from 12 on; up to 11 it stays 0, which
// tells KindMismatch not to look at it.
PackedTimRule DkbTimRule(bool bTrustedBlf, int32_t nPlatform, std::vector<PackedImage> packed)
{
    PackedTimRule rule;
    rule.place = TimPlace::Dkb;
    rule.bTrustedBlf = bTrustedBlf;
    rule.uiBootFlashSignature = nPlatform > 11 ? kDkbBootFlashSignature : 0;
    rule.packed = std::move(packed);
    return rule;
}

// Takes what the boot TIM may list from the BLF: the images of TIM-included type 1, with the boot
// flash signature of its header.
PackedTimRule BootTimRule(bool bTrustedBlf, CTimDescriptor& blf)
{
    PackedTimRule rule;
    rule.place = TimPlace::Boot;
    rule.bTrustedBlf = bTrustedBlf;
    rule.uiBootFlashSignature = blf.TimHeader()->BootFlashSignature;
    for (const CImageDescription* pImage : blf.ImagesList())
    {
        if (pImage == nullptr || pImage->TimIncluded() != 1)
            continue;
        rule.bootIds.push_back(pImage->ImageId());
        // TIMH is an allowed ID but gets no file, as record 0, the TIM's own, is not compared with
        // one.
        if (pImage->ImageId() != "TIMH")
            rule.packed.push_back({pImage->ImageId(), pImage->ImageFilePath()});
    }
    return rule;
}

// Returns an empty string if the records fit the rule, otherwise the reason, worded to follow "is
// no boot TIM:". Record 0 must be TIMH, and the ones after it must be IDs that the place allows. A
// TIM without records passes, also without a look at its boot flash signature.
std::string KindMismatch(const std::vector<TimImageRecord>& records, uint32_t uiBootFlashSignature,
                         const PackedTimRule& rule)
{
    if (records.empty())
        return std::string();
    if (records.front().strId != "TIMH")
        return "its first image record is " + CTimLib::IdForLine(records.front().strId) + ", not the TIM's own TIMH";
    for (const TimImageRecord& record : records)
    {
        if (record.nIndex == 0)
            continue;
        bool bFits = false;
        switch (rule.place)
        {
        case TimPlace::Fbf: bFits = IsFbfRecordId(record.strId); break;
        case TimPlace::Dkb: bFits = IsDkbRecordId(record.strId); break;
        // FBF and DKB have fixed sets of IDs, while those of a boot TIM come from the BLF through
        // BootTimRule.
        case TimPlace::Boot:
            bFits = std::find(rule.bootIds.begin(), rule.bootIds.end(), record.strId) != rule.bootIds.end();
            break;
        }
        if (!bFits)
            return "its image record " + std::to_string(record.nIndex) + " is " + CTimLib::IdForLine(record.strId) +
                   ", which " +
                   (rule.place == TimPlace::Fbf ? "an " : "a ") + PlaceName(rule.place) + " does not list";
    }
    // A rule value of 0 means that no particular signature is demanded.
    if (rule.uiBootFlashSignature != 0 && uiBootFlashSignature != rule.uiBootFlashSignature)
        return "its Boot_Flash_Signature is " + CTimLib::FormatHex32(uiBootFlashSignature) + ", " +
               std::string(rule.place == TimPlace::Fbf ? "an " : "a ") + PlaceName(rule.place) + " here carries " + CTimLib::FormatHex32(rule.uiBootFlashSignature);
    return std::string();
}

// Reads the TIM and passes its bytes on, so that all later checks except the digests of the packed
// files work on one reading.
void RequirePackedTim(const std::string& strTim, const PackedTimRule& rule)
{
    const char* pszPlace = PlaceName(rule.place);
    // Messages use the name in strShownAs if the rule has one, while the file is still read from
    // strTim.
    const std::string& strShown = rule.strShownAs.empty() ? strTim : rule.strShownAs;
    std::vector<uint8_t> tim;
    bool bOpened = false;
    uintmax_t nSize = 0;
    if (!ReadTimHeaderBytes(strTim, tim, bOpened, nSize))
    {
        // The caller's own read of a file that cannot be opened names it.
        if (!bOpened || !rule.bTrustedBlf)
            return;
        throw CZUVQEXexception::Format("The %s %s is %ju bytes long, no TIM.", pszPlace, strShown.c_str(), nSize);
    }
    RequirePackedTimBytes(tim, strShown, rule);
}

// The checks build on each other: the layout must be sound before records are read, and the
// signature must verify before its key is compared with the board's. The digests come last, as
// they mean reading the packed files.
void RequirePackedTimBytes(const std::vector<uint8_t>& tim, const std::string& strShown, const PackedTimRule& rule)
{
    const char* pszPlace = PlaceName(rule.place);
    TimFormat::TimLayout layout;
    const TimFormat::TimLayoutError error = TimFormat::ReadTimLayout(tim.data(), tim.size(), layout);
    // The identifier is judged before the layout error, so a file of another kind is not reported
    // as a TIM with a bad version. It passes if bTrustedBlf is false. A file that does begin as a
    // TIM has to be well formed in either case.
    if (layout.Identifier != TimFormat::TIMH_ID)
    {
        if (!rule.bTrustedBlf)
            return;
        throw CZUVQEXexception::Format("The %s %s is no TIM: it does not begin with a TIM header.", pszPlace,
                                       strShown.c_str());
    }
    if (error == TimFormat::TimLayoutError::UnknownVersion)
        throw CZUVQEXexception::Format("The %s %s has TIM version 0x%x, which no TIM has.", pszPlace, strShown.c_str(),
                                       layout.Version);
    if (error != TimFormat::TimLayoutError::None)
        throw CZUVQEXexception::Format("The %s %s is too short for its %u image records.", pszPlace, strShown.c_str(),
                                       layout.NumImages);
    std::vector<TimImageRecord> records;
    // The result needs no check, since the same layout was read without error just above.
    ReadTimRecords(tim, records);
    const std::string strKind = KindMismatch(records, layout.BootFlashSignature, rule);
    if (!strKind.empty())
        throw CZUVQEXexception::Format("The %s %s is no %s: %s.", pszPlace, strShown.c_str(), pszPlace,
                                       strKind.c_str());
    if (rule.bTrustedBlf)
    {
        if (layout.Trusted == 0)
            throw CZUVQEXexception::Format("The %s %s is a plain TIM without signature; the trusted BLF asks for a "
                                           "signed TIM.",
                                           pszPlace, strShown.c_str());
        // Returns only if the signature verifies, so a TIM with a bad one cannot become the
        // board's first key.
        const SignedTimInfo info = RequireVerifyingSignature(tim, strShown, pszPlace);
        // The board key is optional; a rule without one leaves the TIM's key uncompared.
        if (rule.pBoardKey != nullptr)
            rule.pBoardKey->Require(KeyOfSignedTim(info, std::string("the ") + pszPlace + " " + strShown));
    }
    if (!rule.bRecordsAgainstFiles)
        return;
    // With an error code, file_size in the message below does not throw, so a failed size query
    // cannot hide the real cause.
    std::error_code ec;
    for (const TimImageRecord& record : records)
    {
        if (record.nIndex == 0)
            continue;
        // Matched by ID, and the first entry counts if an ID occurs twice.
        const auto found = std::find_if(rule.packed.begin(), rule.packed.end(),
                                        [&](const PackedImage& image) { return image.strId == record.strId; });
        if (found == rule.packed.end())
            throw CZUVQEXexception::Format("The %s %s names in its image record %d (%s) an image whose file this "
                                           "package does not hold.",
                                           pszPlace, strShown.c_str(), record.nIndex,
                                           CTimLib::IdForLine(record.strId).c_str());
        // The file is hashed from its start, as packed images have no tag to skip. A record
        // without a usable digest passes here.
        if (DigestDiffers(record, found->strFile, false))
            throw CZUVQEXexception::Format(
                "The %s %s does not describe %s: the digest in its image record %d (%s, %u bytes to hash) is not "
                "that of the file of %ju bytes.",
                pszPlace, strShown.c_str(), found->strFile.c_str(), record.nIndex,
                CTimLib::IdForLine(record.strId).c_str(),
                record.uiSizeToHash, fs::file_size(found->strFile, ec));
    }
}
}  // namespace timcheck
