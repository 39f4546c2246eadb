// Helpers of the configuration tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/report.h"
#include "ui/msgfile.h"

namespace krv {

// The message file of the source tree, loaded for the default texts.
inline void loadSourceMessages() {
    ui::loadMessageFile(std::string(KRV_BIN_DIR) + "/KRVSM.HLP");
}

// Error boxes and retries do not wait while it lives; the reporting state is restored
// afterwards.
class QuietReports {
  public:
    QuietReports() : saved_(reportState()) {
        reportState().pauseTicks = 0;
        reportState().sleepHook = [](int) {};
        reportState().beepHook = [](int, int) {};
    }
    ~QuietReports() { reportState() = saved_; }
    QuietReports(const QuietReports&) = delete;
    QuietReports& operator=(const QuietReports&) = delete;

  private:
    ReportState saved_;
};

// A temporary directory with a path short enough to serve as the home directory of
// the defaults (at most 18 characters), removed on destruction.
class ShortHome {
  public:
    ShortHome() {
        char name[] = "/tmp/kc.XXXXXX";
        if (!mkdtemp(name)) throw std::runtime_error("mkdtemp failed");
        path_ = std::string(name) + "/";
        loadSourceMessages();
    }
    ~ShortHome() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ShortHome(const ShortHome&) = delete;
    ShortHome& operator=(const ShortHome&) = delete;
    const std::string& path() const { return path_; }

  private:
    QuietReports quiet_;
    std::string path_;
};

}  // namespace krv
