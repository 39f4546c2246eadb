// The krvcfg program as a script runs it: exit codes, messages and the file it leaves.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "support/test_support.h"

namespace krv {
namespace {

using test::binPath;
using test::readFile;
using test::runProgram;

// Each test gets a fresh home directory from SetUp, runs the built binary there and compares its
// output and files with what the arguments should give. Most tests first let init write NODE.CFG,
// because set, dirset and show work on an existing configuration; two others check that a refused
// init leaves none. The file's size doubles as a count of directory sets: 4696 bytes after init,
// plus 206 for each set added. The later tests run changes in parallel and through a symbolic
// link, where a careless rewrite would lose data or the link.
class KrvcfgProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        home = test::shortBoardDir("ki.");
        // A fatal failure here makes gtest skip the test body, so no test builds paths from an
        // empty home, which would fall in the current directory.
        ASSERT_FALSE(home.empty());
    }
    void TearDown() override { std::filesystem::remove_all(home); }
    // The exit code is left to the caller, since several tests expect a refusal.
    test::RunResult krvcfg(std::vector<std::string> args) {
        args.insert(args.begin(), binPath("krvcfg"));
        return runProgram(args, home);
    }
    // Names are appended without a separator, so it has to end in a slash.
    std::string home;
};

TEST_F(KrvcfgProgram, ScriptedSetUp) {
    const std::string cfg = home + "NODE.CFG";
    auto r = krvcfg({cfg, "init", home});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("'" + home + "PCBTEST.CMD' created"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(home + "WORK"));

    // One mode is given in lower case and one in upper case; show must report both as N.
    r = krvcfg({cfg, "set", "dupCheckMode=n", "ageCheckMode=N", "logFile=" + home + "krv.log"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = krvcfg({cfg, "dirset", "add", "sourceDir=" + home + "up", "sourceList=" + home + "up.lst"});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    r = krvcfg({cfg, "show", "dupCheckMode", "ageCheckMode", "logFile"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string upperHome = home;
    // Paths come back in upper case, so the home is raised too: /tmp/ki.x/ is expected as
    // /TMP/KI.X/KRV.LOG. The cast keeps toupper from getting a negative char, which is undefined.
    for (char& c : upperHome) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(r.out, "dupCheckMode=N\nageCheckMode=N\nlogFile=" + upperHome + "KRV.LOG\n");
    // One directory set was added: 4696 + 206 = 4902 bytes.
    EXPECT_EQ(readFile(cfg).size(), 4696u + 206u);
}

// With the default internal checking a new configuration comes with the empty database
// that chkbase2 passes; a database already there is kept, and one that cannot be made
// is said so, with the way to make it later.
TEST_F(KrvcfgProgram, InitMakesTheEmptyDatabaseInternalCheckingNeeds) {
    auto r = krvcfg({home + "NODE.CFG", "init", home});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Empty duplication database " + home + "DATABASE.DB and index " + home +
                         "DATABASE.IDX written"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(readFile(home + "DATABASE.DB"), "DB02");
    r = runProgram({binPath("chkbase2"), "-D" + home + "DATABASE.DB", "-I" + home + "DATABASE.IDX",
                    "-L" + home + "CHK.LOG"},
                   home);
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;

    // A second node's configuration beside it: the database it shares stays as it is.
    test::writeFile(home + "DATABASE.DB", "DB02 and records");
    // The main file now differs from the four bytes init writes, so overwriting it would show. The
    // index is still the first run's and is compared as well.
    const std::string index = readFile(home + "DATABASE.IDX");
    r = krvcfg({home + "NODE2.CFG", "init", home});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Duplication database " + home + "DATABASE.DB kept as it is"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(readFile(home + "DATABASE.DB"), "DB02 and records");
    EXPECT_EQ(readFile(home + "DATABASE.IDX"), index);

    // An index that cannot be written: no main file is left without it.
    std::filesystem::remove(home + "DATABASE.DB");
    std::filesystem::remove(home + "DATABASE.IDX");
    // A directory in the index's place makes the write fail even for root, whom permission bits
    // would not stop. Both files had to go first, or init would have met a database to keep.
    std::filesystem::create_directory(home + "DATABASE.IDX");
    r = krvcfg({home + "NODE3.CFG", "init", home});
    // Non-zero does not mean nothing was written here: the configuration stays, and only the
    // database is lacking.
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("krvsm2 -C" + home + "NODE3.CFG -S makes them"), std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(home + "DATABASE.DB"));
    EXPECT_EQ(readFile(home + "NODE3.CFG").size(), 4696u);  // the configuration is there
}

TEST_F(KrvcfgProgram, RefusalsExitNonZeroWithAMessageAndChangeNothing) {
    const std::string cfg = home + "NODE.CFG";
    ASSERT_EQ(krvcfg({cfg, "init", home}).exitCode, 0);
    const std::string before = readFile(cfg);
    auto r = krvcfg({cfg, "set", "maxDescLineLength=200"});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("maxDescLineLength: 200 is outside 60..180"), std::string::npos) << r.err;
    EXPECT_EQ(readFile(cfg), before);
    // The configuration is fresh from init and has no directory sets, so even number 1 must be
    // refused.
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
    // The added part alone has 30 characters, past the limit of 18 however short home is. The
    // directory exists, so only its length can be the reason for the refusal.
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
    // Started directly, because the krvcfg helper would run the installed program, not this copy.
    auto r = runProgram({bin + "krvcfg", cfg, "init", home}, home);
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("the message file " + bin + "KRVSM.HLP cannot be read"), std::string::npos)
        << r.err;
    EXPECT_FALSE(std::filesystem::exists(cfg));
    EXPECT_FALSE(std::filesystem::exists(home + "PCBTEST.CMD"));
    EXPECT_FALSE(std::filesystem::exists(home + "WORK"));
}

// Many runs at once, each changing something else: every change lands.
TEST_F(KrvcfgProgram, ChangesMadeAtOnceAreAllKept) {
    const std::string cfg = home + "NODE.CFG";
    ASSERT_EQ(krvcfg({cfg, "init", home}).exitCode, 0);
    // Every run changes a different field, so no two compete over a value; a change is lost only
    // if a run writes back a copy of the file read before another's change.
    const std::vector<std::pair<std::string, std::string>> fields = {
        {"minUploadK", "11"},
        {"maxUploadK", "1200"},
        {"gifMinWidth", "321"},
        {"gifMinHeight", "322"},
        {"gifMinColors", "16"},
        {"jpegMinWidth", "331"},
        {"jpegMinHeight", "332"},
        {"jpegMinColors", "64"},
        {"gifTesterErrorlevel", "3"},
        {"jpegTesterErrorlevel", "4"},
        {"dupTotalLimit", "41"},
        {"dupExecLimit", "42"},
        {"defaultAgeLimit", "43"},
        {"maxDescLines", "14"},
        {"maxDescLineLength", "77"},
        {"secondaryIndent", "31"},
        {"messageInsertErrorlevel", "5"},
        {"highSpeedLimit", "14400"},
    };
    const int setsAdded = 4;
    for (int round = 0; round < 2; ++round) {
        const int readers = 3;
        // Sized before any thread starts, so each writes its own slot without a lock and nothing
        // moves. Slots 0 to 17 are the set runs, 18 to 21 the dirset runs and 22 to 24 the
        // readers. The index is captured by value because the loop variable moves on while the
        // thread runs.
        std::vector<test::RunResult> results(fields.size() + setsAdded + readers);
        std::vector<std::thread> runs;
        for (std::size_t i = 0; i < fields.size(); ++i)
            runs.emplace_back([&, i] {
                results[i] = krvcfg({cfg, "set", fields[i].first + "=" + fields[i].second});
            });
        for (int k = 0; k < setsAdded; ++k)
            runs.emplace_back([&, k] {
                const std::string up = home + "up" + std::to_string(round) + std::to_string(k);
                results[fields.size() + k] =
                    krvcfg({cfg, "dirset", "add", "sourceDir=" + up, "sourceList=" + up + ".lst"});
            });
        // Readers alongside the changes read the file whole, before or after each.
        for (int k = 0; k < readers; ++k)
            runs.emplace_back([&, k] {
                results[fields.size() + setsAdded + k] = krvcfg({cfg, "dirset", "list"});
            });
        // The threads refer to this round's results and round number, so all must end before the
        // results are read or the round changes.
        for (std::thread& t : runs) t.join();
        for (const test::RunResult& r : results) EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    std::vector<std::string> show = {cfg, "show"};
    std::string expected;
    for (const auto& [name, stored] : fields) {
        show.push_back(name);
        expected += name + "=" + stored + "\n";
    }
    EXPECT_EQ(krvcfg(show).out, expected);
    // Two rounds of four sets: 4696 + 8 * 206 = 6344 bytes. A set lost to a concurrent rewrite
    // would leave the file 206 bytes short.
    EXPECT_EQ(readFile(cfg).size(), 4696u + 2 * setsAdded * 206u);
    // Nothing is left beside the file.
    for (const auto& entry : std::filesystem::directory_iterator(home))
        EXPECT_EQ(entry.path().filename().string().find("NODE.CFG."), std::string::npos)
            << entry.path();
}

TEST_F(KrvcfgProgram, TheRewrittenFileKeepsItsModeOwnerAndLink) {
    std::filesystem::create_directories(home + "real");
    const std::string target = home + "real/NODE.CFG";
    const std::string link = home + "LINK.CFG";
    ASSERT_EQ(krvcfg({target, "init", home}).exitCode, 0);
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    // Giving a file to another user takes root, so owner and group are checked only then.
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(target.c_str(), 1234, 2345), 0);
    }
    std::filesystem::create_symlink("real/NODE.CFG", link);

    // Both commands rewrite the file, so both must follow the link and keep the mode.
    for (const char* change : {"set", "dirset"}) {
        auto r =
            std::string(change) == "set"
                ? krvcfg({link, "set", "dupTotalLimit=44"})
                : krvcfg({link, "dirset", "add", "sourceDir=/bbs/up", "sourceList=/bbs/up.lst"});
        ASSERT_EQ(r.exitCode, 0) << change << ": " << r.err;
        EXPECT_TRUE(std::filesystem::is_symlink(link)) << change;
        EXPECT_EQ(std::filesystem::read_symlink(link), "real/NODE.CFG") << change;
        struct stat st {};
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << change;
        if (root) {
            EXPECT_EQ(st.st_uid, 1234u) << change;
            EXPECT_EQ(st.st_gid, 2345u) << change;
        }
    }
    // Read by the real path, to show that the change reached the file behind the link.
    EXPECT_EQ(krvcfg({target, "show", "dupTotalLimit"}).out, "dupTotalLimit=44\n");
    EXPECT_EQ(readFile(target).size(), 4696u + 206u);
    // A file nobody may write is not replaced behind its back (root may write anything).
    if (!root) {
        // The directory stays writable, so replacing the file by a rename would still succeed; the
        // refusal has to come from the file's own mode.
        ASSERT_EQ(chmod(target.c_str(), 0440), 0);
        const std::string before = readFile(target);
        EXPECT_NE(krvcfg({link, "set", "dupTotalLimit=45"}).exitCode, 0);
        EXPECT_EQ(readFile(target), before);
    }
}

}  // namespace
}  // namespace krv
