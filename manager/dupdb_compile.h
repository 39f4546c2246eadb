// The duplication database compile (with its purge and merge) and repair: what they share.
//
// A rebuild never changes the database in place. The new main file is sorted into
// "$KRVSORT.WRK" and its index written as "$KRVINDX.WRK", both flushed, and only then
// switched in as a pair (common/dupdb_switch.h). Records that another node appends while
// the rebuild runs are carried over under the append lock before the switch, and a node
// that still has the old main file open reopens the database at its next lock.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/dupdb_switch.h"

namespace krv {

// Results of the operations beyond the sort's own codes.
inline constexpr int kCompileMainMissing = 200;
inline constexpr int kCompileBadSignature = 120;
inline constexpr int kCompileValidationFailed = 123;
inline constexpr int kCompileBadSizes = 124;
inline constexpr int kCompileFiles = 113;

inline constexpr const char* kPurgeBackup = "KRVPURGE.BAK";
inline constexpr const char* kMergeBackup = "KRVMERGE.BAK";
inline constexpr const char* kRepairOldIndex = "KRVREP.IDX";
inline constexpr const char* kRepairOldMain = "KRVREP.DB";

// One rebuild of a database at a time: a lock on a byte of the main file far beyond its
// records, held until the rebuild ends (or its process does).
class DupRebuildLock {
  public:
    DupRebuildLock() = default;
    ~DupRebuildLock();
    DupRebuildLock(const DupRebuildLock&) = delete;
    DupRebuildLock& operator=(const DupRebuildLock&) = delete;
    // false (reported) when another rebuild holds it or the main file cannot be opened.
    bool take(const std::string& mainPath);

  private:
    FILE* stream_ = nullptr;
};

// The sort, index and switch of a compile, from `source` (whose first `sourceLength`
// bytes are read: the header and whole records) to the configured pair, carrying over
// what was appended to the live main file behind `liveLength`. Shared by the compile and
// the repair. 0, or the result to return (reported).
int rebuildDupDatabase(const std::string& source, std::int64_t sourceLength,
                       std::int64_t liveLength, class OperationProgress& progress);

}  // namespace krv
