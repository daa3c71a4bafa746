// The main TIM headers of a run: the A/B image system, the write test on the TIM folders, and the
// TIMH, TIMH-recovery and partition-3 builds with their vendor-DDR copies.

#include <cerrno>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "ErdBase.h"
#include "ErdFactory.h"
#include "NumberText.h"
#include "ProgramOutput.h"
#include "WriteAccess.h"
#include "ImageBuilder.h"
#include "ImageDescription.h"
#include "TimGenerationSupport.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
constexpr uint32_t MIN_B_SHIFT = 12;
constexpr uint32_t MAX_B_SHIFT = 22;
// As the second image's type, this value lets a pair through although the two types are not
// neighbours.
constexpr int TIM_INCLUDED_ANY_PARTNER = 255;

[[noreturn]] void ThrowLine(const CZUVQEXexception& error)
{
    PrintLog("%s\n", error.GetMessage().c_str());
    throw error;
}

// Covers both banks together; GenerateTim uses it to find images that were left without a partner.
bool IsAbType(int iType)
{
    return iType == 2 || iType == 3 || (iType >= 10 && iType <= 49);
}

// Bank-A types: 2 and the even types 10 to 48; bank-B types: 3 and the odd types 11 to 49.
bool IsBankAType(int iType)
{
    return iType == 2 || (iType >= 10 && iType <= 48 && iType % 2 == 0);
}

bool IsBankBType(int iType)
{
    return iType == 3 || (iType >= 11 && iType <= 49 && iType % 2 == 1);
}

// Merges B into A (A keeps the even type, A's address, B's as partner); throws when they do not pair.
void MergeAbPair(CImageDescription& a, const CImageDescription& b)
{
    // A filled partner address marks an image that has already been merged, so a third image with
    // the same id is refused here.
    const std::string sId = a.ImageId();
    if (!a.PartnerFlashEntryAddress().empty())
        ThrowLine(CZUVQEXexception::Format("Too many images for %s", sId.c_str()));
    if (a.ImageEnable() != b.ImageEnable())
        ThrowLine(CZUVQEXexception::Format("Conflicting state for %s", sId.c_str()));
    const int iTypeA = a.TimIncluded();
    // Starting with A's own type makes the error name that type when A belongs to neither bank. In
    // the two branches below it is replaced by B's type.
    int iMismatch = iTypeA;
    bool bPaired = false;
    if (IsBankAType(iTypeA))
    {
        // A is the even half and keeps its address. Type 12 followed by 13 is a pair; 12 followed
        // by 14 throws and names 14.
        a.SetPartnerFlashEntryAddress(b.FlashEntryAddress());
        bPaired = b.TimIncluded() == iTypeA + 1;
        iMismatch = b.TimIncluded();
    }
    else if (IsBankBType(iTypeA))
    {
        // The odd half came first, so the roles are exchanged: 13 followed by 12 leaves A with
        // type 12, B's address as its own and its former address as partner. The partner must be
        // set before the flash address is overwritten. The test below uses the saved iTypeA
        // because A's type has already been lowered.
        a.SetTimIncluded(iTypeA - 1);
        a.SetPartnerFlashEntryAddress(a.FlashEntryAddress());
        a.SetFlashEntryAddress(b.FlashEntryAddress());
        bPaired = b.TimIncluded() == iTypeA - 1;
        iMismatch = b.TimIncluded();
    }
    if (!bPaired && iMismatch != TIM_INCLUDED_ANY_PARTNER)
        ThrowLine(CZUVQEXexception::Format("Unexpected Tim-included Type %d for %s %d", iMismatch, sId.c_str(),
                                           a.TimIncluded()));
    std::string sPartner = a.PartnerFlashEntryAddress();
    // The check runs after either branch, so it covers the bank-B address whichever half was
    // listed first. An address of 0 is refused.
    if (TextToNumber64(sPartner) == 0)
        ThrowLine(CZUVQEXexception::Format("Bad address B %s for %s", a.PartnerFlashEntryAddress().c_str(),
                                           sId.c_str()));
}

// Takes the first GPP package out of a descriptor for one build and puts a copy back at the end of
// the package list when it goes.
class GppHold
{
public:
    // The clone is taken before the original is detached and deleted. DetachErd also lowers
    // SizeOfReserved, so the header fits the shorter package list during the build. Without a GPP
    // package m_pCopy stays null and nothing is put back.
    explicit GppHold(CTimDescriptor& desc) : m_Desc(desc)
    {
        if (CErdBase* pGpp = timgen::FindErd(desc, ERD_GPP_INITIALIZATION))
        {
            m_pCopy.reset(CloneErd(pGpp));
            timgen::DetachErd(desc, pGpp);
            delete pGpp;
        }
    }
    // Being a destructor, this also runs when the build throws. AppendErd takes over the copy and
    // counts its bytes again.
    ~GppHold()
    {
        if (m_pCopy)
            timgen::AppendErd(m_Desc, m_pCopy.release());
    }
    GppHold(const GppHold&) = delete;
    GppHold& operator=(const GppHold&) = delete;

private:
    // Held by reference, so the descriptor must outlive this object.
    CTimDescriptor& m_Desc;
    std::unique_ptr<CErdBase> m_pCopy;
};
}  // namespace

