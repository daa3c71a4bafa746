// CProfileIndex: every key line of a text once, a hash table over the first line of each (section, name).
#include "ProfileIndex.h"

#include <algorithm>
#include <functional>

// Builds and queries a hash index over the key lines of one text, storing offsets instead of
// copies. Start sets the text and sizes the table, BeginSection picks the section, and AddKey then
// records each line, chains it to its section and enters the first line of a name in the slot
// table. Find goes through that table, while KeyNames follows the chain and so also sees repeats.
// Start has to come before the first key, as name offsets are measured from its text pointer.
void CProfileIndex::Start(const char* pText, uint32_t nLines)
{
    Clear();
    m_pText = pText;
    m_Keys.reserve(nLines);
    size_t nSlots = 8;
    while (nSlots < 2 * static_cast<size_t>(nLines))
        nSlots *= 2;
    m_Slots.assign(nSlots, Slot{0, kNone});
}

void CProfileIndex::BeginSection(std::string_view name)
{
    // The number is taken only if the name is new; otherwise the earlier one is kept, so a
    // reopened section goes on with its old chain.
    const auto inserted = m_SectionByName.emplace(name, static_cast<uint32_t>(m_Sections.size()));
    if (inserted.second)
        m_Sections.emplace_back();
    m_nCurrent = inserted.first->second;
}

uint64_t CProfileIndex::Hash(std::string_view name, uint32_t nSection)
{
    // The added 1 lets section 0 change the hash too. The shifts carry high bits down, as the slot
    // comes from the low bits.
    uint64_t h = std::hash<std::string_view>()(name) ^ ((nSection + 1ull) * 0x9E3779B97F4A7C15ull);
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    return h ^ (h >> 29);
}

size_t CProfileIndex::Probe(uint64_t nHash, uint32_t nSection, std::string_view name) const
{
    const size_t nMask = m_Slots.size() - 1;
    const uint32_t nTag = static_cast<uint32_t>(nHash >> 32);
    // The walk ends because at least half of the slots are empty. The tag check spares most text
    // comparisons, but a match still needs section and name.
    for (size_t i = nHash & nMask;; i = (i + 1) & nMask)
    {
        const Slot& slot = m_Slots[i];
        if (slot.nKey == kNone)
            return i;
        if (slot.nTag == nTag)
        {
            const Key& key = m_Keys[slot.nKey];
            if (key.nSection == nSection && NameOf(key) == name)
                return i;
        }
    }
}

void CProfileIndex::Grow()
{
    std::vector<Slot> old(std::max<size_t>(8, 2 * m_Slots.size()), Slot{0, kNone});
    old.swap(m_Slots);
    const size_t nMask = m_Slots.size() - 1;
    for (const Slot& slot : old)
    {
        if (slot.nKey == kNone)
            continue;
        const Key& key = m_Keys[slot.nKey];
        // The entries are known to differ, so any free slot on the probe path will do without
        // comparing names. Tags don't depend on the table size and move along unchanged.
        size_t i = Hash(NameOf(key), key.nSection) & nMask;
        while (m_Slots[i].nKey != kNone)
            i = (i + 1) & nMask;
        m_Slots[i] = slot;
    }
}

void CProfileIndex::AddKey(std::string_view name, uint32_t nValueBegin, uint32_t nValueEnd)
{
    // Key lines ahead of the first section are ignored.
    if (m_nCurrent == kNone)
        return;
    const uint32_t nKey = static_cast<uint32_t>(m_Keys.size());
    m_Keys.push_back(Key{static_cast<uint32_t>(name.data() - m_pText), static_cast<uint32_t>(name.size()), m_nCurrent,
                         kNone, nValueBegin, nValueEnd});
    Section& section = m_Sections[m_nCurrent];
    if (section.nLast == kNone)
        section.nFirst = nKey;
    else
        m_Keys[section.nLast].nNextInSection = nKey;
    section.nLast = nKey;

    // Has to run before Probe, since growing would invalidate the slot reference. With 8 slots,
    // four names fit; the fifth gives 10 > 8 and doubles the table.
    if (2 * (static_cast<size_t>(m_nFirstLines) + 1) > m_Slots.size())
        Grow();
    const uint64_t nHash = Hash(name, m_nCurrent);
    Slot& slot = m_Slots[Probe(nHash, m_nCurrent, name)];
    if (slot.nKey != kNone)
        return;  // a later line of a name already indexed
    slot = Slot{static_cast<uint32_t>(nHash >> 32), nKey};
    ++m_nFirstLines;
}

bool CProfileIndex::Find(std::string_view section, std::string_view key, uint32_t& nValueBegin,
                         uint32_t& nValueEnd) const
{
    const auto found = m_SectionByName.find(section);
    if (found == m_SectionByName.end())
        return false;
    const Slot& slot = m_Slots[Probe(Hash(key, found->second), found->second, key)];
    // An empty slot means the name is absent; the output values are then left untouched.
    if (slot.nKey == kNone)
        return false;
    nValueBegin = m_Keys[slot.nKey].nValueBegin;
    nValueEnd = m_Keys[slot.nKey].nValueEnd;
    return true;
}

std::vector<std::string_view> CProfileIndex::KeyNames(std::string_view section) const
{
    std::vector<std::string_view> names;
    const auto found = m_SectionByName.find(section);
    if (found == m_SectionByName.end())
        return names;
    for (uint32_t n = m_Sections[found->second].nFirst; n != kNone; n = m_Keys[n].nNextInSection)
        names.push_back(NameOf(m_Keys[n]));
    return names;
}

// Also drops the text pointer and the current section, so keys are ignored again until
// BeginSection.
void CProfileIndex::Clear() { *this = CProfileIndex(); }
