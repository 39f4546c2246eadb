// Directory search with DOS wildcards and attribute masks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace krv::platform {

// Attribute bits, as the DOS find services name them.
enum Attr : unsigned {
    kAttrNormal = 0x00,
    kAttrReadOnly = 0x01,
    kAttrHidden = 0x02,  // a name beginning with '.'
    kAttrDirectory = 0x10,
    // Not a DOS attribute: a symbolic link, pipe, socket or device, which is never a
    // file to work on. Found only when asked for, so that it can be reported or removed.
    kAttrSpecial = 0x80,
};

struct DirEntry {
    std::string name;     // as stored on disk
    unsigned attributes;  // Attr bits
    std::uint64_t size;
    std::int64_t mtime;  // seconds since the epoch
};

// true when `name` matches the DOS wildcard `pattern` ('*', '?'), ignoring ASCII case.
// "*.*" matches every name, also one without a dot.
bool matchWildcard(const std::string& pattern, const std::string& name);

// Entries of `directory` (resolved; "" = current) whose names match `pattern`.
// As with the DOS find services, normal and read-only files are always found; hidden
// entries, directories and special entries only when their bit is in `attributeMask`.
// Links are never followed: a link, whatever it points to, is a special entry. "." and
// ".." are never returned. Sorted by name for a stable order.
std::vector<DirEntry> findFiles(const std::string& directory, const std::string& pattern,
                                unsigned attributeMask);

// Entry of a single path. false when it does not exist.
bool statEntry(const std::string& path, DirEntry& entry);

}  // namespace krv::platform
