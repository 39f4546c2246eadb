// Adding files to the duplication database: plain files, archive directories, unpacking,
// the work directory, hostile archives and directories, the main file's guards, and the
// menu's form on a virtual screen. The archives are made by the real archivers.
#include "manager/dupdb_add.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/dupdb.h"
#include "common/dupdb_crc.h"
#include "common/report.h"
#include "manager/operations.h"
#include "manager/state.h"
#include "manager_fixture.h"
#include "platform/file.h"
#include "support/test_support.h"
#include "ui/keys.h"
#include "ui/msgfile.h"

namespace krv {
namespace {

namespace fs = std::filesystem;

// Reads the database as a four-byte signature followed by ten-byte records. A file of 24 bytes
// gives two records, decoded at offsets 4 and 14. The database must exist, so a test that expects
// no records still requires a file with its signature.
std::vector<DupRecord> readRecords(const std::string& path) {
    const std::string bytes = test::readFile(path);
    std::vector<DupRecord> records;
    EXPECT_GE(bytes.size(), 4u);
    // ASSERT_GE can't be used in a function that returns a value, so the failure is noted above
    // and the function leaves by itself before the signature is looked at.
    if (bytes.size() < 4) return records;
    EXPECT_EQ(bytes.substr(0, 4), "DB02");
    EXPECT_EQ((bytes.size() - 4) % 10, 0u) << "torn record in " << path;
    for (std::size_t at = 4; at + 10 <= bytes.size(); at += 10) {
        DupRecord r;
        decodeDupRecord(bytes, at, r);
        records.push_back(r);
    }
    return records;
}

// A multiset ignores the order in which files were added but still counts duplicates, so a member
// recorded twice makes a comparison fail.
std::multiset<std::uint32_t> crcsOf(const std::vector<DupRecord>& records) {
    std::multiset<std::uint32_t> crcs;
    for (const DupRecord& r : records) crcs.insert(r.crc);
    return crcs;
}

std::uint32_t crcOf(const std::string& text) {
    return crc32Bytes(text);
}

// Gives each test its own board directory: FILES holds what is added, STAGE is where archives are
// put together, WORK is the archive work directory. DB.DB is not created here, so a test starts
// without a database.
class AddFiles : public test::ManagerScreen {
  protected:
    void SetUp() override {
        ManagerScreen::SetUp();
        // Short, so that a path fits the form's 30-character field.
        dir = test::shortBoardDir("ka");
        ASSERT_FALSE(dir.empty());
        for (const char* sub : {"FILES", "WORK", "STAGE"}) fs::create_directory(dir + sub);
        ConfigRecord& cfg = config();
        cfg.dupCheckMode = 1;
        cfg.dupDatabase = dir + "DB.DB";
        cfg.archiveWorkDir = dir + "WORK/";
        // The position matters: slot 2 is LZH, and the tests of failing unpackers overwrite that
        // slot's command.
        const char* slots[][2] = {
            {"ARJ", "arj x -y @ARC@"}, {"ZIP", "unzip -o -qq @ARC@"}, {"LZH", "lha xfq @ARC@"}};
        cfg.archiverCount = 3;
        for (std::size_t i = 0; i < 3; ++i) {
            cfg.archiverExt[i] = slots[i][0];
            cfg.archiverUnpack[i] = slots[i][1];
            cfg.archiverKnown[i] = 1;
            cfg.archiverErrorlevel[i] = 0;
            cfg.archiverWindow[i] = 1;
        }
        captureRunLog();
    }
    void TearDown() override {
        // TearDown also runs when the assertion in SetUp has failed, and then dir may be empty.
        if (!dir.empty()) fs::remove_all(dir);
        ManagerScreen::TearDown();
    }
    void sh(const std::string& command) {
        const test::RunResult r = test::runProgram({"sh", "-c", command}, dir);
        ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.err << r.out;
    }
    // Members written into STAGE and packed by `packer` into `target` (relative to dir).
    void pack(const std::string& packer, const std::string& target,
              const std::map<std::string, std::string>& members) {
        // STAGE is emptied first, so members of an earlier archive can't get into this one. The
        // new members stay there after the call.
        fs::remove_all(dir + "STAGE");
        fs::create_directory(dir + "STAGE");
        std::string names;
        // The map is walked in name order, which is also the order in which the names are given to
        // the packer. Names go to the shell unquoted, so they must not contain spaces or shell
        // characters.
        for (const auto& [name, text] : members) {
            fs::create_directories(fs::path(dir + "STAGE/" + name).parent_path());
            test::writeFile(dir + "STAGE/" + name, text);
            names += " " + name;
        }
        sh("cd STAGE && " + packer + " ../" + target + names + " >/dev/null");
    }
    // Reads the file afresh at each call, so it shows the database as the latest add left it.
    std::vector<DupRecord> records() { return readRecords(dir + "DB.DB"); }
    // The work directory is gone and nothing else was left in the archive work directory.
    void expectWorkClean() { EXPECT_TRUE(test::filesIn(dir + "WORK").empty()) << logText(); }

