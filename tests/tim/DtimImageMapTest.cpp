// The DTIM image map: DTIM entries from the IMAP packages (types, file names, addresses, A/B
// partners), the empty DTIM files, the copies for a BLF model, and the enable-state checks of the
// whole image list.

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BlfParser.h"
#include "ImageDescription.h"
#include "ImageMaps.h"
#include "ZUVQEXexception.h"
#include "ZUV_QEX.h"
#include "support/ScratchFolder.h"

namespace
{
namespace fs = std::filesystem;

// The texts of one map entry as they would stand in the package, not yet normalised. The tests
// fill it by position, so changing the field order silently changes their meaning.
struct MapValues
{
    std::string sId, sType, sLo, sHi, sPartition, sEnable;
};

void WriteFile(const std::string& sPath, const std::string& sBytes)
{
    std::ofstream out(sPath, std::ios::binary | std::ios::trunc);
    out << sBytes;
}

// A file that cannot be opened reads as an empty string, so a missing file and an empty one look
// the same here.
std::string ReadBytes(const std::string& sPath)
{
    std::ifstream in(sPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The engine is one global object, so the fixture resets it both before and after a test. Tests
// that loop over cases call Reset themselves, because DTIM entries and images would otherwise pile
// up from case to case.
class DtimImageMapTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        Reset();
        m_pScratch.reset(new test_support::ScratchFolder("dtimmap"));
        m_sScratch = m_pScratch->Path();
        ASSERT_FALSE(m_sScratch.empty());
        // Many tests redirect the temp folder, so the original is kept here and put back in
        // TearDown.
        m_sSavedAbsFolder = g_Engine.Folders().strAbsBlfTemp;
    }
    void TearDown() override
    {
        g_Engine.Folders().strAbsBlfTemp = m_sSavedAbsFolder;
        Reset();
        // The scratch folder goes last, after Reset has dropped the engine state that refers to
        // files in it.
        m_pScratch.reset();
    }
    void Reset()
    {
        g_Engine.ResetInstance();
        // The baseline is layout 0 on NAND with the A/B system and the included-image check
        // switched off. A test sets just what it wants different, and must do so after calling
        // Reset.
        g_Engine.m_BlfHeaderInfo.BlfVersion = BLF_VERSION_V2_0_0;
        g_Engine.m_BlfHeaderInfo.AbSystem = 0;
        g_Engine.m_BlfHeaderInfo.AbSystemMark = 0;
        g_Engine.m_nFlashType = FLASH_TYPE_NAND;
        g_Engine.m_nTimIncludedCheck = 0;
        g_Engine.m_szInputBlfFile.clear();
    }

    t_ImagesList& Images() { return g_Engine.m_TimDescriptor.ImagesList(); }

    // Removes the contents but keeps the folder, which belongs to m_pScratch and is needed for the
    // next case.
    void ClearScratch()
    {
        for (const fs::directory_entry& entry : fs::directory_iterator(m_sScratch))
            fs::remove_all(entry.path());
    }

    // Puts the given entries into a single package on the main descriptor. The returned reference
    // is to that live package, so a test can read back what FindIMAPPackage wrote into the map.
    CImageMaps& AddMaps(const std::vector<MapValues>& maps)
    {
        CImageMaps* pMaps = new CImageMaps();
        for (const MapValues& m : maps)
        {
            CImageMapInfo info;
            std::vector<std::string>& v = info.GetValues();
            v[CImageMapInfo::IMAGE_ID] = m.sId;
            v[CImageMapInfo::IMAGE_TYPE] = m.sType;
            v[CImageMapInfo::FLASH_ADDRESS_LO] = m.sLo;
            v[CImageMapInfo::FLASH_ADDRESS_HI] = m.sHi;
            v[CImageMapInfo::PARTITION] = m.sPartition;
            v[CImageMapInfo::ENABLE] = m.sEnable;
            pMaps->AddMap(info);
        }
        g_Engine.m_TimDescriptor.ExtendedReservedData().ErdVec().push_back(pMaps);
        return *pMaps;
    }

    // The file is named after id and type, so "IMG1" with type 2 gives IMG1_2.bin. An empty sBytes
    // stands for 16 filler bytes, which means an empty file cannot be requested this way. With
    // bCreate false the path is set but nothing exists there.
    CImageDescription* AddImage(const std::string& sId, int iType, uint32_t uiPartition, bool bEnable,
                                const std::string& sBytes = std::string(), bool bCreate = true)
    {
        CImageDescription* p = new CImageDescription();
        p->SetImageId(sId);
        p->SetTimIncluded(iType);
        p->SetPartitionNumber(uiPartition);
        p->SetImageEnable(bEnable);
        p->SetImageFilePath(m_sScratch + "/" + sId + "_" + std::to_string(iType) + ".bin");
        if (bCreate)
            WriteFile(p->ImageFilePath(), sBytes.empty() ? std::string(16, 'x') : sBytes);
        Images().push_back(p);
        return p;
    }

protected:
    std::unique_ptr<test_support::ScratchFolder> m_pScratch;
    std::string m_sScratch;
    std::string m_sSavedAbsFolder;
};

TEST_F(DtimImageMapTest, NoReservedPackagesGiveAnEmptyMapAndNoFiles)
{
    AddImage("TIMH", 1, 1, true);
    // This folder does not exist. With no entries there is nothing to write, so it must not be
    // created either.
    g_Engine.Folders().strAbsBlfTemp = m_sScratch + "/abs";
    ASSERT_TRUE(g_Engine.FindIMAPPackage());
    EXPECT_TRUE(g_Engine.m_DtimList.empty());
    ASSERT_TRUE(g_Engine.PreProcessDTIMFiles());
    // The flag says that the map was processed, not that a DTIM was found: it is set even for an
    // empty list.
    EXPECT_TRUE(g_Engine.m_bDtimPresent);
    EXPECT_FALSE(fs::exists(m_sScratch + "/abs"));
}

TEST_F(DtimImageMapTest, ImageTypesGiveTimIncludedTypesAndFileNames)
{
    struct Case
    {
        const char* pszType;
        int iTimIncluded;
        const char* pszFile;
    };
    // Types 0 to 4 map to 2, 3, 4, 6 and 7, leaving out 5. From 10 on the number is kept, and the
    // file suffix is the type minus 9: 10 gives CustType1 and 0x1D, which is 29, gives CustType20.
    // Types may be written in decimal or hex.
    const Case cases[] = {{"0", 2, "DTim.Primary"},     {"1", 3, "DTim.Recovery"},   {"0x2", 4, "DTim.CP"},
                          {"3", 6, "DTim.PPsetting"},   {"4", 7, "DTim.PPsetting2"}, {"10", 10, "DTim.CustType1"},
                          {"0x1D", 29, "DTim.CustType20"}};
    std::vector<MapValues> maps;
    for (const Case& c : cases)
        maps.push_back({"0x54494D31", c.pszType, "0x1000", "0", "1", "1"});
    AddMaps(maps);
    ASSERT_TRUE(g_Engine.FindIMAPPackage());
    ASSERT_EQ(g_Engine.m_DtimList.size(), std::size(cases));
    // The entries share one id, so they are matched to the cases by position. This relies on the
    // list keeping the order of the map.
    auto it = g_Engine.m_DtimList.begin();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszType);
        const CImageDescription* p = *it++;
        EXPECT_EQ(p->TimIncluded(), c.iTimIncluded);
        EXPECT_EQ(p->ImageFilePath(), g_Engine.Folders().strAbsBlfTemp + "/" + c.pszFile);
        EXPECT_EQ(p->ImageFileType(), "DTIM");
        EXPECT_EQ(p->ImageId(), "TIM1");
    }
}

