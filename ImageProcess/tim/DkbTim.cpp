// The DKB list (the first-stage images the boot ROM is given before the flash contents) and the DKB
// TIM header written into the temp folder.

#include <cerrno>
#include <cstdio>
#include <memory>
#include <vector>

#include "BinFile.h"
#include "ExtendedReservedData.h"
#include "FileIdentity.h"
#include "ProgramOutput.h"
#include "HeaderTables.h"
#include "ImageBuilder.h"
#include "ImageDescription.h"
#include "ReservedPackageData.h"
#include "TimRecordCheck.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
constexpr uint32_t DKB_BOOT_FLASH_SIGNATURE = timcheck::kDkbBootFlashSignature;   // "NAN" and 0x1E
constexpr uint32_t DKBI_WORD = 0x444B4249;
constexpr size_t COPY_CHUNK = 0x800000;
constexpr const char DKB_TIM_TRUSTED[] = "DKB_timheader.bin";
constexpr const char DKB_TIM_PLAIN[] = "DKB_ntimheader.bin";

bool IsOneOf(int value, std::initializer_list<int> values)
{
    for (int v : values)
        if (v == value)
            return true;
    return false;
}

void DeleteImages(std::list<CImageDescription*>& images)
{
    for (CImageDescription* p : images)
        delete p;
    images.clear();
}

struct FileCloser
{
    void operator()(FILE* p) const
    {
        if (p != nullptr)
            std::fclose(p);
    }
};

// The folder part of a path, separator included: after the last backslash, else after the last
// "/"; empty without either.
std::string FolderOf(const std::string& path)
{
    size_t pos = path.rfind('\\');
    if (pos == std::string::npos)
        pos = path.rfind('/');
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

// An entry rewritten from its start keeps its old end: when it held more bytes before, its
// tail would go into the package after the new content.
bool EntryHoldsOnly(const char* pszEntry, uint64_t written)
{
    if (gBinFile.GetEntrySize(pszEntry) == written)
        return true;
    PrintError("Error: %s write error: the entry held more bytes from before\n", pszEntry);
    return false;
}

// Writes what is left of an open file to a container entry at its current position, adding the
// bytes written to total.
bool CopyRestIntoEntry(FILE* pSource, const std::string& source, const char* pszEntry, uint64_t& total)
{
    std::vector<uint8_t> chunk(COPY_CHUNK);
    for (;;)
    {
        const size_t got = std::fread(chunk.data(), 1, chunk.size(), pSource);
        if (got > 0 && gBinFile.WriteEntry(chunk.data(), 1, got, pszEntry) != 1)
        {
            PrintError("Error: %s write error\n", pszEntry);
            return false;
        }
        total += got;
        if (got < chunk.size())
            break;
    }
    if (std::ferror(pSource))
    {
        PrintError("Error: reading %s failed.\n", source.c_str());
        return false;
    }
    return true;
}

// Copies a file into a container entry from the entry's start, after the given bytes.
bool WriteEntryFromFile(const std::string& entry, const std::string& source, const std::vector<uint8_t>& head)
{
    std::unique_ptr<FILE, FileCloser> pSource(std::fopen(source.c_str(), "rb"));
    if (!pSource)
    {
        const int nError = errno;
        PrintLog("Error: Can't open  %s file!\n", source.c_str());
        PrintFileCause(source, nError);
        return false;
    }
    const char* pszEntry = entry.c_str();
    if (gBinFile.Open("rb+") != 1 || (gBinFile.EntryExists(pszEntry) && gBinFile.SeekEntry(pszEntry, 0, SEEK_SET) != 0))
    {
        PrintError("Error: the entry %s cannot be positioned.\n", pszEntry);
        return false;
    }
    if (!head.empty() && gBinFile.WriteEntry(head.data(), 1, head.size(), pszEntry) != 1)
    {
        PrintError("Error: %s write error\n", pszEntry);
        return false;
    }
    uint64_t total = head.size();
    if (!CopyRestIntoEntry(pSource.get(), source, pszEntry, total))
        return false;
    return EntryHoldsOnly(pszEntry, total);
}
}  // namespace

bool CZUV_QEX::PrepareDKBList(int platformId)
{
    const char* pszName = PlatformName(platformId);
    PrintLog("Preparing %s DKBlist\n\n", pszName);
    DeleteImages(m_DkbList);
    m_BlfHeaderInfo.DkbTimFile = Folders().strRoot + "/temp/" + (m_bTrusted ? DKB_TIM_TRUSTED : DKB_TIM_PLAIN);

    if (platformId == PLATFORM_RZN2)
    {
        if (!PrepareRZN2DKBlist())
        {
            PrintLog("PrepareRZN2DKBlist failed.\n");
            return false;
        }
    }
    else if (!PrepareTwoStagDKBlist())
    {
        PrintLog("PrepareTwoStagDKBlist failed.\n");
        return false;
    }
    PrintLog("complete to prepare %s DKBlist\n\n", pszName);
    return true;
}

