#include "FbfSetBinding.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "FBF_Format.h"
#include "ImageDescription.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "RunPlan.h"
#include "TimLib.h"
#include "TimFormat.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
// The header block of every FBF the roads write lies within this many bytes after the image ID.
constexpr size_t kHeaderBytes = 0x10000;

// The image ID word the FBF writer gives a BLF image: its Image_ID text ("0x54494D48"), or its
// ID_Name's four characters when it has none.
uint32_t IdWordOf(const CImageDescription& image)
{
    const std::string strText = image.ImageIdTag().empty() ? image.ImageId() : image.ImageIdTag();
    if (strText.find("0x") != std::string::npos || strText.find("0X") != std::string::npos)
        return static_cast<uint32_t>(std::strtoull(strText.c_str(), nullptr, 16));
    uint32_t uiWord = 0;
    for (size_t i = 0; i < 4; ++i)
        uiWord = (uiWord << 8) | (i < strText.size() ? static_cast<uint8_t>(strText[i]) : 0);
    return uiWord;
}

[[noreturn]] void ThrowFileFailure(const char* pszFormat, const std::string& strPath, int nErrno)
{
    CZUVQEXexception e = CZUVQEXexception::Format(pszFormat, strPath.c_str());
    const std::string strCause = FileCauseText(strPath, nErrno);
    if (strCause.empty())
        throw e;
    throw CZUVQEXexception(e.GetMessage() + "\n" + strCause);
}

struct FbfFileHead
{
    uint32_t uiId = 0;       // the 4-byte image ID in front, little-endian (0: none)
    uint32_t nTagBytes = 0;  // FBF_TAG_SIZE, or 0 for a file that starts with the FBF
    uint64_t ullBytes = 0;   // the FBF after the ID
    FbfHeaders headers;
};

// The head of an FBF file read through the one FBF reader; bTagged: the file must carry the image ID in
// front, else it may start with the FBF too.
FbfFileHead ReadHead(const std::string& strFile, bool bTagged, const std::function<void(uint32_t)>& checkId)
{
    const int fd = open(strFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    const bool bStat = fd >= 0 && fstat(fd, &st) == 0;
    if (!bStat || !S_ISREG(st.st_mode))
    {
        // A file that is there but not a regular file has no errno to show.
        const int nError = bStat ? 0 : errno;
        if (fd >= 0)
            close(fd);
        ThrowFileFailure("open file %s failed!!!", strFile, nError);
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(st.st_size, FBF_TAG_SIZE + kHeaderBytes)));
    const ssize_t nRead = pread(fd, bytes.data(), bytes.size(), 0);
    const int nError = nRead < 0 ? errno : EIO;
    close(fd);
    if (nRead != static_cast<ssize_t>(bytes.size()))
        ThrowFileFailure("open file %s failed!!!", strFile, nError);
    if (bytes.size() < FBF_TAG_SIZE)
        throw CZUVQEXexception::Format("The FBF file %s is too short for its 4-byte image ID.", strFile.c_str());
    FbfFileHead head;
    std::string strWhy;
    for (const uint32_t nTag : {FBF_TAG_SIZE, 0u})
    {
        if (nTag == 0 && bTagged)
            break;
        head.nTagBytes = nTag;
        head.uiId = nTag == 0 ? 0
                              : uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                                    uint32_t(bytes[3]) << 24;
        if (nTag != 0 && checkId)
            checkId(head.uiId);
        head.ullBytes = static_cast<uint64_t>(st.st_size) - nTag;
        std::string strProblem;
        head.headers = FbfHeaders();
        if (ReadFbfHeaders(bytes.data() + nTag, bytes.size() - nTag, head.ullBytes, head.headers, strProblem))
            return head;
        if (nTag != 0)
            strWhy = strProblem;
    }
    throw CZUVQEXexception::Format("The FBF file %s does not read as an FBF: %s.", strFile.c_str(), strWhy.c_str());
}

// The checksum the FBF writer gives a plain image of nLength bytes from nOffset of the file (its size
// made whole words): the words XORed, bytes past the file's end counting as 0xFF.
uint32_t FileChecksum(const std::string& strFile, uint64_t nOffset, uint64_t nLength)
{
    FILE* pFile = std::fopen(strFile.c_str(), "rb");
    if (pFile == nullptr)
        ThrowFileFailure("open file %s failed!!!", strFile, errno);
    std::vector<uint8_t> buffer(1 << 18);
    uint32_t uiChecksum = 0;
    uint64_t nDone = 0;
    const bool bPlaced = fseeko(pFile, static_cast<off_t>(nOffset), SEEK_SET) == 0;
    while (nDone < nLength)
    {
        const size_t nWant = static_cast<size_t>(std::min<uint64_t>(buffer.size(), nLength - nDone));
        size_t nGot = bPlaced ? std::fread(buffer.data(), 1, nWant, pFile) : 0;
        if (nGot < nWant)
        {
            std::fill(buffer.begin() + nGot, buffer.begin() + nWant, 0xFF);
            nGot = nWant;
        }
        FbfXorWords(buffer.data(), nGot, uiChecksum);
        nDone += nGot;
    }
    std::fclose(pFile);
    return uiChecksum;
}

