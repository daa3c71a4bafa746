/*
 * Writes a TIM from its descriptor, to a disk file or to an entry of the container gBinFile.
 * BuildBinFile first adjusts the reserved data sizes, then WriteTimBody appends header, image
 * records, keys and reserved data in file order through the one open output m_pTimFile. An
 * untrusted TIM then gets its own digest patched in, a trusted one its signature. Failures on the
 * way discard the output, and only FinishTim completes it. The PrependID functions write a copy of
 * an image with its 4-byte id in front.
 */
#include "ImageBuilder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <list>
#include <new>
#include <sys/stat.h>

#include "BinFile.h"
#include "DigestSign.h"
#include "ErdBase.h"
#include "ExtendedReservedData.h"
#include "ImageDescription.h"
#include "ImageMaps.h"
#include "Instructions.h"
#include "Key.h"
#include "OperationListPackages.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ReservedPackageData.h"
#include "TimDescriptor.h"
#include "TimLib.h"

using TimFormat::RecordForm;

namespace
{
// Hashing and copying move data in bounded chunks, so memory stays flat however large an image is.
constexpr size_t HASH_CHUNK = 4u << 20;
constexpr size_t PREPEND_CHUNK = 0x800000;
constexpr uint32_t DKB_TIM_FILL = 0x8000;
constexpr uint32_t WHOLE_IMAGE = 0xFFFFFFFF;
constexpr uint32_t OBMI_ID = 0x4F424D49;

// Number texts of the model: hexadecimal after "0x", decimal otherwise.
uint64_t ReadNumber64(const std::string& text)
{
    const std::string s = CTimLib::Trim(text);
    // The base is given explicitly, so "0x10" is 16 while "010" is 10 and not octal. Empty text or
    // text without leading digits gives 0, with no error reported.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
        return std::strtoull(s.c_str() + 2, nullptr, 16);
    return std::strtoull(s.c_str(), nullptr, 10);
}

uint32_t ReadNumber(const std::string& text)
{
    // Only the low 32 bits are kept: "0x100000001" becomes 1.
    return static_cast<uint32_t>(ReadNumber64(text));
}

// A substring test: TIMH and DTIM both count, and so does a longer id that holds TIM somewhere.
bool IsTimId(const std::string& id)
{
    return id.find("TIM") != std::string::npos;
}

// The last element of a path cut at its last ".", or whole without one.
std::string StemOf(const std::string& element)
{
    const size_t dot = element.find_last_of('.');
    return dot == std::string::npos ? element : element.substr(0, dot);
}

// The image path with its extension replaced by "_h.bin" (only the last element counts, so a dot in
// a folder name is not taken for the extension).
std::string HeaderedPathOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    // For "/out.d/FBF0" the last dot lies in the folder name, before start, so the suffix is
    // appended and gives "/out.d/FBF0_h.bin". "/out.d/FBF0.bin" ends up with the same name.
    if (dot == std::string::npos || dot < start)
        return path + "_h.bin";
    return path.substr(0, dot) + "_h.bin";
}

// A source over bytes already in memory.
class CMemorySource : public CImageSource
{
public:
    CMemorySource(const uint8_t* data, size_t size) : m_pData(data), m_uiSize(size), m_uiPos(0) {}
    uint64_t Size() const override { return m_uiSize; }
    size_t Read(void* data, size_t length) override
    {
        // The request is clipped to what is left, so m_uiPos never passes m_uiSize and the
        // subtraction cannot wrap. At the end the result is 0, which HashFirstBytes takes as the
        // end of the source.
        const size_t n = std::min(length, m_uiSize - m_uiPos);
        if (n != 0)
            std::memcpy(data, m_pData + m_uiPos, n);
        m_uiPos += n;
        return n;
    }
    bool Rewind() override { m_uiPos = 0; return true; }
    bool Failed() const override { return false; }

private:
    // Borrowed, not copied: the caller's buffer must outlive the source and keep its address.
    const uint8_t* m_pData;
    size_t m_uiSize;
    size_t m_uiPos;
};

// A source over a file the caller keeps open.
class CFilePtrSource : public CStreamSource
{
public:
    explicit CFilePtrSource(FILE* pFile) : CStreamSource(pFile) {}
    uint64_t Size() const override
    {
        struct stat st {};
        return fstat(fileno(m_pFile), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    }
};

enum class HashResult
{
    Ok,
    NoMemory,
    ReadError,
    DigestError,
};

// Digest of the first n bytes of the source; bytes past its end count as 0xFF.
HashResult HashFirstBytes(CImageSource& source, uint64_t n, const std::string& hashName, uint8_t* digest)
{
    std::vector<uint8_t> chunk;
    try
    {
        // The buffer is never larger than the range to hash. For n = 0 it is empty and the loop
        // below does not run, so the result is the digest of no bytes at all.
        chunk.resize(static_cast<size_t>(std::min<uint64_t>(n, HASH_CHUNK)));
    }
    catch (const std::bad_alloc&)
    {
        return HashResult::NoMemory;
    }
    CDigestStream stream;
    if (hashName.empty() || !stream.Begin(hashName))
        return HashResult::DigestError;
    if (!source.Rewind())
        return HashResult::ReadError;
    bool atEnd = false;
    uint64_t remaining = n;
    while (remaining != 0)
    {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, chunk.size()));
        size_t got = 0;
        // A source may return fewer bytes than asked without being at its end, so reading goes on
        // until the chunk is full or a read gives 0. After that 0 the source is not read again,
        // and the remaining chunks are pure fill.
        while (!atEnd && got < want)
        {
            const size_t n1 = source.Read(chunk.data() + got, want - got);
            if (n1 == 0)
                atEnd = true;
            got += n1;
        }
        // Checked before the fill, otherwise a read error would look like the end of the source
        // and give a valid-looking digest over 0xFF bytes.
        if (source.Failed())
            return HashResult::ReadError;
        // For a source of 100 bytes and n = 128, the last 28 bytes hashed are 0xFF.
        if (got < want)
            std::memset(chunk.data() + got, 0xFF, want - got);
        if (!stream.Update(chunk.data(), want))
            return HashResult::DigestError;
        remaining -= want;
    }
    return stream.Finish(digest) ? HashResult::Ok : HashResult::DigestError;
}

