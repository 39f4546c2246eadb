// The remote display as the caller sees it on a pseudo-terminal standing for the line,
// and as the sysop sees it in the local window: port modes, the form and its step slots,
// the items at their places, the carrier, a caller that stops reading, the parked cursor.
#include "processor/remote.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "common/config.h"
#include "common/report.h"
#include "common/templates.h"
#include "platform/fileops.h"
#include "processor/dropfile.h"
#include "processor/hooks.h"
#include "processor/runstate.h"
#include "processor/setstate.h"
#include "support/test_support.h"
#include "ui/kit.h"

namespace krv {
namespace {

// Stands in as a carrier probe that reports a lost line whatever the port. TearDown has to unset
// it, because the probe outlives the test that installed it.
bool carrierDown(const platform::ComPort&) {
    return false;
}

std::string form(int lines, int responses) {
    std::string text = "A display for tests\r\nBEGIN_FORM\r\n";
    for (int i = 1; i <= lines; ++i) {
        if (i == 2)
            text += "Duplicates: {DUP}checking...\r\n";
        else if (i == 3)
            text += "  {FMT}\r\n";
        else
            text += "line " + std::to_string(i) + "\r\n";
    }
    text += "END_FORM\r\nignored\r\nBEGIN_RESPONSES\r\n";
    for (int i = 0; i < responses; ++i) text += "text " + std::to_string(i) + "\r\n";
    return text + "END_RESPONSES\r\n";
}

// Each test plays both ends of the line: the code under test opens the slave side as COM3, while
// the test reads the master side through caller(). The states used here are global, so SetUp gives
// them fresh values and TearDown resets them again.
class RemoteDisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::Kit::instance().start(ui::BackendKind::Virtual);
        reportState() = ReportState{};
        reportState().quietMode = true;
        reportState().pauseTicks = 0;
        reportState().logStream = std::tmpfile();
        runState() = RunState{};
        runState().runMode = kModeUpload;
        runState().comPort = 3;
        config() = ConfigRecord{};
        config().remoteDisplay = 1;
        config().highSpeedLimit = 9600;
        config().highSpeedTemplate = dir / "HISPEED";
        config().lowSpeedTemplate = dir / "LOSPEED";
        onlineUser() = OnlineUser{};
        onlineUser().connectSpeed = 28800;
        // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
        // process.
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        // The port code finds its device through this variable, whose number matches the comPort
        // set above. setenv copies the string, so the static buffer of ptsname may be reused
        // later.
        setenv("KRV_COM3", ptsname(master), 1);
    }
    void TearDown() override {
        // The open port is held in the remoteDisplay() record, so it has to be closed before that
        // record is overwritten two lines down.
        closeRemotePort();
        setCarrierProbe(nullptr);
        remoteDisplay() = RemoteDisplay{};
        // TearDown also runs when an ASSERT in SetUp has failed, and then master can still be -1.
        if (master >= 0) close(master);
        unsetenv("KRV_COM3");
        runState() = RunState{};
        config() = ConfigRecord{};
        onlineUser() = OnlineUser{};
        // Closed before the state is reset, since the reset would lose the only pointer to the
        // stream.
        if (reportState().logStream) std::fclose(reportState().logStream);
        reportState() = ReportState{};
        ui::Kit::instance().closeAll();
    }
    // Reads the log from its beginning up to the end of the file, which leaves the position at the
    // end, so log lines written afterwards are still appended.
    std::string logText() {
        FILE* log = reportState().logStream;
        std::fflush(log);
        std::rewind(log);
        std::string text;
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, log)) > 0) text.append(buffer, got);
        return text;
    }
    // What the caller has received so far.
    std::string caller() {
        // Collects until the line has been quiet for 100 ms, so it also returns, with an empty
        // string, when nothing was sent. What it returns is used up: tests call it without looking
        // at the result to drop output they don't check, such as the clear sequence sent on
        // opening.
        std::string text;
        char buffer[4096];
        for (;;) {
            pollfd ready = {master, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) break;
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }
    // A row of the local window's interior (0-based).
    std::string localRow(int row) {
        // The 1 added to the row skips the top border, and substr drops the border column on the
        // left and keeps the 78 interior columns. Slots count rows from 1, so slot row 2 is
        // localRow(1).
        return ui::Kit::instance().rowText(kRemoteWindowTop + 1 + row).substr(1, 78);
    }
    test::TempDir dir;
    int master = -1;
};

