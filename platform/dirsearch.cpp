#include "platform/dirsearch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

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

}  // namespace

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
    std::string dirPath = directory.empty() ? std::string(".") : resolvePath(directory);
    DIR* dir = opendir(dirPath.c_str());
    if (!dir) return found;
    while (dirent* raw = readdir(dir)) {
        std::string name = raw->d_name;
        if (name == "." || name == ".." || !matchWildcard(pattern, name)) continue;
        struct stat st;
        // Relative to the open directory: one component to look up, not the whole path;
        // the entry itself, not what a link points to.
        if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        DirEntry entry = makeEntry(name, st);
        if ((entry.attributes & kAttrSpecial) && !(attributeMask & kAttrSpecial)) continue;
        if ((entry.attributes & kAttrDirectory) && !(attributeMask & kAttrDirectory)) continue;
        if ((entry.attributes & kAttrHidden) && !(attributeMask & kAttrHidden)) continue;
        found.push_back(std::move(entry));
    }
    closedir(dir);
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
