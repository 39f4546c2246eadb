// The sysop's shell and editor from krvsm2's forms on a real terminal (tmux): each gets
// the terminal as it was before the manager took it, and the keyboard, and the form's
// screen comes back as it was when it ends.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/test_support.h"
#include "tmux_session.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBefore = "THE-TERMINAL-BEFORE-THE-MANAGER";

class Krvsm2Programs : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!TmuxSession::available()) GTEST_SKIP() << "no tmux";
        // The default paths are the program's directory plus a name, in 30-character fields.
        dir = shortBoardDir("km");
        ASSERT_FALSE(dir.empty());
        installPrograms(dir + "BIN", {"krvsm2"});
        cfg = dir + "KRV.CFG";
        ASSERT_EQ(runKrvcfg(cfg, {"init", dir + "BIN/"}, dir).exitCode, 0);
        // The editor: stops itself as Ctrl+Z would, notes its arguments, and reads a line
        // from the keyboard before it ends.
        writeFile(dir + "ED",
                  "#!/bin/sh\nkill -TSTP $$\nprintf 'edited %s\\n' \"$@\" > " + dir +
                      "EDITED\nprintf 'editor-ready '\nread -r line\nprintf 'typed %s\\n' "
                      "\"$line\" >> " +
                      dir + "EDITED\n");
        fs::permissions(dir + "ED", fs::perms::owner_all);
        ASSERT_EQ(runKrvcfg(cfg, {"set", "textEditor=" + dir + "ED @FILE@"}, dir).exitCode, 0);
        term = std::make_unique<TmuxSession>(dir);
    }
    void TearDown() override {
        term.reset();
        if (!dir.empty()) fs::remove_all(dir);
    }

    // The manager on the main menu, with a line on the terminal from before it, and the
    // terminal's modes noted before and after.
    void startManager(const std::string& environment = "") {
        ASSERT_TRUE(term->startManager("-CKRV.CFG -T0", "O - Advanced options",
                                       environment + "echo " + kBefore + "; "))
            << term->screen();
    }
    // Out of the form and the menu; nothing was kept, so no question is asked.
    void leave() {
        term->keys("Escape");
        term->keys("Escape");
        EXPECT_EQ(term->exitLine(), "EXIT=0\n") << term->screen();
        EXPECT_TRUE(term->modesRestored());
    }

    std::string dir, cfg;
    std::unique_ptr<TmuxSession> term;
};

TEST_F(Krvsm2Programs, F5OpensAShellAndExitBringsTheFormBackIntact) {
    startManager();
    term->keys("h");
    ASSERT_TRUE(term->waitFor("Default age limit  (months)")) << term->screen();
    const std::string form = term->screen();
    term->keys("F5");
    ASSERT_TRUE(term->waitFor("[KRVSM] $")) << term->screen();
    // The terminal as it was before the manager started, not the manager's screen.
    EXPECT_TRUE(contains(term->screen(), kBefore)) << term->screen();
    EXPECT_FALSE(contains(term->screen(), "Default age limit")) << term->screen();
    // The shell may leave the terminal in modes of its own: they do not outlast it.
    term->text("stty -echo; echo from-the-$((6*7))-shell");
    term->keys("Enter");
    ASSERT_TRUE(term->waitFor("\nfrom-the-42-shell\n")) << term->screen();
    // Ctrl+C is the shell's, not the manager's.
    term->keys("C-c");
    usleep(200000);
    term->text("exit");
    term->keys("Enter");
    ASSERT_TRUE(term->waitFor("Default age limit  (months)")) << term->screen();
    EXPECT_EQ(term->screen(), form);
    // The form still takes keys.
    leave();
}

TEST_F(Krvsm2Programs, AShellThatCannotStartIsReportedAndTheFormComesBack) {
    startManager("export COMSPEC=" + dir + "NO-SHELL; ");
    term->keys("h");
    ASSERT_TRUE(term->waitFor("Default age limit  (months)")) << term->screen();
    const std::string form = term->screen();
    term->keys("F5");
    ASSERT_TRUE(term->waitFor("Can't load command processor")) << term->screen();
    EXPECT_TRUE(contains(term->screen(), "O - Advanced options")) << term->screen();  // drawn
    term->keys("Enter");
    ASSERT_TRUE(term->waitGone("Can't load command processor")) << term->screen();
    EXPECT_EQ(term->screen(), form);
    leave();
    const std::string log = readFile(dir + "BIN/KRV.LOG");
    EXPECT_TRUE(contains(log, "Can't load command processor")) << log;
}

// The directory sets editor's list fields are file fields: F2 there.
TEST_F(Krvsm2Programs, F2EditsTheFieldsFileAndTheFormComesBackIntact) {
    ASSERT_EQ(
        runKrvcfg(
            cfg, {"dirset", "add", "sourceDir=" + dir + "UP/", "sourceList=" + dir + "UP.LST"}, dir)
            .exitCode,
        0);
    startManager();
    term->keys("b");
    ASSERT_TRUE(term->waitFor("  1 - ")) << term->screen();
    term->keys("Enter");
    ASSERT_TRUE(term->waitFor(" Directory 1 ")) << term->screen();
    // To the first file field: its bottom line offers F2/F3.
    for (int i = 0; i < 10 && !contains(term->screen(), "F2/F3-Edit"); ++i) {
        term->keys("Enter");
        usleep(100000);
    }
    ASSERT_TRUE(contains(term->screen(), "F2/F3-Edit")) << term->screen();
    const std::string form = term->screen();
    term->keys("F2");
    ASSERT_TRUE(term->waitFor("editor-ready")) << term->screen();
    EXPECT_TRUE(contains(term->screen(), kBefore)) << term->screen();
    term->text("marker-typed");
    term->keys("Enter");
    ASSERT_TRUE(term->waitFor("F2/F3-Edit")) << term->screen();
    EXPECT_EQ(term->screen(), form);
    // The field's file as one argument, as it is on disk; the line typed at the keyboard.
    EXPECT_EQ(readFile(dir + "EDITED"), "edited " + dir + "UP.LST\ntyped marker-typed\n");
    term->keys("Escape");
    ASSERT_TRUE(term->waitGone(" Directory 1 ")) << term->screen();
    leave();
    const std::string log = readFile(dir + "BIN/KRV.LOG");
    EXPECT_FALSE(contains(log, "ERROR")) << log;
}

}  // namespace
}  // namespace krv::test
