// Copying, removing work trees, attributes, directories and free space.
#include "common/fileutil.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <new>
#include <string>

#include "common/report.h"
#include "platform/dirsearch.h"
#include "platform/file.h"
#include "platform/fileops.h"
#include "platform/path.h"
#include "platform/system.h"

namespace krv {

namespace {

// Counts the first try too: one open plus at most 10 retries.
constexpr int kOpenAttempts = 11;
constexpr int kCopyPauseTicks = 27;
// Used when the start-up has not sized the buffer (or was given a size of 0), so that
// a copy never silently writes nothing.
constexpr std::size_t kDefaultDiskBuffer = 32 * 1024;

struct DiskBufferState {
    std::vector<unsigned char> bytes;
};

// Created on first use. References handed out by diskBuffer() stay bound to this one vector, but a
// later allocateDiskBuffer replaces its contents, so pointers into the bytes must not be kept
// across that call.
DiskBufferState& diskBufferState() {
    static DiskBufferState state;
    return state;
}

bool copyLogging() {
    const ReportState& rs = reportState();
    return rs.debugLevel > 0 && rs.program == Program::Krv2;
}

// Retries only while openMayPassLater accepts the error; other errors end the loop at once. errno
// is saved directly after each open because reporting may overwrite it, and the last saved value
// is what noteOpenFailure gets. Returns null when no attempt succeeded; otherwise the caller must
// close the stream.
FILE* openForCopy(const std::string& path, const char* mode, platform::Share share,
                  const char* which) {
    FILE* stream = platform::openFile(path, mode, share);
    int error = errno;
    for (int retry = 1; !stream && openMayPassLater(error) && retry < kOpenAttempts; ++retry) {
        reportProblem(kSeverityError, "Can't open '%s' (copy %s)...retry %d", path.c_str(), which,
                      retry);
        stream = platform::openFile(path, mode, share);
        error = errno;
    }
    if (!stream) noteOpenFailure(path, error);
    return stream;
}

// The directory as it exists on disk, with a trailing '/' ("" for the current one).
std::string directoryPrefix(const std::string& dir) {
    // An empty name has to stay empty: callers put the entry name straight behind the prefix, and
    // a lone '/' would point them at the root directory.
    if (dir.empty()) return dir;
    std::string resolved = platform::resolvePath(dir);
    if (resolved.back() != '/') resolved.push_back('/');
    return resolved;
}

// A link is never followed, also not to change its target's attributes.
bool isLink(const std::string& path) {
    // symlink_status looks at the link itself, where status would look at its target. With the
    // error code it does not throw on a failed lookup, and such a path counts as no link.
    std::error_code ec;
    return std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec));
}

}  // namespace

std::vector<unsigned char>& diskBuffer() {
    return diskBufferState().bytes;
}

