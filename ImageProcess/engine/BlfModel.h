#ifndef BLFMODEL_H
#define BLFMODEL_H

// A BLF as a record a front end can edit: LoadBlfModel fills it, SaveBlfModel writes it back.

#include <cstdint>
#include <list>
#include <string>

#include "BlfParser.h"
#include "ImageDescription.h"
#include "TimDescriptor.h"

// Owned by the caller, who sets pTimDescriptor to a descriptor of its own; the records a load
// appends to the three lists belong to the model (ClearBlfModel frees them). Numbers and flags start
// at 0.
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
    uint16_t PlatformId = 0;
    CTimDescriptor* pTimDescriptor = nullptr;  // the caller's, not owned
    std::list<EmmcTypeInfo*> EmmcTypeList;
    std::list<NandSignInfo*> NandSignList;
};

// Deletes the records of the model's three lists (with their images) and empties them; the
// descriptor and the other fields stay.
inline void ClearBlfModel(BlfModel& model)
{
    for (EraseOnlyArea* pArea : model.EraseOnlyAreas)
        delete pArea;
    model.EraseOnlyAreas.clear();
    for (EmmcTypeInfo* pType : model.EmmcTypeList)
        delete pType;
    model.EmmcTypeList.clear();
    for (NandSignInfo* pSign : model.NandSignList)
        delete pSign;
    model.NandSignList.clear();
}

#endif // BLFMODEL_H
