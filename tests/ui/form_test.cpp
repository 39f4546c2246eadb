/*
 * Drives the entry form on a virtual screen with scripted keys and checks what reaches the
 * caller's strings. Pictures come first: they decide how many positions a field has and which
 * characters each one takes. The form tests then share a window and six fields bound to strings of
 * the fixture. A script is set up before runForm, which reads its keys, edits copies of the
 * strings, and writes them back only when F10 keeps the form. Callbacks given to the script look
 * at the screen while the form waits for a key.
 */
#include "ui/form.h"

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "ui/help.h"
#include "virtual_screen.h"

namespace krv::ui {
namespace {

using test::typed;
using test::operator+;

struct CharCase {
    const char* picture;
    int typedChar;
    bool upper;
    char stored;  // 0: refused
};

// The upper flag matters for F, W and * only; Y and a list in angle brackets give capitals even
// without it. F refuses the wildcards * and ? that W takes, and also the blank and '>'. Function
// keys and control codes are refused even where * takes text, while the high byte 0x84 passes
// unchanged.
TEST(FormPicture, EachPictureCharacterTakesItsCharacters) {
    const CharCase cases[] = {
        {"#", '7', false, '7'},     {"#", 'a', false, 0},      {"#", '-', false, 0},
        {"Y", 'y', false, 'Y'},     {"Y", 'N', false, 'N'},    {"Y", 'x', false, 0},
        {"<KDR>", 'd', false, 'D'}, {"<KDR>", 'K', true, 'K'}, {"<KDR>", 'x', true, 0},
        {"F", 'a', true, 'A'},      {"F", 'a', false, 'a'},    {"F", '/', true, '/'},
        {"F", '%', true, '%'},      {"F", '*', true, 0},       {"F", '?', true, 0},
        {"F", ' ', true, 0},        {"F", '>', true, 0},       {"W", '*', true, '*'},
        {"W", '?', true, '?'},      {"W", 'b', true, 'B'},     {"*", ' ', false, ' '},
        {"*", '>', false, '>'},     {"*", 'q', true, 'Q'},     {"?", '@', false, '@'},
        {"*", 0x1B, false, 0},      {"*", kKeyF1, false, 0},   {"F", 0x84, true, '\x84'},
    };
    for (const CharCase& c : cases) {
        const std::vector<PictureSlot> slots = parsePicture(c.picture);
        ASSERT_EQ(slots.size(), 1u) << c.picture;
        EXPECT_EQ(acceptChar(slots[0], c.typedChar, c.upper), c.stored)
            << c.picture << " " << c.typedChar;
    }
}

// A list in brackets is one position however many letters it holds, so "<KDR>#<TV>" has three. A
// list left open, an empty list or an unknown character makes the whole picture empty, not just
// the part after the mistake.
TEST(FormPicture, PicturesCountOnePositionPerCharacterOrList) {
    EXPECT_EQ(parsePicture("###").size(), 3u);
    EXPECT_EQ(parsePicture(std::string(30, 'F')).size(), 30u);
    const auto slots = parsePicture("<KDR>#<TV>");
    ASSERT_EQ(slots.size(), 3u);
    EXPECT_EQ(slots[0].list, "KDR");
    EXPECT_EQ(slots[1].kind, '#');
    EXPECT_EQ(slots[2].list, "TV");
    EXPECT_TRUE(parsePicture("<KD").empty());
    EXPECT_TRUE(parsePicture("#<>").empty());
    EXPECT_TRUE(parsePicture("#x").empty());
}

class FormTest : public test::VirtualScreen {
  protected:
    void SetUp() override {
        VirtualScreen::SetUp();
        window = kit().open({7, 5, 14, 75, kBorderDouble, 0x1F, 0x1E, 0x08});
    }
    // Field i is on window row i, at column 40 (screen row 8 + i, column 46).
    Form form() {
        Form f;
        f.fields = {
            {"Disposition  (Keep/Delete/Rename)", 0, 1, &disposition, 0, 40, "<KDR>",
             EntryKind::Plain, 0x0101, true},
            {"Log file", 1, 1, &logFile, 1, 40, std::string(20, 'F'), EntryKind::File, 0x0106,
             true},
            {"Buffer size  (K)", 2, 1, &size, 2, 40, "##", EntryKind::Plain, 0x0108, false},
            {"Nested  (Yes/No)", 3, 1, &nested, 3, 40, "Y", EntryKind::Plain, 0x0401, true},
            {"Template", 4, 1, &tmpl, 4, 40, std::string(20, 'F'), EntryKind::Template, 0x0C05,
             true},
            {"Editor", 5, 1, &editor, 5, 40, std::string(20, '*'), EntryKind::Plain, 0x010B, false},
        };
        f.fileKey = [this](int key, const std::string& name) { fileKeys.push_back({key, name}); };
        return f;
    }
    static std::string fieldText(int i, int n) { return text(8 + i, 46, n); }

