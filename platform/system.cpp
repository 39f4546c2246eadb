/*
 * Wraps the clock, sleeps, environment, disk space and terminal queries, and holds the
 * process-wide state for ending on a signal. Plain sleeps and sleepUnlessStopped both pass through
 * scaledWaitMs, so the divisor reaches them alike. Once installStopSignals has run, the handler
 * records the first signal in stopFlag, which pollUnlessStopped and sleepUnlessStopped watch so
 * that waits end early. A further signal takes the path through endAtOnce, which relies on what
 * noteRunningChild and addImmediateEndHook stored beforehand.
 */
#include "platform/system.h"

#include <poll.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "platform/path.h"

namespace krv::platform {

LocalDateTime localNow() {
    time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    LocalDateTime result;
    // struct tm counts years from 1900 and months from 0.
    result.year = local.tm_year + 1900;
    result.month = local.tm_mon + 1;
    result.day = local.tm_mday;
    result.hour = local.tm_hour;
    result.minute = local.tm_min;
    result.second = local.tm_sec;
    result.weekday = local.tm_wday;
    return result;
}

int waitDivisor() {
    const char* value = std::getenv("KRV_TEST_WAIT_DIVISOR");
    if (value == nullptr || *value == '\0') return 1;
    // Asked on the way to a sleep or a lock: the caller's errno is left as it was.
    const int saved = errno;
    char* end = nullptr;
    // strtol reports overflow only through errno, so it must be cleared first.
    errno = 0;
    const long divisor = std::strtol(value, &end, 10);
    // The whole text must be the number: "10x" stops at the x and \"1\" or \"101\" is out of
    // range, so each of them gives 1.
    const bool valid = errno == 0 && *end == '\0' && divisor >= 2 && divisor <= 100;
    errno = saved;
    return valid ? static_cast<int>(divisor) : 1;
}

int scaledWaitMs(int ms) {
    if (ms <= 0) return ms;
    // 30 ms with a divisor of 100 would come to 0 and skip the wait altogether; it becomes 1.
    const int scaled = ms / waitDivisor();
    return scaled > 0 ? scaled : 1;
}

void sleepMilliseconds(int ms) {
    ms = scaledWaitMs(ms);
    if (ms <= 0) return;
    struct timespec wait;
    wait.tv_sec = ms / 1000;
    wait.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    // nanosleep puts the unslept time back into `wait`, so an interrupting signal does not shorten
    // the sleep.
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

void sleepTicks(int ticks) {
    if (ticks <= 0) return;
    // Dividing first drops the part second: 17 ticks do not sleep at all, 40 ticks sleep 2000 ms.
    sleepMilliseconds((ticks / 18) * 1000);
}

void beep(int /*hz*/, int /*ms*/) {
    if (!isatty(STDOUT_FILENO)) return;
    const char bell = '\a';
    ssize_t written = write(STDOUT_FILENO, &bell, 1);
    (void)written;
}

std::uint64_t freeSpace(const std::string& path) {
    std::string resolved = path.empty() ? std::string(".") : resolvePath(path);
    struct statvfs info;
    if (statvfs(resolved.c_str(), &info) != 0) return 0;
    std::uint64_t blocks = info.f_bavail;
    std::uint64_t blockSize = info.f_frsize ? info.f_frsize : info.f_bsize;
    // Checked by division, because the product itself would wrap around; a size too large for 64
    // bits is reported as the maximum.
    if (blockSize != 0 && blocks > UINT64_MAX / blockSize) return UINT64_MAX;
    return blocks * blockSize;
}

std::optional<std::string> getEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // An unset variable gives nullopt, one that is set but empty gives an empty string.
    if (!value) return std::nullopt;
    return std::string(value);
}

void setEnv(const std::string& name, const std::string& value) {
    setenv(name.c_str(), value.c_str(), 1);
}

std::string executableDirectory() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "./";
    // readlink adds no terminating NUL, so the length it returned sets the end of the string.
    return dirPart(std::string(buffer, static_cast<std::size_t>(n)));
}

bool isTerminal(int fd) {
    return isatty(fd) == 1;
}

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kMaxEndHooks = 4;

