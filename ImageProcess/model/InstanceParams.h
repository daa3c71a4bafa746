#ifndef INSTANCEPARAMS_H
#define INSTANCEPARAMS_H

// The download and upload parameter record that the library hands to its caller, who passes it on to
// the outside download engine. Its layout is fixed (checked below for the 64-bit build). Texts owned by
// the record are NUL-terminated heap arrays (new[] / delete[]); the lists are owned through pointers.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>

// Command bits.
inline constexpr uint32_t COMMAND_ERASE_ALL_FLASH = 0x1;   // Erase_All_Flash is 1
inline constexpr uint32_t COMMAND_UPLOAD = 0x2;            // an upload
inline constexpr uint32_t COMMAND_RESET_BBT = 0x4;         // Reset_BBT is set
inline constexpr uint32_t COMMAND_ERASE_ALL_FLASH_2 = 0x10; // Erase_All_Flash is 2
inline constexpr uint32_t COMMAND_OBM_NOT_BOOT = 0x40;     // set by the caller before an upload

// One FBF set (a DDR and flash variant). Owns its name list and the names in it.
struct FbfSetInfo
{
    FbfSetInfo() : FbfFileList(new std::list<std::string*>()), DDRVendorTypeNum(0), FlashTypeNum(1) {}
    ~FbfSetInfo()
    {
        if (FbfFileList != nullptr)
        {
            for (std::string* pName : *FbfFileList)
                delete pName;
            delete FbfFileList;
        }
    }
    FbfSetInfo(const FbfSetInfo&) = delete;
    FbfSetInfo& operator=(const FbfSetInfo&) = delete;

    std::list<std::string*>* FbfFileList;  // the FBF files of the set, in order
    std::string DDRVendorID;
    std::string FlashInfo;
    uint32_t DDRVendorTypeNum;
    uint32_t FlashTypeNum;
};

// One part of an upload area: 33 bytes in the 64-bit build, fields packed one after another.
#pragma pack(push, 1)
struct UploadAreaInfo
{
    uint8_t Type;            // 0 flash, 1 DDR, 2 other
    uint8_t SubType;         // flash subtype code
    uint8_t Partition;
    uint8_t PartCount;       // number of records in the whole upload-area list (modulo 256)
    uint32_t Offset;         // bytes, or 512-byte units (see the upload configuration reader)
    uint32_t DataSize;
    uint8_t Flags;           // bit 0 upload with spare area, bit 1 bypass the bad-block table
    uint8_t ResetUE;
    uint8_t ResetTimeDelay;
    uint8_t Spare;
    char* SaveFile;          // owned text
    char* SecondText;        // owned text, empty
    uint8_t FirstPiece;      // 1 for the first (or only) part of an area
};
#pragma pack(pop)

// Base of the object a caller may hang on the record; freed with the record.
struct InstanceReservedObject
{
    virtual ~InstanceReservedObject() = default;
};

struct InstanceParams
{
    // The defaults of a fresh record; both lists allocated and empty.
    InstanceParams()
        : FbfSetList(new std::list<FbfSetInfo*>()), DkbBinPath(nullptr), DkbTimPath(nullptr),
          ObmFilePath(nullptr), WtmFilePath(nullptr), TziiFilePath(nullptr), ReservedPath(nullptr),
          CallbackFunc(0), CallbackContext(0), ReservedObject(nullptr), PlatFormType(4),
          FlashFamilyType(5), Command(0), FlashPageSize(0), UploadMode(0), ProductionMode(0),
          BbcsEnabled(0), CrcsEnabled(0), BadBlocksRate(1000000), Unused6C(0), BinFilePath(nullptr),
          UploadAreaList(new std::list<UploadAreaInfo*>())
    {
    }
    // Freeing is explicit (the release functions of the exported interface), never by destruction.
    InstanceParams(const InstanceParams&) = delete;
    InstanceParams& operator=(const InstanceParams&) = delete;

