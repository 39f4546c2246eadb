// Which uploads a finished set records in the process data file, and how.
#include "processor/results_records.h"

#include <gtest/gtest.h>

#include "processor/results_fixture.h"

namespace krv {
namespace {

// Tests processDataRecords, which turns the finished rows of a file table into the records that
// let a later run know an upload. A row that was moved, deleted or deferred gives none; the others
// give one each, in table order, with the current name, the old extension and flags for failure,
// privilege, a waiting move or Slow speed. The rows are built in memory by hand, without files
// behind them.
class Records : public test::ResultsFixture {};

TEST_F(Records, OnlyUploadsStillInTheSourceDirectory) {
    // The expected name and flags count only for rows with recorded set; the defaults let ordinary
    // rows leave out both reasons.
    const struct {
        const char* name;
        const char* oldExt;
        const char* newExt;
        int result;
        std::uint32_t flags;
        bool recorded;
        const char* pdName;
        std::uint8_t pdFlags;
        const char* deferred = "";
        const char* notMoved = "";
    } cases[] = {
        {"KEPT", "ARJ", "ZIP", 0, 0, true, "KEPT.ZIP", 0},  // passed, no destination
        {"MOVED", "ZIP", "ZIP", 0, kEntryMoved, false, "", 0},
        {"BAD", "ARJ", "ERR", kFailUnpack, kEntryRename, true, "BAD.ERR", kPdtFailed},
        {"OLD", "ZIP", "ZIP", kFailAge, kEntryKeep, true, "OLD.ZIP", kPdtFailed},
        {"GONE", "ZIP", "ZIP", kFailDuplicate, kEntryDelete, false, "", 0},
        {"FAILMV", "ZIP", "ZIP", kFailChecker, kEntryKeep | kEntryMoved, false, "", 0},
        {"README", "", "", 202, kEntryPrivUser, true, "README", kPdtPrivileged},
        // Kept for a later run: not dealt with, so not remembered.
        {"LOCKED", "ZIP", "ZIP", kFailDuplicate, kEntryKeep, false, "", 0, "lock timed out"},
        {"FULL", "ZIP", "ZIP", 0, 0, false, "", 0, "no room"},
        // Dealt with but not moved: remembered as waiting for its move.
        {"STUCK", "ARJ", "ZIP", 0, 0, true, "STUCK.ZIP", kPdtAwaitingMove, "", "no directory"},
        {"STUCKF", "ZIP", "AGE", kFailAge, kEntryRename, true, "STUCKF.AGE",
         kPdtFailed | kPdtAwaitingMove, "", "no directory"},
    };
    std::vector<FileEntry> table;
    for (const auto& c : cases) {
        FileEntry e;
        e.name = c.name;
        e.oldExt = c.oldExt;
        e.newExt = c.newExt;
        e.result = c.result;
        e.entryFlags = c.flags;
        e.deferred = c.deferred;
        e.notMoved = c.notMoved;
        table.push_back(e);
    }
    std::vector<ProcessDataRecord> records =
        processDataRecords(table, static_cast<int>(table.size()), 7);
    // Walks the records separately from the cases, because skipped rows leave no gap. The bound is
    // asserted before each access, and the comparison after the loop catches surplus records.
    std::size_t next = 0;
    for (const auto& c : cases) {
        if (!c.recorded) continue;
        ASSERT_LT(next, records.size()) << c.name;
        EXPECT_EQ(records[next].name, c.pdName);
        EXPECT_EQ(records[next].oldExt, c.oldExt);
        EXPECT_EQ(records[next].set, 7);
        EXPECT_EQ(records[next].flags, c.pdFlags) << c.name;
        ++next;
    }
    EXPECT_EQ(next, records.size());
}

TEST_F(Records, SlowSpeedMarksEveryRecordAndUndoneFilesAreLeftOut) {
    config().onlineTestMode = kSpeedSlow;
    // Three rows but a done count of 2 in the call below, so the third must give no record,
    // although it carries a name and extensions like the others.
    std::vector<FileEntry> table(3);
    for (auto& e : table) e.name = "A", e.oldExt = e.newExt = "ZIP";
    table[1].name = "B";
    std::vector<ProcessDataRecord> records = processDataRecords(table, 2, 0);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].name, "B.ZIP");
    EXPECT_EQ(records[0].flags, kPdtSlow);
    EXPECT_EQ(records[1].set, 0);
}

}  // namespace
}  // namespace krv