// A TIM image may carry more than the TIM (an OBM after it, padding): a trusted TIM is cut to the size its
// header and signature block give; anything else is left for the TIM check to name.
void TrimToTim(std::vector<uint8_t>& tim)
{
    TimFormat::TimLayout layout;
    if (TimFormat::ReadTimLayout(tim.data(), tim.size(), layout) != TimFormat::TimLayoutError::None ||
        layout.Trusted == 0 || uint64_t(layout.SignatureBlockOffset) + 4 > tim.size())
        return;
    const uint32_t uiAlgorithm = TimFormat::GetWord(tim.data() + layout.SignatureBlockOffset) & ~0x80000000u;
    const uint64_t nTim = uint64_t(layout.SignatureBlockOffset) + TimFormat::SignatureBlockSize(uiAlgorithm) +
                          TimFormat::SignatureAreaSize(uiAlgorithm);
    if (nTim < tim.size())
        tim.resize(static_cast<size_t>(nTim));
}

// One plain image record of the set that programs data.
struct SetRecord
{
    std::string strFile;
    uint32_t nDevice = 0;
    uint32_t nRecord = 0;
    image_struct record;
};
}  // namespace

std::vector<FbfSetFile> FbfTimSetFiles(const std::string& strFbfTim,
                                       const std::vector<timcheck::TimImageRecord>& records,
                                       const std::string& strFolder)
{
    std::vector<FbfSetFile> files;
    for (const timcheck::TimImageRecord& timRecord : records)
    {
        if (timRecord.strId == "TIMH")
            continue;
        const std::string strName = timRecord.strId == "FBFD" ? std::string("FBF_h.bin") : timRecord.strId + "_h.bin";
        files.push_back({strFolder + "/" + strName, timRecord.strId,
                         "image record " + std::to_string(timRecord.nIndex) + " of the FBF TIM " + strFbfTim});
    }
    return files;
}

void RequireFbfFilesBoundToBlf(const std::string& strFbfTim, const std::vector<timcheck::TimImageRecord>& records,
                               const std::string& strFolder, const std::list<CImageDescription*>& images,
                               const std::string& strBlf)
{
    RequireFbfSetBoundToBlf(FbfTimSetFiles(strFbfTim, records, strFolder), images, strBlf);
}

