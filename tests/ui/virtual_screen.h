// A virtual screen for the kit's interactive tests: keys are fed one at a time, and at
// every wait for a key the test may look at the screen before the next one is given.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ui/keys.h"
#include "ui/kit.h"
#include "ui/msgfile.h"

namespace krv::ui::test {

class VirtualScreen : public ::testing::Test {
  protected:
    void SetUp() override { kit().start(BackendKind::Virtual); }
    void TearDown() override {
        kit().setKeySource(nullptr);
        kit().stop();
        unloadMessageFile();
    }
    static Kit& kit() { return Kit::instance(); }
    static std::string text(int row, int col, int n) { return kit().rowText(row).substr(col, n); }
    static std::string rowText(int row) { return kit().rowText(row); }

    // The keys to give, one per wait; `look` (when set) runs at each wait before the
    // key is given, with the number of that wait from 0. After the last key no key comes.
    void script(std::vector<int> keys, std::function<void(int)> look = nullptr) {
        keys_ = std::move(keys);
        look_ = std::move(look);
        waits_ = 0;
        kit().setKeySource([this] {
            const int wait = waits_++;
            if (look_) look_(wait);
            return wait < static_cast<int>(keys_.size()) ? keys_[static_cast<std::size_t>(wait)]
                                                         : kKeyNone;
        });
    }
    int waits() const { return waits_; }

    // The whole screen, to compare before and after.
    static std::vector<Cell> snapshot() {
        std::vector<Cell> cells;
        for (int r = 0; r < kit().rows(); ++r)
            for (int c = 0; c < kit().cols(); ++c) cells.push_back(kit().cell(r, c));
        return cells;
    }

  private:
    std::vector<int> keys_;
    std::function<void(int)> look_;
    int waits_ = 0;
};

// Keys for typing a text.
inline std::vector<int> typed(const std::string& s) {
    std::vector<int> keys;
    for (unsigned char c : s) keys.push_back(c);
    return keys;
}

inline std::vector<int> operator+(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace krv::ui::test
