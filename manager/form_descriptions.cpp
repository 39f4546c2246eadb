// Form K: description processing.
#include "common/config.h"
#include "common/report.h"
#include "manager/forms.h"
#include "manager/operations.h"

namespace krv {

namespace {

// Runs the description processing form and, if it was kept, reports a line maximum outside the
// allowed range, leaving the value as it is.
constexpr std::uint16_t kMsgDescLines = 0xE1B0;  // no arguments
constexpr const char* kMsgDescLinesText = "The maximum number of description lines must be 1 to 40";
constexpr std::int16_t kMaxDescLines = 40;

}  // namespace

void editDescriptions() {
    const FormOutcome outcome =
        runConfigForm({'K', 7, 0, 20, 79, " K - Description processing ", {}});
    if (!outcome.kept) return;
    const std::int16_t lines = config().maxDescLines;
    // Both ends are allowed: 1 and 40 pass, 0 and 41 are reported.
    if (lines <= 0 || lines > kMaxDescLines)
        reportMessage(kSeverityError, kMsgDescLines, "", kMsgDescLinesText);
}

}  // namespace krv
