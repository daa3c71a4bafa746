#ifndef EXTENDED_RESERVED_DATA_H
#define EXTENDED_RESERVED_DATA_H

// The extended reserved data of a TIM: the fixed register blocks (pairs of a
// register index and a value), the register-name lists that translate between a
// register's BLF name and its index, and the reserved-data packages.

#include <cstdint>
#include <iosfwd>
#include <list>
#include <string>
#include <vector>

#include "TimLib.h"
#include "ReservedPackageData.h"
#include "RegisterNames.h"

class CErdBase;
class CConsumerID;

// One line of a fixed block: the register's position in the block's name list and its value.
struct CRegisterPair
{
    std::uint32_t Index;
    std::uint32_t Value;
    CRegisterPair(std::uint32_t index = 0, std::uint32_t value = 0) : Index(index), Value(value) {}
};

typedef std::list<CRegisterPair*> t_RegisterPairList;
typedef std::vector<CErdBase*> t_ErdBaseVector;
typedef std::vector<CConsumerID*> t_ConsumerIDVector;

// The thirteen pair lists, in the container's order. The last one is never filled
// (it is copied and cleared with the others).
enum eRegisterPairList
{
    RPL_CLOCK_ENABLE = 0,
    RPL_DDR_GEOMETRY,
    RPL_DDR_TIMING,
    RPL_DDR_CUSTOM,
    RPL_QZ72X_DDR_CUSTOM,
    RPL_FREQUENCY,
    RPL_VOLTAGES,
    RPL_CONFIGURE_MEMORY_CONTROL,
    RPL_TRUST_ZONE,
    RPL_TRUST_ZONE_REGID,
    RPL_OPDIV,
    RPL_OPMODE,
    RPL_UNUSED,
    RPL_COUNT
};

class CExtendedReservedData : public CTimLib
{
public:
    explicit CExtendedReservedData(const std::string& processorType = std::string());
    CExtendedReservedData(const CExtendedReservedData& rhs);
    CExtendedReservedData& operator=(const CExtendedReservedData& rhs);
    virtual ~CExtendedReservedData();

    // Deletes every pair, package and consumer-ID package; keeps the register names
    // and the processor type.
    void Clear();
    void ClearRegisterNames();
    void Reset();

    bool IsModified() const { return m_bModified; }
    void SetModified(bool bSet) { m_bModified = bSet; }

    // Adders: each takes over the pair and raises the modified flag.
    void AddClockEnablePair(CRegisterPair* pPair) { AddPair(RPL_CLOCK_ENABLE, pPair); }
    void AddDdrGeometryPair(CRegisterPair* pPair) { AddPair(RPL_DDR_GEOMETRY, pPair); }
    void AddDdrTimingPair(CRegisterPair* pPair) { AddPair(RPL_DDR_TIMING, pPair); }
    void AddDdrCustomPair(CRegisterPair* pPair) { AddPair(RPL_DDR_CUSTOM, pPair); }
    void AddQZ72xDdrCustomPair(CRegisterPair* pPair) { AddPair(RPL_QZ72X_DDR_CUSTOM, pPair); }
    void AddFrequencyPair(CRegisterPair* pPair) { AddPair(RPL_FREQUENCY, pPair); }
    void AddVoltagesPair(CRegisterPair* pPair) { AddPair(RPL_VOLTAGES, pPair); }
    void AddConfigureMemoryControlPair(CRegisterPair* pPair) { AddPair(RPL_CONFIGURE_MEMORY_CONTROL, pPair); }
    void AddTrustZonePair(CRegisterPair* pPair) { AddPair(RPL_TRUST_ZONE, pPair); }
    void AddTrustZoneRegidPair(CRegisterPair* pPair) { AddPair(RPL_TRUST_ZONE_REGID, pPair); }
    void AddOpDivPair(CRegisterPair* pPair) { AddPair(RPL_OPDIV, pPair); }
    void AddOpModePair(CRegisterPair* pPair) { AddPair(RPL_OPMODE, pPair); }

    // Finds the register that a BLF line names. A name equal to the line's key (the
    // trimmed text before "=") wins; otherwise the first name of the list that the
    // line contains. index is the name's position, value the number after it.
    bool FindRegisterIndex(const std::string& line, std::uint32_t& index,
                           const t_RegisterNameList& names, std::uint32_t& value);

    // Bytes the extended reserved data takes in the TIM's reserved area.
    std::uint32_t Size();

    // Stores the processor type and loads the register-name sets it selects.
    int SetProcessorType(const std::string& processorType);
    // 1 when the type is known or empty, 0 otherwise (all lists then stay empty).
    int LoadRegisterNameSets(const std::string& processorType);
    const std::string& ProcessorType() const { return m_sProcessorType; }
    // True when the processor type text names the QZ72x family ("QZ72x" or "QZ72X"),
    // whose DDR_Custom block uses its own name and pair lists.
    bool IsQZ72xProcessor() const;

    // Removes the first GPP initialization package and its PID from every consumer ID;
    // returns the bytes removed (0 when there is none).
    std::uint32_t RemoveGppPackage();

    // Packs a pair list into a new reserved package (words index, value per pair),
    // appends it to target and returns its size.
    std::uint32_t PackPairList(const std::string& idText, const t_RegisterPairList& pairs,
                               t_ReservedDataList& target);

