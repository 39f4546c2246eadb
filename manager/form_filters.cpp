// Form C: the filter and TCAN lists and the upload size limits.
#include "common/config.h"
#include "common/report.h"
#include "manager/forms.h"
#include "manager/operations.h"

namespace krv {

namespace {

// Runs the filter form and, if it was kept, looks up each list file named in the configuration.
// Five filter lists and two TCAN lists go through the same check and differ only in the message
// used. Missing files are reported one by one, and the paths are left as entered.
constexpr std::uint16_t kMsgFilterList = 0xE130;  // "s": path
constexpr const char* kMsgFilterListText = "Can't open the filter list '%s'";
constexpr std::uint16_t kMsgTcanList = 0xE131;  // "s": path
constexpr const char* kMsgTcanListText = "Can't open the TCAN list '%s'";

void checkList(const std::string& path, std::uint16_t number, const char* fallback) {
    // An empty path means the list is not used, so it is passed over.
    if (!path.empty() && !pathFound(path))
        reportMessage(kSeverityError, number, "s", fallback, path.c_str());
}

}  // namespace

void editFilters() {
    const FormOutcome outcome = runConfigForm({'C',
                                               6,
                                               5,
                                               21,
                                               73,
                                               " C - Filters and TCANs ",
                                               {{0, 14, "User Filters and TCANs"},
                                                {3, 14, "Archive Filters and TCANs"},
                                                {12, 14, "Internal File Filters and TCANs"}}});
    if (!outcome.kept) return;
    const ConfigRecord& cfg = config();
    // The loop goes over pointers, so the strings are not copied; a new filter list has to be
    // added here to be checked.
    for (const std::string* list : {&cfg.privUserList, &cfg.privFileList, &cfg.processList,
                                    &cfg.noProcessList, &cfg.exclusionList})
        checkList(*list, kMsgFilterList, kMsgFilterListText);
    // Kept apart from the loop above because these files are reported under their own message
    // number.
    for (const std::string* list : {&cfg.filenameTcanFile, &cfg.descTcanFile})
        checkList(*list, kMsgTcanList, kMsgTcanListText);
}

}  // namespace krv
