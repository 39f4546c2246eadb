#include "platform/file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/path.h"
#include "platform/path_stat.h"
#include "platform/readstream.h"
#include "platform/system.h"
#include "platform/textstream.h"

namespace krv::platform {
namespace {

// Reserved bytes far beyond any real data; holding locks there marks how a file is open.
constexpr off_t kOpenByte = off_t{1} << 62;      // everyone shared; Exclusive takes it alone
constexpr off_t kDenyWriteByte = kOpenByte + 1;  // shared by deny-write holders
constexpr off_t kWriterByte = kOpenByte + 2;     // shared by openers for writing
// Shared by an exclusive reader whose descriptor cannot be opened for writing (a
// read-only file), since such a descriptor cannot take a write lock.
constexpr off_t kExclusiveReaderByte = kOpenByte + 3;
// In a directory: for each upload name held there by a FileHold a pair of bytes (see
// nameByte): the claim, and the byte after it that marks the hold as taken. Both are
// locked by one open file, so the kernel keeps them as one lock: every lock on the
// directory is walked by each later lock call there, and a set of thousands of uploads
// would otherwise pay for twice as many.
constexpr off_t kNameBytes = kOpenByte + 16;
constexpr off_t kNamePairs = off_t{1} << 39;

struct Mode {
    int flags = 0;
    bool read = false;
    bool write = false;
    bool truncate = false;
    bool append = false;
    bool binary = false;
    bool creates = false;
};

bool parseMode(const char* text, Mode& mode) {
    if (!text || !*text) return false;
    bool plus = std::strchr(text + 1, '+') != nullptr;
    mode.binary = std::strchr(text + 1, 'b') != nullptr;
    switch (text[0]) {
        case 'r':
            mode.read = true;
            mode.write = plus;
            break;
        case 'w':
            mode.write = true;
            mode.read = plus;
            mode.truncate = true;
            mode.creates = true;
            break;
        case 'a':
            mode.write = true;
            mode.read = plus;
            mode.append = true;
            mode.creates = true;
            break;
        default:
            return false;
    }
    for (const char* p = text + 1; *p; ++p) {
        if (*p != '+' && *p != 'b' && *p != 't') return false;
    }
    return true;
}

int setLock(int fd, short type, off_t start, off_t length) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = start;
    lock.l_len = length;
    return fcntl(fd, F_OFD_SETLK, &lock);
}

// true when another open file holds any lock on `byte`.
bool heldElsewhere(int fd, off_t byte) {
    struct flock lock;
    std::memset(&lock, 0, sizeof lock);
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = byte;
    lock.l_len = 1;
    if (fcntl(fd, F_OFD_GETLK, &lock) != 0) return true;
    return lock.l_type != F_UNLCK;
}

bool lockRefused(int result) {
    return result != 0 && (errno == EAGAIN || errno == EACCES);
}

// Takes the sharing locks for an open descriptor. 0 taken; -1 with errno set (EBUSY
// for a sharing violation, so that it is told apart from a permission denied). Locks taken so far
// vanish with the descriptor.
int takeSharingLocks(int fd, bool writes, bool exclusiveReader, Share share) {
    if (exclusiveReader) {
        if (setLock(fd, F_RDLCK, kExclusiveReaderByte, 1) != 0 || heldElsewhere(fd, kOpenByte) ||
            heldElsewhere(fd, kExclusiveReaderByte)) {
            errno = EBUSY;
            return -1;
        }
        return 0;
    }
    short openType = share == Share::Exclusive ? F_WRLCK : F_RDLCK;
    int result = setLock(fd, openType, kOpenByte, 1);
    if (lockRefused(result) || (result == 0 && heldElsewhere(fd, kExclusiveReaderByte))) {
        errno = EBUSY;
        return -1;
    }
    if (result != 0) return -1;
    if (writes) {
        if (setLock(fd, F_RDLCK, kWriterByte, 1) != 0) return -1;
        if (heldElsewhere(fd, kDenyWriteByte)) {
            errno = EBUSY;
            return -1;
        }
    }
    if (share == Share::DenyWrite) {
        if (setLock(fd, F_RDLCK, kDenyWriteByte, 1) != 0) return -1;
        if (heldElsewhere(fd, kWriterByte)) {
            errno = EBUSY;
            return -1;
        }
    }
    return 0;
}

// A text file opened for appending loses a trailing Ctrl-Z, so that what is appended
// is not hidden behind the end-of-file mark.
void dropTrailingEndMark(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return;
    char last = 0;
    if (pread(fd, &last, 1, st.st_size - 1) == 1 && last == 0x1A) {
        if (ftruncate(fd, st.st_size - 1) != 0) return;
    }
}

const char* streamMode(const Mode& mode) {
    if (mode.append) return mode.read ? "a+" : "a";
    if (mode.truncate) return mode.read ? "w+" : "w";
    return mode.write ? "r+" : "r";
}

}  // namespace

