// Mode 6 holds the FBF files of -f against the BLF and the FBF TIM they are packed with, though the FBF
// TIM's FBF records carry no digest: by each file's image ID and by the images its device records
// hold. The fixtures are made by modes 2, 4 and 5 and openssl as examples/run.sh makes them, then one
// thing is changed as a careless user would.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "RunBoardTest.h"

namespace fs = std::filesystem;
using namespace tool_test;

namespace
{
class Mode6FbfSet : public RunBoardTest<Mode6FbfSet>
{
protected:
    // The suite's board with its DKB and FBF TIMs signed (DkbTim.bin, FbfTim.bin) and its FBF set in
    // fbf; board 4, in b4, is the same BLF over other images of the same sizes, with its own FBF set.
    static void SetUpTestSuite()
    {
        const RsaKey key = MakeBoard("tarnwick-mode6-fbf-set");
        ASSERT_TRUE(MakeFbf());
        const ProgramResult dkb = Tarnwick({"-m", "4", "-r", s_dir + "/t.blf", "-k", s_dir + "/key.txt", "-i",
                                            s_dir + "/DkbTimNoDS.bin"});
        ASSERT_EQ(dkb.exitCode, 0) << dkb.output;
        for (const auto& [tim, kind] : {std::make_pair("DkbTim", "100"), std::make_pair("FbfTim", "101")})
        {
            const std::string noDs = s_dir + "/" + tim + "NoDS.bin";
            const ProgramResult sign =
                Openssl({"dgst", "-sha256", "-sign", key.pem, "-out", s_dir + "/" + tim + "DS.bin", noDs});
            ASSERT_EQ(sign.exitCode, 0) << sign.output;
            const ProgramResult done = Tarnwick({"-m", "2", "-r", s_dir + "/t.blf", "-t", kind, "-i", noDs, "-s",
                                                 s_dir + "/" + tim + "DS.bin", "-a", "-o", s_dir + "/" + tim + ".bin"});
            ASSERT_EQ(done.exitCode, 0) << done.output;
        }
        s_b4 = s_dir + "/b4";
        fs::create_directories(s_b4);
        fs::copy_file(s_dir + "/t.blf", s_b4 + "/t.blf");
        WriteBytes(s_b4 + "/OBMI.bin", Pattern(4096, 41));
        WriteBytes(s_b4 + "/OSLO.bin", Pattern(12288, 42));
        ASSERT_TRUE(MakeSignedBootTim(s_b4 + "/t.blf", s_dir + "/key.txt", key.pem, "TIM.bin"));
        const ProgramResult fbf = Tarnwick({"-m", "5", "-r", s_b4 + "/t.blf", "-k", s_dir + "/key.txt", "-i",
                                            s_b4 + "/FbfTimNoDS.bin", "-f", s_b4 + "/fbf"});
        ASSERT_EQ(fbf.exitCode, 0) << fbf.output;
    }

    void SetUp() override
    {
        m_zip = s_dir + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".zip";
        fs::remove(m_zip);
    }

    ProgramResult Run(const std::string& folder) const
    {
        return Tarnwick({"-m", "6", "-r", s_dir + "/t.blf", "-d", s_dir + "/DkbTim.bin", "-b", s_dir + "/FbfTim.bin",
                         "-f", folder, "-z", m_zip});
    }

    // A copy of the board's FBF folder, with the given change made to the copy of FBF_h.bin.
    static std::string CopiedSet(const std::string& name, void (*change)(Bytes&))
    {
        const std::string folder = s_dir + "/" + name;
        fs::remove_all(folder);
        fs::create_directories(folder);
        Bytes fbf = ReadBytes(s_dir + "/fbf/FBF_h.bin");
        change(fbf);
        WriteBytes(folder + "/FBF_h.bin", fbf);
        return folder;
    }

