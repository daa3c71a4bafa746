#ifndef TESTS_MODES_RUN_BOARD_TEST_H
#define TESTS_MODES_RUN_BOARD_TEST_H

// What the suites that run tarnwick against the files of its own run share: one board folder a suite,
// made once (the keys and mode 5's FBF set are the slow part), and the snapshot "nothing written" is
// checked against. Suite is the deriving fixture, so that each suite has its own folder.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include "HsmBoardTest.h"
#include "support/ScratchFolder.h"
#include "support/ToolTestSupport.h"

namespace tool_test
{
// Every file below the folder with its bytes (links as their targets' texts).
inline std::map<std::string, std::string> Snapshot(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        files[entry.path().string()] = entry.is_symlink()
                                           ? "<link " + std::filesystem::read_symlink(entry).string() + ">"
                                       : entry.is_regular_file() ? ReadText(entry.path().string())
                                                                 : "<folder>";
    return files;
}

template <typename Suite>
class RunBoardTest : public ::testing::Test
{
protected:
    // The scratch folder and in it s_dir, the NAND board: its images, t.blf, the TIM key file key.txt
    // (the key is returned) and a DTIM key file dtim-key.txt, with an empty sub-folder x for spellings.
    static RsaKey MakeBoard(const std::string& scratchName)
    {
        s_scratch.reset(new test_support::ScratchFolder(scratchName));
        const std::string d = s_scratch->Path();
        s_dir = d + "/board";
        std::filesystem::create_directories(s_dir + "/x");
        const RsaKey key = MakeRsaKey(d, "tim", 2048);
        WriteText(s_dir + "/key.txt", KeyFileText("Digital_Signature_Data", "PKCS1_v1_5_Ippcp", key));
        WriteText(s_dir + "/dtim-key.txt", KeyFileText("DTIM_Keys_Data", "PKCS1_v1_5_Ippcp", MakeRsaKey(d, "dtim")));
        WriteBytes(s_dir + "/OBMI.bin", Pattern(4096, 3));
        WriteBytes(s_dir + "/OSLO.bin", Pattern(12288, 4));
        WriteText(s_dir + "/t.blf", NandBoardBlf());
        // The trusted board packs the boot TIM the production line signed for it.
        EXPECT_TRUE(MakeSignedBootTim(s_dir + "/t.blf", s_dir + "/key.txt", key.pem, "TIM.bin"));
        s_boardKey = key;
        return key;
    }

    // What modes 2 and 6 take: mode 5's FBF TIM FbfTimNoDS.bin and FBF folder fbf, and the DKB and FBF TIMs
    // as mode 2 completes them from openssl's signatures (DKB_signed.bin, FbfTim.bin): the BLF is trusted.
    static ::testing::AssertionResult MakeFbf()
    {
        const ProgramResult fbf = Tarnwick({"-m", "5", "-r", s_dir + "/t.blf", "-k", s_dir + "/key.txt", "-i",
                                            s_dir + "/FbfTimNoDS.bin", "-f", s_dir + "/fbf"});
        if (fbf.exitCode != 0)
            return ::testing::AssertionFailure() << "mode 5 exited " << fbf.exitCode << "\n" << fbf.output;
        const ProgramResult dkb = Tarnwick(
            {"-m", "4", "-r", s_dir + "/t.blf", "-k", s_dir + "/key.txt", "-i", s_dir + "/DkbTimNoDS.bin"});
        if (dkb.exitCode != 0)
            return ::testing::AssertionFailure() << "mode 4 exited " << dkb.exitCode << "\n" << dkb.output;
        for (const auto& [noDs, type, output] : {std::make_tuple("DkbTimNoDS.bin", "100", "DKB_signed.bin"),
                                                 std::make_tuple("FbfTimNoDS.bin", "101", "FbfTim.bin")})
        {
            const std::string in = s_dir + "/" + noDs, ds = s_dir + "/" + noDs + ".ds";
            const ProgramResult sign = Openssl({"dgst", "-sha256", "-sign", s_boardKey.pem, "-out", ds, in});
            const ProgramResult complete = Tarnwick({"-m", "2", "-r", s_dir + "/t.blf", "-t", type, "-i", in, "-s",
                                                     ds, "-a", "-o", s_dir + "/" + output});
            if (sign.exitCode != 0 || complete.exitCode != 0)
                return ::testing::AssertionFailure() << sign.output << complete.output;
        }
        return ::testing::AssertionSuccess();
    }

    // DS.bin: the board's TIM in s_dir signed by openssl with the key.
    static ::testing::AssertionResult SignTim(const RsaKey& key, const std::string& tim)
    {
        const ProgramResult sign =
            Openssl({"dgst", "-sha256", "-sign", key.pem, "-out", s_dir + "/DS.bin", s_dir + "/" + tim});
        if (sign.exitCode != 0)
            return ::testing::AssertionFailure() << "openssl exited " << sign.exitCode << "\n" << sign.output;
        return ::testing::AssertionSuccess();
    }

    static void TearDownTestSuite() { s_scratch.reset(); }

    static inline std::unique_ptr<test_support::ScratchFolder> s_scratch;
    static inline std::string s_dir;
    static inline RsaKey s_boardKey;
};
}  // namespace tool_test

#endif
