#include "platform/dirsearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/dirsearch_stat.h"
#include "platform/path.h"
#include "platform/path_stat.h"

namespace krv::platform {
namespace {

char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// '*' any run of characters, '?' exactly one; ASCII case ignored. Backtracks only to the
// last '*', so no pattern takes more than quadratic time.
bool globMatch(const std::string& pattern, const std::string& name) {
    std::size_t p = 0, n = 0;
    std::size_t starP = std::string::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || upper(pattern[p]) == upper(name[n]))) {
            ++p;
            ++n;
        } else if (starP != std::string::npos) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

unsigned attributesOf(const std::string& name, const struct stat& st) {
    unsigned attributes = kAttrNormal;
    if (S_ISDIR(st.st_mode)) attributes |= kAttrDirectory;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) attributes |= kAttrSpecial;
    if (!name.empty() && name[0] == '.') attributes |= kAttrHidden;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= kAttrReadOnly;
    return attributes;
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Reads the listing of the directory open as `fd` on that descriptor, handing each name
// and its kind to `visit` until it returns false or the listing ends. Read in large
// blocks, so that even a directory of thousands of members takes a handful of reads.
template <class Visit>
bool readListing(int fd, Visit visit) {
    alignas(8) char buffer[65536];
    for (;;) {
        const ssize_t got = getdents64(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        for (ssize_t at = 0; at < got;) {
            const auto* item = reinterpret_cast<const struct dirent64*>(buffer + at);
            if (item->d_reclen == 0) {
                errno = EIO;
                return false;
            }
            at += item->d_reclen;
            if (isDotOrDotDot(item->d_name)) continue;
            if (!visit(item->d_name, item->d_type)) return true;
        }
    }
}

}  // namespace

bool readNames(int fd, std::vector<ListedName>& names) {
    names.clear();
    return readListing(fd, [&names](const char* name, unsigned char type) {
        names.push_back(ListedName{name, type});
        return true;
    });
}

bool holdsNames(int fd, bool& holds) {
    holds = false;
    return readListing(fd, [&holds](const char*, unsigned char) {
        holds = true;
        return false;
    });
}

DirEntry makeEntry(const std::string& name, const struct stat& st) {
    DirEntry entry;
    entry.name = name;
    entry.attributes = attributesOf(name, st);
    entry.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    entry.mtime = static_cast<std::int64_t>(st.st_mtime);
    return entry;
}

bool matchWildcard(const std::string& pattern, const std::string& name) {
    if (globMatch(pattern, name)) return true;
    // A name without a dot has an empty extension, which ".*" and a final "." match.
    if (name.find('.') != std::string::npos) return false;
    if (pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0) {
        return globMatch(pattern.substr(0, pattern.size() - 2), name);
    }
    if (!pattern.empty() && pattern.back() == '.') {
        return globMatch(pattern.substr(0, pattern.size() - 1), name);
    }
    return false;
}

std::vector<DirEntry> findFiles(const std::string& directory, const std::string& pattern,
                                unsigned attributeMask) {
    std::vector<DirEntry> found;
    // A directory that exists as written needs no resolving; only a missing one is
    // looked up ignoring case.
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
    int fd = open(directory.empty() ? "." : directory.c_str(), kFlags);
    if (fd < 0 && !directory.empty() && (errno == ENOENT || errno == ENOTDIR))
        fd = open(resolvePath(directory).c_str(), kFlags);
    if (fd < 0) return found;
    std::vector<ListedName> names;
    readNames(fd, names);
    for (const ListedName& listed : names) {
        const std::string& name = listed.name;
        if (!matchWildcard(pattern, name)) continue;
        // What the name or the listing's kind already rules out needs no status.
        if (name[0] == '.' && !(attributeMask & kAttrHidden)) continue;
        if (listed.type == DT_DIR && !(attributeMask & kAttrDirectory)) continue;
        if (listed.type != DT_DIR && listed.type != DT_REG && listed.type != DT_UNKNOWN &&
            !(attributeMask & kAttrSpecial))
            continue;
        struct stat st;
        // Relative to the open directory: one component to look up, not the whole path;
        // the entry itself, not what a link points to.
        if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        DirEntry entry = makeEntry(name, st);
        if ((entry.attributes & kAttrSpecial) && !(attributeMask & kAttrSpecial)) continue;
        if ((entry.attributes & kAttrDirectory) && !(attributeMask & kAttrDirectory)) continue;
        if ((entry.attributes & kAttrHidden) && !(attributeMask & kAttrHidden)) continue;
        found.push_back(std::move(entry));
    }
    close(fd);
    std::sort(found.begin(), found.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return found;
}

bool statEntry(const std::string& path, DirEntry& entry) {
    struct stat st;
    bool found = false;
    std::string resolved = resolvePathStat(path, st, found);
    if (!found) return false;
    std::string name = baseName(resolved);
    if (name.empty()) name = baseName(resolved.substr(0, resolved.size() - 1));
    entry = makeEntry(name, st);
    return true;
}

}  // namespace krv::platform
