// Key and reserved-data sections of BLF text.
#include <ostream>

#include "BlfParser.h"
#include "BlfTextLines.h"
#include "ECCKey.h"
#include "EncryptKey.h"
#include "PathText.h"
#include "Key.h"
#include "RSAKey.h"
#include "ReservedPackageData.h"

namespace
{

// Older TIM versions count key sizes in bytes in the BLF.
constexpr uint32_t kTimVersionKeyBits = 0x30300;
constexpr uint32_t kReservedHeaderId = 0x4F505448;      // "OPTH"
constexpr uint32_t kReservedTerminatorId = 0x5465726D;  // "Term"
const char* const kCitaPackage = "CITA_CUMIZED_INFO_TRANSFER_TOAP_ID";

// One component list as a block; an empty list gives no block.
void AppendComponentBlock(std::string& strText, const char* szName, const t_stringList& words)
{
    if (words.empty())
        return;
    AppendLineF(strText, "%s\n", szName);
    // Words are numbered from 1 because ReadWords in KeyInfoParser.cpp takes "#k" only when k is
    // the count of words so far plus one; counting from 0 would make the file unreadable.
    int nIndex = 1;
    for (const std::string& strWord : words)
        AppendLineF(strText, "#%d = %s\n", nIndex++, strWord.c_str());
    // ReadWords stops at "End_" plus the very name that opened the block, so both lines have to be
    // printed from the same szName.
    AppendLineF(strText, "End_%s\n", szName);
}

// The public components of a key: RSA exponent and modulus, or ECDSA X and Y.
struct PublicLists
{
    // Both pointers are set together or both stay null, so a caller need test just pFirst.
    const t_stringList* pFirst = nullptr;
    const t_stringList* pSecond = nullptr;
};

// For CRSAKey and CECCKey the class has to agree with the algorithm, otherwise the result stays
// null. The lists are not copied: the pointers refer to the key's own lists and must not outlive
// the key.
PublicLists PublicListsOf(const CKey& key, bool bEcdsa)
{
    PublicLists lists;
    if (const CRSAKey* pRsa = dynamic_cast<const CRSAKey*>(&key))
    {
        if (!bEcdsa)
        {
            lists.pFirst = &pRsa->PublicKeyExponentList();
            lists.pSecond = &pRsa->RsaSystemModulusList();
        }
    }
    else if (const CECCKey* pEcc = dynamic_cast<const CECCKey*>(&key))
    {
        if (bEcdsa)
        {
            lists.pFirst = &pEcc->ECDSAPublicKeyCompXList();
            lists.pSecond = &pEcc->ECDSAPublicKeyCompYList();
        }
    }
    else if (const CEncryptKey* pEnc = dynamic_cast<const CEncryptKey*>(&key))
    {
        // This class carries a pair of lists for each algorithm, so the flag alone chooses and the
        // result is not null.
        lists.pFirst = bEcdsa ? &pEnc->m_EcdsaFirstXList : &pEnc->m_RsaFirstList;
        lists.pSecond = bEcdsa ? &pEnc->m_EcdsaFirstYList : &pEnc->m_RsaSecondList;
    }
    return lists;
}

// Writes one "name = value" line for each pair, with ";comment" behind it when FindField knows the
// name. bPlainFields turns off the comments, the skipping of zero pairs and the path change
// together.
void AppendPackageFields(std::string& strText, const CReservedPackageData& package, const char* szBlfPath,
                         bool bPlainFields)
{
    const std::string& strId = package.PackageIdText();
    const bool bCita = !bPlainFields && strId == kCitaPackage;
    // Without a BLF path there is no folder to put a relative patch path in, so a null path leaves
    // the values as they are.
    const bool bHotfix = !bPlainFields && strId == "HTFX" && szBlfPath != nullptr;
    for (const t_stringPair& pair : package.FieldPairs())
    {
        // The comparison is on text, not on numbers: a pair written as "0x0" would still be
        // printed.
        if (bCita && pair.first == "0x00000000" && pair.second == "0x00000000")
            continue;
        // A copy, because the package is const and the path change below may affect just the
        // printed text.
        std::string strValue = pair.second;
        // A relative patch path belongs beside the BLF being written; an absolute one stays.
        if (bHotfix && pair.first.find("HTFX_PATH") != std::string::npos && !strValue.empty() && strValue[0] != '/')
            strValue = PathInFolderOf(strValue, szBlfPath);
        std::string strComment;
        if (!bPlainFields && package.FindField(pair.first, strComment))
            AppendLineF(strText, "%s = %s;%s\n", pair.first.c_str(), strValue.c_str(), strComment.c_str());
        else
            AppendLineF(strText, "%s = %s\n", pair.first.c_str(), strValue.c_str());
    }
}

// Each package is framed by its id text and "End_" plus that id, with its fields as named pairs
// between them. A null szBlfPath is allowed and goes on to AppendPackageFields.
void AppendNewForm(std::string& strText, CTimDescriptor& tim, const char* szBlfPath, bool bPlainFields)
{
    AppendLineF(strText, "%s\n", "[Reserved_Data]");
    for (const CReservedPackageData* pPackage : tim.ReservedDataList())
    {
        if (pPackage == nullptr)
            continue;
        AppendLineF(strText, "%s\n", pPackage->PackageIdText().c_str());
        AppendPackageFields(strText, *pPackage, szBlfPath, bPlainFields);
        AppendLineF(strText, "End_%s\n", pPackage->PackageIdText().c_str());
    }
    AppendLineF(strText, "%s\n", "End_Reserved_Data");
}

// The older form has no field names: after the header id and a count come the tag, size and data
// words of each package, one per line, then the terminator entry. The section titles use a space
// where the new form has an underscore.
void AppendOldWordForm(std::string& strText, CTimDescriptor& tim)
{
    AppendLineF(strText, "%s\n", "[Reserved Data]");
    AppendLineF(strText, "%s\n", CTimLib::FormatHex32(kReservedHeaderId).c_str());
    // The count is the list size plus one, so a list of two packages prints 0x00000003.
    AppendLineF(strText, "0x%08X\n", static_cast<unsigned>(tim.ReservedDataList().size() + 1));
    for (const CReservedPackageData* pPackage : tim.ReservedDataList())
    {
        if (pPackage == nullptr)
            continue;
        AppendLineF(strText, "%s\n", pPackage->PackageIdTag().c_str());
        AppendLineF(strText, "0x%08X\n", pPackage->PackageSize());
        for (const std::string& strWord : pPackage->DataWords())
            AppendLineF(strText, "%s\n", strWord.c_str());
    }
    AppendLineF(strText, "0x%08X\n", kReservedTerminatorId);
    AppendLineF(strText, "%s\n", "0x00000008");
    AppendLineF(strText, "%s\n", "End Reserved Data");
}

}  // namespace

