#include "FbfSetBinding.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

#include "CommandLineModeSupport.h"
#include "FBF_Format.h"
#include "FbfFolderLock.h"
#include "ImageDescription.h"
#include "RunCommit.h"
#include "RunPlan.h"
#include "TimLib.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
// The header block of every FBF the roads write lies within this many bytes after the image ID.
constexpr size_t kHeaderBytes = 0x10000;

// An image ID word as its four characters (the first in the top byte), or its hex form when they are
// not letters and digits.
std::string IdText(uint32_t uiId)
{
    return CTimLib::IdForLine(uiId);
}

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

struct FbfFileHead
{
    uint32_t uiId = 0;       // the 4-byte image ID in front, little-endian
    uint64_t ullBytes = 0;   // the FBF after the ID
    std::vector<uint8_t> header;
};

FbfFileHead ReadHead(const std::string& strFile)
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
        ModeSupport::ThrowFileFailure("open file %s failed!!!", strFile, nError);
    }
    FbfFileHead head;
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(st.st_size, FBF_TAG_SIZE + kHeaderBytes)));
    const ssize_t nRead = pread(fd, bytes.data(), bytes.size(), 0);
    const int nError = nRead < 0 ? errno : EIO;
    close(fd);
    if (nRead != static_cast<ssize_t>(bytes.size()))
        ModeSupport::ThrowFileFailure("open file %s failed!!!", strFile, nError);
    if (bytes.size() < FBF_TAG_SIZE)
        throw CZUVQEXexception::Format("The FBF file %s is too short for its 4-byte image ID.", strFile.c_str());
    head.uiId = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    head.ullBytes = static_cast<uint64_t>(st.st_size) - FBF_TAG_SIZE;
    head.header.assign(bytes.begin() + FBF_TAG_SIZE, bytes.end());
    return head;
}