// The OPTH/Term framing that SizeOfReserved counts once there is any package. When the packages
// were all taken out (vendor DDR packages, DTIM info), the area is not written at all, so the
// framing must leave the header too: otherwise the header, the TIM's size and its digest count 16
// bytes that the file does not have.
constexpr uint32_t RESERVED_FRAMING = 16;

void DropFramingWithoutPackages(CTimDescriptor& desc, eBLFVersion version)
{
    uint32_t& sizeOfReserved = desc.TimHeader()->SizeOfReserved;
    if (sizeOfReserved != RESERVED_FRAMING || !desc.ReservedDataList().empty())
        return;
    // The extended data is packed on trial, because only the outcome tells whether it yields a
    // package for this version. The packages made here serve that one question and are freed at
    // once; ProcessReservedData packs them again for writing.
    std::list<CReservedPackageData*> packed;
    desc.ExtendedReservedData().ToReservedPackages(packed, version);
    const bool none = packed.empty();
    for (CReservedPackageData* p : packed)
        delete p;
    if (none)
        sizeOfReserved = 0;
}

bool WriteLittleEndianWord(CTimOutput& out, uint32_t word)
{
    uint8_t bytes[4];
    TimFormat::PutWord(bytes, word);
    return out.Write(bytes, 4);
}
}  // namespace

CImageBuilder::CImageBuilder(int option)
    : m_blfVersion(BLF_VERSION_V2_0_0), m_platform(0), m_nOption(option), m_iStimMode(0), m_uiVersion(0)
{
    std::memset(m_Signature, 0, sizeof(m_Signature));
}

CImageBuilder::~CImageBuilder()
{
    // A TIM still open here was never finished, so it is dropped rather than completed.
    DiscardTim();
}

// ---- small helpers ----

bool CImageBuilder::IsInTempFolder(const char* path) const
{
    if (path == nullptr || m_strWorkFolder.empty())
        return false;
    // The test looks for the work folder followed by "/temp/" in the path, so for the work folder
    // "/w" the path "/w/temp/TIM.bin" matches. BuildBinFile strips trailing slashes from the
    // folder for this; with "/w/" the text searched for would hold a double slash.
    return std::strstr(path, (m_strWorkFolder + "/temp/").c_str()) != nullptr;
}

uint32_t CImageBuilder::GetTimSizeWithoutDs(CTimDescriptor& desc)
{
    const uint32_t size = desc.TimSize(false, 0);
    if (!desc.Trusted())
        return size;
    // TimSize includes the signature area of a trusted TIM, so it is taken off to get the number
    // of bytes in front of the signature.
    return size - TimFormat::SignatureAreaSize(desc.DsaRecord()->EncryptAlgorithmID());
}

int CImageBuilder::ImageTypeFromName(const std::string& fileType)
{
    return TimFormat::ImageTypeCode(fileType.c_str());
}

// Only the record ids themselves count here (the key table's other accepted ids do not), and an
// unknown name gives 0 rather than the key's default.
std::string CImageBuilder::HashAlgorithmName(uint32_t id)
{
    for (const ::HashAlgorithmName* p = g_HashAlgorithmNames; p->Name != nullptr; ++p)
        if (p->Id == id)
            return p->Name;
    return std::string();
}

uint32_t CImageBuilder::HashAlgorithmIdOfText(const std::string& text)
{
    const std::string upper = ToUpper(text);
    for (const ::HashAlgorithmName* p = g_HashAlgorithmNames; p->Name != nullptr; ++p)
        if (upper == p->Name)
            return p->Id;
    return 0;
}

bool CImageBuilder::OpenTimOutput(const std::string& sPath, bool bContainer, uint32_t fillBytes)
{
    // An output left open by an earlier build is dropped first, so there is one TIM in progress at
    // most.
    DiscardTim();
    if (bContainer)
    {
        std::unique_ptr<CBinFileEntryOutput> pEntry(new CBinFileEntryOutput(sPath, fillBytes));
        if (!pEntry->IsOpen())
        {
            // The output object that knows the cause goes away on return, so the cause is handed
            // to ProcessTimImage in errno.
            errno = pEntry->ErrorNumber();
            return false;
        }
        m_pTimFile = std::move(pEntry);
        return true;
    }
    std::unique_ptr<CFileOutput> pFile(new CFileOutput(sPath));
    if (!pFile->IsOpen())
    {
        errno = pFile->OpenErrno();
        return false;
    }
    if (!m_strShownTimFile.empty())
        pFile->ShowAs(m_strShownTimFile);
    m_pTimFile = std::move(pFile);
    return true;
}

bool CImageBuilder::FinishTim()
{
    if (!m_pTimFile)
        return false;
    const bool ok = m_pTimFile->Finish();
    // The output is released whether or not Finish succeeded. A later AppendToTim then reports
    // that no TIM is open instead of writing to a closed one.
    m_pTimFile.reset();
    return ok;
}

void CImageBuilder::DiscardTim()
{
    if (m_pTimFile)
    {
        m_pTimFile->Discard();
        m_pTimFile.reset();
    }
}

bool CImageBuilder::AppendToTim(const void* data, size_t length)
{
    if (!m_pTimFile)
    {
        PrintError("Error: no TIM file is open for writing %s\n", m_strTimFileName.c_str());
        return false;
    }
    // The seek keeps this an append whatever position an earlier read or patch of the TIM left
    // behind.
    if (!m_pTimFile->SeekEnd() || !m_pTimFile->Write(data, length))
    {
        PrintError("Error: write TIM file %s failed\n", m_pTimFile->Shown().c_str());
        PrintFileCause(m_pTimFile->FailedFile(), m_pTimFile->ErrorNumber());
        return false;
    }
    return true;
}

