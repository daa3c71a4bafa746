// The NTIM that lists the FBF files of a download: the road by flash type and variants, its image
// table, its name, its build rule, and the merge of the static, DDR and eMMC sets.

#include <gtest/gtest.h>

#include <filesystem>

#include "OperationListPackages.h"
#include "RSAKey.h"
#include "ReservedPackageData.h"
#include "TimGenTestSupport.h"

using namespace timgen_test;

namespace
{
// Tests put FBF files into the global container gBinFile, describe them as FbfVariant sets on
// g_Engine, run CreateNTIMForFBF, then decode the NTIM entry it wrote and compare it with values
// computed here. Engine and container are globals, so a test that runs the engine twice must reset
// what the first run left behind.
class NtimForFbf : public EngineTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs first; the container reset and the engine fields below are applied
        // on top of it.
        EngineTest::SetUp();
        tim_test::ResetContainer();
        g_Engine.m_nPlatformId = PLATFORM_YARMO_OTA;
        g_Engine.m_nFlashType = FLASH_TYPE_NAND;
        Images().push_back(tim_test::MakeImage("TIMH", Path("TIMH.bin"), "SHA-256", 0xFFFFFFFF, 1));
        Images().push_back(FileImage("OBMI", 1, 300));
        tim_test::FinishDescriptor(g_Engine.m_TimDescriptor, 0x30400);
    }
    void TearDown() override
    {
        gBinFile.Reset();
        EngineTest::TearDown();
    }

    // The list holds raw pointers, so the sets are deleted before the list is cleared. A case that
    // follows can then reach its own set through front().
    static void DeleteAllVariants()
    {
        for (FbfVariant* p : g_Engine.m_DdrVariants)
            delete p;
        g_Engine.m_DdrVariants.clear();
    }

    // Container entries are looked up by this full path. PutFbf and Ntim both build it here, so a
    // bare file name means the same entry to both.
    std::string Temp(const std::string& name) const { return g_Engine.GetTempRoot() + "/temp/" + name; }

    // An FBF container entry of n pattern bytes; its bytes.
    tim_test::Bytes PutFbf(const std::string& name, size_t n, uint32_t seed)
    {
        const tim_test::Bytes bytes = tim_test::PatternBytes(n, seed);
        // WriteEntry is expected to return 1 whatever the byte count, even though size and count
        // are passed in the manner of fwrite.
        EXPECT_EQ(gBinFile.WriteEntry(bytes.data(), 1, bytes.size(), Temp(name).c_str()), 1);
        return bytes;
    }

    // A set of FBF files (each written as an entry) appended to list.
    FbfVariant* AddSet(std::list<FbfVariant*>& list, const std::string& ddr, const std::string& flash,
                       const std::vector<std::string>& names)
    {
        // The list keeps the raw pointer; the pointer returned to the caller is just a handle to
        // the same object. Names are stored exactly as given, so a test chooses between bare names
        // and full Temp paths.
        FbfVariant* set = new FbfVariant();
        set->DDRVendorID = ddr;
        set->FlashInfo = flash;
        // The tag is a filler that differs from "TIMH", the tag expected on the NTIM path that the
        // engine appends.
        for (const std::string& name : names)
            set->FbfFiles->push_back(new FbfFileEntry{name, "tag"});
        list.push_back(set);
        return set;
    }

    // Reads an entry back and decodes it; an empty text from decode::Read means success. EXPECT is
    // used because gtest's ASSERT macros cannot be used in a function that returns a value, so
    // after a failure the caller still receives a File, perhaps without records.
    decode::File Ntim(const std::string& name)
    {
        decode::File f;
        const tim_test::Bytes bytes = tim_test::ReadEntryBytes(Temp(name));
        EXPECT_FALSE(bytes.empty()) << name;
        EXPECT_EQ(decode::Read(bytes, f), "") << name;
        return f;
    }

    // Runs the engine under Thrown and fails the test if an exception escapes. In that case ok
    // keeps its initial false, so the result never looks like success.
    bool Create(std::string* log = nullptr)
    {
        bool ok = false;
        EXPECT_EQ(Thrown([&] { ok = g_Engine.CreateNTIMForFBF(); }, log), "<no exception>");
        return ok;
    }

    // The expected digest comes from the openssl tool and not from the engine's own hashing. The
    // scratch file digest.bin is reused by each call.
    std::string Digest(const tim_test::Bytes& bytes)
    {
        tim_test::WriteBytes(Path("digest.bin"), bytes);
        return tim_test::OpensslDigest("-sha256", Path("digest.bin"));
    }
};