TEST_F(DtimImageMapTest, ImageTypesWithoutDtimAreRefusedKeepingEarlierEntries)
{
    // 5 and 9 are the ends of the gap between the fixed types and the custom ones, and -1 lies
    // below the range.
    for (const char* pszType : {"5", "9", "-1"})
    {
        SCOPED_TRACE(pszType);
        Reset();
        // The faulty entry stands in the middle, which shows both sides: TIM1 before it stays in
        // the list and TIM3 after it is never reached.
        AddMaps({{"0x54494D31", "0", "0x1000", "0", "1", "1"}, {"0x54494D32", pszType, "0x2000", "0", "1", "1"},
                 {"0x54494D33", "1", "0x3000", "0", "1", "1"}});
        testing::internal::CaptureStdout();
        EXPECT_FALSE(g_Engine.FindIMAPPackage());
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Unknow iamgetype:" + std::to_string(std::stoi(pszType)) + "\n");
        ASSERT_EQ(g_Engine.m_DtimList.size(), 1u);
        EXPECT_EQ(g_Engine.m_DtimList.front()->ImageId(), "TIM1");
    }
    // Through PreProcessDTIMFiles the map counts as not read.
    Reset();
    // 7 falls into the same gap. The caller adds its own line to the output and leaves
    // m_bDtimPresent unset.
    AddMaps({{"0x54494D31", "7", "0x1000", "0", "1", "1"}});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(g_Engine.PreProcessDTIMFiles());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknow iamgetype:7\nFindIMAPPackage failed.\n");
    EXPECT_FALSE(g_Engine.m_bDtimPresent);
}

