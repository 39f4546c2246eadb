#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

#include "platform/system.h"
#include "support/test_support.h"

namespace krv::platform {
namespace {

using krv::test::TempDir;
using krv::test::writeFile;

// Collects what a child writes, counting the pieces it arrived in.
struct Captured {
    std::string text;
    int pieces = 0;
    ChildOptions options() {
        ChildOptions o;
        o.onOutput = [this](std::string_view piece) {
            text.append(piece);
            ++pieces;
        };
        return o;
    }
};

TEST(RunDirect, DeliversAllOfALargeOutputBeforeReturning) {
    // Several MB written at once and the child ends at once: nothing may be lost.
    Captured out;
    ASSERT_EQ(runDirect({"head", "-c", "6000000", "/dev/zero"}, out.options()), 0);
    EXPECT_EQ(out.text.size(), 6000000u);
    EXPECT_EQ(out.text.find_first_not_of('\0'), std::string::npos);
    EXPECT_GT(out.pieces, 1);
}

TEST(RunThroughShell, ErrorAndOutputShareOnePipeInOrder) {
    Captured out;
    EXPECT_EQ(runThroughShell("echo one; echo two >&2; echo three", out.options()), 0);
    EXPECT_EQ(out.text, "one\ntwo\nthree\n");
    Captured big;
    EXPECT_EQ(runThroughShell("seq 1 300000; exit 4", big.options()), 4);
    std::string expected;
    for (int i = 1; i <= 300000; ++i) expected += std::to_string(i) + "\n";
    EXPECT_EQ(big.text.size(), expected.size());
    EXPECT_TRUE(big.text == expected);
}

TEST(RunThroughShell, EndsWithTheChildEvenWhenABackgroundProgramHoldsThePipe) {
    Captured out;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runThroughShell("echo before; (sleep 3) & echo after; exit 2", out.options()), 2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_EQ(out.text, "before\nafter\n");
}

TEST(RunDirect, ArgumentsArriveAsWordsWithEmptyOnesDropped) {
    Captured out;
    EXPECT_EQ(runDirect({"printf", "[%s]\\n", "C:/WORK DIR/A.ZIP", "", "*.*", ""}, out.options()),
              0);
    EXPECT_EQ(out.text, "[C:/WORK DIR/A.ZIP]\n[*.*]\n");
}

TEST(RunDirect, ExitStatusesAndFailures) {
    struct Case {
        std::vector<std::string> argv;
        int expected;
    };
    const Case cases[] = {
        {{"true"}, 0},
        {{"sh", "-c", "exit 3"}, 3},
        {{"sh", "-c", "exit 255"}, 255},
        {{"sh", "-c", "kill -9 $$"}, -2},
        {{"no-such-program-krv"}, -1},
        {{"/nonexistent/dir/prog"}, -1},
        {{}, -1},
        {{"", ""}, -1},
    };
    for (const Case& c : cases) {
        Captured out;
        EXPECT_EQ(runDirect(c.argv, out.options()), c.expected)
            << (c.argv.empty() ? "" : c.argv[0]);
        EXPECT_EQ(runDirect(c.argv, ChildOptions{}), c.expected);  // output inherited
    }
}

TEST(RunDirect, InputIsEmptyUnlessAskedAndDirectoryIsHonoured) {
    TempDir dir;
    Captured out;
    EXPECT_EQ(runDirect({"cat"}, out.options()), 0);  // returns at once: stdin is /dev/null
    EXPECT_EQ(out.text, "");

    Captured where;
    ChildOptions options = where.options();
    options.directory = dir.path();
    EXPECT_EQ(runDirect({"pwd", "-P"}, options), 0);
    char real[4096];
    ASSERT_NE(realpath(dir.path().c_str(), real), nullptr);
    EXPECT_EQ(where.text, std::string(real) + "\n");

    options.directory = dir / "missing";
    EXPECT_EQ(runDirect({"pwd"}, options), -1);
}

TEST(ShellQuote, HostileNamesStayInert) {
    TempDir dir;
    mkdir((dir / "x").c_str(), 0777);
    const std::string names[] = {"a'b; rm -rf x", "$(x)", "`rm -rf x`", "a b\tc\nd", "", "'",
                                 "\\\"*?;&|<>"};
    for (const std::string& name : names) {
        Captured out;
        ChildOptions options = out.options();
        options.directory = dir.path();
        EXPECT_EQ(runThroughShell("printf '%s|' " + shellQuote(name) + " ok", options), 0);
        EXPECT_EQ(out.text, name + "|ok|") << name;
    }
    struct stat st;
    EXPECT_EQ(stat((dir / "x").c_str(), &st), 0);
    EXPECT_EQ(shellQuote("a'b"), "'a'\\''b'");
}

TEST(RunThroughShell, UsesComspecWhenSet) {
    TempDir dir;
    std::string shell = dir / "myshell";
    writeFile(shell, "#!/bin/sh\necho \"custom $1 $2\"\n");
    chmod(shell.c_str(), 0755);
    const char* saved = std::getenv("COMSPEC");
    std::string savedValue = saved ? saved : "";
    setenv("COMSPEC", shell.c_str(), 1);
    Captured out;
    EXPECT_EQ(runThroughShell("the line", out.options()), 0);
    EXPECT_EQ(out.text, "custom -c the line\n");
    setenv("COMSPEC", (dir / "missing").c_str(), 1);
    EXPECT_EQ(runThroughShell("true", ChildOptions{}), -1);
    if (saved) {
        setenv("COMSPEC", savedValue.c_str(), 1);
    } else {
        unsetenv("COMSPEC");
    }
}

// A program named without a directory is started from the first directory of the search
// path that has it, also after it has gone from where an earlier start found it, or
// when the search path changes; a relative directory in the search path counts from
// where the child starts.
TEST(RunDirect, SearchPathFollowsProgramsThatMoveOrAppear) {
    TempDir dir;
    mkdir((dir / "first").c_str(), 0777);
    mkdir((dir / "second").c_str(), 0777);
    mkdir((dir / "work").c_str(), 0777);
    mkdir((dir / "work/rel").c_str(), 0777);
    auto program = [&](const std::string& path, const std::string& says) {
        writeFile(path, "#!/bin/sh\necho " + says + "\n");
        chmod(path.c_str(), 0755);
    };
    program(dir / "first/krvprog", "first");
    program(dir / "second/krvprog", "second");
    program(dir / "work/rel/krvprog", "relative");
    const char* saved = std::getenv("PATH");
    const std::string savedValue = saved ? saved : "";
    const std::string both = dir / "first:" + dir / "second:/bin:/usr/bin";

    struct Step {
        std::string searchPath;
        std::string removeFirst;  // removed before the start
        std::string expected;
    };
    const Step steps[] = {
        {both, "", "first\n"},
        {both, "", "first\n"},
        {both, dir / "first/krvprog", "second\n"},
        {dir / "second:/bin:/usr/bin", dir / "second/krvprog", ""},
        {"rel:/bin:/usr/bin", "", "relative\n"},
    };
    for (const Step& step : steps) {
        setenv("PATH", step.searchPath.c_str(), 1);
        if (!step.removeFirst.empty()) unlink(step.removeFirst.c_str());
        Captured out;
        ChildOptions options = out.options();
        options.directory = dir / "work";
        const int status = runDirect({"krvprog"}, options);
        EXPECT_EQ(status, step.expected.empty() ? -1 : 0) << step.searchPath;
        EXPECT_EQ(out.text, step.expected) << step.searchPath;
    }
    if (saved) {
        setenv("PATH", savedValue.c_str(), 1);
    } else {
        unsetenv("PATH");
    }
}

}  // namespace
}  // namespace krv::platform

