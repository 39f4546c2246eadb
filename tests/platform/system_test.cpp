#include "platform/system.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

#include "support/test_support.h"

namespace krv::platform {
namespace {

using Clock = std::chrono::steady_clock;

TEST(System, LocalNowIsTheLocalCalendar) {
    time_t before = time(nullptr);
    LocalDateTime now = localNow();
    struct tm local;
    localtime_r(&before, &local);
    EXPECT_EQ(now.year, local.tm_year + 1900);
    EXPECT_EQ(now.month, local.tm_mon + 1);
    EXPECT_GE(now.day, 1);
    EXPECT_LE(now.day, 31);
    EXPECT_EQ(now.weekday, local.tm_wday);
}

TEST(System, TicksSleepWholeSeconds) {
    auto start = Clock::now();
    sleepTicks(17);  // less than a second: no pause at all
    sleepTicks(-5);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
    start = Clock::now();
    sleepMilliseconds(120);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(120));
}

TEST(System, FreeSpaceIsSixtyFourBitAndZeroWhenUnknown) {
    krv::test::TempDir dir;
    std::uint64_t free = freeSpace(dir.path());
    EXPECT_GT(free, 0u);
    EXPECT_EQ(freeSpace("/nonexistent/krv/path"), 0u);
}

TEST(System, EnvironmentAndOwnDirectory) {
    setenv("KRV_TEST_VALUE", "x y", 1);
    EXPECT_EQ(getEnv("KRV_TEST_VALUE"), std::optional<std::string>("x y"));
    unsetenv("KRV_TEST_VALUE");
    EXPECT_EQ(getEnv("KRV_TEST_VALUE"), std::nullopt);

    std::string dir = executableDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(access((dir + "platform_tests").c_str(), X_OK), 0) << dir;
}

TEST(System, BeepWritesNothingWhenNotATerminal) {
    if (isTerminal(STDOUT_FILENO)) GTEST_SKIP() << "standard output is a terminal";
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    beep(800, 100);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(fds[1]);
    char c;
    EXPECT_EQ(read(fds[0], &c, 1), 0);
    close(fds[0]);
    EXPECT_FALSE(isTerminal(fds[0]));
}

}  // namespace
}  // namespace krv::platform

namespace krv::platform {
namespace {

// Ends from outside, in a process of their own: SIGPIPE no longer kills (the write
// fails), the first stop signal raises the flag and cuts a pause short, and the end
// hook runs only when a second one ends the process at once.
TEST(StopSignals, FirstSignalRaisesTheFlagSecondEndsAtOnce) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        int hookPipe[2];
        ASSERT_EQ(pipe(hookPipe), 0);
        static int hookFd;
        hookFd = hookPipe[1];
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(hookPipe[0]);
            installStopSignals();
            addImmediateEndHook([] {
                const char done = 'h';
                (void)!write(hookFd, &done, 1);
            });
            int broken[2];
            if (pipe(broken) != 0) _exit(10);
            close(broken[0]);
            if (write(broken[1], "x", 1) != -1 || errno != EPIPE) _exit(11);
            const auto start = Clock::now();
            if (sleepUnlessStopped(20000)) _exit(12);
            if (Clock::now() - start > std::chrono::seconds(5)) _exit(13);
            if (stopSignal() == 0) _exit(14);
            sleepUnlessStopped(20000);  // no pause once the run is ending
            pause();                    // the second signal ends the process here
            _exit(15);
        }
        close(hookPipe[1]);
        usleep(200000);
        kill(pid, sig);
        usleep(200000);
        char got = 0;
        // The hook has not run after the first signal.
        struct pollfd ready = {hookPipe[0], POLLIN, 0};
        EXPECT_EQ(poll(&ready, 1, 0), 0) << signalName(sig);
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig)
            << signalName(sig) << " status " << status;
        EXPECT_EQ(read(hookPipe[0], &got, 1), 1);
        EXPECT_EQ(got, 'h');
        close(hookPipe[0]);
    }
}

}  // namespace
}  // namespace krv::platform
