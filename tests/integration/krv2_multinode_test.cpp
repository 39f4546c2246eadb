// Several krv2 processes, one per node, sharing one duplication database: eight Batch
// runs at once append exactly the records of what passed, and the compiled area stays
// valid. And the pending records of online uploads across Upload and Batch runs.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/dupdb.h"
#include "common/dupdb_crc.h"
#include "common/dupdb_index.h"
#include "support/test_support.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

// Member dates of every upload: the database keeps March 2019 of them.
constexpr const char* kMemberDate = "2019-03-15";
// A DOS date: years since 1980 in the top seven bits, the month in the next four, the day in the
// low five. Here 39 << 9 | 3 << 5 is 0x4E60; the day bits stay zero because only year and month
// are kept.
constexpr std::uint16_t kMemberStamp = (2019 - 1980) << 9 | 3 << 5;

// What identifies a member in the database, without its date. The defaulted comparison orders by
// crc, then size, and also supplies equality, so vectors of these can be sorted and compared
// whole.
struct Fingerprint {
    std::uint32_t crc;
    std::int32_t size;
    auto operator<=>(const Fingerprint&) const = default;
};

Fingerprint fingerprintOf(const std::string& bytes) {
    return {crc32Bytes(bytes), std::int32_t(bytes.size())};
}

// Shared state is the test directory and the one database in it. A test first calls
// compileDatabase(), which also remembers the bytes that appended() later compares against, then
// makeNode() for the nodes it uses, then pack() to fill their upload directories, and only then
// krv2().
class Krv2Nodes : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = shortBoardDir("km");
        // Paths are built as dir + "NAME", so the directory name carries its own trailing slash.
        // An empty one would turn them into paths relative to wherever the test was started.
        ASSERT_FALSE(dir.empty());
        fs::create_directory(dir + "STAGE");
        fs::create_directory(dir + "LISTS");
    }
    void TearDown() override { fs::remove_all(dir); }

    RunResult krvcfg(const std::string& cfg, std::vector<std::string> args) {
        RunResult r = runKrvcfg(cfg, std::move(args), dir);
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r;
    }

    // Node n: its own configuration with one set UPn -> DESTn, its own copy of krv2 (the
    // process data file lives beside the program) and its own disk log; the database is
    // shared.
    std::string makeNode(int n, const std::vector<std::string>& settings) {
        const std::string tag = std::to_string(n);
        const std::string cfg = dir + "N" + tag + ".CFG";
        for (const char* sub : {"UP", "DEST"}) fs::create_directory(dir + sub + tag);
        installPrograms(dir + "BIN" + tag, {"krv2"});
        for (const char* list : {"UP", "DEST"}) writeFile(dir + "LISTS/" + list + tag, "");
        // init comes first: the set and dirset calls below change the configuration file it
        // creates.
        krvcfg(cfg, {"init", dir});
        std::vector<std::string> set = {"set",
                                        "logFile=" + dir + "KRV" + tag + ".LOG",
                                        "dupCheckMode=1",
                                        "removeAds=0",
                                        "ageCheckMode=0",
                                        "verboseLog=1",
                                        "errorDisposition=2",
                                        "dupIndex=" + dir + "DB.IDX",
                                        "dupDatabase=" + dir + "DB.DB"};
        set.insert(set.end(), settings.begin(), settings.end());
        krvcfg(cfg, set);
        krvcfg(cfg, {"dirset", "add", "sourceDir=" + dir + "UP" + tag + "/",
                     "sourceList=" + dir + "LISTS/UP" + tag, "destDir=" + dir + "DEST" + tag + "/",
                     "destList=" + dir + "LISTS/DEST" + tag});
        return cfg;
    }

    RunResult krv2(int node, const std::vector<std::string>& args) {
        const std::string tag = std::to_string(node);
        // The node number selects the program copy, the configuration and the -N argument
        // together, so that two nodes never run with each other's files.
        std::vector<std::string> argv = {dir + "BIN" + tag + "/krv2",
                                         "-C" + dir + "N" + tag + ".CFG", "-T0", "-N" + tag};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProgram(argv, dir, {"KRV_SCREEN=none"});
    }
    std::string log(int node) { return readFile(dir + "KRV" + std::to_string(node) + ".LOG"); }

    // A zip of these members, dated kMemberDate, as `target` (relative to the directory).
    void pack(const std::string& target, const std::map<std::string, std::string>& members) {
        // A fresh stage directory for each call, so that equal member names in different archives,
        // such as m0.txt, don't overwrite each other.
        const std::string stage = dir + "STAGE/" + std::to_string(stageCount++) + "/";
        fs::create_directories(stage);
        std::string names;
        for (const auto& [name, text] : members) {
            writeFile(stage + name, text);
            names += " " + name;
        }
        // touch must run before zip, because zip stores the file's date at that moment. The
        // command runs inside the stage directory, so members are stored without a path. Names
        // reach the shell unquoted and must therefore hold no blanks or special characters.
        const RunResult r = runProgram(
            {"sh", "-c",
             "touch -d " + std::string(kMemberDate) + names + " && zip -q " + dir + target + names},
            stage);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }

    // A compiled database of `count` random records and one with the largest crc, so that
    // no member's scan runs past the compiled area; its index with both CRCs.
    void compileDatabase(int count) {
        // The fixed seed makes the same database on every run, so a failure can be repeated.
        std::mt19937 rng(1234);
        std::vector<DupRecord> records;
        // The mask clears the low four bits, so a random crc is at most 0xFFFFFFF0 and stays below
        // the 0xFFFFFFFF record added after the loop, which therefore sorts last.
        for (int i = 0; i < count; ++i)
            records.push_back(
                {std::uint32_t(rng()) & 0xFFFFFFF0u, std::int32_t(rng() % 100000), kMemberStamp});
        records.push_back({0xFFFFFFFFu, 1, kMemberStamp});
        // Sorting comes before std::unique, which drops only neighbours that are equal.
        std::sort(records.begin(), records.end(), dupRecordLess);
        records.erase(std::unique(records.begin(), records.end(),
                                  [](const DupRecord& a, const DupRecord& b) {
                                      return sameFingerprint(a, b);
                                  }),
                      records.end());
        std::string bytes = "DB02";
        for (const DupRecord& r : records) encodeDupRecord(r, bytes);
        writeFile(dir + "DB.DB", bytes);
        // Kept so that appended() knows where the compiled area ends and can tell whether a run
        // changed it.
        compiledBytes = bytes;
        // The index is built from the file, so the database has to be on disk by now.
        ASSERT_EQ(buildDupIndex(dir + "DB.DB", dir + "DB.IDX", false), kBuildOk);
    }
    // The records behind the compiled area.
    std::vector<DupRecord> appended() {
        const std::string bytes = readFile(dir + "DB.DB");
        // Writers that cut into each other's records could leave a length that is no whole number
        // of records behind the header.
        EXPECT_EQ((bytes.size() - kDupHeaderSize) % kDupRecordSize, 0u) << "torn record";
        EXPECT_EQ(bytes.substr(0, compiledBytes.size()), compiledBytes) << "compiled area changed";
        std::vector<DupRecord> records;
        DupRecord r;
        // Starts right behind the compiled area and steps one record at a time until
        // decodeDupRecord() finds no further record.
        for (std::size_t at = compiledBytes.size(); decodeDupRecord(bytes, at, r);
             at += kDupRecordSize)
            records.push_back(r);
        return records;
    }

    std::string dir;
    std::string compiledBytes;
    int stageCount = 0;
};

