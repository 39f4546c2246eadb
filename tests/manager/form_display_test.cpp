// One test over every form, driven by the field table: a configuration written by
// krvcfg shows in each field the value `krvcfg show` prints (in the form's own units),
// every prompt and field sits inside its window where the table puts it, each field's
// entry handler sets its bottom line, and each field has its help topic.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "form_fixture.h"

namespace krv::test {
namespace {

// Runs the real krvcfg to write and print a configuration, loads that same file into the record
// the forms edit, and compares what the forms draw with what was printed. SetUp has to finish
// first: it fills the map of printed values and replaces the default record made by FormBoard. In
// the tests that draw, a key script is set before a form opens, because the form asks for keys
// while it is open; the callback reads the virtual screen at each wait and the script ends with
// Esc. expectedText turns krvcfg's text into the form's text. The layout test needs no screen and
// works from the field table alone.
class FormDisplay : public FormBoard {
  protected:
    void SetUp() override {
        FormBoard::SetUp();
        // A second file beside the KRV.CFG name used by FormBoard::SetUp; init must create it
        // before set and show can work on it.
        cfgPath = home + "SET.CFG";
        ASSERT_EQ(runKrvcfg(cfgPath, {"init", home}, home).exitCode, 0);
        // Values unlike the defaults in every kind of field.
        const RunResult set = runKrvcfg(cfgPath,
                                        {"set",
                                         "swapMode=E",
                                         "errorDisposition=K",
                                         "virusDisposition=D",
                                         "dupDisposition=K",
                                         "diskBufferSize=12288",
                                         "verboseLog=T",
                                         "logFile=/x/krv.log",
                                         "dataWorkDir=%KDATA%",
                                         "archiveWorkDir=/x/work",
                                         "downloadTxtFile=/x/dl.txt",
                                         "textEditor=vi +1 @FILE@",
                                         "graphicsEditor=pcbed @FILE@",
                                         "dateOrder=2",
                                         "dateSeparator=.",
                                         "timeSeparator=.",
                                         "privUserList=/x/pu",
                                         "minUploadK=12",
                                         "maxUploadK=3000",
                                         "descTcanFile=",
                                         "gifMinWidth=320",
                                         "gifMinHeight=200",
                                         "gifMinColors=16",
                                         "keepGiflite=Y",
                                         "jpegMinWidth=800",
                                         "jpegMinHeight=600",
                                         "jpegMinColors=4",
                                         "gifTesterCommand=gt -q @FILE@",
                                         "gifTesterRunTime=B",
                                         "gifTesterErrorlevel=4",
                                         "gifTesterWindow=Y",
                                         "jpegTesterCommand=jt @FILE@",
                                         "jpegTesterRunTime=E",
                                         "jpegTesterErrorlevel=9",
                                         "nestedDirs=N",
                                         "repackNested=Y",
                                         "convertSfx=Y",
                                         "commentTemplate=/x/c.tpl",
                                         "removeAds=N",
                                         "adInsertFile=/x/ad.txt",
                                         "dupCheckMode=Z",
                                         "dupTotalLimit=45",
                                         "dupExecLimit=66",
                                         "highPerfIndex=Y",
                                         "zdcsDir=/z/",
                                         "ageCheckMode=S",
                                         "defaultAgeLimit=12",
                                         "stripLostDesc=Y",
                                         "internalDescFirst=O",
                                         "maxDescLines=25",
                                         "archiveInfoFormat=[@NUM@]",
                                         "maxDescLineLength=120",
                                         "secondaryIndent=8",
                                         "secondaryMarker=+",
                                         "onlineTestMode=F",
                                         "maxNormalModeSize=1048576",
                                         "maxSlowModeSize=204800",
                                         "dropFileFormat=D",
                                         "remoteDisplay=N",
                                         "highSpeedTemplate=/x/hi",
                                         "highSpeedLimit=19200",
                                         "passedSemaphore=ok.sem",
                                         "userMessageTemplate=/x/u",
                                         "messageInsertCommand=ins @MSG@",
                                         "messageInsertErrorlevel=7",
                                         "messageInsertWindow=Y",
                                         "localUploadMessage=Y"},
                                        home);
        ASSERT_EQ(set.exitCode, 0) << set.err;
        const RunResult show = runKrvcfg(cfgPath, {"show"}, home);
        ASSERT_EQ(show.exitCode, 0) << show.err;
        std::istringstream lines(show.out);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t eq = line.find('=');
            // Splits at the first '=', so a value may hold further ones. An empty value such as
            // descTcanFile= still gets an entry, with empty text, and a line without '=' is
            // skipped.
            if (eq != std::string::npos) shown[line.substr(0, eq)] = line.substr(eq + 1);
        }
        LoadOptions options;
        options.reader = ConfigReader::Manager;
        options.programDir = home;
        options.startDir = home;
        // Loads into the live record that the forms read, over the defaults FormBoard::SetUp built
        // there. Without this the forms would show those defaults instead of the values set above.
        ASSERT_EQ(loadConfig(cfgPath, config(), options), kConfigOk);
    }