    WindowId window = 0;
    std::string disposition = "K", logFile = "/BBS/KRV.LOG", size = "16", nested = "N", tmpl = "",
                editor = "sensible-editor @FILE@";
    std::vector<std::pair<int, std::string>> fileKeys;
};

TEST_F(FormTest, ShowsPromptsAndFieldsAndKeepsTheTypedValuesOnF10) {
    const Form f = form();
    // The 'd' fills its one-position field and moves on by itself. "/bbs/new.log" has the same 12
    // characters as the old name, so it covers it whole and the two Deletes find only blanks. 'y'
    // moves on to the template, and Down goes to the editor, which is left unedited.
    script(typed("d") + typed("/bbs/new.log") + std::vector<int>{kKeyDelete, kKeyDelete} +
               std::vector<int>{kKeyEnter} + typed("9x") + std::vector<int>{kKeyEnter} +
               typed("y") + std::vector<int>{kKeyDown} + std::vector<int>{kKeyF10},
           [&](int wait) {
               // Wait 0 comes before the first key is taken, so the screen still shows the
               // starting values.
               if (wait == 0) {
                   EXPECT_EQ(text(8, 7, 33), "Disposition  (Keep/Delete/Rename)");
                   EXPECT_EQ(fieldText(0, 1), "K");
                   EXPECT_EQ(kit().cell(8, 46).attr, 0x70);  // the field in hand
                   EXPECT_EQ(fieldText(1, 20), "/BBS/KRV.LOG        ");
                   EXPECT_EQ(kit().cell(9, 46).attr, 0x1E);
               }
           });
    EXPECT_EQ(runForm(f), FormResult::Kept);
    EXPECT_EQ(disposition, "D");
    EXPECT_EQ(logFile, "/BBS/NEW.LOG");  // typed over, upper-cased
    EXPECT_EQ(size, "96");               // '9' over '1', 'x' refused (and beeped)
    EXPECT_EQ(nested, "Y");
    EXPECT_EQ(tmpl, "");
    EXPECT_EQ(editor, "sensible-editor @FILE@");  // untouched fields keep their text
    EXPECT_GE(kit().beepCount(), 1);
}

TEST_F(FormTest, EscAndNoKeyLeaveEveryBufferAsItWas) {
    // The second script has no Esc and simply runs out. That counts as abandoning the form too, so
    // text already typed is dropped in both cases.
    for (const std::vector<int>& keys :
         {typed("r") + typed("/X") + std::vector<int>{kKeyEsc}, typed("r") + typed("/X")}) {
        const Form f = form();
        script(keys);
        EXPECT_EQ(runForm(f), FormResult::Abandoned);
        EXPECT_EQ(disposition, "K");
        EXPECT_EQ(logFile, "/BBS/KRV.LOG");
    }
}

TEST_F(FormTest, EditingKeysMoveInsertAndDelete) {
    const Form f = form();
    // Field 5 (editor, 20 characters, not upper case): Up from field 0 wraps to it.
    script(std::vector<int>{kKeyUp, kKeyEnd} + typed("!") + std::vector<int>{kKeyHome, kKeyInsert} +
           typed("my-") +
           std::vector<int>{kKeyRight, kKeyBackspace, kKeyLeft, kKeyLeft, kKeyDelete, kKeyF10});
    // After "my-" the cursor is at index 3. Right takes it to 4, Backspace removes the 's' at 3,
    // two Lefts reach 1, and Delete removes the 'y'. From "my-sensible-editor @" that leaves
    // "m-ensible-editor @".
    EXPECT_EQ(runForm(f), FormResult::Kept);
    // "sensible-editor @FIL" shown (20 of 22), End after the last character, "!" there;
    // "my-" inserted at the start pushes the tail off the end.
    EXPECT_EQ(editor, "m-ensible-editor @");
}

TEST_F(FormTest, BottomLineFollowsTheFieldKind) {
    const Form f = form();
    std::vector<std::string> lines;
    // The callback runs at each wait, before the key is taken, so five keys give five lines and
    // lines[i] belongs to field i. Row 14 is the bottom border of the window.
    script({kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyEsc},
           [&](int) { lines.push_back(rowText(14).substr(5, 71)); });
    runForm(f);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_NE(lines[0].find(" F1-Help  F10-Keep  ESC-Abort "), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(" F1-Help  F2/F3-Edit  F10-Keep  ESC-Abort "), std::string::npos);
    EXPECT_NE(lines[4].find(" F1-Help  F2/F3-Edit  F4-Preview  F10-Keep  ESC-Abort "),
              std::string::npos);
    EXPECT_EQ(bottomLine(EntryKind::Operation), " F1-Help  F10-Go  ESC-Abort ");
}

TEST_F(FormTest, FileKeysActOnTheNameTheFieldHeldWhenEntered) {
    tmpl = "/BBS/HIGH";
    const Form f = form();
    // Typing "/ZZ" over "/BB" makes "/ZZS/KRV.LOG", but F3 still reports the name from when the
    // field was entered; only leaving and coming back takes up the new one. F4 does nothing on the
    // log file, as it belongs to template fields, so the eight-key mix yields five calls.
    script(std::vector<int>{kKeyF2} +                         // field 0: not a file field
           std::vector<int>{kKeyDown, kKeyF2} +               // log file
           typed("/ZZ") + std::vector<int>{kKeyF3, kKeyF4} +  // typed since: old name
           std::vector<int>{kKeyDown, kKeyUp, kKeyF2} +       // entered again: new name
           std::vector<int>{kKeyDown, kKeyDown, kKeyDown, kKeyF4, kKeyF2} +
           std::vector<int>{kKeyEsc});
    EXPECT_EQ(runForm(f), FormResult::Abandoned);
    const std::vector<std::pair<int, std::string>> want = {{kKeyF2, "/BBS/KRV.LOG"},
                                                           {kKeyF3, "/BBS/KRV.LOG"},
                                                           {kKeyF2, "/ZZS/KRV.LOG"},
                                                           {kKeyF4, "/BBS/HIGH"},
                                                           {kKeyF2, "/BBS/HIGH"}};
    EXPECT_EQ(fileKeys, want);
}

TEST_F(FormTest, FileKeysDoNothingOnAnEmptyField) {
    const Form f = form();
    // Four Downs reach the template, which starts empty in the fixture, so there is no name to
    // hand over.
    script({kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyF2, kKeyF4, kKeyEsc});
    runForm(f);
    EXPECT_TRUE(fileKeys.empty());
}

TEST_F(FormTest, TheKeyHandlerSeesKeysFirst) {
    Form f = form();
    std::vector<int> seen;
    // Returning true means the key is used up and the form does nothing more with it; false passes
    // it on. 'q' is not in the list <KDR>, so the R stored at the end can only come from the
    // handler. It goes into the working copy and reaches disposition when F10 keeps the form.
    f.keyHandler = [&](FormKeyEvent& e) {
        seen.push_back(e.key);
        if (e.key == kKeyF5) {  // F5: taken
            return true;
        }
        if (e.key == 'q') {  // a handler may write the field's copy
            *e.text = "R";
            return true;
        }
        return false;  // F10 goes on to keep the form
    };
    script({kKeyF5, 'q', kKeyF10});
    EXPECT_EQ(runForm(f), FormResult::Kept);
    EXPECT_EQ(seen, (std::vector<int>{kKeyF5, 'q', kKeyF10}));
    EXPECT_EQ(disposition, "R");
}

TEST_F(FormTest, F1ShowsTheHelpOfTheFieldInHand) {
    ::krv::test::TempDir dir;
    ::krv::test::writeFile(dir / "K.HLP",
                           "HELP 0108 Disk read buffer size\nHow much is read at once.\nEND\n");
    ASSERT_TRUE(loadMessageFile(dir / "K.HLP"));
    const Form f = form();
    std::string shown;
    // Two Downs reach the field with help number 0x0108, which matches HELP 0108 in the file. Wait
    // 3 follows F1, so the help is on the screen then. The first Esc closes it and the second
    // leaves the form.
    script({kKeyDown, kKeyDown, kKeyF1, kKeyEsc, kKeyEsc}, [&](int wait) {
        if (wait != 3) return;
        for (int r = 0; r < kit().rows(); ++r) shown += rowText(r) + "\n";
    });
    runForm(f);
    EXPECT_NE(shown.find("How much is read at once."), std::string::npos) << shown;
    EXPECT_NE(shown.find(" Disk read buffer size "), std::string::npos);
}

TEST_F(FormTest, AOneCharacterFieldGoesOnToTheNextWhenFilled) {
    const Form f = form();
    // No Enter is needed after 'r': "/A" already lands in the log file, over the first two
    // characters of "/BBS/KRV.LOG", and the rest of that name stays.
    script(typed("r") + typed("/A") + std::vector<int>{kKeyF10});
    EXPECT_EQ(runForm(f), FormResult::Kept);
    EXPECT_EQ(disposition, "R");
    EXPECT_EQ(logFile, "/ABS/KRV.LOG");
}

}  // namespace
}  // namespace krv::ui
