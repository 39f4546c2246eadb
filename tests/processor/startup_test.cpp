// Start-up's configuration overrides and the shutdown's own errorlevels.
#include "processor/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "common/adsdb.h"
#include "common/config.h"
#include "common/report.h"
#include "platform/fileops.h"
#include "support/test_support.h"
#include "ui/kit.h"

namespace krv {
namespace {

TEST(StartupModes, ConfigurationOverridesPerMode) {
    // The five settings start as 1, 2, 1, 1, 3, all nonzero, so a 0 in a row marks a value that
    // the mode switches off. Batch and override lose only the online test, upload loses nothing,
    // retest and convert lose all five, and test and attach lose the first three.
    const struct {
        int mode;
        int dupCheck, ageCheck, noDescLine, verbose, onlineTest;
    } cases[] = {
        {kModeBatch, 1, 2, 1, 1, 0},   {kModeOverride, 1, 2, 1, 1, 0}, {kModeRetest, 0, 0, 0, 0, 0},
        {kModeConvert, 0, 0, 0, 0, 0}, {kModeUpload, 1, 2, 1, 1, 3},   {kModeTest, 0, 0, 0, 1, 3},
        {kModeAttach, 0, 0, 0, 1, 3},
    };
    for (const auto& c : cases) {
        // adjustConfigForMode changes the record in place, so each mode needs a new one; zeros
        // from an earlier row would otherwise carry over.
        ConfigRecord cfg;
        cfg.dupCheckMode = 1;
        cfg.ageCheckMode = 2;
        cfg.insertNoDescLine = 1;
        cfg.verboseLog = 1;
        cfg.onlineTestMode = 3;
        adjustConfigForMode(c.mode, cfg);
        EXPECT_EQ(cfg.dupCheckMode, c.dupCheck) << c.mode;
        EXPECT_EQ(cfg.ageCheckMode, c.ageCheck) << c.mode;
        EXPECT_EQ(cfg.insertNoDescLine, c.noDescLine) << c.mode;
        EXPECT_EQ(cfg.verboseLog, c.verbose) << c.mode;
        EXPECT_EQ(cfg.onlineTestMode, c.onlineTest) << c.mode;
    }
}

TEST(StartupNames, PortModesNameTheSerialPortOfThisSystemInTheirTwentyBytes) {
    EXPECT_STREQ(portModeName(kRemoteOff), " Offline (Local) ");
    EXPECT_STREQ(portModeName(kRemotePortHandle), " Online (Serial) ");
    // A length below 20 leaves room for the closing zero byte within the twenty.
    for (int mode = 0; mode < 5; ++mode) EXPECT_LT(std::strlen(portModeName(mode)), 20u) << mode;
}

// closeDown works on the global run state, so that state is reset before and after each test.
// Otherwise startDir could still name a temporary directory that has been removed.
class StartupShutdown : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::Kit::instance().start(ui::BackendKind::Headless);
        reportState().quietMode = true;
        reportState().pauseTicks = 0;
        runState() = RunState{};
    }
    void TearDown() override { runState() = RunState{}; }
};

TEST_F(StartupShutdown, ReturnsToTheStartDirectoryAndKeepsTheErrorlevel) {
    test::TempDir start;
    test::TempDir elsewhere;
    runState().startDir = start.path();
    // The working directory belongs to the whole test process. It is put back at the end, before
    // the two temporary directories are deleted.
    const std::string before = platform::currentDirectory();
    ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
    EXPECT_EQ(closeDown(7), 7);
    // The path of a TempDir ends in '/', so currentDirectory() must return that slash as well.
    EXPECT_EQ(platform::currentDirectory(), start.path());
    ASSERT_EQ(chdir(before.c_str()), 0);
}

TEST_F(StartupShutdown, StreamThatCannotBeClosedGives100) {
    // Data still buffered for a full device fails when the stream is closed. (Capturing
    // flushes every stream, so it starts first.)
    testing::internal::CaptureStderr();
    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::fputs("pending", full);
    runState().dupStream = full;
    EXPECT_EQ(closeDown(0), kExitCloseFailed);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Can't close all open files"),
              std::string::npos);
    // fclose ends the stream even when it reports an error, so the pointer must not survive for a
    // second close.
    EXPECT_EQ(runState().dupStream, nullptr);
}

// Little-endian 32-bit value as four bytes.
std::string le32(std::uint32_t v) {
    // Shifts bind tighter than '&', so each term shifts first and then masks: 0x11223344 gives the
    // bytes 44 33 22 11.
    return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)};
}

TEST_F(StartupShutdown, DuplicationIndexIsLoadedAndTheMainFileKeptOpen) {
    for (const bool highPerf : {false, true}) {
        test::TempDir dir;
        const std::uint32_t entries = highPerf ? 2048 : 256;
        std::string index = "DB02";
        // Two neighbouring groups share one offset, counted from just behind the 4-byte signature
        // in steps of 10: groups 0 and 1 give 4, 2 and 3 give 14, 4 and 5 give 24.
        for (std::uint32_t k = 0; k < entries; ++k) index += le32(4 + 10 * (k / 2));
        // The first word behind the groups is 34, which is also the size of DB.DB below (4 + 30)
        // and the compiledLength expected.
        index += le32(4 + 10 * 3) + le32(0xAAAAAAAA) + le32(0xBBBBBBBB);
        test::writeFile(dir / "DB.IDX", index);
        test::writeFile(dir / "DB.DB", "DB02" + std::string(30, 'r'));
        RunState run;
        EXPECT_EQ(openDupDatabase(run, dir / "DB.IDX", dir / "DB.DB", highPerf), 0);
        ASSERT_EQ(run.dupIndex.groupStart.size(), entries);
        EXPECT_EQ(run.dupIndex.groupStart[0], 4u);
        EXPECT_EQ(run.dupIndex.groupStart[5], 24u);
        EXPECT_EQ(run.dupIndex.groupStart[entries - 1], 4 + 10 * ((entries - 1) / 2));
        EXPECT_EQ(run.dupIndex.compiledLength, 34);
        ASSERT_NE(run.dupStream, nullptr);
        // This RunState is a local one that closeDown never sees, so the test closes the stream
        // itself.
        std::fclose(run.dupStream);
    }
}

TEST_F(StartupShutdown, AdsTableHoldsTheRecordsBetweenSignatureAndTrailer) {
    test::TempDir dir;
    // A record takes 6 bytes, a 32-bit and a 16-bit value, between 4 bytes of signature and 4 of
    // trailer: the first file has 20 bytes and so 2 records. "AD03x" is too short for both ends
    // and still loads as an empty table.
    const struct {
        std::string file;
        std::vector<AdRecord> ads;
    } cases[] = {
        {"AD03" + le32(0x11223344) + std::string("\x05\x00", 2) + le32(0xCAFEBABE) + "\xFF\xFF" +
             "CRC!",
         {{0x11223344, 5}, {0xCAFEBABE, 0xFFFF}}},
        {"AD03CRC!", {}},
        {"AD03x", {}},
        // A damaged trailer is not looked at.
        {"AD03" + le32(1) + std::string("\x02\x00", 2) + "????", {{1, 2}}},
    };
    for (const auto& c : cases) {
        test::writeFile(dir / "ADS.DB", c.file);
        RunState run;
        EXPECT_EQ(loadAdTable(run, dir / "ADS.DB"), 0);
        EXPECT_EQ(run.adTable, c.ads) << c.file.size();
    }
}

}  // namespace
}  // namespace krv
