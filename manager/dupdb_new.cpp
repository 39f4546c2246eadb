// The empty duplication database of a new installation.
#include "manager/dupdb_new.h"

#include <cstdio>

#include "common/config.h"
#include "common/dupdb_empty.h"
#include "common/report.h"
#include "platform/fileops.h"
#include "ui/kit.h"

namespace krv {

namespace {

// Progress of a command-line operation: on the screen, and on standard error when
// there is none.
void progress(const char* text) {
    ui::Kit& kit = ui::Kit::instance();
    if (kit.headless()) {
        std::fprintf(stderr, "%s\n", text);
        std::fflush(stderr);
        return;
    }
    kit.print(text);
    kit.print("\n");
}

}  // namespace

bool dupDatabaseMissing(const ConfigRecord& cfg) {
    return !cfg.dupDatabase.empty() && !platform::fileExists(cfg.dupDatabase);
}

int createEmptyDupDatabase(const ConfigRecord& cfg) {
    if (cfg.dupDatabase.empty() || cfg.dupIndex.empty()) {
        reportProblem(kSeverityError, "No duplication database or index is configured");
        return 1;
    }
    int detail = 0;
    switch (makeEmptyDupDatabase(cfg.dupDatabase, cfg.dupIndex, cfg.highPerfIndex != 0, &detail)) {
        case kEmptyDatabaseCreated:
            break;
        case kEmptyDatabaseNotWritten:
            reportProblem(kSeverityError, "Can't write the new duplication database %s",
                          cfg.dupDatabase.c_str());
            return 1;
        case kEmptyDatabaseNoIndex:
            reportProblem(kSeverityError, "Can't write the duplication database index %s (%d)",
                          cfg.dupIndex.c_str(), detail);
            return 1;
        default:
            reportMessage(kSeverityError, kMsgFileOpen, "s", kMsgFileOpenText,
                          "duplication database");
            return 1;
    }
    logPrintf("   Empty duplication database %s and index %s created\n", cfg.dupDatabase.c_str(),
              cfg.dupIndex.c_str());
    progress("Empty duplication database and index created");
    return 0;
}

}  // namespace krv
