/*
 * Checks how the manager's command-line arguments become a status, a message and the settings in a
 * ManagerState. A table runs each argument list against a fresh state and compares the status and,
 * for a failure, the beginning of the message. A second test reads back the fields left by
 * successful parses, including whether the run waits for a key.
 */
#include <gtest/gtest.h>

#include "manager/startup.h"
#include "manager/state.h"

namespace krv {
namespace {

struct SwitchCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;  // start of the message, when status != 0
};

class ManagerSwitches : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(ManagerSwitches, StatusAndMessage) {
    ManagerState state;
    const ManagerParse got = parseManagerCommandLine(GetParam().args, state);
    EXPECT_EQ(got.status, GetParam().status);
    if (GetParam().status != 0) {
        // rfind with position 0 can match only at the very start, so 0 means the message begins
        // with the expected text and its ending is left open.
        EXPECT_EQ(got.message.rfind(GetParam().message, 0), 0u);
    }
}

// The case name becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Table, ManagerSwitches,
    ::testing::Values(
        SwitchCase{"NoArguments", {}, kManagerSyntax, "\nSyntax:  KRVSM2 -Cd:"},
        SwitchCase{"LowerCaseAndAnyLead", {"-cC:\\X.CFG", "/q"}, 0, ""},
        SwitchCase{
            "PurgeFive", {"-C/x.cfg", "-P5"}, kManagerBadPurge, "\nERROR: Invalid purge value"},
        SwitchCase{"PurgeWithoutNumber", {"-P"}, kManagerBadPurge, "\nERROR: Invalid purge"},
        SwitchCase{"PurgeSix", {"-P6"}, 0, ""},
        SwitchCase{"Unknown",
                   {"-C/x.cfg", "-X"},
                   kManagerBadSwitch,
                   "\nERROR: Invalid command-line parameter"},
        SwitchCase{"LeadAlone", {"-"}, kManagerBadSwitch, "\nERROR: Invalid command-line"},
        SwitchCase{
            "EveryOther", {"-C/a", "-A*.zip", "-U", "-R", "-S", "-I", "-T2", "-Q", "-+"}, 0, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ManagerSwitches, ValuesAndFlags) {
    ManagerState s;
    ASSERT_EQ(parseManagerCommandLine(
                  {"-c/bbs/krv.cfg", "/a/up/*.zip", "-u", "-r", "-t25", "-Q", "-+"}, s)
                  .status,
              0);
    EXPECT_EQ(s.configPath, "/BBS/KRV.CFG");
    // The first slash is the switch's lead and the a its letter, so the value starts at the second
    // slash; it is stored in upper case.
    EXPECT_EQ(s.addSpec, "/UP/*.ZIP");
    EXPECT_TRUE(s.addGiven && s.unpackAll && s.recurse && s.quietBeep && s.noRunLog);
    EXPECT_EQ(s.pauseSeconds, 10);  // at most ten seconds
    EXPECT_FALSE(s.waitForKey);

    ManagerState p;
    ASSERT_EQ(parseManagerCommandLine({"-C/x", "-P6"}, p).status, 0);
    EXPECT_TRUE(p.compile && p.purgeGiven);
    // Six is accepted here, while the table shows five being refused.
    EXPECT_EQ(p.purgeMonths, 6);
    EXPECT_FALSE(p.waitForKey);

    ManagerState menu;
    ASSERT_EQ(parseManagerCommandLine({"-C/x", "-T0", "-Q"}, menu).status, 0);
    EXPECT_TRUE(menu.waitForKey);  // only -A, -I, -P and -S make a run non-interactive
    EXPECT_EQ(menu.pauseSeconds, 0);

    for (const char* sw : {"-S", "-I", "-A*.*"}) {
        ManagerState one;
        ASSERT_EQ(parseManagerCommandLine({"-C/x", sw}, one).status, 0);
        EXPECT_FALSE(one.waitForKey) << sw;
    }
}

}  // namespace
}  // namespace krv
