#include "platform/fileops.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "platform/dirsearch.h"
#include "platform/dirsearch_stat.h"
#include "platform/path.h"
#include "platform/path_stat.h"

namespace krv::platform {
namespace {

bool statResolved(const std::string& path, struct stat& st) {
    bool found = false;
    resolvePathStat(path, st, found);
    return found;
}

// An entry that exists as written needs no resolving: the call is tried on the name as
// given first, and only a missing name is looked up ignoring case.
bool missing(int result) {
    return result != 0 && (errno == ENOENT || errno == ENOTDIR);
}

// A call on a name missing as written is tried again on the name found on disk, and
// only when that is another name: the same name again would fail the same way.
template <typename Call>
int againOnDisk(int result, const std::string& path, Call call) {
    if (!missing(result)) return result;
    const int asWritten = errno;
    const std::string onDisk = resolvePath(path);
    if (onDisk == path) {
        errno = asWritten;
        return result;
    }
    return call(onDisk.c_str());
}

// A call on a name: on the name the kept directories know when they know it, else on
// the name as written and then, when that is missing, on the name found on disk.
template <typename Call>
int onName(const std::string& path, Call call) {
    const std::string first = nameToTryFirst(path);
    const int result = call(first.c_str());
    return first == path ? againOnDisk(result, path, call) : result;
}

bool existsAsWritten(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

int failWith(int error) {
    errno = error;
    return -1;
}

bool writeAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, static_cast<size_t>(size));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

// A move to another file system: copy into a new file, check its size, keep the date
// and permissions, and only then delete the original.
int copyThenDelete(const std::string& from, const std::string& to) {
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return -1;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return failWith(EXDEV);  // directories do not move between file systems
    }
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) {
        int saved = errno;
        close(in);
        return failWith(saved);
    }
    bool ok = true;
    off_t copied = 0;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!writeAll(out, buffer, n)) {
            ok = false;
            break;
        }
        copied += n;
    }
    int saved = errno;
    ok = ok && copied == st.st_size && fsync(out) == 0;
    if (ok) {
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        futimens(out, times);
    }
    ok = close(out) == 0 && ok;
    close(in);
    if (!ok) {
        unlink(to.c_str());
        return failWith(saved ? saved : EIO);
    }
    return unlink(from.c_str());
}

// --- work trees

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Directories held open on the way down a tree, so that the way back up is the held
// descriptor itself; below this depth the oldest are let go and found again through ".."
// (checked against their identities), so that no depth runs out of descriptors.
constexpr std::size_t kHeldDirectories = 32;

// A directory of a work tree is ours: one unpacked without read, search or write access
// is given them, so that what is in it can be looked at and removed. true when its mode
// was changed.
bool openUp(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU &&
           fchmod(fd, (st.st_mode & 07777) | S_IRWXU) == 0;
}

// Opens directory `name` of `dirfd`, never through a link; one closed to reading is
// opened up first (its mode changed only while it is not a link).
int openDirectoryAt(int dirfd, const char* name) {
    int fd = openat(dirfd, name, kDirFlags);
    if (fd < 0 && errno == EACCES) {
        struct stat st;
        if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            fchmodat(dirfd, name, (st.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW) == 0) {
            fd = openat(dirfd, name, kDirFlags);
        } else {
            errno = EACCES;
        }
    }
    return fd;
}

DirectoryId idOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// What a walk does with the entries it finds.
enum class Walk {
    Empty,         // remove everything
    SpecialsOnly,  // remove what is neither a regular file nor a directory, and hard links
};

// What an entry is, as far as the walk knows it.
enum class Kind { Unknown, Directory, File, Other };

Kind kindOfType(unsigned char type) {
    switch (type) {
        case DT_DIR:
            return Kind::Directory;
        case DT_REG:
            return Kind::File;
        case DT_UNKNOWN:
            return Kind::Unknown;
        default:
            return Kind::Other;
    }
}

Kind kindOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return Kind::Directory;
    return S_ISREG(mode) ? Kind::File : Kind::Other;
}

