// Mode 6 over the files of two boards made by modes 4, 5 and 2: a package whose signed TIMs describe
// other files than those it would hold is refused, naming the TIM, the record and both sizes; the
// matching one is made as before.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "RunBoardTest.h"

namespace fs = std::filesystem;
using namespace tool_test;

namespace
{
constexpr size_t kFbfRecord = 56 + 96;  // the FBFD record of the FBF TIM (after TIMH)
constexpr size_t kHash = 28;            // the record's Hash field

class Mode6Boards : public RunBoardTest<Mode6Boards>
{
protected:
    // Board 2 is the suite's board (its FBF set in fbf, its DKB TIM DkbTim.bin and FBF TIM FbfTim.bin); board 3, in b3, has the
    // same BLF over other OBMI and OSLO images (an OSLO image of 4n+1 bytes, which the FBF file holds
    // made whole words), and its own FBF set and DKB TIM.
    static void SetUpTestSuite()
    {
        s_key = MakeBoard("tarnwick-mode6-boards");
        ASSERT_TRUE(MakeFbf());
        s_b3 = s_dir + "/b3";
        fs::create_directories(s_b3);
        fs::copy_file(s_dir + "/t.blf", s_b3 + "/t.blf");
        WriteBytes(s_b3 + "/OBMI.bin", Pattern(4096, 31));
        WriteBytes(s_b3 + "/OSLO.bin", Pattern(40001, 32));
        ASSERT_TRUE(MakeSignedBootTim(s_b3 + "/t.blf", s_dir + "/key.txt", s_key.pem, "TIM.bin"));
        for (const std::string& board : {s_dir, s_b3})
        {
            const ProgramResult dkb = Tarnwick({"-m", "4", "-r", board + "/t.blf", "-k", s_dir + "/key.txt", "-i",
                                                board + "/DkbTimNoDS.bin"});
            ASSERT_EQ(dkb.exitCode, 0) << dkb.output;
        }
        const ProgramResult fbf = Tarnwick({"-m", "5", "-r", s_b3 + "/t.blf", "-k", s_dir + "/key.txt", "-i",
                                            s_b3 + "/FbfTimNoDS.bin", "-f", s_b3 + "/fbf"});
        ASSERT_EQ(fbf.exitCode, 0) << fbf.output;
        // The BLF is trusted: mode 6 takes the TIMs complete, as mode 2 makes them from the HSM's signature.
        for (const std::string& board : {s_dir, s_b3})
        {
            ASSERT_TRUE(Complete(board, "DkbTimNoDS.bin", "100", "DkbTim.bin"));
            ASSERT_TRUE(Complete(board, "FbfTimNoDS.bin", "101", "FbfTim.bin"));
        }
    }

    // openssl signs the TIM without signature, mode 2 completes it into output.
    static ::testing::AssertionResult Complete(const std::string& board, const std::string& noDs,
                                               const std::string& type, const std::string& output)
    {
        const ProgramResult sign =
            Openssl({"dgst", "-sha256", "-sign", s_key.pem, "-out", board + "/" + noDs + ".ds", board + "/" + noDs});
        if (sign.exitCode != 0)
            return ::testing::AssertionFailure() << sign.output;
        const ProgramResult r = Tarnwick({"-m", "2", "-r", board + "/t.blf", "-t", type, "-i", board + "/" + noDs,
                                          "-s", board + "/" + noDs + ".ds", "-a", "-o", board + "/" + output});
        if (r.exitCode != 0)
            return ::testing::AssertionFailure() << r.output;
        return ::testing::AssertionSuccess();
    }

    void SetUp() override
    {
        m_zip = s_dir + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".zip";
        fs::remove(m_zip);
    }

    ProgramResult Run(const std::string& blf, const std::string& dkbTim, const std::string& fbfTim,
                      const std::string& folder) const
    {
        return Tarnwick({"-m", "6", "-r", blf, "-d", dkbTim, "-b", fbfTim, "-f", folder, "-z", m_zip});
    }
    // Board 2's run with the FBF TIM and the FBF folder given.
    ProgramResult Run(const std::string& fbfTim, const std::string& folder) const
    {
        return Run(s_dir + "/t.blf", s_dir + "/DkbTim.bin", fbfTim, folder);
    }
    void ExpectRefused(const ProgramResult& r, const std::vector<std::string>& texts) const
    {
        EXPECT_EQ(r.exitCode, 1) << r.output;
        for (const std::string& text : texts)
            EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
        EXPECT_EQ(r.output.find("Compress file to"), std::string::npos) << r.output;
        EXPECT_FALSE(fs::exists(m_zip));
    }
    // A copy of board 2's FBF TIM whose FBFD record carries the digest of the given bytes, signed again.
    std::string TimWithFbfDigest(const std::string& name, const Bytes& hashed) const
    {
        const std::string data = s_dir + "/" + name + ".data";
        WriteBytes(data, hashed);
        const Bytes digest = FromHex(Sha256Hex(data));
        Bytes tim = ReadBytes(s_dir + "/FbfTimNoDS.bin");
        std::copy(digest.begin(), digest.end(), tim.begin() + kFbfRecord + kHash);
        WriteBytes(s_dir + "/" + name + ".nods", tim);
        EXPECT_TRUE(Complete(s_dir, name + ".nods", "101", name));
        return s_dir + "/" + name;
    }
    static std::string Member(const std::string& zip, const std::string& name)
    {
        return RunArgv({"unzip", "-p", zip, name}, true).output;
    }

