// The duplicate checking sub-menu's compile, purge and merge items.
#include <string>
#include <vector>

#include "common/report.h"
#include "manager/forms.h"
#include "manager/operations.h"
#include "manager/startup.h"

namespace krv {

namespace {

constexpr std::uint16_t kMsgPurgeTooSmall = 0xE174;
constexpr const char* kMsgPurgeTooSmallText = "The purge age limit must be at least 6 months";

}  // namespace

void compileForm() {
    if (!requireInternalChecking()) return;
    // Zero months with no merge file means a plain compile, which stops early when the main file
    // is still as long as its compiled area.
    compileDupDatabase(0, "");
}

void purgeForm() {
    if (!requireInternalChecking()) return;
    std::string months = "0";
    const std::vector<ui::FormField> fields = {
        {"Duplication database record purge age limit  (months)", 0, 1, &months, 0, 57, "###",
         ui::EntryKind::Operation, 0x0741, false},
    };
    if (!runOperationForm(formWindow(11, 6, 13, 72), " Purge Records By Date ", fields)) return;
    const std::int64_t value = textNumber(months);
    // Without this check a limit of 0, the form's starting value, would run a plain compile
    // instead of a purge.
    if (value < kMinPurgeMonths) {
        reportMessage(kSeverityError, kMsgPurgeTooSmall, "", kMsgPurgeTooSmallText);
        return;
    }
    // A record exactly at the limit stays: with 6, one aged 6 months is kept and one aged 7 is
    // purged.
    compileDupDatabase(static_cast<int>(value), "");
}

void mergeForm() {
    if (!requireInternalChecking()) return;
    std::string path;
    const std::vector<ui::FormField> fields = {
        {"Pre-built duplication database to merge", 0, 1, &path, 1, 1, std::string(60, 'F'),
         ui::EntryKind::Operation, 0x0751, true},
    };
    if (!runOperationForm(formWindow(10, 6, 14, 72), " Merge Pre-built Database ", fields)) return;
    while (!path.empty() && path.back() == ' ') path.pop_back();
    // A path of blanks alone is empty by now; passed on, it would start a plain compile.
    if (path.empty()) return;
    compileDupDatabase(0, path);
}

}  // namespace krv
