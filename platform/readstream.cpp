#include "platform/readstream.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

namespace krv::platform {
namespace {

// What a stream keeps of its file starts small (most files a scan or a check opens are)
// and grows while the file is read on from where the last block ended.
constexpr std::size_t kFirstBlock = 16 << 10;
constexpr std::size_t kLargestBlock = 256 << 10;

struct ReadFile {
    int fd = -1;
    FILE* stream = nullptr;
    off64_t pos = 0;  // the stream's position in the file
    std::unique_ptr<char[]> block;
    std::size_t room = 0;    // the block's size
    off64_t blockStart = 0;  // the file's bytes [blockStart, blockStart + blockLength)
    std::size_t blockLength = 0;
    bool pipe = false;  // not seekable: read as it comes
};

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<FILE*, int>& registry() {
    static std::unordered_map<FILE*, int> streams;
    return streams;
}

ssize_t readAt(int fd, char* out, std::size_t count, off64_t offset) {
    for (;;) {
        const ssize_t got = pread(fd, out, count, offset);
        if (got >= 0 || errno != EINTR) return got;
    }
}

ssize_t readFromPipe(ReadFile& file, char* out, std::size_t count) {
    for (;;) {
        const ssize_t got = ::read(file.fd, out, count);
        if (got >= 0 || errno != EINTR) return got;
    }
}

ssize_t readStream(void* cookie, char* out, size_t count) {
    ReadFile& file = *static_cast<ReadFile*>(cookie);
    if (count == 0) return 0;
    if (file.pipe) return readFromPipe(file, out, count);
    const off64_t blockEnd = file.blockStart + static_cast<off64_t>(file.blockLength);
    if (file.pos < file.blockStart || file.pos >= blockEnd) {
        if (file.pos >= blockEnd && file.blockLength > 0 && file.blockLength < file.room) {
            // The block ends the file. What lies beyond (the file may have grown) goes
            // straight to the caller, and the block stays for a return to its bytes.
            const ssize_t got = readAt(file.fd, out, count, file.pos);
            if (got > 0) file.pos += got;
            return got;
        }
        // Read on where the last block ended: a larger block next time.
        const bool onwards =
            file.room != 0 && file.pos == blockEnd && file.blockLength == file.room;
        std::size_t room = file.room == 0 ? kFirstBlock : file.room;
        if (onwards) room = std::min(room * 4, kLargestBlock);
        if (count >= room) {
            // A read as large as a block goes straight to the caller.
            const ssize_t got = readAt(file.fd, out, count, file.pos);
            if (got < 0 && errno == ESPIPE) {
                file.pipe = true;
                return readFromPipe(file, out, count);
            }
            if (got > 0) file.pos += got;
            return got;
        }
        const off64_t keptStart = file.blockStart;
        const std::size_t keptLength = room == file.room ? file.blockLength : 0;
        if (room != file.room) {
            std::unique_ptr<char[]> block(new (std::nothrow) char[room]);
            if (!block) {
                errno = ENOMEM;
                return -1;
            }
            file.block = std::move(block);
            file.room = room;
        }
        file.blockLength = 0;
        const ssize_t got = readAt(file.fd, file.block.get(), file.room, file.pos);
        if (got < 0) {
            if (errno != ESPIPE) return -1;
            file.pipe = true;
            return readFromPipe(file, out, count);
        }
        if (got == 0) {
            // Nothing was read over the block: it stays.
            file.blockStart = keptStart;
            file.blockLength = keptLength;
            return 0;
        }
        file.blockStart = file.pos;
        file.blockLength = static_cast<std::size_t>(got);
    }
    const auto at = static_cast<std::size_t>(file.pos - file.blockStart);
    const std::size_t n = std::min(count, file.blockLength - at);
    std::memcpy(out, file.block.get() + at, n);
    file.pos += static_cast<off64_t>(n);
    return static_cast<ssize_t>(n);
}

int seekStream(void* cookie, off64_t* offset, int whence) {
    ReadFile& file = *static_cast<ReadFile*>(cookie);
    if (file.pipe) {
        errno = ESPIPE;
        return -1;
    }
    off64_t base = 0;
    if (whence == SEEK_CUR) {
        base = file.pos;
    } else if (whence == SEEK_END) {
        struct stat st;
        if (fstat(file.fd, &st) != 0) return -1;
        if (!S_ISREG(st.st_mode)) {
            const off64_t end = lseek(file.fd, 0, SEEK_END);
            if (end < 0) return -1;
            st.st_size = end;
        }
        base = st.st_size;
    } else if (whence != SEEK_SET) {
        errno = EINVAL;
        return -1;
    }
    if (*offset > 0 && base > INT64_MAX - *offset) {
        errno = EOVERFLOW;
        return -1;
    }
    const off64_t target = base + *offset;
    if (target < 0) {
        errno = EINVAL;
        return -1;
    }
    file.pos = target;
    *offset = target;
    return 0;
}

int closeStream(void* cookie) {
    ReadFile* file = static_cast<ReadFile*>(cookie);
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        registry().erase(file->stream);
    }
    const int result = close(file->fd);
    delete file;
    return result;
}

}  // namespace

FILE* openReadStream(int fd) {
    ReadFile* file = new (std::nothrow) ReadFile;
    if (!file) {
        errno = ENOMEM;
        return nullptr;
    }
    file->fd = fd;
    cookie_io_functions_t io;
    io.read = readStream;
    io.write = nullptr;
    io.seek = seekStream;
    io.close = closeStream;
    FILE* stream = fopencookie(file, "r", io);
    if (!stream) {
        const int saved = errno;
        delete file;
        errno = saved;
        return nullptr;
    }
    file->stream = stream;
    try {
        std::lock_guard<std::mutex> lock(registryMutex());
        registry()[stream] = fd;
    } catch (...) {
        // Without its place in the table the stream could not tell its descriptor.
        file->fd = -1;
        fclose(stream);
        errno = ENOMEM;
        return nullptr;
    }
    return stream;
}

int readStreamDescriptor(FILE* stream) {
    std::lock_guard<std::mutex> lock(registryMutex());
    const auto it = registry().find(stream);
    return it == registry().end() ? -1 : it->second;
}

}  // namespace krv::platform