    std::list<FbfSetInfo*>* FbfSetList;
    char* DkbBinPath;
    char* DkbTimPath;
    char* ObmFilePath;
    char* WtmFilePath;
    char* TziiFilePath;
    char* ReservedPath;
    uint32_t CallbackFunc;
    uint32_t CallbackContext;
    InstanceReservedObject* ReservedObject;
    int32_t PlatFormType;
    int32_t FlashFamilyType;
    uint32_t Command;
    int32_t FlashPageSize;
    int32_t UploadMode;
    int32_t ProductionMode;
    int32_t BbcsEnabled;
    int32_t CrcsEnabled;
    int32_t BadBlocksRate;
    uint32_t Unused6C;  // neither written nor read
    char* BinFilePath;
    std::list<UploadAreaInfo*>* UploadAreaList;
};

#if defined(__LP64__) || defined(_WIN64)
static_assert(sizeof(UploadAreaInfo) == 33, "UploadAreaInfo layout");
static_assert(offsetof(UploadAreaInfo, SaveFile) == 0x10, "UploadAreaInfo layout");
static_assert(offsetof(UploadAreaInfo, FirstPiece) == 0x20, "UploadAreaInfo layout");
static_assert(sizeof(InstanceParams) == 128, "InstanceParams layout");
static_assert(offsetof(InstanceParams, CallbackFunc) == 0x38, "InstanceParams layout");
static_assert(offsetof(InstanceParams, ReservedObject) == 0x40, "InstanceParams layout");
static_assert(offsetof(InstanceParams, PlatFormType) == 0x48, "InstanceParams layout");
static_assert(offsetof(InstanceParams, Command) == 0x50, "InstanceParams layout");
static_assert(offsetof(InstanceParams, ProductionMode) == 0x5c, "InstanceParams layout");
static_assert(offsetof(InstanceParams, BadBlocksRate) == 0x68, "InstanceParams layout");
static_assert(offsetof(InstanceParams, BinFilePath) == 0x70, "InstanceParams layout");
static_assert(offsetof(InstanceParams, UploadAreaList) == 0x78, "InstanceParams layout");
#endif

// ---- Helpers for the owned texts and lists ----

// A new[] copy of the text (an empty text for null).
inline char* CopyParamText(const char* pszText)
{
    const size_t uiLength = pszText != nullptr ? std::strlen(pszText) : 0;
    char* pszCopy = new char[uiLength + 1];
    if (uiLength != 0)
        std::memcpy(pszCopy, pszText, uiLength);
    pszCopy[uiLength] = '\0';
    return pszCopy;
}

// Replaces an owned text by a copy of another, freeing the old one.
inline void ReplaceParamText(char*& pszField, const char* pszText)
{
    char* pszCopy = CopyParamText(pszText);
    delete[] pszField;
    pszField = pszCopy;
}

inline void FreeParamText(char*& pszField)
{
    delete[] pszField;
    pszField = nullptr;
}

// Deletes every set of the list (with its names); the list stays, empty. A null list is ignored.
inline void EmptyFbfSetList(std::list<FbfSetInfo*>* pList)
{
    if (pList == nullptr)
        return;
    for (FbfSetInfo* pSet : *pList)
        delete pSet;
    pList->clear();
}

inline void DeleteUploadAreaInfo(UploadAreaInfo* pArea)
{
    if (pArea == nullptr)
        return;
    delete[] pArea->SaveFile;
    delete[] pArea->SecondText;
    delete pArea;
}

// Deletes every area of the list (with its texts); the list stays, empty. A null list is ignored.
inline void EmptyUploadAreaList(std::list<UploadAreaInfo*>* pList)
{
    if (pList == nullptr)
        return;
    for (UploadAreaInfo* pArea : *pList)
        DeleteUploadAreaInfo(pArea);
    pList->clear();
}

#endif // INSTANCEPARAMS_H
