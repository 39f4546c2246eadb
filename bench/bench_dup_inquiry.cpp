// The duplicate inquiry of one upload of 10,000 members (half of them known) against
// compiled databases of 1 and 10 million records with 100,000 records appended since the
// compile, with the normal and the high-performance index. Each group sets the inquiry
// as krv2 runs it (lock, dup data file, lookups) beside a binary search over the same
// records held in memory ("baseline"); bench/run.sh prints the ratio of the two.
// The plain group scan is measured once on the smallest database for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/dupdb.h"
#include "common/dupdb_index.h"
#include "common/report.h"
#include "platform/file.h"
#include "processor/dupcheck_backends.h"
#include "processor/dupcheck_lookup.h"
#include "processor/dupdata.h"
#include "processor/runstate.h"
#include "processor/setstate.h"
#include "ui/kit.h"

namespace krv {
namespace {

constexpr int kMembers = 10000;
constexpr int kAppended = 100000;
constexpr double kTarget = 0.3;

struct Fingerprint {
    std::uint32_t crc;
    std::int32_t size;
};

// Orders by crc first and by size only between equal crcs. The sorts of the constructor and the
// binary search of the baseline must share this order, or lower_bound would miss records that are
// present.
bool fingerprintLess(const Fingerprint& a, const Fingerprint& b) {
    return a.crc < b.crc || (a.crc == b.crc && a.size < b.size);
}

// An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so it needs the string's own
// writable buffer; the closing slash is added afterwards so that callers can append bare file
// names.
std::string scratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/krv_bench_dup_XXXXXX";
    if (!mkdtemp(dir.data())) std::abort();
    return dir + "/";
}

// One database on disk with both kinds of index, its records in memory, and the dup
// data file of the upload.
struct BenchDatabase {
    long compiled = 0;
    std::string dir;
    std::vector<Fingerprint> sorted;  // every record, compiled and appended, in order
    std::vector<DupIndex> index;      // [0] normal, [1] high-performance
    std::vector<DupKey> keys;

