#include "ui/terminal_io.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/system.h"

namespace krv::ui::term {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGABRT};
constexpr int kSignalCount = sizeof(kSignals) / sizeof(kSignals[0]);

// What must be put back; a signal handler reads it, so it is plain data.
struct TerminalState {
    volatile sig_atomic_t active = 0;
    volatile sig_atomic_t inputRaw = 0;  // standard input was a terminal put in raw mode
    bool atexitRegistered = false;
    struct termios saved {};
    bool savedValid = false;  // `saved` holds the modes from before the first take
    struct sigaction oldActions[kSignalCount] {};
    bool taken[kSignalCount]{};
    struct sigaction oldResize {};
    struct sigaction oldStop {};
    struct termios raw {};
    volatile sig_atomic_t resized = 0;
    // Written by the handlers of SIGWINCH and of the continue after Ctrl+Z, so that a
    // wait for a key that began just before the signal still ends.
    int wakeRead = -1, wakeWrite = -1;
    char keypadOn[32] = "";
    char keypadOff[32] = "";
};

// With the program's stop signals in place, Ctrl+C, SIGTERM and SIGHUP end the run in
// order (the screen is given back on the way out) and are not ours to take; a second
// one gives the terminal back through the immediate end hook.
bool leftToTheProgram(int sig) {
    return platform::stopSignalsInstalled() && (sig == SIGINT || sig == SIGTERM || sig == SIGHUP);
}

TerminalState& terminalState() {
    static TerminalState state;
    return state;
}

// Normal attributes, cursor shown, line wrap on, back from the alternate screen.
constexpr char kLeaveSequence[] = "\x1b[0m\x1b[?25h\x1b[?7h\x1b[?1049l";
// The alternate screen, cleared; no line wrap, so the bottom-right cell never scrolls.
constexpr char kEnterSequence[] = "\x1b[?1049h\x1b[?7l\x1b[H\x1b[2J";

void writeRaw(const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(STDOUT_FILENO, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
}

void writeText(const char* text) {
    writeRaw(text, std::strlen(text));
}

void restoreOnly() {
    TerminalState& st = terminalState();
    if (!st.active) return;
    st.active = 0;
    writeText(st.keypadOff);
    writeRaw(kLeaveSequence, sizeof(kLeaveSequence) - 1);
    if (st.inputRaw) tcsetattr(STDIN_FILENO, TCSAFLUSH, &st.saved);
    st.inputRaw = 0;
}

void onFatalSignal(int sig) {
    int savedErrno = errno;
    restoreOnly();
    // Die of the same signal, so the parent sees what happened.
    signal(sig, SIG_DFL);
    raise(sig);
    errno = savedErrno;
}

void onExit() {
    restoreOnly();
}

void wake() {
    TerminalState& st = terminalState();
    st.resized = 1;
    if (st.wakeWrite >= 0) {
        const char byte = 1;
        const ssize_t written = ::write(st.wakeWrite, &byte, 1);  // full pipe: already awake
        (void)written;
    }
}

void drainWake() {
    const int fd = terminalState().wakeRead;
    if (fd < 0) return;
    char drain[64];
    while (::read(fd, drain, sizeof drain) > 0) {
    }
}

void onResize(int) {
    const int savedErrno = errno;
    wake();
    errno = savedErrno;
}

void installStopHandler(struct sigaction* old);

// Ctrl+Z: the terminal goes back to how it was, the program stops as it would without
// us, and once continued takes the terminal again and has the screen drawn anew.
void onStop(int) {
    const int savedErrno = errno;
    TerminalState& st = terminalState();
    const bool wasActive = st.active != 0;
    const bool wasRaw = st.inputRaw != 0;
    restoreOnly();
    signal(SIGTSTP, SIG_DFL);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    raise(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // the stop happens here
    // Continued.
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    installStopHandler(nullptr);
    if (wasActive) {
        if (wasRaw && tcsetattr(STDIN_FILENO, TCSAFLUSH, &st.raw) == 0) st.inputRaw = 1;
        st.active = 1;
        writeRaw(kEnterSequence, sizeof(kEnterSequence) - 1);
        writeText(st.keypadOn);
        wake();
    }
    errno = savedErrno;
}

void installStopHandler(struct sigaction* old) {
    struct sigaction sa {};
    sa.sa_handler = onStop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTSTP, &sa, old);
}

}  // namespace

bool isTerminal(int fd) {
    return ::isatty(fd) == 1;
}