namespace {

// Empties a file opened for rewriting. A file that is empty already (a new one) is not
// truncated: on ext4 a truncation to zero marks the file for writing out at its close,
// which makes every new work file cost a disk write and its removal a freeing of blocks.
int emptyFile(int fd) {
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) return 0;
    return ftruncate(fd, 0);
}

}  // namespace

FILE* openFile(const std::string& path, const char* modeText, Share share) {
    Mode mode;
    if (!parseMode(modeText, mode)) {
        errno = EINVAL;
        return nullptr;
    }
    // A file opened without creating is tried by its name as written first (or as the
    // kept directory names know it); only a missing name is resolved.
    std::string resolved;
    if (!mode.creates) {
        resolved = nameToTryFirst(path);
    } else {
        struct stat st;
        bool found = false;
        resolved = resolvePathStat(path, st, found);
        if (!found) resolved = resolveForCreate(path);
    }

    // Truncation waits until the sharing check has passed, so a refused opener never
    // empties a file that someone else holds.
    int flags = O_CLOEXEC | (mode.creates ? O_CREAT : 0) | (mode.append ? O_APPEND : 0);
    bool exclusiveReader = false;
    auto openDescriptor = [&](const std::string& name) {
        exclusiveReader = false;
        if (mode.write) {
            // Read access as well, because the sharing locks are shared (read) locks.
            return open(name.c_str(), flags | O_RDWR, 0666);
        }
        if (share == Share::Exclusive) {
            // The exclusive lock is a write lock and needs a descriptor open for writing.
            int fd = open(name.c_str(), flags | O_RDWR, 0666);
            if (fd < 0 &&
                (errno == EACCES || errno == EROFS || errno == ETXTBSY || errno == EPERM)) {
                fd = open(name.c_str(), flags | O_RDONLY, 0666);
                exclusiveReader = true;
            }
            return fd;
        }
        return open(name.c_str(), flags | O_RDONLY, 0666);
    };
    int fd = openDescriptor(resolved);
    if (fd < 0 && !mode.creates && resolved == path && (errno == ENOENT || errno == ENOTDIR)) {
        const int saved = errno;
        const std::string onDisk = resolvePath(path);
        if (onDisk != path) {
            fd = openDescriptor(onDisk);
        } else {
            errno = saved;
        }
    }
    if (fd < 0) return nullptr;

    if (takeSharingLocks(fd, mode.write, exclusiveReader, share) != 0 ||
        (mode.truncate && emptyFile(fd) != 0)) {
        int saved = errno;
        close(fd);
        errno = saved;
        return nullptr;
    }
    if (mode.append && !mode.binary) dropTrailingEndMark(fd);

    // A file that nobody may write while it is open is read through a stream that keeps
    // what it has read and where it is.
    FILE* stream = nullptr;
    if (!mode.binary) {
        stream = openTextStream(fd, mode.read, mode.write);
    } else if (!mode.write && share != Share::DenyNone) {
        stream = openReadStream(fd);
    } else {
        stream = fdopen(fd, streamMode(mode));
    }
    if (!stream) {
        int saved = errno;
        close(fd);
        errno = saved;
    }
    return stream;
}