TEST_F(DtimImageMapTest, FlashAddressesAreNormalisedByLayoutAndFlashType)
{
    struct Case
    {
        eBLFVersion eLayout;
        uint32_t uiFlash;
        const char *pszLo, *pszHi;
        const char *pszAddress40, *pszAddress32, *pszBlock, *pszMapLo, *pszMapHi;
    };
    // The block is the byte address divided by 512. In the first case 1 x 2^32 + 0x10000000 =
    // 0x110000000, and that divided by 0x200 is 0x880000. In the second, 0x123456789 gives
    // 0x91A2B3, and the map's Hi of 7 is replaced by the 1 carried in Lo. In the last two, 0x20000
    // gives 0x100.
    const Case cases[] = {
        // layout 0 on eMMC: Hi x 2^32 + Lo, the map keeps the two halves
        {BLF_VERSION_V2_0_0, FLASH_TYPE_EMMC, "0x10000000", "1", "0x0110000000", "0x0110000000", "0x00880000",
         "0x10000000", "0x00000001"},
        // a Lo that does not fit in 32 bits ignores Hi
        {BLF_VERSION_V2_0_0, FLASH_TYPE_EMMC, "0x123456789", "7", "0x0123456789", "0x0123456789", "0x0091A2B3",
         "0x23456789", "0x00000001"},
        // layout 0 on other flash: a 32-bit address
        {BLF_VERSION_V2_0_0, FLASH_TYPE_NAND, "0x20000", "5", "0x00020000", "0x00020000", "0x00000100",
         "0x00020000", "5"},
        // layout 1: the 32-bit address is the block address, Hi is not read
        {BLF_VERSION_V2_1_0, FLASH_TYPE_EMMC, "0x20000", "5", "0x0000020000", "0x00000100", "0x00000100",
         "0x0000020000", "5"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.pszLo) + " layout " + std::to_string(c.eLayout));
        Reset();
        g_Engine.m_BlfHeaderInfo.BlfVersion = c.eLayout;
        g_Engine.m_nFlashType = c.uiFlash;
        // The reference is taken before the map is read, because the lookup rewrites the address
        // texts in place and the checks below want the new ones.
        CImageMaps& maps = AddMaps({{"0x54494D31", "0", c.pszLo, c.pszHi, "1", "1"}});
        ASSERT_TRUE(g_Engine.FindIMAPPackage());
        ASSERT_EQ(g_Engine.m_DtimList.size(), 1u);
        const CImageDescription* p = g_Engine.m_DtimList.front();
        EXPECT_EQ(p->FlashEntryAddress40(), c.pszAddress40);
        EXPECT_EQ(p->FlashEntryAddress(), c.pszAddress32);
        EXPECT_EQ(p->FlashEntryBlock(), c.pszBlock);
        const std::vector<std::string>& v = maps.Maps().front()->GetValues();
        EXPECT_EQ(v[CImageMapInfo::FLASH_ADDRESS_LO], c.pszMapLo);
        // Hi is rewritten only for layout 0 on eMMC. In the other two cases the text "5" comes
        // back untouched, without even being padded.
        EXPECT_EQ(v[CImageMapInfo::FLASH_ADDRESS_HI], c.pszMapHi);
    }
}

