// krv2 run headless over upload directories holding what a stranger can put there
// besides an upload: names that are wildcards or escape sequences, one name in several
// spellings, links out of the board and pipes; -F naming such things; and two Batch runs
// at once over the same set.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/dupdb.h"
#include "common/dupdb_crc.h"
#include "integration/krv2_fixture.h"
#include "support/test_support.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// No byte that could act on a terminal: nothing below a blank but line ends.
bool printable(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        return c == '\n' || c == '\r' || static_cast<unsigned char>(c) >= 0x20;
    });
}

// The text with what printable() refuses written out, for a failure message.
std::string printableForTest(const std::string& text) {
    std::string shown;
    for (char c : text) {
        if (c != '\n' && c != '\r' && static_cast<unsigned char>(c) < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", static_cast<unsigned char>(c));
            shown += hex;
        } else {
            shown += c;
        }
    }
    return shown;
}

class Krv2Names : public Krv2Fixture {
  protected:
    void SetUp() override {
        Krv2Fixture::SetUp();
        fs::create_directory(dir + "OUT");
        set({"passedSemaphore=" + dir + "PASSED", "failedSemaphore=" + dir + "FAILED"});
        addSet(true);
    }

    // krv2 headless; a run that waits on a pipe is ended after a minute and fails the test.
    // `waitDivisor` shortens the run's pauses and lock waits, for the tests whose runs
    // wait on nobody else.
    RunResult run(const std::vector<std::string>& args, int waitDivisor = 1) {
        std::vector<std::string> argv = {"timeout", "60", dir + "BIN/krv2", "-C" + cfg, "-T0"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = {"KRV_SCREEN=none"};
        if (waitDivisor > 1) env.push_back("KRV_TEST_WAIT_DIVISOR=" + std::to_string(waitDivisor));
        RunResult r = runProgram(argv, dir, env);
        EXPECT_NE(r.exitCode, 124) << "krv2 did not end";
        return r;
    }
    // A zip of these members, moved into place as `target` (relative to the test
    // directory) whatever the name holds.
    void packAs(const std::string& target, const std::map<std::string, std::string>& members) {
        pack("zip -q", "PACKED.ZIP", members);
        fs::rename(dir + "PACKED.ZIP", dir + target);
    }
    std::map<std::string, std::string> membersFor(const std::string& seed) {
        return {{"readme.txt", "Read me, " + seed + "\n"},
                {"prog.exe", "MZ program of " + seed},
                {"data.dat", std::string(200, 'd') + seed}};
    }
};

// Upload names that an archiver or a terminal would take for more than a name: each is
// left alone, logged once with its bytes written out, and the uploads beside it pass as
// they would without it, with their own members only.
TEST_F(Krv2Names, BatchLeavesHostileNamesAloneAndPassesTheRest) {
    packAs("UP/GOOD.ZIP", membersFor("good"));
    packAs("UP/OTHER.ZIP", membersFor("other"));
    const struct {
        std::string name, shown;
    } hostile[] = {
        {"*.ZIP", "*.ZIP"},
        {"[A-Z]*.ZIP", "[A-Z]*.ZIP"},
        {"?THER.ZIP", "?THER.ZIP"},
        {"A B.ZIP", "A B.ZIP"},
        {"NEW\nLINE.ZIP", "NEW\\x0ALINE.ZIP"},
        {"\x1B[2J\x1B]0;X\x07.ZIP", "\\x1B[2J\\x1B]0;X\\x07.ZIP"},
    };
    std::map<std::string, std::string> uploaded;
    for (const auto& h : hostile) {
        packAs("UP/" + h.name, membersFor("hostile " + h.shown));
        uploaded[h.name] = readFile(dir + "UP/" + h.name);
    }

    const RunResult r = run({"-MB"});
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_EQ(filesIn("DEST"), (std::vector<std::string>{"GOOD.ZIP", "OTHER.ZIP"}));
    EXPECT_EQ(filesIn("FAIL"), std::vector<std::string>{});
    for (const char* archive : {"DEST/GOOD.ZIP", "DEST/OTHER.ZIP"}) {
        const std::string members = listing(archive);
        EXPECT_EQ(count(members, "\n"), 3u) << archive << members;
    }
    const std::string text = log();
    EXPECT_TRUE(contains(text, "      Processed successfully 'GOOD.ZIP'\r\n")) << text;
    EXPECT_TRUE(contains(text, "      Processed successfully 'OTHER.ZIP'\r\n")) << text;
    EXPECT_TRUE(contains(text, "         Number of files:  3  (exe: 1)\r\n")) << text;
    for (const auto& h : hostile) {
        EXPECT_EQ(readFile(dir + "UP/" + h.name), uploaded[h.name]) << h.shown;
        EXPECT_EQ(count(text, "      Not a DOS file name, skipped:  " + h.shown + "\r\n"), 1u)
            << h.shown << text;
    }
    EXPECT_TRUE(printable(text));
    EXPECT_TRUE(printable(r.err)) << r.err;
    EXPECT_TRUE(printable(r.out));
    // The description list got no line cut in two by a name.
    EXPECT_FALSE(contains(readFile(dir + "LISTS/DEST.BBS"), "LINE.ZIP"));
}

// Names inside an upload come from the stranger as well: a member, a link and a nested
// archive named with escape sequences reach the log with their bytes written out, in
// debug mode too.
TEST_F(Krv2Names, NamesInsideAnUploadReachTheLogEscaped) {
    const std::string inner = "IN\x1B[1m.ZIP";
    packAs(inner, {{"deep.txt", "inside the inner archive\n"}});
    fs::remove_all(dir + "STAGE");
    fs::create_directory(dir + "STAGE");
    writeFile(dir + "STAGE/EVIL\x1B[2J.TXT", "a member\n");
    fs::rename(dir + inner, dir + "STAGE/" + inner);
    ASSERT_EQ(symlink("/etc/passwd", (dir + "STAGE/LINK\x1B]0;X\x07").c_str()), 0);
    // ARJ keeps the bytes of its members' names as they are (unzip would drop them).
    const RunResult packed =
        runProgram({"sh", "-c", "arj a -y ../UP/GOOD.ARJ * >/dev/null"}, dir + "STAGE");
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    ASSERT_TRUE(fs::exists(dir + "UP/GOOD.ARJ"));
    for (const char* debug : {"-Q", "-!"}) {
        fs::remove(dir + "KRV.LOG");
        // Debug mode pauses two seconds after every box: waited out in a tenth of that.
        const RunResult r = run({"-MR", "-F" + dir + "UP/GOOD.ARJ", debug}, 10);
        const std::string text = log();
        EXPECT_TRUE(printable(text)) << printableForTest(text);
        EXPECT_TRUE(printable(r.err)) << printableForTest(r.err);
        EXPECT_TRUE(contains(text, "Processed successfully 'GOOD.ARJ'")) << printableForTest(text);
    }
}

// One name in several spellings: none of them is touched, each is logged once, and
// nothing is moved under another file's name.
TEST_F(Krv2Names, BatchTouchesNoSpellingOfANameThatHasSeveral) {
    packAs("UP/GOOD.ZIP", membersFor("good"));
    std::map<std::string, std::string> uploaded;
    for (const char* name : {"dup.zip", "DUP.ZIP", "Dup.Zip"}) {
        packAs(std::string("UP/") + name, membersFor(name));
        uploaded[name] = readFile(dir + "UP/" + name);
    }
    for (int round = 0; round < 2; ++round) {
        fs::remove(dir + "KRV.LOG");
        const RunResult r = run({"-MB"});
        // The second run finds nothing new.
        EXPECT_EQ(r.exitCode, round) << r.err << log();
        const std::string text = log();
        for (const auto& [name, bytes] : uploaded) {
            EXPECT_EQ(readFile(dir + "UP/" + name), bytes) << name;
            EXPECT_EQ(count(text, "Same name as another file but for case, skipped:  " + name), 1u)
                << text;
        }
        EXPECT_FALSE(contains(text, "'DUP.ZIP'")) << text;
    }
    EXPECT_EQ(filesIn("UP"), (std::vector<std::string>{"DUP.ZIP", "Dup.Zip", "dup.zip"}));
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"GOOD.ZIP"});
    EXPECT_EQ(filesIn("FAIL"), std::vector<std::string>{});
}

