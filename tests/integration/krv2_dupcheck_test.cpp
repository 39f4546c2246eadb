// krv2 with its duplication database, run headless over real uploads made with the real
// archivers: a database locked by another process never lets a known duplicate through,
// a node's leftover dup data never becomes another upload's members, and members of
// unknown CRC never make archives duplicates of each other.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/dupdb.h"
#include "common/dupdb_crc.h"
#include "common/dupdb_index.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kMarch2019 = (2019 - 1980) << 9 | 3 << 5;

void putLe32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

// One member record of an upload's dup data file, as the processor writes it.
std::string dupDataRecord(const std::string& name, std::uint32_t crc, std::int32_t size) {
    std::string bytes = name;
    bytes.resize(512, '\0');
    putLe32(bytes, crc);
    putLe32(bytes, std::uint32_t(size));
    putLe32(bytes, (2019 - 1980) << 9 | 3 << 5 | 15);
    return bytes;
}

class Krv2DupCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = shortBoardDir("kd");
        ASSERT_FALSE(dir.empty());
        installPrograms(dir + "BIN", {"krv2"});
        for (const char* sub : {"UP", "DEST", "LISTS", "STAGE", "DATA"})
            fs::create_directory(dir + sub);
        for (const char* list : {"LISTS/UP", "LISTS/DEST"}) writeFile(dir + list, "");
        krvcfg({"init", dir});
        krvcfg({"set", "logFile=" + dir + "KRV.LOG", "dupCheckMode=1", "removeAds=0",
                "ageCheckMode=0", "verboseLog=1", "errorDisposition=0", "dupDisposition=1",
                "dataWorkDir=" + dir + "DATA/", "dupIndex=" + dir + "DB.IDX",
                "dupDatabase=" + dir + "DB.DB"});
        krvcfg({"dirset", "add", "sourceDir=" + dir + "UP/", "sourceList=" + dir + "LISTS/UP",
                "destDir=" + dir + "DEST/", "destList=" + dir + "LISTS/DEST"});
    }
    void TearDown() override { fs::remove_all(dir); }

    void krvcfg(std::vector<std::string> args) {
        const RunResult r = runKrvcfg(dir + "KRV.CFG", std::move(args), dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // `waitDivisor` shortens the run's pauses and lock waits (the tests' clock seam).
    RunResult krv2(const std::vector<std::string>& args, int waitDivisor = 1) {
        std::vector<std::string> argv = {dir + "BIN/krv2", "-C" + dir + "KRV.CFG", "-T0", "-N1"};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = {"KRV_SCREEN=none"};
        if (waitDivisor > 1) env.push_back("KRV_TEST_WAIT_DIVISOR=" + std::to_string(waitDivisor));
        return runProgram(argv, dir, env);
    }
    std::string log() { return readFile(dir + "KRV.LOG"); }

    // `command` run in STAGE over these members (dated March 2019): the member names
    // stand where it says %s, or at its end ("zip -q ../UP/X.ZIP").
    void pack(std::string command, const std::map<std::string, std::string>& members) {
        fs::remove_all(dir + "STAGE");
        fs::create_directory(dir + "STAGE");
        std::string names;
        for (const auto& [name, text] : members) {
            writeFile(dir + "STAGE/" + name, text);
            names += " " + name;
        }
        const std::size_t at = command.find("%s");
        if (at == std::string::npos)
            command += names;
        else
            command.replace(at, 2, names);
        const RunResult r = runProgram(
            {"sh", "-c", "touch -d 2019-03-15" + names + " && " + command}, dir + "STAGE");
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // A compiled database of these members' fingerprints, with its index.
    void compileDatabase(const std::vector<std::string>& contents) {
        std::vector<DupRecord> records;
        for (const std::string& text : contents)
            records.push_back({crc32Bytes(text), std::int32_t(text.size()), kMarch2019});
        std::sort(records.begin(), records.end(), dupRecordLess);
        std::string bytes = "DB02";
        for (const DupRecord& r : records) encodeDupRecord(r, bytes);
        writeFile(dir + "DB.DB", bytes);
        ASSERT_EQ(buildDupIndex(dir + "DB.DB", dir + "DB.IDX", false), kBuildOk);
    }
    std::vector<std::string> filesIn(const std::string& sub) {
        if (!fs::exists(dir + sub)) return {};
        return test::filesIn(dir + sub);
    }

    std::string dir;
};

TEST_F(Krv2DupCheck, AKnownDuplicateNeverPassesWhileAnotherProcessHoldsTheLock) {
    const std::map<std::string, std::string> members = {{"game.exe", "MZ the game itself"},
                                                        {"readme.txt", "How to play\n"}};
    compileDatabase({"MZ the game itself", "How to play\n"});
    pack("zip -q ../UP/KNOWN.ZIP", members);
    const std::string upload = readFile(dir + "UP/KNOWN.ZIP");
    const std::string database = readFile(dir + "DB.DB");
    {
        // Another node in the middle of an inquiry: the lock on the first four bytes.
        const std::string main = dir + "DB.DB";
        OtherProcess holder([&]() -> FILE* {
            FILE* f = platform::openFile(main, "rb+", platform::Share::DenyNone);
            if (f != nullptr && platform::lockRange(f, 0, 4, 0) != 0) {
                std::fclose(f);
                return nullptr;
            }
            return f;
        });
        ASSERT_TRUE(holder.holding());
        // The holder keeps the lock until the run has ended: the run's ten-second lock
        // timeout is waited out in a tenth of the time.
        const RunResult r = krv2({"-MB"}, 10);
        EXPECT_NE(r.exitCode, 0) << r.err << log();
        holder.finish();
    }
    const std::string text = log();
    EXPECT_TRUE(contains(text, "Can't lock main database file (inquire)")) << text;
    // Not published, not deleted, not renamed, not recorded: left for a later run.
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{});
    EXPECT_EQ(readFile(dir + "UP/KNOWN.ZIP"), upload);
    EXPECT_EQ(filesIn("UP"), std::vector<std::string>{"KNOWN.ZIP"});
    EXPECT_EQ(readFile(dir + "DB.DB"), database);
    EXPECT_FALSE(contains(readFile(dir + "BIN/KRV.PDT"), "KNOWN.ZIP"));

    // Once the lock is free, the next run judges it: a total duplicate, deleted.
    fs::remove(dir + "KRV.LOG");
    const RunResult again = krv2({"-MB"});
    EXPECT_TRUE(contains(log(), "Duplicat")) << log();
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(dir + "UP/KNOWN.ZIP")) << log();
    (void)again;
}

