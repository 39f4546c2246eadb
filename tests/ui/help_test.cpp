/*
 * Runs the help window and the yes/no reader on a virtual screen fed with scripted keys. The topic
 * tests write a small message file into a temporary directory, load it, and give script() a key
 * list with a callback that captures the screen while showHelp waits. What was shown is checked
 * after showHelp returns; by then the window is gone, so the captured text is the evidence.
 */
#include "ui/help.h"

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "virtual_screen.h"

namespace krv::ui {
namespace {

class HelpTest : public test::VirtualScreen {
  protected:
    void load(const std::string& content) {
        ::krv::test::writeFile(dir / "KRVSM.HLP", content);
        ASSERT_TRUE(loadMessageFile(dir / "KRVSM.HLP"));
    }
    static std::string screen() {
        std::string all;
        for (int r = 0; r < kit().rows(); ++r) all += rowText(r) + "\n";
        return all;
    }
    ::krv::test::TempDir dir;
};

TEST_F(HelpTest, ShowsTheTopicWithItsTitleAndClosesOnEsc) {
    load(
        "HELP 0101 Error disposition\nWhat happens to an upload that failed.\n  K keeps "
        "it.\nEND\n");
    const auto before = snapshot();
    std::string shown;
    script({kKeyEsc}, [&](int) { shown = screen(); });
    showHelp(0x0101);
    EXPECT_NE(shown.find(" Error disposition "), std::string::npos) << shown;
    EXPECT_NE(shown.find("What happens to an upload that failed."), std::string::npos);
    EXPECT_NE(shown.find("  K keeps it."), std::string::npos);
    EXPECT_NE(shown.find(" ESC-Exit "), std::string::npos);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(HelpTest, ANumberWithoutATopicSaysSo) {
    load("HELP 0101 One\nx\nEND\n");
    std::string shown;
    script({kKeyEnter}, [&](int) { shown = screen(); });
    showHelp(0x0999);
    EXPECT_NE(shown.find(noHelpText(0x0999)), std::string::npos) << shown;
}

TEST_F(HelpTest, NumberZeroShowsTheCategory) {
    load("HELP 0200 Directories\nThe upload directory sets.\nEND\n");
    setHelpCategory(0x0200);
    std::string shown;
    script({kKeyEsc}, [&](int) { shown = screen(); });
    showHelp(0);
    // The category outlives the showHelp call, so it is put back to 0 for the tests that follow.
    setHelpCategory(0);
    EXPECT_NE(shown.find("The upload directory sets."), std::string::npos);
}

TEST_F(HelpTest, LongTextScrollsWithTheCursorKeys) {
    std::string text = "HELP 0300 Long\n";
    for (int i = 1; i <= 40; ++i) text += "Line " + std::to_string(i) + "\n";
    load(text + "END\n");
    std::vector<std::string> tops;
    // The callback runs before each key is delivered, so six keys record six top lines, the first
    // one before any movement. PgDn moves a full window: 2 + 15 = 17. Esc only ends the loop.
    script({kKeyDown, kKeyPgDn, kKeyEnd, kKeyUp, kKeyHome, kKeyEsc},
           [&](int) { tops.push_back(rowText(5).substr(9, 8)); });
    showHelp(0x0300);
    // Fifteen lines inside the window: the last screen starts at line 26.
    EXPECT_EQ(tops, (std::vector<std::string>{"Line 1  ", "Line 2  ", "Line 17 ", "Line 26 ",
                                              "Line 25 ", "Line 1  "}));
}

TEST_F(HelpTest, HeadlessShowsNothing) {
    kit().start(BackendKind::Headless);
    showHelp(0x0101);  // returns at once, no key read
    SUCCEED();
}

TEST_F(HelpTest, YesNoReaderIgnoresEveryOtherKey) {
    script({'x', kKeyEsc, kKeyEnter, 'y'});
    EXPECT_EQ(readYesNo(), YesNo::Yes);
    // Ignored keys cost a wait too: x, Esc and Enter are skipped and y is the fourth.
    EXPECT_EQ(waits(), 4);
    script({kKeyEsc, 'N'});
    EXPECT_EQ(readYesNo(), YesNo::No);
    script({'n'});
    EXPECT_EQ(readYesNo(), YesNo::No);
    script({kKeyEsc, 'q'});
    EXPECT_EQ(readYesNo(), YesNo::NoAnswer);  // the keys ran out
    kit().start(BackendKind::Headless);
    EXPECT_EQ(readYesNo(), YesNo::NoAnswer);
}

}  // namespace
}  // namespace krv::ui
