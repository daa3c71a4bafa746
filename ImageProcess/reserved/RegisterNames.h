#ifndef REGISTER_NAMES_H
#define REGISTER_NAMES_H

// Register-name sets of the fixed extended-reserved-data blocks. In the BLF a
// register is named; in the reserved package it is the position of that name in
// the block's list, so the same index means different registers under different
// sets. The names are fixed data (RegisterNames.cpp), one table per set.

#include <cstddef>
#include <string>
#include <vector>

// Position in the list = register index.
typedef std::vector<std::string> t_RegisterNameList;

// The eleven name lists, in the container's order.
enum eRegisterNameList
{
    RNL_CLOCK_ENABLE = 0,
    RNL_DDR_CUSTOM,
    RNL_QZ72X_DDR_CUSTOM,
    RNL_FREQUENCY,
    RNL_SDRAM,
    RNL_VOLTAGES,
    RNL_CONFIGURE_MEMORY_CONTROL,
    RNL_TRUST_ZONE,
    RNL_TRUST_ZONE_REGID,
    RNL_OPDIV,
    RNL_OPMODE,
    RNL_COUNT
};

enum eRegisterNameSet
{
    RNS_RZN2 = 0,
    RNS_RZN3,
    RNS_SDRAM,
    RNS_GWB,
    RNS_QZ410,
    RNS_COUNT
};

// The eleven name lists.
class CRegisterNameLists
{
public:

    t_RegisterNameList& List(eRegisterNameList which) { return m_Lists[which]; }
    const t_RegisterNameList& List(eRegisterNameList which) const { return m_Lists[which]; }

    void ClearList(eRegisterNameList which) { m_Lists[which].clear(); }
    void ClearAll();

private:
    t_RegisterNameList m_Lists[RNL_COUNT];
};

// Empties the set's lists and fills them from the set's table.
void LoadRegisterNameSet(CRegisterNameLists& lists, eRegisterNameSet set);

class CExtendedReservedData;

// One loader per set; the constructor does the whole work on the container's lists.
class LoadRZN2RegisterNames
{
public:
    explicit LoadRZN2RegisterNames(CExtendedReservedData* pErd);
    ~LoadRZN2RegisterNames() {}
private:
    CExtendedReservedData* m_pErd;
};

class LoadRZN3RegisterNames
{
public:
    explicit LoadRZN3RegisterNames(CExtendedReservedData* pErd);
    ~LoadRZN3RegisterNames() {}
private:
    CExtendedReservedData* m_pErd;
};

class LoadSdramTimingRegisterNames
{
public:
    explicit LoadSdramTimingRegisterNames(CExtendedReservedData* pErd);
    ~LoadSdramTimingRegisterNames() {}
private:
    CExtendedReservedData* m_pErd;
};

class LoadGWBRegisterNames
{
public:
    explicit LoadGWBRegisterNames(CExtendedReservedData* pErd);
    ~LoadGWBRegisterNames() {}
private:
    CExtendedReservedData* m_pErd;
};

// The QZ410 family set: only the list sizes are known, every entry carries the
// one placeholder text below.
class LoadFieldEnumRegisterNames
{
public:
    explicit LoadFieldEnumRegisterNames(CExtendedReservedData* pErd);
    ~LoadFieldEnumRegisterNames() {}
private:
    CExtendedReservedData* m_pErd;
};

extern const char* const kFieldEnumRegisterName; // "STRINGIZE(field_enum)"

#endif // REGISTER_NAMES_H
