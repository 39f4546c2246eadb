// Form A: general options (dispositions, work directories, disk log, buffer, editors).
#include "common/config.h"
#include "common/report.h"
#include "manager/forms.h"
#include "manager/operations.h"
#include "platform/system.h"

namespace krv {

namespace {

// Runs the general options form, then derives one setting and checks the others in the shared
// configuration. The records read at a time follow from the buffer size. Each work directory is
// completed with its closing '/' or, if that does not fit, put back to the value from before the
// form. The remaining problems are reported and the values kept.
constexpr std::uint16_t kMsgNoDataWorkDir = 0xE110;  // no arguments
constexpr const char* kMsgNoDataWorkDirText = "A data work subdirectory must be given";
constexpr std::uint16_t kMsgBufferSize = 0xE111;  // no arguments
constexpr const char* kMsgBufferSizeText =
    "The disk read buffer size must be 8 to 16 K; a larger value is not stored";
constexpr std::uint16_t kMsgDownloadTxt = 0xE112;  // no arguments
constexpr const char* kMsgDownloadTxtText = "Can't open the DOWNLOAD.TXT file";
constexpr std::uint16_t kMsgVariableUnset = 0xE113;  // "s": variable name
constexpr const char* kMsgVariableUnsetText = "The environment variable %s is not set";
constexpr std::uint16_t kMsgVariableNotPath = 0xE114;  // "s": variable name
constexpr const char* kMsgVariableNotPathText =
    "The environment variable %s does not hold a full path (from /)";
constexpr std::uint16_t kMsgWorkDirNotPath = 0xE115;  // "s": the value
constexpr const char* kMsgWorkDirNotPathText =
    "The work subdirectory '%s' must be a full path (from /) of at most 30 characters with "
    "its closing /";

constexpr std::uint16_t kMinBufferSize = 8192;
constexpr std::uint16_t kMaxBufferSize = 16384;
constexpr std::uint16_t kLargeBufferSize = 10240;
constexpr std::int16_t kLargeBufferRecords = 1024;
constexpr std::int16_t kSmallBufferRecords = 512;

bool fullPath(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

// A work directory is an absolute path ending in '/', or %NAME% of a variable holding one.
// A value that cannot take its closing '/' within the field is refused: the one it had
// when the form opened comes back.
void checkWorkDir(std::string& value, const std::string& before) {
    // The length test comes first because a lone '%' is both front and back, and size() - 2 would
    // then wrap around. '%WORK%' yields the name WORK.
    if (value.size() >= 2 && value.front() == '%' && value.back() == '%') {
        const std::string name = value.substr(1, value.size() - 2);
        const std::optional<std::string> set = platform::getEnv(name);
        if (!set)
            reportMessage(kSeverityError, kMsgVariableUnset, "s", kMsgVariableUnsetText,
                          name.c_str());
        else if (!fullPath(*set))
            reportMessage(kSeverityError, kMsgVariableNotPath, "s", kMsgVariableNotPathText,
                          name.c_str());
        // A variable reference stays in the configuration as typed: it is neither replaced by its
        // value nor given a '/'.
        return;
    }
    const FieldDef& field = *findField("dataWorkDir");
    if (value.empty() || value.back() != '/') {
        // The length with the added '/' must stay below the field width: with a width of 31, 29
        // characters still fit and 30 do not.
        if (value.size() + 1 >= static_cast<std::size_t>(field.width)) {
            reportMessage(kSeverityError, kMsgWorkDirNotPath, "s", kMsgWorkDirNotPathText,
                          value.c_str());
            value = before;
            return;
        }
        value += '/';
    }
    // Tested after the '/' was added, so 'work' is reported as 'work/' and stays in the
    // configuration in that form.
    if (!fullPath(value))
        reportMessage(kSeverityError, kMsgWorkDirNotPath, "s", kMsgWorkDirNotPathText,
                      value.c_str());
}

}  // namespace

void editGeneralOptions() {
    const FormOutcome outcome = runConfigForm({'A', 7, 9, 20, 69, " A - General options ", {}});
    if (!outcome.kept) return;
    ConfigRecord& cfg = config();
    // Derived here from the buffer size, before its range is checked: 10240 and above give 1024
    // records, 8192 gives 512.
    cfg.dbRecordsPerRead =
        cfg.diskBufferSize >= kLargeBufferSize ? kLargeBufferRecords : kSmallBufferRecords;
    // An empty data directory is reported and left empty, and the archive directory is then not
    // checked in this pass.
    if (cfg.dataWorkDir.empty()) {
        reportMessage(kSeverityError, kMsgNoDataWorkDir, "", kMsgNoDataWorkDirText);
    } else {
        checkWorkDir(cfg.dataWorkDir, outcome.before.dataWorkDir);
        // An empty archive directory must not reach the check, which would add a '/' and so turn
        // it into the root directory.
        if (!cfg.archiveWorkDir.empty())
            checkWorkDir(cfg.archiveWorkDir, outcome.before.archiveWorkDir);
    }
    // A refused size is not in the record, so the range test alone would miss it; 8192 and 16384
    // themselves are accepted.
    if (outcome.wasRefused("diskBufferSize") || cfg.diskBufferSize < kMinBufferSize ||
        cfg.diskBufferSize > kMaxBufferSize)
        reportMessage(kSeverityError, kMsgBufferSize, "", kMsgBufferSizeText);
    if (!cfg.downloadTxtFile.empty() && !pathFound(cfg.downloadTxtFile))
        reportMessage(kSeverityError, kMsgDownloadTxt, "", kMsgDownloadTxtText);
}

}  // namespace krv