// One directory on the way down: its name in the one above, its descriptor (-1 while let
// go, and then its identity, checked when the walk comes back up through ".."), the
// names still to look at.
struct Frame {
    std::string name;
    int fd = -1;
    DirectoryId id;
    std::vector<ListedName> names;
    std::size_t next = 0;
    bool kept = false;      // something in it remains
    bool openedUp = false;  // its mode was looked at already
};

// A directory that refuses a removal or a lookup (EACCES) is opened up once, and the
// call is worth trying again. The walk that empties a tree only looks at a directory's
// mode when it refuses: most never do.
bool openUpOnce(Frame& frame) {
    if (frame.openedUp) return false;
    frame.openedUp = true;
    return openUp(frame.fd);
}

std::string relativePath(const std::vector<Frame>& stack, const std::string& name) {
    std::string path;
    for (std::size_t i = 1; i < stack.size(); ++i) path += stack[i].name + "/";
    return path + name;
}

// Walks the tree below the directory open as `rootfd` (which the walk reads, and leaves
// open). The directories on the way down are held open up to kHeldDirectories deep (fewer
// when descriptors run short); one let go is found again through "..", checked against
// the identity taken when it was let go, so that neither the depth nor the length of the
// paths limits the walk. An entry whose kind its listing
// tells is not looked at further unless the walk needs more than its kind: the emptying
// walk removes a file at once (a directory refuses that, and is then walked); the
// specials walk takes the status of every file, for its second names.
// `names` (when given) are the top-level entries to look at; `recursive` off leaves
// directories alone. 0 when the walk did what it should everywhere; -1 otherwise, with
// errno of the first failure.
// `top` (when given) gets the entries left at the top level.
int walkTree(int rootfd, Walk walk, const std::vector<ListedName>* names, bool recursive,
             std::vector<std::string>* removed, std::vector<DirEntry>* top = nullptr) {
    int firstError = 0;
    auto note = [&firstError](int error) {
        if (firstError == 0) firstError = error != 0 ? error : EIO;
    };
    std::vector<Frame> stack(1);
    stack[0].fd = rootfd;
    stack[0].openedUp = walk == Walk::SpecialsOnly;  // opened by the caller
    if (names != nullptr) {
        stack[0].names = *names;
    } else if (!readNames(rootfd, stack[0].names)) {
        return -1;
    }
    std::size_t letGo = 0;  // stack[1..letGo] are let go
    // Lets go of the oldest directory held between the root and the one being read, its
    // identity kept for the way back. false when none can be.
    auto letGoOldest = [&stack, &letGo]() {
        if (letGo + 2 >= stack.size()) return false;
        Frame& oldest = stack[letGo + 1];
        struct stat oldStat;
        if (fstat(oldest.fd, &oldStat) != 0) return false;
        oldest.id = idOf(oldStat);
        close(oldest.fd);
        oldest.fd = -1;
        ++letGo;
        return true;
    };
    bool lost = false;  // the way back up could not be found: stop where we are
    while (!lost) {
        if (stack.back().next < stack.back().names.size()) {
            Frame& frame = stack.back();
            const ListedName item = frame.names[frame.next++];
            const char* name = item.name.c_str();
            const bool atTop = stack.size() == 1;
            Kind kind = kindOfType(item.type);
            struct stat st {};
            bool stated = false;
            // The status of the entry itself; false when there is none (gone, or noted).
            auto takeStatus = [&]() {
                stated = true;
                int result = fstatat(frame.fd, name, &st, AT_SYMLINK_NOFOLLOW);
                if (result != 0 && errno == EACCES && openUpOnce(frame))
                    result = fstatat(frame.fd, name, &st, AT_SYMLINK_NOFOLLOW);
                if (result != 0) {
                    if (errno != ENOENT) {
                        note(errno);
                        frame.kept = true;
                    }
                    return false;
                }
                kind = kindOfMode(st.st_mode);
                return true;
            };
            if ((kind == Kind::Unknown || (walk == Walk::SpecialsOnly && kind == Kind::File)) &&
                !takeStatus())
                continue;
            int below = -1;
            for (;;) {
                if (kind == Kind::Directory) {
                    if (!recursive && atTop) break;
                    below = openDirectoryAt(frame.fd, name);
                    if (below < 0 && errno == EACCES && openUpOnce(frame))
                        below = openDirectoryAt(frame.fd, name);
                    // Out of descriptors: those held above are let go, one at a time.
                    while (below < 0 && (errno == EMFILE || errno == ENFILE) && letGoOldest())
                        below = openDirectoryAt(frame.fd, name);
                    if (below >= 0) break;
                    const int error = errno;
                    if (error == ENOENT) break;
                    if ((error == ENOTDIR || error == ELOOP) && !stated) {
                        // No longer a directory since the listing: handled as what it is now.
                        if (!takeStatus()) break;
                        if (kind != Kind::Directory) continue;
                    }
                    note(error);
                    frame.kept = true;
                    break;
                }
                // A file with a second name may have that name outside the tree: what it
                // holds is not the upload's.
                if (walk == Walk::SpecialsOnly && kind == Kind::File && st.st_nlink <= 1) {
                    if (top != nullptr && atTop) top->push_back(makeEntry(item.name, st));
                    break;
                }
                int result = unlinkat(frame.fd, name, 0);
                if (result != 0 && errno == EACCES && openUpOnce(frame))
                    result = unlinkat(frame.fd, name, 0);
                if (result == 0) {
                    if (removed != nullptr) removed->push_back(relativePath(stack, item.name));
                    break;
                }
                const int error = errno;
                if (error == ENOENT) break;
                if ((error == EISDIR || error == EPERM) && !stated) {
                    // A directory refuses to be unlinked: walked instead.
                    if (!takeStatus()) break;
                    if (kind == Kind::Directory) continue;
                }
                note(error);
                frame.kept = true;
                break;
            }
            if (below < 0) continue;
            Frame next;
            next.name = item.name;
            next.fd = below;
            if (walk == Walk::SpecialsOnly) {
                // Left for the scan to read: opened up now, not only when it refuses.
                openUp(below);
                next.openedUp = true;
            }
            if (!readNames(below, next.names)) {
                note(errno);
                frame.kept = true;
                close(below);
                continue;
            }
            // Too deep to hold every directory above: the oldest held one is let go.
            if (stack.size() - 1 - letGo >= kHeldDirectories) letGoOldest();
            stack.push_back(std::move(next));
            continue;
        }
        if (stack.size() == 1) break;
        Frame& done = stack.back();
        Frame& parent = stack[stack.size() - 2];
        if (parent.fd < 0) {
            const int up = openat(done.fd, "..", kDirFlags);
            struct stat upStat;
            if (up < 0 || fstat(up, &upStat) != 0 || !(idOf(upStat) == parent.id)) {
                note(up < 0 ? errno : ESTALE);
                if (up >= 0) close(up);
                lost = true;
                break;
            }
            parent.fd = up;
            --letGo;
        }
        // A directory left at the top is listed as it is now, opened up and emptied of
        // what was removed from it.
        if (top != nullptr && stack.size() == 2 && walk == Walk::SpecialsOnly) {
            struct stat doneStat;
            if (fstat(done.fd, &doneStat) != 0) {
                note(errno);
                parent.kept = true;
            } else {
                top->push_back(makeEntry(done.name, doneStat));
            }
        }
        close(done.fd);
        const std::string doneName = std::move(done.name);
        const bool doneKept = done.kept;
        stack.pop_back();
        Frame& above = stack.back();
        if (doneKept) {
            above.kept = true;
        } else if (walk == Walk::Empty) {
            int result = unlinkat(above.fd, doneName.c_str(), AT_REMOVEDIR);
            if (result != 0 && errno == EACCES && openUpOnce(above))
                result = unlinkat(above.fd, doneName.c_str(), AT_REMOVEDIR);
            if (result != 0 && errno != ENOENT) {
                note(errno);
                above.kept = true;
            }
        }
    }
    for (std::size_t i = 1; i < stack.size(); ++i) {
        if (stack[i].fd >= 0) close(stack[i].fd);
    }
    if (lost || stack.front().kept) {
        errno = firstError != 0 ? firstError : EIO;
        return -1;
    }
    return 0;
}

