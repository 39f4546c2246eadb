// Files with DOS sharing modes, byte-range locks and DOS text streams.
//
// Sharing modes are enforced across processes with open-file-description locks on
// reserved bytes far beyond any real data, so they vanish when the file is closed or
// the process dies. See docs/platform.md.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace krv::platform {

enum class Share {
    DenyNone,   // others may read and write
    DenyWrite,  // others may read; an opener for writing is refused
    Exclusive,  // nobody else may open the file
};

// Opens `path` (through the case-insensitive resolver) with a C mode string
// ("rb", "rb+", "wb", "wb+", "ab", "a+b", "rt", "wt", "wt+", "at", "r", "w", "a", ...)
// and a sharing mode. A mode without 'b' opens a DOS text stream: '\n' is written as
// CR LF; reading accepts CR LF and LF and drops a trailing Ctrl-Z.
// Returns the stream, or nullptr with errno set (EBUSY for a sharing violation, EACCES
// when permission is denied, ENOENT when the file is missing for "r" modes). Close with fclose().
FILE* openFile(const std::string& path, const char* mode, Share share);

// Creates `path` only when no file of that name (in any case) exists yet, opened with
// `mode` ("wt+", "wb", ...) and `share`. The file appears under its name with its sharing
// locks already taken, so nobody ever sees it unheld. nullptr with errno EEXIST when the
// name exists, else as openFile.
FILE* createNewFile(const std::string& path, const char* mode, Share share);

// true when another open of the file holds its sharing locks (it is open through
// openFile somewhere). Found without taking a lock, so that it never makes another
// process's open fail.
bool isOpenElsewhere(const std::string& path);

// true when the binary stream is still the file that `path` names (not one removed or
// replaced meanwhile).
bool streamIsNamed(FILE* stream, const std::string& path);

// The descriptor under a binary stream from openFile (-1 for a text stream).
int streamDescriptor(FILE* stream);

// Size and modification time of the regular file under a binary stream from openFile.
// false for a text stream or anything but a regular file.
bool streamStatus(FILE* stream, std::int64_t& size, std::int64_t& mtime);

// Reads up to `count` bytes at `offset` of the file under a binary stream, straight into
// `out`, leaving the stream's own position and buffer alone. The bytes read, 0 at the
// end, -1 on an error or for a stream without a descriptor.
std::int64_t readStreamAt(FILE* stream, std::int64_t offset, void* out, std::size_t count);

// Writes the stream's pending output and cuts the file to `length` bytes. 0 / -1.
int truncateStream(FILE* stream, std::int64_t length);
// Writes the stream's pending output and has the system put the file's data on disk
// before returning. 0 / -1.
int syncStream(FILE* stream);

// A regular file of this node's own unpack tree, read from its start to its end.
// Nobody but this process opens such a file: the tree is the node's alone, and the
// children that unpacked or tested it have ended. So it takes no sharing locks and has
// no stream: each read is one system call into the caller's buffer, from where the last
// one ended. A link is not followed. Any other file is opened with openFile.
class WorkFileReader {
  public:
    WorkFileReader() = default;
    ~WorkFileReader() { close(); }
    WorkFileReader(const WorkFileReader&) = delete;
    WorkFileReader& operator=(const WorkFileReader&) = delete;

    // Opens `name`, an on-disk name (not resolved). false with errno set.
    bool open(const std::string& name);
    // Up to `count` bytes on from the last read: how many arrived, 0 at the end, -1 on an
    // error.
    std::int64_t read(std::uint8_t* out, std::size_t count);
    // Up to `count` bytes from `offset`, leaving the next read where it was.
    std::int64_t readAt(std::int64_t offset, std::uint8_t* out, std::size_t count);
    void close();
    bool isOpen() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// A hold on an upload for the one process that works on it, from its selection until it
// has been disposed of: a second hold on the name in that directory (in any case) is
// refused, also when the file under the name has been replaced (a repack) or is gone.
// A file open for writing through openFile is not taken. The hold keeps no descriptor
// of the file: the holder's own opens, renames, moves and removals are not affected,
// and the holds of one directory share one descriptor of it, however many there are.
// A hold ends with release(), with the object, or with the process.
class FileHold {
  public:
    enum Status {
        kHeld,
        kHeldElsewhere,  // another process holds it, or has it open for writing
        kNotRegular,     // a link, pipe, socket, device or directory: never opened
        kMissing,        // not there (any more)
        kFailed,         // could not be opened; errno tells why
    };
    FileHold() = default;
    ~FileHold() { release(); }
    FileHold(FileHold&& other) noexcept;
    FileHold& operator=(FileHold&& other) noexcept;
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;

    // Takes the hold on `path`, an on-disk name (not resolved, links not followed).
    Status take(const std::string& path);
    void release();
    // Releases every hold of `holds` and empties it, at a cost that does not grow with
    // the number of holds a directory has.
    static void releaseAll(std::vector<FileHold>& holds);
    bool held() const { return held_; }

  private:
    bool held_ = false;
    std::uint64_t device_ = 0;  // the directory
    std::uint64_t inode_ = 0;
    std::int64_t byte_ = 0;  // the name's byte in it
};

// Takes the descriptors of the held directories out of the descriptor table while the
// holds stay, until the next hold is taken or released. Called before a child starts:
// a descriptor in the table is dropped by every child at its start and its end, and
// each drop goes through every lock on the directory, so that with a hold per upload a
// child's start would cost as much as the set is long.
void parkHeldDirectories();

// Locks bytes [start, start+length) of the file for writing, retrying every 100 ms for
// up to `timeoutMs` milliseconds. 0 locked; -1 timed out or failed.
int lockRange(FILE* stream, std::int64_t start, std::int64_t length, int timeoutMs);
// Releases a lock taken with lockRange. 0 released; -1 failed.
int unlockRange(FILE* stream, std::int64_t start, std::int64_t length);

}  // namespace krv::platform
