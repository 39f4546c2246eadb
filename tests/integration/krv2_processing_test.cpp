// krv2 run headless over real upload directories with the real archivers, in Batch,
// Override, Retest and Convert: what passes, what fails with which code, where each
// file ends up, what the process data file remembers, and that no work is left behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "integration/krv2_fixture.h"
#include "support/test_support.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

// Adds no SetUp of its own, so a test that needs an upload directory set registers it with addSet,
// and Retest and Convert run without one. The usual path is to fill UP, run krv2, then compare
// exit code, log and directory contents. Log checks are substring searches, so several tests
// delete KRV.LOG between runs to keep an earlier run's text from satisfying a later check.
class Krv2Processing : public Krv2Fixture {};

TEST_F(Krv2Processing, BatchRepacksPassedArchivesIntoThePrimaryFormatAndMovesThem) {
    addSet();
    pack("zip -q", "UP/GOOD.ZIP", someMembers("zip"));
    pack("arj a -y", "UP/OLD.ARJ", someMembers("arj"));
    const RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_EQ(filesIn("UP"), std::vector<std::string>{});
    // The vectors are compared element by element, so the expected names have to stand in
    // alphabetical order.
    EXPECT_EQ(filesIn("DEST"), (std::vector<std::string>{"GOOD.ZIP", "OLD.ZIP"}));
    // The ARJ upload is a ZIP now, holding the same files.
    for (const char* archive : {"DEST/GOOD.ZIP", "DEST/OLD.ZIP"}) {
        const std::string members = listing(archive);
        for (const char* m : {"readme.txt", "prog.exe", "data.dat"})
            EXPECT_TRUE(contains(members, m)) << archive << members;
    }
    const std::string text = log();
    EXPECT_TRUE(contains(text, "      Processed successfully 'GOOD.ZIP'\r\n")) << text;
    // The log names the file as it was uploaded, while the destination directory and its list
    // carry the converted name OLD.ZIP.
    EXPECT_TRUE(contains(text, "      Processed successfully 'OLD.ARJ'\r\n")) << text;
    EXPECT_TRUE(contains(text, "         Number of files:  3  (exe: 1)\r\n")) << text;
    EXPECT_TRUE(contains(readFile(dir + "LISTS/DEST.BBS"), "OLD.ZIP"));
    EXPECT_TRUE(contains(text, "   KRV exited with errorlevel 0\r\n"));
    expectNoWorkLeft();
}

// Builds a ZIP within a ZIP. The inner archive must be looked into for counting, yet arrive at the
// destination still packed as a single member.
TEST_F(Krv2Processing, NestedZipIsCountedFileByFileAndStaysInside) {
    addSet();
    pack("zip -q", "STAGE.ZIP", {{"one.txt", "1"}, {"two.txt", "22"}, {"three.txt", "333"}});
    fs::rename(dir + "STAGE.ZIP", dir + "INNER.ZIP");
    pack("zip -q", "UP/OUTER.ZIP", {{"notes.txt", "outer notes"}});
    // zip adds to an archive that already exists, so OUTER.ZIP now holds two entries: notes.txt
    // and INNER.ZIP.
    sh("zip -q UP/OUTER.ZIP INNER.ZIP");
    const RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    const std::string text = log();
    // Three files inside INNER.ZIP plus notes.txt make 4. INNER.ZIP itself is not counted, or the
    // figure would be 5.
    EXPECT_TRUE(contains(text, "         Number of files:  4  (exe: 0)\r\n")) << text;
    EXPECT_TRUE(contains(text, "         Nested archive detected\r\n")) << text;
    const std::string members = listing("DEST/OUTER.ZIP");
    EXPECT_TRUE(contains(members, "INNER.ZIP")) << members;
    EXPECT_TRUE(contains(members, "notes.txt")) << members;
    expectNoWorkLeft();
}

