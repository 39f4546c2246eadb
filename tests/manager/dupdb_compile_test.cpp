#include "manager/dupdb_compile.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/disksort.h"
#include "common/dupdb.h"
#include "common/dupdb_crc.h"
#include "common/dupdb_switch.h"
#include "common/fileutil.h"
#include "common/report.h"
#include "manager/operations.h"
#include "manager_fixture.h"
#include "platform/file.h"
#include "platform/system.h"
#include "support/test_support.h"

namespace krv {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

std::string fileOf(const std::vector<DupRecord>& records, const std::string& header = "DB02") {
    std::string bytes = header;
    for (const DupRecord& r : records) encodeDupRecord(r, bytes);
    return bytes;
}

std::vector<DupRecord> recordsOf(const std::string& bytes) {
    std::vector<DupRecord> out;
    DupRecord r;
    for (std::size_t at = 4; decodeDupRecord(bytes, at, r); at += kDupRecordSize) out.push_back(r);
    return out;
}

std::vector<DupRecord> randomRecords(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<DupRecord> out(n);
    for (DupRecord& r : out) {
        r.crc = rng();
        if (rng() % 5 == 0) r.crc &= 0x00FFFFFF;  // group 0 in use, and gaps above it
        r.size = static_cast<std::int32_t>(rng() % 50) - 5;
        r.stamp = makeDupStamp(1995 + int(rng() % 10), 1 + int(rng() % 12), rng() % 9 == 0);
    }
    // Repeats of earlier fingerprints.
    for (std::size_t i = 0; i + 7 < n; i += 7) out[i + 3] = {out[i].crc, out[i].size, 0};
    return out;
}

// The compiled records of a set, worked out without the sort.
std::vector<DupRecord> compiled(std::vector<DupRecord> records) {
    std::erase_if(records, [](const DupRecord& r) { return r.pending(); });
    std::stable_sort(records.begin(), records.end(), dupRecordLess);
    records.erase(std::unique(records.begin(), records.end(), sameFingerprint), records.end());
    return records;
}

// The index of compiled records, worked out group by group.
std::string indexOf(const std::vector<DupRecord>& records, bool highPerf) {
    const int entries = indexEntryCount(highPerf);
    std::vector<std::uint32_t> start(std::size_t(entries), 0);
    for (int k = 0; k < entries; ++k) {
        auto first = std::find_if(records.begin(), records.end(), [&](const DupRecord& r) {
            return groupOf(r.crc, highPerf) == std::uint32_t(k);
        });
        if (first != records.end())
            start[std::size_t(k)] = std::uint32_t(4 + (first - records.begin()) * 10);
        else
            start[std::size_t(k)] = k == 0 ? 4 : start[std::size_t(k) - 1];
    }
    std::string bytes = "DB02";
    const auto le32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(char(v >> (8 * i)));
    };
    for (std::uint32_t s : start) le32(s);
    le32(std::uint32_t(4 + records.size() * 10));
    const std::uint32_t indexCrc = crc32Bytes(bytes);
    le32(indexCrc);
    le32(crc32Bytes(fileOf(records)));
    return bytes;
}

class DupCompile : public test::ManagerScreen {
  public:
    void SetUp() override {
        ManagerScreen::SetUp();
        managerState().waitForKey = false;
        config().dupDatabase = dir / "DB.DB";
        config().dupIndex = dir / "DB.IDX";
        config().dupCheckMode = 1;
        config().dbRecordsPerRead = 512;
        allocateDiskBuffer(5120);
    }
    void TearDown() override {
        setRebuildStepHook(nullptr);
        ManagerScreen::TearDown();
    }
    std::string main() const { return readFile(dir / "DB.DB"); }
    std::string index() const { return readFile(dir / "DB.IDX"); }
    // A compiled database of `records`, made by the compile itself.
    void compiledDatabase(const std::vector<DupRecord>& records) {
        writeFile(dir / "DB.DB", fileOf(records));
        fs::remove(dir / "DB.IDX");
        ASSERT_EQ(compileDupDatabase(0, ""), 0) << screen();
    }
    std::vector<std::string> names() const { return test::filesIn(dir.path()); }

    test::TempDir dir;
};

