#ifndef IMAGE_CONVERT_H
#define IMAGE_CONVERT_H

// Rewrites a YAFFS image (page-plus-spare units) into the spare-area layout of the target NAND while
// it is written into an FBF.

#include <cstdint>
#include <cstdio>
#include <string>

#include "FlashGeometry.h"

class CFbfDataSink;

// Refusal texts of a YAFFS image that cannot be converted.
inline constexpr char YAFFS_SIZE_MESSAGE[] = " Yaffs2 image size is not multiple of page size and oob area size";
inline constexpr char YAFFS_FLASH_MESSAGE[] = "Yaffs2 image is not supported for this flash";

class CImageConvert
{
public:
    virtual ~CImageConvert() {}

    // Whether uiSize bytes can be converted for geometry uiCode; otherwise the refusal text goes to
    // strMessage: YAFFS_FLASH_MESSAGE for a code outside 0..7, YAFFS_SIZE_MESSAGE for a size that is
    // 0 or not a multiple of page + spare.
    static bool CanConvert(uint64_t uiSize, uint32_t uiCode, std::string& strMessage);

    // Converts uiSize bytes of pInput from its byte ullFrom for geometry uiCode into sink:
    // per unit the page as it is, then the spare area with the incoming spare bytes placed by the
    // layout (all 0xFF without one); then 0xFF bytes up to a whole block of uiBlockSize, written in
    // pieces of at most uiPadChunk bytes. uiChecksum (set to 0 first) is the XOR of the little-endian
    // words of pages and spare areas, the padding excluded. False with strMessage set, before any
    // byte is written, when CanConvert refuses or uiBlockSize is 0; false with strMessage set when
    // the input ends before uiSize bytes or the sink fails.
    bool Convert(FILE* pInput, uint64_t uiSize, uint32_t uiCode, uint32_t uiBlockSize, std::string& strMessage,
                 uint32_t& uiChecksum, CFbfDataSink& sink, uint32_t uiPadChunk = YaffsPadChunk, uint64_t ullFrom = 0);

    // Copies the layout's runs in order into pDestination, each from the next bytes of pSource, until
    // nTotal bytes are copied or the runs end; returns the bytes copied (0 when nTotal < 1).
    static int CopyOobLayout(uint8_t* pDestination, const OobLayout& layout, const uint8_t* pSource, int nTotal);

private:
    std::string m_strName;
};

#endif  // IMAGE_CONVERT_H
