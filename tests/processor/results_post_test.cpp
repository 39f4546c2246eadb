// Post-processing of a set on real directories: where each upload and its description
// end up, what the process data file and the duplication database get, and what the log
// says.
#include <gtest/gtest.h>

#include "common/dupdb.h"
#include "common/fileutil.h"
#include "common/pdt.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "processor/dupdata.h"
#include "processor/results.h"
#include "processor/results_fixture.h"
#include "support/test_support.h"
#include "ui/kit.h"

namespace krv {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

// Drives postProcess with hand-built rows of FileEntry over real files in a temporary directory
// and compares what is left on disk and in the log. The fixture sets directories, lists and
// settings; upload() makes a row with its files and lets chooseDisposition judge a failed one,
// raising the counter that postProcess gets afterwards. A failed row must be judged first, because
// postProcess carries out the rename, delete or keep found there. The derived fixture adds a bare
// database file, which a test opens or leaves closed. Process data files are read back by cutting
// them into records of fixed size.
std::vector<ProcessDataRecord> readRecords(const std::string& path) {
    std::string bytes = readFile(path);
    std::vector<ProcessDataRecord> records;
    // A tail shorter than one record is dropped, and an empty file gives no records, which several
    // tests rely on to say that nothing was remembered.
    for (std::size_t at = 0; at + kPdtRecordSize <= bytes.size(); at += kPdtRecordSize)
        records.push_back(
            decodeProcessDataRecord(reinterpret_cast<const std::uint8_t*>(bytes.data() + at)));
    return records;
}

class PostProcess : public test::ResultsFixture {
  protected:
    void SetUp() override {
        ResultsFixture::SetUp();
        for (const char* sub : {"DATA", "DATA/$DAT001A", "DATA/$DSC001A", "UP", "DEST", "FAIL"})
            platform::makeDirectory(dir / sub);
        ConfigRecord& cfg = config();
        cfg.dataWorkDir = dir / "DATA/";
        cfg.processDataFile = dir / "KRV.PDT";
        // Three different disposition settings follow, so the state of a failed upload tells which
        // one was taken: 2 keeps it, 0 deletes it and 1 renames it to its failure tag.
        cfg.insertNoDescLine = 1;  // every file gets a description line
        cfg.errorDisposition = 2;
        cfg.virusDisposition = 0;
        cfg.dupDisposition = 1;
        // The work node names the work directories in four hexadecimal digits: 0x1A gives $DAT001A
        // for member data and $DSC001A for descriptions, the two made above.
        runState().workNode = 0x1A;
        runState().runMode = kModeBatch;
        dateState().style = DateStyle{};
        setRunDate(2026, 12, 22, 10, 0, 0);
        SetState& state = setState();
        state.set.sourceDir = dir / "UP/";
        state.set.sourceList = dir / "UP/FILES.LST";
        state.set.destDir = dir / "DEST/";
        state.set.destList = dir / "DEST/FILES.LST";
        // The index ends up in the set field of a record and in the message about list files, so
        // tests look for 3 in both.
        state.setIndex = 3;
        state.setCount = 3;
        writeFile(dir / "UP/FILES.LST", "");
        writeFile(dir / "DEST/FILES.LST", "");
    }

    // An entry of the table as the per-file loop leaves it, with its file in UP/ and its
    // dup data work file.
    FileEntry upload(const std::string& name, const std::string& oldExt, const std::string& newExt,
                     int result) {
        FileEntry e;
        e.name = name;
        e.oldExt = oldExt;
        e.newExt = newExt;
        e.result = result;
        e.originalSize = e.newSize = 6;
        // The upload on disk already bears the new extension, while its work file keeps the old
        // one. For GOOD converted from ARJ to ZIP that is UP/GOOD.ZIP beside
        // DATA/$DAT001A/GOOD.ARJ.
        writeFile(dir / ("UP/" + name + "." + newExt), "upload");
        writeFile(dir / ("DATA/$DAT001A/" + name + "." + oldExt), "");
        // A negative result is a failure, and judging it also adds one to the counter. The
        // duplicate percentages are not filled in at this point, so a test that wants a total
        // duplicate has to set them and judge again.
        if (result < 0) chooseDisposition(e, failures);
        return e;
    }