    // Register-name lists.
    CRegisterNameLists& RegisterNames() { return m_RegisterNames; }
    const CRegisterNameLists& RegisterNames() const { return m_RegisterNames; }
    t_RegisterNameList& RegisterNameList(eRegisterNameList which) { return m_RegisterNames.List(which); }
    t_RegisterNameList& ClockEnableRegisterNames() { return RegisterNameList(RNL_CLOCK_ENABLE); }
    t_RegisterNameList& DdrCustomRegisterNames() { return RegisterNameList(RNL_DDR_CUSTOM); }
    t_RegisterNameList& QZ72xDdrCustomRegisterNames() { return RegisterNameList(RNL_QZ72X_DDR_CUSTOM); }
    t_RegisterNameList& FrequencyRegisterNames() { return RegisterNameList(RNL_FREQUENCY); }
    t_RegisterNameList& SdramRegisterNames() { return RegisterNameList(RNL_SDRAM); }
    t_RegisterNameList& VoltagesRegisterNames() { return RegisterNameList(RNL_VOLTAGES); }
    t_RegisterNameList& ConfigureMemoryControlRegisterNames() { return RegisterNameList(RNL_CONFIGURE_MEMORY_CONTROL); }
    t_RegisterNameList& TrustZoneRegisterNames() { return RegisterNameList(RNL_TRUST_ZONE); }
    t_RegisterNameList& TrustZoneRegidRegisterNames() { return RegisterNameList(RNL_TRUST_ZONE_REGID); }
    t_RegisterNameList& OpDivRegisterNames() { return RegisterNameList(RNL_OPDIV); }
    t_RegisterNameList& OpModeRegisterNames() { return RegisterNameList(RNL_OPMODE); }

    // Pair lists.
    t_RegisterPairList& PairList(eRegisterPairList which) { return m_PairLists[which]; }
    const t_RegisterPairList& PairList(eRegisterPairList which) const { return m_PairLists[which]; }
    t_RegisterPairList& ClockEnableList() { return PairList(RPL_CLOCK_ENABLE); }
    t_RegisterPairList& DdrGeometryList() { return PairList(RPL_DDR_GEOMETRY); }
    t_RegisterPairList& DdrTimingList() { return PairList(RPL_DDR_TIMING); }
    t_RegisterPairList& DdrCustomList() { return PairList(RPL_DDR_CUSTOM); }
    t_RegisterPairList& QZ72xDdrCustomList() { return PairList(RPL_QZ72X_DDR_CUSTOM); }
    t_RegisterPairList& FrequencyList() { return PairList(RPL_FREQUENCY); }
    t_RegisterPairList& VoltagesList() { return PairList(RPL_VOLTAGES); }
    t_RegisterPairList& ConfigureMemoryControlList() { return PairList(RPL_CONFIGURE_MEMORY_CONTROL); }
    t_RegisterPairList& TrustZoneList() { return PairList(RPL_TRUST_ZONE); }
    t_RegisterPairList& TrustZoneRegidList() { return PairList(RPL_TRUST_ZONE_REGID); }
    t_RegisterPairList& OpDivList() { return PairList(RPL_OPDIV); }
    t_RegisterPairList& OpModeList() { return PairList(RPL_OPMODE); }

    // Packages (every type except the consumer ID) and the consumer-ID packages; the
    // container owns what is put into them.
    t_ErdBaseVector& ErdVec() { return m_ErdVec; }
    const t_ErdBaseVector& ErdVec() const { return m_ErdVec; }
    t_ConsumerIDVector& ConsumerIDVec() { return m_ConsumerIDVec; }
    const t_ConsumerIDVector& ConsumerIDVec() const { return m_ConsumerIDVec; }

    // --- Reading, writing, listing and packing: defined in their own units
    // (ExtendedReservedDataReader.cpp, ...Writer.cpp, ...Listing.cpp, ...Packing.cpp).
    // 1 when the file was read to its end, 0 when it cannot be opened or a package fails.
    int ParseExtendedReservedData(const char* blfPath);
    bool ParsePackage(std::istream& in, const std::string& line, CErdBase*& pErd);
    // Writes the "[Extended_Reserved_Data]" section; false (nothing written) when empty.
    bool WriteExtendedReservedData(std::ostream& out, bool bEnableValues);
    // Writes the old-layout section; false (nothing written) when empty.
    bool WriteReadableText(std::ostream& out);
    // Appends the reserved packages of the extended reserved data to list; returns their bytes.
    std::uint32_t ToReservedPackages(t_ReservedDataList& list, std::uint32_t blfVersion);
    // --- end of the reading, writing, listing and packing section

private:
    void AddPair(eRegisterPairList which, CRegisterPair* pPair);
    void ClearPairs();
    void CopyFrom(const CExtendedReservedData& rhs);

    CRegisterNameLists m_RegisterNames;
    t_RegisterPairList m_PairLists[RPL_COUNT];
    t_ErdBaseVector m_ErdVec;
    bool m_bModified;
    std::string m_sProcessorType;
    t_ConsumerIDVector m_ConsumerIDVec;
};

#endif // EXTENDED_RESERVED_DATA_H
