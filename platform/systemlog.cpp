/*
 * Formats one syslog line and sends it as a single datagram to a Unix socket that is opened and
 * closed within the call. No state is kept between calls, so a restarted log daemon is reached
 * again by the next message.
 */
#include "platform/systemlog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace krv::platform {

namespace {
// The facility sits above the three severity bits: 1 << 3 is 8, and with severity 6 the line
// starts with <14>.
constexpr int kFacilityUser = 1 << 3;
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

bool sendToSystemLog(const std::string& ident, int severity, const std::string& text,
                     const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // >= leaves room for the terminating NUL, which the copy below includes.
    if (socketPath.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;

    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char head[64];
    std::snprintf(head, sizeof head, "<%d>%s %2d %02d:%02d:%02d ", kFacilityUser | severity,
                  kMonths[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    const std::string message = head + ident + "[" + std::to_string(getpid()) + "]: " + text;
    const bool sent = sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                             reinterpret_cast<const sockaddr*>(&address),
                             sizeof address) == static_cast<ssize_t>(message.size());
    // close may change errno, which has to tell the caller why sending failed.
    const int saved = errno;
    close(fd);
    errno = saved;
    return sent;
}

}  // namespace krv::platform
