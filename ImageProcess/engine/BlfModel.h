#ifndef BLF_MODEL_H
#define BLF_MODEL_H

// The record a front end reads a BLF into and writes back (LoadBlfModel, SaveBlfModel). The caller owns
// the record and its descriptor and creates it with empty lists; the records the library appends to the
// three lists belong to the model from then on. The engine keeps the record's address in m_pBlfModel,
// and the BLF writers and the old-layout conversion read it through that pointer.

#include <cstdint>
#include <list>
#include <string>

#include "BlfParser.h"

class CTimDescriptor;

struct BlfModel
{
    std::list<EraseOnlyArea*> EraseOnlyAreas;
    int32_t EraseAllFlash = 0;
    uint8_t ResetBbt = 0;
    uint8_t Trusted = 0;
    uint8_t SkipTimBuilder = 0;
    uint8_t Sdtim = 0;
    uint8_t BbcsEnabled = 0;
    uint8_t CrcsEnabled = 0;
    std::string FlashFamily;
    std::string SkipBlocksNumber;
    std::string BlfVersionNumber;
    std::string DataAreaSize;
    std::string SpareAreaSize;
    std::string FlasherLoadAddress;
    std::string OtaImageSplitSize;
    uint32_t FbfSectorSize = 0;
    uint32_t MaxFbfSplitSize = 0;
    uint32_t MaxUploadSplitSize = 0;
    uint32_t FlashBlockSize = 0;
    uint32_t MaxOtaImageSize = 0;
    int32_t ProductionMode = 0;
    int32_t UeBootOption = 0;
    int32_t AbSystem = 0;
    uint16_t AbSystemMark = 0;
    uint16_t FlashNandId = 0;
    uint16_t PlatformId = 0;   // the engine's platform id, cut to 16 bits
    CTimDescriptor* pTimDescriptor = nullptr;   // the caller's; LoadBlfModel assigns the engine's descriptor to it
    std::list<EmmcTypeInfo*> EmmcTypeList;
    std::list<NandSignInfo*> NandSignList;
};

#endif  // BLF_MODEL_H
