// Process data records of a finished directory set.
#include "processor/results_records.h"

#include "common/config.h"
#include "processor/setstate.h"

namespace krv {

std::vector<ProcessDataRecord> processDataRecords(const std::vector<FileEntry>& table,
                                                  int filesDone, int setNumber) {
    std::vector<ProcessDataRecord> records;
    bool slow = config().onlineTestMode == kSpeedSlow;
    for (int i = 0; i < filesDone && i < static_cast<int>(table.size()); ++i) {
        const FileEntry& entry = table[static_cast<std::size_t>(i)];
        // A record of a file that is gone would hide a later upload of the same name.
        if (entry.entryFlags & (kEntryMoved | kEntryDelete)) continue;
        // An upload kept for a later run was not dealt with: the next run takes it again.
        if (entry.isDeferred() || entry.recordWritten) continue;
        ProcessDataRecord record;
        // The name as the directory scan will see it: no dot for a file without extension.
        record.name = entry.newExt.empty() ? entry.name : entry.name + "." + entry.newExt;
        record.oldExt = entry.oldExt;
        record.set = static_cast<std::uint16_t>(setNumber);
        if (!entry.passed()) record.flags |= kPdtFailed;
        if (entry.entryFlags & kEntryPrivUser) record.flags |= kPdtPrivileged;
        if (slow) record.flags |= kPdtSlow;
        if (!entry.notMoved.empty()) record.flags |= kPdtAwaitingMove;
        records.push_back(record);
    }
    return records;
}

}  // namespace krv
