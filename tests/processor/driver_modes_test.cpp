// The driver's modes over a real configuration file: which sets are walked, how
// Override turns a set round, how an upload finds its set, and the errorlevel.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/config.h"
#include "common/dirsets.h"
#include "platform/fileops.h"
#include "processor/driver.h"
#include "processor/driver_sets.h"
#include "processor/dropfile.h"
#include "processor/results_fixture.h"
#include "processor/runstate.h"
#include "processor/setstate.h"
#include "support/test_support.h"

namespace krv {
namespace {

using test::TempDir;
using test::writeFile;

// What each file's step saw of its set.
struct Seen {
    std::string file, sourceDir, destDir, sourceList;
    int setIndex;
    int totalLimit;
};
std::vector<Seen>& seen() {
    static std::vector<Seen> s;
    return s;
}
// Result that recordArchive() gives for each file: 0 stands for kResultKept, and on line a failure
// code comes back from the driver with its sign changed, as kFailAge does as errorlevel 7.
int failAll = 0;

// Format 0 for any name sends the file down the archive path to recordArchive(), whatever its
// content; the test files hold only a byte.
int identifyAsZip(const std::string&) {
    return 0;
}
int recordArchive(const std::string& name, int, FileEntry&, int) {
    const SetState& s = setState();
    // Copied here, while the file is in hand, because setState() describes only the set now
    // running and changes with the next one. The values follow the field order of Seen.
    seen().push_back(
        {name, s.set.sourceDir, s.set.destDir, s.set.sourceList, s.setIndex, s.activeTotalLimit});
    return failAll != 0 ? failAll : kResultKept;
}
int noImage(const std::string&, int, FileEntry&, int) {
    return kResultKept;
}
int noPreVerify(FileEntry&) {
    return 0;
}
void countFailure(FileEntry& entry, int& counter) {
    entry.entryFlags |= kEntryKeep;
    ++counter;
}
// Leaves the uploads in place and records nothing, so a second runDriver() call in the same test
// finds the same files as new.
int noPostProcess(std::vector<FileEntry>&, int, int&) {
    return 0;
}

class DriverModes : public test::ResultsFixture {
  protected:
    // The base class goes first, then the shared state is reset, because seen() and failAll are
    // globals that outlive a fixture object. The services replace the real steps until TearDown()
    // calls resetDriverServices().
    void SetUp() override {
        ResultsFixture::SetUp();
        seen().clear();
        failAll = 0;
        driverServices() = DriverServices{identifyAsZip, recordArchive, noImage,
                                          noPreVerify,   countFailure,  noPostProcess};
        runState().startDir = platform::currentDirectory();
        runState().nodeTag = "0002";
        runState().configPath = dir / "KRV.CFG";
        config().dataWorkDir = dir.path();
        config().processDataFile = dir / "KRV.PDT";
        // The limit for a set without its own and for an upload that matches no set; it differs
        // from the 20 and 30 of the upload test, so the recorded value shows where it came from.
        config().dupTotalLimit = 55;
        for (const char* sub : {"one", "two", "three", "fail", "up"})
            platform::makeDirectory(dir / sub);
    }
    void TearDown() override {
        platform::setCurrentDirectory(runState().startDir);
        resetDriverServices();
        onlineUser() = OnlineUser{};
        ResultsFixture::TearDown();
    }
    DirectorySet makeSet(const std::string& source) {
        DirectorySet set;
        set.sourceDir = dir / source;
        // The suffix goes straight onto the name, slash included: "two/" gives two/.BBS, a file
        // inside the source directory, which the Override test expects.
        set.sourceList = dir / (source + ".BBS");
        return set;
    }
    void writeSets(const std::vector<DirectorySet>& sets) {
        // A zeroed configuration record followed by the sets. The driver reads the sets from this
        // file through runState().configPath, while settings such as the limit of 55 come from
        // config() in memory.
        const std::vector<std::uint8_t> image =
            configFileImage(std::vector<std::uint8_t>(kConfigRecordSize, 0), sets);
        writeFile(dir / "KRV.CFG", std::string(image.begin(), image.end()));
    }
    TempDir dir;
};

TEST_F(DriverModes, BatchWalksEverySetAndOrsTheirResults) {
    writeSets({makeSet("one/"), makeSet("two/"), makeSet("three/")});
    // Sets 1 and 3 get one file each and pass, giving 0; set 2 stays empty and gives 1, so the OR
    // is 0 | 1 | 0 = 1. Set numbers start at 1 and the empty set keeps its number, hence 1 and 3
    // below.
    writeFile(dir / "one/A.ZIP", "a");
    writeFile(dir / "three/C.ZIP", "c");
    runState().runMode = kModeBatch;
    // The set without new files yields 1.
    EXPECT_EQ(runDriver("", ""), kSetNothingPassed);
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_EQ(seen()[0].setIndex, 1);
    EXPECT_EQ(seen()[1].setIndex, 3);
    EXPECT_EQ(seen()[1].totalLimit, 55);
    // The node's work directories are gone again, and we are back where we started.
    for (const std::string& work : nodeWorkDirectories())
        EXPECT_FALSE(platform::fileExists(work)) << work;
    EXPECT_EQ(platform::currentDirectory(), runState().startDir);
    const std::string log = logText();
    EXPECT_NE(log.find("  Batch Processing Mode \n"), std::string::npos) << log;
    EXPECT_NE(log.find("   Processing directory:  " + dir / "two/" + "\n"), std::string::npos);

    // -F's name part is the pattern in every set.
    seen().clear();
    // A name without a directory works as a pattern here. Only set 3 has C.ZIP, so the other two
    // add their 1 to the result.
    EXPECT_EQ(runDriver("C.ZIP", ""), kSetNothingPassed);
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].file, "C.ZIP");
}

