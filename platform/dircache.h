// The names of directories the resolver has looked through, kept current by the
// kernel's change notifications, so that a name missing as written does not cost a
// full directory scan every time. Only directories on local file systems are kept:
// there every change made by any process is reported before the change returns.
#pragma once

#include <sys/stat.h>

#include <string>

namespace krv::platform {

// Looks `name` up ignoring ASCII case in `directory` ("" = current) from the kept
// names. true when the answer is certain: `found` is the one matching entry, or empty
// when there is none. false when the directory must be scanned (not kept, several
// entries match, or notifications are not available). `status`, when given, is the
// directory's status as stat() has just given it.
bool cachedMatchIgnoringCase(const std::string& directory, const std::string& name,
                             std::string& found, const struct stat* status = nullptr);

// A directory path as written ("/A/B/", absolute, ending in '/') resolved before, while
// none of the directories it was looked up in has changed since (names made, removed or
// renamed there, the directory itself moved or removed). false when it must be resolved.
bool cachedPrefix(const std::string& written, std::string& resolved);
// Remembers the resolution of such a path, when every directory on it is kept and none
// of its components is a link.
void rememberPrefix(const std::string& written, const std::string& resolved);

}  // namespace krv::platform