FILE* createNewFile(const std::string& path, const char* modeText, Share share) {
    Mode mode;
    if (!parseMode(modeText, mode) || !mode.creates) {
        errno = EINVAL;
        return nullptr;
    }
    struct stat st;
    bool found = false;
    resolvePathStat(path, st, found);
    if (found) {
        errno = EEXIST;
        return nullptr;
    }
    const std::string resolved = resolveForCreate(path);
    std::string dir = dirPart(resolved);
    if (dir.empty()) dir = ".";
    // A nameless file in the directory is locked first and only then given its name;
    // the link fails when the name has been taken meanwhile.
    int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    bool byName = fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL);
    if (fd >= 0) {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (takeSharingLocks(fd, true, false, share) != 0 ||
            linkat(AT_FDCWD, self.c_str(), AT_FDCWD, resolved.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            const int saved = errno;
            close(fd);
            fd = -1;
            errno = saved;
            // The directory is there: only a missing /proc makes the link fail so.
            byName = saved == ENOENT;
        }
    }
    if (byName) {
        // Without nameless files: created by name and locked at once.
        fd = open(resolved.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
        if (fd >= 0 && takeSharingLocks(fd, true, false, share) != 0) {
            // Someone opened it in the moment before our lock: it is theirs now.
            const int saved = errno;
            close(fd);
            fd = -1;
            errno = saved == EBUSY ? EEXIST : saved;
        }
    }
    if (fd < 0) return nullptr;
    FILE* stream =
        mode.binary ? fdopen(fd, mode.read ? "w+" : "w") : openTextStream(fd, mode.read, true);
    if (!stream) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return stream;
}

bool isOpenElsewhere(const std::string& path) {
    // A plain open takes no lock, and closing it touches nobody else's.
    const int fd = open(resolvePath(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    const bool held = heldElsewhere(fd, kOpenByte) || heldElsewhere(fd, kExclusiveReaderByte);
    close(fd);
    return held;
}

bool streamIsNamed(FILE* stream, const std::string& path) {
    const int fd = streamDescriptor(stream);
    struct stat open, named;
    if (fd < 0 || fstat(fd, &open) != 0 || stat(resolvePath(path).c_str(), &named) != 0)
        return false;
    return open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

int streamDescriptor(FILE* stream) {
    if (!stream) return -1;
    const int fd = fileno(stream);
    return fd >= 0 ? fd : readStreamDescriptor(stream);
}

bool streamStatus(FILE* stream, std::int64_t& size, std::int64_t& mtime) {
    int fd = streamDescriptor(stream);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    size = static_cast<std::int64_t>(st.st_size);
    mtime = static_cast<std::int64_t>(st.st_mtime);
    return true;
}

std::int64_t readStreamAt(FILE* stream, std::int64_t offset, void* out, std::size_t count) {
    const int fd = streamDescriptor(stream);
    if (fd < 0 || offset < 0) return -1;
    for (;;) {
        const ssize_t got = pread(fd, out, count, static_cast<off_t>(offset));
        if (got >= 0) return got;
        if (errno != EINTR) return -1;
    }
}

int truncateStream(FILE* stream, std::int64_t length) {
    const int fd = streamDescriptor(stream);
    if (fd < 0 || length < 0 || std::fflush(stream) != 0) return -1;
    return ftruncate(fd, static_cast<off_t>(length)) == 0 ? 0 : -1;
}

int syncStream(FILE* stream) {
    const int fd = streamDescriptor(stream);
    if (fd < 0 || std::fflush(stream) != 0) return -1;
    return fsync(fd) == 0 ? 0 : -1;
}

bool WorkFileReader::open(const std::string& name) {
    close();
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    return fd_ >= 0;
}

std::int64_t WorkFileReader::read(std::uint8_t* out, std::size_t count) {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    for (;;) {
        const ssize_t got = ::read(fd_, out, count);
        if (got >= 0 || errno != EINTR) return static_cast<std::int64_t>(got);
    }
}

std::int64_t WorkFileReader::readAt(std::int64_t offset, std::uint8_t* out, std::size_t count) {
    if (fd_ < 0 || offset < 0) {
        errno = fd_ < 0 ? EBADF : EINVAL;
        return -1;
    }
    for (;;) {
        const ssize_t got = ::pread(fd_, out, count, static_cast<off_t>(offset));
        if (got >= 0 || errno != EINTR) return static_cast<std::int64_t>(got);
    }
}

void WorkFileReader::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {

// Opens for a hold, never waiting and never following a last link. A set of many
// uploads in many directories could reach the soft limit of open files: it is raised to
// the hard one the first time.
int openForHold(const std::string& path, int extraFlags) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extraFlags;
    int fd = open(path.c_str(), flags);
    if (fd < 0 && errno == EMFILE) {
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
            limit.rlim_cur = limit.rlim_max;
            if (setrlimit(RLIMIT_NOFILE, &limit) == 0) fd = open(path.c_str(), flags);
        }
        if (fd < 0) errno = EMFILE;
    }
    return fd;
}

// The byte of the upload directory that stands for a name: names are one file to the
// BBS whatever their case. Two names may share a byte; each then waits for the other's
// run, as if it were the same upload.
off_t nameByte(const std::string& path) {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (char c : upperCase(baseName(path))) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 1099511628211ull;
    }
    return kNameBytes + 2 * static_cast<off_t>(hash % static_cast<std::uint64_t>(kNamePairs));
}

// The first lock another open file holds on [start, start+length), or false.
bool lockElsewhere(int fd, off_t start, off_t length, struct flock& found) {
    std::memset(&found, 0, sizeof found);
    found.l_type = F_WRLCK;
    found.l_whence = SEEK_SET;
    found.l_start = start;
    found.l_len = length;
    if (fcntl(fd, F_OFD_GETLK, &found) != 0) {
        found.l_start = start;
        found.l_len = length;  // cannot tell: taken for a holder
        return true;
    }
    return found.l_type != F_UNLCK;
}

// Takes a shared lock on the claim `byte` of `fd` and its mark `byte + 1` that no other
// open file holds. A descriptor open for reading can take no more than a shared lock, so
// two takers that come at the same moment may each see the other's claim: both then
// step back and try again after a random short wait. The winner marks its hold on the
// second byte, so that a later taker sees a real holder at once and does not wait.
// Three lock calls in all when nobody else is there.
FileHold::Status takeAlone(int fd, off_t byte) {
    const off_t mark = byte + 1;
    static std::minstd_rand waits(static_cast<unsigned>(getpid()));
    for (int attempt = 0;; ++attempt) {
        if (setLock(fd, F_RDLCK, byte, 1) != 0) return FileHold::kFailed;
        struct flock other;
        if (!lockElsewhere(fd, byte, 2, other)) {
            if (setLock(fd, F_RDLCK, mark, 1) == 0) return FileHold::kHeld;
            setLock(fd, F_UNLCK, byte, 1);
            return FileHold::kFailed;
        }
        setLock(fd, F_UNLCK, byte, 1);
        const bool marked =
            other.l_start <= mark && (other.l_len == 0 || other.l_start + other.l_len > mark);
        if (marked || attempt == 4) return FileHold::kHeldElsewhere;
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + waits() % 10));
    }
}

