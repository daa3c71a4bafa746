#ifndef TESTS_FLASH_FBFSETTESTSUPPORT_H
#define TESTS_FLASH_FBFSETTESTSUPPORT_H

// The engine prepared for writing FBF sets into a scratch folder, and the files read back with the
// independent decoder: tag, image ids, flash options.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BinFile.h"
#include "support/FlashTestSupport.h"
#include "ImageDescription.h"
#include "ZUV_QEX.h"
#include "support/FbfDecoder.h"

namespace fbfset
{
using flashtest::Bytes;

inline const char* kSpiNorBlf =
    "[BLF_Version]\nBlf_Version_Number = V2.0.0\n"
    "[Flash_Properties]\nFlash_Family = SPI-NOR\nFlash_Block_Size = 0x1000\nSpare_Area_Size = 0x0\n"
    "[TIM_Configuration]\nProcessor_Type = QZ3440\nFFOS_Type = ANDROID\n";

// One FBF file as read back.
struct Fbf
{
    std::string tag;                 // the 4 bytes before the FBF, "" when none
    fbfdecode::File file;
    Bytes bytes;                     // without the tag
    std::vector<std::string> ids;    // image ids of the first device, sorted
};

inline std::string IdText(uint32_t id)
{
    std::string s;
    for (int k = 3; k >= 0; --k)
        s += static_cast<char>((id >> (8 * k)) & 0xFF);
    return s;
}

inline Fbf Decode(const Bytes& all)
{
    Fbf f;
    Bytes b = all;
    if (b.size() >= 16 && std::string(b.begin(), b.begin() + 7) != "Quintar") {
        f.tag.assign(b.begin(), b.begin() + 4);
        b.erase(b.begin(), b.begin() + 4);
    }
    EXPECT_EQ(fbfdecode::Read(b, f.file), "");
    if (!f.file.devices.empty())
        for (const fbfdecode::Image& r : f.file.devices[0].images)
            f.ids.push_back(IdText(r.imageId));
    std::sort(f.ids.begin(), f.ids.end());
    f.bytes = b;
    return f;
}

inline Fbf DecodeFile(const std::string& path) { return Decode(test_support::ReadFileBytes(path)); }

// The engine reset, with a SPI-NOR BLF, images and output in a scratch folder; reset again after.
class FbfSetFixture : public flashtest::ScratchFolder
{
protected:
    void SetUp() override
    {
        g_Engine.ResetInstance();
        g_Engine.m_BlfHeaderInfo = BlfHeaderInfo();
        g_Engine.m_nFlashType = 0;
        m_strSavedAbs = g_Engine.Folders().strAbsBlfTemp;
        m_strBlf = m_Scratch.Write("fbf.blf", std::string(kSpiNorBlf));
        g_Engine.m_szBlfFile = m_strBlf;
        g_Engine.m_nPlatformId = 12;
        g_Engine.m_BlfHeaderInfo.MaxFbfSplitSize = 0x10000000;
        g_Engine.m_BlfHeaderInfo.FlashBlockSize = 0x1000;   // as the BLF says
        m_strOut = m_Scratch.MakeFolder("out");
    }
    void TearDown() override
    {
        for (CImageDescription* p : m_Owned)
            delete p;
        g_Engine.ResetInstance();
        g_Engine.m_BlfHeaderInfo = BlfHeaderInfo();
        g_Engine.m_nFlashType = 0;
        g_Engine.Folders().strAbsBlfTemp = m_strSavedAbs;
    }
    // A new image with a file of size bytes; owned by the fixture.
    CImageDescription* Image(const std::string& id, uint32_t size, const std::string& address, int type = 0)
    {
        CImageDescription* p = new CImageDescription();
        p->SetImageEnable(true);
        p->SetImageId(id);
        p->SetImageFilePath(WriteFile(id + "-" + address + ".bin", flashtest::Pattern(size, size + type)));
        p->SetImageFileType("RAW");
        p->SetImageSize(size);
        p->SetFlashEntryAddress(address);
        p->SetFlashEntryAddress40(address);
        p->SetFlashEntryBlock(CBlfParser::AddressToBlockString(address));
        p->SetTimIncluded(type);
        m_Owned.push_back(p);
        return p;
    }

    // An image of the main TIM (owned by the engine's descriptor) / of the DTIM list (owned by the engine).
    CImageDescription* Main(const std::string& id, uint32_t size, const std::string& address, int type = 0)
    {
        CImageDescription* p = Image(id, size, address, type);
        m_Owned.pop_back();
        g_Engine.m_TimDescriptor.ImagesList().push_back(p);
        return p;
    }
    CImageDescription* Dtim(const std::string& id, uint32_t size, const std::string& address, int type)
    {
        CImageDescription* p = Image(id, size, address, type);
        m_Owned.pop_back();
        g_Engine.m_DtimList.push_back(p);
        return p;
    }
    // The files of a record, as names relative to folder and tags.
    static std::vector<std::string> Files(const FbfVariant* pRecord, const std::string& folder)
    {
        std::vector<std::string> v;
        if (pRecord != nullptr)
            for (const FbfFileEntry* e : *pRecord->FbfFiles)
                v.push_back((e->FbfPath.rfind(folder + "/", 0) == 0 ? e->FbfPath.substr(folder.size() + 1) : e->FbfPath) +
                            ":" + e->FbfTag);
        return v;
    }

    std::string m_strBlf;
    std::string m_strOut;
    std::string m_strSavedAbs;
    std::vector<CImageDescription*> m_Owned;
};
}  // namespace fbfset

#endif  // TESTS_FLASH_FBFSETTESTSUPPORT_H
