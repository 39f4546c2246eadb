// Progress windows and lines of the maintenance operations.
#include "manager/progress.h"

#include <cstdio>

#include "common/report.h"

namespace krv {

namespace {

// Shows an operation's progress in a window and writes its phases and result to the run log, and
// to standard error as well when headless. phase starts a new bar at 0 %, advance moves it and
// redraws through drawPercent, and finish ends the operation. A window_ of 0, whether headless,
// not opened or already closed, turns the drawing off while the logging goes on.
constexpr std::uint8_t kProgressAttr = 0x1F;
constexpr std::uint8_t kProgressBorderAttr = 0x1E;
constexpr int kShadowAttr = 0x08;
constexpr int kBarWidth = 50;

}  // namespace

OperationProgress::OperationProgress(std::string operation) : operation_(std::move(operation)) {
    ui::Kit& kit = ui::Kit::instance();
    logPrintf("   %s\n", operation_.c_str());
    if (kit.headless()) return;
    window_ = kit.open(
        {9, 12, 14, 67, ui::kBorderDouble, kProgressAttr, kProgressBorderAttr, kShadowAttr});
    if (window_ != 0) kit.borderText(" " + operation_ + " ", -1, kProgressBorderAttr);
    kit.refresh();
}

OperationProgress::~OperationProgress() {
    if (window_ != 0) ui::Kit::instance().close(window_);
}

void OperationProgress::phase(const std::string& name) {
    phase_ = name;
    // No real percentage equals -1, so the advance(0, 1) below draws the bar even if the last
    // phase never got past 0 %.
    percent_ = -1;
    logPrintf("      %s\n", name.c_str());
    ui::Kit& kit = ui::Kit::instance();
    if (kit.headless()) {
        std::fprintf(stderr, "krvsm2: %s: %s\n", operation_.c_str(), name.c_str());
        std::fflush(stderr);
        return;
    }
    if (window_ == 0) return;
    ui::FocusScope focus(window_);
    kit.clearWindow();
    kit.gotoXY(1, 0);
    kit.printCentred(name);
    advance(0, 1);
}

void OperationProgress::advance(std::uint64_t done, std::uint64_t total) {
    // Rounds down, so 2 of 3 gives 66 and 299 of 300 gives 99; 100 appears only once done reaches
    // total or total is 0.
    const int now = total == 0 || done >= total ? 100 : static_cast<int>(done * 100 / total);
    if (now == percent_) return;
    percent_ = now;
    drawPercent();
}

void OperationProgress::drawPercent() {
    if (window_ == 0) return;
    ui::Kit& kit = ui::Kit::instance();
    ui::FocusScope focus(window_);
    const ui::Rect inside = kit.interior();
    const int width = inside.right - inside.left + 1;
    const int left = inside.left + (width - kBarWidth - 5) / 2;
    // Each cell stands for 2 %, rounded down: 67 % fills 33 of the 50 cells.
    const int filled = percent_ * kBarWidth / 100;
    std::string bar(static_cast<std::size_t>(filled), '\xDB');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '\xB0');
    char number[8];
    std::snprintf(number, sizeof number, " %3d%%", percent_);
    kit.putText(inside.top + 2, left, bar + number, kProgressAttr);
    kit.refresh();
}

void OperationProgress::finish(bool failed, const std::string& result) {
    if (finished_) return;
    finished_ = true;
    logPrintf("   %s%s\n", failed ? "***" : "", result.c_str());
    if (ui::Kit::instance().headless()) {
        std::fprintf(stderr, "krvsm2: %s: %s\n", operation_.c_str(), result.c_str());
        std::fflush(stderr);
    }
    if (window_ != 0) {
        ui::Kit::instance().close(window_);
        // Tells the destructor and later drawing calls that the window is gone.
        window_ = 0;
    }
}

}  // namespace krv
