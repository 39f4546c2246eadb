// The bar menu.
#include "ui/menu.h"

#include <cctype>

#include "ui/help.h"
#include "ui/keys.h"
#include "ui/kit_state.h"

namespace krv::ui {

// Shows items in a window and runs the key loop that picks one. choose opens the window when none
// is open and leaves it open on return, and the bar's position is kept too, so the next choose
// carries on where the last one ended. Each pass of the loop repaints from current_ before waiting
// for a key, and help is shown without ending the loop.
Menu::Menu(MenuSpec spec) : spec_(std::move(spec)) {}

Menu::~Menu() {
    close();
}

void Menu::close() {
    // Zero stands for no window, so closing twice does nothing, and a later choose opens the
    // window again.
    if (window_ != 0) Kit::instance().close(window_);
    window_ = 0;
}

void Menu::draw() {
    Kit& kit = Kit::instance();
    const Rect in = interiorOf(spec_.window);
    const int width = in.right - in.left + 1;
    for (int i = 0; i < static_cast<int>(spec_.items.size()); ++i) {
        const int row = in.top + i;
        if (row > in.bottom) break;
        std::string line = " " + spec_.items[static_cast<std::size_t>(i)].label;
        line.resize(static_cast<std::size_t>(width), ' ');
        const bool bar = i == current_;
        kit.putText(row, in.left, line, bar ? spec_.barAttr : spec_.window.textAttr);
        // The hot letter is painted over the finished line, in column 1 behind the leading blank;
        // on the bar it keeps the bar's attribute.
        if (!bar && line.size() > 1)
            kit.putText(row, in.left + 1, line.substr(1, 1), spec_.hotAttr);
    }
    kit.gotoXY(current_, 0);
}

int Menu::choose() {
    Kit& kit = Kit::instance();
    const int count = static_cast<int>(spec_.items.size());
    if (count == 0) return kMenuLeft;
    if (window_ == 0) {
        window_ = kit.open(spec_.window);
        if (window_ == 0) return kMenuLeft;
        if (!spec_.title.empty()) kit.borderText(spec_.title, -1, spec_.titleAttr);
    }
    kit.setCursorVisible(false);
    for (;;) {
        draw();
        const int key = kit.readKey();
        switch (key) {
            case kKeyNone:
            case kKeyEsc:
                return kMenuLeft;
            case kKeyUp:
                // Adding count keeps the left side from going negative: with 3 items, up from 0
                // gives (0 + 3 - 1) % 3 = 2.
                current_ = (current_ + count - 1) % count;
                break;
            case kKeyDown:
                current_ = (current_ + 1) % count;
                break;
            case kKeyHome:
            case kKeyPgUp:
                current_ = 0;
                break;
            case kKeyEnd:
            case kKeyPgDn:
                current_ = count - 1;
                break;
            case kKeyEnter:
                draw();
                return current_;
            case kKeyF1:
                showHelp(spec_.items[static_cast<std::size_t>(current_)].help);
                break;
            default:
                // isalnum is defined only for unsigned char values and EOF, so larger key codes
                // must be kept out before the call.
                if (key > 0 && key < 0x100 && std::isalnum(key)) {
                    for (int i = 0; i < count; ++i) {
                        const std::string& label = spec_.items[static_cast<std::size_t>(i)].label;
                        if (!label.empty() && std::toupper(static_cast<unsigned char>(label[0])) ==
                                                  std::toupper(key)) {
                            // When items share a hot letter the first one wins. The redraw puts
                            // the bar on it before the caller starts the item.
                            current_ = i;
                            draw();
                            return i;
                        }
                    }
                }
                break;
        }
    }
}

}  // namespace krv::ui