// Returns the paths in list order, which lets tests check that the NTIM path comes last.
std::vector<std::string> Files(const FbfVariant& set)
{
    std::vector<std::string> names;
    for (const FbfFileEntry* e : *set.FbfFiles)
        names.push_back(e->FbfPath);
    return names;
}

// Image ids are four ASCII characters with the first in the high byte: 0x46424630 is "FBF0", so
// FBF0 + 1 is 0x46424631, "FBF1". This works up to FBF0 + 9, the last digit. NONE ends the chain
// of next ids.
const uint32_t TIMH = 0x54494D48, FBFD = 0x46424644, FBF0 = 0x46424630, NONE = 0xFFFFFFFF;
}  // namespace

TEST_F(NtimForFbf, SingleRoadListsEachFbfFileWithItsDigest)
{
    // ids and next have one element per NTIM record, TIMH included, so they are one longer than
    // entries.
    struct Case
    {
        uint32_t count;
        std::vector<std::string> entries;
        std::vector<uint32_t> ids, next;
    };
    // A lone file gets the id FBFD, while several files are numbered from FBF0. Each next list is
    // the ids list shifted by one place and closed with NONE.
    const std::vector<Case> cases = {
        {1, {"FBF_h.bin"}, {TIMH, FBFD}, {FBFD, NONE}},
        {3, {"FBF0_h.bin", "FBF1_h.bin", "FBF2_h.bin"}, {TIMH, FBF0, FBF0 + 1, FBF0 + 2}, {FBF0, FBF0 + 1, FBF0 + 2, NONE}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.count);
        // Container and sets are both emptied, since the previous pass left its NTIM entry in one
        // and the NTIM path in the other.
        tim_test::ResetContainer();
        DeleteAllVariants();
        std::vector<tim_test::Bytes> fbf;
        // Sizes 5000, 5100, 5200 and seeds 1, 2, 3 make the files differ, so records in the wrong
        // order would fail the size and digest checks.
        for (size_t i = 0; i < c.entries.size(); ++i)
            fbf.push_back(PutFbf(c.entries[i], 5000 + 100 * i, uint32_t(i + 1)));
        AddSet(g_Engine.m_DdrVariants, "", "", c.entries);
        g_Engine.m_nFbfFileCount = c.count;

        std::string log;
        ASSERT_TRUE(Create(&log)) << log;
        EXPECT_NE(log.find("Complete to create NTIM for FBF....\n"), std::string::npos);
        const decode::File ntim = Ntim("FBF_Ntimheader.bin");
        // Header word 11 counts the images including TIMH itself: three FBF files give 4.
        EXPECT_EQ(ntim.header[11], c.count + 1);
        EXPECT_EQ(ntim.header[2], 0u);
        // This must be an ASSERT, because the loop indexes ids, next and fbf by record number.
        ASSERT_EQ(ntim.records.size(), c.ids.size());
        for (size_t i = 0; i < ntim.records.size(); ++i)
        {
            const decode::Record& r = ntim.records[i];
            EXPECT_EQ(r.imageId, c.ids[i]) << i;
            EXPECT_EQ(r.nextImageId, c.next[i]) << i;
            EXPECT_EQ(r.flashEntryAddr, i == 0 ? NONE : 0u) << i;
            // Record 0 is the TIMH and has no FBF file behind it; record i belongs to fbf[i - 1].
            if (i == 0)
                continue;
            EXPECT_EQ(r.loadAddr, NONE);
            // The FBF digest covers the entry less its last four bytes.
            const tim_test::Bytes& bytes = fbf[i - 1];
            // For the 5000-byte entry the recorded size is 4996.
            EXPECT_EQ(r.imageSize, bytes.size() - 4);
            EXPECT_EQ(tim_test::Hex(r.hash.data(), 32),
                      Digest(tim_test::Bytes(bytes.begin(), bytes.end() - 4)));
        }
        EXPECT_EQ(g_Engine.m_pFbfSets, &g_Engine.m_DdrVariants);
        std::vector<std::string> files = c.entries;
        // A successful run appends the NTIM's full path to the set, after the names the test
        // supplied, which stay as they were.
        files.push_back(Temp("FBF_Ntimheader.bin"));
        EXPECT_EQ(Files(*g_Engine.m_DdrVariants.front()), files);
        EXPECT_EQ(g_Engine.m_DdrVariants.front()->FbfFiles->back()->FbfTag, "TIMH");
    }
}