int allocateDiskBuffer(std::size_t size) {
    try {
        // The new buffer is built first and swapped in afterwards, so a failed allocation leaves
        // the old one usable. A size of 0 succeeds and leaves the buffer empty, which copyFile
        // later replaces with the default size.
        std::vector<unsigned char> bytes(size);
        diskBufferState().bytes.swap(bytes);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    return 0;
}

int copyFile(const std::string& from, const std::string& to) {
    const bool logging = copyLogging();
    if (logging) logPrintf("\nCopying '%s' to '%s'...", from.c_str(), to.c_str());
    ReportState& rs = reportState();
    // The pause setting is shared state, changed only for the length of this copy. Every path
    // below must reach the line that restores it, which is why failures are carried in result
    // instead of returning early.
    const int savedTicks = rs.pauseTicks;
    rs.pauseTicks = kCopyPauseTicks;

    int result = 0;
    FILE* src = openForCopy(from, "rb", platform::Share::DenyWrite, "src");
    // The target is only touched once the source is open, so that a missing source
    // never truncates a file that was there.
    FILE* dst = src ? openForCopy(to, "wb+", platform::Share::Exclusive, "dest") : nullptr;
    if (!src || !dst) {
        result = kCopyOpenFailed;
    } else {
        std::int64_t mtime = 0;
        const bool haveTime = platform::getFileTime(from, mtime);
        std::vector<unsigned char>& buffer = diskBuffer();
        if (buffer.empty() && allocateDiskBuffer(kDefaultDiskBuffer) != 0) {
            result = kCopyWriteFailed;
        }
        // With a 32768-byte buffer, a 70000-byte file arrives as 32768, 32768 and 4464 bytes, then
        // 0. A count of 0 means either the end or a read error, so ferror has to tell them apart
        // after the loop.
        while (result == 0) {
            std::size_t got = std::fread(buffer.data(), 1, buffer.size(), src);
            if (got == 0) break;
            if (std::fwrite(buffer.data(), 1, got, dst) != got) result = kCopyWriteFailed;
        }
        // A read error or a failed final flush is as bad as a short write: the copy is
        // incomplete.
        if (result == 0 && std::ferror(src)) result = kCopyWriteFailed;
        // fclose stands first in the condition so that it runs even after an earlier failure.
        // Clearing dst keeps the cleanup below from closing it twice. The time is set only after
        // this, since flushing the last bytes would change it again.
        if (std::fclose(dst) != 0 && result == 0) result = kCopyWriteFailed;
        dst = nullptr;
        if (result == 0 && haveTime) platform::setFileTime(to, mtime);
    }

    rs.pauseTicks = savedTicks;
    if (src) std::fclose(src);
    if (dst) std::fclose(dst);
    // Only a started copy is deleted. After kCopyOpenFailed the target was not opened here, so a
    // file already standing there is kept.
    if (result == kCopyWriteFailed) platform::removeFile(to);
    if (logging) logPrintf("%s\n", result == 0 ? "OK" : "Error");
    return result;
}

int removeTree(const std::string& path, bool recursive) {
    const bool logging = reportState().debugLevel > 0;
    if (logging) {
        logPrintf("\nRemoving '%s'%srecursively...", path.c_str(), recursive ? " " : " non-");
    }
    const std::string dir = platform::dirPart(path);
    const std::string pattern = platform::baseName(path);
    // An empty directory part means the current directory and skips this test.
    if (!dir.empty() && !platform::isDirectory(dir)) {
        if (logging) logPrintf("Error\n");
        return kTreeCantEnter;
    }
    if (platform::removeMatchingEntries(directoryPrefix(dir), pattern, recursive) != 0) {
        // errno is evaluated before anything is logged, because logging may change it. It
        // separates a directory that vanished since the test above from entries that could not be
        // removed.
        const bool cantEnter = errno == ENOENT || errno == ENOTDIR;
        if (logging) logPrintf("Error\n");
        return cantEnter ? kTreeCantEnter : kTreeLeftOver;
    }
    if (logging) logPrintf("OK\n");
    return 0;
}

int makeWritable(const std::string& pattern) {
    const bool logging = reportState().debugLevel > 0;
    if (logging) logPrintf("\nSetting R/W access to '%s'...", pattern.c_str());
    std::string dir = platform::dirPart(pattern);
    std::string base = directoryPrefix(dir);
    for (const platform::DirEntry& entry :
         platform::findFiles(dir, platform::baseName(pattern), platform::kAttrHidden)) {
        std::string full = base + entry.name;
        // The attribute test comes first, so the extra link lookup is made only for read-only
        // entries.
        if ((entry.attributes & platform::kAttrReadOnly) && !isLink(full)) {
            platform::setReadOnly(full, false);
        }
    }
    if (logging) logPrintf("OK\n");
    return 0;
}

int changeDirectory(const std::string& path) {
    if (path.empty()) return 0;
    std::string dir = path;
    // One trailing '/' is cut, so "WORK/" becomes "WORK"; the size test keeps the root "/" from
    // becoming empty.
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return platform::setCurrentDirectory(dir) == 0 ? 0 : -1;
}

std::uint64_t freeSpace(const std::string& path) {
    return platform::freeSpace(path);
}

}  // namespace krv
