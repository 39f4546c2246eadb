// Form J: GIF/JPEG file testing (minimums, GIFLITE, the two testers).
#include "common/config.h"
#include "common/report.h"
#include "manager/forms.h"
#include "manager/operations.h"

namespace krv {

namespace {

// Runs the picture testing form and, if it was kept, goes over the settings of both testers in the
// shared configuration. The error levels are handled first, with the record from before the form
// at hand, then the size minimums and the command lines. Last, the run times are compared with the
// online test mode, since some pairings mean that a tester is not run. The minimums and pairings
// only give warnings.
constexpr std::uint16_t kMsgNoMinimums = 0xE1A0;  // "ss": format, format
constexpr const char* kMsgNoMinimumsText =
    "No %s minimums are set: every %s picture passes the size check";
constexpr std::uint16_t kMsgEventInSlowMode = 0xE160;  // no arguments
constexpr const char* kMsgEventInSlowModeText =
    "Online test mode Slow: a tester that runs at Event time only is not run online";
constexpr std::uint16_t kMsgOnlineInFastMode = 0xE161;  // no arguments
constexpr const char* kMsgOnlineInFastModeText =
    "Online test mode Fast: a tester that runs Online only is never run";

constexpr std::uint8_t kFastMode = 1;
constexpr std::uint8_t kSlowMode = 3;
constexpr std::int16_t kRunOnline = 1;
constexpr std::int16_t kRunEvent = 2;

}  // namespace

void editImageTesting() {
    const FormOutcome outcome = runConfigForm(
        {'J', 6, 3, 20, 76, " J - GIF/JPEG file testing ", {{0, 33, "GIF      JPEG"}}});
    if (!outcome.kept) return;
    ConfigRecord& cfg = config();
    keepReachableErrorlevel(cfg, outcome.before, "gifTesterErrorlevel", "GIF tester");
    keepReachableErrorlevel(cfg, outcome.before, "jpegTesterErrorlevel", "JPEG tester");
    // One minimum above 0 is enough to keep this quiet: 0, 0 and 16 give no warning.
    if (cfg.gifMinWidth == 0 && cfg.gifMinHeight == 0 && cfg.gifMinColors == 0)
        reportMessage(kSeverityWarning, kMsgNoMinimums, "ss", kMsgNoMinimumsText, "GIF", "GIF");
    if (cfg.jpegMinWidth == 0 && cfg.jpegMinHeight == 0 && cfg.jpegMinColors == 0)
        reportMessage(kSeverityWarning, kMsgNoMinimums, "ss", kMsgNoMinimumsText, "JPEG", "JPEG");
    checkCommandLine(cfg.gifTesterCommand, "GIF tester");
    checkCommandLine(cfg.jpegTesterCommand, "JPEG tester");
    // True if at least one tester has the given run time, so two testers with the same clash still
    // give a single warning.
    const auto either = [&](std::int16_t runTime) {
        return cfg.gifTesterRunTime == runTime || cfg.jpegTesterRunTime == runTime;
    };
    // Slow mode clashes with Event time and Fast mode with Online, so at most one of the two
    // warnings appears; other modes give neither.
    if (cfg.onlineTestMode == kSlowMode && either(kRunEvent))
        reportMessage(kSeverityWarning, kMsgEventInSlowMode, "", kMsgEventInSlowModeText);
    if (cfg.onlineTestMode == kFastMode && either(kRunOnline))
        reportMessage(kSeverityWarning, kMsgOnlineInFastMode, "", kMsgOnlineInFastModeText);
}

}  // namespace krv
