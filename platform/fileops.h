// File and directory operations. Every path goes through the resolver.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dirsearch.h"

namespace krv::platform {

// DOS date and time words: date = (year-1980)<<9 | month<<5 | day;
// time = hours<<11 | minutes<<5 | seconds/2.
struct DosStamp {
    std::uint16_t date = 0;
    std::uint16_t time = 0;
};

bool fileExists(const std::string& path);  // a file or directory
bool isDirectory(const std::string& path);
std::int64_t fileSize(const std::string& path);  // -1 when missing

// Modification time as DOS words (local time). false when missing.
bool getFileStamp(const std::string& path, DosStamp& stamp);
bool setFileStamp(const std::string& path, DosStamp stamp);
bool getFileTime(const std::string& path, std::int64_t& mtime);
// A modification time (seconds since the epoch) as DOS words, as getFileStamp gives it.
bool stampFromTime(std::int64_t mtime, DosStamp& stamp);
bool setFileTime(const std::string& path, std::int64_t mtime);

// What tells one content of a file from another without reading it: which file the name
// leads to, its size and its modification time, with one status call.
struct FileVersion {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeSeconds = 0;
    std::int64_t mtimeNanoseconds = 0;
    bool operator==(const FileVersion&) const = default;
};
// The version of the file `path` names now (links followed). false when there is none.
// `settled` tells whether its modification time lies far enough in the past that a
// further change within the same time stamp is out of the question: file systems stamp
// in steps of up to two seconds, so a file written just now may change again unseen.
bool fileVersion(const std::string& path, FileVersion& version, bool& settled);

// Read-only means no write permission bit. Clearing restores the owner's write bit.
bool isReadOnly(const std::string& path);
bool setReadOnly(const std::string& path, bool readOnly);

// Renames or moves without ever replacing an existing target; across file systems it
// copies, checks and deletes. 0 done; -1 failed (errno set; EEXIST when the target exists).
int renameFile(const std::string& from, const std::string& to);

// Swaps two existing entries of one file system in a single step, so that neither name
// is ever missing. 0 done; -1 failed (errno set; EINVAL or ENOSYS where the file system
// cannot swap, EXDEV across file systems): nothing changed.
int exchangeFiles(const std::string& first, const std::string& second);
int removeFile(const std::string& path);       // 0 / -1
int makeDirectory(const std::string& path);    // 0 / -1 (EEXIST when present)
int removeDirectory(const std::string& path);  // 0 / -1 (must be empty)

// Identifies a directory while it exists, whatever path leads to it.
struct DirectoryId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const DirectoryId&) const = default;
};

// --- work trees
// Trees that an unpacker filled are handled relative to open directory handles: no path
// length limits them, a link is never followed (it is removed as a link), and a directory
// unpacked without read, search or write access is opened up first (only this node
// writes in its work trees).

// Removes the directory `path` and everything in it (a link or file of that name is
// removed itself). 0 when nothing of it is left, also when it was not there; -1 (errno
// set) when something remains.
int removeDirectoryTree(const std::string& path);
// Removes the entries of directory `dir` whose names match the DOS wildcard `pattern`,
// hidden ones included; with `recursive`, matching directories go with everything in
// them, without it directories are left alone. 0 when no matching entry is left; -1
// (errno set) when one remains or `dir` cannot be opened (ENOENT, ENOTDIR).
int removeMatchingEntries(const std::string& dir, const std::string& pattern, bool recursive);
// Removes the entries of directory `dir` that are not directories and whose names `match`
// accepts, hidden ones included, without looking below it; a link is removed as a link,
// never followed. `removed` (when given) gets the names removed. 0 when no accepted entry
// is left; -1 (errno set) when one remains or `dir` cannot be opened.
int removeFilesWhere(const std::string& dir, const std::function<bool(const std::string&)>& match,
                     std::vector<std::string>* removed = nullptr);
// Removes everything in directory `dir` (hidden entries and directories with all below
// them included), and `id` gets the identity of the directory it emptied, from the same
// handle. 0 when nothing that was there is left; -1 (errno set) otherwise.
int emptyDirectory(const std::string& dir, DirectoryId& id);
// Removes everything below `dir` that is neither a regular file nor a directory (links,
// FIFOs, sockets, devices), and every file that has a second name (a hard link, whose
// other name may lie anywhere). `removed` (when given) gets their paths relative to `dir`.
// 0 when none is left; -1 (errno set) when one remains or a directory of the tree could
// not be looked through.
int removeSpecialEntries(const std::string& dir, std::vector<std::string>* removed = nullptr);
// The same, and when it returns 0, `remaining` holds the entries left at the top of `dir`
// as findFiles(dir, "*.*", kAttrDirectory | kAttrHidden) would list them then, from the
// statuses the walk took.
int removeSpecialEntries(const std::string& dir, std::vector<std::string>* removed,
                         std::vector<DirEntry>& remaining);
// true when `path` is a directory (not a link) that holds nothing.
bool isEmptyDirectory(const std::string& path);

// The identity of directory `path` ("." for the current one), the last component not
// followed when it is a link. false when it is not a directory.
bool directoryId(const std::string& path, DirectoryId& id);

// The current directory held open, so that the way back to it does not depend on a path
// (which may be longer than any path can be, deep in an unpacked tree). -1 when it
// cannot be had.
int holdCurrentDirectory();
int returnToDirectory(int handle);  // 0 / -1
void releaseDirectory(int handle);

// The current directory with a trailing '/'.
std::string currentDirectory();
int setCurrentDirectory(const std::string& path);  // 0 / -1

}  // namespace krv::platform
