// The TIM of one TIM type cut out of the main TIM, the TIM name of a type, and the ENCK key made
// from the signature files of an outside signing device.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "EncryptKey.h"
#include "ReservedPackageData.h"
#include "RSAKey.h"
#include "TimTestSupport.h"
#include "ZUVQEXexception.h"

using namespace tim_test;

namespace
{
// Fixture for tests that work on the global g_Engine. The engine outlives a test, so it is reset
// both before and after, and the files the images point to live in a scratch folder that belongs
// to the fixture object.
class TimImageLists : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_Engine.ResetInstance();
        m_folder = m_scratch.Path();
    }
    void TearDown() override
    {
        // The ENCK tests install a DTIM key in the main descriptor; it is taken out before the
        // reset so that a later test starts without one.
        g_Engine.m_TimDescriptor.SetDTIMKeyData(nullptr);
        g_Engine.ResetInstance();
    }

    // An existing file in the scratch folder.
    std::string File(const std::string& name)
    {
        const std::string path = m_folder + "/" + name;
        // The second argument is the length of the name, 7 for obm.bin and 8 for arbi.bin. The
        // list tests need the file to exist; its content is not compared.
        WriteBytes(path, PatternBytes(64, static_cast<uint32_t>(name.size())));
        return path;
    }

    // The main TIM: a TIM with its payload for types 1, 2 and 5, and one reserved package.
    void MakeMainTim()
    {
        // Order matters here: the images of one type are chained in the order they are pushed. The
        // three TIM images name files that are not written, which PrepareTimImgList accepts for a
        // TIM but not for a payload image.
        CTimDescriptor& main = g_Engine.m_TimDescriptor;
        t_ImagesList& images = main.ImagesList();
        images.push_back(MakeImage("TIMH", m_folder + "/tim.bin", "SHA-256", 0xFFFFFFFF, 1));   // not made yet
        images.push_back(MakeImage("OBMI", File("obm.bin"), "SHA-256", 0xFFFFFFFF, 1));
        images.push_back(MakeImage("TIM1", m_folder + "/dtim1.bin", "SHA-256", 0xFFFFFFFF, 2));
        images.push_back(MakeImage("ARBI", File("arbi.bin"), "SHA-256", 0xFFFFFFFF, 2));
        images.push_back(MakeImage("OSLO", File("oslo.bin"), "SHA-256", 0xFFFFFFFF, 2));
        images.push_back(MakeImage("TIMH", m_folder + "/timr.bin", "SHA-256", 0xFFFFFFFF, 5));
        images.push_back(MakeImage("RCVY", File("rcvy.bin"), "SHA-256", 0xFFFFFFFF, 5));
        // 28 is the size of the reserved area in bytes: 16 for its header and Term, and 12 for the
        // package below with its id, its size and one data word.
        FinishDescriptor(main, 0x30400, true, 28);
        CReservedPackageData* package = new CReservedPackageData();
        package->SetPackageId("0x54455354");
        package->AddDataWord("0x00000001", "W");
        main.ReservedDataList().push_back(package);
    }

    test_support::ScratchFolder m_scratch{"timtest"};
    std::string m_folder;
};

std::vector<std::string> Ids(CTimDescriptor& desc)
{
    std::vector<std::string> ids;
    // Joins id and successor, as in TIMH>0x4F424D49, so that one comparison checks both the order
    // of the images and their links.
    for (CImageDescription* image : desc.ImagesList())
        ids.push_back(image->ImageId() + ">" + image->NextImageIdTag());
    return ids;
}
}  // namespace

