// Vendor-DDR TIM files: one copy of each TIM header per DDR / flash combination of the BLF, with that
// vendor's DDR initialisation, the combination's index and, on NAND, the NAND part's boot signature.

#include <memory>
#include <vector>

#include "ErdBase.h"
#include "ImageBuilder.h"
#include "ImageDescription.h"
#include "OperationListPackages.h"
#include "ProgramOutput.h"
#include "SingleRecordPackages.h"
#include "TimGenerationSupport.h"
#include "VendorDdrInit.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
// The packages and header word one variant adds to the descriptor, taken back when it goes.
class VariantChanges
{
public:
    // The header word is saved here, so the object must exist before the variant's signature is
    // written to the header.
    explicit VariantChanges(CTimDescriptor& desc)
        : m_Desc(desc), m_uiBootFlashSignature(desc.TimHeader()->BootFlashSignature)
    {
    }
    // Undoes the variant in reverse order of adding. Each package is detached before it is
    // deleted, so the descriptor never holds a pointer to a freed package.
    ~VariantChanges()
    {
        for (auto it = m_Added.rbegin(); it != m_Added.rend(); ++it)
        {
            timgen::DetachErd(m_Desc, *it);
            delete *it;
        }
        m_Desc.TimHeader()->BootFlashSignature = m_uiBootFlashSignature;
    }
    VariantChanges(const VariantChanges&) = delete;
    VariantChanges& operator=(const VariantChanges&) = delete;

    // Takes over ownership: the destructor deletes pErd, so the caller must not.
    void Append(CErdBase* pErd)
    {
        timgen::AppendErd(m_Desc, pErd);
        m_Added.push_back(pErd);
    }

private:
    // Held by reference, so the descriptor must outlive this object.
    CTimDescriptor& m_Desc;
    uint32_t m_uiBootFlashSignature;
    std::vector<CErdBase*> m_Added;
};

// Gives an image its path back when it goes.
class PathRestorer
{
public:
    // Keeps its own copy of the path, so later calls to SetImageFilePath do not affect what is
    // given back.
    explicit PathRestorer(CImageDescription& image) : m_Image(image), m_sPath(image.ImageFilePath()) {}
    ~PathRestorer() { m_Image.SetImageFilePath(m_sPath); }
    PathRestorer(const PathRestorer&) = delete;
    PathRestorer& operator=(const PathRestorer&) = delete;

private:
    CImageDescription& m_Image;
    std::string m_sPath;
};
}  // namespace

// The map and the vendor packages are read from m_TimDescriptor, while the changes go into desc. A
// false return means that desc is still untouched; once the variants are being built, a failure is
// thrown instead.
bool CZUV_QEX::PrepareforVendorTimFiles(CTimDescriptor& desc)
{
    std::vector<timgen::DdrFlashPair> pairs;
    if (!timgen::ReadDdrFlashMcpMap(m_TimDescriptor, pairs))
    {
        PrintLog("No DDR_Flash_Mcp_Map package for the vendor DDR TIM files.\n");
        return false;
    }
    const std::vector<timgen::VendorDdrVariant> variants = timgen::MatchVendorDdrVariants(m_TimDescriptor, pairs);

    // Every check comes before the first change, so a refused variant leaves the descriptor as it was.
    std::vector<uint32_t> nandSignatures;
    // On NAND this pass adds one signature per variant in the order of variants, so that the build
    // loop can use the same index k for both lists. On other flash types the list stays empty and
    // is not read.
    for (const timgen::VendorDdrVariant& variant : variants)
    {
        if (!timgen::CheckVariantName(variant.sName))
            return false;
        if (m_nFlashType != static_cast<uint32_t>(FLASH_TYPE_NAND))
            continue;
        std::string sSignature;
        if (!GetNandSignatureFromVendorDdrPid(timgen::VariantFlashText(variant.sName), sSignature))
        {
            PrintLog("GetNandSignatureFromVendorDdrPid failed.\n");
            return false;
        }
        nandSignatures.push_back(CTimLib::TextToNumber(sSignature));
    }

    // The descriptor's own DDR package makes way for the vendor ones. Its PID is copied out before
    // the delete because every variant's package is filled with it; without such a package the PID
    // stays empty. The package is not put back after the loop.
    std::string sOwnPid;
    if (CErdBase* pOwn = timgen::FindErd(desc, ERD_DDR_INITIALIZATION))
    {
        if (const auto* pDdr = dynamic_cast<const CDDRInitialization*>(pOwn))
            sOwnPid = pDdr->GetDdrPid();
        timgen::DetachErd(desc, pOwn);
        delete pOwn;
    }

    for (size_t k = 0; k < variants.size(); ++k)
    {
        // Declared inside the loop so that its destructor runs at the end of each turn, and also
        // when the build throws. Each variant thus starts from the same descriptor instead of
        // piling up on the packages of the one before.
        VariantChanges changes(desc);
        std::unique_ptr<CDDRInitialization> pDdr(new CDDRInitialization());
        pDdr->AssignFromVendorDdr(*variants[k].pPackage, sOwnPid);
        // The unique_ptr owns the package while it is being filled; release then hands it to
        // changes, which deletes it.
        changes.Append(pDdr.release());
        if (m_nFlashType == static_cast<uint32_t>(FLASH_TYPE_NAND))
            desc.TimHeader()->BootFlashSignature = nandSignatures[k];
        std::unique_ptr<CDdrFlashIndexPackage> pIndex(new CDdrFlashIndexPackage());
        // The index is the variant's position in variants, starting at 0, so the order of that
        // list decides what each file carries.
        pIndex->GetValues()[0] = CTimLib::FormatHex32(static_cast<uint32_t>(k));
        changes.Append(pIndex.release());
        if (!GenerateVendorTimFile(desc, variants[k].sName))
        {
            PrintLog("GenerateVendorTimFile for TIM return false\n");
            throw CZUVQEXexception("GenerateVendorTimFile for TIM failed");
        }
    }
    return true;
}

