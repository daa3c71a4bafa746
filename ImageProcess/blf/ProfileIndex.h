#ifndef PROFILE_INDEX_H
#define PROFILE_INDEX_H
// The index behind the profile readers: the key lines of one INI-like text, grouped by section, so that
// a lookup costs the same however long the text is.
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

class CProfileIndex
{
public:
    // Starts an empty index over pText, sized for nLines key lines (more are taken too, at the cost of
    // growing the table). Names and values are kept as ranges of the text, never copied (values may be key
    // material): the text must outlive the index, unchanged.
    void Start(const char* pText, uint32_t nLines);
    // Keys added next belong to the section of this name (a name met again continues its earlier blocks).
    void BeginSection(std::string_view name);
    // A key line of the current section: name and the untrimmed value range [nValueBegin, nValueEnd), as
    // offsets into the text. The first line of a name in a section is the one found; later ones are only
    // listed by KeyNames.
    void AddKey(std::string_view name, uint32_t nValueBegin, uint32_t nValueEnd);
    // The value range of the first line of key in any block of section; false when there is none. Names
    // compare exactly (case-sensitively).
    bool Find(std::string_view section, std::string_view key, uint32_t& nValueBegin, uint32_t& nValueEnd) const;
    // Names of every key line of every block of section (repeated names too), in text order.
    std::vector<std::string_view> KeyNames(std::string_view section) const;
    void Clear();

private:
    static constexpr uint32_t kNone = UINT32_MAX;
    struct Key
    {
        uint32_t nName, nNameLength;  // range of the text
        uint32_t nSection;
        uint32_t nNextInSection;  // kNone at the last key line of the section
        uint32_t nValueBegin, nValueEnd;
    };
    struct Section
    {
        uint32_t nFirst = kNone, nLast = kNone;
    };
    // Open addressing with linear probing over the first line of each (section, name); nKey is kNone in
    // an empty slot, nTag the high half of the hash.
    struct Slot
    {
        uint32_t nTag;
        uint32_t nKey;
    };

    static uint64_t Hash(std::string_view name, uint32_t nSection);
    std::string_view NameOf(const Key& key) const { return std::string_view(m_pText + key.nName, key.nNameLength); }
    // The slot holding (section, name), or the empty slot where it would go.
    size_t Probe(uint64_t nHash, uint32_t nSection, std::string_view name) const;
    void Grow();

    const char* m_pText = nullptr;
    std::vector<Key> m_Keys;  // every key line, in text order
    std::vector<Section> m_Sections;
    std::unordered_map<std::string_view, uint32_t> m_SectionByName;
    std::vector<Slot> m_Slots;    // a power of two, at most half full
    uint32_t m_nFirstLines = 0;   // slots in use
    uint32_t m_nCurrent = kNone;  // section of the keys added next
};

#endif  // PROFILE_INDEX_H