TEST_F(TimImageLists, EachTypeGetsItsImagesChainedUnderItsTim)
{
    MakeMainTim();
    struct Case
    {
        int type;
        std::vector<std::string> chain;
        bool keepsReserved;
    };
    // A link is the next image's id as four ASCII bytes: OBMI is 4F 42 4D 49. 0xFFFFFFFF ends the
    // chain. Type 2 comes out without the reserved data, so its size must be 0 and not the main
    // TIM's 28.
    const Case cases[] = {
        {1, {"TIMH>0x4F424D49", "OBMI>0xFFFFFFFF"}, true},
        {2, {"TIM1>0x41524249", "ARBI>0x4F534C4F", "OSLO>0xFFFFFFFF"}, false},
        {5, {"TIMH>0x52435659", "RCVY>0xFFFFFFFF"}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        CTimDescriptor out;
        ASSERT_TRUE(g_Engine.PrepareTimImgList(c.type, out));
        EXPECT_EQ(Ids(out), c.chain);
        EXPECT_EQ(out.TimHeader()->NumImages, c.chain.size());
        EXPECT_EQ(out.TimHeader()->SizeOfReserved, c.keepsReserved ? 28u : 0u);
        EXPECT_EQ(out.ReservedDataList().size(), c.keepsReserved ? 1u : 0u);
        EXPECT_EQ(out.ImagesList().back()->NextImageId(), "<None>");
    }
    // The main TIM keeps its own images and chain.
    EXPECT_EQ(g_Engine.m_TimDescriptor.ImagesList().size(), 7u);
    EXPECT_EQ(g_Engine.m_TimDescriptor.ReservedDataList().size(), 1u);
}

TEST_F(TimImageLists, MissingPayloadOrMissingTimFails)
{
    MakeMainTim();
    // No such file is written, so this eighth image alone makes type 2 fail.
    g_Engine.m_TimDescriptor.ImagesList().push_back(
        MakeImage("GONE", m_folder + "/gone.bin", "SHA-256", 0xFFFFFFFF, 2));
    CTimDescriptor out;
    testing::internal::CaptureStdout();
    try
    {
        g_Engine.PrepareTimImgList(2, out);
        ADD_FAILURE() << "no exception";
    }
    catch (const CZUVQEXexception& e)
    {
        EXPECT_EQ(e.GetMessage(), "file " + m_folder + "/gone.bin is not exist but it is included in Tim\n");
    }
    // The main TIM has no image of type 3 or 8. The message names TIMH for both, whichever type
    // was asked for.
    for (int type : {3, 8})
    {
        try
        {
            g_Engine.PrepareTimImgList(type, out);
            ADD_FAILURE() << "no exception for type " << type;
        }
        catch (const CZUVQEXexception& e)
        {
            EXPECT_EQ(e.GetMessage(), "TIMH file is not included but it is enable!\n");
        }
    }
    // Ends the capture begun before the first call. The refusal is printed besides being thrown.
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("TIMH file is not included but it is enable!"), std::string::npos);
}

TEST_F(TimImageLists, TimNameOfATypeIsTheLastMatchingTimImage)
{
    MakeMainTim();
    // Type 2 now has two TIM1 images, dtim1.bin and dtim1b.bin; the one further down the list must
    // win.
    g_Engine.m_TimDescriptor.ImagesList().push_back(
        MakeImage("TIM1", m_folder + "/dtim1b.bin", "SHA-256", 0xFFFFFFFF, 2));
    std::string path;
    EXPECT_TRUE(g_Engine.GetTimNameForIncludedType(2, path));
    EXPECT_EQ(path, m_folder + "/dtim1b.bin");
    EXPECT_TRUE(g_Engine.GetTimNameForIncludedType(5, path));
    EXPECT_EQ(path, m_folder + "/timr.bin");
    // A marker value: a lookup that finds nothing must return false and leave the caller's string
    // as it was.
    path = "kept";
    EXPECT_FALSE(g_Engine.GetTimNameForIncludedType(3, path));   // no TIM2 image
    EXPECT_FALSE(g_Engine.GetTimNameForIncludedType(9, path));   // no TIM image id
    EXPECT_EQ(path, "kept");
}

// ---- the ENCK key from signature files ----

namespace
{
// Builds a key with algorithm 3, hash id 64 and a size, but no key words. The ENCK step takes
// these properties from the DTIM key and its components from the files.
CRSAKey* DtimKey(uint32_t bits)
{
    CRSAKey* key = new CRSAKey();
    key->SetKeyIdText("DTIM");
    key->SetEncryptAlgorithmId(3);
    key->SetHashAlgorithmId(64);
    key->SetKeySize(bits);
    return key;
}
}  // namespace