TEST_F(Krv2DupCheck, ANodesLeftoverDupDataIsNeverAnotherUploadsMembers) {
    compileDatabase({"an old upload's only member\n"});
    // A set that ended early left the dup data of an upload named NEW.ZIP, holding the
    // old upload's member, and one of another upload.
    fs::create_directories(dir + "DATA/$DAT0001");
    writeFile(dir + "DATA/$DAT0001/NEW.ZIP",
              dupDataRecord("OLD.TXT", crc32Bytes("an old upload's only member\n"), 28));
    writeFile(dir + "DATA/$DAT0001/GONE.ARJ", dupDataRecord("X.TXT", 1, 1));
    pack("zip -q ../UP/NEW.ZIP", {{"new.txt", "something nobody uploaded before\n"}});

    const RunResult r = krv2({"-MB"});
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"NEW.ZIP"}) << log();
    // The database got the new member once, and nothing of the leftovers.
    std::string expected = readFile(dir + "DB.DB").substr(0, 14);
    encodeDupRecord({crc32Bytes("something nobody uploaded before\n"), 33, kMarch2019}, expected);
    EXPECT_EQ(readFile(dir + "DB.DB"), expected);
    EXPECT_EQ(filesIn("DATA/$DAT0001"), std::vector<std::string>{});
}

TEST_F(Krv2DupCheck, MembersOfUnknownCrcDoNotMakeStreamedZipsDuplicatesAtFastSpeed) {
    compileDatabase({});
    krvcfg({"set", "onlineTestMode=1", "dupTotalLimit=40"});
    // Written to a pipe, zip puts each member's CRC and sizes behind its data and in the
    // central directory. An empty member's CRC is 0 in every record: it is not known,
    // and would match the empty member of every other upload. The other members differ.
    for (const auto& [name, fill] : {std::pair{"ONE.ZIP", 'a'}, std::pair{"TWO.ZIP", 'b'}}) {
        pack(std::string("zip -q - %s > ../UP/") + name,
             {{"empty.txt", ""}, {"docs.txt", std::string(120, fill)}});
        fs::remove(dir + "KRV.LOG");
        const RunResult r = krv2({"-MU", "-L", "-F" + dir + "UP/" + name});
        EXPECT_EQ(r.exitCode, 0) << name << r.err << log();
        EXPECT_TRUE(contains(log(), "Fast mode enabled")) << log();
        EXPECT_FALSE(contains(log(), "Duplication")) << name << log();
    }
}

}  // namespace
}  // namespace krv::test
