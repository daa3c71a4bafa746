#ifndef IMAGE_BUILDER_H
#define IMAGE_BUILDER_H

// Builds one binary TIM from a TIM descriptor: header, image records with the images' digests, key
// records, reserved-data area and, for a trusted TIM, the signature information block and signature.
// The TIM goes to a disk file or, when its path lies in the temp folder of the work folder, to an
// entry of the BinFile.bin container. The builder also puts the image id in front of images
// (PrependID into container entries, PrependIDEx for any file).
//
// One builder builds one TIM. It changes the descriptor it is given: image sizes, sizes to hash and
// digests are stored back into the image descriptions, and BuildBinFile removes packages from the
// extended reserved data.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "BlfHeaderInfo.h"
#include "BlfVersion.h"
#include "TimFormat.h"
#include "TimLib.h"
#include "TimOutput.h"

class CTimDescriptor;
class CImageDescription;
class CKey;
class CEncryptKey;
struct DsaRecord;

class CImageBuilder : public CTimLib
{
public:
    // option: the engine's SkipTimBuilder flag (no TIM is built) or 0.
    explicit CImageBuilder(int option = 0);
    ~CImageBuilder() override;
    CImageBuilder(const CImageBuilder&) = delete;
    CImageBuilder& operator=(const CImageBuilder&) = delete;

    void SetStimMode(int mode) { m_iStimMode = mode; }
    int StimMode() const { return m_iStimMode; }

    // Builds the TIM at the path of the descriptor's TIM image. workFolder is the engine's temporary
    // root: paths containing workFolder + "/temp/" are container entries.
    bool BuildBinFile(CTimDescriptor& desc, eBLFVersion version, ePlatForm platform, const char* workFolder,
                      bool fbfSupplied, bool trusted, bool dkb);
    // Writes the trusted TIM without its signature area to timNoDsPath, for an outside signing device.
    bool BuildTimNoDsAndTimHash(CTimDescriptor& desc, eBLFVersion version, bool fbfSupplied, bool dkb,
                                const char* timNoDsPath);

    // Puts the image id word in front of the image's file, into the container entry
    // workFolder/temp/<name>_h.bin (or Dkb.bin). A disabled image is skipped (true).
    bool PrependID(const char* sourcePath, CImageDescription* pImage, bool dkbNames);
    // The same for any file: destinationPath (a disk file) gets the id of idName ("TIMH" or a number
    // text) and then the source's bytes.
    bool PrependIDEx(const char* sourcePath, const char* destinationPath, const std::string& idName);

    // False for an empty work folder.
    bool IsInTempFolder(const char* path) const;
    bool IsInTempFolder(const std::string& path) const { return IsInTempFolder(path.c_str()); }

    // TimSize less the signature area (632 bytes for ECDSA, else 256) for a trusted TIM.
    static uint32_t GetTimSizeWithoutDs(CTimDescriptor& desc);
    static int ImageTypeFromName(const std::string& fileType);
    // 20 "SHA-160", 32 "SHA-256", 64 "SHA-512", else "".
    static std::string HashAlgorithmName(uint32_t id);
    // 20, 32 or 64 for the upper-cased text "SHA-160", "SHA-256", "SHA-512", else 0.
    static uint32_t HashAlgorithmIdOfText(const std::string& text);

    // The building steps.
    bool ProcessImages(CTimDescriptor& desc, bool fbfSupplied, bool trusted, bool dkb, const char* altOutputPath,
                       uint32_t& signedSize, uint32_t& sizeWithoutDs);
    // Digest of the first ImageSizeToHash bytes of the source (bytes past its end count as 0xFF)
    // into the image's digest buffer. False without source or when the digest fails.
    bool CalcHash(CImageSource* pSource, CImageDescription& image);
    bool CalcHash(FILE* pFile, CImageDescription& image);
    bool ProcessReservedData(CTimDescriptor& desc);
    bool UpdateTimImageHash();

    // Reads the whole TIM written so far into buffer (pre-filled with 0xFF when fill, else 0x00).
    bool LoadTimBinFileToTimBuffer(std::vector<uint8_t>& buffer, uint32_t& size, bool fill);

