// The verdicts taken for the upload as a whole: duplicates and age.
#include <cstdio>
#include <string>

#include "common/config.h"
#include "common/report.h"
#include "processor/dupcheck.h"
#include "processor/hooks.h"
#include "processor/pipeline_internal.h"
#include "processor/runstate.h"
#include "processor/setstate.h"

namespace krv::pipeline {

namespace {

// Statistical age leaves out the newest and the oldest file once there are enough.
constexpr std::int32_t kStatisticalMinimum = 6;

// The limits hold only where the sysop asked for them: Batch and Upload, and never for
// privileged uploads.
bool limitsApply(const FileEntry& entry) {
    return (runState().runMode & (kModeBatch | kModeUpload)) != 0 && !entry.privileged();
}

}  // namespace

int averageAge(int mode, std::int32_t ageSum, std::int32_t fileCount, int newestAge,
               int oldestAge) {
    if (mode == kAgeStatistical && fileCount > kStatisticalMinimum) {
        return (ageSum - newestAge - oldestAge) / (fileCount - 2);
    }
    if (fileCount <= 0) return 0;
    if (mode == kAgeNewest) return ageSum;
    return ageSum / fileCount;
}

void duplicateVerdict(Level& level, FileEntry& entry) {
    if (level.number != 1 || level.result != 0 || config().dupCheckMode == 0) return;
    // An "Ad" verdict may delete a member only inside this upload's own unpack directory.
    const std::string unpackDir = level.fast ? std::string() : level.unpackPath;
    if (checkDuplicates(kDupInquire, entry, unpackDir) != 0) level.result = kFailDuplicate;
    statusPrint(" Duplicates:      %d (%d%%)\n EXE duplicates:  %d (%d%%)\n", entry.dupCount,
                entry.dupPercent, entry.exeDupCount, entry.exeDupPercent);
    const SetState& set = setState();
    if (level.result == 0 && limitsApply(entry) &&
        isDuplicateVerdict(entry, set.activeTotalLimit, set.activeExecLimit)) {
        level.result = kFailDuplicate;
    }
    if (runState().online()) {
        char detail[32];
        std::snprintf(detail, sizeof detail, "%d%%/%d%%", entry.dupPercent, entry.exeDupPercent);
        sendDisplayItem(DisplayItem::Duplicates, level.result >= 0, detail);
    }
}

void ageVerdict(Level& level, FileEntry& entry) {
    const int mode = config().ageCheckMode;
    if (level.number != 1 || level.result != 0 || mode == kAgeNone) return;
    entry.ageMonths = averageAge(mode, entry.ageMonths, entry.fileCount,
                                 ageOfDate(entry.newestDate), ageOfDate(entry.oldestDate));
    statusPrint(" Age:             %d months\n", entry.ageMonths);
    if (limitsApply(entry) && entry.ageMonths > setState().activeAgeLimit) {
        level.result = kFailAge;
    }
    if (runState().online()) {
        sendDisplayItem(DisplayItem::Age, level.result >= 0, std::to_string(entry.ageMonths));
    }
}

}  // namespace krv::pipeline
