// The download parameter record: freeing what it owns, filling it for a download or an upload.

#include <string>

#include "BinFile.h"
#include "AbsolutePath.h"
#include "PathText.h"
#include "ProgramOutput.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"

namespace
{
// root + "/temp/" + name; a path over the engine's limit throws instead of being cut.
std::string TempFolderPath(const std::string& strRoot, const std::string& strName)
{
    std::string strPath = strRoot + "/temp/" + strName;
    if (!CheckPathLength(strPath))
        throw CZUVQEXexception::Format("Path of %s in the temp folder is too long", strName.c_str());
    return strPath;
}

// The header file name of an image in the temp folder: its name without folder and extension, "_h.bin".
std::string HeaderPathInTemp(const std::string& strRoot, const std::string& strImage)
{
    // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole text is the name.
    std::string strName = strImage.substr(strImage.rfind('/') + 1);
    // Only the last extension goes: "/img/Obm.v2.bin" becomes "Obm.v2_h.bin" in the temp folder.
    const size_t nDot = strName.rfind('.');
    if (nDot != std::string::npos)
        strName.erase(nDot);
    return TempFolderPath(strRoot, strName + "_h.bin");
}
}  // namespace

// Frees what the record owns but keeps the record itself for further use. The pointers deleted
// here are set to null so that a later clear or refill does not meet a dangling one.
void CZUV_QEX::ClearInstanceParams(InstanceParams* pParams)
{
    if (pParams == nullptr)
        return;
    FreeParamText(pParams->DkbBinPath);
    FreeParamText(pParams->DkbTimPath);
    FreeParamText(pParams->ObmFilePath);
    FreeParamText(pParams->WtmFilePath);
    FreeParamText(pParams->ReservedPath);
    FreeParamText(pParams->TziiFilePath);
    delete pParams->ReservedObject;
    pParams->ReservedObject = nullptr;
    EmptyUploadAreaList(pParams->UploadAreaList);
    delete pParams->UploadAreaList;
    pParams->UploadAreaList = nullptr;
    // The list holds raw pointers, so its sets must be released before the list is deleted;
    // deleting it would free just the nodes.
    EmptyFbfSetList(pParams->FbfSetList);
    delete pParams->FbfSetList;
    pParams->FbfSetList = nullptr;
    FreeParamText(pParams->BinFilePath);
}

// A null record is accepted: the clearing returns at once and deleting null does nothing.
void CZUV_QEX::ReleaseInstanceParams(InstanceParams* pParams)
{
    ClearInstanceParams(pParams);
    delete pParams;
}

