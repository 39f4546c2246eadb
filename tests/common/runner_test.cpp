/*
 * Runs small shell scripts through runProgram and runInteractive and checks what came of them: the
 * status returned, the arguments and input the child saw, the log text, the standard streams and
 * the virtual screen. The scripts leave their evidence in files of a temporary directory, which
 * the tests read back after the run has returned. The fixture replaces the process-wide report
 * state and starts the shared kit around each test, so two of these tests must not run at once in
 * one process. For the window test, waitFor and rowHolding watch the screen while a second thread
 * runs the program.
 */
#include "common/runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/report.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "platform/system.h"
#include "support/test_support.h"
#include "ui/kit.h"

namespace krv {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;

class RunnerTest : public ::testing::Test {
  protected:
    // Starts from a default report state, so no setting of an earlier test leaks in. With
    // pauseTicks at 0 the error box and the debug pause do not hold up the run; a test that needs
    // the box to stay raises the value itself.
    void SetUp() override {
        saved_ = reportState();
        log_ = std::tmpfile();
        ReportState& rs = reportState();
        rs = ReportState{};
        rs.logStream = log_;
        rs.pauseTicks = 0;
        rs.quietMode = true;
        ui::Kit::instance().start(ui::BackendKind::Virtual, 25, 80);
    }
    void TearDown() override {
        ui::Kit::instance().closeAll();
        ui::Kit::instance().stop();
        // The saved state goes back before the log is closed, so the report state is not left
        // pointing at a closed stream.
        reportState() = saved_;
        std::fclose(log_);
    }

    // Returns the whole log from its start, not just what is new. The loop reads until end of
    // file, which C requires before the same stream may be written again without repositioning;
    // the position is then at the end, so later log lines are appended.
    std::string logText() {
        std::fflush(log_);
        std::rewind(log_);
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, log_)) > 0) text.append(buf, n);
        return text;
    }

    // An executable shell script in the temporary directory.
    std::string script(const std::string& name, const std::string& body) {
        std::string path = dir_ / name;
        writeFile(path, "#!/bin/sh\n" + body);
        // Without the execute permission a direct start of the script would fail before its first
        // line ran.
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        return path;
    }

    // A child that writes each of its arguments on a line of its own to `args.out`.
    std::string argvPrinter() {
        // The quoted "$@" keeps each argument whole, so an argument split at a blank would show up
        // as two lines in the file.
        return script("showargs", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                      dir_ / "args.out" + "'\n");
    }

    TempDir dir_;
    ReportState saved_;
    FILE* log_ = nullptr;
};

// Polls `done` every 10 ms for up to 10 seconds.
bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 1000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// The screen row holding `text`, or -1.
int rowHolding(const std::string& text) {
    ui::Kit& kit = ui::Kit::instance();
    // Searches from the top and returns the first match. The text must lie on one row, since rows
    // are not joined.
    for (int row = 0; row < kit.rows(); ++row) {
        if (kit.rowText(row).find(text) != std::string::npos) return row;
    }
    return -1;
}

TEST_F(RunnerTest, InsertedPathsReachTheChildAsOneUnchangedArgument) {
    const std::string program = argvPrinter();
    // Three kinds of awkward name: one with a blank, one spelled like the token that is filled
    // next, and one full of characters the shell would act on.
    const char* names[] = {"my file.zip", "@FILE@.ZIP", "it's $(touch pwned) `touch pwned`;x.zip"};
    for (const char* name : names) {
        for (bool direct : {true, false}) {
            SCOPED_TRACE(std::string(name) + (direct ? " direct" : " interpreter"));
            // Without this a child that wrote nothing could pass on the file left by the previous
            // round.
            std::filesystem::remove(dir_ / "args.out");
            const std::string archive = dir_ / name;
            RunCommand command = substituteTokens({program, "-o", "@ARC@", "@FILE@"},
                                                  {{"@ARC@", archive}, {"@FILE@", "*.*"}});
            EXPECT_EQ(runProgram(command, 0, true, direct, " Unpacking Archive "), 0);
            // The "*.*" must arrive as written too: through the interpreter an unquoted pattern
            // could be expanded to file names.
            EXPECT_EQ(readFile(dir_ / "args.out"), "-o\n" + archive + "\n*.*\n");
            EXPECT_FALSE(platform::fileExists(dir_ / "pwned"));
        }
    }
    EXPECT_EQ(logText().find("ERROR"), std::string::npos) << logText();
}

