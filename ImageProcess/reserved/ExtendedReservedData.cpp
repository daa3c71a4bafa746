/*
 * Holds the register pairs, packages and consumer IDs of the extended reserved data, along with
 * the register names that its input lines are matched against. The processor type selects the name
 * sets, FindRegisterIndex turns a line into an index and a value, and AddPair stores the resulting
 * pair. Size adds up the packed bytes, and PackPairList turns a pair list into a package. The
 * object owns its pairs, packages and consumer IDs through raw pointers, so copying clones them
 * and Clear deletes them.
 */
#include "ExtendedReservedData.h"

#include "ErdBase.h"
#include "ErdFactory.h"
#include "ConsumerIdCustomModel.h"
#include "OperationListPackages.h"

#include <algorithm>

namespace
{

// Which register-name sets a processor type selects. Types are compared as whole
// texts without regard to case; the QZ52x group loads nothing, not even SDRAM.
struct ProcessorRegisterSets
{
    const char* Name;
    // When this is false, FamilySet is only a filler and is not read.
    bool HasFamilySet;
    eRegisterNameSet FamilySet;
    bool LoadSdram;
};

// The "x" in a name is an ordinary letter and no wildcard: "qz71X" finds the QZ71x row, but
// "QZ710" finds none.
const ProcessorRegisterSets kProcessorRegisterSets[] = {
    { "QZ52x", false, RNS_SDRAM, false },
    { "QZ53x", false, RNS_SDRAM, false },
    { "QZ54x", false, RNS_SDRAM, false },
    { "QZ410", true, RNS_QZ410, true },
    { "BREVA410", true, RNS_QZ410, true },
    { "QZ620", true, RNS_RZN2, true },
    { "QZ3700", true, RNS_RZN2, true },
    { "QZ71x", true, RNS_GWB, true },
    { "QZ72x", true, RNS_GWB, true },
    { "QZ73x", true, RNS_GWB, true },
    { "QZ74x", true, RNS_GWB, true },
    { "QZ75x", true, RNS_GWB, true },
    { "JX1", true, RNS_RZN3, true },
    { "VOLKAR_PV_JX2", true, RNS_RZN3, true },
    { "DUNMO", true, RNS_RZN3, true },
    { "QZ780", true, RNS_RZN3, true },
    { "QZ3100", true, RNS_RZN3, true },
    { "BREVA610", true, RNS_RZN3, true },
    { "DUNMO_LTE", true, RNS_RZN3, true },
    { "BREVA612", true, RNS_RZN3, true },
    { "PELLAR", true, RNS_RZN3, true },
    { "QZ3210", true, RNS_RZN3, true },
    { "QZ3410", true, RNS_RZN3, true },
    { "QZ3540", true, RNS_RZN3, true },
    { "QZ3530", true, RNS_RZN3, true },
    { "QZ3430", true, RNS_RZN3, true },
    { "QZ3440", true, RNS_RZN3, true },
    { "QZ3510", true, RNS_RZN3, true },
    { "QZ3550", true, RNS_RZN3, true },
    { "QZ3560", true, RNS_RZN3, true },
    { "QZ3520", true, RNS_RZN3, true },
};

// The name a register line gives: the trimmed text before "=", or, without "=",
// the text up to the first blank or tab.
std::string LineKey(const std::string& line)
{
    // "SDRAM_S_tRCD = 5" gives "SDRAM_S_tRCD". With neither "=" nor a blank, end stays npos and
    // the whole line is the key; a line without "=" that starts with a blank gives an empty key.
    std::string::size_type end = line.find('=');
    if (end == std::string::npos)
        end = line.find_first_of(" \t");
    return CTimLib::Trim(line.substr(0, end));
}

} // namespace

// The processor type is only stored here; choosing name sets by type is left to SetProcessorType.
CExtendedReservedData::CExtendedReservedData(const std::string& processorType)
    : m_bModified(false), m_sProcessorType(processorType)
{
    LoadSdramTimingRegisterNames sdram(this);
    LoadRZN2RegisterNames rzn2(this);
    LoadGWBRegisterNames gwb(this);
}

CExtendedReservedData::CExtendedReservedData(const CExtendedReservedData& rhs)
    : CTimLib(rhs), m_bModified(false)
{
    CopyFrom(rhs);
}