namespace krv::platform {
namespace {

using krv::test::goneWithin;

pid_t readPid(const std::string& path, int ms = 5000) {
    for (int waited = 0; waited <= ms; waited += 10) {
        const std::string text = krv::test::readFile(path);
        if (!text.empty() && text.back() == '\n') return static_cast<pid_t>(std::stol(text));
        usleep(10000);
    }
    return -1;
}

// A program left in the background that writes without pause: the run ends within a
// second of the child's end, with what the child wrote, and the program it left goes.
TEST(RunThroughShell, AChattyBackgroundProgramDoesNotHoldTheRun) {
    TempDir dir;
    Captured out;
    const std::string pidFile = dir / "chatty.pid";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runThroughShell("sh -c 'echo $$ > " + pidFile +
                                  "; while :; do echo x; done' & echo mine; sleep 0.3; exit 0",
                              out.options()),
              0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1300));
    EXPECT_NE(out.text.find("mine\n"), std::string::npos);
    const pid_t chatty = readPid(pidFile);
    ASSERT_GT(chatty, 0);
    EXPECT_TRUE(goneWithin(chatty, 1000));

    // The plain form: the background loop writes from the first moment on.
    Captured plain;
    const auto again = std::chrono::steady_clock::now();
    EXPECT_EQ(runThroughShell("(while :; do echo x; done) & exit 0", plain.options()), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(1000));
}

