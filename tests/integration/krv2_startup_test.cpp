// krv2 run headless from the command line to its errorlevel: options, configuration,
// node work tag, run log, databases, and the disk log written at the way out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "common/config.h"
#include "support/test_support.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

const std::string kBanner = "\nKRV/2 - Korvane - Version 2.27  (Linux)\n";

// The index of an empty compiled database, normal kind: every group starts at 4.
std::string emptyIndex() {
    std::string bytes = "DB02";
    for (int i = 0; i < 256; ++i) bytes += std::string("\x04\0\0\0", 4);
    bytes += std::string("\x04\0\0\0", 4);  // compiledLength
    bytes += std::string(8, '\0');          // the two CRCs, not checked here
    return bytes;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// An error line on standard error (headless boxes) that mentions `word`; for numbered
// messages, whose wording lives in the message file.
bool errorMentions(const std::string& err, const std::string& word,
                   const char* prefix = "ERROR: ") {
    std::size_t at = 0;
    while ((at = err.find(prefix, at)) != std::string::npos) {
        const std::size_t end = err.find('\n', at);
        if (err.substr(at, end - at).find(word) != std::string::npos) return true;
        at = end;
    }
    return false;
}

std::string problemLine(const char* severity, const std::string& text) {
    return std::string("   *** ") + severity + " : " + text + " ***";
}

class Krv2Startup : public ::testing::Test {
  protected:
    void SetUp() override {
        mkdir((dir / "DATA").c_str(), 0755);
        record.signature = kConfigSignature;
        // Paths stay relative to the run's directory so that they fit the record's fields;
        // the work directories are taken below it at load.
        set({"diskBufferSize=8192", "dateSeparator=45", "timeSeparator=58", "logFile=KRV.LOG",
             "dataWorkDir=DATA/", "archiveWorkDir=WORK/", "dupIndex=DB.IDX", "dupDatabase=DB.DB",
             "adDatabase=ADS.DB"});
    }

    // Sets fields by name ("NAME=VALUE", numbers in decimal) and writes the file.
    void set(const std::vector<std::string>& settings) {
        for (const std::string& setting : settings) {
            const std::size_t eq = setting.find('=');
            const FieldDef* field = findField(setting.substr(0, eq));
            ASSERT_NE(field, nullptr) << setting;
            const std::string value = setting.substr(eq + 1);
            if (field->kind == FieldKind::Str)
                setFieldText(record, *field, 0, value);
            else
                setFieldNumber(record, *field, 0, std::stoll(value));
        }
        const std::vector<std::uint8_t> bytes = encodeConfig(record);
        writeFile(cfg, std::string(bytes.begin(), bytes.end()));
    }

    // The pauses after the boxes (-T, and two seconds in debug mode) give the sysop time
    // to read the screen; nothing checked here hangs on their length, so the runs wait
    // them out in a tenth of the time. The tests that time a pause choose the divisor.
    RunResult krv2(std::vector<std::string> args, int waitDivisor = 10) {
        args.insert(args.begin(), binPath("krv2"));
        std::vector<std::string> env = {"KRV_SCREEN=none"};
        if (waitDivisor > 1) env.push_back("KRV_TEST_WAIT_DIVISOR=" + std::to_string(waitDivisor));
        return runProgram(args, dir.path(), env);
    }

    // A run that gets past the command line: configuration, Batch, no pause.
    RunResult batch(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"-C" + cfg, "-MB", "-T0"};
        args.insert(args.end(), extra.begin(), extra.end());
        return krv2(args);
    }

    std::string diskLog() { return readFile(dir / "KRV.LOG"); }

    void writeIndex() { writeFile(dir / "DB.IDX", emptyIndex()); }

    TempDir dir;
    std::string cfg = dir / "KRV.CFG";
    ConfigRecord record;
};

