/*
 * Checks how translateTemplate rewrites a display line: variables take their values, colour and
 * cursor codes become ANSI sequences or blanks, and step markers vanish after noting the cursor.
 * The values come from a TemplateFile and from shared state, namely the template context, the
 * current and saved colours, the step positions and the kit's cursor, so the fixture resets these
 * before each test. In display mode the text is also written to the open window, and the cursor
 * moves as it goes. The last test covers reading and writing the file that holds the board's and
 * the sysop's name.
 */
#include "common/templates.h"

#include <gtest/gtest.h>

#include <string>

#include "common/fileutil.h"
#include "common/report.h"
#include "report_fixture.h"
#include "support/test_support.h"
#include "ui/kit.h"

namespace krv {
namespace {

const std::string kEsc = "\x1B";

class TemplatesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::Kit::instance().start(ui::BackendKind::Virtual);
        // The states reset from here on outlive a single test: saved colours, for example, carry
        // over from one translation to the next. The fixed run date makes @SYSDATE@ and @SYSTIME@
        // predictable.
        test::resetReporting(Program::Krv2);
        log = test::openScratchLog();
        reportState().logStream = log;
        templateContext() = TemplateContext{};
        templateContext().graphics = true;
        colourState() = ColourState{};
        stepPositions() = {};
        setRunDate(2024, 3, 15, 10, 20, 30);
        file.name = "GAME";
        file.oldExt = "ZIP";
        file.newExt = "ARJ";
        file.originalSize = 12345;
        file.newSize = 12001;
        file.fileCount = 7;
        file.totalBytes = 99999;
        // Packed date: years since 1980 from bit 9 up, the month from bit 5, the day in the lowest
        // five bits. Here 10 * 512 + 2 * 32 + 3 = 5187, shown as 02-03-90.
        file.oldestDate = ((1990 - 1980) << 9) | (2 << 5) | 3;
        file.newestDate = ((2023 - 1980) << 9) | (12 << 5) | 31;
        file.failText = "Unpacking error (3)";
    }
    void TearDown() override {
        // Detached first, so nothing can be logged to the stream once it is closed.
        reportState().logStream = nullptr;
        std::fclose(log);
        ui::Kit::instance().stop();
    }
    // Takes the line by value because translateTemplate changes it in place. A refused translation
    // fails the test but still returns the line.
    std::string translated(std::string line, bool display = false) {
        EXPECT_TRUE(translateTemplate(&file, line, display)) << line;
        return line;
    }
    std::string logText() { return test::scratchText(log); }

    FILE* log = nullptr;
    TemplateFile file;
};

TEST_F(TemplatesTest, EveryVariableTakesItsValue) {
    TemplateContext& ctx = templateContext();
    ctx.mode = 'U';
    ctx.bbsName = "The Board";
    ctx.sysopName = "Joe Sysop";
    ctx.userName = "JANE DOE";
    ctx.firstName = "Jane";
    ctx.conference = 12;
    ctx.carrier = 28800;
    ctx.node = 3;
    ctx.operationText = "ZIP (-AV/secure)";
    file.dupPercent = 40;
    file.exeDupPercent = 50;
    file.ageMonths = 17;
    file.imageWidth = 640;
    file.imageHeight = 480;
    file.colorBits = 8;
    struct Case {
        const char* line;
        const char* expected;
    };
    // The last two rows hold the rule for anything unknown: an unknown name, a lone "@" or a
    // marker without its closing brace stays in the text as written.
    const Case cases[] = {
        {"@MODE@", "UPLOAD"},
        {"@BOARDNAME@", "The Board"},
        {"@SYSDATE@ @SYSTIME@", "03-15-24 10:20:30"},
        {"@USER@/@FIRST@", "JANE DOE/Jane"},
        {"@CONFNUM@ @CARRIER@", "12 28800"},
        {"@OPTEXT@", "ZIP (-AV/secure)"},
        {"@SYSOPNAME@ on @NODE@ v@VERSION@", "Joe Sysop on 3 v2.27"},
        {"@FILENAME@.@OFEXT@ -> @NFEXT@", "GAME.ZIP -> ARJ"},
        {"@OSIZE@ @NSIZE@ @NUM@ @BYTE@", "12345 12001 7 99999"},
        {"@OLD@ - @NEW@", "02-03-90 - 12-31-23"},
        {"@DUPR@% @EDUPR@% @AGE@", "40% 50% 17"},
        {"@GWID@x@GHGT@ @GCOL@ @GSCOL@ @GCOMP@", "640x480 256 256 None"},
        {"@FAILTEXT@", "Unpacking error (3)"},
        {"@UNKNOWN@ and @ alone", "@UNKNOWN@ and @ alone"},
        {"{XYZ} {FMT", "{XYZ} {FMT"},
    };
    for (const Case& c : cases) EXPECT_EQ(translated(c.line), c.expected) << c.line;
}