    // ---- keys, signature block and signing (implemented in TimSigning.cpp) ----
    // Each appends to the TIM output through AppendToTim / reads it through LoadTimBinFileToTimBuffer.
    bool ProcessKeyInfo(CTimDescriptor& desc);
    bool GenerateKeyHash(CTimDescriptor& desc, uint32_t* keyRecord);
    // Appends the signature information block made from a copy of desc's signature record: words 0
    // to 2 as the record holds them (an RSA key size in bytes up to version 0x302FF), never from the
    // signing key. False (reported) for a record key size too large for its algorithm.
    bool ProcessDsaInfo(CTimDescriptor& desc);
    bool EncryptTimImgWithRSA(CTimDescriptor& desc, uint32_t signedSize);
    bool EncryptTimImgWithECDSA(CTimDescriptor& desc, uint32_t signedSize);
    bool CalcRsaSign(CTimDescriptor& desc, const uint8_t* data, uint32_t length, const std::string& hashName);
    bool CalcEcdsaSign(CTimDescriptor& desc, const uint8_t* data, uint32_t length, const std::string& hashName);
    void ReverseDsWordOrder(CTimDescriptor& desc);
    bool InstallDigitalSignature(CTimDescriptor& desc);
    // The ENCK key of a DTIM: the DTIM key's exponent and modulus signed by signingDesc's key (RSA), or
    // only its identifiers (ECDSA). For a DTIM signed with algorithm 1 the one component is the
    // signature of the exponent as a big-endian number, its words most significant first. False
    // (reported) when a signing fails or the signatures do not fit the key.
    bool EncryptEnckWithDs(CTimDescriptor& dtimDesc, CTimDescriptor& signingDesc, CKey* dtimKey, CEncryptKey* enck);
    // Puts the first KeySize/32 signature words of the record (word 139 on, at most 64) in reverse order.
    static void ReverseKeyWordOrder(DsaRecord& record);
    // ---- end of keys, signature block and signing ----

    // Appends bytes at the end of the open TIM output. False (with a message naming the TIM) when
    // no TIM is open or the write fails.
    bool AppendToTim(const void* data, size_t length);
    bool AppendToTim(const std::vector<uint8_t>& bytes) { return AppendToTim(bytes.data(), bytes.size()); }
    // Length of the TIM written so far (0 when none is open).
    uint64_t TimLength();
    // The TIM version of the build (header word Version of the descriptor being built).
    uint32_t TimVersion() const { return m_uiVersion; }

    const std::string& TimFileName() const { return m_strTimFileName; }
    const std::string& WorkFolder() const { return m_strWorkFolder; }
    // The work folder of PrependID when it is called outside a build (a build sets its own).
    void SetWorkFolder(const std::string& folder) { m_strWorkFolder = folder; }
    // The name a failed write of the TIM file gives when the builder writes a temporary of it.
    void ShowTimFileAs(const std::string& strShown) { m_strShownTimFile = strShown; }
    int Platform() const { return m_platform; }

public:
    // RSA signature buffer of the last signing (least significant byte first).
    uint8_t m_Signature[256];

private:
    bool OpenTimOutput(const std::string& sPath, bool bContainer, uint32_t fillBytes);
    bool FinishTim();
    void DiscardTim();
    // Reports the failed step, drops the TIM written so far and gives false.
    bool AbandonTim(const char* pszMessage);
    // The image records, the key information (trusted) and the reserved data, the steps every
    // build starts with; a failed step abandons the TIM.
    bool WriteTimBody(CTimDescriptor& desc, bool fbfSupplied, bool trusted, bool dkb, const char* altOutputPath,
                      uint32_t& signedSize);
    bool ProcessTimImage(CTimDescriptor& desc, CImageDescription& image, TimFormat::ImageRecord& record,
                         TimFormat::RecordForm form, bool trusted, bool dkb, const char* altOutputPath,
                         uint32_t& signedSize, uint32_t& sizeWithoutDs);
    bool ProcessOtherImage(CImageDescription& image, TimFormat::ImageRecord& record, TimFormat::RecordForm form,
                           bool fbfSupplied, bool trusted, bool dkb);
    bool BuildSkipped(CTimDescriptor& desc, bool fbfSupplied, bool dkb);
    void CleanExtendedReservedData(CTimDescriptor& desc, int platform);
    bool WriteImageRecord(const TimFormat::ImageRecord& record, TimFormat::RecordForm form);

    std::unique_ptr<CTimOutput> m_pTimFile;   // the open TIM, null while none is open
    std::string m_strTimFileName;
    std::string m_strShownTimFile;
    std::string m_strWorkFolder;
    eBLFVersion m_blfVersion;
    int m_platform;
    int m_nOption;
    int m_iStimMode;
    uint32_t m_uiVersion;
};

#endif  // IMAGE_BUILDER_H
