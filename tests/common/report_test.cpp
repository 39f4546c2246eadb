/*
 * Checks what a reported problem leaves on the screen, in the run log, on stderr and in the
 * pauses, and then the helpers for retried opens, ticks, status text, numbered messages and
 * database sizes. Tests on the fixture draw on a virtual 25 by 80 screen; the first recorded sleep
 * copies the box rows, and the assertions read that copy once the call has returned. Headless
 * tests read captured stderr instead. Reporting state, record and screen kit are process-wide, so
 * tests reset them before use, and a reset in mid-test also drops the log stream set earlier.
 */
#include "common/report.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/report_fixture.h"
#include "platform/system.h"
#include "support/test_support.h"
#include "ui/keys.h"
#include "ui/kit.h"
#include "ui/msgfile.h"

namespace krv {
namespace {

using test::recorded;

class ReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::Kit::instance().start(ui::BackendKind::Virtual, 25, 80);
        test::resetReporting(Program::Krv2);
        log_ = test::openScratchLog();
        // Set after the reset, which replaces the whole state and would lose the stream.
        reportState().logStream = log_;
    }
    void TearDown() override {
        // The state lets go of the log before it is closed, so it is not left pointing at a closed
        // stream.
        reportState() = ReportState{};
        std::fclose(log_);
        ui::Kit::instance().stop();
    }
    std::string logText() { return test::scratchText(log_); }

    FILE* log_ = nullptr;
};

TEST_F(ReportTest, BoxSitsOnRowsElevenToFourteenInRedWithCentredTitleAndText) {
    ui::Kit& kit = ui::Kit::instance();
    // Row 12, column 10 lies inside the coming box, so comparing this cell at the end shows that
    // the covered screen was restored.
    ui::Cell under = kit.cell(12, 10);
    reportState().pauseTicks = 54;
    reportProblem(kSeverityError, "Disk %s", "full");

    ASSERT_EQ(recorded().sleeps.size(), 1u);
    // Index 0 is screen row 11 and index 3 is row 14, the bottom border; the second index into
    // cells is the screen column itself.
    const auto& rows = recorded().rowsAtSleep;
    const auto& cells = recorded().cellsAtSleep;
    // Double-line corners at the stated rectangle, border black on red.
    EXPECT_EQ(cells[0][3].ch, 0xC9);
    EXPECT_EQ(cells[0][76].ch, 0xBB);
    EXPECT_EQ(cells[3][3].ch, 0xC8);
    EXPECT_EQ(cells[3][76].ch, 0xBC);
    EXPECT_EQ(cells[1][3].ch, 0xBA);
    EXPECT_EQ(cells[0][3].attr, 0x40);
    EXPECT_EQ(cells[3][76].attr, 0x40);
    EXPECT_NE(cells[0][2].ch, 0xC9);
    EXPECT_NE(cells[0][77].ch, 0xBB);

    // Title centred in the top border (columns 3..76) in its own colour.
    std::size_t title = rows[0].find(" ERROR ");
    ASSERT_NE(title, std::string::npos);
    // The title is 7 characters, so its middle is its start plus 3.5. Columns 3 to 76 have their
    // middle at 40 on this scale; a start of 36 gives 39.5 and 37 gives 40.5, and both pass.
    EXPECT_NEAR(static_cast<double>(title) + 3.5, 40.0, 1.0);
    // One past the match skips the leading blank and tests the letter E.
    EXPECT_EQ(cells[0][title + 1].attr, 0xCE);

    // Text centred on the first inside line, the pause on the second, bright white on red.
    std::size_t text = rows[1].find("Disk full");
    ASSERT_NE(text, std::string::npos);
    EXPECT_NEAR(static_cast<double>(text) + 4.5, 40.0, 1.0);
    EXPECT_EQ(cells[1][text].attr, 0x4F);
    EXPECT_NE(rows[2].find("(Pausing for 3 seconds...)"), std::string::npos);

    // The box is gone afterwards and the screen under it is back.
    EXPECT_EQ(kit.cell(12, 10), under);
    EXPECT_EQ(kit.active(), 0);
}

TEST_F(ReportTest, ManagerBoxHasDarkGreyShadowAndProcessorBoxNone) {
    reportProblem(kSeverityWarning, "x");
    // A copy, not a reference, because the reset below empties the record before the second box is
    // drawn.
    auto krvCells = recorded().cellsAtSleep;
    test::resetReporting(Program::Krvsm2);
    reportState().logStream = log_;
    reportProblem(kSeverityWarning, "x");
    auto smCells = recorded().cellsAtSleep;
    // The row under the box (screen row 15) carries the shadow only for KRVSM2.
    bool shadow = false;
    // The range runs two columns past the box's right edge at 76. A single shadow cell is enough
    // for the manager, while the processor's row must have none.
    for (int col = 4; col <= 78; ++col) {
        if (smCells[4][col].attr == 0x08) shadow = true;
        EXPECT_NE(krvCells[4][col].attr, 0x08) << col;
    }
    EXPECT_TRUE(shadow);
}