TEST_F(TemplatesTest, ModeNamesAndInvalidModes) {
    // Only U, T and A have names among these; other letters give INVALID and not an empty text.
    const std::pair<char, const char*> modes[] = {
        {'U', "UPLOAD"}, {'T', "TEST"}, {'A', "ATTACH"}, {'B', "INVALID"}, {'O', "INVALID"}};
    for (const auto& [mode, name] : modes) {
        templateContext().mode = mode;
        EXPECT_EQ(translated("@MODE@"), name);
    }
}

TEST_F(TemplatesTest, ColourCountsWrittenShort) {
    // The count is 2 to the power of the colour bits. The short form divides by 1024 or 1048576:
    // 65536 becomes 64K and 16777216 becomes 16M, while 256 and 2 stay as they are.
    const std::tuple<int, const char*, const char*> cases[] = {
        {8, "256", "256"}, {24, "16777216", "16M"}, {16, "65536", "64K"}, {1, "2", "2"}};
    for (const auto& [bits, full, brief] : cases) {
        file.colorBits = bits;
        EXPECT_EQ(translated("@GCOL@"), full);
        EXPECT_EQ(translated("@GSCOL@"), brief);
    }
    file.gifLite = true;
    EXPECT_EQ(translated("@GCOMP@"), "GIFLITE");
}

TEST_F(TemplatesTest, FileVariablesNeedAFileAndFailTextTheProcessor) {
    std::string line = "@FILENAME@ @OSIZE@ @NODE@";
    // Without a file its variables stay in the line as text, while those of the context, such as
    // @NODE@, are still filled in.
    ASSERT_TRUE(translateTemplate(nullptr, line, false));
    EXPECT_EQ(line, "@FILENAME@ @OSIZE@ 0");
    // The flag in the context decides here: the file has a fail text, yet the variable is left
    // alone.
    templateContext().failText = false;
    EXPECT_EQ(translated("@FAILTEXT@"), "@FAILTEXT@");
}

TEST_F(TemplatesTest, ColourCodesBecomeAnsiSequencesWithGraphics) {
    // The first digit is the background, the second the foreground, and 8 or more in the
    // foreground means bright. So 1F is blue, 44 in ANSI numbering, under bright white, which is 1
    // and 37.
    EXPECT_EQ(translated("@X1FHi"), kEsc + "[1;37;44mHi");
    EXPECT_EQ(translated("@X07"), kEsc + "[0;37;40m");
    // Lower case is no code; nor are letters beyond F.
    EXPECT_EQ(translated("@x1F @X1f @XG0"), "@x1F @X1f @XG0");
    templateContext().graphics = false;
    // Without graphics the codes are removed, not left in the text.
    EXPECT_EQ(translated("a@X1Fb@X07c"), "abc");
}

TEST_F(TemplatesTest, SaveAndRestoreColoursAcrossTranslations) {
    translated("@X1E");  // yellow on blue
    // 00 is not black on black: it saves the current colours and sends them again. FF brings the
    // saved ones back.
    EXPECT_EQ(translated("@X00"), kEsc + "[1;33;44m");
    translated("@X4F");
    EXPECT_EQ(colourState().foreground, 15);
    EXPECT_EQ(colourState().background, 4);
    // The saved colours come back, in a later translation too.
    EXPECT_EQ(translated("@XFF"), kEsc + "[1;33;44m");
    EXPECT_EQ(colourState().foreground, 14);
    EXPECT_EQ(colourState().background, 1);
    // The background's intensity bit is not sent.
    EXPECT_EQ(translated("@XC2"), kEsc + "[0;32;41m");
}

