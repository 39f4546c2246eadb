// The import of an FWKCS export: its lines read with bounds, the records appended with
// the session's month, the malformed lines skipped and counted, and the menu's form.
#include "manager/dupdb_import.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/dupdb.h"
#include "common/fileutil.h"
#include "common/report.h"
#include "manager/operations.h"
#include "manager_fixture.h"
#include "support/test_support.h"
#include "ui/keys.h"
#include "ui/msgfile.h"

namespace krv {
namespace {

namespace fs = std::filesystem;

// Each row gives a line, the kind it must be read as and, for an entry, its CRC and size. The
// first eight columns hold the CRC and the next eight the size, both in hexadecimal, so 000004D2
// is 1234.
TEST(FwkcsLines, AreReadByTheirColumnsWithBounds) {
    const std::string mark = std::string(19, ' ') + "cs";  // columns 36-37 after 16
    struct Case {
        std::string line;
        FwkcsLine kind;
        std::uint32_t crc;
        std::int32_t size;
    };
    // The size goes into a signed 32-bit value, so 80000000 and FFFFFFFF both come back as
    // 7FFFFFFF, the largest it can hold. Blanks may lead a number, as in "    BEEF", but not stand
    // inside it. The last row has 16 valid columns and 240 more characters; at 256 the length
    // alone makes it malformed.
    const Case cases[] = {
        {"1A2B3C4D000004D2", FwkcsLine::Entry, 0x1A2B3C4D, 1234},
        {"1a2b3c4d000004d2  GAME.ZIP  whatever else", FwkcsLine::Entry, 0x1A2B3C4D, 1234},
        {"    BEEF     100", FwkcsLine::Entry, 0xBEEF, 0x100},           // leading blanks
        {"DEADBEEFFFFFFFFF", FwkcsLine::Entry, 0xDEADBEEF, 0x7FFFFFFF},  // 4 GB: capped
        {"DEADBEEF80000000", FwkcsLine::Entry, 0xDEADBEEF, 0x7FFFFFFF},
        {"1A2B3C4D000004D2" + mark + " total", FwkcsLine::NotEntry, 0, 0},
        {"", FwkcsLine::Blank, 0, 0},
        {"   \t", FwkcsLine::Blank, 0, 0},
        {"\x1A", FwkcsLine::Blank, 0, 0},                  // the end-of-file mark
        {"1A2B3C4D", FwkcsLine::Malformed, 0, 0},          // no size
        {"1A2B3C4D000004D", FwkcsLine::Malformed, 0, 0},   // cut short
        {"1A2B3C4G000004D2", FwkcsLine::Malformed, 0, 0},  // not hexadecimal
        {"1A2B 3C4000004D2", FwkcsLine::Malformed, 0, 0},  // a blank inside
        {"1A2B3C4D        ", FwkcsLine::Malformed, 0, 0},  // an empty size
        {"00000000000004D2", FwkcsLine::Malformed, 0, 0},  // CRC 0
        {"Directory of C:\\FILES", FwkcsLine::Malformed, 0, 0},
        {"1A2B3C4D000004D2" + std::string(240, 'x'), FwkcsLine::Malformed, 0, 0},  // 256
    };
    for (const Case& c : cases) {
        std::uint32_t crc = 0;
        std::int32_t size = 0;
        EXPECT_EQ(parseFwkcsLine(c.line, crc, size), c.kind) << c.line;
        // The zeros in the other rows are fillers: crc and size mean something for an entry alone
        // and are not compared here.
        if (c.kind != FwkcsLine::Entry) continue;
        EXPECT_EQ(crc, c.crc) << c.line;
        EXPECT_EQ(size, c.size) << c.line;
    }
}

// Works on a database in a directory of its own, with the run date fixed so that the month stamped
// on the imported records can be worked out beforehand.
class ImportForeign : public test::ManagerScreen {
  protected:
    void SetUp() override {
        ManagerScreen::SetUp();
        // File names are appended to dir without a separator, so it has to end with one. The form
        // test types the whole path into a field, which is why the directory must be short.
        dir = test::shortBoardDir("ki");
        ASSERT_FALSE(dir.empty());
        config().dupCheckMode = 1;
        config().dupDatabase = dir + "DB.DB";
        dateState().runYear = 2026;
        dateState().runMonth = 12;
        captureRunLog();
    }
    void TearDown() override {
        // TearDown runs even when the assertion in SetUp stopped it, so dir may still be empty
        // here.
        if (!dir.empty()) fs::remove_all(dir);
        ManagerScreen::TearDown();
    }
    // Reads the main file back as records: four bytes of signature, then ten bytes each. 34 bytes
    // give the offsets 4, 14 and 24, hence three records. The signature is checked on each call,
    // also when no records are wanted.
    std::vector<DupRecord> records() {
        const std::string bytes = test::readFile(dir + "DB.DB");
        std::vector<DupRecord> out;
        EXPECT_EQ(bytes.substr(0, 4), "DB02");
        EXPECT_EQ((bytes.size() - 4) % 10, 0u);
        for (std::size_t at = 4; at + 10 <= bytes.size(); at += 10) {
            DupRecord r;
            decodeDupRecord(bytes, at, r);
            out.push_back(r);
        }
        return out;
    }
    // An export with three entries, a heading, a total, blank and malformed lines, one
    // line far too long, and DOS line ends.
    void writeExport(const std::string& name) {
        const std::string mark = std::string(19, ' ') + "cs";
        // 12 characters and 23 blanks make 35, so "cs" lands on columns 36 and 37 and the heading
        // is passed over as no entry instead of counted as malformed.
        std::string text = "FWKCS export" + std::string(23, ' ') + "cs listing\r\n";
        text += "0000000100000010  ONE.TXT\r\n";
        text += "\r\n";
        text += "garbage that is no entry\r\n";
        // Every character is a hexadecimal digit, so a reader that cut the line at its buffer size
        // would take the pieces for entries.
        text += std::string(5000, '7') + "\r\n";  // one line, not several
        text += "FFFFFFFF00000020  TWO.TXT\r\n";
        text += "0000000000000030  empty crc\r\n";
        text += "12345678" + std::string("00000040") + mark + "  a total line\r\n";
        text += "ABCDEF0100000050\r\n";
        // The mark stands alone on a last line without a line end and must be neither an entry nor
        // a malformed line.
        text += "\x1A";
        test::writeFile(dir + name, text);
    }

