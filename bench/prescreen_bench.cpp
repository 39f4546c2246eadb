// The pre-screen of hostile 20 MB uploads made of nothing but signature candidates,
// against a buffered read of the same cached file: the scans read each byte once, so
// that no upload makes the caller wait longer than reading it twice would.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "common/formats.h"

namespace {

constexpr std::size_t kFileSize = 20u << 20;
constexpr std::size_t kReadBlock = 64 * 1024;

// A file of `unit` repeated, written once per run and kept in the page cache.
const std::string& hostileFile(const std::string& unit) {
    // References returned from here stay valid as more files are added, because a std::map does
    // not move its elements.
    static std::map<std::string, std::string> paths;
    auto it = paths.find(unit);
    if (it != paths.end()) return it->second;
    const char* tmp = std::getenv("TMPDIR");
    // The file is numbered by the units seen so far, as a unit itself may be an unprintable byte
    // such as 0x1A.
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/krv_prescreen_bench." +
                             std::to_string(getpid()) + "." + std::to_string(paths.size());
    std::string bytes;
    while (bytes.size() < kFileSize) bytes += unit;
    // Cuts off the overshoot of a unit whose length does not divide the size, so each file has
    // exactly the byte count used for the throughput.
    bytes.resize(kFileSize);
    FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
        std::abort();
    }
    std::fclose(out);
    // True only for the first file, so the clean-up is registered once; it walks the map at exit
    // and so covers files added later too.
    if (paths.empty()) {
        std::atexit([] {
            for (const auto& [_, p] : paths) std::remove(p.c_str());
        });
    }
    return paths.emplace(unit, path).first->second;
}

std::uint64_t bufferedRead(const std::string& path) {
    FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) std::abort();
    std::vector<std::uint8_t> buffer(kReadBlock);
    std::uint64_t total = 0;
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        if (got == 0) break;
        total += got;
        benchmark::DoNotOptimize(buffer.data());
    }
    std::fclose(in);
    return total;
}

// The position in this list is the slot number the benchmarks pass: 0 for ZIP, 1 for ARJ, 2 for
// ARC.
krv::FormatSettings slots() {
    krv::FormatSettings settings;
    const char* exts[] = {"ZIP", "ARJ", "ARC"};
    settings.archiverCount = 3;
    for (std::size_t i = 0; i < 3; ++i) {
        settings.archiverExt[i] = exts[i];
        settings.archiverKnown[i] = true;
    }
    return settings;
}

// One baseline serves all the pre-screen cases: the files have equal size, and a plain read does
// not depend on their content.
void readBaseline(benchmark::State& state) {
    const std::string& path = hostileFile("P");
    bufferedRead(path);  // into the cache
    for (auto _ : state) benchmark::DoNotOptimize(bufferedRead(path));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

// Only time is measured; the result of the pre-screen is kept from being optimised away but not
// checked.
void prescreenHostile(benchmark::State& state, const std::string& unit, int slot) {
    const std::string& path = hostileFile(unit);
    // Brings the file into the page cache, so the loop measures scanning and not the disk.
    bufferedRead(path);
    const krv::FormatSettings settings = slots();
    for (auto _ : state) {
        std::int64_t total = 0;
        benchmark::DoNotOptimize(krv::prescreenArchive(path, slot, settings, &total));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
    state.counters["target"] = 0.5;  // throughput ratio run.sh checks against the baseline
}

BENCHMARK(readBaseline)->Name("prescreen.baseline")->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK_CAPTURE(prescreenHostile, zip_P, std::string("P"), 0)
    ->Name("prescreen.zip_of_P")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);
// Repeating both letters that open a ZIP signature gives a two-byte match at every second offset,
// 10,485,760 in the file, where the file of P alone matches one byte everywhere.
BENCHMARK_CAPTURE(prescreenHostile, zip_PK, std::string("PK"), 0)
    ->Name("prescreen.zip_of_PK")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);
BENCHMARK_CAPTURE(prescreenHostile, arj_60, std::string("\x60"), 1)
    ->Name("prescreen.arj_of_60")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);
BENCHMARK_CAPTURE(prescreenHostile, arc_1A, std::string("\x1A"), 2)
    ->Name("prescreen.arc_of_1A")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);

}  // namespace
