// What happens to an upload's file at the end of its set: the disposition of a failed
// upload (rename to its tag, delete, keep) and the move to a destination or failure
// directory. Nothing is ever replaced: a name clash leaves both files as they were.
#pragma once

#include <string>
#include <vector>

#include "common/config.h"
#include "common/pdt.h"
#include "processor/fileentry.h"

namespace krv {

inline constexpr int kMoveDone = 0;
inline constexpr int kMoveFailed = -1;

// Carries out the disposition recorded in a failed entry on `sourceDir` + name.`onDisk`
// (the extension the upload has now: the old one, or the new one of an upload that was
// repacked before its description failed it). A kept upload keeps that name. A rename
// whose failure name is taken (in `sourceDir`, or in `moveDir` where the upload goes
// next) takes the first free variant of the tag ("UN1".."UN9", "U10".."U99") and says
// so in the log; entry.newExt names it. A rename or delete that fails is reported and
// turns the disposition into Keep (the entry then names the file as it still is). A
// deferred entry is never touched. Returns kMoveDone or kMoveFailed.
int carryOutDisposition(const std::string& sourceDir, FileEntry& entry, const std::string& onDisk,
                        const std::string& moveDir = "");

// Moves `sourceDir` + name.newExt into `moveDir` under the same name. On failure
// (reported "Can't move '%s' to '%s'") the file stays where it was and entry.notMoved
// says why. Returns kMoveDone (and sets kEntryMoved) or kMoveFailed.
int moveUpload(const std::string& sourceDir, const std::string& moveDir, FileEntry& entry);

// Why a move into `moveDir` failed with `error` (an errno), as the log says it.
std::string moveFailureText(int error, const std::string& moveDir);

// The uploads of set `setIndex` that an earlier run dealt with but could not move
// (process data records marked kPdtAwaitingMove): each one still in the source directory
// is moved now, without being tested again, to the destination (passed) or failure
// directory (failed), and its description goes with it from the source list to that
// directory's list. One that still cannot be moved stays, and the log says why.
void movePendingUploads(const std::vector<ProcessDataRecord>& done, const DirectorySet& set,
                        int setIndex);

}  // namespace krv
