#include <algorithm>
// krvsm2 on a real terminal (tmux): a new configuration is built and saved, then the
// menu is walked with the cursor keys, hot letters, F1 and Esc. The terminal types of
// the sysop's consoles all send their own key sequences.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "krv2_fixture.h"
#include "platform/path.h"
#include "support/test_support.h"
#include "tmux_session.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

class Krvsm2Terminal : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (!TmuxSession::available()) GTEST_SKIP() << "no tmux";
        // The default paths are the program's directory plus a name, in 30-character fields.
        dir = shortBoardDir("km");
        ASSERT_FALSE(dir.empty());
        installPrograms(dir + "BIN", {"krvsm2"});
        // tmux sends the keys of the terminal type its panes have.
        term = std::make_unique<TmuxSession>(dir, GetParam());
    }
    void TearDown() override {
        term.reset();
        if (!dir.empty()) fs::remove_all(dir);
    }
    std::string screen() { return term->screen(); }
    bool waitFor(const std::string& text) { return term->waitFor(text); }
    bool waitGone(const std::string& text) { return term->waitGone(text); }
    void keys(const std::string& key) { term->keys(key); }

    std::string dir;
    std::unique_ptr<TmuxSession> term;
};

TEST_P(Krvsm2Terminal, NewConfigurationThenAMenuWalkWithHelp) {
    // First run: no configuration. The defaults are built, the menu is skipped, and the
    // save question is answered.
    ASSERT_TRUE(term->startManager("-CKRV.CFG -T0", " New Configuration ")) << screen();
    keys("Enter");
    ASSERT_TRUE(waitFor("PCBTEST.CMD' created")) << screen();
    keys("Enter");
    ASSERT_TRUE(waitFor("Do you wish to save your configuration changes (Y/N)?")) << screen();
    EXPECT_FALSE(contains(screen(), "A - General options"));
    keys("Escape");  // not an answer
    keys("y");
    EXPECT_EQ(term->exitLine(), "EXIT=0\n") << screen();
    term->end();
    const std::string saved = readFile(dir + "KRV.CFG");
    ASSERT_EQ(saved.size(), 4696u);
    EXPECT_EQ(saved.substr(0, 4), "C220");
    EXPECT_NE(saved.find(dir + "BIN/KRV.LOG"), std::string::npos);  // a default path

    // Second run: the menu, a sub-menu, help by F1, and out with Esc, no question asked.
    ASSERT_TRUE(term->startManager("-CKRV.CFG -T0")) << screen();
    EXPECT_TRUE(contains(screen(), "KRV System Manager/2 2.27"));
    EXPECT_TRUE(contains(screen(), " OS: Linux   Editing: KRV.CFG\n")) << screen();
    // A larger terminal shows the screen centred, a smaller one asks to be enlarged, and
    // the screen comes back whole.
    term->resize(100, 29);
    ASSERT_TRUE(waitFor("\n          \xE2\x94\x8C\xE2\x94\x80")) << screen();  // top-left corner
    term->resize(60, 20);
    ASSERT_TRUE(waitFor("Please enlarge the terminal to 80 x 25")) << screen();
    EXPECT_FALSE(contains(screen(), "Main Menu"));
    term->resize(80, 25);
    ASSERT_TRUE(waitFor("O - Advanced options")) << screen();
    EXPECT_EQ(screen().rfind("\xE2\x94\x8C", 0), 0u) << screen();  // back in the corner
    keys("Down");
    keys("F1");  // help of B
    ASSERT_TRUE(waitFor("The upload directory sets: for each set")) << screen();
    keys("Escape");
    ASSERT_TRUE(waitGone("The upload directory sets: for each set")) << screen();
    keys("g");
    ASSERT_TRUE(waitFor("G - Import foreign duplication database")) << screen();
    keys("End");
    keys("F1");
    ASSERT_TRUE(waitFor("foreign format (FWKCS)")) << screen();
    keys("Escape");
    ASSERT_TRUE(waitGone("foreign format (FWKCS)")) << screen();
    keys("Home");
    keys("Enter");  // A: the duplicate checking form, abandoned
    ASSERT_TRUE(waitFor("Duplication checking  (None/Internal/Zdcs)")) << screen();
    keys("Escape");
    ASSERT_TRUE(waitGone("Duplication checking  (None/Internal/Zdcs)")) << screen();
    keys("Escape");
    ASSERT_TRUE(waitGone("G - Import foreign duplication database")) << screen();
    keys("Escape");
    EXPECT_EQ(term->exitLine(), "EXIT=0\n") << screen();
    EXPECT_FALSE(contains(screen(), "Do you wish to save"));
    EXPECT_EQ(readFile(dir + "KRV.CFG"), saved);
    // The terminal is given back as it was: cooked and echoing.
    EXPECT_TRUE(term->modesRestored());
    const std::string log = readFile(dir + "BIN/KRV.LOG");
    EXPECT_NE(log.find("KRVSM exited with errorlevel 0"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(Terminals, Krvsm2Terminal, ::testing::Values("xterm", "screen", "linux"));

// Headless runs: the switches' errorlevels come before anything is drawn.
TEST(Krvsm2Headless, SwitchErrorsEndBeforeTheScreen) {
    RunResult r = runProgram({binPath("krvsm2")}, "", {"KRV_SCREEN=none"});
    EXPECT_EQ(r.exitCode, 99);
    EXPECT_TRUE(contains(r.out, "\nSyntax:  KRVSM2 -Cd:\\path\\config.cfg")) << r.out;
    r = runProgram({binPath("krvsm2"), "-C/nowhere/X.CFG", "-P5"}, "", {"KRV_SCREEN=none"});
    EXPECT_EQ(r.exitCode, 200);
    EXPECT_TRUE(contains(r.out, "\nERROR: Invalid purge value")) << r.out;
    r = runProgram({binPath("krvsm2"), "-C/nowhere/X.CFG", "-Z"}, "", {"KRV_SCREEN=none"});
    EXPECT_EQ(r.exitCode, 101);
    EXPECT_TRUE(contains(r.out, "\nERROR: Invalid command-line parameter")) << r.out;
    EXPECT_TRUE(r.err.empty()) << r.err;
}

// A new installation: krv2 with internal duplicate checking needs a database, and the
// first compile makes an empty one that chkbase2 passes and krv2 runs on.
class Krvsm2NewDatabase : public Krv2Fixture {};

TEST_F(Krvsm2NewDatabase, FirstCompileMakesAnEmptyDatabaseKrv2CanUse) {
    fs::copy_file(binPath("krvsm2"), dir + "BIN/krvsm2");
    set({"dupCheckMode=I"});
    addSet();
    pack("zip -q", "UP/NEW.ZIP", someMembers("new"));
    // No database yet: krv2 could check nothing and would end with 113.
    ASSERT_FALSE(fs::exists(dir + "DB.DB"));

    RunResult r =
        runProgram({dir + "BIN/krvsm2", "-C" + cfg, "-S", "-T0"}, dir, {"KRV_SCREEN=none"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Empty duplication database and index created")) << r.err;
    EXPECT_EQ(readFile(dir + "DB.DB"), "DB02");
    // The empty index: every group starts at byte 4, then the two CRCs of the trailer.
    const std::string index = readFile(dir + "DB.IDX");
    ASSERT_EQ(index.size(), emptyIndex().size());
    EXPECT_EQ(index.substr(0, index.size() - 8), emptyIndex().substr(0, index.size() - 8));
    EXPECT_TRUE(contains(log(), "Empty duplication database " + platform::upperCase(dir) + "DB.DB"))
        << log();

    r = runProgram(
        {binPath("chkbase2"), "-D" + dir + "DB.DB", "-I" + dir + "DB.IDX", "-L" + dir + "CHK.LOG"},
        dir);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"NEW.ZIP"});

    // An existing database is never made anew: the compile sorts the records krv2 added.
    const std::string db = readFile(dir + "DB.DB");
    ASSERT_GT(db.size(), 4u);  // krv2 added the upload's files
    runProgram({dir + "BIN/krvsm2", "-C" + cfg, "-S", "-T0"}, dir, {"KRV_SCREEN=none"});
    const std::string compiled = readFile(dir + "DB.DB");
    ASSERT_EQ(compiled.size(), db.size());
    std::vector<std::string> before, after;
    for (std::size_t at = 4; at + 10 <= db.size(); at += 10) {
        before.push_back(db.substr(at, 10));
        after.push_back(compiled.substr(at, 10));
    }
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
}

// Only the first operation the switches ask for runs: -I before -A before -S.
class Krvsm2Operations : public Krv2Fixture {};

TEST_F(Krvsm2Operations, InitialisingComesBeforeAddingAndCompiling) {
    fs::copy_file(binPath("krvsm2"), dir + "BIN/krvsm2");
    RunResult r = runProgram({dir + "BIN/krvsm2", "-C" + cfg, "-A*.ZIP", "-S", "-I", "-T0"}, dir,
                             {"KRV_SCREEN=none"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "Initializing the process data file")) << r.err;
    EXPECT_FALSE(contains(r.err, "Adding files")) << r.err;
    EXPECT_FALSE(fs::exists(dir + "DB.DB"));  // no compile either
    r = runProgram({dir + "BIN/krvsm2", "-C" + cfg, "-S", "-A*.ZIP", "-T0"}, dir,
                   {"KRV_SCREEN=none"});
    EXPECT_TRUE(contains(r.err, "krvsm2: Adding to Duplication Database")) << r.err;
    EXPECT_FALSE(fs::exists(dir + "DB.IDX"));  // added to, not compiled
    // The run log says the runs were not interactive.
    EXPECT_TRUE(contains(log(), "   (Non-interactive execution)")) << log();
}

}  // namespace
}  // namespace krv::test
