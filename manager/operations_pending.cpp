// The menu items and command-line operations whose screens are not built yet. Each
// says so and returns to the menu it came from; the command-line operations report it
// as an error (on standard error when headless, and in the run log).
#include <string>

#include "common/config.h"
#include "common/report.h"
#include "manager/dupdb_new.h"
#include "manager/operations.h"
#include "manager/startup.h"
#include "ui/kit.h"

namespace krv {

namespace {

constexpr std::uint8_t kBoxAttr = 0x1F;
constexpr std::uint8_t kBoxBorderAttr = 0x1E;
constexpr int kShadowAttr = 0x08;

int notAvailableOperation(const char* what) {
    reportProblem(kSeverityError, "%s is not available in this version", what);
    return 1;
}

}  // namespace

void notAvailableYet(const char* what) {
    ui::Kit& kit = ui::Kit::instance();
    const ui::WindowId box =
        kit.open({10, 12, 15, 67, ui::kBorderDouble, kBoxAttr, kBoxBorderAttr, kShadowAttr});
    if (box != 0) kit.borderText(" Not Available ", -1, kBoxBorderAttr);
    kit.printCentred(what);
    kit.print("\n");
    kit.printCentred("is not available in this version.");
    kit.print("\n\n");
    kit.gotoXY(3, 13);
    pauseForUser();
    if (box != 0) kit.close(box);
}

void compileForm() {
    notAvailableYet("Compiling the duplication database");
}
void purgeForm() {
    notAvailableYet("Purging the duplication database");
}
void mergeForm() {
    notAvailableYet("Merging a duplication database");
}
void repairDatabase() {
    notAvailableYet("Repairing the duplication database");
}

int compileDupDatabase(int purgeMonths, const std::string& mergeFile) {
    (void)purgeMonths;
    // A new installation has no database yet: the first compile makes it, empty.
    if (mergeFile.empty() && dupDatabaseMissing(config())) return createEmptyDupDatabase(config());
    return notAvailableOperation("Compiling the duplication database");
}

}  // namespace krv