    static inline std::string s_b3;
    static inline RsaKey s_key;
    std::string m_zip;
};

TEST_F(Mode6Boards, MatchingFilesMakeThePackage)
{
    const Bytes fbf = ReadBytes(s_dir + "/fbf/FBF_h.bin");
    ASSERT_EQ(Word(ReadBytes(s_dir + "/FbfTim.bin"), kFbfRecord + 20), fbf.size() - 4) << "mode 5's record";
    const ProgramResult r = Run(s_dir + "/FbfTim.bin", s_dir + "/fbf");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(Member(m_zip, "FBF_h.bin"), std::string(fbf.begin(), fbf.end()));
    const Bytes tim = ReadBytes(s_dir + "/FbfTim.bin");
    EXPECT_EQ(Member(m_zip, "FbfTim.bin"), std::string(tim.begin(), tim.end()));
    const Bytes dkb = ReadBytes(s_dir + "/DkbTim.bin");
    EXPECT_EQ(Member(m_zip, "DkbTim.bin"), std::string(dkb.begin(), dkb.end()));

    // Board 3's own files, its image of 4n+1 bytes among them, make its package too.
    fs::remove(m_zip);
    const ProgramResult b3 = Run(s_b3 + "/t.blf", s_b3 + "/DkbTim.bin", s_b3 + "/FbfTim.bin", s_b3 + "/fbf");
    ASSERT_EQ(b3.exitCode, 0) << b3.output;
    const Bytes fbf3 = ReadBytes(s_b3 + "/fbf/FBF_h.bin");
    EXPECT_EQ(Member(m_zip, "FBF_h.bin"), std::string(fbf3.begin(), fbf3.end()));
}

TEST_F(Mode6Boards, AnotherBoardsFbfFolderIsRefusedNamingTheRecordAndTheFile)
{
    const size_t nOther = ReadBytes(s_b3 + "/fbf/FBF_h.bin").size() - 4;
    const size_t nOwn = ReadBytes(s_dir + "/fbf/FBF_h.bin").size() - 4;
    ASSERT_NE(nOther, nOwn);
    ExpectRefused(Run(s_dir + "/FbfTim.bin", s_b3 + "/fbf"),
                  {"The FBF TIM " + s_dir + "/FbfTim.bin does not describe " + s_b3 + "/fbf/FBF_h.bin",
                   "image record 1 (FBFD) hashes " + std::to_string(nOwn) + " bytes",
                   "the file holds " + std::to_string(nOther) + " bytes after its 4-byte image ID"});
    // The other way round too.
    ExpectRefused(Run(s_b3 + "/FbfTim.bin", s_dir + "/fbf"), {"does not describe " + s_dir + "/fbf/FBF_h.bin"});
}

TEST_F(Mode6Boards, AnFbfFileOfTheSetWithoutARecordIsRefused)
{
    const std::string folder = s_dir + "/fbf-extra";
    fs::create_directories(folder);
    fs::copy_file(s_dir + "/fbf/FBF_h.bin", folder + "/FBF_h.bin", fs::copy_options::overwrite_existing);
    fs::copy_file(s_b3 + "/fbf/FBF_h.bin", folder + "/FBF0_h.bin", fs::copy_options::overwrite_existing);
    ExpectRefused(Run(s_dir + "/FbfTim.bin", folder),
                  {"does not describe " + folder + "/FBF0_h.bin: none of its 2 image records names that FBF file"});
    // Another variant's prefixed set beside it is not the TIM's.
    fs::remove(folder + "/FBF0_h.bin");
    fs::copy_file(s_b3 + "/fbf/FBF_h.bin", folder + "/DDR2_FBF_h.bin", fs::copy_options::overwrite_existing);
    EXPECT_EQ(Run(s_dir + "/FbfTim.bin", folder).exitCode, 0);
}

TEST_F(Mode6Boards, ADigestTheRecordGivesMustBeTheFiles)
{
    const Bytes fbf = ReadBytes(s_dir + "/fbf/FBF_h.bin");
    const Bytes body(fbf.begin() + 4, fbf.end());
    const Bytes asRead(fbf.begin(), fbf.end() - 4);  // the builder's reading: the first size-to-hash bytes
    for (const auto& [name, hashed] : {std::make_pair("body.bin", body), std::make_pair("read.bin", asRead)})
    {
        SCOPED_TRACE(name);
        const ProgramResult r = Run(TimWithFbfDigest(name, hashed), s_dir + "/fbf");
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
    // Same length, other bytes: only the digest tells.
    Bytes changed = body;
    changed[100] ^= 0x5A;
    fs::remove(m_zip);
    ExpectRefused(Run(TimWithFbfDigest("changed.bin", changed), s_dir + "/fbf"),
                  {"does not describe " + s_dir + "/fbf/FBF_h.bin: the digest in its image record 1 (FBFD, " +
                   std::to_string(body.size()) + " bytes to hash)"});
}

}  // namespace
