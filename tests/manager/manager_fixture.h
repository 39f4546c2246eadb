// A manager session on a virtual screen: the state of a fresh run editing /BBS/KRV.CFG
// with a default record, no sleeps and no beeps, and keys given one per wait so that a
// test can look at the screen before each key.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/config.h"
#include "common/report.h"
#include "manager/startup.h"
#include "manager/state.h"
#include "ui/keys.h"
#include "ui/kit.h"
#include "ui/msgfile.h"

namespace krv::test {

class ManagerScreen : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::Kit::instance().start(ui::BackendKind::Virtual);
        managerState() = ManagerState{};
        managerState().configPath = "/BBS/KRV.CFG";
        reportState() = ReportState{};
        reportState().program = Program::Krvsm2;
        reportState().sleepHook = [](int) {};
        reportState().beepHook = [](int, int) {};
        config() = ConfigRecord{};
        drawStatusBar();
    }
    void TearDown() override {
        ui::Kit::instance().setKeySource(nullptr);
        ui::Kit::instance().stop();
        ui::unloadMessageFile();
        reportState() = ReportState{};
    }
    // One key per wait; `look` sees the screen first, with the number of the wait.
    void keys(std::vector<int> list, std::function<void(int)> look = nullptr) {
        keys_ = std::move(list);
        look_ = std::move(look);
        wait_ = 0;
        ui::Kit::instance().setKeySource([this] {
            const int w = wait_++;
            if (look_) look_(w);
            return w < static_cast<int>(keys_.size()) ? keys_[static_cast<std::size_t>(w)]
                                                      : ui::kKeyNone;
        });
    }
    static std::string text(int row, int col, int n) {
        return ui::Kit::instance().rowText(row).substr(static_cast<std::size_t>(col),
                                                       static_cast<std::size_t>(n));
    }
    static std::string screen() {
        std::string all;
        for (int r = 0; r < ui::Kit::instance().rows(); ++r)
            all += ui::Kit::instance().rowText(r) + "\n";
        return all;
    }

  private:
    std::vector<int> keys_;
    std::function<void(int)> look_;
    int wait_ = 0;
};

}  // namespace krv::test
