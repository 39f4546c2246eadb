// The screen of cells the kit draws into; backends only show it.
#pragma once

#include <vector>

#include "ui/kit.h"

namespace krv::ui {

struct Screen {
    int rows = 25;
    int cols = 80;
    std::vector<Cell> cells = std::vector<Cell>(25 * 80);

    void resize(int r, int c) {
        rows = r;
        cols = c;
        cells.assign(static_cast<size_t>(r) * c, Cell{});
    }
    bool inside(int r, int c) const { return r >= 0 && r < rows && c >= 0 && c < cols; }
    Cell& at(int r, int c) { return cells[static_cast<size_t>(r) * cols + c]; }
    const Cell& at(int r, int c) const { return cells[static_cast<size_t>(r) * cols + c]; }
    void put(int r, int c, Cell v) {
        if (inside(r, c)) at(r, c) = v;
    }
};

}  // namespace krv::ui
