/*
 * Gives a default name for a data word of an older reserved package, found from the package id tag
 * and the word's 1-based position. Constant name lists are tied to their packages by the rows of
 * one table. FindLegacyFieldName takes the first row that fits the tag, then searches that row's
 * list for the position. The names it returns are string literals, so a caller may keep the
 * pointer and must not free it.
 */
#include "LegacyFieldNames.h"

#include "TimLib.h"

namespace {

const LegacyFieldName kBind[] = {{1, "Autobind"}};
const LegacyFieldName kDdrH[] = {
    {1, "ACCR_VALUE"}, {2, "MDCNFG_VALUE"}, {3, "DDR_HCAL_VALUE"}, {4, "MDREFR_VALUE"}};
// Words from position 4 on have no entry, so the second and later pairs get no default name.
const LegacyFieldName kGpio[] = {
    {1, "Number of GPIO Address & Value Pairs below"}, {2, "Address"}, {3, "Value"}};
const LegacyFieldName kRsm2[] = {{1, "ResumeAddr"}, {2, "ResumeParam"}, {3, "ResumeFlag"}};
const LegacyFieldName kBootDiskPartition[] = {
    {1, "Length"}, {2, "Length Type"}, {3, "sign[0]"}, {4, "sign[1]"}, {5, "sign[2]"}, {6, "sign[3]"},
    {7, "Flags"}, {8, "Spare Blocks"}, {9, "BDKFP_0_RFU_0"}, {10, "BDKFP_1_RFU_0"}, {11, "BDKFP_2_RFU_0"},
    {12, "BDKFP_3_RFU_0"}, {13, "Protection Key[0]"}, {14, "Protection Key[1]"}, {15, "Protection Key[2]"},
    {16, "Protection Key[3]"}, {17, "Protection Key[4]"}, {18, "Protection Key[5]"},
    {19, "Protection Key[6]"}, {20, "Protection Key[7]"}, {21, "Protection Type"}};
const LegacyFieldName kBlockDevicePartition[] = {
    {1, "Length"}, {2, "Fast Area Length"}, {3, "Length Type"}, {4, "Fast Area Length Type"},
    {5, "Fast Area Virtual Factor"}, {6, "Number of Spare Units"}, {7, "BDTLFP_0_RFU_0"},
    {8, "BDTLFP_1_RFU_0"}, {9, "BDTLFP_2_RFU_0"}, {10, "BDTLFP_3_RFU_0"}, {11, "Protection Key[0]"},
    {12, "Protection Key[1]"}, {13, "Protection Key[2]"}, {14, "Protection Key[3]"},
    {15, "Protection Key[4]"}, {16, "Protection Key[5]"}, {17, "Protection Key[6]"},
    {18, "Protection Key[7]"}, {19, "Protection Type"}};
const LegacyFieldName kDiskOnChipDevice[] = {
    {1, "Percent Use"}, {2, "Number of BDTL Partitions"}, {3, "Number of Binary Partitions"},
    {4, "Cascaded Device Number"}, {5, "Number of Cacaded Devices"}, {6, "Progress Callback"},
    {7, "FP_0_RFU_0"}, {8, "FP_1_RFU_0"}, {9, "Boot Image Len"}, {10, "vm Addressing Limit"},
    {11, "embedded CIS length"}, {12, "embedded CIS"}};
const LegacyFieldName kResm[] = {{1, "Image Address"}};
const LegacyFieldName kPort[] = {{1, "Port"}, {2, "Enabled"}};
const LegacyFieldName kVreq[] = {
    {1, "bm Request Type"}, {2, "bm Request"}, {3, "wValue"}, {4, "wIndex"}, {5, "wLength"}, {6, "wData"}};
const LegacyFieldName kEscs[] = {{1, "EscSeqTimeOutMS"}};
const LegacyFieldName kEsv2[] = {
    {1, "GPIO_Number"}, {2, "GPIO_Trigger_Value"}, {3, "MFPR_pairs_num"}, {4, "MFPR_address"},
    {5, "MFPR_value"}};
const LegacyFieldName kCust[] = {{1, "Enable DDR overwrite setting"}};
const LegacyFieldName kNofc[] = {{1, "Enable no frequency change"}};
const LegacyFieldName kNokd[] = {{1, "Enable no key detect"}};
const LegacyFieldName kImap[] = {
    {1, "Number of Image Maps below"}, {2, "IMAGE_ID"}, {3, "IMAGE_TYPE"}, {4, "FLASH_ADDRESS_LO"},
    {5, "FLASH_ADDRESS_HI"}, {6, "PARTITION_NUM"}};
// Positions jump from 3 to 64, so the lookup must compare the stored position and cannot use it as
// an index: 64 gives CFGE, 4 gives null.
const LegacyFieldName kCita[] = {
    {1, "Number_cfg_ID_Value_Pairs_below"}, {2, "CFGB"}, {3, "CFGB_Cfg_Value"}, {64, "CFGE"},
    {65, "CFGE_Cfg_Value"}};

// The entry count comes from sizeof, so names must be a real array; a pointer would give a wrong
// count.
#define ROW_ID(id, names) {id, nullptr, names, sizeof(names) / sizeof(names[0])}
#define ROW_TAG(tag, names) {0, tag, names, sizeof(names) / sizeof(names[0])}

}  // namespace

