/*
 * Converts between in-memory TIM structures and their little-endian byte layout. The header
 * version drives everything: it selects a record form, which fixes the size, hash length and
 * partition position of an image record, and it separately selects the key record layout. Writers
 * append to a caller's byte vector, so the caller's order of calls decides the file order;
 * ReadTimLayout expects header, image records, keys, reserved area, then signature block. Reading
 * starts with ReadTimLayout, whose result ReadImageRecord needs to locate a record. Sizes reported
 * by the size functions must stay equal to what the matching writers emit.
 */
#include "TimFormat.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "DsaRecord.h"
#include "Key.h"
#include "ReservedPackageData.h"
#include "TimDescriptor.h"

namespace TimFormat
{
// The ranges leave gaps on purpose of the comparison order: 0x30100 and below, and 0x30401 to
// 0x304FF, give None, which the size functions turn into 0 and ReadTimLayout into UnknownVersion.
RecordForm RecordFormOf(uint32_t version)
{
    if (version >= 0x30101 && version <= 0x301FF)
        return RecordForm::A;
    if (version >= 0x30200 && version <= 0x303FF)
        return RecordForm::B;
    if (version == 0x30400)
        return RecordForm::C;
    if (version >= 0x30500)
        return RecordForm::D;
    return RecordForm::None;
}

// Seven words plus the hash give form A 28 + 32 = 60 bytes; B adds a partition word for 64; C has
// a 64-byte hash, 28 + 64 + 4 = 96; D is 12 bytes longer than C.
uint32_t RecordSize(RecordForm form)
{
    switch (form)
    {
    case RecordForm::A: return 60;
    case RecordForm::B: return 64;
    case RecordForm::C: return 96;
    case RecordForm::D: return 108;
    default: return 0;
    }
}

uint32_t RecordHashBytes(RecordForm form)
{
    switch (form)
    {
    case RecordForm::A:
    case RecordForm::B: return 32;
    case RecordForm::C:
    case RecordForm::D: return 64;
    default: return 0;
    }
}

// Zero means the form has no partition word; both the record writer and the reader test for it
// before touching the field.
uint32_t RecordPartitionOffset(RecordForm form)
{
    switch (form)
    {
    case RecordForm::B: return 60;
    case RecordForm::C:
    case RecordForm::D: return 92;
    default: return 0;
    }
}

void AppendWords(std::vector<uint8_t>& out, const uint32_t* words, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        AppendWord(out, words[i]);
}

void AppendHeader(std::vector<uint8_t>& out, const TimHeader& h)
{
    const uint32_t words[14] = {h.Version,
                                h.Identifier,
                                h.Trusted,
                                h.IssueDate,
                                h.OEMUniqueID,
                                h.WTMSaveStateFlashSignature,
                                h.WTMSaveStateFlashEntryAddress,
                                h.WTMSaveStateBackUpEntryAddress,
                                h.WTMPatchSign,
                                h.WTMPatchAddr,
                                h.BootFlashSignature,
                                h.NumImages,
                                h.NumKeys,
                                h.SizeOfReserved};
    AppendWords(out, words, 14);
}

// Returns false with the vector untouched when the form has no record size.
bool AppendImageRecord(std::vector<uint8_t>& out, const ImageRecord& r, RecordForm form)
{
    const uint32_t size = RecordSize(form);
    if (size == 0)
        return false;
    const size_t base = out.size();
    // Zero filling covers bytes no field writes, such as the last 12 of form D. The pointer is
    // taken only after the resize, which may move the buffer.
    out.resize(base + size, 0);
    uint8_t* p = out.data() + base;
    PutWord(p + REC_IMAGE_ID, r.ImageID);
    PutWord(p + REC_NEXT_IMAGE_ID, r.NextImageID);
    PutWord(p + REC_FLASH_ENTRY_ADDR, r.FlashEntryAddr);
    PutWord(p + REC_LOAD_ADDR, r.LoadAddr);
    PutWord(p + REC_IMAGE_SIZE, r.ImageSize);
    PutWord(p + REC_IMAGE_SIZE_TO_HASH, r.ImageSizeToHash);
    PutWord(p + REC_HASH_ALGORITHM_ID, r.HashAlgorithmID);
    std::memcpy(p + REC_HASH, r.Hash, RecordHashBytes(form));
    if (const uint32_t partition = RecordPartitionOffset(form))
        PutWord(p + partition, r.PartitionNumber);
    return true;
}

// Fields are filled as far as the checks get: a short header leaves the defaults, an unknown
// version leaves the signature offset unset, and RecordsPastEnd still delivers everything
// computed.
TimLayoutError ReadTimLayout(const uint8_t* data, size_t size, TimLayout& layout)
{
    layout = TimLayout();
    if (size < HEADER_SIZE)
        return TimLayoutError::ShortHeader;
    layout.Version = GetWord(data + HDR_VERSION);
    layout.Identifier = GetWord(data + HDR_IDENTIFIER);
    layout.Trusted = GetWord(data + HDR_TRUSTED);
    layout.BootFlashSignature = GetWord(data + HDR_BOOT_FLASH_SIGNATURE);
    layout.NumImages = GetWord(data + HDR_NUM_IMAGES);
    layout.NumKeys = GetWord(data + HDR_NUM_KEYS);
    layout.SizeOfReserved = GetWord(data + HDR_SIZE_OF_RESERVED);
    layout.Form = RecordFormOf(layout.Version);
    if (layout.Form == RecordForm::None)
        return TimLayoutError::UnknownVersion;
    // Counts come straight from the file, so the products are formed in 64 bits to avoid wrapping.
    // With version 0x30400, two images, one key and no reserved bytes, the signature block lies 2
    // x 96 + 596 = 788 bytes after the header.
    const uint64_t records = uint64_t(layout.NumImages) * RecordSize(layout.Form);
    layout.SignatureBlockOffset =
        HEADER_SIZE + records + uint64_t(layout.NumKeys) * KeyRecordSize(layout.Version) + layout.SizeOfReserved;
    // Only the image records are checked against the size. SignatureBlockOffset may still point
    // past the data when None is returned, so compare it before using it.
    if (HEADER_SIZE + records > size)
        return TimLayoutError::RecordsPastEnd;
    return TimLayoutError::None;
}

// Does no bounds check: the layout must come from a ReadTimLayout call on the same data that
// returned None, and index must be below NumImages. For form A the partition number keeps its
// initial value.
ImageRecord ReadImageRecord(const uint8_t* data, const TimLayout& layout, uint32_t index)
{
    const uint8_t* p = data + HEADER_SIZE + size_t(index) * RecordSize(layout.Form);
    ImageRecord r;
    r.ImageID = GetWord(p + REC_IMAGE_ID);
    r.NextImageID = GetWord(p + REC_NEXT_IMAGE_ID);
    r.FlashEntryAddr = GetWord(p + REC_FLASH_ENTRY_ADDR);
    r.LoadAddr = GetWord(p + REC_LOAD_ADDR);
    r.ImageSize = GetWord(p + REC_IMAGE_SIZE);
    r.ImageSizeToHash = GetWord(p + REC_IMAGE_SIZE_TO_HASH);
    r.HashAlgorithmID = GetWord(p + REC_HASH_ALGORITHM_ID);
    std::memcpy(r.Hash, p + REC_HASH, RecordHashBytes(layout.Form));
    if (const uint32_t partition = RecordPartitionOffset(layout.Form))
        r.PartitionNumber = GetWord(p + partition);
    return r;
}

// These codes are the FBF type codes shifted right by four (YAFFS_LZMA is 9 here, 0x90 there), so
// the two tables must change together. Matching is case-sensitive; null or unlisted text gives 0.
int ImageTypeCode(const char* fileType)
{
    static const struct
    {
        const char* name;
        int code;
    } table[] = {
        {"MXZ", 1},        {"YAFFS", 2},       {"UBIFS", 3},       {"JFFS2", 4},
        {"RND", 5},        {"SPARSE", 6},      {"LZMA", 7},        {"LZMA2", 8},
        {"YAFFS_LZMA", 9}, {"UBIFS_LZMA", 10}, {"JFFS2_LZMA", 11}, {"RAW_LZMA", 12},
        {"IMG_LZMA", 13},  {"SQUASHFS", 14},   {"IMG_MXZ", 15},
    };
    if (fileType == nullptr)
        return 0;
    for (const auto& row : table)
        if (std::strcmp(fileType, row.name) == 0)
            return row.code;
    return 0;
}

// Packs the partition in the low bits, the type code from bit 4 and, for form C, partner
// information from bit 12. Fields are ORed without masking, so a partition above 15 would run into
// the type code. Form C with partition 2, type 3 and partner value 5 gives 0x5032.
uint32_t PartitionWord(RecordForm form, int platform, uint32_t partition, int imageTypeCode, bool hasPartner,
                       uint64_t partnerAddress, int timIncluded, uint32_t blockAddrBShift)
{
    uint32_t word = partition;
    if (platform != 15)
        return word;
    if (form == RecordForm::B || form == RecordForm::C || form == RecordForm::D)
        word |= static_cast<uint32_t>(imageTypeCode) << 4;
    if (form == RecordForm::C)
    {
        // The first case keeps the low 20 address bits, all that fit above bit 12. Otherwise the
        // address is scaled down: 0x200000 with a shift of 17 becomes 0x10. Shifting a 64-bit
        // value by 64 or more is undefined in C++, hence the explicit zero.
        uint32_t partner = 0;
        if (hasPartner && (timIncluded == 1 || timIncluded == 5))
            partner = static_cast<uint32_t>(partnerAddress & 0xFFFFF);
        else if (blockAddrBShift != 0)
            partner = blockAddrBShift >= 64 ? 0 : static_cast<uint32_t>(partnerAddress >> blockAddrBShift);
        word |= partner << 12;
    }
    return word;
}

// Must match AppendKeyRecord, which writes 140 words (560 bytes), 141 words (564) or the full
// record; ReadTimLayout uses these sizes to step over the keys.
uint32_t KeyRecordSize(uint32_t version)
{
    if (version <= 0x302FF)
        return 560;
    if (version <= 0x303FF)
        return 564;
    return 596;
}

namespace
{
// Copies up to byteCount bytes of a component (little-endian words) into a zeroed word slot.
void CopyComponentBytes(uint32_t* slot, uint32_t slotWords, const uint32_t* source, uint32_t sourceWords,
                        uint32_t byteCount)
{
    const uint32_t limit = std::min(slotWords, sourceWords) * 4;
    const uint32_t n = std::min(byteCount, limit);
    uint8_t bytes[TimKeyRecord::kBytes] = {};
    for (uint32_t i = 0; i < sourceWords && i < slotWords; ++i)
        PutWord(bytes + 4 * i, source[i]);
    // Rebuilds each word from the bytes below n only, so stray data beyond the component's length
    // becomes zero. For n = 66, words 0 to 15 are kept whole and word 16 keeps its low two bytes.
    for (uint32_t i = 0; i < slotWords; ++i)
    {
        uint8_t w[4] = {};
        for (uint32_t b = 0; b < 4; ++b)
            if (4 * i + b < n)
                w[b] = bytes[4 * i + b];
        slot[i] = GetWord(w);
    }
}
}  // namespace

void AppendKeyRecord(std::vector<uint8_t>& out, const TimKeyRecord& full, uint32_t version)
{
    const uint32_t* w = full.Words;
    if (version >= 0x30400)
    {
        AppendWords(out, w, TimKeyRecord::kWords);
        return;
    }
    // This layout keeps the five leading words as they are, with lengths still in bits, and clears
    // unused component bytes.
    if (version >= 0x30300)
    {
        uint32_t rec[141] = {};
        std::memcpy(rec, w, 5 * sizeof(uint32_t));
        // An encrypted key is copied verbatim, words 5 to 140, since trimming by component length
        // would alter the ciphertext.
        if (w[4] & TimKeyRecord::EncryptedFlag)
        {
            std::memcpy(rec + 5, w + 5, 136 * sizeof(uint32_t));
        }
        else
        {
            const uint32_t alg = w[4];
            if (alg == 5 || alg == 6)
            {
                // Whole bytes of a coordinate: a P-521 coordinate has 66 (its top bit is bit 520).
                CopyComponentBytes(rec + 5, 17, w + 5, 17, (w[2] + 7) / 8);     // X
                CopyComponentBytes(rec + 22, 17, w + 22, 17, (w[3] + 7) / 8);   // Y
            }
            else
            {
                CopyComponentBytes(rec + 5, 64, w + 5, 64, w[3] / 8);     // exponent
                CopyComponentBytes(rec + 69, 64, w + 69, 64, w[2] / 8);   // modulus
            }
            std::memcpy(rec + 133, w + 133, 8 * sizeof(uint32_t));
        }
        AppendWords(out, rec, 141);
        return;
    }
    // The oldest layout has no counterpart of source word 4, so everything after it moves down one
    // word, and lengths are stored in bytes: a 2048-bit modulus is recorded as 256 and fills all
    // 64 words.
    uint32_t rec[140] = {};
    rec[0] = w[0];
    rec[1] = w[1];
    rec[2] = w[2] / 8;
    rec[3] = w[3] / 8;
    CopyComponentBytes(rec + 4, 64, w + 5, 64, rec[3]);     // exponent
    CopyComponentBytes(rec + 68, 64, w + 69, 64, rec[2]);   // modulus
    std::memcpy(rec + 132, w + 133, 8 * sizeof(uint32_t));
    AppendWords(out, rec, 140);
}

uint32_t SignatureBlockSize(uint32_t dsAlgorithm)
{
    return IsEcdsaDs(dsAlgorithm) ? 180 : 556;
}

uint32_t SignatureAreaSize(uint32_t dsAlgorithm)
{
    return IsEcdsaDs(dsAlgorithm) ? 632 : 256;
}

// Word 0 holds the algorithm and selects the length: 45 words for ECDSA, 139 otherwise.
void AppendSignatureBlock(std::vector<uint8_t>& out, const DsaRecord& record)
{
    AppendWords(out, record.Words, SignatureBlockSize(record.Words[0]) / 4);
}

// For ECDSA the area continues the same record at word 45, exactly where AppendSignatureBlock
// stopped. Otherwise it is a separate 256-byte signature, with zeros in its place when the pointer
// is null so that later offsets hold.
void AppendSignatureArea(std::vector<uint8_t>& out, const DsaRecord& record, const uint8_t* rsaSignature256)
{
    if (IsEcdsaDs(record.Words[0]))
    {
        AppendWords(out, record.Words + 45, DsaRecord::kWords - 45);
        return;
    }
    if (rsaSignature256 != nullptr)
        out.insert(out.end(), rsaSignature256, rsaSignature256 + 256);
    else
        out.insert(out.end(), 256, 0);
}

namespace
{
uint32_t NumberOfText(const std::string& text)
{
    // Converting a copy keeps the package's own text unchanged.
    std::string s(text);
    return CTimLib::StringToNumber(s);
}
}  // namespace

ReservedAreaResult AppendReservedArea(std::vector<uint8_t>& out, const std::list<CReservedPackageData*>& packages,
                                      const uint8_t* patch, uint32_t patchSize, uint32_t& countedBytes)
{
    countedBytes = 0;
    if (packages.empty())
        return ReservedAreaResult::Empty;
    // The area is built aside and appended only at the end, so a MissingPatch return leaves the
    // output as it was and countedBytes at 0.
    std::vector<uint8_t> area;
    uint64_t words = 0;
    AppendWord(area, OPTH_ID);
    // The extra one counts the terminating package written after the loop.
    AppendWord(area, static_cast<uint32_t>(packages.size() + 1));
    words += 2;
    for (const CReservedPackageData* pPackage : packages)
    {
        const uint32_t id = NumberOfText(pPackage->PackageIdTag());
        const bool hotfix = id == HTFX_ID;
        if (hotfix && patchSize == 0)
            return ReservedAreaResult::MissingPatch;
        AppendWord(area, id);
        // A hotfix package's declared size grows by the patch that follows its data words.
        AppendWord(area, pPackage->PackageSize() + (hotfix ? patchSize : 0));
        words += 2;
        for (const std::string& sWord : pPackage->DataWords())
        {
            // In a hotfix package, a data word without "0x" is not a number to convert and is
            // written as all ones.
            if (hotfix && sWord.find("0x") == std::string::npos)
                AppendWord(area, 0xFFFFFFFF);
            else
                AppendWord(area, NumberOfText(sWord));
            ++words;
        }
        if (hotfix)
        {
            area.insert(area.end(), patch, patch + patchSize);
            // Counts whole words, so patchSize must be a multiple of 4 for countedBytes to equal
            // the bytes appended. One ordinary package with two data words counts 2 + 2 + 2 + 2 =
            // 8 words, 32 bytes.
            words += patchSize / 4;
        }
    }
    AppendWord(area, TERM_ID);
    AppendWord(area, TERM_PACKAGE_SIZE);
    words += 2;
    out.insert(out.end(), area.begin(), area.end());
    countedBytes = static_cast<uint32_t>(words * 4);
    return ReservedAreaResult::Written;
}

// Recognizes the header by its identifier and first image id, then takes that record's load
// address as the data offset and its image size as the TIM length. The outputs are written only on
// success.
bool IsStimHeader(const uint8_t* head, size_t headLength, uint32_t& timLength, uint32_t& dataOffset)
{
    if (head == nullptr || headLength < STIM_HEAD_BYTES)
        return false;
    if (GetWord(head + HDR_IDENTIFIER) != TIMH_ID || GetWord(head + FIRST_REC_IMAGE_ID) != STIM_ID)
        return false;
    const uint32_t a = GetWord(head + FIRST_REC_LOAD_ADDR);
    const uint32_t l = GetWord(head + FIRST_REC_IMAGE_SIZE);
    // The TIM must cover at least the head just read and end no later than where the data begins.
    if (l < STIM_HEAD_BYTES || l > a)
        return false;
    timLength = l;
    dataOffset = a;
    return true;
}
}  // namespace TimFormat