TEST_F(NtimForFbf, SingleRoadRefusesMoreThanTenFilesAndAMissingSet)
{
    std::string log;
    // No set has been added yet, so the call must report failure through its result and the log,
    // not through an exception.
    EXPECT_FALSE(Create(&log));
    EXPECT_NE(log.find("no FBF set was recorded"), std::string::npos) << log;

    // An empty set gets past the missing-set check, leaving the count of 11 as the reason for the
    // second refusal.
    AddSet(g_Engine.m_DdrVariants, "", "", {});
    for (int i = 0; i < 11; ++i)
        PutFbf("FBF" + std::to_string(i) + "_h.bin", 100, 1);
    g_Engine.m_nFbfFileCount = 11;
    EXPECT_FALSE(Create(&log));
    EXPECT_NE(log.find("at most 10"), std::string::npos) << log;
    // A refusal must leave no trace: no NTIM entry in the container and no path added to the set.
    EXPECT_FALSE(gBinFile.EntryExists(Temp("FBF_Ntimheader.bin").c_str()));
    EXPECT_TRUE(g_Engine.m_DdrVariants.front()->FbfFiles->empty());
}

namespace
{
// A 2048-bit RSA key made by openssl, as the TIM's signing key.
struct SigningKey
{
    // Path of the public key file, handed to openssl's -verify option.
    std::string publicPem;
    CRSAKey* key = nullptr;
};

SigningKey MakeSigningKey(const std::string& folder)
{
    const test_support::RsaKeyFiles files =
        test_support::MakeRsaKeyFiles(folder + "/tim.pem", folder + "/tim_pub.pem", 2048);
    SigningKey k;
    k.publicPem = files.publicPem;
    k.key = new CRSAKey();
    k.key->SetKeyIdText("DSIG");
    // The values 3, 32 and 2048 are repeated in the DsaRecord words of the signing test; change
    // them together.
    k.key->SetEncryptAlgorithmId(3);
    k.key->SetHashAlgorithmId(32);
    k.key->SetKeySize(2048);
    // A 2048-bit number fills 64 words of 32 bits. The exponent is the three bytes 01 00 01, or
    // 65537, and is widened to the same 64 words.
    k.key->RsaSystemModulusList() = tim_test::WordTexts(tim_test::NumberWords(files.modulus, 64));
    k.key->PublicKeyExponentList() = tim_test::WordTexts(tim_test::NumberWords(tim_test::Bytes{0x01, 0x00, 0x01}, 64));
    k.key->RsaPrivateKeyList() = tim_test::WordTexts(tim_test::NumberWords(files.privateExponent, 64));
    return k;
}

// Lets openssl judge the signature. The NTIM stores it least significant byte first while openssl
// reads the most significant byte first, hence the reversed copy. Both the exit status and the
// "Verified OK" text must agree, and status starts at -1 so that an unset value counts as failure.
bool Verified(const std::string& folder, const std::string& publicPem, const tim_test::Bytes& leSignature,
              const tim_test::Bytes& data)
{
    tim_test::WriteBytes(folder + "/sig.bin", tim_test::Bytes(leSignature.rbegin(), leSignature.rend()));
    tim_test::WriteBytes(folder + "/data.bin", data);
    int status = -1;
    const std::string out = tim_test::Run(
        {"openssl", "dgst", "-sha256", "-verify", publicPem, "-signature", folder + "/sig.bin", folder + "/data.bin"},
        &status);
    return status == 0 && out.find("Verified OK") != std::string::npos;
}
}  // namespace

