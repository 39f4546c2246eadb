// The demonstration BBS end to end: the script builds it with the real archivers, krv2
// processes it in Batch mode, and every upload must end where the demonstration says.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/dupdb.h"
#include "common/dupdb_crc.h"
#include "common/dupdb_index.h"
#include "support/test_support.h"

namespace krv {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::runProgram;

const std::string kScript = std::string(KRV_SOURCE_DIR) + "/scripts/demo_bbs.sh";

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Names in a directory, sorted.
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// One run of the demonstration shared by the tests that only look at its outcome.
class Demo : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir;
        bbs_ = *dir_ / "bbs";
        run_ = new test::RunResult(runProgram({"bash", kScript, KRV_BIN_DIR, bbs_}));
    }
    static void TearDownTestSuite() {
        if (dir_ != nullptr) removeLink(bbs_);
        delete run_;
        delete dir_;
    }
    static void removeLink(const std::string& bbs) {
        std::string link = readFile(bbs + "/.krv-demo");
        while (!link.empty() && (link.back() == '\n' || link.back() == '\r')) link.pop_back();
        if (!link.empty() && fs::is_symlink(link)) fs::remove(link);
    }
    static std::string at(const std::string& rel) { return bbs_ + "/" + rel; }
    // A member of a ZIP as unzip reads it ("" when it is not there).
    static std::string member(const std::string& zip, const std::string& name) {
        return runProgram({"unzip", "-p", zip, name}).out;
    }
    static std::vector<std::string> members(const std::string& zip) {
        test::RunResult r = runProgram({"unzip", "-Z1", zip});
        std::vector<std::string> names;
        std::string line;
        for (char c : r.out) {
            if (c != '\n') {
                line += c;
            } else if (!line.empty()) {
                names.push_back(line);
                line.clear();
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string log() { return readFile(at("KRV.LOG")); }

    static test::TempDir* dir_;
    static std::string bbs_;
    static test::RunResult* run_;
};
test::TempDir* Demo::dir_ = nullptr;
std::string Demo::bbs_;
test::RunResult* Demo::run_ = nullptr;

TEST_F(Demo, ScriptReportsEveryUploadAsExpected) {
    EXPECT_EQ(run_->exitCode, 0) << run_->out << run_->err;
    EXPECT_TRUE(contains(run_->out, "Every upload ended as expected")) << run_->out;
    EXPECT_TRUE(contains(run_->out, "krv2 ended with errorlevel 0")) << run_->out;
    // The temporary directory is too long for the path fields: the script says it used a
    // link, and the link leads to the demonstration directory.
    EXPECT_TRUE(contains(run_->out, "through the short link /tmp/krv")) << run_->out;
    std::string link = readFile(at(".krv-demo"));
    link.erase(link.find_last_not_of("\r\n") + 1);
    ASSERT_TRUE(fs::is_symlink(link)) << link;
    EXPECT_EQ(fs::canonical(link), fs::canonical(bbs_));
    EXPECT_LE(link.size() + 1, 18u);
}

TEST_F(Demo, EveryUploadEndsInItsPlace) {
    // Nothing is left in the upload directories but what a failed upload kept there.
    EXPECT_EQ(listing(at("UP1")), std::vector<std::string>{});
    EXPECT_EQ(listing(at("UP2")), std::vector<std::string>{});
    EXPECT_EQ(listing(at("PUB1")),
              (std::vector<std::string>{"GOODIES.ZIP", "NESTED.ZIP", "OLDTOOL.ZIP", "SLIDES.ZIP"}));
    EXPECT_EQ(listing(at("BAD1")), std::vector<std::string>{"BROKEN.ERR"});
    // The total duplicate is deleted; the others are renamed to their failure tags.
    EXPECT_EQ(listing(at("PUB2")), std::vector<std::string>{"MUSIC.ZIP"});
    EXPECT_EQ(listing(at("BAD2")), (std::vector<std::string>{"MYSTERY.UNK", "SECRET.ENC"}));
}

TEST_F(Demo, PassedUploadsAreZipArchivesWithTheirFiles) {
    struct Case {
        std::string file;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"PUB1/GOODIES.ZIP", {"FILE_ID.DIZ", "GAME.DOC", "GAME.TXT"}},
        {"PUB1/OLDTOOL.ZIP", {"TOOL.CFG", "TOOL.TXT"}},  // converted from ARJ
        {"PUB1/NESTED.ZIP", {"INNER.ZIP", "NESTED.TXT"}},
        {"PUB1/SLIDES.ZIP", {"SLIDES.TXT"}},             // converted from ARC
        {"PUB2/MUSIC.ZIP", {"CHORDS.TXT", "SONG.TXT"}},  // converted from LZH
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(readFile(at(c.file)).substr(0, 4), std::string("PK\3\4"));
        EXPECT_EQ(members(at(c.file)), c.names);
        EXPECT_EQ(runProgram({"unzip", "-tqq", at(c.file)}).exitCode, 0);
    }
    EXPECT_TRUE(contains(member(at("PUB1/OLDTOOL.ZIP"), "TOOL.TXT"),
                         "A tool that arrived as an ARJ archive - line 8"));
    // The nested archive is left as it was uploaded, inside the repacked outer one.
    std::string inner = member(at("PUB1/NESTED.ZIP"), "INNER.ZIP");
    test::writeFile(at("inner.zip"), inner);
    EXPECT_EQ(members(at("inner.zip")), (std::vector<std::string>{"PART1.TXT", "PART2.TXT"}));
    fs::remove(at("inner.zip"));
}

TEST_F(Demo, LogGivesEachUploadItsResult) {
    const std::string text = log();
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"GOODIES.ZIP", "      Processed successfully 'GOODIES.ZIP'\r\n"},
        {"OLDTOOL.ARJ", "      Processed successfully 'OLDTOOL.ARJ'\r\n"},
        {"NESTED.ZIP", "      Processed successfully 'NESTED.ZIP'\r\n"},
        {"SLIDES.ARC", "      Processed successfully 'SLIDES.ARC'\r\n"},
        {"MUSIC.LZH", "      Processed successfully 'MUSIC.LZH'\r\n"},
        {"BROKEN.ZIP", "'BROKEN.ZIP': RENAMED\r\n"},
        {"AGAIN.ZIP", "      FAILURE: Duplication (100%/0%) 'AGAIN.ZIP': DELETED\r\n"},
        {"MYSTERY.DAT", "      FAILURE: Unknown format 'MYSTERY.DAT': RENAMED\r\n"},
        {"SECRET.ZIP", "      FAILURE: Encrypted 'SECRET.ZIP': RENAMED\r\n"},
    };
    for (const auto& [name, line] : lines)
        EXPECT_TRUE(contains(text, line)) << name << "\n" << text;
    EXPECT_TRUE(contains(text, "      FAILURE: Unpacking error (")) << text;
    EXPECT_TRUE(contains(text, "         Nested archive detected\r\n")) << text;
    EXPECT_TRUE(contains(text, "   KRV exited with errorlevel 0\r\n")) << text;
    // Counting: the description file is not counted, the nested archive's files are.
    EXPECT_TRUE(contains(text, "         Number of files:  2  (exe: 0)\r\n")) << text;
    EXPECT_TRUE(contains(text, "         Number of files:  3  (exe: 0)\r\n")) << text;
}