TEST_F(TimImageLists, EnckComponentsComeFromTheSignatureFiles)
{
    const Bytes modulusSig = PatternBytes(256, 1);
    const Bytes exponentSig = PatternBytes(256, 2);
    const std::string modFile = m_folder + "/mod.sig", expFile = m_folder + "/exp.sig";
    WriteBytes(modFile, modulusSig);
    WriteBytes(expFile, exponentSig);
    // The 2048 bits expected below come from this key; the 1024-bit keys put in the list further
    // down must be gone afterwards.
    g_Engine.m_TimDescriptor.SetDTIMKeyData(DtimKey(2048));

    for (bool swap : {false, true})
    {
        SCOPED_TRACE(swap);
        CTimDescriptor desc;
        desc.KeysList().push_back(DtimKey(1024));
        desc.KeysList().push_back(DtimKey(1024));
        desc.TimHeader()->NumKeys = 2;
        ASSERT_TRUE(g_Engine.AddEncryptKeyFromFiles(desc, modFile.c_str(), expFile.c_str(), swap));

        ASSERT_EQ(desc.KeysList().size(), 1u);
        EXPECT_EQ(desc.TimHeader()->NumKeys, 1u);
        const TimKeyRecord r = desc.KeysList().front()->ToTimKeyRecord();
        EXPECT_EQ(r.KeyID(), 0x454E434Bu);
        // The DTIM key's algorithm id 3 with the top bit set.
        EXPECT_EQ(r.EncryptAlgorithmID(), 0x80000003u);
        EXPECT_EQ(r.HashAlgorithmID(), 64u);
        EXPECT_EQ(r.KeySize(), 2048u);
        EXPECT_EQ(r.PublicKeySize(), 2048u);
        Bytes mod = modulusSig, exp = exponentSig;
        // With swap the whole 256-byte file is reversed, which changes the order of the words as
        // well as the bytes inside them.
        if (swap)
        {
            std::reverse(mod.begin(), mod.end());
            std::reverse(exp.begin(), exp.end());
        }
        for (uint32_t i = 0; i < 64; ++i)
        {
            // The exponent part fills words 5 to 68 and the modulus part follows from word 69.
            ASSERT_EQ(r.Words[69 + i], Word(mod, 4 * i)) << i;
            ASSERT_EQ(r.Words[5 + i], Word(exp, 4 * i)) << i;
        }
        if (swap)
        {
            // Word 0 is made of the file's last four bytes, the last byte least significant.
            EXPECT_EQ(r.Words[69] & 0xFF, modulusSig.back());
        }
        // The signing key of the descriptor is now a copy of the DTIM key.
        ASSERT_NE(desc.DigitalSignature().Key(), nullptr);
        EXPECT_EQ(desc.DigitalSignature().Key()->KeySize(), 2048u);
        EXPECT_EQ(desc.DigitalSignature().Key()->KeyId(), "DTIM");
        // A different object from the main descriptor's key, so neither descriptor depends on the
        // lifetime of the other.
        EXPECT_NE(desc.DigitalSignature().Key(), g_Engine.m_TimDescriptor.DTIMKeyData());
    }
}

TEST_F(TimImageLists, EnckFailuresLeaveTheDescriptorAlone)
{
    const std::string good = m_folder + "/good.sig", shortFile = m_folder + "/short.sig";
    WriteBytes(good, PatternBytes(256, 3));
    // One byte less than the 256 that a 2048-bit signature takes.
    WriteBytes(shortFile, PatternBytes(255, 4));
    struct Case
    {
        const char* name;
        bool haveKey;
        std::string modulus, exponent, message;
    };
    // Each case breaks one thing. The first has two good files, so the missing key alone must stop
    // it.
    const Case cases[] = {
        {"no DTIM key", false, good, good, "no DTIM public key"},
        {"missing exponent file", true, good, m_folder + "/none.sig", "open file " + m_folder + "/none.sig failed!!!"},
        {"missing modulus file", true, m_folder + "/none.sig", good, "open file " + m_folder + "/none.sig failed!!!"},
        {"short modulus file", true, shortFile, good, shortFile},
        {"short exponent file", true, good, shortFile, shortFile},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_Engine.m_TimDescriptor.SetDTIMKeyData(c.haveKey ? DtimKey(2048) : nullptr);
        CTimDescriptor desc;
        desc.KeysList().push_back(DtimKey(1024));
        desc.TimHeader()->NumKeys = 1;
        try
        {
            g_Engine.AddEncryptKeyFromFiles(desc, c.modulus.c_str(), c.exponent.c_str(), false);
            ADD_FAILURE() << "no exception";
        }
        catch (const CZUVQEXexception& e)
        {
            EXPECT_NE(e.GetMessage().find(c.message), std::string::npos) << e.GetMessage();
        }
        // The key from before the call is still there: the checks have to come before the old keys
        // are dropped.
        ASSERT_EQ(desc.KeysList().size(), 1u);
        EXPECT_EQ(desc.KeysList().front()->KeyId(), "DTIM");
    }
}
