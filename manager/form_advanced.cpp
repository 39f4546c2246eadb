// Form O: advanced options (semaphores, drop file, description lines, date and time).
#include "common/config.h"
#include "common/report.h"
#include "manager/forms.h"
#include "manager/operations.h"

namespace krv {

namespace {

// Runs the advanced options form and, if it was kept, tests three of the description line
// settings. The tests are independent, so one pass can report up to three errors, and the values
// stay in the configuration as they are.
constexpr std::uint16_t kMsgLineLength = 0xE1F0;  // no arguments
constexpr const char* kMsgLineLengthText =
    "The maximum length of description lines must be 60 to 180";
constexpr std::uint16_t kMsgIndent = 0xE1F1;  // no arguments
constexpr const char* kMsgIndentText = "Secondary lines must be indented by at least 1 column";
constexpr std::uint16_t kMsgMarker = 0xE1F2;  // no arguments
constexpr const char* kMsgMarkerText =
    "The secondary line marker must be a character code from 33 to 255; a code above 255 is "
    "not stored";

constexpr std::int16_t kMinLineLength = 60;
constexpr std::int16_t kMaxLineLength = 180;

}  // namespace

void editAdvanced() {
    const FormOutcome outcome = runConfigForm({'O', 9, 8, 18, 71, " O - Advanced options ", {}});
    if (!outcome.kept) return;
    const ConfigRecord& cfg = config();
    // Both bounds are allowed: 60 and 180 pass, 59 and 181 are reported.
    if (cfg.maxDescLineLength < kMinLineLength || cfg.maxDescLineLength > kMaxLineLength)
        reportMessage(kSeverityError, kMsgLineLength, "", kMsgLineLengthText);
    if (cfg.secondaryIndent <= 0) reportMessage(kSeverityError, kMsgIndent, "", kMsgIndentText);
    // A refused entry is not in the record, which may still hold a good marker; only the outcome
    // can tell that the typed one was turned down.
    if (outcome.wasRefused("secondaryMarker") || cfg.secondaryMarker == '\0' ||
        cfg.secondaryMarker == ' ')
        reportMessage(kSeverityError, kMsgMarker, "", kMsgMarkerText);
}

}  // namespace krv
