// Builds a plain TIM over 1 GiB of generated images (four files, SHA-256) and, in the same run, times
// `openssl dgst -sha256` over the same files. Reports throughput, the ratio of the two times and the
// peak resident memory of the process. TIM_BENCH_MIB sets the total image size in MiB (default 1024).

#include <benchmark/benchmark.h>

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

BenchFiles& Files()
{
    static BenchFiles files;
    return files;
}

double g_bestBuildSeconds = 0;
double g_bestOpensslSeconds = 0;

bool MakeFiles()
{
    BenchFiles& f = Files();
    const char* mib = std::getenv("TIM_BENCH_MIB");
    const uint64_t total = static_cast<uint64_t>(mib && *mib ? std::strtoull(mib, nullptr, 10) : 1024) << 20;
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/timbench-XXXXXX";
    if (mkdtemp(&templ[0]) == nullptr)
        return false;
    f.folder = templ;
    std::vector<uint8_t> chunk(1 << 20);
    uint32_t x = 0x9E3779B9;
    for (int i = 0; i < kImages; ++i)
    {
        const std::string path = f.folder + "/image" + std::to_string(i) + ".bin";
        FILE* out = std::fopen(path.c_str(), "wb");
        if (out == nullptr)
            return false;
        // An odd tail, so the last image is not a whole number of chunks.
        uint64_t left = total / kImages + (i == kImages - 1 ? 1234 : 0);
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
    h->NumImages = kImages + 1;
}

double PeakRssMib(int who)
{
    struct rusage usage {};
    getrusage(who, &usage);
    return usage.ru_maxrss / 1024.0;  // kilobytes on Linux
}

void BM_BuildTim(benchmark::State& state)
{
    for (auto _ : state)
    {
        CTimDescriptor desc;
        FillDescriptor(desc);
        CImageBuilder builder(0);
        const auto start = std::chrono::steady_clock::now();
        const bool ok = builder.BuildBinFile(desc, BLF_VERSION_V2_0_0, PLATFORM_RZN2, "", false, false, false);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!ok)
        {
            state.SkipWithError("BuildBinFile failed");
            return;
        }
        state.SetIterationTime(seconds);
        if (g_bestBuildSeconds == 0 || seconds < g_bestBuildSeconds)
            g_bestBuildSeconds = seconds;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Files().totalBytes));
    state.counters["peak_rss_MiB"] = PeakRssMib(RUSAGE_SELF);
}

void BM_OpensslDgst(benchmark::State& state)
{
    std::vector<std::string> args = {"openssl", "dgst", "-sha256"};
    args.insert(args.end(), Files().images.begin(), Files().images.end());
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = fork();
        if (pid == 0)
        {
            FILE* devnull = std::freopen("/dev/null", "w", stdout);
            (void)devnull;
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            state.SkipWithError("openssl dgst failed");
            return;
        }
        state.SetIterationTime(seconds);
        if (g_bestOpensslSeconds == 0 || seconds < g_bestOpensslSeconds)
            g_bestOpensslSeconds = seconds;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Files().totalBytes));
    state.counters["child_peak_rss_MiB"] = PeakRssMib(RUSAGE_CHILDREN);
}

BENCHMARK(BM_OpensslDgst)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BuildTim)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
}  // namespace

int main(int argc, char** argv)
{
    if (!MakeFiles())
    {
        std::fprintf(stderr, "Could not generate the benchmark images\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_bestBuildSeconds > 0 && g_bestOpensslSeconds > 0)
    {
        const double ratio = g_bestBuildSeconds / g_bestOpensslSeconds;
        std::printf("TIM build over %.0f MiB: best %.3f s, openssl dgst -sha256 best %.3f s, ratio %.2f (target 1.2); "
                    "peak memory %.1f MiB (target 64)\n",
                    Files().totalBytes / 1048576.0, g_bestBuildSeconds, g_bestOpensslSeconds, ratio,
                    PeakRssMib(RUSAGE_SELF));
    }
    std::error_code ec;
    std::filesystem::remove_all(Files().folder, ec);
    return 0;
}