    // Names are appended to it directly, so it has to end with a slash.
    std::string dir;
};

TEST_F(AddFiles, PlainFilesGetTheirOwnCrcSizeAndMonthAndUnknownFormatsAreWarnedAbout) {
    test::writeFile(dir + "FILES/a.txt", "first file\n");
    test::writeFile(dir + "FILES/b.dat", std::string(5000, 'b'));
    test::writeFile(dir + "FILES/empty.txt", "");
    // Both files get a date in March 2021, so the expected stamp doesn't depend on the day the
    // test runs. The middle of the month keeps clear of its edges.
    sh("touch -d 2021-03-17T12:00:00 FILES/a.txt FILES/b.dat");
    ASSERT_EQ(addToDupDatabase(dir + "FILES/*.*", false, false), 0);
    const std::vector<DupRecord> got = records();
    ASSERT_EQ(got.size(), 2u);  // the empty file has no CRC to record
    EXPECT_EQ(got[0].crc, crcOf("first file\n"));
    EXPECT_EQ(got[0].size, 11);
    EXPECT_EQ(got[1].crc, crcOf(std::string(5000, 'b')));
    EXPECT_EQ(got[1].size, 5000);
    for (const DupRecord& r : got) EXPECT_EQ(r.stamp, makeDupStamp(2021, 3, false));
    const std::string text = logText();
    EXPECT_NE(text.find("Unknown archive format 'A.TXT'"), std::string::npos) << text;
    EXPECT_NE(text.find("Unknown archive format 'EMPTY.TXT'"), std::string::npos) << text;
    // The log counts files, not records: the empty file is the third one here although the
    // database received two records.
    EXPECT_NE(text.find("Total number of files added:  3"), std::string::npos) << text;
}

TEST_F(AddFiles, ZipAndArjDirectoriesGiveTheirMembersButNotTheTopDescriptionFile) {
    // Five members go into the ZIP and two come out as records: the top file_id.diz and DESC.SDI
    // are left out as descriptions and empty.txt has no CRC. In sub/ the same description name is
    // an ordinary member. The ARJ adds one more, since its VENDINFO.DIZ is left out too, which
    // makes three CRCs.
    const std::map<std::string, std::string> members = {
        {"file_id.diz", "A description\n"},
        {"sub/FILE_ID.DIZ", "Not the description\n"},
        {"prog.exe", "MZ program bytes"},
        {"DESC.SDI", "another description\n"},
        {"empty.txt", ""}};  // no CRC to record
    pack("zip -q -r", "FILES/T.ZIP", members);
    pack("arj a -y", "FILES/T.ARJ", {{"prog.exe", "MZ other program"}, {"VENDINFO.DIZ", "v"}});
    ASSERT_EQ(addToDupDatabase(dir + "FILES/", false, false), 0);
    EXPECT_EQ(crcsOf(records()),
              (std::multiset<std::uint32_t>{crcOf("Not the description\n"),
                                            crcOf("MZ program bytes"), crcOf("MZ other program")}));
    for (const DupRecord& r : records()) EXPECT_EQ(r.stamp & kStampFlagBits, 0);
    expectWorkClean();
}

TEST_F(AddFiles, DefectiveArchivesKeepTheRecordsReadBeforeTheDamage) {
    // With -0 the members are stored uncompressed, so two.txt takes up its full 4000 bytes in the
    // archive, and one.txt comes before it.
    pack("zip -q -0", "FILES/CUT.ZIP",
         {{"one.txt", "member one\n"}, {"two.txt", std::string(4000, 't')}});
    // Cut inside the second member's data.
    const std::string whole = test::readFile(dir + "FILES/CUT.ZIP");
    // The whole is a little over 4000 bytes, so half of it plus 200 lands past byte 2200, after
    // one.txt and inside two.txt. The cut also removes the ZIP's central directory, which stands
    // at the end, so one.txt can be found only through its own local header.
    test::writeFile(dir + "FILES/CUT.ZIP", whole.substr(0, whole.size() / 2 + 200));
    // The member is encrypted. It gives no record, and the archive gets the same warning as the
    // damaged one.
    pack("zip -q -P secret", "FILES/LOCKED.ZIP", {{"hidden.txt", "secret text\n"}});
    ASSERT_EQ(addToDupDatabase(dir + "FILES/*.ZIP", false, false), 0);
    EXPECT_EQ(crcsOf(records()), (std::multiset<std::uint32_t>{crcOf("member one\n")}));
    const std::string text = logText();
    EXPECT_NE(text.find("Defective archive 'CUT.ZIP'"), std::string::npos) << text;
    EXPECT_NE(text.find("Defective archive 'LOCKED.ZIP'"), std::string::npos) << text;
}

TEST_F(AddFiles, NestedArchivesAreUnpackedOnlyWhenAllAreUnpackedOutsideTheWorkDirectory) {
    pack("lha aq", "INNER.LZH", {{"deep.txt", "deep inside\n"}, {"deeper.dat", "deeper data"}});
    // After pack() STAGE still holds the inner archive's members, so the finished archive waits
    // outside while STAGE is emptied and made anew for the outer one.
    fs::rename(dir + "INNER.LZH", dir + "STAGE.LZH");
    fs::remove_all(dir + "STAGE");
    fs::create_directory(dir + "STAGE");
    fs::rename(dir + "STAGE.LZH", dir + "STAGE/inner.lzh");
    test::writeFile(dir + "STAGE/top.txt", "top level\n");
    sh("cd STAGE && zip -q ../FILES/OUTER.ZIP inner.lzh top.txt");
    // The inner archive's own CRC is what a run without unpacking should record, since it then
    // counts as a plain member.
    const std::uint32_t lzhCrc = fileCrc32(dir + "STAGE/inner.lzh");

    ASSERT_EQ(addToDupDatabase(dir + "FILES/OUTER.ZIP", false, false), 0);
    EXPECT_EQ(crcsOf(records()), (std::multiset<std::uint32_t>{lzhCrc, crcOf("top level\n")}));
    // An add appends to an existing database, so it is removed to keep the first run's records out
    // of the second comparison.
    fs::remove(dir + "DB.DB");

    // Unpacking replaces inner.lzh by its two members: three records are expected, and the inner
    // archive's own CRC is not among them.
    ASSERT_EQ(addToDupDatabase(dir + "FILES/OUTER.ZIP", true, false), 0);
    EXPECT_EQ(crcsOf(records()),
              (std::multiset<std::uint32_t>{crcOf("deep inside\n"), crcOf("deeper data"),
                                            crcOf("top level\n")}));
    // Nothing was unpacked beside the archive, and the work directory is gone.
    EXPECT_EQ(test::filesIn(dir + "FILES"), std::vector<std::string>{"OUTER.ZIP"});
    expectWorkClean();
}

TEST_F(AddFiles, AnArchiveOfAnotherFormatIsUnpackedAndALeftoverWorkDirectoryReplaced) {
    // An LZH goes through its unpack command even though unpacking all archives is not asked for.
    pack("lha aq", "FILES/PLAIN.LZH", {{"a.txt", "lha member\n"}});
    // A work directory left by a session that was killed, with a stale file in it.
    fs::create_directory(dir + "WORK/$KRVADD.WRK");
    test::writeFile(dir + "WORK/$KRVADD.WRK/stale.txt", "stale\n");
    ASSERT_EQ(addToDupDatabase(dir + "FILES/PLAIN.LZH", false, false), 0);
    // The stale file's CRC is missing from the expected set, so the leftover must be cleared
    // before the unpacker's files are read.
    EXPECT_EQ(crcsOf(records()), (std::multiset<std::uint32_t>{crcOf("lha member\n")}));
    expectWorkClean();
}

TEST_F(AddFiles, TheWorkDirectoryIsNeverAddedWhenItLiesInTheDirectoriesAdded) {
    fs::create_directories(dir + "FILES/WORK/$KRVADD.WRK/1");
    test::writeFile(dir + "FILES/WORK/$KRVADD.WRK/1/stale.txt", "left by a killed session\n");
    test::writeFile(dir + "FILES/WORK/notes.txt", "the sysop's own notes\n");
    pack("lha aq", "FILES/in.lzh", {{"member.txt", "lha member\n"}});
    // The work directory now lies inside the tree that is searched recursively. What is under
    // $KRVADD.WRK must stay out of the database, while notes.txt right beside it is a file like
    // any other and gets its record.
    config().archiveWorkDir = dir + "FILES/WORK/";
    ASSERT_EQ(addToDupDatabase(dir + "FILES/", false, true), 0);
    EXPECT_EQ(crcsOf(records()), (std::multiset<std::uint32_t>{crcOf("the sysop's own notes\n"),
                                                               crcOf("lha member\n")}));
    // Removing the leftover must not touch other files in the archive work directory.
    EXPECT_EQ(test::filesIn(dir + "FILES/WORK"), std::vector<std::string>{"notes.txt"});
}

TEST_F(AddFiles, UnpackFailuresAreWarningsAndTheOperationGoesOn) {
    test::writeFile(dir + "FILES/B.TXT", "plain\n");
    pack("lha aq", "FILES/C.LZH", {{"c.txt", "c member\n"}});
    config().archiveWorkDir.clear();  // no work space at all
    // A single archive that can't be handled doesn't change the status: the run still returns 0
    // and B.TXT is recorded.
    ASSERT_EQ(addToDupDatabase(dir + "FILES/", false, false), 0);
    std::string text = logText();
    EXPECT_NE(text.find("Can't create work space for 'C.LZH'"), std::string::npos) << text;
    EXPECT_EQ(crcsOf(records()), (std::multiset<std::uint32_t>{crcOf("plain\n")}));

    config().archiveWorkDir = dir + "WORK/";
    // The false command does nothing but exit with a non-zero status, which stands for an unpacker
    // that runs and fails.
    config().archiverUnpack[2] = "false @ARC@";
    fs::remove(dir + "DB.DB");
    ASSERT_EQ(addToDupDatabase(dir + "FILES/C.LZH", false, false), 0);
    text = logText();
    EXPECT_NE(text.find("Can't unpack 'C.LZH'"), std::string::npos) << text;
    // records() also checks the signature, so this shows that the database is made even when
    // nothing could be added to it.
    EXPECT_TRUE(records().empty());
    // A command that doesn't exist is reported differently from an unpacker that ran and failed:
    // the message carries -1.
    config().archiverUnpack[2] = "no-such-unpacker-krv @ARC@";
    ASSERT_EQ(addToDupDatabase(dir + "FILES/C.LZH", false, false), 0);
    text = logText();
    EXPECT_NE(text.find("Unknown error 'C.LZH' (-1)"), std::string::npos) << text;
    expectWorkClean();
}

// A ZIP written by Python's zipfile with the given member names and a patch applied.
void pythonZip(const std::string& path, const std::string& body) {
    // The body is pasted in as Python statements that use z, so each must end with a newline. The
    // path stands between single quotes and must not contain one itself. Closing z writes the
    // central directory.
    const std::string script =
        "import zipfile, struct\n"
        "z = zipfile.ZipFile('" +
        path + "', 'w')\n" + body + "z.close()\n";
    const test::RunResult r = test::runProgram({"python3", "-c", script});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(AddFiles, HostileArchivesNeverWriteOutsideTheWorkDirectory) {
    // Two ways out of the tree, parent steps and an absolute path, together with one harmless
    // member.
    pythonZip(dir + "FILES/ESCAPE.ZIP",
              "z.writestr('../../escaped.txt', 'out of the tree\\n')\n"
              "z.writestr('/tmp/absolute-krv-test.txt', 'absolute\\n')\n"
              "z.writestr('good.txt', 'good\\n')\n");
    // Read from its directory: every member's fingerprint, nothing written anywhere.
    ASSERT_EQ(addToDupDatabase(dir + "FILES/ESCAPE.ZIP", false, false), 0);
    EXPECT_EQ(crcsOf(records()),
              (std::multiset<std::uint32_t>{crcOf("out of the tree\n"), crcOf("absolute\n"),
                                            crcOf("good\n")}));
    // Unpacked: the unpacker refuses the names (and says so with its errorlevel), and
    // whatever it writes stays inside the work directory, which goes.
    fs::remove(dir + "DB.DB");
    ASSERT_EQ(addToDupDatabase(dir + "FILES/ESCAPE.ZIP", true, false), 0);
    EXPECT_NE(logText().find("Can't unpack 'ESCAPE.ZIP'"), std::string::npos) << logText();
    // good.txt is missing as well: when the unpacker reports failure, nothing from that archive is
    // recorded.
    EXPECT_TRUE(records().empty());
    // These are the places the names would lead to. Two steps up from WORK/$KRVADD.WRK is dir, and
    // from a numbered directory below it, WORK.
    for (const std::string& place :
         {dir + "escaped.txt", dir + "WORK/escaped.txt", dir + "FILES/escaped.txt",
          std::string("/tmp/escaped.txt"), std::string("/tmp/absolute-krv-test.txt")})
        EXPECT_FALSE(fs::exists(place)) << place;
    EXPECT_EQ(test::filesIn(dir + "FILES"), std::vector<std::string>{"ESCAPE.ZIP"});
    expectWorkClean();
}

TEST_F(AddFiles, AnArchiveClaimingHugeSizesIsRecordedCappedAndNeverUnpacked) {
    // One small ZIP64 member whose header claims a petabyte unpacked.
    pythonZip(dir + "FILES/HUGE.ZIP",
              "with z.open('big.dat', 'w', force_zip64=True) as f: f.write(b'small really')\n");
    std::string bytes = test::readFile(dir + "FILES/HUGE.ZIP");
    // A ZIP local header has 30 fixed bytes, so the search starts behind them. The four bytes
    // looked for are the ZIP64 extra field's id, 1, and its length, 16, both low byte first.
    const std::size_t extra = bytes.find(std::string("\x01\x00\x10\x00", 4), 30);
    ASSERT_NE(extra, std::string::npos);
    // Skipping the id and length leads to the unpacked size, eight bytes with the lowest first.
    // The 4 is at index 6, which gives 4 * 2^48 = 2^50. Eight bytes replace eight, so the offsets
    // stay valid, and the explicit length keeps the zero bytes in the string.
    bytes.replace(extra + 4, 8, std::string("\0\0\0\0\0\0\x04\0", 8));  // 2^50
    test::writeFile(dir + "FILES/HUGE.ZIP", bytes);

    ASSERT_EQ(addToDupDatabase(dir + "FILES/HUGE.ZIP", false, false), 0);
    std::vector<DupRecord> got = records();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].crc, crcOf("small really"));
    EXPECT_EQ(got[0].size, 0x7FFFFFFF);  // as krv2 records a member of 2 GB or more

