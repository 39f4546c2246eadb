// Lack of room on a disk during an upload's processing.
#include "processor/room.h"

#include <cerrno>

#include "common/fileutil.h"
#include "platform/fileops.h"

namespace krv {

bool isRoomError(int error) {
    return error == ENOSPC || error == EDQUOT;
}

bool deferIfOutOfRoom(FileEntry& entry, const std::string& path, const char* step, int error) {
    // An error of its own tells; a program that failed tells nothing, so the room left
    // where it wrote must (a path that is not there has no room to ask about).
    if (error != 0 ? !isRoomError(error)
                   : !platform::isDirectory(path) || freeSpace(path) >= kRoomLowWater)
        return false;
    if (!entry.isDeferred())
        entry.deferred = std::string("no room left on the disk of ") + path + " (" + step + ")";
    return true;
}

}  // namespace krv
