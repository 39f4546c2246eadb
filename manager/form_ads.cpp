// Form I/A: the BBS ad processing parameters.
#include "common/config.h"
#include "common/report.h"
#include "manager/forms.h"
#include "manager/operations.h"

namespace krv {

namespace {

// Runs the ad processing form and, once it was kept, tests two paths in the shared configuration.
// A path that can't be found is reported but stays as entered.
constexpr std::uint16_t kMsgNoAdDatabase = 0xE190;  // no arguments
constexpr const char* kMsgNoAdDatabaseText = "Can't find the BBS ad detection database";
constexpr std::uint16_t kMsgNoAdFile = 0xE191;  // no arguments
constexpr const char* kMsgNoAdFileText = "Can't find the BBS ad file to insert";

}  // namespace

void editAdProcessing() {
    const FormOutcome outcome =
        runConfigForm({'I', 12, 9, 16, 69, " A - Edit BBS ad processing parameters ", {}});
    if (!outcome.kept) return;
    const ConfigRecord& cfg = config();
    // The database matters only while ad removal is on; with it off, a missing one goes
    // unreported.
    if (cfg.removeAds && !pathFound(cfg.adDatabase))
        reportMessage(kSeverityError, kMsgNoAdDatabase, "", kMsgNoAdDatabaseText);
    // An empty insert file is a valid choice, so only a given path is looked up.
    if (!cfg.adInsertFile.empty() && !pathFound(cfg.adInsertFile))
        reportMessage(kSeverityError, kMsgNoAdFile, "", kMsgNoAdFileText);
}

}  // namespace krv