bool CZUV_QEX::PrepareRZN2DKBlist()
{
    const bool bTrusted = m_BlfHeaderInfo.Trusted;
    CImageDescription* pTimhSource = nullptr;
    CImageDescription* pObmSource = nullptr;
    CImageDescription* pWtmSource = nullptr;
    for (CImageDescription* pImage : m_TimDescriptor.ImagesList())
    {
        if (pImage == nullptr)
            continue;
        const std::string id = pImage->ImageId();
        if (id == "TIMH")
            pTimhSource = pImage;
        else if (id == "OBMI")
            pObmSource = pImage;
        else if (id == "WTMI")
            pWtmSource = pImage;
    }

    std::unique_ptr<CImageDescription> pTimh, pDkb, pObm, pWtm;
    if (pTimhSource != nullptr)
    {
        pTimh.reset(new CImageDescription(*pTimhSource));
        pTimh->SetNextImageIdTag(DKBI_ID);
        pTimh->SetImageFilePath(m_BlfHeaderInfo.DkbTimFile);
        pTimh->SetImageEnable(true);
        pTimh->SetImageSize(0);
        pTimh->SetImageSizeToHash(bTrusted ? 0xFFFFFFFF : 0);
    }
    if (pObmSource != nullptr)
    {
        m_BlfHeaderInfo.ObmFile = pObmSource->ImageFilePath();
        // The DKB image is the DKBI word followed by the OBM image: the builder makes it as the
        // entry Dkb.bin of the temp folder when it puts the id in front of the DKB element's file.
        m_BlfHeaderInfo.DkbBinFile = Folders().strRoot + "/temp/Dkb.bin";
        pDkb.reset(new CImageDescription(*pObmSource));
        pDkb->SetImageIdTag(DKBI_ID);
        pDkb->SetNextImageIdTag(OBMI_ID);
        pDkb->SetImageFilePath(pObmSource->ImageFilePath());
        pDkb->SetImageEnable(true);
        pDkb->SetImageSizeToHash(0);

        pObm.reset(new CImageDescription(*pObmSource));
        pObm->SetNextImageIdTag(WTMI_ID);
        pObm->SetImageEnable(true);
        if (!bTrusted)
            pObm->SetImageSizeToHash(0);
        if (!FileExists(pObm->ImageFilePath()))
        {
            PrintLog("OBMI file must be exist to start");
            return false;
        }
    }
    if (pWtmSource != nullptr)
    {
        pWtm.reset(new CImageDescription(*pWtmSource));
        pWtm->SetNextImageId(HEX_FFFFFFFF);
        pWtm->SetImageEnable(true);
        pWtm->SetImageSizeToHash(0);
        if (!FileExists(pWtm->ImageFilePath()))
        {
            PrintLog("WTMI file must be exist to start");
            return false;
        }
    }
    for (std::unique_ptr<CImageDescription>* p : {&pTimh, &pDkb, &pObm, &pWtm})
        if (*p)
            m_DkbList.push_back(p->release());
    PrintLog("Complete to prepare RZN2DKBlist\n");
    return true;
}