TEST_F(DtimImageMapTest, EntryFieldsAndHashAlgorithmSource)
{
    CImageDescription* pObm = AddImage("OBMI", 1, 1, true);
    pObm->SetHashAlgorithmId("SHA-160");
    // TIMH stands between two images with other algorithms, so picking by position would give a
    // wrong answer.
    CImageDescription* pTimh = AddImage("TIMH", 1, 1, true);
    pTimh->SetHashAlgorithmId("SHA-256");
    AddImage("WTMI", 1, 1, true)->SetHashAlgorithmId("SHA-512");
    // Partitions are accepted in hex and in decimal. Any difference from zero enables an entry, as
    // the value 2 in the second one shows.
    AddMaps({{"0x54494D31", "0", "0x1000", "0", "0x2", "0"}, {"0x54494D32", "1", "0x2000", "0", "3", "2"}});
    ASSERT_TRUE(g_Engine.FindIMAPPackage());
    ASSERT_EQ(g_Engine.m_DtimList.size(), 2u);
    const CImageDescription* pFirst = g_Engine.m_DtimList.front();
    const CImageDescription* pSecond = g_Engine.m_DtimList.back();
    EXPECT_EQ(pFirst->HashAlgorithmId(), "SHA-256");  // the TIMH image, not the first or last
    EXPECT_EQ(pFirst->PartitionNumber(), 2u);
    EXPECT_FALSE(pFirst->ImageEnable());
    EXPECT_TRUE(pSecond->ImageEnable());
    EXPECT_EQ(pSecond->PartitionNumber(), 3u);
    // 0xFFFFFFFF stands for hashing the file in full; the enable-state check later replaces such a
    // value with the real size of an image.
    EXPECT_EQ(pFirst->ImageSizeToHash(), 0xFFFFFFFFu);
    EXPECT_EQ(pFirst->LoadAddress(), "0xFFFFFFFF");
    EXPECT_EQ(pFirst->ImageIdTag(), "0x54494D31");

    // Without a TIMH image the last image gives it; with no image at all it is empty.
    Reset();
    AddImage("OBMI", 1, 1, true)->SetHashAlgorithmId("SHA-160");
    AddImage("WTMI", 1, 1, true)->SetHashAlgorithmId("SHA-512");
    AddMaps({{"0x54494D31", "0", "0x1000", "0", "1", "1"}});
    ASSERT_TRUE(g_Engine.FindIMAPPackage());
    EXPECT_EQ(g_Engine.m_DtimList.front()->HashAlgorithmId(), "SHA-512");
    Reset();
    AddMaps({{"0x54494D31", "0", "0x1000", "0", "1", "1"}});
    ASSERT_TRUE(g_Engine.FindIMAPPackage());
    EXPECT_EQ(g_Engine.m_DtimList.front()->HashAlgorithmId(), "");
}

TEST_F(DtimImageMapTest, AbPartnersLinkARecoveryCopyAtTheNextIdOnly)
{
    struct Case
    {
        int32_t iAbSystem;
        uint16_t uiShift;
        const char* pszPrimaryType;
        const char* pszBackupType;
        const char* pszBackupId;
        const char* pszExpectedPartner;
    };
    // A link needs a matching pair of types and a backup id equal to the primary's or one above
    // it. Custom types pair up as 10 with 11, so 11 with 12 crosses a pair boundary. A zero A/B
    // setting or a zero shift turns linking off.
    const Case cases[] = {
        {2, 17, "0", "1", "0x54494D32", "0x00200000"},   // id + 1
        {2, 17, "0", "1", "0x54494D31", "0x00200000"},   // same id
        {2, 17, "0", "1", "0x54494D33", ""},             // id + 2: no link
        {2, 17, "0", "1", "0x54494D30", ""},             // id - 1: no link
        {2, 17, "3", "4", "0x54494D32", "0x00200000"},   // PP setting pair
        {2, 17, "10", "11", "0x54494D32", "0x00200000"}, // custom pair
        {2, 17, "11", "12", "0x54494D32", ""},           // even custom type has no partner
        {0, 17, "0", "1", "0x54494D32", ""},             // A/B system off
        {2, 0, "0", "1", "0x54494D32", ""},              // no block shift
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.pszPrimaryType) + "/" + c.pszBackupType + " " + c.pszBackupId + " ab " +
                     std::to_string(c.iAbSystem) + " shift " + std::to_string(c.uiShift));
        Reset();
        g_Engine.m_BlfHeaderInfo.AbSystem = c.iAbSystem;
        g_Engine.m_BlfHeaderInfo.AbSystemMark = c.uiShift;
        // The backup's address is written as 0x200000, while the partner text is expected in the
        // normalised eight-digit form.
        AddMaps({{"0x54494D31", c.pszPrimaryType, "0x100000", "0", "1", "1"},
                 {c.pszBackupId, c.pszBackupType, "0x200000", "0", "1", "1"}});
        ASSERT_TRUE(g_Engine.FindIMAPPackage());
        ASSERT_EQ(g_Engine.m_DtimList.size(), 2u);
        EXPECT_EQ(g_Engine.m_DtimList.front()->PartnerFlashEntryAddress(), c.pszExpectedPartner);
        // The link goes one way: the backup entry never points back at its primary.
        EXPECT_EQ(g_Engine.m_DtimList.back()->PartnerFlashEntryAddress(), "");
    }
}

