#include <functional>
#include <list>
#include <string>
#include <vector>

#include "FbfTimEntries.h"
#include "NumberText.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "HeaderTables.h"
#include "ImageBuilder.h"
#include "ImageDescription.h"
#include "TimGenerationSupport.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
const char kTrustedNtimName[] = "FBF_timheader.bin";
const char kBuildFailed[] = "BuildBinFile failed for Ntim of FBF";
const char kCreating[] = "\nCreating NTIM for FBF....\n";
const char kComplete[] = "Complete to create NTIM for FBF....\n";
constexpr uint64_t kGiB = 1ull << 30;

uint64_t Number64(std::string sText) { return TextToNumber64(sText); }

// How an NTIM is built: the single and per-set roads build it untrusted under SkipTimBuilder; the
// per DDR/eMMC road leaves it to the builder's SkipTimBuilder option.
enum class NtimRule
{
    Plain,
    PerCombination
};

std::string NtimBaseName(const CZUV_QEX& engine)
{
    return engine.m_bTrusted ? kTrustedNtimName : FBF_NTIM_HEADER_FILE_NAME;
}

std::string TempFolderOf(const CZUV_QEX& engine) { return engine.Folders().strRoot + "/temp/"; }

// The FBF file of every entry of the set, in order; false after a message for an entry that does
// not name an FBF container file.
bool FbfPathsOf(const std::list<FbfFileEntry*>& files, std::vector<std::string>& paths)
{
    paths.clear();
    for (const FbfFileEntry* pEntry : files)
    {
        const std::string path = fbftim::FbfBinName(pEntry->FbfPath);
        if (path.empty())
        {
            PrintError("Error: %s is not the name of an FBF file (\"_h.bin\" expected)\n", pEntry->FbfPath.c_str());
            return false;
        }
        paths.push_back(path);
    }
    return true;
}

// The record's texts become part of its NTIM's name.
bool CheckNamePart(const std::string& sText)
{
    if (sText.empty() || IsPlainNamePart(sText))
        return true;
    PrintError("Error: \"%s\" cannot be part of an NTIM file name\n", sText.c_str());
    return false;
}

std::list<FbfFileEntry*>& FilesOf(FbfVariant& set) { return *set.FbfFiles; }

void AppendCopies(std::list<FbfFileEntry*>& to, const std::list<FbfFileEntry*>& from)
{
    for (const FbfFileEntry* pEntry : from)
        to.push_back(new FbfFileEntry(*pEntry));
}

// m_NtimDescriptor := the main descriptor with the entries (made into entries, which it empties) as
// its images, built at sNtimPath. False after a message for too many FBF files; a failed build throws.
bool BuildNtim(CZUV_QEX& e, const CImageDescription& timh, const std::string& sNtimPath,
               const std::vector<std::string>& fbfPaths, std::list<CImageDescription*>& entries, NtimRule rule)
{
    timgen::DeleteAll(entries);
    if (!fbftim::AppendFbfTimEntries(timh, sNtimPath, fbfPaths, entries))
        return false;
    CTimDescriptor& ntim = e.m_NtimDescriptor;
    ntim = e.m_TimDescriptor;
    ntim.CopyImages(entries);
    ntim.TimHeader()->NumImages = static_cast<uint32_t>(fbfPaths.size() + 1);
    if (e.m_nPlatformId == PLATFORM_ZEF2)
        timgen::SubtractReserved(ntim, ntim.ExtendedReservedData().RemoveGppPackage());

    bool trusted = e.m_bTrusted != 0;
    int option = 0;
    if (rule == NtimRule::Plain)
    {
        trusted = trusted && !e.m_bSkipTimBuilder;
        ntim.TimHeader()->Trusted = trusted ? 1 : 0;
    }
    else
    {
        option = e.m_bSkipTimBuilder ? 1 : 0;
    }
    ntim.SetTrusted(trusted);
    CImageBuilder builder(option);
    // The build may not create a container entry while the NTIM's own entry is open and growing, so a
    // supplied FBF goes into the container first; the build then rewrites it in place.
    if (e.m_bFbfSupplied && option == 0)
    {
        builder.SetWorkFolder(e.Folders().strRoot);
        for (CImageDescription* pEntry : entries)
        {
            if (pEntry->ImageFileType() == "FBF" && !builder.PrependID(pEntry->ImageFilePath().c_str(), pEntry, false))
            {
                PrintError("Error: the supplied FBF file %s cannot be put into the container\n",
                           pEntry->ImageFilePath().c_str());
                return false;
            }
        }
    }
    if (!builder.BuildBinFile(ntim, e.m_BlfHeaderInfo.BlfVersion, static_cast<ePlatForm>(e.m_nPlatformId),
                              e.Folders().strRoot.c_str(), e.m_bFbfSupplied != 0, trusted, false))
    {
        PrintLog("%s\n", kBuildFailed);
        throw CZUVQEXexception(kBuildFailed);
    }
    return true;
}