// A configured file that exists only in other spellings, twice: the run takes one and
// says which, once.
TEST_F(Krv2Names, AConfiguredFileInSeveralSpellingsIsNamedInTheLog) {
    set({"dupCheckMode=1"});
    writeFile(dir + "db.db", "DB02");
    writeFile(dir + "Db.Db", "DB02");
    writeFile(dir + "DB.IDX", emptyIndex());
    packAs("UP/GOOD.ZIP", membersFor("good"));
    const RunResult r = run({"-MB"});
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    const std::string text = log();
    const std::string line = "      2 files named '" + upper(dir) + "DB.DB' but for case, took '";
    EXPECT_EQ(count(text, line), 1u) << text;
}

// A link to a file outside the board and a pipe in the upload directory: never opened,
// processed, moved or published; skipped with a log line. The pipe would hold the run
// for good if it were opened.
TEST_F(Krv2Names, LinksAndPipesAreNoUploads) {
    packAs("OUT/SECRET.ZIP", {{"passwd.txt", "the sysop's secret\n"}});
    const std::string secret = readFile(dir + "OUT/SECRET.ZIP");
    ASSERT_EQ(symlink((dir + "OUT/SECRET.ZIP").c_str(), (dir + "UP/LINK.ZIP").c_str()), 0);
    ASSERT_EQ(mkfifo((dir + "UP/PIPE.ZIP").c_str(), 0666), 0);
    packAs("UP/GOOD.ZIP", membersFor("good"));

    const auto unchanged = [&] {
        struct stat st;
        ASSERT_EQ(lstat((dir + "UP/LINK.ZIP").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        ASSERT_EQ(lstat((dir + "UP/PIPE.ZIP").c_str(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        EXPECT_EQ(readFile(dir + "OUT/SECRET.ZIP"), secret);
        EXPECT_EQ(filesIn("OUT"), std::vector<std::string>{"SECRET.ZIP"});
        EXPECT_EQ(filesIn("FAIL"), std::vector<std::string>{});
    };
    RunResult r = run({"-MB"});
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"GOOD.ZIP"});
    EXPECT_FALSE(contains(listing("DEST/GOOD.ZIP"), "passwd.txt"));
    EXPECT_EQ(count(log(), "      Not a regular file, skipped:  LINK.ZIP\r\n"), 1u) << log();
    EXPECT_EQ(count(log(), "      Not a regular file, skipped:  PIPE.ZIP\r\n"), 1u) << log();
    unchanged();

    // Named by -F, on line and off.
    for (const char* name : {"LINK.ZIP", "PIPE.ZIP"}) {
        for (const char* mode : {"-MR", "-MC", "-MU", "-MT"}) {
            fs::remove(dir + "KRV.LOG");
            r = run({mode, "-L", std::string("-F") + dir + "UP/" + name});
            if (std::string(mode) == "-MR" || std::string(mode) == "-MC") {
                EXPECT_EQ(r.exitCode, 1) << mode << name << r.err << log();
            }
            EXPECT_TRUE(contains(log(), std::string("      Not a regular file, skipped:  ") + name))
                << mode << log();
            unchanged();
        }
    }
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"GOOD.ZIP"});
}

// On line -F names the caller's one upload, literally: a wildcard takes in nothing, and
// the upload fails. The sysop's -F may be a DOS pattern, but nothing an archiver or a
// shell would read as more.
TEST_F(Krv2Names, FileArgumentWithAWildcardOnLineProcessesNothingAndFails) {
    packAs("UP/GOOD.ZIP", membersFor("good"));
    packAs("UP/OTHER.ZIP", membersFor("other"));
    const std::string good = readFile(dir + "UP/GOOD.ZIP");
    const struct {
        const char* mode;
        const char* pattern;
        int errorlevel;
    } cases[] = {
        {"-MU", "*.ZIP", 1},        {"-MU", "*.*", 1},        {"-MU", "?OOD.ZIP", 1},
        {"-MU", "[G]OOD.ZIP", 1},   {"-MT", "*.ZIP", 1},      {"-MA", "*.ZIP", 1},
        {"-MR", "[G]OOD.ZIP", 200}, {"-MC", "[G]*.ZIP", 200}, {"-MB", "G OOD.ZIP", 200},
    };
    for (const auto& c : cases) {
        fs::remove(dir + "KRV.LOG");
        fs::remove(dir + "FAILED");
        const RunResult r = run({c.mode, "-L", "-F" + dir + "UP/" + c.pattern}, 10);
        EXPECT_EQ(r.exitCode, c.errorlevel) << c.mode << c.pattern << r.err << log();
        EXPECT_TRUE(contains(log(), "(-F), nothing processed: '" + std::string(c.pattern) + "'"))
            << log();
        EXPECT_FALSE(contains(log(), "GOOD.ZIP")) << log();
        if (c.errorlevel == 1) {
            EXPECT_TRUE(fs::exists(dir + "FAILED")) << c.mode;
            EXPECT_FALSE(fs::exists(dir + "PASSED")) << c.mode;
        }
    }
    // A name with an escape sequence, in debug mode, where the command line is logged too.
    fs::remove(dir + "KRV.LOG");
    const RunResult r = run({"-MU", "-L", "-!", "-F" + dir + "UP/\x1B[2J\x1B]0;X\x07.ZIP"}, 10);
    EXPECT_EQ(r.exitCode, 1) << r.err << log();
    EXPECT_TRUE(printable(log())) << printableForTest(log());
    EXPECT_TRUE(printable(r.err)) << printableForTest(r.err);
    EXPECT_TRUE(contains(log(), "\\x1B[2J\\x1B]0;X\\x07.ZIP")) << printableForTest(log());

    EXPECT_EQ(filesIn("UP"), (std::vector<std::string>{"GOOD.ZIP", "OTHER.ZIP"}));
    EXPECT_EQ(readFile(dir + "UP/GOOD.ZIP"), good);
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{});
}