// The section is built in one string and written in one go; the result is 1 on success and 0 on a
// stream error. Without keys nothing is written, not even the section title. Private words are
// left out, since PublicListsOf returns public lists alone.
int CBlfParser::WriteKeysData(std::ostream& out, CTimDescriptor& tim)
{
    if (tim.KeysList().empty())
        return out.good() ? 1 : 0;

    // The limit itself belongs to the newer form: 0x30200 gives byte sizes, 0x30300 gives bits.
    const bool bBytes = tim.TimHeader()->Version < kTimVersionKeyBits;
    std::string strText;
    AppendLineF(strText, "%s\n", "[Keys_Data]");
    // Counts the keys written, not the positions in the list. ParseKeyInfo waits for Begin_KEY_1,
    // then 2 and so on, so a gap left by a null entry would hide every key after it.
    int k = 1;
    for (const CKey* pKey : tim.KeysList())
    {
        if (pKey == nullptr)
            continue;
        AppendLineF(strText, "Begin_KEY_%d\n", k);
        AppendLineF(strText, "%d_KEY_%s = %s\n", k, "Key_ID", pKey->KeyId().c_str());
        AppendLineF(strText, "%d_KEY_%s = %s\n", k, "Hash_Algorithm_ID", pKey->HashAlgorithmName().c_str());
        if (bBytes)
        {
            // ParseKeyInfo multiplies both sizes by 8 in this form: a 2048-bit key is written as
            // 256 and comes back as 2048.
            AppendLineF(strText, "%d_KEY_%s = %d\n", k, "Modulus_Size_in_bytes", static_cast<int>(pKey->KeySize() / 8));
            AppendLineF(strText, "%d_KEY_%s = %d\n", k, "Public_Key_Size_in_bytes",
                        static_cast<int>(pKey->PublicKeySize() / 8));
        }
        else
        {
            AppendLineF(strText, "%d_KEY_%s = %d\n", k, "Key_Size_in_bits", static_cast<int>(pKey->KeySize()));
            // Written undivided, because ParseKeyInfo stores this value as it stands for these
            // versions. Dividing by 8 here would shrink it on each round trip.
            AppendLineF(strText, "%d_KEY_%s = %d\n", k, "Public_Key_Size_in_bytes",
                        static_cast<int>(pKey->PublicKeySize()));
            AppendLineF(strText, "%d_KEY_%s = %s\n", k, "Encrypt_Algorithm_ID", pKey->EncryptAlgorithmName().c_str());
        }
        const bool bEcdsa = IsEcdsaAlgorithmId(pKey->EncryptAlgorithmId());
        const PublicLists lists = PublicListsOf(*pKey, bEcdsa);
        // A key whose class and algorithm disagree still gets its id and size lines, but no
        // component blocks.
        if (lists.pFirst != nullptr)
        {
            AppendComponentBlock(strText, bEcdsa ? "ECDSA_Public_Key_CompX" : "RSA_Public_Exponent", *lists.pFirst);
            AppendComponentBlock(strText, bEcdsa ? "ECDSA_Public_Key_CompY" : "RSA_System_Modulus", *lists.pSecond);
        }
        // ParseKeyInfo drops a key whose End_KEY_ line it does not find.
        AppendLineF(strText, "End_KEY_%d\n", k);
        ++k;
    }
    AppendLineF(strText, "%s\n", "End_Keys_Data");
    return WriteBlfText(out, strText) ? 1 : 0;
}

