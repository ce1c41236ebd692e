// Validation + load of a maximal two-image configuration-flash file (2 x 6,291,456 bits, about
// 13.4 MB of text), beside one plain buffered read of the same file. Peak memory is the
// process's VmHWM, reset just before the load.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "firmware/FirmwareReader.h"
#include "firmware/SampleFiles.h"

namespace {

const std::string& MaximalFile() {
    static const std::string path = [] {
        std::string p = "/tmp/cv-bench-firmware-" + std::to_string(getpid()) + ".rbt";
        firmware::SampleRbtOptions o;
        o.images = 2;
        o.eepromKind = 5;
        o.bitCount[0] = o.bitCount[1] = kBitstreamCells;
        o.lpc = firmware::SampleLpcFormat::IntelHex;
        o.lpcLength = 0x40000;
        { std::ofstream(p, std::ios::binary) << firmware::MakeSampleRbt(o); }
        std::atexit([] { std::remove(MaximalFile().c_str()); });
        return p;
    }();
    return path;
}

// kB of a "VmHWM:" line of /proc/self/status.
long StatusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::string(key).size());
    return -1;
}

void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_PlainRead(benchmark::State& state) {
    const std::string& path = MaximalFile();
    std::unique_ptr<char[]> buffer(new char[1 << 16]);
    size_t bytes = 0;
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        unsigned sum = 0;
        size_t n;
        bytes = 0;
        while ((n = std::fread(buffer.get(), 1, 1 << 16, f)) > 0) {
            bytes += n;
            sum += static_cast<unsigned char>(buffer[n - 1]);
        }
        std::fclose(f);
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

// The same file line by line through the C library's buffered fgets (260-character buffer).
void BM_PlainLineRead(benchmark::State& state) {
    const std::string& path = MaximalFile();
    char line[260];
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "r");
        unsigned sum = 0;
        while (std::fgets(line, sizeof line, f)) sum += static_cast<unsigned char>(line[0]);
        std::fclose(f);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_PlainLineRead)->Unit(benchmark::kMillisecond);

void BM_ValidateAndLoad(benchmark::State& state) {
    const std::string& path = MaximalFile();
    FirmwareImage fw;
    ResetPeak();
    for (auto _ : state) {
        if (!firmware::LoadFirmwareFile(path, fw)) {
            state.SkipWithError("validation or load failed");
            break;
        }
    }
    const long peak = StatusKb("VmHWM:");
    // The whole process: the benchmark library and this program's own start-up included.
    state.counters["PeakMiB"] = static_cast<double>(peak) / 1024.0;
}
BENCHMARK(BM_ValidateAndLoad)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
