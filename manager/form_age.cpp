// Form H: age checking.
#include "common/config.h"
#include "common/report.h"
#include "manager/forms.h"
#include "manager/operations.h"

namespace krv {

namespace {

// Runs the age checking form and, if it was kept, reports a negative default age limit without
// changing it.
constexpr std::uint16_t kMsgNegativeAgeLimit = 0xE180;  // no arguments
constexpr const char* kMsgNegativeAgeLimitText = "The default age limit must not be negative";
constexpr std::uint8_t kAgeCheckNone = 0;

}  // namespace

void editAgeChecking() {
    const FormOutcome outcome = runConfigForm({'H', 11, 12, 14, 66, " H - Age checking ", {}});
    if (!outcome.kept) return;
    const ConfigRecord& cfg = config();
    // The limit counts only while some age check is chosen; 0 is accepted, -1 is reported.
    if (cfg.ageCheckMode != kAgeCheckNone && cfg.defaultAgeLimit < 0)
        reportMessage(kSeverityError, kMsgNegativeAgeLimit, "", kMsgNegativeAgeLimitText);
}

}  // namespace krv