TEST_F(Demo, DescriptionListsNameTheFilesAsTheyNowAre) {
    const std::string pub1 = readFile(at("PUB1.LST"));
    for (const char* name : {"GOODIES.ZIP", "OLDTOOL.ZIP", "NESTED.ZIP", "SLIDES.ZIP"})
        EXPECT_TRUE(contains(pub1, name)) << name << "\n" << pub1;
    EXPECT_FALSE(contains(pub1, "OLDTOOL.ARJ")) << pub1;
    EXPECT_TRUE(contains(readFile(at("BAD1.LST")), "BROKEN.ERR"));
    const std::string bad2 = readFile(at("BAD2.LST"));
    EXPECT_TRUE(contains(bad2, "MYSTERY.UNK")) << bad2;
    EXPECT_TRUE(contains(bad2, "SECRET.ENC")) << bad2;
    // A deleted upload is listed nowhere it could be looked for.
    EXPECT_FALSE(contains(bad2, "AGAIN")) << bad2;
    const std::string pub2 = readFile(at("PUB2.LST"));
    EXPECT_TRUE(contains(pub2, "MUSIC.ZIP")) << pub2;
    EXPECT_FALSE(contains(pub2, "AGAIN")) << pub2;
}

TEST_F(Demo, PublishedFilesShowTheirDescriptionsAndComments) {
    const std::string pub1 = readFile(at("PUB1.LST"));
    // The archive's own description comes first; the uploader's where there is none.
    EXPECT_TRUE(contains(pub1, "  Demonstration game 1.0 A game for the\r\n")) << pub1;
    EXPECT_TRUE(contains(pub1, "  A tool packed with ARJ")) << pub1;
    EXPECT_TRUE(contains(pub1, "                               | (")) << pub1;
    EXPECT_TRUE(contains(readFile(at("BAD1.LST")), "| TEST FAILURE: Unpacking error"));
    // Their entries left the source lists.
    EXPECT_FALSE(contains(readFile(at("UP1.LST")), "OLDTOOL")) << readFile(at("UP1.LST"));
    const std::string comment = test::runProgram({"unzip", "-z", at("PUB1/GOODIES.ZIP")}).out;
    EXPECT_TRUE(contains(comment, "Tested on Demonstration BBS")) << comment;
    EXPECT_TRUE(contains(comment, "Demonstration game 1.0")) << comment;
    EXPECT_TRUE(contains(run_->out, "== Archive comment of PUB1/GOODIES.ZIP")) << run_->out;
}

