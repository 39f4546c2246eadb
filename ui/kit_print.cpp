// Printing into the active window: control characters, wrapping and scrolling.
#include <algorithm>

#include "ui/kit_state.h"

namespace krv::ui {
namespace {

// Writes text into the active window's interior, starting from the cursor position the window
// keeps between calls. Control characters move that cursor or beep, other bytes go straight into
// screen cells, and a line break on the bottom row scrolls the interior. printCentred only sets
// the starting column and leaves the rest to print.
constexpr int kTabStop = 8;

void scrollUp(Screen& s, const Rect& in, std::uint8_t attr) {
    // Rows are copied from the top down, so each one is read before it is overwritten.
    for (int row = in.top; row < in.bottom; ++row) {
        for (int col = in.left; col <= in.right; ++col) s.at(row, col) = s.at(row + 1, col);
    }
    for (int col = in.left; col <= in.right; ++col) s.at(in.bottom, col) = {' ', attr};
}

}  // namespace

void Kit::State::print(std::string_view text) {
    Window& w = activeWindow();
    Rect in = interiorOf(w.spec);
    int width = in.right - in.left + 1;
    int height = in.bottom - in.top + 1;
    if (width <= 0 || height <= 0) return;
    auto newLine = [&] {
        w.curCol = 0;
        if (w.curRow + 1 < height) {
            ++w.curRow;
        } else {
            scrollUp(screen, in, w.textAttr);
        }
    };
    for (char c : text) {
        auto ch = static_cast<std::uint8_t>(c);
        switch (ch) {
            case '\r':
                w.curCol = 0;
                break;
            case '\n':
                newLine();
                break;
            case '\b':
                if (w.curCol > 0) --w.curCol;
                break;
            case '\t':
                w.curCol = std::min((w.curCol / kTabStop + 1) * kTabStop, width);
                break;
            case '\a':
                beep(1200, 330);
                break;
            default:
                // The wrap waits for the next character: a line that exactly fills the width
                // leaves curCol equal to width, so a '\n' after it gives one line break, not two.
                if (w.curCol >= width) newLine();
                screen.at(in.top + w.curRow, in.left + w.curCol) = {ch, w.textAttr};
                ++w.curCol;
                break;
        }
    }
}

void Kit::State::printCentred(std::string_view text) {
    Window& w = activeWindow();
    Rect in = interiorOf(w.spec);
    int width = in.right - in.left + 1;
    if (width <= 0) return;
    size_t end = text.find_first_of("\r\n");
    std::string_view line = text.substr(0, end);
    int len = static_cast<int>(line.size());
    // 5 characters in 20 columns start at column 7; a line as wide as the window or wider starts
    // at 0 and is wrapped by print.
    w.curCol = len < width ? (width - len) / 2 : 0;
    print(line);
    if (end != std::string_view::npos) print(text.substr(end));
}

}  // namespace krv::ui