    // What the form must show for a row, from krvcfg's text of the value.
    std::string expectedText(const FieldDef& f) {
        // at() throws for a name krvcfg did not print, so a form field missing from its output
        // fails the test instead of being compared with empty text.
        const std::string& value = shown.at(f.name);
        switch (f.place.conversion) {
            // The record holds bytes and the form shows units of 1024: a disk buffer of 12288 is
            // shown as 12.
            case FormConversion::Kilo:
                return std::to_string(std::stoll(value) / 1024);
            // The form shows the code of the character, so the '+' set for secondaryMarker is
            // expected as 43. One character is taken as itself even when it is a digit: "5" gives
            // 53. The cast keeps codes above 127 from turning negative.
            case FormConversion::CharCode:
                // krvcfg prints a character as itself and any other code as a number.
                return value.size() == 1 ? std::to_string(static_cast<unsigned char>(value[0]))
                                         : std::to_string(std::stoll(value));
            // One form field shows two record fields, the order and the separator. The order picks
            // a pattern in which '@' marks the separator's place: order 2 with '.' turns YY@MM@DD
            // into YY.MM.DD. An order other than 1 or 2 is taken as month first.
            case FormConversion::DateFormat: {
                const std::string sep = shown.at("dateSeparator");
                const std::string order = value == "1"   ? "DD@MM@YY"
                                          : value == "2" ? "YY@MM@DD"
                                                         : "MM@DD@YY";
                std::string text = order;
                for (char& c : text)
                    if (c == '@') c = sep[0];
                return text;
            }
            // The value is the separator alone, so '.' is expected as HH.MM.SS.
            case FormConversion::TimeFormat:
                return "HH" + value + "MM" + value + "SS";
            default:
                return value;
        }
    }