// The directories with held names: one descriptor each, and the names' bytes held.
// While children run, the descriptor is parked (see parkHeldDirectories): fd is -1 and
// `parked` is set.
struct HeldDirectory {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    int fd = -1;
    std::set<off_t> bytes;
    bool parked = false;
};

// A socket pair of this process whose queue holds the parked descriptors: a descriptor
// in flight keeps its open file, and with it the locks, without being in the table.
struct Parking {
    int sockets[2] = {-1, -1};
};

Parking& parking() {
    static Parking& state = *new Parking;
    return state;
}

std::vector<HeldDirectory>& heldDirectories() {
    // Never destroyed: a hold still taken when the process exits is released by the
    // system, whatever order the exit runs destructors in.
    static std::vector<HeldDirectory>& held = *new std::vector<HeldDirectory>;
    static pid_t owner = getpid();
    if (owner != getpid()) {
        // A forked copy shares the parent's descriptors, and so its locks: it lets go of
        // them (the parent keeps its holds) and holds what it holds on its own. The
        // parked ones stay in the parent's queue, which the copy must not read.
        for (const HeldDirectory& dir : held)
            if (dir.fd >= 0) close(dir.fd);
        held.clear();
        Parking& park = parking();
        for (int& socket : park.sockets) {
            if (socket >= 0) close(socket);
            socket = -1;
        }
        owner = getpid();
    }
    return held;
}

