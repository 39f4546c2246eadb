// The system log (journald, or a syslog daemon) as a datagram socket.
#pragma once

#include <string>

namespace krv::platform {

inline constexpr int kSystemLogInfo = 6;
inline constexpr int kSystemLogWarning = 4;
inline constexpr const char* kSystemLogSocket = "/dev/log";

// Sends one line to the system log listening on `socketPath`, in the classic form
// "<priority>Mmm dd hh:mm:ss ident[pid]: text" with the user facility. false (errno
// set) when nothing listens there; nothing waits for a log that does not read.
bool sendToSystemLog(const std::string& ident, int severity, const std::string& text,
                     const std::string& socketPath = kSystemLogSocket);

}  // namespace krv::platform