// Children run in a session of their own, without our terminal; a full-screen one stays
// in ours.
TEST(RunDirect, ChildrenHaveASessionOfTheirOwnUnlessInTheForeground) {
    for (bool foreground : {false, true}) {
        Captured out;
        ChildOptions options = out.options();
        options.foreground = foreground;
        // Fields 1 (pid), 6 (session) of the child itself.
        ASSERT_EQ(runDirect({"sh", "-c",
                             "read -r a b c d e s rest < /proc/self/stat; "
                             "echo $$ $s"},
                            options),
                  0);
        long pid = 0, session = 0;
        ASSERT_EQ(std::sscanf(out.text.c_str(), "%ld %ld", &pid, &session), 2) << out.text;
        if (foreground) {
            EXPECT_EQ(session, static_cast<long>(getsid(0)));
        } else {
            EXPECT_EQ(session, pid);  // the child leads its own session
        }
    }
}

// `body` in a process of its own on a new pseudo-terminal, as the foreground job of the
// terminal's session; what it sends to the terminal is collected, and `input` is typed
// once the output shows "ready". The process's exit status.
int onTerminal(const std::function<int()>& body, const std::string& input, std::string& output) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return -1;
    grantpt(master);
    unlockpt(master);
    const std::string slaveName = ptsname(master);
    const pid_t pid = fork();
    if (pid == 0) {
        setsid();
        const int slave = open(slaveName.c_str(), O_RDWR);
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2) close(slave);
        _exit(body());
    }
    bool typed = input.empty();
    int status = 0;
    // A run that hangs (a job stopped for good) is ended and fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(-pid, SIGKILL);
            output += "\n<hung>";
            waitpid(pid, &status, 0);
            break;
        }
        pollfd ready{master, POLLIN, 0};
        if (poll(&ready, 1, 20) > 0) {
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                output.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
        }
        if (!typed && output.find("ready") != std::string::npos) {
            typed = write(master, input.data(), input.size()) == static_cast<ssize_t>(input.size());
            continue;
        }
        if (waitpid(pid, &status, WNOHANG) == pid) break;
    }
    close(master);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// An editor or a shell has the keyboard: its own job in the terminal's foreground, the
// keys' signals its alone, a stop of its own undone, and the terminal ours again after.
TEST(RunDirect, AProgramGivenTheKeyboardIsTheTerminalsForegroundJob) {
    TempDir dir;
    const std::string seen = dir.path() + "SEEN";
    struct Case {
        const char* script;
        const char* typed;
        int result;
        const char* recorded;
    };
    const Case cases[] = {
        // Stops itself as Ctrl+Z would, is continued, then reads a line typed at the keyboard.
        {"read -r pid comm state ppid pgrp sess tty tpgid rest < /proc/self/stat; "
         "[ \"$pgrp\" = \"$pid\" ] && [ \"$tpgid\" = \"$pid\" ] && echo own > \"$0\"; "
         "kill -TSTP $$; echo ready; read -r line; echo \"typed $line\" >> \"$0\"; exit 3",
         "hello\n", 3, "own\ntyped hello\n"},
        // A program it runs in its group stops (an editor started by a script): it goes on.
        {"sh -c 'kill -TSTP $$'; echo ready; read -r line; echo \"nested $line\" > \"$0\"",
         "hello\n", 0, "nested hello\n"},
        // Ctrl+C ends the child, never its parent.
        {"echo ready; read -r line; echo \"not interrupted\" > \"$0\"", "\x03", -2, ""},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(seen);
        std::string output;
        const int status = onTerminal(
            [&] {
                ChildOptions options;
                options.foreground = true;
                options.ownsKeyboard = true;
                options.nullInput = false;
                const int result = runDirect({"sh", "-c", c.script, seen}, options);
                if (result != c.result) return 10;
                // The terminal is ours again: a write to it would stop a background job.
                return tcgetpgrp(0) == getpgrp() ? 0 : 11;
            },
            c.typed, output);
        EXPECT_EQ(status, 0) << c.script << "\n" << output;
        EXPECT_EQ(krv::test::readFile(seen), c.recorded) << c.script;
    }
    // A program that cannot be started leaves the terminal ours too.
    std::string output;
    const int status = onTerminal(
        [&] {
            ChildOptions options;
            options.foreground = true;
            options.ownsKeyboard = true;
            options.nullInput = false;
            if (runDirect({dir.path() + "no-such-editor"}, options) != -1) return 10;
            return tcgetpgrp(0) == getpgrp() ? 0 : 11;
        },
        "", output);
    EXPECT_EQ(status, 0) << output;
}

