// The main menu A-O and its three sub-menus.
#pragma once

#include <cstdint>
#include <vector>

#include "ui/menu.h"

namespace krv {

// One item of a manager menu: its label (hot letter first), help number and what it
// starts.
struct ManagerItem {
    const char* label;
    std::uint16_t help;
    void (*start)();
};

const std::vector<ManagerItem>& mainMenuItems();
const std::vector<ManagerItem>& dupCheckMenuItems();
const std::vector<ManagerItem>& adMenuItems();
const std::vector<ManagerItem>& processDataMenuItems();

// Window rectangles of the menus.
ui::WindowSpec mainMenuWindow();
ui::WindowSpec dupCheckMenuWindow();
ui::WindowSpec adMenuWindow();
ui::WindowSpec processDataMenuWindow();

// Runs a menu until Esc: each choice starts its item, then the bar waits again.
void runManagerMenu(const ui::WindowSpec& window, const char* title,
                    const std::vector<ManagerItem>& items);

// The main menu, until the sysop leaves it with Esc.
void runMainMenu();

}  // namespace krv