bool CZUV_QEX::PrepareTwoStagDKBlist()
{
    t_ImagesList& images = m_TimDescriptor.ImagesList();
    if (images.empty())
        throw CZUVQEXexception("OBMImage is NULL in prepareDKB list ");

    const int platform = m_nPlatformId;
    const bool bWtmPlatform = IsOneOf(platform, {10, 13, 14, 17, 18});
    const bool bTzPlatform = IsOneOf(platform, {10, 13, 14, 16, 17, 18, 19});
    const char* pszDkbId = m_bSkipTimBuilder ? OBMI_ID : DKBI_ID;

    std::unique_ptr<CImageDescription> pTimh, pWtm, pTz;
    CImageDescription* pIncludedObm = nullptr;
    CImageDescription* pOtherObm = nullptr;
    CImageDescription* pSecondObm = nullptr;
    for (CImageDescription* pImage : images)
    {
        if (pImage == nullptr)
            continue;
        const std::string id = pImage->ImageId();
        const int included = pImage->TimIncluded();
        if (id == "TIMH" && included == 1)
        {
            m_nTimhPartition = static_cast<int32_t>(pImage->PartitionNumber());
            pTimh.reset(new CImageDescription(*pImage));
            pTimh->SetNextImageIdTag(pszDkbId);
            pTimh->SetImageFilePath(m_BlfHeaderInfo.DkbTimFile);
            pTimh->SetImageEnable(true);
            pTimh->SetImageSize(0);
        }
        else if (id == "WTMI" && included == 1 && bWtmPlatform)
        {
            pWtm.reset(new CImageDescription(*pImage));
            pWtm->SetImageIdTag(WTMI_ID);
            pWtm->SetImageEnable(true);
            m_BlfHeaderInfo.WtmFile = pImage->ImageFilePath();
        }
        else if (id == "TZII" && included == 1 && bTzPlatform)
        {
            pTz.reset(new CImageDescription(*pImage));
            pTz->SetImageIdTag(TZII_ID);
            pTz->SetImageEnable(true);
            m_BlfHeaderInfo.TziiFile = pImage->ImageFilePath();
        }
        else if (id == "OBMI")
        {
            (included == 1 ? pIncludedObm : pOtherObm) = pImage;
        }
        else if (id == "OBM2" && included <= 1)
        {
            pSecondObm = pImage;
        }
    }

    std::unique_ptr<CImageDescription> pDkb;
    if (pSecondObm != nullptr)
    {
        m_BlfHeaderInfo.DkbBinFile = pSecondObm->ImageFilePath();
        pDkb.reset(new CImageDescription(*pSecondObm));
        pDkb->SetNextImageId(HEX_FFFFFFFF);
        pDkb->SetImageSizeToHash(0xFFFFFFFF);
    }
    else if (CImageDescription* pObm = pIncludedObm != nullptr ? pIncludedObm : pOtherObm)
    {
        m_BlfHeaderInfo.ObmFile = pObm->ImageFilePath();
        m_BlfHeaderInfo.DkbBinFile = pObm->ImageFilePath();
        pDkb.reset(new CImageDescription(*pObm));
    }
    else
    {
        throw CZUVQEXexception("OBMImage is NULL in prepareDKB list ");
    }
    pDkb->SetImageIdTag(pszDkbId);
    pDkb->SetImageFilePath(m_BlfHeaderInfo.DkbBinFile);
    pDkb->SetImageEnable(true);

    for (std::unique_ptr<CImageDescription>* p : {&pTimh, &pDkb, &pWtm, &pTz})
        if (*p)
            m_DkbList.push_back(p->release());

    CImageDescription* pPrevious = nullptr;
    for (CImageDescription* pElement : m_DkbList)
    {
        if (!m_BlfHeaderInfo.Trusted)
        {
            pElement->SetImageSizeToHash(0);
            if (platform <= 12)
                pElement->SetHashAlgorithmId("");
        }
        if (pPrevious != nullptr)
        {
            pPrevious->SetNextImageIdTag(pElement->ImageIdTag());
            if (!FileExists(pElement->ImageFilePath()))
            {
                PrintLog("%s file must be exist to start", pElement->ImageFilePath().c_str());
                return false;
            }
        }
        pPrevious = pElement;
    }
    if (m_DkbList.size() > 1)
        m_DkbList.back()->SetNextImageId(HEX_FFFFFFFF);
    return true;
}

void CZUV_QEX::RemoveEscapeSequence()
{
    CTimDescriptor& dkb = m_DkbTimDescriptor;
    t_ReservedDataList& packages = dkb.ReservedDataList();
    for (auto it = packages.begin(); it != packages.end(); ++it)
    {
        if (*it != nullptr && (*it)->PackageIdText().find("ESCAPE_SEQUENCE") != std::string::npos)
        {
            delete *it;
            packages.erase(it);
            break;
        }
    }
    const uint32_t erd = dkb.ExtendedReservedData().Size();
    const uint32_t res = dkb.SizeOfReservedData();
    dkb.TimHeader()->SizeOfReserved = (res == 0 && erd != 0) ? erd + 16 : res + erd;
}

