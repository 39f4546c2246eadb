#include "platform/dircache.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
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
    std::string path;  // as it was kept, ending in '/'
    std::unordered_map<std::string, std::vector<std::string>> spellings;
    std::uint64_t changes = 0;  // names made or removed since it was read
    // Names whose last report was a move into the directory. A move out of such a name
    // reads the same as the second half of a swap of two names (each name is reported
    // moved in, then out, though both stay): it is looked at on disk.
    std::unordered_set<std::string> movedIn;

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

// A directory path as written ("/A/B/"), with what each of its names matched: it holds
// while each of them matches the same entries in the same directory.
struct Prefix {
    enum Kind {
        Directory,  // resolved to a kept directory: `resolved`, listed by `wd`
        Missing,    // a name on the way matches nothing: the path stays as written
        Unkept,     // leads through a link or out of the kept file systems
    };
    Kind kind = Unkept;
    std::string resolved;
    std::vector<NameSeen> seen;
    int wd = -1;
    DirKey key{};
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

// Whether a name reported moved out, after it had been moved in, is still there: a swap
// leaves it, a move does not. A directory no longer found where it was kept is
// forgotten instead.
void settleMovedOut(DirCacheState& state, const std::vector<std::pair<int, std::string>>& names) {
    for (const auto& [wd, name] : names) {
        auto it = state.byWatch.find(wd);
        if (it == state.byWatch.end()) continue;
        Listing& listing = it->second;
        struct stat st;
        if (lstat(listing.path.c_str(), &st) != 0 || DirKey{st.st_dev, st.st_ino} != listing.key) {
            inotify_rm_watch(state.fd, wd);
            forget(state, wd);
            continue;
        }
        ++listing.changes;
        if (lstat((listing.path + name).c_str(), &st) == 0)
            listing.add(name);
        else
            listing.remove(name);
    }
}

// Applies every change reported so far, in order.
void applyChanges(DirCacheState& state) {
    alignas(struct inotify_event) char buffer[16384];
    std::vector<std::pair<int, std::string>> movedOut;
    for (;;) {
        ssize_t got = read(state.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            settleMovedOut(state, movedOut);
            return;
        }
        // A read returns every report queued that fits; with room left for one more of
        // the largest, there was none: asking again would only be told so.
        const bool drained = static_cast<std::size_t>(got) <=
                             sizeof buffer - (sizeof(struct inotify_event) + NAME_MAX + 1);
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= got;) {
            struct inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            if (event.len > static_cast<std::size_t>(got - at) - sizeof event) {
                forgetAll(state);  // a report cut short: nothing kept can be trusted
                movedOut.clear();
                return;
            }
            const char* name = buffer + at + sizeof event;
            at += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & IN_Q_OVERFLOW) {
                forgetAll(state);
                movedOut.clear();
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
            ++it->second.changes;
            Listing& listing = it->second;
            if (event.mask & IN_MOVED_FROM && listing.movedIn.erase(entry) != 0) {
                movedOut.emplace_back(event.wd, std::move(entry));
            } else if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
                listing.add(entry);
                if (event.mask & IN_MOVED_TO)
                    listing.movedIn.insert(entry);
                else
                    listing.movedIn.erase(entry);
            } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
                listing.remove(entry);
                listing.movedIn.erase(entry);
            }
        }
        if (drained) {
            settleMovedOut(state, movedOut);
            return;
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
    fresh.path = path.empty() || path.back() != '/' ? path + "/" : path;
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

// true while every name on the way matches as it did and the directory reached is
// still kept.
bool holds(const DirCacheState& state, const Prefix& prefix) {
    for (const NameSeen& seen : prefix.seen) {
        if (!stillSeen(state, seen)) return false;
    }
    if (prefix.kind != Prefix::Directory) return true;
    auto listing = state.byWatch.find(prefix.wd);
    return listing != state.byWatch.end() && listing->second.key == prefix.key;
}

// The spellings of `name` in a kept directory (empty when none).
const std::vector<std::string>& spellingsOf(const Listing& listing, const std::string& upper) {
    static const std::vector<std::string> none;
    auto match = listing.spellings.find(upper);
    return match == listing.spellings.end() ? none : match->second;
}

// The entry a walk takes for `name` among its spellings: the name as written when it is
// there, else the only one. Empty when there is none or a choice to make (`ambiguous`).
std::string chosenSpelling(const std::vector<std::string>& spellings, const std::string& name,
                           bool& ambiguous) {
    ambiguous = false;
    if (std::find(spellings.begin(), spellings.end(), name) != spellings.end()) return name;
    if (spellings.size() == 1) return spellings.front();
    ambiguous = spellings.size() > 1;
    return {};
}

// What the kept names say of the directory path as written `dir` (absolute, ending in
// '/'), its directories kept from now on; remembered until a name on the way changes.
// nullptr when they cannot say (a link or a file system not kept on the way, a choice
// among spellings, a name that is not plain).
const Prefix* prefixFor(DirCacheState& state, const std::string& dir) {
    if (auto it = state.prefixes.find(dir); it != state.prefixes.end()) {
        if (holds(state, it->second))
            return it->second.kind == Prefix::Unkept ? nullptr : &it->second;
        state.prefixes.erase(it);
    }
    Prefix made;
    if (dir == "/") {
        struct stat st;
        Listing* root = lstat("/", &st) == 0 ? listingOf(state, "/", &st) : nullptr;
        if (root == nullptr) return nullptr;
        made.kind = Prefix::Directory;
        made.resolved = dir;
        made.key = root->key;
        made.wd = state.watchOf[root->key];
    } else {
        const std::size_t cut = dir.rfind('/', dir.size() - 2);
        const std::string part = dir.substr(cut + 1, dir.size() - cut - 2);
        if (!plainComponent(part)) return nullptr;
        const Prefix* found = prefixFor(state, dir.substr(0, cut + 1));
        if (found == nullptr || found->kind == Prefix::Missing) return found;
        // Keeping another directory may forget what is remembered: a copy.
        const Prefix above = *found;
        auto listing = state.byWatch.find(above.wd);
        if (listing == state.byWatch.end()) return nullptr;
        NameSeen seen{above.wd, above.key, upperCased(part), {}};
        seen.spellings = spellingsOf(listing->second, seen.name);
        bool ambiguous = false;
        const std::string name = chosenSpelling(seen.spellings, part, ambiguous);
        if (ambiguous) return nullptr;
        made.seen = above.seen;
        made.seen.push_back(std::move(seen));
        if (name.empty()) {
            made.kind = Prefix::Missing;
        } else {
            const std::string child = above.resolved + name;
            const std::uint64_t changesBefore = listing->second.changes;
            struct stat st;
            if (lstat(child.c_str(), &st) != 0) return nullptr;
            // Where a link leads can change unreported; a file holds no names.
            Listing* kept = S_ISDIR(st.st_mode) ? listingOf(state, child + "/", &st) : nullptr;
            if (kept != nullptr) {
                made.kind = Prefix::Directory;
                made.resolved = child + "/";
                made.key = kept->key;
                made.wd = state.watchOf[kept->key];
            }
            // Keeping the listing may have reported changes made meanwhile: any in the
            // directory above, and the entry looked at may no longer be the one kept.
            if (!holds(state, made)) return nullptr;
            auto after = state.byWatch.find(above.wd);
            if (after == state.byWatch.end() || after->second.changes != changesBefore)
                return nullptr;
        }
    }
    if (state.prefixes.size() >= kMostPrefixes) state.prefixes.clear();
    auto [it, inserted] = state.prefixes.insert_or_assign(dir, std::move(made));
    return it->second.kind == Prefix::Unkept ? nullptr : &it->second;
}

// An absolute path as written split for the kept names: its directory, its last name,
// and whether it ends in '/'. false when it cannot be (relative, the root, a name that
// is not plain).
bool splitWritten(const std::string& written, std::string& dir, std::string& last, bool& trailing) {
    if (written.size() < 2 || written[0] != '/') return false;
    trailing = written.back() == '/';
    const std::size_t end = trailing ? written.size() - 1 : written.size();
    const std::size_t cut = written.rfind('/', end - 1);
    dir = written.substr(0, cut + 1);
    last = written.substr(cut + 1, end - cut - 1);
    return plainComponent(last);
}

}  // namespace

