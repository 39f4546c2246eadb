// Clock, sleep, beep, free space, environment and the program's own directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace krv::platform {

struct LocalDateTime {
    int year, month, day;  // 4-digit year, 1..12, 1..31
    int hour, minute, second;
    int weekday;           // 0 = Sunday
};

LocalDateTime localNow();

// One tick is 1/18 second.
void sleepMilliseconds(int ms);

// BEL to the terminal, nothing when standard output is not a terminal.
void beep(int hz, int ms);

// Free bytes for unprivileged users on the file system holding `path`; 0 when it
// cannot be asked.
std::uint64_t freeSpace(const std::string& path);

std::optional<std::string> getEnv(const std::string& name);

// Directory of the running executable, with a trailing '/'.
std::string executableDirectory();

// true when the descriptor is a terminal.
bool isTerminal(int fd);

}  // namespace krv::platform

namespace krv::platform {
// Sleeps (ticks / 18) whole seconds, as the original tick sleep did.
void sleepTicks(int ticks);
}  // namespace krv::platform
