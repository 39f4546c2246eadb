// The maintenance operations and the template preview run from krvsm2's menus on a real
// terminal (tmux), over a board made by krvcfg init and archives packed by the
// real archivers; what they leave is read back by chkbase2, krv2 and the database itself.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/dupdb.h"
#include "common/dupdb_crc.h"
#include "common/pdt.h"
#include "krv2_fixture.h"
#include "platform/file.h"
#include "support/test_support.h"
#include "tmux_session.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

class Krvsm2MenuOps : public Krv2Fixture {
  protected:
    void SetUp() override {
        if (!TmuxSession::available()) GTEST_SKIP() << "no tmux";
        Krv2Fixture::SetUp();
        fs::copy_file(binPath("krvsm2"), dir + "BIN/krvsm2");
        fs::create_directory(dir + "WORK");
        set({"dupCheckMode=I", "archiveWorkDir=" + dir + "WORK/"});
        addSet();
        // A new installation's first compile: the empty database and its index.
        const RunResult r =
            runProgram({dir + "BIN/krvsm2", "-C" + cfg, "-S", "-T0"}, dir, {"KRV_SCREEN=none"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_EQ(readFile(dir + "DB.DB"), "DB02");
        term = std::make_unique<TmuxSession>(dir);
    }
    void TearDown() override {
        term.reset();
        Krv2Fixture::TearDown();
    }

    // The manager on its main menu, then into the duplicate checking sub-menu.
    void openDupMenu() {
        ASSERT_TRUE(term->startManager("-C" + cfg + " -T0")) << term->screen();
        term->keys("g");
        ASSERT_TRUE(term->waitFor("G - Import foreign duplication database")) << term->screen();
        dupMenu = term->screen();
    }
    // Back on the sub-menu, its screen as it was before the operation; then out of it and
    // the menu: nothing in the configuration changed, so the manager asks nothing and
    // ends with 0.
    void leave() {
        EXPECT_TRUE(term->waitForScreen(dupMenu)) << term->screen();
        term->keys("Escape");
        ASSERT_TRUE(term->waitGone("G - Import foreign duplication database")) << term->screen();
        term->keys("Escape");
        EXPECT_EQ(term->exitLine(), "EXIT=0\n") << term->screen();
        EXPECT_TRUE(term->modesRestored());
    }

    // Waits until the run log shows `text` (the operations without a closing box end
    // with their result line there), at most five seconds.
    bool logShows(const std::string& text) {
        for (int waited = 0; waited < 5000; waited += 50) {
            if (contains(log(), text)) return true;
            usleep(50000);
        }
        return false;
    }
    // The main file's length that the index says is compiled.
    std::uint32_t compiledLength() {
        const std::string idx = readFile(dir + "DB.IDX");
        EXPECT_EQ(idx.size(), 1040u);
        if (idx.size() != 1040u) return 0;
        return std::uint8_t(idx[1028]) | std::uint8_t(idx[1029]) << 8 |
               std::uint8_t(idx[1030]) << 16 | std::uint32_t(std::uint8_t(idx[1031])) << 24;
    }
    // A compiled database holding what krv2 added for one upload, `old` records dated
    // 2001 appended behind it.
    void databaseWithAnUpload(std::size_t old = 0) {
        pack("zip -q", "UP/NEW.ZIP", someMembers("new"));
        ASSERT_EQ(krv2("-MB").exitCode, 0) << log();
        ASSERT_EQ(
            runProgram({dir + "BIN/krvsm2", "-C" + cfg, "-S", "-T0"}, dir, {"KRV_SCREEN=none"})
                .exitCode,
            0);
        std::string bytes = readFile(dir + "DB.DB");
        for (std::uint32_t i = 0; i < old; ++i)
            encodeDupRecord({0x01000193u * (i + 1), std::int32_t(1000 + i),
                             makeDupStamp(2001, 1 + int(i % 12), false)},
                            bytes);
        writeFile(dir + "DB.DB", bytes);
    }
    std::set<std::pair<std::uint32_t, std::int32_t>> fingerprints() {
        std::set<std::pair<std::uint32_t, std::int32_t>> out;
        for (const DupRecord& r : records()) out.insert({r.crc, r.size});
        return out;
    }
    std::set<std::pair<std::uint32_t, std::int32_t>> uploadFingerprints() {
        std::set<std::pair<std::uint32_t, std::int32_t>> out;
        for (const auto& [name, text] : someMembers("new"))
            out.insert({crc32Bytes(text), std::int32_t(text.size())});
        return out;
    }

    std::vector<DupRecord> records() {
        const std::string bytes = readFile(dir + "DB.DB");
        EXPECT_EQ(bytes.substr(0, 4), "DB02");
        EXPECT_EQ((bytes.size() - 4) % 10, 0u);
        std::vector<DupRecord> out;
        for (std::size_t at = 4; at + 10 <= bytes.size(); at += 10) {
            DupRecord r;
            decodeDupRecord(bytes, at, r);
            out.push_back(r);
        }
        return out;
    }
    std::multiset<std::uint32_t> crcs() {
        std::multiset<std::uint32_t> out;
        for (const DupRecord& r : records()) out.insert(r.crc);
        return out;
    }
    RunResult chkbase2() {
        return runProgram({binPath("chkbase2"), "-D" + dir + "DB.DB", "-I" + dir + "DB.IDX",
                           "-L" + dir + "CHK.LOG"},
                          dir);
    }

    std::unique_ptr<TmuxSession> term;
    std::string dupMenu;
};

// B: a directory of zips added from the form; every member's CRC is in the database,
// nothing else is, chkbase2 passes it, and an upload of the same files is a duplicate.
TEST_F(Krvsm2MenuOps, FilesAddedFromTheMenuAreInTheDatabaseAndCatchARepeatUpload) {
    fs::create_directory(dir + "FILES");
    pack("zip -q", "FILES/ONE.ZIP", someMembers("one"));
    pack("zip -q", "FILES/TWO.ZIP", someMembers("two"));
    writeFile(dir + "FILES/NOTES.TXT", "not matched by the pattern\n");

    openDupMenu();
    term->keys("b");
    ASSERT_TRUE(term->waitFor("File to add to duplication database")) << term->screen();
    term->text(dir + "FILES/*.ZIP");
    term->keys("F10");
    ASSERT_TRUE(term->waitFor("File:         COMPLETE")) << term->screen();
    EXPECT_TRUE(contains(term->screen(), "Total files:  2")) << term->screen();
    term->keys("Enter");
    ASSERT_TRUE(term->waitGone("COMPLETE")) << term->screen();
    leave();

    std::multiset<std::uint32_t> want;
    for (const char* seed : {"one", "two"})
        for (const auto& [name, text] : someMembers(seed)) want.insert(crc32Bytes(text));
    EXPECT_EQ(crcs(), want);
    EXPECT_TRUE(filesIn("WORK").empty()) << "work directory left";
    const RunResult check = chkbase2();
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_TRUE(contains(log(), "Total number of files added:  2")) << log();

    // The same members uploaded again are found in the appended records.
    pack("zip -q", "UP/AGAIN.ZIP", someMembers("one"));
    krv2("-MB");
    EXPECT_TRUE(contains(log(), "FAILURE: Duplication (100%/100%) 'AGAIN.ZIP'")) << log();
    EXPECT_TRUE(filesIn("DEST").empty()) << log();
}

// G: a small FWKCS export imported from the form: its entries become records (dated
// alike), the lines that are no entries are skipped, chkbase2 passes the result, and
// krv2 knows the files it lists.
TEST_F(Krvsm2MenuOps, AForeignExportImportedFromTheMenuBecomesRecords) {
    const std::string one = "Read me first one\n";
    const std::string two = std::string(300, 'd') + "two";
    char line[64];
    std::string text = "FWKCS export" + std::string(23, ' ') + "cs listing\r\n";
    std::snprintf(line, sizeof line, "%08X%08X  README.TXT\r\n", crc32Bytes(one),
                  static_cast<unsigned>(one.size()));
    text += line;
    text += "not an entry at all\r\n";
    std::snprintf(line, sizeof line, "%08X%08X  DATA.DAT\r\n", crc32Bytes(two),
                  static_cast<unsigned>(two.size()));
    text += line;
    writeFile(dir + "FWKCS.TXT", text + "\x1A");

    openDupMenu();
    term->keys("End");
    term->keys("Enter");
    ASSERT_TRUE(term->waitFor("Foreign duplication database to import")) << term->screen();
    term->text(dir + "FWKCS.TXT");
    term->keys("Enter");
    term->text("f");
    term->keys("F10");
    ASSERT_TRUE(term->waitFor("2 records imported, 1 malformed lines skipped")) << term->screen();
    term->keys("Enter");
    ASSERT_TRUE(term->waitGone("records imported")) << term->screen();
    leave();

    const std::vector<DupRecord> got = records();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].crc, crc32Bytes(one));
    EXPECT_EQ(got[0].size, static_cast<std::int32_t>(one.size()));
    EXPECT_EQ(got[1].crc, crc32Bytes(two));
    EXPECT_EQ(got[1].size, static_cast<std::int32_t>(two.size()));
    EXPECT_EQ(got[0].stamp, got[1].stamp);
    const RunResult check = chkbase2();
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_TRUE(contains(log(), "Foreign database import successful...2 records imported"))
        << log();

