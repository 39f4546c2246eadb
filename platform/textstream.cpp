/*
 * Presents a descriptor as a stdio stream that turns CR LF into LF on reading and LF into CR LF on
 * writing. openTextStream hands a TextFile to fopencookie as the cookie, and stdio then calls
 * readText, writeText, seekText and closeText with it. Reading runs ahead into `raw`, so the
 * descriptor usually stands behind the position the reader has reached. Writing and seeking must
 * allow for those unread bytes and then empty the buffer.
 */
#include "platform/textstream.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace krv::platform {
namespace {

constexpr char kEndMark = 0x1A;  // Ctrl-Z

struct TextFile {
    int fd = -1;
    char raw[8192];
    std::size_t pos = 0;  // next unread byte in raw
    std::size_t len = 0;  // bytes in raw
    bool atEnd = false;   // the descriptor returned end of file
};

// Makes at least `want` unread bytes available unless the file ends first.
// false on a read error.
bool fill(TextFile& file, std::size_t want) {
    if (file.len - file.pos >= want || file.atEnd) return true;
    // Unread bytes move to the front, so a CR left at the very end of the buffer can be joined by
    // the byte after it.
    std::memmove(file.raw, file.raw + file.pos, file.len - file.pos);
    file.len -= file.pos;
    file.pos = 0;
    while (file.len < want && !file.atEnd) {
        ssize_t n = read(file.fd, file.raw + file.len, sizeof file.raw - file.len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) file.atEnd = true;
        file.len += static_cast<std::size_t>(n);
    }
    return true;
}

ssize_t readText(void* cookie, char* out, size_t size) {
    TextFile& file = *static_cast<TextFile*>(cookie);
    size_t done = 0;
    while (done < size) {
        // Two bytes are asked for, to see whether LF follows a CR and whether a Ctrl-Z is the last
        // byte. On an error the text already converted is returned first.
        if (!fill(file, 2)) return done > 0 ? static_cast<ssize_t>(done) : -1;
        std::size_t available = file.len - file.pos;
        if (available == 0) break;
        char c = file.raw[file.pos];
        if (c == '\r' && available >= 2 && file.raw[file.pos + 1] == '\n') {
            out[done++] = '\n';
            file.pos += 2;
        } else if (c == kEndMark && available == 1) {
            file.pos += 1;  // the end-of-file mark is not part of the text
        } else {
            out[done++] = c;
            file.pos += 1;
        }
    }
    return static_cast<ssize_t>(done);
}

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

ssize_t writeText(void* cookie, const char* data, size_t size) {
    TextFile& file = *static_cast<TextFile*>(cookie);
    if (file.len != file.pos) {
        // Writing after reading: continue at the logical position, not behind the buffer.
        if (lseek(file.fd, -static_cast<off_t>(file.len - file.pos), SEEK_CUR) < 0) return -1;
    }
    file.pos = file.len = 0;
    file.atEnd = false;
    char buffer[8192];
    std::size_t used = 0;
    for (size_t i = 0; i < size; ++i) {
        // One character can take two bytes, so the buffer is written out while there is still room
        // for both.
        if (used + 2 > sizeof buffer) {
            if (!writeAll(file.fd, buffer, used)) return -1;
            used = 0;
        }
        if (data[i] == '\n') buffer[used++] = '\r';
        buffer[used++] = data[i];
    }
    if (!writeAll(file.fd, buffer, used)) return -1;
    // Counts the caller's bytes, not the added CRs, since stdio compares the result with the size
    // it passed.
    return static_cast<ssize_t>(size);
}

int seekText(void* cookie, off64_t* offset, int whence) {
    TextFile& file = *static_cast<TextFile*>(cookie);
    off64_t target = *offset;
    if (whence == SEEK_CUR) {
        off64_t here = lseek(file.fd, 0, SEEK_CUR);
        if (here < 0) return -1;
        // With the descriptor at 8192 and 8000 bytes unread, the reader stands at 192. Offsets
        // count bytes of the file, so a line end is two.
        target += here - static_cast<off64_t>(file.len - file.pos);
        whence = SEEK_SET;
    }
    off64_t result = lseek(file.fd, target, whence);
    if (result < 0) return -1;
    file.pos = file.len = 0;
    file.atEnd = false;
    *offset = result;
    return 0;
}

int closeText(void* cookie) {
    TextFile* file = static_cast<TextFile*>(cookie);
    // The cookie is freed even when close fails, as stdio does not use it again.
    int result = close(file->fd);
    delete file;
    return result;
}

}  // namespace

FILE* openTextStream(int fd, bool readable, bool writable) {
    TextFile* file = new (std::nothrow) TextFile;
    if (!file) {
        errno = ENOMEM;
        return nullptr;
    }
    file->fd = fd;
    cookie_io_functions_t io;
    io.read = readable ? readText : nullptr;
    io.write = writable ? writeText : nullptr;
    io.seek = seekText;
    io.close = closeText;
    // The mode only tells stdio which directions to allow; \"w\" does not truncate here, because
    // the descriptor is already open.
    const char* mode = readable && writable ? "r+" : (writable ? "w" : "r");
    FILE* stream = fopencookie(file, mode, io);
    if (!stream) {
        int saved = errno;
        // closeText has not run, so the descriptor stays open and remains the caller's. After
        // success, fclose closes it.
        delete file;
        errno = saved;
    }
    return stream;
}

}  // namespace krv::platform