uint64_t CImageBuilder::TimLength()
{
    return m_pTimFile ? m_pTimFile->Size() : 0;
}

bool CImageBuilder::LoadTimBinFileToTimBuffer(std::vector<uint8_t>& buffer, uint32_t& size, bool fill)
{
    buffer.clear();
    size = 0;
    if (!m_pTimFile)
        return false;
    const uint64_t length = m_pTimFile->Size();
    // Size reports a failure only through the error number, so this is checked before the length
    // is believed.
    if (m_pTimFile->ErrorNumber() != 0)
    {
        PrintError("Error: reading back the TIM file %s failed\n", m_pTimFile->Shown().c_str());
        PrintFileCause(m_pTimFile->FailedFile(), m_pTimFile->ErrorNumber());
        return false;
    }
    // The size is returned in 32 bits; a longer TIM is refused rather than cut.
    if (length > 0xFFFFFFFFull)
        return false;
    try
    {
        buffer.assign(static_cast<size_t>(length), fill ? 0xFF : 0x00);
    }
    catch (const std::bad_alloc&)
    {
        const std::string line(60, '/');
        PrintError("%s\n  Error: Memory allocation for TimBuffer failed in LoadTimBinFileToTimBuffer()!\n%s\n",
                   line.c_str(), line.c_str());
        return false;
    }
    if (length != 0 && !m_pTimFile->Read(0, buffer.data(), buffer.size()))
    {
        PrintError("Error: reading back the TIM file %s failed\n", m_pTimFile->Shown().c_str());
        PrintFileCause(m_pTimFile->FailedFile(), m_pTimFile->ErrorNumber());
        buffer.clear();
        return false;
    }
    size = static_cast<uint32_t>(length);
    return true;
}

// ---- building ----

bool CImageBuilder::BuildBinFile(CTimDescriptor& desc, eBLFVersion version, ePlatForm platform,
                                 const char* workFolder, bool fbfSupplied, bool trusted, bool dkb)
{
    m_strWorkFolder = workFolder != nullptr ? workFolder : "";
    // "/w//" becomes "/w", while a lone "/" is kept. Paths are later built and compared as folder
    // plus "/temp/".
    while (m_strWorkFolder.size() > 1 && m_strWorkFolder.back() == '/')
        m_strWorkFolder.pop_back();
    // With a non-zero option no TIM is written at all; BuildSkipped only prepares container
    // entries.
    if (m_nOption)
        return BuildSkipped(desc, fbfSupplied, dkb);

    // The order matters. Cleaning takes package sizes off SizeOfReserved and may bring it down to
    // the bare framing of 16 bytes, which the next step then turns into 0. Both must be done
    // before WriteTimBody, because the header is written first and the TIM size is computed from
    // the descriptor.
    CleanExtendedReservedData(desc, platform);
    m_blfVersion = version;
    DropFramingWithoutPackages(desc, version);
    // Platform numbers 20 to 254 are handled as 15 when partition words are made.
    // CleanExtendedReservedData above was given the number unchanged.
    m_platform = (platform >= 20 && platform <= 254) ? 15 : static_cast<int>(platform);

    uint32_t signedSize = 0;
    if (!WriteTimBody(desc, fbfSupplied, trusted, dkb, nullptr, signedSize))
        return false;

    if (!trusted)
    {
        // The TIM's digest covers bytes that follow its own record, so it can be computed only
        // when the whole body is written. A DKB build leaves the record as ProcessTimImage wrote
        // it.
        if (!dkb && !UpdateTimImageHash())
            return AbandonTim("UpdateTimImageHash failed\n");
        return FinishTim();
    }

    // The signing steps build on each other: the DSA data goes in after the body, the signature is
    // then made with signedSize from ProcessTimImage, and it is installed last.
    if (!ProcessDsaInfo(desc))
        return AbandonTim("ProcessDsaInfo failed\n");
    bool signedOk;
    if (TimFormat::IsEcdsaDs(desc.DsaRecord()->EncryptAlgorithmID()))
    {
        signedOk = EncryptTimImgWithECDSA(desc, signedSize);
    }
    else
    {
        signedOk = EncryptTimImgWithRSA(desc, signedSize);
        // Only an RSA signature has its word order reversed, and this must happen before it is
        // installed; an ECDSA signature is installed as it was made.
        if (signedOk)
            ReverseDsWordOrder(desc);
    }
    if (!signedOk)
    {
        PrintError("Sign TIM file %s failed\n", m_strTimFileName.c_str());
        DiscardTim();
        return false;
    }
    if (!InstallDigitalSignature(desc))
        return AbandonTim("\nInstallDigitalSignature failed\n");
    return FinishTim();
}

bool CImageBuilder::AbandonTim(const char* pszMessage)
{
    // The result is false in each case, so a caller can report, clean up and fail in a single
    // return statement. The text goes through "%s", so a percent sign in it is not read as a
    // format.
    PrintError("%s", pszMessage);
    DiscardTim();
    return false;
}

bool CImageBuilder::WriteTimBody(CTimDescriptor& desc, bool fbfSupplied, bool trusted, bool dkb,
                                 const char* altOutputPath, uint32_t& signedSize)
{
    uint32_t sizeWithoutDs = GetTimSizeWithoutDs(desc);
    // Each step appends at the end of the output, so the order of the calls is the layout of the
    // file: header and image records, then keys, then reserved data. ProcessImages must also come
    // first because it opens the output and sets signedSize.
    if (!ProcessImages(desc, fbfSupplied, trusted, dkb, altOutputPath, signedSize, sizeWithoutDs))
        return AbandonTim("\nProcessImages failed\n");
    if (trusted && !ProcessKeyInfo(desc))
        return AbandonTim("ProcessKeyInfo failed\n");
    if (!ProcessReservedData(desc))
        return AbandonTim("ProcessReservedData failed\n");
    return true;
}