    // Builds everything from one generator in a fixed sequence: compiled records, main file with
    // both indexes, member keys, dup data file, and last the sorted copy for the baseline. Seeding
    // with the record count gives a size the same database on each run, so changing the order or
    // number of draws changes the data.
    explicit BenchDatabase(long records) : compiled(records), dir(scratchDir()) {
        std::mt19937_64 rng(records);
        std::vector<Fingerprint> all(std::size_t(records + kAppended));
        for (Fingerprint& f : all) {
            const std::uint64_t r = rng();
            // The low 32 bits become the crc and the upper half a size from 0 to 999,999. The keys
            // meant to be unknown rely on that upper bound.
            f = {std::uint32_t(r), std::int32_t((r >> 32) % 1000000)};
        }
        // Only the compiled part is sorted. The last 100,000 records keep their random order, as
        // records appended after a compile would.
        std::sort(all.begin(), all.begin() + records, fingerprintLess);
        // Repeats in the compiled area are vanishingly rare; make the rest new anyway.
        for (long i = 1; i < records; ++i) {
            // A repeat takes the size after its predecessor's, which also settles longer runs:
            // three records of size 5 under one crc become 5, 6 and 7.
            if (!fingerprintLess(all[i - 1], all[i])) all[i].size = all[i - 1].size + 1;
        }
        std::sort(all.begin(), all.begin() + records, fingerprintLess);

        FILE* main = std::fopen((dir + "DB.DB").c_str(), "wb");
        std::string block = "DB02";
        DupIndexBuilder normal(false), high(true);
        std::int64_t offset = kDupHeaderSize;
        for (long i = 0; i < records + kAppended; ++i) {
            const DupRecord r{all[i].crc, all[i].size, makeDupStamp(1999, 6, false)};
            // Appended records go into the file but into neither index, so an inquiry cannot reach
            // them through the group table.
            if (i < records) {
                normal.addRecord(r.crc, offset);
                high.addRecord(r.crc, offset);
            }
            encodeDupRecord(r, block);
            offset += kDupRecordSize;
            // Written out in pieces of about 1 MiB, so the encoded file never sits in memory
            // beside the records.
            if (block.size() > (1 << 20)) {
                std::fwrite(block.data(), 1, block.size(), main);
                block.clear();
            }
        }
        std::fwrite(block.data(), 1, block.size(), main);
        std::fclose(main);
        // Header and compiled records only. This length marks where the indexed part ends and the
        // appended records begin.
        const auto compiledLength = std::int32_t(kDupHeaderSize + records * kDupRecordSize);
        index = {normal.finish(compiledLength), high.finish(compiledLength)};

        // Half the members known (drawn from every record), half new.
        for (int i = 0; i < kMembers; ++i) {
            if (i % 2 == 0) {
                // Drawn from compiled and appended records alike: with 1 million compiled, about
                // one known member in eleven comes from the appended part, with 10 million about
                // one in a hundred. The same record may be drawn twice.
                const Fingerprint& f = all[rng() % all.size()];
                keys.push_back({f.crc, f.size});
            } else {
                // Sizes from 1,000,000 to 1,000,999 lie above those drawn for the records, so a
                // chance match of the crc does not make the member known.
                keys.push_back({std::uint32_t(rng()), std::int32_t(1000000 + rng() % 1000)});
            }
        }
        FILE* dupData = std::fopen((dir + "UPLOAD.ZIP").c_str(), "wb");
        for (int i = 0; i < kMembers; ++i) {
            // Every third member, starting with number 0, is an .EXE, so both known and new
            // members include some.
            DupDataRecord m{"MEMBER" + std::to_string(i) + (i % 3 ? ".TXT" : ".EXE"), keys[i].crc,
                            keys[i].size, 0};
            writeDupDataRecord(dupData, m);
        }
        std::fclose(dupData);

        // Sorting the whole vector has to wait until the file is written, because it mixes the
        // appended records in among the compiled ones.
        std::sort(all.begin(), all.end(), fingerprintLess);
        sorted = std::move(all);
    }
    // The files go first, since a directory can only be removed once it is empty.
    ~BenchDatabase() {
        std::remove((dir + "DB.DB").c_str());
        std::remove((dir + "UPLOAD.ZIP").c_str());
        std::remove(dir.c_str());
    }
};

// One database at a time: the 10-million one needs a good share of memory.
BenchDatabase& database(long records) {
    static std::unique_ptr<BenchDatabase> current;
    if (!current || current->compiled != records) {
        // Frees the old database before the new one is built; assigning directly would keep both
        // in memory during the construction.
        current.reset();
        current = std::make_unique<BenchDatabase>(records);
    }
    return *current;
}

// Puts the process-wide state that the inquiry works from into place for one database and one kind
// of index. It runs before the timed loop, so opening files is not measured.
void prepareRun(BenchDatabase& db, bool highPerf) {
    static bool started = false;
    // The user interface and report settings are needed once per process; everything below is set
    // again for each benchmark.
    if (!started) {
        ui::Kit::instance().start(ui::BackendKind::Headless);
        reportState().quietMode = true;
        reportState().pauseTicks = 0;
        started = true;
    }
    RunState& run = runState();
    // The streams stay open after a benchmark ends, so the next one closes them here before
    // opening its own.
    if (run.dupStream) std::fclose(run.dupStream);
    runAppendedIndex().clear();
    run.dupStream = platform::openFile(db.dir + "DB.DB", "rb+", platform::Share::DenyNone);
    run.runMode = kModeBatch;
    // The bool picks the index: false is element 0, the normal one, and true is element 1. The
    // highPerfIndex setting below must agree with this choice.
    run.dupIndex.groupStart = db.index[highPerf].groupStart;
    run.dupIndex.compiledLength = db.index[highPerf].compiledLength;
    config().highPerfIndex = highPerf ? 1 : 0;
    config().dbRecordsPerRead = 512;
    if (setState().dupDataFile) std::fclose(setState().dupDataFile);
    setState().dupDataPath = db.dir + "UPLOAD.ZIP";
    setState().dupDataFile =
        platform::openFile(setState().dupDataPath, "rb", platform::Share::DenyNone);
}

void inMemory(benchmark::State& state, long records) {
    BenchDatabase& db = database(records);
    long known = 0;
    for (auto _ : state) {
        // Starts again at each iteration, so the counter reports one pass over the members and not
        // a sum that grows with the iteration count.
        known = 0;
        for (const DupKey& k : db.keys) {
            const Fingerprint f{k.crc, k.size};
            const auto it =
                std::lower_bound(db.sorted.begin(), db.sorted.end(), f, fingerprintLess);
            // lower_bound returns the first record not less than the key, which may be a different
            // record or the end, so equality is tested before the member counts as known.
            known += it != db.sorted.end() && it->crc == f.crc && it->size == f.size;
        }
        benchmark::DoNotOptimize(known);
    }
    state.SetItemsProcessed(state.iterations() * kMembers);
    state.counters["known"] = double(known);
}

// The entry lives outside the loop, so its two counts are cleared before each inquiry; otherwise
// dupCount would add up over the iterations.
void inquiry(benchmark::State& state, long records, bool highPerf, bool withTarget) {
    BenchDatabase& db = database(records);
    prepareRun(db, highPerf);
    FileEntry entry;
    for (auto _ : state) {
        entry.dupCount = 0;
        entry.exeDupCount = 0;
        if (inquireDatabase(entry) != 0) state.SkipWithError("inquiry failed");
    }
    state.SetItemsProcessed(state.iterations() * kMembers);
    state.counters["known"] = double(entry.dupCount);
    if (withTarget) state.counters["target"] = kTarget;
}

// Calls the scan directly with the keys in memory, so unlike the inquiry it reads no member list
// from the dup data file.
void plainScan(benchmark::State& state, long records) {
    BenchDatabase& db = database(records);
    prepareRun(db, false);
    const DupIndex& index = db.index[0];
    DupLookupDb lookup{
        runState().dupStream, &index.groupStart, index.compiledLength, false, false, 512};
    std::vector<char> found;
    for (auto _ : state) lookupMembersByScan(lookup, db.keys, found);
    state.SetItemsProcessed(state.iterations() * kMembers);
    state.counters["known"] = double(std::count(found.begin(), found.end(), 1));
}

void registerAll() {
    const struct {
        long records;
        const char* label;
    } sizes[] = {{1000000, "1M"}, {10000000, "10M"}};
    // Size is the outer loop because database() keeps a single one: in registration order, each
    // size is built once and shared by its benchmarks.
    for (const auto& s : sizes) {
        for (const bool highPerf : {false, true}) {
            const std::string group =
                std::string("inquiry_") + s.label + (highPerf ? "_highperf" : "_normal");
            const long records = s.records;
            // Captures by value, since the lambda runs long after the loop variables are gone.
            benchmark::RegisterBenchmark((group + ".baseline").c_str(), [=](benchmark::State& st) {
                inMemory(st, records);
            })->Unit(benchmark::kMillisecond);
            const bool withTarget = records == 10000000 && !highPerf;
            benchmark::RegisterBenchmark((group + ".krv2").c_str(), [=](benchmark::State& st) {
                inquiry(st, records, highPerf, withTarget);
            })->Unit(benchmark::kMillisecond);
            if (records == 1000000 && !highPerf)
                benchmark::RegisterBenchmark((group + ".plain_scan").c_str(),
                                             [=](benchmark::State& st) { plainScan(st, records); })
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(1);
        }
    }
}

// The comma expression exists for its side effect: initialising this constant registers the
// benchmarks before main runs.
const bool registered = (registerAll(), true);

}  // namespace
}  // namespace krv
