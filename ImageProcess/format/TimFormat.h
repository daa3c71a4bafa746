#ifndef TIM_FORMAT_H
#define TIM_FORMAT_H

// Byte layout of a binary TIM file. Every field is a little-endian 32-bit word; every part of the
// file is a whole number of words. A TIM is, in this order: the 56-byte header, one image record per
// image (the first describes the TIM itself), for a trusted TIM the key records, the reserved-data
// area (absent without packages), and for a trusted TIM the signature information block followed by
// the signature area.

#include <cstddef>
#include <cstdint>
#include <list>
#include <vector>

#include "LittleEndianWords.h"

struct TimHeader;
struct TimKeyRecord;
struct DsaRecord;
class CReservedPackageData;

namespace TimFormat
{
constexpr uint32_t HEADER_SIZE = 56;
constexpr uint32_t TIMH_ID = 0x54494D48;   // "TIMH"
constexpr uint32_t STIM_ID = 0x5354494D;   // "STIM"
constexpr uint32_t OPTH_ID = 0x4F505448;   // "OPTH"
constexpr uint32_t TERM_ID = 0x5465726D;   // "Term"
constexpr uint32_t HTFX_ID = 0x48544658;   // "HTFX"
constexpr uint32_t TERM_PACKAGE_SIZE = 8;

// Offsets of the header words (the fields of TimHeader, in order).
constexpr uint32_t HDR_VERSION = 0;
constexpr uint32_t HDR_IDENTIFIER = 4;
constexpr uint32_t HDR_TRUSTED = 8;
constexpr uint32_t HDR_ISSUE_DATE = 12;
constexpr uint32_t HDR_OEM_UNIQUE_ID = 16;
constexpr uint32_t HDR_WTM_SAVE_STATE_FLASH_SIGNATURE = 20;
constexpr uint32_t HDR_WTM_SAVE_STATE_FLASH_ENTRY_ADDR = 24;
constexpr uint32_t HDR_WTM_SAVE_STATE_BACKUP_ENTRY_ADDR = 28;
constexpr uint32_t HDR_WTM_PATCH_SIGN = 32;
constexpr uint32_t HDR_WTM_PATCH_ADDR = 36;
constexpr uint32_t HDR_BOOT_FLASH_SIGNATURE = 40;
constexpr uint32_t HDR_NUM_IMAGES = 44;
constexpr uint32_t HDR_NUM_KEYS = 48;
constexpr uint32_t HDR_SIZE_OF_RESERVED = 52;
static_assert(HDR_SIZE_OF_RESERVED + 4 == HEADER_SIZE, "the header ends with SizeOfReserved");

// Offsets inside an image record (all forms share the first seven words).
constexpr uint32_t REC_IMAGE_ID = 0;
constexpr uint32_t REC_NEXT_IMAGE_ID = 4;
constexpr uint32_t REC_FLASH_ENTRY_ADDR = 8;
constexpr uint32_t REC_LOAD_ADDR = 12;
constexpr uint32_t REC_IMAGE_SIZE = 16;
constexpr uint32_t REC_IMAGE_SIZE_TO_HASH = 20;
constexpr uint32_t REC_HASH_ALGORITHM_ID = 24;
constexpr uint32_t REC_HASH = 28;
// The first image record's words, from the start of the file (read by the STIM check).
constexpr uint32_t FIRST_REC_IMAGE_ID = HEADER_SIZE + REC_IMAGE_ID;
constexpr uint32_t FIRST_REC_LOAD_ADDR = HEADER_SIZE + REC_LOAD_ADDR;
constexpr uint32_t FIRST_REC_IMAGE_SIZE = HEADER_SIZE + REC_IMAGE_SIZE;

// Offsets inside the signature information block.
constexpr uint32_t SIG_DS_ALGORITHM_ID = 0;
constexpr uint32_t SIG_HASH_ALGORITHM_ID = 4;
constexpr uint32_t SIG_KEY_SIZE = 8;

// Image-record forms by TIM version.
enum class RecordForm
{
    None,   // below 0x30101, and 0x30401 to 0x304FF: no TIM can be written
    A,      // 0x30101 - 0x301FF: 60 bytes, 32-byte hash, no partition word
    B,      // 0x30200 - 0x303FF: 64 bytes, 32-byte hash, partition at 60
    C,      // 0x30400: 96 bytes, 64-byte hash, partition at 92
    D,      // 0x30500 and above: 108 bytes, as C plus 12 zero bytes
};

RecordForm RecordFormOf(uint32_t version);
uint32_t RecordSize(RecordForm form);           // 0 for None
uint32_t RecordHashBytes(RecordForm form);      // 32 (A, B), 64 (C, D), 0 (None)
// Offset of the partition word in the record, 0 when the form has none.
uint32_t RecordPartitionOffset(RecordForm form);
inline bool IsLongForm(RecordForm form) { return form == RecordForm::C || form == RecordForm::D; }

// One image record before it is laid out.
struct ImageRecord
{
    uint32_t ImageID = 0;
    uint32_t NextImageID = 0;
    uint32_t FlashEntryAddr = 0;
    uint32_t LoadAddr = 0;
    uint32_t ImageSize = 0;
    uint32_t ImageSizeToHash = 0;
    uint32_t HashAlgorithmID = 0;
    uint8_t Hash[64] = {};   // forms A and B keep the first 32 bytes
    uint32_t PartitionNumber = 0;
};

// What a TIM file's header says of its layout, as ReadTimLayout reads it.
struct TimLayout
{
    uint32_t Version = 0;
    uint32_t Identifier = 0;
    uint32_t Trusted = 0;
    uint32_t BootFlashSignature = 0;
    uint32_t NumImages = 0;
    uint32_t NumKeys = 0;
    uint32_t SizeOfReserved = 0;
    RecordForm Form = RecordForm::None;
    // After the image records, the key records and the reserved data: where a trusted TIM's signature
    // information block begins. May lie past the bytes read; the caller holds it against the file.
    uint64_t SignatureBlockOffset = 0;
};
enum class TimLayoutError
{
    None,
    ShortHeader,     // fewer bytes than a header
    UnknownVersion,  // a version of RecordForm::None
    RecordsPastEnd,  // NumImages records do not fit in the bytes given
};
// Reads the header of the size bytes at data (the whole file, or at least its header and image
// records); on None every one of the NumImages records lies within them.
TimLayoutError ReadTimLayout(const uint8_t* data, size_t size, TimLayout& layout);
// Image record index of a TIM whose layout ReadTimLayout read from the same bytes (index < NumImages).
ImageRecord ReadImageRecord(const uint8_t* data, const TimLayout& layout, uint32_t index);

// Appends the header's 14 words.
void AppendHeader(std::vector<uint8_t>& out, const TimHeader& header);
// Appends the record in the given form; false (nothing appended) for RecordForm::None.
bool AppendImageRecord(std::vector<uint8_t>& out, const ImageRecord& record, RecordForm form);

// Image type codes of an image's file type text (exact, case-sensitive); 0 for anything else.
int ImageTypeCode(const char* fileType);

// Partition word of an image record. Platform 15 (the builder maps 20 to 254 to 15) adds the image
// type code at bit 4 (forms B to D) and, in form C only, a partner value at bit 12: for TIM-included
// types 1 and 5 with a partner address the address masked with 0xFFFFF, otherwise, with a non-zero
// block-address shift, the partner address shifted right by it and cut to 32 bits.
uint32_t PartitionWord(RecordForm form, int platform, uint32_t partition, int imageTypeCode,
                       bool hasPartner, uint64_t partnerAddress, int timIncluded, uint32_t blockAddrBShift);

// Key records: 560 bytes up to 0x302FF, 564 for 0x30300 - 0x303FF, 596 from 0x30400 on.
uint32_t KeyRecordSize(uint32_t version);
// Appends the key record for the TIM version, taken from the full 149-word form (key hash filled).
void AppendKeyRecord(std::vector<uint8_t>& out, const TimKeyRecord& full, uint32_t version);

// Signature information block and signature area by DS algorithm id (5 and 6 are ECDSA).
inline bool IsEcdsaDs(uint32_t dsAlgorithm) { return dsAlgorithm == 5 || dsAlgorithm == 6; }
uint32_t SignatureBlockSize(uint32_t dsAlgorithm);   // 180 (ECDSA) or 556
uint32_t SignatureAreaSize(uint32_t dsAlgorithm);    // 632 (ECDSA) or 256
// Appends words 0-44 (ECDSA) or 0-138 of the record, as given (callers prepare the copy).
void AppendSignatureBlock(std::vector<uint8_t>& out, const DsaRecord& record);
// Appends the signature area: ECDSA words 45-202 of the record; otherwise the 256 signature bytes
// (least significant byte first, as the signing leaves them).
void AppendSignatureArea(std::vector<uint8_t>& out, const DsaRecord& record, const uint8_t* rsaSignature256);

// Reserved-data area: OPTH, package count + 1, each package (id, size, data words), Term, 8. An
// HTFX package's size word adds the patch size, its data words without "0x" are written as
// 0xFFFFFFFF and the patch bytes follow its words.
enum class ReservedAreaResult
{
    Empty,          // no packages: nothing appended
    Written,
    MissingPatch,   // an HTFX package while the patch is empty: nothing appended
};
// countedBytes is the length check of the area: 4 x the words written, the patch counted as
// patchSize / 4 words.
ReservedAreaResult AppendReservedArea(std::vector<uint8_t>& out, const std::list<CReservedPackageData*>& packages,
                                      const uint8_t* patch, uint32_t patchSize, uint32_t& countedBytes);

// STIM form: a TIM followed by image data. head holds the first bytes of the file (at least 76 are
// needed). On success timLength (L, the first record's ImageSize) and dataOffset (A, its LoadAddr)
// satisfy 76 <= L <= A.
bool IsStimHeader(const uint8_t* head, size_t headLength, uint32_t& timLength, uint32_t& dataOffset);
constexpr size_t STIM_HEAD_BYTES = FIRST_REC_IMAGE_SIZE + 4;

// Little-endian words.
using LittleEndian::GetWord;
using LittleEndian::PutWord;
inline void AppendWord(std::vector<uint8_t>& out, uint32_t v)
{
    uint8_t b[4];
    PutWord(b, v);
    out.insert(out.end(), b, b + 4);
}
void AppendWords(std::vector<uint8_t>& out, const uint32_t* words, size_t count);
}  // namespace TimFormat

#endif  // TIM_FORMAT_H