bool CImageBuilder::BuildTimNoDsAndTimHash(CTimDescriptor& desc, eBLFVersion version, bool fbfSupplied, bool dkb,
                                           const char* timNoDsPath)
{
    if (timNoDsPath == nullptr || *timNoDsPath == '\0')
    {
        PrintError("Error: no output path for the TIM without signature\n");
        return false;
    }
    // The work folder and m_platform are not set on this path; IsInTempFolder and the partition
    // words use the values they already have.
    m_blfVersion = version;
    DropFramingWithoutPackages(desc, version);
    uint32_t signedSize = 0;
    // The body is written as for a trusted TIM, so keys are included and the size to hash leaves
    // out the signature area. The alternative path sends it to its own file instead of the image's
    // path.
    if (!WriteTimBody(desc, fbfSupplied, true, dkb, timNoDsPath, signedSize))
        return false;
    // Set only now, because ProcessTimImage puts the image's own path into m_strTimFileName while
    // the body is written.
    m_strTimFileName = timNoDsPath;
    if (!ProcessDsaInfo(desc))
        return AbandonTim("ProcessDsaInfo failed\n");
    return FinishTim();
}

bool CImageBuilder::BuildSkipped(CTimDescriptor& desc, bool fbfSupplied, bool dkb)
{
    // Entries are prepared only for a DKB build without a supplied FBF; in the other cases there
    // is nothing to do and that counts as success.
    if (fbfSupplied || !dkb)
        return true;
    for (CImageDescription* pImage : desc.ImagesList())
    {
        if (!IsTimId(pImage->ImageId()))
        {
            // Other images are copied into the container with their id in front, in list order.
            // Passing true gives an OBMI image the entry name Dkb.bin.
            if (!PrependID(pImage->ImageFilePath().c_str(), pImage, true))
            {
                PrintError("PrependID failed\n");
                return false;
            }
            continue;
        }
        m_strTimFileName = pImage->ImageFilePath();
        if (!IsInTempFolder(m_strTimFileName))
        {
            PrintError("Error: TIM file %s is not in the temp folder %s/temp\n", m_strTimFileName.c_str(),
                       m_strWorkFolder.c_str());
            return false;
        }
        // The user supplies the TIM later; its entry keeps room for it while other entries follow.
        CBinFileEntryOutput entry(m_strTimFileName, DKB_TIM_FILL);
        if (!entry.IsOpen())
        {
            PrintError("Error: prepare the entry of TIM file %s failed\n", m_strTimFileName.c_str());
            return false;
        }
    }
    return true;
}

void CImageBuilder::CleanExtendedReservedData(CTimDescriptor& desc, int platform)
{
    t_ErdBaseVector& packages = desc.ExtendedReservedData().ErdVec();
    uint32_t& sizeOfReserved = desc.TimHeader()->SizeOfReserved;

    if (platform >= 13)
    {
        bool hasPpImage = false;
        for (CErdBase* pErd : packages)
        {
            if (pErd == nullptr || pErd->GetType() != ERD_IMAGE_MAPS)
                continue;
            const CImageMaps* pMaps = dynamic_cast<const CImageMaps*>(pErd);
            if (pMaps == nullptr)
                continue;
            for (const auto& pMap : pMaps->Maps())
            {
                const std::vector<std::string>& values = pMap->GetValues();
                // A map with too few values is read as having an empty type, so the index never
                // runs past the list.
                std::string type = values.size() > CImageMapInfo::IMAGE_TYPE ? values[CImageMapInfo::IMAGE_TYPE] : "";
                if (CTimLib::StringToNumber(type) == 3)
                    hasPpImage = true;
            }
        }
        if (hasPpImage)
        {
            for (CErdBase* pErd : packages)
            {
                if (pErd == nullptr || pErd->GetType() != ERD_DDR_INITIALIZATION)
                    continue;
                if (CDDRInitialization* pDdr = dynamic_cast<CDDRInitialization*>(pErd))
                    sizeOfReserved -= pDdr->GetScript().RemovePpInstructions();
                // Only the first DDR initialization package is looked at, even when the cast does
                // not succeed.
                break;
            }
        }
    }

    for (auto it = packages.begin(); it != packages.end();)
    {
        CErdBase* pErd = *it;
        if (pErd != nullptr && pErd->GetType() == ERD_VENDOR_DDR_INITIALIZATION)
        {
            // The size has to be read before the package is deleted. erase then gives the next
            // position, so the loop advances by itself only when nothing was removed.
            sizeOfReserved -= pErd->PackageSize();
            delete pErd;
            it = packages.erase(it);
        }
        else
        {
            ++it;
        }
    }
}

bool CImageBuilder::WriteImageRecord(const TimFormat::ImageRecord& record, RecordForm form)
{
    std::vector<uint8_t> bytes;
    if (!TimFormat::AppendImageRecord(bytes, record, form))
        return false;
    return AppendToTim(bytes);
}