TEST_F(NtimForFbf, TrustedNtimIsSignedUnlessSkipTimBuilderAsksForAPlainOne)
{
    const SigningKey k = MakeSigningKey(m_sDir);
    CTimDescriptor& main = g_Engine.m_TimDescriptor;
    tim_test::FinishDescriptor(main, 0x30400, true);
    main.DigitalSignature().SetKey(k.key);
    main.DigitalSignature().SetKeySize(2048);
    DsaRecord& dsa = *main.DsaRecord();
    dsa.Clear();
    dsa.Words[0] = 3;
    dsa.Words[1] = 32;
    dsa.Words[2] = 2048;
    g_Engine.m_bTrusted = 1;
    PutFbf("FBF_h.bin", 3000, 4);
    AddSet(g_Engine.m_DdrVariants, "", "", {Temp("FBF_h.bin")});
    g_Engine.m_nFbfFileCount = 1;

    // The set is not rebuilt between the passes and keeps whatever the first one added to it; the
    // image count must still be 2 in both.
    for (const bool skip : {false, true})
    {
        SCOPED_TRACE(skip);
        tim_test::ResetContainer();
        PutFbf("FBF_h.bin", 3000, 4);
        g_Engine.m_bSkipTimBuilder = skip;
        std::string log;
        ASSERT_TRUE(Create(&log)) << log;
        const tim_test::Bytes bytes = tim_test::ReadEntryBytes(Temp("FBF_timheader.bin"));
        const decode::File ntim = Ntim("FBF_timheader.bin");
        // Skipping the builder clears the trusted word in the header but not the file name: both
        // passes expect FBF_timheader.bin, and no FBF_Ntimheader.bin.
        EXPECT_EQ(ntim.header[2], skip ? 0u : 1u);
        EXPECT_EQ(ntim.header[11], 2u);
        EXPECT_FALSE(gBinFile.EntryExists(Temp("FBF_Ntimheader.bin").c_str()));
        if (skip)
        {
            EXPECT_TRUE(ntim.area.empty());
            continue;
        }
        // A 2048-bit signature takes 256 bytes at the end of the file, and it covers everything
        // before them.
        ASSERT_EQ(ntim.area.size(), 256u);
        EXPECT_TRUE(Verified(m_sDir, k.publicPem, ntim.area, tim_test::Bytes(bytes.begin(), bytes.end() - 256)));
    }
}

TEST_F(NtimForFbf, PlatformNineteenNtimLeavesTheGppPackageOut)
{
    CTimDescriptor& main = g_Engine.m_TimDescriptor;
    CErdBase* gpp = new CGPPInitialization();
    main.ExtendedReservedData().ErdVec().push_back(gpp);
    const uint32_t gppBytes = gpp->PackageSize();
    // The reserved size is the package plus 16 bytes. When the package is left out, the NTIM
    // header must show 0, so the 16 go with it.
    main.TimHeader()->SizeOfReserved = gppBytes + 16;
    PutFbf("FBF_h.bin", 500, 4);
    AddSet(g_Engine.m_DdrVariants, "", "", {Temp("FBF_h.bin")});
    g_Engine.m_nFbfFileCount = 1;

    // The platform that keeps the package runs first. The removal then happens in the second pass,
    // and the last check shows that it touched m_NtimDescriptor and not the main descriptor.
    for (const int platform : {int(PLATFORM_YARMO_OTA), int(PLATFORM_ZEF2)})
    {
        SCOPED_TRACE(platform);
        tim_test::ResetContainer();
        PutFbf("FBF_h.bin", 500, 4);
        g_Engine.m_nPlatformId = platform;
        std::string log;
        ASSERT_TRUE(Create(&log)) << log;
        const decode::File ntim = Ntim("FBF_Ntimheader.bin");
        const bool removed = platform == PLATFORM_ZEF2;
        EXPECT_EQ(ntim.packages.empty(), removed);
        EXPECT_EQ(ntim.header[13], removed ? 0u : gppBytes + 16);
        EXPECT_EQ(g_Engine.m_NtimDescriptor.ExtendedReservedData().ErdVec().empty(), removed);
        EXPECT_EQ(FindErd(main, ERD_GPP_INITIALIZATION), gpp) << "the main TIM keeps its package";
    }
}

