// Duplicate checking of an upload's members: the internal database or ZDCS.
#pragma once

#include <string>

#include "processor/fileentry.h"

namespace krv {

inline constexpr int kDupInquire = 1;
inline constexpr int kDupUpdate = 2;

// Inquire (counts dupCount/exeDupCount and sets the percentages) or update (records
// the members) through the configured back end, using setState().dupDataFile /
// dupDataPath. 0 success; non-zero failure. An inquiry that could not be made sets
// entry.deferred (and fails): the upload is neither passed nor blamed. An update whose
// records are kept for a later run succeeds. `unpackDir` is the upload's own unpack
// directory, "" when it has none (see runZdcs).
int checkDuplicates(int mode, FileEntry& entry, const std::string& unpackDir = std::string());

// The duplicate verdict against the effective limits (the set's, or the configuration's
// where the set has none). Judged only in the Batch and Upload modes and never for a
// privileged upload; false otherwise.
bool isDuplicateVerdict(const FileEntry& entry, int totalLimit, int execLimit);

}  // namespace krv