// Fills the parameter record from the engine's state. An upload needs just an empty set list and
// its command bit; a download also takes the FBF sets, temp folder paths, platform values and
// command word.
bool CZUV_QEX::Initilizeparameter()
{
    InstanceParams* pParams = m_pInstanceParams;
    if (pParams == nullptr)
    {
        PrintError("Input Arguments error.\n");
        return false;
    }
    PrintLog("\nInitializing parameter.....\n");
    if (pParams->FbfSetList == nullptr)
        pParams->FbfSetList = new std::list<FbfSetInfo*>();
    // Sets of an earlier run are dropped, since the loop below appends and would otherwise list
    // them again.
    EmptyFbfSetList(pParams->FbfSetList);
    if (m_bUploadMode)
    {
        PrintLog("Initializing Upload Info parameter.....\n");
        // The bit is added to the word, keeping the command bits that the upload configuration has
        // set; the download branch further down replaces the whole word.
        pParams->Command |= COMMAND_UPLOAD;
        return true;
    }

    if (m_pFbfSets != nullptr)
    {
        for (const FbfVariant* pVariant : *m_pFbfSets)
        {
            FbfSetInfo* pSet = new FbfSetInfo();
            // The set joins the list before it is filled, so the record already owns it if a later
            // allocation throws.
            pParams->FbfSetList->push_back(pSet);
            pSet->DDRVendorID = pVariant->DDRVendorID;
            pSet->FlashInfo = pVariant->FlashInfo;
            if (m_bVendorDdrPresent)
                pSet->DDRVendorTypeNum = static_cast<uint32_t>(m_DdrVariants.size());
            if (m_bHasEmmcImageList)
                pSet->FlashTypeNum = static_cast<uint32_t>(m_EmmcVariants.size());
            // Each path is copied into a new string owned by the set, independent of the variant
            // it came from.
            for (const FbfFileEntry* pFile : *pVariant->FbfFiles)
                pSet->FbfFileList->push_back(new std::string(pFile->FbfPath));
        }
    }

    BlfHeaderInfo& info = m_BlfHeaderInfo;
    if (!info.DkbBinFile.empty())
    {
        // Whatever name was given, the path becomes Dkb.bin in the temp folder; the given text
        // merely decides whether there is one.
        info.DkbBinFile = TempFolderPath(Folders().strRoot, "Dkb.bin");
        ReplaceParamText(pParams->DkbBinPath, info.DkbBinFile.c_str());
    }
    ReplaceParamText(pParams->DkbTimPath, info.DkbTimFile.c_str());
    // The engine's own header info is rewritten along with the record: "/img/obm.bin" turns into
    // "obm_h.bin" under the temp folder in both. An empty name stays empty.
    if (!info.ObmFile.empty())
        info.ObmFile = HeaderPathInTemp(Folders().strRoot, info.ObmFile);
    ReplaceParamText(pParams->ObmFilePath, info.ObmFile.c_str());
    if (!info.WtmFile.empty())
        info.WtmFile = HeaderPathInTemp(Folders().strRoot, info.WtmFile);
    if (!info.TziiFile.empty())
        info.TziiFile = HeaderPathInTemp(Folders().strRoot, info.TziiFile);
    ReplaceParamText(pParams->WtmFilePath, info.WtmFile.c_str());
    ReplaceParamText(pParams->TziiFilePath, info.TziiFile.c_str());

    pParams->PlatFormType = m_nPlatformId;
    pParams->FlashFamilyType = static_cast<int32_t>(m_nFlashType);
    pParams->ProductionMode = info.ProductionMode;
    pParams->CrcsEnabled = info.CrcsEnabled ? 1 : 0;
    pParams->BbcsEnabled = info.BbcsEnabled ? 1 : 0;
    // Built from zero, so bits left in the record by an earlier run do not survive. Erase values 1
    // and 2 select different bits and exclude each other.
    uint32_t uiCommand = 0;
    if (m_nEraseAllFlash == 1)
        uiCommand |= COMMAND_ERASE_ALL_FLASH;
    if (m_bResetBBT)
        uiCommand |= COMMAND_RESET_BBT;
    if (m_nEraseAllFlash == 2)
        uiCommand |= COMMAND_ERASE_ALL_FLASH_2;
    pParams->Command = uiCommand;
    // The container path is filled in only when the working root is not the program's own folder.
    if (Folders().strRoot != GetExecutableFolder())
        ReplaceParamText(pParams->BinFilePath, TempFolderPath(Folders().strRoot, BINFILE_NAME).c_str());
    return true;
}

bool CZUV_QEX::PreforUpload(const std::string& strUploadCfg)
{
    if (!m_UploadCfgParser.ParseUploadCfgFile(strUploadCfg, m_pInstanceParams))
    {
        PrintError("Parse UploadCfg file Failed\n");
        return false;
    }
    PrintLog("\nPreforUpload....\n\n");
    // Must be set before Initilizeparameter runs, which otherwise takes the download branch and
    // overwrites the parsed command word.
    m_bUploadMode = 1;
    // In this case the record keeps what the parser put there: the set list is neither created nor
    // emptied, and just the upload bit is added.
    if (m_pInstanceParams->Command & COMMAND_OBM_NOT_BOOT)
    {
        m_pInstanceParams->Command |= COMMAND_UPLOAD;
        return true;
    }
    return Initilizeparameter();
}