// Opens a directory of ours by its path, never through a link in its last component.
// With `openUpNow`, one closed to us is opened up at once; otherwise only when it
// refuses to be read (the emptying walk opens up the rest as it needs).
int openTreeRoot(const std::string& path, bool openUpNow) {
    if (path.empty()) return open(".", kDirFlags);
    std::string actual = path;
    int fd = open(actual.c_str(), kDirFlags);
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) {
        actual = resolvePath(path);
        fd = open(actual.c_str(), kDirFlags);
    }
    if (fd < 0 && errno == EACCES) {
        struct stat st;
        if (lstat(actual.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
            fchmodat(AT_FDCWD, actual.c_str(), (st.st_mode & 07777) | S_IRWXU,
                     AT_SYMLINK_NOFOLLOW) == 0) {
            fd = open(actual.c_str(), kDirFlags);
        }
    }
    if (fd >= 0 && openUpNow) openUp(fd);
    return fd;
}

}  // namespace

bool fileExists(const std::string& path) {
    struct stat st;
    return statResolved(path, st);
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return statResolved(path, st) && S_ISDIR(st.st_mode);
}

std::int64_t fileSize(const std::string& path) {
    struct stat st;
    return statResolved(path, st) ? static_cast<std::int64_t>(st.st_size) : -1;
}

