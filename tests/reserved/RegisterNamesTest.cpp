/*
 * Checks how LoadRegisterNameSet changes a group of register name lists in place. A table of
 * expectations says for each set which lists it fills, with their size and end names, and which it
 * leaves empty. The first two tests walk that table over lists preloaded with a sentinel entry;
 * the last two load into new lists and examine the names themselves. Order matters as much as
 * content, because a register is identified by its position in its list.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "RegisterNames.h"

namespace
{

// Nothing is expanded inside quotes, so this is compared as literal text. The QZ410 rows expect it
// at both ends of their lists, which leaves the count as the value that differs from list to list.
const char* const kPlaceholder = "STRINGIZE(field_enum)";

// The count catches an added or lost name and the two ends catch a shift there; the middle of the
// long lists is left to the spot checks further down.
struct ListExpectation
{
    eRegisterNameList List;
    size_t Count;
    const char* First;
    const char* Last;
};

// A list named in neither member is expected to stay untouched. A list that is cleared and then
// refilled belongs in Filled alone, since an entry in Emptied must end with no names.
struct SetExpectation
{
    const char* Name;
    eRegisterNameSet Set;
    std::vector<eRegisterNameList> Emptied; // emptied and not refilled
    std::vector<ListExpectation> Filled;
};

const std::vector<SetExpectation>& Sets()
{
    // RZN3 expects RZN2 names in its clock, frequency and DDR lists, and has its own names only in
    // RNL_TRUST_ZONE_REGID, so renaming an RZN2 register can affect both rows. SDRAM empties
    // nothing, so its RNL_VOLTAGES must keep the sentinel. A list of one name has the same first
    // and last entry.
    static const std::vector<SetExpectation> sets = {
        { "RZN2", RNS_RZN2, { RNL_VOLTAGES },
          { { RNL_CLOCK_ENABLE, 2, "RZN2_CLOCK_ID_MCU", "RZN2_CLOCK_ID_I2C" },
            { RNL_FREQUENCY, 1, "RZN2_FREQ_ID_MCU", "RZN2_FREQ_ID_MCU" },
            { RNL_DDR_CUSTOM, 69, "RZN2_SDRCFGREG0_ID", "RZN2_OPREAD_ID" },
            { RNL_TRUST_ZONE, 10, "TZLOCK_ID", "TZCS0_PERMRU_ID" },
            { RNL_TRUST_ZONE_REGID, 4, "RZN2_TZSELECT_ID", "RZN2_TZPERMISSION_ID" } } },
        { "RZN3", RNS_RZN3, { RNL_VOLTAGES },
          { { RNL_CLOCK_ENABLE, 2, "RZN2_CLOCK_ID_MCU", "RZN2_CLOCK_ID_I2C" },
            { RNL_FREQUENCY, 1, "RZN2_FREQ_ID_MCU", "RZN2_FREQ_ID_MCU" },
            { RNL_DDR_CUSTOM, 69, "RZN2_SDRCFGREG0_ID", "RZN2_OPREAD_ID" },
            { RNL_TRUST_ZONE, 10, "TZLOCK_ID", "TZCS0_PERMRU_ID" },
            { RNL_TRUST_ZONE_REGID, 4, "RZN3_TZSELECT_ID", "RZN3_TZPERMISSION_ID" } } },
        { "SDRAM", RNS_SDRAM, {},
          { { RNL_SDRAM, 81, "SDRAM_S_tCK_Hz", "SDRAM_S_DATAWIDTH" },
            { RNL_CONFIGURE_MEMORY_CONTROL, 3, "CMCC_CONFIG_ENA_ID", "CMCC_CONSUMER_ID" } } },
        { "GWB", RNS_GWB, { RNL_VOLTAGES },
          { { RNL_CLOCK_ENABLE, 2, "GWB_CLOCK_ID_MCU", "GWB_CLOCK_ID_I2C" },
            { RNL_FREQUENCY, 1, "GWB_FREQ_ID_MCU", "GWB_FREQ_ID_MCU" },
            { RNL_QZ72X_DDR_CUSTOM, 49, "GWB_SDRREVREG_ID", "GWB_MCBSLFST_SEL_ID" } } },
        { "QZ410", RNS_QZ410, { RNL_VOLTAGES },
          { { RNL_CLOCK_ENABLE, 2, kPlaceholder, kPlaceholder },
            { RNL_FREQUENCY, 1, kPlaceholder, kPlaceholder },
            { RNL_DDR_CUSTOM, 49, kPlaceholder, kPlaceholder },
            { RNL_OPDIV, 14, kPlaceholder, kPlaceholder },
            { RNL_OPMODE, 17, kPlaceholder, kPlaceholder } } },
    };
    return sets;
}

// Every list holds the one entry "keep" before a set is loaded.
CRegisterNameLists SentinelLists()
{
    CRegisterNameLists lists;
    // The sentinel separates the possible outcomes: an untouched list has size 1, an emptied one
    // 0, and one filled without clearing is one too long, such as 70 instead of 69 with "keep" in
    // front.
    for (int i = 0; i < RNL_COUNT; i++)
        lists.List(static_cast<eRegisterNameList>(i)).push_back("keep");
    return lists;
}

} // namespace

// Each set fills exactly its lists, empties exactly its group, and leaves the rest alone.
TEST(RegisterNameSets, FillEmptyAndKeepTheirLists)
{
    for (const SetExpectation& set : Sets())
    {
        SCOPED_TRACE(set.Name);
        CRegisterNameLists lists = SentinelLists();
        LoadRegisterNameSet(lists, set.Set);

        // Collects the lists the table accounts for, so that the last loop can require the
        // sentinel in the remaining ones. A new list in the enumeration is thereby covered without
        // a change here.
        std::set<int> touched;
        for (const ListExpectation& e : set.Filled)
        {
            // Adds the list's number to the set's name in a failure message, as the checks below
            // do not print it.
            SCOPED_TRACE(e.List);
            touched.insert(e.List);
            const t_RegisterNameList& list = lists.List(e.List);
            // Must be an ASSERT, because front() and back() on an empty list are undefined. A
            // failure leaves the whole test, so later sets are then not checked.
            ASSERT_EQ(e.Count, list.size());
            EXPECT_EQ(e.First, list.front());
            EXPECT_EQ(e.Last, list.back());
        }
        for (eRegisterNameList emptied : set.Emptied)
        {
            touched.insert(emptied);
            EXPECT_TRUE(lists.List(emptied).empty()) << "list " << emptied;
        }
        for (int i = 0; i < RNL_COUNT; i++)
        {
            if (touched.count(i))
                continue;
            const t_RegisterNameList& list = lists.List(static_cast<eRegisterNameList>(i));
            // Stops before list[0] is read if the load wrongly emptied this list.
            ASSERT_EQ(1u, list.size()) << "list " << i;
            EXPECT_EQ("keep", list[0]) << "list " << i;
        }
    }
}

TEST(RegisterNameSets, LoadingTwiceEqualsLoadingOnce)
{
    for (const SetExpectation& set : Sets())
    {
        SCOPED_TRACE(set.Name);
        CRegisterNameLists once = SentinelLists();
        LoadRegisterNameSet(once, set.Set);
        CRegisterNameLists twice = SentinelLists();
        LoadRegisterNameSet(twice, set.Set);
        // The second load has to clear what the first one wrote; if it appended, the two clock
        // names would become four.
        LoadRegisterNameSet(twice, set.Set);
        for (int i = 0; i < RNL_COUNT; i++)
            EXPECT_EQ(once.List(static_cast<eRegisterNameList>(i)), twice.List(static_cast<eRegisterNameList>(i)));
    }
}

// Names inside a list are distinct (a doubled or shifted entry would move every later index)
// and follow their family's naming pattern.
TEST(RegisterNameSets, NamesAreDistinctAndFollowTheirPattern)
{
    struct Pattern { eRegisterNameSet Set; eRegisterNameList List; const char* Prefix; const char* Suffix; };
    // Each row ties one list of one set to the text its names start and end with. The empty suffix
    // for RNL_SDRAM matches any name, so only the prefix is checked there.
    const Pattern patterns[] = {
        { RNS_RZN2, RNL_DDR_CUSTOM, "RZN2_", "_ID" },
        { RNS_RZN2, RNL_TRUST_ZONE, "TZ", "_ID" },
        { RNS_RZN3, RNL_TRUST_ZONE_REGID, "RZN3_TZ", "_ID" },
        { RNS_SDRAM, RNL_SDRAM, "SDRAM_S_", "" },
        { RNS_SDRAM, RNL_CONFIGURE_MEMORY_CONTROL, "CMCC_", "_ID" },
        { RNS_GWB, RNL_QZ72X_DDR_CUSTOM, "GWB_", "_ID" },
    };
    for (const Pattern& p : patterns)
    {
        // Starts without the sentinel, because "keep" would fail the prefix check.
        CRegisterNameLists lists;
        LoadRegisterNameSet(lists, p.Set);
        const t_RegisterNameList& list = lists.List(p.List);
        std::set<std::string> seen;
        for (const std::string& name : list)
        {
            // insert() reports false in second when the name is already present, which makes the
            // set a duplicate check.
            EXPECT_TRUE(seen.insert(name).second) << "duplicate " << name;
            // find() returns 0 only if the prefix stands at the very start; a match further in
            // gives a larger position.
            EXPECT_EQ(0u, name.find(p.Prefix)) << name;
            const std::string suffix = p.Suffix;
            // Without this check the unsigned subtraction below would wrap for a name shorter than
            // the suffix, and substr() would throw.
            ASSERT_GE(name.size(), suffix.size());
            EXPECT_EQ(suffix, name.substr(name.size() - suffix.size())) << name;
        }
    }
}

// Spot checks in the middle of the long lists, where a dropped or swapped name would shift
// the indices that the boot ROM reads.
TEST(RegisterNameSets, IndicesOfSelectedRegisters)
{
    struct Spot { eRegisterNameSet Set; eRegisterNameList List; size_t Index; const char* Name; };
    // Indices count from 0, so 68 is the last of the 69 DDR names. Neighbours with similar names,
    // such as 2 and 3, 40 and 41 or 59 and 60 in RNL_SDRAM, reveal a swap that neither the count
    // nor the distinctness check would notice. Inserting a name moves every spot after it by one.
    const Spot spots[] = {
        { RNS_SDRAM, RNL_SDRAM, 2, "SDRAM_S_CL" },
        { RNS_SDRAM, RNL_SDRAM, 3, "SDRAM_S_tCK" },
        { RNS_SDRAM, RNL_SDRAM, 28, "SDRAM_S_tDSb" },
        { RNS_SDRAM, RNL_SDRAM, 40, "SDRAM_S_tRC" },
        { RNS_SDRAM, RNL_SDRAM, 41, "SDRAM_S_tRCD" },
        { RNS_SDRAM, RNL_SDRAM, 43, "SDRAM_S_tRP" },
        { RNS_SDRAM, RNL_SDRAM, 44, "SDRAM_S_tRPA" },
        { RNS_SDRAM, RNL_SDRAM, 59, "SDRAM_S_tXARD" },
        { RNS_SDRAM, RNL_SDRAM, 60, "SDRAM_S_tXARDS" },
        { RNS_SDRAM, RNL_SDRAM, 62, "SDRAM_S_tCKE" },
        { RNS_SDRAM, RNL_SDRAM, 73, "SDRAM_S_NUMBANKS" },
        { RNS_SDRAM, RNL_CONFIGURE_MEMORY_CONTROL, 1, "CMCC_MEMTEST_ENA_ID" },
        { RNS_RZN2, RNL_DDR_CUSTOM, 14, "RZN2_MCBSLFSTCTRLREG1_ID" },
        { RNS_RZN2, RNL_DDR_CUSTOM, 28, "RZN2_SDRADCREG_ID" },
        { RNS_RZN2, RNL_DDR_CUSTOM, 40, "RZN2_MCBCNTRLREG4_ID" },
        { RNS_RZN2, RNL_DDR_CUSTOM, 53, "RZN2_CMWRPROTREG_ID" },
        { RNS_RZN2, RNL_DDR_CUSTOM, 67, "RZN2_OPDELAY_ID" },
        { RNS_RZN2, RNL_TRUST_ZONE, 5, "TZCS0_PERMR0_ID" },
        { RNS_RZN3, RNL_TRUST_ZONE_REGID, 2, "RZN3_TZRANGE1_ID" },
        { RNS_RZN3, RNL_DDR_CUSTOM, 68, "RZN2_OPREAD_ID" },
        { RNS_GWB, RNL_QZ72X_DDR_CUSTOM, 3, "GWB_SDRCFGREG1_ID" },
        { RNS_GWB, RNL_QZ72X_DDR_CUSTOM, 16, "GWB_SDRPADREG_ID" },
        { RNS_GWB, RNL_QZ72X_DDR_CUSTOM, 36, "GWB_OPDELAY_ID" },
        { RNS_GWB, RNL_QZ72X_DDR_CUSTOM, 47, "GWB_MCBCTLREG5_ID" },
    };
    for (const Spot& s : spots)
    {
        // New lists for each spot keep one set's names from being seen while another is checked.
        CRegisterNameLists lists;
        LoadRegisterNameSet(lists, s.Set);
        const t_RegisterNameList& list = lists.List(s.List);
        // Guards the indexing below, which does no range check of its own, and names the register
        // when the list is too short.
        ASSERT_LT(s.Index, list.size()) << s.Name;
        EXPECT_EQ(s.Name, list[s.Index]);
    }
}
