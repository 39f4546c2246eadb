// The COM port through which the caller on line sees the remote display.
//
// COM port n is the device named by the environment variable KRV_COM<n> when set, else
// /dev/ttyS<n-1>. It is opened raw, for reading and writing, never as our controlling
// terminal.
#pragma once

#include <string>
#include <string_view>

namespace krv::platform {

struct ComPort {
    int fd = -1;
    std::string device;
};

// The device that stands for COM port `port` (1 = COM1).
std::string comPortDevice(int port);

// Opens COM port `port` raw. 0 opened; -1 failed (errno set; `comPort.device` names
// the device that was tried).
int openComPort(int port, ComPort& comPort);

// true while the modem reports a carrier. A device that cannot report its modem lines
// (a pseudo-terminal, a socket) counts as having one.
bool carrierPresent(const ComPort& comPort);

// Writes all of `text`. 0 written; -1 failed.
int writeComPort(const ComPort& comPort, std::string_view text);

void closeComPort(ComPort& comPort);

}  // namespace krv::platform
