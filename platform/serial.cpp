#include "platform/serial.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace krv::platform {

struct ComPort::SavedLine {
    struct termios settings;
};

namespace {

// How long closing waits at most for written output to leave before it is discarded
// (never longer than a write would).
constexpr int kCloseDrainMs = 2000;

long long nowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

std::string comPortDevice(int port) {
    std::string name = "KRV_COM" + std::to_string(port);
    const char* device = std::getenv(name.c_str());
    if (device && *device) return device;
    return "/dev/ttyS" + std::to_string(port - 1);
}

int openComPort(int port, ComPort& comPort) {
    comPort.fd = -1;
    comPort.saved.reset();
    comPort.device = comPortDevice(port);
    if (port < 1) {
        errno = ENODEV;
        return -1;
    }
    // O_NONBLOCK: a modem line could otherwise hold the open until a carrier appears,
    // and a stalled line a write for ever; writes wait with poll instead.
    int fd = open(comPort.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct termios settings;
    if (tcgetattr(fd, &settings) == 0) {
        auto saved = std::make_shared<ComPort::SavedLine>();
        saved->settings = settings;
        comPort.saved = saved;
        cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD;  // the carrier is asked for, not waited for
        settings.c_cc[VMIN] = 1;
        settings.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &settings);
    }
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
    const long long deadline = nowMs() + (comPort.writeTimeoutMs > 0 ? comPort.writeTimeoutMs : 0);
    while (!text.empty()) {
        ssize_t n = write(comPort.fd, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        const long long left = deadline - nowMs();
        if (left <= 0) return kComWriteTimedOut;
        pollfd ready = {comPort.fd, POLLOUT, 0};
        const int got = poll(&ready, 1, static_cast<int>(left));
        if (got < 0 && errno != EINTR) return -1;
        if (got > 0 && (ready.revents & (POLLERR | POLLNVAL))) return -1;
    }
    return 0;
}

void closeComPort(ComPort& comPort) {
    if (comPort.fd >= 0) {
        const int drain =
            comPort.writeTimeoutMs < kCloseDrainMs ? comPort.writeTimeoutMs : kCloseDrainMs;
        const long long deadline = nowMs() + (drain > 0 ? drain : 0);
        int pending = 0;
        bool stuck = false;
        while (ioctl(comPort.fd, TIOCOUTQ, &pending) == 0 && pending > 0) {
            if (nowMs() >= deadline) {
                stuck = true;
                break;
            }
            struct timespec pause = {0, 20 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
        // What has not left by now never will: dropped, so that closing cannot hang.
        // Output on its way is never dropped (on a pseudo-terminal that would take it
        // from the reader).
        if (stuck) tcflush(comPort.fd, TCOFLUSH);
        if (comPort.saved) tcsetattr(comPort.fd, TCSANOW, &comPort.saved->settings);
        close(comPort.fd);
    }
    comPort.fd = -1;
    comPort.saved.reset();
}

}  // namespace krv::platform
