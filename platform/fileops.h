// File and directory operations. Every path goes through the resolver.
#pragma once

#include <cstdint>
#include <string>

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

// Read-only means no write permission bit. Clearing restores the owner's write bit.
bool isReadOnly(const std::string& path);
bool setReadOnly(const std::string& path, bool readOnly);

// Renames or moves without ever replacing an existing target; across file systems it
// copies, checks and deletes. 0 done; -1 failed (errno set; EEXIST when the target exists).
int renameFile(const std::string& from, const std::string& to);
int removeFile(const std::string& path);       // 0 / -1
int makeDirectory(const std::string& path);    // 0 / -1 (EEXIST when present)
int removeDirectory(const std::string& path);  // 0 / -1 (must be empty)

// The current directory with a trailing '/'.
std::string currentDirectory();
int setCurrentDirectory(const std::string& path);  // 0 / -1

}  // namespace krv::platform