// The identity a parked descriptor travels with, so that it comes back to its entry.
struct ParkedKey {
    std::uint64_t device;
    std::uint64_t inode;
};

// A message of one key and room for one descriptor, as both ends of the parking use it.
struct ParkedMessage {
    iovec data;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    explicit ParkedMessage(ParkedKey& key) : data{&key, sizeof key} {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    ParkedMessage(const ParkedMessage&) = delete;
    ParkedMessage& operator=(const ParkedMessage&) = delete;
};

bool sendParked(int socket, const HeldDirectory& dir) {
    ParkedKey key{dir.device, dir.inode};
    ParkedMessage parked(key);
    msghdr& message = parked.message;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &dir.fd, sizeof(int));
    ssize_t sent;
    do {
        sent = sendmsg(socket, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(sizeof key);
}

// One parked descriptor and its identity; false when the queue is empty.
bool receiveParked(int socket, ParkedKey& key, int& fd) {
    ParkedMessage parked(key);
    msghdr& message = parked.message;
    ssize_t got;
    do {
        got = recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got < 0) return false;
    fd = -1;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS &&
            header->cmsg_len == CMSG_LEN(sizeof(int)))
            std::memcpy(&fd, CMSG_DATA(header), sizeof(int));
    }
    return got == static_cast<ssize_t>(sizeof key) || fd >= 0;
}

// Takes every parked descriptor back into the table, before a hold is taken or
// released. A descriptor that cannot come back keeps its locks until the process ends:
// its names stay held, and no new hold is taken in that directory.
void unparkHeldDirectories(std::vector<HeldDirectory>& held) {
    Parking& park = parking();
    if (park.sockets[1] < 0) return;
    bool any = false;
    for (const HeldDirectory& dir : held) any |= dir.parked;
    if (!any) return;
    ParkedKey key{};
    int fd = -1;
    while (receiveParked(park.sockets[1], key, fd)) {
        auto dir = std::find_if(held.begin(), held.end(), [&](const HeldDirectory& d) {
            return d.parked && d.device == key.device && d.inode == key.inode;
        });
        if (dir == held.end() || fd < 0) {
            if (fd >= 0) close(fd);
            continue;
        }
        dir->fd = fd;
        dir->parked = false;
    }
}

}  // namespace

void parkHeldDirectories() {
    std::vector<HeldDirectory>& held = heldDirectories();
    Parking& park = parking();
    for (HeldDirectory& dir : held) {
        if (dir.fd < 0) continue;
        if (park.sockets[0] < 0 &&
            socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, park.sockets) != 0) {
            park.sockets[0] = park.sockets[1] = -1;
            return;  // kept in the table: slower children, the same holds
        }
        if (!sendParked(park.sockets[0], dir)) continue;
        close(dir.fd);
        dir.fd = -1;
        dir.parked = true;
    }
}

FileHold::FileHold(FileHold&& other) noexcept
    : held_(other.held_), device_(other.device_), inode_(other.inode_), byte_(other.byte_) {
    other.held_ = false;
}

FileHold& FileHold::operator=(FileHold&& other) noexcept {
    if (this != &other) {
        release();
        held_ = other.held_;
        device_ = other.device_;
        inode_ = other.inode_;
        byte_ = other.byte_;
        other.held_ = false;
    }
    return *this;
}

