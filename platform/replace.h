// Read-change-replace of a whole file that other programs read: the file is held
// exclusively while it is read and replaced, and the new contents only take its place
// once they are safely on disk.
#pragma once

#include <cstddef>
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