CImageDescription* RequireTimh(CTimDescriptor& desc)
{
    CImageDescription* pTimh = fbftim::FindTimhImage(desc);
    if (pTimh == nullptr)
        PrintError("Error: no TIMH image of TIM-included type 1 in the image list for the NTIM of FBF\n");
    return pTimh;
}

// One NTIM per set of *m_pFbfSets, named by the parts NameParts gives (each followed by "_") and the
// base name; each set's record then lists its NTIM. False after a message.
bool BuildSetNtims(CZUV_QEX& e, NtimRule rule,
                   const std::function<bool(const FbfVariant&, std::vector<std::string>&)>& NameParts)
{
    PrintLog("%s", kCreating);
    const CImageDescription* pTimh = RequireTimh(e.m_TimDescriptor);
    if (pTimh == nullptr)
        return false;
    std::list<CImageDescription*> entries;
    if (e.m_pFbfSets != nullptr)
    {
        for (FbfVariant* pSet : *e.m_pFbfSets)
        {
            std::vector<std::string> parts;
            std::vector<std::string> fbfPaths;
            if (!NameParts(*pSet, parts))
                return false;
            std::string ntimPath = TempFolderOf(e);
            for (const std::string& part : parts)
            {
                if (!CheckNamePart(part))
                    return false;
                ntimPath += part + "_";
            }
            ntimPath += NtimBaseName(e);
            if (!FbfPathsOf(FilesOf(*pSet), fbfPaths))
                return false;
            const bool built = BuildNtim(e, *pTimh, ntimPath, fbfPaths, entries, rule);
            timgen::DeleteAll(entries);
            if (!built)
                return false;
            FilesOf(*pSet).push_back(new FbfFileEntry{ntimPath, pTimh->ImageId()});
        }
    }
    PrintLog("%s", kComplete);
    return true;
}
}  // namespace

bool CZUV_QEX::CreateNTIMForFBF()
{
    const bool a = m_bVendorDdrPresent != 0;
    const bool b = m_bHasEmmcImageList != 0;
    const bool v0 = m_BlfHeaderInfo.BlfVersion == BLF_VERSION_V2_0_0;
    const uint32_t f = m_nFlashType;
    const bool ddrOnlyOldLayout = a && !b && v0;
    if ((a || b) && m_nEraseAllFlash != 2 && m_nProductionMode <= 3 && f == FLASH_TYPE_EMMC && !ddrOnlyOldLayout)
        return CreateNTIMForFBFWithMulVendorDDRandEMMC();
    if ((a && (f == FLASH_TYPE_NAND || f == FLASH_TYPE_SPI_NAND || f == FLASH_TYPE_SPI_NOR)) ||
        (ddrOnlyOldLayout && f == FLASH_TYPE_EMMC))
        return CreateNTIMForFBFStatic();

    PrintLog("%s", kCreating);
    const CImageDescription* pTimh = RequireTimh(m_TimDescriptor);
    if (pTimh == nullptr)
        return false;
    if (m_DdrVariants.empty())
    {
        PrintError("Error: no FBF set was recorded for the NTIM of FBF\n");
        return false;
    }
    const std::string ntimPath = TempFolderOf(*this) + NtimBaseName(*this);
    std::vector<std::string> fbfPaths;
    if (m_bFbfSupplied)
        fbfPaths.push_back(m_szFbfFile);
    else if (m_nFbfFileCount == 1)
        fbfPaths.push_back(TempFolderOf(*this) + FBF_FILE_NAME);
    else
        for (uint32_t i = 0; i < m_nFbfFileCount && i <= fbftim::kMaxFbfEntries; ++i)
            fbfPaths.push_back(TempFolderOf(*this) + "FBF" + std::to_string(i) + ".bin");

    if (!BuildNtim(*this, *pTimh, ntimPath, fbfPaths, m_FbfList, NtimRule::Plain))
        return false;
    FilesOf(*m_DdrVariants.front()).push_back(new FbfFileEntry{ntimPath, pTimh->ImageId()});
    m_pFbfSets = &m_DdrVariants;
    PrintLog("%s", kComplete);
    return true;
}