bool getFileTime(const std::string& path, std::int64_t& mtime) {
    struct stat st;
    if (!statResolved(path, st)) return false;
    mtime = static_cast<std::int64_t>(st.st_mtime);
    return true;
}

bool fileVersion(const std::string& path, FileVersion& version, bool& settled) {
    struct stat st;
    if (!statResolved(path, st) || S_ISDIR(st.st_mode)) return false;
    version.device = static_cast<std::uint64_t>(st.st_dev);
    version.inode = static_cast<std::uint64_t>(st.st_ino);
    version.size = static_cast<std::int64_t>(st.st_size);
    version.mtimeSeconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    version.mtimeNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    // Three seconds: the coarsest stamp step and a second's margin for the clock read.
    constexpr std::int64_t kSettleSeconds = 3;
    struct timespec now {};
    settled = clock_gettime(CLOCK_REALTIME, &now) == 0 &&
              version.mtimeSeconds + kSettleSeconds <= static_cast<std::int64_t>(now.tv_sec);
    return true;
}

bool setFileTime(const std::string& path, std::int64_t mtime) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(mtime);
    times[1].tv_nsec = 0;
    if (path.empty()) return false;
    return onName(path, [&](const char* name) { return utimensat(AT_FDCWD, name, times, 0); }) == 0;
}

bool getFileStamp(const std::string& path, DosStamp& stamp) {
    std::int64_t mtime = 0;
    return getFileTime(path, mtime) && stampFromTime(mtime, stamp);
}

bool stampFromTime(std::int64_t mtime, DosStamp& stamp) {
    time_t t = static_cast<time_t>(mtime);
    struct tm local;
    if (!localtime_r(&t, &local)) return false;
    int year = local.tm_year + 1900;
    // The DOS words hold 1980 to 2107; a time outside is shown at the nearest end.
    if (year < 1980) {
        stamp.date = (1 << 5) | 1;
        stamp.time = 0;
        return true;
    }
    if (year > 2107) {
        stamp.date = static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31);
        stamp.time = static_cast<std::uint16_t>((23 << 11) | (59 << 5) | 29);
        return true;
    }
    stamp.date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) |
                                            local.tm_mday);
    stamp.time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                                            (local.tm_sec / 2));
    return true;
}

bool setFileStamp(const std::string& path, DosStamp stamp) {
    int month = (stamp.date >> 5) & 0x0F;
    int day = stamp.date & 0x1F;
    int hour = stamp.time >> 11;
    int minute = (stamp.time >> 5) & 0x3F;
    int second = (stamp.time & 0x1F) * 2;
    if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) {
        errno = EINVAL;
        return false;
    }
    struct tm local = {};
    local.tm_year = 80 + (stamp.date >> 9);
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;
    time_t t = mktime(&local);
    if (t == static_cast<time_t>(-1)) return false;
    return setFileTime(path, static_cast<std::int64_t>(t));
}

