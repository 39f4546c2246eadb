// krvsm2's compile of the duplication database, run as the real program beside krv2.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/dupdb.h"
#include "common/dupdb_crc.h"
#include "krv2_fixture.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

class Krvsm2Compile : public Krv2Fixture {
  protected:
    void SetUp() override {
        Krv2Fixture::SetUp();
        fs::copy_file(binPath("krvsm2"), dir + "BIN/krvsm2");
        set({"dupCheckMode=I"});
        addSet();
    }
    RunResult krvsm2(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {dir + "BIN/krvsm2", "-C" + cfg, "-T0"};
        args.insert(args.end(), extra.begin(), extra.end());
        return runProgram(args, dir, {"KRV_SCREEN=none"});
    }
    RunResult chkbase2() {
        return runProgram({binPath("chkbase2"), "-D" + dir + "DB.DB", "-I" + dir + "DB.IDX",
                           "-L" + dir + "CHK.LOG"},
                          dir);
    }
    // An empty compiled database with `records` random records appended behind it.
    void appendedDatabase(std::size_t records) {
        ASSERT_EQ(krvsm2({"-S"}).exitCode, 0);
        std::string bytes = readFile(dir + "DB.DB");
        std::mt19937 rng(5);
        bytes.reserve(bytes.size() + records * kDupRecordSize);
        for (std::size_t i = 0; i < records; ++i)
            encodeDupRecord({std::uint32_t(rng()), std::int32_t(100000 + rng() % 100000),
                             makeDupStamp(2001, 1 + int(i % 12), i % 50 == 0)},
                            bytes);
        writeFile(dir + "DB.DB", bytes);
    }
    // The fingerprints of the main file's records that are not pending.
    std::set<std::pair<std::uint32_t, std::int32_t>> fingerprints() {
        std::set<std::pair<std::uint32_t, std::int32_t>> out;
        const std::string bytes = readFile(dir + "DB.DB");
        DupRecord r;
        for (std::size_t at = 4; decodeDupRecord(bytes, at, r); at += kDupRecordSize)
            if (!r.pending()) out.insert({r.crc, r.size});
        return out;
    }
};

