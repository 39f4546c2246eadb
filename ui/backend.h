// What a screen backend does: show the cells, deliver keys, beep.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "ui/kit.h"
#include "ui/screen.h"

namespace krv::ui {

class Backend {
  public:
    virtual ~Backend() = default;
    virtual bool headless() const { return false; }
    virtual bool isVirtual() const { return false; }
    // The terminal's size, when the backend has one of its own.
    virtual bool size(int& rows, int& cols) const {
        (void)rows;
        (void)cols;
        return false;
    }
    // Shows the screen; the cursor at (row, col) when visible.
    virtual void present(const Screen& screen, int cursorRow, int cursorCol, bool cursorVisible) {
        (void)screen;
        (void)cursorRow;
        (void)cursorCol;
        (void)cursorVisible;
    }
    // Called without the kit's lock held, so printing from another thread goes on.
    virtual int readKey() = 0;
    virtual bool keyWaiting() = 0;
    virtual void feedKeys(const std::vector<int>& keys) { (void)keys; }
    virtual void setKeySource(std::function<int()> source) { (void)source; }
    virtual void beep(int hz, int ms) {
        (void)hz;
        (void)ms;
    }
    // Hands the terminal to a full-screen child and takes it back afterwards (the
    // whole screen is drawn again).
    virtual void suspend() {}
    virtual void resume() {}
    // Gives the terminal back; the backend is not used afterwards.
    virtual void stop() {}
};

std::unique_ptr<Backend> makeHeadlessBackend();
std::unique_ptr<Backend> makeVirtualBackend();
// nullptr when the terminal cannot be taken over (then the kit runs headless).
std::unique_ptr<Backend> makeTerminalBackend();
// true when standard output is a terminal.
bool stdoutIsTerminal();

}  // namespace krv::ui
