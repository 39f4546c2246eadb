// The terminal backend on a pseudo-terminal: what it draws, the keys it reads, and
// that the terminal's modes come back on every way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "ui/keys.h"
#include "ui/kit.h"

namespace krv::ui {
namespace {

struct PtyRun {
    int status = 0;
    std::string output;  // what the program wrote to the terminal
    tcflag_t lflagAfter = 0;
};

// Runs `body` in a child whose terminal is a new pseudo-terminal of 30 x 100; `input`
// is typed once the child has drawn its first screen.
PtyRun runOnPty(const std::function<void()>& body, const std::string& input = "") {
    PtyRun run;
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    grantpt(master);
    unlockpt(master);
    std::string slaveName = ptsname(master);
    struct winsize ws {};
    ws.ws_row = 30;
    ws.ws_col = 100;
    ioctl(master, TIOCSWINSZ, &ws);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int slave = open(slaveName.c_str(), O_RDWR);
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        if (slave > 2) ::close(slave);
        body();
        _exit(0);
    }
    int slave = open(slaveName.c_str(), O_RDWR | O_NOCTTY);
    bool typed = input.empty();
    for (;;) {
        struct pollfd pfd {
            master, POLLIN, 0
        };
        if (poll(&pfd, 1, 20) > 0) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) run.output.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (!typed && run.output.find("\x1b[?1049h") != std::string::npos) {
            EXPECT_EQ(write(master, input.data(), input.size()),
                      static_cast<ssize_t>(input.size()));
            typed = true;
            continue;
        }
        if (waitpid(pid, &run.status, WNOHANG) == pid) break;
    }
    struct termios t {};
    tcgetattr(slave, &t);
    run.lflagAfter = t.c_lflag;
    ::close(slave);
    ::close(master);
    return run;
}

constexpr tcflag_t kCooked = ICANON | ECHO;

void drawSomething() {
    setenv("LC_ALL", "C.UTF-8", 1);  // the terminal shows UTF-8
    Kit& kit = Kit::instance();
    kit.start(BackendKind::Terminal);
    kit.open({2, 2, 6, 30, kBorderDouble, 0x1F, 0x4E, 0x08});
    kit.print("hello\x82");
    kit.refresh();
}