TEST_F(TemplatesTest, DisplayModeWritesIntoTheWindowWithItsColours) {
    ui::Kit& kit = ui::Kit::instance();
    kit.open({.top = 2, .left = 2, .bottom = 12, .right = 60, .textAttr = 0x07});
    std::string line = "@X1FFile @FILENAME@ ok";
    ASSERT_TRUE(translateTemplate(&file, line, true));
    // The line given back keeps the escape sequence, even though the window shows only the text
    // and takes the colours as an attribute.
    EXPECT_EQ(line, kEsc + "[1;37;44mFile GAME ok");
    // Interior starts at row 3, column 3; the escape sequence is not shown.
    EXPECT_EQ(kit.rowText(3).substr(3, 12), "File GAME ok");
    EXPECT_EQ(kit.cell(3, 3).attr, 0x1F);
    EXPECT_EQ(kit.textAttr(), 0x1F);
    // Without display mode nothing reaches the window.
    std::string other = "XXXX";
    ASSERT_TRUE(translateTemplate(&file, other, false));
    // The first text has 12 characters and ends in column 14, so the four columns from 15 on are
    // where the second would have appeared.
    EXPECT_EQ(kit.rowText(3).substr(15, 4), "    ");
}

TEST_F(TemplatesTest, PositionCodePadsToTheColumn) {
    ui::Kit& kit = ui::Kit::instance();
    kit.open({.top = 0, .left = 0, .bottom = 20, .right = 79, .borderType = ui::kBorderNone});
    kit.gotoXY(0, 5);
    // Columns in the code count from 1 and the cursor from 0. Column 20 is index 19, and from 5
    // that takes 14 blanks.
    EXPECT_EQ(translated("@POS:20@x"), std::string(14, ' ') + "x");
    // In display mode the blanks move the cursor: the next character is in column 20.
    kit.gotoXY(1, 0);
    std::string line = "ab@POS:10@c";
    ASSERT_TRUE(translateTemplate(&file, line, true));
    // Writing "ab" moved the cursor to 2, so 9 - 2 = 7 blanks are needed. Had the text not been
    // counted, there would be 9.
    EXPECT_EQ(line, "ab" + std::string(7, ' ') + "c");
    EXPECT_EQ(kit.rowText(1).substr(9, 1), "c");
    // A column already passed adds nothing; a code without its digits is text.
    kit.gotoXY(2, 30);
    EXPECT_EQ(translated("@POS:10@y"), "y");
    EXPECT_EQ(translated("@POS:1x@"), "@POS:1x@");
    EXPECT_EQ(translated("@POS:1"), "@POS:1");
}

TEST_F(TemplatesTest, GotoCodeMovesTheCursorOrEmptiesTheLine) {
    ui::Kit& kit = ui::Kit::instance();
    kit.open({.top = 0, .left = 0, .bottom = 24, .right = 79, .borderType = ui::kBorderNone});
    // Two digits for the row and two for the column, both counted from 1, so the text starts at
    // row 4, column 9 of the kit.
    std::string line = "@->0510Hi";
    ASSERT_TRUE(translateTemplate(&file, line, true));
    EXPECT_EQ(line, kEsc + "[5;10fHi");
    EXPECT_EQ(kit.rowText(4).substr(9, 2), "Hi");
    // A zero, a letter or missing digits empty the whole line, including text before the code, and
    // the translation still counts as a success.
    for (const char* bad : {"text @->0010 more", "@->0500", "@->AB10", "@->05", "x@->"}) {
        std::string empty = bad;
        EXPECT_TRUE(translateTemplate(&file, empty, false));
        EXPECT_EQ(empty, "") << bad;
    }
}

TEST_F(TemplatesTest, StepMarkersNoteTheCursorAndVanish) {
    ui::Kit& kit = ui::Kit::instance();
    kit.open({.top = 0, .left = 0, .bottom = 24, .right = 79, .borderType = ui::kBorderNone});
    kit.gotoXY(4, 0);
    // The text before {FMT} has 13 characters, so the cursor is at 13 and column 14 is noted.
    // Positions are stored counted from 1, hence row 5 for a cursor on row 4.
    std::string line = "  Format ... {FMT}\n  Age ... {AGE}";
    ASSERT_TRUE(translateTemplate(&file, line, true));
    EXPECT_EQ(line, "  Format ... \n  Age ... ");
    EXPECT_EQ(stepPositions()[0].row, 5);
    EXPECT_EQ(stepPositions()[0].col, 14);
    EXPECT_EQ(stepPositions()[4].row, 6);
    EXPECT_EQ(stepPositions()[4].col, 11);
    const char* markers[] = {"{UNP}", "{CHK}", "{DUP}", "{PCK}", "{MSC}"};
    // Slots in the order of the markers above; 0 and 4 were filled by {FMT} and {AGE}. For {PCK}
    // the cursor is at 13, 6 and slot 5 receives 14, 7.
    const int slots[] = {1, 2, 3, 5, 6};
    for (int i = 0; i < 5; ++i) {
        kit.gotoXY(10 + i, 2 * i);
        EXPECT_EQ(translated(markers[i]), "");
        EXPECT_EQ(stepPositions()[static_cast<std::size_t>(slots[i])].row, 11 + i);
        EXPECT_EQ(stepPositions()[static_cast<std::size_t>(slots[i])].col, 2 * i + 1);
    }
}