TEST_F(RemoteDisplayTest, OnLineTheCallersScreenIsClearedAndTheModeShown) {
    ASSERT_EQ(openRemoteDisplay(false), 0);
    EXPECT_EQ(runState().remoteDisplay, kRemotePortHandle);
    EXPECT_EQ(caller(), "\x1b[2J");
    const std::string top = ui::Kit::instance().rowText(kRemoteWindowTop);
    EXPECT_NE(top.find(" Remote User Display "), std::string::npos);
    EXPECT_NE(top.find(" Online (Serial) "), std::string::npos);
    // The mode caption is set from the right: its 17 characters take columns 61 to 77, counted
    // from 0, and leave one column free before the corner at 79.
    EXPECT_EQ(top.find(" Online (Serial) ") + std::string(" Online (Serial) ").size() - 1, 77u);
}

TEST_F(RemoteDisplayTest, LocalRunsAndDisplayOffUseTheWindowOnly) {
    for (const bool local : {true, false}) {
        // Crosses the two conditions, so that each has to turn the line off by itself: first a
        // local run with the display enabled, then an online run with it disabled.
        config().remoteDisplay = local ? 1 : 0;
        ASSERT_EQ(openRemoteDisplay(local), 0);
        EXPECT_EQ(runState().remoteDisplay, kRemoteOff);
        EXPECT_NE(ui::Kit::instance().rowText(kRemoteWindowTop).find(" Offline (Local) "),
                  std::string::npos);
        EXPECT_EQ(caller(), "");
        // Without this the window of the first pass would still be on the screen and could satisfy
        // the caption check of the second.
        ui::Kit::instance().closeAll();
    }
}

TEST_F(RemoteDisplayTest, APortThatCannotBeOpenedGives121) {
    // The temporary directory holds no such file, so opening the device must fail while the rest
    // of the configuration stays valid.
    setenv("KRV_COM3", (dir / "no-such-line").c_str(), 1);
    EXPECT_EQ(openRemoteDisplay(false), kRemotePortFailed);
    EXPECT_NE(logText().find("Can't open port COM3"), std::string::npos);
    EXPECT_EQ(runState().remoteDisplay, kRemoteOff);
}

// The form goes to the caller line by line; a marker notes where its step's text goes,
// and the step's text lands there, over the label, on both screens.
TEST_F(RemoteDisplayTest, FormAndStepItemsAtTheirMarkedPlaces) {
    test::writeFile(dir / "HISPEED", form(4, 14));
    ASSERT_EQ(openRemoteDisplay(false), 0);
    // Drops the clear sequence, so that the next check sees the form alone.
    caller();
    FileEntry entry;
    entry.name = "UPLOAD";
    ASSERT_EQ(prepareRemoteDisplay(entry), 0);
    // Lines end in \n\r, in that order, and a marker disappears without leaving a gap:
    // "checking..." follows the blank directly.
    EXPECT_EQ(caller(), "line 1\n\rDuplicates: checking...\n\r  \n\rline 4\n\r");
    const RemoteDisplay& display = remoteDisplay();
    EXPECT_EQ(display.slots[3].row, 2);
    EXPECT_EQ(display.slots[3].column, 13);
    EXPECT_EQ(display.slots[0].row, 3);
    EXPECT_EQ(display.slots[0].column, 3);
    // The cursor slot is the start of the row below the form, here row 5 after four lines.
    EXPECT_EQ(display.slots[kCursorSlot].row, 5);
    EXPECT_EQ(display.slots[kCursorSlot].column, 1);
    // The responses are taken in pairs, passing text first: slot n gets texts 2n and 2n + 1, so
    // slot 3 has 6 and 7. Seven slots need the 14 responses.
    EXPECT_EQ(display.slots[3].passText, "text 6");
    EXPECT_EQ(display.slots[3].failText, "text 7");

    sendDisplayItem(DisplayItem::Duplicates, false, "40%/0%");
    EXPECT_EQ(caller(), "\x1b[2;13ftext 7");
    EXPECT_EQ(setState().operationText, "40%/0%");
    // Only as many characters as the text has are overwritten: "text 7" covers "checki" of
    // "checking..." and leaves "ng...".
    EXPECT_EQ(localRow(1).substr(0, 27), "Duplicates: text 7ng...    ");
    sendDisplayItem(DisplayItem::Format, true, "ZIP");
    EXPECT_EQ(caller(), "\x1b[3;3ftext 0");
    // A step the form has no marker for sends nothing.
    sendDisplayItem(DisplayItem::Pack, true, "");
    EXPECT_EQ(caller(), "");

    parkRemoteCursor();
    EXPECT_EQ(caller(), "\x1b[5;1f");
    // The local cursor counts from 0, the escape sequence from 1, so row 4, column 0 is the same
    // place as 5;1.
    EXPECT_EQ(localDisplayCursor().row, 4);
    EXPECT_EQ(localDisplayCursor().column, 0);
}

