// Lack of room on a disk is never the upload's fault: a step that fails because a file
// system filled up keeps the upload for a later run instead of failing it.
#pragma once

namespace krv {

// true for the errors that mean a file system (or the user's quota) is full.
bool isRoomError(int error);

}  // namespace krv
