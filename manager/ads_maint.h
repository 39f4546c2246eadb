// Maintenance of the BBS ads database: ad files fingerprinted into it, pre-built
// databases merged into it. Every update leaves it sorted, free of repeats and stamped
// with its CRC, and replaces it only once the new contents are on disk.
#pragma once

#include <cstdint>
#include <string>

namespace krv {

class OperationProgress;

// Results of updateAdDatabase.
inline constexpr int kAdUpdateOk = 0;
inline constexpr int kAdUpdateNoMemory = 110;      // a database too large to hold
inline constexpr int kAdUpdateCannotOpen = 114;    // the database or the file to merge
inline constexpr int kAdUpdateBadFormat = 120;     // a signature or length that is wrong
inline constexpr int kAdUpdateBadCrc = 123;        // a trailer that does not match
inline constexpr int kAdUpdateNothingAdded = 200;  // nothing to add or merge

// How long another program (krv2 loading the ads at its start) may hold the database
// before an update gives up; tests shorten it.
int& adHoldWaitMs();

// The largest database read (about 2.8 million ads); a larger file is refused.
inline constexpr std::int64_t kMaxAdDatabaseBytes = 16 << 20;

// `addFiles`: fingerprints every normal file matching `path` (DOS wildcards in its last
// part); otherwise merges the database at `path` ("AD03" or "AD02"). The configured
// database is held exclusively from the first read to its replacement; it is left as it
// was on every refusal. A missing database is made (empty and valid) first.
int updateAdDatabase(const std::string& path, bool addFiles);

// The end of a maintenance operation on the screen: the result in the progress window,
// the pause, then the result in the run log (and on standard error headless).
void finishWithPause(OperationProgress& progress, bool failed, const std::string& result);

}  // namespace krv
