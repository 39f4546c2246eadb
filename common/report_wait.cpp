// The retrying opener, the tick sleep and the duplication database size check.
#include <cerrno>
#include <cstring>
#include <string>

#include "common/report.h"
#include "platform/system.h"
#include "ui/kit.h"

namespace krv {

namespace {
constexpr int kTicksPerSecond = 18;
constexpr int kOpenRetries = 10;      // boxes; one more attempt than that
constexpr int kRetryPauseTicks = 27;  // shown and slept as one second
constexpr int kEndingRetryMs = 1000;
constexpr long kIndexHeader = 1024;
constexpr long kHighPerfIndexHeader = 8192;
constexpr long kIndexTrailer = 16;
}  // namespace

void sleepTicks(int /*osIndex*/, int ticks) {
    if (ticks <= 0) return;
    int ms = (ticks / kTicksPerSecond) * 1000;
    if (ms <= 0) return;
    // A run that is ending from outside does not pause, and a pause under way ends.
    if (platform::stopSignal() != 0) return;
    ReportState& rs = reportState();
    if (rs.sleepHook) {
        rs.sleepHook(ms);
    } else {
        platform::sleepUnlessStopped(ms);
    }
}

bool openMayPassLater(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case ENAMETOOLONG:
        case ELOOP:
        case EINVAL:
            return false;
        default:
            return true;
    }
}

void noteOpenFailure(const std::string& path, int error) {
    const std::string reason =
        error == EBUSY ? "in use by another program" : std::string(std::strerror(error));
    logPrintf("   Can't open '%s': %s\n", path.c_str(), reason.c_str());
    if (ui::Kit::instance().headless()) {
        std::fprintf(stderr, "ERROR: Can't open '%s': %s\n", path.c_str(), reason.c_str());
        std::fflush(stderr);
    }
    errno = error;
}

FILE* openWithRetry(const std::string& path, const char* mode, platform::Share share) {
    ReportState& rs = reportState();
    int savedTicks = rs.pauseTicks;
    rs.pauseTicks = kRetryPauseTicks;
    FILE* stream = platform::openFile(path, mode, share);
    int error = errno;
    for (int retry = 1; !stream && openMayPassLater(error) && retry <= kOpenRetries; ++retry) {
        reportProblem(kSeverityError, "Can't open '%s'...retry %d", path.c_str(), retry);
        // Boxes do not pause while the run is ending, but the file still gets its time:
        // what was done is still to be recorded.
        if (platform::stopSignal() != 0) platform::sleepMilliseconds(kEndingRetryMs);
        stream = platform::openFile(path, mode, share);
        error = errno;
    }
    rs.pauseTicks = savedTicks;
    if (!stream) noteOpenFailure(path, error);
    return stream;
}

int checkDatabaseSizes(long dbLength, long indexLength, bool highPerfIndex) {
    // A database is a 4-byte signature followed by 10-byte records.
    if (dbLength != 0 && dbLength % 10 != 4) {
        reportProblem(kSeverityError, "Database file qvalid failed (%ld)", dbLength % 10);
        return -1;
    }
    if (indexLength == 0) return 0;
    long rest = indexLength - (highPerfIndex ? kHighPerfIndexHeader : kIndexHeader);
    if (rest == kIndexTrailer) return 0;
    reportProblem(kSeverityError, "Database index qvalid failed (%ld)", rest);
    return -1;
}

}  // namespace krv
