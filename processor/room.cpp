// Lack of room on a disk during an upload's post-processing.
#include "processor/room.h"

#include <cerrno>

namespace krv {

bool isRoomError(int error) {
    return error == ENOSPC || error == EDQUOT;
}

}  // namespace krv