// With an empty strVariant the TIMs are built under their own paths and nothing is recorded. A
// name that is refused returns false before any file is built, while a failed build throws.
bool CZUV_QEX::GenerateVendorTimFile(CTimDescriptor& desc, const std::string& strVariant)
{
    std::string sLabel;
    std::string sFlash;
    if (!strVariant.empty())
    {
        if (!timgen::CheckVariantName(strVariant))
            return false;
        // The file name prefix is made of two parts: a label from the first six characters of the
        // variant name, and the flash text.
        sLabel = strVariant.substr(0, 6);
        if (!GetDdrVariantName(sLabel))
            return false;
        sFlash = timgen::VariantFlashText(strVariant);
    }

    for (CImageDescription* pEntry : desc.ImagesList())
    {
        // Matches any id that contains TIM, not just TIMH, so each such image of the descriptor
        // gets its own file.
        if (pEntry->ImageId().find("TIM") == std::string::npos)
            continue;
        {
            // The scope of this object sets when the path comes back: after the build and the
            // copies for the groups, but before BuildStimImages, and also when the build throws.
            PathRestorer restorer(*pEntry);
            if (!strVariant.empty())
            {
                const std::string sOld = pEntry->ImageFilePath();
                // The prefix goes in front of the file name and the folder is kept: with label L
                // and flash text F, out/tim.bin becomes out/LF_tim.bin. A path without a slash has
                // an empty folder part.
                const size_t nSlash = sOld.rfind('/');
                const std::string sFolder = nSlash == std::string::npos ? std::string() : sOld.substr(0, nSlash + 1);
                const std::string sName = nSlash == std::string::npos ? sOld : sOld.substr(nSlash + 1);
                const std::string sNew = sFolder + sLabel + sFlash + "_" + sName;
                // Set before the build, because the builder gets desc, whose image list holds this
                // same entry.
                pEntry->SetImageFilePath(sNew);
                m_VendorTimFiles.emplace(VendorTimKey(strVariant, pEntry->TimIncluded()), sNew);
            }

            // A new builder for each image, so the STIM mode set for one TIM does not carry over
            // to the next.
            CImageBuilder builder(m_bSkipTimBuilder);
            if (pEntry->ImageId() != "TIMH")
                builder.SetStimMode(m_bSDTIM);
            if (!builder.BuildBinFile(desc, m_BlfHeaderInfo.BlfVersion, static_cast<ePlatForm>(m_nPlatformId),
                                      Folders().strRoot.c_str(), m_bFbfSupplied != 0, m_bTrusted != 0, false))
            {
                PrintLog("BuildBinFile for TIM return false\n");
                throw CZUVQEXexception("BuildBinFile for TIM failed");
            }

            if (!strVariant.empty())
            {
                bool bRecorded = false;
                for (VendorTimGroup* pGroup : m_VendorTimGroups)
                {
                    if (pGroup->strName != strVariant)
                        continue;
                    // The group gets a copy made while the variant's path is still set; the entry
                    // itself goes back to its old path at the end of this block.
                    pGroup->pImages->push_back(new CImageDescription(*pEntry));
                    bRecorded = true;
                }
                if (!bRecorded)
                {
                    // The first TIM of a variant creates its group, and later TIMs of the same
                    // variant find it by name in the loop above.
                    std::unique_ptr<VendorTimGroup> pGroup(new VendorTimGroup());
                    pGroup->strName = strVariant;
                    pGroup->pImages->push_back(new CImageDescription(*pEntry));
                    m_VendorTimGroups.push_back(pGroup.release());
                }
            }
        }
        if (m_bSDTIM && !m_bSkipTimBuilder)
            BuildStimImages(desc);
    }
    return true;
}
