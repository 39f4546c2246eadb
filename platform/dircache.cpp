#include "platform/dircache.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace krv::platform {
namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Remembered directory resolutions; more than this many are forgotten all at once.
constexpr std::size_t kMostPrefixes = 256;

using DirKey = std::pair<dev_t, ino_t>;

std::string upperCased(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// The names of one directory, by their upper-cased spelling.
struct Listing {
    DirKey key;
    std::unordered_map<std::string, std::vector<std::string>> spellings;

    void add(const std::string& name) {
        std::vector<std::string>& known = spellings[upperCased(name)];
        for (const std::string& spelling : known) {
            if (spelling == name) return;
        }
        known.push_back(name);
    }
    void remove(const std::string& name) {
        auto it = spellings.find(upperCased(name));
        if (it == spellings.end()) return;
        std::erase(it->second, name);
        if (it->second.empty()) spellings.erase(it);
    }
};

// A name as a remembered resolution found it in a kept directory: the entries that
// match it ignoring case.
struct NameSeen {
    int wd;
    DirKey directory;
    std::string name;  // upper-cased
    std::vector<std::string> spellings;
};

// A directory path as written, resolved, with what each of its names matched: it holds
// while each of them matches the same entries in the same directory.
struct Prefix {
    std::string resolved;
    std::vector<NameSeen> seen;
};

struct DirCacheState {
    int fd = -1;
    bool forked = false;  // this is a forked copy of the process that made fd
    bool unusable = false;
    std::map<int, Listing> byWatch;  // watch descriptor -> names
    std::map<DirKey, int> watchOf;
    std::vector<dev_t> remoteDevices;  // not kept: changes there may go unreported
    std::unordered_map<std::string, Prefix> prefixes;
};

DirCacheState& dirCacheState() {
    static DirCacheState state;
    return state;
}

// File systems on which the kernel reports every change, whoever makes it.
bool reportsAllChanges(long type) {
    switch (static_cast<unsigned long>(type)) {
        case 0xEF53:      // ext2, ext3, ext4
        case 0x01021994:  // tmpfs
        case 0x58465342:  // xfs
        case 0x9123683E:  // btrfs
        case 0xF2F52010:  // f2fs
            return true;
        default:
            return false;
    }
}

void forget(DirCacheState& state, int wd) {
    auto it = state.byWatch.find(wd);
    if (it == state.byWatch.end()) return;
    state.watchOf.erase(it->second.key);
    state.byWatch.erase(it);
}

void forgetAll(DirCacheState& state) {
    for (const auto& [wd, listing] : state.byWatch) inotify_rm_watch(state.fd, wd);
    state.byWatch.clear();
    state.watchOf.clear();
    state.prefixes.clear();
}

// Applies every change reported so far, in order.
void applyChanges(DirCacheState& state) {
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        ssize_t got = read(state.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= got;) {
            struct inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            if (event.len > static_cast<std::size_t>(got - at) - sizeof event) {
                forgetAll(state);  // a report cut short: nothing kept can be trusted
                return;
            }
            const char* name = buffer + at + sizeof event;
            at += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                forgetAll(state);
                continue;
            }
            auto it = state.byWatch.find(event.wd);
            if (it == state.byWatch.end()) continue;
            // A directory moved elsewhere is forgotten too: a path through it now leads
            // somewhere else.
            if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) {
                if (!(event.mask & IN_IGNORED)) inotify_rm_watch(state.fd, event.wd);
                forget(state, event.wd);
                continue;
            }
            if (event.len == 0) continue;
            std::string entry(name, strnlen(name, event.len));
            if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
                it->second.add(entry);
            } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
                it->second.remove(entry);
            }
        }
    }
}

// Starts keeping the names of `path`; the entry kept, or nullptr when it cannot be kept.
Listing* keep(DirCacheState& state, const std::string& path, const struct stat& st) {
    struct statfs fs;
    if (statfs(path.c_str(), &fs) != 0 || !reportsAllChanges(fs.f_type)) {
        state.remoteDevices.push_back(st.st_dev);
        return nullptr;
    }
    // Watching starts before the scan, so that a change during the scan is reported
    // and applied after it.
    int wd = inotify_add_watch(state.fd, path.c_str(), kWatchMask);
    if (wd < 0) return nullptr;
    struct stat watched;
    DIR* dir = nullptr;
    if (stat(path.c_str(), &watched) != 0 || watched.st_dev != st.st_dev ||
        watched.st_ino != st.st_ino || (dir = opendir(path.c_str())) == nullptr) {
        if (!state.byWatch.count(wd)) inotify_rm_watch(state.fd, wd);
        return nullptr;
    }
    forget(state, wd);
    Listing& fresh = state.byWatch[wd];
    fresh.key = {st.st_dev, st.st_ino};
    while (dirent* entry = readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) {
            continue;
        }
        fresh.add(entry->d_name);
    }
    closedir(dir);
    state.watchOf[fresh.key] = wd;
    applyChanges(state);
    auto it = state.byWatch.find(wd);
    return it == state.byWatch.end() ? nullptr : &it->second;
}