bool CZUV_QEX::GenerateDKBTim()
{
    const char* pszName = PlatformName(m_nPlatformId);
    PrintLog("Platform is %s.....\n\n", pszName);

    // A DKB header the user made for a TIM built outside, lying beside that TIM.
    std::string candidate;
    bool bCandidateExists = false;
    if (m_bSkipTimBuilder)
    {
        std::string folder = m_szInputBlfFile;
        for (CImageDescription* pImage : m_TimDescriptor.ImagesList())
            if (pImage != nullptr && pImage->ImageId().find("TIM") != std::string::npos)
                folder = pImage->ImageFilePath();
        candidate = FolderOf(folder) + (m_bTrusted ? DKB_TIM_TRUSTED : DKB_TIM_PLAIN);
        bCandidateExists = FileExists(candidate);
        if (bCandidateExists)
            m_bSkipTimBuilder = 0;
    }

    if (!PrepareDKBList(m_nPlatformId))
    {
        PrintLog("ERROR in Prepare %s DKBlist to be download into BootRom!\n", pszName);
        throw CZUVQEXexception::Format("ERROR in Prepare %s DKBlist to be download into BootRom! NO OBMI in image "
                                       "list or not Appoint FlasherLoadAddress in blf\n",
                                       pszName);
    }
    CImageDescription* pDkbTimImage = nullptr;
    for (CImageDescription* pElement : m_DkbList)
    {
        if (pElement->ImageId() == "TIMH")
        {
            pDkbTimImage = pElement;
            break;
        }
    }
    if (pDkbTimImage == nullptr)
    {
        PrintLog("ERROR in Prepare %s DKBTimHeader to be download into BootRom!\n", pszName);
        throw CZUVQEXexception::Format(
            "ERROR in Prepare %s DKBTimHeader to be download into BootRom! NO TIM in image list.\n", pszName);
    }
    const std::string entryName = pDkbTimImage->ImageFilePath();

    CTimDescriptor& dkb = m_DkbTimDescriptor;
    dkb = m_TimDescriptor;
    m_bTrusted = m_BlfParser.m_BlfHeaderInfo.Trusted ? 1 : 0;
    m_bSkipTimBuilder = m_BlfParser.m_BlfHeaderInfo.SkipTimBuilder ? 1 : 0;
    dkb.CopyImages(m_DkbList);
    dkb.TimHeader()->NumImages = static_cast<uint32_t>(m_DkbList.size());

    if (IsOneOf(m_nPlatformId, {3, 4, 6, 7, 8}))
        RemoveEscapeSequence();
    else if (m_nPlatformId == 19)
        dkb.TimHeader()->SizeOfReserved -= dkb.ExtendedReservedData().RemoveGppPackage();

    CImageBuilder builder((m_bSkipTimBuilder && bCandidateExists) ? 1 : 0);
    dkb.SetTrusted(m_bTrusted != 0);
    if (m_nPlatformId > 11)
        dkb.TimHeader()->BootFlashSignature = DKB_BOOT_FLASH_SIGNATURE;

    if (!builder.BuildBinFile(dkb, m_BlfHeaderInfo.BlfVersion, static_cast<ePlatForm>(m_nPlatformId),
                              Folders().strRoot.c_str(), false, m_bTrusted != 0, true))
    {
        PrintLog("BuildBinFile for DKB return false");
        throw CZUVQEXexception("BuildBinFile for DKB failed");
    }

    // Platform 2: the OBMI element goes to Dkb.bin as well, so the DKB image (the DKBI word and
    // the OBM image) is written there last. The OBM header file that the record and cfg.ini name
    // ("<obm>_h.bin": the OBMI word and the OBM image) would be lost with it, so it gets its own entry.
    if (m_nPlatformId == PLATFORM_RZN2)
    {
        for (CImageDescription* pElement : m_DkbList)
        {
            if (pElement->ImageId() != "DKBI")
                continue;
            const std::vector<uint8_t> dkbi = {0x49, 0x42, 0x4B, 0x44};
            if (!WriteEntryFromFile(m_BlfHeaderInfo.DkbBinFile, pElement->ImageFilePath(), dkbi))
                return false;
            break;
        }
        for (CImageDescription* pElement : m_DkbList)
        {
            if (pElement->ImageId() != "OBMI")
                continue;
            CImageBuilder obmHeader(0);
            obmHeader.SetWorkFolder(Folders().strRoot);
            if (!obmHeader.PrependID(pElement->ImageFilePath().c_str(), pElement, false))
            {
                PrintError("PrependID failed\n");
                return false;
            }
            break;
        }
    }

    if (!m_bSkipTimBuilder)
        return true;

    // SkipTimBuilder: the DKB TIM entry receives the header made outside.
    CImageDescription* pMainTimh = nullptr;
    for (CImageDescription* pImage : m_TimDescriptor.ImagesList())
    {
        if (pImage != nullptr && pImage->ImageId() == "TIMH")
        {
            pMainTimh = pImage;
            break;
        }
    }
    if (pMainTimh == nullptr)
        return true;
    const std::string source = bCandidateExists ? candidate : pMainTimh->ImageFilePath();
    // Packed as it is: the header made outside must be what the device takes in its place, describing
    // the images packed beside it (without a DKB header of its own, the BLF's TIM is the DKB TIM), and
    // carry the board's key: the BLF's, with which the other TIMs of the download are signed.
    timcheck::CBoardKey boardKey;
    if (m_BlfHeaderInfo.Trusted)
        timcheck::RequireBlfKey(boardKey, *m_TimDescriptor.DsaRecord(), m_szInputBlfFile);
    if (bCandidateExists)
    {
        // The boot TIM made outside beside it is checked with the same key.
        timcheck::TimKey bootKey;
        if (m_BlfHeaderInfo.Trusted &&
            timcheck::ReadTimKey(pMainTimh->ImageFilePath(), "the boot TIM " + pMainTimh->ImageFilePath(), bootKey))
            boardKey.Require(bootKey);
        std::vector<timcheck::PackedImage> packed;
        for (const CImageDescription* pElement : m_DkbList)
            if (pElement->ImageId() != "TIMH")
                packed.push_back({pElement->ImageId(), pElement->ImageFilePath()});
        // A DKB header made outside may give the DKB image its OBM id.
        for (const CImageDescription* pElement : m_DkbList)
            if (pElement->ImageId() == "DKBI")
                packed.push_back({"OBMI", pElement->ImageFilePath()});
        // Headers made by other tools need not carry the DKB's Boot_Flash_Signature: no platform's rule.
        timcheck::PackedTimRule rule = timcheck::DkbTimRule(m_BlfHeaderInfo.Trusted, 0, packed);
        rule.pBoardKey = &boardKey;
        timcheck::RequirePackedTim(source, rule);
    }
    else
    {
        timcheck::PackedTimRule rule = timcheck::BootTimRule(m_BlfHeaderInfo.Trusted, m_TimDescriptor);
        rule.pBoardKey = &boardKey;
        timcheck::RequirePackedTim(source, rule);
    }
    std::unique_ptr<FILE, FileCloser> pSource(std::fopen(source.c_str(), "rb"));
    if (!pSource)
    {
        const int nError = errno;
        PrintLog("Error: Can't open  %s file!\n", source.c_str());
        PrintFileCause(source, nError);
        // A user header that is there but unreadable must not leave the builder's bytes in its place.
        return !bCandidateExists;
    }

    const char* pszEntry = entryName.c_str();
    if (gBinFile.SeekEntry(pszEntry, 0, SEEK_SET) != 0)
    {
        PrintError("Error: the DKB TIM entry %s cannot be positioned.\n", pszEntry);
        return false;
    }
    uint64_t total = 0;
    if (!CopyRestIntoEntry(pSource.get(), source, pszEntry, total))
        return false;
    std::vector<uint8_t> tail;
    while ((total + tail.size()) % 4 != 0)
        tail.push_back(0xFF);
    if (!bCandidateExists)
    {
        for (int i = 0; i < 3; ++i)
            for (int b = 0; b < 4; ++b)
                tail.push_back(static_cast<uint8_t>(DKBI_WORD >> (8 * b)));
    }
    if (!tail.empty() && gBinFile.WriteEntry(tail.data(), 1, tail.size(), pszEntry) != 1)
    {
        PrintError("Error: %s write error\n", pszEntry);
        return false;
    }
    // The user's own header: the builder wrote no TIM, so the entry must hold that file only.
    // Without one the entry's start is overwritten on the builder's DKB TIM by design.
    if (bCandidateExists)
        return EntryHoldsOnly(pszEntry, total + tail.size());
    return true;
}

bool CZUV_QEX::PrepareDKBTimImgList(CTimDescriptor& out)
{
    out = m_TimDescriptor;
    if (!PrepareDKBList(m_nPlatformId))
    {
        const char* pszName = PlatformName(m_nPlatformId);
        PrintLog("ERROR in Prepare %s DKBlist to be download into BootRom!\n", pszName);
        throw CZUVQEXexception::Format("ERROR in Prepare %s DKBlist to be download into BootRom! NO OBMI in image "
                                       "list or not Appoint FlasherLoadAddress in blf\n",
                                       pszName);
    }
    out.CopyImages(m_DkbList);
    out.TimHeader()->NumImages = static_cast<uint32_t>(m_DkbList.size());
    if (m_nPlatformId > 11)
        out.TimHeader()->BootFlashSignature = DKB_BOOT_FLASH_SIGNATURE;
    return true;
}