bool cachedPrefix(const std::string& written, std::string& resolved) {
    if (written.empty() || written[0] != '/' || written.back() != '/') return false;
    DirCacheState* state = currentState();
    if (state == nullptr) return false;
    const Prefix* prefix = prefixFor(*state, written);
    if (prefix == nullptr || prefix->kind != Prefix::Directory) return false;
    resolved = prefix->resolved;
    return true;
}

KeptLookup keptLookup(const std::string& written, std::string& resolved) {
    std::string dir, last;
    bool trailing = false;
    if (!splitWritten(written, dir, last, trailing)) return KeptLookup::Unknown;
    DirCacheState* state = currentState();
    if (state == nullptr) return KeptLookup::Unknown;
    const Prefix* prefix = prefixFor(*state, dir);
    if (prefix == nullptr) return KeptLookup::Unknown;
    if (prefix->kind == Prefix::Missing) return KeptLookup::Missing;
    auto listing = state->byWatch.find(prefix->wd);
    if (listing == state->byWatch.end()) return KeptLookup::Unknown;
    bool ambiguous = false;
    const std::string name =
        chosenSpelling(spellingsOf(listing->second, upperCased(last)), last, ambiguous);
    if (ambiguous) return KeptLookup::Unknown;
    if (name.empty()) return KeptLookup::Missing;
    resolved = prefix->resolved + name;
    if (trailing) resolved += '/';
    return KeptLookup::Found;
}

bool keptSaysNotAsWritten(const std::string& written) {
    std::string dir, last;
    bool trailing = false;
    if (!splitWritten(written, dir, last, trailing)) return false;
    const DirCacheState& state = dirCacheState();
    if (state.fd < 0 || state.forked) return false;
    auto it = state.prefixes.find(dir);
    if (it == state.prefixes.end()) return false;
    const Prefix& prefix = it->second;
    if (prefix.kind == Prefix::Missing) return true;
    if (prefix.kind != Prefix::Directory) return false;
    // A directory taken in another spelling: the one as written is not there.
    if (prefix.resolved != dir) return true;
    auto listing = state.byWatch.find(prefix.wd);
    if (listing == state.byWatch.end()) return false;
    const std::vector<std::string>& spellings = spellingsOf(listing->second, upperCased(last));
    return std::find(spellings.begin(), spellings.end(), last) == spellings.end();
}

bool namesCanBeKept(const std::string& directory) {
    struct statfs fs;
    return currentState() != nullptr && statfs(directory.c_str(), &fs) == 0 &&
           reportsAllChanges(fs.f_type);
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
