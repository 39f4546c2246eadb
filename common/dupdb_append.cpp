// Whole-record appends to the duplication database's main file.
#include "common/dupdb_append.h"

#include <algorithm>
#include <limits>

#include "common/dupdb.h"
#include "common/report.h"
#include "platform/file.h"

namespace krv {

namespace {

std::int64_t endOf(FILE* stream) {
    if (std::fseek(stream, 0, SEEK_END) != 0) return -1;
    return std::ftell(stream);
}

}  // namespace

bool cutDupFileBack(FILE* stream, std::int64_t length) {
    std::clearerr(stream);
    if (platform::truncateStream(stream, length) == 0) return true;
    reportProblem(kSeverityError, "Can't cut the main database file back to whole records");
    std::clearerr(stream);
    return false;
}

std::int32_t dupRecordSize(std::int64_t size) {
    if (size < 0) return 0;
    return static_cast<std::int32_t>(
        std::min<std::int64_t>(size, std::numeric_limits<std::int32_t>::max()));
}

long appendDupRecords(FILE* stream, const std::string& records, bool& complete,
                      std::int64_t& offset) {
    complete = false;
    offset = -1;
    std::fflush(stream);
    std::int64_t length = endOf(stream);
    if (length < 0) return 0;
    if (length < kDupHeaderSize) {
        // An empty main file gets its signature first, or no start-up accepts it again.
        if (std::fseek(stream, 0, SEEK_SET) != 0 ||
            std::fwrite(kDupSignature.data(), 1, kDupHeaderSize, stream) != kDupHeaderSize ||
            std::fflush(stream) != 0) {
            cutDupFileBack(stream, length);
            return 0;
        }
        length = kDupHeaderSize;
    } else if ((length - kDupHeaderSize) % kDupRecordSize != 0) {
        // A torn record at the end is no record; what follows must start on a boundary.
        const std::int64_t whole = length - (length - kDupHeaderSize) % kDupRecordSize;
        if (!cutDupFileBack(stream, whole)) return 0;
        length = whole;
    }
    offset = length;
    if (records.empty()) {
        complete = true;
        return 0;
    }
    const bool written = std::fseek(stream, static_cast<long>(length), SEEK_SET) == 0 &&
                         std::fwrite(records.data(), 1, records.size(), stream) == records.size() &&
                         std::fflush(stream) == 0;
    if (written) {
        complete = true;
        return static_cast<long>(records.size() / kDupRecordSize);
    }
    // Part of it may have reached the file: keep what is whole, cut the rest.
    std::clearerr(stream);
    const std::int64_t now = endOf(stream);
    std::int64_t kept = 0;
    if (now > length) {
        kept = (now - length) / kDupRecordSize * kDupRecordSize;
        kept = std::min<std::int64_t>(kept, static_cast<std::int64_t>(records.size()));
    }
    if (now != length + kept && !cutDupFileBack(stream, length + kept)) kept = 0;
    std::clearerr(stream);
    return static_cast<long>(kept / kDupRecordSize);
}

}  // namespace krv