// Unlike WriteKeysData, this section includes the private key. Having no DTIM key is no error:
// nothing is written and the state of the stream is returned.
int CBlfParser::WriteDtimKeysData(std::ostream& out, CTimDescriptor& tim)
{
    const CKey* pKey = tim.DTIMKeyData();
    if (pKey == nullptr)
        return out.good() ? 1 : 0;

    std::string strText;
    AppendLineF(strText, "[%s]\n", "DTIM_Keys_Data");
    AppendLineF(strText, "%s = %s\n", "Hash_Algorithm_ID", pKey->HashAlgorithmName().c_str());
    AppendLineF(strText, "%s = %s\n", "DSA_Algorithm", pKey->EncryptAlgorithmName().c_str());
    // The reader takes "Modulus_Size_in_bytes" as bytes, so the older name carries bytes too: a size in
    // bits there would read back eight times too large and the saved key would be refused.
    const bool bBytes = tim.TimHeader()->Version < kTimVersionKeyBits;
    AppendLineF(strText, "%s = %d\n", bBytes ? "Modulus_Size_in_bytes" : "Key_Size_in_bits",
                static_cast<int>(bBytes ? pKey->KeySize() / 8 : pKey->KeySize()));
    // The header lines go out before any private word enters the string. The result is kept so
    // that a good second write cannot hide a failed first one.
    bool bGood = WriteBlfText(out, strText);
    strText.clear();

    if (IsEcdsaAlgorithmId(pKey->EncryptAlgorithmId()))
    {
        if (const CECCKey* pEcc = dynamic_cast<const CECCKey*>(pKey))
        {
            // The order of the blocks does not matter for reading back, as ReadSigningKey finds
            // each list by its name.
            AppendComponentBlock(strText, "ECDSA_Private_Key", pEcc->ECDSAPrivateKeyList());
            AppendComponentBlock(strText, "ECDSA_Public_Key_CompY", pEcc->ECDSAPublicKeyCompYList());
            AppendComponentBlock(strText, "ECDSA_Public_Key_CompX", pEcc->ECDSAPublicKeyCompXList());
        }
    }
    else if (const CRSAKey* pRsa = dynamic_cast<const CRSAKey*>(pKey))
    {
        AppendComponentBlock(strText, "RSA_Public_Exponent", pRsa->PublicKeyExponentList());
        AppendComponentBlock(strText, "RSA_System_Modulus", pRsa->RsaSystemModulusList());
        AppendComponentBlock(strText, "RSA_Private_Key", pRsa->RsaPrivateKeyList());
    }
    AppendLineF(strText, "%s\n", "End_DTIM_Keys_Data");
    // The write stands first in the expression so that it runs even when the header write failed;
    // the other way round, && would skip it.
    bGood = WriteBlfText(out, strText) && bGood;
    // The string may hold private words, so it is wiped before its memory is given back. A return
    // added above this line would bypass the wipe.
    WipeBlfText(strText);
    return bGood ? 1 : 0;
}

// The platform decides both source and form. PLATFORM_QZ720_OLD writes plain fields from the
// conversion descriptor, PLATFORM_QZ72X writes bare words from tim, and other platforms write the
// new form from tim with comments and patch paths.
int CBlfParser::WriteReservedDataSections(std::ostream& out, const char* szBlfPath, int32_t nPlatformId,
                                          CTimDescriptor& tim, CTimDescriptor& conversion)
{
    CTimDescriptor& source = (nPlatformId == PLATFORM_QZ720_OLD) ? conversion : tim;
    // The test is on the chosen source: reserved data in tim alone gives no section for
    // PLATFORM_QZ720_OLD.
    if (source.SizeOfReservedData() == 0)
        return out.good() ? 1 : 0;

    std::string strText;
    if (nPlatformId == PLATFORM_QZ72X)
        AppendOldWordForm(strText, source);
    else if (nPlatformId == PLATFORM_QZ720_OLD)
        AppendNewForm(strText, source, nullptr, true);
    else
        AppendNewForm(strText, source, szBlfPath, false);
    return WriteBlfText(out, strText) ? 1 : 0;
}
