// DTIM files: one TIM per DTIM entry of the image map, carrying the DTIM image and the images of its
// TIM-included type, signed with the DTIM key when there is one, and the PP-setting DTIMs once per
// DDR configuration.

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ConsumerIdCustomModel.h"
#include "EncryptKey.h"
#include "ErdBase.h"
#include "ErdFactory.h"
#include "FileCopy.h"
#include "FileIdentity.h"
#include "NumberText.h"
#include "ProgramOutput.h"
#include "ImageBuilder.h"
#include "ImageDescription.h"
#include "Instructions.h"
#include "Key.h"
#include "OperationListPackages.h"
#include "ReservedPackageData.h"
#include "TimGenerationSupport.h"
#include "VendorDdrInit.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
// Marks the end of the chain: HandleDTIMFiles writes it as the next-image tag of the last image in
// each DTIM's list.
const char LAST_NEXT_ID[] = "0xFFFFFFFF";
constexpr uint32_t EMMC_BLOCK_BYTES = 512;

// True for 3, 7 and the odd types from 11 to 49, so 13 passes while 12 and 51 do not. These are
// the same types for which PartnerTimIncludedType in DtimImageMap.cpp finds a partner; change both
// together.
bool IsBSideDtimType(int iType)
{
    return iType == 3 || iType == 7 || (iType >= 11 && iType <= 49 && iType % 2 == 1);
}

bool IsDtimPackageForPrimary(const std::string& sIdText)
{
    return sIdText == "CITA_CUMIZED_INFO_TRANSFER_TOAP_ID" || sIdText == "ATRB" || sIdText == "XZOP";
}

void DeleteConsumerIds(CTimDescriptor& desc)
{
    timgen::DeleteAll(desc.ExtendedReservedData().ConsumerIDVec());
}

// The DDR initialisation package of a PP-setting configuration, reduced to its PP instructions;
// null when none remain. The caller owns it.
CDDRInitialization* ReducedPpPackage(const CErdBase& package, const std::string& sNotedPid)
{
    // Stays null for a package that is neither of the two classes, which the caller sees as
    // nothing to add.
    std::unique_ptr<CDDRInitialization> pReduced;
    if (const auto* pVendor = dynamic_cast<const CVendorDDRInitialization*>(&package))
    {
        pReduced.reset(new CDDRInitialization());
        pReduced->AssignFromVendorDdr(*pVendor, sNotedPid);
    }
    else if (const auto* pDdr = dynamic_cast<const CDDRInitialization*>(&package))
    {
        // The removal below edits the script in place, so it works on a copy and the package
        // passed in keeps all its instructions.
        pReduced.reset(new CDDRInitialization(*pDdr));
    }
    if (!pReduced)
        return nullptr;
    pReduced->GetScript().RemoveNonPpInstructions();
    if (pReduced->GetScript().Instructions().empty())
        return nullptr;
    return pReduced.release();
}
}  // namespace

// Builds the main TIM first and the DTIMs after it, because HandleDTIMFiles takes header,
// signature and DTIM key from m_TimDescriptor. A false result from either step becomes an
// exception, so the method itself returns nothing but true.
bool CZUV_QEX::GenerateTIMImgBin()
{
    PrintLog("\nGenerating image bin ....\n");
    if (!m_bFbfSupplied && m_bTimhIncluded && !GenerateTim())
    {
        PrintLog("GenerateTim return false\n");
        throw CZUVQEXexception("BuildBinFile for TIM failed");
    }
    // The false argument leaves disabled DTIM entries out. Platforms up to PLATFORM_VORNA get no
    // DTIM step at all.
    if (m_nPlatformId > PLATFORM_VORNA && !HandleDTIMFiles(false))
        throw CZUVQEXexception("HandleDTIMFiles failed\n");
    return true;
}