// Runs the same four bad uploads once for each disposition, so every failure reason is checked
// with every outcome. Each round rebuilds its files from nothing.
TEST_F(Krv2Processing, FailuresCarryTheirCodesAndTheConfiguredDisposition) {
    addSet();
    // value is what errorDisposition is set to, and word is what the log must then print after the
    // file name.
    const struct Disposition {
        int value;
        const char* word;
    } dispositions[] = {{1, "RENAMED"}, {2, "KEPT"}, {0, "DELETED"}};
    // reason is the start of the log's failure text; tag is the extension the file receives when
    // the disposition is to rename.
    const struct Upload {
        const char* name;
        const char* reason;
        const char* tag;
    } uploads[] = {
        {"BROKEN.ZIP", "Unpacking error", "ERR"},
        {"SECRET.ZIP", "Encrypted", "ENC"},
        {"JUNK.DAT", "Unknown format", "UNK"},
        {"DIZONLY.ZIP", "Empty archive", "MTY"},
    };
    for (const Disposition& d : dispositions) {
        // The process data file remembers kept failures by name, so without this the next round's
        // batch could skip them as already processed. The log and UP are cleared too: old log
        // lines would satisfy the new checks, and leftovers would spoil the directory comparison.
        fs::remove(pdt);
        fs::remove(dir + "KRV.LOG");
        for (const auto& e : fs::directory_iterator(dir + "UP")) fs::remove(e.path());
        set({"errorDisposition=" + std::to_string(d.value)});
        pack("zip -q", "UP/BROKEN.ZIP", someMembers("broken"));
        // A ZIP keeps its central directory at the end, so cutting the file in half loses it while
        // the start still looks like a ZIP.
        fs::resize_file(dir + "UP/BROKEN.ZIP", fs::file_size(dir + "UP/BROKEN.ZIP") / 2);
        pack("zip -q -P secret", "UP/SECRET.ZIP", someMembers("secret"));
        writeFile(dir + "UP/JUNK.DAT", "nothing any archiver would know");
        // A description file alone does not count as content, which is why this intact archive is
        // expected to fail as empty.
        pack("zip -q", "UP/DIZONLY.ZIP", {{"FILE_ID.DIZ", "Only a description\n"}});

        const RunResult r = krv2("-MB");
        EXPECT_EQ(r.exitCode, 1) << d.word << r.err << log();  // nothing passed
        const std::string text = log();
        std::vector<std::string> expected;
        for (const Upload& u : uploads) {
            EXPECT_TRUE(contains(text, std::string("      FAILURE: ") + u.reason))
                << u.name << text;
            EXPECT_TRUE(contains(text, std::string("'") + u.name + "': " + d.word + "\r\n"))
                << u.name << text;
            std::string name = u.name;
            // Keeps everything up to and including the dot and swaps the extension: for BROKEN.ZIP
            // the dot is at 6, substr(0, 7) gives "BROKEN." and the result is BROKEN.ERR.
            if (d.value == 1) name = name.substr(0, name.find('.') + 1) + u.tag;
            // Deleted files are left out, so for value 0 the expected list stays empty; for value
            // 2 the name goes in unchanged.
            if (d.value != 0) expected.push_back(name);
        }
        // The uploads table is not in alphabetical order, and renaming changes the names, so
        // sorting has to come after the loop.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(filesIn("UP"), expected) << d.word;
        EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{}) << d.word;
        expectNoWorkLeft();
    }
}

TEST_F(Krv2Processing, DuplicateUploadFailsAndTakesTheDuplicateDisposition) {
    addSet();
    set({"dupCheckMode=1", "dupDisposition=0", "errorDisposition=2"});
    // The database starts with no members, so FIRST.ZIP has nothing to match. The second run can
    // only find a duplicate if the first one recorded its members.
    writeFile(dir + "DB.IDX", emptyIndex());
    writeFile(dir + "DB.DB", "DB02");
    // Both archives are packed from this one map, so they differ in name but not in the content of
    // their members.
    const std::map<std::string, std::string> members = {{"a.txt", "first member\n"},
                                                        {"b.txt", "second member\n"}};
    pack("zip -q", "UP/FIRST.ZIP", members);
    RunResult r = krv2("-MB");
    ASSERT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"FIRST.ZIP"});

    // The same files again under another name: a total duplicate, deleted as configured.
    pack("zip -q", "UP/AGAIN.ZIP", members);
    r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 1) << r.err << log();
    // DELETED shows that dupDisposition=0 was applied; had errorDisposition=2 been used, the word
    // would be KEPT.
    EXPECT_TRUE(contains(log(), "      FAILURE: Duplication (100%/0%) 'AGAIN.ZIP': DELETED\r\n"))
        << log();
    EXPECT_EQ(filesIn("UP"), std::vector<std::string>{});
    expectNoWorkLeft();
}

