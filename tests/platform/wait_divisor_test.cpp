// The clock seam of the test suite: only a whole number from 2 to 100 shortens the
// waits; everything else leaves them as they are.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <optional>
#include <string>

#include "platform/system.h"

namespace krv::platform {
namespace {

// Sets the variable for one test and puts back what was there.
class WaitDivisor : public ::testing::Test {
  protected:
    void SetUp() override { saved = getEnv("KRV_TEST_WAIT_DIVISOR"); }
    void TearDown() override {
        if (saved) {
            setenv("KRV_TEST_WAIT_DIVISOR", saved->c_str(), 1);
        } else {
            unsetenv("KRV_TEST_WAIT_DIVISOR");
        }
    }
    std::optional<std::string> saved;
};

TEST_F(WaitDivisor, OnlyAWholeNumberFromTwoToAHundredCounts) {
    const struct {
        const char* value;  // nullptr: unset
        int divisor;
    } cases[] = {
        {nullptr, 1},
        {"", 1},
        {"1", 1},
        {"0", 1},
        {"-10", 1},
        {"101", 1},
        {"2", 2},
        {"10", 10},
        {"100", 100},
        {"10x", 1},
        {" 10", 10},
        {"ten", 1},
        {"99999999999999999999", 1},
    };
    for (const auto& c : cases) {
        if (c.value) {
            setenv("KRV_TEST_WAIT_DIVISOR", c.value, 1);
        } else {
            unsetenv("KRV_TEST_WAIT_DIVISOR");
        }
        EXPECT_EQ(waitDivisor(), c.divisor) << (c.value ? c.value : "(unset)");
    }
}

TEST_F(WaitDivisor, WaitsAreDividedAndAPositiveWaitStaysPositive) {
    setenv("KRV_TEST_WAIT_DIVISOR", "10", 1);
    const struct {
        int ms, scaled;
    } cases[] = {{10000, 1000}, {2000, 200}, {5, 1}, {1, 1}, {0, 0}, {-1, -1}};
    for (const auto& c : cases) EXPECT_EQ(scaledWaitMs(c.ms), c.scaled) << c.ms;
    unsetenv("KRV_TEST_WAIT_DIVISOR");
    EXPECT_EQ(scaledWaitMs(10000), 10000);
}

TEST_F(WaitDivisor, TheSleepsFollowIt) {
    setenv("KRV_TEST_WAIT_DIVISOR", "50", 1);
    const auto start = std::chrono::steady_clock::now();
    sleepMilliseconds(5000);
    EXPECT_TRUE(sleepUnlessStopped(5000));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(190));  // two sleeps of a fiftieth
    EXPECT_LT(took, std::chrono::milliseconds(2000));
}

}  // namespace
}  // namespace krv::platform