bool enter(bool again) {
    TerminalState& st = terminalState();
    if (st.active) return true;
    if (!isTerminal(STDOUT_FILENO)) return false;
    // Keys come only from a keyboard; with standard input redirected the screen is
    // still drawn and key reads find the end of input. Taken again after a program that
    // had it, the terminal keeps the modes from before it was first taken, whatever
    // that program left.
    const bool keep = again && st.savedValid;
    const bool input = keep ? isTerminal(STDIN_FILENO)
                            : isTerminal(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &st.saved) == 0;
    if (!keep) st.savedValid = input;
    struct termios raw = st.saved;
    raw.c_iflag &= ~(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT);
    raw.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);
    raw.c_lflag |= ISIG;  // Ctrl+C still ends the program, through the handlers below
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Handlers first, so that no moment exists with raw mode on and nobody to undo it.
    if (!st.atexitRegistered) {
        std::atexit(onExit);
        st.atexitRegistered = true;
    }
    if (platform::stopSignalsInstalled()) platform::addImmediateEndHook(restoreOnly);
    for (int i = 0; i < kSignalCount; ++i) {
        st.taken[i] = !leftToTheProgram(kSignals[i]);
        if (!st.taken[i]) continue;
        struct sigaction sa {};
        sa.sa_handler = onFatalSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESETHAND;
        sigaction(kSignals[i], &sa, &st.oldActions[i]);
    }
    if (input && tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) {
        for (int i = 0; i < kSignalCount; ++i) {
            if (st.taken[i]) sigaction(kSignals[i], &st.oldActions[i], nullptr);
        }
        return false;
    }
    st.raw = raw;
    installStopHandler(&st.oldStop);
    if (st.wakeRead < 0) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            st.wakeRead = fds[0];
            st.wakeWrite = fds[1];
        }
    }
    // A change of size interrupts the wait for a key, so that the screen is drawn anew.
    struct sigaction resize {};
    resize.sa_handler = onResize;
    sigemptyset(&resize.sa_mask);
    sigaction(SIGWINCH, &resize, &st.oldResize);
    st.resized = 0;
    st.inputRaw = input ? 1 : 0;
    st.active = 1;
    writeRaw(kEnterSequence, sizeof(kEnterSequence) - 1);
    writeText(st.keypadOn);
    return true;
}

void setKeypad(const std::string& on, const std::string& off) {
    TerminalState& st = terminalState();
    if (on.size() >= sizeof st.keypadOn || off.size() >= sizeof st.keypadOff) return;
    std::memcpy(st.keypadOff, off.c_str(), off.size() + 1);
    std::memcpy(st.keypadOn, on.c_str(), on.size() + 1);
    if (st.active) writeText(st.keypadOn);
}

void leave() {
    TerminalState& st = terminalState();
    if (!st.active) return;
    restoreOnly();
    for (int i = 0; i < kSignalCount; ++i) {
        if (st.taken[i]) sigaction(kSignals[i], &st.oldActions[i], nullptr);
    }
    sigaction(SIGWINCH, &st.oldResize, nullptr);
    sigaction(SIGTSTP, &st.oldStop, nullptr);
}

bool takeResize() {
    TerminalState& st = terminalState();
    if (!st.resized) return false;
    st.resized = 0;
    drainWake();
    return true;
}

bool active() {
    return terminalState().active != 0;
}

bool windowSize(int& rows, int& cols) {
    struct winsize ws {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) {
        return false;
    }
    rows = ws.ws_row;
    cols = ws.ws_col;
    return true;
}

void write(const std::string& bytes) {
    writeRaw(bytes.data(), bytes.size());
}

int readByte(int timeoutMs) {
    for (;;) {
        struct pollfd pfd[2]{};
        pfd[0].fd = STDIN_FILENO;
        pfd[0].events = POLLIN;
        pfd[1].fd = terminalState().wakeRead;
        pfd[1].events = POLLIN;
        if (takeResize()) return kReadResized;
        const int count = pfd[1].fd >= 0 ? 2 : 1;
        int r = platform::pollUnlessStopped(pfd, count, timeoutMs < 0 ? -1 : timeoutMs);
        if (r < 0) {
            // A run that is ending waits for no key.
            if (errno == EINTR && platform::stopSignal() == 0) continue;
            return kReadClosed;
        }
        if (r == 0) return kReadTimeout;
        if (count == 2 && (pfd[1].revents & POLLIN)) {
            // Woken: the size changed, or the program continued.
            terminalState().resized = 0;
            drainWake();
            return kReadResized;
        }
        unsigned char b = 0;
        ssize_t n = ::read(STDIN_FILENO, &b, 1);
        if (n == 1) return b;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return kReadClosed;
    }
}

}  // namespace krv::ui::term
