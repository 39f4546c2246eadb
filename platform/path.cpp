#include "platform/path.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/dircache.h"
#include "platform/path_stat.h"

namespace krv::platform {
namespace {

SpellingReport& spellingReport() {
    static SpellingReport report = nullptr;
    return report;
}

bool existsAsWritten(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

bool equalIgnoringCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size(); ++i) {
        if (b[i] == '\0') return false;
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return b[i] == '\0';
}

// The entry of `directory` ("" = current) whose name matches `name` ignoring case;
// the first one in directory order. Empty when none does. `spellings` counts the
// matching entries (1 when the kept names knew the answer).
std::string findIgnoringCase(const std::string& directory, const std::string& name, int& spellings,
                             const struct stat* status = nullptr) {
    spellings = 0;
    if (std::string kept; cachedMatchIgnoringCase(directory, name, kept, status)) {
        spellings = kept.empty() ? 0 : 1;
        return kept;
    }
    DIR* dir = opendir(directory.empty() ? "." : directory.c_str());
    if (!dir) return {};
    std::string found;
    // The whole directory is read: a choice among several spellings is reported.
    while (dirent* entry = readdir(dir)) {
        if (equalIgnoringCase(name, entry->d_name)) {
            if (spellings++ == 0) found = entry->d_name;
        }
    }
    closedir(dir);
    return found;
}

std::vector<std::string> splitComponents(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            parts.push_back(path.substr(start));
            return parts;
        }
        parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
}

// Matches a missing path component by component. A last component whose directory exists
// as written needs only the scan of that directory.
std::string resolveMatching(const std::string& path, int& mostSpellings) {
    mostSpellings = 0;
    int spellings = 0;
    const std::size_t slash = path.rfind('/');
    const std::string parent =
        slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    const bool plainLast = last != "." && last != "..";
    struct stat parentStatus;
    const bool parentAsWritten =
        !last.empty() && plainLast && !parent.empty() && lstat(parent.c_str(), &parentStatus) == 0;
    if (!last.empty() && plainLast && (parent.empty() || parentAsWritten)) {
        // The status just taken serves the kept names too, unless it is a link's.
        const bool plainDirectory = parentAsWritten && S_ISDIR(parentStatus.st_mode);
        std::string match =
            findIgnoringCase(parent, last, spellings, plainDirectory ? &parentStatus : nullptr);
        mostSpellings = spellings;
        return match.empty() ? path : parent + match;
    }
    // A directory the kept names resolve: only the last component is left to find.
    if (std::string known; plainLast && cachedPrefix(parent, known)) {
        if (last.empty() || existsAsWritten(known + last)) return known + last;
        std::string match = findIgnoringCase(known, last, spellings);
        mostSpellings = spellings;
        return match.empty() ? path : known + match;
    }
    std::vector<std::string> parts = splitComponents(path);
    std::string resolved;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        bool isLast = i + 1 == parts.size();
        if (part.empty() || part == "." || part == "..") {
            resolved += part;
        } else if (existsAsWritten(resolved + part)) {
            resolved += part;
        } else {
            std::string match = findIgnoringCase(resolved, part, spellings);
            if (match.empty()) return path;
            if (spellings > mostSpellings) mostSpellings = spellings;
            resolved += match;
        }
        if (!isLast) resolved += '/';
    }
    return resolved;
}

// A path missing as written. The kept names answer unless `keptAsked` says they
// could not just now.
std::string resolveMissing(const std::string& path, bool keptAsked = false) {
    if (std::string kept; !keptAsked) {
        switch (keptLookup(path, kept)) {
            case KeptLookup::Found:
                return kept;
            case KeptLookup::Missing:
                return path;
            case KeptLookup::Unknown:
                break;
        }
    }
    int spellings = 0;
    std::string resolved = resolveMatching(path, spellings);
    if (spellings > 1 && resolved != path && spellingReport() != nullptr)
        spellingReport()(path, resolved, spellings);
    return resolved;
}

// A path the kept names said was not there as written (a board's own paths are written
// in upper case, its directories are not) is resolved from them first, without trying
// it as written. Unknown when they cannot say.
KeptLookup keptFirst(const std::string& path, std::string& resolved, bool& asked) {
    asked = keptSaysNotAsWritten(path);
    return asked ? keptLookup(path, resolved) : KeptLookup::Unknown;
}

}  // namespace