    TempDir dir;
    int failures = 0;
};

TEST_F(PostProcess, BatchSetEndsEachUploadAsItsResultSays) {
    std::vector<FileEntry> table;
    table.push_back(upload("GOOD", "ARJ", "ZIP", 1));
    table.push_back(upload("KEPT", "ZIP", "ZIP", kFailUnpack));
    // upload() has judged this row without a duplicate percentage, which errorDisposition 2 turns
    // into a keep. The lines below set 100 percent, clear the flags and take back one failure
    // before judging again, so dupDisposition 1 applies. The counter runs 1 for KEPT, 2 for TWICE,
    // back to 1, 2 again and 3 with VIRUS.
    FileEntry dup = upload("TWICE", "ZIP", "ZIP", kFailDuplicate);
    table.push_back(dup);
    table.back().dupPercent = 100;
    table.back().entryFlags = 0;
    --failures;
    chooseDisposition(table.back(), failures);  // a total duplicate: renamed
    table.push_back(upload("VIRUS", "ZIP", "ZIP", kFailChecker));
    ASSERT_EQ(failures, 3);

    ASSERT_EQ(postProcess(table, 4, failures), 0);

    EXPECT_EQ(readFile(dir / "DEST/GOOD.ZIP"), "upload");
    EXPECT_FALSE(platform::fileExists(dir / "UP/GOOD.ZIP"));
    // Without a failure directory a failed upload stays in UP, and a rename happens in place:
    // TWICE.ZIP becomes TWICE.DUP on disk in postProcess, as chooseDisposition changed just the
    // row.
    EXPECT_EQ(readFile(dir / "UP/KEPT.ZIP"), "upload");
    EXPECT_EQ(readFile(dir / "UP/TWICE.DUP"), "upload");
    EXPECT_FALSE(platform::fileExists(dir / "UP/TWICE.ZIP"));
    EXPECT_FALSE(platform::fileExists(dir / "UP/VIRUS.ZIP"));

    // Passed lines go to the destination list, failed kept ones to the failure list (here
    // the source list); a deleted upload is listed nowhere.
    std::string dest = readFile(dir / "DEST/FILES.LST");
    std::string source = readFile(dir / "UP/FILES.LST");
    EXPECT_EQ(dest.find("GOOD.ZIP"), 0u) << dest;
    EXPECT_NE(dest.find("Description not available\r\n"), std::string::npos);
    EXPECT_NE(source.find("KEPT.ZIP"), std::string::npos) << source;
    EXPECT_NE(source.find("TWICE.DUP"), std::string::npos) << source;
    EXPECT_EQ((source + dest).find("VIRUS"), std::string::npos);

    // Uploads still in the source directory are remembered under their current names.
    std::vector<ProcessDataRecord> records = readRecords(dir / "KRV.PDT");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "KEPT.ZIP");
    EXPECT_EQ(records[1].name, "TWICE.DUP");
    EXPECT_EQ(records[1].oldExt, "ZIP");
    EXPECT_EQ(records[1].set, 3);
    EXPECT_EQ(records[1].flags, kPdtFailed);

    for (const char* work : {"GOOD.ARJ", "KEPT.ZIP", "TWICE.ZIP", "VIRUS.ZIP"})
        EXPECT_FALSE(platform::fileExists(dir / (std::string("DATA/$DAT001A/") + work))) << work;

    EXPECT_EQ(logText(),
              "      Processed successfully 'GOOD.ARJ'\n"
              "      FAILURE: Unpacking error (0) 'KEPT.ZIP': KEPT\n"
              "      FAILURE: Duplication (100%/0%) 'TWICE.ZIP': RENAMED\n"
              "      FAILURE: Virus/file checking (0) 'VIRUS.ZIP': DELETED\n"
              "      Files processed with no errors:     1\n"
              "      Files not processed due to errors:  3\n");
}

TEST_F(PostProcess, FailedUploadsMoveToTheFailureDirectory) {
    setState().set.failDir = dir / "FAIL/";
    setState().set.failList = dir / "FAIL/FILES.LST";
    std::vector<FileEntry> table;
    table.push_back(upload("OLD", "ZIP", "ZIP", kFailAge));
    ASSERT_EQ(postProcess(table, 1, failures), 0);
    EXPECT_EQ(readFile(dir / "FAIL/OLD.ZIP"), "upload");
    EXPECT_EQ(readFile(dir / "FAIL/FILES.LST").find("OLD.ZIP"), 0u);
    // An upload that has left the source directory cannot be met there by the next run, so no
    // record is kept for it.
    EXPECT_EQ(readFile(dir / "KRV.PDT"), "");
}

