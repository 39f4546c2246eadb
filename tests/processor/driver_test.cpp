// The directory set frame: file table, test speed, the per-file loop and the ESC
// question, with the steps behind it replaced by recording stand-ins.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/pdt.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/system.h"
#include "processor/driver_sets.h"
#include "processor/results_fixture.h"
#include "processor/runstate.h"
#include "processor/setstate.h"
#include "support/test_support.h"
#include "ui/keys.h"
#include "ui/kit.h"

namespace krv {
namespace {

using test::TempDir;
using test::writeFile;

// What the stand-ins saw and decide.
struct Script {
    std::map<std::string, int> results;  // full name -> pipeline result
    std::vector<std::string> archiveCalls;
    std::vector<std::string> entryNamesAtCall;
    std::vector<bool> dupDataOpen;
    std::map<std::string, std::string> deferred;  // full name -> why it is kept
    int filesDone = -1;
    int postResult = 0;
    int failuresAtPost = -1;
    std::vector<FileEntry> table;  // as the post-processing got it
    std::size_t heldAtPostProcess = 0;
};
Script& script() {
    static Script s;
    return s;
}

int fakeIdentify(const std::string& name) {
    return name.ends_with(".ZIP") ? 0 : name.ends_with(".GIF") ? 87 : -1;
}
int fakeArchive(const std::string& name, int, FileEntry& entry, int level) {
    EXPECT_EQ(level, 1);
    script().archiveCalls.push_back(name);
    script().entryNamesAtCall.push_back(entry.name);
    script().dupDataOpen.push_back(setState().dupDataFile != nullptr);
    if (auto kept = script().deferred.find(name); kept != script().deferred.end())
        entry.deferred = kept->second;
    auto it = script().results.find(name);
    return it == script().results.end() ? kResultKept : it->second;
}
int fakeImage(const std::string& name, int, FileEntry&, int) {
    script().archiveCalls.push_back("image " + name);
    return kResultKept;
}
int fakePreVerify(FileEntry&) {
    return 0;
}
void fakeDisposition(FileEntry& entry, int& counter) {
    entry.entryFlags |= kEntryKeep;
    ++counter;
}
int fakePostProcess(std::vector<FileEntry>& table, int filesDone, int& failures) {
    script().filesDone = filesDone;
    script().failuresAtPost = failures;
    script().table = table;
    script().heldAtPostProcess = uploadHolds().size();
    return script().postResult;
}

class DriverFixture : public test::ResultsFixture {
  protected:
    void SetUp() override {
        ResultsFixture::SetUp();
        script() = Script{};
        driverServices() = DriverServices{fakeIdentify,  fakeArchive,     fakeImage,
                                          fakePreVerify, fakeDisposition, fakePostProcess};
        runState().startDir = platform::currentDirectory();
        runState().nodeTag = "0001";
        runState().runMode = kModeBatch;
        config().dataWorkDir = dir / "work/";
        config().processDataFile = dir / "KRV.PDT";
        config().archiverCount = 2;
        config().archiverExt[0] = "ZIP";
        config().archiverExt[1] = "ARJ";
        platform::makeDirectory(dir / "up");
        platform::makeDirectory(dir / "work");
        platform::makeDirectory(dir / "work/$DAT0001");
    }
    void TearDown() override {
        platform::setCurrentDirectory(runState().startDir);
        resetDriverServices();
        ResultsFixture::TearDown();
    }
    DirectorySet sourceSet() {
        DirectorySet set;
        set.sourceDir = dir / "up/";
        return set;
    }
    static std::vector<std::string> names(const std::vector<FileEntry>& table) {
        std::vector<std::string> out;
        for (const FileEntry& e : table) out.push_back(e.name);
        return out;
    }
    TempDir dir;
};

TEST_F(DriverFixture, FileTableTakesDosNamesInOrderAndLeavesOutWhatIsDone) {
    config().verboseLog = 1;
    writeFile(dir / "up/b.arj", "12345");
    writeFile(dir / "up/A.ZIP", "1");
    writeFile(dir / "up/README", "12");
    writeFile(dir / "up/C.ZIP", "");
    writeFile(dir / "up/c.zip", "");             // the same name to the BBS
    writeFile(dir / "up/LONGFILENAME.ZIP", "");  // does not fit 8.3
    writeFile(dir / "up/TWO.DOTS.ZIP", "");      // neither
    writeFile(dir / "up/.hidden", "");
    platform::makeDirectory(dir / "up/SUB.DIR");
    const std::vector<ProcessDataRecord> done = {
        {"A.ZIP", "ZIP", 1, 0},               // done in this set
        {"B.ARJ", "ARJ", 0, kPdtPrivileged},  // privileged only: taken again, flagged
        {"README", "", 2, 0},                 // another set's record
    };
    const std::vector<FileEntry> table = buildFileTable(1, dir / "up/", "*.*", done);
    ASSERT_EQ(names(table), (std::vector<std::string>{"B.ARJ", "README"}));
    EXPECT_EQ(table[0].oldExt, "ARJ");
    EXPECT_EQ(table[0].newExt, "ARJ");
    EXPECT_EQ(table[0].originalSize, 5);
    EXPECT_EQ(table[0].newSize, 5);
    EXPECT_EQ(table[0].oldestDate, 0x7FFF);
    EXPECT_EQ(table[0].entryFlags, kEntryPrivUser);
    EXPECT_EQ(table[1].oldExt, "");
    EXPECT_EQ(table[1].entryFlags, 0u);
    const std::string log = logText();
    EXPECT_NE(log.find("      Already processed:  A.ZIP       \n"), std::string::npos) << log;
    EXPECT_NE(log.find("LONGFILENAME.ZIP"), std::string::npos);
    EXPECT_NE(log.find("TWO.DOTS.ZIP"), std::string::npos);
    EXPECT_NE(log.find("c.zip"), std::string::npos);
}

// What a stranger can upload besides a file with a DOS name: names that are wildcards,
// word lists or escape sequences, links out of the board, a pipe, a device, and one name in several
// spellings. None of them is taken, each is logged once with its bytes written out, and
// the ordinary uploads beside them are taken as usual.
TEST_F(DriverFixture, FileTableLeavesOutWhatIsNoUploadAndTakesTheRest) {
    TempDir outside;
    writeFile(outside / "SECRET.TXT", "private");
    writeFile(dir / "up/GOOD.ZIP", "1");
    writeFile(dir / "up/OTHER.ARJ", "2");
    struct Skip {
        std::string name;  // created in the upload directory
        std::string line;  // expected in the log
    };
    const Skip skips[] = {
        {"*.ZIP", "      Not a DOS file name, skipped:  *.ZIP\n"},
        {"[A-Z]*.ZIP", "      Not a DOS file name, skipped:  [A-Z]*.ZIP\n"},
        {"A B.ZIP", "      Not a DOS file name, skipped:  A B.ZIP\n"},
        {"NEW\nLINE.ZIP", "      Not a DOS file name, skipped:  NEW\\x0ALINE.ZIP\n"},
        {"\x1B[2J.ZIP", "      Not a DOS file name, skipped:  \\x1B[2J.ZIP\n"},
        {"dup.zip", "      Same name as another file but for case, skipped:  dup.zip\n"},
        {"DUP.ZIP", "      Same name as another file but for case, skipped:  DUP.ZIP\n"},
        {"Dup.Zip", "      Same name as another file but for case, skipped:  Dup.Zip\n"},
        {"LINK.ZIP", "      Not a regular file, skipped:  LINK.ZIP\n"},
        {"PIPE.ZIP", "      Not a regular file, skipped:  PIPE.ZIP\n"},
    };
    // A device, where one may be made (as the super-user).
    const bool withDevice = mknod((dir / "up/DEV.ZIP").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    for (const Skip& skip : skips) {
        const std::string path = dir / "up/" + skip.name;
        if (skip.name == "LINK.ZIP") {
            ASSERT_EQ(symlink((outside / "SECRET.TXT").c_str(), path.c_str()), 0);
        } else if (skip.name == "PIPE.ZIP") {
            ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
        } else {
            writeFile(path, "x");
        }
    }
    for (int run = 0; run < 2; ++run) {
        const std::vector<FileEntry> table = buildFileTable(1, dir / "up/", "*.*", {});
        EXPECT_EQ(names(table), (std::vector<std::string>{"GOOD.ZIP", "OTHER.ARJ"}));
        releaseUploadHolds();
    }
    // With -F's name as the pattern, too: the name is one file, whichever spelling asks.
    EXPECT_TRUE(buildFileTable(1, dir / "up/", "DUP.ZIP", {}).empty());
    EXPECT_TRUE(buildFileTable(1, dir / "up/", "PIPE.ZIP", {}).empty());
    const std::string log = logText();
    for (const Skip& skip : skips) {
        const std::size_t at = log.find(skip.line);
        EXPECT_NE(at, std::string::npos) << skip.line << log;
        // Once per run, however often the directory is looked at.
        EXPECT_EQ(log.find(skip.line, at + 1), std::string::npos) << skip.line << log;
    }
    if (withDevice) {
        EXPECT_NE(log.find("      Not a regular file, skipped:  DEV.ZIP\n"), std::string::npos);
    }
    for (char c : log) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << log;
    EXPECT_EQ(test::readFile(outside / "SECRET.TXT"), "private");
}

// Each upload taken is held until the set has been disposed of: another run at the same
// time does not take it, and one that another run holds is left to that run.
TEST_F(DriverFixture, FileTableHoldsWhatItTakesAndSkipsWhatAnotherRunHolds) {
    writeFile(dir / "up/MINE.ZIP", "1");
    writeFile(dir / "up/THEIRS.ZIP", "2");
    test::OtherProcess otherRun([&] {
        auto* hold = new platform::FileHold;  // lives as long as the other process
        return hold->take(dir / "up/THEIRS.ZIP") == platform::FileHold::kHeld
                   ? std::fopen("/dev/null", "rb")
                   : nullptr;
    });
    ASSERT_TRUE(otherRun.holding());
    const std::vector<FileEntry> table = buildFileTable(1, dir / "up/", "*.*", {});
    EXPECT_EQ(names(table), (std::vector<std::string>{"MINE.ZIP"}));
    EXPECT_NE(logText().find("      In use by another run, skipped:  THEIRS.ZIP\n"),
              std::string::npos)
        << logText();
    EXPECT_EQ(uploadHolds().size(), 1u);
    const auto heldByAnother = [&](const std::string& name) {
        test::OtherProcess other([&] {
            auto* hold = new platform::FileHold;
            return hold->take(dir / "up/" + name) == platform::FileHold::kHeld
                       ? std::fopen("/dev/null", "rb")
                       : nullptr;
        });
        return !other.holding();
    };
    EXPECT_TRUE(heldByAnother("MINE.ZIP"));
    releaseUploadHolds();
    EXPECT_FALSE(heldByAnother("MINE.ZIP"));
}

// The other run may have finished with an upload (and recorded it) between the loading of
// the records and the hold: the records are looked at again for what was held.
TEST_F(DriverFixture, FileTableLooksAgainAtTheRecordsOnceTheUploadsAreHeld) {
    writeFile(dir / "up/KEPT.ZIP", "1");
    writeFile(dir / "up/NEW.ZIP", "2");
    ASSERT_EQ(appendProcessData(config().processDataFile, {{"KEPT.ZIP", "ZIP", 1, 0}}), kPdtOk);
    const std::vector<FileEntry> table = buildFileTable(1, dir / "up/", "*.*", {});
    EXPECT_EQ(names(table), (std::vector<std::string>{"NEW.ZIP"}));
    // Online nothing is recorded by set: the records are not asked.
    releaseUploadHolds();
    runState().runMode = kModeUpload;
    EXPECT_EQ(names(buildFileTable(0, dir / "up/", "KEPT.ZIP", {})),
              (std::vector<std::string>{"KEPT.ZIP"}));
}

TEST_F(DriverFixture, FileTableMatchesRecordsBySetOrSlowOrPrivilegedBit) {
    config().verboseLog = 1;
    const char* files[] = {"F1.ZIP", "F2.ZIP", "F3.ZIP", "F4.ZIP", "F5.ZIP", "F6.ZIP", "F7.ZIP"};
    for (const char* f : files) writeFile(dir / "up/" + f, "x");
    const std::vector<ProcessDataRecord> done = {
        {"F1.ZIP", "", 3, 0},         // this set
        {"F2.ZIP", "", 0, kPdtSlow},  // tested on line at Slow speed
        {"F3.ZIP", "", 0, kPdtSlow | kPdtPrivileged},
        {"F4.ZIP", "", 3, kPdtFailed},      // failed and kept
        {"F5.ZIP", "", 0, 0},               // no set, no bit: not done
        {"F6.ZIP", "", 1, kPdtSlow},        // another set, but Slow
        {"F7.ZIP", "", 3, kPdtPrivileged},  // privileged only: again
    };
    const std::vector<FileEntry> table = buildFileTable(3, dir / "up/", "*.*", done);
    EXPECT_EQ(names(table), (std::vector<std::string>{"F5.ZIP", "F7.ZIP"}));
    // Five names already done: four on the first line, one on the next.
    EXPECT_NE(logText().find("      Already processed:  F1.ZIP        F2.ZIP        F3.ZIP    "
                             "    F4.ZIP      \n      Already processed:  F6.ZIP      \n"),
              std::string::npos)
        << logText();
}

// A name with several records takes the first of them, in file order, that applies to
// the set; the records of other names around them take no part.
TEST_F(DriverFixture, FileTableTakesTheFirstApplyingRecordOfAName) {
    for (const char* f : {"G1.ZIP", "G2.ZIP", "G3.ZIP"}) writeFile(dir / "up/" + f, "x");
    const std::vector<ProcessDataRecord> done = {
        {"Z9.ZIP", "", 3, 0},
        {"G1.ZIP", "", 2, 0},               // another set: passed over
        {"G2.ZIP", "", 0, kPdtSlow},        // done
        {"G1.ZIP", "", 3, kPdtPrivileged},  // first that applies: privileged only, again
        {"A0.ZIP", "", 3, 0},
        {"G1.ZIP", "", 0, kPdtSlow},        // would make it done, but comes later
        {"G2.ZIP", "", 3, kPdtPrivileged},  // comes later
        {"G3.ZIP", "", 1, 0},               // another set only
    };
    const std::vector<FileEntry> table = buildFileTable(3, dir / "up/", "*.*", done);
    ASSERT_EQ(names(table), (std::vector<std::string>{"G1.ZIP", "G3.ZIP"}));
    EXPECT_EQ(table[0].entryFlags, kEntryPrivUser);
    EXPECT_EQ(table[1].entryFlags, 0u);
}

TEST_F(DriverFixture, FileTablePatternAndTerseLog) {
    writeFile(dir / "up/ONE.ZIP", "x");
    writeFile(dir / "up/TWO.ARJ", "x");
    const std::vector<FileEntry> table =
        buildFileTable(1, dir / "up/", "two.arj", {{"ONE.ZIP", "", 1, 0}});
    EXPECT_EQ(names(table), (std::vector<std::string>{"TWO.ARJ"}));
    EXPECT_EQ(logText(), "");
}

TEST_F(DriverFixture, TestSpeedIsLoweredBySizeAndFormatAndStaysLowered) {
    const struct Case {
        int mode;
        int speed;
        std::int64_t size;
        int format;
        std::int32_t maxSlow, maxNormal;
        int expected;
        bool forced;
    } cases[] = {
        {kModeUpload, kSpeedSlow, 100, 0, 0, 0, kSpeedSlow, false},
        {kModeTest, kSpeedSlow, 100, 0, 0, 0, kSpeedNormal, true},  // Slow only for Upload
        {kModeUpload, kSpeedSlow, 600, 0, 500, 0, kSpeedNormal, true},
        {kModeUpload, kSpeedSlow, 500, 0, 500, 0, kSpeedSlow, false},
        {kModeUpload, kSpeedSlow, 700, 1, 500, 600, kSpeedFast, true},  // ARJ: on to Fast
        {kModeUpload, kSpeedNormal, 700, 0, 0, 512, kSpeedFast, true},
        {kModeUpload, kSpeedNormal, 700, -1, 0, 512, kSpeedNormal, false},  // unknown: no listing
        {kModeUpload, kSpeedNormal, 700, 2, 0, 512, kSpeedNormal, false},   // neither ZIP nor ARJ
        {kModeAttach, kSpeedFast, 10, 0, 0, 0, kSpeedFast, false},
        {kModeAttach, kSpeedFast, 10, -1, 0, 0, kSpeedNormal, true},
        // Sizes past 2 and 4 GiB compare in full.
        {kModeUpload, kSpeedNormal, 3000000000, 0, 0, 512, kSpeedFast, true},
        {kModeUpload, kSpeedSlow, (std::int64_t{1} << 32) + 100, 0, 500, 0, kSpeedNormal, true},
    };
    config().archiverCount = 3;
    config().archiverExt[2] = "LZH";
    for (const Case& c : cases) {
        config().onlineTestMode = static_cast<std::uint8_t>(c.speed);
        config().maxSlowModeSize = c.maxSlow;
        config().maxNormalModeSize = c.maxNormal;
        FileEntry e;
        e.originalSize = c.size;
        e.format = c.format;
        EXPECT_EQ(chooseTestSpeed(e, c.mode, config()), c.forced) << &c - cases;
        EXPECT_EQ(config().onlineTestMode, c.expected) << &c - cases;
    }
}

TEST_F(DriverFixture, SetLoopRunsEachFileAndCountsWhatPassed) {
    config().dupCheckMode = 1;
    writeFile(dir / "up/GOOD.ZIP", "good");
    writeFile(dir / "up/BAD.ZIP", "bad");
    writeFile(dir / "up/PIC.GIF", "gif");
    writeFile(dir / "up/NOTE.TXT", "text");
    script().results = {{"BAD.ZIP", kFailUnpack}, {"NOTE.TXT", kFailUnknown}};
    EXPECT_EQ(processSet("*.*", sourceSet(), 1, 1), 0);
    EXPECT_EQ(script().archiveCalls,
              (std::vector<std::string>{"BAD.ZIP", "GOOD.ZIP", "NOTE.TXT", "image PIC.GIF"}));
    // The pipeline gets the full name; the entry holds the base name from then on.
    EXPECT_EQ(script().entryNamesAtCall, (std::vector<std::string>{"BAD", "GOOD", "NOTE"}));
    EXPECT_EQ(script().dupDataOpen, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(script().filesDone, 4);
    // The uploads are held through their disposition, and no longer.
    EXPECT_EQ(script().heldAtPostProcess, 4u);
    EXPECT_TRUE(uploadHolds().empty());
    EXPECT_TRUE(platform::fileExists(dir / "work/$DAT0001/GOOD.ZIP"));
    EXPECT_EQ(setState().dupDataFile, nullptr);
    EXPECT_EQ(platform::currentDirectory(), runState().startDir);

    // Nothing passed: the set yields 1; so does a set without files.
    script() = Script{};
    script().results = {
        {"BAD.ZIP", kFailUnpack}, {"GOOD.ZIP", kFailAge}, {"NOTE.TXT", kFailUnknown}};
    platform::removeFile(dir / "up/PIC.GIF");
    EXPECT_EQ(processSet("*.*", sourceSet(), 1, 1), kSetNothingPassed);
    EXPECT_EQ(processSet("*.ARJ", sourceSet(), 1, 1), kSetNothingPassed);
    EXPECT_NE(logText().find("      No new files found\n"), std::string::npos);
}

TEST_F(DriverFixture, SetFailuresEndTheSet) {
    // A source directory that cannot be entered.
    DirectorySet missing;
    missing.sourceDir = dir / "nowhere/";
    EXPECT_EQ(processSet("*.*", missing, 1, 1), kSetFailed);
    // The dup data work file cannot be created.
    config().dupCheckMode = 1;
    platform::removeDirectory(dir / "work/$DAT0001");
    writeFile(dir / "up/A.ZIP", "x");
    EXPECT_EQ(processSet("*.*", sourceSet(), 1, 1), kSetFailed);
    EXPECT_EQ(platform::currentDirectory(), runState().startDir);
    // The post-processing fails.
    config().dupCheckMode = 0;
    script().postResult = -1;
    EXPECT_EQ(processSet("*.*", sourceSet(), 1, 1), kSetFailed);
    EXPECT_TRUE(uploadHolds().empty());
}

TEST_F(DriverFixture, OnlineSetYieldsTheFirstFilesFailureCode) {
    runState().runMode = kModeUpload;
    config().onlineTestMode = kSpeedSlow;
    writeFile(dir / "up/UP.ZIP", "x");
    for (int code : {kFailDuplicate, kFailEmpty}) {
        script().results = {{"UP.ZIP", code}};
        EXPECT_EQ(processSet("UP.ZIP", sourceSet(), 0, 0), -code);
    }
    script().results.clear();
    EXPECT_EQ(processSet("UP.ZIP", sourceSet(), 0, 0), 0);
    EXPECT_NE(logText().find("  Slow mode enabled...running on node 0\n"), std::string::npos);
}

TEST_F(DriverFixture, AnUploadKeptForALaterRunIsNeitherJudgedNorCountedAsPassed) {
    writeFile(dir / "up/LOCKED.ZIP", "x");
    writeFile(dir / "up/FULL.ZIP", "x");
    // The inquiry could not be made (the pipeline gave its verdict anyway), and a disk
    // filled up under an upload that looked fine.
    script().results = {{"LOCKED.ZIP", kFailDuplicate}};
    script().deferred = {{"LOCKED.ZIP", "the database lock timed out"},
                         {"FULL.ZIP", "no room left on the disk of /work"}};
    EXPECT_EQ(processSet("*.*", sourceSet(), 1, 1), kSetNothingPassed);
    ASSERT_EQ(script().table.size(), 2u);
    EXPECT_EQ(script().failuresAtPost, 0);
    for (const FileEntry& e : script().table) {
        EXPECT_TRUE(e.isDeferred()) << e.name;
        EXPECT_FALSE(e.passed()) << e.name;
        EXPECT_EQ(e.entryFlags & (kEntryKeep | kEntryRename | kEntryDelete), 0u) << e.name;
    }
    const std::string log = logText();
    EXPECT_NE(log.find("   LOCKED.ZIP is kept for a later run: the database lock timed out\n"),
              std::string::npos)
        << log;
}

TEST_F(DriverFixture, AnOnlineUploadThatWasNotTestedHasNotPassed) {
    runState().runMode = kModeUpload;
    config().onlineTestMode = kSpeedSlow;
    // No such file: nothing was tested.
    EXPECT_EQ(processSet("MISSING.ZIP", sourceSet(), 0, 0), -kFailUnknown);
    EXPECT_TRUE(setState().uploadUntested);
    EXPECT_NE(logText().find("      FAILURE: Not tested 'MISSING.ZIP': there is no such file\n"),
              std::string::npos)
        << logText();
    // Kept for a later run: not the upload's fault, so never the code of the step that
    // could not finish; a duplicate inquiry that could not be made keeps its own.
    writeFile(dir / "up/UP.ZIP", "x");
    const struct {
        int result;
        int code;
    } cases[] = {{kFailDuplicate, -kFailDuplicate},
                 {kFailUnpack, -kFailWorkSpace},
                 {kResultKept, -kFailWorkSpace}};
    for (const auto& c : cases) {
        script().results = {{"UP.ZIP", c.result}};
        script().deferred = {{"UP.ZIP", "no room"}};
        EXPECT_EQ(processSet("UP.ZIP", sourceSet(), 0, 0), c.code);
        EXPECT_TRUE(setState().uploadUntested);
    }
}

TEST_F(DriverFixture, AnUploadWaitingForItsMoveIsMovedWithoutATest) {
    DirectorySet set = sourceSet();
    set.destDir = dir / "dest/";
    set.sourceList = dir / "UP.LST";
    set.destList = dir / "DEST.LST";
    writeFile(dir / "UP.LST",
              "OTHER.ZIP    10  12-01-26  Other\r\n"
              "OLD.ZIP      10  12-01-26  Old one\r\n"
              "                             | second line\r\n"
              "LAST.ZIP     10  12-01-26  Last\r\n");
    writeFile(dir / "DEST.LST", "");
    writeFile(dir / "up/OLD.ZIP", "passed earlier");
    ProcessDataRecord waiting{"OLD.ZIP", "ZIP", 1, kPdtAwaitingMove};
    ASSERT_EQ(appendProcessData(dir / "KRV.PDT", {waiting}), kPdtOk);

    // The destination is not there yet: the upload stays, and is not tested again.
    EXPECT_EQ(processSet("*.*", set, 1, 1), kSetNothingPassed);
    EXPECT_TRUE(script().archiveCalls.empty());
    EXPECT_EQ(test::readFile(dir / "up/OLD.ZIP"), "passed earlier");
    EXPECT_NE(logText().find("      Still not moved 'OLD.ZIP' (there is no directory " +
                             (dir / "dest/") + "): a later run tries again\n"),
              std::string::npos)
        << logText();

    // Once it is, the next run moves the upload and its description.
    platform::makeDirectory(dir / "dest");
    EXPECT_EQ(processSet("*.*", set, 1, 1), kSetNothingPassed);
    EXPECT_TRUE(script().archiveCalls.empty());
    EXPECT_EQ(test::readFile(dir / "dest/OLD.ZIP"), "passed earlier");
    EXPECT_FALSE(platform::fileExists(dir / "up/OLD.ZIP"));
    EXPECT_EQ(test::readFile(dir / "UP.LST"),
              "OTHER.ZIP    10  12-01-26  Other\r\nLAST.ZIP     10  12-01-26  Last\r\n");
    EXPECT_EQ(test::readFile(dir / "DEST.LST"),
              "OLD.ZIP      10  12-01-26  Old one\r\n"
              "                             | second line\r\n");
    EXPECT_NE(logText().find("      Moved 'OLD.ZIP' to " + (dir / "dest/")), std::string::npos);
}

TEST_F(DriverFixture, EscapeQuestionEndsTheSetAfterTheCurrentFile) {
    ui::Kit& kit = ui::Kit::instance();
    const struct {
        std::vector<int> keys;
        int filesDone;
    } cases[] = {
        {{ui::kKeyEsc, 'x', 'Y'}, 1},  // other keys are ignored
        {{ui::kKeyEsc, 'n'}, 3},
        {{'a'}, 3},  // only ESC asks
    };
    writeFile(dir / "up/A.ZIP", "x");
    writeFile(dir / "up/B.ZIP", "x");
    writeFile(dir / "up/C.ZIP", "x");
    for (const auto& c : cases) {
        kit.start(ui::BackendKind::Virtual);
        kit.feedKeys(c.keys);
        script() = Script{};
        clearLog();
        EXPECT_EQ(processSet("*.*", sourceSet(), 1, 1), 0);
        EXPECT_EQ(script().filesDone, c.filesDone);
        EXPECT_EQ(logText().find("      Aborted by user on file 1 of 3\n") != std::string::npos,
                  c.filesDone == 1);
        kit.closeAll();
        kit.stop();
    }
}

}  // namespace
}  // namespace krv

namespace krv {
namespace {

// A stop signal while a file is in hand: that file is neither judged nor disposed of, it
// and the files after it are left for a later run, and the files done so far are
// post-processed. Online, the upload the run ended on is never reported as passed.
int stoppingArchive(const std::string& name, int format, FileEntry& entry, int level) {
    fakeArchive(name, format, entry, level);
    if (name == "B.ZIP") platform::requestStop(SIGTERM);  // its tester ended with the run
    return kFailChecker;
}
int dispositions = 0;
void countingDisposition(FileEntry& entry, int& counter) {
    ++dispositions;
    fakeDisposition(entry, counter);
}

TEST_F(DriverFixture, StopSignalLeavesTheFileInHandAndTheRestForALaterRun) {
    writeFile(dir / "up/A.ZIP", "x");
    writeFile(dir / "up/B.ZIP", "x");
    writeFile(dir / "up/C.ZIP", "x");
    config().dupCheckMode = 1;  // the file in hand has a dup data work file
    driverServices().processArchive = stoppingArchive;
    driverServices().chooseDisposition = countingDisposition;
    dispositions = 0;
    processSet("*.*", sourceSet(), 1, 1);
    platform::clearStopSignal();
    EXPECT_EQ(script().archiveCalls, (std::vector<std::string>{"A.ZIP", "B.ZIP"}));
    EXPECT_EQ(script().filesDone, 1);
    EXPECT_EQ(dispositions, 1);  // A's failure only
    EXPECT_NE(logText().find("      Run ended by SIGTERM on file 2 of 3...left for a later run\n"),
              std::string::npos)
        << logText();
    EXPECT_FALSE(platform::fileExists(dir / "work/$DAT0001/B.ZIP"));

    // Online: the single upload, ended on, fails.
    runState().runMode = kModeUpload;
    driverServices().processArchive = [](const std::string& name, int format, FileEntry& entry,
                                         int level) {
        fakeArchive(name, format, entry, level);
        platform::requestStop(SIGHUP);
        return 0;
    };
    config().dupCheckMode = 0;
    script() = Script{};
    const int result = processSet("A.ZIP", sourceSet(), 0, 0);
    platform::clearStopSignal();
    EXPECT_EQ(result, -kFailUnknown);
    EXPECT_EQ(script().filesDone, 0);
}

}  // namespace
}  // namespace krv
