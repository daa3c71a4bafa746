#ifndef TESTS_SUPPORT_HSMFLOW_H
#define TESTS_SUPPORT_HSMFLOW_H

// The production line's signing flow as examples/run.sh runs it, for the end-to-end tests: tarnwick
// runs that must succeed, and openssl signing a TIM without signature in place of the HSM before mode 2
// completes it.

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

// openssl signs dir/noDs with the private key pem (SHA-256, as the HSM does); mode 2 with the BLF
// dir/board.blf completes it (-t type, -o dir/output where given, -a: least significant byte first).
inline ::testing::AssertionResult SignAndComplete(const std::string& dir, const std::string& noDs,
                                                  const std::string& type, const std::string& output,
                                                  const std::string& pem)
{
    const ProgramResult sign =
        Openssl({"dgst", "-sha256", "-sign", pem, "-out", dir + "/" + noDs + ".ds", dir + "/" + noDs});
    if (sign.exitCode != 0)
        return ::testing::AssertionFailure() << sign.output;
    std::vector<std::string> args{
        "-m", "2", "-r", dir + "/board.blf", "-t", type, "-i", dir + "/" + noDs, "-s", dir + "/" + noDs + ".ds", "-a"};
    if (!output.empty())
        args.insert(args.end(), {"-o", dir + "/" + output});
    return RunOk(args);
}
}  // namespace tool_test

#endif  // TESTS_SUPPORT_HSMFLOW_H
