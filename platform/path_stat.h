// The resolver for callers inside the platform layer that need the entry's status as
// well: the lookup that finds the path also fills in what stat() would say about it.
#pragma once

#include <sys/stat.h>

#include <string>

namespace krv::platform {

// The path as resolvePath gives it; `found` tells whether it exists, and then `st` holds
// its status with links followed.
std::string resolvePathStat(const std::string& path, struct stat& st, bool& found);
// The same with the status of a link itself, as lstat() gives it.
std::string resolvePathLinkStat(const std::string& path, struct stat& st, bool& found);

}  // namespace krv::platform