// The form and the step texts are translated: the caller gets the values and colours,
// the local window shows them although the processing window is on top (which stays
// as it was), and a marker after a value notes the place where the value ended.
TEST_F(RemoteDisplayTest, TemplateVariablesReachTheCallerAndTheLocalWindow) {
    std::string text =
        "BEGIN_FORM\r\nHello @USER@, @X1Ewe check @FILENAME@@X07\r\n"
        "@USER@: {DUP}\r\nEND_FORM\r\nBEGIN_RESPONSES\r\n";
    // Response 6 is the passing text of slot 3, the one {DUP} marks, so the variable is filled in
    // by the Duplicates step sent below.
    for (int i = 0; i < 14; ++i) text += i == 6 ? "@OPTEXT@ new\r\n" : "text\r\n";
    test::writeFile(dir / "HISPEED", text + "END_RESPONSES\r\n");
    onlineUser().userName = "JOHN DOE";
    onlineUser().graphics = 1;
    colourState() = ColourState{};
    ASSERT_EQ(openRemoteDisplay(false), 0);
    caller();
    ui::Kit& kit = ui::Kit::instance();
    // Opened after the remote window and therefore active. Writing to the local display must reach
    // the window beneath without changing which one is active.
    const ui::WindowId processing = kit.open({12, 10, 20, 60, ui::kBorderDouble, 0x1F, 0x1F, -1});
    FileEntry entry;
    entry.name = "UPLOAD";
    ASSERT_EQ(prepareRemoteDisplay(entry), 0);
    // @X1E becomes bright yellow on blue and @X07 grey on black, and the marker again sends
    // nothing.
    EXPECT_EQ(caller(),
              "Hello JOHN DOE, \x1b[1;33;44mwe check UPLOAD\x1b[0;37;40m\n\rJOHN DOE: \n\r");
    EXPECT_EQ(localRow(0).substr(0, 31), "Hello JOHN DOE, we check UPLOAD");
    // "Hello JOHN DOE, " has 16 characters, so with the border column the "w" is at column 17, and
    // it carries the attribute from @X1E.
    EXPECT_EQ(kit.cell(kRemoteWindowTop + 1, 1 + 16), (ui::Cell{'w', 0x1E}));
    EXPECT_EQ(remoteDisplay().slots[3].row, 2);
    // The place is measured on the translated line: "JOHN DOE: " has 10 characters, which gives
    // 11. Counting the raw "@USER@: " would give 9.
    EXPECT_EQ(remoteDisplay().slots[3].column, 11);

    sendDisplayItem(DisplayItem::Duplicates, true, "40%/0%");
    EXPECT_EQ(caller(), "\x1b[2;11f40%/0% new");
    EXPECT_EQ(localRow(1).substr(0, 20), "JOHN DOE: 40%/0% new");
    // Nothing of it went into the processing window, whose cursor stayed.
    EXPECT_EQ(kit.active(), processing);
    EXPECT_EQ(kit.cursorRow(), 0);
    EXPECT_EQ(kit.cursorCol(), 0);
    // Rows 13 to 19 and columns 11 to 59 are the interior of the processing window, 49 blanks to a
    // row.
    for (int row = 13; row < 20; ++row)
        EXPECT_EQ(kit.rowText(row).substr(11, 49), std::string(49, ' ')) << row;
}