TEST_F(ReportTest, SeventyTwoCharactersFillOneLineAndLongTextIsCutAt127) {
    std::string wide(72, 'w');
    reportProblem(kSeverityError, "%s", wide.c_str());
    // Borders at columns 3 and 76 leave columns 4 to 75 for text, which is exactly 72 characters.
    EXPECT_EQ(recorded().rowsAtSleep[1].substr(4, 72), wide);

    std::string lng(200, 'x');
    reportProblem(kSeverityError, "%s", lng.c_str());
    // The second box is checked through the log, since the row snapshot still belongs to the first
    // one. Finding 127 x's but not 128 in a row fixes the cut exactly.
    std::string log = logText();
    EXPECT_NE(log.find("   *** ERROR : " + std::string(127, 'x') + " ***\n"), std::string::npos);
    EXPECT_EQ(log.find(std::string(128, 'x')), std::string::npos);
}

TEST_F(ReportTest, LogLinesCarryTitleAndInDebugModeTheErrno) {
    reportProblem(kSeverityWarning, "first");
    reportState().debugLevel = 1;
    // Set just before the call, so the logged number can be told from a leftover one. The first
    // problem ran with debug mode off and must have no errno line.
    errno = 2;
    reportProblem(kSeverityError, "second");
    EXPECT_EQ(logText(),
              "   *** WARNING : first ***\n"
              "   *** ERROR : second ***\n"
              "   *** [errno = 2] ***\n");
}

// One pause setting and its expected outcome. Ticks become whole seconds at 18 to the second with
// the rest dropped: 27 ticks give 1 second, or 1000 ms.
struct PauseCase {
    Program program;
    bool waitForKey;
    int ticks;
    const char* text;
    int sleptMs;  // -1: no sleep at all
};

// Inherits the screen and log set-up of ReportTest and adds the parameter; the test body resets
// the state again to choose the program.
class PauseTest : public ReportTest, public ::testing::WithParamInterface<PauseCase> {};

TEST_P(PauseTest, AnnouncesAndSleepsWholeSeconds) {
    const PauseCase& c = GetParam();
    test::resetReporting(c.program);
    reportState().logStream = log_;
    reportState().waitForKey = c.waitForKey;
    reportState().pauseTicks = c.ticks;
    ui::Kit& kit = ui::Kit::instance();
    // Queued before the call because the key is read inside it. The second key stays behind to
    // show how many were taken.
    if (c.waitForKey) kit.feedKeys({'a', 'b'});
    // Watch the box text through the key read when there is no sleep.
    reportProblem(kSeverityError, "problem");
    if (c.sleptMs < 0) {
        EXPECT_TRUE(recorded().sleeps.empty());
    } else {
        ASSERT_EQ(recorded().sleeps.size(), 1u);
        EXPECT_EQ(recorded().sleeps[0], c.sleptMs);
        EXPECT_NE(recorded().rowsAtSleep[2].find(c.text), std::string::npos)
            << recorded().rowsAtSleep[2];
    }
    if (c.waitForKey) {
        EXPECT_EQ(kit.readKey(), 'b');  // exactly one key was taken
    }
}

// Zero ticks and waiting for a key both end without a sleep. In the last case the 54 ticks, which
// would give 3 seconds, are overridden by the key wait.
INSTANTIATE_TEST_SUITE_P(
    Pauses, PauseTest,
    ::testing::Values(PauseCase{Program::Krv2, false, 0, "(Pausing for 0 seconds...)", -1},
                      PauseCase{Program::Krv2, false, 27, "(Pausing for 1 seconds...)", 1000},
                      PauseCase{Program::Krv2, false, 180, "(Pausing for 10 seconds...)", 10000},
                      PauseCase{Program::Krvsm2, false, 54, "(Pausing for 3 seconds...)", 3000},
                      PauseCase{Program::Krvsm2, true, 54, "Press any key", -1}));

