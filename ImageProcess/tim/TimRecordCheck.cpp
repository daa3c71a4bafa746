#include "TimRecordCheck.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <system_error>

#include "FileIdentity.h"
#include "ProgramOutput.h"
#include "ImageBuilder.h"
#include "ImageDescription.h"
#include "TimFormat.h"
#include "TimLib.h"
#include "TimOutput.h"
#include "ZUVQEXexception.h"

namespace fs = std::filesystem;

namespace timcheck
{
uint32_t WordAt(const std::vector<uint8_t>& data, size_t nOffset)
{
    return uint32_t(data[nOffset]) | (uint32_t(data[nOffset + 1]) << 8) | (uint32_t(data[nOffset + 2]) << 16) |
           (uint32_t(data[nOffset + 3]) << 24);
}

uint32_t ImageRecordSize(uint32_t uiVersion)
{
    if (uiVersion >= 0x30101 && uiVersion <= 0x301FF)
        return 60;
    if (uiVersion >= 0x30200 && uiVersion <= 0x303FF)
        return 64;
    if (uiVersion == 0x30400)
        return 96;
    if (uiVersion == 0x30500)
        return 108;
    return 0;
}

bool ReadTimHeaderBytes(const std::string& strPath, std::vector<uint8_t>& data, bool& bOpened, uintmax_t& nSize)
{
    std::error_code ec;
    nSize = fs::file_size(strPath, ec);
    std::ifstream in(strPath, std::ios::binary);
    bOpened = !ec && in;
    if (!bOpened || nSize < TimFormat::HEADER_SIZE || nSize > kMaxTimHeaderFile)
        return false;
    data.resize(static_cast<size_t>(nSize));
    bOpened = static_cast<bool>(in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size())));
    return bOpened;
}

TimImageRecord RecordAt(const std::vector<uint8_t>& tim, int32_t nIndex, uint32_t uiRecordSize)
{
    const size_t nAt = TimFormat::HEADER_SIZE + size_t(nIndex) * uiRecordSize;
    TimImageRecord record;
    record.nIndex = nIndex;
    record.strId = CTimLib::HexTextToIdText(CTimLib::FormatHex32(WordAt(tim, nAt + TimFormat::REC_IMAGE_ID)));
    record.uiSizeToHash = WordAt(tim, nAt + TimFormat::REC_IMAGE_SIZE_TO_HASH);
    record.uiHashAlgorithm = WordAt(tim, nAt + TimFormat::REC_HASH_ALGORITHM_ID);
    const size_t nHash = uiRecordSize >= 96 ? 64 : 32;
    record.digest.assign(tim.begin() + nAt + TimFormat::REC_HASH, tim.begin() + nAt + TimFormat::REC_HASH + nHash);
    return record;
}

namespace
{
// An FBF header file read from its byte 4 on: the FBF less the image ID in front.
class CAfterTagSource : public CImageSource
{
public:
    explicit CAfterTagSource(std::unique_ptr<CImageSource> pFile) : m_pFile(std::move(pFile)) {}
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
    for (const bool bAfterTag : {false, true})
    {
        if (bAfterTag && !bTagged)
            break;
        std::unique_ptr<CImageSource> pSource = OpenFileSource(strFile);
        if (pSource == nullptr)
            throw CZUVQEXexception("open file " + strFile + " failed!!!\n" + FileCauseText(strFile, errno));
        if (bAfterTag)
            pSource.reset(new CAfterTagSource(std::move(pSource)));
        if (!builder.CalcHash(pSource.get(), image))
            throw CZUVQEXexception::Format("The digest of %s cannot be computed.", strFile.c_str());
        if (std::equal(record.digest.begin(), record.digest.end(), image.ImageHash()))
            return false;
    }
    return true;
}

void RequireDkbTimDescribesImages(const std::string& strDkbTim, const t_ImagesList& images)
{
    std::vector<uint8_t> tim;
    bool bOpened = false;
    uintmax_t nSize = 0;
    if (!ReadTimHeaderBytes(strDkbTim, tim, bOpened, nSize))
        return;
    std::error_code ec;
    const uint32_t uiRecord = ImageRecordSize(WordAt(tim, TimFormat::HDR_VERSION));
    const uint32_t uiImages = WordAt(tim, TimFormat::HDR_NUM_IMAGES);
    if (WordAt(tim, TimFormat::HDR_IDENTIFIER) != TimFormat::TIMH_ID || uiRecord == 0 ||
        uint64_t(TimFormat::HEADER_SIZE) + uint64_t(uiImages) * uiRecord > tim.size())
        return;
    for (uint32_t i = 0; i < uiImages; ++i)
    {
        const TimImageRecord record = RecordAt(tim, static_cast<int32_t>(i), uiRecord);
        if (record.strId != "OBMI" && record.strId != "WTMI" && record.strId != "TZII")
            continue;
        for (const CImageDescription* pImage : images)
        {
            if (pImage == nullptr || pImage->ImageId() != record.strId ||
                (record.strId != "WTMI" && pImage->TimIncluded() != 1) || !FileExists(pImage->ImageFilePath()))
                continue;
            if (DigestDiffers(record, pImage->ImageFilePath(), false))
                throw CZUVQEXexception::Format(
                    "The DKB TIM %s does not describe %s: the digest in its image record %d (%s, %u bytes to "
                    "hash) is not that of the file of %ju bytes.",
                    strDkbTim.c_str(), pImage->ImageFilePath().c_str(), record.nIndex, record.strId.c_str(),
                    record.uiSizeToHash, fs::file_size(pImage->ImageFilePath(), ec));
            break;
        }
    }
}
}  // namespace timcheck