TEST_F(Krv2Startup, OneArgumentShowsTheSyntax) {
    RunResult r = krv2({"-C" + cfg});
    EXPECT_EQ(r.exitCode, 99);
    EXPECT_EQ(r.out.rfind(kBanner + "\nSyntax:  KRV2 -Cd:\\path\\cfg.ext -M? ", 0), 0u);
    EXPECT_TRUE(r.out.ends_with("-!  enables debugging operation\n"));
    EXPECT_EQ(diskLog(), "");
}

TEST_F(Krv2Startup, CommandLineErrorsEndBeforeAnyLog) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* message;
    } cases[] = {
        {{"-Cx", "-Z"}, 101, "\nERROR: Invalid command-line parameter"},
        {{"-Cx", "-MX"}, 102, "\nERROR: Invalid processing mode"},
        {{"-Cx", "-MB", "/mu"}, 102, "\nERROR: Too many processing modes (-M) defined"},
    };
    for (const auto& c : cases) {
        RunResult r = krv2(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.message;
        EXPECT_EQ(r.out, kBanner + c.message);
    }
    EXPECT_EQ(diskLog(), "");
}

TEST_F(Krv2Startup, BatchRunLeavesItsLogInTheDiskLog) {
    RunResult r = krv2({"/c" + cfg, "/mb", "-T0", "-O"});  // any switch character
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string log = diskLog();
    EXPECT_EQ(log.rfind("KRV/2 2.27  Session: ", 0), 0u) << log;
    EXPECT_TRUE(contains(log, " \xC3" + std::string(24, '\xC4') + "\xB4 OS: Linux\r\n"));
    EXPECT_TRUE(log.ends_with("   KRV exited with errorlevel 0\r\n")) << log;
    EXPECT_FALSE(contains(log, "Local processing enabled"));
    // The run log is gone again.
    EXPECT_EQ(readFile(dir / "DATA/$LOGFFFF"), "");
    EXPECT_NE(access((dir / "DATA/$LOGFFFF").c_str(), F_OK), 0);
}

TEST_F(Krv2Startup, MissingModeOrFileAfterTheConfigurationIsLoaded) {
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* problem;
    } cases[] = {
        {{"-Q"}, 102, "No processing mode (-M) defined"},
        {{"-MU", "-L"}, 102, "No filename or subdirectory (-F) defined"},
        {{"-MR"}, 102, "No filename or subdirectory (-F) defined"},
        {{"-MA", "-L", "-F"}, 102, "No filename or subdirectory (-F) defined"},
        {{"-MO"}, 0, nullptr},  // Override walks every set and needs no -F
    };
    for (const auto& c : cases) {
        std::remove((dir / "KRV.LOG").c_str());
        std::vector<std::string> args = {"-C" + cfg, "-T0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = krv2(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0];
        const std::string log = diskLog();
        if (c.problem) {
            EXPECT_TRUE(contains(log, problemLine("ERROR", c.problem))) << log;
            EXPECT_TRUE(contains(r.err, std::string("ERROR: ") + c.problem));
        }
        EXPECT_TRUE(contains(log, "KRV exited with errorlevel " + std::to_string(c.exitCode)));
    }
}

TEST_F(Krv2Startup, LocalUploadRunsOnNodeTen) {
    writeFile(dir / "PCBPASS.TXT", "old");
    writeFile(dir / "PCBFAIL.TXT", "old");
    set({"passedSemaphore=PCBPASS.TXT", "failedSemaphore=PCBFAIL.TXT"});
    // How the upload itself ends is the driver's business; start-up is what counts here.
    krv2({"-C" + cfg, "-MU", "-L", "-FUPLOAD.ZIP", "-T2", "-!"});
    const std::string log = diskLog();
    EXPECT_TRUE(contains(log, "   Local processing enabled...\r\n"));
    EXPECT_TRUE(contains(log, "\r\nNode: 10/10\r\n")) << log;
    EXPECT_TRUE(contains(log, "   Name: LOCAL UPLOAD\r\n"));
    EXPECT_TRUE(contains(log, "\r\nKRV command line: '"));
    EXPECT_TRUE(contains(log, " -MU -L -FUPLOAD.ZIP -T2 -!'\r\n"));
    EXPECT_TRUE(contains(log, "SHARE capability detected\r\n"));
    // The semaphores of an earlier upload are removed before anything is tested; the
    // driver then creates the one of this run's outcome afresh (empty).
    EXPECT_NE(readFile(dir / "PCBPASS.TXT"), "old");
    EXPECT_NE(readFile(dir / "PCBFAIL.TXT"), "old");
}