TEST_F(ReportTest, QuietModeDropsTheBeepButKeepsTheBox) {
    reportProblem(kSeverityError, "loud");
    EXPECT_EQ(recorded().beeps, 1);
    // Clears the beep count and the row snapshot, so the checks below can only see the second
    // report.
    test::resetReporting(Program::Krv2);
    reportState().quietMode = true;
    reportProblem(kSeverityError, "quiet");
    EXPECT_EQ(recorded().beeps, 0);
    ASSERT_FALSE(recorded().rowsAtSleep.empty());
    EXPECT_NE(recorded().rowsAtSleep[1].find("quiet"), std::string::npos);
}

TEST(ReportHeadless, BoxIsOneStderrLineAndThePauseStillHappens) {
    ui::Kit::instance().start(ui::BackendKind::Headless, 25, 80);
    test::resetReporting(Program::Krv2);
    reportState().pauseTicks = 36;
    ::testing::internal::CaptureStderr();
    reportProblem(kSeverityWarning, "Junk %s", "detected");
    reportProblem(kSeverityError, "Broken");
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "WARNING: Junk detected\nERROR: Broken\n");
    // 36 ticks make 2 seconds, once for each of the two problems.
    EXPECT_EQ(recorded().sleeps, (std::vector<int>{2000, 2000}));
    reportState() = ReportState{};
    ui::Kit::instance().stop();
}

// An open that no wait can cure fails at once and says why; one that another program
// holds up is retried as before, and its reason is named when the retries run out.
TEST(OpenWithRetry, RetriesOnlyWhatTimeMayCureAndNamesTheReason) {
    ui::Kit::instance().start(ui::BackendKind::Headless, 25, 80);
    test::TempDir dir;
    test::writeFile(dir / "HELD.DAT", "x");
    ASSERT_EQ(::mkdir((dir / "ADIR").c_str(), 0755), 0);
    // FILE is a plain file used as a directory in one path, which gives ENOTDIR; ADIR is a real
    // directory opened for append, which gives EISDIR.
    test::writeFile(dir / "FILE", "x");
    test::OtherProcess holder(
        [&] { return platform::openFile(dir / "HELD.DAT", "rb", platform::Share::Exclusive); });
    // Without the hold in place HELD.DAT would simply open, and the busy case would test nothing.
    ASSERT_TRUE(holder.holding());
    // The retries column is also the number of sleeps expected, one for each retry.
    const struct {
        std::string path;
        const char* mode;
        int retries;
        int error;
        const char* reason;
    } cases[] = {
        {dir / "NONE.DAT", "rb", 0, ENOENT, "No such file or directory"},
        {dir / "NO/WHERE.LOG", "at", 0, ENOENT, "No such file or directory"},
        {dir / "FILE/X.LOG", "at", 0, ENOTDIR, "Not a directory"},
        {dir / "ADIR", "at", 0, EISDIR, "Is a directory"},
        {dir / "HELD.DAT", "rb", 10, EBUSY, "in use by another program"},
    };
    for (const auto& c : cases) {
        test::resetReporting(Program::Krv2);
        FILE* log = test::openScratchLog();
        reportState().logStream = log;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(openWithRetry(c.path, c.mode, platform::Share::DenyWrite), nullptr) << c.path;
        // Checked before the captured text is fetched, because library calls in between may change
        // errno.
        EXPECT_EQ(errno, c.error) << c.path;
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string reason = "Can't open '" + c.path + "': " + c.reason;
        EXPECT_EQ(recorded().sleeps.size(), static_cast<std::size_t>(c.retries)) << c.path;
        // With 0 retries this rules out "...retry 1", and so the whole series; with 10 it rules
        // out an eleventh.
        EXPECT_EQ(err.find("...retry " + std::to_string(c.retries + 1)), std::string::npos);
        if (c.retries > 0) {
            EXPECT_NE(err.find("...retry 10\n"), std::string::npos) << err;
        }
        // The reason has to be the last thing reported, after any retry lines. In the log it
        // stands indented, without the asterisks of a problem line.
        EXPECT_TRUE(err.ends_with("ERROR: " + reason + "\n")) << err;
        EXPECT_TRUE(test::scratchText(log).ends_with("   " + reason + "\n"))
            << test::scratchText(log);
        std::fclose(log);
    }
    holder.finish();
    reportState() = ReportState{};
    ui::Kit::instance().stop();
}

// 17 ticks fall short of a second and must not reach the sleep hook at all, not even with 0 ms;
// the same goes for zero and negative ticks.
TEST(SleepTicks, WholeSecondsOnly) {
    const struct {
        int ticks;
        std::vector<int> slept;
    } cases[] = {{27, {1000}}, {17, {}}, {36, {2000}}, {0, {}}, {-40, {}}};
    for (const auto& c : cases) {
        test::resetReporting(Program::Krv2);
        sleepTicks(1, c.ticks);
        EXPECT_EQ(recorded().sleeps, c.slept) << c.ticks;
    }
    reportState() = ReportState{};
}