TEST_F(DtimImageMapTest, DtimFilesAreCreatedEmptyForEnabledEntriesOnly)
{
    g_Engine.Folders().strAbsBlfTemp = m_sScratch;
    // An old file is planted so that the test proves truncation and not just creation.
    WriteFile(m_sScratch + "/DTim.Primary", "old contents");
    AddMaps({{"0x54494D31", "0", "0x1000", "0", "1", "1"}, {"0x54494D32", "1", "0x2000", "0", "1", "0"}});
    ASSERT_TRUE(g_Engine.PreProcessDTIMFiles());
    EXPECT_TRUE(g_Engine.m_bDtimPresent);
    ASSERT_TRUE(fs::exists(m_sScratch + "/DTim.Primary"));
    EXPECT_EQ(fs::file_size(m_sScratch + "/DTim.Primary"), 0u);
    // The disabled entry is still listed, as the count of 2 below shows, but no file is made for
    // it.
    EXPECT_FALSE(fs::exists(m_sScratch + "/DTim.Recovery"));

    // The map is read once per run: a DTIM built meanwhile is neither listed twice nor emptied.
    WriteFile(m_sScratch + "/DTim.Primary", "built");
    // A second pass that read the map again would list four entries, and truncating again would
    // lose the DTIM written above.
    ASSERT_TRUE(g_Engine.PreProcessDTIMFiles());
    EXPECT_EQ(g_Engine.m_DtimList.size(), 2u);
    EXPECT_EQ(ReadBytes(m_sScratch + "/DTim.Primary"), "built");
}

TEST_F(DtimImageMapTest, UncreatableDtimFileFails)
{
    // The folder is not created on demand, so opening the file fails, and the system's reason is
    // printed after the path.
    g_Engine.Folders().strAbsBlfTemp = m_sScratch + "/missing";
    AddMaps({{"0x54494D31", "0", "0x1000", "0", "1", "1"}});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(g_Engine.PreProcessDTIMFiles());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Open file " + m_sScratch + "/missing/DTim.Primary failed!\n" + m_sScratch +
                  "/missing/DTim.Primary: No such file or directory\n");
}

TEST_F(DtimImageMapTest, OverlongDtimPathIsRefused)
{
    // The slash and the 1010 letters make 1011 characters, and "/DTim.Primary" adds 13. The result
    // is one character over the limit of 1023.
    g_Engine.Folders().strAbsBlfTemp = "/" + std::string(1010, 'a');  // with "/DTim.Primary": 1024 characters
    AddMaps({{"0x54494D31", "0", "0x1000", "0", "1", "1"}});
    testing::internal::CaptureStdout();
    EXPECT_FALSE(g_Engine.FindIMAPPackage());
    EXPECT_NE(testing::internal::GetCapturedStdout().find("longer than 1023"), std::string::npos);
    // The length is checked before the entry joins the list, so a refused path leaves nothing
    // behind.
    EXPECT_TRUE(g_Engine.m_DtimList.empty());
}

TEST_F(DtimImageMapTest, SkipTimBuilderPutsDtimsBesideTheObmImageAndCreatesNothing)
{
    g_Engine.m_bSkipTimBuilder = 1;
    fs::create_directories(m_sScratch + "/obm");
    fs::create_directories(m_sScratch + "/last");
    // The three images lie in different folders, with OBMI neither first nor last, so the folder
    // found below can only come from OBMI.
    AddImage("TIMH", 1, 1, true)->SetImageFilePath(m_sScratch + "/TIMH.bin");
    AddImage("OBMI", 1, 1, true)->SetImageFilePath(m_sScratch + "/obm/obm.bin");
    AddImage("WTMI", 1, 1, true)->SetImageFilePath(m_sScratch + "/last/wtm.bin");
    AddMaps({{"0x54494D31", "0", "0x1000", "0", "1", "1"}});
    ASSERT_TRUE(g_Engine.PreProcessDTIMFiles());
    ASSERT_EQ(g_Engine.m_DtimList.size(), 1u);
    EXPECT_EQ(g_Engine.m_DtimList.front()->ImageFilePath(), m_sScratch + "/obm/DTim.Primary");
    // The call succeeds and lists the DTIM, yet it must not create an empty file in this mode.
    EXPECT_FALSE(fs::exists(m_sScratch + "/obm/DTim.Primary"));

    // Without an OBM image the last image's folder is taken.
    Reset();
    g_Engine.m_bSkipTimBuilder = 1;
    AddImage("WTMI", 1, 1, true)->SetImageFilePath(m_sScratch + "/last/wtm.bin");
    AddMaps({{"0x54494D31", "0", "0x1000", "0", "1", "1"}});
    ASSERT_TRUE(g_Engine.FindIMAPPackage());
    EXPECT_EQ(g_Engine.m_DtimList.front()->ImageFilePath(), m_sScratch + "/last/DTim.Primary");
}