bool CImageBuilder::ProcessImages(CTimDescriptor& desc, bool fbfSupplied, bool trusted, bool dkb,
                                  const char* altOutputPath, uint32_t& signedSize, uint32_t& sizeWithoutDs)
{
    const TimHeader& header = *desc.TimHeader();
    t_ImagesList& images = desc.ImagesList();
    // NumImages goes into the header while the records come from the list, so a TIM with differing
    // counts would announce a wrong number of records. The build fails instead.
    if (header.NumImages != images.size())
        return false;
    const RecordForm form = TimFormat::RecordFormOf(header.Version);
    if (form == RecordForm::None)
        return false;
    m_uiVersion = header.Version;

    bool timWritten = false;
    for (CImageDescription* pImage : images)
    {
        CImageDescription& image = *pImage;
        TimFormat::ImageRecord record;
        record.ImageID = ReadNumber(image.ImageIdTag());
        record.NextImageID = ReadNumber(image.NextImageIdTag());
        record.FlashEntryAddr = ReadNumber(image.FlashEntryAddress());
        record.LoadAddr = ReadNumber(image.LoadAddress());
        record.ImageSizeToHash = image.ImageSizeToHash();
        record.HashAlgorithmID = HashAlgorithmIdOfText(image.HashAlgorithmId());
        const std::string partner = image.PartnerFlashEntryAddress();
        // The partner address is passed both as a value and as a flag, so an empty text stays
        // distinct from an address of 0.
        record.PartitionNumber = TimFormat::PartitionWord(
            form, m_platform, image.PartitionNumber(), ImageTypeFromName(image.ImageFileType()), !partner.empty(),
            ReadNumber64(partner), image.TimIncluded(), desc.BlockAddrBShift());

        // Only the first image with a TIM id takes this path, which opens the output and writes
        // the header. A later image with such an id is recorded like an ordinary image.
        if (!timWritten && IsTimId(image.ImageId()))
        {
            if (!ProcessTimImage(desc, image, record, form, trusted, dkb, altOutputPath, signedSize, sizeWithoutDs))
                return false;
            timWritten = true;
            continue;
        }
        // Without the TIM in front there would be neither an open output nor a header before the
        // first record.
        if (!timWritten)
        {
            PrintError("Error: the first image of TIM %s must be the TIM itself, not %s\n",
                       images.empty() ? "" : images.front()->ImageFilePath().c_str(), CTimLib::IdForLine(image.ImageId()).c_str());
            return false;
        }
        if (!ProcessOtherImage(image, record, form, fbfSupplied, trusted, dkb))
            return false;
    }
    if (!timWritten)
    {
        PrintError("Error: the TIM descriptor has no TIM image\n");
        return false;
    }
    return true;
}

bool CImageBuilder::ProcessTimImage(CTimDescriptor& desc, CImageDescription& image, TimFormat::ImageRecord& record,
                                    RecordForm form, bool trusted, bool dkb, const char* altOutputPath,
                                    uint32_t& signedSize, uint32_t& sizeWithoutDs)
{
    // The TIM's own size counts the signature area too, although that area is written only at the
    // end.
    const uint32_t timSize = desc.TimSize(false, 0);
    image.SetImageSize(timSize);
    const bool longForm = TimFormat::IsLongForm(form);
    if (longForm)
        PrintLog("Tim file name is %s\n", image.ImageFilePath().c_str());

    // The first TIM image must have the id TIMH or the file type DTIM; a different id that merely
    // contains TIM is refused.
    if (record.ImageID != TimFormat::TIMH_ID && image.ImageFileType() != "DTIM")
        return false;

    const std::string output = altOutputPath != nullptr ? std::string(altOutputPath) : image.ImageFilePath();
    // Messages go on naming the image's path even when the bytes go to the alternative output.
    m_strTimFileName = image.ImageFilePath();
    // Only a long-form TIM below the temp folder becomes a container entry; the others are written
    // as disk files. Fill bytes are requested only for an entry of a DKB build.
    const bool container = longForm && IsInTempFolder(output);
    if (!OpenTimOutput(output, container, container && dkb ? DKB_TIM_FILL : 0))
    {
        // Saved at once, because the printing below may change errno.
        const int error = errno;
        if (form == RecordForm::A)
            PrintLog("Save %s Blf file Failed,error:  %s with errno: %d\n", output.c_str(), std::strerror(error), error);
        else if (form == RecordForm::B)
            PrintError("open tim file is  failed\n");
        else
            PrintError("Open Tim file failed\n");
        if (form != RecordForm::A)
            PrintFileCause(container ? gBinFile.GetPath() : m_strShownTimFile.empty() ? output : m_strShownTimFile,
                           error);
        return false;
    }

    if (trusted)
    {
        sizeWithoutDs = timSize - TimFormat::SignatureAreaSize(desc.DsaRecord()->EncryptAlgorithmID());
        const uint32_t wanted = image.ImageSizeToHash();
        // The wanted size counts only when it lies within the bytes before the signature. With
        // 0x800 such bytes, a wish for 0x400 is kept, while 0x900 or the whole-image marker
        // becomes 0x800. The same number is returned as signedSize, so the record states exactly
        // the range that is signed.
        record.ImageSizeToHash = (wanted != WHOLE_IMAGE && wanted <= sizeWithoutDs) ? wanted : sizeWithoutDs;
        signedSize = record.ImageSizeToHash;
    }
    else if (!dkb && (!longForm || !image.HashAlgorithmId().empty()))
    {
        // UpdateTimImageHash reads this number back from the written record to learn how much to
        // digest. In a DKB build the value from the descriptor stays.
        record.ImageSizeToHash = sizeWithoutDs;
    }
    // A given erase size takes precedence over the real size in the record.
    record.ImageSize = image.ImageEraseSize() != 0 ? image.ImageEraseSize() : image.ImageSize();

    std::vector<uint8_t> bytes;
    // Header and first record go out in one write. The digest field of the record is filled in
    // later, once the rest of the TIM exists.
    TimFormat::AppendHeader(bytes, *desc.TimHeader());
    if (!TimFormat::AppendImageRecord(bytes, record, form))
        return false;
    return AppendToTim(bytes);
}

