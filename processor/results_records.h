// The process data records a directory set leaves behind: one for every upload that is
// still in the source directory when the set is done.
#pragma once

#include <vector>

#include "common/pdt.h"
#include "processor/fileentry.h"

namespace krv {

// The records of the first `filesDone` entries of `table` for set `setNumber`. Uploads
// moved away or deleted leave nothing to remember; every other one (passed and kept in
// place, failed and kept or renamed) is recorded under the name it now has; one that
// could not be moved is marked as waiting for its move. An upload kept for a later run
// (deferred) leaves no record.
std::vector<ProcessDataRecord> processDataRecords(const std::vector<FileEntry>& table,
                                                  int filesDone, int setNumber);

}  // namespace krv
