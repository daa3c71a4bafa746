// DTIM generation: the image chain of a DTIM, the entries built or skipped, the PP-setting DTIMs per
// DDR configuration, the SDTIM road and the platform gate of the image bin step.

#include <gtest/gtest.h>

#include "Instructions.h"
#include "RSAKey.h"
#include "OperationListPackages.h"
#include "ReservedPackageData.h"
#include "TimGenTestSupport.h"
#include "VendorDdrInit.h"

using namespace timgen_test;

namespace
{
// Packs a four-character id with the first character in the top byte, so "TIM3" becomes
// 0x54494D33. The casts through uint8_t stop a character above 0x7F from sign-extending into the
// other bytes. The indices are not checked, so pass four characters.
uint32_t IdWord(const std::string& id)
{
    return (uint32_t(uint8_t(id[0])) << 24) | (uint32_t(uint8_t(id[1])) << 16) | (uint32_t(uint8_t(id[2])) << 8) |
           uint8_t(id[3]);
}

// The number of arguments follows from the mnemonic, so it has to be set before the loop asks for
// the count. Arguments get the values 0x10, 0x11 and so on; being different, they show up a
// swapped or lost argument once the script is packed.
void AddInstruction(CInstructions& script, const std::string& mnemonic)
{
    CInstruction instruction;
    instruction.SetFromMnemonic(mnemonic);
    for (uint32_t i = 0; i < instruction.GetArgCount(); ++i)
        instruction.SetArgValue(i, 0x10 + i);
    script.AddInstruction(instruction);
}

// Tests start with TIMH and OBMI in the main image list, push further images, call Finish,
// register DTIMs through AddEntry and then run Handle. The entries go straight into m_DtimList, so
// no IMAP package is needed here.
class DtimGeneration : public EngineTest
{
protected:
    // FinishDescriptor runs while the list holds just TIMH and OBMI, which is why tests that push
    // more images must update the descriptor again. m_bDtimPresent is set by hand because the map
    // reading that normally sets it is not run.
    void SetUp() override
    {
        EngineTest::SetUp();
        g_Engine.m_nPlatformId = PLATFORM_YARMO_OTA;
        Images().push_back(tim_test::MakeImage("TIMH", Path("TIMH.bin"), "SHA-256", 0xFFFFFFFF, 1));
        Images().push_back(FileImage("OBMI", 1, 300, 1));
        tim_test::FinishDescriptor(g_Engine.m_TimDescriptor, 0x30400);
        g_Engine.m_bDtimPresent = 1;
    }
    // Pushing to the list does not touch the header, so NumImages has to be brought up to date
    // after the last push.
    void Finish() { g_Engine.m_TimDescriptor.TimHeader()->NumImages = uint32_t(Images().size()); }
    // The type number ties a DTIM to its images: an entry of type 4 gathers the images of type 4.
    // The returned pointer is the one in m_DtimList, so a caller can still change the entry before
    // Handle runs.
    CImageDescription* AddEntry(const std::string& id, int type, const std::string& file, bool enable = true)
    {
        CImageDescription* e = tim_test::MakeImage(id, Path(file), "SHA-256", 0xFFFFFFFF, type);
        e->SetImageFileType("DTIM");
        e->SetImageEnable(enable);
        g_Engine.m_DtimList.push_back(e);
        return e;
    }
    // The inner check compares the return value and the outer one makes sure nothing was thrown.
    // After an exception the inner comparison never happens, so the outer check is the one that
    // reports it, together with the captured log.
    std::string Handle(bool includeDisabled, bool expected = true)
    {
        std::string log;
        EXPECT_EQ(Thrown([&] { EXPECT_EQ(g_Engine.HandleDTIMFiles(includeDisabled), expected); }, &log),
                  "<no exception>")
            << log;
        return log;
    }
};

TEST_F(DtimGeneration, CpDtimChainsItsImagesAndHashesThem)
{
    // Both images share type 4 with the entry below, while OBMI has type 1 and must stay out. That
    // gives three records: the DTIM itself, CPA1 and CPA2.
    Images().push_back(FileImage("CPA1", 4, 900, 2));
    Images().push_back(FileImage("CPA2", 4, 500, 3));
    Finish();
    AddEntry("TIM3", 4, "DTim.CP");
    const std::string log = Handle(false);
    EXPECT_NE(log.find("\nGenerating DTIM image bin ....\n"), std::string::npos);

    const decode::File dtim = DecodeTim(Path("DTim.CP"));
    ASSERT_EQ(dtim.records.size(), 3u);
    EXPECT_EQ(dtim.records[0].imageId, IdWord("TIM3"));
    EXPECT_EQ(dtim.records[0].nextImageId, IdWord("CPA1"));
    EXPECT_EQ(dtim.records[1].nextImageId, IdWord("CPA2"));
    // The last record has no successor, and 0xFFFFFFFF marks the end of the chain.
    EXPECT_EQ(dtim.records[2].nextImageId, 0xFFFFFFFFu);
    EXPECT_EQ(dtim.header[0], 0x30400u);
    EXPECT_EQ(dtim.header[13], 0u);
    // The reference digests come from sha256sum run on the image files, so a mistake in the
    // engine's own hashing cannot cancel itself out.
    EXPECT_EQ(tim_test::Hex(dtim.records[1].hash.data(), 32), tim_test::ToolDigest("sha256sum", Path("CPA1_4.bin")));
    EXPECT_EQ(tim_test::Hex(dtim.records[2].hash.data(), 32), tim_test::ToolDigest("sha256sum", Path("CPA2_4.bin")));
    // These working lists are engine members shared by successive DTIM builds. Anything left in
    // them could end up in the next DTIM.
    EXPECT_TRUE(g_Engine.m_DtimImageList.empty());
    EXPECT_TRUE(g_Engine.m_DtimDescriptor.ImagesList().empty());
}

TEST_F(DtimGeneration, DisabledEntriesAndTheBSideUnderAbAreSkipped)
{
    Images().push_back(FileImage("PRIM", 2, 100, 2));
    Finish();
    AddEntry("TIM1", 2, "DTim.Primary");
    // No image has type 3, yet the recovery DTIM is still expected: an entry without images is
    // built, not skipped.
    AddEntry("TIM2", 3, "DTim.Recovery");
    AddEntry("TIM3", 4, "DTim.CP", false);
    Handle(false);
    EXPECT_TRUE(std::filesystem::exists(Path("DTim.Primary")));
    EXPECT_TRUE(std::filesystem::exists(Path("DTim.Recovery")));
    EXPECT_FALSE(std::filesystem::exists(Path("DTim.CP")));
    // With includeDisabled set, TIM3 is built although its enable flag is still false.
    Handle(true);
    EXPECT_TRUE(std::filesystem::exists(Path("DTim.CP")));

    // With the A/B system the recovery DTIM is not built; the primary one is.
    std::filesystem::remove(Path("DTim.Primary"));
    // The runs above left both files behind. Unless they are removed first, the checks below would
    // see the old ones.
    std::filesystem::remove(Path("DTim.Recovery"));
    g_Engine.m_BlfHeaderInfo.AbSystem = 2;
    g_Engine.m_BlfHeaderInfo.AbSystemMark = 17;
    Handle(false);
    EXPECT_TRUE(std::filesystem::exists(Path("DTim.Primary")));
    EXPECT_FALSE(std::filesystem::exists(Path("DTim.Recovery")));
}

TEST_F(DtimGeneration, EmmcLayoutZeroGivesBlockAddresses)
{
    // Flash addresses are given as byte addresses but expected in 512-byte blocks: 0x00080000 /
    // 0x200 = 0x400 for the DTIM and 0x00100000 / 0x200 = 0x800 for CPA1.
    g_Engine.m_nFlashType = 1;
    CImageDescription* cp = FileImage("CPA1", 4, 100, 2);
    cp->SetFlashEntryAddress("0x00100000");
    Images().push_back(cp);
    Finish();
    AddEntry("TIM3", 4, "DTim.CP")->SetFlashEntryAddress("0x00080000");
    Handle(false);
    const decode::File dtim = DecodeTim(Path("DTim.CP"));
    ASSERT_EQ(dtim.records.size(), 2u);
    EXPECT_EQ(dtim.records[0].flashEntryAddr, 0x400u);
    EXPECT_EQ(dtim.records[1].flashEntryAddr, 0x800u);
    // The conversion must not reach the main list's description. If it did, a second run would
    // divide an address that is already in blocks.
    EXPECT_EQ(cp->FlashEntryAddress(), "0x00100000");
}

// Three configurations go in: the TIM's own, a vendor one with PP instructions and a vendor one
// without. Each gives a DTIM file of its own, and the main descriptor must come out unchanged in
// its package count.
TEST_F(DtimGeneration, PpSettingDtimIsBuiltPerDdrConfigurationWithPpInstructionsOnly)
{
    g_Engine.m_nPlatformId = PLATFORM_GARUN;
    Images().push_back(FileImage("PPIM", 6, 100, 2));
    Finish();
    AddEntry("TIM4", 6, "DTim.PPsetting");
    CTimDescriptor& main = g_Engine.m_TimDescriptor;
    CDDRInitialization* own = new CDDRInitialization();
    own->SetPid("0x0106");
    // The WRITE sits between two PP instructions, so the filter has to drop it from the middle and
    // keep the order of the rest.
    for (const char* m : {"PP_TABLEHEADER", "WRITE", "PP_WRITE"})
        AddInstruction(own->GetScript(), m);
    main.ExtendedReservedData().ErdVec().push_back(own);
    CVendorDDRInitialization* withPp = new CVendorDDRInitialization();
    withPp->SetDdrPid("0x0107");
    // Here plain WRITEs stand at both ends, so taking everything from the first PP instruction
    // onwards would not be enough.
    for (const char* m : {"WRITE", "PP_TABLEHEADER", "PP_WRITE", "WRITE"})
        AddInstruction(withPp->GetScript(), m);
    main.ExtendedReservedData().ErdVec().push_back(withPp);
    // Without a single PP instruction this configuration still gets its file, but with no reserved
    // data in it.
    CVendorDDRInitialization* withoutPp = new CVendorDDRInitialization();
    withoutPp->SetDdrPid("0x0606");
    AddInstruction(withoutPp->GetScript(), "WRITE");
    main.ExtendedReservedData().ErdVec().push_back(withoutPp);
    CReservedPackageData* map = new CReservedPackageData();
    map->SetPackageIdText("DDR_Flash_Mcp_Map");
    // The words read as a count of 2 followed by pairs: 0x0107 with 0x2C38, and 0x0606 with
    // 0x2C48. The second half of a pair appears in the vendor file name. The final 0x0107 lies
    // beyond the two counted pairs and must not yield another file.
    for (const char* w : {"0x00000002", "0x0107", "0x2C38", "0x0606", "0x2C48", "0x0107"})
        map->AddDataWord(w);
    main.ReservedDataList().push_back(map);

    const std::string log = Handle(false);
    // What each configuration should carry: its PID with the PP instructions alone, packed.
    auto ppOnly = [](const std::string& pid) {
        // The reference script goes through the same AddInstruction, so its argument values match
        // those of the filtered scripts and the packed words can be compared directly.
        CDDRInitialization reference;
        reference.SetPid(pid);
        for (const char* m : {"PP_TABLEHEADER", "PP_WRITE"})
            AddInstruction(reference.GetScript(), m);
        CReservedPackageData package;
        reference.ToPackage(package);
        return package.PackedWords();
    };
    struct Expected
    {
        const char* file;
        const char* pid;   // "": no reserved data at all
    };
    // The vendor DTIM for 0x0107 is expected to carry pid 0x0106, the same as the TIM's own
    // configuration. Its vendor pid shows up in the m_VendorTimFiles key instead.
    for (const Expected& e : {Expected{"DTim.PPsetting", "0x0106"}, Expected{"DDR_SAMSUNG_112M0x2C38_DTim.PPsetting", "0x0106"},
                              Expected{"DDR_HYNIX_96M0x2C48_DTim.PPsetting", ""}})
    {
        SCOPED_TRACE(e.file);
        const decode::File dtim = DecodeTim(Path(e.file));
        ASSERT_EQ(dtim.records.size(), 2u);
        if (!*e.pid)
        {
            EXPECT_EQ(dtim.header[13], 0u);
            continue;
        }
        ASSERT_EQ(dtim.packages.size(), 1u);
        const std::vector<uint32_t> expected = ppOnly(e.pid);
        // The package size counts bytes and includes the two leading words, so it equals the full
        // packed length times four.
        ASSERT_EQ(dtim.packages[0].size, expected.size() * 4);
        EXPECT_EQ(dtim.packages[0].id, expected[0]);
        // The decoded body starts after the two leading words, hence the comparison from the third
        // expected word on.
        EXPECT_EQ(decode::WordsOf(dtim.packages[0].body, 0, expected.size() - 2),
                  std::vector<uint32_t>(expected.begin() + 2, expected.end()));
    }
    // Only the two vendor files are registered; the plain DTim.PPsetting is not. The key joins pid
    // and suffix into one text and adds the DTIM type 6.
    EXPECT_EQ(g_Engine.m_VendorTimFiles.size(), 2u);
    EXPECT_EQ(g_Engine.m_VendorTimFiles[VendorTimKey("0x01070x2C38", 6)], Path("DDR_SAMSUNG_112M0x2C38_DTim.PPsetting"));
    // Filtering must work on copies: the main descriptor still holds its three DDR packages
    // afterwards.
    EXPECT_EQ(ErdTypes(main).size(), 3u);
}

TEST_F(DtimGeneration, SdtimRoadPointsImagesAtTheirWorkCopies)
{
    g_Engine.m_BlfParser.m_BlfHeaderInfo.Sdtim = true;
    g_Engine.m_bSDTIM = 1;
    CImageDescription* cp = FileImage("CPA1", 4, 900, 2);
    cp->SetStimSizeText("0x2000");
    Images().push_back(cp);
    CImageDescription* plain = FileImage("OUTA", 8, 300, 3);
    Images().push_back(plain);
    Finish();
    AddEntry("TIM3", 4, "DTim.CP");
    // Keep the source path now, because Handle overwrites it in the description. Both the log
    // check and the final byte comparison need it.
    const std::string original = cp->ImageFilePath();
    std::string log = Handle(false);
    const std::string work = g_Engine.GetAbsBlfTempFolder() + "/Image.CPA1";
    EXPECT_NE(log.find("Changing image path for CPA1 from " + original + " to " + work + "\n"), std::string::npos)
        << log;
    EXPECT_EQ(cp->ImageFilePath(), work);
    // An image outside every DTIM without a STIM keeps its path.
    EXPECT_EQ(plain->ImageFilePath(), Path("OUTA_8.bin"));

    // One outside every DTIM that carries a STIM is pointed at its STIM-free work copy.
    Clean();
    // Running SetUp again inside the test gives the second scenario fresh lists, so the SDTIM
    // flags have to be set again. The files from the first scenario are still needed: work and
    // original are both read below.
    SetUp();
    g_Engine.m_BlfParser.m_BlfHeaderInfo.Sdtim = true;
    g_Engine.m_bSDTIM = 1;
    CImageDescription* stimmed = FileImage("OUTB", 8, 0);
    // The first scenario's output serves as an input that already carries a STIM. Without options
    // copy_file throws if the target exists, so OUTB must not have a file yet.
    std::filesystem::copy_file(work, stimmed->ImageFilePath());
    Images().push_back(stimmed);
    Finish();
    log = Handle(false);
    const std::string workB = g_Engine.GetAbsBlfTempFolder() + "/Image.OUTB";
    EXPECT_NE(log.find("Changing image path for OUTB from " + Path("OUTB_8.bin") + " to " + workB +
                       " without SDTIM\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(stimmed->ImageFilePath(), workB);
    // Taking the STIM off again must give back exactly the bytes CPA1 had before the first
    // scenario.
    EXPECT_EQ(tim_test::ReadBytes(workB), tim_test::ReadBytes(original));
}

TEST_F(DtimGeneration, ImageBinBuildsDtimsAbovePlatformSixOnly)
{
    Images().push_back(FileImage("CPA1", 4, 100, 2));
    Finish();
    g_Engine.m_bTimhIncluded = 1;
    AddEntry("TIM3", 4, "DTim.CP");
    for (int platform : {PLATFORM_VORNA, PLATFORM_YARMO_OTA})
    {
        SCOPED_TRACE(platform);
        // Both outputs are deleted in each round; otherwise a file from an earlier platform could
        // satisfy the checks.
        std::filesystem::remove(Path("TIMH.bin"));
        std::filesystem::remove(Path("DTim.CP"));
        g_Engine.m_nPlatformId = platform;
        std::string log;
        EXPECT_EQ(Thrown([] { EXPECT_TRUE(g_Engine.GenerateTIMImgBin()); }, &log), "<no exception>") << log;
        // Three images are in the main list, but the TIM holds the two of type 1, TIMH and OBMI.
        // CPA1 has type 4 and belongs to the DTIM on either platform.
        EXPECT_EQ(DecodeTim(Path("TIMH.bin")).header[11], 2u);
        EXPECT_EQ(std::filesystem::exists(Path("DTim.CP")), platform > PLATFORM_VORNA);
    }
}
}  // namespace

// ---- the DTIM key ----

namespace
{
// Holds the same key in two forms: a PEM file for openssl to verify with, and number words to load
// into the engine and compare with the built file. Each number takes 64 words, which is 2048 bits.
struct RsaPair
{
    std::string publicPem;
    std::vector<uint32_t> n, e, d;
};

RsaPair MakeRsa(const std::string& folder, const std::string& name)
{
    RsaPair k;
    const std::string priv = folder + "/" + name + ".pem";
    k.publicPem = folder + "/" + name + "_pub.pem";
    tim_test::Run({"openssl", "genrsa", "-out", priv, "2048"});
    tim_test::Run({"openssl", "rsa", "-in", priv, "-pubout", "-out", k.publicPem});
    const std::string text = tim_test::Run({"openssl", "rsa", "-in", priv, "-noout", "-text"});
    k.n = tim_test::NumberWords(tim_test::OpensslTextNumber(text, "modulus"), 64);
    k.d = tim_test::NumberWords(tim_test::OpensslTextNumber(text, "privateExponent"), 64);
    // The exponent is not parsed from the text, since openssl genrsa uses 65537 (bytes 01 00 01)
    // unless told otherwise.
    k.e = tim_test::NumberWords(tim_test::Bytes{0x01, 0x00, 0x01}, 64);
    return k;
}

// Algorithm 3, hash 32 and size 2048 come back as the first three words of the signature block.
// Without the private part the key still has its modulus and exponent but nothing to sign with.
CRSAKey* KeyOf(const RsaPair& k, const char* id, bool withPrivate = true)
{
    CRSAKey* key = new CRSAKey();
    key->SetKeyIdText(id);
    key->SetEncryptAlgorithmId(3);
    key->SetHashAlgorithmId(32);
    key->SetKeySize(2048);
    key->RsaSystemModulusList() = tim_test::WordTexts(k.n);
    key->PublicKeyExponentList() = tim_test::WordTexts(k.e);
    if (withPrivate)
        key->RsaPrivateKeyList() = tim_test::WordTexts(k.d);
    return key;
}

// Writes the least significant byte of a word first: 0x11223344 becomes 44 33 22 11.
tim_test::Bytes LittleEndian(const uint32_t* w, size_t n)
{
    tim_test::Bytes b;
    for (size_t i = 0; i < n; ++i)
        for (int s = 0; s < 32; s += 8)
            b.push_back(uint8_t(w[i] >> s));
    return b;
}

// openssl's verdict on a PKCS#1 v1.5 SHA-256 signature given as 64 little-endian words.
bool Verified(const std::string& folder, const std::string& publicPem, const tim_test::Bytes& leSignature,
              const tim_test::Bytes& data)
{
    // openssl expects the most significant byte first, so the little-endian signature is written
    // in reverse. Both files are overwritten by the next call.
    tim_test::WriteBytes(folder + "/sig.bin", tim_test::Bytes(leSignature.rbegin(), leSignature.rend()));
    tim_test::WriteBytes(folder + "/data.bin", data);
    int status = -1;
    const std::string out = tim_test::Run({"openssl", "dgst", "-sha256", "-verify", publicPem, "-signature",
                                           folder + "/sig.bin", folder + "/data.bin"},
                                          &status);
    // status starts at -1, so a run that never reports an exit code counts as not verified.
    return status == 0 && out.find("Verified OK") != std::string::npos;
}
}  // namespace

TEST_F(DtimGeneration, DtimKeySignsTheDtimAndItsEnckIsSignedByTheTimKey)
{
    // Two different keys are needed: with one shared key, a signature made by the wrong one would
    // still verify.
    const RsaPair timKey = MakeRsa(m_sDir, "tim");
    const RsaPair dtimKey = MakeRsa(m_sDir, "dtim");
    Images().push_back(FileImage("CPA1", 4, 400, 2));
    CTimDescriptor& main = g_Engine.m_TimDescriptor;
    tim_test::FinishDescriptor(main, 0x30400, true);
    main.DigitalSignature().SetKey(KeyOf(timKey, "DSIG"));
    main.DigitalSignature().SetKeySize(2048);
    main.SetDTIMKeyData(KeyOf(dtimKey, "DTIM"));
    g_Engine.m_BlfParser.m_BlfHeaderInfo.Trusted = true;
    AddEntry("TIM3", 4, "DTim.CP");

    Handle(false);
    Handle(false);   // a second run must not add a second ENCK key
    // Unlike its image list, the DTIM descriptor's key list survives a run, so the second run
    // meets the key left by the first.
    EXPECT_EQ(g_Engine.m_DtimDescriptor.KeysList().size(), 1u);

    const tim_test::Bytes bytes = tim_test::ReadBytes(Path("DTim.CP"));
    const decode::File dtim = DecodeTim(Path("DTim.CP"));
    ASSERT_EQ(dtim.header[12], 1u);
    ASSERT_EQ(dtim.keys.size(), 1u);
    const std::vector<uint32_t> record = decode::WordsOf(dtim.keys[0], 0, 149);
    EXPECT_EQ(record[0], 0x454E434Bu);   // ENCK
    // This is algorithm 3 from KeyOf with the top bit set.
    EXPECT_EQ(record[4], 0x80000003u);   // encrypted RSA
    // The ENCK components are the DTIM key's modulus and exponent signed with the TIM key.
    EXPECT_TRUE(Verified(m_sDir, timKey.publicPem, LittleEndian(&record[69], 64), LittleEndian(dtimKey.n.data(), 64)));
    EXPECT_TRUE(Verified(m_sDir, timKey.publicPem, LittleEndian(&record[5], 64), LittleEndian(dtimKey.e.data(), 64)));

    // The signature block names the DTIM key, and the DTIM verifies with it.
    ASSERT_EQ(dtim.block.size(), 556u);
    // The block is 556 bytes, or 139 words. The modulus fills the last 64 of them, words 75 to
    // 138.
    const std::vector<uint32_t> block = decode::WordsOf(dtim.block, 0, 139);
    EXPECT_EQ(block[0], 3u);
    EXPECT_EQ(block[1], 32u);
    EXPECT_EQ(block[2], 2048u);
    EXPECT_EQ(std::vector<uint32_t>(block.begin() + 75, block.begin() + 139), dtimKey.n);
    // The signature covers the file up to its last 256 bytes, which are the 2048-bit signature
    // itself.
    EXPECT_TRUE(Verified(m_sDir, dtimKey.publicPem, dtim.area,
                         tim_test::Bytes(bytes.begin(), bytes.end() - 256)));
}

TEST_F(DtimGeneration, EnckThatCannotBeSignedFailsWithoutAKey)
{
    const RsaPair timKey = MakeRsa(m_sDir, "tim");
    CTimDescriptor& main = g_Engine.m_TimDescriptor;
    main.DigitalSignature().SetKey(KeyOf(timKey, "DSIG", false));   // nothing to sign the ENCK with
    main.DigitalSignature().SetKeySize(2048);
    main.SetDTIMKeyData(KeyOf(timKey, "DTIM"));
    AddEntry("TIM3", 4, "DTim.CP");
    const std::string log = Handle(false, false);
    // The key that could not be signed must not stay in the list, where a later run would find it.
    EXPECT_TRUE(g_Engine.m_DtimDescriptor.KeysList().empty());
    EXPECT_FALSE(std::filesystem::exists(Path("DTim.CP"))) << log;
}

TEST_F(DtimGeneration, FailedDtimBuildAndFailedWorkCopyThrow)
{
    Images().push_back(FileImage("CPA1", 4, 100, 2));
    Finish();
    AddEntry("TIM3", 4, "DTim.CP");
    std::filesystem::create_directory(Path("DTim.CP"));   // the build's commit fails on it
    std::string log;
    EXPECT_EQ(Thrown([] { g_Engine.HandleDTIMFiles(false); }, &log), "BuildBinFile for TIM failed");
    EXPECT_NE(log.find("BuildBinFile for TIM return false"), std::string::npos) << log;
    EXPECT_TRUE(g_Engine.m_DtimImageList.empty());
    // The lists must be emptied on the throwing path as well, since the same engine is used again
    // below.
    EXPECT_TRUE(g_Engine.m_DtimDescriptor.ImagesList().empty());

    // SDTIM road: the work copy of an image outside every DTIM cannot be made.
    std::filesystem::remove(Path("DTim.CP"));
    g_Engine.m_BlfParser.m_BlfHeaderInfo.Sdtim = true;
    g_Engine.m_BlfHeaderInfo.FlashBlockSize = 0x1000;
    Images().push_back(FileImage("OUTC", 8, 100, 3));
    Finish();
    const std::string work = g_Engine.GetAbsBlfTempFolder() + "/Image.OUTC";
    // A directory that is not empty occupies the work copy's path, so no file can be written
    // there.
    std::filesystem::create_directories(work + "/blocker");
    const std::string thrown = Thrown([] { g_Engine.HandleDTIMFiles(false); }, &log);
    EXPECT_NE(thrown.find("OUTC"), std::string::npos) << thrown << log;
    // The description may only be redirected after its copy succeeded; on failure it keeps
    // pointing at the source.
    EXPECT_EQ(Images().back()->ImageFilePath(), Path("OUTC_8.bin"));
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of the test.
    std::filesystem::remove_all(work, ec);
}

TEST_F(DtimGeneration, SdtimRoadRefusesAnIdThatCannotNameAWorkFileBeforeAnyWorkCopy)
{
    g_Engine.m_bSDTIM = 1;
    Images().push_back(FileImage("OUTD", 8, 100, 3));
    CImageDescription* bad = FileImage("OUTE", 8, 100, 4);
    // The id is changed after FileImage has run, so the source file keeps an ordinary name. In the
    // pattern Image.<id> this id would put a slash into the work file's name.
    bad->SetImageId("../E");
    Images().push_back(bad);
    Finish();
    const std::vector<std::string> before = tim_test::FolderNames(g_Engine.GetAbsBlfTempFolder());
    std::string log;
    EXPECT_EQ(Thrown([] { g_Engine.HandleDTIMFiles(false); }, &log), "Image id ../E cannot name a work file.");
    // OUTD comes first and has a usable id, yet no copy of it may appear either. The ids therefore
    // have to be checked in a pass of their own before copying begins.
    EXPECT_EQ(tim_test::FolderNames(g_Engine.GetAbsBlfTempFolder()), before);
}