// Numeric ids are the tag's characters, high byte first: 42 49 4E 44 is BIND. The three letters of
// USB leave the top byte zero.
const LegacyFieldNameRow LegacyFieldNameTable[] = {
    ROW_ID(0x42494E44, kBind),  // BIND
    ROW_ID(0x44447248, kDdrH),  // DDrH
    ROW_ID(0x4750494F, kGpio),  // GPIO
    ROW_ID(0x52736D32, kRsm2),  // Rsm2
    ROW_TAG("0x6D42944E", kBootDiskPartition),
    ROW_TAG("0x6D424454", kBlockDevicePartition),
    ROW_TAG("0x6D444F43", kDiskOnChipDevice),
    ROW_ID(0x5265736D, kResm),  // Resm
    ROW_ID(0x55415254, kPort),  // UART
    ROW_ID(0x00555342, kPort),  // USB
    ROW_ID(0x56524551, kVreq),  // VREQ
    ROW_ID(0x45534353, kEscs),  // ESCS
    ROW_ID(0x45537632, kEsv2),  // ESv2
    ROW_ID(0x43555354, kCust),  // CUST
    ROW_ID(0x4E4F4643, kNofc),  // NOFC
    ROW_ID(0x4E4F4B44, kNokd),  // NOKD
    ROW_ID(0x494D4150, kImap),  // IMAP
    ROW_ID(0x43495441, kCita),  // CITA
};
const size_t LegacyFieldNameTableSize = sizeof(LegacyFieldNameTable) / sizeof(LegacyFieldNameTable[0]);

const char* FindLegacyFieldName(const std::string& sPackageIdTag, uint32_t uiPosition)
{
    // StringToNumber works on a copy, so the caller's tag stays as it was for the text comparison
    // below.
    std::string sTag = sPackageIdTag;
    const uint32_t uiId = CTimLib::StringToNumber(sTag);
    for (size_t i = 0; i < LegacyFieldNameTableSize; ++i) {
        const LegacyFieldNameRow& row = LegacyFieldNameTable[i];
        // Text rows hold id 0 but are compared by text alone, so a tag that converts to 0 cannot
        // match them by number.
        const bool bMatch = row.pszTagText ? sPackageIdTag == row.pszTagText : uiId == row.uiPackageId;
        if (!bMatch)
            continue;
        for (size_t n = 0; n < row.uiNameCount; ++n)
            if (row.pNames[n].uiPosition == uiPosition)
                return row.pNames[n].pszName;
        // The package is known but this word has no name; later rows are not tried.
        return nullptr;
    }
    return nullptr;
}