bool CImageBuilder::ProcessOtherImage(CImageDescription& image, TimFormat::ImageRecord& record, RecordForm form,
                                      bool fbfSupplied, bool trusted, bool dkb)
{
    const bool longForm = TimFormat::IsLongForm(form);
    const std::string path = image.ImageFilePath();
    // An FBF made by the run is read from its "_h.bin" file, which has the 4-byte image id in
    // front. A supplied FBF is read under its own name.
    const bool headered = image.ImageFileType() == "FBF" && !fbfSupplied;
    const std::string readPath = headered ? HeaderedPathOf(path) : path;

    std::unique_ptr<CImageSource> source;
    int openError = 0;  // why the disk file could not be opened
    if (longForm && IsInTempFolder(readPath))
        source = OpenEntrySource(readPath);
    else
    {
        source = OpenFileSource(readPath);
        openError = source ? 0 : errno;
    }

    if (!source)
    {
        // A missing file is an error for an image with TIM-included type below 1. For the others
        // the erase size stands in as the image size, and the build can go on as long as no digest
        // is wanted further down.
        if (image.TimIncluded() < 1)
        {
            PrintError("Error: Cannot open image file name %s\n", readPath.c_str());
            PrintFileCause(readPath, openError);
            return false;
        }
        image.SetImageSize(image.ImageEraseSize());
    }
    else
    {
        uint64_t size = source->Size();
        // The id in front is not part of the image: a file of 1004 bytes counts as 1000, and one
        // shorter than the id as 0 instead of wrapping.
        if (headered)
            size = size >= 4 ? size - 4 : 0;
        if (longForm && m_iStimMode == 1 && !headered)
        {
            uint8_t head[TimFormat::STIM_HEAD_BYTES];
            uint32_t timLength = 0;
            uint32_t dataOffset = 0;
            size_t got = 0;
            if (source->Rewind())
            {
                // Read may give fewer bytes than asked, so the head is collected in a loop. A
                // short file leaves got below the full length, and IsStimHeader is told how much
                // is there.
                size_t n;
                while (got < sizeof(head) && (n = source->Read(head + got, sizeof(head) - got)) != 0)
                    got += n;
            }
            // The bytes before the data do not count: with dataOffset 1024 a file of 5000 bytes
            // gives 3976. A file smaller than the offset keeps its size, so the subtraction cannot
            // wrap.
            if (TimFormat::IsStimHeader(head, got, timLength, dataOffset))
                size = size < dataOffset ? size : size - dataOffset;
        }
        // Sizes in an image record are 32 bits wide, so a larger file would be recorded with a
        // wrong size.
        if (size > 0xFFFFFFFFull)
        {
            PrintError("Error: image file %s is too large for a TIM (4 GiB or more)\n", readPath.c_str());
            return false;
        }
        image.SetImageSize(static_cast<uint32_t>(size));
    }

    // A supplied FBF keeps its own entry name; without FBF a DKB build names the OBM entry Dkb.bin.
    const bool suppliedFbf = fbfSupplied && image.ImageFileType() == "FBF";
    if ((suppliedFbf || (!fbfSupplied && dkb)) && !PrependID(path.c_str(), &image, !suppliedFbf))
    {
        PrintError("PrependID failed\n");
        return false;
    }

    // The marker can be resolved only now that the size is known: for an image of 1000 bytes it
    // becomes 1000. The result is stored in the descriptor's image, so a later build from the same
    // descriptor sees the number and no longer the marker.
    if (image.ImageSizeToHash() == WHOLE_IMAGE)
        image.SetImageSizeToHash(image.ImageSize());
    record.ImageSizeToHash = image.ImageSizeToHash();
    record.ImageSize = image.ImageEraseSize() != 0 ? image.ImageEraseSize() : image.ImageSize();
    if (longForm && m_iStimMode == 1)
    {
        // In this mode the record carries STIM_ID as load address, the erase size even if it is 0,
        // and no size to hash. These lines must follow the general assignments, which they
        // override.
        record.LoadAddr = TimFormat::STIM_ID;
        record.ImageSize = image.ImageEraseSize();
        record.ImageSizeToHash = 0;
    }

    bool hashed = false;
    bool hashWanted = false;
    if (!trusted)
    {
        // An untrusted TIM hashes an image when an algorithm is named and there is something to
        // hash. A trusted one goes by the TIM-included type instead, and CalcHash then fails if
        // there are bytes to hash but no algorithm.
        hashWanted = !image.HashAlgorithmId().empty() && image.ImageSizeToHash() != 0;
        // A missing image of a plain long-form TIM may still be held in the container.
        if (hashWanted && !source && longForm)
            source = OpenEntrySource(readPath);
    }
    else
    {
        hashWanted = image.TimIncluded() > 0;
    }
    if (hashWanted)
    {
        // An image whose absence was tolerated above ends here if its digest is needed, with
        // openError still holding the cause from the first attempt.
        if (!source)
        {
            PrintError("Error: Cannot open image file name %s\n", readPath.c_str());
            PrintFileCause(readPath, openError);
            return false;
        }
        if (!CalcHash(source.get(), image))
            return false;
        hashed = true;
    }
    // The image keeps a 64-byte digest, but only as many bytes as the record form has room for are
    // copied.
    if (hashed)
        std::memcpy(record.Hash, image.ImageHash(), TimFormat::RecordHashBytes(form));
    source.reset();
    return WriteImageRecord(record, form);
}

bool CImageBuilder::CalcHash(CImageSource* pSource, CImageDescription& image)
{
    if (pSource == nullptr)
        return false;
    // Cleared first, so the early successful returns below leave a zero digest and not one from an
    // earlier build.
    std::memset(image.ImageHash(), 0, CImageDescription::kHashBytes);
    if (m_iStimMode == 1 && !IsTimId(image.ImageId()))
        return true;
    const uint32_t n = image.ImageSizeToHash();
    if (n == 0)
        return true;
    const std::string hashName = ToUpper(image.HashAlgorithmId());
    if (hashName.empty())
    {
        PrintError("Error: image %s has no hash algorithm\n", image.ImageFilePath().c_str());
        return false;
    }
    // The buffer starts as zeros and is copied whole, so a 32-byte digest is followed by 32 zero
    // bytes.
    uint8_t digest[64] = {};
    switch (HashFirstBytes(*pSource, n, hashName, digest))
    {
    case HashResult::Ok:
        std::memcpy(image.ImageHash(), digest, sizeof(digest));
        return true;
    case HashResult::NoMemory:
        PrintError("malloc memory failed in CalcHash.\n");
        return false;
    case HashResult::ReadError:
        PrintError("Error: read image file %s failed\n", image.ImageFilePath().c_str());
        return false;
    // A digest failure, such as an algorithm name the digest stream does not accept, is returned
    // without a message from here.
    default:
        return false;
    }
}

