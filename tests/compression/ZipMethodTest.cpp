// The download packages' members are deflated, whatever their size or content, as python's zipfile
// and unzip -v read the archive; python gives back every member's bytes.
#include <random>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ZipArchive.h"
#include "support/FoundationTestSupport.h"

using foundation_test::ReadFile;
using foundation_test::RunCapture;
using foundation_test::ScratchTest;
using foundation_test::WriteFile;

namespace
{
class ZipMethod : public ScratchTest
{
protected:
    // Members a compressor might be tempted to store: long and repetitive, one byte, noise, empty.
    void WriteMembers(const std::string& sFolder)
    {
        std::mt19937 random(7);
        std::string noise(4096, '\0');
        for (char& c : noise)
            c = static_cast<char>(random());
        std::string pattern;
        for (int i = 0; i < 70000; ++i)
            pattern += static_cast<char>('a' + i % 13);
        m_members = {{"big.bin", pattern}, {"one.bin", "1"}, {"noise.bin", noise}, {"empty.bin", ""}};
        for (const auto& m : m_members)
            WriteFile(sFolder + "/" + m.first, m.second);
    }

    // python's view: "name method" per member in order, after each member's bytes are compared
    // with the file beside the archive.
    std::string PythonMethods(const std::string& sZip, const std::string& sFolder)
    {
        std::string sOut;
        const int rc = RunCapture({"python3", "-c",
                                   "import sys,zipfile\n"
                                   "z=zipfile.ZipFile(sys.argv[1])\n"
                                   "for i in z.infolist():\n"
                                   "  assert z.read(i)==open(sys.argv[2]+'/'+i.filename,'rb').read(),i.filename\n"
                                   "  print(i.filename,i.compress_type)",
                                   sZip, sFolder},
                                  sOut);
        EXPECT_EQ(rc, 0) << sOut;
        return sOut;
    }

    // unzip -v's method column per member without its level ("Defl", "Stored"), "name method" in order.
    std::string UnzipMethods(const std::string& sZip)
    {
        std::string sOut;
        EXPECT_EQ(RunCapture({"unzip", "-v", sZip}, sOut), 0) << sOut;
        std::istringstream lines(sOut);
        std::string line;
        std::string methods;
        while (std::getline(lines, line))
        {
            // Length Method Size Cmpr Date Time CRC-32 Name
            std::istringstream fields(line);
            std::string length, method, size, ratio, date, time, crc, name;
            if (fields >> length >> method >> size >> ratio >> date >> time >> crc >> name &&
                length.find_first_not_of("0123456789") == std::string::npos)
                methods += name + " " + method.substr(0, method.find(':')) + "\n";
        }
        return methods;
    }

    std::vector<std::pair<std::string, std::string>> m_members;
};

TEST_F(ZipMethod, EveryMemberIsDeflatedByBothWriters)
{
    ASSERT_EQ(mkdir(P("src").c_str(), 0755), 0);
    WriteMembers(P("src"));
    testing::internal::CaptureStdout();
    EXPECT_EQ(CompressFile(P("src"), P("folder.zip")), 1);
    std::vector<std::string> paths;
    for (const auto& m : m_members)
        paths.push_back(P("src/" + m.first));
    EXPECT_EQ(RunCompressCommand(paths, P("listed.zip")), 1);
    const std::string sPrinted = testing::internal::GetCapturedStdout();

    // The folder form stores in path order, the list form in the caller's.
    const std::string sSorted = "big.bin 8\nempty.bin 8\nnoise.bin 8\none.bin 8\n";
    const std::string sListed = "big.bin 8\none.bin 8\nnoise.bin 8\nempty.bin 8\n";
    EXPECT_EQ(PythonMethods(P("folder.zip"), P("src")), sSorted) << sPrinted;
    EXPECT_EQ(PythonMethods(P("listed.zip"), P("src")), sListed) << sPrinted;
    const std::string sDeflated = "big.bin Defl\none.bin Defl\nnoise.bin Defl\nempty.bin Defl\n";
    EXPECT_EQ(UnzipMethods(P("listed.zip")), sDeflated);
}
}  // namespace
