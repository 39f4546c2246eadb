// The kit's inner state, shared by the files that make up the kit.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ui/backend.h"
#include "ui/kit.h"
#include "ui/screen.h"

namespace krv::ui {

struct Window {
    WindowId id = 0;
    WindowSpec spec;
    std::uint8_t textAttr = 0x07;
    int curRow = 0, curCol = 0;  // in the interior
    Rect saved;                  // what `under` covers (window and shadow, clipped)
    std::vector<Cell> under;
};

struct Kit::State {
    std::mutex mutex;
    Screen screen;
    std::unique_ptr<Backend> backend;
    Window base;  // the whole screen, when no window is open
    std::vector<Window> stack;
    WindowId nextId = 1;
    int beeps = 0;
    bool cursorVisible = true;
    bool suspended = false;  // a full-screen child owns the terminal: draw nothing

    // The windows lent by Kit::focus, by the thread each is lent to.
    std::map<std::thread::id, WindowId> lent;

    Window& activeWindow() {
        if (Window* lent = focused()) return *lent;
        return stack.empty() ? base : stack.back();
    }
    const Window& activeWindow() const { return const_cast<State*>(this)->activeWindow(); }
    Window* focused();
    void show();  // hands the screen to the backend
    void beep(int hz, int ms);

    // Printing (kit_print.cpp).
    void print(std::string_view text);
    void printCentred(std::string_view text);
};

// The interior of a window: inside the border, or all of it when borderless.
Rect interiorOf(const WindowSpec& spec);

// Draws the border of `spec` with its border attribute (nothing for kBorderNone).
void drawBorder(Screen& screen, const WindowSpec& spec);

}  // namespace krv::ui