FileHold::Status FileHold::take(const std::string& path) {
    release();
    // A pipe is never opened (an open could wait for a writer), nor a device; a link is
    // not followed.
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? kMissing : kFailed;
    if (!S_ISREG(st.st_mode)) return kNotRegular;
    int fd = openForHold(path, O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ELOOP) return kNotRegular;  // replaced by a link since
        return errno == ENOENT ? kMissing : kFailed;
    }
    Status status = kHeld;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        status = kNotRegular;
    } else if (heldElsewhere(fd, kWriterByte)) {
        status = kHeldElsewhere;  // being written
    }
    close(fd);
    if (status != kHeld) return status;

    // The name is held in its directory, so that the hold stays when the file under the
    // name is replaced or moved away.
    const std::string directory = dirPart(path).empty() ? std::string(".") : dirPart(path);
    struct stat dirStatus;
    if (stat(directory.c_str(), &dirStatus) != 0) return kFailed;
    std::vector<HeldDirectory>& held = heldDirectories();
    unparkHeldDirectories(held);
    auto dir = std::find_if(held.begin(), held.end(), [&](const HeldDirectory& d) {
        return d.device == dirStatus.st_dev && d.inode == dirStatus.st_ino;
    });
    if (dir != held.end() && dir->fd < 0) return kFailed;  // its descriptor did not come back
    if (dir == held.end()) {
        const int dirFd = openForHold(directory, O_DIRECTORY);
        if (dirFd < 0) return kFailed;
        held.push_back({static_cast<std::uint64_t>(dirStatus.st_dev),
                        static_cast<std::uint64_t>(dirStatus.st_ino),
                        dirFd,
                        {}});
        dir = held.end() - 1;
    }
    const off_t byte = nameByte(path);
    // Held here already (by this process, under this name or one sharing its byte).
    status = dir->bytes.count(byte) != 0 ? kHeldElsewhere : takeAlone(dir->fd, byte);
    if (status == kHeld) {
        dir->bytes.insert(byte);
        held_ = true;
        device_ = dir->device;
        inode_ = dir->inode;
        byte_ = byte;
    } else if (dir->bytes.empty()) {
        close(dir->fd);
        held.erase(dir);
    }
    return status;
}

void FileHold::release() {
    if (!held_) return;
    held_ = false;
    std::vector<HeldDirectory>& held = heldDirectories();
    unparkHeldDirectories(held);
    auto dir = std::find_if(held.begin(), held.end(), [&](const HeldDirectory& d) {
        return d.device == device_ && d.inode == inode_;
    });
    if (dir == held.end()) return;  // a forked copy's, let go of already
    if (dir->fd < 0) return;        // its descriptor did not come back: held until the end
    const off_t byte = static_cast<off_t>(byte_);
    setLock(dir->fd, F_UNLCK, byte, 2);
    dir->bytes.erase(byte);
    if (dir->bytes.empty()) {
        close(dir->fd);
        held.erase(dir);
    }
}

void FileHold::releaseAll(std::vector<FileHold>& holds) {
    std::vector<HeldDirectory>& held = heldDirectories();
    unparkHeldDirectories(held);
    // A directory all of whose holds go is let go of by closing its descriptor: one
    // call, where a release each would walk the directory's locks once per hold.
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> going;
    for (const FileHold& hold : holds)
        if (hold.held_) ++going[{hold.device_, hold.inode_}];
    for (auto dir = held.begin(); dir != held.end();) {
        const auto count = going.find({dir->device, dir->inode});
        if (count != going.end() && dir->fd >= 0 && count->second == dir->bytes.size()) {
            close(dir->fd);
            dir = held.erase(dir);
        } else {
            ++dir;
        }
    }
    for (FileHold& hold : holds) hold.release();  // what is left: one by one
    holds.clear();
}

int lockRange(FILE* stream, std::int64_t start, std::int64_t length, int timeoutMs) {
    int fd = streamDescriptor(stream);
    if (fd < 0 || start < 0 || length <= 0) return -1;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledWaitMs(timeoutMs));
    for (;;) {
        int result = setLock(fd, F_WRLCK, static_cast<off_t>(start), static_cast<off_t>(length));
        if (result == 0) return 0;
        if (!lockRefused(result) || std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(scaledWaitMs(100)));
    }
}

int unlockRange(FILE* stream, std::int64_t start, std::int64_t length) {
    int fd = streamDescriptor(stream);
    if (fd < 0 || start < 0 || length <= 0) return -1;
    return setLock(fd, F_UNLCK, static_cast<off_t>(start), static_cast<off_t>(length)) == 0 ? 0
                                                                                            : -1;
}

}  // namespace krv::platform
