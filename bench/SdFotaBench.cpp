// Compresses a generated 24 MiB image into an SD-FOTA file and decodes it back (type 1), timing in the
// same run MXZ compression of the same bytes in memory and xz -T1 -dc of the SD-FOTA file. Targets: the
// file round within 1.1 x MXZ alone (wall clock), decoding within 1.25 x xz -dc (CPU time, so a busy
// machine does not decide it); the last line gives the worse of the
// two against its target (so its target is 1), and the peak memory against input, image copies, the
// two 32 MiB buffers and the MXZ encoders (one per thread, at most 1 GiB).
// SDFOTA_BENCH_MIB sets the image size (default 24, at most 31 so the result fits the 32 MiB room).

#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "BenchSupport.h"
#include "Mxz.h"
#include "SdFota.h"

int main()
{
    bench::PrintLoadAverage();
    const size_t nSize = std::min<size_t>(bench::SizeFromEnvironment("SDFOTA_BENCH_MIB", 24), 31u << 20);
    const std::string folder = bench::MakeScratchFolder("sdfotabench");
    const std::string data = bench::MixedImage(nSize);
    const std::string image = folder + "/image.bin", packed = folder + "/image.mxz";
    if (folder.empty() || !bench::WriteWholeFile(image, data))
    {
        std::fprintf(stderr, "Could not generate the benchmark image\n");
        return 1;
    }
    const int options[] = {1 << 20, -1, 6};
    std::vector<uint8_t> out(kSdFotaRoom);
    size_t nRoom = out.size();
    auto start = std::chrono::steady_clock::now();
    const int nCode = MxzCompressChunks(reinterpret_cast<const uint8_t*>(data.data()), data.size(), out.data(), &nRoom,
                                        3, options);
    const double mxz = bench::Seconds(start);
    out = std::vector<uint8_t>();
    MetaMXZ meta;
    double ours = 0, decode = 0;
    try
    {
        start = std::chrono::steady_clock::now();
        Compress4SDFOTA(image, packed, 3, options);
        ours = bench::Seconds(start);
        const double cpu = bench::CpuSeconds(RUSAGE_SELF);
        Decompress4SDFOTA(packed, folder + "/back.bin", kSdFotaTypeMxz, &meta);
        decode = bench::CpuSeconds(RUSAGE_SELF) - cpu;
    }
    catch (...)
    {
        std::fprintf(stderr, "An SD-FOTA operation failed\n");
        return 1;
    }
    const double peak = bench::PeakRssMib(RUSAGE_SELF);
    const double cpu = bench::CpuSeconds(RUSAGE_CHILDREN);
    const bool bXz = bench::RunToFile({"xz", "-T1", "-dc", packed}, folder + "/xz.bin");
    const double xz = bench::CpuSeconds(RUSAGE_CHILDREN) - cpu;
    if (nCode != 0 || !bXz)
    {
        std::fprintf(stderr, "A coder failed (%d)\n", nCode);
        return 1;
    }
    const double rCompress = ours / mxz, rDecode = decode / xz;
    lzma_options_lzma lzma2;
    lzma_lzma_preset(&lzma2, 6);
    const lzma_filter chain[] = {{LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
    const unsigned nThreads = std::max(1u, std::thread::hardware_concurrency());
    const double targetMib = (3.0 * nSize + 2.0 * kSdFotaRoom) / 1048576.0 +
                             std::min(1024.0, nThreads * lzma_raw_encoder_memusage(chain) / 1048576.0);
    std::printf("%.0f MiB: SD-FOTA file %.2f s (MXZ alone %.2f s) ratio %.2f (target 1.1); decode CPU %.2f s, %u "
                "segments (xz -T1 -dc %.2f s) ratio %.2f (target 1.25)\n",
                nSize / 1048576.0, ours, mxz, rCompress, decode, meta.nSegments, xz, rDecode);
    std::printf("sdfota: ratio %.2f (target 1); peak memory %.0f MiB (target %.0f)\n",
                std::max(rCompress / 1.1, rDecode / 1.25), peak, targetMib);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
