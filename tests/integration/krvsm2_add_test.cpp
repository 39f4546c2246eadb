// krvsm2 -A headless over archives made by today's tools: Info-ZIP, 7-Zip, Python's
// zipfile written to a stream (data descriptors) and in ZIP64, ARJ and LHA. Every member
// CRC that unzip lists ends up in the database, chkbase2 still passes it, and the work
// directory is gone.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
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

// Archives are packed from STAGE into FILES, krvsm2 adds them to a database that starts empty, and
// the records are then read straight from the database file. The expected CRCs come from
// elsewhere: from unzip's listing for ZIPs, or computed from the text that was packed. SetUp must
// write the configuration, the main file and its index before a run, and the tests finish their
// archives before calling krvsm2. The last test instead lets another process hold the database and
// expects three operations to fail without changing it.
class Krvsm2Add : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = shortBoardDir("kd");
        ASSERT_FALSE(dir.empty());
        installPrograms(dir + "BIN", {"krvsm2"});
        cfg = dir + "KRV.CFG";
        for (const char* sub : {"FILES", "WORK", "STAGE"}) fs::create_directory(dir + sub);
        krvcfg({"init", dir});
        // Slot 2 supplies the lha commands for the LZH archive that the first test packs.
        krvcfg({"set", "logFile=" + dir + "KRV.LOG", "dupCheckMode=1", "verboseLog=1",
                "archiveWorkDir=" + dir + "WORK/", "dupIndex=" + dir + "DB.IDX",
                "dupDatabase=" + dir + "DB.DB", "archiverExt[2]=LZH",
                "archiverPack[2]=lha aq @ARC@", "archiverUnpack[2]=lha xfq @ARC@",
                "archiverTest[2]=lha tq @ARC@"});
        // A compiled, empty database, as a new installation has it.
        writeFile(dir + "DB.DB", "DB02");
        // The index is built from the main file, so that has to be written first.
        ASSERT_EQ(buildDupIndex(dir + "DB.DB", dir + "DB.IDX", false), kBuildOk);
    }
    void TearDown() override {
        // TearDown runs even when SetUp stopped at its assertion, and dir may then be empty.
        if (!dir.empty()) fs::remove_all(dir);
    }
    // ASSERT ends only this helper, not its caller. Called from SetUp, a failure still keeps the
    // test body from running.
    void krvcfg(std::vector<std::string> args) {
        const RunResult r = runKrvcfg(cfg, std::move(args), dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    void sh(const std::string& command) {
        const RunResult r = runProgram({"sh", "-c", command}, dir);
        ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.err << r.out;
    }
    RunResult krvsm2(std::vector<std::string> args) {
        args.insert(args.begin(), {dir + "BIN/krvsm2", "-C" + cfg, "-T0"});
        return runProgram(args, dir, {"KRV_SCREEN=none"});
    }
    // The main file is the four bytes DB02 followed by records of 10 bytes, so 12 records make 124
    // bytes. A multiset keeps duplicates, because the same member packed in several archives is
    // recorded once for each.
    std::multiset<std::uint32_t> databaseCrcs() {
        const std::string bytes = readFile(dir + "DB.DB");
        EXPECT_EQ(bytes.substr(0, 4), "DB02");
        EXPECT_EQ((bytes.size() - 4) % 10, 0u);
        std::multiset<std::uint32_t> crcs;
        for (std::size_t at = 4; at + 10 <= bytes.size(); at += 10) {
            DupRecord r;
            decodeDupRecord(bytes, at, r);
            // A zero would suggest that the CRC was taken from a streamed ZIP's local header,
            // where it is still blank.
            EXPECT_NE(r.crc, 0u);
            crcs.insert(r.crc);
        }
        return crcs;
    }
    // The CRCs `unzip -v` lists for the files (not the directories) of an archive, but
    // for a description file at its top.
    std::vector<std::uint32_t> unzipCrcs(const std::string& archive) {
        const RunResult r = runProgram({"unzip", "-v", dir + archive});
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        std::vector<std::uint32_t> crcs;
        std::istringstream in(r.out);
        bool rows = false;
        for (std::string line; std::getline(in, line);) {
            // The listing has a dashed line above and below its rows. The first starts the reading
            // and the second ends it, so the totals line is not taken for a member.
            if (line.rfind("--------", 0) == 0) {
                if (rows) break;
                rows = true;
                continue;
            }
            if (!rows) continue;
            std::istringstream fields(line);
            std::string length, method, size, ratio, date, time, crc, name;
            fields >> length >> method >> size >> ratio >> date >> time >> crc;
            // The name is the rest of the line after seven columns, so one with spaces stays
            // whole.
            std::getline(fields >> std::ws, name);
            // The whole path is compared, so only a description at the top is left out;
            // sub/file_id.diz would count.
            if (name.empty() || name.back() == '/' || name == "file_id.diz") continue;
            crcs.push_back(static_cast<std::uint32_t>(std::stoul(crc, nullptr, 16)));
        }
        // The caller loops over this list, and an empty one would pass without checking anything.
        EXPECT_FALSE(crcs.empty()) << archive;
        return crcs;
    }
    // STAGE is emptied first, so nothing from an earlier call gets into the next archive. Parent
    // directories are made for names such as sub/prog.exe.
    void stage(const std::vector<std::pair<std::string, std::string>>& members) {
        fs::remove_all(dir + "STAGE");
        fs::create_directory(dir + "STAGE");
        for (const auto& [name, text] : members) {
            fs::create_directories(fs::path(dir + "STAGE/" + name).parent_path());
            writeFile(dir + "STAGE/" + name, text);
        }
    }

    std::string dir;
    std::string cfg;
};

TEST_F(Krvsm2Add, ArchivesOfTodaysToolsGiveEveryMembersCrcAndTheDatabaseStillValidates) {
    stage({{"file_id.diz", "The description\n"},
           {"readme.txt", "Read me first\n"},
           {"sub/prog.exe", "MZ program " + std::string(3000, 'p')},
           {"data.dat", std::string(20000, 'd')}});
    sh("cd STAGE && zip -q -r ../FILES/INFOZIP.ZIP .");
    sh("cd STAGE && 7zz a -tzip -bso0 -bsp0 ../FILES/SEVENZIP.ZIP file_id.diz readme.txt sub "
       "data.dat");
    // The program in sub is not named here, so with the description left out this archive gives
    // two records.
    sh("cd STAGE && arj a -y -r ../FILES/PACKED.ARJ file_id.diz readme.txt data.dat >/dev/null");
    // Python's zipfile into a pipe: data descriptors, CRC and sizes zero in the headers.
    sh("python3 -c \"import zipfile, sys\n"
       "z = zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED)\n"
       "z.writestr('streamed.txt', 'streamed member\\n' * 50)\n"
       "z.writestr('file_id.diz', 'streamed description')\n"
       "z.close()\" | cat > FILES/STREAMED.ZIP");
    // Forcing ZIP64 puts its header fields on a member of only 108 bytes, so no huge file is
    // needed.
    sh("python3 -c \"import zipfile\n"
       "z = zipfile.ZipFile('FILES/LARGE.ZIP', 'w', zipfile.ZIP_DEFLATED)\n"
       "with z.open('zip64.txt', 'w', force_zip64=True) as f: f.write(b'zip64 member' * 9)\n"
       "z.close()\"");
    stage({{"lha.txt", "packed by lha\n"}});
    sh("cd STAGE && lha aq ../FILES/OLD.LZH lha.txt");
    writeFile(dir + "FILES/NOTES.TXT", "a plain file\n");

    const RunResult r = krvsm2({"-A" + dir + "FILES/"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("krvsm2: Adding to Duplication Database: Directory: "), std::string::npos)
        << r.err;
    // An unknown format is only a warning: the exit code stays 0, and the file's own CRC is
    // recorded below.
    EXPECT_NE(r.err.find("WARNING: Unknown archive format 'NOTES.TXT'"), std::string::npos)
        << r.err;

    const std::multiset<std::uint32_t> have = databaseCrcs();
    for (const char* zip :
         {"FILES/INFOZIP.ZIP", "FILES/SEVENZIP.ZIP", "FILES/STREAMED.ZIP", "FILES/LARGE.ZIP"}) {
        // At least one, not exactly one: readme.txt is in the Info-ZIP, 7-Zip and ARJ archives and
        // so has three records. The exact total is checked further down.
        for (std::uint32_t crc : unzipCrcs(zip))
            EXPECT_GE(have.count(crc), 1u) << zip << " member " << std::hex << crc;
    }
    // unzip cannot list ARJ, LZH or plain files, so these CRCs are computed from the contents.
    for (const std::string& text : {std::string("Read me first\n"), std::string(20000, 'd'),
                                    std::string("packed by lha\n"), std::string("a plain file\n")})
        EXPECT_GE(have.count(crc32Bytes(text)), 1u) << text.substr(0, 20);
    // The description files at the tops of the archives are no member of anything.
    EXPECT_EQ(have.count(crc32Bytes("The description\n")), 0u);
    EXPECT_EQ(have.count(crc32Bytes("streamed description")), 0u);
    // Zip: 3 (the top description left out), 7-Zip 3, ARJ 2, streamed 1, ZIP64 1, LHA 1, plain 1.
    EXPECT_EQ(have.size(), 12u);

    const std::string log = readFile(dir + "KRV.LOG");
    // This counts the files in FILES, six archives and one plain file, not the 12 records they
    // gave.
    EXPECT_NE(log.find("Total number of files added:  7"), std::string::npos) << log;
    EXPECT_NE(log.find("KRVSM exited with errorlevel 0"), std::string::npos) << log;
    EXPECT_TRUE(filesIn(dir + "WORK").empty()) << "work directory left";

    // chkbase2 is given both files, so the index must still fit the main file after the additions.
    const RunResult check = runProgram(
        {binPath("chkbase2"), "-D" + dir + "DB.DB", "-I" + dir + "DB.IDX", "-L" + dir + "CHK.LOG"},
        dir);
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

TEST_F(Krvsm2Add, UnpackingAllAndRecursingReachNestedArchivesInSubdirectories) {
    stage({{"inner.txt", "inside the nested archive\n"}});
    // Written above STAGE, because the next stage call empties that directory.
    sh("cd STAGE && arj a -y ../INNER.ARJ inner.txt >/dev/null");
    stage({{"outer.txt", "in the outer archive\n"}});
    sh("mv INNER.ARJ STAGE/ && cd STAGE && zip -q ../OUTER.ZIP outer.txt INNER.ARJ");
    fs::create_directories(dir + "FILES/DEEP/ER");
    // Two levels down, with nothing in FILES itself, so without recursion the run would find no
    // archive.
    fs::rename(dir + "OUTER.ZIP", dir + "FILES/DEEP/ER/OUTER.ZIP");

    const RunResult r = krvsm2({"-A" + dir + "FILES/*.ZIP", "-U", "-R"});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    // Compared exactly: the nested archive gives its member's CRC but no record of its own,
    // although its name does not match *.ZIP.
    EXPECT_EQ(databaseCrcs(),
              (std::multiset<std::uint32_t>{crc32Bytes("inside the nested archive\n"),
                                            crc32Bytes("in the outer archive\n")}));
    const std::string log = readFile(dir + "KRV.LOG");
    EXPECT_NE(log.find("Unpacking all archives"), std::string::npos) << log;
    EXPECT_NE(log.find("Recursing subdirectories"), std::string::npos) << log;
    EXPECT_TRUE(filesIn(dir + "WORK").empty());
    EXPECT_EQ(filesIn(dir + "FILES/DEEP/ER"), std::vector<std::string>{"OUTER.ZIP"});
}

// A scheduled job tells a failed operation by its errorlevel: 1, the reason in the run
// log and the disk log.
TEST_F(Krvsm2Add, TheDatabaseHeldByAKrv2NodeIsNotTouchedAndTheJobIsToldSo) {
    writeFile(dir + "FILES/A.TXT", "a file\n");
    const std::string before = readFile(dir + "DB.DB");
    // The holder denies nothing to others, yet its open handle alone must make krvsm2 refuse.
    OtherProcess node(
        [&] { return platform::openFile(dir + "DB.DB", "rb+", platform::Share::DenyNone); });
    ASSERT_TRUE(node.holding());
    const RunResult r = krvsm2({"-A" + dir + "FILES/"});
    const RunResult compile = krvsm2({"-S"});
    const RunResult purge = krvsm2({"-P12"});
    // Released only after all three runs have ended, so each of them met the held database.
    node.finish();
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(r.err.find("ERROR: Can't open the duplication database (add)"), std::string::npos)
        << r.err;
    EXPECT_EQ(compile.exitCode, 1) << compile.err;
    EXPECT_EQ(purge.exitCode, 1) << purge.err;
    EXPECT_EQ(readFile(dir + "DB.DB"), before);
    EXPECT_NE(readFile(dir + "KRV.LOG").find("Can't open the duplication database (add)"),
              std::string::npos);
    EXPECT_NE(readFile(dir + "KRV.LOG").find("KRVSM exited with errorlevel 1"), std::string::npos);
}

}  // namespace
}  // namespace krv::test
