/*
 * Holds fixed tables of register names and copies a chosen set of them into the name lists of a
 * CExtendedReservedData. Each set is a row of kRegisterNameSets, which says which lists to clear
 * and which to fill. LoadRegisterNameSet does the work, and the Load... classes call it from their
 * constructors, so creating one is enough to load its set. Lists that a set does not mention keep
 * what an earlier load put there.
 */
#include "RegisterNames.h"
#include "ExtendedReservedData.h"

namespace
{

// Used by both the RZN2 and RZN3 sets, so an edit here changes both.
const char* const kRzn2ClockEnableNames[] = {
    "RZN2_CLOCK_ID_MCU", "RZN2_CLOCK_ID_I2C",
};

const char* const kRzn2FrequencyNames[] = {
    "RZN2_FREQ_ID_MCU",
};

// Also shared by the RZN2 and RZN3 sets; only the regid names below differ between them.
const char* const kTrustZoneNames[] = {
    "TZLOCK_ID", "TZCS0_RANGE0_ID", "TZCS0_RANGE1_ID", "TZCS0_RANGE2_ID", "TZCS0_RANGE3_ID",
    "TZCS0_PERMR0_ID", "TZCS0_PERMR1_ID", "TZCS0_PERMR2_ID", "TZCS0_PERMR3_ID", "TZCS0_PERMRU_ID",
};

const char* const kRzn2TrustZoneRegidNames[] = {
    "RZN2_TZSELECT_ID", "RZN2_TZRANGE0_ID", "RZN2_TZRANGE1_ID", "RZN2_TZPERMISSION_ID",
};

const char* const kRzn3TrustZoneRegidNames[] = {
    "RZN3_TZSELECT_ID", "RZN3_TZRANGE0_ID", "RZN3_TZRANGE1_ID", "RZN3_TZPERMISSION_ID",
};

// The order is not numeric: RZN2_SDRCFGREG2_ID comes long after RZN2_SDRCFGREG1_ID. Names are
// copied position by position, so sorting or inserting would shift the list index of the names
// that follow.
const char* const kRzn2DdrCustomNames[] = {
    "RZN2_SDRCFGREG0_ID", "RZN2_SDRCFGREG1_ID", "RZN2_SDRTMGREG1_ID", "RZN2_SDRTMGREG2_ID",
    "RZN2_SDRTMGREG3_ID", "RZN2_SDRTMGREG4_ID", "RZN2_SDRTMGREG5_ID", "RZN2_SDRCTLREG1_ID",
    "RZN2_SDRCTLREG2_ID", "RZN2_SDRCTLREG3_ID", "RZN2_SDRCTLREG4_ID", "RZN2_SDRCTLREG5_ID",
    "RZN2_SDRCTLREG6_ID", "RZN2_SDRCTLREG7_ID", "RZN2_MCBSLFSTCTRLREG1_ID", "RZN2_PHYCTLREG3_ID",
    "RZN2_PHYCTLREG7_ID", "RZN2_PHYCTLREG8_ID", "RZN2_PHYCTLREG9_ID", "RZN2_PHYCTLREG11_ID",
    "RZN2_PHYCTLREG13_ID", "RZN2_PHYCTLREG14_ID", "RZN2_DLLCTLREG1_ID", "RZN2_DLLCTLREG2_ID",
    "RZN2_DLLCTLREG3_ID", "RZN2_ADRMAPREG0_ID", "RZN2_ADRMAPREG1_ID", "RZN2_USRCMDREG0_ID",
    "RZN2_SDRADCREG_ID", "RZN2_SDRCFGREG2_ID", "RZN2_SDRCFGREG3_ID", "RZN2_SDRCFGREG4_ID",
    "RZN2_SDRCFGREG5_ID", "RZN2_SDRCFGREG6_ID", "RZN2_SDRCFGREG7_ID", "RZN2_SDRTMGREG6_ID",
    "RZN2_SDRCTLREG8_ID", "RZN2_SDRCTLREG11_ID", "RZN2_SDRCTLREG13_ID", "RZN2_SDRCTLREG14_ID",
    "RZN2_MCBCNTRLREG4_ID", "RZN2_MCBSLFSTSELREG_ID", "RZN2_MCBSLFSTCTRLREG0_ID", "RZN2_MCBSLFSTCTRLREG2_ID",
    "RZN2_MCBSLFSTCTRLREG3_ID", "RZN2_PHYCTLREG10_ID", "RZN2_PHYCTLREG12_ID", "RZN2_PHYCTLREG15_ID",
    "RZN2_DLLCTLREG4_ID", "RZN2_DLLCTLREG5_ID", "RZN2_ADRMAPREG2_ID", "RZN2_ADRMAPREG3_ID",
    "RZN2_USRCMDREG1_ID", "RZN2_CMWRPROTREG_ID", "RZN2_PHYCTLTEST_ID", "RZN2_DRAMSTATUS_ID",
    "RZN2_ERRORSTATUS_ID", "RZN2_SYS_ID", "RZN2_EXCLMONCTRL_ID", "RZN2_MODERDDATA_ID", "RZN2_TESTMODE0_ID",
    "RZN2_TESTMODE1_ID", "RZN2_REGTBLCTRL0_ID", "RZN2_REGTBLDATA0_ID", "RZN2_REGTBLDATA1_ID",
    "RZN2_ERROR_IDREG_ID", "RZN2_ERROR_ADDRREG_ID", "RZN2_OPDELAY_ID", "RZN2_OPREAD_ID",
};

const char* const kSdramNames[] = {
    "SDRAM_S_tCK_Hz", "SDRAM_S_rCK_Hz", "SDRAM_S_CL", "SDRAM_S_tCK", "SDRAM_S_tDQSCK", "SDRAM_S_tRPRE",
    "SDRAM_S_tRPST", "SDRAM_S_tLZ1", "SDRAM_S_tLZDQS", "SDRAM_S_tDQSS", "SDRAM_S_tDQSH", "SDRAM_S_tDQSL",
    "SDRAM_S_tDSS", "SDRAM_S_tDSH", "SDRAM_S_tWPRES", "SDRAM_S_tWPRE", "SDRAM_S_tWPST", "SDRAM_S_tWCDQSDX",
    "SDRAM_S_tAC", "SDRAM_S_tDQSQ", "SDRAM_S_tQHS", "SDRAM_S_tQH", "SDRAM_S_tHZ", "SDRAM_S_tLZ2",
    "SDRAM_S_tLZDQ", "SDRAM_S_tDVW", "SDRAM_S_tDS", "SDRAM_S_tDH", "SDRAM_S_tDSb", "SDRAM_S_tDHb",
    "SDRAM_S_tDSa", "SDRAM_S_tDHa", "SDRAM_S_tDIPW", "SDRAM_S_tIS", "SDRAM_S_tIH", "SDRAM_S_tISb",
    "SDRAM_S_tIHb", "SDRAM_S_tISa", "SDRAM_S_tIHa", "SDRAM_S_tIPW", "SDRAM_S_tRC", "SDRAM_S_tRCD",
    "SDRAM_S_tRAS", "SDRAM_S_tRP", "SDRAM_S_tRPA", "SDRAM_S_tRRD", "SDRAM_S_tFAW", "SDRAM_S_tRTP",
    "SDRAM_S_tCCD", "SDRAM_S_tWR", "SDRAM_S_tDAL", "SDRAM_S_tWTR", "SDRAM_S_tMRD", "SDRAM_S_tRFC",
    "SDRAM_S_tREFI", "SDRAM_S_tDELAY", "SDRAM_S_tXSNR", "SDRAM_S_tXSRD", "SDRAM_S_tISXR", "SDRAM_S_tXARD",
    "SDRAM_S_tXARDS", "SDRAM_S_tXP", "SDRAM_S_tCKE", "SDRAM_S_tANPD", "SDRAM_S_tAXPD", "SDRAM_S_tAOND",
    "SDRAM_S_tAOFD", "SDRAM_S_tAON", "SDRAM_S_tAOF", "SDRAM_S_tAONPD", "SDRAM_S_tAOFPD", "SDRAM_S_tMOD",
    "SDRAM_S_tOIT", "SDRAM_S_NUMBANKS", "SDRAM_S_NUMROWS", "SDRAM_S_NUMCOLUMNS", "SDRAM_S_MEGABYTES",
    "SDRAM_S_BURSTTYPE", "SDRAM_S_BURSTLEN", "SDRAM_S_SDRTYPE", "SDRAM_S_DATAWIDTH",
};

const char* const kConfigureMemoryControlNames[] = {
    "CMCC_CONFIG_ENA_ID", "CMCC_MEMTEST_ENA_ID", "CMCC_CONSUMER_ID",
};

const char* const kGwbClockEnableNames[] = {
    "GWB_CLOCK_ID_MCU", "GWB_CLOCK_ID_I2C",
};

const char* const kGwbFrequencyNames[] = {
    "GWB_FREQ_ID_MCU",
};

// Goes into RNL_QZ72X_DDR_CUSTOM, not the RNL_DDR_CUSTOM list that the RZN2 names fill. Position
// decides the list index here too.
const char* const kGwbDdrCustomNames[] = {
    "GWB_SDRREVREG_ID", "GWB_SDRADCREG_ID", "GWB_SDRCFGREG0_ID", "GWB_SDRCFGREG1_ID", "GWB_SDRCFGREG2_ID",
    "GWB_SDRTMGREG1_ID", "GWB_SDRTMGREG2_ID", "GWB_SDRTMGREG3_ID", "GWB_SDRTMGREG4_ID", "GWB_SDRTMGREG5_ID",
    "GWB_SDRCTLREG1_ID", "GWB_SDRCTLREG2_ID", "GWB_SDRCTLREG3_ID", "GWB_SDRCTLREG4_ID", "GWB_SDRCTLREG5_ID",
    "GWB_SDRCTLREG14_ID", "GWB_SDRPADREG_ID", "GWB_ADRMAPREG0_ID", "GWB_ADRMAPREG1_ID", "GWB_ADRMAPREG2_ID",
    "GWB_USRCMDREG0_ID", "GWB_SDRSTAREG_ID", "GWB_PHYCTLREG3_ID", "GWB_PHYCTLREG7_ID", "GWB_PHYCTLREG8_ID",
    "GWB_PHYCTLREG9_ID", "GWB_PHYCTLREG10_ID", "GWB_PHYCTLREG13_ID", "GWB_PHYCTLREG14_ID",
    "GWB_DLLCTLREG1_ID", "GWB_DLLCTLREG2_ID", "GWB_DLLCTLREG3_ID", "GWB_MCBCTLREG1_ID", "GWB_MCBCTLREG2_ID",
    "GWB_MCBCTLREG3_ID", "GWB_MCBCTLREG4_ID", "GWB_OPDELAY_ID", "GWB_OPREAD_ID", "GWB_SDRTMGREG6_ID",
    "GWB_SDRCTLREG6_ID", "GWB_SDRCTLREG7_ID", "GWB_SDRCTLREG8_ID", "GWB_SDRCTLREG11_ID", "GWB_SDRCTLREG13_ID",
    "GWB_USRCMDREG1_ID", "GWB_PHYCTLREG11_ID", "GWB_PHYCTLREG12_ID", "GWB_MCBCTLREG5_ID",
    "GWB_MCBSLFST_SEL_ID",
};

// One row per list a set fills. Names == nullptr: every entry is the placeholder.
struct RegisterNameFill
{
    eRegisterNameList List;
    const char* const* Names;
    // Number of entries to add; when Names is set, it must not exceed the length of that array.
    size_t Count;
};

// Pointers and lengths are kept apart because the arrays differ in size from set to set.
struct RegisterNameSetTable
{
    const eRegisterNameList* Empties;
    size_t NumEmpties;
    const RegisterNameFill* Fills;
    size_t NumFills;
};

// Works on true arrays only. For two names it divides the size of two pointers by the size of one
// and gives 2; passed a pointer to the names, it would give 1.
#define RN_COUNT_OF(a) (sizeof(a) / sizeof((a)[0]))
// Takes the count from the array itself, so adding a name to a table needs no other change.
#define RN_FILL(list, names) { list, names, RN_COUNT_OF(names) }

// RNL_VOLTAGES is listed here but has no fill, so it ends up empty after a load. The RZN3 set uses
// this array as well.
const eRegisterNameList kRzn2Empties[] = {
    RNL_CLOCK_ENABLE, RNL_FREQUENCY, RNL_DDR_CUSTOM, RNL_VOLTAGES, RNL_TRUST_ZONE, RNL_TRUST_ZONE_REGID,
};
const RegisterNameFill kRzn2Fills[] = {
    RN_FILL(RNL_CLOCK_ENABLE, kRzn2ClockEnableNames),
    RN_FILL(RNL_FREQUENCY, kRzn2FrequencyNames),
    RN_FILL(RNL_DDR_CUSTOM, kRzn2DdrCustomNames),
    RN_FILL(RNL_TRUST_ZONE, kTrustZoneNames),
    RN_FILL(RNL_TRUST_ZONE_REGID, kRzn2TrustZoneRegidNames),
};

// The RZN3 set differs from RZN2 only in its Trust_Zone_Regid names.
const RegisterNameFill kRzn3Fills[] = {
    RN_FILL(RNL_CLOCK_ENABLE, kRzn2ClockEnableNames),
    RN_FILL(RNL_FREQUENCY, kRzn2FrequencyNames),
    RN_FILL(RNL_DDR_CUSTOM, kRzn2DdrCustomNames),
    RN_FILL(RNL_TRUST_ZONE, kTrustZoneNames),
    RN_FILL(RNL_TRUST_ZONE_REGID, kRzn3TrustZoneRegidNames),
};

// No other set touches these two lists, so this set can be loaded before or after another without
// either disturbing the other.
const eRegisterNameList kSdramEmpties[] = { RNL_SDRAM, RNL_CONFIGURE_MEMORY_CONTROL };
const RegisterNameFill kSdramFills[] = {
    RN_FILL(RNL_SDRAM, kSdramNames),
    RN_FILL(RNL_CONFIGURE_MEMORY_CONTROL, kConfigureMemoryControlNames),
};

// RNL_DDR_CUSTOM and the trust zone lists are absent, so loading this set after RZN2 leaves the
// RZN2 names in them.
const eRegisterNameList kGwbEmpties[] = { RNL_CLOCK_ENABLE, RNL_FREQUENCY, RNL_QZ72X_DDR_CUSTOM, RNL_VOLTAGES };
const RegisterNameFill kGwbFills[] = {
    RN_FILL(RNL_CLOCK_ENABLE, kGwbClockEnableNames),
    RN_FILL(RNL_FREQUENCY, kGwbFrequencyNames),
    RN_FILL(RNL_QZ72X_DDR_CUSTOM, kGwbDdrCustomNames),
};

const eRegisterNameList kQz410Empties[] = {
    RNL_CLOCK_ENABLE, RNL_FREQUENCY, RNL_DDR_CUSTOM, RNL_VOLTAGES, RNL_OPDIV, RNL_OPMODE,
};
// With no name array to measure, the counts are written by hand. They add up to 2 + 1 + 49 + 14 +
// 17 = 83 placeholder entries.
const RegisterNameFill kQz410Fills[] = {
    { RNL_CLOCK_ENABLE, nullptr, 2 },
    { RNL_FREQUENCY, nullptr, 1 },
    { RNL_DDR_CUSTOM, nullptr, 49 },
    { RNL_OPDIV, nullptr, 14 },
    { RNL_OPMODE, nullptr, 17 },
};

// Indexed by eRegisterNameSet.
const RegisterNameSetTable kRegisterNameSets[RNS_COUNT] = {
    { kRzn2Empties, RN_COUNT_OF(kRzn2Empties), kRzn2Fills, RN_COUNT_OF(kRzn2Fills) },
    { kRzn2Empties, RN_COUNT_OF(kRzn2Empties), kRzn3Fills, RN_COUNT_OF(kRzn3Fills) },
    { kSdramEmpties, RN_COUNT_OF(kSdramEmpties), kSdramFills, RN_COUNT_OF(kSdramFills) },
    { kGwbEmpties, RN_COUNT_OF(kGwbEmpties), kGwbFills, RN_COUNT_OF(kGwbFills) },
    { kQz410Empties, RN_COUNT_OF(kQz410Empties), kQz410Fills, RN_COUNT_OF(kQz410Fills) },
};

#undef RN_FILL
#undef RN_COUNT_OF

} // namespace

