// The help window and the yes/no reader.
#include "ui/help.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "ui/keys.h"
#include "ui/kit.h"
#include "ui/msgfile.h"

namespace krv::ui {
namespace {

// Two columns of margin and a border around kHelpTextWidth.
constexpr int kTop = 4, kLeft = 7, kBottom = 20, kRight = kLeft + kHelpTextWidth + 3;
constexpr std::uint8_t kTextAttr = 0x30;
constexpr std::uint8_t kBorderAttr = 0x3F;
constexpr std::uint8_t kTitleAttr = 0x3E;
constexpr int kShadowAttr = 0x08;

// The reference lets setHelpCategory write the same static that helpCategory and showHelp read; it
// is 0 until the first write.
std::uint16_t& category() {
    static std::uint16_t number = 0;
    return number;
}

// Blank lines inside the text stay and those at its end go, so they add nothing to scroll over:
// "a\n\nb\n" gives "a", "", "b". An empty text yields one empty line, which is popped too, so the
// result has no lines.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
}

}  // namespace

void setHelpCategory(std::uint16_t number) {
    category() = number;
}

std::uint16_t helpCategory() {
    return category();
}

std::string noHelpText(std::uint16_t number) {
    char text[64];
    // Four hex digits hold the whole 16-bit range, so 42 shows as 002A and the sentence is 39
    // characters long, well within the buffer.
    std::snprintf(text, sizeof text, "No help is available here (topic %04X).", number);
    return text;
}

void showHelp(std::uint16_t number) {
    Kit& kit = Kit::instance();
    if (kit.headless()) return;
    if (number == 0) number = category();
    std::string text = helpTopic(number);
    std::string title = helpTitle(number);
    if (text.empty() && title.empty()) text = noHelpText(number);
    const std::vector<std::string> lines = splitLines(text);

    const WindowId id = kit.open(
        {kTop, kLeft, kBottom, kRight, kBorderDouble, kTextAttr, kBorderAttr, kShadowAttr});
    if (id == 0) return;
    kit.borderText(" " + (title.empty() ? std::string("Help") : title) + " ", -1, kTitleAttr);
    kit.borderText(" ESC-Exit ", -1, kTitleAttr, true);
    // Relies on the window just opened being the active one. Rows 4 to 20 and columns 7 to 72 less
    // the border leave 15 rows of 64 columns.
    const Rect in = kit.interior();
    const int height = in.bottom - in.top + 1;
    const int width = in.right - in.left + 1;
    // The highest first line that still fills the window: 40 lines in 15 rows give 25, so PgDn
    // from 20 stops at 25. A text that fits gives 0 and does not scroll.
    const int last = std::max(0, static_cast<int>(lines.size()) - height);
    int first = 0;
    kit.setCursorVisible(false);
    for (;;) {
        kit.fill(in.top, in.left, in.bottom, in.right, ' ', kTextAttr);
        for (int r = 0; r < height && first + r < static_cast<int>(lines.size()); ++r) {
            std::string line = lines[static_cast<std::size_t>(first + r)];
            if (static_cast<int>(line.size()) > width - 2)
                line.resize(static_cast<std::size_t>(width - 2));
            kit.putText(in.top + r, in.left + 1, line, kTextAttr);
        }
        const int key = kit.readKey();
        // kKeyNone must end the loop as well: with no more keys to come, it would redraw forever.
        if (key == kKeyEsc || key == kKeyEnter || key == kKeyNone) break;
        if (key == kKeyDown) first = std::min(first + 1, last);
        if (key == kKeyUp) first = std::max(first - 1, 0);
        if (key == kKeyPgDn) first = std::min(first + height, last);
        if (key == kKeyPgUp) first = std::max(first - height, 0);
        if (key == kKeyHome) first = 0;
        if (key == kKeyEnd) first = last;
    }
    kit.close(id);
    kit.setCursorVisible(true);
}

YesNo readYesNo() {
    Kit& kit = Kit::instance();
    for (;;) {
        const int key = kit.readKey();
        if (key == kKeyNone) return YesNo::NoAnswer;
        if (key == 'Y' || key == 'y') return YesNo::Yes;
        if (key == 'N' || key == 'n') return YesNo::No;
    }
}

}  // namespace krv::ui
