#ifndef FUZZ_FIXTURES_H
#define FUZZ_FIXTURES_H

// Fixed companions of a fuzzed input: the small images a BLF names, and the example's trusted BLF
// with its images for the targets that fuzz a key file or a signature beside a good BLF.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "FuzzSupport.h"

#ifndef FUZZ_SOURCE_DIR
#error "FUZZ_SOURCE_DIR names the source tree whose examples/ the fixtures copy"
#endif

namespace fuzz
{
// images/tim.bin, obm.bin, os.bin, app.bin and flasher.bin of a few hundred bytes in the work folder,
// so the image paths of the seeds name files that exist.
inline void WriteSmallImages()
{
    std::error_code ec;
    std::filesystem::create_directories(PathOf("images"), ec);
    std::vector<uint8_t> bytes(600);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    for (const char* pszName : {"images/tim.bin", "images/obm.bin", "images/os.bin", "images/app.bin", "flasher.bin",
                                "TIM.bin"})
        WriteInput(pszName, bytes.data(), bytes.size());
}

// The example BLF (a trusted set of three images) as work/example.blf, its images beside it; returns
// its path.
inline std::string CopyExampleBlf()
{
    const std::filesystem::path source = std::filesystem::path(FUZZ_SOURCE_DIR) / "examples";
    std::error_code ec;
    std::filesystem::copy(source / "images", PathOf("images"),
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                          ec);
    std::filesystem::copy_file(source / "example.blf", PathOf("example.blf"),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        std::abort();
    return PathOf("example.blf");
}
}  // namespace fuzz

#endif  // FUZZ_FIXTURES_H
