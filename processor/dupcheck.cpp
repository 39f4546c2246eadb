// Duplicate checking of an upload: the dispatch to the configured back end, the
// percentages, and the verdict against the directory set's limits.
#include "processor/dupcheck.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "common/config.h"
#include "common/report.h"
#include "processor/dupcheck_backends.h"
#include "processor/runstate.h"

namespace krv {

namespace {

constexpr int kCheckInternal = 1;
constexpr int kCheckZdcs = 2;

std::uint8_t percentOf(std::int64_t part, std::int64_t whole) {
    const std::int64_t percent = part * 100 / whole;
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(percent, 0, 100));
}

}  // namespace

int checkDuplicates(int mode, FileEntry& entry, const std::string& unpackDir) {
    const int backEnd = config().dupCheckMode;
    if (backEnd != kCheckInternal && backEnd != kCheckZdcs) return 0;
    const bool debug = reportState().debugLevel > 0;
    if (debug)
        logPrintf("\nDatabase processing (%s): ", mode == kDupInquire ? "inquire" : "update");

    int result = 0;
    if (backEnd == kCheckZdcs) {
        result = runZdcs(mode, entry, unpackDir);
    } else if (mode == kDupInquire) {
        result = inquireDatabase(entry);
    } else if (mode == kDupUpdate) {
        result = updateDatabase(entry);
    }
    if (mode == kDupInquire) {
        // A count the interface program brought to zero or below leaves the figure as it was.
        if (entry.fileCount > 0) entry.dupPercent = percentOf(entry.dupCount, entry.fileCount);
        if (entry.exeCount > 0) entry.exeDupPercent = percentOf(entry.exeDupCount, entry.exeCount);
    }
    if (debug) logPrintf("OK\n");
    if (backEnd == kCheckZdcs) return result;

    FILE* stream = runState().dupStream;
    const int indicator = stream ? std::ferror(stream) : -1;
    if (indicator != 0) {
        reportMessage(kSeverityError, kMsgStream, "ds", kMsgStreamText, indicator, "db");
        // Judged on its own: the next upload's check starts from a clean stream.
        if (stream) std::clearerr(stream);
        if (mode == kDupInquire && entry.deferred.empty())
            entry.deferred = "the duplication database could not be read";
        return indicator;
    }
    return result;
}

bool isDuplicateVerdict(const FileEntry& entry, int totalLimit, int execLimit) {
    if ((runState().runMode & (kModeBatch | kModeUpload)) == 0) return false;
    if (entry.privileged()) return false;
    if (entry.exeDupPercent > execLimit) return entry.dupPercent >= totalLimit;
    return entry.dupPercent > totalLimit && entry.exeCount == 0;
}

}  // namespace krv