TEST_F(DupCompile, GivesTheSortedRecordsAndAnIndexBuiltIndependently) {
    for (const bool highPerf : {false, true}) {
        SCOPED_TRACE(highPerf);
        config().highPerfIndex = highPerf;
        const std::vector<DupRecord> records = randomRecords(40000, 11);
        compiledDatabase(records);
        const std::vector<DupRecord> want = compiled(records);
        EXPECT_EQ(main(), fileOf(want));
        EXPECT_EQ(index(), indexOf(want, highPerf));
        // Nothing of the work is left.
        EXPECT_EQ(names(), (std::vector<std::string>{"DB.DB", "DB.IDX"}));
    }
}

TEST_F(DupCompile, EmptyMainFileAndSparseGroups) {
    compiledDatabase({});
    EXPECT_EQ(main(), "DB02");
    EXPECT_EQ(index(), indexOf({}, false));
    // Groups above the highest one present start where it starts.
    const std::vector<DupRecord> two = {{0x01000000, 1, 0}, {0x05000000, 1, 0}};
    compiledDatabase(two);
    EXPECT_EQ(index(), indexOf(two, false));
}

TEST_F(DupCompile, NotRequiredAfterACompileAndRepeatsOfCompiledRecordsGo) {
    const std::vector<DupRecord> records = randomRecords(3000, 2);
    compiledDatabase(records);
    const std::string db = main(), idx = index();
    EXPECT_EQ(compileDupDatabase(0, ""), 0);
    EXPECT_EQ(main(), db);
    EXPECT_EQ(index(), idx);
    EXPECT_TRUE(test::contains(readFile(dir / "DB.DB"), "DB02"));

    // A record appended that is already compiled: the compile drops it again.
    writeFile(dir / "DB.DB", db + fileOf({compiled(records)[5]}, ""));
    EXPECT_EQ(compileDupDatabase(0, ""), 0);
    EXPECT_EQ(main(), db);
    EXPECT_EQ(index(), idx);
}

