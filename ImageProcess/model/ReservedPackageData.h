// One binary reserved-data package of a TIM while it is assembled: a 4-character package id,
// its data words as number texts with a name per word, and, for packages read from BLF text,
// the key = value pairs of their lines with the comments that followed them.
//
// Packed form (little-endian 32-bit words): id, size in bytes (8 + 4 per data word), words.
#ifndef RESERVED_PACKAGE_DATA_H
#define RESERVED_PACKAGE_DATA_H

#include "TimLib.h"

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct ReservedPackageIdEntry
{
    uint32_t uiId;
    const char* pszName;
};

// Package ids compared as numbers by SetPackageId (first group), in the order they are tried.
extern const ReservedPackageIdEntry ReservedPackageIdTable[];
extern const size_t ReservedPackageIdTableSize;

typedef std::pair<std::string, std::string> t_stringPair;
typedef std::list<t_stringPair> t_PairList;
typedef t_PairList::iterator t_PairListIter;
typedef t_PairList::const_iterator t_PairListConstIter;

class CReservedPackageData : public CTimLib
{
public:
    CReservedPackageData();
    CReservedPackageData(const CReservedPackageData& rhs);
    CReservedPackageData& operator=(const CReservedPackageData& rhs);
    virtual ~CReservedPackageData();

    // Identity. SetPackageId takes the id as hex text ("0x4750494F", any case) and names the
    // package from it (GPIOID, Clock_Enable, CIPD, or the id's own characters).
    void SetPackageId(const std::string& sId);
    std::string& PackageIdText() { return m_sPackageName; }
    const std::string& PackageIdText() const { return m_sPackageName; }
    std::string& PackageIdTag() { return m_sPackageIdTag; }
    const std::string& PackageIdTag() const { return m_sPackageIdTag; }
    void SetPackageIdText(const std::string& sName);

    // Data words. An empty name is replaced by the word's default name (DefaultFieldName).
    void AddDataWord(const std::string& sValue, const std::string& sName = std::string());
    t_stringList& DataWords() { return m_DataWords; }
    const t_stringList& DataWords() const { return m_DataWords; }
    t_stringList& FieldNames() { return m_FieldNames; }
    const t_stringList& FieldNames() const { return m_FieldNames; }
    uint32_t PackageSize() const;
    // Removes the data word that is this very list element (by address, not by content) and the
    // field name at the same position.
    void RemoveDataWord(const std::string* pWord);
    void SetDataWords(const t_stringList& words);
    void SetFieldNames(const t_stringList& names);
    // Every data word followed by one blank; returns PackageSize().
    uint32_t DataWordsText(std::string& sOut) const;

    // Lines read from BLF text.
    void AddFieldPair(const std::string& sKey, const std::string& sValue);
    t_PairList& FieldPairs() { return m_FieldPairs; }
    const t_PairList& FieldPairs() const { return m_FieldPairs; }
    void MergeFields(const std::string& sKey, const std::string& sComment);
    // True when the key has a non-empty comment (stored in sComment). A key with an empty comment
    // empties sComment; a key not in the map leaves it untouched.
    bool FindField(const std::string& sKey, std::string& sComment) const;

    // Stores the default name of the word at the 1-based position, when the legacy field-name
    // table has one; otherwise sName is left unchanged.
    void DefaultFieldName(uint32_t uiPosition, std::string& sName) const;

    // Drops data words, field names and pairs; name, tag, comments and changed flag stay.
    void ClearData();
    void Reset() { ClearData(); }

    bool IsChanged() const { return m_bChanged; }
    void SetChanged(bool bSet) { m_bChanged = bSet; }

    // Packed form.
    uint32_t PackageId() const;                 // numeric id of the tag
    std::vector<uint32_t> PackedWords() const;  // id, size, data words
    void AppendPacked(std::vector<uint8_t>& out) const;  // the same as little-endian bytes

private:
    std::string m_sPackageName;
    std::string m_sPackageIdTag;
    t_stringList m_DataWords;
    t_stringList m_FieldNames;
    t_PairList m_FieldPairs;
    std::map<std::string, std::string> m_Comments;
    bool m_bChanged;
};

typedef std::list<CReservedPackageData*> t_ReservedDataList;
typedef t_ReservedDataList::iterator t_ReservedDataListIter;
typedef t_ReservedDataList::const_iterator t_ReservedDataListConstIter;

#endif // RESERVED_PACKAGE_DATA_H
