// The names of directories the resolver has looked through, kept current by the
// kernel's change notifications, so that a name missing as written does not cost a
// full directory scan every time, and a path resolved before no lookup on disk while
// nothing on its way changes. Only directories on local file systems are kept:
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

// A directory path as written ("/A/B/", absolute, ending in '/') resolved from the kept
// names, which are kept from now on for each directory on the way. false when it must be
// resolved by a walk (a link or a file system not kept on the way, a choice among
// spellings, nothing that matches).
bool cachedPrefix(const std::string& written, std::string& resolved);

// true when the names of `directory` can be kept: it is on a file system that reports
// every change, and change notifications can be had.
bool namesCanBeKept(const std::string& directory);

// What the kept names say of an absolute path as written.
enum class KeptLookup {
    Unknown,  // they cannot say: the path is looked up on disk
    Missing,  // nothing matches: the path stays as written
    Found,    // `resolved` is the entry a walk finds (the path itself when it is there)
};
// Resolves an absolute path from the kept names of the directories on it, as a walk
// would, with no lookup on disk once they are kept and nothing on the way has changed.
// Each call asks for the changes reported since the last.
KeptLookup keptLookup(const std::string& written, std::string& resolved);
// true when, as last seen, the kept names say the path as written is not there, so that
// trying it first would be a lookup wasted. Asks for no changes: a hint, nothing more.
bool keptSaysNotAsWritten(const std::string& written);

}  // namespace krv::platform
