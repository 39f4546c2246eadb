/*
 * Holds a file exclusively and swaps in new contents by rename. openForReplace loops until the
 * stream it got and the path lead to the same inode, because a replacement leaves earlier openers
 * with a file that has lost its name. replaceFileContents works from the path alone: finalTarget
 * settles the name to rename over, then writing, mode, owner, flush and rename run in that order,
 * and the first failure skips the rest. Nothing here ties the two together, so the caller keeps
 * the stream open until the replacement has returned.
 */
#include "platform/replace.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"

namespace krv::platform {
namespace {

// true when the open stream is still the file the path names.
bool stillNamedBy(FILE* stream, const std::string& path) {
    struct stat held {};
    struct stat named {};
    return fstat(streamDescriptor(stream), &held) == 0 && stat(path.c_str(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// The file a path finally names: symbolic links followed, case resolved.
bool finalTarget(const std::string& path, std::string& target, bool& exists) {
    const std::string resolved = fileExists(path) ? resolvePath(path) : resolveForCreate(path);
    struct stat st {};
    if (lstat(resolved.c_str(), &st) != 0) {
        // Only ENOENT means a file to be created; any other error, such as a directory that may
        // not be searched, ends the replacement.
        if (errno != ENOENT) return false;
        exists = false;
        target = resolved;
        return true;
    }
    exists = true;
    if (!S_ISLNK(st.st_mode)) {
        target = resolved;
        return true;
    }
    char real[PATH_MAX];
    if (realpath(resolved.c_str(), real) == nullptr) return false;  // a dangling link
    target = real;
    return true;
}

bool writeAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, or the loop could spin without progress.
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

mode_t newFileMode() {
    // The umask can only be read by setting it, so it is put back at once. A mask of 022 gives
    // 0666 & ~022 = 0644.
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

}  // namespace

FILE* openForReplace(const std::string& path, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        FILE* stream = openFile(path, "rb", Share::Exclusive);
        if (stream != nullptr) {
            if (stillNamedBy(stream, resolvePath(path))) return stream;
            // Replaced by the writer we waited for: what we hold is its old file.
            std::fclose(stream);
            errno = EACCES;
        } else if (errno != EACCES && errno != EBUSY) {
            return nullptr;
        }
        // Tested after the attempt, so a `waitMs` of 0 still tries once.
        if (std::chrono::steady_clock::now() >= deadline) {
            errno = EACCES;
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

int replaceFileContents(const std::string& path, const void* data, std::size_t size) {
    std::string target;
    bool exists = false;
    if (!finalTarget(path, target, exists)) return -1;
    struct stat old {};
    if (exists) {
        if (stat(target.c_str(), &old) != 0) return -1;
        if (!S_ISREG(old.st_mode)) {
            errno = EINVAL;
            return -1;
        }
        // Renaming over a file would bypass its own write permission.
        if (access(target.c_str(), W_OK) != 0) return -1;
    }
    // The temporary name shares the target's directory, since rename cannot cross file systems.
    std::string aside = target + ".XXXXXX";
    int fd = mkostemp(aside.data(), O_CLOEXEC);
    if (fd < 0) return -1;
    int saved = 0;
    // Keeps the first error only and returns false, so that it can end an || chain.
    auto fail = [&](int error) {
        if (saved == 0) saved = error;
        return false;
    };
    bool ok = writeAll(fd, data, size) || fail(errno ? errno : EIO);
    if (ok && exists) {
        ok = fchmod(fd, old.st_mode & 07777) == 0 || fail(errno);
        if (ok && fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Allowed to fail only when the file is ours already.
            struct stat now {};
            ok = (fstat(fd, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid) ||
                 fail(EPERM);
        }
    } else if (ok) {
        // mkostemp creates the file with mode 0600, which would shut out other readers.
        ok = fchmod(fd, newFileMode()) == 0 || fail(errno);
    }
    // Flushed before the rename, or a crash could leave the name on a file whose data never
    // reached the disk.
    ok = ok && (fsync(fd) == 0 || fail(errno));
    if (close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && rename(aside.c_str(), target.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        unlink(aside.c_str());
        errno = saved;
        return -1;
    }
    // The rename itself is only durable once the directory is flushed.
    const std::string directory = dirPart(target).empty() ? "." : dirPart(target);
    int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place here, so a directory that cannot be opened or flushed does
    // not turn the result into -1.
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return 0;
}

}  // namespace krv::platform
