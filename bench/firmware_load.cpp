// What loading the maximal file costs a user: validation + load of a two-image configuration-flash
// file (2 x 6,291,456 bits and a 256 KiB Intel HEX image, 14.1 MB of text), first in a fresh
// process and then warm, beside the references of the same file in the same run: a plain line
// read (fgets, 260 characters) and a block read (fread, 64 KiB). All from the page cache.
//
// `bench_firmware_load --read-lines FILE` and `--load FILE` only read or load the file and exit,
// for measuring the peak memory of a process that does nothing else (scripts/bench);
// `--write-maximal-file` writes the file and prints its path.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "firmware/FirmwareReader.h"
#include "firmware/SampleFiles.h"

namespace {

std::string WriteMaximalFile() {
    std::string p = "/tmp/cv-bench-firmware-" + std::to_string(getpid()) + ".rbt";
    firmware::SampleRbtOptions o;
    o.images = 2;
    o.eepromKind = 5;
    o.bitCount[0] = o.bitCount[1] = kBitstreamCells;
    o.lpc = firmware::SampleLpcFormat::IntelHex;
    o.lpcLength = 0x40000;
    { std::ofstream(p, std::ios::binary) << firmware::MakeSampleRbt(o); }
    return p;
}

const std::string& MaximalFile() {
    static const std::string path = [] {
        std::string p = WriteMaximalFile();
        std::atexit([] { std::remove(MaximalFile().c_str()); });
        return p;
    }();
    return path;
}

unsigned ReadLines(const std::string& path) {
    char line[260];
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    unsigned sum = 0;
    while (std::fgets(line, sizeof line, f)) sum += static_cast<unsigned char>(line[0]);
    std::fclose(f);
    return sum;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Validation + load, timed by the process itself; -1 when the file is refused.
double TimedLoad(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    FirmwareImage fw;
    const bool ok = static_cast<bool>(firmware::LoadFirmwareFile(path, fw));
    return ok ? SecondsSince(start) : -1;
}

double TimedLineRead(const std::string& path) {
    const auto start = std::chrono::steady_clock::now();
    return ReadLines(path) ? SecondsSince(start) : -1;
}

// One load (or line read) in a new process of this program (`--time-load FILE`): nothing is
// mapped or cached in it yet, as on a user's first load. The process times its own work, so its
// start is not counted.
double InFreshProcess(const char* mode, const std::string& path) {
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return -1;
    const std::string command = std::string("'") + self + "' " + mode + " '" + path + "'";
    FILE* child = popen(command.c_str(), "r");
    if (!child) return -1;
    double seconds = -1;
    if (std::fscanf(child, "%lf", &seconds) != 1) seconds = -1;
    return pclose(child) == 0 ? seconds : -1;
}

void BM_BlockRead(benchmark::State& state) {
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

void BM_PlainLineRead(benchmark::State& state) {
    const std::string& path = MaximalFile();
    for (auto _ : state) benchmark::DoNotOptimize(ReadLines(path));
}

void FirstInFreshProcess(benchmark::State& state, const char* mode) {
    const std::string& path = MaximalFile();
    for (auto _ : state) {
        const double seconds = InFreshProcess(mode, path);
        if (seconds < 0) {
            state.SkipWithError("the child process failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
}

void BM_FirstLoad(benchmark::State& state) {
    FirstInFreshProcess(state, "--time-load");
}

// The line read as a fresh process does it: what any first reading of the file pays.
void BM_FirstLineRead(benchmark::State& state) {
    FirstInFreshProcess(state, "--time-read-lines");
}

void BM_WarmLoad(benchmark::State& state) {
    const std::string& path = MaximalFile();
    FirmwareImage fw;
    for (auto _ : state) {
        if (!firmware::LoadFirmwareFile(path, fw)) {
            state.SkipWithError("validation or load failed");
            break;
        }
    }
}

}  // namespace

BENCHMARK(BM_BlockRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLineRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstLineRead)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);
BENCHMARK(BM_FirstLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);
BENCHMARK(BM_WarmLoad)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--write-maximal-file") == 0) {
        std::printf("%s\n", WriteMaximalFile().c_str());
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--read-lines") == 0) return ReadLines(argv[2]) ? 0 : 1;
    if (argc == 3 &&
        (std::strcmp(argv[1], "--time-load") == 0 || std::strcmp(argv[1], "--time-read-lines") == 0)) {
        const double seconds = argv[1][7] == 'l' ? TimedLoad(argv[2]) : TimedLineRead(argv[2]);
        std::printf("%.9f\n", seconds);
        return seconds < 0 ? 1 : 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--load") == 0) {
        FirmwareImage fw;
        return firmware::LoadFirmwareFile(argv[2], fw) ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