// A plain string literal: inside quotes no macro is expanded, so this exact text is stored. Every
// entry of the QZ410 set is equal, and only its position tells one from another.
const char* const kFieldEnumRegisterName = "STRINGIZE(field_enum)";

void CRegisterNameLists::ClearAll()
{
    // Relies on the list enumerators running from 0 to RNL_COUNT - 1 without gaps.
    for (int i = 0; i < RNL_COUNT; i++)
        ClearList(static_cast<eRegisterNameList>(i));
}

void LoadRegisterNameSet(CRegisterNameLists& lists, eRegisterNameSet set)
{
    // An unknown set leaves the lists as they were, since this test comes before any clearing.
    if (set < 0 || set >= RNS_COUNT)
        return;
    const RegisterNameSetTable& table = kRegisterNameSets[set];
    // Needed for lists the set empties but does not fill, such as RNL_VOLTAGES; they would
    // otherwise keep names from an earlier set.
    for (size_t i = 0; i < table.NumEmpties; i++)
        lists.ClearList(table.Empties[i]);
    for (size_t i = 0; i < table.NumFills; i++)
    {
        const RegisterNameFill& fill = table.Fills[i];
        // Makes a fill replace the list even if Empties does not name it. Without a clear, loading
        // the same set twice would append its names twice.
        lists.ClearList(fill.List);
        // Must be a reference, or the names would go into a temporary copy.
        t_RegisterNameList& list = lists.List(fill.List);
        list.reserve(fill.Count);
        for (size_t n = 0; n < fill.Count; n++)
            list.push_back(fill.Names ? fill.Names[n] : kFieldEnumRegisterName);
    }
}