    static inline std::string s_b4;
    std::string m_zip;
};

TEST_F(Mode6FbfSet, TheBoardsOwnSetIsPackedAsItIs)
{
    const ProgramResult r = Run(s_dir + "/fbf");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(RunArgv({"unzip", "-p", m_zip, "FBF_h.bin"}, true).output, ReadText(s_dir + "/fbf/FBF_h.bin"));
    EXPECT_EQ(RunArgv({"unzip", "-t", m_zip}, true).exitCode, 0);
}

TEST_F(Mode6FbfSet, AForeignOrChangedFbfFileIsRefusedNamingTheFileAndTheImage)
{
    // What the size check alone passes: another board's set of the same sizes.
    ASSERT_EQ(fs::file_size(s_b4 + "/fbf/FBF_h.bin"), fs::file_size(s_dir + "/fbf/FBF_h.bin"));
    const struct
    {
        const char* name;
        std::string folder;
        std::vector<std::string> texts;
    } cases[] = {
        {"another board's set of the same sizes", s_b4 + "/fbf",
         {"The FBF file " + s_b4 + "/fbf/FBF_h.bin does not hold the BLF's image OSLO: its image record 0 of "
          "device 0 has the checksum 0x",
          "the image " + s_dir + "/OSLO.bin 0x"}},
        {"the image ID of a split set's first file", CopiedSet("id-changed", [](Bytes& b) { b[0] = '0'; }),
         {"The FBF file " + s_dir + "/id-changed/FBF_h.bin starts with the image ID FBF0, not FBFD, the ID of "
          "image record 1 of the FBF TIM " + s_dir + "/FbfTim.bin that names it."}},
        {"an ID that is no text", CopiedSet("id-zeroed", [](Bytes& b) { std::fill(b.begin(), b.begin() + 4, 0); }),
         {"FBF_h.bin starts with the image ID 0x00000000, not FBFD"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto before = Snapshot(s_dir);
        const ProgramResult r = Run(c.folder);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        for (const std::string& text : c.texts)
            EXPECT_NE(r.output.find(text), std::string::npos) << text << "\n" << r.output;
        EXPECT_EQ(r.output.find("Compress file to"), std::string::npos) << r.output;
        EXPECT_TRUE(Snapshot(s_dir) == before) << "nothing is written";
    }
}

TEST_F(Mode6FbfSet, AnImageOfTheSetThatTheBlfDoesNotHaveIsNamed)
{
    // The same set beside a BLF whose OSLO image is another image's: the set's OSLO has no image there.
    const std::string dir = s_dir + "/renamed";
    fs::create_directories(dir);
    std::string blf = ReadText(s_dir + "/t.blf");
    for (size_t at = blf.find("0x4F534C4F"); at != std::string::npos; at = blf.find("0x4F534C4F"))
        blf.replace(at, 10, "0x4F534C32");
    for (size_t at = blf.find("= OSLO\n"); at != std::string::npos; at = blf.find("= OSLO\n"))
        blf.replace(at, 7, "= OSL2\n");
    for (const char* name : {"TIM.bin", "OBMI.bin", "OSLO.bin"})
        fs::copy_file(s_dir + "/" + name, dir + "/" + name);
    WriteText(dir + "/t.blf", blf);
    const ProgramResult r = Tarnwick({"-m", "6", "-r", dir + "/t.blf", "-d", s_dir + "/DkbTim.bin", "-b",
                                      s_dir + "/FbfTim.bin", "-f", s_dir + "/fbf", "-z", m_zip});
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find("The FBF file " + s_dir + "/fbf/FBF_h.bin holds the image OSLO"), std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("which the BLF " + dir + "/t.blf does not have."), std::string::npos) << r.output;
    EXPECT_FALSE(fs::exists(m_zip));
}

// A file of the set or of the BLF that cannot be read is named with the cause the system gave, and
// nothing is packed: an FBF file that is a link to itself, an image of the BLF removed after the set was
// made. (The existence check before the binding gives these lines; the binding's own causes are met only
// by a file that goes between the two.)
TEST_F(Mode6FbfSet, AFileThatCannotBeReadIsNamedWithItsCause)
{
    const std::string looped = s_dir + "/looped";
    fs::remove_all(looped);
    fs::create_directories(looped);
    fs::create_symlink("FBF_h.bin", looped + "/FBF_h.bin");

    const std::string lost = s_dir + "/lost";
    fs::remove_all(lost);
    fs::create_directories(lost);
    for (const char* name : {"t.blf", "TIM.bin", "OBMI.bin"})
        fs::copy_file(s_dir + "/" + name, lost + "/" + name);
    std::string blf = ReadText(lost + "/t.blf");
    for (size_t at = blf.find(s_dir + "/"); at != std::string::npos; at = blf.find(s_dir + "/", at + lost.size()))
        blf.replace(at, s_dir.size(), lost);
    WriteText(lost + "/t.blf", blf);

    const struct
    {
        const char* name;
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {"an FBF file that links to itself",
         {"-m", "6", "-r", s_dir + "/t.blf", "-d", s_dir + "/DkbTim.bin", "-b", s_dir + "/FbfTim.bin", "-f", looped,
          "-z", m_zip},
         looped + "/FBF_h.bin: " + std::strerror(ELOOP)},
        {"an image of the BLF that is gone",
         {"-m", "6", "-r", lost + "/t.blf", "-d", s_dir + "/DkbTim.bin", "-b", s_dir + "/FbfTim.bin", "-f",
          s_dir + "/fbf", "-z", m_zip},
         lost + "/OSLO.bin: " + std::strerror(ENOENT)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const ProgramResult r = Tarnwick(c.args);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find(c.line), std::string::npos) << c.line << "\n" << r.output;
        EXPECT_FALSE(fs::exists(m_zip));
    }
}
}  // namespace