void RequireFbfSetBoundToBlf(const std::vector<FbfSetFile>& files, const std::list<CImageDescription*>& images,
                             const std::string& strBlf)
{
    // The BLF's images by ID, every list an FBF road may take them from.
    std::map<std::string, std::vector<std::string>> blfFiles;
    using ImageList = std::list<CImageDescription*>;
    for (const ImageList* pList : std::vector<const ImageList*>{&images, &g_Engine.m_DtimList, &g_Engine.m_FbfList})
        for (const CImageDescription* pImage : *pList)
            if (pImage != nullptr)
            {
                std::vector<std::string>& found = blfFiles[CTimLib::IdForLine(IdWordOf(*pImage))];
                if (std::find(found.begin(), found.end(), pImage->ImageFilePath()) == found.end())
                    found.push_back(pImage->ImageFilePath());
            }

    std::vector<SetRecord> plain;
    std::map<std::string, int> recordsOfId;
    for (const FbfSetFile& file : files)
    {
        const std::string& strFile = file.strFile;
        const FbfFileHead head =
            ReadHead(strFile, !file.strId.empty(),
                     [&](uint32_t uiId)
                     {
                         if (!file.strId.empty() && CTimLib::IdForLine(uiId) != file.strId)
                             throw CZUVQEXexception::Format(
                                 "The FBF file %s starts with the image ID %s, not %s, the ID of %s "
                                 "that names it.",
                                 strFile.c_str(), CTimLib::IdForLine(uiId).c_str(), CTimLib::IdForLine(file.strId).c_str(),
                                 file.strNamedBy.c_str());
                     });
        const FbfHeaders& headers = head.headers;
        // Format_Version 10 records name no image: such a file is bound by its ID alone.
        for (uint32_t d = 0; d < headers.Devices.size(); ++d)
            for (uint32_t i = 0; i < headers.Devices[d].nOfImages; ++i)
            {
                const image_struct& r = headers.Devices[d].imageStruct[i];
                if ((r.commands & FBF_COMMAND_PROGRAM) == 0)
                    continue;
                const std::string strId = CTimLib::IdForLine(r.Image_ID);
                if (blfFiles.count(strId) == 0)
                    throw CZUVQEXexception::Format("The FBF file %s holds the image %s (image record %u of device "
                                                   "%u), which the BLF %s does not have.",
                                                   strFile.c_str(), strId.c_str(), i, d, strBlf.c_str());
                ++recordsOfId[strId];
                if ((r.commands & FBF_COMMAND_TYPE_MASK) == 0)
                    plain.push_back({strFile, d, i, r});
            }
    }
    // A plain image that is one file of the BLF is that file: whole in one record, or split over several
    // whose ranges follow each other in flash. A converted image is held by its ID.
    // By ID in the order the set holds them, so the first record that does not hold its file is named.
    std::vector<std::pair<std::string, std::vector<const SetRecord*>>> plainOfId;
    for (const SetRecord& s : plain)
    {
        const std::string strId = CTimLib::IdForLine(s.record.Image_ID);
        auto found = std::find_if(plainOfId.begin(), plainOfId.end(), [&](const auto& p) { return p.first == strId; });
        if (found == plainOfId.end())
            found = plainOfId.insert(plainOfId.end(), {strId, {}});
        found->second.push_back(&s);
    }
    for (auto& [strId, parts] : plainOfId)
    {
        const std::vector<std::string>& found = blfFiles[strId];
        // The boot TIM in the set is the one the FBF run built, not a file of the BLF.
        if (strId == "TIMH" || found.size() != 1 || recordsOfId[strId] != static_cast<int>(parts.size()))
            continue;
        struct stat st;
        if (stat(found[0].c_str(), &st) != 0)
            ThrowFileFailure("open file %s failed!!!", found[0], errno);
        const uint64_t nWhole = (static_cast<uint64_t>(st.st_size) + 3) & ~uint64_t(3);
        // Records of the whole image each (a set may program it in several places) or the parts of one.
        const bool bWholeEach =
            std::all_of(parts.begin(), parts.end(), [&](const SetRecord* p) { return p->record.length == nWhole; });
        if (!bWholeEach && parts.size() > 1)
            std::stable_sort(parts.begin(), parts.end(),
                             [](const SetRecord* a, const SetRecord* b)
                             { return a->record.Flash_Start_Address < b->record.Flash_Start_Address; });
        uint64_t nOffset = 0;
        for (const SetRecord* p : parts)
        {
            const SetRecord& s = *p;
            const uint64_t nStart = bWholeEach ? 0 : nOffset;
            const uint64_t nLeft = nWhole - std::min(nWhole, nStart);
            if ((parts.size() == 1 || bWholeEach) ? s.record.length != nWhole : s.record.length > nLeft)
                throw CZUVQEXexception::Format(
                    "The FBF file %s does not hold the BLF's image %s: its image record %u of "
                    "device %u is %u bytes long, the image %s of %ju bytes takes %ju.",
                    s.strFile.c_str(), strId.c_str(), s.nRecord, s.nDevice, s.record.length, found[0].c_str(),
                    static_cast<uintmax_t>(st.st_size), static_cast<uintmax_t>(parts.size() == 1 ? nWhole : nLeft));
            const uint32_t uiChecksum = FileChecksum(found[0], nStart, s.record.length);
            if (s.record.ChecksumFormatVersion2 != uiChecksum)
                throw CZUVQEXexception::Format(
                    "The FBF file %s does not hold the BLF's image %s: its image record %u of device %u has the "
                    "checksum 0x%08X, the image %s 0x%08X%s.",
                    s.strFile.c_str(), strId.c_str(), s.nRecord, s.nDevice, s.record.ChecksumFormatVersion2,
                    found[0].c_str(), uiChecksum,
                    bWholeEach ? "" : (" over its bytes from " + std::to_string(nStart) + " on").c_str());
            nOffset = nStart + s.record.length;
        }
        if (!bWholeEach && nOffset != nWhole)
            throw CZUVQEXexception::Format("The FBF files of the set do not hold the BLF's image %s whole: its %zu "
                                           "image records hold %ju bytes, the image %s of %ju bytes takes %ju.",
                                           strId.c_str(), parts.size(), static_cast<uintmax_t>(nOffset),
                                           found[0].c_str(), static_cast<uintmax_t>(st.st_size),
                                           static_cast<uintmax_t>(nWhole));
    }
}