TEST_F(Demo, DatabaseHoldsExactlyTheFilesOfThePassedUploads) {
    // The index is the one the compile writes for an empty database.
    test::writeFile(at("empty.db"), "DB02");
    ASSERT_EQ(buildDupIndex(at("empty.db"), at("empty.idx"), false), kBuildOk);
    EXPECT_EQ(readFile(at("DATABASE.IDX")), readFile(at("empty.idx")));
    fs::remove(at("empty.db"));
    fs::remove(at("empty.idx"));

    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
    auto add = [&](const std::string& bytes) {
        expected.emplace_back(crc32Bytes(bytes), static_cast<std::uint32_t>(bytes.size()));
    };
    for (const char* name : {"GAME.TXT", "GAME.DOC"}) add(member(at("PUB1/GOODIES.ZIP"), name));
    for (const char* name : {"TOOL.TXT", "TOOL.CFG"}) add(member(at("PUB1/OLDTOOL.ZIP"), name));
    add(member(at("PUB1/NESTED.ZIP"), "NESTED.TXT"));
    add(member(at("PUB1/SLIDES.ZIP"), "SLIDES.TXT"));
    for (const char* name : {"SONG.TXT", "CHORDS.TXT"}) add(member(at("PUB2/MUSIC.ZIP"), name));
    test::writeFile(at("inner.zip"), member(at("PUB1/NESTED.ZIP"), "INNER.ZIP"));
    for (const char* name : {"PART1.TXT", "PART2.TXT"}) add(member(at("inner.zip"), name));
    fs::remove(at("inner.zip"));

    const std::string db = readFile(at("DATABASE.DB"));
    ASSERT_EQ(db.substr(0, 4), "DB02");
    ASSERT_EQ((db.size() - 4) % 10, 0u);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stored;
    for (std::size_t off = 4; off + 10 <= db.size(); off += 10) {
        DupRecord record;
        ASSERT_TRUE(decodeDupRecord(db, off, record));
        stored.emplace_back(record.crc, static_cast<std::uint32_t>(record.size));
    }
    std::sort(expected.begin(), expected.end());
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(stored, expected);
}

TEST_F(Demo, ValidatorPassesTheDatabaseAndLogsItsVerdict) {
    EXPECT_TRUE(contains(run_->out, "Duplication database file passed validation checks"))
        << run_->out;
    EXPECT_TRUE(contains(run_->out, "chkbase2 ended with errorlevel 0")) << run_->out;
    const std::string text = log();
    const std::size_t verdict = text.rfind("CHKBASE: ");
    ASSERT_NE(verdict, std::string::npos) << text;
    EXPECT_TRUE(contains(text.substr(verdict), "   Validation passed\r\n")) << text;
}

// A directory short enough for the path fields is configured as it is, and a second run
// starts afresh: what the first one left is gone.
TEST(DemoScript, ShortDirectoryNeedsNoLinkAndARerunStartsAfresh) {
    char name[] = "/tmp/kdXXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    const std::string bbs = name;
    test::RunResult first = runProgram({"bash", kScript, KRV_BIN_DIR, bbs});
    EXPECT_EQ(first.exitCode, 0) << first.out << first.err;
    EXPECT_FALSE(contains(first.out, "short link")) << first.out;
    EXPECT_EQ(readFile(bbs + "/.krv-demo"), "");
    test::writeFile(bbs + "/UP1/LEFTOVER.ZIP", "left behind");

    test::RunResult second = runProgram({"bash", kScript, KRV_BIN_DIR, bbs});
    EXPECT_EQ(second.exitCode, 0) << second.out << second.err;
    EXPECT_TRUE(contains(second.out, "Every upload ended as expected")) << second.out;
    EXPECT_FALSE(fs::exists(bbs + "/UP1/LEFTOVER.ZIP"));
    // The database holds this run's files only, once each.
    EXPECT_EQ(readFile(bbs + "/DATABASE.DB").size(), 4u + 10u * 10u);
    fs::remove_all(bbs);
}

// The script replaces only a directory it made itself.
TEST(DemoScript, RefusesADirectoryThatIsNotADemonstration) {
    test::TempDir dir;
    test::writeFile(dir / "precious.txt", "keep me");
    test::RunResult r = runProgram({"bash", kScript, KRV_BIN_DIR, dir.path()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(contains(r.err, "is not a demonstration BBS")) << r.err;
    EXPECT_EQ(readFile(dir / "precious.txt"), "keep me");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"precious.txt"});
}

}  // namespace
}  // namespace krv
