#ifndef TIM_RECORD_CHECK_H
#define TIM_RECORD_CHECK_H

// Reading a TIM header file's image records and its signature, and holding a TIM that a package takes
// as it is (made outside) as the device will: of the kind its place asks for, signed where the BLF is
// trusted, its records describing the files packed with it. The layout is TimFormat's.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "DsaRecord.h"
#include "TimDescriptor.h"

namespace timcheck
{
// Larger files are no TIM header; the limit keeps a wrong argument from being read whole.
constexpr uintmax_t kMaxTimHeaderFile = 16u << 20;

// The little-endian word at nOffset; the caller has checked that four bytes are there.
uint32_t WordAt(const std::vector<uint8_t>& data, size_t nOffset);
// Image record size of a TIM version (TimFormat's record form); 0 for a version no TIM has.
uint32_t ImageRecordSize(uint32_t uiVersion);
// The bytes of a TIM header file; false when it cannot be read or is no TIM header's size (bOpened: it
// could be opened).
bool ReadTimHeaderBytes(const std::string& strPath, std::vector<uint8_t>& data, bool& bOpened, uintmax_t& nSize);

// One image record of a TIM header file, as far as the package's checks read it.
struct TimImageRecord
{
    int32_t nIndex = 0;
    std::string strId;  // the id's text (TIMH, FBFD, OBMI ...)
    uint32_t uiSizeToHash = 0;
    uint32_t uiHashAlgorithm = 0;
    std::vector<uint8_t> digest;  // the record's Hash field: 32 bytes, or 64 from 96-byte records on
};
// Record nIndex of tim, in the form of the header's version; the caller has checked that it lies within
// tim (uiRecordSize, the version's ImageRecordSize, is where the caller found it).
TimImageRecord RecordAt(const std::vector<uint8_t>& tim, int32_t nIndex, uint32_t uiRecordSize);

// Whether the record gives a digest (not all zero, of a known algorithm) that the file's bytes do
// not have, hashed as the TIM builder hashes an image: its first SizeToHash bytes, bytes past its end
// as 0xFF. bTagged: the file carries a 4-byte image ID in front; the digest may then be of the file
// as it lies (as the builder reads a headered image) or of the image after the ID. Throws when the
// file cannot be read.
bool DigestDiffers(const TimImageRecord& record, const std::string& strFile, bool bTagged);

// What a trusted TIM's signature information block says of its signature.
struct SignedTimInfo
{
    uint64_t SignedSize = 0;  // the bytes the signature covers: the file up to the block's end
    uint32_t DsAlgorithm = 0;
    uint32_t KeyBits = 0;
    uint32_t HashId = 0;
    // The block's public key, least significant word first (as the device reads it): RSA's exponent
    // and modulus, or ECDSA's point.
    uint32_t Exponent[DsaRecord::RsaComponentWords] = {};
    uint32_t Modulus[DsaRecord::RsaComponentWords] = {};
    uint32_t EcdsaX[DsaRecord::EcdsaComponentWords] = {};
    uint32_t EcdsaY[DsaRecord::EcdsaComponentWords] = {};
};
// Reads the signature information block of the trusted TIM in pFile (nFileSize bytes) from its own
// header. bComplete: the file must be a complete TIM (the signature area follows the block), else a
// TIM without signature (it ends with the block; RSA only, as mode 2 completes). Throws, naming
// strPath and what does not hold.
SignedTimInfo InspectSignedTim(FILE* pFile, uint64_t nFileSize, const std::string& strPath, bool bComplete);
// Whether the signature as the first 256 bytes of a TIM's signature area hold it verifies with the
// block's key over the TIM's first SignedSize bytes. RSA: least significant byte first
// (PKCS1_v1_5_Rilka's words most significant word first); ECDSA: R from word 0, S from word 17.
bool StoredSignatureVerifies(FILE* pFile, const SignedTimInfo& info, const uint8_t* pArea);

// The public key a TIM's signature block carries (or a BLF gives), as the device compares keys: its kind
// (RSA or ECDSA), size and components, least significant word first; strFrom names where it was read.
struct TimKey
{
    std::string strFrom;
    bool bEcdsa = false;
    uint32_t KeyBits = 0;
    std::vector<uint32_t> words;  // RSA: exponent then modulus; ECDSA: X then Y (KeyBits/32 rounded up each)
};
TimKey KeyOfSignedTim(const SignedTimInfo& info, const std::string& strFrom);
// The key of a BLF's signature record; false when the record gives none (no modulus or point).
bool KeyOfDsaRecord(const DsaRecord& record, const std::string& strFrom, TimKey& key);
// A short digest of the key, for lines that name it: the first 8 bytes of the SHA-256 of the modulus
// (or of the uncompressed point 04||X||Y), most significant byte first, in hex, with its kind and size.
std::string KeyText(const TimKey& key);

// The one key every TIM of a board's chain carries: the first key given sets it, every later one must be
// that key. Throws naming both files and both keys.
class CBoardKey
{
public:
    void Require(const TimKey& key);
    bool IsSet() const { return !m_key.words.empty(); }

private:
    TimKey m_key;
};

// The key a complete trusted TIM file carries; false (without a line) when the file is none.
bool ReadTimKey(const std::string& strTim, const std::string& strFrom, TimKey& key);
// Whether the BLF file has a [Digital_Signature_Data] section.
bool BlfGivesSignatureKey(const std::string& strBlf);
// Sets the board's key to the key of the BLF's signature record, where it gives one (strBlf names it).
void RequireBlfKey(CBoardKey& boardKey, const DsaRecord& record, const std::string& strBlf);
// The same for the key the BLF file strBlf gives, read apart: a run that reads the BLF without its keys
// (as a BLF whose TIM is built outside is read) holds none. uiTimVersion: the TIM version of the BLF.
void RequireBlfFileKey(CBoardKey& boardKey, const std::string& strBlf, uint32_t uiTimVersion);

// The places of a package that take a TIM.
enum class TimPlace
{
    Boot,
    Dkb,
    Fbf,
};
// A file a package holds for image records of the given id (the file as the records hash it).
struct PackedImage
{
    std::string strId;
    std::string strFile;
};
// What a TIM in a place of a package must be.
struct PackedTimRule
{
    TimPlace place = TimPlace::Dkb;
    bool bTrustedBlf = false;  // the TIM must then be a complete trusted TIM whose signature verifies
    uint32_t uiBootFlashSignature = 0;  // the header's Boot_Flash_Signature the place asks for; 0: any
    std::vector<std::string> bootIds;   // Boot: the ids of the BLF's images the TIM may list
    std::vector<PackedImage> packed;    // every record but the TIM's own must name one of these
    bool bRecordsAgainstFiles = true;   // false: the records are held against their files elsewhere
    std::string strShownAs;             // the name lines give the TIM when the file read is a copy of it
    CBoardKey* pBoardKey = nullptr;     // a signed TIM's key must be the board's (set by the first)
};
// Holds the TIM strTim to the rule before a package takes it. A file that is no TIM is left alone
// where the BLF is not trusted (NTIMs are packed as they are) and refused where it is (the device
// refuses it); one that cannot be opened is left to the caller's read of it. Throws, naming the file and what is
// wrong: no TIM, records past its end, another kind than its place, no or a bad signature, a record
// whose file the package does not hold or whose digest is not its file's.
void RequirePackedTim(const std::string& strTim, const PackedTimRule& rule);
// The same for a TIM's bytes (such as the boot TIM an FBF file carries), named strShown in the lines; the
// bytes must be the TIM whole (no TIM is left alone here but on a BLF that is not trusted).
void RequirePackedTimBytes(const std::vector<uint8_t>& tim, const std::string& strShown, const PackedTimRule& rule);

// The FBF TIM's rule (its FBF records carry no digest: they are held against the FBF files elsewhere).
PackedTimRule FbfTimRule(bool bTrustedBlf);
// The DKB TIM's rule on a platform, its records held against the images packed for them; from platform
// 12 on a DKB TIM carries the DKB's Boot_Flash_Signature, which tells it from the boot TIM.
PackedTimRule DkbTimRule(bool bTrustedBlf, int32_t nPlatform, std::vector<PackedImage> packed);
constexpr uint32_t kDkbBootFlashSignature = 0x4E414E1E;
// The boot TIM's rule for a BLF's TIM: it lists the BLF's images of TIM-included type 1 (held against
// their files) and carries the BLF's Boot_Flash_Signature.
PackedTimRule BootTimRule(bool bTrustedBlf, CTimDescriptor& blf);

// Empty when the TIM's records fit the place (its first record TIMH; a DKB TIM lists the DKB's images,
// an FBF TIM FBF files, a boot TIM the BLF's images of rule.bootIds), else what is wrong.
std::string KindMismatch(const std::vector<TimImageRecord>& records, uint32_t uiBootFlashSignature,
                         const PackedTimRule& rule);
// The image records of a TIM file as the package checks read them; false when the bytes are no TIM
// whose records lie within them.
bool ReadTimRecords(const std::vector<uint8_t>& tim, std::vector<TimImageRecord>& records);
}  // namespace timcheck

#endif  // TIM_RECORD_CHECK_H
