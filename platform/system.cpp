#include "platform/system.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "platform/path.h"

namespace krv::platform {

LocalDateTime localNow() {
    time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    LocalDateTime result;
    result.year = local.tm_year + 1900;
    result.month = local.tm_mon + 1;
    result.day = local.tm_mday;
    result.hour = local.tm_hour;
    result.minute = local.tm_min;
    result.second = local.tm_sec;
    result.weekday = local.tm_wday;
    return result;
}

void sleepMilliseconds(int ms) {
    if (ms <= 0) return;
    struct timespec wait;
    wait.tv_sec = ms / 1000;
    wait.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

void sleepTicks(int ticks) {
    if (ticks <= 0) return;
    sleepMilliseconds((ticks / 18) * 1000);
}

void beep(int /*hz*/, int /*ms*/) {
    if (!isatty(STDOUT_FILENO)) return;
    const char bell = '\a';
    ssize_t written = write(STDOUT_FILENO, &bell, 1);
    (void)written;
}

std::uint64_t freeSpace(const std::string& path) {
    std::string resolved = path.empty() ? std::string(".") : resolvePath(path);
    struct statvfs info;
    if (statvfs(resolved.c_str(), &info) != 0) return 0;
    std::uint64_t blocks = info.f_bavail;
    std::uint64_t blockSize = info.f_frsize ? info.f_frsize : info.f_bsize;
    if (blockSize != 0 && blocks > UINT64_MAX / blockSize) return UINT64_MAX;
    return blocks * blockSize;
}

std::optional<std::string> getEnv(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string executableDirectory() {
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return "./";
    return dirPart(std::string(buffer, static_cast<std::size_t>(n)));
}

bool isTerminal(int fd) {
    return isatty(fd) == 1;
}

}  // namespace krv::platform