// Whatever the parent ignores, catches or blocks, the child starts with none of it.
TEST(RunDirect, TheChildStartsWithDefaultSignalHandling) {
    TempDir dir;
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        installStopSignals();  // SIGPIPE ignored, SIGINT, SIGTERM, SIGHUP caught
        sigset_t some;
        sigemptyset(&some);
        sigaddset(&some, SIGUSR1);
        sigprocmask(SIG_BLOCK, &some, nullptr);
        Captured out;
        if (runDirect({"cat", "/proc/self/status"}, out.options()) != 0) _exit(2);
        writeFile(dir / "status", out.text);
        _exit(0);
    }
    int status = 0;
    waitpid(parent, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string text = krv::test::readFile(dir / "status");
    for (const char* field : {"SigBlk:\t0000000000000000\n", "SigIgn:\t0000000000000000\n",
                              "SigCgt:\t0000000000000000\n"})
        EXPECT_NE(text.find(field), std::string::npos) << field << text;
}

// A child outlives no parent, even one killed outright.
TEST(RunDirect, TheChildEndsWhenItsParentIsKilled) {
    TempDir dir;
    const std::string pidFile = dir / "child.pid";
    const pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        ChildOptions options;
        runThroughShell("echo $$ > " + pidFile + "; exec sleep 30", options);
        _exit(0);
    }
    const pid_t child = readPid(pidFile);
    ASSERT_GT(child, 0);
    kill(parent, SIGKILL);
    waitpid(parent, nullptr, 0);
    EXPECT_TRUE(goneWithin(child, 2000));
}

// The stop flag ends the child in hand: it is asked to end, killed when it does not,
// and the run returns as for a killed child. A second signal ends the parent at once,
// and the child with it.
TEST(RunThroughShell, StopSignalsEndTheChildInHand) {
    const struct {
        const char* name;
        const char* line;
        int signals;
        int waitMs;
    } cases[] = {
        {"asked", "echo $$ > @; exec sleep 30", 1, 1500},
        {"killed", "trap '' TERM; echo $$ > @; while :; do sleep 0.1; done", 1, 3500},
        {"second signal", "trap '' TERM; echo $$ > @; while :; do sleep 0.1; done", 2, 1000},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string pidFile = dir / "child.pid";
        std::string line = c.line;
        line.replace(line.find('@'), 1, pidFile);
        const pid_t parent = fork();
        ASSERT_GE(parent, 0);
        if (parent == 0) {
            installStopSignals();
            const int status = runThroughShell(line, ChildOptions{});
            _exit(status == -2 && stopSignal() == SIGTERM ? 0 : 1);
        }
        const pid_t child = readPid(pidFile);
        ASSERT_GT(child, 0) << c.name;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < c.signals; ++i) {
            kill(parent, SIGTERM);
            usleep(50000);
        }
        int status = 0;
        waitpid(parent, &status, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(c.waitMs))
            << c.name;
        if (c.signals == 1) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << c.name;
        }
        EXPECT_TRUE(goneWithin(child, 1000)) << c.name;
    }
}

}  // namespace
}  // namespace krv::platform