    std::string cfgPath;
    std::map<std::string, std::string> shown;
};

TEST_F(FormDisplay, EveryFieldShowsWhatKrvcfgWroteWhereTheTableSays) {
    for (const FormUnderTest& form : formsUnderTest()) {
        SCOPED_TRACE(std::string("form ") + form.letter);
        const std::vector<const FieldDef*> rows = formFields(form.letter);
        ASSERT_FALSE(rows.empty());
        // Positions in the table count from the inside of the border, hence the 1 added to reach
        // screen positions. The inner size leaves out both border lines: form A, with columns 9 to
        // 69 and rows 7 to 20, has 59 columns and 12 rows inside.
        const int top = form.top + 1, left = form.left + 1;
        const int width = form.right - form.left - 1, height = form.bottom - form.top - 1;
        // One Down for each field, then Esc. The callback runs before its key is handed over, so
        // at wait 0 the first field is active and at wait n the one n places further on.
        std::vector<int> list(rows.size(), ui::kKeyDown);
        list.push_back(ui::kKeyEsc);
        std::vector<std::string> screenRows(25);
        keys(list, [&](int wait) {
            // The last wait, the one answered with Esc, comes after a Down from the last field and
            // has no row of its own; indexing with it would run past the end.
            if (wait >= static_cast<int>(rows.size())) return;
            const FieldDef& f = *rows[static_cast<std::size_t>(wait)];
            SCOPED_TRACE(f.name);
            // The entry handler of the field in hand.
            const ui::EntryKind entry = f.place.entry == FormEntry::File ? ui::EntryKind::File
                                        : f.place.entry == FormEntry::Template
                                            ? ui::EntryKind::Template
                                            : ui::EntryKind::Plain;
            // The bottom line is looked for in the row of the window's lower border, and has to be
            // read here, while the field is active.
            EXPECT_NE(ui::Kit::instance().rowText(form.bottom).find(ui::bottomLine(entry)),
                      std::string::npos)
                << ui::Kit::instance().rowText(form.bottom);
            if (wait == 0)
                for (int r = 0; r < 25; ++r) screenRows[r] = ui::Kit::instance().rowText(r);
        });
        // Runs the whole script before it returns, so the callback's checks are done and
        // screenRows is filled when the checks below start.
        form.open();
        EXPECT_NE(screenRows[form.top].find(form.title), std::string::npos) << screenRows[form.top];
        for (const FieldDef* f : rows) {
            SCOPED_TRACE(f->name);
            const FormPlace& at = f->place;
            // The parsed picture has one element for each position on the screen, so its size is
            // the field's drawn length.
            const int length = static_cast<int>(ui::parsePicture(at.picture).size());
            ASSERT_GT(length, 0);
            // A text field edits as many characters as its field holds: none is cut.
            if (at.conversion == FormConversion::Text) {
                // For a text field the table's width is one more than the number of characters
                // that can be typed.
                EXPECT_EQ(length, f->width - 1);
            }
            // The end may touch the inner edge but not pass it: in form A, 19 characters at column
            // 40 end at 59, which is just allowed.
            EXPECT_LE(at.col + length, width);
            EXPECT_LT(at.row, height);
            // Topics come from the message file loaded in FormBoard::SetUp; an unknown number
            // would give empty text.
            EXPECT_NE(ui::helpTopic(at.help), "") << std::hex << at.help;
            std::string want = expectedText(*f);
            // Must come before the resize, which would otherwise cut a value that is too long and
            // let its visible part match.
            ASSERT_LE(want.size(), static_cast<std::size_t>(length)) << want;
            // Padding with blanks makes the comparison cover the whole field, so stray characters
            // behind a short value fail too.
            want.resize(static_cast<std::size_t>(length), ' ');
            // The first field is drawn in the active colour; the text is the same.
            EXPECT_EQ(screenRows[top + at.row].substr(left + at.col, length), want);
            if (at.showPrompt) {
                const std::string prompt = f->prompt;
                // A prompt on its field's row must leave at least one blank column: 10 characters
                // from column 2 end at 12, so the field may start at 13 at the earliest. On
                // another row the prompt may run up to the inner edge.
                EXPECT_LT(at.promptCol + static_cast<int>(prompt.size()),
                          at.promptRow == at.row ? at.col : width + 1);
                EXPECT_EQ(screenRows[top + at.promptRow].substr(left + at.promptCol, prompt.size()),
                          prompt);
            }
        }
        // Moving through the fields and leaving with Esc must not mark the configuration as
        // changed.
        EXPECT_TRUE(managerState().configUnchanged);
    }
}

// Within a form the tab order counts 1, 2, 3 ... and no prompt or field covers another.
TEST(FormLayout, TabOrderAndNoOverlaps) {
    for (const FormUnderTest& form : formsUnderTest()) {
        SCOPED_TRACE(std::string("form ") + form.letter);
        const std::vector<const FieldDef*> rows = formFields(form.letter);
        // The columns are half open: from is the first one covered, to the first one after it.
        struct Span {
            int row, from, to;
            std::string what;
        };
        std::vector<Span> spans;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const FieldDef& f = *rows[i];
            // A gap or a repeated number shows up here: tabs 1, 2, 4 fail at the third row, which
            // must be 3.
            EXPECT_EQ(f.place.tab, static_cast<int>(i) + 1) << f.name;
            const int length = static_cast<int>(ui::parsePicture(f.place.picture).size());
            spans.push_back({f.place.row, f.place.col, f.place.col + length, f.name});
            if (f.place.showPrompt)
                spans.push_back({f.place.promptRow, f.place.promptCol,
                                 f.place.promptCol + static_cast<int>(std::string(f.prompt).size()),
                                 std::string("prompt of ") + f.name});
        }
        // Compares each pair once. Spans that only touch pass: 2 to 12 and 12 to 20 share no
        // column, while 2 to 13 and 12 to 20 share column 12.
        for (std::size_t a = 0; a < spans.size(); ++a)
            for (std::size_t b = a + 1; b < spans.size(); ++b)
                EXPECT_FALSE(spans[a].row == spans[b].row && spans[a].from < spans[b].to &&
                             spans[b].from < spans[a].to)
                    << spans[a].what << " and " << spans[b].what;
    }
}

TEST_F(FormDisplay, HeadingsOfTheFormsWithColumnsAndGroups) {
    // Headings belong to no field, so the table-driven test above cannot check them. Row and
    // column count from inside the border: the one for J, at 0 and 33 in a window at 6 and 3, is
    // read from screen row 7, column 37.
    struct Heading {
        char form;
        int row, col;
        const char* text;
    } headings[] = {
        {'C', 0, 14, "User Filters and TCANs"},
        {'C', 3, 14, "Archive Filters and TCANs"},
        {'C', 12, 14, "Internal File Filters and TCANs"},
        {'J', 0, 33, "GIF      JPEG"},
    };
    for (const Heading& h : headings) {
        const FormUnderTest& form = formUnderTest(h.form);
        std::string row;
        // The row is copied before Esc is handed over, while the window is still up.
        keys({ui::kKeyEsc}, [&](int) { row = ui::Kit::instance().rowText(form.top + 1 + h.row); });
        form.open();
        EXPECT_EQ(row.substr(form.left + 1 + h.col, std::string(h.text).size()), h.text);
    }
}

}  // namespace
}  // namespace krv::test
