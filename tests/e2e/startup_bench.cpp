// Times what the installer's start-up spends on its payload, in-process, on
// the platform the installer runs on (Wine here): the LH5 decoding alone, and
// the whole load as the main window's creation does it (open, locate, load:
// the bit stream is read in pieces as it is decoded). scripts/bench-installer.sh
// sets these beside the installer's time to its main window.
//
// Usage: startup_bench INSTALLER [RUNS]
// Prints "payload N", "container N", then "decode-ms" and "load-ms" as the
// fastest and the median of RUNS runs.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "lh5/decode/lh5_decoder.h"
#include "patch/file_io.h"
#include "payload/container.h"
#include "payload/pe_image.h"

namespace {

double NowMs() {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

void Report(const char* what, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    std::printf("%s %.1f %.1f\n", what, ms.front(), ms[ms.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup_bench INSTALLER [RUNS]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    try {
        lh::TFileStream exe(path, lh::TFileAccess::Read, lh::TFileShare::ReadWrite,
                            lh::TFileCreate::OpenExisting);
        const int64_t start = lh::LocatePayload(exe);
        const auto payloadSize = static_cast<size_t>(exe.Size() - start);
        std::vector<uint8_t> payload(payloadSize);
        exe.ReadBuffer(payload.data(), payloadSize);
        if (payloadSize < 5 || payload[0] != lh::kCompressedFlag) {
            std::fprintf(stderr, "%s: the payload is not compressed\n", path.c_str());
            return 1;
        }
        const size_t containerSize = lh::LoadU32(payload.data() + 1);
        std::printf("payload %zu\ncontainer %zu\n", payloadSize, containerSize);

        std::vector<double> decode, load;
        for (int i = 0; i < runs; ++i) {
            std::unique_ptr<uint8_t[]> output(new uint8_t[containerSize]);
            const double t0 = NowMs();
            lh::DecodeBuffer(payload.data() + 1, output.get(), payloadSize - 1);
            decode.push_back(NowMs() - t0);
        }
        for (int i = 0; i < runs; ++i) {
            const double t0 = NowMs();
            lh::TFileStream file(path, lh::TFileAccess::Read, lh::TFileShare::ReadWrite,
                                 lh::TFileCreate::OpenExisting);
            lh::LocatePayload(file);
            lh::TLumStreams streams;
            streams.LoadFromStream(file);
            load.push_back(NowMs() - t0);
        }
        Report("decode-ms", decode);
        Report("load-ms", load);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
        return 1;
    }
    return 0;
}