TEST_F(Krv2Nodes, EightBatchRunsAtOnceAppendExactlyWhatPassed) {
    constexpr int kNodes = 8;
    constexpr int kArchives = 4;
    constexpr int kMembersEach = 5;
    compileDatabase(2000);
    std::map<std::string, std::vector<Fingerprint>> membersOf;  // "n/NAME.ZIP" -> members
    for (int n = 1; n <= kNodes; ++n) {
        makeNode(n, {});
        for (int a = 0; a < kArchives; ++a) {
            std::map<std::string, std::string> members;
            // The reference stays good while the members are filled in, since a std::map doesn't
            // move its elements.
            std::vector<Fingerprint>& prints =
                membersOf[std::to_string(n) + "/U" + std::to_string(a) + ".ZIP"];
            for (int m = 0; m < kMembersEach; ++m) {
                // Node, archive and member numbers make each text different, so no upload is a
                // duplicate of another. The padding varies the sizes as well: member 4 of archive
                // 3 gets 37 * 4 + 3 = 151 filler characters.
                const std::string text = "node " + std::to_string(n) + " archive " +
                                         std::to_string(a) + " member " + std::to_string(m) +
                                         std::string(std::size_t(37 * m + a), 'x') + "\n";
                members["m" + std::to_string(m) + ".txt"] = text;
                prints.push_back(fingerprintOf(text));
            }
            pack("UP" + std::to_string(n) + "/U" + std::to_string(a) + ".ZIP", members);
        }
    }

    // Sized before the threads start: each thread writes its own element only, so no lock is
    // needed and the vector never reallocates under them.
    std::vector<RunResult> results(kNodes);
    std::vector<std::thread> runs;
    // n is captured by copy, because the loop changes it while the threads already run. The node
    // numbers start at 1, the results at 0.
    for (int n = 1; n <= kNodes; ++n)
        runs.emplace_back([&, n] { results[std::size_t(n - 1)] = krv2(n, {"-MB"}); });
    for (std::thread& t : runs) t.join();

    std::vector<Fingerprint> expected;
    for (int n = 1; n <= kNodes; ++n) {
        EXPECT_EQ(results[std::size_t(n - 1)].exitCode, 0)
            << "node " << n << results[n - 1].err << log(n);
        // Waiting for the shared database is expected; giving up on its lock is not.
        EXPECT_FALSE(contains(log(n), "Can't lock")) << log(n);
        for (int a = 0; a < kArchives; ++a) {
            const std::string name = "U" + std::to_string(a) + ".ZIP";
            // Members of an archive that did not pass are left out, so the comparison below still
            // tells whether records were written for exactly the archives that passed.
            if (!fs::exists(dir + "DEST" + std::to_string(n) + "/" + name)) continue;  // failed
            const auto& prints = membersOf[std::to_string(n) + "/" + name];
            expected.insert(expected.end(), prints.begin(), prints.end());
        }
    }
    // Requires in addition that nothing failed: 8 nodes * 4 archives * 5 members make 160
    // fingerprints.
    EXPECT_EQ(expected.size(), std::size_t(kNodes * kArchives * kMembersEach));

    std::vector<Fingerprint> found;
    for (const DupRecord& r : appended()) {
        EXPECT_EQ(r.stamp, kMemberStamp) << std::hex << r.crc;
        found.push_back({r.crc, r.size});
    }
    // The order of the appended records depends on how the runs interleave, so both sides are
    // sorted. Comparing vectors instead of sets also catches a record written twice.
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);

    // The index still dates from before the runs, so this checks that the compiled area and its
    // index agree after the appends.
    const RunResult check = runProgram(
        {binPath("chkbase2"), "-D" + dir + "DB.DB", "-I" + dir + "DB.IDX", "-L" + dir + "CHK.LOG"},
        dir);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err << readFile(dir + "CHK.LOG");
}

