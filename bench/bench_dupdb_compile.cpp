// The compile of a duplication database of 15 million random records (an uncompiled main
// file, some records pending), with the normal and the high-performance index, beside
// the same records read into memory, sorted with std::sort, made unique and written
// ("baseline"); bench/run.sh prints the ratio of the two and the compile's peak memory.
// Each compile runs in a child process of its own, so that its peak resident memory is
// its own (the "peak_MiB" counter). KRV_COMPILE_RECORDS sets another record count.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/dupdb.h"
#include "common/fileutil.h"
#include "common/report.h"
#include "manager/operations.h"
#include "manager/state.h"
#include "ui/kit.h"

namespace krv {
namespace {

constexpr double kTarget = 1 / 1.25;  // the compile at most 1.25 times the baseline's time

long recordCount() {
    const char* text = std::getenv("KRV_COMPILE_RECORDS");
    const long n = text ? std::strtol(text, nullptr, 10) : 0;
    return n > 0 && n <= 15000000 ? n : 15000000;
}

struct Scratch {
    std::string dir;
    long records = recordCount();
    Scratch() {
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/krv_bench_compile_XXXXXX";
        if (!mkdtemp(dir.data())) std::abort();
        dir += "/";
        // Written a block at a time, so that this process holds no copy of the records
        // while the compiles run.
        std::mt19937_64 rng(20261222);
        FILE* out = std::fopen((dir + "SOURCE.DB").c_str(), "wb");
        std::string block = "DB02";
        for (long i = 0; i < records; ++i) {
            const std::uint64_t r = rng();
            encodeDupRecord(
                {std::uint32_t(r), std::int32_t((r >> 32) % 2000000),
                 makeDupStamp(1990 + int((r >> 52) % 30), 1 + int((r >> 56) % 12), (r >> 60) == 0)},
                block);
            if (block.size() >= (1u << 20)) {
                std::fwrite(block.data(), 1, block.size(), out);
                block.clear();
            }
        }
        std::fwrite(block.data(), 1, block.size(), out);
        std::fclose(out);
    }
    ~Scratch() { std::filesystem::remove_all(dir); }
};

Scratch& scratch() {
    static Scratch s;
    return s;
}

void freshDatabase(const Scratch& s) {
    std::filesystem::remove(s.dir + "DB.DB");
    std::filesystem::remove(s.dir + "DB.IDX");
    std::filesystem::copy_file(s.dir + "SOURCE.DB", s.dir + "DB.DB");
}

// The same work in memory: read, sort, drop pending records and repeats, write.
void DupCompile_baseline(benchmark::State& state) {
    Scratch& s = scratch();
    for (auto _ : state) {
        FILE* in = std::fopen((s.dir + "SOURCE.DB").c_str(), "rb");
        std::string bytes(std::size_t(4 + s.records * 10), '\0');
        if (std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) std::abort();
        std::fclose(in);
        std::vector<DupRecord> records;
        records.reserve(std::size_t(s.records));
        DupRecord r;
        for (std::size_t at = 4; decodeDupRecord(bytes, at, r); at += 10) {
            if (!r.pending()) records.push_back(r);
        }
        // The order written out here, so that the comparison is inlined as it would be in
        // a sort written for these records.
        std::sort(records.begin(), records.end(), [](const DupRecord& a, const DupRecord& b) {
            return a.crc < b.crc || (a.crc == b.crc && a.size < b.size);
        });
        records.erase(std::unique(records.begin(), records.end(), sameFingerprint), records.end());
        std::string out = "DB02";
        out.reserve(bytes.size());
        for (const DupRecord& x : records) encodeDupRecord(x, out);
        FILE* f = std::fopen((s.dir + "BASE.DB").c_str(), "wb");
        std::fwrite(out.data(), 1, out.size(), f);
        std::fclose(f);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["records"] = double(s.records);
}

// krvsm2's compile in a child process; the child's peak memory in MiB.
void compileIn(const Scratch& s, bool highPerf, benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        freshDatabase(s);
        state.ResumeTiming();
        const pid_t child = fork();
        if (child == 0) {
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            ui::Kit::instance().start(ui::BackendKind::Headless);
            managerState().waitForKey = false;
            reportState().sleepHook = [](int) {};
            ConfigRecord& cfg = config();
            cfg.dupDatabase = s.dir + "DB.DB";
            cfg.dupIndex = s.dir + "DB.IDX";
            cfg.dupCheckMode = 1;
            cfg.highPerfIndex = highPerf;
            cfg.dbRecordsPerRead = 1024;
            allocateDiskBuffer(10240);
            _exit(compileDupDatabase(0, "") == 0 ? 0 : 1);
        }
        int status = 0;
        struct rusage usage {};
        if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            state.SkipWithError("the compile failed");
            return;
        }
        state.counters["peak_MiB"] = double(usage.ru_maxrss) / 1024.0;
    }
    state.counters["records"] = double(s.records);
    state.counters["target"] = kTarget;
}

void DupCompile_normal(benchmark::State& state) {
    compileIn(scratch(), false, state);
}
void DupCompile_highperf(benchmark::State& state) {
    compileIn(scratch(), true, state);
}

BENCHMARK(DupCompile_baseline)
    ->Name("compile.baseline")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(DupCompile_normal)
    ->Name("compile.normal")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(DupCompile_highperf)
    ->Name("compile.highperf")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace krv
