// Start-up's configuration overrides and the shutdown's own errorlevels.
#include "processor/startup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "common/config.h"
#include "common/report.h"
#include "platform/fileops.h"
#include "support/test_support.h"
#include "ui/kit.h"

namespace krv {
namespace {

TEST(StartupModes, ConfigurationOverridesPerMode) {
    const struct {
        int mode;
        int dupCheck, ageCheck, noDescLine, verbose, onlineTest;
    } cases[] = {
        {kModeBatch, 1, 2, 1, 1, 0},   {kModeOverride, 1, 2, 1, 1, 0}, {kModeRetest, 0, 0, 0, 0, 0},
        {kModeConvert, 0, 0, 0, 0, 0}, {kModeUpload, 1, 2, 1, 1, 3},   {kModeTest, 0, 0, 0, 1, 3},
        {kModeAttach, 0, 0, 0, 1, 3},
    };
    for (const auto& c : cases) {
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
    const std::string before = platform::currentDirectory();
    ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
    EXPECT_EQ(closeDown(7), 7);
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
    EXPECT_EQ(runState().dupStream, nullptr);
}

}  // namespace
}  // namespace krv