TEST_F(RunnerTest, ErrorlevelIsJudgedAgainstTheConfiguredOne) {
    // The script ends with the status it is given as its argument, so one script serves every row
    // of the table.
    const std::string program = script("exitwith", "exit \"$1\"\n");
    const std::string shown = platform::upperCase(program);
    struct Case {
        const char* exitCode;
        int expected;
        bool direct;
        const char* report;  // "" when the run is silent
    };
    // A report depends on the two numbers differing, not on the status being nonzero: 3 with 3
    // expected is silent, while 0 with 2 expected is reported.
    const Case cases[] = {
        {"0", 0, true, ""},
        {"1", 0, true, " returned errorlevel 1 (expecting 0)"},
        {"3", 3, true, ""},
        {"0", 2, true, " returned errorlevel 0 (expecting 2)"},
        // Through the interpreter the child's own status is judged as well.
        {"0", 0, false, ""},
        {"4", 0, false, " returned errorlevel 4 (expecting 0)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.exitCode) + (c.direct ? " direct" : " interpreter"));
        std::fflush(log_);
        // The log grows over the rounds, so its length before the run marks where this round's
        // text begins. In the second round only the line about errorlevel 1 lies behind that mark.
        long before = std::ftell(log_);
        RunCommand command = makeCommand({program, c.exitCode});
        // The child's own status comes back whether or not it was the expected one; the judgement
        // affects only the log.
        EXPECT_EQ(runProgram(command, c.expected, true, c.direct, " Virus/File Checking "),
                  std::atoi(c.exitCode));
        std::string added = logText().substr(static_cast<size_t>(before));
        if (*c.report) {
            EXPECT_EQ(added, "   *** ERROR : " + shown + c.report + " ***\n");
        } else {
            EXPECT_EQ(added, "");
        }
    }
}

TEST_F(RunnerTest, AProgramThatCannotStartIsReported) {
    // A program that cannot be started gives -1, a value no child can exit with, and it goes
    // through the same report as a wrong errorlevel.
    RunCommand missing = makeCommand({"no-such-archiver-here", "x"});
    EXPECT_EQ(runProgram(missing, 0, true, true, " Packing Archive "), -1);
    EXPECT_NE(logText().find("NO-SUCH-ARCHIVER-HERE returned errorlevel -1 (expecting 0)"),
              std::string::npos)
        << logText();

    const char* oldComspec = std::getenv("COMSPEC");
    // The value is copied because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    std::string keep = oldComspec ? oldComspec : "";
    // COMSPEC names the interpreter, so pointing it at a file that does not exist makes the
    // interpreter itself fail to start. The log still names the program asked for, TRUE.
    setenv("COMSPEC", (dir_ / "no-shell").c_str(), 1);
    int result = runProgram(makeCommand({"true"}), 0, true, false, " Commenting Archive ");
    // A variable that was not set is removed again rather than left behind as an empty one, which
    // getenv would tell apart.
    if (oldComspec) {
        setenv("COMSPEC", keep.c_str(), 1);
    } else {
        unsetenv("COMSPEC");
    }
    EXPECT_EQ(result, -1);
    EXPECT_NE(logText().find("TRUE returned errorlevel -1 (expecting 0)"), std::string::npos);
}

// The editor and the shell read the keyboard, every other program reads nothing; what
// an interactive result means is judged by the caller unless an errorlevel is expected.
TEST_F(RunnerTest, InteractiveProgramsReadOurInputAndAreJudgedOnlyWhenAsked) {
    const std::string input = dir_ / "input.seen";
    // The readlink process inherits the script's standard input, so its own descriptor 0 names the
    // file the script was given. The redirection truncates the output file, so it holds the answer
    // of the latest run.
    const std::string reader =
        script("reader", "readlink /proc/self/fd/0 > '" + input + "'; exit \"$1\"\n");
    // Our standard input stands for the keyboard.
    const std::string keyboard = dir_ / "keyboard";
    writeFile(keyboard, "");
    // Descriptor 0 is replaced for this one run. The duplicate keeps the real input open so that
    // it can be put back before the results are checked.
    const int saved = dup(0);
    const int fd = open(keyboard.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    dup2(fd, 0);
    close(fd);
    const int result = runInteractive(makeCommand({reader, "4"}), std::nullopt, " Editor ");
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(result, 4);
    EXPECT_EQ(readFile(input), keyboard + "\n");
    EXPECT_EQ(logText().find("returned errorlevel"), std::string::npos) << logText();
    // With no errorlevel expected, even a failed start is left to the caller: -1 is returned and
    // no errorlevel line is logged.
    EXPECT_EQ(runInteractive(makeCommand({"no-such-editor-here"}), std::nullopt, " Editor "), -1);
    EXPECT_EQ(logText().find("returned errorlevel"), std::string::npos) << logText();

    // The same script and status as before, but now 0 is expected, so 4 is reported.
    EXPECT_EQ(runInteractive(makeCommand({reader, "4"}), 0, " Editor "), 4);
    EXPECT_NE(logText().find("READER returned errorlevel 4 (expecting 0)"), std::string::npos)
        << logText();
    // A full-screen program that is not interactive still reads nothing.
    EXPECT_EQ(runProgram(makeCommand({reader, "0"}), 0, false, true, " Testing "), 0);
    EXPECT_EQ(readFile(input), "/dev/null\n");
    // The screen is the kit's again, with no window of the runs left open.
    EXPECT_EQ(ui::Kit::instance().active(), 0);
}

// Once the run is ending from outside, no program is started, and the log says why
// instead of blaming the program with an error box.
TEST_F(RunnerTest, NothingStartsWhileTheRunIsEnding) {
    const std::string marker = dir_ / "ran";
    const std::string program = script("packer", "touch '" + marker + "'\n");
    // The stop request is process-wide. It is cleared right after the run, before any check,
    // because otherwise later tests in this process could start no program either.
    platform::requestStop(SIGTERM);
    const int result = runProgram(makeCommand({program}), 0, true, true, " Packing Archive ");
    platform::clearStopSignal();
    // The result is a value of its own, so a caller can tell a run that was cut short from a
    // program that failed; the marker file proves that the script did not run.
    EXPECT_EQ(result, kEndedWithRun);
    EXPECT_FALSE(platform::fileExists(marker));
    EXPECT_EQ(logText().find("returned errorlevel"), std::string::npos) << logText();
    EXPECT_NE(
        logText().find(platform::upperCase(program) + " not started: the run is ending (SIGTERM)"),
        std::string::npos)
        << logText();
}

TEST_F(RunnerTest, CommentIsFedThroughTheInterpreterRedirection) {
    // Writes the first argument and a bar, then appends everything read from standard input, so
    // one file shows both what was passed and what was fed in.
    const std::string program = script("commenter", "printf '%s|' \"$1\" > '" + dir_ / "got.out" +
                                                        "'\ncat >> '" + dir_ / "got.out" + "'\n");
    writeFile(dir_ / "comment $1.txt", "Uploaded to our board\n");
    // The "<" is template text and stays a live redirection, which is why this run goes through
    // the interpreter. The comment's file name holds a blank and "$1"; unquoted, the shell would
    // split and expand it and open another file.
    RunCommand command =
        substituteTokens({program, "@ARC@", "<", "@COMMENT@"},
                         {{"@ARC@", dir_ / "a b.zip"}, {"@COMMENT@", dir_ / "comment $1.txt"}});
    EXPECT_EQ(runProgram(command, 0, true, false, " Commenting Archive "), 0);
    EXPECT_EQ(readFile(dir_ / "got.out"), dir_ / "a b.zip" + "|Uploaded to our board\n");
    EXPECT_EQ(logText(), "");
}

TEST_F(RunnerTest, DebugModeRunsEveryProgramFullScreen) {
    // A full-screen child writes to our own standard output; a window child to a pipe.
    const std::string program = script(
        "whereout", "t=$(readlink /proc/$$/fd/1)\necho \"$t\" > '" + dir_ / "fd.out" + "'\n");
    const std::string shown = platform::upperCase(program);
    auto ourOutput = [] {
        // readlink adds no terminating zero. The cleared buffer, of which one byte is held back,
        // supplies it; the newline matches the one echo writes.
        char ours[4096] = {};
        EXPECT_GT(readlink("/proc/self/fd/1", ours, sizeof ours - 1), 0);
        return std::string(ours) + "\n";
    };
    struct Case {
        int debugLevel;
        bool inWindow;
        bool fullScreen;
    };
    // The last case asks for a window and still has to run full screen, because a debug level of 1
    // overrides the request.
    for (const Case& c : {Case{0, true, false}, Case{0, false, true}, Case{1, true, true}}) {
        SCOPED_TRACE("debug " + std::to_string(c.debugLevel) + " window " +
                     std::to_string(c.inWindow));
        reportState().debugLevel = c.debugLevel;
        testing::internal::CaptureStdout();
        // This has to follow CaptureStdout, which redirects descriptor 1; read earlier, the link
        // would name the output from before the capture.
        const std::string ours = ourOutput();
        EXPECT_EQ(runProgram(makeCommand({program, "-v"}), 0, c.inWindow, true,
                             " GIF/JPEG File Checking "),
                  0);
        std::string out = testing::internal::GetCapturedStdout();
        std::string where = readFile(dir_ / "fd.out");
        if (c.fullScreen) {
            EXPECT_EQ(where, ours);
        } else {
            EXPECT_NE(where, ours);
        }
        const std::string banner =
            "*** GIF/JPEG File Checking  ( Program: " + shown + " ) *** Full Screen ***\n";
        if (c.debugLevel) {
            // Debug mode adds the command line and the pause after the banner. The 0 seconds come
            // from the pauseTicks of SetUp.
            EXPECT_EQ(out, banner + "Command: " + shown + " -v\n\nPausing for 0 seconds...");
        } else {
            EXPECT_EQ(out, c.fullScreen ? banner : "");
        }
    }
    // Only the debug run writes its lines to the log.
    EXPECT_EQ(logText(), "\n*** GIF/JPEG File Checking  ( Program: " + shown +
                             " ) *** Full Screen ***\nCommand: " + shown + " -v\n");
}

TEST_F(RunnerTest, HeadlessRunPrintsTheBannerAndTheErrorLine) {
    // Takes the place of the virtual screen that SetUp started. With no screen for an error box,
    // the banner goes to standard output and the error line to standard error.
    ui::Kit::instance().start(ui::BackendKind::Headless, 25, 80);
    const std::string program = script("fails", "exit 1\n");
    const std::string shown = platform::upperCase(program);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int result = runProgram(makeCommand({program}), 0, false, true, " Packing Archive ");
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(out, "*** Packing Archive  ( Program: " + shown + " ) *** Full Screen ***\n");
    EXPECT_EQ(err, "ERROR: " + shown + " returned errorlevel 1 (expecting 0)\n");
}

TEST_F(RunnerTest, TheCallersDirectoryIsRestored) {
    const std::string start = platform::currentDirectory();
    ASSERT_EQ(platform::setCurrentDirectory(dir_.path()), 0);
    // The directory is read back instead of using dir_.path(), since the system may spell the same
    // place differently, for instance through a symbolic link.
    const std::string here = platform::currentDirectory();
    platform::makeDirectory(dir_ / "sub");
    const std::string program = script("wanders", "cd sub && pwd > '" + dir_ / "pwd.out" + "'\n");
    EXPECT_EQ(runProgram(makeCommand({program}), 0, false, false, " DOS Shell "), 0);
    EXPECT_NE(readFile(dir_ / "pwd.out").find("/sub"), std::string::npos);
    EXPECT_EQ(platform::currentDirectory(), here);
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    platform::setCurrentDirectory(start);
}

TEST_F(RunnerTest, WindowShowsTitleLabelAndAllOfTheChildsOutput) {
    ui::Kit& kit = ui::Kit::instance();
    // The script holds its last words until this file appears, which gives the test time to
    // examine the window. It waits for at most 1000 sleeps of 0.01 seconds, so a failing test does
    // not leave it waiting forever.
    const std::string go = dir_ / "go";
    const std::string program =
        script("chatty",
               "i=1; while [ $i -le 40 ]; do echo \"line $i\"; i=$((i+1)); done\n"
               "n=0; while [ ! -e '" +
                   go +
                   "' ] && [ $n -lt 1000 ]; do sleep 0.01; n=$((n+1)); done\n"
                   "echo 'final words' >&2\nexit 1\n");
    const std::string shown = platform::upperCase(program);
    reportState().pauseTicks = 18;  // the error box stays a second, over the open window

    int result = 0;
    // runProgram returns only when the child and the error box are done, so it needs a thread of
    // its own while this one looks at the screen. The result may be read only after the join.
    std::thread run(
        [&] { result = runProgram(makeCommand({program}), 0, true, true, " Unpacking Archive "); });

    // With 25 rows this is row 14, the window's upper border.
    const int top = kit.rows() - 11;
    // While the child runs: the window's border, title, label and output.
    EXPECT_TRUE(waitFor([] { return rowHolding("line 40") >= 0; }));
    std::string border = kit.rowText(top);
    EXPECT_EQ(border.find(" Unpacking Archive "), 2u) << border;
    const std::string label = " Program: " + shown + " ";
    // The label is set from the right: it begins at 78 minus its length, so its last character is
    // in column 77, two columns short of the frame's corner at 79.
    EXPECT_EQ(border.find(label), 78 - label.size()) << border;
    EXPECT_EQ(kit.cell(top, 2).attr, 0x0F);
    EXPECT_EQ(kit.cell(top, 77).attr, 0x0F);
    EXPECT_EQ(kit.cell(top, 0).attr, 0x0D);
    EXPECT_EQ(kit.cell(top, 79).attr, 0x0D);
    EXPECT_EQ(kit.cell(top + 1, 0).attr, 0x0D);
    EXPECT_EQ(kit.cell(top + 1, 1).attr, 0x07);
    int last = rowHolding("line 40");
    EXPECT_GT(last, top);
    EXPECT_EQ(rowHolding("line 39"), last - 1);
    writeFile(go, "");

    // The error box names the program and both numbers while the window still shows
    // what the child wrote last, just before it ended.
    EXPECT_TRUE(
        waitFor([&] { return rowHolding(shown + " returned errorlevel 1 (expecting 0)") >= 0; }));
    // This has to be read while the error box is still up, because the window goes away with the
    // end of the run.
    int finalRow = rowHolding("final words");
    EXPECT_GT(finalRow, top);
    run.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(rowHolding("final words"), -1);  // the window is gone
    EXPECT_EQ(kit.active(), 0);
}

}  // namespace
}  // namespace krv