TEST(SleepTicks, NoPauseOnceTheRunIsEnding) {
    test::resetReporting(Program::Krv2);
    // Without the stop request, 36 ticks would record a sleep of 2000 ms. The request outlasts the
    // call, so it is cleared before the check to let later tests pause again.
    platform::requestStop(SIGHUP);
    sleepTicks(1, 36);
    platform::clearStopSignal();
    EXPECT_EQ(recorded().sleeps, std::vector<int>{});
    reportState() = ReportState{};
}

TEST(OsName, TheProgramsNameLinuxAndTheTableKeepsNineByteEntries) {
    EXPECT_STREQ(osName(1), "Linux");
    EXPECT_STREQ(osName(reportState().osIndex), "Linux");
    EXPECT_STREQ(osName(99), "Linux");  // out of range: the running system
    // Fewer than 9 characters leaves room for the terminating zero in a nine-byte entry.
    for (int i = 0; i < 5; ++i) EXPECT_LT(std::strlen(osName(i)), 9u) << i;
}

TEST_F(ReportTest, StatusPrintCutsAt255AndCopiesToTheLogOnlyInDebugMode) {
    statusPrint("quiet %d", 1);
    EXPECT_EQ(logText(), "");
    reportState().debugLevel = 1;
    std::string lng(300, 's');
    statusPrint("%s", lng.c_str());
    statusPrintCentred("\n Reading %s", "configuration");
    // Exact equality also shows that the first call, made with debug mode off, left nothing, that
    // no newline is added after the cut text, and that centring puts no padding into the log.
    EXPECT_EQ(logText(), std::string(255, 's') + "\n Reading configuration");
}

TEST_F(ReportTest, NumberedMessageUsesTheFileTextOnlyWhenItFitsTheArguments) {
    test::TempDir dir;
    // The EC01 text takes a string, as the caller's "s" promises, so it is used. EC05 asks for a
    // number where a string is passed, so the built-in text must replace it.
    test::writeFile(dir / "KRVSM.HLP",
                    "MSG EC01 \"File %s is missing\"\n"
                    "MSG EC05 \"Work file %d broken\"\n");
    ASSERT_TRUE(ui::loadMessageFile(dir / "KRVSM.HLP"));
    reportMessage(kSeverityError, kMsgFileOpen, "s", kMsgFileOpenText, "init");
    reportMessage(kSeverityError, kMsgWorkFile, "s", kMsgWorkFileText, "comment");
    std::string log = logText();
    EXPECT_NE(log.find("   *** ERROR : File init is missing ***\n"), std::string::npos) << log;
    EXPECT_NE(log.find("   *** ERROR : Can't create the comment work file ***\n"),
              std::string::npos)
        << log;
    // The mismatch itself is noted before the problem line.
    EXPECT_LT(log.find("EC05"), log.find("Can't create the comment"));
    ui::loadMessageFile(dir / "missing.HLP");
}

TEST_F(ReportTest, DatabaseSizeChecks) {
    // The bracketed figures follow from the sizes: 15 and 10 leave 5 and 0 when divided by 10,
    // where the accepted 14 and 1000004 leave 4. For the index, 1041 - 1024 = 17, and with
    // highPerf 1040 - 8192 = -7152. Sizes of 0 pass.
    const struct {
        long db, index;
        bool highPerf;
        int result;
        const char* line;  // the problem logged, or nullptr
    } cases[] = {
        {0, 0, false, 0, nullptr},
        {14, 1040, false, 0, nullptr},
        {14, 8208, true, 0, nullptr},
        {1000004, 0, false, 0, nullptr},
        {15, 1040, false, -1, "Database file qvalid failed (5)"},
        {10, 0, false, -1, "Database file qvalid failed (0)"},
        {14, 1041, false, -1, "Database index qvalid failed (17)"},
        {14, 1040, true, -1, "Database index qvalid failed (-7152)"},
    };
    for (const auto& c : cases) {
        std::string before = logText();
        EXPECT_EQ(checkDatabaseSizes(c.db, c.index, c.highPerf), c.result)
            << c.db << "/" << c.index;
        // The log grows over all cases, so only the text added by this call is compared.
        std::string added = logText().substr(before.size());
        if (c.line) {
            EXPECT_EQ(added, std::string("   *** ERROR : ") + c.line + " ***\n");
        } else {
            EXPECT_EQ(added, "");
        }
    }
}

}  // namespace
}  // namespace krv