TEST_F(PostProcess, AMoveThatFailsKeepsTheUploadItsDescriptionAndItsRecord) {
    writeFile(dir / "DEST/GOOD.ZIP", "an earlier file of that name");
    std::vector<FileEntry> table;
    table.push_back(upload("GOOD", "ZIP", "ZIP", 1));
    ASSERT_EQ(postProcess(table, 1, failures), 0);
    EXPECT_EQ(readFile(dir / "DEST/GOOD.ZIP"), "an earlier file of that name");
    EXPECT_EQ(readFile(dir / "UP/GOOD.ZIP"), "upload");
    // The description follows the upload: as the file stays in UP, its lines go to the source list
    // and the destination list stays empty.
    EXPECT_EQ(readFile(dir / "DEST/FILES.LST"), "");
    EXPECT_EQ(readFile(dir / "UP/FILES.LST").find("GOOD.ZIP"), 0u);
    std::vector<ProcessDataRecord> records = readRecords(dir / "KRV.PDT");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "GOOD.ZIP");
    // Remembered as dealt with but still to be moved, and the result line says why.
    EXPECT_EQ(records[0].flags, kPdtAwaitingMove);
    const std::string log = logText();
    EXPECT_NE(
        log.find("Can't move '" + (dir / "UP/GOOD.ZIP") + "' to '" + (dir / "DEST/GOOD.ZIP") + "'"),
        std::string::npos);
    EXPECT_NE(log.find("      Processed successfully 'GOOD.ZIP', NOT MOVED (a file of that name "
                       "is already in " +
                       (dir / "DEST/") + "): a later run moves it\n"),
              std::string::npos)
        << log;
}

TEST_F(PostProcess, APassedUploadWithoutDescriptionStaysUnlisted) {
    // With no description and no filler line there is nothing to list. kResultKept also holds the
    // upload back although a destination is set, so it gets a record like a passed upload that
    // stays.
    config().insertNoDescLine = 0;
    std::vector<FileEntry> table;
    table.push_back(upload("QUIET", "ZIP", "ZIP", kResultKept));
    ASSERT_EQ(postProcess(table, 1, failures), 0);
    EXPECT_EQ(readFile(dir / "UP/QUIET.ZIP"), "upload");
    EXPECT_EQ(readFile(dir / "UP/FILES.LST") + readFile(dir / "DEST/FILES.LST"), "");
    EXPECT_EQ(readRecords(dir / "KRV.PDT").size(), 1u);
}

TEST_F(PostProcess, BatchNeedsItsListFiles) {
    // An empty list name makes postProcess return -1 before it has moved a file or created the
    // process data file.
    setState().set.sourceList.clear();
    std::vector<FileEntry> table;
    table.push_back(upload("GOOD", "ZIP", "ZIP", 1));
    EXPECT_EQ(postProcess(table, 1, failures), -1);
    EXPECT_NE(logText().find("Can't open upload directory list files (set 3)"), std::string::npos);
    EXPECT_EQ(readFile(dir / "UP/GOOD.ZIP"), "upload");
    EXPECT_FALSE(platform::fileExists(dir / "KRV.PDT"));
}

