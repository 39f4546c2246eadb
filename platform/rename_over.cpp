// Switching in files the program wrote aside itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/file.h"
#include "platform/path.h"
#include "platform/replace.h"

namespace krv::platform {

int renameOver(const std::string& from, const std::string& to) {
    const std::string source = resolvePath(from);
    const std::string target = resolveForCreate(to);
    // An existing target under another spelling is the one replaced.
    const std::string existing = resolvePath(to);
    struct stat st;
    const std::string& name = stat(existing.c_str(), &st) == 0 ? existing : target;
    // rename acts on the name itself, so a symbolic link there is replaced, not the file it points
    // to. Across file systems it fails with EXDEV.
    return ::rename(source.c_str(), name.c_str()) == 0 ? 0 : -1;
}

std::string followLinks(const std::string& path) {
    const std::string resolved = resolvePath(path);
    char* real = ::realpath(resolved.c_str(), nullptr);
    // realpath needs the whole path to exist, so a missing file or a dangling link falls back to
    // the resolved spelling.
    if (real == nullptr) return resolved;
    std::string result(real);
    std::free(real);
    return result;
}

int syncDirectory(const std::string& dir) {
    const std::string path = dir.empty() ? std::string(".") : resolvePath(dir);
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int result = ::fsync(fd);
    // close may overwrite errno, and the caller is to see the reason fsync gave.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return result == 0 ? 0 : -1;
}

int linkFile(const std::string& from, const std::string& to) {
    struct stat st;
    // lstat, not stat, so that even a dangling link counts as a taken name. A name that appears
    // after this test still makes link itself fail with EEXIST.
    if (::lstat(resolvePath(to).c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::link(resolvePath(from).c_str(), resolveForCreate(to).c_str()) == 0 ? 0 : -1;
}

int adoptModeAndOwner(const std::string& model, FILE* stream) {
    struct stat old;
    const int fd = streamDescriptor(stream);
    if (fd < 0 || ::stat(resolvePath(model).c_str(), &old) != 0) return -1;
    if (::fchmod(fd, old.st_mode & 07777) != 0) return -1;
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        struct stat now;
        // A refused fchown is no failure here: when owner and group do not match already, the
        // group alone is tried, and the result is 0 either way.
        if (::fstat(fd, &now) != 0 || now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
            // Not ours to give away: the group at least, as far as allowed.
            if (::fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0) return 0;
        }
    }
    return 0;
}

bool fileIdentity(const std::string& path, FileIdentity& id) {
    struct stat st;
    if (::stat(resolvePath(path).c_str(), &st) != 0) return false;
    id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

bool streamIdentity(FILE* stream, FileIdentity& id) {
    struct stat st;
    const int fd = streamDescriptor(stream);
    // Asked of the descriptor, so the answer holds after a rename; comparing it with fileIdentity
    // shows whether a path still names this file.
    if (fd < 0 || ::fstat(fd, &st) != 0) return false;
    id = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    return true;
}

}  // namespace krv::platform