bool CImageBuilder::CalcHash(FILE* pFile, CImageDescription& image)
{
    if (pFile == nullptr)
        return false;
    CFilePtrSource source(pFile);
    return CalcHash(&source, image);
}

bool CImageBuilder::ProcessReservedData(CTimDescriptor& desc)
{
    std::list<CReservedPackageData*> packages;
    // Frees the packages on each way out, the failing ones included. The list holds copies of the
    // descriptor's packages and those added from the extended data, so the descriptor's own
    // packages are not touched.
    struct Owner
    {
        std::list<CReservedPackageData*>& list;
        ~Owner()
        {
            for (CReservedPackageData* p : list)
                delete p;
        }
    } owner{packages};

    for (const CReservedPackageData* pPackage : desc.ReservedDataList())
        packages.push_back(new CReservedPackageData(*pPackage));
    desc.ExtendedReservedData().ToReservedPackages(packages, m_blfVersion);

    std::vector<uint8_t> area;
    uint32_t countedBytes = 0;
    switch (TimFormat::AppendReservedArea(area, packages, desc.HotfixPatchData(), desc.HotfixPatchSize(), countedBytes))
    {
    case TimFormat::ReservedAreaResult::Empty:
        // With nothing to write the area is left out completely, framing included, and that is a
        // success.
        return true;
    case TimFormat::ReservedAreaResult::MissingPatch:
        PrintLog("Hotfix patch file not exists or empty!");
        return false;
    case TimFormat::ReservedAreaResult::Written:
        break;
    }
    // The header is already in the file at this point, so its SizeOfReserved must equal the bytes
    // really counted. This is where a step that changed packages without adjusting SizeOfReserved
    // comes to light.
    if (countedBytes != desc.TimHeader()->SizeOfReserved)
        return false;
    return AppendToTim(area);
}

bool CImageBuilder::UpdateTimImageHash()
{
    if (!m_pTimFile)
    {
        PrintLog("Save %s Blf file Failed,error:  %s with errno: %d\n", m_strTimFileName.c_str(), std::strerror(ENOENT),
                 ENOENT);
        return false;
    }
    std::vector<uint8_t> tim;
    uint32_t size = 0;
    if (!LoadTimBinFileToTimBuffer(tim, size, false))
        return false;
    // The size is checked in two steps: first against the smaller hash field, so that the version
    // word can be read, then against the width that this version has. Versions below 0x30400 hold
    // 32 hash bytes in a record, later ones 64.
    if (size < TimFormat::HEADER_SIZE + TimFormat::REC_HASH + 32)
        return false;
    const uint32_t version = TimFormat::GetWord(tim.data());
    const uint32_t hashBytes = version < 0x30400 ? 32 : 64;
    if (size < TimFormat::HEADER_SIZE + TimFormat::REC_HASH + hashBytes)
        return false;
    const uint8_t* pRecord = tim.data() + TimFormat::HEADER_SIZE;
    // A record without a known hash algorithm keeps its zero digest.
    const std::string hashName = HashAlgorithmName(TimFormat::GetWord(pRecord + TimFormat::REC_HASH_ALGORITHM_ID));
    if (hashName.empty())
        return true;
    if (m_iStimMode == 1)
        return true;
    // The range is taken from the record as written by ProcessTimImage, so the digest fits what
    // the file itself says. With 0 here the digest stays zero and is still written below.
    const uint32_t n = TimFormat::GetWord(pRecord + TimFormat::REC_IMAGE_SIZE_TO_HASH);
    uint8_t digest[64] = {};
    if (n != 0)
    {
        // The digest is made from the copy read before the patch, so it covers the TIM with its
        // own digest field still zero.
        CMemorySource source(tim.data(), tim.size());
        const HashResult result = HashFirstBytes(source, n, hashName, digest);
        if (result == HashResult::NoMemory)
            PrintError("malloc memory failed in CalcHash.\n");
        if (result != HashResult::Ok)
            return false;
    }
    // The digest overwrites its field in place, right after the header and the preceding record
    // fields. The position then returns to the end of the TIM.
    if (!m_pTimFile->Seek(TimFormat::HEADER_SIZE + TimFormat::REC_HASH) || !m_pTimFile->Write(digest, hashBytes) ||
        !m_pTimFile->SeekEnd())
    {
        // A failure without an error number of its own is shown as EIO, so the message does not
        // say "Success".
        const int error = m_pTimFile->ErrorNumber() != 0 ? m_pTimFile->ErrorNumber() : EIO;
        PrintLog("Save %s Blf file Failed,error:  %s with errno: %d\n", m_strTimFileName.c_str(), std::strerror(error),
                 error);
        PrintFileCause(m_pTimFile->FailedFile(), error);
        return false;
    }
    return true;
}

// ---- image id prepending ----

namespace
{
// Copies the source after the id word in 8 MiB chunks; each chunk is pre-filled with 0xFF, so a
// source that shrank meanwhile leaves 0xFF where its bytes were.
bool CopyAfterId(FILE* pSource, uint64_t length, const std::function<bool(const void*, size_t)>& write,
                 const char* pszSource)
{
    std::vector<uint8_t> chunk;
    try
    {
        chunk.resize(static_cast<size_t>(std::min<uint64_t>(length, PREPEND_CHUNK)));
    }
    catch (const std::bad_alloc&)
    {
        PrintError("Error: out of memory while copying %s\n", pszSource);
        return false;
    }
    uint64_t remaining = length;
    while (remaining != 0)
    {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(remaining, chunk.size()));
        // The buffer is reused, so without this a short read would leave bytes of the previous
        // chunk behind the new ones. The full chunk is written either way, which keeps the output
        // at exactly the announced length.
        std::memset(chunk.data(), 0xFF, want);
        const size_t got = std::fread(chunk.data(), 1, want, pSource);
        if (got < want && std::ferror(pSource))
        {
            PrintError("Error: read %s failed\n", pszSource);
            return false;
        }
        if (!write(chunk.data(), want))
            return false;
        remaining -= want;
    }
    return true;
}