// A null pointer is accepted: it is stored and nothing is loaded.
LoadRZN2RegisterNames::LoadRZN2RegisterNames(CExtendedReservedData* pErd) : m_pErd(pErd)
{
    if (m_pErd)
        LoadRegisterNameSet(m_pErd->RegisterNames(), RNS_RZN2);
}

// Clears and fills the same lists as the RZN2 loader, so whichever of the two runs last determines
// their content.
LoadRZN3RegisterNames::LoadRZN3RegisterNames(CExtendedReservedData* pErd) : m_pErd(pErd)
{
    if (m_pErd)
        LoadRegisterNameSet(m_pErd->RegisterNames(), RNS_RZN3);
}

LoadSdramTimingRegisterNames::LoadSdramTimingRegisterNames(CExtendedReservedData* pErd) : m_pErd(pErd)
{
    if (m_pErd)
        LoadRegisterNameSet(m_pErd->RegisterNames(), RNS_SDRAM);
}

// Replaces the clock and frequency names of an RZN2 or RZN3 load and empties the voltage list.
LoadGWBRegisterNames::LoadGWBRegisterNames(CExtendedReservedData* pErd) : m_pErd(pErd)
{
    if (m_pErd)
        LoadRegisterNameSet(m_pErd->RegisterNames(), RNS_GWB);
}

// Gives the lists their lengths but no distinct names; the clock list, for example, gets two
// placeholders.
LoadFieldEnumRegisterNames::LoadFieldEnumRegisterNames(CExtendedReservedData* pErd) : m_pErd(pErd)
{
    if (m_pErd)
        LoadRegisterNameSet(m_pErd->RegisterNames(), RNS_QZ410);
}