bool isReadOnly(const std::string& path) {
    struct stat st;
    return statResolved(path, st) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

bool setReadOnly(const std::string& path, bool readOnly) {
    struct stat st;
    bool found = false;
    std::string resolved = resolvePathStat(path, st, found);
    if (!found) return false;
    mode_t mode = st.st_mode & 07777;
    mode = readOnly ? (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)) : (mode | S_IWUSR);
    return chmod(resolved.c_str(), mode) == 0;
}

int exchangeFiles(const std::string& first, const std::string& second) {
    struct stat st;
    bool found = false;
    const std::string a = resolvePathLinkStat(first, st, found);
    if (!found) return failWith(ENOENT);
    const std::string b = resolvePathLinkStat(second, st, found);
    if (!found) return failWith(ENOENT);
    return renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : -1;
}

int renameFile(const std::string& from, const std::string& to) {
    struct stat sourceStat;
    bool sourceFound = false;
    std::string source = resolvePathLinkStat(from, sourceStat, sourceFound);
    if (!sourceFound) return failWith(ENOENT);
    struct stat targetStat;
    bool targetFound = false;
    std::string target = resolvePathLinkStat(to, targetStat, targetFound);
    if (targetFound) {
        bool sameEntry =
            targetStat.st_dev == sourceStat.st_dev && targetStat.st_ino == sourceStat.st_ino;
        // Only a change of case of the same entry may proceed; anything else would
        // replace a file that is there.
        if (!sameEntry || existsAsWritten(to)) return failWith(EEXIST);
        target = dirPart(target) + baseName(to);
    } else {
        target = resolveForCreate(to);
    }
    if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno == EXDEV) return copyThenDelete(source, target);
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system without the no-replace rename: a hard link fails when the target exists.
    if (S_ISDIR(sourceStat.st_mode)) {
        if (existsAsWritten(target)) return failWith(EEXIST);
        return rename(source.c_str(), target.c_str());
    }
    if (link(source.c_str(), target.c_str()) != 0) {
        if (errno == EXDEV) return copyThenDelete(source, target);
        return -1;
    }
    return unlink(source.c_str());
}

int removeFile(const std::string& path) {
    if (path.empty()) return failWith(ENOENT);
    return onName(path, [](const char* name) { return unlink(name); }) == 0 ? 0 : -1;
}

int makeDirectory(const std::string& path) {
    // A directory that exists under another case counts as present.
    if (path.empty()) return failWith(ENOENT);
    struct stat st;
    bool found = false;
    resolvePathLinkStat(path, st, found);
    if (found) return failWith(EEXIST);
    return mkdir(resolveForCreate(path).c_str(), 0777) == 0 ? 0 : -1;
}

int removeDirectory(const std::string& path) {
    if (path.empty()) return failWith(ENOENT);
    return onName(path, [](const char* name) { return rmdir(name); }) == 0 ? 0 : -1;
}

int removeDirectoryTree(const std::string& path) {
    if (path.empty()) return failWith(ENOENT);
    std::string target = path;
    while (target.size() > 1 && target.back() == '/') target.pop_back();
    // A directory as written is opened at once; anything else (missing, another case, a
    // link or a file in its place, closed to us) is looked up first.
    int fd = open(target.c_str(), kDirFlags);
    if (fd < 0) {
        struct stat st;
        bool found = false;
        target = resolvePathLinkStat(target, st, found);
        if (!found) return 0;
        if (!S_ISDIR(st.st_mode)) return unlink(target.c_str()) == 0 || errno == ENOENT ? 0 : -1;
        fd = openTreeRoot(target, false);
        if (fd < 0) return -1;
    }
    int result = walkTree(fd, Walk::Empty, nullptr, true, nullptr);
    const int saved = errno;
    close(fd);
    if (result != 0) return failWith(saved);
    return rmdir(target.c_str()) == 0 || errno == ENOENT ? 0 : -1;
}

