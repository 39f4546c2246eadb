// The terminal backend: shows the cells with ANSI sequences, code page 437 as UTF-8,
// and reads keys from the raw keyboard. Only changed cells are sent.
#include <deque>
#include <string>

#include "ui/backend.h"
#include "ui/keyparser.h"
#include "ui/keys.h"
#include "ui/terminal_io.h"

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
    bool size(int& rows, int& cols) const override { return term::windowSize(rows, cols); }

    void present(const Screen& screen, int cursorRow, int cursorCol, bool cursorVisible) override {
        int termRows = screen.rows, termCols = screen.cols;
        term::windowSize(termRows, termCols);
        bool full = shown_.rows != screen.rows || shown_.cols != screen.cols;
        if (full) shown_ = screen;
        std::string out;
        int lastAttr = -1;
        int atRow = -1, atCol = -1;
        for (int r = 0; r < screen.rows && r < termRows; ++r) {
            for (int c = 0; c < screen.cols && c < termCols; ++c) {
                const Cell& cell = screen.at(r, c);
                if (!full && shown_.at(r, c) == cell) continue;
                shown_.at(r, c) = cell;
                if (r != atRow || c != atCol) {
                    out += "\x1b[" + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H";
                }
                if (cell.attr != lastAttr) {
                    out += sgr(cell.attr);
                    lastAttr = cell.attr;
                }
                out += cp437ToUtf8(cell.ch);
                atRow = r;
                atCol = c + 1;
            }
        }
        if (cursorVisible && cursorRow >= 0 && cursorRow < termRows && cursorCol >= 0 &&
            cursorCol < termCols) {
            out += "\x1b[" + std::to_string(cursorRow + 1) + ";" + std::to_string(cursorCol + 1) +
                   "H\x1b[?25h";
        } else {
            out += "\x1b[?25l";
        }
        term::write(out);
    }

    int readKey() override {
        while (keys_.empty()) {
            int b = term::readByte(parser_.pending() ? kEscTimeoutMs : -1);
            if (!pump(b)) return kKeyNone;  // keyboard gone: nothing will ever come
        }
        int key = keys_.front();
        keys_.pop_front();
        return key;
    }

    bool keyWaiting() override {
        while (keys_.empty()) {
            int b = term::readByte(parser_.pending() ? kEscTimeoutMs : 0);
            if (b == term::kReadTimeout && !parser_.pending()) return false;
            if (!pump(b)) return false;
        }
        return true;
    }

    void beep(int, int) override { term::write("\a"); }

    void suspend() override { term::leave(); }
    void resume() override {
        term::enter();
        shown_ = Screen{0, 0, {}};  // the child drew over everything
    }

    void stop() override { term::leave(); }

  private:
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

    Screen shown_{0, 0, {}};
    KeyParser parser_;
    std::deque<int> keys_;
};

}  // namespace

bool stdoutIsTerminal() {
    return term::isTerminal(1);
}

std::unique_ptr<Backend> makeTerminalBackend() {
    if (!term::enter()) return nullptr;
    return std::make_unique<TerminalBackend>();
}

}  // namespace krv::ui
