// The installed library as Linux libraries are installed: the file with the full version, the SONAME
// link and the link name, no debug information after --strip, and a C client built with pkg-config and
// with a CMake project's find_package(ZUV_QEX), each run against the installed copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestProcess.h"
#include "support/ScratchFolder.h"

namespace
{
namespace fs = std::filesystem;
using test_support::ScratchFolder;
typedef std::vector<std::pair<std::string, std::string>> Environment;

// Runs one program to its end and hands back its exit code and output, which the checks below
// print when they fail. The five-minute limit has to cover the slowest call, a CMake configure or
// build.
ProgramResult RunWith(const std::vector<std::string>& argv, const Environment& env)
{
    RunningProgram run = StartArgv(argv, env, true);
    return FinishArgv(run, std::chrono::minutes(5));
}

// Splitting at whitespace drops the newline that ends a program's output, so the flags pkg-config
// prints can be appended to a compiler command without an empty argument at the end.
std::vector<std::string> Words(const std::string& strText)
{
    std::istringstream in(strText);
    std::vector<std::string> words;
    for (std::string strWord; in >> strWord;)
        words.push_back(strWord);
    return words;
}

// The line of ldd's listing for the library's SONAME: where the client finds it.
std::string ResolvedLibrary(const std::string& strProgram, const Environment& env, const std::string& strSoname)
{
    const ProgramResult ldd = RunWith({"ldd", strProgram}, env);
    std::istringstream lines(ldd.output);
    for (std::string strLine; std::getline(lines, strLine);)
    {
        const std::vector<std::string> words = Words(strLine);
        // A resolved line reads "soname => path (address)", so the path is the third word. It is
        // made canonical to turn the SONAME link into the versioned file that callers compare
        // with. A "soname => not found" line passes this test too, but yields a path ending in
        // "not", which fails that comparison.
        if (words.size() >= 3 && words[0] == strSoname && words[1] == "=>")
            return fs::weakly_canonical(words[2]).string();
    }
    // The text in angle brackets cannot equal a path, so the caller's comparison fails and shows
    // ldd's whole listing.
    return "<" + strSoname + " not found in:\n" + ldd.output + ">";
}

TEST(Install, VersionedStrippedLibraryForPkgConfigAndCMakeClients)
{
    ScratchFolder prefix("zuvinstall");
    // cmake --install copies what the build folder already holds and builds nothing itself, so the
    // library must be built before this test runs.
    const ProgramResult install =
        RunWith({"cmake", "--install", ZUVQEX_BUILD_DIR, "--prefix", prefix.Path(), "--strip"}, {});
    ASSERT_EQ(install.exitCode, 0) << install.output;
    std::string strLibDir;
    // The library folder's name depends on the distribution, so the usual ones are tried.
    // symlink_status looks at the link itself, and canonical gives the form that ResolvedLibrary's
    // result is compared with.
    for (const char* pszDir : {"lib", "lib64", "lib/x86_64-linux-gnu"})
        if (fs::exists(fs::symlink_status(prefix.File(std::string(pszDir) + "/libZUV_QEX.so"))))
            strLibDir = fs::canonical(prefix.File(pszDir)).string();
    ASSERT_FALSE(strLibDir.empty()) << install.output;

    // libZUV_QEX.so -> libZUV_QEX.so.<major> -> libZUV_QEX.so.<version>, the one file.
    const std::string strVersion = ZUVQEX_VERSION;
    // The SONAME carries the major number alone: version 2.4.1 would give libZUV_QEX.so.2.
    const std::string strSoname = "libZUV_QEX.so." + strVersion.substr(0, strVersion.find('.'));
    const std::string strLink = strLibDir + "/libZUV_QEX.so";
    ASSERT_TRUE(fs::is_symlink(strLink));
    // read_symlink returns the text stored in the link, so a bare file name is demanded here. An
    // absolute target would fail, and would also break once the installed tree is moved.
    EXPECT_EQ(fs::read_symlink(strLink).string(), strSoname);
    ASSERT_TRUE(fs::is_symlink(strLibDir + "/" + strSoname));
    EXPECT_EQ(fs::read_symlink(strLibDir + "/" + strSoname).string(), "libZUV_QEX.so." + strVersion);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(strLibDir + "/libZUV_QEX.so." + strVersion)));
    const ProgramResult dynamic = RunWith({"readelf", "-d", strLink}, {});
    EXPECT_NE(dynamic.output.find("Library soname: [" + strSoname + "]"), std::string::npos) << dynamic.output;
    const ProgramResult sections = RunWith({"readelf", "-S", "-W", strLink}, {});
    // This must stop the test on failure: the next check looks for something absent, and the empty
    // output of a failed readelf would satisfy it.
    ASSERT_EQ(sections.exitCode, 0);
    EXPECT_EQ(sections.output.find(".debug_info"), std::string::npos) << "--strip leaves no debug information";

    const std::string strClient = std::string(ZUVQEX_SOURCE_DIR) + "/../tests/ZUV_QEX/InstalledClient.c";
    // A library built with the sanitizers needs their runtime, which a plain client does not load first.
    const Environment run = {{"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"}};

    // pkg-config with PKG_CONFIG_PATH set to the prefix's folder of .pc files.
    Environment pkg = {{"PKG_CONFIG_PATH", strLibDir + "/pkgconfig"}};
    const ProgramResult modversion = RunWith({"pkg-config", "--modversion", "zuvqex"}, pkg);
    ASSERT_EQ(modversion.exitCode, 0) << "zuvqex.pc not found";
    EXPECT_EQ(modversion.output, strVersion + "\n");
    const ProgramResult flags = RunWith({"pkg-config", "--cflags", "--libs", "zuvqex"}, pkg);
    ASSERT_EQ(flags.exitCode, 0);
    std::vector<std::string> cc = {"cc", "-std=c11", "-Wall", "-Wextra", "-Werror", strClient, "-o",
                                   prefix.File("pkg-client")};
    // The library flags go behind the source file, because a linker that reads its inputs from
    // left to right may drop a library named before the code that needs it.
    for (const std::string& strFlag : Words(flags.output))
        cc.push_back(strFlag);
    const ProgramResult built = RunWith(cc, {});
    ASSERT_EQ(built.exitCode, 0) << flags.output;
    // The flags of pkg-config serve the link step, so the loader is told the folder separately. It
    // goes into a copy: the CMake client below runs with the plain environment and must find the
    // library without LD_LIBRARY_PATH.
    Environment found = run;
    found.emplace_back("LD_LIBRARY_PATH", strLibDir);
    EXPECT_EQ(ResolvedLibrary(prefix.File("pkg-client"), found, strSoname), strLibDir + "/libZUV_QEX.so." + strVersion);
    const ProgramResult pkgRun = RunWith({prefix.File("pkg-client")}, found);
    EXPECT_EQ(pkgRun.exitCode, 0) << pkgRun.output;
    // The slash after "root" demands an absolute path; a client that got no root prints "(none)"
    // there.
    EXPECT_NE(pkgRun.output.find("installed client: root /"), std::string::npos) << pkgRun.output;

    // A CMake project: find_package(ZUV_QEX) and the imported target, found through CMAKE_PREFIX_PATH;
    // the build's run path leads the client to the installed library.
    const std::string strProject = prefix.MakeFolder("cmake-client");
    prefix.Write("cmake-client/CMakeLists.txt", "cmake_minimum_required(VERSION 3.18)\n"
                                                "project(client C)\n"
                                                "find_package(ZUV_QEX " + strVersion.substr(0, strVersion.find('.')) +
                                                    " REQUIRED)\n"
                                                "add_executable(client " + strClient + ")\n"
                                                "target_compile_options(client PRIVATE -Wall -Wextra -Werror)\n"
                                                "target_link_libraries(client PRIVATE ZUV_QEX::ZUV_QEX)\n");
    const std::string strBuild = strProject + "/build";
    const ProgramResult configured =
        RunWith({"cmake", "-S", strProject, "-B", strBuild, "-DCMAKE_PREFIX_PATH=" + prefix.Path()}, {});
    ASSERT_EQ(configured.exitCode, 0) << configured.output;
    const ProgramResult made = RunWith({"cmake", "--build", strBuild}, {});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    // No library path is set for this run, so a match shows that the run path in the client's own
    // file leads to the installed copy.
    EXPECT_EQ(ResolvedLibrary(strBuild + "/client", run, strSoname), strLibDir + "/libZUV_QEX.so." + strVersion);
    const ProgramResult cmakeRun = RunWith({strBuild + "/client"}, run);
    EXPECT_EQ(cmakeRun.exitCode, 0) << cmakeRun.output;
    EXPECT_NE(cmakeRun.output.find("installed client: root /"), std::string::npos) << cmakeRun.output;
}
}  // namespace