TEST_F(DtimImageMapTest, AppendDtimImagesToListGivesOwnedCopies)
{
    g_Engine.Folders().strAbsBlfTemp = m_sScratch;
    AddImage("TIMH", 1, 1, true);
    AddMaps({{"0x54494D31", "0", "0x1000", "0", "1", "1"}, {"0x54494D32", "1", "0x2000", "0", "1", "1"}});
    std::list<CImageDescription*> model;
    // FindIMAPPackage is not called beforehand, so this call has to read the map itself and fill
    // m_DtimList as well as the model.
    g_Engine.AppendDtimImagesToList(model);
    ASSERT_EQ(model.size(), 2u);
    auto it = g_Engine.m_DtimList.begin();
    for (CImageDescription* p : model)
    {
        // The pointers must differ because the caller owns the copies and deletes them. Handing
        // out the list's own entries would leave m_DtimList with dangling pointers.
        EXPECT_NE(p, *it);
        EXPECT_EQ(p->ImageId(), (*it)->ImageId());
        EXPECT_EQ(p->ImageFilePath(), (*it)->ImageFilePath());
        EXPECT_EQ(p->ImageFileType(), "DTIM");
        ++it;
        delete p;
    }
}

// ---- enable-state checks ----

std::string CheckText()
{
    // Turns the outcome into text so that a case table can compare it. Only the engine's own
    // exception type is caught; anything else reaches gtest and fails the test.
    try
    {
        g_Engine.CheckTimIncludedImgEnableState();
    }
    catch (const CZUVQEXexception& e)
    {
        return e.GetMessage();
    }
    return "<no exception>";
}