uint64_t OpenFileLength(FILE* pFile)
{
    struct stat st {};
    if (fstat(fileno(pFile), &st) == 0 && S_ISREG(st.st_mode))
        return static_cast<uint64_t>(st.st_size);
    // For a source that is not a regular file the length is found by seeking to the end, and the
    // position is set back for the copy that follows. A source that cannot seek counts as empty.
    if (fseeko(pFile, 0, SEEK_END) != 0)
        return 0;
    const off_t end = ftello(pFile);
    fseeko(pFile, 0, SEEK_SET);
    return end > 0 ? static_cast<uint64_t>(end) : 0;
}
}  // namespace

bool CImageBuilder::PrependID(const char* sourcePath, CImageDescription* pImage, bool dkbNames)
{
    if (pImage == nullptr || sourcePath == nullptr)
        return false;
    // A disabled image gets no entry, and that is not a failure.
    if (!pImage->ImageEnable())
        return true;

    const uint32_t id = ReadNumber(pImage->ImageIdTag());
    std::string entryName = m_strWorkFolder + "/temp/";
    // A DKBI image is stored as Dkb.bin in both modes, an OBMI one only with dkbNames. Otherwise
    // "/x/FBF0.bin" gives the entry FBF0_h.bin, the name HeaderedPathOf derives when the image is
    // read back.
    if (pImage->ImageId() == "DKBI" || (dkbNames && id == OBMI_ID))
        entryName += "Dkb.bin";
    else
    {
        std::string fileName = pImage->ImageFilePath();
        FileNameOfPath(fileName);
        entryName += StemOf(fileName) + "_h.bin";
    }

    FILE* pSource = std::fopen(sourcePath, "rb");
    if (pSource == nullptr)
    {
        PrintError("Could not open %s , it maybe not exist\n", sourcePath);
        return false;
    }
    const uint64_t length = OpenFileLength(pSource);

    const char* pszEntry = entryName.c_str();
    bool ok = gBinFile.Open("rb+") == 1;
    // An entry written before (a rebuild in the same run) is written again from its start.
    if (ok && gBinFile.EntryExists(pszEntry))
        ok = gBinFile.SeekEntry(pszEntry, 0, SEEK_SET) == 0;
    uint8_t idBytes[4];
    // The id is stored low byte first: 0x4F424D49 becomes the bytes 49 4D 42 4F.
    TimFormat::PutWord(idBytes, id);
    ok = ok && gBinFile.WriteEntry(idBytes, 1, 4, pszEntry) == 1;
    if (!ok)
    {
        PrintError("Error: %s write error\n", pszEntry);
        PrintFileCause(gBinFile.GetPath(), gBinFile.ErrorNumber());
        std::fclose(pSource);
        return false;
    }
    ok = CopyAfterId(
        pSource, length,
        [&](const void* data, size_t n) {
            if (gBinFile.WriteEntry(data, 1, n, pszEntry) == 1)
                return true;
            PrintError("Error: %s write error\n", pszEntry);
            PrintFileCause(gBinFile.GetPath(), gBinFile.ErrorNumber());
            return false;
        },
        sourcePath);
    std::fclose(pSource);
    // Writing from the start does not shorten an existing entry. If it held 2004 bytes and the new
    // image has 1000, the entry should be 1004 but stays 2004 with old bytes at its end, so this
    // is reported as a failure.
    if (ok && gBinFile.GetEntrySize(pszEntry) != length + 4)
    {
        PrintError("Error: %s write error: the entry held more bytes from before\n", pszEntry);
        return false;
    }
    return ok;
}

bool CImageBuilder::PrependIDEx(const char* sourcePath, const char* destinationPath, const std::string& idName)
{
    if (sourcePath == nullptr || destinationPath == nullptr)
        return false;
    FILE* pSource = std::fopen(sourcePath, "rb");
    if (pSource == nullptr)
    {
        PrintError("Could not open %s , it maybe not exist\n", sourcePath);
        return false;
    }
    const uint64_t length = OpenFileLength(pSource);
    // Written beside the destination and renamed into place, so the source may be the destination.
    CFileOutput output(destinationPath);
    if (!output.IsOpen())
    {
        PrintError("Could not open %s , it maybe not exist\n", destinationPath);
        PrintFileCause(destinationPath, output.OpenErrno());
        std::fclose(pSource);
        return false;
    }
    const std::string name = Trim(idName);
    // A number text such as "0x54494D48" is used as it is; a name is first turned into a
    // hexadecimal tag and then read the same way.
    const uint32_t id = IsNumberText(name) ? ReadNumber(name) : ReadNumber(MakeHexTag(name));
    bool ok = WriteLittleEndianWord(output, id);
    if (!ok)
    {
        PrintError("Error: %s write error\n", destinationPath);
        PrintFileCause(destinationPath, output.ErrorNumber());
    }
    ok = ok && CopyAfterId(
                   pSource, length,
                   [&](const void* data, size_t n) {
                       if (output.Write(data, n))
                           return true;
                       PrintError("Error: %s write error\n", destinationPath);
                       PrintFileCause(destinationPath, output.ErrorNumber());
                       return false;
                   },
                   sourcePath);
    std::fclose(pSource);
    if (!ok)
    {
        // Nothing has been renamed yet, so dropping the output leaves a file already at the
        // destination as it was.
        output.Discard();
        return false;
    }
    // Finish puts the new file in place, so its result decides whether the whole call succeeded.
    return output.Finish();
}