// Prepares the shared DTIM descriptor and its key once, then gathers the image list of each DTIM
// entry and has GenerateDTIM build it. With SDTIM on, a last pass redirects image paths of the
// main TIM to the work files in the temp folder.
bool CZUV_QEX::HandleDTIMFiles(bool bIncludeDisabled)
{
    if (!m_bDtimPresent && !PreProcessDTIMFiles())
    {
        // PreProcessDTIMFiles raises this flag before it creates the files, so after a failed
        // creation it is still set and must be taken back here.
        m_bDtimPresent = 0;
        return false;
    }

    CTimDescriptor& dtim = m_DtimDescriptor;
    dtim.SetTimHeader(*m_TimDescriptor.TimHeader());
    dtim.SetDigitalSignatureKey(m_TimDescriptor.DigitalSignature());

    // Without a DTIM key this block is skipped, and the signature data just taken from the main
    // TIM stays in use.
    if (const CKey* pDtimKey = m_TimDescriptor.DTIMKeyData())
    {
        // A second call must not stack a second ENCK key on the first.
        timgen::DeleteAll(dtim.KeysList());
        dtim.DigitalSignature().SetKey(pDtimKey->Clone());
        // A second clone, apart from the one handed to the signature. It supplies the size and
        // algorithm words and is freed at the end of this block.
        std::unique_ptr<CKey> pKey(pDtimKey->Clone());
        dtim.DsaRecord()->Words[DsaRecord::KeySizeWord] = pKey->KeySize();
        dtim.DsaRecord()->Words[DsaRecord::EncryptAlgorithmIdWord] = pKey->EncryptAlgorithmId();
        dtim.DsaRecord()->Words[DsaRecord::HashAlgorithmIdWord] = pKey->HashAlgorithmId();
        CBlfParser::FillKeyWordsFromDescriptor(dtim);
        std::unique_ptr<CEncryptKey> pEnck(new CEncryptKey());
        CImageBuilder builder(m_bSkipTimBuilder);
        if (!builder.EncryptEnckWithDs(dtim, m_TimDescriptor, pKey.get(), pEnck.get()))
        {
            PrintLog("The ENCK key of the DTIM cannot be made.\n");
            return false;
        }
        // Ownership passes to the key list only after the encryption succeeded; on the failure
        // path above the unique_ptr still frees the key. GenerateDTIM later counts this list for
        // the header.
        dtim.KeysList().push_back(pEnck.release());
    }

    timgen::DeleteAll(m_DtimImageList);
    // Collects the ids over all DTIMs built in this call; the path pass at the end uses it to tell
    // DTIM images from the rest.
    std::set<std::string> dtimImageIds;
    const bool bAbSystem = m_BlfHeaderInfo.AbSystem != 0 && m_BlfHeaderInfo.AbSystemMark != 0;
    for (const CImageDescription* pEntry : m_DtimList)
    {
        if (!pEntry->ImageEnable() && !bIncludeDisabled)
            continue;
        const int iType = pEntry->TimIncluded();
        // Both A/B settings must be set for this skip. The images of a skipped type also stay out
        // of dtimImageIds.
        if (bAbSystem && IsBSideDtimType(iType))
            continue;
        // The DTIM's own entry goes first and its images follow. They are copies because
        // GenerateDTIM deletes the whole list when it ends, which also means that each round
        // starts with an empty list.
        CImageDescription* pEntryCopy = new CImageDescription(*pEntry);
        m_DtimImageList.push_back(pEntryCopy);
        for (const CImageDescription* pImage : m_TimDescriptor.ImagesList())
        {
            if (pImage->TimIncluded() != iType)
                continue;
            CImageDescription* pCopy = new CImageDescription();
            *pCopy = *pImage;
            // The back of the list is still the previous image here, so the tag must be set before
            // the push. With images A and B the chain becomes DTIM to A, A to B, and B to the end
            // mark.
            m_DtimImageList.back()->SetNextImageIdTag(pCopy->ImageIdTag());
            m_DtimImageList.push_back(pCopy);
            dtimImageIds.insert(pCopy->ImageId());
        }
        // If no image has this type, the DTIM entry is itself the last one and takes the end mark.
        m_DtimImageList.back()->SetNextImageIdTag(LAST_NEXT_ID);
        // This layout wants block numbers on eMMC: byte address 0x00400000 becomes 0x00002000. The
        // division runs on 64 bits before the cast, so 0x100000000 still fits as 0x00800000. Only
        // the copies change; m_DtimList and the main TIM keep their byte addresses.
        if (m_nFlashType == static_cast<uint32_t>(FLASH_TYPE_EMMC) && m_BlfHeaderInfo.BlfVersion == BLF_VERSION_V2_0_0)
        {
            for (CImageDescription* pCopy : m_DtimImageList)
            {
                std::string sAddress = pCopy->FlashEntryAddress();
                pCopy->SetFlashEntryAddress(
                    CTimLib::FormatHex32(static_cast<uint32_t>(TextToNumber64(sAddress) / EMMC_BLOCK_BYTES)));
            }
        }
        // Taken before the call because GenerateDTIM frees pEntryCopy, and the failure message
        // still needs the path.
        const std::string sDtimPath = pEntryCopy->ImageFilePath();
        if (!GenerateDTIM(iType))
        {
            PrintLog("GenerateDTIM for %s failed\n", sDtimPath.c_str());
            return false;
        }
    }

    // GenerateDTIM reloads both flags from the BLF settings, so after at least one build they hold
    // the values from there.
    if (!m_bSDTIM || m_bSkipTimBuilder)
        return true;
    // Picks images that went into a DTIM, plus those whose id does not contain "TIM". A TIM-like
    // id outside every DTIM keeps its path.
    auto onRoad = [&dtimImageIds](const CImageDescription& image) {
        return dtimImageIds.count(image.ImageId()) != 0 || image.ImageId().find("TIM") == std::string::npos;
    };
    // A separate loop, so that every id has been checked before the next loop puts it into a file
    // name, copies a file or changes a path.
    for (const CImageDescription* pImage : m_TimDescriptor.ImagesList())
        if (onRoad(*pImage))
            timgen::RequireWorkFileId(pImage->ImageId());
    for (CImageDescription* pImage : m_TimDescriptor.ImagesList())
    {
        if (!onRoad(*pImage))
            continue;
        const std::string sId = pImage->ImageId();
        const bool bInDtim = dtimImageIds.count(sId) != 0;
        const std::string sWork = Folders().strAbsBlfTemp + "/Image." + sId;
        const std::string sPath = pImage->ImageFilePath();
        if (!bInDtim)
        {
            const std::string sRaw = Folders().strAbsBlfTemp + "/RawImg." + sId;
            // The processing below is given the work copy instead of the source file. If the path
            // already names the work file, as after an earlier pass, there is nothing to copy.
            if (sPath != sWork && !CopyFile(sPath, sWork))
            {
                PrintLog("The work copy %s of %s cannot be made.\n", sWork.c_str(), sId.c_str());
                throw CZUVQEXexception::Format("The work copy %s of %s cannot be made.", sWork.c_str(), sId.c_str());
            }
            if (ProcessStimImage(sWork, sRaw, nullptr, 0))
            {
                PrintLog("Changing image path for %s from %s to %s without SDTIM\n", sId.c_str(), sPath.c_str(),
                         sWork.c_str());
                // The path moves only when ProcessStimImage returns true; otherwise the image goes
                // on using its old file.
                pImage->SetImageFilePath(sWork);
            }
        }
        else if (sPath != sWork && FileExists(sWork) && !CompareFiles(sPath, sWork))
        {
            PrintLog("Changing image path for %s from %s to %s\n", sId.c_str(), sPath.c_str(), sWork.c_str());
            // For an image inside a DTIM no work file is made here. The path changes only if one
            // already exists and the comparison with the current file fails.
            pImage->SetImageFilePath(sWork);
        }
    }
    return true;
}

