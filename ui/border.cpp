// Border line-drawing characters of code page 437.
#include "ui/kit_state.h"

namespace krv::ui {
namespace {

struct BorderChars {
    std::uint8_t topLeft, topRight, bottomLeft, bottomRight, horizontal, vertical;
};

// Indexed by BorderType (kBorderNone has no entry).
constexpr BorderChars kBorders[] = {
    {0xDA, 0xBF, 0xC0, 0xD9, 0xC4, 0xB3},  // single
    {0xC9, 0xBB, 0xC8, 0xBC, 0xCD, 0xBA},  // double
    {0xD6, 0xB7, 0xD3, 0xBD, 0xC4, 0xBA},  // single top and bottom, double sides
    {0xD5, 0xB8, 0xD4, 0xBE, 0xCD, 0xB3},  // double top and bottom, single sides
    {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB},  // solid block
};

}  // namespace

void drawBorder(Screen& s, const WindowSpec& sp) {
    if (sp.borderType < kBorderSingle || sp.borderType >= kBorderNone) return;
    const BorderChars& b = kBorders[sp.borderType];
    std::uint8_t a = sp.borderAttr;
    for (int col = sp.left + 1; col < sp.right; ++col) {
        s.put(sp.top, col, {b.horizontal, a});
        s.put(sp.bottom, col, {b.horizontal, a});
    }
    for (int row = sp.top + 1; row < sp.bottom; ++row) {
        s.put(row, sp.left, {b.vertical, a});
        s.put(row, sp.right, {b.vertical, a});
    }
    s.put(sp.top, sp.left, {b.topLeft, a});
    s.put(sp.top, sp.right, {b.topRight, a});
    s.put(sp.bottom, sp.left, {b.bottomLeft, a});
    s.put(sp.bottom, sp.right, {b.bottomRight, a});
}

}  // namespace krv::ui