TEST_F(PostProcess, AnAbortedSetLeavesTheRestForTheNextRun) {
    std::vector<FileEntry> table;
    table.push_back(upload("FIRST", "ZIP", "ZIP", kFailUnpack));
    // Built by hand, because upload() would split name and extension and add a member work file as
    // if the row had been processed. The whole name LATER.ZIP stands in name, and the row lies
    // beyond the done count of 1 given to postProcess.
    FileEntry later;
    later.name = "LATER.ZIP";  // not yet cut: never processed
    later.oldExt = later.newExt = "ZIP";
    later.entryFlags = kEntryListedInSource;
    writeFile(dir / "UP/LATER.ZIP", "upload");
    // The caller's lines wait in the description work directory, and the flag above goes with
    // them. They must be written back to the source list before the work file goes, or the text
    // would be lost.
    writeFile(dir / "DATA/$DSC001A/LATER.ZIP", "LATER.ZIP  the caller's words\r\n");
    table.push_back(later);
    ASSERT_EQ(postProcess(table, 1, failures), 0);
    EXPECT_EQ(readFile(dir / "UP/LATER.ZIP"), "upload");
    std::string source = readFile(dir / "UP/FILES.LST");
    EXPECT_NE(source.find("LATER.ZIP  the caller's words\r\n"), std::string::npos) << source;
    EXPECT_FALSE(platform::fileExists(dir / "DATA/$DSC001A/LATER.ZIP"));
    std::vector<ProcessDataRecord> records = readRecords(dir / "KRV.PDT");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "FIRST.ZIP");
    // Two files were found, so the log has the summary of the one done.
    EXPECT_NE(logText().find("      Files not processed due to errors:  1\n"), std::string::npos);
}

