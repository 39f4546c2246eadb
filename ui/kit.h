// The text-mode window kit: a screen of cells (a code page 437 character and a PC
// attribute byte each), a stack of windows opened at row/column rectangles, printing
// into the active window, and a key reader. Backends draw the cells on a terminal,
// draw nothing (headless), or keep them for tests (virtual).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace krv::ui {

struct Cell {
    std::uint8_t ch = ' ';
    std::uint8_t attr = 0x07;
    bool operator==(const Cell&) const = default;
};

// Border types: 0 single line, 1 double line, 2 single top/bottom double sides,
// 3 double top/bottom single sides, 4 solid block, 5 none (borderless).
enum BorderType : int {
    kBorderSingle = 0,
    kBorderDouble = 1,
    kBorderSingleDoubleSides = 2,
    kBorderDoubleSingleSides = 3,
    kBorderBlock = 4,
    kBorderNone = 5,
};

enum class BackendKind {
    Auto,      // terminal when stdout is a terminal and KRV_SCREEN is not "none", else headless
    Terminal,
    Headless,
    Virtual,
};

struct WindowSpec {
    int top = 0, left = 0, bottom = 24, right = 79;  // inclusive, border included
    int borderType = kBorderSingle;
    std::uint8_t textAttr = 0x07;
    std::uint8_t borderAttr = 0x07;
    int shadowAttr = -1;  // -1 no shadow, else the attribute of the shadow cells
};

// A handle to an open window; 0 is never a valid id.
using WindowId = int;

class Backend;

// One kit per process. Not thread-safe except where noted.
class Kit {
public:
    static Kit& instance();

    // Starts the kit with a backend. Virtual and headless screens are `rows` x `cols`
    // (at least 25 x 80); a terminal takes its own size (at least 25 x 80).
    void start(BackendKind kind, int rows = 25, int cols = 80);
    // Restores the terminal; safe to call more than once, also from a signal handler path.
    void stop();
    bool headless() const;  // nothing is drawn and keys never arrive
    bool isVirtual() const;

    int rows() const;
    int cols() const;

    // Windows. Opening saves the cells beneath (shadow included) and makes the new
    // window active; closing restores them and activates the window below.
    WindowId open(const WindowSpec& spec);
    void close(WindowId id);  // closes `id` (normally the active one)
    void closeAll();
    WindowId active() const;  // 0 when none is open

    // Text placed in the top (or bottom) border of the active window at `column`
    // (screen column; -1 centres it) with `attr`.
    void borderText(std::string_view text, int column, std::uint8_t attr, bool bottom = false);

    // Printing into the active window's interior at its cursor, with the window's text
    // attribute. CR returns to column 0, LF moves down (scrolling at the bottom), BS moves
    // back one, TAB advances to the next multiple of 8, BEL beeps. Text wraps at the
    // right edge. With no window open, the whole screen acts as a borderless window.
    void print(std::string_view text);
    // The text centred on the current line of the active window (cursor moves to its end).
    void printCentred(std::string_view text);
    // Cursor inside the active window's interior (row, column from 0).
    void gotoXY(int row, int col);
    int cursorRow() const;
    int cursorCol() const;
    void setTextAttr(std::uint8_t attr);  // for the active window
    void clearWindow();                   // the active window's interior

    // Direct cell writes (screen coordinates), used by menus and forms.
    void putText(int row, int col, std::string_view text, std::uint8_t attr);
    void fill(int top, int left, int bottom, int right, std::uint8_t ch, std::uint8_t attr);
    Cell cell(int row, int col) const;
    std::string rowText(int row) const;  // the characters of one screen row

    // Keys. readKey waits for a key (headless: returns kKeyNone at once).
    int readKey();
    bool keyWaiting();
    // Virtual backend: queue keys for readKey.
    void feedKeys(const std::vector<int>& keys);

    void beep(int hz, int ms);
    void refresh();  // draws pending changes (the terminal backend)

private:
    Kit();
    struct State;
    std::unique_ptr<State> state_;
};

// The UTF-8 text of a code page 437 byte, as a terminal shows it.
std::string_view cp437ToUtf8(std::uint8_t ch);

}  // namespace krv::ui
