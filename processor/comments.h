// The archive comment of a passed upload: the sysop's comment template filled in (with
// the upload's description where it asks for it) and given to the archiver slot's own
// comment command.
#pragma once

#include <string>
#include <vector>

#include "processor/fileentry.h"

namespace krv {

inline constexpr int kCommentNotDone = -99;     // no comment possible
inline constexpr int kCommentNoTemplate = 160;  // the template cannot be opened
inline constexpr int kCommentNoWorkFile = 161;  // the comment work file cannot be made
inline constexpr int kCommentNotInPlace = -1;   // the commented copy could not be had
                                                // or put in place

// Comments the upload `directory` + name + "." + newExt. The comment command runs on a
// copy in the node's own work directory (an archiver's temporary files never land in an
// upload directory), and the commented copy then takes the upload's place without ever
// replacing a file that is there. Returns kCommentNotDone, kCommentNoTemplate,
// kCommentNoWorkFile, kCommentNotInPlace, or the command's exit code; anything but the
// slot's successful errorlevel sets kMarkCommentFailed (the upload stays as it was).
// A commented upload has its new size in newSize and in the main line of `descLines`.
int commentArchive(FileEntry& entry, const std::string& directory,
                   std::vector<std::string>& descLines);

}  // namespace krv
