// krvsm2's maintenance of the BBS ads database and of the process data file, run as the
// sysop runs it (headless from the command line, or its menu in tmux), and what krv2
// makes of the files afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/adsdb.h"
#include "common/bytereader.h"
#include "common/dupdb_crc.h"
#include "common/pdt.h"
#include "krv2_fixture.h"
#include "support/test_support.h"
#include "tmux_session.h"

namespace krv::test {
namespace {

namespace fs = std::filesystem;

// Each test changes the board's files through krvsm2, decodes them from disk, and then runs krv2
// -MB on the same configuration, so a file has to satisfy both the shared decoders and krv2. Files
// a menu session has changed are read back only once its exit line has been seen.
class Krvsm2Maintenance : public Krv2Fixture {
  protected:
    void SetUp() override {
        Krv2Fixture::SetUp();
        fs::copy_file(binPath("krvsm2"), dir + "BIN/krvsm2");
        addSet();
    }
    // Runs the manager without a screen; `extra` goes behind the fixed configuration and -T0
    // arguments.
    RunResult krvsm2(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {dir + "BIN/krvsm2", "-C" + cfg, "-T0"};
        args.insert(args.end(), extra.begin(), extra.end());
        return runProgram(args, dir, {"KRV_SCREEN=none"});
    }
    // Names in file order, so the comparisons in the tests check order as well as content. The
    // checks inside are EXPECTs: a wrong record fails the test but the rest are still decoded.
    std::vector<std::string> recordedNames() {
        const std::string bytes = readFile(pdt);
        std::vector<std::string> names;
        // Steps by whole records: with two in the file the third step would need 3 *
        // kPdtRecordSize bytes, so the loop ends. A shorter tail is left out of the names without
        // a failure.
        for (std::size_t at = 0; at + kPdtRecordSize <= bytes.size(); at += kPdtRecordSize) {
            const ProcessDataRecord record =
                decodeProcessDataRecord(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at);
            // SetUp adds a single directory set, so no record may name another.
            EXPECT_EQ(record.set, 1u);
            EXPECT_EQ(record.flags, 0u);
            names.push_back(record.name);
        }
        return names;
    }
};

// -I records what lies in the upload directories now; krv2 leaves those files alone and
// takes only what came later. The editor then gives one of them back to krv2.
TEST_F(Krvsm2Maintenance, InitialisedAndEditedProcessDataIsWhatBatchSkips) {
    pack("zip -q", "UP/OLD1.ZIP", someMembers("one"));
    pack("zip -q", "UP/OLD2.ZIP", someMembers("two"));
    RunResult r = krvsm2({"-I"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "krvsm2: Initializing the process data file:")) << r.err;
    EXPECT_EQ(recordedNames(), (std::vector<std::string>{"OLD1.ZIP", "OLD2.ZIP"}));
    EXPECT_TRUE(contains(log(), "   Process data file initialization successful")) << log();

    pack("zip -q", "UP/NEW.ZIP", someMembers("new"));
    r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    EXPECT_EQ(filesIn("DEST"), std::vector<std::string>{"NEW.ZIP"});
    EXPECT_EQ(filesIn("UP"), (std::vector<std::string>{"OLD1.ZIP", "OLD2.ZIP"}));

    // The skip returns from the test here, after the headless half has already been checked; only
    // the editor part needs tmux.
    if (!TmuxSession::available()) GTEST_SKIP() << "no tmux";
    TmuxSession term(dir);
    ASSERT_TRUE(term.startManager("-C" + cfg + " -T0")) << term.screen();
    term.keys("n");
    ASSERT_TRUE(term.waitFor("B - Edit process data file")) << term.screen();
    term.keys("b");
    ASSERT_TRUE(term.waitFor(" Filename    Dir OExt F P S ")) << term.screen();
    EXPECT_TRUE(contains(term.screen(), " OLD2.ZIP       1 ZIP n n n ")) << term.screen();
    // The list opens on OLD1.ZIP, so one Down reaches OLD2.ZIP; Space marks it and Enter carries
    // out the deletion.
    term.keys("Down");
    term.keys("Space");
    term.keys("Enter");
    ASSERT_TRUE(term.waitFor("COMPLETE!  (1 entries deleted)")) << term.screen();
    term.keys("Enter");
    ASSERT_TRUE(term.waitGone("COMPLETE!")) << term.screen();
    // The editor has closed with its message box; one Escape leaves the sub-menu, the other the
    // main menu.
    term.keys("Escape");
    term.keys("Escape");
    EXPECT_EQ(term.exitLine(), "EXIT=0\n") << term.screen();
    // OLD1.ZIP alone also shows that the Batch run above left no record of NEW.ZIP.
    EXPECT_EQ(recordedNames(), (std::vector<std::string>{"OLD1.ZIP"}));
    EXPECT_TRUE(contains(log(), "' OLD2.ZIP       1 ZIP n n n ' deleted")) << log();

    r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    // NEW.ZIP is still there from the first Batch run; only OLD2.ZIP moved in this one.
    EXPECT_EQ(filesIn("DEST"), (std::vector<std::string>{"NEW.ZIP", "OLD2.ZIP"}));
    EXPECT_EQ(filesIn("UP"), std::vector<std::string>{"OLD1.ZIP"});
}

// Ads added from files and merged from an older pre-built database through the menu;
// the database stays sorted, unique and stamped, and krv2 takes both ads out of an upload.
TEST_F(Krvsm2Maintenance, AdsAddedAndMergedInTheMenuAreRemovedFromUploads) {
    if (!TmuxSession::available()) GTEST_SKIP() << "no tmux";
    // An ad is known by the CRC and length of its whole text, line end included, so the same
    // strings are used again for the archive members below.
    const std::string ad1 = "Call the Example BBS at 14400 baud, open all night long!\r\n";
    const std::string ad2 = "Another Board: 2 GB online, no ratios for new callers.\r\n";
    fs::create_directory(dir + "ADS");
    writeFile(dir + "ADS/EXAMPLE.TXT", ad1);
    // A six-byte header and one six-byte record, 12 bytes in all. The zero bytes are built by
    // count because a literal would end at the first of them.
    std::string old = "AD02" + std::string(2, '\0');
    appendLe32(old, crc32Bytes(ad2));
    // The length takes two bytes, low byte first: the 56 bytes of ad2 become 38 00 in hex.
    appendLe16(old, static_cast<std::uint16_t>(ad2.size()));
    writeFile(dir + "PRE.DB", old);
    set({"removeAds=1", "adDatabase=" + dir + "ADS.DB"});

    TmuxSession term(dir);
    ASSERT_TRUE(term.startManager("-C" + cfg + " -T0")) << term.screen();
    term.keys("i");
    ASSERT_TRUE(term.waitFor("D - List or delete BBS ads")) << term.screen();
    term.keys("b");
    ASSERT_TRUE(term.waitFor("File to add to BBS ad database")) << term.screen();
    term.text(dir + "ADS/*.TXT");
    term.keys("F10");
    // There is no database yet: made after a warning.
    ASSERT_TRUE(term.waitFor("No BBS ad database '" + upper(dir) + "ADS.DB': a new one is made"))
        << term.screen();
    term.keys("Enter");
    ASSERT_TRUE(term.waitFor("1 new entries added to BBS ads database")) << term.screen();
    term.keys("Enter");
    // The merge ends with the same words, so this box has to be gone or the later wait could match
    // it.
    ASSERT_TRUE(term.waitGone("new entries added")) << term.screen();
    term.keys("c");
    ASSERT_TRUE(term.waitFor("Pre-built BBS ad database to merge")) << term.screen();
    term.text(dir + "PRE.DB");
    term.keys("F10");
    ASSERT_TRUE(term.waitFor("1 new entries added to BBS ads database")) << term.screen();
    term.keys("Enter");
    ASSERT_TRUE(term.waitGone("new entries added")) << term.screen();
    term.keys("Escape");
    term.keys("Escape");
    EXPECT_EQ(term.exitLine(), "EXIT=0\n") << term.screen();

    std::vector<AdRecord> ads;
    ASSERT_EQ(checkAdImage(readFile(dir + "ADS.DB"), ads), kAdOk);
    std::vector<AdRecord> expected = {{crc32Bytes(ad1), static_cast<std::uint16_t>(ad1.size())},
                                      {crc32Bytes(ad2), static_cast<std::uint16_t>(ad2.size())}};
    // The list above is in the order of adding; the comparison is element by element and needs the
    // database's order.
    sortUniqueAds(expected);
    EXPECT_EQ(ads, expected);

    std::map<std::string, std::string> members = someMembers("ads");
    // Neither member name matches a file the ads came from in case or at all, so the content must
    // be what identifies them.
    members["example.txt"] = ad1;
    members["board.nfo"] = ad2;
    pack("zip -q", "UP/GOODIES.ZIP", members);
    const RunResult r = krv2("-MB");
    EXPECT_EQ(r.exitCode, 0) << r.err << log();
    ASSERT_EQ(filesIn("DEST"), std::vector<std::string>{"GOODIES.ZIP"});
    const std::string inside = listing("DEST/GOODIES.ZIP");
    EXPECT_FALSE(contains(inside, "example.txt")) << inside;
    EXPECT_FALSE(contains(inside, "board.nfo")) << inside;
    // An ordinary member has to survive, or an emptied archive would pass the two checks above.
    EXPECT_TRUE(contains(inside, "readme.txt")) << inside;
    EXPECT_TRUE(contains(log(), "BBS ad detected")) << log();
}

}  // namespace
}  // namespace krv::test
