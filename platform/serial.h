// The COM port through which the caller on line sees the remote display.
//
// COM port n is the device named by the environment variable KRV_COM<n> when set, else
// /dev/ttyS<n-1>. It is opened raw, for reading and writing, never as our controlling
// terminal; the line's own settings come back when it is closed. Writes never wait
// longer than the port's write timeout: a line that stalls (the caller hung up and the
// modem holds its output) ends the writing instead of the node.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace krv::platform {

inline constexpr int kComWriteTimeoutMs = 5000;
inline constexpr int kComWriteTimedOut = -2;

struct ComPort {
    int fd = -1;
    std::string device;
    int writeTimeoutMs = kComWriteTimeoutMs;
    struct SavedLine;
    std::shared_ptr<SavedLine> saved;  // the settings the line had before we opened it
};

// The device that stands for COM port `port` (1 = COM1).
std::string comPortDevice(int port);

// Opens COM port `port` raw. 0 opened; -1 failed (errno set; `comPort.device` names
// the device that was tried).
int openComPort(int port, ComPort& comPort);

// true while the modem reports a carrier. A device that cannot report its modem lines
// (a pseudo-terminal, a socket) counts as having one.
bool carrierPresent(const ComPort& comPort);

// Writes all of `text`. 0 written; -1 failed; kComWriteTimedOut when the line took
// nothing for the port's write timeout (what was not written is dropped).
int writeComPort(const ComPort& comPort, std::string_view text);

// Lets what was written go out (for a short while at most), puts the line's own
// settings back and closes it.
void closeComPort(ComPort& comPort);

}  // namespace krv::platform