TEST_F(Krv2Startup, CallerOnLineNeedsADropFile) {
    RunResult r = krv2({"-C" + cfg, "-MU", "-FUPLOAD.ZIP", "-T0"});
    EXPECT_EQ(r.exitCode, 122);
    EXPECT_TRUE(contains(r.err, "ERROR: Can't locate drop file")) << r.err;
}

TEST_F(Krv2Startup, BatchWithoutNodeUsesTagFFFF) {
    RunResult r = batch({"-T2", "-!"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(diskLog(), "\r\nNode: 65535/0\r\n")) << diskLog();
}

// The log a killed node left behind moves the run one node down, goes into the disk log
// as the log of an interrupted run, and goes with the node's other leftovers; the
// warning names what was found and what was done.
TEST_F(Krv2Startup, LeftoverRunLogMovesTheNodeDownAndReachesTheDiskLog) {
    // A local call on COM0: no port is opened for the caller.
    set({"dropFileFormat=1"});
    std::string dropFile(144, ' ');
    dropFile.replace(18, 5, "Local");
    dropFile[125] = '0';
    writeFile(dir / "PCBOARD.SYS", dropFile);
    const struct {
        std::vector<std::string> args;
        bool nodeWarning;
    } cases[] = {
        {{"-MB"}, false},
        {{"-MU", "-FUPLOAD.ZIP"}, true},  // a caller on line: told about the other node too
    };
    for (const auto& c : cases) {
        std::remove((dir / "KRV.LOG").c_str());
        writeFile(dir / "DATA/$LOG0005", "left over\r\n");
        mkdir((dir / "DATA/$DIZ0005").c_str(), 0755);
        writeFile(dir / "DATA/$DIZ0005/A.ZIP", "copy of a description");
        mkdir((dir / "DATA/$DSC0005").c_str(), 0755);
        writeFile(dir / "DATA/$DSC0005/B", "the uploader's description");
        // The upload aside of a repack cut short.
        fs::create_directories(dir / "WORK/$0005/$0005");
        writeFile(dir / "WORK/$0005/$0005.kro", "the upload itself");
        std::vector<std::string> args = {"-C" + cfg, "-N5", "-T2", "-!"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        krv2(args);
        const std::string log = diskLog();
        EXPECT_EQ(log.rfind("   *** Log of an interrupted run ($LOG0005), found by the run on "
                            "node 0004 ***\r\nleft over\r\n   *** End of the interrupted "
                            "run's log ($LOG0005) ***\r\nKRV/2 2.27",
                            0),
                  0u)
            << log;
        EXPECT_TRUE(contains(log, "\r\nNode: 4/5\r\n")) << log;
        EXPECT_TRUE(contains(log, problemLine("WARNING",
                                              "Junk detected in work subdirectories: "
                                              "$LOG0005, an interrupted run's log, "
                                              "added to the disk log")))
            << log;
        EXPECT_EQ(
            contains(log, problemLine("WARNING",
                                      "Node work subdirectory not empty/available...decremented")),
            c.nodeWarning)
            << log;
        EXPECT_TRUE(contains(log, "   Leftover " + dir.path() + "DATA/$DIZ0005 removed\r\n"))
            << log;
        EXPECT_TRUE(contains(
            log, "   Leftover " + dir.path() + "DATA/$DSC0005 kept: it still holds files\r\n"));
        EXPECT_NE(access((dir / "DATA/$LOG0005").c_str(), F_OK), 0);
        EXPECT_NE(access((dir / "DATA/$DIZ0005").c_str(), F_OK), 0);
        EXPECT_EQ(readFile(dir / "DATA/$DSC0005/B"), "the uploader's description");
        EXPECT_EQ(readFile(dir / "WORK/$0005/$0005.kro"), "the upload itself");
        EXPECT_TRUE(contains(log, "   Leftover " + dir.path() +
                                      "WORK/$0005 kept: it holds an upload kept from an "
                                      "interrupted repack\r\n"))
            << log;
    }
}

TEST_F(Krv2Startup, ConfigurationErrors) {
    // No -C at all.
    RunResult r = krv2({"-MB", "-T0"});
    EXPECT_EQ(r.exitCode, 102);
    EXPECT_TRUE(errorMentions(r.err, "undefined")) << r.err;
    // A record of another version.
    std::string record = readFile(cfg);
    record[3] = '1';
    writeFile(dir / "OLD.CFG", record);
    r = krv2({"-C" + (dir / "OLD.CFG"), "-MB", "-T0"});
    EXPECT_EQ(r.exitCode, 104);
    EXPECT_TRUE(contains(r.err, "ERROR: Configuration file requires update"));
    // Errors before the configuration is loaded cannot be logged.
    EXPECT_EQ(diskLog(), "");
}

TEST_F(Krv2Startup, ShortConfigurationLoads) {
    std::string record = readFile(cfg);
    writeFile(cfg, record.substr(0, 200));  // the rest of the record reads as zero
    RunResult r = krv2({"-C" + cfg, "-MB", "-T0"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

// A missing file is not waited for: the reason at once, then the box.
TEST_F(Krv2Startup, MissingConfigurationFile) {
    RunResult r = krv2({"-C" + (dir / "NONE.CFG"), "-MB", "-T0"});
    EXPECT_EQ(r.exitCode, 103);
    EXPECT_FALSE(contains(r.err, "retry")) << r.err;
    EXPECT_TRUE(r.err.starts_with("ERROR: Can't open '" + (dir / "NONE.CFG") +
                                  "': No such file or directory\n"))
        << r.err;
    EXPECT_TRUE(errorMentions(r.err, "init")) << r.err;
}

// The box names no cause; the line before it gives the run log's path and the reason.
TEST_F(Krv2Startup, RunLogCannotBeCreated) {
    writeFile(dir / "FILE", "x");
    set({"dataWorkDir=FILE/DATA/"});
    RunResult r = batch();
    EXPECT_EQ(r.exitCode, 111);
    const std::size_t at = r.err.find("ERROR: Can't open '" + dir.path() + "FILE/DATA/$LOG");
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::size_t end = r.err.find('\n', at);
    EXPECT_TRUE(r.err.substr(at, end - at).ends_with("': Not a directory")) << r.err;
    EXPECT_TRUE(errorMentions(r.err.substr(end), "temp")) << r.err;  // the box, after it
    EXPECT_EQ(diskLog(), "");
}

TEST_F(Krv2Startup, EveryNodeTagTakenEndsTheSearch) {
    for (int node = 0; node < 0x10000; ++node) {
        char name[16];
        std::snprintf(name, sizeof name, "DATA/$LOG%04X", node);
        std::ofstream(dir / name).put('x');
    }
    RunResult r = batch();
    EXPECT_EQ(r.exitCode, 111);
    EXPECT_TRUE(contains(r.err, "ERROR: No free node work name in '" + dir.path() + "DATA/'"))
        << r.err;
}

TEST_F(Krv2Startup, DebugModeNeedsALogFile) {
    set({"logFile="});
    const auto start = std::chrono::steady_clock::now();
    RunResult r = batch({"-T1", "-!"});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exitCode, 111);
    EXPECT_TRUE(contains(r.err, "ERROR: Debug mode time delay forced to 2 seconds...continuing"));
    EXPECT_TRUE(contains(r.err, "ERROR: Can't use debug mode without a log file"));
    // Two boxes of two seconds each, waited out in a tenth of the time: one second each
    // (the -T1 asked for) would stay under 0.35.
    EXPECT_GE(seconds, 0.35);
    EXPECT_LT(seconds, 1.2);
}

// The run's record is not lost: the run log stays under its name, the warning says
// where, and the next run with a disk log adds it.
TEST_F(Krv2Startup, DiskLogThatCannotBeAppendedEndsWith111AndKeepsTheRunLog) {
    mkdir((dir / "KRV.LOG").c_str(), 0755);  // a directory: never opened for appending
    RunResult r = batch();
    EXPECT_EQ(r.exitCode, 111);
    EXPECT_FALSE(contains(r.err, "retry")) << r.err;  // no wait cures it
    EXPECT_TRUE(contains(r.err, "ERROR: Can't open 'KRV.LOG': Is a directory\n")) << r.err;
    EXPECT_TRUE(errorMentions(r.err, "append")) << r.err;
    EXPECT_TRUE(contains(
        r.err, "WARNING: Run log kept as '" + dir.path() + "DATA/$LOGFFFF' for the next run\n"))
        << r.err;
    const std::string kept = readFile(dir / "DATA/$LOGFFFF");
    EXPECT_TRUE(kept.starts_with("KRV/2 2.27  Session: ")) << kept;
    EXPECT_TRUE(kept.ends_with("   KRV exited with errorlevel 111\r\n")) << kept;

    rmdir((dir / "KRV.LOG").c_str());
    r = batch();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(diskLog().starts_with(
        "   *** Log of an interrupted run ($LOGFFFF), found by the run on node FFFE ***\r\n" +
        kept))
        << diskLog();
    EXPECT_NE(access((dir / "DATA/$LOGFFFF").c_str(), F_OK), 0);
}

// Waited out in a fifth of the time: ten seconds take two, the 25 asked for would take
// five.
TEST_F(Krv2Startup, LongDelayIsCutToTenSeconds) {
    const auto start = std::chrono::steady_clock::now();
    RunResult r = krv2({"-C" + cfg, "-MB", "-T25"}, 5);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_GE(seconds, 1.9);
    EXPECT_LT(seconds, 3.0);
}

// With the real clock: a delay that slipped through as some seconds would show.
TEST_F(Krv2Startup, NegativeDelayDoesNotPause) {
    const auto start = std::chrono::steady_clock::now();
    RunResult r = krv2({"-C" + cfg, "-MB", "-T-5"}, 1);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_LT(seconds, 1.0);
}

// --- the duplication and BBS ads databases

TEST_F(Krv2Startup, DatabasesThatLoad) {
    set({"dupCheckMode=1", "removeAds=1"});
    writeIndex();
    writeFile(dir / "DB.DB", "DB02");
    const struct {
        const char* ads;
    } cases[] = {
        {"AD03\x01\x02\x03\x04\x05\x06\x11\x12\x13\x14\x15\x16TRLR"},  // two ads
        {"AD03TRLR"},                                                  // none
        {"AD03x"},  // too short for its trailer: no ads, never a negative count
    };
    for (const auto& c : cases) {
        std::remove((dir / "KRV.LOG").c_str());
        writeFile(dir / "ADS.DB", c.ads);
        RunResult r = batch({"-T2", "-!"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(contains(diskLog(), " (DB stats: 256/4/4)")) << diskLog();
    }
}

TEST_F(Krv2Startup, DatabaseFailuresAreLoggedAndEndTheRun) {
    const struct {
        const char* name;
        std::string index;
        std::string db;
        std::string ads;  // "" = ads not checked
        int exitCode;
        std::string problem;
    } cases[] = {
        {"short index", emptyIndex().substr(0, 500), "DB02", "", 113,
         "Error reading database index file"},
        {"index signature", "DB01" + emptyIndex().substr(4), "DB02", "", 120,
         "Invalid database file format"},
        {"main file length", emptyIndex(), "DB02\x01", "", 124, "Database file qvalid failed (5)"},
        {"index length", emptyIndex() + "x", "DB02", "", 124, "Database index qvalid failed (17)"},
        {"ads signature", emptyIndex(), "DB02", "AD02xxxxxxxx", 120,
         "Invalid BBS ad database format"},
    };
    for (const auto& c : cases) {
        std::remove((dir / "KRV.LOG").c_str());
        set({"dupCheckMode=1", c.ads.empty() ? "removeAds=0" : "removeAds=1"});
        writeFile(dir / "DB.IDX", c.index);
        writeFile(dir / "DB.DB", c.db);
        writeFile(dir / "ADS.DB", c.ads);
        RunResult r = batch();
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name << r.err;
        const std::string log = diskLog();
        EXPECT_TRUE(contains(log, problemLine("ERROR", c.problem))) << c.name << log;
        // A start-up failure still leaves the run log in the disk log.
        EXPECT_TRUE(
            log.ends_with("   KRV exited with errorlevel " + std::to_string(c.exitCode) + "\r\n"))
            << c.name;
    }
}

TEST_F(Krv2Startup, ModesWithoutDuplicateCheckingOpenNoDatabase) {
    set({"dupCheckMode=1"});  // no index, no main file
    for (const char* mode : {"-MR", "-MC", "-MT", "-MA"}) {
        RunResult r = krv2({"-C" + cfg, mode, "-L", "-FX.ZIP", "-T0"});
        EXPECT_NE(r.exitCode, 113) << mode;
        EXPECT_FALSE(contains(r.err, "duplication database")) << mode << r.err;
    }
}

TEST_F(Krv2Startup, MissingIndex) {
    set({"dupCheckMode=1"});
    writeFile(dir / "DB.DB", "DB02");
    RunResult r = batch();  // retried about 10 s
    EXPECT_EQ(r.exitCode, 113);
    EXPECT_TRUE(
        contains(diskLog(), problemLine("ERROR", "Can't open the duplication database (index)")))
        << diskLog();
}

TEST_F(Krv2Startup, MissingMainFile) {
    set({"dupCheckMode=1"});
    writeIndex();
    RunResult r = batch();  // retried about 10 s
    EXPECT_EQ(r.exitCode, 113);
    EXPECT_TRUE(
        contains(diskLog(), problemLine("ERROR", "Can't open the duplication database (db)")));
}

TEST_F(Krv2Startup, MissingAdsDatabase) {
    set({"removeAds=1"});
    RunResult r = batch();  // retried about 10 s
    EXPECT_EQ(r.exitCode, 114);
    EXPECT_TRUE(
        contains(diskLog(), problemLine("ERROR", "Can't open the BBS ad database 'ADS.DB'")));
}

TEST_F(Krv2Startup, AdsTableTooLargeForMemory) {
    std::ifstream policy("/proc/sys/vm/overcommit_memory");
    int mode = -1;
    policy >> mode;
    if (mode != 0 && mode != 2) GTEST_SKIP() << "memory is overcommitted without limit";
    set({"removeAds=1"});
    writeFile(dir / "ADS.DB", "AD03");
    // A sparse file of a terabyte claims more ads than any memory holds.
    ASSERT_EQ(truncate((dir / "ADS.DB").c_str(), 1LL << 40), 0);
    RunResult r = batch();
    EXPECT_EQ(r.exitCode, 110);
    EXPECT_TRUE(errorMentions(diskLog(), "BBS ads database", "   *** ERROR : ")) << diskLog();
}

}  // namespace
}  // namespace krv::test