// Two Batch runs at once over the same set (a timed run overlapping the sysop's): each
// upload is processed by one of them, its members go into the database once, and no
// good upload is failed.
TEST_F(Krv2Names, TwoBatchRunsAtOnceProcessEachUploadOnce) {
    constexpr int kUploads = 12;
    krvcfg({"set", "dupCheckMode=1", "errorDisposition=2"});
    for (int round = 0; round < 3; ++round) {
        writeFile(dir + "DB.DB", "DB02");
        writeFile(dir + "DB.IDX", emptyIndex());
        fs::remove(dir + "KRV.LOG");
        fs::remove(dir + "BIN/KRV.PDT");
        for (const char* sub : {"UP", "DEST", "FAIL"}) {
            for (const auto& e : fs::directory_iterator(dir + sub)) fs::remove(e.path());
        }
        std::vector<std::pair<std::uint32_t, std::int32_t>> expected;
        for (int u = 0; u < kUploads; ++u) {
            std::map<std::string, std::string> members;
            for (int m = 0; m < 3; ++m) {
                const std::string text = "round " + std::to_string(round) + " upload " +
                                         std::to_string(u) + " member " + std::to_string(m) +
                                         std::string(std::size_t(11 * m + u), 'x') + "\n";
                members["m" + std::to_string(m) + ".txt"] = text;
                expected.emplace_back(crc32Bytes(text), std::int32_t(text.size()));
            }
            packAs("UP/U" + std::to_string(u) + ".ZIP", members);
        }

        RunResult first, second;
        std::thread a([&] { first = run({"-MB", "-N1"}); });
        std::thread b([&] { second = run({"-MB", "-N2"}); });
        a.join();
        b.join();
        const std::string text = log();
        // A run that another left nothing to has passed nothing.
        EXPECT_TRUE(first.exitCode == 0 || first.exitCode == 1) << first.err << text;
        EXPECT_TRUE(second.exitCode == 0 || second.exitCode == 1) << second.err << text;
        EXPECT_TRUE(first.exitCode == 0 || second.exitCode == 0) << text;

        std::vector<std::string> all;
        for (int u = 0; u < kUploads; ++u) all.push_back("U" + std::to_string(u) + ".ZIP");
        std::sort(all.begin(), all.end());
        EXPECT_EQ(filesIn("DEST"), all) << text;
        EXPECT_EQ(filesIn("UP"), std::vector<std::string>{}) << text;
        EXPECT_EQ(filesIn("FAIL"), std::vector<std::string>{}) << text;
        for (const std::string& name : all) {
            EXPECT_EQ(count(text, "      Processed successfully '" + name + "'"), 1u)
                << round << name << text;
        }
        EXPECT_FALSE(contains(text, "Duplicate")) << text;

        const std::string bytes = readFile(dir + "DB.DB");
        ASSERT_EQ((bytes.size() - kDupHeaderSize) % kDupRecordSize, 0u);
        std::vector<std::pair<std::uint32_t, std::int32_t>> found;
        DupRecord record;
        for (std::size_t at = kDupHeaderSize; decodeDupRecord(bytes, at, record);
             at += kDupRecordSize)
            found.emplace_back(record.crc, record.size);
        std::sort(expected.begin(), expected.end());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected) << "round " << round;
    }
}

}  // namespace
}  // namespace krv::test
