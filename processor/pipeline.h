// The archive pipeline: one nesting level of an upload (an archive, an unidentified
// file, or a subdirectory inside an archive), calling itself for what it finds inside.
#pragma once

#include <cstdio>
#include <string>

#include "processor/fileentry.h"

namespace krv {

// The format value of a subdirectory level.
inline constexpr int kFormatPath = 90;

// Processes `name` (found in the current directory) of `format` at `level` (1 = the
// upload), updating `entry`'s counters and flags. Returns a failure code (negative),
// the archiver slot 0..9 the level was packed with, kResultKept when it was left
// unchanged, or kResultPathLevel for a subdirectory level without error. At level 1
// `name` is the upload's file name with its extension (an entry still holding that full
// name keeps only its base name from then on) and `entry.newExt` ends as the extension of
// the file now on disk. The current directory is the same on return, and no unpack
// directory or temporary archive is left behind on any path.
int processArchive(const std::string& name, int format, FileEntry& entry, int level);

// The upload `name` as its identification opened it, kept for the pre-screen of its
// first level, so that one open serves both. Only one is kept; keeping another, or
// dropUploadStream(), closes it. The steps that do not go through the pipeline drop it
// before they open the upload themselves.
void keepUploadStream(const std::string& name, FILE* stream);
void dropUploadStream();

// While on, an upload's level directory is emptied after its upload rather than removed,
// and the next upload takes it again once it has been found to be the same directory
// and empty (what cannot be emptied is removed as before). Turning it off removes the
// directory kept. The driver turns it on for the uploads of a set.
void keepLevelDirectories(bool keep);

}  // namespace krv