TEST(TerminalBackend, DrawsTheBoxAsUtf8AndRestoresOnStop) {
    PtyRun run = runOnPty([] {
        drawSomething();
        Kit& kit = Kit::instance();
        bool sized = kit.rows() == 30 && kit.cols() == 100;
        kit.stop();
        _exit(sized ? 0 : 3);
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << "kit did not take the terminal's size";
    EXPECT_NE(run.output.find("\xe2\x95\x94"), std::string::npos);  // double corner
    EXPECT_NE(run.output.find("hello\xc3\xa9"), std::string::npos);
    // Yellow on red border: bright yellow is ANSI 93, red background 41.
    EXPECT_NE(run.output.find("\x1b[0;93;41m"), std::string::npos);
    EXPECT_NE(run.output.find("\x1b[?1049l"), std::string::npos);
    EXPECT_EQ(run.lflagAfter & kCooked, kCooked);
}

TEST(TerminalBackend, ModesComeBackAtExitWithoutStop) {
    PtyRun run = runOnPty([] {
        drawSomething();
        exit(0);
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_NE(run.output.find("\x1b[?1049l"), std::string::npos);
    EXPECT_EQ(run.lflagAfter & kCooked, kCooked);
}

TEST(TerminalBackend, FatalSignalsRestoreThenStillKill) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGSEGV}) {
        PtyRun run = runOnPty([sig] {
            drawSomething();
            raise(sig);
            _exit(7);
        });
        ASSERT_TRUE(WIFSIGNALED(run.status)) << sig;
        EXPECT_EQ(WTERMSIG(run.status), sig);
        EXPECT_NE(run.output.find("\x1b[?1049l"), std::string::npos) << sig;
        EXPECT_EQ(run.lflagAfter & kCooked, kCooked) << sig;
    }
}

TEST(TerminalBackend, ReadsTypedKeysAndALoneEsc) {
    PtyRun run = runOnPty(
        [] {
            drawSomething();
            Kit& kit = Kit::instance();
            int expected[] = {kKeyUp, 'q', kKeyF10, kKeyEnter, kKeyEsc};
            for (int i = 0; i < 5; ++i) {
                if (kit.readKey() != expected[i]) {
                    kit.stop();
                    _exit(10 + i);
                }
            }
            bool more = kit.keyWaiting();
            kit.stop();
            _exit(more ? 20 : 0);
        },
        "\x1b[Aq\x1b[21~\r\x1b");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
}

TEST(TerminalBackend, SuspendGivesTheTerminalBackAndResumeRedrawsAll) {
    PtyRun run = runOnPty([] {
        drawSomething();
        Kit& kit = Kit::instance();
        struct termios t {};
        kit.suspendScreen();
        tcgetattr(0, &t);
        bool cooked = (t.c_lflag & kCooked) == kCooked;
        kit.print("drawn later");  // kept in the cells, not drawn over the child
        if (write(1, "<child>", 7) != 7) _exit(5);
        kit.resumeScreen();
        tcgetattr(0, &t);
        bool raw = (t.c_lflag & ICANON) == 0;
        kit.stop();
        _exit(cooked && raw ? 0 : 4);
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    size_t child = run.output.find("<child>");
    ASSERT_NE(child, std::string::npos);
    EXPECT_EQ(run.output.substr(0, child).find("drawn later"), std::string::npos);
    std::string after = run.output.substr(child);
    EXPECT_NE(after.find("\x1b[?1049h"), std::string::npos);
    EXPECT_NE(after.find("\xe2\x95\x94"), std::string::npos);  // the box again
    EXPECT_NE(after.find("drawn later"), std::string::npos);
}

// A program that had the terminal and left it in modes of its own (no echo, no output
// processing) changes neither the modes the screen runs in nor those given back at the
// end: both come from the terminal as it was when the screen was first taken.
TEST(TerminalBackend, ModesAChildLeftBehindAreNotKept) {
    PtyRun run = runOnPty([] {
        drawSomething();
        Kit& kit = Kit::instance();
        struct termios before {};
        tcgetattr(0, &before);
        kit.suspendScreen();
        struct termios child {};
        tcgetattr(0, &child);
        child.c_lflag &= ~(ECHO | ICANON | ISIG);
        child.c_oflag &= ~OPOST;
        tcsetattr(0, TCSANOW, &child);
        kit.resumeScreen();
        struct termios t {};
        tcgetattr(0, &t);
        const bool sameRaw = t.c_lflag == before.c_lflag && t.c_oflag == before.c_oflag;
        kit.stop();
        _exit(sameRaw ? 0 : 4);
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0) << "the raw modes took over the child's";
    EXPECT_EQ(run.lflagAfter & (kCooked | ISIG), kCooked | ISIG);
}

TEST(TerminalBackend, KeyboardRedirectedStillDrawsAndReadsNoKey) {
    PtyRun run = runOnPty([] {
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        Kit& kit = Kit::instance();
        kit.start(BackendKind::Auto);
        bool drawn = !kit.headless() && !kit.isVirtual();
        bool noKey = kit.readKey() == kKeyNone && !kit.keyWaiting();
        kit.stop();
        _exit(drawn && noKey ? 0 : 6);
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    EXPECT_NE(run.output.find("\x1b[?1049l"), std::string::npos);
}

// The keypad is switched to the keys of the terminal's description while the kit holds
// the terminal, and back when it gives it back.
TEST(TerminalBackend, KeypadFollowsTheTerminalsDescription) {
    PtyRun run = runOnPty([] {
        setenv("TERM", "xterm", 1);
        drawSomething();
        Kit::instance().stop();
        _exit(0);
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    const std::size_t on = run.output.find("\x1b[?1h\x1b=");
    const std::size_t off = run.output.find("\x1b[?1l\x1b>");
    ASSERT_NE(on, std::string::npos);
    ASSERT_NE(off, std::string::npos);
    EXPECT_LT(on, off);
    EXPECT_LT(off, run.output.rfind("\x1b[?1049l"));
}

// Without a UTF-8 locale the box is drawn with the terminal's line-drawing set and
// the text in ASCII.
TEST(TerminalBackend, ALocaleWithoutUtf8GetsLineDrawingAndAscii) {
    PtyRun run = runOnPty([] {
        setenv("LC_ALL", "C", 1);
        Kit& kit = Kit::instance();
        kit.start(BackendKind::Terminal);
        kit.open({2, 2, 6, 30, kBorderDouble, 0x1F, 0x4E, 0x08});
        kit.print("hello\x82 \xB0");
        kit.refresh();
        kit.stop();
        _exit(0);
    });
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(run.output.find("\xe2"), std::string::npos);        // no UTF-8 at all
    EXPECT_NE(run.output.find("\x1b(0lqqq"), std::string::npos);  // the top-left corner
    EXPECT_NE(run.output.find("helloe"), std::string::npos);      // the accent dropped
    EXPECT_NE(run.output.find("\x1b(0a"), std::string::npos);     // the shade
    // The plain set is back at the end of every drawing.
    EXPECT_EQ(run.output.rfind("\x1b(B"), run.output.rfind("\x1b("));
}

// Ctrl+Z in a job of its own (as a shell with job control runs it): the program stops
// with the terminal given back, and once continued takes it again and draws it all.
TEST(TerminalBackend, CtrlZStopsWithTheTerminalGivenBackAndContinuesRedrawn) {
    PtyRun run = runOnPty(
        [] {
            const pid_t job = fork();
            if (job == 0) {
                setpgid(0, 0);
                while (tcgetpgrp(0) != getpgrp()) usleep(1000);
                drawSomething();
                Kit& kit = Kit::instance();
                // Time in the stopped state does not count: a hundred looks for a key.
                for (int i = 0; i < 100; ++i) {
                    kit.keyWaiting();
                    usleep(10000);
                }
                kit.stop();
                _exit(0);
            }
            setpgid(job, job);
            signal(SIGTTOU, SIG_IGN);
            tcsetpgrp(0, job);
            int status = 0;
            if (waitpid(job, &status, WUNTRACED) != job || !WIFSTOPPED(status)) _exit(4);
            struct termios t {};
            tcgetattr(0, &t);
            if ((t.c_lflag & kCooked) != kCooked) _exit(5);
            if (write(1, "<stopped>", 9) != 9) _exit(6);
            tcsetpgrp(0, job);
            kill(job, SIGCONT);
            if (waitpid(job, &status, 0) != job || !WIFEXITED(status)) _exit(7);
            _exit(WEXITSTATUS(status));
        },
        "\x1a");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    const size_t stopped = run.output.find("<stopped>");
    ASSERT_NE(stopped, std::string::npos) << run.output;
    EXPECT_NE(run.output.substr(0, stopped).find("\x1b[?1049l"), std::string::npos);
    const std::string after = run.output.substr(stopped);
    EXPECT_NE(after.find("\x1b[?1049h"), std::string::npos);
    EXPECT_NE(after.find("hello\xc3\xa9"), std::string::npos);  // the screen again
    EXPECT_EQ(run.lflagAfter & kCooked, kCooked);
}

}  // namespace
}  // namespace krv::ui
