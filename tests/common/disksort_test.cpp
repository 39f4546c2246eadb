/*
 * Checks the external sort of fixed-size records against a model that sorts the same records in
 * memory. Random records are encoded behind a four-byte header, sorted from one file to another in
 * a temporary directory, then decoded and compared with the model's result. Input sizes are picked
 * around the run length of 15000 and the merge order of 12, so that one run, one merge pass and
 * two passes all occur. Later tests swap in file operations that fail on purpose, and check the
 * returned code and that no work or output file remains.
 */
#include "common/disksort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/dupdb.h"
#include "support/test_support.h"

namespace krv {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// Packs a record into one number whose unsigned order is the sort order: CRC first, then signed
// size. Flipping the sign bit puts negative sizes below positive ones: -1 becomes 0x7FFFFFFF and 5
// becomes 0x80000005. The bytes are copied out because a record in a buffer need not be aligned.
std::uint64_t dupKey(const std::uint8_t* r) {
    std::uint32_t crc, size;
    std::memcpy(&crc, r, 4);
    std::memcpy(&size, r + 4, 4);
    return std::uint64_t(crc) << 32 | (size ^ 0x80000000u);
}

// Orders exactly as dupKey does, which the test comparing both ways of sorting depends on. The
// keys are compared and not subtracted, as a 64-bit difference does not fit the int result.
int dupCompare(const std::uint8_t* a, const std::uint8_t* b) {
    const std::uint64_t ka = dupKey(a), kb = dupKey(b);
    return ka < kb ? -1 : ka > kb ? 1 : 0;
}

// The fixed seed makes a failing run repeatable. A crcRange of 0 means the full 32-bit range. With
// 500 there are at most 500 * 8 = 4000 fingerprints, as sizes run from -3 to 4, so 40000 records
// must contain many repeats. About one record in seven is pending.
std::vector<DupRecord> randomRecords(std::size_t n, unsigned seed, std::uint32_t crcRange = 0) {
    std::mt19937 rng(seed);
    std::vector<DupRecord> out(n);
    for (DupRecord& r : out) {
        r.crc = crcRange ? rng() % crcRange : rng();
        r.size = static_cast<std::int32_t>(rng() % 8) - 3;  // negative sizes too
        r.stamp = makeDupStamp(1990 + int(rng() % 20), 1 + int(rng() % 12), rng() % 7 == 0);
    }
    return out;
}

std::string fileOf(const std::vector<DupRecord>& records, const std::string& header = "DB02") {
    std::string bytes = header;
    for (const DupRecord& r : records) encodeDupRecord(r, bytes);
    return bytes;
}

std::vector<DupRecord> recordsOf(const std::string& bytes, std::size_t header = 4) {
    std::vector<DupRecord> out;
    DupRecord r;
    // The loop ends when decodeDupRecord finds no further record at the offset and returns false.
    for (std::size_t at = header; decodeDupRecord(bytes, at, r); at += kDupRecordSize)
        out.push_back(r);
    return out;
}

// What the sort must give: sorted, pending records gone, and in unique mode one record
// per fingerprint.
std::vector<DupRecord> expected(std::vector<DupRecord> records, bool unique) {
    // Pending records have to go before duplicates are removed; otherwise one could stand for its
    // fingerprint and push out an unflagged record.
    std::erase_if(records, [](const DupRecord& r) { return r.pending(); });
    // The stable sort keeps equal records in input order, which the test compares exactly when
    // repeats are kept. Sorting also brings equal fingerprints together, as std::unique only
    // removes neighbours.
    std::stable_sort(records.begin(), records.end(), dupRecordLess);
    if (unique)
        records.erase(std::unique(records.begin(), records.end(), sameFingerprint), records.end());
    return records;
}

// Sorts by key and leaves the compare function unset. The work files go into the test's own
// directory, where expectNoWorkFiles looks for them. The skip flag is read from the stamp, which
// is where a record is marked pending.
DiskSortParams dupParams(const TempDir& dir, bool unique = true) {
    DiskSortParams p;
    p.recordSize = kDupRecordSize;
    p.headerSize = kDupHeaderSize;
    p.unique = unique;
    p.key = dupKey;
    p.skipFlagOffset = kDupStampOffset;
    p.workDir = dir.path();
    return p;
}

void expectNoWorkFiles(const TempDir& dir) {
    EXPECT_FALSE(std::filesystem::exists(dir / kSortWorkA));
    EXPECT_FALSE(std::filesystem::exists(dir / kSortWorkB));
}

// Record counts around the run size and the merge order: one run, two runs (15000 and
// 1), twelve full runs (one pass), thirteen runs (two passes).
struct SizeCase {
    const char* name;
    std::size_t records;
    bool unique;
    std::uint32_t crcRange;  // small: many repeats
};

class DiskSortSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DiskSortSizes, GivesTheSortedRecordsWithoutPendingOnesAndLeavesNoWorkFiles) {
    const SizeCase& c = GetParam();
    TempDir dir;
    const std::vector<DupRecord> records = randomRecords(c.records, 7, c.crcRange);
    const std::string input = fileOf(records);
    writeFile(dir / "IN.DB", input);
    std::uint64_t lastDone = 0, lastTotal = 0;
    DiskSortParams p = dupParams(dir, c.unique);
    p.progress = [&](std::uint64_t done, std::uint64_t total) {
        EXPECT_LE(done, total);
        lastDone = done;
        lastTotal = total;
    };
    ASSERT_EQ(diskSort(dir / "IN.DB", dir / "OUT.DB", p), kSortOk);
    const std::string output = readFile(dir / "OUT.DB");
    EXPECT_EQ(output.substr(0, 4), "DB02");
    const std::vector<DupRecord> got = recordsOf(output);
    const std::vector<DupRecord> want = expected(records, c.unique);
    ASSERT_EQ(got.size(), want.size());
    // Only fingerprints are compared here, because in unique mode the test leaves open which of
    // several records with one fingerprint survives.
    for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_TRUE(sameFingerprint(got[i], want[i])) << i;
        ASSERT_FALSE(got[i].pending()) << i;
    }
    if (!c.unique) {
        EXPECT_EQ(got, want);  // the stable order of equal records
    }
    EXPECT_EQ(readFile(dir / "IN.DB"), input);
    expectNoWorkFiles(dir);
    // An empty input need not report any progress; otherwise the last report must have reached the
    // total.
    if (c.records > 0) {
        EXPECT_EQ(lastDone, lastTotal);
    }
}