TEST_F(RemoteDisplayTest, TemplateShapes) {
    // A form may have 18 lines at most and the responses must number 14. Both limits are tested
    // from the side that passes and the side that fails.
    const struct {
        const char* what;
        std::string text;
        int result;
    } cases[] = {
        {"18 form lines", form(18, 14), 0},
        {"19 form lines", form(19, 14), kTemplateMalformed},
        {"13 responses", form(4, 13), kTemplateMalformed},
        {"no form", "BEGIN_RESPONSES\r\nEND_RESPONSES\r\n", kTemplateMalformed},
        {"form never ends", "BEGIN_FORM\r\nline\r\n", kTemplateMalformed},
    };
    ASSERT_EQ(openRemoteDisplay(false), 0);
    FileEntry entry;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::writeFile(dir / "HISPEED", c.text);
        EXPECT_EQ(readDisplayTemplate(&entry), c.result);
        if (c.result == 0) {
            // Only the form of 18 lines gets here, and its cursor slot is the row after the last
            // line.
            EXPECT_EQ(remoteDisplay().slots[kCursorSlot].row, 19);
        }
    }
    // An absent template has a result of its own, distinct from a malformed one, and is also noted
    // in the log.
    platform::removeFile(dir / "HISPEED");
    EXPECT_EQ(readDisplayTemplate(&entry), kTemplateMissing);
    EXPECT_NE(logText().find("display template"), std::string::npos);
}

TEST_F(RemoteDisplayTest, SpeedAndLanguageChooseTheTemplate) {
    std::string low = form(2, 14);
    // Every template gets a different first line, so the first characters the caller receives tell
    // which file was read.
    low.replace(low.find("line 1"), 6, "LOW 1");
    test::writeFile(dir / "LOSPEED", low);
    std::string high = form(2, 14);
    high.replace(high.find("line 1"), 6, "HIGH 1");
    test::writeFile(dir / "HISPEED", high);
    std::string german = form(2, 14);
    german.replace(german.find("line 1"), 6, "HOCH 1");
    test::writeFile(dir / "HISPEED.DEU", german);
    ASSERT_EQ(openRemoteDisplay(false), 0);
    caller();
    FileEntry entry;
    // A speed equal to the limit of 9600 already counts as high. The language is appended to the
    // file name as it stands: ".DEU" finds HISPEED.DEU, while "DEU" without its dot finds nothing
    // and the plain template is used. The same fallback applies at 2400, where there is no
    // LOSPEED.DEU.
    const struct {
        int speed;
        const char* language;
        const char* first;
    } cases[] = {{2400, "", "LOW 1"},
                 {9600, "", "HIGH 1"},
                 {9600, ".DEU", "HOCH 1"},
                 {2400, ".DEU", "LOW 1"},
                 {9600, "DEU", "HIGH 1"}};
    for (const auto& c : cases) {
        onlineUser().connectSpeed = c.speed;
        onlineUser().language = c.language;
        ASSERT_EQ(readDisplayTemplate(&entry), 0);
        EXPECT_EQ(caller().substr(0, std::string(c.first).size()), c.first)
            << c.speed << c.language;
    }
}

TEST_F(RemoteDisplayTest, WithoutCarrierNothingIsSentButTheWindowIsWritten) {
    test::writeFile(dir / "HISPEED", form(4, 14));
    ASSERT_EQ(openRemoteDisplay(false), 0);
    caller();
    // Installed after opening, so the port is open and the carrier is lost during the run.
    setCarrierProbe(carrierDown);
    FileEntry entry;
    ASSERT_EQ(prepareRemoteDisplay(entry), 0);
    sendDisplayItem(DisplayItem::Duplicates, true, "0%/0%");
    parkRemoteCursor();
    EXPECT_EQ(caller(), "");
    EXPECT_EQ(localRow(0).substr(0, 6), "line 1");
    EXPECT_EQ(localRow(1).substr(0, 18), "Duplicates: text 6");
}

// A caller who reads nothing fills the line: the display gives up the port after the
// write timeout and the run goes on with the local window.
TEST_F(RemoteDisplayTest, ACallerThatStopsReadingDoesNotHoldTheNode) {
    ASSERT_EQ(openRemoteDisplay(false), 0);
    remoteDisplay().port.writeTimeoutMs = 200;
    const auto start = std::chrono::steady_clock::now();
    const std::string chunk(200, 'x');
    FileEntry entry;
    // Offers up to 400,000 characters, far more than a pseudo-terminal buffers, and stops as soon
    // as portEnded says why the port was given up.
    for (int i = 0; i < 2000 && remoteDisplay().portEnded.empty(); ++i)
        sendDisplayText(nullptr, chunk);
    EXPECT_FALSE(remoteDisplay().portEnded.empty());
    // Once the port is given up, no write may wait again: 100 lines at 200 ms each would take 20
    // seconds and break the limit below.
    for (int i = 0; i < 100; ++i) sendDisplayText(&entry, "later line\r");
    closeRemotePort();
    // The time includes closeRemotePort(), which must not wait for the unread output to drain
    // either.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

}  // namespace
}  // namespace krv
