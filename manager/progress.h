// The progress of a long maintenance operation (adding files, compile, purge, merge,
// repair, import, ads and process data maintenance). On a screen: a window titled with
// the operation, showing the phase in hand and its percentage. Headless: one line per
// phase on standard error ("krvsm2: <operation>: <phase>"), so a scheduled run shows
// where it is without flooding its mail. Either way the phases and the result reach the
// run log.
#pragma once

#include <cstdint>
#include <string>

#include "ui/kit.h"

namespace krv {

class OperationProgress {
  public:
    // Opens the window (nothing is drawn headless) and logs the start.
    explicit OperationProgress(std::string operation);
    // Closes the window if finish() did not.
    ~OperationProgress();
    OperationProgress(const OperationProgress&) = delete;
    OperationProgress& operator=(const OperationProgress&) = delete;

    // A new phase ("Sorting records", "Writing index"): its line on screen at 0 %, one
    // line on standard error headless, one in the run log.
    void phase(const std::string& name);
    // How far the phase is: `done` of `total` units (a total of 0 shows 100 %). The
    // screen is redrawn only when the whole percentage changes, so calling it once a
    // record costs nothing worth measuring.
    void advance(std::uint64_t done, std::uint64_t total);
    // The end: `result` in the run log (and on standard error headless), the window
    // closed. `failed` marks the line as a failure.
    void finish(bool failed, const std::string& result);

    // The operation's window (0 headless or after finish), for a box opened over it.
    ui::WindowId window() const { return window_; }
    int percent() const { return percent_; }
    const std::string& currentPhase() const { return phase_; }

  private:
    void drawPercent();
    std::string operation_;
    std::string phase_;
    ui::WindowId window_ = 0;
    int percent_ = -1;
    bool finished_ = false;
};

}  // namespace krv