    fs::remove(dir + "DB.DB");
    // With unpacking asked for, the claimed size is enough to refuse work space. That is a warning
    // and the status stays 0.
    ASSERT_EQ(addToDupDatabase(dir + "FILES/HUGE.ZIP", true, false), 0);
    const std::string text = logText();
    EXPECT_NE(text.find("Can't create work space for 'HUGE.ZIP'"), std::string::npos) << text;
    EXPECT_TRUE(records().empty());
    expectWorkClean();
}

TEST_F(AddFiles, LinksAndSpecialFilesAreNeverFollowedNorAdded) {
    test::writeFile(dir + "OUTSIDE.TXT", "outside the directory\n");
    fs::create_directory(dir + "FILES/SUB");
    test::writeFile(dir + "FILES/SUB/in.txt", "inside\n");
    fs::create_symlink(dir + "OUTSIDE.TXT", dir + "FILES/link.txt");
    // The link leads back to dir, which contains FILES again. Following it would go round in
    // circles and would also reach OUTSIDE.TXT.
    fs::create_directory_symlink(dir, dir + "FILES/SUB/up");  // a loop
    fs::create_directory_symlink(dir + "STAGE", dir + "FILES/stage");
    test::writeFile(dir + "STAGE/staged.txt", "staged\n");
    // Opening a pipe for reading normally blocks until a writer appears, so an add that opened
    // this one could hang the test.
    ASSERT_EQ(mkfifo((dir + "FILES/pipe").c_str(), 0600), 0);
    // The directory is named without a closing slash or a pattern, which means all its files.
    ASSERT_EQ(addToDupDatabase(dir + "FILES", false, true), 0);
    EXPECT_EQ(crcsOf(records()), (std::multiset<std::uint32_t>{crcOf("inside\n")}));
    const std::string text = logText();
    EXPECT_NE(text.find("Link or special file"), std::string::npos) << text;
}

TEST_F(AddFiles, SubdirectoriesOnlyWhenRecursingAndThePatternAppliesToFilesOnly) {
    fs::create_directories(dir + "FILES/GAMES/OLD");
    test::writeFile(dir + "FILES/top.txt", "top\n");
    test::writeFile(dir + "FILES/GAMES/game.txt", "game\n");
    test::writeFile(dir + "FILES/GAMES/game.dat", "not matched\n");
    test::writeFile(dir + "FILES/GAMES/OLD/old.txt", "old\n");
    ASSERT_EQ(addToDupDatabase(dir + "FILES/*.TXT", false, false), 0);
    EXPECT_EQ(crcsOf(records()), (std::multiset<std::uint32_t>{crcOf("top\n")}));
    fs::remove(dir + "DB.DB");
    // GAMES and OLD don't match *.TXT but are entered all the same, while game.dat in GAMES is
    // left out. The pattern also matches the lower-case names on disk.
    ASSERT_EQ(addToDupDatabase(dir + "FILES/*.TXT", false, true), 0);
    EXPECT_EQ(crcsOf(records()),
              (std::multiset<std::uint32_t>{crcOf("top\n"), crcOf("game\n"), crcOf("old\n")}));
}

TEST_F(AddFiles, AListFileNamesTheDirectoriesSkippingBlankAndCommentLines) {
    fs::create_directory(dir + "MORE");
    test::writeFile(dir + "FILES/one.txt", "one\n");
    test::writeFile(dir + "MORE/two.txt", "two\n");
    test::writeFile(dir + "MORE/three.dat", "three\n");
    test::writeFile(dir + "LIST.TXT", "; the directories to add\r\n\r\n" + dir +
                                          "FILES/\r\n   \r\n" + dir + "MORE/*.TXT\r\n");
    ASSERT_EQ(addToDupDatabase("@" + dir + "LIST.TXT", false, false), 0);
    EXPECT_EQ(crcsOf(records()), (std::multiset<std::uint32_t>{crcOf("one\n"), crcOf("two\n")}))
        << logText();
    // A list file can be introduced by ! as well as by @. One that can't be opened fails the whole
    // run.
    EXPECT_EQ(addToDupDatabase("!" + dir + "MISSING.TXT", false, false), -1);
    EXPECT_NE(logText().find("Can't open '"), std::string::npos);
}

// A directory the sysop named that is not there fails the run, so that a scheduled -A
// is told; the directories that are there are still added.
TEST_F(AddFiles, ANamedDirectoryThatIsMissingFailsTheRunAfterTheOthersAreAdded) {
    test::writeFile(dir + "FILES/one.txt", "one\n");
    test::writeFile(dir + "LIST.TXT", dir + "GONE/\r\n" + dir + "FILES/\r\n");
    EXPECT_EQ(addToDupDatabase(dir + "GONE/*.*", false, false), -1);
    // The missing directory comes first in the list, so the record of one.txt shows that the run
    // went on to the next line before it returned -1.
    EXPECT_EQ(addToDupDatabase("@" + dir + "LIST.TXT", false, false), -1);
    EXPECT_EQ(crcsOf(records()), (std::multiset<std::uint32_t>{crcOf("one\n")})) << logText();
    EXPECT_NE(logText().find("Can't access subdirectory '"), std::string::npos);
}

TEST_F(AddFiles, EscapeAsksAndYesLeavesOnlyTheDirectoryInHand) {
    fs::create_directory(dir + "MORE");
    for (const char* name : {"a.txt", "b.txt", "c.txt"})
        test::writeFile(dir + "FILES/" + name, std::string("first ") + name);
    test::writeFile(dir + "MORE/d.txt", "second d");
    test::writeFile(dir + "LIST.TXT", dir + "FILES/\n" + dir + "MORE/\n");
    struct Case {
        int answer;
        std::size_t records;
    };
    // With y the rest of FILES is skipped after its first file, but MORE is still done: 1 + 1 = 2
    // records. With n nothing is skipped: 3 + 1 = 4.
    for (const Case& c : {Case{'y', 2}, Case{'n', 4}}) {
        fs::remove(dir + "DB.DB");
        // Esc waits after the first file; the question takes the next key.
        ui::Kit::instance().feedKeys({ui::kKeyEsc, 'x', c.answer});
        ASSERT_EQ(addToDupDatabase("@" + dir + "LIST.TXT", false, false), 0);
        EXPECT_EQ(records().size(), c.records) << char(c.answer);
        const std::string text = logText();
        std::size_t aborted = 0;
        // Stepping one past each match keeps find from returning the same one again. The log is
        // not cleared between the two cases, so the count covers both.
        for (std::size_t at = 0;
             (at = text.find("Aborted by user during database add", at)) != std::string::npos; ++at)
            ++aborted;
        EXPECT_EQ(aborted, 1u);  // the first case's, and no other
    }
}

TEST_F(AddFiles, AFileThatCannotBeReadIsWarnedAboutAndNeverRecordedWithCrcZero) {
    test::writeFile(dir + "FILES/held.txt", "held by another program\n");
    test::writeFile(dir + "FILES/free.txt", "free\n");
    test::OtherProcess other([&] {
        return platform::openFile(dir + "FILES/held.txt", "rb+", platform::Share::Exclusive);
    });
    // The add must not start before the other process really has the file, or held.txt would be
    // readable.
    ASSERT_TRUE(other.holding());
    ASSERT_EQ(addToDupDatabase(dir + "FILES/", false, false), 0);
    other.finish();
    // A record with CRC zero for the held file would show up here as a second element.
    EXPECT_EQ(crcsOf(records()), (std::multiset<std::uint32_t>{crcOf("free\n")}));
    EXPECT_NE(logText().find("Can't read 'HELD.TXT'"), std::string::npos) << logText();
}

TEST_F(AddFiles, TheMainFileIsGuarded) {
    test::writeFile(dir + "FILES/a.txt", "a\n");
    const std::string dbPath = dir + "DB.DB";
    struct Case {
        const char* what;
        std::string before;  // "" = no file
        int status;
        std::string after;  // the file's bytes afterwards, records aside
    };
    // The record expected for a.txt: the CRC of its text and its size, two bytes. The stamp is
    // left alone here and taken out of the comparison below.
    DupRecord a;
    a.crc = crcOf("a\n");
    a.size = 2;
    std::string aBytes;
    encodeDupRecord(a, aBytes);
    // A signature and one filler record, 14 bytes. The torn case adds 5 bytes to make 19; these
    // must be cut off before the new record is written, or every later record would be read from
    // the wrong offset. The result is 14 + 10 = 24 bytes.
    const std::string old = std::string("DB02") + std::string(10, '\x11');
    const Case cases[] = {
        {"missing: made with its signature", "", 0, "DB02"},
        {"a torn record at the end is cut off", old + "12345", 0, old},
        {"not a duplication database: left alone", "PK\x03\x04 not a database", -1,
         "PK\x03\x04 not a database"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from its own contents, and the one with an empty string starts without
        // a file.
        fs::remove(dbPath);
        if (!c.before.empty()) test::writeFile(dbPath, c.before);
        EXPECT_EQ(addToDupDatabase(dir + "FILES/a.txt", false, false), c.status);
        std::string bytes = test::readFile(dbPath);
        if (c.status == 0) {
            ASSERT_GE(bytes.size(), 10u);
            std::string tail = bytes.substr(bytes.size() - 10);
            tail.replace(8, 2, aBytes.substr(8, 2));  // the stamp is the file's month
            EXPECT_EQ(tail, aBytes);
            // With the new record taken off, what remains must be the old contents without the
            // torn end. A refused file skips this step and is compared whole.
            bytes.resize(bytes.size() - 10);
        }
        EXPECT_EQ(bytes, c.after);
    }
    // Held by a krv2 node: one attempt, then the operation ends.
    test::OtherProcess node(
        [&] { return platform::openFile(dbPath, "rb+", platform::Share::DenyNone); });
    ASSERT_TRUE(node.holding());
    const std::string before = test::readFile(dbPath);
    EXPECT_EQ(addToDupDatabase(dir + "FILES/a.txt", false, false), -1);
    EXPECT_EQ(test::readFile(dbPath), before);
    EXPECT_NE(logText().find("Can't open the duplication database (add)"), std::string::npos);
    node.finish();
}

TEST(AddFileSpec, SplitsIntoDirectoryAndPattern) {
    test::TempDir tmp;
    fs::create_directory(tmp / "DIR");
    struct Case {
        std::string spec, directory, pattern;
    };
    // The directory has to exist on disk: DIR and DIR/ONE.ZIP have the same form, and just the
    // first names a directory, so it gets a slash and the pattern *.*. A name without a slash
    // gives an empty directory part.
    const Case cases[] = {
        {tmp / "DIR/*.ZIP", tmp / "DIR/", "*.ZIP"},
        {tmp / "DIR/", tmp / "DIR/", "*.*"},
        {tmp / "DIR", tmp / "DIR/", "*.*"},  // a directory named whole
        {tmp / "DIR/ONE.ZIP", tmp / "DIR/", "ONE.ZIP"},
        {"GAME?.ARJ", "", "GAME?.ARJ"},
    };
    for (const Case& c : cases) {
        const AddSpec split = splitAddSpec(c.spec);
        EXPECT_EQ(split.directory, c.directory) << c.spec;
        EXPECT_EQ(split.pattern, c.pattern) << c.spec;
    }
    // Description names match in any mix of case but must be the whole name, so a directory in
    // front, another extension or an extra letter rules them out.
    for (const char* name : {"FILE_ID.DIZ", "file_id.diz", "DESC.SDI", "VendInfo.Diz"})
        EXPECT_TRUE(isAddDescriptionName(name)) << name;
    for (const char* name : {"SUB/FILE_ID.DIZ", "FILE_ID.TXT", "XFILE_ID.DIZ", ""})
        EXPECT_FALSE(isAddDescriptionName(name)) << name;
}

TEST_F(AddFiles, TheFormNeedsInternalCheckingAndAddsWhatItNames) {
    test::writeFile(dir + "FILES/a.txt", "form file\n");
    ASSERT_TRUE(ui::loadMessageFile(test::binPath("KRVSM.HLP")));
    // Not internal: message 0xE173, no form.
    config().dupCheckMode = 0;
    keys({ui::kKeyF10});
    addFilesForm();
    // A successful add makes the database, so its absence shows that nothing was run.
    EXPECT_FALSE(fs::exists(dir + "DB.DB"));
    EXPECT_NE(logText().find("must be set to Internal"), std::string::npos) << logText();

    config().dupCheckMode = 1;
    const std::string spec = dir + "FILES/*.TXT";
    ASSERT_LE(spec.size(), 30u);
    // The keys in the form's order: the file specification closed with Enter, n for unpacking, y
    // for recursing, then F10 to start.
    std::vector<int> typed(spec.begin(), spec.end());
    typed.push_back(ui::kKeyEnter);
    typed.push_back('n');  // a full field hands on to the next one
    typed.push_back('y');
    typed.push_back(ui::kKeyF10);
    std::string shown;
    // The screen is copied at the first wait for a key, before the typed keys have changed the
    // form.
    keys(typed, [&](int wait) {
        if (wait == 0) shown = screen();
    });
    addFilesForm();
    EXPECT_NE(shown.find("File to add to duplication database"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Unpack all archives  (Yes/No)"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Recurse subdirectories  (Yes/No)"), std::string::npos) << shown;
    EXPECT_NE(shown.find("F10-Go"), std::string::npos) << shown;
    EXPECT_EQ(crcsOf(records()), (std::multiset<std::uint32_t>{crcOf("form file\n")}));
    EXPECT_NE(logText().find("Recursing subdirectories"), std::string::npos);

    // Esc, or an empty name: nothing happens.
    fs::remove(dir + "DB.DB");
    // Esc drops the name already typed; the F10 further down is pressed with the name still empty.
    // Neither may start an add.
    keys({'x', ui::kKeyEsc});
    addFilesForm();
    keys({ui::kKeyF10});
    addFilesForm();
    EXPECT_FALSE(fs::exists(dir + "DB.DB"));
}

TEST_F(AddFiles, RunsFromTheDuplicateCheckingMenu) {
    pack("zip -q", "FILES/MENU.ZIP", {{"menu.txt", "from the menu\n"}});
    const std::string spec = dir + "FILES/";
    // The b picks the menu entry. The form then gets the path with Enter, y for unpacking, n for
    // recursing and F10, and the last Esc leaves the menu, without which it would wait for more
    // keys.
    std::vector<int> typed = {'b'};
    typed.insert(typed.end(), spec.begin(), spec.end());
    for (int key : {int(ui::kKeyEnter), int('y'), int('n'), int(ui::kKeyF10), int(ui::kKeyEsc)})
        typed.push_back(key);
    std::string menu;
    keys(typed, [&](int wait) {
        // The first wait is the menu's own, so this copy shows its entries and not the form.
        if (wait == 0) menu = screen();
    });
    runDupCheckMenu();
    EXPECT_NE(menu.find("B - Add files to duplication database"), std::string::npos) << menu;
    // Unpacked: the member's record comes from what the unpacker left.
    EXPECT_EQ(crcsOf(records()), (std::multiset<std::uint32_t>{crcOf("from the menu\n")}));
    EXPECT_NE(logText().find("Unpacking all archives"), std::string::npos) << logText();
    expectWorkClean();
}

}  // namespace
}  // namespace krv
