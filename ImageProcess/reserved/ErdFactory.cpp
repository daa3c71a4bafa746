/*
 * Maps a type code, a keyword or an existing package to its class through one constant table, and
 * creates or copies objects of that class. FindErdFamilyRow turns a code into a table position,
 * and the keyword, id, create-by-code and clone functions all rely on it; creation by name scans
 * the rows instead. The rows hold function pointers made from the Create and CloneAs templates, so
 * the lookup code names no concrete class.
 */
#include "ErdFactory.h"

#include <typeinfo>

#include "AddressValuePackages.h"
#include "ConsumerIdCustomModel.h"
#include "ErdBase.h"
#include "ImageMaps.h"
#include "Instructions.h"
#include "OperationListPackages.h"
#include "SingleRecordPackages.h"
#include "UsbVendorRequest.h"
#include "VendorDdrInit.h"

namespace
{
// Wraps the constructor in a plain function, because the address of a constructor cannot be stored
// in the table.
template <class T>
CErdBase* Create()
{
    return new T();
}

// A reference cast, so a package that is not of the row's class throws std::bad_cast.
template <class T>
CErdBase* CloneAs(const CErdBase& source)
{
    return new T(dynamic_cast<const T&>(source));
}
} // namespace

// The class name text and both function pointers come from the one CLASS argument, so they cannot
// disagree within a row.
#define ERD_ROW(CODE, CLASS, ID, KIND, BEGIN, END, NAME) \
    {CODE, #CLASS, ID, KIND, BEGIN, END, NAME, true, &Create<CLASS>, &CloneAs<CLASS>}
// Rows that CreateErdByType leaves out.
#define ERD_ROW_NO_CREATE(CODE, CLASS, ID, KIND, BEGIN, END, NAME) \
    {CODE, #CLASS, ID, KIND, BEGIN, END, NAME, false, &Create<CLASS>, &CloneAs<CLASS>}

// A row's position must be its code minus 100, because the lookup indexes without comparing the
// stored code: 111 has to sit at position 11. A package id does not identify a class, since rows
// 102 and 125 share 0x4750494F.
const ErdFamilyRow ErdFamilyTable[ERD_FAMILY_SIZE] = {
    ERD_ROW(100, CAutoBind, 0x42494E44, ERD_ID_FIXED, "AutoBind", "End_AutoBind", "AutoBind"),
    ERD_ROW(101, CEscapeSeq, 0x45534353, ERD_ID_FIXED, "Escape_Sequence", "End_Escape_Sequence", "Escape_Sequence"),
    ERD_ROW(102, CGpioSet, 0x4750494F, ERD_ID_FIXED, "GpioSet", "End GpioSet", "GpioSet"),
    ERD_ROW(103, CGpio, 0, ERD_ID_NONE, "Gpio", "End_Gpio", "Gpio"),
    ERD_ROW_NO_CREATE(104, CResume, 0x5265736D, ERD_ID_FIXED, "Resume", "End_Resume", nullptr),
    ERD_ROW(105, CResumeDdr, 0x52736D32, ERD_ID_FIXED, "Resume_DDR", "End_Resume_DDR", "Resume_DDR"),
    ERD_ROW(106, CTBRXferSet, 0x54425258, ERD_ID_FIXED, "TBR_Xfer_Set", "End TBR Xfer Set", "TBR_Xfer_Set"),
    ERD_ROW(107, CXfer, 0, ERD_ID_NONE, "Xfer", "End_Xfer", "Xfer"),
    ERD_ROW(108, CUart, 0x55415254, ERD_ID_FIXED, "Uart", "End_Uart", "Uart"),
    ERD_ROW(109, CUsb, 0x00555342, ERD_ID_FIXED, "Usb", "End_Usb", "Usb"),
    ERD_ROW(110, CUsbVendorReq, 0x56524551, ERD_ID_FIXED, "Usb_Vendor_Request", "End_Usb_Vendor_Request",
            "Usb_Vendor_Request"),
    ERD_ROW(111, CConsumerID, 0, ERD_ID_NONE, "Consumer_ID", "End_Consumer_ID", "Consumer_ID"),
    ERD_ROW_NO_CREATE(112, CGPPInitialization, 0, ERD_ID_FROM_PID, "GPP", "End_GPP", "GPP"),
    ERD_ROW(113, CDDRInitialization, 0, ERD_ID_FROM_PID, "DDR_Initialization", "End_DDR_Initialization",
            "DDR_Initialization"),
    ERD_ROW(114, CVendorDDRInitialization, 0, ERD_ID_FROM_PID, "Vendor_DDR_Initialization",
            "END_Vendor_DDR_Initialization", "Vendor_DDR_Initialization"),
    ERD_ROW(115, CInstructions, 0, ERD_ID_NONE, "Instructions", "End_Instructions", "Instruction"),
    ERD_ROW(116, CDDROperations, 0, ERD_ID_NONE, "DDROperations", "End_DDROperations", "DDR_Operations"),
    ERD_ROW_NO_CREATE(117, CGPPOperations, 0, ERD_ID_NONE, "GPPOperations", "End_GPPOperations", nullptr),
    ERD_ROW(118, CCoreReset, 0x434F5245, ERD_ID_FIXED, "Core_Reset", "End_Core_Reset", "Core_Reset"),
    ERD_ROW(119, CTzInitialization, 0, ERD_ID_FROM_PID, "TZ_Initialization", "End_TZ_Initialization",
            "TZ_Initialization"),
    ERD_ROW(120, CTzOperations, 0, ERD_ID_NONE, "TZ_Operations", "End_TZ_Operations", "TZ_Operations"),
    ERD_ROW(121, CBbmt, 0x42424D54, ERD_ID_FIXED, "BBMT", "End_BBMT", "BBMT"),
    ERD_ROW(122, CImageMaps, 0x494D4150, ERD_ID_FIXED, "Image_Maps", "End_Image_Maps", "Image_Maps"),
    ERD_ROW(123, CImageMapInfo, 0, ERD_ID_NONE, "Image_Map_Info", "End_Image_Map_Info", "Image_Map_Info"),
    ERD_ROW(124, CEscapeSeqV2, 0x45537632, ERD_ID_FIXED, "Escape_SequenceV2", "End_Escape_SequenceV2",
            "Escape_SequenceV2"),
    ERD_ROW(125, CCustTransferAPInfoSet, 0x4750494F, ERD_ID_FIXED, "CustTransferAPInfoSet",
            "End CustTransferAPInfoSet", nullptr),
    ERD_ROW(126, CCustTransferAPInfo, 0, ERD_ID_NONE, "TRANSFER_AP_INFO", "End_TRANSFER_AP_INFO", nullptr),
    ERD_ROW(127, CAbSystemPackage, 0x41425350, ERD_ID_FIXED, "ABSP", "End_ABSP", nullptr),
    ERD_ROW(128, CCustModel, 0x434D4F44, ERD_ID_FIXED, "Custom_Model", "End_Custom_Model", "Custom_Model"),
    ERD_ROW(129, CDualTimInfoPackage, 0x44544950, ERD_ID_FIXED, "DTIP", "End_DTIP", nullptr),
    ERD_ROW(130, CDdrFlashIndexPackage, 0x44464950, ERD_ID_FIXED, "DFIP", "End_DFIP", nullptr),
};

#undef ERD_ROW
#undef ERD_ROW_NO_CREATE

const ErdFamilyRow* FindErdFamilyRow(std::uint32_t uiTypeCode)
{
    // The range test has to come before the subtraction, which is unsigned: code 99 would wrap
    // round to a huge index.
    if (uiTypeCode < ERD_FIRST_TYPE || uiTypeCode > ERD_LAST_TYPE)
        return nullptr;
    return &ErdFamilyTable[uiTypeCode - ERD_FIRST_TYPE];
}

namespace
{
// Holds the keywords as std::string objects because the package classes return them by reference,
// which the table's character pointers cannot serve.
struct FamilyKeywords
{
    std::string sBegin[ERD_FAMILY_SIZE];
    std::string sEnd[ERD_FAMILY_SIZE];
    // Stays empty and answers for codes outside the table, so those callers get a valid reference
    // as well.
    std::string sNone;

    FamilyKeywords()
    {
        for (std::size_t i = 0; i < ERD_FAMILY_SIZE; ++i)
        {
            sBegin[i] = ErdFamilyTable[i].pszBeginKeyword;
            sEnd[i] = ErdFamilyTable[i].pszEndKeyword;
        }
    }
};

const FamilyKeywords& Keywords()
{
    // Built on the first call, so the keywords are ready even for a caller that runs during static
    // initialisation.
    static const FamilyKeywords keywords;
    return keywords;
}
} // namespace

const std::string& ErdBeginKeyword(std::uint32_t uiTypeCode)
{
    const FamilyKeywords& k = Keywords();
    return FindErdFamilyRow(uiTypeCode) != nullptr ? k.sBegin[uiTypeCode - ERD_FIRST_TYPE] : k.sNone;
}

const std::string& ErdEndKeyword(std::uint32_t uiTypeCode)
{
    const FamilyKeywords& k = Keywords();
    return FindErdFamilyRow(uiTypeCode) != nullptr ? k.sEnd[uiTypeCode - ERD_FIRST_TYPE] : k.sNone;
}

// A result of 0 can mean either that the code has no row or that the row's id is not fixed;
// eIdKind tells the two apart.
std::uint32_t ErdPackageId(std::uint32_t uiTypeCode)
{
    const ErdFamilyRow* row = FindErdFamilyRow(uiTypeCode);
    return row != nullptr ? row->uiPackageId : 0;
}

CErdBase* CreateErdByType(std::uint32_t uiTypeCode)
{
    const ErdFamilyRow* row = FindErdFamilyRow(uiTypeCode);
    // Code 112 has a row, but its flag is false, so it gives null here, while CreateErdByName with
    // "GPP" does create that class.
    return (row != nullptr && row->bCreateByType) ? row->pfnCreate() : nullptr;
}

CErdBase* CreateErdByName(const std::string& sName)
{
    // Rows with a null keyword are skipped first, because a std::string must not be compared with
    // a null pointer. The name can differ from the keyword that opens the block: "DDR_Operations"
    // finds the class whose block begins with "DDROperations".
    for (const ErdFamilyRow& row : ErdFamilyTable)
        if (row.pszNameKeyword != nullptr && sName == row.pszNameKeyword)
            return row.pfnCreate();
    return nullptr;
}

CErdBase* CloneErd(const CErdBase* pSource)
{
    if (pSource == nullptr)
        return nullptr;
    // The stored type code picks the row and CloneAs then checks the real class, so a code that
    // does not fit the object throws instead of copying it as the wrong class.
    const ErdFamilyRow* row = FindErdFamilyRow(pSource->GetType());
    return row != nullptr ? row->pfnClone(*pSource) : nullptr;
}