    std::string dir;
};

TEST_F(ImportForeign, AppendsTheEntriesWithTheSessionsMonthAndCountsTheMalformedLines) {
    writeExport("FWKCS.TXT");
    ASSERT_EQ(importForeignDatabase(dir + "FWKCS.TXT", 'F'), 0);
    const std::uint16_t stamp = makeDupStamp(2026, 12, false);
    // The records stay in the order of the export, unsorted: FFFFFFFF comes before ABCDEF01.
    const std::vector<DupRecord> want = {
        {0x00000001, 0x10, stamp}, {0xFFFFFFFF, 0x20, stamp}, {0xABCDEF01, 0x50, stamp}};
    EXPECT_EQ(records(), want);
    const std::string text = logText();
    // The three malformed lines are the garbage, the run of sevens and the one with CRC 0.
    // Heading, blank line, total and end mark are not counted.
    EXPECT_NE(text.find("3 records imported, 3 malformed lines skipped"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Foreign database import successful...3 records imported"),
              std::string::npos)
        << text;
    // The line number counts every line of the export, so the heading, the first entry and the
    // blank line come before it.
    EXPECT_NE(text.find("Line 4 malformed"), std::string::npos) << text;

    // The same export again: every record twice (the next compile removes the repeats).
    ASSERT_EQ(importForeignDatabase(dir + "FWKCS.TXT", 'F'), 0);
    // The import does not look for records already there: the file grows from 34 to 64 bytes.
    std::vector<DupRecord> twice = want;
    twice.insert(twice.end(), want.begin(), want.end());
    EXPECT_EQ(records(), twice);
}

TEST_F(ImportForeign, AMissingExportOrAnUnknownFormatImportsNothing) {
    struct Case {
        std::string path;
        char letter;
        const char* message;
    };
    writeExport("FWKCS.TXT");
    const Case cases[] = {
        {dir + "MISSING.TXT", 'F', "Foreign database file '"},
        {dir + "FWKCS.TXT", 'Q', "Unknown foreign database format 'Q'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(importForeignDatabase(c.path, c.letter), 200);
        // records() also expects the signature, so a refused import still leaves a main file that
        // holds DB02 and nothing more.
        EXPECT_TRUE(records().empty());
        EXPECT_NE(logText().find(c.message), std::string::npos) << logText();
    }
    // A main file that is not a duplication database is left alone.
    test::writeFile(dir + "DB.DB", "not a database at all");
    // The result is -1, not the 200 of an unusable export, because here the main file itself is
    // refused.
    EXPECT_EQ(importForeignDatabase(dir + "FWKCS.TXT", 'F'), -1);
    EXPECT_EQ(test::readFile(dir + "DB.DB"), "not a database at all");
}

TEST_F(ImportForeign, TheFormImportsWhenBothFieldsAreFilled) {
    ASSERT_TRUE(ui::loadMessageFile(test::binPath("KRVSM.HLP")));
    writeExport("FWKCS.TXT");
    const std::string path = dir + "FWKCS.TXT";
    ASSERT_LE(path.size(), 30u);
    // Enter moves on to the format field, where 'x' must be dropped and 'f' taken as F; had 'x'
    // stayed, the import would end with an unknown format.
    std::vector<int> typed(path.begin(), path.end());
    typed.push_back(ui::kKeyEnter);
    typed.push_back('x');  // not a format
    typed.push_back('f');
    typed.push_back(ui::kKeyF10);
    std::string shown;
    keys(typed, [&](int wait) {
        if (wait == 0) shown = screen();
    });
    importForm();
    EXPECT_NE(shown.find("Foreign duplication database to import"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Foreign duplication database format  (Fwkcs)"), std::string::npos);
    EXPECT_EQ(records().size(), 3u) << logText();

    // Without a format letter nothing happens.
    fs::remove(dir + "DB.DB");
    // F10 is pressed while the format is still empty. A refused import would leave a signature
    // behind, so the absence of DB.DB shows that none was started.
    std::vector<int> noLetter(path.begin(), path.end());
    noLetter.push_back(ui::kKeyF10);
    keys(noLetter);
    importForm();
    EXPECT_FALSE(fs::exists(dir + "DB.DB"));
    // Not internal checking: message 0xE173 and no form.
    config().dupCheckMode = 2;
    keys({ui::kKeyF10});
    importForm();
    EXPECT_FALSE(fs::exists(dir + "DB.DB"));
    EXPECT_NE(logText().find("must be set to Internal"), std::string::npos) << logText();
}

TEST_F(ImportForeign, RunsFromTheDuplicateCheckingMenu) {
    writeExport("FWKCS.TXT");
    const std::string path = dir + "FWKCS.TXT";
    // 'g' picks the import from the menu, the path and 'F' fill the form, F10 runs it and Esc then
    // leaves the menu.
    std::vector<int> typed = {'g'};
    typed.insert(typed.end(), path.begin(), path.end());
    // The casts are needed because a braced list in a range-for must have one element type, and
    // 'F' is a char.
    for (int key : {int(ui::kKeyEnter), int('F'), int(ui::kKeyF10), int(ui::kKeyEsc)})
        typed.push_back(key);
    keys(typed);
    runDupCheckMenu();
    EXPECT_EQ(records().size(), 3u) << logText();
}

}  // namespace
}  // namespace krv