void RequireBootTimOfSet(const std::vector<FbfSetFile>& files, timcheck::PackedTimRule rule)
{
    if (!rule.bTrustedBlf)
        return;
    for (const FbfSetFile& file : files)
    {
        const FbfFileHead head = ReadHead(file.strFile, !file.strId.empty(), nullptr);
        for (uint32_t d = 0; d < head.headers.Devices.size(); ++d)
            for (uint32_t i = 0; i < head.headers.Devices[d].nOfImages; ++i)
            {
                const image_struct& r = head.headers.Devices[d].imageStruct[i];
                if ((r.commands & FBF_COMMAND_PROGRAM) == 0 || CTimLib::IdForLine(r.Image_ID) != "TIMH")
                    continue;
                // The reader has held First_Sector x block + length within the file.
                std::vector<uint8_t> tim(r.length);
                const uint64_t nAt = head.nTagBytes + uint64_t(r.First_Sector) * head.headers.BlockSize;
                FILE* pFile = std::fopen(file.strFile.c_str(), "rb");
                const bool bRead = pFile != nullptr && fseeko(pFile, static_cast<off_t>(nAt), SEEK_SET) == 0 &&
                                   std::fread(tim.data(), 1, tim.size(), pFile) == tim.size();
                // A read cut short by the end of the file sets no errno: the one left is another call's.
                const int nError = pFile != nullptr && !std::ferror(pFile) && std::feof(pFile) ? EIO : errno;
                if (pFile != nullptr)
                    std::fclose(pFile);
                if (!bRead)
                    ThrowFileFailure("Reading %s failed.", file.strFile, nError);
                TrimToTim(tim);
                rule.strShownAs = file.strFile + " (its TIMH image, record " + std::to_string(i) + " of device " +
                                  std::to_string(d) + ")";
                timcheck::RequirePackedTimBytes(tim, rule.strShownAs, rule);
            }
    }
}

void CZUV_QEX::RequireSuppliedFbfOfBlf()
{
    const std::vector<FbfSetFile> files{{m_szFbfFile, std::string(), "the download"}};
    RequireFbfSetBoundToBlf(files, m_TimDescriptor.ImagesList(), m_szInputBlfFile);
    // The NTIM and the DKB TIM made for the download are signed with the BLF's key.
    timcheck::CBoardKey boardKey;
    if (m_BlfHeaderInfo.Trusted)
        timcheck::RequireBlfKey(boardKey, *m_TimDescriptor.DsaRecord(), m_szInputBlfFile);
    timcheck::PackedTimRule rule = timcheck::BootTimRule(m_BlfHeaderInfo.Trusted != 0, m_TimDescriptor);
    rule.pBoardKey = &boardKey;
    RequireBootTimOfSet(files, rule);
}

void CZUV_QEX::RequireBootTimOfBlf(const std::string& strKeyFile, const std::string& strShownAs,
                                   const std::string& strNewFolder, bool bTimInNewFolder)
{
    const auto inNewFolder = [&](std::string strPath) {
        FileNameOfPath(strPath);
        return strNewFolder + "/" + strPath;
    };
    if (m_BlfHeaderInfo.Trusted == 0)
        return;
    for (const CImageDescription* p : m_TimDescriptor.ImagesList())
    {
        if (p == nullptr || !p->ImageEnable() || p->ImageId() != "TIMH" || p->TimIncluded() != 1)
            continue;
        timcheck::CBoardKey boardKey;
        timcheck::TimKey fbfTimKey;
        if (strKeyFile.empty())
        {
            timcheck::RequireBlfKey(boardKey, *m_TimDescriptor.DsaRecord(), m_szInputBlfFile);
            // A BLF whose TIM is built outside is read without its keys.
            if (!boardKey.IsSet())
                timcheck::RequireBlfFileKey(boardKey, m_szInputBlfFile, m_TimDescriptor.TimHeader()->Version);
        }
        else if (timcheck::KeyOfDsaRecord(*m_TimDescriptor.DsaRecord(),
                                          "the key file " + strKeyFile + " (the FBF TIM's key)", fbfTimKey))
            boardKey.Require(fbfTimKey);
        timcheck::PackedTimRule rule = timcheck::BootTimRule(true, m_TimDescriptor);
        if (!strNewFolder.empty())
            for (timcheck::PackedImage& image : rule.packed)
                image.strFile = inNewFolder(image.strFile);
        rule.strShownAs = strShownAs;
        rule.pBoardKey = &boardKey;
        timcheck::RequirePackedTim(bTimInNewFolder ? inNewFolder(p->ImageFilePath()) : p->ImageFilePath(), rule);
        return;
    }
}