TEST_F(DriverModes, OverrideTakesTheFailureDirectoryAsSource) {
    DirectorySet withFail = makeSet("one/");
    withFail.failDir = dir / "fail/";
    withFail.failList = dir / "FAIL.BBS";
    DirectorySet withDest = makeSet("two/");
    withDest.destDir = dir / "three/";
    withDest.failDir = dir / "fail/";
    DirectorySet plain = makeSet("up/");
    writeSets({withFail, withDest, plain});
    // One file in the failure directory shared by two sets: nothing moves it, so both sets take
    // it, and with U.ZIP that makes three recorded calls from two files.
    writeFile(dir / "fail/F.ZIP", "f");
    writeFile(dir / "up/U.ZIP", "u");
    runState().runMode = kModeOverride;
    EXPECT_EQ(runDriver("", ""), 0);
    ASSERT_EQ(seen().size(), 3u);
    // No destination: passed files go back to the source directory.
    EXPECT_EQ(seen()[0].sourceDir, dir / "fail/");
    EXPECT_EQ(seen()[0].destDir, dir / "one/");
    EXPECT_EQ(seen()[0].sourceList, dir / "FAIL.BBS");
    EXPECT_EQ(seen()[1].sourceDir, dir / "fail/");
    EXPECT_EQ(seen()[1].destDir, dir / "three/");
    EXPECT_EQ(seen()[1].sourceList, dir / "two/.BBS");  // no failure list: as it was
    // Without a failure directory the set's own source is processed.
    EXPECT_EQ(seen()[2].sourceDir, dir / "up/");
    EXPECT_EQ(seen()[2].destDir, "");
}

