#include "platform/serial.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace krv::platform {

std::string comPortDevice(int port) {
    std::string name = "KRV_COM" + std::to_string(port);
    const char* device = std::getenv(name.c_str());
    if (device && *device) return device;
    return "/dev/ttyS" + std::to_string(port - 1);
}

int openComPort(int port, ComPort& comPort) {
    comPort.fd = -1;
    comPort.device = comPortDevice(port);
    if (port < 1) {
        errno = ENODEV;
        return -1;
    }
    // Without O_NONBLOCK a modem line could hold the open until a carrier appears.
    int fd = open(comPort.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct termios settings;
    if (tcgetattr(fd, &settings) == 0) {
        cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD;  // the carrier is asked for, not waited for
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &settings);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    comPort.fd = fd;
    return 0;
}

bool carrierPresent(const ComPort& comPort) {
    if (comPort.fd < 0) return false;
    int lines = 0;
    if (ioctl(comPort.fd, TIOCMGET, &lines) != 0) return true;
    return (lines & TIOCM_CAR) != 0;
}

int writeComPort(const ComPort& comPort, std::string_view text) {
    if (comPort.fd < 0) return -1;
    while (!text.empty()) {
        ssize_t n = write(comPort.fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

void closeComPort(ComPort& comPort) {
    if (comPort.fd >= 0) close(comPort.fd);
    comPort.fd = -1;
}

}  // namespace krv::platform