// Builds one DTIM from m_DtimImageList, which HandleDTIMFiles must have filled with the DTIM entry
// first. Types 6 and 7 give one build per DDR configuration, all others a single build. Build
// failures leave as exceptions, not as a false result.
bool CZUV_QEX::GenerateDTIM(int iTimIncludedType)
{
    PrintLog("\nGenerating DTIM image bin ....\n");
    const BlfHeaderInfo& settings = m_BlfParser.m_BlfHeaderInfo;
    m_bTrusted = settings.Trusted ? 1 : 0;
    m_bSkipTimBuilder = settings.SkipTimBuilder ? 1 : 0;
    m_bSDTIM = settings.Sdtim ? 1 : 0;
    if (m_bSkipTimBuilder)
        PrintLog("\nSkip Generating DTIM image bin ....\n");

    CTimDescriptor& dtim = m_DtimDescriptor;
    // The image list of this DTIM is used up on every way out.
    struct ImagesRelease
    {
        CZUV_QEX& engine;
        ~ImagesRelease()
        {
            timgen::DeleteAll(engine.m_DtimImageList);
            engine.m_DtimDescriptor.DiscardImages();
        }
    } release{*this};

    dtim.SetTrusted(m_bTrusted != 0);
    dtim.DiscardImages();
    dtim.CopyImages(m_DtimImageList);
    TimHeader& header = *dtim.TimHeader();
    // The header was copied from the main TIM together with its counts, so they are replaced by
    // those of this DTIM. The reserved size starts at zero and is set once the packages are in
    // place.
    header.NumImages = static_cast<uint32_t>(dtim.ImagesList().size());
    header.SizeOfReserved = 0;
    header.NumKeys = static_cast<uint32_t>(dtim.KeysList().size());
    // One descriptor serves all DTIMs in turn; without this, packages of the previous DTIM would
    // end up in the next one.
    timgen::DeleteAll(dtim.ReservedDataList());
    timgen::DeleteAll(dtim.ExtendedReservedData().ErdVec());

    // Never returns, since it throws; the bool type merely allows "return failed()" in the
    // branches below.
    auto failed = []() -> bool {
        PrintLog("GenerateVendorDDRTimFile for DTIM return false\n");
        throw CZUVQEXexception("GenerateVendorDDRTimFile for DTIM failed");
    };

    if (iTimIncludedType == 6 || iTimIncludedType == 7)
    {
        // Pairs a variant name with its own clone of a package. An empty name stands for a DDR
        // package taken directly from the main TIM, the others for matched vendor variants.
        std::vector<std::pair<std::string, std::unique_ptr<CErdBase>>> configurations;
        std::string sNotedPid;
        for (const CErdBase* pErd : m_TimDescriptor.ExtendedReservedData().ErdVec())
        {
            const auto* pDdr = dynamic_cast<const CDDRInitialization*>(pErd);
            if (pDdr == nullptr)
                continue;
            // With several such packages the last PID wins. ReducedPpPackage passes it on when it
            // converts a vendor package.
            sNotedPid = pDdr->GetDdrPid();
            configurations.emplace_back(std::string(), std::unique_ptr<CErdBase>(CloneErd(pDdr)));
        }
        std::vector<timgen::DdrFlashPair> pairs;
        timgen::ReadDdrFlashMcpMap(m_TimDescriptor, pairs);
        for (const timgen::VendorDdrVariant& variant : timgen::MatchVendorDdrVariants(m_TimDescriptor, pairs))
            configurations.emplace_back(variant.sName, std::unique_ptr<CErdBase>(CloneErd(variant.pPackage)));
        // All names are checked before the first build, so a bad one stops the run before any
        // configuration is written.
        for (const auto& configuration : configurations)
            if (!configuration.first.empty() && !timgen::CheckVariantName(configuration.first))
                return failed();

        DeleteConsumerIds(dtim);
        for (const auto& configuration : configurations)
        {
            // Up to PLATFORM_TOLA the builds differ in the variant name only: no package is added
            // and the reserved size stays zero.
            if (m_nPlatformId <= PLATFORM_TOLA)
            {
                if (!GenerateVendorTimFile(dtim, configuration.first))
                    return failed();
                continue;
            }
            // The reduced package and its consumers belong to this configuration's build only.
            struct ConfigurationRelease
            {
                CTimDescriptor& desc;
                ~ConfigurationRelease()
                {
                    DeleteConsumerIds(desc);
                    timgen::DeleteAll(desc.ExtendedReservedData().ErdVec());
                }
            } configurationRelease{dtim};
            // A null result does not skip the configuration; it is built without a DDR package and
            // without consumers.
            if (CDDRInitialization* pReduced = ReducedPpPackage(*configuration.second, sNotedPid))
            {
                dtim.ExtendedReservedData().ErdVec().push_back(pReduced);
                for (const CConsumerID* pConsumer : m_TimDescriptor.ExtendedReservedData().ConsumerIDVec())
                {
                    for (const std::string& sPid : pConsumer->PidList())
                    {
                        if (sPid != pReduced->GetDdrPid())
                            continue;
                        dtim.ExtendedReservedData().ConsumerIDVec().push_back(new CConsumerID(*pConsumer));
                        // One matching PID is enough; going on would add the same consumer again
                        // if its list repeats the PID.
                        break;
                    }
                }
            }
            // Measured after the package and its consumers are in. A size of 100 gives 116 in the
            // header, while an empty area stays 0. The build must follow within this round,
            // because configurationRelease empties both lists at its end.
            const uint32_t uiSize = dtim.ExtendedReservedData().Size();
            header.SizeOfReserved = uiSize != 0 ? uiSize + 16 : 0;
            if (!GenerateVendorTimFile(dtim, configuration.first))
                return failed();
        }
        return true;
    }

    if (iTimIncludedType == 2 || iTimIncludedType == 3)
    {
        for (const CReservedPackageData* pPackage : m_TimDescriptor.ReservedDataList())
            if (IsDtimPackageForPrimary(pPackage->PackageIdText()))
                dtim.ReservedDataList().push_back(new CReservedPackageData(*pPackage));
    }
    if (const CErdBase* pAbsp = timgen::FindErd(m_TimDescriptor, ERD_AB_SYSTEM))
        dtim.ExtendedReservedData().ErdVec().push_back(CloneErd(pAbsp));
    const uint32_t uiErd = dtim.ExtendedReservedData().Size();
    const uint32_t uiRes = dtim.SizeOfReservedData();
    // The 16 is added only when extended data stands alone: 0 and 40 give 56, 48 and 40 give 88,
    // and 0 and 0 give 0.
    header.SizeOfReserved = (uiRes == 0 && uiErd != 0) ? uiErd + 16 : uiRes + uiErd;
    if (!GenerateVendorTimFile(dtim, std::string()))
        return failed();
    return true;
}
