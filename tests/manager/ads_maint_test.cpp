// BBS ads database maintenance: ad files added, pre-built databases merged, the forms of
// the BBS ad sub-menu, and every refusal leaving the database as it was.
#include "manager/ads_maint.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/adsdb.h"
#include "common/bytereader.h"
#include "common/config.h"
#include "common/dupdb_crc.h"
#include "common/report.h"
#include "manager/operations.h"
#include "manager/state.h"
#include "manager_fixture.h"
#include "platform/file.h"
#include "support/test_support.h"
#include "ui/keys.h"
#include "ui/kit.h"
#include "ui/msgfile.h"

namespace krv {
namespace {

using test::readFile;
using test::writeFile;

// Packs the ads as bare six-byte records, the CRC in four bytes and then the size in two, low byte
// first, with no signature, header or trailer. The tests put their own front on the result to
// build images other than the current form, such as an AD02 file or one with an unknown signature.
std::string recordsOf(const std::vector<AdRecord>& ads) {
    std::string out;
    for (const AdRecord& ad : ads) {
        appendLe32(out, ad.crc);
        appendLe16(out, ad.sizeLow);
    }
    return out;
}

// The size is cut to the 16 bits the record has for it, so contents of 65556 bytes give 20, while
// the CRC still covers every byte.
AdRecord adOf(const std::string& contents) {
    return {crc32Bytes(contents), static_cast<std::uint16_t>(contents.size() & 0xFFFF)};
}

// The database must be what the upload handler and the next update accept: sorted,
// without repeats, its trailer the CRC of the rest.
void expectWellFormed(const std::string& bytes, const std::vector<AdRecord>& expected) {
    // checkAdImage() both judges the image and unpacks it into records. A failed ASSERT_EQ leaves
    // only this helper, so the calling test goes on with its next step.
    std::vector<AdRecord> records;
    ASSERT_EQ(checkAdImage(bytes, records), kAdOk);
    // Callers may name the expected ads in any order; sorting them here lets one comparison check
    // the contents and the order of the database together.
    std::vector<AdRecord> sorted = expected;
    sortUniqueAds(sorted);
    EXPECT_EQ(records, sorted);
}

// Each test gets its own directory, and the configured database path names a file in it that does
// not exist yet. A test that needs an existing database writes BBSADS.DB itself; otherwise the
// first update makes it.
class AdsMaintenance : public test::ManagerScreen {
  protected:
    void SetUp() override {
        ManagerScreen::SetUp();
        managerState().waitForKey = false;
        ASSERT_TRUE(ui::loadMessageFile(test::binPath("KRVSM.HLP")));
        // Needed before any operation runs: several refusals share one result code, and the tests
        // tell them apart by the message found through logText().
        captureRunLog();
        config().adDatabase = dir / "BBSADS.DB";
        ad1 = "Call the Example BBS, 300 to 14400 baud, open all hours!\r\n";
        ad2 = "Downloaded from Another Board: no ratios, fast modems\r\n";
    }
    void TearDown() override { ManagerScreen::TearDown(); }
    std::string database() { return readFile(dir / "BBSADS.DB"); }

