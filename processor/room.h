// Lack of room on a disk is never the upload's fault: a step that fails because a file
// system filled up keeps the upload for a later run instead of failing it.
#pragma once

#include <string>

#include "processor/fileentry.h"

namespace krv {

// Below this many free bytes a file system counts as full: a program that failed while
// writing there most likely ran out of room.
inline constexpr std::uint64_t kRoomLowWater = 1024 * 1024;

// true for the errors that mean a file system (or the user's quota) is full.
bool isRoomError(int error);

// When the file system holding the directory `path` is full (the errno `error` of the
// failed step says so; without one, when its free space is below kRoomLowWater), marks `entry` as
// kept for a later run because `step` ran out of room there, and returns true. An entry already
// deferred keeps its first reason.
bool deferIfOutOfRoom(FileEntry& entry, const std::string& path, const char* step, int error = 0);

}  // namespace krv
