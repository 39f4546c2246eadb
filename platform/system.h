// Clock, sleep, beep, free space, environment and the program's own directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct pollfd;

namespace krv::platform {

struct LocalDateTime {
    int year, month, day;  // 4-digit year, 1..12, 1..31
    int hour, minute, second;
    int weekday;  // 0 = Sunday
};

LocalDateTime localNow();

// One tick is 1/18 second.
void sleepMilliseconds(int ms);

// The test suite's clock seam. KRV_TEST_WAIT_DIVISOR=N (a whole number from 2 to 100)
// divides the process's sleeps (the pauses after boxes and between retries) and the
// timeouts of the range locks by N, so that a test can watch a run wait out its
// ten-second delay or lock timeout in a fraction of the time. Unset, or anything else:
// 1, the real waits. It shortens waits only; what a run does when one ends is the same.
int waitDivisor();
// `ms` divided by the divisor; a positive wait stays at least one millisecond.
int scaledWaitMs(int ms);

// BEL to the terminal, nothing when standard output is not a terminal.
void beep(int hz, int ms);

// Free bytes for unprivileged users on the file system holding `path`; 0 when it
// cannot be asked.
std::uint64_t freeSpace(const std::string& path);

std::optional<std::string> getEnv(const std::string& name);
// Sets an environment variable for this process and the children it starts.
void setEnv(const std::string& name, const std::string& value);

// Directory of the running executable, with a trailing '/'.
std::string executableDirectory();

// true when the descriptor is a terminal.
bool isTerminal(int fd);

// Ends that come from outside. Once installed: SIGPIPE is ignored (a write to a reader
// that went away fails like any other write); the first SIGINT, SIGTERM or SIGHUP sets
// the stop flag, which the program checks where it checks the ESC key and then ends
// its run in order; a second one ends the process at once (the child program in hand
// and its group are killed, the end hooks run, and the process dies of that signal).
void installStopSignals();
bool stopSignalsInstalled();
// The signal that asked the run to end, or 0.
int stopSignal();
// "SIGINT", "SIGTERM", "SIGHUP" (or "signal N").
std::string signalName(int signal);
// Raises the flag as a signal would (tests; a program ending itself the same way).
void requestStop(int signal);
void clearStopSignal();
// An async-signal-safe function run when a second signal ends the process at once (the
// screen kit gives the terminal back). At most a few are kept.
void addImmediateEndHook(void (*hook)());
// Sleeps like sleepMilliseconds, but returns as soon as the stop flag is set. false
// when it was cut short.
bool sleepUnlessStopped(int ms);
// poll() that returns -1 with EINTR at once when the stop flag is set, also when the
// signal came just before the wait began.
int pollUnlessStopped(struct pollfd* fds, int count, int timeoutMs);

// The child program being waited for, so that an immediate end takes it along: its
// process id, and whether it leads a process group of its own. 0: none.
void noteRunningChild(int pid, bool ownGroup);

}  // namespace krv::platform

namespace krv::platform {
// Sleeps (ticks / 18) whole seconds, as the original tick sleep did.
void sleepTicks(int ticks);
}  // namespace krv::platform