CExtendedReservedData& CExtendedReservedData::operator=(const CExtendedReservedData& rhs)
{
    if (this == &rhs)
        return *this;
    // CopyFrom appends to the lists, so the old contents must be deleted first. That is also why
    // self-assignment has to return early: it would delete its own source.
    Clear();
    ClearRegisterNames();
    CopyFrom(rhs);
    return *this;
}

CExtendedReservedData::~CExtendedReservedData()
{
    Reset();
}

void CExtendedReservedData::CopyFrom(const CExtendedReservedData& rhs)
{
    // The flag is taken over from the source. The pairs below are pushed directly, because AddPair
    // would set the flag.
    m_bModified = rhs.m_bModified;
    for (int i = 0; i < RPL_COUNT; i++)
        for (const CRegisterPair* pPair : rhs.m_PairLists[i])
            m_PairLists[i].push_back(new CRegisterPair(*pPair));
    m_RegisterNames = rhs.m_RegisterNames;
    // Every package class copies, so the copy packs the same bytes; a package the factory
    // does not know (a type code outside the family) is left out.
    for (CErdBase* pErd : rhs.m_ErdVec)
    {
        CErdBase* pCopy = CloneErd(pErd);
        if (pCopy)
            m_ErdVec.push_back(pCopy);
    }
    for (CConsumerID* pCid : rhs.m_ConsumerIDVec)
    {
        CErdBase* pCopy = CloneErd(pCid);
        // CloneErd returns the base type, so the cast recovers the consumer class. If it fails,
        // the copy has no owner yet and is deleted; deleting null does nothing.
        CConsumerID* pCidCopy = dynamic_cast<CConsumerID*>(pCopy);
        if (pCidCopy)
            m_ConsumerIDVec.push_back(pCidCopy);
        else
            delete pCopy;
    }
    m_sProcessorType = rhs.m_sProcessorType;
}

void CExtendedReservedData::ClearPairs()
{
    for (int i = 0; i < RPL_COUNT; i++)
    {
        for (CRegisterPair* pPair : m_PairLists[i])
            delete pPair;
        m_PairLists[i].clear();
    }
}

// Leaves the register names and the processor type in place, so new lines can still be matched
// afterwards.
void CExtendedReservedData::Clear()
{
    ClearPairs();
    for (CErdBase* pErd : m_ErdVec)
        delete pErd;
    m_ErdVec.clear();
    for (CConsumerID* pCid : m_ConsumerIDVec)
        delete pCid;
    m_ConsumerIDVec.clear();
    m_bModified = false;
}

void CExtendedReservedData::ClearRegisterNames()
{
    m_RegisterNames.ClearAll();
}

// Unlike Clear, this drops the register names too. The processor type text stays, but its names
// are not loaded again until SetProcessorType is called.
void CExtendedReservedData::Reset()
{
    Clear();
    ClearRegisterNames();
    m_bModified = false;
}

// Takes ownership of the pair, which ClearPairs later deletes. A null pair is ignored and leaves
// the modified flag alone. The list number is not checked and must be below RPL_COUNT.
void CExtendedReservedData::AddPair(eRegisterPairList which, CRegisterPair* pPair)
{
    if (!pPair)
        return;
    m_PairLists[which].push_back(pPair);
    m_bModified = true;
}

// Tries an exact match of the line's key first and then the names in list order, where the first
// hit wins. The index and value arguments are written only on success.
bool CExtendedReservedData::FindRegisterIndex(const std::string& line, std::uint32_t& index,
                                              const t_RegisterNameList& names, std::uint32_t& value)
{
    // A name that is the line's key decides alone: "SDRAM_S_tRCD = 5" must not be
    // taken as SDRAM_S_tRC, which comes first in the list and is part of the key.
    const std::string key = LineKey(line);
    if (!key.empty())
    {
        for (std::uint32_t i = 0; i < names.size(); i++)
        {
            if (names[i] == key)
            {
                std::uint32_t v = 0;
                // The key is known but its value cannot be read, so the search ends here rather
                // than letting a shorter name match the same line.
                if (!FindKeyValue(line, names[i], v))
                    return false;
                index = i;
                value = v;
                return true;
            }
        }
    }
    for (std::uint32_t i = 0; i < names.size(); i++)
    {
        std::uint32_t v = 0;
        if (FindKeyValue(line, names[i], v))
        {
            index = i;
            value = v;
            return true;
        }
    }
    return false;
}

