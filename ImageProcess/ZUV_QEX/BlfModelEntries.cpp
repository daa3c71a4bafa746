// The two BLF-model entries: load a BLF into a caller's BlfModel and write one back.

#include <cstring>
#include <string>

#include "BlfModel.h"
#include "EntryWrapper.h"
#include "FolderCommands.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ZUV_QEX.h"
#include "ZUV_QEX_API.h"

namespace
{
// The entry's arguments; false after the message.
bool CheckArguments(const char* pszBlfFile, const BlfModel* pModel)
{
    // The caller must supply pTimDescriptor already allocated: LoadModel assigns through it and
    // SaveModel reads its image list, and neither creates one.
    if (pszBlfFile == nullptr || pModel == nullptr || pModel->pTimDescriptor == nullptr)
    {
        PrintError("Input Arguments error.\n");
        return false;
    }
    return CheckPathLength(pszBlfFile);
}

// Each image is allocated anew, in the same order, so the result shares no CImageDescription
// pointer with the engine's list; an empty list gives an empty one.
std::list<CImageDescription*> CopyImages(const std::list<CImageDescription*>& images)
{
    std::list<CImageDescription*> copies;
    for (const CImageDescription* pImage : images)
        copies.push_back(new CImageDescription(*pImage));
    return copies;
}

void CopyModelFields(CZUV_QEX& engine, BlfModel& model)
{
    const BlfHeaderInfo& info = engine.m_BlfHeaderInfo;
    model.EraseAllFlash = static_cast<int32_t>(engine.m_nEraseAllFlash);
    model.ResetBbt = engine.m_bResetBBT;
    model.Trusted = engine.m_bTrusted;
    model.SkipTimBuilder = engine.m_bSkipTimBuilder;
    model.Sdtim = engine.m_bSDTIM;
    model.BbcsEnabled = engine.m_bBbcsEnabled;
    model.CrcsEnabled = engine.m_bCrcsEnabled;
    model.FlashFamily = info.FlashFamily;
    model.SkipBlocksNumber = info.SkipBlocksNumber;
    model.BlfVersionNumber = info.BlfVersionNumber;
    model.DataAreaSize = info.DataAreaSize;
    model.SpareAreaSize = info.SpareAreaSize;
    model.FlasherLoadAddress = info.FlasherLoadAddress;
    model.OtaImageSplitSize = info.OtaImageSplitSize;
    model.FbfSectorSize = info.FbfSectorSize;
    model.MaxFbfSplitSize = info.MaxFbfSplitSize;
    model.MaxUploadSplitSize = info.MaxUploadSplitSize;
    model.FlashBlockSize = info.FlashBlockSize;
    model.MaxOtaImageSize = info.MaxOtaImageSize;
    model.ProductionMode = static_cast<int32_t>(engine.m_nProductionMode);
    model.UeBootOption = info.UeBootOption;
    model.AbSystem = info.AbSystem;
    model.AbSystemMark = info.AbSystemMark;
    model.FlashNandId = info.FlashNandId;
    // Narrowed to 16 bits: 65543 would arrive as 7. LoadModel tests the engine's wider value and
    // SaveModel tests this one, so IDs must stay within 65535 for both to choose alike.
    model.PlatformId = static_cast<uint16_t>(engine.m_nPlatformId);
}

bool LoadModel(const char* pszBlfFile, BlfModel* pModel)
{
    if (!CheckArguments(pszBlfFile, pModel))
        return false;
    CZUV_QEX& engine = g_Engine;
    engine.ResetInstance();
    engine.SetDownloadMode(false);
    engine.SetUseAbsBlfCopy(false);
    RequireFolder(engine.Folders().strTemp);
    CAttachedRecord<BlfModel> attached(g_Engine.m_pBlfModel, pModel);
    const std::string strPath = pszBlfFile;
    // An empty path leaves both engine fields as the reset left them, but ProcessBLF is still
    // called with it.
    if (!strPath.empty())
    {
        engine.m_szBlfFile = strPath;
        engine.m_szInputBlfFile = strPath;
    }
    if (!engine.ProcessBLF(strPath, true, true))
    {
        PrintError("Process blf %s failed.", strPath.c_str());
        return false;
    }
    // Must precede the descriptor copy below, or the model would lack the DTIM images. ID 6 skips
    // this and ID 7 takes it; SaveModel uses the same bound to remove them again.
    if (engine.m_nPlatformId > 6)
        engine.AppendDtimImagesToList(engine.m_TimDescriptor.ImagesList());
    *pModel->pTimDescriptor = engine.m_TimDescriptor;
    CopyModelFields(engine, *pModel);
    // Keeps four paths that CopyModelFields does not put in the model, keyed by the model's
    // address, for SaveModel's old-layout branch. They are taken before the closing reset.
    engine.m_ModelOldLayoutPaths = {pModel, engine.m_szFlashConfigFile, engine.m_szFlasherFile, engine.m_szMepFile,
                                    engine.m_szImeiFile};

    // This loop and the two after it append without clearing, so entries already in the model stay
    // ahead of the loaded ones.
    for (const EraseOnlyArea* pArea : engine.m_EraseOnlyAreas)
        pModel->EraseOnlyAreas.push_back(new EraseOnlyArea(*pArea));
    for (const EmmcTypeInfo* pSource : engine.GetEmmcPropertyList())
    {
        EmmcTypeInfo* pType = new EmmcTypeInfo;
        // Linked in before it is filled, so if a later copy throws, the object is still reachable
        // from the model instead of leaking. The NAND loops do the same.
        pModel->EmmcTypeList.push_back(pType);
        pType->strEmmcSize = pSource->strEmmcSize;
        *pType->pImageList = CopyImages(*pSource->pImageList);
    }
    for (const NandSignInfo* pSource : engine.GetNandPropertyList())
    {
        NandSignInfo* pSign = new NandSignInfo;
        pModel->NandSignList.push_back(pSign);
        pSign->strNandSignValue = pSource->strNandSignValue;
        for (const NandIdInfo* pSourceId : pSource->NandIdList)
        {
            NandIdInfo* pId = new NandIdInfo;
            pSign->NandIdList.push_back(pId);
            pId->strNandId = pSourceId->strNandId;
            pId->strNandSize = pSourceId->strNandSize;
            pId->ImageList = CopyImages(pSourceId->ImageList);
        }
    }

    engine.ClearStringPairList();
    // Resetting comes only after everything the model needs has been copied out of the engine.
    engine.ResetInstance();
    engine.SetUseAbsBlfCopy(true);
    return true;
}

bool SaveModel(const char* pszBlfFile, BlfModel* pModel)
{
    if (!CheckArguments(pszBlfFile, pModel))
        return false;
    CZUV_QEX& engine = g_Engine;
    const std::string strPath = pszBlfFile;
    if (!strPath.empty())
        engine.m_szBlfFile = strPath;
    CAttachedRecord<BlfModel> attached(g_Engine.m_pBlfModel, pModel);
    engine.m_nPlatformId = pModel->PlatformId;
    DeleteTempFolder(engine.Folders().strAbsBlfTemp);
    bool bSaved = false;
    if (pModel->PlatformId == PLATFORM_QZ72X)
    {
        const CZUV_QEX::OldLayoutPaths& held = engine.m_ModelOldLayoutPaths;
        // Compares addresses, not contents, and only the latest successful load is held. After
        // loading A and then B, saving A does not pick up B's paths.
        if (held.pModel == pModel)
        {
            engine.m_szFlashConfigFile = held.strFlashConfigFile;
            engine.m_szFlasherFile = held.strFlasherFile;
            engine.m_szMepFile = held.strMepFile;
            engine.m_szImeiFile = held.strImeiFile;
        }
        RequireFolder(engine.Folders().strAbsBlfTemp);
        bSaved = engine.SaveOldFormatBlf(strPath.c_str());
    }
    else
    {
        if (pModel->PlatformId > 6)
            CZUV_QEX::RemoveDtimImages(pModel->pTimDescriptor->ImagesList());
        // Relinking follows the DTIM removal, so the next-image IDs are worked out on the list
        // that is actually saved.
        engine.RelinkNextImageIds();
        RequireFolder(engine.Folders().strAbsBlfTemp);
        const bool bBlf = engine.SaveBlfFile(strPath.c_str()) != 0;
        // Runs even when the BLF save failed; success needs both results.
        const bool bCopy = engine.SaveAbsBlfTempFile(strPath.c_str()) != 0;
        bSaved = bBlf && bCopy;
    }
    // Reached on failed saves too, so the outcome is kept in bSaved until after the reset.
    engine.ResetInstance();
    return bSaved;
}
}  // namespace

bool LoadBlfModel(const char* pszBlfFile, BlfModel* pModel)
{
    return RunExportedEntry(false, [&]() { return LoadModel(pszBlfFile, pModel); });
}

bool SaveBlfModel(const char* pszBlfFile, BlfModel* pModel)
{
    return RunExportedEntry(false, [&]() { return SaveModel(pszBlfFile, pModel); });
}
