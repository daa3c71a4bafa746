#ifndef TESTS_SUPPORT_HSMFLOW_H
#define TESTS_SUPPORT_HSMFLOW_H

// The production line's signing flow as examples/run.sh runs it, for the end-to-end tests: tarnwick
// runs that must succeed, and openssl signing a TIM without signature in place of the HSM before mode 2
// completes it.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ToolTestSupport.h"

namespace tool_test
{
// tarnwick with the arguments; a failure carries its exit code and output.
inline ::testing::AssertionResult RunOk(const std::vector<std::string>& args)
{
    const ProgramResult r = Tarnwick(args);
    if (r.exitCode != 0)
        return ::testing::AssertionFailure() << "tarnwick exited " << r.exitCode << "\n" << r.output;
    return ::testing::AssertionSuccess();
}

// openssl signs dir/noDs with the private key pem (SHA-256, as the HSM does); mode 2 with the BLF blf
// completes it (-t type, -o dir/output where given, -a: least significant byte first).
inline ::testing::AssertionResult SignAndCompleteWith(const std::string& blf, const std::string& dir,
                                                      const std::string& noDs, const std::string& type,
                                                      const std::string& output, const std::string& pem)
{
    const ProgramResult sign =
        Openssl({"dgst", "-sha256", "-sign", pem, "-out", dir + "/" + noDs + ".ds", dir + "/" + noDs});
    if (sign.exitCode != 0)
        return ::testing::AssertionFailure() << sign.output;
    std::vector<std::string> args{
        "-m", "2", "-r", blf, "-t", type, "-i", dir + "/" + noDs, "-s", dir + "/" + noDs + ".ds", "-a"};
    if (!output.empty())
        args.insert(args.end(), {"-o", dir + "/" + output});
    return RunOk(args);
}

// The same with the BLF dir/board.blf.
inline ::testing::AssertionResult SignAndComplete(const std::string& dir, const std::string& noDs,
                                                  const std::string& type, const std::string& output,
                                                  const std::string& pem)
{
    return SignAndCompleteWith(dir + "/board.blf", dir, noDs, type, output, pem);
}

// The boot TIM a production line makes for the trusted BLF blf, which packs it with SkipTimBuilder = 1:
// mode 1 on a copy of the BLF without SkipTimBuilder, openssl with pem as the HSM, then mode 2, writing
// the TIM file beside the BLF named tim. The steps' files are removed again.
inline ::testing::AssertionResult MakeSignedBootTim(const std::string& blf, const std::string& keyFile,
                                                    const std::string& pem, const std::string& tim)
{
    const std::string dir = std::filesystem::path(blf).parent_path().string();
    std::string text = ReadText(blf);
    const std::string skip = "SkipTimBuilder = 1";
    const size_t at = text.find(skip);
    if (at == std::string::npos)
        return ::testing::AssertionFailure() << blf << " packs no TIM of its own";
    text.replace(at, skip.size(), "SkipTimBuilder = 0");
    const std::string mode1Blf = dir + "/.boot-tim.blf";
    WriteText(mode1Blf, text);
    ::testing::AssertionResult made = RunOk({"-m", "1", "-r", mode1Blf, "-t", "1", "-k", keyFile, "-i",
                                             dir + "/.boot-tim-nods.bin"});
    if (made)
        made = SignAndCompleteWith(mode1Blf, dir, ".boot-tim-nods.bin", "1", tim, pem);
    for (const char* name : {"/.boot-tim.blf", "/.boot-tim-nods.bin", "/.boot-tim-nods.bin.ds"})
        std::filesystem::remove(dir + name);
    return made;
}
}  // namespace tool_test

#endif  // TESTS_SUPPORT_HSMFLOW_H