std::uint32_t CExtendedReservedData::Size()
{
    std::uint32_t size = 0;
    // A list of 3 pairs takes 8 + 8 * 3 = 32 bytes, and an empty list adds nothing. Lists from
    // RPL_UNUSED on are not counted, although ClearPairs and CopyFrom do handle them.
    for (int i = 0; i < RPL_UNUSED; i++)
        if (!m_PairLists[i].empty())
            size += 8 + 8 * static_cast<std::uint32_t>(m_PairLists[i].size());
    for (CErdBase* pErd : m_ErdVec)
        size += pErd->PackageSize();
    if (!m_ConsumerIDVec.empty())
    {
        // The 12 bytes are added once, however many consumers share the package. Consumers with 1
        // and 3 PIDs add 12 + 12 + 20 = 44 bytes in all.
        size += 12;
        for (CConsumerID* pCid : m_ConsumerIDVec)
            size += pCid->PackageSize();
    }
    return size;
}

// The type is stored even when the table does not know it; the result is then 0 and no register
// names are loaded.
int CExtendedReservedData::SetProcessorType(const std::string& processorType)
{
    m_sProcessorType = processorType;
    return LoadRegisterNameSets(m_sProcessorType);
}

int CExtendedReservedData::LoadRegisterNameSets(const std::string& processorType)
{
    // Clearing first keeps the names of the previous type from matching lines meant for the new
    // one.
    ClearRegisterNames();
    if (processorType.empty())
    {
        LoadSdramTimingRegisterNames sdram(this);
        return 1;
    }
    const std::string upper = ToUpper(processorType);
    for (const ProcessorRegisterSets& row : kProcessorRegisterSets)
    {
        if (ToUpper(row.Name) != upper)
            continue;
        if (row.HasFamilySet)
            LoadRegisterNameSet(m_RegisterNames, row.FamilySet);
        if (row.LoadSdram)
            LoadRegisterNameSet(m_RegisterNames, RNS_SDRAM);
        // This means the type is known, not that names were loaded: QZ52x returns 1 with its sets
        // empty.
        return 1;
    }
    return 0;
}

// Looks for the text anywhere in the type, unlike the whole-text comparison of the table lookup.
bool CExtendedReservedData::IsQZ72xProcessor() const
{
    return m_sProcessorType.find("QZ72x") != std::string::npos
        || m_sProcessorType.find("QZ72X") != std::string::npos;
}

// Removes the first GPP package and its PID from the consumer IDs, and returns how many bytes that
// takes off the packed size. With two consumers listing the PID, the result is the package size
// plus 8.
std::uint32_t CExtendedReservedData::RemoveGppPackage()
{
    t_ErdBaseVector::iterator it = std::find_if(m_ErdVec.begin(), m_ErdVec.end(),
        [](CErdBase* pErd) { return pErd && pErd->GetType() == ERD_GPP_INITIALIZATION; });
    if (it == m_ErdVec.end())
        return 0;

    // The PID and the size must be read before the package is deleted.
    CGPPInitialization* pGpp = dynamic_cast<CGPPInitialization*>(*it);
    const std::string pid = pGpp ? pGpp->GetPid() : std::string();
    std::uint32_t size = (*it)->PackageSize();
    delete *it;
    m_ErdVec.erase(it);

    for (CConsumerID* pCid : m_ConsumerIDVec)
    {
        std::vector<std::string>& pids = pCid->PidList();
        // At most one entry per consumer is removed, and its 4 bytes match what a PID adds to the
        // consumer's PackageSize.
        std::vector<std::string>::iterator p = std::find(pids.begin(), pids.end(), pid);
        if (p != pids.end())
        {
            pids.erase(p);
            size += 4;
        }
    }
    return size;
}

// Builds one package from the pairs, two words for each, the index before the value. An empty list
// still produces a package, one without data words.
std::uint32_t CExtendedReservedData::PackPairList(const std::string& idText, const t_RegisterPairList& pairs,
                                                  t_ReservedDataList& target)
{
    CReservedPackageData* pPackage = new CReservedPackageData;
    pPackage->SetPackageId(idText);
    // Block packages carry bare words: no field names.
    for (const CRegisterPair* pPair : pairs)
    {
        pPackage->DataWords().push_back(FormatHex32(pPair->Index));
        pPackage->DataWords().push_back(FormatHex32(pPair->Value));
    }
    // From here the target list holds the only lasting pointer to the package, so whoever owns
    // that list must delete it.
    target.push_back(pPackage);
    m_bModified = true;
    return pPackage->PackageSize();
}