// Settles the A/B system in the main descriptor first, then calls PrepareTimIncludedList, makes
// sure the TIM files can be written, and builds the requested TIMs. With a supplied FBF it returns
// true at once and changes nothing. Other failures are thrown, not returned as false.
bool CZUV_QEX::GenerateTim()
{
    PrintLog("\nGenerateTim.....\n");
    if (m_bFbfSupplied)
        return true;

    // AbSystemMark holds the shift itself. The A/B system counts as on when both the flag and the
    // shift are nonzero; otherwise both descriptors get shift 0 and a leftover A/B package is
    // removed.
    const uint32_t uiShift = m_BlfHeaderInfo.AbSystemMark;
    if (m_BlfHeaderInfo.AbSystem == 0 || uiShift == 0)
    {
        m_TimDescriptor.SetBlockAddrBShift(0);
        m_DtimDescriptor.SetBlockAddrBShift(0);
        if (CErdBase* pAbsp = timgen::FindErd(m_TimDescriptor, ERD_AB_SYSTEM))
        {
            // Detaching hands ownership back, so the package has to be deleted afterwards.
            timgen::DetachErd(m_TimDescriptor, pAbsp);
            delete pAbsp;
        }
    }
    else
    {
        // Both limits are allowed values: 12 and 22 pass, 11 and 23 throw.
        if (uiShift < MIN_B_SHIFT || uiShift > MAX_B_SHIFT)
            ThrowLine(CZUVQEXexception::Format("Bad value of %s: %d", "Block_Addr_B_Shift", static_cast<int>(uiShift)));
        m_TimDescriptor.SetBlockAddrBShift(uiShift);
        m_DtimDescriptor.SetBlockAddrBShift(uiShift);

        // Remembers the first image seen for each id; a later one with the same id is merged into
        // it. The map does not own the images.
        std::map<std::string, CImageDescription*> firstById;
        t_ImagesList& images = m_TimDescriptor.ImagesList();
        // The iterator is advanced by hand in each branch, because a merged image is erased during
        // the walk.
        for (auto it = images.begin(); it != images.end();)
        {
            CImageDescription* pImage = *it;
            // Types 1 and 5 are the ones TimImageIdForType names TIMH. They take no part in the
            // pairing, so a repeated id among them is no error.
            if (pImage->TimIncluded() == 1 || pImage->TimIncluded() == 5)
            {
                ++it;
                continue;
            }
            auto found = firstById.find(pImage->ImageId());
            if (found == firstById.end())
            {
                firstById.emplace(pImage->ImageId(), pImage);
                ++it;
                continue;
            }
            MergeAbPair(*found->second, *pImage);
            // The second image leaves the list before it is deleted. The map still points to the
            // first, which stays in the list.
            it = images.erase(it);
            delete pImage;
        }
        if (!m_bVendorTimDisabled)
        {
            // An A/B type needs both halves. Images of other types may stand alone, and the test
            // is left out when vendor TIMs are disabled.
            for (const auto& entry : firstById)
                if (entry.second->PartnerFlashEntryAddress().empty() && IsAbType(entry.second->TimIncluded()))
                    ThrowLine(CZUVQEXexception::Format("Too few images for %s", entry.first.c_str()));
        }

        // An existing A/B package is reused and its two values overwritten, so a descriptor that
        // already has one does not get a second.
        CErdBase* pAbsp = timgen::FindErd(m_TimDescriptor, ERD_AB_SYSTEM);
        if (pAbsp == nullptr)
        {
            pAbsp = CreateErdByType(ERD_AB_SYSTEM);
            if (pAbsp == nullptr)
                ThrowLine(CZUVQEXexception::Format("Add %s failed", "ABSP"));
            timgen::AppendErd(m_TimDescriptor, pAbsp);
        }
        pAbsp->GetValues()[0] = "1";
        pAbsp->GetValues()[1] = CTimLib::FormatHex32(uiShift);
    }

    m_bSkipTimBuilder = m_BlfParser.m_BlfHeaderInfo.SkipTimBuilder ? 1 : 0;
    if (!PrepareTimIncludedList(m_bTimhIncluded != 0, m_bRecoveryTimhIncluded != 0, m_bTimhInPartition3 != 0))
    {
        PrintLog("Prepare Tim included list failed!\n");
        throw CZUVQEXexception("Prepare Tim included list failed!\n");
    }

    // All three descriptors are gone through, whether or not their build was requested.
    for (CTimDescriptor* pDesc : {&m_MainTimDescriptor, &m_RecoveryTimDescriptor, &m_Partition3TimDescriptor})
    {
        for (CImageDescription* pImage : pDesc->ImagesList())
        {
            if (pImage->ImageId().find("TIMH") == std::string::npos)
                continue;
            const std::string sPath = pImage->ImageFilePath();
            const size_t nSlash = sPath.rfind('/');
            const std::string sFolder = nSlash == std::string::npos ? std::string(".") : sPath.substr(0, nSlash);
            if (!CheckFolderWritable(sFolder, true))
            {
                // errno is saved first, because the printing that follows may change it.
                const int nError = errno;
                PrintLog("Dircetory have not written permission: %s.\n", sFolder.c_str());
                PrintFileCause(sFolder, nError);
                // Without a slash nSlash is npos, and adding 1 wraps it to 0, so the whole name is
                // kept. A path /out/tim.bin becomes temp/tim.bin below the root folder.
                const std::string sNew = Folders().strRoot + "/temp/" + sPath.substr(nSlash + 1);
                pImage->SetImageFilePath(sNew);
                PrintLog("TIM %s goes to %s instead.\n", sPath.c_str(), sNew.c_str());
                // The FBF roads pack the TIM from the main list: it must name the file that is written.
                for (CImageDescription* pMain : m_TimDescriptor.ImagesList())
                    if (pMain->ImageId() == pImage->ImageId() && pMain->ImageFilePath() == sPath)
                        pMain->SetImageFilePath(sNew);
            }
            else if (access(sPath.c_str(), R_OK | W_OK) != 0)
            {
                PrintLog("delete read-only file: %s\n", sPath.c_str());
                std::error_code ec;
                // access also fails for a file that does not exist yet, so the type is tested
                // before removal. symlink_status does not follow links: a link or a folder stays
                // in place, and a plain file is removed. The error_code forms keep a file system
                // failure from throwing.
                if (std::filesystem::is_regular_file(std::filesystem::symlink_status(sPath, ec)))
                    std::filesystem::remove(sPath, ec);
            }
        }
    }

    // One row for each TIM that can be built: pszLine is printed on failure and pszThrow is the
    // text of the exception.
    struct Build
    {
        bool bRequested;
        CTimDescriptor* pDesc;
        const char* pszLine;
        const char* pszThrow;
    };
    const Build builds[] = {
        {m_bTimhIncluded != 0, &m_MainTimDescriptor, "BuildBinFile for TIM return false", "BuildBinFile for TIM failed"},
        {m_bRecoveryTimhIncluded != 0, &m_RecoveryTimDescriptor, "BuildBinFile for recovery TIM return false",
         "BuildBinFile for recovery TIM return false"},
        {m_bTimhInPartition3 != 0, &m_Partition3TimDescriptor, "BuildBinFile for recovery TIM return false",
         "BuildBinFile for recovery TIM return false"}};
    // The builds run in table order, and the first failure throws, so the rows after it are not
    // built.
    for (const Build& build : builds)
    {
        if (!build.bRequested)
            continue;
        {
            // The inner block ends the hold before the vendor-DDR step, so
            // PrepareforVendorTimFiles gets the descriptor with its GPP package back in place. On
            // other platforms the pointer stays null and the package is left alone.
            std::unique_ptr<GppHold> pGpp;
            if (m_nPlatformId == PLATFORM_MIRO_A0)
                pGpp.reset(new GppHold(*build.pDesc));
            CImageBuilder builder(m_bSkipTimBuilder);
            if (!builder.BuildBinFile(*build.pDesc, m_BlfHeaderInfo.BlfVersion, static_cast<ePlatForm>(m_nPlatformId),
                                      Folders().strRoot.c_str(), m_bFbfSupplied != 0, m_bTrusted != 0, false))
            {
                PrintLog("%s\n", build.pszLine);
                throw CZUVQEXexception(build.pszThrow);
            }
        }
        if (m_bVendorDdrPresent && !PrepareforVendorTimFiles(*build.pDesc))
        {
            PrintLog("BuildBinFile for TIM return false\n");
            throw CZUVQEXexception("PrepareforVendorTimFiles for TIM failed");
        }
    }

    PrintLog(m_bSkipTimBuilder ? "\nSkip GenerateTim.....\n" : "\nGenerateTim  Successfully.....\n");
    return true;
}
