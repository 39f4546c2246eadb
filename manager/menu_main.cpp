// The main menu and its sub-menus: item texts, hot letters, help numbers and what each
// item starts. Help numbers: the form's number in the high byte (A = 1 ... O = 0x0F),
// 0 for a main-menu item, the operation's field group (0x10, 0x20, ...) for a sub-menu
// item, so that each item's help sits beside the help of its form's fields.
#include "manager/menu.h"
#include "manager/operations.h"

namespace krv {

namespace {

// These colours equal those of the configuration forms, but are defined separately, so a change
// there does not reach the menus.
constexpr std::uint8_t kMenuAttr = 0x1F;
constexpr std::uint8_t kMenuBorderAttr = 0x1E;
constexpr int kShadowAttr = 0x08;

ui::WindowSpec menuWindow(int top, int left, int bottom, int right) {
    return {top, left, bottom, right, ui::kBorderDouble, kMenuAttr, kMenuBorderAttr, kShadowAttr};
}

}  // namespace

const std::vector<ManagerItem>& mainMenuItems() {
    static const std::vector<ManagerItem> items = {
        {"A - General options", 0x0100, editGeneralOptions},
        {"B - File directories", 0x0200, editDirectorySets},
        {"C - Filters and TCANs", 0x0300, editFilters},
        {"D - Archive processing", 0x0400, editArchiveProcessing},
        {"E - Archivers", 0x0500, editArchivers},
        {"F - Virus/file testers", 0x0600, editTesters},
        {"G - Duplicate checking", 0x0700, runDupCheckMenu},
        {"H - Age checking", 0x0800, editAgeChecking},
        {"I - BBS ad processing", 0x0900, runAdMenu},
        {"J - GIF/JPEG file testing", 0x0A00, editImageTesting},
        {"K - Description processing", 0x0B00, editDescriptions},
        {"L - Online testing", 0x0C00, editOnlineTesting},
        {"M - Message processing", 0x0D00, editMessages},
        {"N - Process data file", 0x0E00, runProcessDataMenu},
        {"O - Advanced options", 0x0F00, editAdvanced},
    };
    return items;
}

// The help numbers combine the main item and the group: 0x0710 is 7 for G in the high byte and
// group 0x10 for the first item.
const std::vector<ManagerItem>& dupCheckMenuItems() {
    static const std::vector<ManagerItem> items = {
        {"A - Edit duplicate checking parameters", 0x0710, editDupChecking},
        {"B - Add files to duplication database", 0x0720, addFilesForm},
        {"C - Compile duplication database", 0x0730, compileForm},
        {"D - Purge records from database by date", 0x0740, purgeForm},
        {"E - Merge pre-built duplication database", 0x0750, mergeForm},
        {"F - Repair duplication database", 0x0760, repairDatabase},
        {"G - Import foreign duplication database", 0x0770, importForm},
    };
    return items;
}

const std::vector<ManagerItem>& adMenuItems() {
    static const std::vector<ManagerItem> items = {
        {"A - Edit BBS ad processing parameters", 0x0910, editAdProcessing},
        {"B - Add new BBS ad to BBS ad database", 0x0920, addAdForm},
        {"C - Merge pre-built BBS ad database", 0x0930, mergeAdForm},
        {"D - List or delete BBS ads", 0x0940, editAdDatabase},
    };
    return items;
}

const std::vector<ManagerItem>& processDataMenuItems() {
    static const std::vector<ManagerItem> items = {
        {"A - Initialize process data file", 0x0E10, initProcessDataItem},
        {"B - Edit process data file", 0x0E20, editProcessData},
    };
    return items;
}

// Rows 6 to 22 are 17 lines; less the two border lines, that leaves 15, one for each item A to O.
// The sub-menu windows below follow the same sum, with 7, 4 and 2 lines, so adding an item means
// moving the bottom row as well.
ui::WindowSpec mainMenuWindow() {
    return menuWindow(6, 24, 22, 55);
}
ui::WindowSpec dupCheckMenuWindow() {
    return menuWindow(5, 16, 13, 63);
}
ui::WindowSpec adMenuWindow() {
    return menuWindow(5, 18, 10, 60);
}
ui::WindowSpec processDataMenuWindow() {
    return menuWindow(5, 18, 8, 60);
}

// Runs one menu as a loop around a single Menu object. An item may itself call this function, as G
// does through runDupCheckMenu; Esc in the inner menu returns only from the inner call, and the
// outer loop goes on.
void runManagerMenu(const ui::WindowSpec& window, const char* title,
                    const std::vector<ManagerItem>& items) {
    ui::MenuSpec spec;
    spec.window = window;
    spec.title = title;
    spec.titleAttr = kMenuBorderAttr;
    // Copied in the order of the list, which keeps the menu's index equal to the item's index.
    for (const ManagerItem& item : items) spec.items.push_back({item.label, item.help});
    ui::Menu menu(spec);
    for (;;) {
        const int chosen = menu.choose();
        // Has to come before the lookup, because this result means that the menu was left and is
        // not the index of an item.
        if (chosen == ui::kMenuLeft) return;
        items[static_cast<std::size_t>(chosen)].start();
    }
}

// When this returns, the sysop has left the outermost menu; the sub-menus come back here through
// the loop instead.
void runMainMenu() {
    runManagerMenu(mainMenuWindow(), " Main Menu ", mainMenuItems());
}

// This and the two functions below take no arguments and return nothing, so that they fit the
// start pointer of a main menu item.
void runDupCheckMenu() {
    runManagerMenu(dupCheckMenuWindow(), " Duplicate Checking ", dupCheckMenuItems());
}

void runAdMenu() {
    runManagerMenu(adMenuWindow(), " BBS Ad Processing ", adMenuItems());
}

void runProcessDataMenu() {
    runManagerMenu(processDataMenuWindow(), " Process Data File ", processDataMenuItems());
}

}  // namespace krv