    // An upload of those two files is found in the imported records.
    pack("zip -q", "UP/FOREIGN.ZIP", {{"readme.txt", one}, {"data.dat", two}});
    krv2("-MB");
    EXPECT_TRUE(contains(log(), "FAILURE: Duplication (100%/")) << log();
    EXPECT_TRUE(filesIn("DEST").empty()) << log();
}

// F4 on a display template of form L: the low speed sample krvcfg init wrote is shown
// with the made-up upload, each step's response where its marker was, any key goes back
// to the form as it was, and the form is left without a change.
TEST_F(Krvsm2MenuOps, F4InFormLPreviewsTheSampleTemplateAndTheFormComesBackIntact) {
    set({"onlineTestMode=1"});  // fast: the tester and packer steps are left out
    ASSERT_TRUE(fs::exists(dir + "LOSPEED"));

    ASSERT_TRUE(term->startManager("-C" + cfg + " -T0")) << term->screen();
    term->keys("l");
    ASSERT_TRUE(term->waitFor(dir + "LOSPEED")) << term->screen();
    for (int i = 0; i < 5; ++i) term->keys("Down");
    // On a template field the frame names the keys for its file.
    ASSERT_TRUE(term->waitFor(" F4-Preview ")) << term->screen();
    const std::string form = term->screen();
    term->keys("F4");
    ASSERT_TRUE(term->waitFor(" Template Preview ")) << term->screen();
    EXPECT_TRUE(term->waitFor("\xE2\x94\x82Testing UPLOAD.ZIP ")) << term->screen();
    // The steps come one second apart.
    ASSERT_TRUE(term->waitFor("Press any key to continue", 10000)) << term->screen();
    const std::string shown = term->screen();
    for (const char* step : {" Format OK ", " Unpack OK ", " Dups OK ", " Age OK ", " Desc OK "})
        EXPECT_TRUE(contains(shown, step)) << step << "\n" << shown;
    for (const char* left : {"Check OK", "Pack OK"}) EXPECT_FALSE(contains(shown, left)) << left;
    term->keys("x");
    EXPECT_TRUE(term->waitForScreen(form)) << term->screen();
    term->keys("Escape");
    ASSERT_TRUE(term->waitGone(dir + "LOSPEED")) << term->screen();
    term->keys("Escape");
    EXPECT_EQ(term->exitLine(), "EXIT=0\n") << term->screen();
    EXPECT_TRUE(term->modesRestored());
}

