// Duplicate checking against a real main file and index: counts and percentages, the
// verdict, the update's records and stamps, pending records across modes, the mend of
// an empty main file, stream errors, and the lock held by another process.
#include "processor/dupcheck.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/dupdb.h"
#include "common/dupdb_index.h"
#include "common/report.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "processor/dupcheck_backends.h"
#include "processor/dupdata.h"
#include "processor/runstate.h"
#include "processor/setstate.h"
#include "support/test_support.h"
#include "tests/processor/dupcheck_fixture.h"
#include "ui/kit.h"

namespace krv {
namespace {

using test::DupCheckFixture;

// DOS dates.
constexpr std::uint16_t dosDate(int year, int month, int day) {
    return std::uint16_t((year - 1980) << 9 | month << 5 | day);
}

TEST(DupVerdict, LimitsRules) {
    runState().runMode = kModeBatch;
    const struct {
        int dup, exeDup, exeCount, total, exec;
        bool duplicate;
        const char* why;
    } cases[] = {
        {100, 0, 0, 99, 80, true, "all known, no executables, T below 100"},
        {100, 0, 0, 100, 80, false, "all known but T is 100: must exceed it"},
        {60, 80, 2, 55, 80, false, "executables at their limit: second rule needs none"},
        {100, 80, 2, 55, 80, false, "executables within their limit never a duplicate"},
        {55, 81, 2, 55, 80, true, "executables above X and total exactly T"},
        {54, 81, 2, 55, 80, false, "executables above X, total below T"},
        {55, 0, 0, 55, 80, false, "no executables, total exactly T"},
        {56, 0, 0, 55, 80, true, "no executables, total above T"},
    };
    for (const auto& c : cases) {
        FileEntry entry;
        entry.dupPercent = std::uint8_t(c.dup);
        entry.exeDupPercent = std::uint8_t(c.exeDup);
        entry.exeCount = c.exeCount;
        EXPECT_EQ(isDuplicateVerdict(entry, c.total, c.exec), c.duplicate) << c.why;
    }
}

TEST(DupVerdict, OnlyBatchAndUploadJudgeAndNeverAPrivilegedUpload) {
    FileEntry entry;
    entry.dupPercent = 100;
    for (const int mode : {kModeBatch, kModeOverride, kModeUpload}) {
        runState().runMode = mode;
        entry.entryFlags = 0;
        EXPECT_EQ(isDuplicateVerdict(entry, 55, 80), mode != kModeOverride) << mode;
        for (const std::uint32_t privileged : {kEntryPrivUser, kEntryPrivFile}) {
            entry.entryFlags = privileged;
            EXPECT_FALSE(isDuplicateVerdict(entry, 55, 80)) << mode;
        }
    }
    runState() = RunState{};
}

class DupCheck : public DupCheckFixture {};

TEST_F(DupCheck, InquiryCountsMembersAndExecutablesAndSetsPercentages) {
    makeDatabase({{0x11111111, 100, 0}, {0x22222222, 200, 0}, {0x33333333, 300, 0}}, {});
    FileEntry entry;
    entry.fileCount = 5;
    entry.exeCount = 2;
    writeMembers({{"PROG.EXE", 0x11111111, 100, 0},
                  {"READ.ME.COM", 0x22222222, 200, 0},  // the extension starts at the first dot
                  {"NODOT", 0x33333333, 300, 0},
                  {"TOOL.COM", 0x44444444, 400, 0},
                  {"PROG.DOC", 0x11111111, 101, 0}});
    ASSERT_EQ(checkDuplicates(kDupInquire, entry), 0);
    EXPECT_EQ(entry.dupCount, 3);
    EXPECT_EQ(entry.exeDupCount, 1);  // PROG.EXE only: "ME.COM" is not executable
    EXPECT_EQ(entry.dupPercent, 60);
    EXPECT_EQ(entry.exeDupPercent, 50);
}

TEST_F(DupCheck, ManyMembersAreLookedUpInPassesOfBoundedSize) {
    // More members than one pass takes: every one of them is still looked up.
    std::vector<DupRecord> compiled;
    std::vector<DupDataRecord> members;
    for (std::uint32_t i = 1; i <= 40000; ++i) {
        const std::uint32_t crc = i * 104729u;
        if (i % 4 == 0) compiled.push_back({crc, std::int32_t(i), 0});
        members.push_back({i % 8 == 0 ? "M.EXE" : "M.TXT", crc, std::int32_t(i), 0});
    }
    makeDatabase(compiled, {});
    FileEntry entry;
    entry.fileCount = 40000;
    entry.exeCount = 5000;
    writeMembers(members);
    ASSERT_EQ(checkDuplicates(kDupInquire, entry), 0);
    EXPECT_EQ(entry.dupCount, 10000);
    EXPECT_EQ(entry.exeDupCount, 5000);
    EXPECT_EQ(entry.dupPercent, 25);
    EXPECT_EQ(entry.exeDupPercent, 100);
}

TEST_F(DupCheck, ArchiveWithoutMembersLeavesThePercentagesAlone) {
    makeDatabase({{0x11111111, 100, 0}}, {});
    FileEntry entry;
    entry.dupPercent = 77;
    entry.exeDupPercent = 66;
    writeMembers({});
    ASSERT_EQ(checkDuplicates(kDupInquire, entry), 0);
    EXPECT_EQ(entry.dupCount, 0);
    EXPECT_EQ(entry.dupPercent, 77);
    EXPECT_EQ(entry.exeDupPercent, 66);
}

TEST_F(DupCheck, PendingRecordsFromOnlineRunsCountOnlyOnline) {
    makeDatabase({{0x01000000, 1, 0}}, {});
    const std::vector<DupDataRecord> members = {{"A.EXE", 0xC0000000, 10, dosDate(1998, 3, 17)},
                                                {"B.TXT", 0x00000010, 20, dosDate(2001, 12, 31)}};
    const auto inquire = [&](int mode) {
        runState().runMode = mode;
        FileEntry entry;
        entry.fileCount = 2;
        entry.exeCount = 1;
        writeMembers(members);
        EXPECT_EQ(checkDuplicates(kDupInquire, entry), 0);
        return entry.dupCount;
    };
    const auto update = [&](int mode, int speed) {
        runState().runMode = mode;
        config().onlineTestMode = std::uint8_t(speed);
        writeMembers(members);
        closeMembers();
        FileEntry entry;
        EXPECT_EQ(checkDuplicates(kDupUpdate, entry), 0);
    };
    // An upload at the Fast speed appends pending records.
    update(kModeUpload, kSpeedFast);
    EXPECT_EQ(appendedStamps(),
              (std::vector<std::uint16_t>{std::uint16_t(dosDate(1998, 3, 0) | 1),
                                          std::uint16_t(dosDate(2001, 12, 0) | 1)}));
    EXPECT_EQ(inquire(kModeUpload), 2);  // a later upload of the same file knows it
    // The Batch run that processes the upload afterwards: B.TXT's crc is below the
    // compiled record, so its scan ends there and the second pass skips pending ones;
    // A.EXE's is above all compiled records, so its scan runs on and meets the record.
    EXPECT_EQ(inquire(kModeBatch), 1);
    update(kModeBatch, kSpeedNone);
    EXPECT_EQ(appendedStamps().size(), 4u);
    EXPECT_EQ(appendedStamps()[3], dosDate(2001, 12, 0));
    EXPECT_EQ(inquire(kModeBatch), 2);
    // At the Slow speed the online update writes final records.
    update(kModeUpload, kSpeedSlow);
    EXPECT_EQ(appendedStamps()[5], dosDate(2001, 12, 0));
}

TEST_F(DupCheck, UpdateOfAnEmptyMainFileWritesTheSignatureFirst) {
    makeDatabase({}, {});
    writeFileBytes("");  // 0 bytes: the size check lets it through
    writeMembers({{"A.TXT", 0xDEADBEEF, 12345, dosDate(1999, 5, 20)}});
    closeMembers();
    FileEntry entry;
    ASSERT_EQ(checkDuplicates(kDupUpdate, entry), 0);
    std::string expected = "DB02";
    encodeDupRecord({0xDEADBEEF, 12345, dosDate(1999, 5, 0)}, expected);
    EXPECT_EQ(mainBytes(), expected);
    EXPECT_EQ(checkDatabaseSizes(long(expected.size()), indexFileLength(false), false), 0);
    // And the next update appends behind it.
    writeMembers({{"B.TXT", 1, 2, 0}});
    closeMembers();
    ASSERT_EQ(checkDuplicates(kDupUpdate, entry), 0);
    EXPECT_EQ(mainBytes().size(), 24u);
}

TEST_F(DupCheck, DebugLinesOfTheUpdate) {
    makeDatabase({}, {});
    reportState().debugLevel = 2;
    writeMembers({{"A.TXT", 0x0000ABCD, 77, dosDate(2045, 1, 9)}, {"B.TXT", 0xFEDCBA98, -1, 0}});
    closeMembers();
    FileEntry entry;
    ASSERT_EQ(checkDuplicates(kDupUpdate, entry), 0);
    // A stamp of 2045 is negative as a 16-bit value.
    EXPECT_EQ(logText(),
              "\nDatabase processing (update): \nDB write: 0000abcd/77/ffff8220 at 4"
              "\nDB write: fedcba98/-1/0000 at 14\nOK\n");
}

TEST_F(DupCheck, UpdateWithoutItsDupDataFileFails) {
    makeDatabase({}, {});
    setState().dupDataPath = dir / "MISSING.ZIP";
    FileEntry entry;
    // The upload's records are gone: that is not a success, whatever the stream says.
    EXPECT_NE(checkDuplicates(kDupUpdate, entry), 0);
    EXPECT_NE(logText().find("dup update"), std::string::npos) << logText();
    EXPECT_EQ(mainBytes(), "DB02");
}

TEST_F(DupCheck, MembersOfUnknownCrcAreNeitherComparedNorRecorded) {
    // What an earlier update wrote for members no listing gave a CRC for.
    makeDatabase({{0, 0, 0}, {0, 100, 0}, {0x11111111, 5, 0}}, {{0, 7, 0}});
    const std::vector<DupDataRecord> members = {{"STREAMED.TXT", 0, 0, 0},
                                                {"ARC.DOC", 0, 100, 0},
                                                {"ARC.EXE", 0, 7, 0},
                                                {"KNOWN.TXT", 0x11111111, 5, 0}};
    FileEntry entry;
    entry.fileCount = 4;
    entry.exeCount = 1;
    writeMembers(members);
    ASSERT_EQ(checkDuplicates(kDupInquire, entry), 0);
    EXPECT_EQ(entry.dupCount, 1);
    EXPECT_EQ(entry.exeDupCount, 0);
    EXPECT_EQ(entry.dupPercent, 25);
    closeMembers();
    const std::size_t before = mainBytes().size();
    ASSERT_EQ(checkDuplicates(kDupUpdate, entry), 0);
    EXPECT_EQ(mainBytes().size(), before + kDupRecordSize);  // KNOWN.TXT only
    EXPECT_EQ(appendedStamps().size(), 2u);
}

// The main file's file system fills at a given byte (the file size limit of this
// process stands in for a full disk) and is emptied again afterwards.
class FullDisk {
  public:
    explicit FullDisk(rlim_t bytes) {
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    ~FullDisk() { lift(); }
    void lift() {
        if (lifted_) return;
        lifted_ = true;
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, SIG_DFL);
    }

