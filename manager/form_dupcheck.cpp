// Form G/A: the duplicate checking parameters (mode, limits, database, ZDCS).
#include "common/config.h"
#include "common/report.h"
#include "manager/forms.h"
#include "manager/operations.h"
#include "platform/fileops.h"

namespace krv {

namespace {

// Runs the duplicate checking form, then checks and tidies the shared configuration to suit the
// chosen mode. Both percentage limits are tested whenever checking is on. The internal mode looks
// for its two database files, while the ZDCS mode completes and tests its directory; each then
// clears the settings that belong to the other. Problems are only reported, except that a
// directory with no room for its closing '/' goes back to its earlier value.
constexpr std::uint16_t kMsgTotalLimit = 0xE12C;  // no arguments
constexpr const char* kMsgTotalLimitText =
    "The default total duplication limit must be 1 to 99 percent";
constexpr std::uint16_t kMsgExecLimit = 0xE12D;  // no arguments
constexpr const char* kMsgExecLimitText =
    "The default executable duplication limit must be 1 to 99 percent";
constexpr std::uint16_t kMsgDatabase = 0xE170;  // "s": which file
constexpr const char* kMsgDatabaseText = "Can't open the duplication database (%s)";
constexpr std::uint16_t kMsgZdcsNotPath = 0xE171;  // no arguments
constexpr const char* kMsgZdcsNotPathText =
    "The ZDCS subdirectory must be a full path (from /) of at most 30 characters with its "
    "closing /";
constexpr std::uint16_t kMsgZdcsMissing = 0xE172;  // no arguments
constexpr const char* kMsgZdcsMissingText = "Can't change to the ZDCS subdirectory";
constexpr std::uint16_t kMsgIndexKind = 0xE175;  // no arguments
constexpr const char* kMsgIndexKindText =
    "The index kind changed: compile the duplication database before the next run";

constexpr std::uint8_t kDupNone = 0;
constexpr std::uint8_t kDupInternal = 1;
constexpr std::uint8_t kDupZdcs = 2;
constexpr std::int16_t kMaxLimit = 99;

// 1 and 99 are valid, 0 and 100 are not.
bool limitValid(std::int16_t limit) {
    return limit > 0 && limit <= kMaxLimit;
}

// The ZDCS directory: an absolute path with its closing '/', that can be entered.
void checkZdcsDir(ConfigRecord& cfg, const std::string& before) {
    std::string& dir = cfg.zdcsDir;
    if (!dir.empty() && dir.back() != '/') {
        // The sum counts the '/' still to be added and must stay below the field width. With a
        // width of 31, a 29-character path grows to 30 and is taken; one of 30 characters is put
        // back.
        if (dir.size() + 1 >= static_cast<std::size_t>(findField("zdcsDir")->width)) {
            // No room for the closing '/': the value is not taken.
            reportMessage(kSeverityError, kMsgZdcsNotPath, "", kMsgZdcsNotPathText);
            dir = before;
            return;
        }
        dir += '/';
    }
    // An empty value gets both messages. A relative one is reported here and may still pass the
    // directory test below.
    if (dir.empty() || dir[0] != '/')
        reportMessage(kSeverityError, kMsgZdcsNotPath, "", kMsgZdcsNotPathText);
    if (dir.empty() || !platform::isDirectory(dir))
        reportMessage(kSeverityError, kMsgZdcsMissing, "", kMsgZdcsMissingText);
}

}  // namespace

void editDupChecking() {
    const FormOutcome outcome =
        runConfigForm({'G', 14, 9, 22, 70, " A - Edit duplicate checking parameters ", {}});
    if (!outcome.kept) return;
    ConfigRecord& cfg = config();
    // With checking off, nothing is tested or cleared, so the settings of both modes survive until
    // it is turned on again.
    if (cfg.dupCheckMode == kDupNone) return;
    // This must come before the ZDCS branch sets the field to 0, or that reset would itself count
    // as a changed index kind.
    if (cfg.highPerfIndex != outcome.before.highPerfIndex)
        reportMessage(kSeverityWarning, kMsgIndexKind, "", kMsgIndexKindText);
    if (!limitValid(cfg.dupTotalLimit))
        reportMessage(kSeverityError, kMsgTotalLimit, "", kMsgTotalLimitText);
    if (!limitValid(cfg.dupExecLimit))
        reportMessage(kSeverityError, kMsgExecLimit, "", kMsgExecLimitText);
    if (cfg.dupCheckMode == kDupInternal) {
        if (!pathFound(cfg.dupDatabase))
            reportMessage(kSeverityWarning, kMsgDatabase, "s", kMsgDatabaseText, "db/cfg");
        if (!pathFound(cfg.dupIndex))
            reportMessage(kSeverityWarning, kMsgDatabase, "s", kMsgDatabaseText, "idx/cfg");
        // The directory is dropped even when a database file was not found, so going back to ZDCS
        // means entering it again.
        cfg.zdcsDir.clear();
    } else if (cfg.dupCheckMode == kDupZdcs) {
        checkZdcsDir(cfg, outcome.before.zdcsDir);
        cfg.dupDatabase.clear();
        cfg.dupIndex.clear();
        cfg.highPerfIndex = 0;
    }
}

}  // namespace krv