// C: what krv2 appended is compiled in: the whole main file is the compiled area, and
// chkbase2 passes it.
TEST_F(Krvsm2MenuOps, CompileFromTheMenuTakesInTheAppendedRecords) {
    databaseWithAnUpload(30);
    ASSERT_LT(compiledLength(), readFile(dir + "DB.DB").size());
    const auto before = fingerprints();

    openDupMenu();
    term->keys("c");
    ASSERT_TRUE(logShows("Duplication database compilation successful")) << term->screen() << log();
    leave();

    EXPECT_EQ(compiledLength(), readFile(dir + "DB.DB").size());
    EXPECT_EQ(fingerprints(), before);
    const RunResult check = chkbase2();
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

// D: a purge age below six months is refused with the database untouched; twelve months
// takes out the records of 2001 and keeps the upload's, the old main file kept as the
// backup; -P12 on the command line does the same to the same database.
TEST_F(Krvsm2MenuOps, PurgeFromTheMenuRemovesTheOldRecordsOnly) {
    databaseWithAnUpload(30);
    const std::string before = readFile(dir + "DB.DB");
    const std::string beforeIndex = readFile(dir + "DB.IDX");

    openDupMenu();
    const auto purge = [&](const std::string& months) {
        term->keys("d");
        ASSERT_TRUE(term->waitFor("record purge age limit  (months)")) << term->screen();
        for (int i = 0; i < 3; ++i) term->keys("DC");
        term->text(months);
        term->keys("F10");
    };
    purge("5");
    ASSERT_TRUE(term->waitFor("The purge age limit must be at least 6 months")) << term->screen();
    term->keys("Enter");
    ASSERT_TRUE(term->waitGone("The purge age limit")) << term->screen();
    EXPECT_EQ(readFile(dir + "DB.DB"), before);

    purge("12");
    ASSERT_TRUE(logShows("Duplication database compilation successful")) << term->screen() << log();
    leave();

    EXPECT_TRUE(contains(log(), "Purged duplication database at 12 months...30 records purged"))
        << log();
    EXPECT_EQ(fingerprints(), uploadFingerprints());
    EXPECT_EQ(compiledLength(), readFile(dir + "DB.DB").size());
    const RunResult check = chkbase2();
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    EXPECT_EQ(readFile(dir + "KRVPURGE.BAK"), before);

    // The sysop moves the backup away; the command line purges the same database alike.
    const std::string purged = readFile(dir + "DB.DB");
    fs::rename(dir + "KRVPURGE.BAK", dir + "OLD.BAK");
    writeFile(dir + "DB.DB", before);
    writeFile(dir + "DB.IDX", beforeIndex);
    const RunResult r =
        runProgram({dir + "BIN/krvsm2", "-C" + cfg, "-P12", "-T0"}, dir, {"KRV_SCREEN=none"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(dir + "DB.DB"), purged);
    EXPECT_EQ(readFile(dir + "KRVPURGE.BAK"), before);
}

// E: a pre-built database merged from the form: its records are in the compiled result
// beside the upload's.
TEST_F(Krvsm2MenuOps, MergeFromTheMenuTakesInAPreBuiltDatabase) {
    databaseWithAnUpload();
    std::string prebuilt = "DB02";
    std::set<std::pair<std::uint32_t, std::int32_t>> want = uploadFingerprints();
    for (std::uint32_t i = 1; i <= 3; ++i) {
        encodeDupRecord({0x9E3779B9u * i, std::int32_t(5000 + i), makeDupStamp(2025, 6, false)},
                        prebuilt);
        want.insert({0x9E3779B9u * i, std::int32_t(5000 + i)});
    }
    writeFile(dir + "PRE.DB", prebuilt);

    openDupMenu();
    term->keys("e");
    ASSERT_TRUE(term->waitFor("Pre-built duplication database to merge")) << term->screen();
    term->text(dir + "PRE.DB");
    term->keys("F10");
    ASSERT_TRUE(logShows("Duplication database compilation successful")) << term->screen() << log();
    leave();

    EXPECT_TRUE(contains(log(), "with duplication database...3 records merged")) << log();
    EXPECT_EQ(fingerprints(), want);
    EXPECT_EQ(readFile(dir + "PRE.DB"), prebuilt);
    const RunResult check = chkbase2();
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

// F: a main file that no longer validates (a byte of a size changed in the compiled
// area) is rebuilt from the index: every record is kept, the old pair stays beside it,
// and chkbase2 passes the result.
TEST_F(Krvsm2MenuOps, RepairFromTheMenuRebuildsADamagedMainFile) {
    databaseWithAnUpload();
    std::string damaged = readFile(dir + "DB.DB");
    ASSERT_GT(damaged.size(), 4u + 10u);
    damaged[4 + 4] = static_cast<char>(damaged[4 + 4] ^ 0x40);  // the first record's size
    writeFile(dir + "DB.DB", damaged);
    ASSERT_NE(chkbase2().exitCode, 0);
    const std::size_t count = records().size();

    openDupMenu();
    term->keys("f");
    ASSERT_TRUE(logShows("Duplication database compilation successful")) << term->screen() << log();
    leave();

    EXPECT_TRUE(contains(log(), "repair successful..." + std::to_string(count) + " of " +
                                    std::to_string(count) + " retained"))
        << log();
    EXPECT_EQ(records().size(), count);
    EXPECT_EQ(readFile(dir + "KRVREP.DB"), damaged);
    EXPECT_TRUE(fs::exists(dir + "KRVREP.IDX"));
    const RunResult check = chkbase2();
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
}

// A krv2 node that has the main file open: the compile, the purge and the merge cannot
// check the database, so they change nothing, say so on the screen, and the run log
// names the node as the reason rather than the files.
TEST_F(Krvsm2MenuOps, CompilePurgeAndMergeWithANodeOnTheDatabaseChangeNothing) {
    databaseWithAnUpload(30);
    writeFile(dir + "PRE.DB", "DB02");
    const std::string db = readFile(dir + "DB.DB"), idx = readFile(dir + "DB.IDX");
    const std::string main = dir + "DB.DB";
    OtherProcess node(
        [main] { return platform::openFile(main, "rb+", platform::Share::DenyNone); });
    ASSERT_TRUE(node.holding());

    struct Case {
        const char* key;
        const char* form;  // the form's prompt, or none
        std::string typed;
    };
    const Case cases[] = {
        {"c", nullptr, ""},
        {"d", "record purge age limit  (months)", "12"},
        {"e", "Pre-built duplication database to merge", dir + "PRE.DB"},
    };
    openDupMenu();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        term->keys(c.key);
        if (c.form != nullptr) {
            ASSERT_TRUE(term->waitFor(c.form)) << term->screen();
            if (std::string(c.key) == "d")
                for (int i = 0; i < 3; ++i) term->keys("DC");
            term->text(c.typed);
            term->keys("F10");
        }
        ASSERT_TRUE(term->waitFor(" ERROR ")) << term->screen();
        term->keys("Enter");
        ASSERT_TRUE(term->waitForScreen(dupMenu)) << term->screen();
        EXPECT_EQ(readFile(dir + "DB.DB"), db);
        EXPECT_EQ(readFile(dir + "DB.IDX"), idx);
    }
    leave();
    node.finish();
    // Each of the three: the node named, and nothing changed.
    const std::string text = log();
    const auto count = [&](const std::string& what) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
        return n;
    };
    EXPECT_EQ(count("open in another program (a krv2 node?)"), 3u) << text;
    EXPECT_EQ(count("***Duplication database not changed"), 3u) << text;
    EXPECT_FALSE(fs::exists(dir + "KRVPURGE.BAK"));
    EXPECT_EQ(chkbase2().exitCode, 0);
}

// N, A: the process data file initialised from the menu records what lies in the upload
// directories, as -I on the command line does, and krv2 then takes only later uploads.
TEST_F(Krvsm2MenuOps, ProcessDataInitialisedFromTheMenuIsWhatBatchSkips) {
    pack("zip -q", "UP/OLD1.ZIP", someMembers("one"));
    pack("zip -q", "UP/OLD2.ZIP", someMembers("two"));

    ASSERT_TRUE(term->startManager("-C" + cfg + " -T0")) << term->screen();
    const std::string mainMenu = term->screen();
    term->keys("n");
    ASSERT_TRUE(term->waitFor("A - Initialize process data file")) << term->screen();
    term->keys("a");
    ASSERT_TRUE(term->waitFor("Processing:  COMPLETE!  (2 entries)")) << term->screen();
    term->keys("Enter");
    ASSERT_TRUE(term->waitGone("COMPLETE!")) << term->screen();
    term->keys("Escape");
    EXPECT_TRUE(term->waitForScreen(mainMenu)) << term->screen();
    term->keys("Escape");
    EXPECT_EQ(term->exitLine(), "EXIT=0\n") << term->screen();
    const std::string fromMenu = readFile(pdt);
    ASSERT_EQ(fromMenu.size(), 2 * kPdtRecordSize);

    fs::remove(pdt);
    const RunResult r =
        runProgram({dir + "BIN/krvsm2", "-C" + cfg, "-I", "-T0"}, dir, {"KRV_SCREEN=none"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(pdt), fromMenu);

    pack("zip -q", "UP/NEW.ZIP", someMembers("new"));
    EXPECT_EQ(krv2("-MB").exitCode, 0) << log();
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"NEW.ZIP"});
    EXPECT_EQ(filesIn("UP"), (std::vector<std::string>{"OLD1.ZIP", "OLD2.ZIP"}));
}

}  // namespace
}  // namespace krv::test