TEST_F(TemplatesTest, TooLongStaysUntranslatedWithTheWarning) {
    templateContext().userName = std::string(30, 'U');
    std::string line;
    for (int i = 0; i < 25; ++i) line += "@USER@ ab ";  // 250 characters
    // Twenty repetitions are left. Each grows from 10 to 34 characters, 680 in all, so it is the
    // result that is too long and not the line passed in.
    line.resize(200);
    const std::string before = line;
    EXPECT_FALSE(translateTemplate(&file, line, false));
    EXPECT_EQ(line, before);
    EXPECT_NE(logText().find("Buffer overrun translating @-variables...translation stopped"),
              std::string::npos);
    // Exactly 255 is still taken.
    std::string fits(255, 'a');
    EXPECT_TRUE(translateTemplate(&file, fits, false));
}

// Text is written to the window while the line is being translated, so a failure can leave part of
// it on the screen although the line itself comes back unchanged.
TEST_F(TemplatesTest, GrowthBeyondTheWorkingBufferStopsSafely) {
    ui::Kit& kit = ui::Kit::instance();
    kit.open({.top = 0, .left = 0, .bottom = 24, .right = 79, .borderType = ui::kBorderNone});
    templateContext().userName = std::string(60, 'U');
    std::string line;
    for (int i = 0; i < 40; ++i) line += "@USER@";  // would grow to 2400 characters
    const std::string before = line;
    EXPECT_FALSE(translateTemplate(&file, line, true));
    EXPECT_EQ(line, before);
    // What went to the window stayed within the working buffer.
    int shown = 0;
    for (int r = 0; r < kit.rows(); ++r)
        for (char c : kit.rowText(r)) shown += c == 'U';
    EXPECT_LE(shown, static_cast<int>(kTemplateWorkBuffer) - 1);
}

// A missing file gives two empty names and no error. Lines after the second are ignored, and the
// carriage returns are not part of the names.
TEST(IdentityTest, ReadsTheFirstTwoLinesAndWritesThemBack) {
    test::TempDir dir;
    EXPECT_EQ(readIdentity(dir.path()).bbsName, "");
    EXPECT_EQ(readIdentity(dir.path()).sysopName, "");
    test::writeFile(dir / "KRV.ID", "Night Owl BBS\r\nJoe Sysop\r\nmore\r\n");
    Identity id = readIdentity(dir.path());
    EXPECT_EQ(id.bbsName, "Night Owl BBS");
    EXPECT_EQ(id.sysopName, "Joe Sysop");
    // Control characters such as escape and tab are dropped, while the printable rest of the
    // sequence stays. With no second line the sysop's name is empty and not the one read before.
    test::writeFile(dir / "KRV.ID", "Only\x1B[2Jone\tline");
    id = readIdentity(dir.path());
    EXPECT_EQ(id.bbsName, "Only[2Joneline");
    EXPECT_EQ(id.sysopName, "");
    test::writeFile(dir / "KRV.ID", std::string(500, 'B') + "\n");
    // Reading cuts a name that is too long, whereas writing, below, refuses it.
    EXPECT_EQ(readIdentity(dir.path()).bbsName, std::string(kIdentityNameMax, 'B'));

    std::string error;
    ASSERT_TRUE(writeIdentity(dir.path(), {"Board One", "Sam"}, error)) << error;
    EXPECT_EQ(test::readFile(dir / "KRV.ID"), "Board One\r\nSam\r\n");
    // A line break would make "Name" the second line, to be read back as the sysop. The refused
    // writes leave the file with its earlier contents.
    EXPECT_FALSE(writeIdentity(dir.path(), {"Bad\nName", "Sam"}, error));
    EXPECT_FALSE(writeIdentity(dir.path(), {std::string(61, 'x'), "Sam"}, error));
    EXPECT_EQ(test::readFile(dir / "KRV.ID"), "Board One\r\nSam\r\n");
}

}  // namespace
}  // namespace krv