TEST_F(Krv2Nodes, OnlineUploadRecordsArePendingUntilTheBatchRunAppendsFinalOnes) {
    compileDatabase(200);
    makeNode(1, {"onlineTestMode=1", "dupDisposition=0"});
    const std::map<std::string, std::string> members = {{"a.txt", "first member\n"},
                                                        {"b.txt", "second member, longer\n"}};
    std::vector<Fingerprint> prints = {fingerprintOf("first member\n"),
                                       fingerprintOf("second member, longer\n")};
    std::sort(prints.begin(), prints.end());
    // Reads the database anew on each call and returns the sorted fingerprints of either the
    // pending or the final records, so prints is sorted too. The checks in appended() are repeated
    // each time.
    const auto appendedPrints = [&](bool pending) {
        std::vector<Fingerprint> out;
        for (const DupRecord& r : appended()) {
            if (r.pending() == pending) out.push_back({r.crc, r.size});
        }
        std::sort(out.begin(), out.end());
        return out;
    };

    // The caller's upload, tested Fast: it passes and its records are pending.
    pack("UP1/FIRST.ZIP", members);
    RunResult r = krv2(1, {"-MU", "-L", "-F" + dir + "UP1/FIRST.ZIP"});
    // Fatal, because the later steps rely on the records this upload leaves behind.
    ASSERT_EQ(r.exitCode, 0) << r.err << log(1);
    EXPECT_EQ(appendedPrints(true), prints);
    EXPECT_EQ(appendedPrints(false), std::vector<Fingerprint>{});

    // Another caller uploads the same files: online, pending records count.
    fs::remove(dir + "KRV1.LOG");
    pack("UP1/AGAIN.ZIP", members);
    r = krv2(1, {"-MU", "-L", "-F" + dir + "UP1/AGAIN.ZIP"});
    EXPECT_EQ(r.exitCode, 5) << r.err << log(1);
    // Both members match a pending record, 2 of 2, hence 100%. The log was removed before this
    // run, so the line can't stem from the first upload.
    EXPECT_TRUE(contains(log(1), "Duplication (100%/0%)")) << log(1);
    EXPECT_FALSE(fs::exists(dir + "UP1/AGAIN.ZIP"));

    // The Batch run that processes the first upload does not count pending records; it
    // passes the upload and appends the final records.
    fs::remove(dir + "KRV1.LOG");
    r = krv2(1, {"-MB"});
    // The same pending records that failed the second upload with 5 are still in the database
    // here, yet the run ends with 0.
    EXPECT_EQ(r.exitCode, 0) << r.err << log(1);
    EXPECT_TRUE(fs::exists(dir + "DEST1/FIRST.ZIP")) << log(1);
    EXPECT_EQ(appendedPrints(false), prints);
    // The pending records are neither removed nor turned into final ones: four records now stand
    // behind the compiled area, two of each kind.
    EXPECT_EQ(appendedPrints(true), prints);
}

}  // namespace
}  // namespace krv::test