// The checksum the FBF writer gives a plain image of nLength bytes (its size made whole words): the
// file's words XORed, bytes past its end counting as 0xFF.
uint32_t FileChecksum(const std::string& strFile, uint64_t nLength)
{
    FILE* pFile = std::fopen(strFile.c_str(), "rb");
    if (pFile == nullptr)
        ModeSupport::ThrowFileFailure("open file %s failed!!!", strFile, errno);
    std::vector<uint8_t> buffer(1 << 18);
    uint32_t uiChecksum = 0;
    uint64_t nDone = 0;
    while (nDone < nLength)
    {
        const size_t nWant = static_cast<size_t>(std::min<uint64_t>(buffer.size(), nLength - nDone));
        size_t nGot = std::fread(buffer.data(), 1, nWant, pFile);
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

// One plain image record of the set that programs data.
struct SetRecord
{
    std::string strFile;
    uint32_t nDevice = 0;
    uint32_t nRecord = 0;
    image_struct record;
};
}  // namespace

void SettleFbfFolderForReading(const std::string& strFolder, const CFbfFolderReadLock& lock)
{
    if (CRunPlan* pPlan = CRunPlan::Active(); pPlan != nullptr && !lock.LockFile().empty())
        pPlan->AddOwnedFile(lock.LockFile(), "lock file of the FBF folder");
    if (!CRunCommit::Recover(strFolder))
        throw CZUVQEXexception::Format("The FBF folder %s holds the leftovers of an interrupted run that cannot be "
                                       "put right.",
                                       strFolder.c_str());
}

void RequireFbfFilesBoundToBlf(const std::string& strFbfTim, const std::vector<timcheck::TimImageRecord>& records,
                               const std::string& strFolder, const std::list<CImageDescription*>& images,
                               const std::string& strBlf)
{
    // The BLF's images by ID, every list an FBF road may take them from.
    std::map<std::string, std::vector<std::string>> blfFiles;
    using ImageList = std::list<CImageDescription*>;
    for (const ImageList* pList : std::vector<const ImageList*>{&images, &g_Engine.m_DtimList, &g_Engine.m_FbfList})
        for (const CImageDescription* pImage : *pList)
            if (pImage != nullptr)
            {
                std::vector<std::string>& files = blfFiles[IdText(IdWordOf(*pImage))];
                if (std::find(files.begin(), files.end(), pImage->ImageFilePath()) == files.end())
                    files.push_back(pImage->ImageFilePath());
            }

    std::vector<SetRecord> plain;
    std::map<std::string, int> recordsOfId;
    for (const timcheck::TimImageRecord& timRecord : records)
    {
        if (timRecord.strId == "TIMH")
            continue;
        const std::string strName = timRecord.strId == "FBFD" ? std::string("FBF_h.bin") : timRecord.strId + "_h.bin";
        const std::string strFile = strFolder + "/" + strName;
        const FbfFileHead head = ReadHead(strFile);
        if (IdText(head.uiId) != timRecord.strId)
            throw CZUVQEXexception::Format("The FBF file %s starts with the image ID %s, not %s, the ID of image "
                                           "record %d of the FBF TIM %s that names it.",
                                           strFile.c_str(), IdText(head.uiId).c_str(),
                                           CTimLib::IdForLine(timRecord.strId).c_str(),
                                           timRecord.nIndex, strFbfTim.c_str());
        FbfHeaders headers;
        std::string strWhy;
        if (!ReadFbfHeaders(head.header.data(), head.header.size(), head.ullBytes, headers, strWhy))
            throw CZUVQEXexception::Format("The FBF file %s does not read as an FBF: %s.", strFile.c_str(),
                                           strWhy.c_str());
        // Format_Version 10 records name no image: such a file is bound by its ID alone.
        for (uint32_t d = 0; d < headers.Devices.size(); ++d)
            for (uint32_t i = 0; i < headers.Devices[d].nOfImages; ++i)
            {
                const image_struct& r = headers.Devices[d].imageStruct[i];
                if ((r.commands & FBF_COMMAND_PROGRAM) == 0)
                    continue;
                const std::string strId = IdText(r.Image_ID);
                if (blfFiles.count(strId) == 0)
                    throw CZUVQEXexception::Format("The FBF file %s holds the image %s (image record %u of device "
                                                   "%u), which the BLF %s does not have.",
                                                   strFile.c_str(), strId.c_str(), i, d, strBlf.c_str());
                ++recordsOfId[strId];
                if ((r.commands & FBF_COMMAND_TYPE_MASK) == 0)
                    plain.push_back({strFile, d, i, r});
            }
    }
    // A plain image that is one file of the BLF and one record of the set is that file, whole; an image
    // split over several records, or converted, is held by its ID.
    for (const SetRecord& s : plain)
    {
        const std::string strId = IdText(s.record.Image_ID);
        const std::vector<std::string>& files = blfFiles[strId];
        // The boot TIM in the set is the one the FBF run built, not a file of the BLF.
        if (strId == "TIMH" || files.size() != 1 || recordsOfId[strId] != 1)
            continue;
        struct stat st;
        if (stat(files[0].c_str(), &st) != 0)
            ModeSupport::ThrowFileFailure("open file %s failed!!!", files[0], errno);
        const uint64_t nWhole = (static_cast<uint64_t>(st.st_size) + 3) & ~uint64_t(3);
        if (s.record.length != nWhole)
            throw CZUVQEXexception::Format("The FBF file %s does not hold the BLF's image %s: its image record %u of "
                                           "device %u is %u bytes long, the image %s of %ju bytes takes %ju.",
                                           s.strFile.c_str(), strId.c_str(), s.nRecord, s.nDevice, s.record.length,
                                           files[0].c_str(), static_cast<uintmax_t>(st.st_size),
                                           static_cast<uintmax_t>(nWhole));
        const uint32_t uiChecksum = FileChecksum(files[0], nWhole);
        if (s.record.ChecksumFormatVersion2 != uiChecksum)
            throw CZUVQEXexception::Format("The FBF file %s does not hold the BLF's image %s: its image record %u of "
                                           "device %u has the checksum 0x%08X, the image %s 0x%08X.",
                                           s.strFile.c_str(), strId.c_str(), s.nRecord, s.nDevice,
                                           s.record.ChecksumFormatVersion2, files[0].c_str(), uiChecksum);
    }
}