TEST_F(Krv2Processing, SecondBatchSkipsWhatWasDoneAndOverrideTakesFailedFilesAgain) {
    addSet();
    set({"ageCheckMode=1", "defaultAgeLimit=12", "errorDisposition=2"});
    pack("zip -q", "UP/OLD.ZIP", someMembers("old"), "1995-06-01");
    // Taken before the first run, so the later comparisons notice any rewriting of the archive,
    // not just its removal.
    const std::string uploaded = readFile(dir + "UP/OLD.ZIP");
    RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 1) << r.err << log();
    // Matched only up to the bracket, so the test does not depend on what is printed after it.
    EXPECT_TRUE(contains(log(), "      FAILURE: Age (")) << log();
    EXPECT_EQ(readFile(dir + "UP/OLD.ZIP"), uploaded);  // kept as it was

    // The process data file remembers the kept failure: Batch leaves it alone.
    fs::remove(dir + "KRV.LOG");
    r = krv2("-MB");
    // The first run also ended with 1, for a failed file, so the exit code cannot tell the two
    // cases apart and the log lines below must.
    EXPECT_EQ(r.exitCode, 1) << r.err;  // no new files
    // The name is padded to 12 columns, the width of a full 8.3 name: seven characters and five
    // spaces.
    EXPECT_TRUE(contains(log(), "      Already processed:  OLD.ZIP     \r\n")) << log();
    EXPECT_TRUE(contains(log(), "      No new files found\r\n")) << log();
    EXPECT_EQ(readFile(dir + "UP/OLD.ZIP"), uploaded);

    // Override takes it again, computes the age but does not hold it against the file.
    fs::remove(dir + "KRV.LOG");
    // The process data file is deliberately left in place, since Override has to take the file
    // despite its entry there.
    r = krv2("-MO");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_TRUE(contains(log(), "      Processed successfully 'OLD.ZIP'\r\n")) << log();
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"OLD.ZIP"});
    EXPECT_EQ(filesIn("UP"), std::vector<std::string>{});
    expectNoWorkLeft();
}

// With a failure directory in the set, a renamed failure moves out of UP into FAIL and onto that
// directory's list. Override must then pick it up from there.
TEST_F(Krv2Processing, OverrideWorksOnTheFailureDirectory) {
    addSet(true);
    set({"ageCheckMode=1", "defaultAgeLimit=12", "errorDisposition=1"});
    pack("zip -q", "UP/OLD.ZIP", someMembers("old"), "1995-06-01");
    RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 1) << r.err << log();
    EXPECT_EQ(filesIn("FAIL"), std::vector<std::string>{"OLD.AGE"});
    EXPECT_TRUE(contains(readFile(dir + "LISTS/FAIL.BBS"), "OLD.AGE"));

    fs::remove(dir + "KRV.LOG");
    r = krv2("-MO");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_TRUE(contains(log(), "   Processing directory:  " + upper(dir) + "FAIL/\r\n")) << log();
    EXPECT_EQ(filesIn("FAIL"), std::vector<std::string>{});
    // The AGE extension from the first run is gone again: the file reaches the destination as
    // OLD.ZIP.
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"OLD.ZIP"});
    expectNoWorkLeft();
}

