// The directory entry a status gives, for callers inside the platform layer that took
// the status themselves.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/dirsearch.h"

namespace krv::platform {

// The entry of `name` as findFiles() reports it, from its status without links followed.
DirEntry makeEntry(const std::string& name, const struct stat& st);

}  // namespace krv::platform
