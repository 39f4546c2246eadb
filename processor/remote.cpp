// Placeholder until the remote display replaces this file: the port is never opened,
// so the display stays off.
#include "processor/remote.h"

#include "processor/runstate.h"

namespace krv {

int openRemoteDisplay(bool /*local*/) {
    runState().remoteDisplay = kRemoteOff;
    return 0;
}

void parkRemoteCursor() {}

void closeRemotePort() {}

}  // namespace krv
