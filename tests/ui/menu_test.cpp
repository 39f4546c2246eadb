/*
 * Runs a Menu on the virtual screen with scripted keys and checks its drawing, the item it returns
 * and its link to the help window. choose() reads keys until an item is chosen or the menu is
 * left, and returns the item's index or kMenuLeft. The menu stays open between calls and keeps its
 * bar position; its destructor closes it. The script callback runs at each wait for a key, which
 * lets a test look at the menu while choose() is still running.
 */
#include "ui/menu.h"

#include <gtest/gtest.h>

#include "support/test_support.h"
#include "ui/help.h"
#include "virtual_screen.h"

namespace krv::ui {
namespace {

using test::typed;

class MenuTest : public test::VirtualScreen {
  protected:
    static MenuSpec spec() {
        MenuSpec s;
        // Rows 6 and 11 are the border, which leaves rows 7 to 10 for exactly four items. The
        // number beside each label is the help topic that F1 opens for it.
        s.window = {6, 24, 11, 55, kBorderDouble, 0x1F, 0x1E, 0x08};
        s.title = " Main ";
        s.items = {{"A - Apples", 0x0100},
                   {"B - Bananas", 0x0200},
                   {"C - Cherries", 0x0300},
                   {"D - Dates", 0x0400}};
        return s;
    }
    // The menu's row of item i.
    static int rowOf(int i) { return 7 + i; }
};

TEST_F(MenuTest, DrawsItemsWithTheBarOnTheFirstAndHotLettersHighlighted) {
    Menu menu(spec());
    script({kKeyEsc}, [&](int) {
        EXPECT_EQ(text(rowOf(0), 25, 12), " A - Apples ");
        EXPECT_EQ(text(rowOf(3), 25, 10), " D - Dates");
        // Column 25 is the blank before the label and column 26 the hot letter, so on the bar even
        // the hot letter takes the bar's attribute.
        EXPECT_EQ(kit().cell(rowOf(0), 26).attr, 0x70);  // the bar
        EXPECT_EQ(kit().cell(rowOf(1), 26).attr, 0x1E);  // a hot letter off the bar
        EXPECT_EQ(kit().cell(rowOf(1), 28).attr, 0x1F);
        EXPECT_NE(rowText(6).find(" Main "), std::string::npos);
    });
    EXPECT_EQ(menu.choose(), kMenuLeft);
}

struct ChoiceCase {
    const char* name;
    std::vector<int> keys;
    int chosen;
};

class MenuChoice : public MenuTest, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(MenuChoice, KeysChooseTheItem) {
    Menu menu(spec());
    script(GetParam().keys);
    EXPECT_EQ(menu.choose(), GetParam().chosen);
}

// Hot letters match in either case. Four Downs pass items 1, 2 and 3 and come back to 0. With no
// keys at all the menu leaves instead of waiting.
INSTANTIATE_TEST_SUITE_P(
    Keys, MenuChoice,
    ::testing::Values(
        ChoiceCase{"Enter", {kKeyEnter}, 0}, ChoiceCase{"HotLetter", {'c'}, 2},
        ChoiceCase{"HotLetterUpper", {'D'}, 3},
        ChoiceCase{"DownDownEnter", {kKeyDown, kKeyDown, kKeyEnter}, 2},
        ChoiceCase{"UpWrapsToLast", {kKeyUp, kKeyEnter}, 3},
        ChoiceCase{"DownWrapsToFirst", {kKeyDown, kKeyDown, kKeyDown, kKeyDown, kKeyEnter}, 0},
        ChoiceCase{"EndHome", {kKeyEnd, kKeyHome, kKeyDown, kKeyEnter}, 1},
        ChoiceCase{"OtherKeysIgnored", {'x', '9', kKeyLeft, kKeyEnter}, 0},
        ChoiceCase{"Esc", {kKeyDown, kKeyEsc}, kMenuLeft},
        ChoiceCase{"NoKeyLeaves", {}, kMenuLeft}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MenuTest, StaysOpenBetweenChoicesKeepsTheBarAndCloses) {
    const std::vector<Cell> before = snapshot();
    {
        Menu menu(spec());
        script({'b'});
        EXPECT_EQ(menu.choose(), 1);
        EXPECT_TRUE(menu.isOpen());
        EXPECT_EQ(text(rowOf(1), 26, 4), "B - ");
        // The hot letter also moved the bar to item 1, so a plain Enter in the next call chooses
        // the same item.
        script({kKeyEnter});
        EXPECT_EQ(menu.choose(), 1);
        EXPECT_EQ(menu.current(), 1);
    }
    EXPECT_EQ(snapshot(), before);
}

TEST_F(MenuTest, F1ShowsTheHelpOfTheItemUnderTheBar) {
    ::krv::test::TempDir dir;
    ::krv::test::writeFile(dir / "K.HLP", "HELP 0200 Bananas\nYellow and curved.\nEND\n");
    ASSERT_TRUE(loadMessageFile(dir / "K.HLP"));
    Menu menu(spec());
    bool helpSeen = false;
    // Waits count from 0: 0 takes Down, 1 takes F1, 2 is the help window waiting for its Esc, and
    // 3 is the menu again.
    script({kKeyDown, kKeyF1, kKeyEsc, kKeyEsc}, [&](int wait) {
        if (wait == 2) {
            // The help window is up, over the menu.
            std::string screen;
            for (int r = 0; r < kit().rows(); ++r) screen += rowText(r) + "\n";
            helpSeen = screen.find("Yellow and curved.") != std::string::npos &&
                       screen.find(" Bananas ") != std::string::npos;
        }
        if (wait == 3) {
            EXPECT_EQ(text(rowOf(1), 26, 11), "B - Bananas");  // help closed
        }
    });
    EXPECT_EQ(menu.choose(), kMenuLeft);
    // The flag also proves that wait 2 was reached; a callback that never got there would fail
    // nothing by itself.
    EXPECT_TRUE(helpSeen);
}

}  // namespace
}  // namespace krv::ui