namespace {

// Removes the entries of `dir` whose names `match` (below them too, with `recursive`).
// `id` (when given) gets the identity of the directory the removal looked at.
int removeListedEntries(const std::string& dir,
                        const std::function<bool(const std::string&)>& match, bool recursive,
                        std::vector<std::string>* removed, DirectoryId* id = nullptr) {
    const int fd = openTreeRoot(dir, false);
    if (fd < 0) return -1;
    std::vector<ListedName> names;
    struct stat st;
    if ((id != nullptr && fstat(fd, &st) != 0) || !readNames(fd, names)) {
        const int saved = errno;
        close(fd);
        return failWith(saved);
    }
    if (id != nullptr) *id = idOf(st);
    std::vector<ListedName> matching;
    for (ListedName& name : names) {
        if (match(name.name)) matching.push_back(std::move(name));
    }
    const int result = walkTree(fd, Walk::Empty, &matching, recursive, removed);
    const int saved = errno;
    close(fd);
    return result == 0 ? 0 : failWith(saved);
}

}  // namespace

int removeMatchingEntries(const std::string& dir, const std::string& pattern, bool recursive) {
    return removeListedEntries(
        dir, [&](const std::string& name) { return matchWildcard(pattern, name); }, recursive,
        nullptr);
}

int removeFilesWhere(const std::string& dir, const std::function<bool(const std::string&)>& match,
                     std::vector<std::string>* removed) {
    return removeListedEntries(dir, match, false, removed);
}

int emptyDirectory(const std::string& dir, DirectoryId& id) {
    return removeListedEntries(
        dir, [](const std::string&) { return true; }, true, nullptr, &id);
}

int removeSpecialEntries(const std::string& dir, std::vector<std::string>* removed) {
    const int fd = openTreeRoot(dir, true);
    if (fd < 0) return -1;
    const int result = walkTree(fd, Walk::SpecialsOnly, nullptr, true, removed);
    const int saved = errno;
    close(fd);
    return result == 0 ? 0 : failWith(saved);
}

int removeSpecialEntries(const std::string& dir, std::vector<std::string>* removed,
                         std::vector<DirEntry>& remaining) {
    remaining.clear();
    const int fd = openTreeRoot(dir, true);
    if (fd < 0) return -1;
    const int result = walkTree(fd, Walk::SpecialsOnly, nullptr, true, removed, &remaining);
    const int saved = errno;
    close(fd);
    if (result != 0) {
        remaining.clear();
        return failWith(saved);
    }
    std::sort(remaining.begin(), remaining.end(),
              [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return 0;
}

bool isEmptyDirectory(const std::string& path) {
    const int fd = open(path.empty() ? "." : path.c_str(), kDirFlags);
    if (fd < 0) return false;
    bool holds = true;
    const bool ok = holdsNames(fd, holds);
    close(fd);
    return ok && !holds;
}

bool directoryId(const std::string& path, DirectoryId& id) {
    struct stat st;
    if (lstat(path.empty() ? "." : path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    id = idOf(st);
    return true;
}

int holdCurrentDirectory() {
    // A path handle serves for the way back and nothing else; its closing (and a child's
    // start, which drops it) does not go through the directory's locks, of which an
    // upload directory holds one pair per upload held.
    return open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

int returnToDirectory(int handle) {
    return handle >= 0 && fchdir(handle) == 0 ? 0 : -1;
}

void releaseDirectory(int handle) {
    if (handle >= 0) close(handle);
}

std::string currentDirectory() {
    char* cwd = getcwd(nullptr, 0);
    if (!cwd) return {};
    std::string text = cwd;
    free(cwd);
    if (text.empty() || text.back() != '/') text += '/';
    return text;
}

int setCurrentDirectory(const std::string& path) {
    if (path.empty()) return failWith(ENOENT);
    return onName(path, [](const char* name) { return chdir(name); }) == 0 ? 0 : -1;
}

}  // namespace krv::platform