bool CZUV_QEX::CreateNTIMForFBFStatic()
{
    return BuildSetNtims(*this, NtimRule::Plain, [](const FbfVariant& set, std::vector<std::string>& parts) {
        if (!set.DDRVendorID.empty())
            parts.push_back(set.DDRVendorID + set.FlashInfo);
        return true;
    });
}

bool CZUV_QEX::CreateNTIMForFBFWithMulVendorDDRandEMMC()
{
    if (!PrepareNTIMForFBFWithMulVendorDDRandEMMC())
    {
        PrintError("PrepareNTIMForFBFWithMulVendorDDRandEMMC failed\n");
        return false;
    }
    return BuildSetNtims(*this, NtimRule::PerCombination, [this](const FbfVariant& set, std::vector<std::string>& parts) {
        std::string ddrLabel = set.DDRVendorID;
        std::string emmcLabel = set.FlashInfo;
        if (!GetDdrVariantName(ddrLabel))
            return false;
        if (!GetEmmcSizeName(emmcLabel))
        {
            PrintError("Error: eMMC size %s is not a multiple of 512 KiB\n", set.FlashInfo.c_str());
            return false;
        }
        for (const std::string* pLabel : {&ddrLabel, &emmcLabel})
            if (!pLabel->empty())
                parts.push_back(*pLabel);
        return true;
    });
}

bool CZUV_QEX::PrepareNTIMForFBFWithMulVendorDDRandEMMC()
{
    const bool a = m_bVendorDdrPresent != 0;
    const bool b = m_bHasEmmcImageList != 0;
    if (!a && !b)
        return true;
    static const std::list<FbfFileEntry*> kNoFiles;
    const std::list<FbfFileEntry*>& staticFiles = m_pStaticImages != nullptr ? FilesOf(*m_pStaticImages) : kNoFiles;
    if (a != b)
    {
        std::list<FbfVariant*>& sets = a ? m_DdrVariants : m_EmmcVariants;
        for (FbfVariant* pSet : sets)
            AppendCopies(FilesOf(*pSet), staticFiles);
        m_pFbfSets = &sets;
        return true;
    }

    m_pFbfSets = &m_DdrEmmcVariants;
    std::vector<DdrFlashPair> pairs;
    if (ReadDdrFlashMcpMap(m_TimDescriptor, pairs))
    {
        for (DdrFlashPair& pair : pairs)
        {
            const uint32_t ddr = TextToNumber(pair.sDdrPid);
            const uint64_t emmcBytes = Number64(pair.sFlash) * kGiB;
            FbfVariant* pSet = new FbfVariant();
            pSet->DDRVendorID = pair.sDdrPid;
            pSet->FlashInfo = FormatHex40(emmcBytes);
            AppendCopies(FilesOf(*pSet), staticFiles);
            for (FbfVariant* pDdr : m_DdrVariants)
                if (TextToNumber(pDdr->DDRVendorID) == ddr)
                    AppendCopies(FilesOf(*pSet), FilesOf(*pDdr));
            for (FbfVariant* pEmmc : m_EmmcVariants)
                if (Number64(pEmmc->FlashInfo) == emmcBytes)
                    AppendCopies(FilesOf(*pSet), FilesOf(*pEmmc));
            m_DdrEmmcVariants.push_back(pSet);
        }
        return true;
    }
    for (FbfVariant* pDdr : m_DdrVariants)
    {
        for (FbfVariant* pEmmc : m_EmmcVariants)
        {
            FbfVariant* pSet = new FbfVariant();
            pSet->DDRVendorID = pDdr->DDRVendorID;
            pSet->FlashInfo = pEmmc->FlashInfo;
            AppendCopies(FilesOf(*pSet), staticFiles);
            AppendCopies(FilesOf(*pSet), FilesOf(*pEmmc));
            AppendCopies(FilesOf(*pSet), FilesOf(*pDdr));
            m_DdrEmmcVariants.push_back(pSet);
        }
    }
    return true;
}