TEST_F(DriverModes, UploadFindsItsSetByConferenceOrDirectoryForTheLimitsOnly) {
    DirectorySet byConference = makeSet("one/");
    byConference.conference = 7;
    byConference.totalDupLimit = 20;
    DirectorySet byDirectory = makeSet("up/");
    byDirectory.totalDupLimit = 30;
    writeSets({byConference, byDirectory});
    writeFile(dir / "up/NEW.ZIP", "n");
    runState().runMode = kModeUpload;
    // Both uploads lie in up/, the source of set 2. Conference 7 still picks set 1, so a
    // conference match wins over the directory; conference 3 is given to neither set and the
    // directory decides.
    const struct {
        std::uint32_t conference;
        int setIndex;
        int totalLimit;
    } cases[] = {{7, 1, 20}, {3, 2, 30}};
    for (const auto& c : cases) {
        seen().clear();
        onlineUser().conference = c.conference;
        EXPECT_EQ(runDriver(dir / "up/NEW.ZIP", "UPLOAD.DSC"), 0);
        ASSERT_EQ(seen().size(), 1u);
        EXPECT_EQ(seen()[0].setIndex, c.setIndex);
        EXPECT_EQ(seen()[0].totalLimit, c.totalLimit);
        // Only the limits come from the matched set; the -D file is the source list.
        EXPECT_EQ(seen()[0].sourceDir, dir / "up/");
        EXPECT_EQ(seen()[0].destDir, "");
        // A bare -D name is completed with the directory the run started in; the last case below
        // passes a full path, which is used as it stands.
        EXPECT_EQ(seen()[0].sourceList, runState().startDir + "UPLOAD.DSC");
    }
    EXPECT_NE(logText().find("   Matched to upload directory set 2\n"), std::string::npos);

    // Nowhere configured: default limits, set 0; the failure code is the errorlevel.
    seen().clear();
    writeFile(dir / "two/NEW.ZIP", "n");
    onlineUser().conference = 3;
    failAll = kFailAge;
    EXPECT_EQ(runDriver(dir / "two/NEW.ZIP", dir / "UPLOAD.DSC"), 7);
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].setIndex, 0);
    EXPECT_EQ(seen()[0].totalLimit, 55);
    EXPECT_EQ(seen()[0].sourceList, dir / "UPLOAD.DSC");
}

TEST_F(DriverModes, TestModeIgnoresTheDescriptionFileAndAttachAlwaysPasses) {
    writeSets({makeSet("up/")});
    writeFile(dir / "up/NEW.ZIP", "n");
    config().passedSemaphore = dir / "PASSED";
    config().failedSemaphore = dir / "FAILED";
    // Stays set for both runs, so the attach run gives 0 and PASSED in spite of the same failure
    // that made the test run return 3.
    failAll = kFailUnpack;
    runState().runMode = kModeTest;
    EXPECT_EQ(runDriver(dir / "up/NEW.ZIP", "UPLOAD.DSC"), 3);
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].sourceList, "");
    EXPECT_TRUE(platform::fileExists(dir / "FAILED"));
    EXPECT_FALSE(platform::fileExists(dir / "PASSED"));

    platform::removeFile(dir / "FAILED");
    runState().runMode = kModeAttach;
    EXPECT_EQ(runDriver(dir / "up/NEW.ZIP", "UPLOAD.DSC"), 0);
    EXPECT_TRUE(platform::fileExists(dir / "PASSED"));
    EXPECT_FALSE(platform::fileExists(dir / "FAILED"));
}

// Defers the upload yet returns the normal pipeline result: the errorlevel 13 expected below comes
// from the deferral alone, as failAll is 0 there.
int deferAll(const std::string& name, int format, FileEntry& entry, int level) {
    entry.deferred = "no room left on the disk of /work";
    return recordArchive(name, format, entry, level);
}

TEST_F(DriverModes, AnOnlineUploadThatWasNotTestedFailsInEveryOnlineMode) {
    writeSets({makeSet("up/")});
    config().passedSemaphore = dir / "PASSED";
    config().failedSemaphore = dir / "FAILED";
    writeFile(dir / "up/NEW.ZIP", "n");
    writeFile(dir / "up/twin.zip", "1");  // one name in two spellings: neither is taken
    writeFile(dir / "up/Twin.Zip", "2");
    const struct {
        int mode;
        const char* file;
        bool deferred;
        int errorlevel;
    } cases[] = {
        {kModeUpload, "up/GONE.ZIP", false, 1},  // no such upload
        {kModeUpload, "up/TWIN.ZIP", false, 1},  // skipped: several spellings
        {kModeTest, "up/GONE.ZIP", false, 1},   {kModeAttach, "up/GONE.ZIP", false, 1},
        {kModeUpload, "up/NEW.ZIP", true, 13},  // kept for a later run
        {kModeAttach, "up/NEW.ZIP", true, 13},
    };
    for (const auto& c : cases) {
        platform::removeFile(dir / "PASSED");
        platform::removeFile(dir / "FAILED");
        // The replaced step stays in place for the rest of the loop, so the deferred cases come
        // last; TearDown() restores the services.
        if (c.deferred) driverServices().processArchive = deferAll;
        runState().runMode = c.mode;
        EXPECT_EQ(runDriver(dir / c.file, ""), c.errorlevel) << c.mode << c.file;
        EXPECT_TRUE(platform::fileExists(dir / "FAILED")) << c.mode << c.file;
        EXPECT_FALSE(platform::fileExists(dir / "PASSED")) << c.mode << c.file;
        EXPECT_EQ(test::readFile(dir / "up/NEW.ZIP"), "n");
    }
    EXPECT_NE(logText().find("      FAILURE: Not tested 'TWIN.ZIP': it could not be taken "
                             "as an upload (see above)\n"),
              std::string::npos)
        << logText();
}

