// The empty duplication database of a new installation.
#include "manager/dupdb_new.h"

#include <cstdio>

#include "common/config.h"
#include "common/dupdb_index.h"
#include "common/report.h"
#include "platform/file.h"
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
    // Created only when no file of that name is there: an existing database stays.
    FILE* main = platform::createNewFile(cfg.dupDatabase, "wb", platform::Share::Exclusive);
    if (main == nullptr) {
        reportMessage(kSeverityError, kMsgFileOpen, "s", kMsgFileOpenText, "duplication database");
        return 1;
    }
    bool written =
        std::fwrite(kDupSignature.data(), 1, kDupSignature.size(), main) == kDupSignature.size();
    written = std::fclose(main) == 0 && written;
    if (!written) {
        platform::removeFile(cfg.dupDatabase);
        reportProblem(kSeverityError, "Can't write the new duplication database %s",
                      cfg.dupDatabase.c_str());
        return 1;
    }
    const int built = buildDupIndex(cfg.dupDatabase, cfg.dupIndex, cfg.highPerfIndex != 0);
    if (built != kBuildOk) {
        // Without its index the new main file would pass for a database that needs a
        // compile; it holds nothing yet, so it goes.
        platform::removeFile(cfg.dupDatabase);
        reportProblem(kSeverityError, "Can't write the duplication database index %s (%d)",
                      cfg.dupIndex.c_str(), built);
        return 1;
    }
    logPrintf("   Empty duplication database %s and index %s created\n", cfg.dupDatabase.c_str(),
              cfg.dupIndex.c_str());
    progress("Empty duplication database and index created");
    return 0;
}

}  // namespace krv
