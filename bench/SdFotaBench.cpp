// Compresses a generated 24 MiB image into an SD-FOTA file and decodes it back (type 1), timing in the
// same run MXZ compression of the same bytes in memory and xz -T1 -dc of the SD-FOTA file, each against
// our side in turn, three pairs, judged by the medians of the rounds (the best printed beside); both compressions
// run on the CPUs this process may use. Judged by CPU time (user + system of every thread of the timed
// work), so a busy machine does not decide it: the file round within 1.1 x MXZ alone, decoding within
// 1.25 x xz -dc; the wall-time ratio of the file round is judged only on an idle machine. The last line gives the worse of the two against its target
// (so its target is 1), and the peak memory against input, image copies, the two 32 MiB buffers and the
// MXZ encoders (one per thread, at most 1 GiB).
// SDFOTA_BENCH_MIB sets the image size (default 24, at most 31 so the result fits the 32 MiB room).

#include <lzma.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "BenchSupport.h"
#include "Mxz.h"
#include "SdFota.h"

int main()
{
    const double dLoad = bench::PrintLoadAverage();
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
    int nCode = 0;
    const auto mxzAlone = [&]() {
        return bench::MeasureHere([&]() {
            std::vector<uint8_t> out(kSdFotaRoom);
            size_t nRoom = out.size();
            nCode = MxzCompressChunks(reinterpret_cast<const uint8_t*>(data.data()), data.size(), out.data(), &nRoom,
                                      3, options);
            return nCode == 0;
        });
    };
    // An SD-FOTA operation throws on failure: caught here so a failed round is a failed run.
    const auto sdFota = [](const std::function<void()>& op) {
        return bench::MeasureHere([&]() {
            try
            {
                op();
                return true;
            }
            catch (...)
            {
                return false;
            }
        });
    };
    MetaMXZ meta;
    const auto compress = [&]() { return sdFota([&]() { Compress4SDFOTA(image, packed, 3, options); }); };
    const auto decode = [&]() {
        return sdFota([&]() { Decompress4SDFOTA(packed, folder + "/back.bin", kSdFotaTypeMxz, &meta); });
    };
    const auto xzDecode = [&]() { return bench::MeasureProgram({"xz", "-T1", "-dc", packed}, folder + "/xz.bin"); };
    bench::ChildRun mxz, ours, xz, oursDecode;
    bench::Alternate(3, mxzAlone, compress, mxz, ours);
    if (ours.bOk)
        bench::Alternate(3, xzDecode, decode, xz, oursDecode);
    const double peak = bench::PeakRssMib(RUSAGE_SELF);
    if (!mxz.bOk || !ours.bOk || !xz.bOk || !oursDecode.bOk)
    {
        std::fprintf(stderr, "A coder or an SD-FOTA operation failed (%d)\n", nCode);
        return 1;
    }
    const double rCompress = ours.dCpu / mxz.dCpu, rDecode = oursDecode.dCpu / xz.dCpu;
    lzma_options_lzma lzma2;
    lzma_lzma_preset(&lzma2, 6);
    const lzma_filter chain[] = {{LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
    const unsigned nThreads = UsableCpuCount();
    const double targetMib = (3.0 * nSize + 2.0 * kSdFotaRoom) / 1048576.0 +
                             std::min(1024.0, nThreads * lzma_raw_encoder_memusage(chain) / 1048576.0);
    std::printf("%.0f MiB, %u threads, best rounds: SD-FOTA file %.2f s CPU (MXZ alone %.2f s) ratio %.2f (target "
                "1.1); decode "
                "CPU %.2f s, %u segments (xz -T1 -dc %.2f s) ratio %.2f (target 1.25)\n",
                nSize / 1048576.0, nThreads, ours.dCpu, mxz.dCpu, rCompress, oursDecode.dCpu, meta.nSegments,
                xz.dCpu, rDecode);
    std::printf("medians of the rounds (CPU): SD-FOTA file %.2f s (MXZ alone %.2f s) ratio %.2f; decode %.2f s (xz "
                "-T1 -dc %.2f s) ratio %.2f\n",
                bench::MedianCpu(ours), bench::MedianCpu(mxz), bench::MedianCpu(ours) / bench::MedianCpu(mxz),
                bench::MedianCpu(oursDecode), bench::MedianCpu(xz), bench::MedianCpu(oursDecode) / bench::MedianCpu(xz));
    bench::PrintWallRatio("SD-FOTA file", ours.dWall / mxz.dWall, 1.1, dLoad);
    std::printf("sdfota: ratio %.2f (target 1); peak memory %.0f MiB (target %.0f)\n",
                std::max(bench::MedianRatio(ours, mxz) / 1.1, bench::MedianRatio(oursDecode, xz) / 1.25), peak,
                targetMib);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return 0;
}