TEST_F(NtimForFbf, SuppliedFbfIsListedAndTheNtimNamesTheFileItWrites)
{
    // The supplied file lies on disk and not in the container.
    const std::string supplied = Path("user.fbf");
    tim_test::WriteBytes(supplied, tim_test::PatternBytes(800, 9));
    g_Engine.m_szFbfFile = supplied;
    g_Engine.m_bFbfSupplied = 1;
    AddSet(g_Engine.m_DdrVariants, "", "", {});
    std::string log;
    ASSERT_TRUE(Create(&log)) << log;
    const decode::File ntim = Ntim("FBF_Ntimheader.bin");
    ASSERT_EQ(ntim.records.size(), 2u);
    EXPECT_EQ(ntim.records[1].imageId, FBFD);
    // The full 800 bytes are recorded here, without the four-byte cut applied to container
    // entries.
    EXPECT_EQ(ntim.records[1].imageSize, 800u);
    // The supplied file gets a record in the NTIM but is not added to the set, which ends up
    // holding just the NTIM path.
    EXPECT_EQ(Files(*g_Engine.m_DdrVariants.front()), std::vector<std::string>{Temp("FBF_Ntimheader.bin")});
}

TEST_F(NtimForFbf, PerSetNtimsAreNamedByTheirSetsOnTheVendorDdrRoad)
{
    g_Engine.m_bVendorDdrPresent = 1;
    PutFbf("0x01020xFFFF_FBF_h.bin", 700, 1);
    PutFbf("0x03040xFFFF_FBF0_h.bin", 700, 2);
    PutFbf("0x03040xFFFF_FBF1_h.bin", 700, 3);
    AddSet(g_Engine.m_DdrVariants, "0x0102", "0xFFFF", {Temp("0x01020xFFFF_FBF_h.bin")});
    AddSet(g_Engine.m_DdrVariants, "0x0304", "0xFFFF",
           {Temp("0x03040xFFFF_FBF0_h.bin"), Temp("0x03040xFFFF_FBF1_h.bin")});
    // The test selects the list of sets itself here. m_nFbfFileCount is not set, as the files on
    // this road come from each set's own list.
    g_Engine.m_pFbfSets = &g_Engine.m_DdrVariants;

    std::string log;
    ASSERT_TRUE(Create(&log)) << log;
    // The name is the set's DDRVendorID and FlashInfo joined without a separator: "0x0102" and
    // "0xFFFF" give "0x01020xFFFF".
    const decode::File one = Ntim("0x01020xFFFF_FBF_Ntimheader.bin");
    const decode::File two = Ntim("0x03040xFFFF_FBF_Ntimheader.bin");
    EXPECT_EQ(one.header[11], 2u);
    EXPECT_EQ(one.records[0].nextImageId, FBFD);
    ASSERT_EQ(two.header[11], 3u);
    EXPECT_EQ(two.records[0].nextImageId, FBF0);
    EXPECT_EQ(two.records[2].nextImageId, NONE);
    // Two FBF files plus the appended NTIM path make three.
    EXPECT_EQ(g_Engine.m_DdrVariants.back()->FbfFiles->size(), 3u);
    EXPECT_EQ(Files(*g_Engine.m_DdrVariants.back()).back(), Temp("0x03040xFFFF_FBF_Ntimheader.bin"));
}

TEST_F(NtimForFbf, SetTextsThatWouldLeaveTheTempFolderAreRefused)
{
    g_Engine.m_bVendorDdrPresent = 1;
    // Set texts become part of the NTIM's file name, so "../x" would move the entry out of the
    // temp folder.
    AddSet(g_Engine.m_DdrVariants, "../x", "0xFFFF", {});
    g_Engine.m_pFbfSets = &g_Engine.m_DdrVariants;
    std::string log;
    EXPECT_FALSE(Create(&log));
    EXPECT_NE(log.find("cannot be part of an NTIM file name"), std::string::npos) << log;
}

namespace
{
// Adds a static set with two files to the fixture, so that the merge can be checked alone through
// Prepare or as part of Create.
class NtimSetMerge : public NtimForFbf
{
protected:
    void SetUp() override
    {
        NtimForFbf::SetUp();
        g_Engine.m_pStaticImages = new FbfVariant();
        g_Engine.m_pStaticImages->FbfFiles->push_back(new FbfFileEntry{"static0", "0FBF"});
        g_Engine.m_pStaticImages->FbfFiles->push_back(new FbfFileEntry{"static1", "1FBF"});
    }

    // Adds the map package that decides which DDR set goes with which eMMC set. The first word is
    // the number of pairs, followed by a vendor id and an eMMC size in GB for each pair.
    void MapWords(const std::vector<std::string>& words)
    {
        CReservedPackageData* map = new CReservedPackageData();
        map->SetPackageIdText("DDR_Flash_Mcp_Map");
        for (const std::string& w : words)
            map->AddDataWord(w);
        g_Engine.m_TimDescriptor.ReservedDataList().push_back(map);
    }