    test::TempDir dir;
    std::string ad1, ad2;
};

TEST_F(AdsMaintenance, AddsMatchingFilesToANewDatabaseAndDropsRepeats) {
    ::mkdir((dir / "ADS").c_str(), 0755);
    writeFile(dir / "ADS/AD1.TXT", ad1);
    writeFile(dir / "ADS/ad2.txt", ad2);  // matched ignoring case
    writeFile(dir / "ADS/TINY.TXT", "19 bytes exactly..");
    writeFile(dir / "ADS/OTHER.DOC", "not matched by the wildcard, whatever it holds");
    writeFile(dir / "ADS/SAME.TXT", ad1);  // a repeat of AD1.TXT

    // The second argument chooses the kind of update: true takes the path as a wildcard for ad
    // files, each becoming one record, and false takes it as a pre-built database to merge.
    EXPECT_EQ(updateAdDatabase(dir / "ADS/*.TXT", true), kAdUpdateOk);
    expectWellFormed(database(), {adOf(ad1), adOf(ad2)});
    const std::string log = logText();
    EXPECT_TRUE(test::contains(log, ": a new one is made")) << log;
    EXPECT_TRUE(test::contains(log, "'TINY.TXT' is too small to be a BBS ad")) << log;
    EXPECT_TRUE(test::contains(log, "   2 new entries added to BBS ads database...")) << log;

    // The same files again: nothing new, the file as it was.
    const std::string before = database();
    // The wildcard finds AD1.TXT and ad2.txt, both already recorded. The result is still
    // kAdUpdateOk with 0 new entries; kAdUpdateNothingAdded is for a run that found no ads at all.
    EXPECT_EQ(updateAdDatabase(dir / "ADS/AD?.TXT", true), kAdUpdateOk);
    EXPECT_EQ(database(), before);
    EXPECT_TRUE(test::contains(logText(), "   0 new entries added to BBS ads database..."))
        << logText();
}

TEST_F(AdsMaintenance, SizesAreTakenModulo65536) {
    const std::string small(65555, 'x');   // 19 modulo 65536: too small
    const std::string enough(65556, 'y');  // 20
    writeFile(dir / "BIG1.AD", small);
    writeFile(dir / "BIG2.AD", enough);
    EXPECT_EQ(updateAdDatabase(dir / "BIG*.AD", true), kAdUpdateOk);
    // Only BIG2.AD gets in. Its stored size is 65556 - 65536 = 20, the smallest size accepted, but
    // its CRC is that of the whole file.
    expectWellFormed(database(), {{crc32Bytes(enough), 20}});
}

TEST_F(AdsMaintenance, NothingToAddLeavesAValidEmptyDatabase) {
    // Even a run that matches no file makes the database, so the result code does not mean that
    // the disk was left untouched.
    EXPECT_EQ(updateAdDatabase(dir / "NONE*.TXT", true), kAdUpdateNothingAdded);
    EXPECT_TRUE(test::contains(logText(), "No file matches")) << logText();
    EXPECT_TRUE(test::contains(logText(), "Nothing was added to the BBS ad database"));
    // Not "AD03" alone, which the next update would refuse as damaged.
    EXPECT_EQ(database(), encodeAdDatabase({}));
    writeFile(dir / "AD1.TXT", ad1);
    // The empty database just made has to pass the check at the start of an update and take its
    // first record.
    EXPECT_EQ(updateAdDatabase(dir / "AD1.TXT", true), kAdUpdateOk);
    expectWellFormed(database(), {adOf(ad1)});
}

// A database that is not whole is never updated: the sysop is told, the file stays.
TEST_F(AdsMaintenance, DamagedDatabaseIsRefusedAndLeftAsItWas) {
    writeFile(dir / "AD1.TXT", ad1);
    std::string damagedTrailer = encodeAdDatabase({adOf(ad2)});
    damagedTrailer.back() ^= 0x55;
    std::string damagedRecord = encodeAdDatabase({adOf(ad2)});
    // Byte 5 lies behind the four-byte signature and ahead of the trailer, so the stored checksum
    // stays intact and it is the data that no longer agrees with it.
    damagedRecord[5] ^= 0x01;
    // The result code alone does not name the cause: three stray bytes after a whole image give
    // kAdUpdateBadCrc too, but with the message about the length. An AD02 file is refused here
    // although it may be merged from, and an existing file of zero bytes is a bad format, not a
    // missing database to be made anew.
    const struct {
        const char* name;
        std::string bytes;
        int result;
        const char* message;
    } cases[] = {
        {"trailer", damagedTrailer, kAdUpdateBadCrc, "checksum does not match"},
        {"record", damagedRecord, kAdUpdateBadCrc, "checksum does not match"},
        {"signature alone", "AD03", kAdUpdateBadCrc, "checksum does not match"},
        {"part of a record", encodeAdDatabase({adOf(ad2)}) + "xyz", kAdUpdateBadCrc,
         "length is wrong"},
        {"old form", "AD02" + std::string(2, '\0') + recordsOf({adOf(ad2)}), kAdUpdateBadFormat,
         "Invalid BBS ad database format"},
        {"empty", "", kAdUpdateBadFormat, "Invalid BBS ad database format"},
    };
    for (const auto& c : cases) {
        writeFile(dir / "BBSADS.DB", c.bytes);
        EXPECT_EQ(updateAdDatabase(dir / "AD1.TXT", true), c.result) << c.name;
        EXPECT_EQ(database(), c.bytes) << c.name;
        EXPECT_TRUE(test::contains(logText(), c.message)) << c.name << logText();
    }
}

TEST_F(AdsMaintenance, MergesWholePrebuiltDatabasesAndRefusesTheRest) {
    // Records a and c have the same CRC but different sizes, so they are two ads and must both be
    // kept: a repeat is one that agrees in both fields.
    const AdRecord a{0x11111111, 100}, b{0x0000FFFF, 200}, c{0x11111111, 50};
    const std::string current = encodeAdDatabase({a, b});
    std::string badCrc = current;
    badCrc[4] ^= 0x20;
    // The length 2 is given because the second header byte is zero and would otherwise end the
    // string early. This form has no trailer: 4 + 2 + 2 * 6 = 18 bytes in all.
    const std::string old = "AD02" + std::string("\x07\x00", 2) + recordsOf({c, a});
    ::mkdir((dir / "ADIR").c_str(), 0755);
    // The cases build on each other, as the database is not reset between them, so their order
    // matters. The first adds a and b to a new database; the second brings c and a repeat of a,
    // hence 1 new entry; the rest must leave those three alone. The older form cut by two bytes
    // still holds one whole record and four bytes of the next, yet nothing of it is merged.
    const struct {
        const char* name;
        std::string bytes;  // "" with `write` false: no such file
        bool write;
        int result;
        std::vector<AdRecord> after;  // the database afterwards
        const char* message;
    } cases[] = {
        {"current form", current, true, kAdUpdateOk, {a, b}, "2 new entries added"},
        {"older form, its two header bytes skipped",
         old,
         true,
         kAdUpdateOk,
         {a, b, c},
         "1 new entries added"},
        {"bad CRC", badCrc, true, kAdUpdateBadCrc, {a, b, c}, "bad checksum, nothing merged"},
        {"short current form", "AD03\x01", true, kAdUpdateBadFormat, {a, b, c}, "is cut short"},
        {"older form cut inside a record",
         old.substr(0, old.size() - 2),
         true,
         kAdUpdateBadFormat,
         {a, b, c},
         "is cut short"},
        {"older form, header cut", "AD02\x01", true, kAdUpdateBadFormat, {a, b, c}, "is cut short"},
        {"no signature",
         "XY03" + recordsOf({a}),
         true,
         kAdUpdateBadFormat,
         {a, b, c},
         "Invalid BBS ad database format"},
        {"empty current form",
         encodeAdDatabase({}),
         true,
         kAdUpdateNothingAdded,
         {a, b, c},
         "Nothing was added"},
        {"missing", "", false, kAdUpdateCannotOpen, {a, b, c}, "Can't open the BBS ad database"},
    };
    for (const auto& t : cases) {
        // The file of the case before is still there, so the missing one has to be removed and not
        // just left unwritten.
        if (t.write)
            writeFile(dir / "PREBUILT.DB", t.bytes);
        else
            std::remove((dir / "PREBUILT.DB").c_str());
        EXPECT_EQ(updateAdDatabase(dir / "PREBUILT.DB", false), t.result) << t.name;
        expectWellFormed(database(), t.after);
        EXPECT_TRUE(test::contains(logText(), t.message)) << t.name << logText();
    }
    // Neither the database itself (held while it is updated) nor a directory is merged.
    const std::string before = database();
    EXPECT_EQ(updateAdDatabase(config().adDatabase, false), kAdUpdateCannotOpen);
    EXPECT_EQ(updateAdDatabase(dir / "ADIR", false), kAdUpdateCannotOpen);
    EXPECT_EQ(database(), before);
}

TEST_F(AdsMaintenance, DatabaseKeepsItsMode) {
    // The mode is set on an existing database before the update, and 0640 differs from the 0644
    // that a new file gets under the common umask of 022, so a rewrite that forgot the mode would
    // show.
    writeFile(dir / "BBSADS.DB", encodeAdDatabase({}));
    ::chmod((dir / "BBSADS.DB").c_str(), 0640);
    writeFile(dir / "AD1.TXT", ad1);
    EXPECT_EQ(updateAdDatabase(dir / "AD1.TXT", true), kAdUpdateOk);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "BBSADS.DB").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing of ours is left beside it.
    EXPECT_EQ(test::filesIn(dir.path()), (std::vector<std::string>{"AD1.TXT", "BBSADS.DB"}));
}

// A database another program holds is not made anew, nor touched: the sysop is told.
TEST_F(AdsMaintenance, DatabaseHeldElsewhereIsLeftAlone) {
    const std::string before = encodeAdDatabase({adOf(ad2)});
    writeFile(dir / "BBSADS.DB", before);
    writeFile(dir / "AD1.TXT", ad1);
    const std::string db = dir / "BBSADS.DB";
    // The hold is taken in another process, as a node would have it, and the path is captured by
    // value for use there.
    test::OtherProcess node(
        [db] { return platform::openFile(db, "rb", platform::Share::DenyWrite); });
    ASSERT_TRUE(node.holding());
    const int saved = adHoldWaitMs();
    // adHoldWaitMs() hands out a reference to a shared setting. It is shortened so that the
    // refusal comes quickly, and put back right after the call; the check between is an EXPECT,
    // which does not return early and skip that.
    adHoldWaitMs() = 100;
    EXPECT_EQ(updateAdDatabase(dir / "AD1.TXT", true), kAdUpdateCannotOpen);
    adHoldWaitMs() = saved;
    EXPECT_EQ(database(), before);
    EXPECT_TRUE(test::contains(logText(), "for update")) << logText();
    node.finish();
    // The same call succeeds once the hold is gone, and the ad that was there before is kept
    // beside the new one.
    EXPECT_EQ(updateAdDatabase(dir / "AD1.TXT", true), kAdUpdateOk);
    expectWellFormed(database(), {adOf(ad1), adOf(ad2)});
}

// The menu items: a form whose path starts empty, F10 to go.
TEST_F(AdsMaintenance, AddAndMergeFormsStartTheUpdate) {
    writeFile(dir / "AD1.TXT", ad1);
    const std::string addPath = dir / "AD1.TXT";
    std::vector<int> typed(addPath.begin(), addPath.end());
    typed.push_back(ui::kKeyF10);
    std::string form;
    // The keys are queued before the form is opened, because addAdForm() returns only when the
    // form is done. At wait 0 no key has been taken yet, so the form is read as it first appears.
    keys(typed, [&](int wait) {
        if (wait == 0) form = text(13, 9, 30);
    });
    addAdForm();
    EXPECT_EQ(form, "File to add to BBS ad database");
    expectWellFormed(database(), {adOf(ad1)});

    writeFile(dir / "MORE.DB", encodeAdDatabase({adOf(ad2)}));
    const std::string mergePath = dir / "MORE.DB";
    typed.assign(mergePath.begin(), mergePath.end());
    typed.push_back(ui::kKeyF10);
    keys(typed, [&](int wait) {
        if (wait == 0) form = text(13, 7, 34);
    });
    mergeAdForm();
    EXPECT_EQ(form, "Pre-built BBS ad database to merge");
    expectWellFormed(database(), {adOf(ad1), adOf(ad2)});

    // An empty path, or Esc: nothing happens.
    const std::string before = database();
    keys({ui::kKeyF10});
    addAdForm();
    // The typed X shows that Esc drops a path already begun.
    keys({'X', ui::kKeyEsc});
    mergeAdForm();
    EXPECT_EQ(database(), before);
}

// The list: one line per ad in the database's order; tagged ones deleted on Enter.
TEST_F(AdsMaintenance, ListDeletesTheTaggedAdsAndKeepsTheRestStamped) {
    // The CRCs rise from a to c, so the list shows the ads in this order and the key strokes below
    // can count on it.
    const AdRecord a{0x000000AA, 100}, b{0x000000BB, 200}, c{0x000000CC, 300};
    writeFile(dir / "BBSADS.DB", encodeAdDatabase({a, b, c}));
    std::string lines;
    // The space bar tags an ad and also moves the bar on: the first space tags a and goes to b,
    // Down goes to c, and the second space tags c. Only b is left after Enter.
    keys({' ', ui::kKeyDown, ' ', ui::kKeyEnter}, [&](int wait) {
        if (wait == 0) lines = screen();
    });
    editAdDatabase();
    EXPECT_TRUE(test::contains(lines, "000000AA      100")) << lines;
    EXPECT_TRUE(test::contains(lines, "000000CC      300")) << lines;
    expectWellFormed(database(), {b});
    EXPECT_TRUE(test::contains(logText(), "BBS ad 000000AA, size 100 deleted")) << logText();
    EXPECT_TRUE(test::contains(logText(), "BBS ad 000000CC, size 300 deleted")) << logText();

    // Esc deletes nothing; a database changed while the list was shown is left alone.
    const std::string before = database();
    keys({' ', ui::kKeyEsc});
    editAdDatabase();
    EXPECT_EQ(database(), before);
    // Wait 1 falls between the space and Enter, when b is tagged but not yet deleted. The file
    // then gains c, and Enter must not write back a database made from the older list.
    keys({' ', ui::kKeyEnter}, [&](int wait) {
        if (wait == 1) writeFile(dir / "BBSADS.DB", encodeAdDatabase({b, c}));
    });
    editAdDatabase();
    expectWellFormed(database(), {b, c});
    EXPECT_TRUE(test::contains(logText(), "changed meanwhile")) << logText();

    // A damaged database is not listed.
    std::string damaged = encodeAdDatabase({a});
    damaged.back() ^= 1;
    writeFile(dir / "BBSADS.DB", damaged);
    // These keys would tag and delete the only ad if the list did come up.
    keys({' ', ui::kKeyEnter});
    editAdDatabase();
    EXPECT_EQ(database(), damaged);
}

// The sub-menu's items start the operations: the list by its letter, the add form by
// the bar and Enter.
TEST_F(AdsMaintenance, SubMenuItemsStartTheOperations) {
    const AdRecord a{0x000000AA, 100}, b{0x000000BB, 200};
    writeFile(dir / "BBSADS.DB", encodeAdDatabase({a, b}));
    writeFile(dir / "AD1.TXT", ad1);
    // The letter d opens the list, where the space tags a and Enter deletes it. Back in the menu,
    // Home and Down put the bar on the second item, the add form, and Enter opens it; after the
    // path, F10 starts the update and Esc leaves the menu. A change in the order of the menu items
    // breaks this sequence.
    std::vector<int> typed = {'d', ' ', ui::kKeyEnter, ui::kKeyHome, ui::kKeyDown, ui::kKeyEnter};
    const std::string path = dir / "AD1.TXT";
    typed.insert(typed.end(), path.begin(), path.end());
    typed.insert(typed.end(), {ui::kKeyF10, ui::kKeyEsc});
    std::string menu;
    keys(typed, [&](int wait) {
        if (wait == 0) menu = screen();
    });
    runAdMenu();
    EXPECT_TRUE(test::contains(menu, "D - List or delete BBS ads")) << menu;
    expectWellFormed(database(), {b, adOf(ad1)});
}

}  // namespace
}  // namespace krv
