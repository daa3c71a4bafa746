// Builds a plain TIM over 1 GiB of generated images (four files, SHA-256) and, in the same run, times
// `openssl dgst -sha256` over the same files, the two in turn, three pairs, judged by the medians of the rounds (the best printed beside). Both are
// single-threaded: judged by CPU time against the goal 1.1 (the wall-time ratio too when the machine is
// idle at the start). TIM_BENCH_MIB sets the total image size in MiB (default 1024).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "ImageBuilder.h"
#include "ImageDescription.h"
#include "TimDescriptor.h"

namespace
{
constexpr int kImages = 4;

struct BenchFiles
{
    std::string folder;
    std::vector<std::string> images;
    uint64_t totalBytes = 0;
};

// The one shared instance, created on first call. MakeFiles must have filled it before
// FillDescriptor or the openssl arguments read the image paths, because FillDescriptor indexes
// them without a size check.
BenchFiles& Files()
{
    static BenchFiles files;
    return files;
}

bool MakeFiles()
{
    BenchFiles& f = Files();
    const char* mib = std::getenv("TIM_BENCH_MIB");
    // Unset or empty means 1024, and the shift turns MiB into bytes: 1024 becomes 1073741824.
    const uint64_t total = static_cast<uint64_t>(mib && *mib ? std::strtoull(mib, nullptr, 10) : 1024) << 20;
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/timbench-XXXXXX";
    // mkdtemp replaces the X's inside templ itself, so the real folder name can be read from it
    // only after this call.
    if (mkdtemp(&templ[0]) == nullptr)
        return false;
    f.folder = templ;
    // Images are written through this 1 MiB buffer, so their full size never has to fit in memory.
    std::vector<uint8_t> chunk(1 << 20);
    // Fixed nonzero start of a xorshift generator: zero would yield only zeros. The state runs on
    // from one image to the next, so their contents differ while every run produces the same data.
    uint32_t x = 0x9E3779B9;
    for (int i = 0; i < kImages; ++i)
    {
        const std::string path = f.folder + "/image" + std::to_string(i) + ".bin";
        FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr)
            return false;
        // An odd tail, so the last image is not a whole number of chunks.
        uint64_t left = total / kImages + (i == kImages - 1 ? 1234 : 0);
        // With the default size the first three images are 268435456 bytes, or 256 full chunks.
        // The last is 268436690 and ends with a write of 1234 bytes.
        while (left != 0)
        {
            for (size_t k = 0; k < chunk.size(); k += 4)
            {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                std::memcpy(&chunk[k], &x, 4);
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
            if (std::fwrite(chunk.data(), 1, n, out) != n)
            {
                std::fclose(out);
                return false;
            }
            left -= n;
            f.totalBytes += n;
        }
        // Buffered bytes may reach the disk only here, so a full disk can show up as a failed
        // close.
        if (std::fclose(out) != 0)
            return false;
        f.images.push_back(path);
    }
    return true;
}

void FillDescriptor(CTimDescriptor& desc)
{
    const BenchFiles& f = Files();
    CImageDescription* tim = new CImageDescription();
    tim->SetImageId("TIMH");
    tim->SetImageFilePath(f.folder + "/tim.bin");
    tim->SetHashAlgorithmId("SHA-256");
    tim->SetImageSizeToHash(0xFFFFFFFF);
    tim->SetTimIncluded(1);
    desc.ImagesList().push_back(tim);
    // Paired by index with the paths MakeFiles stored, so there must be one id for each image.
    const char* ids[kImages] = {"OBMI", "WTMI", "TZII", "OSLO"};
    for (int i = 0; i < kImages; ++i)
    {
        CImageDescription* image = new CImageDescription();
        image->SetImageId(ids[i]);
        image->SetImageFilePath(f.images[i]);
        image->SetHashAlgorithmId("SHA-256");
        image->SetImageSizeToHash(0xFFFFFFFF);
        image->SetTimIncluded(1);
        image->SetImageEnable(true);
        image->SetFlashEntryAddress("0x00000000");
        image->SetLoadAddress("0x00000000");
        image->SetNextImageIdTag("0xFFFFFFFF");
        desc.ImagesList().push_back(image);
    }
    TimHeader* h = desc.TimHeader();
    h->Version = 0x30500;
    h->Identifier = 0x54494D48;
    // The list also holds the TIM's own entry, pushed first: 4 images + 1 = 5.
    h->NumImages = kImages + 1;
}

// One TIM build over the files in this process.
bool BuildTim()
{
    // Descriptor and builder are made anew in each round, so no round starts from objects an
    // earlier one has changed.
    CTimDescriptor desc;
    FillDescriptor(desc);
    CImageBuilder builder(0);
    return builder.BuildBinFile(desc, BLF_VERSION_V2_0_0, PLATFORM_RZN2, "", false, false, false);
}
}  // namespace

int main()
{
    // Read before the images are generated, as that work would itself raise the load.
    const double dLoad = bench::PrintLoadAverage();
    if (!MakeFiles())
    {
        std::fprintf(stderr, "Could not generate the benchmark images\n");
        return 1;
    }
    std::vector<std::string> args = {"openssl", "dgst", "-sha256"};
    args.insert(args.end(), Files().images.begin(), Files().images.end());
    bench::ChildRun ours, theirs;
    // The results at the end follow the order of the two callables: openssl first, then the TIM
    // build. Changing one order without the other would invert the ratios.
    bench::Alternate(
        3, [&]() { return bench::MeasureProgram(args); },
        [&]() {
            // Text still buffered from before must go out now, or it would end up in /dev/null.
            std::fflush(stdout);
            const int saved = dup(STDOUT_FILENO), devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, STDOUT_FILENO);
            const bench::ChildRun run = bench::MeasureHere(BuildTim);
            // Pushes the build's remaining output into /dev/null before the real standard output
            // returns.
            std::fflush(stdout);
            dup2(saved, STDOUT_FILENO);
            close(saved);
            close(devnull);
            return run;
        },
        theirs, ours);
    // Done before the success check, so the images are also removed when a round failed.
    std::error_code ec;
    std::filesystem::remove_all(Files().folder, ec);
    if (!ours.bOk || !theirs.bOk)
    {
        std::fprintf(stderr, "The TIM build or openssl failed\n");
        return 1;
    }
    std::printf("TIM build over %.0f MiB: best %.3f s CPU (%.3f s wall), openssl dgst -sha256 best %.3f s CPU "
                "(%.3f s wall)\n",
                Files().totalBytes / 1048576.0, ours.dCpu, ours.dWall, theirs.dCpu, theirs.dWall);
    bench::PrintWallRatio("TIM build:", ours.dWall / theirs.dWall, 1.1, dLoad);
    bench::PrintMedianLine("tim_build", ours, "openssl dgst -sha256", theirs);
    // The ratio is only reported: a value above the target still exits with 0.
    std::printf("tim_build: ratio %.2f (target 1.1); peak memory %.1f MiB (target 64)\n",
                bench::MedianRatio(ours, theirs), ours.dPeakMib);
    return 0;
}