std::string nameToTryFirst(const std::string& path) {
    std::string kept;
    bool asked = false;
    return keptFirst(path, kept, asked) == KeptLookup::Found ? kept : path;
}

std::string resolvePath(const std::string& path) {
    if (path.empty()) return path;
    std::string kept;
    bool asked = false;
    const KeptLookup first = keptFirst(path, kept, asked);
    if (first == KeptLookup::Found) return kept;
    if (first == KeptLookup::Missing) return path;
    if (existsAsWritten(path)) return path;
    return resolveMissing(path, asked);
}

namespace {

// The status of `path` as the kept names answer it, the link followed or not: true with
// `kept` the name to return (the name as written when it is known to be missing, errno
// ENOENT), false when the kept names cannot tell.
bool statFromKept(const std::string& path, std::string& kept, bool& asked, struct stat& st,
                  bool& found, bool followLink) {
    switch (keptFirst(path, kept, asked)) {
        case KeptLookup::Found:
            found = (followLink ? stat(kept.c_str(), &st) : lstat(kept.c_str(), &st)) == 0;
            return true;
        case KeptLookup::Missing:
            kept = path;
            errno = ENOENT;
            return true;
        case KeptLookup::Unknown:
            break;
    }
    return false;
}

}  // namespace

std::string resolvePathStat(const std::string& path, struct stat& st, bool& found) {
    found = false;
    if (path.empty()) return path;
    std::string kept;
    bool asked = false;
    if (statFromKept(path, kept, asked, st, found, true)) return kept;
    if (lstat(path.c_str(), &st) == 0) {
        // A link is followed, as stat() by the resolved name would.
        found = !S_ISLNK(st.st_mode) || stat(path.c_str(), &st) == 0;
        return path;
    }
    const int asWritten = errno;
    std::string resolved = resolveMissing(path, asked);
    // Unmatched, the name as written is known to be missing; errno stays the reason
    // why, not whatever the search through the directories left.
    found = resolved != path && stat(resolved.c_str(), &st) == 0;
    if (resolved == path) errno = asWritten;
    return resolved;
}

std::string resolvePathLinkStat(const std::string& path, struct stat& st, bool& found) {
    found = false;
    if (path.empty()) return path;
    std::string kept;
    bool asked = false;
    if (statFromKept(path, kept, asked, st, found, false)) return kept;
    if (lstat(path.c_str(), &st) == 0) {
        found = true;
        return path;
    }
    std::string resolved = resolveMissing(path, asked);
    found = resolved != path && lstat(resolved.c_str(), &st) == 0;
    return resolved;
}

std::string resolveForCreate(const std::string& path) {
    std::string dir = dirPart(path);
    if (dir.empty()) return path;
    std::string resolvedDir = resolvePath(dir);
    return resolvedDir + baseName(path);
}

std::string baseName(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dirPart(const std::string& path) {
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string extensionOf(const std::string& path) {
    std::string name = baseName(path);
    std::size_t dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension.
    if (dot == std::string::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::string upperCase(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

void setSpellingReport(SpellingReport report) {
    spellingReport() = report;
}

namespace {

// The characters a DOS file name may hold, besides the one dot.
bool isDosNameCharacter(unsigned char c) {
    if (c <= 0x20 || c == 0x7F) return false;  // control bytes and the blank
    return std::strchr("\"*+,/:;<=>?[\\]|", c) == nullptr;
}

}  // namespace

namespace {

// The 8.3 shape, with `allowed` deciding each character but the dot.
bool fitsEightDotThree(const std::string& name, bool (*allowed)(unsigned char)) {
    for (char c : name) {
        if (c != '.' && !allowed(static_cast<unsigned char>(c))) return false;
    }
    std::size_t dot = name.find('.');
    if (dot == std::string::npos) return !name.empty() && name.size() <= 8;
    if (name.find('.', dot + 1) != std::string::npos) return false;
    std::size_t extLength = name.size() - dot - 1;
    return dot >= 1 && dot <= 8 && extLength >= 1 && extLength <= 3;
}

}  // namespace

bool fitsDosName(const std::string& name) {
    return fitsEightDotThree(name, isDosNameCharacter);
}

bool fitsDosPattern(const std::string& pattern) {
    return fitsEightDotThree(
        pattern, [](unsigned char c) { return c == '*' || c == '?' || isDosNameCharacter(c); });
}

std::string printableName(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || byte == '\\') {
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0x0F];
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace krv::platform