TEST_F(PostProcess, AnUploadKeptForALaterRunIsLeftAsItWasUnrecorded) {
    config().dupDisposition = 0;  // a judged total duplicate would be deleted
    std::vector<FileEntry> table;
    FileEntry locked;
    locked.name = "LOCKED";
    locked.oldExt = locked.newExt = "ZIP";
    locked.result = kFailDuplicate;
    locked.dupPercent = 100;
    locked.entryFlags = kEntryListedInSource;
    // The reason for deferring must be set before the judging below. chooseDisposition then leaves
    // the counter at 0 and marks the row to keep, whereas a 100 percent duplicate under
    // dupDisposition 0 would be marked for deletion.
    locked.deferred = "the database lock timed out";
    chooseDisposition(locked, failures);
    writeFile(dir / "UP/LOCKED.ZIP", "upload");
    writeFile(dir / "DATA/$DAT001A/LOCKED.ZIP", "members");
    writeFile(dir / "DATA/$DSC001A/LOCKED.ZIP", "LOCKED.ZIP  the caller's words\r\n");
    table.push_back(locked);
    table.push_back(upload("GOOD", "ZIP", "ZIP", 1));
    ASSERT_EQ(postProcess(table, 2, failures), 0);
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(readFile(dir / "UP/LOCKED.ZIP"), "upload");
    EXPECT_FALSE(platform::fileExists(dir / "DEST/LOCKED.ZIP"));
    EXPECT_EQ(readFile(dir / "DEST/GOOD.ZIP"), "upload");
    // Its description is back in the source list as the caller wrote it, and nowhere else.
    EXPECT_EQ(readFile(dir / "UP/FILES.LST"), "LOCKED.ZIP  the caller's words\r\n");
    EXPECT_EQ(readFile(dir / "DEST/FILES.LST").find("LOCKED"), std::string::npos);
    EXPECT_FALSE(platform::fileExists(dir / "DATA/$DSC001A/LOCKED.ZIP"));
    EXPECT_FALSE(platform::fileExists(dir / "DATA/$DAT001A/LOCKED.ZIP"));
    // No process data record: the next run takes it again.
    EXPECT_TRUE(readRecords(dir / "KRV.PDT").empty());
    const std::string log = logText();
    EXPECT_NE(log.find("      KEPT FOR A LATER RUN 'LOCKED.ZIP': the database lock timed out\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("      Files kept for a later run:         1\n"), std::string::npos);
    EXPECT_NE(log.find("      Files not processed due to errors:  0\n"), std::string::npos);
}

TEST_F(PostProcess, ListsThatCannotBeOpenedLeaveEveryRowAsItWas) {
    // The directory NOWHERE does not exist, so this list cannot be opened. The whole set is then
    // put off, the passed and the failed row alike.
    setState().set.destList = dir / "NOWHERE/FILES.LST";
    std::vector<FileEntry> table;
    table.push_back(upload("GOOD", "ZIP", "ZIP", 1));
    table.push_back(upload("BAD", "ZIP", "ZIP", kFailUnpack));
    table[0].entryFlags |= kEntryListedInSource;
    writeFile(dir / "DATA/$DSC001A/GOOD.ZIP", "GOOD.ZIP  the caller's words\r\n");
    EXPECT_EQ(postProcess(table, 2, failures), -1);
    EXPECT_EQ(readFile(dir / "UP/GOOD.ZIP"), "upload");
    EXPECT_EQ(readFile(dir / "UP/BAD.ZIP"), "upload");
    EXPECT_EQ(readFile(dir / "UP/FILES.LST"), "GOOD.ZIP  the caller's words\r\n");
    for (const char* work :
         {"DATA/$DSC001A/GOOD.ZIP", "DATA/$DAT001A/GOOD.ZIP", "DATA/$DAT001A/BAD.ZIP", "KRV.PDT"})
        EXPECT_FALSE(platform::fileExists(dir / work)) << work;
    EXPECT_NE(logText().find("      KEPT FOR A LATER RUN 'BAD.ZIP': the description lists of its "
                             "set could not be opened\n"),
              std::string::npos)
        << logText();
}

TEST_F(PostProcess, NoRoomForTheDescriptionKeepsAPassedUploadForALaterRun) {
    // The destination list lies on a disk that is full.
    platform::makeDirectory(dir / "LISTS");
    test::SmallDisk disk(dir / "LISTS", 64 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << "a small file system cannot be mounted here";
    // The list is created before the disk is filled, so that it can be opened and only the writing
    // into it fails. The other order would test a list that cannot be opened.
    writeFile(dir / "LISTS/FILES.LST", "");
    disk.fill();
    setState().set.destList = dir / "LISTS/FILES.LST";
    std::vector<FileEntry> table;
    table.push_back(upload("GOOD", "ZIP", "ZIP", 1));
    ASSERT_EQ(postProcess(table, 1, failures), 0);
    // The move depends on the description: when its lines cannot be stored the passed upload
    // stays, without a record, and postProcess still returns 0.
    EXPECT_EQ(readFile(dir / "UP/GOOD.ZIP"), "upload");
    EXPECT_FALSE(platform::fileExists(dir / "DEST/GOOD.ZIP"));
    EXPECT_TRUE(readRecords(dir / "KRV.PDT").empty());
    EXPECT_NE(logText().find("      KEPT FOR A LATER RUN 'GOOD.ZIP': no room left to write its "
                             "description into the list\n"),
              std::string::npos)
        << logText();
}

// The window rows as they stand at the closing pause.
std::vector<std::string>& screenAtPause() {
    // Static, because the sleep hook captures nothing and has to leave its rows where the test can
    // read them later.
    static std::vector<std::string> rows;
    return rows;
}

TEST_F(PostProcess, OneRowPerUploadWithItsMarks) {
    ui::Kit& kit = ui::Kit::instance();
    kit.start(ui::BackendKind::Virtual, 25, 80);
    reportState().pauseTicks = 18;
    // The hook runs during the pause and copies screen rows 5 to 23, which makes 19. Clearing
    // first means that the latest pause wins.
    reportState().sleepHook = [](int) {
        screenAtPause().clear();
        for (int row = 5; row <= 23; ++row)
            screenAtPause().push_back(ui::Kit::instance().rowText(row));
    };
    // The same name already stands in the failure directory set below, so the move of KEPT fails
    // and its row shows X under Move.
    writeFile(dir / "DEST/KEPT.ZIP", "");
    setState().set.failDir = dir / "DEST/";  // a clash: the failed upload cannot move
    std::vector<FileEntry> table;
    table.push_back(upload("KEPT", "ZIP", "ZIP", kFailUnpack));
    table.push_back(upload("GOOD", "ARJ", "ZIP", 1));
    ASSERT_EQ(postProcess(table, 2, failures), 0);
    kit.start(ui::BackendKind::Headless);
    const std::vector<std::string>& rows = screenAtPause();
    ASSERT_EQ(rows.size(), 19u);
    EXPECT_NE(rows[0].find(" Post-Processing Files "), std::string::npos) << rows[0];
    EXPECT_EQ(rows[1].substr(7, 66),
              " Filename  Old Ext  New Ext  Description  Comment  Move  Database ");
    EXPECT_EQ(rows[2].substr(7, 60),
              " KEPT        ZIP      ZIP         \373          -      X       ");
    EXPECT_EQ(rows[3].substr(7, 60),
              " GOOD        ARJ      ZIP         \373         N/A     \373       ");
}

// Adds duplicate checking to the fixture. The database begins as a bare signature, but its stream
// is left closed: a test that wants updates to succeed opens it itself, and one that wants them to
// fail does not.
class PostProcessDatabase : public PostProcess {
  protected:
    void SetUp() override {
        PostProcess::SetUp();
        config().dupCheckMode = 1;
        writeFile(dir / "DB.DB", std::string(kDupSignature));
    }
    void TearDown() override {
        // Closes the stream when a test left it open or stopped early at an assertion. A test that
        // closes it itself must also set the pointer to null, or it would be closed twice here.
        if (runState().dupStream) std::fclose(runState().dupStream);
        runState().dupStream = nullptr;
        PostProcess::TearDown();
    }
    // Appends one member to the work file made by upload(), which must come first because it
    // writes that file empty. Members differ in checksum and size and share one name and date.
    void addMember(const std::string& dupData, std::uint32_t crc, std::int32_t size) {
        FILE* f = std::fopen(dupData.c_str(), "ab");
        DupDataRecord r;
        r.name = "MEMBER.TXT";
        r.crc = crc;
        r.size = size;
        // Packed DOS date with the years since 1980 from bit 9 up, the month from bit 5 and the
        // day below: 40, 1 and 1 give 1 January 2020.
        r.date = (40 << 9) | (1 << 5) | 1;
        writeDupDataRecord(f, r);
        std::fclose(f);
    }
};

TEST_F(PostProcessDatabase, PassedUploadsAreAddedFailedOnesAreNot) {
    runState().dupStream = platform::openFile(dir / "DB.DB", "rb+", platform::Share::DenyNone);
    ASSERT_NE(runState().dupStream, nullptr);
    std::vector<FileEntry> table;
    table.push_back(upload("GOOD", "ZIP", "ZIP", 1));
    addMember(dir / "DATA/$DAT001A/GOOD.ZIP", 0x11111111, 10);
    addMember(dir / "DATA/$DAT001A/GOOD.ZIP", 0x22222222, 20);
    table.push_back(upload("BAD", "ZIP", "ZIP", kFailUnpack));
    addMember(dir / "DATA/$DAT001A/BAD.ZIP", 0x33333333, 30);
    table.push_back(upload("NEVER", "TXT", "TXT", kResultNeverProcess));
    addMember(dir / "DATA/$DAT001A/NEVER.TXT", 0x44444444, 40);
    ASSERT_EQ(postProcess(table, 3, failures), 0);
    // Closing writes out what the stream still buffers, so the size read next is complete. Of the
    // four members only the two of GOOD are in it.
    std::fclose(runState().dupStream);
    runState().dupStream = nullptr;
    EXPECT_EQ(readFile(dir / "DB.DB").size(), kDupHeaderSize + 2u * kDupRecordSize);
    for (const char* work : {"GOOD.ZIP", "BAD.ZIP", "NEVER.TXT"})
        EXPECT_FALSE(platform::fileExists(dir / (std::string("DATA/$DAT001A/") + work))) << work;
}

TEST_F(PostProcessDatabase, AFailedUpdateFinishesEveryRowAndThenFailsTheSet) {
    // No main file open: every update fails.
    std::vector<FileEntry> table;
    table.push_back(upload("FIRST", "ZIP", "ZIP", 1));
    table.push_back(upload("SECOND", "ZIP", "ZIP", 1));
    table.push_back(upload("THIRD", "ZIP", "ZIP", kFailUnpack));
    EXPECT_EQ(postProcess(table, 3, failures), -1);
    EXPECT_EQ(readFile(dir / "DEST/FIRST.ZIP"), "upload");
    EXPECT_EQ(readFile(dir / "DEST/SECOND.ZIP"), "upload");
    EXPECT_EQ(readFile(dir / "UP/THIRD.ZIP"), "upload");
    // The records that could not be added stay in their work files; the failed upload's go.
    EXPECT_TRUE(platform::fileExists(dir / "DATA/$DAT001A/FIRST.ZIP"));
    EXPECT_TRUE(platform::fileExists(dir / "DATA/$DAT001A/SECOND.ZIP"));
    EXPECT_FALSE(platform::fileExists(dir / "DATA/$DAT001A/THIRD.ZIP"));
    // The kept failure is remembered, so that the next run does not take it again.
    std::vector<ProcessDataRecord> records = readRecords(dir / "KRV.PDT");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "THIRD.ZIP");
    std::string log = logText();
    for (const char* line : {"Processed successfully 'FIRST.ZIP'",
                             "Processed successfully 'SECOND.ZIP'", "'THIRD.ZIP': KEPT"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
}

TEST_F(PostProcessDatabase, AnUploadThatStaysIsRecordedBeforeItsMembersGoIntoTheDatabase) {
    runState().dupStream = platform::openFile(dir / "DB.DB", "rb+", platform::Share::DenyNone);
    ASSERT_NE(runState().dupStream, nullptr);
    setState().set.destDir.clear();  // passed uploads stay where they are
    const struct {
        std::string processDataFile;
        bool added;
    } cases[] = {
        {dir / "KRV.PDT", true}, {dir / "NOWHERE/KRV.PDT", false},  // the record cannot be written
    };
    for (const auto& c : cases) {
        config().processDataFile = c.processDataFile;
        clearLog();
        std::vector<FileEntry> table;
        table.push_back(upload("STAYS", "ZIP", "ZIP", 1));
        addMember(dir / "DATA/$DAT001A/STAYS.ZIP", 0x11111111, 10);
        // Measured anew each round, as the database keeps the record added in the first: it grows
        // by one record there and must not grow in the second.
        const std::size_t before = readFile(dir / "DB.DB").size();
        EXPECT_EQ(postProcess(table, 1, failures), c.added ? 0 : -1);
        // The stream stays open over both rounds, so its buffer has to be flushed before the size
        // is read through the file.
        std::fflush(runState().dupStream);
        // Without its record a later run would test it again and find its own members.
        EXPECT_EQ(readFile(dir / "DB.DB").size(), before + (c.added ? 1u : 0u) * kDupRecordSize)
            << c.processDataFile;
        EXPECT_EQ(readFile(dir / "UP/STAYS.ZIP"), "upload");
        // The work file goes in both rounds, unlike after a failed database update, where it stays
        // with the records that could not be added.
        EXPECT_FALSE(platform::fileExists(dir / "DATA/$DAT001A/STAYS.ZIP"));
        const std::string log = logText();
        if (c.added) {
            // Written once, before the members.
            EXPECT_EQ(readRecords(c.processDataFile).size(), 1u);
        } else {
            EXPECT_NE(log.find("      KEPT FOR A LATER RUN 'STAYS.ZIP': its process data record "
                               "could not be written\n"),
                      std::string::npos)
                << log;
        }
    }
}

TEST_F(PostProcessDatabase, ZdcsAtNormalSpeedAddsNothingOnLine) {
    config().dupCheckMode = 2;
    config().onlineTestMode = 2;
    runState().runMode = kModeUpload;
    SetState& state = setState();
    state.set = DirectorySet{};
    state.set.sourceDir = dir / "UP/";
    state.set.sourceList = dir / "UPLOAD.DSC";  // the -D file
    state.setIndex = 0;
    writeFile(dir / "UPLOAD.DSC", "");
    std::vector<FileEntry> table;
    table.push_back(upload("GOOD", "ZIP", "ZIP", 1));
    ASSERT_EQ(postProcess(table, 1, failures), 0);  // no update attempted: no main file needed
    EXPECT_FALSE(platform::fileExists(dir / "DATA/$DAT001A/GOOD.ZIP"));
    // Without a destination the upload stays and its lines go back to the -D file; at
    // Normal speed the process data file is left alone.
    EXPECT_EQ(readFile(dir / "UP/GOOD.ZIP"), "upload");
    EXPECT_EQ(readFile(dir / "UPLOAD.DSC").find("GOOD.ZIP"), 0u);
    EXPECT_FALSE(platform::fileExists(dir / "KRV.PDT"));

    config().onlineTestMode = 3;  // Slow: remembered for every set
    config().dupCheckMode = 0;
    // GOOD.ZIP still lies in UP without a row. Only NEXT gets a record, which shows that records
    // come from the table and not from the directory.
    table.clear();
    table.push_back(upload("NEXT", "ZIP", "ZIP", 1));
    ASSERT_EQ(postProcess(table, 1, failures), 0);
    std::vector<ProcessDataRecord> records = readRecords(dir / "KRV.PDT");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].set, 0);
    EXPECT_EQ(records[0].flags, kPdtSlow);
}

}  // namespace
}  // namespace krv
