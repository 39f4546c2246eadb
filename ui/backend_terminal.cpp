// The terminal backend: shows the cells with ANSI sequences, code page 437 as UTF-8,
// and reads keys from the raw keyboard. Only changed cells are sent.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "ui/backend.h"
#include "ui/cp437.h"
#include "ui/keyparser.h"
#include "ui/keys.h"
#include "ui/terminal_io.h"
#include "ui/terminfo.h"

namespace krv::ui {
namespace {

// PC colour numbers (blue = 1, red = 4) to ANSI colour numbers (red = 1, blue = 4).
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

std::string sgr(std::uint8_t attr) {
    int fg = attr & 0x07;
    bool bright = (attr & 0x08) != 0;
    int bg = (attr >> 4) & 0x07;
    std::string s = "\x1b[0";
    if (attr & 0x80) s += ";5";  // the PC blink bit
    s += ";" + std::to_string((bright ? 90 : 30) + kAnsiColour[fg]);
    s += ";" + std::to_string(40 + kAnsiColour[bg]);
    s += "m";
    return s;
}

class TerminalBackend : public Backend {
  public:
    explicit TerminalBackend(TermKeys keys) : parser_(std::move(keys)) {}

    bool size(int& rows, int& cols) const override { return term::windowSize(rows, cols); }

    void present(const Screen& screen, int cursorRow, int cursorCol, bool cursorVisible) override {
        std::lock_guard lock(mutex_);
        draw(screen, cursorRow, cursorCol, cursorVisible);
    }

    int readKey() override {
        while (keys_.empty()) {
            int b = term::readByte(parser_.pending() ? kEscTimeoutMs : -1);
            if (b == term::kReadResized) {
                redraw();
                continue;
            }
            if (!pump(b)) return kKeyNone;  // keyboard gone: nothing will ever come
        }
        int key = keys_.front();
        keys_.pop_front();
        return key;
    }

    bool keyWaiting() override {
        while (keys_.empty()) {
            int b = term::readByte(parser_.pending() ? kEscTimeoutMs : 0);
            if (b == term::kReadResized) {
                redraw();
                continue;
            }
            if (b == term::kReadTimeout && !parser_.pending()) return false;
            if (!pump(b)) return false;
        }
        return true;
    }

    void beep(int, int) override { term::write("\a"); }

    void suspend() override { term::leave(); }
    void resume() override {
        std::lock_guard lock(mutex_);
        term::enter(true);
        shown_ = Screen{0, 0, {}};  // the child drew over everything
    }

    void stop() override { term::leave(); }

  private:
    // The screen on the terminal: only the cells that changed since the last time, or
    // all of them after a change of the terminal's size. A terminal larger than the
    // screen shows it centred; a smaller one shows a request to enlarge it.
    void draw(const Screen& screen, int cursorRow, int cursorCol, bool cursorVisible) {
        latest_ = screen;
        latestRow_ = cursorRow;
        latestCol_ = cursorCol;
        latestVisible_ = cursorVisible;
        int termRows = screen.rows, termCols = screen.cols;
        term::windowSize(termRows, termCols);
        std::string out;
        const bool sizeChanged = termRows != termRows_ || termCols != termCols_;
        if (sizeChanged) {
            termRows_ = termRows;
            termCols_ = termCols;
            out += "\x1b[0m\x1b[2J";
            shown_ = Screen{0, 0, {}};
        }
        if (termRows < screen.rows || termCols < screen.cols) {
            if (sizeChanged) {
                char request[96];
                std::snprintf(request, sizeof request,
                              "\x1b[1;1HPlease enlarge the terminal to %d x %d", screen.cols,
                              screen.rows);
                out += request;
                out += "\x1b[?25l";
            }
            term::write(out);
            return;
        }
        const int top = (termRows - screen.rows) / 2;
        const int left = (termCols - screen.cols) / 2;
        bool full = shown_.rows != screen.rows || shown_.cols != screen.cols;
        if (full) shown_ = screen;
        int lastAttr = -1;
        int atRow = -1, atCol = -1;
        for (int r = 0; r < screen.rows; ++r) {
            for (int c = 0; c < screen.cols; ++c) {
                const Cell& cell = screen.at(r, c);
                if (!full && shown_.at(r, c) == cell) continue;
                shown_.at(r, c) = cell;
                if (r != atRow || c != atCol) {
                    out += "\x1b[" + std::to_string(top + r + 1) + ";" +
                           std::to_string(left + c + 1) + "H";
                }
                if (cell.attr != lastAttr) {
                    out += sgr(cell.attr);
                    lastAttr = cell.attr;
                }
                if (utf8_) {
                    out += cp437ToUtf8(cell.ch);
                } else {
                    bool lines = false;
                    const char ascii = cp437ToAscii(cell.ch, lines);
                    if (lines != lineSet_) {
                        out += lines ? "\x1b(0" : "\x1b(B";
                        lineSet_ = lines;
                    }
                    out += ascii;
                }
                atRow = r;
                atCol = c + 1;
            }
        }
        if (lineSet_) {
            out += "\x1b(B";
            lineSet_ = false;
        }
        if (cursorVisible && cursorRow >= 0 && cursorRow < screen.rows && cursorCol >= 0 &&
            cursorCol < screen.cols) {
            out += "\x1b[" + std::to_string(top + cursorRow + 1) + ";" +
                   std::to_string(left + cursorCol + 1) + "H\x1b[?25h";
        } else {
            out += "\x1b[?25l";
        }
        term::write(out);
    }

    // After a change of the terminal's size or a suspension: the last screen again, whole.
    void redraw() {
        std::lock_guard lock(mutex_);
        if (latest_.rows == 0) return;
        termRows_ = termCols_ = -1;
        const Screen screen = latest_;
        draw(screen, latestRow_, latestCol_, latestVisible_);
    }

    // Feeds one read result to the parser; false when input has ended.
    bool pump(int b) {
        std::vector<int> got;
        if (b == term::kReadClosed) {
            parser_.timeout(got);
            keys_.insert(keys_.end(), got.begin(), got.end());
            return !keys_.empty();
        }
        if (b == term::kReadTimeout) {
            parser_.timeout(got);
        } else {
            parser_.feed(static_cast<std::uint8_t>(b), got);
        }
        keys_.insert(keys_.end(), got.begin(), got.end());
        return true;
    }

    std::mutex mutex_;  // the reader of keys redraws while another thread may print
    Screen shown_{0, 0, {}};
    Screen latest_{0, 0, {}};
    int latestRow_ = 0, latestCol_ = 0;
    bool latestVisible_ = true;
    int termRows_ = -1, termCols_ = -1;
    // Without a UTF-8 locale the terminal gets ASCII and its line-drawing set.
    bool utf8_ = localeIsUtf8();
    bool lineSet_ = false;
    TermKeyDecoder parser_;
    std::deque<int> keys_;
};

}  // namespace

bool stdoutIsTerminal() {
    return term::isTerminal(1);
}

std::unique_ptr<Backend> makeTerminalBackend() {
    if (!term::enter()) return nullptr;
    // The keys as the terminal's description gives them, its keypad switched to them.
    TermKeys keys;
    const char* name = std::getenv("TERM");
    if (name != nullptr && loadTerminfo(name, keys)) term::setKeypad(keys.keypadOn, keys.keypadOff);
    return std::make_unique<TerminalBackend>(std::move(keys));
}

}  // namespace krv::ui
