#include "platform/system.h"

#include <gtest/gtest.h>
#include <unistd.h>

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
