// The menu items whose screens are not built yet say so in a box and return to the menu
// they came from.
#include <string>

#include "manager/operations.h"
#include "manager/startup.h"
#include "ui/kit.h"

namespace krv {

namespace {

constexpr std::uint8_t kBoxAttr = 0x1F;
constexpr std::uint8_t kBoxBorderAttr = 0x1E;
constexpr int kShadowAttr = 0x08;

}  // namespace

void notAvailableYet(const char* what) {
    ui::Kit& kit = ui::Kit::instance();
    const ui::WindowId box =
        kit.open({10, 12, 15, 67, ui::kBorderDouble, kBoxAttr, kBoxBorderAttr, kShadowAttr});
    if (box != 0) kit.borderText(" Not Available ", -1, kBoxBorderAttr);
    kit.printCentred(what);
    kit.print("\n");
    kit.printCentred("is not available in this version.");
    kit.print("\n\n");
    kit.gotoXY(3, 13);
    pauseForUser();
    if (box != 0) kit.close(box);
}

}  // namespace krv