TEST_F(Krv2Processing, RetestChecksInPlaceAndConvertRepacks) {
    pack("arj a -y", "UP/TOOL.ARJ", someMembers("tool"));
    const std::string uploaded = readFile(dir + "UP/TOOL.ARJ");
    RunResult r = krv2("-MR", {"-F" + dir + "UP/TOOL.ARJ"});
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_TRUE(contains(log(), "   Processing:  " + upper(dir) + "UP/TOOL.ARJ\r\n")) << log();
    EXPECT_EQ(filesIn("UP"), std::vector<std::string>{"TOOL.ARJ"});
    // An ARJ is not in the primary format, so identical bytes show that Retest did not convert it.
    EXPECT_EQ(readFile(dir + "UP/TOOL.ARJ"), uploaded);

    r = krv2("-MC", {"-F" + dir + "UP/*.*"});
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    // TOOL.ZIP must be the only file left: Convert replaces the ARJ in the same directory instead
    // of adding a second archive beside it.
    EXPECT_EQ(filesIn("UP"), std::vector<std::string>{"TOOL.ZIP"});
    EXPECT_TRUE(contains(listing("UP/TOOL.ZIP"), "prog.exe"));

    // A directory named without its trailing slash is the directory, not a pattern.
    fs::remove(dir + "KRV.LOG");
    r = krv2("-MR", {"-F" + dir + "UP"});
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_TRUE(contains(log(), "      Processed successfully 'TOOL.ZIP'\r\n")) << log();

    // Retest of a damaged archive: nothing passed.
    pack("zip -q", "UP/BROKEN.ZIP", someMembers("broken"));
    // A ZIP's first local header alone takes 30 bytes before the member name, so 40 bytes leave no
    // complete archive.
    fs::resize_file(dir + "UP/BROKEN.ZIP", 40);
    r = krv2("-MR", {"-F" + dir + "UP/BROKEN.ZIP"});
    EXPECT_EQ(r.exitCode, 1) << r.err << log();
    expectNoWorkLeft();
}

TEST_F(Krv2Processing, OnlineModesChooseTheTestSpeedAndLeaveSemaphores) {
    addSet();
    set({"passedSemaphore=" + dir + "PASSED", "failedSemaphore=" + dir + "FAILED",
         "onlineTestMode=3", "maxSlowModeSize=0", "maxNormalModeSize=100"});
    pack("zip -q", "UP/GOOD.ZIP", someMembers("good"));
    // Kept to prove that the Fast test leaves the upload byte for byte as it was.
    const std::string uploaded = readFile(dir + "UP/GOOD.ZIP");

    // Test mode never runs Slow, and the upload is above the Normal limit: a ZIP goes on
    // to Fast, which only lists it; nothing is repacked.
    RunResult r = krv2("-MT", {"-L", "-F" + dir + "UP/GOOD.ZIP"});
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_TRUE(contains(log(), "   FORCED Fast mode enabled...running on node 10\r\n")) << log();
    EXPECT_EQ(readFile(dir + "UP/GOOD.ZIP"), uploaded);
    EXPECT_TRUE(fs::exists(dir + "PASSED"));
    EXPECT_FALSE(fs::exists(dir + "FAILED"));

    // Upload of a file no archiver knows: its failure code is the errorlevel, and the
    // upload set is found by its directory.
    fs::remove(dir + "KRV.LOG");
    writeFile(dir + "UP/JUNK.DAT", "no archive at all");
    r = krv2("-MU", {"-L", "-F" + dir + "UP/JUNK.DAT"});
    EXPECT_EQ(r.exitCode, 1) << r.err << log();
    EXPECT_TRUE(contains(log(), "   Matched to upload directory set 1\r\n")) << log();
    EXPECT_TRUE(fs::exists(dir + "FAILED"));
    EXPECT_FALSE(fs::exists(dir + "PASSED"));  // start-up removed the last one

    // Attach always ends with 0 and the passed semaphore.
    writeFile(dir + "UP/JUNK.DAT", "no archive at all");
    // The same content that just failed as an upload, so the 0 comes from the mode and not from
    // the file. The FAILED semaphore of that run must also be gone afterwards.
    r = krv2("-MA", {"-L", "-F" + dir + "UP/JUNK.DAT"});
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_TRUE(fs::exists(dir + "PASSED"));
    EXPECT_FALSE(fs::exists(dir + "FAILED"));
    expectNoWorkLeft();
}

TEST_F(Krv2Processing, SetThatCannotBeReadEndsTheRunWith200) {
    // GONE is never created. This set has to be added before the good one, because the test relies
    // on the run stopping at the first set before it reaches the second.
    krvcfg({"dirset", "add", "sourceDir=" + dir + "GONE/", "sourceList=" + dir + "LISTS/UP.BBS"});
    addSet();
    pack("zip -q", "UP/GOOD.ZIP", someMembers("good"));
    const RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 200) << r.err << log();
    EXPECT_TRUE(contains(r.err, "Can't access directory")) << r.err;
    // The second set was not reached, and the work directories are gone all the same.
    EXPECT_EQ(filesIn("UP"), std::vector<std::string>{"GOOD.ZIP"});
    expectNoWorkLeft();
}

}  // namespace
}  // namespace krv::test