// Read and written by the signal handler: plain lock-free values only.
volatile sig_atomic_t stopFlag = 0;
volatile sig_atomic_t runningChild = 0;
volatile sig_atomic_t childOwnGroup = 0;
std::atomic<void (*)()> endHooks[kMaxEndHooks];
bool installed = false;

// Runs inside the signal handler, so it and the hooks may use async-signal-safe calls only.
void endAtOnce(int sig) {
    const pid_t child = static_cast<pid_t>(runningChild);
    // A negative pid addresses the whole process group, which takes the child's own children
    // along.
    if (child > 0) kill(childOwnGroup ? -child : child, SIGKILL);
    for (auto& hook : endHooks) {
        if (void (*run)() = hook.load()) run();
    }
    signal(sig, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    // The signal is blocked while its handler runs; without this, raise would leave it pending and
    // the parent would not see a death by signal. The _exit below is for a raise that returns,
    // with 130 for SIGINT (2).
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}

void onStopSignal(int sig) {
    // Any nonzero flag counts, so after requestStop the very first real signal ends the process at
    // once.
    if (stopFlag != 0) endAtOnce(sig);
    stopFlag = sig;
}

}  // namespace

void installStopSignals() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigemptyset(&stop.sa_mask);
    // All three are held back while the handler runs, so one stop signal cannot interrupt the
    // handling of another.
    for (int sig : kStopSignals) sigaddset(&stop.sa_mask, sig);
    // Slow calls go on after the flag is set; the places that wait for long (children,
    // pauses, keys) look at the flag themselves.
    stop.sa_flags = SA_RESTART;
    for (int sig : kStopSignals) sigaction(sig, &stop, nullptr);
    installed = true;
}

bool stopSignalsInstalled() {
    return installed;
}

int stopSignal() {
    return stopFlag;
}

std::string signalName(int sig) {
    switch (sig) {
        case SIGINT:
            return "SIGINT";
        case SIGTERM:
            return "SIGTERM";
        case SIGHUP:
            return "SIGHUP";
        default:
            return "signal " + std::to_string(sig);
    }
}

void requestStop(int sig) {
    stopFlag = sig;
}

void clearStopSignal() {
    stopFlag = 0;
}

void addImmediateEndHook(void (*hook)()) {
    for (auto& slot : endHooks) {
        void (*expected)() = nullptr;
        if (slot.load() == hook) return;
        // Claims an empty slot atomically, so two threads cannot take the same one. A hook already
        // kept is not added twice, and with all four slots taken a new one is dropped.
        if (slot.compare_exchange_strong(expected, hook)) return;
    }
}

int pollUnlessStopped(struct pollfd* fds, int count, int timeoutMs) {
    // The stop signals are held back from the test of the flag until ppoll waits, so
    // that one arriving in between still cuts the wait short.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (int sig : kStopSignals) sigaddset(&stops, sig);
    sigprocmask(SIG_BLOCK, &stops, &before);
    int result;
    if (stopFlag != 0) {
        errno = EINTR;
        result = -1;
    } else {
        struct timespec wait;
        wait.tv_sec = timeoutMs / 1000;
        wait.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
        // ppoll puts the caller's mask back and starts waiting as one step, which leaves no gap
        // for a signal to be missed. A negative timeout waits without limit.
        result = ppoll(fds, static_cast<nfds_t>(count), timeoutMs < 0 ? nullptr : &wait, &before);
    }
    const int saved = errno;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = saved;
    return result;
}

bool sleepUnlessStopped(int ms) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(scaledWaitMs(ms));
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (stopFlag != 0) return false;
        if (left <= 0) return true;
        // The result is not needed: the loop tests the flag and the time again, so an unrelated
        // signal only leads to another wait for what is left.
        pollUnlessStopped(nullptr, 0, static_cast<int>(left));
    }
}

void noteRunningChild(int pid, bool ownGroup) {
    // Set before the pid, so that the handler never sees the new pid with the group flag of the
    // child before it.
    childOwnGroup = ownGroup ? 1 : 0;
    runningChild = pid;
}

}  // namespace krv::platform