TEST_F(Krvsm2Compile, CompilesWhatKrv2AddedAndChkbase2PassesIt) {
    appendedDatabase(20000);
    pack("zip -q", "UP/NEW.ZIP", someMembers("one"));
    ASSERT_EQ(krv2("-MB").exitCode, 0) << log();
    const RunResult r = krvsm2({"-S"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Headless: one line per phase on standard error.
    EXPECT_TRUE(contains(r.err, "Compiling database file")) << r.err;
    EXPECT_TRUE(contains(r.err, "Indexing compiled database file")) << r.err;
    EXPECT_TRUE(contains(log(), "Duplication database compilation successful")) << log();
    EXPECT_EQ(chkbase2().exitCode, 0);
    const std::string db = readFile(dir + "DB.DB");
    const std::string idx = readFile(dir + "DB.IDX");
    // Compiled: the main file is all compiled area.
    ASSERT_EQ(idx.size(), 1040u);
    const std::uint32_t compiledLength = std::uint8_t(idx[1028]) | std::uint8_t(idx[1029]) << 8 |
                                         std::uint8_t(idx[1030]) << 16 |
                                         std::uint32_t(std::uint8_t(idx[1031])) << 24;
    EXPECT_EQ(compiledLength, db.size());
    for (const auto& [name, text] : someMembers("one"))
        EXPECT_TRUE(fingerprints().count({crc32Bytes(text), std::int32_t(text.size())})) << name;

    // A purge value below six is refused on the command line.
    const RunResult purge = krvsm2({"-P5"});
    EXPECT_EQ(purge.exitCode, 200);
    EXPECT_TRUE(contains(purge.out + purge.err, "Invalid purge value"));
}

// A compile stopped in its switch: krv2 and chkbase2 complete it before they read the
// database, and use the new pair.
TEST_F(Krvsm2Compile, Krv2AndChkbase2CompleteAHalfDoneSwitch) {
    appendedDatabase(5000);
    ASSERT_EQ(krvsm2({"-S"}).exitCode, 0);
    const std::string oldMain = readFile(dir + "DB.DB"), oldIndex = readFile(dir + "DB.IDX");
    // The new pair, made by a compile of more records in a copy.
    std::string more = oldMain;
    for (std::uint32_t i = 0; i < 100; ++i) encodeDupRecord({i * 7919u, 5, 0}, more);
    writeFile(dir + "DB.DB", more);
    ASSERT_EQ(krvsm2({"-S"}).exitCode, 0);
    const std::string newMain = readFile(dir + "DB.DB"), newIndex = readFile(dir + "DB.IDX");

    struct Case {
        const char* name;
        bool mainRenamed;
        bool useKrv2;
    } cases[] = {{"MarkerOnlyKrv2", false, true},
                 {"MainRenamedKrv2", true, true},
                 {"MarkerOnlyChkbase2", false, false},
                 {"MainRenamedChkbase2", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir + "DB.DB", c.mainRenamed ? newMain : oldMain);
        if (!c.mainRenamed) writeFile(dir + "$KRVSORT.WRK", newMain);
        writeFile(dir + "DB.IDX", oldIndex);
        writeFile(dir + "$KRVINDX.WRK", newIndex);
        writeFile(dir + "$KRVSWCH.MRK", "");
        if (c.useKrv2) {
            pack("zip -q", std::string("UP/") + (c.mainRenamed ? "B" : "A") + ".ZIP",
                 someMembers(c.name));
            const RunResult r = krv2("-MB");
            EXPECT_EQ(r.exitCode, 0) << r.err << log();
        } else {
            EXPECT_EQ(chkbase2().exitCode, 0);
        }
        // krv2 appended its upload's records behind the new compiled area.
        EXPECT_EQ(readFile(dir + "DB.DB").substr(0, newMain.size()), newMain);
        EXPECT_EQ(readFile(dir + "DB.IDX"), newIndex);
        EXPECT_FALSE(fs::exists(dir + "$KRVSWCH.MRK"));
        EXPECT_FALSE(fs::exists(dir + "$KRVSORT.WRK"));
        EXPECT_FALSE(fs::exists(dir + "$KRVINDX.WRK"));
    }
}

// A node's Batch run that appends while the compile sorts: its records are in the result,
// whether they went in before the switch (carried over) or after it (the node opens the
// new database at its next lock).
TEST_F(Krvsm2Compile, Krv2AppendingDuringACompileLosesNoRecord) {
    appendedDatabase(800000);
    const auto before = fingerprints();
    for (int i = 0; i < 3; ++i) {
        const std::string name = "UP/NEW" + std::to_string(i) + ".ZIP";
        pack("zip -q", name, someMembers("during" + std::to_string(i)));
    }
    RunResult compile;
    std::thread compiler([&] { compile = krvsm2({"-S"}); });
    // The sort's work file shows that the validation is behind it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(dir + "$SMRG.A") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const RunResult batch = krv2("-MB");
    compiler.join();
    EXPECT_EQ(compile.exitCode, 0) << compile.err;
    EXPECT_EQ(batch.exitCode, 0) << batch.err << log();
    EXPECT_EQ(filesIn("DEST").size(), 3u) << log();

    // Which way the records went depends on the timing; either way none may be missing.
    std::printf("carried over: %d, opened again: %d\n", contains(log(), "carried over"),
                contains(log(), "opened again"));
    const auto after = fingerprints();
    for (int i = 0; i < 3; ++i) {
        for (const auto& [name, text] : someMembers("during" + std::to_string(i)))
            EXPECT_TRUE(after.count({crc32Bytes(text), std::int32_t(text.size())}))
                << i << " " << name << "\n"
                << log();
    }
    for (const auto& fp : before) ASSERT_TRUE(after.count(fp));
    EXPECT_EQ(chkbase2().exitCode, 0);
    // The next compile takes in what was carried over.
    EXPECT_EQ(krvsm2({"-S"}).exitCode, 0);
    EXPECT_EQ(chkbase2().exitCode, 0);
    EXPECT_EQ(fingerprints(), after);
}

// A node that opened the database before the switch and writes after it: it opens the
// new database at its next lock, so its records are not written into the old file.
TEST_F(Krvsm2Compile, Krv2ThatOpenedTheOldDatabaseWritesIntoTheNewOne) {
    appendedDatabase(300000);
    pack("zip -q", "UP/LATE.ZIP", someMembers("late"));
    // The tester says when it runs and waits for the word to go on.
    writeFile(dir + "WAIT.SH", "#!/bin/sh\ntouch " + dir + "INTESTER\nwhile [ ! -e " + dir +
                                   "GO ]; do sleep 0.02; done\nexit 0\n");
    fs::permissions(dir + "WAIT.SH", fs::perms::owner_all);
    set({"testerCommand[0]=" + dir + "WAIT.SH", "testerRunTime[0]=3", "testerErrorlevel[0]=0"});

    RunResult compile;
    std::thread compiler([&] { compile = krvsm2({"-S"}); });
    const auto waitFor = [&](const std::string& path) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return fs::exists(path);
    };
    ASSERT_TRUE(waitFor(dir + "$SMRG.A"));
    // The append lock held elsewhere keeps the compile from its switch meanwhile.
    const std::string db = dir + "DB.DB";
    OtherProcess holder([db] {
        FILE* f = platform::openFile(db, "rb+", platform::Share::DenyNone);
        if (f != nullptr && platform::lockRange(f, 0, 4, 0) != 0) {
            std::fclose(f);
            return static_cast<FILE*>(nullptr);
        }
        return f;
    });
    ASSERT_TRUE(holder.holding());
    RunResult batch;
    std::thread node([&] { batch = krv2("-MB"); });
    ASSERT_TRUE(waitFor(dir + "INTESTER"));
    holder.finish();
    compiler.join();
    EXPECT_EQ(compile.exitCode, 0) << compile.err;
    writeFile(dir + "GO", "");
    node.join();
    EXPECT_EQ(batch.exitCode, 0) << batch.err << log();
    EXPECT_TRUE(contains(log(), "opened again")) << log();
    const auto after = fingerprints();
    for (const auto& [name, text] : someMembers("late"))
        EXPECT_TRUE(after.count({crc32Bytes(text), std::int32_t(text.size())})) << name;
    EXPECT_EQ(chkbase2().exitCode, 0);
}

}  // namespace
}  // namespace krv::test