// The state with every change reported so far applied; nullptr when notifications
// cannot be had.
DirCacheState* currentState() {
    DirCacheState& state = dirCacheState();
    if (state.fd >= 0 && state.forked) {
        // A forked copy shares the parent's notifications; reading them here would take
        // them from the parent. It starts afresh with its own.
        close(state.fd);
        state.fd = -1;
        state.byWatch.clear();
        state.watchOf.clear();
        state.prefixes.clear();
    }
    if (state.unusable) return nullptr;
    if (state.fd < 0) {
        // Told by the fork itself rather than by asking the pid at every lookup.
        static const bool watchingForks =
            pthread_atfork(nullptr, nullptr, [] { dirCacheState().forked = true; }) == 0;
        if (!watchingForks) {
            state.unusable = true;
            return nullptr;
        }
        state.forked = false;
        state.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (state.fd < 0) {
            state.unusable = true;
            return nullptr;
        }
    }
    applyChanges(state);
    return &state;
}

// The kept listing of directory `path`, kept from now on when it is not yet; nullptr
// when it cannot be kept.
Listing* listingOf(DirCacheState& state, const std::string& path,
                   const struct stat* status = nullptr) {
    struct stat st;
    if (status != nullptr) {
        st = *status;
    } else if (stat(path.c_str(), &st) != 0) {
        return nullptr;
    }
    if (!S_ISDIR(st.st_mode)) return nullptr;
    if (std::find(state.remoteDevices.begin(), state.remoteDevices.end(), st.st_dev) !=
        state.remoteDevices.end()) {
        return nullptr;
    }
    auto known = state.watchOf.find({st.st_dev, st.st_ino});
    if (known != state.watchOf.end()) return &state.byWatch[known->second];
    return keep(state, path, st);
}

// A component of a remembered path: a plain name.
bool plainComponent(const std::string& part) {
    return !part.empty() && part != "." && part != "..";
}

// true while the name still matches the same entries of the same kept directory.
bool stillSeen(const DirCacheState& state, const NameSeen& seen) {
    auto listing = state.byWatch.find(seen.wd);
    if (listing == state.byWatch.end() || !(listing->second.key == seen.directory)) return false;
    auto match = listing->second.spellings.find(seen.name);
    if (match == listing->second.spellings.end()) return seen.spellings.empty();
    return match->second == seen.spellings;
}

}  // namespace

bool cachedPrefix(const std::string& written, std::string& resolved) {
    DirCacheState* state = currentState();
    if (state == nullptr) return false;
    auto it = state->prefixes.find(written);
    if (it == state->prefixes.end()) return false;
    for (const NameSeen& seen : it->second.seen) {
        if (!stillSeen(*state, seen)) {
            state->prefixes.erase(it);
            return false;
        }
    }
    resolved = it->second.resolved;
    return true;
}

void rememberPrefix(const std::string& written, const std::string& resolved) {
    if (written.empty() || written[0] != '/' || written.back() != '/' || resolved.empty() ||
        resolved[0] != '/' || resolved.back() != '/' || written == resolved) {
        return;
    }
    DirCacheState* state = currentState();
    if (state == nullptr) return;
    // Each directory of the path, from the root, and its name in the directory above. A
    // link on the way is not remembered: where it leads can change unreported.
    Prefix prefix;
    prefix.resolved = resolved;
    std::string directory = "/";
    std::size_t start = 1;
    while (start < resolved.size()) {
        const std::size_t slash = resolved.find('/', start);
        const std::string part = resolved.substr(start, slash - start);
        if (!plainComponent(part)) return;
        Listing* listing = listingOf(*state, directory);
        if (listing == nullptr) return;
        NameSeen seen{state->watchOf[listing->key], listing->key, upperCased(part), {}};
        if (auto match = listing->spellings.find(seen.name); match != listing->spellings.end())
            seen.spellings = match->second;
        if (std::find(seen.spellings.begin(), seen.spellings.end(), part) == seen.spellings.end())
            return;
        prefix.seen.push_back(std::move(seen));
        directory += part;
        struct stat st;
        if (lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
        directory += '/';
        start = slash + 1;
    }
    // Keeping the listings may have reported changes made meanwhile.
    applyChanges(*state);
    for (const NameSeen& seen : prefix.seen) {
        if (!stillSeen(*state, seen)) return;
    }
    if (state->prefixes.size() >= kMostPrefixes) state->prefixes.clear();
    state->prefixes[written] = std::move(prefix);
}

bool cachedMatchIgnoringCase(const std::string& directory, const std::string& name,
                             std::string& found, const struct stat* status) {
    DirCacheState* state = currentState();
    if (state == nullptr) return false;
    const std::string path = directory.empty() ? std::string(".") : directory;
    Listing* listing = listingOf(*state, path, status);
    if (listing == nullptr) return false;
    auto match = listing->spellings.find(upperCased(name));
    if (match == listing->spellings.end()) {
        found.clear();
        return true;
    }
    // With several spellings present, only the directory itself knows which comes first.
    if (match->second.size() != 1) return false;
    found = match->second.front();
    return true;
}

}  // namespace krv::platform
