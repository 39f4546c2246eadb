// krvcfg identity: KRV.ID written where krv2 reads it.
#include <gtest/gtest.h>

#include <sstream>

#include "common/templates.h"
#include "support/test_support.h"
#include "tools/krvcfg.h"

namespace krv::tools {
namespace {

TEST(KrvcfgIdentityTest, WritesBothNamesAndRefusesWhatDoesNotFit) {
    test::TempDir dir;
    std::ostringstream out, err;
    EXPECT_EQ(runIdentityCommand({"Night Owl BBS", "Joe Sysop"}, out, err, dir.path()), kExitOk)
        << err.str();
    EXPECT_EQ(test::readFile(dir / "KRV.ID"), "Night Owl BBS\r\nJoe Sysop\r\n");
    EXPECT_EQ(readIdentity(dir.path()).sysopName, "Joe Sysop");

    EXPECT_EQ(runIdentityCommand({"only one"}, out, err, dir.path()), kExitUsage);
    // Each refused case breaks one limit: 61 characters is too long for the first name, and a tab
    // is a character the file does not take, though that text is short.
    EXPECT_EQ(runIdentityCommand({std::string(61, 'x'), "Sam"}, out, err, dir.path()),
              kExitRefused);
    EXPECT_EQ(runIdentityCommand({"Tab\there", "Sam"}, out, err, dir.path()), kExitRefused);
    // Both names would fit; the directory was not created, so this ends in a file error and not in
    // a refusal.
    EXPECT_EQ(runIdentityCommand({"A", "B"}, out, err, dir / "missing/"), kExitFile);
    // A refused change leaves the file as it was.
    EXPECT_EQ(test::readFile(dir / "KRV.ID"), "Night Owl BBS\r\nJoe Sysop\r\n");
}

TEST(KrvcfgIdentityTest, TheCommandLineReachesIt) {
    std::ostringstream out, err;
    // One name where two are needed is a usage error, and its text names the command.
    EXPECT_EQ(runKrvcfg({"X.CFG", "identity", "one"}, out, err), kExitUsage);
    EXPECT_NE(err.str().find("identity"), std::string::npos);
}

}  // namespace
}  // namespace krv::tools
