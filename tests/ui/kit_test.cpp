/*
 * Drives the Kit, one shared screen of character and attribute cells with a stack of windows,
 * mostly on its virtual backend, and compares the resulting cells. Opening a window makes it
 * active, print() writes at the cursor inside its interior, and closing it brings back what lies
 * beneath. cell(), putText(), fill() and rowText() use screen coordinates, while the cursor calls
 * count from the top left of the active window's interior. A FocusScope lets a thread write to a
 * lower window for a while.
 */
#include "ui/kit.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ui/keys.h"

namespace krv::ui {
namespace {

class KitTest : public ::testing::Test {
  protected:
    // The Kit is a single instance for the whole process, so each test starts it anew; tests that
    // change the backend or the screen size rely on this to leave no trace.
    void SetUp() override { kit().start(BackendKind::Virtual); }
    void TearDown() override { kit().stop(); }
    static Kit& kit() { return Kit::instance(); }

    // Characters of row `r` from column `c`, `n` long.
    static std::string text(int r, int c, int n) { return kit().rowText(r).substr(c, n); }
    // Cells are stored row by row, so the tests find cell (r, c) at index r * 80 + c. That index
    // holds only on a screen 80 columns wide.
    static std::vector<Cell> snapshot() {
        std::vector<Cell> cells;
        for (int r = 0; r < kit().rows(); ++r) {
            for (int c = 0; c < kit().cols(); ++c) cells.push_back(kit().cell(r, c));
        }
        return cells;
    }
    // A recognisable desktop: every cell a different character and attribute.
    static void paintDesktop() {
        for (int r = 0; r < kit().rows(); ++r) {
            for (int c = 0; c < kit().cols(); ++c) {
                // Neighbouring cells differ in both character and attribute, so a cell restored
                // from one place off is noticed. Cell (11, 77), for example, gets 'A' + 88 % 26 =
                // 'K' and (77 + 77) & 0x7F = 0x1A.
                kit().fill(r, c, r, c, static_cast<std::uint8_t>('A' + (r + c) % 26),
                           static_cast<std::uint8_t>((r * 7 + c) & 0x7F));
            }
        }
    }
};

TEST_F(KitTest, VirtualScreenHasTheAskedSizeButNeverLessThan80By25) {
    EXPECT_TRUE(kit().isVirtual());
    EXPECT_FALSE(kit().headless());
    EXPECT_EQ(kit().rows(), 25);
    EXPECT_EQ(kit().cols(), 80);
    kit().start(BackendKind::Virtual, 50, 132);
    EXPECT_EQ(kit().rows(), 50);
    EXPECT_EQ(kit().cols(), 132);
    kit().start(BackendKind::Virtual, 10, 40);
    EXPECT_EQ(kit().rows(), 25);
    EXPECT_EQ(kit().cols(), 80);
}

TEST_F(KitTest, BoxAppearsAtItsRectangleWithTitleAttributesAndShadow) {
    paintDesktop();
    auto before = snapshot();
    // The values run top, left, bottom, right, border type, text attribute, border attribute,
    // shadow attribute. The corners are inclusive, so this window is 4 rows by 74 columns with its
    // border.
    WindowSpec spec{11, 3, 14, 76, kBorderDouble, 0x4F, 0x40, 0x08};
    WindowId id = kit().open(spec);
    // An id of 0 means no window: open() returns it on refusal and active() when nothing is open.
    ASSERT_NE(id, 0);
    EXPECT_EQ(kit().active(), id);
    // Column -1 asks for centring; other values are columns to start at.
    kit().borderText(" ERROR ", -1, 0xCE);

    // Double border corners and lines in the border attribute.
    EXPECT_EQ(kit().cell(11, 3), (Cell{0xC9, 0x40}));
    EXPECT_EQ(kit().cell(11, 76), (Cell{0xBB, 0x40}));
    EXPECT_EQ(kit().cell(14, 3), (Cell{0xC8, 0x40}));
    EXPECT_EQ(kit().cell(14, 76), (Cell{0xBC, 0x40}));
    EXPECT_EQ(kit().cell(11, 4), (Cell{0xCD, 0x40}));
    EXPECT_EQ(kit().cell(12, 3), (Cell{0xBA, 0x40}));
    EXPECT_EQ(kit().cell(13, 76), (Cell{0xBA, 0x40}));
    // The interior is blank in the text attribute: 72 columns, two lines.
    EXPECT_EQ(kit().interior(), (Rect{12, 4, 13, 75}));
    for (int c = 4; c <= 75; ++c) EXPECT_EQ(kit().cell(12, c), (Cell{' ', 0x4F}));
    // Title centred in the top border: 74 wide, 7 long -> starts at 3 + 33.
    EXPECT_EQ(text(11, 36, 7), " ERROR ");
    EXPECT_EQ(kit().cell(11, 36).attr, 0xCE);
    EXPECT_EQ(kit().cell(11, 35), (Cell{0xCD, 0x40}));
    // Shadow: two columns right from the second row down, one row below from the third
    // column on; the characters under it stay.
    for (int r = 12; r <= 15; ++r) {
        for (int c : {77, 78}) {
            EXPECT_EQ(kit().cell(r, c).ch, before[r * 80 + c].ch) << r << "," << c;
            EXPECT_EQ(kit().cell(r, c).attr, 0x08) << r << "," << c;
        }
    }
    for (int c = 5; c <= 78; ++c) EXPECT_EQ(kit().cell(15, c).attr, 0x08) << c;
    // Cells just outside the shadow are untouched.
    EXPECT_EQ(kit().cell(15, 4), before[15 * 80 + 4]);
    EXPECT_EQ(kit().cell(11, 77), before[11 * 80 + 77]);
    EXPECT_EQ(kit().cell(16, 10), before[16 * 80 + 10]);
    EXPECT_EQ(kit().cell(12, 79), before[12 * 80 + 79]);

    kit().close(id);
    EXPECT_EQ(kit().active(), 0);
    // The snapshot covers the shadowed cells too, so close() has to give back their old attributes
    // and not just the window's rectangle.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(KitTest, BorderTypesUseTheirLineDrawingCharacters) {
    struct Case {
        int type;
        std::uint8_t topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical;
    };
    const Case cases[] = {
        {kBorderSingle, 0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},
        {kBorderDouble, 0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA},
        {kBorderSingleDoubleSides, 0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA},
        {kBorderDoubleSingleSides, 0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3},
        {kBorderBlock, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB},
    };
    for (const Case& c : cases) {
        WindowId id = kit().open({2, 10, 6, 20, c.type, 0x1F, 0x1E, -1});
        ASSERT_NE(id, 0);
        EXPECT_EQ(kit().cell(2, 10).ch, c.topLeft) << c.type;
        EXPECT_EQ(kit().cell(2, 20).ch, c.topRight) << c.type;
        EXPECT_EQ(kit().cell(6, 10).ch, c.bottomLeft) << c.type;
        EXPECT_EQ(kit().cell(6, 20).ch, c.bottomRight) << c.type;
        EXPECT_EQ(kit().cell(6, 15).ch, c.horizontal) << c.type;
        EXPECT_EQ(kit().cell(4, 20).ch, c.vertical) << c.type;
        EXPECT_EQ(kit().cell(4, 10).attr, 0x1E) << c.type;
        kit().close(id);
    }
    // Borderless: the whole rectangle is interior.
    WindowId id = kit().open({2, 10, 6, 20, kBorderNone, 0x1F, 0x1E, -1});
    EXPECT_EQ(kit().cell(2, 10), (Cell{' ', 0x1F}));
    EXPECT_EQ(kit().interior(), (Rect{2, 10, 6, 20}));
    kit().close(id);
}

TEST_F(KitTest, WindowsThatDoNotFitAreRefused) {
    auto before = snapshot();
    // In order: top above the screen, bottom on row 25 when the last is 24, right on column 80
    // when the last is 79, bottom above top, a single row that leaves a border no interior, and a
    // border type that is not accepted although the rectangle fits.
    const WindowSpec bad[] = {
        {-1, 0, 5, 10, kBorderSingle, 7, 7, -1}, {0, 0, 25, 10, kBorderSingle, 7, 7, -1},
        {0, 0, 5, 80, kBorderSingle, 7, 7, -1},  {5, 5, 4, 10, kBorderSingle, 7, 7, -1},
        {5, 5, 5, 10, kBorderSingle, 7, 7, -1},  {0, 0, 5, 10, 9, 7, 7, -1},
    };
    for (const WindowSpec& s : bad) EXPECT_EQ(kit().open(s), 0) << s.top << "," << s.bottom;
    EXPECT_EQ(snapshot(), before);
    // A shadow that falls off the screen is cut, the window still opens and closes clean.
    paintDesktop();
    before = snapshot();
    // The window ends on the last cell (24, 79), so its shadow would fall on row 25 and columns 80
    // and 81, all off the screen.
    WindowId id = kit().open({20, 70, 24, 79, kBorderSingle, 7, 7, 0x08});
    ASSERT_NE(id, 0);
    kit().close(id);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(KitTest, StackedWindowsRestoreInAnyOrder) {
    paintDesktop();
    auto desktop = snapshot();
    WindowId a = kit().open({2, 2, 12, 40, kBorderSingle, 0x17, 0x1F, 0x08});
    kit().print("window a");
    WindowId b = kit().open({8, 20, 18, 60, kBorderDouble, 0x2F, 0x2E, 0x08});
    kit().print("window b");
    auto withAB = snapshot();
    WindowId c = kit().open({15, 50, 22, 75, kBorderSingle, 0x3F, 0x3E, -1});
    EXPECT_EQ(kit().active(), c);

    kit().close(c);  // the top one
    EXPECT_EQ(snapshot(), withAB);
    EXPECT_EQ(kit().active(), b);

    // Closing the lower window leaves b on top, drawn as it was, over the desktop.
    kit().close(a);
    EXPECT_EQ(kit().active(), b);
    // Only b's own rectangle is compared with the earlier picture, because a's cells around it
    // have gone.
    for (int r = 8; r <= 18; ++r) {
        for (int col = 20; col <= 60; ++col) EXPECT_EQ(kit().cell(r, col), withAB[r * 80 + col]);
    }
    EXPECT_EQ(kit().cell(3, 3), desktop[3 * 80 + 3]);
    // b was opened over part of a. Putting back the cells that were visible at that moment would
    // bring pieces of a back, so what b uncovers must take a's closing into account.
    kit().close(b);
    EXPECT_EQ(snapshot(), desktop);

    kit().open({2, 2, 12, 40, kBorderSingle, 0x17, 0x1F, 0x08});
    kit().open({8, 20, 18, 60, kBorderDouble, 0x2F, 0x2E, 0x08});
    kit().closeAll();
    EXPECT_EQ(kit().active(), 0);
    EXPECT_EQ(snapshot(), desktop);
    kit().close(12345);  // unknown ids are ignored
    EXPECT_EQ(snapshot(), desktop);
}

TEST_F(KitTest, BorderTextAtAColumnOnTopOrBottomAndCutToFit) {
    kit().open({14, 0, 24, 79, kBorderSingle, 0x07, 0x0D, -1});
    kit().borderText(" Unpacking Archive ", 2, 0x0F);
    std::string label = " Program: PKUNZIP ";
    // Right-aligns the label: it is 18 long, so it starts at 77 - 18 + 1 = 60 and ends on column
    // 77, leaving one border cell before the corner.
    kit().borderText(label, 77 - static_cast<int>(label.size()) + 1, 0x0F);
    EXPECT_EQ(text(14, 2, 19), " Unpacking Archive ");
    EXPECT_EQ(text(14, 60, 18), label);
    EXPECT_EQ(kit().cell(14, 77).attr, 0x0F);
    EXPECT_EQ(kit().cell(14, 78), (Cell{0xC4, 0x0D}));
    kit().borderText(" F1-Help ", -1, 0x70, true);
    // The bottom border has 78 columns between its corners: (78 - 9) / 2 = 34, plus 1 for the
    // corner, gives column 35.
    EXPECT_EQ(text(24, 35, 9), " F1-Help ");

    kit().open({2, 10, 4, 19, kBorderSingle, 0x07, 0x07, -1});
    kit().borderText("A title far too long", -1, 0x0F);
    // The window is 10 wide, so 8 characters fit between the corners, which are never overwritten.
    // The literal is split because the A would otherwise be read as another digit of the hex
    // escape.
    EXPECT_EQ(text(2, 10, 10),
              "\xDA"
              "A title \xBF");
}

TEST_F(KitTest, PrintHandlesControlCharactersWrapAndScroll) {
    kit().open({5, 10, 9, 21, kBorderSingle, 0x1F, 0x1E, -1});  // 10 x 3 inside
    Rect in = kit().interior();
    auto line = [&](int r) { return text(in.top + r, in.left, 10); };

    // CR moves to column 0 without erasing, so X replaces only the a and leaves the cursor at
    // column 1.
    kit().print("abc\rX");
    EXPECT_EQ(line(0), "Xbc       ");
    // TAB goes from column 1 to the stop at column 8 and leaves the cells between as they are.
    kit().print("\tT");
    EXPECT_EQ(line(0), "Xbc     T ");
    // Backspace only moves the cursor: from column 9 back to 7, where Z is written, while the T
    // stays.
    kit().print("\b\bZ");
    EXPECT_EQ(line(0), "Xbc    ZT ");
    EXPECT_EQ(kit().cell(in.top, in.left + 7).attr, 0x1F);
    int beeps = kit().beepCount();
    kit().print("\a");
    EXPECT_EQ(kit().beepCount(), beeps + 1);
    EXPECT_EQ(line(0), "Xbc    ZT ");

    // A full line followed by LF takes one line, not two.
    kit().print("\n0123456789\nnext");
    EXPECT_EQ(line(1), "0123456789");
    EXPECT_EQ(line(2), "next      ");
    // Wrapping at the right edge, then scrolling the interior only.
    kit().print("ABCDEFGHIJKL");
    EXPECT_EQ(line(0), "0123456789");
    EXPECT_EQ(line(1), "nextABCDEF");
    EXPECT_EQ(line(2), "GHIJKL    ");
    EXPECT_EQ(kit().cursorRow(), 2);
    EXPECT_EQ(kit().cursorCol(), 6);
    EXPECT_EQ(kit().cell(in.top - 1, in.left).ch, 0xC4);  // the border did not scroll
    EXPECT_EQ(kit().cell(in.bottom + 1, in.left).ch, 0xC4);
    // Two line feeds on the bottom row scroll twice; the lines that come in are blank and take the
    // window's attribute.
    kit().print("\n\n");
    EXPECT_EQ(line(0), "GHIJKL    ");
    EXPECT_EQ(line(2), "          ");
    EXPECT_EQ(kit().cell(in.top + 2, in.left).attr, 0x1F);

    // Other control bytes are shown as glyphs; TAB past the end waits at the edge.
    kit().clearWindow();
    kit().print(std::string("\x01\x1b", 2));
    EXPECT_EQ(kit().cell(in.top, in.left).ch, 0x01);
    EXPECT_EQ(kit().cell(in.top, in.left + 1).ch, 0x1B);
    // From column 9 the next tab stop would be 16, outside the 10 columns. The cursor waits behind
    // the last column and the W wraps to the next line.
    kit().gotoXY(0, 9);
    kit().print("\tW");
    EXPECT_EQ(line(1), "W         ");
}

TEST_F(KitTest, PrintWithoutWindowUsesTheWholeScreen) {
    kit().print("hello\nworld");
    EXPECT_EQ(text(0, 0, 5), "hello");
    EXPECT_EQ(text(1, 0, 5), "world");
    // Row 24 is the last, so the LF scrolls the whole screen: "hello" drops out and "world" moves
    // up to row 0.
    kit().gotoXY(24, 0);
    kit().print("last\nline");
    EXPECT_EQ(text(23, 0, 4), "last");
    EXPECT_EQ(text(24, 0, 4), "line");
    EXPECT_EQ(text(0, 0, 5), "world");
}

TEST_F(KitTest, CentredPrinting) {
    kit().open({11, 3, 14, 76, kBorderDouble, 0x4F, 0x40, -1});  // 72 wide
    kit().printCentred("Centre me\n");
    // The trailing LF does not count as width: (72 - 9) / 2 = 31, rounded down.
    EXPECT_EQ(text(12, 4 + 31, 9), "Centre me");
    EXPECT_EQ(kit().cursorRow(), 1);
    EXPECT_EQ(kit().cursorCol(), 0);
    // 72 characters fill the line; the following LF must not push it away.
    kit().clearWindow();
    std::string full(72, '*');
    kit().printCentred(full);
    kit().print("\n(Pausing for 3 seconds...)");
    EXPECT_EQ(text(12, 4, 72), full);
    EXPECT_EQ(text(13, 4, 26), "(Pausing for 3 seconds...)");
    // Odd room: the extra blank goes to the right.
    kit().clearWindow();
    kit().printCentred("abc");
    EXPECT_EQ(text(12, 4 + 34, 3), "abc");
    EXPECT_EQ(kit().cursorCol(), 37);
    // Too wide: starts at column 0 and wraps.
    kit().clearWindow();
    kit().printCentred(std::string(75, 'w'));
    // Of the 75 characters 72 fill the first line and 3 wrap to the second.
    EXPECT_EQ(text(13, 4, 4), "www ");
}

TEST_F(KitTest, GotoXYStaysInsideTheWindowAndAttributesApply) {
    kit().open({3, 3, 8, 20, kBorderSingle, 0x07, 0x07, -1});  // 16 x 4 inside
    // gotoXY takes the row first and the column second, in spite of its name.
    kit().gotoXY(2, 5);
    EXPECT_EQ(kit().cursorRow(), 2);
    EXPECT_EQ(kit().cursorCol(), 5);
    kit().setTextAttr(0x70);
    EXPECT_EQ(kit().textAttr(), 0x70);
    kit().print("x");
    // The interior starts at (4, 4) inside the border, so cursor (2, 5) is screen cell (6, 9).
    EXPECT_EQ(kit().cell(4 + 2, 4 + 5), (Cell{'x', 0x70}));
    // Positions are clamped to the interior, here to row 3 and column 15, the last of 4 rows and
    // 16 columns.
    kit().gotoXY(100, 100);
    EXPECT_EQ(kit().cursorRow(), 3);
    EXPECT_EQ(kit().cursorCol(), 15);
    kit().gotoXY(-3, -3);
    EXPECT_EQ(kit().cursorRow(), 0);
    EXPECT_EQ(kit().cursorCol(), 0);
}

TEST_F(KitTest, DirectCellWritesAreClippedToTheScreen) {
    kit().putText(0, 76, "abcdefg", 0x1E);
    EXPECT_EQ(text(0, 76, 4), "abcd");
    EXPECT_EQ(kit().cell(0, 79), (Cell{'d', 0x1E}));
    kit().putText(-1, 0, "zzz", 0x1E);
    kit().putText(25, 0, "zzz", 0x1E);
    // Both corners are inclusive and the rectangle is cut to the screen: of rows and columns -5 to
    // 1 only 0 and 1 remain, so (2, 2) keeps its default cell.
    kit().fill(-5, -5, 1, 1, 0xB0, 0x17);
    EXPECT_EQ(kit().cell(0, 0), (Cell{0xB0, 0x17}));
    EXPECT_EQ(kit().cell(1, 1), (Cell{0xB0, 0x17}));
    EXPECT_EQ(kit().cell(2, 2), Cell{});
    kit().fill(20, 70, 99, 99, '#', 0x70);
    EXPECT_EQ(kit().cell(24, 79), (Cell{'#', 0x70}));
    // Reads outside the screen return a default cell or an empty row, so callers may probe past
    // the edges.
    EXPECT_EQ(kit().cell(25, 0), Cell{});
    EXPECT_EQ(kit().cell(0, -1), Cell{});
    EXPECT_EQ(kit().rowText(99), "");
    EXPECT_EQ(kit().rowText(24).size(), 80u);
}

TEST_F(KitTest, VirtualKeysAreReadInOrder) {
    EXPECT_FALSE(kit().keyWaiting());
    // With no key queued the virtual backend answers kKeyNone instead of waiting, so a script that
    // runs out of keys cannot hang a test.
    EXPECT_EQ(kit().readKey(), kKeyNone);
    kit().feedKeys({'y', kKeyF1, kKeyEsc});
    EXPECT_TRUE(kit().keyWaiting());
    EXPECT_EQ(kit().readKey(), 'y');
    EXPECT_EQ(kit().readKey(), kKeyF1);
    EXPECT_EQ(kit().readKey(), kKeyEsc);
    EXPECT_FALSE(kit().keyWaiting());
}

TEST_F(KitTest, HeadlessKitKeepsCellsAndNeverWaits) {
    kit().start(BackendKind::Headless);
    EXPECT_TRUE(kit().headless());
    WindowId id = kit().open({11, 3, 14, 76, kBorderDouble, 0x4F, 0x40, 0x08});
    kit().printCentred("still kept");
    EXPECT_NE(kit().rowText(12).find("still kept"), std::string::npos);
    // Headless mode drops fed keys, so keyWaiting() stays false and readKey() returns at once.
    kit().feedKeys({'x'});
    EXPECT_FALSE(kit().keyWaiting());
    EXPECT_EQ(kit().readKey(), kKeyNone);
    kit().beep(1200, 330);
    kit().close(id);
    EXPECT_EQ(kit().rowText(12), std::string(80, ' '));
}

TEST_F(KitTest, AutoIsHeadlessWhenOutputIsNotATerminalOrScreenIsNone) {
    setenv("KRV_SCREEN", "none", 1);
    kit().start(BackendKind::Auto);
    EXPECT_TRUE(kit().headless());
    // The variable belongs to the whole process and would affect later starts with Auto. The check
    // above is an EXPECT, so this line runs even when it fails.
    unsetenv("KRV_SCREEN");
}

TEST_F(KitTest, AnotherThreadMayPrintWhileTheMainThreadWaits) {
    kit().open({14, 0, 24, 79, kBorderSingle, 0x07, 0x0D, -1});
    std::thread reader([] {
        for (int i = 0; i < 2000; ++i) Kit::instance().print("child output line\n");
    });
    // The main thread polls for keys and reads cells while the other prints, so the Kit's shared
    // state is used from both sides. The text is compared only after the join, when it no longer
    // changes.
    for (int i = 0; i < 2000; ++i) {
        kit().keyWaiting();
        (void)kit().cell(15, 1);
    }
    reader.join();
    EXPECT_EQ(text(22, 1, 17), "child output line");
    // The last LF leaves the cursor on an empty bottom row, so the final text is one row higher,
    // on row 22.
    EXPECT_EQ(text(23, 1, 17), std::string(17, ' '));
}

// A window below the top one is written through a focus scope as if it were on top:
// its own cursor and attribute, the top window untouched, the focus back at the end.
TEST_F(KitTest, AFocusScopeWritesAWindowBelowTheTopOne) {
    const WindowId below = kit().open({2, 0, 8, 79, kBorderSingle, 0x07, 0x07, -1});
    kit().print("first");
    const WindowId top = kit().open({10, 10, 14, 40, kBorderSingle, 0x1F, 0x1F, -1});
    kit().gotoXY(1, 2);
    {
        FocusScope scope(below);
        EXPECT_EQ(kit().active(), below);
        // The cursor is the one the lower window had after "first", not the (1, 2) set in the top
        // window.
        EXPECT_EQ(kit().cursorRow(), 0);
        EXPECT_EQ(kit().cursorCol(), 5);
        kit().setTextAttr(0x0E);
        kit().print(" second\r\nthird");
        kit().gotoXY(3, 4);
        // Another thread still prints into the top window.
        std::thread other([] { Kit::instance().print("X"); });
        // Joining inside the scope makes sure that X is printed while the lower window is lent. It
        // still reaches the top window, so the lending holds only for the thread that made the
        // scope.
        other.join();
    }
    EXPECT_EQ(text(3, 1, 12), "first second");
    EXPECT_EQ(kit().cell(3, 7), (Cell{'s', 0x0E}));
    EXPECT_EQ(text(4, 1, 5), "third");
    EXPECT_EQ(kit().active(), top);
    EXPECT_EQ(kit().cursorRow(), 1);
    EXPECT_EQ(kit().cursorCol(), 3);
    // The top interior starts at (11, 11); its cursor (1, 2) puts X at (12, 13) and then moves on
    // to column 3.
    EXPECT_EQ(kit().cell(12, 13), (Cell{'X', 0x1F}));
    EXPECT_EQ(kit().textAttr(), 0x1F);
    {
        // The lent window's own cursor was kept; scopes nest.
        FocusScope outer(below);
        EXPECT_EQ(kit().cursorRow(), 3);
        EXPECT_EQ(kit().cursorCol(), 4);
        {
            FocusScope inner(top);
            EXPECT_EQ(kit().active(), top);
        }
        // Ending the inner scope returns the focus to the window of the outer one, not to the top
        // of the stack.
        EXPECT_EQ(kit().active(), below);
        // A window opened meanwhile is the active one; one closed is no longer lent.
        const WindowId opened = kit().open({16, 0, 20, 20, kBorderSingle, 0x07, 0x07, -1});
        EXPECT_EQ(kit().active(), opened);
        kit().close(opened);
    }
    EXPECT_EQ(kit().active(), top);
    {
        FocusScope scope(below);
        // Closing the lent window ends the lending at once, while the scope object still exists. Y
        // therefore follows X in the top window, at column 11 + 3 = 14.
        kit().close(below);
        EXPECT_EQ(kit().active(), top);
        kit().print("Y");
    }
    EXPECT_EQ(kit().cell(12, 14), (Cell{'Y', 0x1F}));
}

}  // namespace
}  // namespace krv::ui