// ManyRepeats and RepeatsKept sort the same input, since the seed is fixed, and differ only in
// whether repeats are removed. 12 * 15000 records fill twelve runs exactly, and one more record
// forces a thirteenth.
INSTANTIATE_TEST_SUITE_P(Runs, DiskSortSizes,
                         ::testing::Values(SizeCase{"Empty", 0, true, 0},
                                           SizeCase{"One", 1, true, 0},
                                           SizeCase{"OneFullRun", 15000, true, 0},
                                           SizeCase{"OneMore", 15001, true, 0},
                                           SizeCase{"ManyRepeats", 40000, true, 500},
                                           SizeCase{"RepeatsKept", 40000, false, 500},
                                           SizeCase{"TwelveRuns", 12 * 15000, true, 0},
                                           SizeCase{"ThirteenRuns", 12 * 15000 + 1, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DiskSort, CompareFunctionAndBuiltInKeyGiveTheSameOutputAsTheKey) {
    TempDir dir;
    // 31000 records make three runs, and CRCs below 2000 give at most 16000 fingerprints, so
    // repeats are certain. The outputs are compared byte for byte, so each way of ordering must
    // also keep the same record of each fingerprint.
    writeFile(dir / "IN.DB", fileOf(randomRecords(31000, 3, 2000)));
    DiskSortParams p = dupParams(dir);
    ASSERT_EQ(diskSort(dir / "IN.DB", dir / "KEY.DB", p), kSortOk);
    p.key = keyUnsignedThenSigned32;
    ASSERT_EQ(diskSort(dir / "IN.DB", dir / "FIXED.DB", p), kSortOk);
    // The key is cleared so that the order comes from the compare function.
    p.key = nullptr;
    p.compare = dupCompare;
    ASSERT_EQ(diskSort(dir / "IN.DB", dir / "CMP.DB", p), kSortOk);
    EXPECT_EQ(readFile(dir / "KEY.DB"), readFile(dir / "CMP.DB"));
    EXPECT_EQ(readFile(dir / "KEY.DB"), readFile(dir / "FIXED.DB"));
    // CRC 1 and size -1: both functions must give 0x000000017FFFFFFF.
    const std::uint8_t r[8] = {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(keyUnsignedThenSigned32(r), dupKey(r));
}

TEST(DiskSort, HeaderAloneAndEqualRecordsAndPendingOnes) {
    TempDir dir;
    DiskSortParams p = dupParams(dir);
    writeFile(dir / "IN.DB", "DB02");
    ASSERT_EQ(diskSort(dir / "IN.DB", dir / "OUT.DB", p), kSortOk);
    EXPECT_EQ(readFile(dir / "OUT.DB"), "DB02");

    // Three records with one fingerprint and different stamps: one survives. A pending
    // record equal to a following unflagged one does not keep that one out.
    const std::uint16_t pending = makeDupStamp(1999, 5, true);
    writeFile(dir / "IN.DB", fileOf({{5, 1, makeDupStamp(1998, 1, false)},
                                     {5, 1, makeDupStamp(1998, 2, false)},
                                     {5, 1, makeDupStamp(1998, 3, false)},
                                     {9, 2, pending},
                                     {9, 2, makeDupStamp(1997, 4, false)},
                                     {1, 0x7FFFFFFF, pending}}));
    ASSERT_EQ(diskSort(dir / "IN.DB", dir / "OUT.DB", p), kSortOk);
    const std::vector<DupRecord> got = recordsOf(readFile(dir / "OUT.DB"));
    // Of six records two remain: one of the three with CRC 5, and the unflagged one with CRC 9.
    // The pending record with CRC 1 has no unflagged twin, so its fingerprint disappears.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].crc, 5u);
    EXPECT_EQ(got[1], (DupRecord{9, 2, makeDupStamp(1997, 4, false)}));
}

TEST(DiskSort, SignedSizesSortBelowSmallOnes) {
    TempDir dir;
    // After the sign flip the sizes become 0x80000005, 0 and 0x7FFFFFFF, which gives the order
    // checked below. A plain unsigned comparison would put 5 first.
    writeFile(dir / "IN.DB", fileOf({{7, 5, 0}, {7, std::int32_t(0x80000000u), 0}, {7, -1, 0}}));
    ASSERT_EQ(diskSort(dir / "IN.DB", dir / "OUT.DB", dupParams(dir)), kSortOk);
    const std::vector<DupRecord> got = recordsOf(readFile(dir / "OUT.DB"));
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].size, std::int32_t(0x80000000u));
    EXPECT_EQ(got[1].size, -1);
    EXPECT_EQ(got[2].size, 5);
}

TEST(DiskSort, FailuresLeaveNoWorkFilesAndNoOutput) {
    TempDir dir;
    // A record cut short at the end is a read error, never a guess.
    writeFile(dir / "IN.DB", fileOf(randomRecords(20, 1)) + "xyz");
    EXPECT_EQ(diskSort(dir / "IN.DB", dir / "OUT.DB", dupParams(dir)), kSortInputReadError);
    expectNoWorkFiles(dir);
    EXPECT_FALSE(std::filesystem::exists(dir / "OUT.DB"));

    EXPECT_EQ(diskSort(dir / "MISSING.DB", dir / "OUT.DB", dupParams(dir)), kSortCannotOpenInput);
    expectNoWorkFiles(dir);
}

// The standard operations, with writes to one path failing once a number of bytes went
// through: a full disk in the middle of a merge.
struct FailingWrites {
    std::string path;
    // Bytes that may still be written to the path; it goes below zero once the limit is passed.
    long budget = 0;
};
// Shared by the callbacks: the open callback reads the path and the write callback, which gets
// only a handle, draws on the budget.
FailingWrites g_failing;
// Wraps a standard handle and remembers whether its writes count, which is decided once, at
// opening.
struct FailingHandle {
    void* inner;
    bool counted;
};
// Only a handle opened with mode 1 on the chosen path is counted. A failed open is passed on as
// null, with no wrapper allocated.
void* failingOpen(void*, const std::string& path, int mode, std::size_t size) {
    void* inner = standardSortFileOps().open(nullptr, path, mode, size);
    if (!inner) return nullptr;
    return new FailingHandle{inner, mode == 1 && path == g_failing.path};
}
// Frees the wrapper made by failingOpen, so a handle must be closed exactly once and not used
// afterwards.
int failingClose(void* h) {
    auto* f = static_cast<FailingHandle*>(h);
    const int r = standardSortFileOps().close(f->inner);
    delete f;
    return r;
}
long failingRead(void* b, std::size_t n, void* h) {
    return standardSortFileOps().read(b, n, static_cast<FailingHandle*>(h)->inner);
}
int failingWrite(const void* b, std::size_t n, void* h) {
    auto* f = static_cast<FailingHandle*>(h);
    if (f->counted) {
        // The whole size is charged before writing, so the write that crosses the limit is refused
        // entirely. The budget then stays negative and later non-empty writes fail too, even after
        // the file is reopened.
        g_failing.budget -= long(n);
        if (g_failing.budget < 0) return -1;
    }
    return standardSortFileOps().write(b, n, f->inner);
}
int failingSeek(void* h, std::int64_t o) {
    return standardSortFileOps().seek(static_cast<FailingHandle*>(h)->inner, o);
}
std::int64_t failingTell(void* h) {
    return standardSortFileOps().tell(static_cast<FailingHandle*>(h)->inner);
}
int failingRemove(void*, const std::string& path) {
    return standardSortFileOps().remove(nullptr, path);
}

TEST(DiskSort, WriteFailuresReportTheirCodesAndRemoveThePassFiles) {
    const SortFileOps ops{failingOpen, failingClose, failingRead,  failingWrite,
                          failingSeek, failingTell,  failingRemove};
    // The code depends on the stage that fails: writing the first runs has its own code, while the
    // second work file and the output both report a merge error.
    struct Case {
        const char* file;  // where writes fail
        int code;
    } cases[] = {{kSortWorkA, kSortWorkWriteError},
                 {kSortWorkB, kSortMergeWriteError},
                 {"OUT.DB", kSortMergeWriteError}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        // Thirteen full runs are one more than a single pass merges, so the second work file comes
        // into use and its case can fail.
        writeFile(dir / "IN.DB", fileOf(randomRecords(13 * 15000, 5)));
        // Set anew for each case, as the previous one has used up the budget.
        g_failing = {dir / c.file, 100000};
        DiskSortParams p = dupParams(dir);
        p.ops = &ops;
        EXPECT_EQ(diskSort(dir / "IN.DB", dir / "OUT.DB", p), c.code);
        expectNoWorkFiles(dir);
        EXPECT_FALSE(std::filesystem::exists(dir / "OUT.DB"));
    }
}

}  // namespace
}  // namespace krv
