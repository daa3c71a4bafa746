// MXZ-compresses a generated firmware-like image in 1 MiB chunks at preset 6, on one thread and on as
// many as MxzCompressChunks takes, and in the same run times xz -6 --block-size=1MiB with -T1 and -Tn.
// The bytes of both of ours must be identical. The last line gives the worse of the two time ratios and
// the peak memory against input + output + one encoder per thread. MXZ_BENCH_MIB sets the image size
// in MiB (default 32).

#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "BenchSupport.h"
#include "Mxz.h"

int main()
{
    const size_t nSize = bench::SizeFromEnvironment("MXZ_BENCH_MIB", 32);
    const std::string folder = bench::MakeScratchFolder("mxzbench");
    const std::string data = bench::MixedImage(nSize);
    if (folder.empty() || !bench::WriteWholeFile(folder + "/image.bin", data))
    {
        std::fprintf(stderr, "Could not generate the benchmark image\n");
        return 1;
    }
    const int options[] = {1 << 20, -1, 6};
    const unsigned nThreads = std::max(1u, std::thread::hardware_concurrency());
    const uint8_t* pIn = reinterpret_cast<const uint8_t*>(data.data());
    std::vector<uint8_t> single(nSize + nSize / 8 + (1 << 16)), parallel(single.size());

    size_t nSingle = single.size(), nParallel = parallel.size();
    auto start = std::chrono::steady_clock::now();
    const int nCode1 = MxzCompressChunksThreads(pIn, nSize, single.data(), &nSingle, 3, options, 1);
    const double ours1 = bench::Seconds(start);
    start = std::chrono::steady_clock::now();
    const int nCodeN = MxzCompressChunksThreads(pIn, nSize, parallel.data(), &nParallel, 3, options, nThreads);
    const double oursN = bench::Seconds(start);
    const double peak = bench::PeakRssMib(RUSAGE_SELF);

    const std::string image = folder + "/image.bin";
    start = std::chrono::steady_clock::now();
    const bool bXz1 = bench::RunToFile({"xz", "-6", "-T1", "--block-size=1MiB", "-c", image}, folder + "/xz1.xz");
    const double xz1 = bench::Seconds(start);
    start = std::chrono::steady_clock::now();
    const bool bXzN = bench::RunToFile({"xz", "-6", "-T" + std::to_string(nThreads), "--block-size=1MiB", "-c", image},
                                       folder + "/xzn.xz");
    const double xzN = bench::Seconds(start);

    if (nCode1 != 0 || nCodeN != 0 || !bXz1 || !bXzN)
    {
        std::fprintf(stderr, "A coder failed (%d, %d)\n", nCode1, nCodeN);
        return 1;
    }
    const bool bSame = nSingle == nParallel && std::equal(single.begin(), single.begin() + nSingle, parallel.begin());
    lzma_options_lzma lzma2;
    lzma_lzma_preset(&lzma2, 6);
    const lzma_filter chain[] = {{LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
    const double encoderMib = lzma_raw_encoder_memusage(chain) / 1048576.0;
    const double targetMib = 2.0 * nSize / 1048576.0 + nThreads * encoderMib;
    const double ratio1 = ours1 / xz1, ratioN = oursN / xzN;
    std::printf("%.0f MiB, %u threads: 1 thread %.2f s (xz %.2f s), %u threads %.2f s (xz %.2f s); %zu bytes, "
                "1 and %u threads %s\n",
                nSize / 1048576.0, nThreads, ours1, xz1, nThreads, oursN, xzN, nSingle, nThreads,
                bSame ? "identical" : "DIFFER");
    std::printf("mxz: ratio %.2f (target 1.1); peak memory %.0f MiB (target %.0f)\n", std::max(ratio1, ratioN), peak,
                targetMib);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return bSame ? 0 : 1;
}