// On line -F names the caller's one upload, as it is written: a wildcard, a blank or an
// escape sequence in its name processes nothing at all and fails. The sysop's own -F may
// be a DOS pattern, and only that.
TEST_F(DriverModes, FileArgumentIsOneUploadOnLineAndADosPatternOffLine) {
    writeSets({makeSet("up/")});
    writeFile(dir / "up/A.ZIP", "a");
    writeFile(dir / "up/B.ZIP", "b");
    config().passedSemaphore = dir / "PASSED";
    config().failedSemaphore = dir / "FAILED";
    // shown is the name as the log writes it and stays empty for a case that processes files,
    // since the check for the refusal is passed over there.
    struct Case {
        int mode;
        std::string name, shown;
        int errorlevel;
        std::vector<std::string> processed;
    };
    const int online[] = {kModeUpload, kModeTest, kModeAttach};
    const int offline[] = {kModeRetest, kModeConvert, kModeBatch};
    std::vector<Case> cases;
    for (int mode : online) {
        // *.ZIP and ?.ZIP would match files that are there, so an empty list shows that the name
        // was refused and not merely unmatched.
        for (const char* name : {"*.ZIP", "?.ZIP", "[A-Z]*.ZIP", "*.*", "A B.ZIP"})
            cases.push_back({mode, name, name, -kFailUnknown, {}});
        cases.push_back({mode, "\x1B[2JA.ZIP", "\\x1B[2JA.ZIP", -kFailUnknown, {}});
    }
    for (int mode : offline) {
        cases.push_back({mode, "*.ZIP", "", mode == kModeBatch ? 0 : 0, {"A.ZIP", "B.ZIP"}});
        cases.push_back({mode, "?.ZIP", "", 0, {"A.ZIP", "B.ZIP"}});
        cases.push_back({mode, "B*.*", "", 0, {"B.ZIP"}});
        // Off line * and ? are accepted, but a bracket set, a blank or a semicolon is not, and the
        // run ends with kDriverSetFailed in place of the online code.
        for (const char* name : {"[A-Z]*.ZIP", "A B.ZIP", "*.ZIP;X"})
            cases.push_back({mode, name, name, kDriverSetFailed, {}});
        cases.push_back({mode, "\x1B[2JA.ZIP", "\\x1B[2JA.ZIP", kDriverSetFailed, {}});
    }
    for (const Case& c : cases) {
        seen().clear();
        clearLog();
        platform::removeFile(dir / "FAILED");
        runState().runMode = c.mode;
        // Batch takes the directories from its sets and only the pattern from -F; the other modes
        // get the directory in front of the name.
        const std::string fileArg = (c.mode == kModeBatch ? "" : dir / "up/") + c.name;
        EXPECT_EQ(runDriver(fileArg, ""), c.errorlevel) << c.mode << " " << c.shown;
        std::vector<std::string> processed;
        for (const Seen& s : seen()) processed.push_back(s.file);
        EXPECT_EQ(processed, c.processed) << c.mode << " " << c.shown;
        const std::string log = logText();
        // A raw escape byte in the log could act on the terminal that shows it, so only its
        // written form \x1B may appear.
        EXPECT_EQ(log.find('\x1B'), std::string::npos) << c.shown;
        if (!c.processed.empty()) continue;
        const std::string what = runState().online() ? "name" : "pattern";
        EXPECT_NE(
            log.find("Not a DOS file " + what + " (-F), nothing processed: '" + c.shown + "'"),
            std::string::npos)
            << log;
        if (runState().online()) {
            EXPECT_TRUE(platform::fileExists(dir / "FAILED")) << c.shown;
            EXPECT_FALSE(platform::fileExists(dir / "PASSED")) << c.shown;
        }
    }
    EXPECT_TRUE(platform::fileExists(dir / "up/A.ZIP"));
    EXPECT_TRUE(platform::fileExists(dir / "up/B.ZIP"));
}

