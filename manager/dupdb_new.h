// A new installation's duplication database: made empty, with its index, by the first
// compile, so that krv2 can check against it from its first run on.
#pragma once

namespace krv {

struct ConfigRecord;

// true when the configured main file does not exist yet.
bool dupDatabaseMissing(const ConfigRecord& cfg);

// Creates the empty main file ("DB02" and no records) and its index. A main file that
// exists is never touched. 0, or 1 after a reported problem.
int createEmptyDupDatabase(const ConfigRecord& cfg);

}  // namespace krv