TEST_F(DupCompile, ValidationFailuresChangeNothing) {
    const std::vector<DupRecord> records = randomRecords(2000, 3);
    struct Case {
        const char* name;
        std::function<void(DupCompile&)> damage;
        int result;
    } cases[] = {
        {"ByteInCompiledArea",
         [](DupCompile& t) {
             std::string db = t.main();
             db[100] ^= 1;
             writeFile(t.dir / "DB.DB", db);
         },
         kCompileValidationFailed},
        {"IndexSignature",
         [](DupCompile& t) {
             std::string idx = t.index();
             idx[0] = 'X';
             writeFile(t.dir / "DB.IDX", idx);
         },
         kCompileBadSignature},
        {"IndexKindSwitched", [](DupCompile&) { config().highPerfIndex = 1; },
         kCompileValidationFailed},
        {"MainMissing", [](DupCompile& t) { fs::remove(t.dir / "DB.DB"); }, kCompileMainMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        config().highPerfIndex = 0;
        compiledDatabase(records);
        writeFile(dir / "DB.DB", main() + fileOf({{1, 2, 0}}, ""));  // something to do
        c.damage(*this);
        const std::string db = main(), idx = index();
        EXPECT_EQ(compileDupDatabase(0, ""), c.result);
        EXPECT_EQ(main(), db);
        EXPECT_EQ(index(), idx);
    }
}

TEST_F(DupCompile, PurgeKeepsRecordsUpToTheAgeAndLeavesTheOldFileAsBackup) {
    const platform::LocalDateTime now = platform::localNow();
    std::vector<DupRecord> records;
    for (int back = 0; back < 14; ++back) {
        int y = now.year, m = now.month - back;
        while (m < 1) m += 12, --y;
        records.push_back({std::uint32_t(0x10000000u * std::uint32_t(back % 16) + back), 100,
                           makeDupStamp(y, m, false)});
    }
    compiledDatabase(records);
    const std::string before = main();
    ASSERT_EQ(compileDupDatabase(6, ""), 0) << screen();
    std::vector<DupRecord> kept;
    for (const DupRecord& r : compiled(records))
        if (recordAgeMonths(r.stamp, now.year, now.month, now.day) <= 6) kept.push_back(r);
    EXPECT_EQ(main(), fileOf(kept));
    EXPECT_EQ(index(), indexOf(kept, false));
    EXPECT_LT(kept.size(), records.size());
    EXPECT_EQ(readFile(dir / kPurgeBackup), before);

    // A backup left from before: nothing is done.
    const std::string db = main(), idx = index();
    EXPECT_NE(compileDupDatabase(6, ""), 0);
    EXPECT_EQ(main(), db);
    EXPECT_EQ(index(), idx);
    EXPECT_EQ(readFile(dir / kPurgeBackup), before);
}

TEST_F(DupCompile, MergeTakesEveryWholeRecordAfterTheFirstFourBytes) {
    const std::vector<DupRecord> records = randomRecords(1000, 4);
    compiledDatabase(records);
    const std::string before = main();
    const std::vector<DupRecord> extra = randomRecords(500, 5);
    // Its signature is not looked at; a partial record at its end is left out.
    writeFile(dir / "PRE.DB", fileOf(extra, "XXXX") + "abc");
    ASSERT_EQ(compileDupDatabase(0, dir / "PRE.DB"), 0) << screen();
    std::vector<DupRecord> all = records;
    all.insert(all.end(), extra.begin(), extra.end());
    EXPECT_EQ(recordsOf(main()).size(), compiled(all).size());
    for (const DupRecord& r : recordsOf(main())) EXPECT_FALSE(r.pending());
    EXPECT_EQ(readFile(dir / kMergeBackup), before);

    // A pre-built file that is not there: 113, nothing changes.
    const std::string db = main(), idx = index();
    EXPECT_EQ(compileDupDatabase(0, dir / "NONE.DB"), kCompileFiles);
    EXPECT_EQ(main(), db);
    EXPECT_EQ(index(), idx);
}

// A sort that fails (here: its work file cannot be made) leaves the database as it was,
// for the purge and the merge as for the compile, and no backup that would block the next
// purge.
TEST_F(DupCompile, AFailedSortLeavesTheDatabaseAsItWas) {
    struct Case {
        const char* name;
        int months;
        bool merge;
    } cases[] = {{"Compile", 0, false}, {"Purge", 6, false}, {"Merge", 0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        compiledDatabase(randomRecords(3000, 12));
        writeFile(dir / "DB.DB", main() + fileOf(randomRecords(20, 13), ""));
        writeFile(dir / "PRE.DB", fileOf(randomRecords(20, 14)));
        const std::string db = main(), idx = index();
        fs::create_directory(dir / "$SMRG.A");
        EXPECT_EQ(compileDupDatabase(c.months, c.merge ? dir / "PRE.DB" : ""),
                  kSortCannotCreateWork);
        fs::remove(dir / "$SMRG.A");
        EXPECT_EQ(main(), db);
        EXPECT_EQ(index(), idx);
        fs::remove(dir / kMergeBackup);
        fs::remove(dir / "PRE.DB");
        EXPECT_EQ(names(), (std::vector<std::string>{"DB.DB", "DB.IDX"}));
        // And the next compile goes through.
        EXPECT_EQ(compileDupDatabase(0, ""), 0);
    }
}

// Another rebuild running (here: another process holding its lock) leaves this one out.
TEST_F(DupCompile, OneRebuildAtATime) {
    compiledDatabase(randomRecords(500, 15));
    writeFile(dir / "DB.DB", main() + fileOf({{1, 2, 0}}, ""));
    const std::string db = main(), idx = index();
    const std::string path = dir / "DB.DB";
    test::OtherProcess other([path] {
        FILE* f = platform::openFile(path, "rb+", platform::Share::DenyNone);
        if (f != nullptr && platform::lockRange(f, std::int64_t(1) << 61, 1, 0) != 0) {
            std::fclose(f);
            return static_cast<FILE*>(nullptr);
        }
        return f;
    });
    ASSERT_TRUE(other.holding());
    // The compile's validation already cannot read a main file open elsewhere; the repair,
    // which does not validate it, meets the lock.
    reportState().logStream = std::fopen((dir / "RUN.LOG").c_str(), "w");
    EXPECT_EQ(compileDupDatabase(0, ""), kCompileValidationFailed);
    std::fclose(reportState().logStream);
    reportState().logStream = nullptr;
    EXPECT_TRUE(test::contains(readFile(dir / "RUN.LOG"), "open in another program"));
    fs::remove(dir / "RUN.LOG");
    EXPECT_EQ(repairDupDatabase(), -1);
    EXPECT_EQ(main(), db);
    EXPECT_EQ(index(), idx);
    EXPECT_EQ(names(), (std::vector<std::string>{"DB.DB", "DB.IDX"}));
    other.finish();
    EXPECT_EQ(compileDupDatabase(0, ""), 0);
}

// Database names that are links to files elsewhere: the new files go beside the files,
// and the names stay links to them.
TEST_F(DupCompile, LinkedNamesStayLinks) {
    fs::create_directory(dir / "REAL");
    const std::vector<DupRecord> records = randomRecords(2000, 16);
    writeFile(dir / "REAL/DB.DB", fileOf(records));
    fs::create_symlink(dir / "REAL/DB.DB", dir / "DB.DB");
    ASSERT_EQ(compileDupDatabase(0, ""), 0) << screen();
    EXPECT_TRUE(fs::is_symlink(dir / "DB.DB"));
    EXPECT_EQ(readFile(dir / "REAL/DB.DB"), fileOf(compiled(records)));
    EXPECT_EQ(index(), indexOf(compiled(records), false));
    writeFile(dir / "REAL/DB.DB", readFile(dir / "REAL/DB.DB") + fileOf({{1, 2, 0}}, ""));
    ASSERT_EQ(compileDupDatabase(0, ""), 0) << screen();
    EXPECT_TRUE(fs::is_symlink(dir / "DB.DB"));
    EXPECT_EQ(test::filesIn(dir / "REAL"), std::vector<std::string>{"DB.DB"});
}

TEST_F(DupCompile, LeftoversOfAnUnfinishedCompileAreRemoved) {
    compiledDatabase(randomRecords(100, 6));
    writeFile(dir / "DB.DB", main() + fileOf({{1, 2, 0}}, ""));
    for (const char* name :
         {kDupAsideMain, kDupAsideIndex, "$SMRG.A", "$SMRG.B", kDupCompileSource})
        writeFile(dir / name, "half");
    ASSERT_EQ(compileDupDatabase(0, ""), 0);
    EXPECT_EQ(names(), (std::vector<std::string>{"DB.DB", "DB.IDX"}));
}

// A second compile or repair started while one runs finds the first one's work files:
// they are not leftovers, and stay until the rebuild in hand is done with them.
TEST_F(DupCompile, ARebuildInHandKeepsItsWorkFilesFromASecondRun) {
    compiledDatabase(randomRecords(100, 6));
    writeFile(dir / "DB.DB", main() + fileOf({{1, 2, 0}}, ""));
    for (const char* name : {kDupAsideMain, "$SMRG.A", kDupCompileSource})
        writeFile(dir / name, "in use");
    DupRebuildLock running;  // the rebuild of another run
    ASSERT_TRUE(running.take(dir / "DB.DB"));
    EXPECT_NE(compileDupDatabase(0, ""), 0);
    EXPECT_NE(repairDupDatabase(), 0);
    for (const char* name : {kDupAsideMain, "$SMRG.A", kDupCompileSource})
        EXPECT_EQ(readFile(dir / name), "in use") << name;
}

// The states a switch can be stopped in: with its marker, whatever is still aside goes
// into place; without one, the old pair stays.
TEST_F(DupCompile, HalfDoneSwitchesAreCompletedBeforeTheDatabaseIsRead) {
    struct Case {
        const char* name;
        bool marker, mainAside, indexAside;
        bool newPair;
    } cases[] = {
        {"AsideOnly", false, true, true, false},
        {"MarkerMade", true, true, true, true},
        {"MainRenamed", true, false, true, true},
        {"BothRenamed", true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir / "DB.DB", "old main");
        writeFile(dir / "DB.IDX", "old index");
        fs::remove(dir / kDupSwitchMarker);
        fs::remove(dir / kDupAsideMain);
        fs::remove(dir / kDupAsideIndex);
        if (c.mainAside)
            writeFile(dir / kDupAsideMain, "new main");
        else
            writeFile(dir / "DB.DB", "new main");
        if (c.indexAside)
            writeFile(dir / kDupAsideIndex, "new index");
        else if (!c.mainAside)
            writeFile(dir / "DB.IDX", "new index");
        if (c.marker) writeFile(dir / kDupSwitchMarker, "");
        ASSERT_EQ(finishDupSwitch(dir / "DB.DB", dir / "DB.IDX"), 0);
        EXPECT_EQ(main(), c.newPair ? "new main" : "old main");
        EXPECT_EQ(index(), c.newPair ? "new index" : "old index");
        EXPECT_FALSE(fs::exists(dir / kDupSwitchMarker));
    }
}

// A compile stopped by kill -9 at a step chosen by a counter, again and again: what is
// left is always the old pair or the new pair, byte for byte, and chkbase2 passes it.
int g_stopAt = 0;
int g_steps = 0;
void stopAtStep(const char*) {
    if (++g_steps == g_stopAt) ::kill(::getpid(), SIGKILL);
}
void countSteps(const char*) {
    ++g_steps;
}

// The rebuilds that switch in a new pair, each with what it leaves behind on purpose.
struct Rebuild {
    const char* name;
    int (*run)();
    std::vector<std::string> keeps;  // backups it leaves beside the database
    int rounds;
};

int plainCompile() {
    return compileDupDatabase(0, "");
}

class DupRebuildKilled : public DupCompile, public ::testing::WithParamInterface<Rebuild> {
  public:
    void removeBackups(const std::string& where) {
        for (const std::string& name : GetParam().keeps) fs::remove(where + name);
    }
};

TEST_P(DupRebuildKilled, AtAnyStepLeavesTheOldOrTheNewDatabase) {
    const Rebuild& op = GetParam();
    std::vector<DupRecord> records = randomRecords(200000, 8);
    compiledDatabase({records.begin(), records.begin() + 100000});
    writeFile(dir / "DB.DB", main() + fileOf({records.begin() + 100000, records.end()}, ""));
    const std::string oldMain = main(), oldIndex = index();

    // The new database, and how many steps its rebuild passes.
    test::TempDir reference;
    fs::copy_file(dir / "DB.DB", reference / "DB.DB");
    fs::copy_file(dir / "DB.IDX", reference / "DB.IDX");
    config().dupDatabase = reference / "DB.DB";
    config().dupIndex = reference / "DB.IDX";
    g_steps = 0;
    setRebuildStepHook(countSteps);
    ASSERT_EQ(op.run(), 0);
    const int steps = g_steps;
    const std::string newMain = readFile(reference / "DB.DB");
    const std::string newIndex = readFile(reference / "DB.IDX");
    ASSERT_NE(newMain, oldMain);
    ASSERT_GT(steps, 10);
    config().dupDatabase = dir / "DB.DB";
    config().dupIndex = dir / "DB.IDX";

    std::mt19937 rng(42);
    int sawOld = 0, sawNew = 0;
    for (int round = 0; round < op.rounds; ++round) {
        writeFile(dir / "DB.DB", oldMain);
        writeFile(dir / "DB.IDX", oldIndex);
        removeBackups(dir.path());
        // Every step once in a while, the last ones (the switch) more often.
        const int stopAt = round < 8 ? steps - round : 1 + int(rng() % unsigned(steps));
        SCOPED_TRACE(stopAt);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            g_steps = 0;
            g_stopAt = stopAt;
            setRebuildStepHook(stopAtStep);
            op.run();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        const test::RunResult check =
            test::runProgram({test::binPath("chkbase2"), "-D" + dir / "DB.DB",
                              "-I" + dir / "DB.IDX", "-L" + dir / "CHK.LOG"});
        EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
        const bool isOld = main() == oldMain && index() == oldIndex;
        const bool isNew = main() == newMain && index() == newIndex;
        EXPECT_TRUE(isOld || isNew);
        sawOld += isOld;
        sawNew += isNew;
        // The next run finds its way from whatever is left.
        removeBackups(dir.path());
        EXPECT_EQ(op.run(), 0);
        EXPECT_EQ(main(), newMain);
        EXPECT_EQ(index(), newIndex);
        fs::remove(dir / "CHK.LOG");
        removeBackups(dir.path());
        EXPECT_EQ(names(), (std::vector<std::string>{"DB.DB", "DB.IDX"}));
    }
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rebuilds, DupRebuildKilled,
    ::testing::Values(Rebuild{"Compile", plainCompile, {}, 24},
                      Rebuild{"Repair", repairDupDatabase, {kRepairOldMain, kRepairOldIndex}, 12}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DupCompile, MenuItemsNeedInternalCheckingAndPurgeAtLeastSixMonths) {
    compiledDatabase(randomRecords(100, 9));
    writeFile(dir / "DB.DB", main() + fileOf({{1, 2, 0}}, ""));
    const std::string db = main();
    config().dupCheckMode = 0;
    compileForm();
    purgeForm();
    EXPECT_EQ(main(), db);

    config().dupCheckMode = 1;
    keys({'5', ui::kKeyF10});
    purgeForm();
    EXPECT_EQ(main(), db);
    EXPECT_FALSE(fs::exists(dir / kPurgeBackup));
    keys({'1', '2', ui::kKeyF10});
    purgeForm();
    EXPECT_NE(main(), db);
    EXPECT_EQ(readFile(dir / kPurgeBackup), db);
}

// The repair keeps what the index still reaches: each group from where the index says it
// begins up to the first record of another group.
TEST_F(DupCompile, RepairKeepsWhatTheIndexReaches) {
    std::vector<DupRecord> records;
    for (std::uint32_t g = 0; g < 8; ++g)
        for (std::uint32_t i = 0; i < 5; ++i) records.push_back({g << 24 | i, 10, 0});
    compiledDatabase(records);
    const std::string db = main(), idx = index();

    // Intact: every record stays, and the database is the same again.
    ASSERT_EQ(repairDupDatabase(), 0) << screen();
    EXPECT_EQ(main(), db);
    EXPECT_EQ(index(), idx);
    EXPECT_EQ(readFile(dir / kRepairOldMain), db);
    EXPECT_EQ(readFile(dir / kRepairOldIndex), idx);

    // Backups left from before: nothing changes.
    std::string damaged = db;
    damaged[4 + 12 * 10 + 3] = char(0x07);  // group 2's third record now says group 7
    damaged[4 + 25 * 10 + 3] = char(0x01);  // group 5's first record now says group 1
    writeFile(dir / "DB.DB", damaged);
    EXPECT_EQ(repairDupDatabase(), -1);
    EXPECT_EQ(main(), damaged);
    EXPECT_EQ(index(), idx);

    fs::remove(dir / kRepairOldMain);
    fs::remove(dir / kRepairOldIndex);
    writeFile(dir / "DB.DB", damaged + fileOf({{7u << 24 | 9, 1, 0}, {1, 1, 0}}, ""));
    ASSERT_EQ(repairDupDatabase(), 0) << screen();
    std::vector<DupRecord> kept;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const std::size_t group = i / 5, at = i % 5;
        if (group == 2 && at >= 2) continue;  // the rest of group 2 after the damage
        if (group == 5) continue;             // its first record is damaged
        kept.push_back(records[i]);
    }
    kept.push_back({7u << 24 | 9, 1, 0});  // the highest group runs on into the appended area
    EXPECT_EQ(main(), fileOf(compiled(kept)));
    EXPECT_EQ(index(), indexOf(compiled(kept), false));
    EXPECT_EQ(readFile(dir / kRepairOldMain),
              damaged + fileOf({{7u << 24 | 9, 1, 0}, {1, 1, 0}}, ""));

    // The index kind switched: its size check fails and nothing changes.
    fs::remove(dir / kRepairOldMain);
    fs::remove(dir / kRepairOldIndex);
    config().highPerfIndex = 1;
    const std::string db2 = main(), idx2 = index();
    EXPECT_EQ(repairDupDatabase(), -1);
    EXPECT_EQ(main(), db2);
    EXPECT_EQ(index(), idx2);
    EXPECT_FALSE(fs::exists(dir / kRepairOldMain));
}

}  // namespace
}  // namespace krv