    // Renders a set as "ddr|flash: file file", so one comparison covers the labels, the order of
    // the sets and the order of their files.
    static std::vector<std::string> Summary(const std::list<FbfVariant*>& sets)
    {
        std::vector<std::string> lines;
        for (const FbfVariant* s : sets)
        {
            std::string line = s->DDRVendorID + "|" + s->FlashInfo + ":";
            for (const FbfFileEntry* e : *s->FbfFiles)
                line += " " + e->FbfPath;
            lines.push_back(line);
        }
        return lines;
    }

    // Calls the merge step alone; no NTIM is built, so the file names need no container entries
    // behind them.
    bool Prepare()
    {
        bool ok = false;
        EXPECT_EQ(Thrown([&] { ok = g_Engine.PrepareNTIMForFBFWithMulVendorDDRandEMMC(); }), "<no exception>");
        return ok;
    }
};
}  // namespace

TEST_F(NtimSetMerge, OneKindOfSetGetsTheStaticFilesAppended)
{
    AddSet(g_Engine.m_EmmcVariants, "", "0x0020000000", {"emmc0"});
    AddSet(g_Engine.m_DdrVariants, "0x0102", "", {"ddr0"});

    // Both lists are filled but neither flag is set, which shows that the flags and not the list
    // contents choose the merge.
    ASSERT_TRUE(Prepare());
    EXPECT_EQ(g_Engine.m_pFbfSets, nullptr) << "neither flag: nothing changes";

    g_Engine.m_bHasEmmcImageList = 1;
    ASSERT_TRUE(Prepare());
    EXPECT_EQ(g_Engine.m_pFbfSets, &g_Engine.m_EmmcVariants);
    EXPECT_EQ(Summary(g_Engine.m_EmmcVariants), std::vector<std::string>{"|0x0020000000: emmc0 static0 static1"});

    g_Engine.m_bHasEmmcImageList = 0;
    g_Engine.m_bVendorDdrPresent = 1;
    ASSERT_TRUE(Prepare());
    EXPECT_EQ(g_Engine.m_pFbfSets, &g_Engine.m_DdrVariants);
    // With one kind of set the static files follow the set's own; in the combined sets of the next
    // test they come first.
    EXPECT_EQ(Summary(g_Engine.m_DdrVariants), std::vector<std::string>{"0x0102|: ddr0 static0 static1"});
    // The static set must keep its two files after being merged twice.
    EXPECT_EQ(g_Engine.m_pStaticImages->FbfFiles->size(), 2u);
}

TEST_F(NtimSetMerge, BothKindsCombineByTheMapOrElseEveryPair)
{
    g_Engine.m_bVendorDdrPresent = 1;
    g_Engine.m_bHasEmmcImageList = 1;
    AddSet(g_Engine.m_DdrVariants, "0x0102", "", {"ddrA"});
    AddSet(g_Engine.m_DdrVariants, "0x0304", "", {"ddrB"});
    AddSet(g_Engine.m_EmmcVariants, "", "0x0080000000", {"emmc2G"});
    AddSet(g_Engine.m_EmmcVariants, "", "0x0100000000", {"emmc4G"});

    ASSERT_TRUE(Prepare());
    EXPECT_EQ(g_Engine.m_pFbfSets, &g_Engine.m_DdrEmmcVariants);
    // Without a map, 2 DDR sets and 2 eMMC sets give 4 combinations, with the DDR set varying
    // slowest. Files run static, eMMC, DDR.
    EXPECT_EQ(Summary(g_Engine.m_DdrEmmcVariants),
              (std::vector<std::string>{"0x0102|0x0080000000: static0 static1 emmc2G ddrA",
                                        "0x0102|0x0100000000: static0 static1 emmc4G ddrA",
                                        "0x0304|0x0080000000: static0 static1 emmc2G ddrB",
                                        "0x0304|0x0100000000: static0 static1 emmc4G ddrB"}));

    // The first run's combinations are freed so that the next summary shows the mapped ones alone.
    for (FbfVariant* p : g_Engine.m_DdrEmmcVariants)
        delete p;
    g_Engine.m_DdrEmmcVariants.clear();
    // Two pairs: 0x304 with 2 GB and 0x0102 with 4 GB. 0x80000000 bytes are 2 GB and 0x100000000
    // are 4 GB, so they pick emmc2G and emmc4G. "0x304" finds the set "0x0304", so ids match by
    // value, yet the result carries the map's spelling. With a map the DDR files precede the eMMC
    // ones.
    MapWords({"2", "0x304", "2", "0x0102", "4"});
    ASSERT_TRUE(Prepare());
    EXPECT_EQ(Summary(g_Engine.m_DdrEmmcVariants),
              (std::vector<std::string>{"0x304|0x0080000000: static0 static1 ddrB emmc2G",
                                        "0x0102|0x0100000000: static0 static1 ddrA emmc4G"}));
}