  private:
    rlimit saved_{};
    bool lifted_ = false;
};

TEST_F(DupCheck, AFullDiskLeavesWholeRecordsAndKeepsTheRestForTheNextInquiry) {
    std::vector<DupRecord> compiled;
    for (std::uint32_t i = 0; i < 200; ++i) compiled.push_back({0x01000000u * (i + 1), 1, 0});
    const std::vector<DupDataRecord> members = {{"A.TXT", 0xAAAAAAA1, 1, dosDate(2020, 1, 1)},
                                                {"B.EXE", 0xAAAAAAA2, 2, dosDate(2020, 2, 1)},
                                                {"C.TXT", 0xAAAAAAA3, 3, dosDate(2020, 3, 1)}};
    // Bytes of room left behind the last record.
    for (const int room : {0, 5, 10, 25, 29}) {
        SCOPED_TRACE("room " + std::to_string(room));
        makeDatabase(compiled, {});
        const std::size_t length = mainBytes().size();
        writeMembers(members);
        closeMembers();
        FileEntry passed;
        passed.name = "PASSED";
        passed.oldExt = "ZIP";
        {
            FullDisk full(length + std::size_t(room));
            // Kept for later: the update itself has done what it could.
            EXPECT_EQ(checkDuplicates(kDupUpdate, passed), 0);
            const std::size_t kept = std::size_t(room / kDupRecordSize);
            EXPECT_EQ(mainBytes().size(), length + kept * kDupRecordSize);
            ASSERT_EQ(pendingFiles().size(), 1u);
            EXPECT_EQ(test::readFile(dir / ("DB.$PD/" + pendingFiles()[0])).size(),
                      4 + (members.size() - kept) * kDupRecordSize);
            // While the records cannot go in, no inquiry is answered without them.
            FileEntry next;
            next.fileCount = 3;
            writeMembers(members);
            EXPECT_NE(checkDuplicates(kDupInquire, next), 0);
            EXPECT_FALSE(next.deferred.empty());
            EXPECT_EQ(pendingFiles().size(), 1u);
        }
        FileEntry later;
        later.fileCount = 3;
        later.exeCount = 1;
        writeMembers(members);
        ASSERT_EQ(checkDuplicates(kDupInquire, later), 0);
        EXPECT_TRUE(later.deferred.empty());
        EXPECT_EQ(later.dupCount, 3);
        EXPECT_EQ(later.exeDupCount, 1);
        EXPECT_TRUE(pendingFiles().empty());
        // Every record once, whole, with its stamp.
        const std::vector<std::uint16_t> stamps = appendedStamps();
        EXPECT_EQ(stamps, (std::vector<std::uint16_t>{dosDate(2020, 1, 0), dosDate(2020, 2, 0),
                                                      dosDate(2020, 3, 0)}));
        EXPECT_EQ((mainBytes().size() - 4) % kDupRecordSize, 0u);
        const std::string log = logText();
        EXPECT_NE(log.find("Can't write to main database file (update)"), std::string::npos);
        EXPECT_NE(log.find("Database records of PASSED.ZIP kept for a later run"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("Database records kept from an earlier upload added"), std::string::npos)
            << log;
    }
}

TEST_F(DupCheck, ATornRecordAtTheEndIsCutBeforeTheNextAppend) {
    makeDatabase({{0x11111111, 1, 0}}, {});
    writeFileBytes(mainBytes() + "xyz");
    writeMembers({{"A.TXT", 0x22222222, 2, 0}});
    closeMembers();
    FileEntry entry;
    ASSERT_EQ(checkDuplicates(kDupUpdate, entry), 0);
    std::string expected = "DB02";
    encodeDupRecord({0x11111111, 1, 0}, expected);
    encodeDupRecord({0x22222222, 2, 0}, expected);
    EXPECT_EQ(mainBytes(), expected);
}

TEST_F(DupCheck, ALockThatCannotBeTakenDefersTheInquiryAndKeepsTheUpdate) {
    makeDatabase({{0x11111111, 100, 0}}, {});
    // A stream open for reading only cannot take the write lock.
    reopenMain("rb");
    FileEntry known;
    known.fileCount = 1;
    writeMembers({{"A.TXT", 0x11111111, 100, 0}});
    EXPECT_NE(checkDuplicates(kDupInquire, known), 0);
    EXPECT_EQ(known.deferred, "the duplication database is locked");
    EXPECT_EQ(known.dupCount, 0);

    FileEntry passed;
    passed.name = "NEW";
    passed.oldExt = "ARJ";
    writeMembers({{"B.TXT", 0x22222222, 200, 0}});
    closeMembers();
    EXPECT_EQ(checkDuplicates(kDupUpdate, passed), 0);
    EXPECT_EQ(pendingFiles().size(), 1u);
    EXPECT_EQ(mainBytes().size(), 14u);

    // Once the database can be locked again, the first inquiry knows B.TXT.
    reopenMain("rb+");
    FileEntry again;
    again.fileCount = 1;
    writeMembers({{"B.TXT", 0x22222222, 200, 0}});
    ASSERT_EQ(checkDuplicates(kDupInquire, again), 0);
    EXPECT_EQ(again.dupCount, 1);
    EXPECT_TRUE(pendingFiles().empty());
    EXPECT_NE(logText().find("Can't lock main database file (update)"), std::string::npos);
}

TEST_F(DupCheck, AReadErrorOnTheMainFileDefersTheInquiry) {
    makeDatabase({{0x11111111, 100, 0}}, {});
    reopenMain("ab");  // writable, so lockable, but every read fails
    FileEntry entry;
    entry.fileCount = 1;
    writeMembers({{"A.TXT", 0x11111111, 100, 0}});
    EXPECT_NE(checkDuplicates(kDupInquire, entry), 0);
    EXPECT_EQ(entry.deferred, "the duplication database could not be read");
    EXPECT_NE(logText().find("after db"), std::string::npos) << logText();
    // The next upload is judged on its own.
    reopenMain("rb+");
    FileEntry next;
    next.fileCount = 1;
    ASSERT_EQ(checkDuplicates(kDupInquire, next), 0);
    EXPECT_EQ(next.dupCount, 1);
}

TEST_F(DupCheck, APendingFileThatIsNotOursIsSetAsideForTheSysop) {
    makeDatabase({}, {});
    platform::makeDirectory(dir / "DB.$PD");
    test::writeFile(dir / "DB.$PD/00010000.PND", "garbage");
    FileEntry entry;
    writeMembers({});
    ASSERT_EQ(checkDuplicates(kDupInquire, entry), 0);
    EXPECT_EQ(pendingFiles(), std::vector<std::string>{"00010000.BAD"});
    EXPECT_EQ(mainBytes(), "DB02");
}

// Holds the lock on the main file's first four bytes in another process for `holdMs`.
class LockHolder {
  public:
    LockHolder(const std::string& path, int holdMs) {
        int ready[2];
        EXPECT_EQ(pipe(ready), 0);
        pid_ = fork();
        if (pid_ == 0) {
            FILE* f = platform::openFile(path, "rb+", platform::Share::DenyNone);
            const bool locked = f && platform::lockRange(f, 0, 4, 0) == 0;
            const char c = locked ? 'L' : 'X';
            if (write(ready[1], &c, 1) != 1) _exit(2);
            usleep(useconds_t(holdMs) * 1000);
            _exit(locked ? 0 : 1);
        }
        close(ready[1]);
        char c = 0;
        EXPECT_EQ(read(ready[0], &c, 1), 1);
        EXPECT_EQ(c, 'L');
        close(ready[0]);
    }
    ~LockHolder() {
        int status = 0;
        waitpid(pid_, &status, 0);
    }

  private:
    pid_t pid_ = -1;
};

TEST_F(DupCheck, ALockHeldBrieflyElsewhereIsWaitedFor) {
    makeDatabase({{0x11111111, 100, 0}}, {});
    writeMembers({{"A.TXT", 0x11111111, 100, 0}});
    FileEntry entry;
    entry.fileCount = 1;
    const auto start = std::chrono::steady_clock::now();
    {
        LockHolder holder(dir / "DB.DB", 1200);
        EXPECT_EQ(checkDuplicates(kDupInquire, entry), 0);
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_EQ(entry.dupCount, 1);
    EXPECT_EQ(logText().find("Can't lock"), std::string::npos);
}

// The process's waits divided by `divisor` while it lives (the clock seam of the tests).
class WaitsDividedBy {
  public:
    explicit WaitsDividedBy(int divisor) {
        setenv("KRV_TEST_WAIT_DIVISOR", std::to_string(divisor).c_str(), 1);
    }
    ~WaitsDividedBy() { unsetenv("KRV_TEST_WAIT_DIVISOR"); }
    WaitsDividedBy(const WaitsDividedBy&) = delete;
    WaitsDividedBy& operator=(const WaitsDividedBy&) = delete;
};

// The ten seconds of the lock timeout are waited out in a tenth of the time: one second,
// against a holder that keeps the lock for 1.8.
TEST_F(DupCheck, AKnownDuplicateIsNeverPassedWhileAnotherProcessHoldsTheLock) {
    makeDatabase({{0x11111111, 100, 0}}, {});
    writeMembers({{"A.TXT", 0x11111111, 100, 0}});
    FileEntry entry;
    entry.fileCount = 1;
    const WaitsDividedBy tenth(10);
    LockHolder holder(dir / "DB.DB", 1800);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE(checkDuplicates(kDupInquire, entry), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(990));
    EXPECT_LT(waited, std::chrono::milliseconds(1800));
    EXPECT_EQ(entry.dupCount, 0);
    EXPECT_EQ(entry.deferred, "the duplication database is locked");
    EXPECT_NE(logText().find("Can't lock main database file (inquire)"), std::string::npos)
        << logText();
}

}  // namespace
}  // namespace krv
