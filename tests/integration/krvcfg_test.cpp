// The krvcfg program as a script runs it: exit codes, messages and the file it leaves.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "support/test_support.h"

namespace krv {
namespace {

using test::binPath;
using test::readFile;
using test::runProgram;

class KrvcfgProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        char name[] = "/tmp/ki.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        home = std::string(name) + "/";
    }
    void TearDown() override { std::filesystem::remove_all(home); }
    test::RunResult krvcfg(std::vector<std::string> args) {
        args.insert(args.begin(), binPath("krvcfg"));
        return runProgram(args, home);
    }
    std::string home;
};

TEST_F(KrvcfgProgram, ScriptedSetUp) {
    const std::string cfg = home + "NODE.CFG";
    auto r = krvcfg({cfg, "init", home});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("'" + home + "PCBTEST.CMD' created"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(home + "WORK"));

    r = krvcfg({cfg, "set", "dupCheckMode=n", "ageCheckMode=N", "logFile=" + home + "krv.log"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = krvcfg({cfg, "dirset", "add", "sourceDir=" + home + "up", "sourceList=" + home + "up.lst"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    r = krvcfg({cfg, "show", "dupCheckMode", "ageCheckMode", "logFile"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string upperHome = home;
    for (char& c : upperHome) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(r.out, "dupCheckMode=N\nageCheckMode=N\nlogFile=" + upperHome + "KRV.LOG\n");
    EXPECT_EQ(readFile(cfg).size(), 4696u + 206u);
}

TEST_F(KrvcfgProgram, RefusalsExitNonZeroWithAMessageAndChangeNothing) {
    const std::string cfg = home + "NODE.CFG";
    ASSERT_EQ(krvcfg({cfg, "init", home}).exitCode, 0);
    const std::string before = readFile(cfg);
    auto r = krvcfg({cfg, "set", "maxDescLineLength=200"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("maxDescLineLength: 200 is outside 60..180"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(cfg), before);
    r = krvcfg({cfg, "dirset", "remove", "1"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("no directory set 1"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(cfg), before);
    r = krvcfg({});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("usage: krvcfg"), std::string::npos);
}

TEST_F(KrvcfgProgram, InitRefusesAHomeTooLongForTheDefaultPaths) {
    // A home longer than the default paths allow, whatever directory the tests run in.
    const std::string longHome = home + "a-home-directory-far-too-long/";
    std::filesystem::create_directories(longHome);
    auto r = krvcfg({home + "NODE.CFG", "init", longHome});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("longer than 18 characters"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(home + "NODE.CFG"));
}

TEST_F(KrvcfgProgram, InitWithoutTheMessageFileBesideItWritesNothing) {
    // A copy of the program in a directory of its own, without KRVSM.HLP beside it.
    const std::string bin = home + "bin/";
    std::filesystem::create_directories(bin);
    std::filesystem::copy_file(binPath("krvcfg"), bin + "krvcfg");
    const std::string cfg = home + "NODE.CFG";
    auto r = runProgram({bin + "krvcfg", cfg, "init", home}, home);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("the message file " + bin + "KRVSM.HLP cannot be read"), std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(cfg));
    EXPECT_FALSE(std::filesystem::exists(home + "PCBTEST.CMD"));
    EXPECT_FALSE(std::filesystem::exists(home + "WORK"));
}

}  // namespace
}  // namespace krv
