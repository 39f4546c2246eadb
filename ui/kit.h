// The text-mode window kit: a screen of cells (a code page 437 character and a PC
// attribute byte each), a stack of windows opened at row/column rectangles, printing
// into the active window, and a key reader. Backends draw the cells on a terminal,
// draw nothing (headless), or keep them for tests (virtual).
#pragma once

#include <cstdint>
#include <functional>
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
    Auto,  // terminal when stdout is a terminal and KRV_SCREEN is not "none", else headless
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

// A rectangle of screen cells, inclusive.
struct Rect {
    int top = 0, left = 0, bottom = 0, right = 0;
    bool operator==(const Rect&) const = default;
};

// A handle to an open window; 0 is never a valid id.
using WindowId = int;

class Backend;

// One kit per process. Every call takes the kit's lock, so that another thread (the
// reader of a child's output) may print while the main thread waits; readKey waits
// without holding it. Before start() the kit is headless, 25 x 80.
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
    // Closes `id` (normally the active one). A window further down the stack may be
    // closed too: the windows above it stay as they were drawn.
    void close(WindowId id);
    void closeAll();
    WindowId active() const;  // 0 when none is open
    // Makes window `id` the active one for the calling thread only (printing, the
    // cursor, the text attribute and borderText work on it), so that a window below
    // the top one can be written as it would be written on top; 0 ends it. Opening a
    // window ends it too (the new window is the active one). Other threads keep the top
    // window. Returns the window lent before. FocusScope is the usual way.
    WindowId focus(WindowId id);
    // The active window's interior (inside the border) in screen coordinates; the
    // whole screen when no window is open. Forms place fields relative to it.
    Rect interior() const;

    // Text placed in the top (or bottom) border of the active window at `column`
    // (screen column; -1 centres it) with `attr`.
    void borderText(std::string_view text, int column, std::uint8_t attr, bool bottom = false);

    // Printing into the active window's interior at its cursor, with the window's text
    // attribute. CR returns to column 0, LF starts the next line (column 0, scrolling
    // the interior up one line at the bottom), BS moves back one, TAB advances to the
    // next multiple of 8, BEL beeps. Text wraps at the right edge (only when the next
    // character comes, so a full line ended by LF takes one line). Other bytes, control
    // bytes included, are shown as their code page 437 glyphs. With no window open, the
    // whole screen acts as a borderless window.
    void print(std::string_view text);
    // The text centred on the current line of the active window (cursor moves to its end).
    // Only the part before the first CR or LF is centred; the rest is printed as is. A
    // text wider than the window starts at column 0 and wraps.
    void printCentred(std::string_view text);
    // Cursor inside the active window's interior (row, column from 0); kept inside it.
    // cursorCol() is the interior width after a character was written in the last
    // column: the next character starts a new line.
    void gotoXY(int row, int col);
    int cursorRow() const;
    int cursorCol() const;
    void setTextAttr(std::uint8_t attr);  // for the active window
    std::uint8_t textAttr() const;
    void clearWindow();  // the active window's interior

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
    // Virtual backend: once the queued keys are used up, readKey asks `source` for the
    // next key (kKeyNone ends the supply), so a test can look at the screen at every
    // wait for a key. An empty function removes it.
    void setKeySource(std::function<int()> source);

    void beep(int hz, int ms);  // BEL on a terminal; counted on every backend
    int beepCount() const;      // beeps since start(), BEL printed included
    void setCursorVisible(bool visible);
    void refresh();  // draws pending changes (the terminal backend)
    // Around a child that owns the whole terminal (a full-screen program, a shell):
    // suspend gives the terminal back as it was before start(); resume takes it again
    // and draws the whole screen. No effect headless or virtual.
    void suspendScreen();
    void resumeScreen();

  private:
    Kit();
    struct State;
    std::unique_ptr<State> state_;
};

// Window `id` is the calling thread's active window while the scope lasts; the one lent
// before comes back at its end. A window that is closed meanwhile is no longer lent.
class FocusScope {
  public:
    explicit FocusScope(WindowId id) : previous_(Kit::instance().focus(id)) {}
    ~FocusScope() { Kit::instance().focus(previous_); }
    FocusScope(const FocusScope&) = delete;
    FocusScope& operator=(const FocusScope&) = delete;

  private:
    WindowId previous_;
};

// The UTF-8 text of a code page 437 byte, as a terminal shows it.
std::string_view cp437ToUtf8(std::uint8_t ch);

}  // namespace krv::ui
