// Form H: age checking.
#include "common/config.h"
#include "common/report.h"
#include "manager/forms.h"
#include "manager/operations.h"

namespace krv {

namespace {

constexpr std::uint16_t kMsgNegativeAgeLimit = 0xE180;
constexpr const char* kMsgNegativeAgeLimitText = "The default age limit must not be negative";
constexpr std::int64_t kAgeCheckNone = 0;
constexpr std::int64_t kAgeOtherLetter = 2;  // neWest

}  // namespace

void editAgeChecking() {
    ConfigRecord& cfg = config();
    const char* codes = findField("ageCheckMode")->codes;
    std::string mode = codeLetter(codes, cfg.ageCheckMode);
    std::string limit = numberText(cfg.defaultAgeLimit);
    const std::vector<ui::FormField> fields = {
        {"Age checking  (None/Average/Statistical/neWest)", 0, 1, &mode, 0, 50, "<NASW>",
         ui::EntryKind::Plain, 0x0801, true},
        {"Default age limit  (months)", 1, 1, &limit, 1, 50, "##", ui::EntryKind::Plain, 0x0802,
         false},
    };
    if (!runEditingForm(formWindow(11, 12, 14, 66), " H - Age checking ", fields)) return;
    cfg.ageCheckMode = static_cast<std::uint8_t>(codeValue(codes, mode, kAgeOtherLetter));
    cfg.defaultAgeLimit = static_cast<std::int16_t>(textNumber(limit));
    if (cfg.ageCheckMode != kAgeCheckNone && cfg.defaultAgeLimit < 0)
        reportMessage(kSeverityError, kMsgNegativeAgeLimit, "", kMsgNegativeAgeLimitText);
}

}  // namespace krv
