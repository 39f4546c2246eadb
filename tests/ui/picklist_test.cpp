/*
 * Drives pickList and tagList with scripted keys on a virtual screen and checks both what they
 * return and what they draw. Each test calls script() before the list, because the list takes its
 * keys from that source while it runs. The optional callback looks at the screen at a wait, before
 * that wait's key is handed over, so wait 2 shows the effect of the first two keys. Once the
 * script is used up the source gives kKeyNone, which ends a list as abandoned.
 */
#include "ui/picklist.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "virtual_screen.h"

namespace krv::ui {
namespace {

using test::typed;

class ListTest : public test::VirtualScreen {
  protected:
    // Rows 8-19 as the directory list has them: ten rows inside the border.
    static ListSpec spec() {
        ListSpec s;
        // The border takes rows 8 and 19 and columns 19 and 60, so the first entry's text starts
        // at row 9, column 20.
        s.window = {8, 19, 19, 60, kBorderDouble, 0x1F, 0x1E, 0x08};
        s.title = " Directories ";
        s.bottom = " SPACE-Tag  ENTER-Go  ESC-Abort ";
        return s;
    }
    static std::vector<std::string> entries(int n) {
        std::vector<std::string> out;
        char line[64];
        for (int i = 1; i <= n; ++i) {
            // 2 + 3 + 3 + 30 + 2 = 40 characters, which fills the columns 20-59 inside the border.
            std::snprintf(line, sizeof line, "  %3d - %-30s  ", i, "Unused");
            out.emplace_back(line);
        }
        return out;
    }
};

TEST_F(ListTest, PickListChoosesWithEnterAndScrollsPastTheWindow) {
    const auto list = entries(25);
    std::vector<std::string> firstRows;
    // Counted from 0, Down puts the bar on 1, PgDn adds the ten rows to make 11, and two more
    // Downs reach 13, which Enter returns.
    script({kKeyDown, kKeyPgDn, kKeyDown, kKeyDown, kKeyEnter}, [&](int wait) {
        firstRows.push_back(text(9, 20, 10));
        if (wait == 2) {
            EXPECT_EQ(kit().cell(18, 21).attr, 0x70);  // the bar at the foot
        }
    });
    EXPECT_EQ(pickList(spec(), list), 13);
    ASSERT_EQ(firstRows.size(), 5u);
    EXPECT_EQ(firstRows[0], "    1 - Un");
    EXPECT_EQ(firstRows[2], "    3 - Un");  // bar on entry 11 of ten rows: entries 2-11 shown
}

TEST_F(ListTest, PickListEndsOnEscNoKeyOrNoEntries) {
    script({kKeyDown, kKeyEsc});
    EXPECT_EQ(pickList(spec(), entries(3)), kListAbandoned);
    script({});
    EXPECT_EQ(pickList(spec(), entries(3)), kListAbandoned);
    EXPECT_EQ(pickList(spec(), {}), kListAbandoned);
    script({kKeyEnd, kKeyDown, kKeyEnter});  // the bar stops at the last entry
    EXPECT_EQ(pickList(spec(), entries(3)), 2);
    script({kKeyEnter});
    // The third argument is the entry the bar starts on, here one below the first ten rows.
    EXPECT_EQ(pickList(spec(), entries(30), 27), 27);
}

TEST_F(ListTest, PickListClosesItsWindow) {
    const auto before = snapshot();
    script({kKeyEnter});
    pickList(spec(), entries(4));
    EXPECT_EQ(snapshot(), before);
}

TEST_F(ListTest, TagListTagsWithSpaceAndGoesWithEnter) {
    std::vector<bool> tags;
    bool marked = false;
    script({' ', kKeyDown, kKeyDown, ' ', kKeyUp, ' ', kKeyEnter}, [&](int wait) {
        // Wait 1 comes after the first Space has been handled.
        if (wait == 1) {
            marked = kit().cell(9, 20).ch == kTagMark && kit().cell(9, 22).attr == 0x1E;
            EXPECT_EQ(kit().cell(10, 22).attr, 0x70);  // the bar moved on to the next
        }
    });
    ASSERT_TRUE(tagList(spec(), entries(5), tags));
    EXPECT_TRUE(marked);
    // Space on 0 tags it and moves to 1; Down Down to 3, tagged, on to 4; Up back to 3,
    // which Space untags.
    EXPECT_EQ(tags, (std::vector<bool>{true, false, false, false, false}));
}

TEST_F(ListTest, TagListAbandonedKeepsTheTagsGiven) {
    std::vector<bool> tags = {false, true, false};
    // The two Spaces change the tags of entries 0 and 1 on the screen only; Esc must leave the
    // caller's vector alone.
    script({' ', ' ', kKeyEsc});
    EXPECT_FALSE(tagList(spec(), entries(3), tags));
    EXPECT_EQ(tags, (std::vector<bool>{false, true, false}));
    script({kKeyEnter});
    ASSERT_TRUE(tagList(spec(), entries(3), tags));
    EXPECT_EQ(tags, (std::vector<bool>{false, true, false}));
}

TEST_F(ListTest, TagListFirstAndLastOfFive) {
    std::vector<bool> tags;
    script({' ', kKeyEnd, ' ', kKeyEnter});
    ASSERT_TRUE(tagList(spec(), entries(5), tags));
    EXPECT_EQ(tags, (std::vector<bool>{true, false, false, false, true}));
}

TEST_F(ListTest, TitleAndBottomLineInTheBorder) {
    // Looked at from the callback, since the window is gone once pickList returns.
    script({kKeyEsc}, [&](int) {
        EXPECT_NE(rowText(8).find(" Directories "), std::string::npos);
        EXPECT_NE(rowText(19).find(" SPACE-Tag  ENTER-Go  ESC-Abort "), std::string::npos);
    });
    pickList(spec(), entries(2));
}

}  // namespace
}  // namespace krv::ui
