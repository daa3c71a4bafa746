/*
 * Compresses the images whose file type asks for LZMA or MXZ and points each at its compressed
 * file, so that later steps find the new path and size in the image description. The type string
 * selects the coder; MXZ options are first collected from the descriptor's reserved packages,
 * while LZMA input may pass through ProcessStimImage before and after coding when m_bSDTIM is set.
 * Images are handled in list order and changed one at a time, so a failure leaves the earlier ones
 * already redirected.
 */
#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include "FileCopy.h"
#include "ProgramOutput.h"
#include "ImageDescription.h"
#include "LzmaFile.h"
#include "Mxz.h"
#include "ReservedPackageData.h"
#include "SdFota.h"
#include "TimLib.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
enum class ECompression
{
    None,
    Lzma,
    Mxz
};

ECompression CompressionOfType(const std::string& sType)
{
    static const char* const kLzmaTypes[] = {"YAFFS_LZMA", "UBIFS_LZMA", "JFFS2_LZMA", "IMG_LZMA", "RAW_LZMA"};
    for (const char* pszType : kLzmaTypes)
        if (sType == pszType)
            return ECompression::Lzma;
    return sType == "IMG_MXZ" ? ECompression::Mxz : ECompression::None;
}

// Size of a regular file of at most 0xFFFFFFFF bytes; false otherwise.
bool ResultSize(const std::string& sPath, uint32_t& nSize)
{
    struct stat st;
    if (stat(sPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > std::numeric_limits<uint32_t>::max())
        return false;
    nSize = static_cast<uint32_t>(st.st_size);
    return true;
}
} // namespace

// Reads the words of the XZOP packages as one run: skip up to the image's id, then take a count,
// then that many values. The state lives outside both loops, so a record may continue in the next
// XZOP package. The words id, 2, 65536, 6 give {65536, 6}.
std::vector<int> CZUV_QEX::ReadXzopOptions(CTimDescriptor& descriptor, const CImageDescription& image)
{
    std::string sId = image.ImageIdTag();
    const uint32_t nId = CTimLib::StringToNumber(sId);
    std::vector<int> options;
    bool bMatched = false, bHaveCount = false;
    size_t nFilled = 0;
    for (CReservedPackageData* pPackage : descriptor.ReservedDataList())
    {
        if (pPackage == nullptr || pPackage->PackageIdText() != "XZOP")
            continue;
        for (std::string sValue : pPackage->DataWords())
        {
            const uint32_t nValue = CTimLib::StringToNumber(sValue);
            if (!bMatched)
            {
                bMatched = nValue == nId;
                continue;
            }
            if (!bHaveCount)
            {
                const int nCount = static_cast<int>(nValue);
                if (nCount < 1)
                    throw CZUVQEXexception::Format("XZOP option count of image %s is %d.\n",
                                                   image.ImageFilePath().c_str(), nCount);
                // Slots start at -1, which the MXZ coder reads as "not given"; packages that end
                // early leave them so. Values beyond kCount are ignored, because the loop returns
                // once the vector is full.
                options.assign(std::min<size_t>(static_cast<size_t>(nCount), MxzOptions::kCount), -1);
                bHaveCount = true;
                continue;
            }
            options[nFilled++] = static_cast<int>(nValue);
            if (nFilled == options.size())
                return options;
        }
    }
    if (!bHaveCount)
        throw CZUVQEXexception::Format("No XZOP options for image %s.\n", image.ImageFilePath().c_str());
    return options;
}

int CZUV_QEX::CompressSpecLzmaImage(std::list<CImageDescription*>& images)
{
    size_t k = 0;
    for (CImageDescription* pImage : images)
    {
        // Null and skipped images count too, so the prefix is the place in the list and two files
        // of one name get different targets: /a/x.img first and /b/x.img third become 0_x.img.lzma
        // and 2_x.img.lzma.
        const size_t nPosition = k++;
        if (pImage == nullptr)
            continue;
        const ECompression eKind = CompressionOfType(pImage->ImageFileType());
        if (eKind == ECompression::None)
            continue;
        const std::string sPath = pImage->ImageFilePath();
        const size_t nSlash = sPath.rfind('/');
        const std::string sName = nSlash == std::string::npos ? sPath : sPath.substr(nSlash + 1);
        const char* const pszExtension = eKind == ECompression::Lzma ? ".lzma" : ".mxz";
        // Targets built below carry the extension, so a second run over the list leaves them
        // alone.
        if (sName.find(pszExtension) != std::string::npos)
            continue;
        const std::string sTarget =
            Folders().strAbsBlfTemp + "/" + std::to_string(nPosition) + "_" + sName + pszExtension;
        uint32_t nSize = 0;
        if (eKind == ECompression::Mxz)
        {
            const std::vector<int> options = ReadXzopOptions(m_TimDescriptor, *pImage);
            Compress4SDFOTA(sPath, sTarget, static_cast<uint32_t>(options.size()), options.data());
            if (!ResultSize(sTarget, nSize))
                throw CZUVQEXexception::Format("%s GetFileSize failed for SDFOTA.\n", sTarget.c_str());
        }
        else
        {
            std::string sSource = sPath;
            const std::string sId = pImage->ImageId();
            if (m_bSDTIM)
            {
                const std::string sOrig = Folders().strAbsBlfTemp + "/OrigImg." + sId;
                const std::string sRaw = Folders().strAbsBlfTemp + "/RawImg." + sId;
                // If the copy or this pass fails, sSource stays sPath: the image is compressed as
                // it is, and the second pass below is skipped because it depends on the two paths
                // differing.
                if (CopyFile(sPath, sOrig) && ProcessStimImage(sOrig, sRaw, nullptr, 0))
                    sSource = sRaw;
            }
            if (!LzmaCompressFile(sSource, sTarget))
            {
                PrintError("Compress file failed:%s\n", sSource.c_str());
                return 0;
            }
            if (m_bSDTIM && sSource != sPath)
            {
                std::string sStimSize = pImage->StimSizeText();
                uint32_t nStimSize = CTimLib::StringToNumber(sStimSize);
                if (nStimSize == 0)
                    nStimSize = m_BlfHeaderInfo.FlashBlockSize;
                ProcessStimImage(sTarget, sTarget + ".orig", sPath.c_str(), nStimSize);
            }
            if (!ResultSize(sTarget, nSize))
            {
                PrintError("Compress file failed:%s\n", sSource.c_str());
                return 0;
            }
        }
        pImage->SetImageFilePath(sTarget);
        pImage->SetImageSize(nSize);
    }
    return 1;
}
