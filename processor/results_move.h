// What happens to an upload's file at the end of its set: the disposition of a failed
// upload (rename to its tag, delete, keep) and the move to a destination or failure
// directory. Nothing is ever replaced: a name clash leaves both files as they were.
#pragma once

#include <string>

#include "processor/fileentry.h"

namespace krv {

inline constexpr int kMoveDone = 0;
inline constexpr int kMoveFailed = -1;

// Carries out the disposition recorded in a failed entry on `sourceDir` + name.`onDisk`
// (the extension the upload has now: the old one, or the new one of an upload that was
// repacked before its description failed it). A kept upload keeps that name. A rename or
// delete that fails is reported and turns the disposition into Keep (the entry then names
// the file as it still is). Returns kMoveDone or kMoveFailed.
int carryOutDisposition(const std::string& sourceDir, FileEntry& entry, const std::string& onDisk);

// Moves `sourceDir` + name.newExt into `moveDir` under the same name. On failure
// (reported "Can't move '%s' to '%s'") the file stays where it was. Returns kMoveDone
// (and sets kEntryMoved) or kMoveFailed.
int moveUpload(const std::string& sourceDir, const std::string& moveDir, FileEntry& entry);

}  // namespace krv
