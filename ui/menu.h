// Bar menus: one item per line of a window, the bar moved with the cursor keys, an item
// started with Enter or the letter at the start of its label, F1 for the item's help,
// Esc to leave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/kit.h"

namespace krv::ui {

struct MenuItem {
    std::string label;  // its first character is the item's hot letter
    std::uint16_t help = 0;
};

struct MenuSpec {
    WindowSpec window;
    std::string title;  // in the top border, centred; "" for none
    std::vector<MenuItem> items;
    std::uint8_t titleAttr = 0x1E;
    std::uint8_t barAttr = 0x70;
    std::uint8_t hotAttr = 0x1E;  // the hot letter off the bar
};

inline constexpr int kMenuLeft = -1;  // choose(): Esc, or no key can come

// A menu window. The window is opened by the first choose() and stays open between
// choices, so that an item's own windows open over it; close() or the destructor
// takes it away.
class Menu {
  public:
    explicit Menu(MenuSpec spec);
    ~Menu();
    Menu(const Menu&) = delete;
    Menu& operator=(const Menu&) = delete;

    // Waits for a choice: the index of the item started, or kMenuLeft.
    int choose();
    int current() const { return current_; }
    void close();
    bool isOpen() const { return window_ != 0; }

  private:
    void draw();
    MenuSpec spec_;
    WindowId window_ = 0;
    int current_ = 0;
};

}  // namespace krv::ui
