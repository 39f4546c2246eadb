// A manager session on a virtual screen: the state of a fresh run editing /BBS/KRV.CFG
// with a default record, no sleeps and no beeps, and keys given one per wait so that a
// test can look at the screen before each key.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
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
        if (runLog_ != nullptr) {
            reportState().logStream = nullptr;
            std::fclose(runLog_);
            runLog_ = nullptr;
        }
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

    // The run log of the session kept in a file of its own, so that a test can read what
    // the reports and logPrintf wrote.
    void captureRunLog() {
        runLog_ = std::tmpfile();
        ASSERT_NE(runLog_, nullptr);
        reportState().logStream = runLog_;
    }
    // Everything the run log holds so far; the log goes on being written after it.
    std::string logText() {
        if (runLog_ == nullptr) return "";
        std::fflush(runLog_);
        std::rewind(runLog_);
        std::string text;
        char block[4096];
        for (std::size_t n; (n = std::fread(block, 1, sizeof block, runLog_)) > 0;)
            text.append(block, n);
        std::fseek(runLog_, 0, SEEK_END);  // a write after a read needs a positioning call
        return text;
    }

    // Empties the run log, so that what follows is read alone.
    void clearLog() {
        ASSERT_NE(runLog_, nullptr);
        std::fflush(runLog_);
        ASSERT_EQ(ftruncate(fileno(runLog_), 0), 0);
        std::rewind(runLog_);
    }

  private:
    FILE* runLog_ = nullptr;
    std::vector<int> keys_;
    std::function<void(int)> look_;
    int wait_ = 0;
};

}  // namespace krv::test
