// krvsm2 on a real terminal: what it does before it takes the screen, and how it gives
// the terminal back to a job-control shell on Ctrl+Z and takes it again.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"
#include "tmux_session.h"

namespace krv::test {
namespace {

// Runs krvsm2 on a pseudo-terminal of its own (through script(1)); everything it sent to
// the terminal lands in the typescript.
struct TerminalRun {
    int exitCode = -1;
    std::string sent;
};

TerminalRun onTerminal(const TempDir& dir, const std::string& arguments) {
    TerminalRun run;
    const std::string typescript = dir / "TYPESCRIPT";
    run.exitCode =
        runProgram({"script", "-qec", binPath("krvsm2") + " " + arguments, typescript}, dir.path())
            .exitCode;
    run.sent = readFile(typescript);
    return run;
}

// A switch that ends the run ends it before the screen is taken: the message stays on
// the terminal as it was, with no screen drawn and taken away again over it.
TEST(Krvsm2OnATerminal, SwitchErrorsEndBeforeAnythingIsDrawn) {
    if (runProgram({"sh", "-c", "command -v script"}).exitCode != 0) GTEST_SKIP() << "no script";
    TempDir dir;
    struct Case {
        std::string arguments;
        int exitCode;
        const char* message;
    };
    const Case cases[] = {
        {"-C" + dir / "X.CFG -P5", 200, "\nERROR: Invalid purge value"},
        {"-C" + dir / "X.CFG -Z", 101, "\nERROR: Invalid command-line parameter"},
        {"", 99, "\nSyntax:  KRVSM2 -Cd:\\path\\config.cfg"},
    };
    for (const Case& c : cases) {
        const TerminalRun run = onTerminal(dir, c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments << run.sent;
        // script(1) writes the terminal's CR LF.
        std::string sent = run.sent;
        for (std::size_t at; (at = sent.find("\r\n")) != std::string::npos;) sent.erase(at, 1);
        EXPECT_TRUE(contains(sent, c.message)) << sent;
        EXPECT_FALSE(contains(sent, "\x1b[?1049h")) << c.arguments;  // no screen of ours
        EXPECT_FALSE(contains(sent, "\x1b[")) << c.arguments;
    }
    // The same terminal does get the screen when the switches are right.
    const TerminalRun drawn = onTerminal(dir, "-C" + dir / "X.CFG -P6 -T0");
    EXPECT_TRUE(contains(drawn.sent, "\x1b[?1049h")) << drawn.sent;
}

// Started from a shell with job control, Ctrl+Z stops the manager with the terminal as
// it was, and `fg` brings it back with its screen drawn whole.
TEST(Krvsm2Job, CtrlZGivesTheTerminalBackAndFgRedrawsTheScreen) {
    if (!TmuxSession::available()) GTEST_SKIP() << "no tmux";
    const std::string dir = shortBoardDir("kj");
    ASSERT_FALSE(dir.empty());
    installPrograms(dir + "BIN", {"krvsm2"});
    ASSERT_EQ(runKrvcfg(dir + "KRV.CFG", {"init", dir + "BIN/"}, dir).exitCode, 0);
    {
        TmuxSession term(dir);
        ASSERT_TRUE(term.start("PS1='JOBSHELL$ ' sh -i"));
        ASSERT_TRUE(term.waitFor("JOBSHELL$")) << term.screen();
        term.text("stty -a > STTY.BEFORE; BIN/krvsm2 -CKRV.CFG -T0");
        term.keys("Enter");
        ASSERT_TRUE(term.waitFor("O - Advanced options")) << term.screen();
        term.keys("h");
        ASSERT_TRUE(term.waitFor("Default age limit  (months)")) << term.screen();
        const std::string form = term.screen();

        term.keys("C-z");
        ASSERT_TRUE(term.waitGone("O - Advanced options")) << term.screen();
        ASSERT_TRUE(term.waitFor("JOBSHELL$")) << term.screen();
        term.text("stty -a > STTY.STOPPED; echo stopped-$?");
        term.keys("Enter");
        ASSERT_TRUE(term.waitFor("stopped-0")) << term.screen();
        EXPECT_EQ(readFile(dir + "STTY.STOPPED"), readFile(dir + "STTY.BEFORE"));

        term.text("fg");
        term.keys("Enter");
        ASSERT_TRUE(term.waitFor("Default age limit  (months)")) << term.screen();
        EXPECT_EQ(term.screen(), form);
        // Still the manager's keyboard: out of the form and the menu, back at the shell.
        term.keys("Escape");
        ASSERT_TRUE(term.waitGone("Default age limit  (months)")) << term.screen();
        term.keys("Escape");
        ASSERT_TRUE(term.waitGone("O - Advanced options")) << term.screen();
        // Typed once the shell has its prompt back, not to the manager on its way out.
        ASSERT_TRUE(term.waitForLastLine("JOBSHELL$")) << term.screen();
        term.text("stty -a > STTY.AFTER; exit");
        term.keys("Enter");
        EXPECT_EQ(term.exitLine(), "EXIT=0\n") << term.screen();
        EXPECT_EQ(readFile(dir + "STTY.AFTER"), readFile(dir + "STTY.BEFORE"));
        term.end();
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace krv::test
