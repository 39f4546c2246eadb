// Read-change-replace of a whole file that other programs read: the file is held
// exclusively while it is read and replaced, and the new contents only take its place
// once they are safely on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace krv::platform {

// Opens `path` for reading with exclusive sharing, to be held while its contents are
// read, changed and replaced. While another opener holds the file it is tried again every
// 50 ms for up to `waitMs`; a file that another writer replaced in the meantime (the path
// now names a new file) is opened again, so that the contents read are the latest.
// nullptr with errno: EACCES when the file is still held elsewhere.
FILE* openForReplace(const std::string& path, int waitMs);

// Replaces the file at `path` with `size` bytes. A symbolic link is followed to the file
// it names, which is replaced (the link stays a link). The new contents are written beside
// that file under a temporary name, given the old file's mode and owner, flushed to disk,
// and renamed over it; the directory is then flushed too. A missing file is created (mode
// 0666 less the umask). A file we may not write is refused (EACCES), as is one whose owner
// cannot be kept (EPERM). 0 done; -1 with errno, the old file as it was.
int replaceFileContents(const std::string& path, const void* data, std::size_t size);

}  // namespace krv::platform

namespace krv::platform {

// For files that are switched in by the program itself (a new version written aside in
// the same directory): renames `from` over `to`, replacing it. Both are resolved. 0 / -1.
int renameOver(const std::string& from, const std::string& to);
// The file a path names once symbolic links are followed (resolved); the resolved path
// itself when it does not exist.
std::string followLinks(const std::string& path);
// Flushes the directory entry changes of directory `dir` ("" is the current one). 0 / -1.
int syncDirectory(const std::string& dir);
// A second name `to` for the file `from`, never replacing a file that is there (EEXIST).
// 0 / -1.
int linkFile(const std::string& from, const std::string& to);
// Gives the file under `stream` the mode and, where allowed, the owner of the file at
// `model`. 0 / -1.
int adoptModeAndOwner(const std::string& model, FILE* stream);

// Identifies a file while it exists under a name.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The file `path` names now (resolved); false when there is none.
bool fileIdentity(const std::string& path, FileIdentity& id);
// The file under an open stream; false when it cannot be told.
bool streamIdentity(FILE* stream, FileIdentity& id);

}  // namespace krv::platform