TEST_F(DtimImageMapTest, EachEnableStateRuleRefusesItsFault)
{
    // A case names the settings that switch a rule on and a builder for the smallest list that
    // breaks it. The expected message comes from the builder because it contains paths in the
    // scratch folder, known only at run time.
    struct Case
    {
        const char* pszName;
        int32_t iPlatform;
        bool bSdtim;
        bool bTrusted;
        int32_t iCheckOption;
        // Builds the list; returns the expected message.
        std::string (*build)(DtimImageMapTest&);
    };
    const Case cases[] = {
        {"missing file", 3, false, false, 0,
         [](DtimImageMapTest& t) {
             // An enabled image must have its file, whatever the other settings are in this case.
             CImageDescription* p = t.AddImage("OBMI", 1, 1, true, "", false);
             // The file, then the cause.
             return "file " + p->ImageFilePath() + " is not exist\n" + p->ImageFilePath() +
                    ": No such file or directory\n";
         }},
        {"SDTIM: DTIM with no image of its own", 13, true, false, 0,
         [](DtimImageMapTest& t) {
             t.AddImage("TIMH", 1, 1, true);
             // The type alone would match TIM1, whose map type 0 becomes 2. On this road the
             // partition has to agree as well, so IMG2 does not count as an image of TIM1.
             t.AddImage("IMG2", 2, 2, true);  // other partition
             t.AddMaps({{"0x54494D31", "0", "0x1000", "0", "1", "1"}});
             return std::string(" TIM1 has been enabled but no other image has been included\n");
         }},
        {"SDTIM: image enabled, its DTIM not", 13, true, false, 0,
         [](DtimImageMapTest& t) {
             t.AddImage("IMG1", 2, 1, true);
             // The last field disables TIM1 while IMG1, with the same type and partition, is
             // enabled.
             t.AddMaps({{"0x54494D31", "0", "0x1000", "0", "1", "0"}});
             return std::string(" TIM1 should be enabled since IMG1 included in it has been enabled\n");
         }},
        {"erase size missing", 3, false, false, 0,
         [](DtimImageMapTest& t) {
             CImageDescription* pTim = t.AddImage("TIMH", 1, 1, true);
             // IMG1 is disabled, has no file and was given no erase size, although TIMH of the
             // same type is enabled. Setting an erase size is what makes this list acceptable.
             CImageDescription* pOther = t.AddImage("IMG1", 1, 1, false, "", false);
             return " " + pOther->ImageFilePath() +
                    " should be set erase size if the image is not exist because it is included in (D)Tim , but " +
                    pTim->ImageFilePath() + " is enable to download\n";
         }},
        {"erase size missing, untrusted platform 15", 15, false, false, 0,
         [](DtimImageMapTest& t) {
             // The same list and message as on platform 3: without trust, platform 15 asks for the
             // erase size and does not compare enable states.
             CImageDescription* pTim = t.AddImage("TIMH", 1, 1, true);
             CImageDescription* pOther = t.AddImage("IMG1", 1, 1, false, "", false);
             return " " + pOther->ImageFilePath() +
                    " should be set erase size if the image is not exist because it is included in (D)Tim , but " +
                    pTim->ImageFilePath() + " is enable to download\n";
         }},
        {"same enable state, trusted platform 15", 15, false, true, 0,
         [](DtimImageMapTest& t) {
             CImageDescription* pTim = t.AddImage("TIMH", 1, 1, true);
             // Here the file of IMG1 exists, so the difference in enable state is the only thing
             // left to refuse.
             CImageDescription* pOther = t.AddImage("IMG1", 1, 1, false);
             return " " + pTim->ImageFilePath() + " and " + pOther->ImageFilePath() +
                    " should have same enable/disable staus since they have same tim include property\n";
         }},
        {"same enable state with a DTIM entry", 7, false, false, 0,
         [](DtimImageMapTest& t) {
             CImageDescription* pImage = t.AddImage("IMG1", 2, 1, true);
             // The partner in the comparison is the DTIM entry itself, which shows that the rule
             // looks at the DTIM entries together with the main list.
             t.AddMaps({{"0x54494D31", "0", "0x1000", "0", "1", "0"}});
             return " " + pImage->ImageFilePath() + " and " + g_Engine.Folders().strAbsBlfTemp +
                    "/DTim.Primary should have same enable/disable staus since they have same tim include property\n";
         }},
        {"included image missing (check option)", 7, false, false, 1,
         [](DtimImageMapTest& t) {
             CImageDescription* pTim = t.AddImage("TIMH", 1, 1, true);
             // TIMH and IMG1 differ in enable state too, on the same platform as the case above.
             // With the check option set, the missing file is the fault expected in the message.
             CImageDescription* pOther = t.AddImage("IMG1", 1, 1, false, "", false);
             return " " + pOther->ImageFilePath() + " is not exist but it is included in (D)Tim, and (D)Tim file " +
                    pTim->ImageFilePath() + " is enable to download";
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pszName);
        Reset();
        ClearScratch();
        // The settings come before the builder runs, because the expected text of one case already
        // reads this folder.
        g_Engine.Folders().strAbsBlfTemp = m_sScratch;
        g_Engine.m_nPlatformId = c.iPlatform;
        g_Engine.m_bSDTIM = c.bSdtim ? 1 : 0;
        g_Engine.m_bTrusted = c.bTrusted ? 1 : 0;
        g_Engine.m_nTimIncludedCheck = c.iCheckOption;
        const std::string sExpected = c.build(*this);
        // Keeps the pointers, not just a count, so that the comparison after the check also
        // notices a changed order or an exchanged image.
        const std::vector<CImageDescription*> before(Images().begin(), Images().end());

        testing::internal::CaptureStdout();
        const std::string sText = CheckText();
        const std::string sPrinted = testing::internal::GetCapturedStdout();
        EXPECT_EQ(sText, sExpected);
        // The message is printed as well as thrown. It is searched for within the output, since
        // other lines may surround it.
        EXPECT_NE(sPrinted.find(sExpected), std::string::npos) << sPrinted;
        // The DTIM entries are off the main list again.
        EXPECT_EQ(std::vector<CImageDescription*>(Images().begin(), Images().end()), before);
    }
}

TEST_F(DtimImageMapTest, RulesPassForAConsistentList)
{
    struct Case
    {
        const char* pszName;
        int32_t iPlatform;
        bool bSdtim;
        int32_t iCheckOption;
    };
    // The counterpart of the fault table: similar platforms and options, but a list that satisfies
    // the rules, so a check that refuses too much is noticed.
    for (const Case& c : {Case{"erase size given", 3, false, 0}, Case{"same state", 7, false, 0},
                          Case{"check option", 7, false, 1}, Case{"SDTIM", 13, true, 0}})
    {
        SCOPED_TRACE(c.pszName);
        Reset();
        ClearScratch();
        g_Engine.Folders().strAbsBlfTemp = m_sScratch;
        g_Engine.m_nPlatformId = c.iPlatform;
        g_Engine.m_bSDTIM = c.bSdtim ? 1 : 0;
        g_Engine.m_nTimIncludedCheck = c.iCheckOption;
        AddImage("TIMH", 1, 1, true);
        AddImage("OBMI", 1, 1, true);
        // Platform 3 accepts a disabled image without a file as long as its erase size is given.
        if (c.iPlatform == 3)
            AddImage("IMG1", 1, 1, false, "", false)->SetEraseSizeText("0x1000");
        // IMG2 has the type and partition of the enabled TIM1 entry, so the DTIM has an image of
        // its own and the enable states agree.
        AddImage("IMG2", 2, 1, true);
        AddMaps({{"0x54494D31", "0", "0x1000", "0", "1", "1"}});
        EXPECT_EQ(CheckText(), "<no exception>");
    }
}

TEST_F(DtimImageMapTest, SizesAndBytesToHashAreRecorded)
{
    g_Engine.Folders().strAbsBlfTemp = m_sScratch;
    g_Engine.m_nPlatformId = 13;
    g_Engine.m_bSDTIM = 1;
    g_Engine.m_nEraseAllFlash = 1;  // keeps the SDTIM rules out of this test

    // A file with an STIM header: "TIMH" at 4, "STIM" at 56, image data at A = 200, header B = 120.
    auto stimFile = [](uint32_t uiStart, uint32_t uiHeader) {
        std::string s(1000, '\0');
        // Writes a word with its least significant byte first, so the mark 0x54494D48 stands in
        // the file as "HMIT".
        auto put = [&s](size_t offset, uint32_t w) {
            for (int i = 0; i < 4; ++i)
                s[offset + i] = static_cast<char>((w >> (8 * i)) & 0xFF);
        };
        put(4, 0x54494D48);
        put(56, 0x5354494D);
        put(68, uiStart);
        put(72, uiHeader);
        return s;
    };
    // The TIM image is 300 bytes long but asks for 0x80 to be hashed; both numbers have to come
    // through unchanged.
    CImageDescription* pTimh = AddImage("TIMH", 1, 1, true, std::string(300, 't'));
    pTimh->SetImageSizeToHash(0x80);
    // Of the 1000 bytes the data starts at 200, so a size of 800 is expected. The next image
    // differs only in its header length of 60, is not taken as a STIM file and keeps its 1000
    // bytes.
    CImageDescription* pStim = AddImage("IMGS", 1, 1, true, stimFile(200, 120));
    CImageDescription* pShortHeader = AddImage("IMGB", 1, 1, true, stimFile(200, 60));
    CImageDescription* pWhole = AddImage("IMGW", 1, 1, true, std::string(500, 'w'));
    // The three 500-byte images cover the hash size: 0xFFFFFFFF becomes 500, 600 is cut down to
    // 500 and 100 stays as it is.
    pWhole->SetImageSizeToHash(0xFFFFFFFF);
    CImageDescription* pLarger = AddImage("IMGL", 1, 1, true, std::string(500, 'l'));
    pLarger->SetImageSizeToHash(600);
    CImageDescription* pSmaller = AddImage("IMGM", 1, 1, true, std::string(500, 'm'));
    pSmaller->SetImageSizeToHash(100);
    AddMaps({{"0x54494D31", "0", "0x1000", "0", "1", "1"}});
    const size_t uiCount = Images().size();

    EXPECT_EQ(CheckText(), "<no exception>");
    // The DTIM entries join the main list during the check, so the count shows that they were
    // taken off again after a pass without faults.
    EXPECT_EQ(Images().size(), uiCount);
    EXPECT_EQ(pTimh->ImageSize(), 300u);
    EXPECT_EQ(pTimh->ImageSizeToHash(), 0x80u);  // a TIM image keeps its value
    EXPECT_EQ(pStim->ImageSize(), 800u);
    EXPECT_EQ(pShortHeader->ImageSize(), 1000u);
    EXPECT_EQ(pWhole->ImageSizeToHash(), 500u);
    EXPECT_EQ(pLarger->ImageSizeToHash(), 500u);
    EXPECT_EQ(pSmaller->ImageSizeToHash(), 100u);
    // The DTIM entry was checked as well and its (empty) file exists.
    ASSERT_EQ(g_Engine.m_DtimList.size(), 1u);
    // The DTIM file was only just created empty, so the size recorded for it is 0 and the check
    // must accept that.
    EXPECT_EQ(g_Engine.m_DtimList.front()->ImageSize(), 0u);
    EXPECT_TRUE(fs::exists(m_sScratch + "/DTim.Primary"));
}

TEST_F(DtimImageMapTest, UnreadableDtimMapStopsTheCheck)
{
    g_Engine.m_nPlatformId = 13;
    AddImage("TIMH", 1, 1, true);
    // Type 6 has no DTIM, so reading the map fails and the check must stop with an exception
    // before it looks at the images.
    AddMaps({{"0x54494D31", "6", "0x1000", "0", "1", "1"}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(CheckText(), "PreProcessDTIMFiles failed\n");
    // The text is not compared, but the capture has to be ended or it would swallow the output of
    // later tests.
    testing::internal::GetCapturedStdout();
    // The list still holds TIMH alone, so the early stop left no DTIM entry on it.
    EXPECT_EQ(Images().size(), 1u);
}
}  // namespace
