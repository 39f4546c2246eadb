// What the platform layer's own directory walks share: the entry a status gives, and the
// names of an open directory as one read of it gives them.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/dirsearch.h"

namespace krv::platform {

// The entry of `name` as findFiles() reports it, from its status without links followed.
DirEntry makeEntry(const std::string& name, const struct stat& st);

// A name of a directory and its kind as the listing tells it (DT_DIR, DT_REG, DT_LNK, ...
// of <dirent.h>; DT_UNKNOWN where the file system does not tell, and then only a status
// does).
struct ListedName {
    std::string name;
    unsigned char type;
};

// The names in the directory open as `fd`, read on that descriptor from where it stands
// to the end ("." and ".." left out): no second descriptor, no status. false (errno set)
// when it cannot be read.
bool readNames(int fd, std::vector<ListedName>& names);

// Whether the directory open as `fd` holds any name besides "." and "..", read on that
// descriptor only as far as the first one. false (errno set) when it cannot be read.
bool holdsNames(int fd, bool& holds);

}  // namespace krv::platform
