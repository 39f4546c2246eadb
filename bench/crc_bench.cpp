// The file CRC against a plain read of the same cached file with the same block size:
// every extracted upload passes through fileCrc32, so it should cost little more than
// reading the bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/dupdb_crc.h"

namespace {

constexpr std::size_t kFileSize = 256u << 20;
constexpr std::size_t kBlock = krv::kCrcDefaultBlock;

// A 256 MiB file of random bytes, written once per run and read once so that it sits
// in the page cache before the first measurement.
const std::string& cachedFile() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string p =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/krv_crc_bench." + std::to_string(getpid());
        std::vector<std::uint8_t> block(kBlock);
        std::mt19937_64 rng(1);
        FILE* out = std::fopen(p.c_str(), "wb");
        if (out == nullptr) std::abort();
        for (std::size_t done = 0; done < kFileSize; done += kBlock) {
            for (std::size_t i = 0; i < kBlock; i += 8) {
                const std::uint64_t v = rng();
                for (int b = 0; b < 8; ++b) block[i + b] = static_cast<std::uint8_t>(v >> 8 * b);
            }
            if (std::fwrite(block.data(), 1, kBlock, out) != kBlock) std::abort();
        }
        std::fclose(out);
        std::atexit([] { std::remove(cachedFile().c_str()); });
        return p;
    }();
    return path;
}

std::uint64_t readAll(const std::string& path, std::vector<std::uint8_t>& buffer) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) std::abort();
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = read(fd, buffer.data(), buffer.size());
        if (got <= 0) break;
        total += static_cast<std::uint64_t>(got);
        benchmark::DoNotOptimize(buffer.data());
    }
    close(fd);
    return total;
}

void fileRead(benchmark::State& state) {
    const std::string& path = cachedFile();
    std::vector<std::uint8_t> buffer(state.range(0));
    readAll(path, buffer);  // warm the cache
    for (auto _ : state) benchmark::DoNotOptimize(readAll(path, buffer));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}

void fileCrc(benchmark::State& state) {
    const std::string& path = cachedFile();
    std::vector<std::uint8_t> buffer(state.range(0));
    readAll(path, buffer);
    for (auto _ : state) benchmark::DoNotOptimize(krv::fileCrc32(path, 0, buffer));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
    state.counters["target"] = 0.6;  // throughput ratio run.sh checks against the baseline
}

BENCHMARK(fileRead)
    ->Name("file_crc32.baseline")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Arg(8192)
    ->Arg(kBlock);
BENCHMARK(fileCrc)
    ->Name("file_crc32.fileCrc32")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0)
    ->Arg(8192)
    ->Arg(kBlock);

}  // namespace