// -F naming a link to a file outside the board, a pipe or a device: never opened, never
// processed, logged as skipped. A pipe's open would wait for a writer: the test returns.
TEST_F(DriverModes, FileArgumentThatIsNoRegularFileIsSkipped) {
    writeSets({makeSet("up/")});
    TempDir outside;
    writeFile(outside / "SECRET.TXT", "private");
    ASSERT_EQ(symlink((outside / "SECRET.TXT").c_str(), (dir / "up/LINK.ZIP").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "up/PIPE.ZIP").c_str(), 0666), 0);
    for (int mode : {kModeRetest, kModeUpload, kModeTest}) {
        for (const char* name : {"LINK.ZIP", "PIPE.ZIP"}) {
            seen().clear();
            clearLog();
            runState().runMode = mode;
            const int result = runDriver(dir / "up/" + name, "");
            EXPECT_TRUE(seen().empty()) << name;
            if (mode == kModeRetest) {
                EXPECT_EQ(result, kSetNothingPassed) << name;
            }
            EXPECT_NE(logText().find("      Not a regular file, skipped:  " + std::string(name)),
                      std::string::npos)
                << logText();
        }
    }
    EXPECT_EQ(test::readFile(outside / "SECRET.TXT"), "private");
    // lstat() describes the link itself; stat() would follow it to SECRET.TXT and S_ISLNK could
    // not be true.
    struct stat st;
    ASSERT_EQ(lstat((dir / "up/LINK.ZIP").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(lstat((dir / "up/PIPE.ZIP").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A run with no directory sets says so, rather than ending as if all were done; a
// configured file found under several spellings is named in the log, once.
TEST_F(DriverModes, RunWithoutSetsSaysSoAndSeveralSpellingsAreNamed) {
    writeSets({});
    runState().runMode = kModeBatch;
    runDriver("", "");
    EXPECT_NE(logText().find("   No directory sets configured\n"), std::string::npos) << logText();

    // The first run's message would otherwise still be in the log and break the check for its
    // absence.
    clearLog();
    writeSets({makeSet("up/")});
    writeFile(dir / "up/A.ZIP", "a");
    // Neither file has the configured spelling KRV.PDT, so the lookup finds two candidates. Which
    // one it takes is left open: the expected text ends before the chosen name.
    writeFile(dir / "krv.pdt", "");
    writeFile(dir / "Krv.Pdt", "");
    runDriver("", "");
    const std::string log = logText();
    EXPECT_EQ(log.find("No directory sets configured"), std::string::npos);
    const std::string line = "      2 files named '" + dir / "KRV.PDT" + "' but for case, took '";
    const std::size_t at = log.find(line);
    EXPECT_NE(at, std::string::npos) << log;
    // Starts one character past the first hit, so it finds only a second copy of the line.
    EXPECT_EQ(log.find(line, at + 1), std::string::npos) << log;
}

TEST_F(DriverModes, ConfigurationThatCannotBeReopenedFailsTheDriver) {
    runState().runMode = kModeBatch;
    runState().configPath = dir / "MISSING.CFG";
    // The pack that follows cannot read the sets either: the run ends with its 170.
    EXPECT_EQ(runDriver("", ""), kDriverPackFailed);
    // Retest ends with the set's own failure code and not with that of the pack.
    runState().runMode = kModeRetest;
    EXPECT_EQ(runDriver(dir / "up/*.*", ""), kSetFailed);
    for (const std::string& work : nodeWorkDirectories())
        EXPECT_FALSE(platform::fileExists(work)) << work;
}

}  // namespace
}  // namespace krv