TEST_F(NtimSetMerge, EmmcCombinationsGetOneNtimEachNamedByTheirLabels)
{
    g_Engine.m_nFlashType = FLASH_TYPE_EMMC;
    g_Engine.m_bVendorDdrPresent = 1;
    g_Engine.m_bHasEmmcImageList = 1;
    PutFbf("static_FBF0_h.bin", 600, 1);
    PutFbf("ddr_FBF1_h.bin", 600, 2);
    PutFbf("emmc_FBF1_h.bin", 600, 3);
    // The static entries from SetUp name no container entry, so they are replaced by one that can
    // be listed in a real NTIM.
    for (FbfFileEntry* e : *g_Engine.m_pStaticImages->FbfFiles)
        delete e;
    g_Engine.m_pStaticImages->FbfFiles->clear();
    g_Engine.m_pStaticImages->FbfFiles->push_back(new FbfFileEntry{Temp("static_FBF0_h.bin"), "0FBF"});
    AddSet(g_Engine.m_DdrVariants, "0x0104", "", {Temp("ddr_FBF1_h.bin")});
    AddSet(g_Engine.m_EmmcVariants, "", "0x0080000000", {Temp("emmc_FBF1_h.bin")});

    std::string log;
    ASSERT_TRUE(Create(&log)) << log;
    // On this road the name uses readable labels in place of the raw texts: 0x0104 gives the DDR
    // part, and 0x0080000000, 2^31 bytes, gives "2.0GB".
    const decode::File ntim = Ntim("DDR_SAMSUNG_2.0G_Emmc_2.0GB_FBF_Ntimheader.bin");
    // TIMH plus one static, one eMMC and one DDR file make four images, so record 3 is the last
    // and ends the chain.
    ASSERT_EQ(ntim.header[11], 4u);
    EXPECT_EQ(ntim.records[1].imageId, FBF0);
    EXPECT_EQ(ntim.records[3].nextImageId, NONE);
    EXPECT_EQ(Files(*g_Engine.m_DdrEmmcVariants.front()).back(),
              Temp("DDR_SAMSUNG_2.0G_Emmc_2.0GB_FBF_Ntimheader.bin"));

    // SkipTimBuilder on this road: the builder writes no NTIM; the set still names it.
    tim_test::ResetContainer();
    // Create runs the merge itself on this road, so its earlier combinations are removed before it
    // is called again.
    for (FbfVariant* p : g_Engine.m_DdrEmmcVariants)
        delete p;
    g_Engine.m_DdrEmmcVariants.clear();
    g_Engine.m_bSkipTimBuilder = 1;
    // The container reset also dropped the three FBF entries and they are not written again; the
    // call must succeed without them.
    ASSERT_TRUE(Create(&log)) << log;
    EXPECT_FALSE(gBinFile.EntryExists(Temp("DDR_SAMSUNG_2.0G_Emmc_2.0GB_FBF_Ntimheader.bin").c_str()));

    // A label that cannot be made fails the road.
    g_Engine.m_bSkipTimBuilder = 0;
    // The upper byte is the vendor id, as the expected message with 0xee shows; the lower byte
    // stays 04, as in the id that worked.
    g_Engine.m_DdrVariants.front()->DDRVendorID = "0xEE04";
    for (FbfVariant* p : g_Engine.m_DdrEmmcVariants)
        delete p;
    g_Engine.m_DdrEmmcVariants.clear();
    EXPECT_FALSE(Create(&log));
    EXPECT_NE(log.find("DDR Vendor Id 0xee don't exist"), std::string::npos) << log;
}
