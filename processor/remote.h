// The remote user display on the caller's terminal and the COM port it goes through.
#pragma once

namespace krv {

inline constexpr int kRemoteNoMemory = 110;
inline constexpr int kRemotePortFailed = 121;

// Opens the COM port (unless local) and the "Remote User Display" window, and sets the
// run state's port mode; the window that was active before (the Startup box) is active
// again on return. 0, kRemoteNoMemory or kRemotePortFailed.
int openRemoteDisplay(bool local);

// Shutdown: sends the caller's cursor below the display (the position the template
// reader saved) and places the local copy's cursor there too.
void parkRemoteCursor();

// Shutdown: closes the port handle opened by openRemoteDisplay (nothing when local).
void closeRemotePort();

}  // namespace krv
