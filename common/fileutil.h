// Small file and directory services: copying with retries, removing work trees, making
// files writable, changing directory, free space, names, trimming and date texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace krv {

// --- the shared disk buffer

// The one buffer all file copying goes through (diskBufferSize bytes from start-up).
std::vector<unsigned char>& diskBuffer();
// 0, or -1 when the memory cannot be had (the caller reports 0xEC04 "disk buffer").
int allocateDiskBuffer(std::size_t size);

// --- copying and removing

inline constexpr int kCopyOpenFailed = -1;
inline constexpr int kCopyWriteFailed = -2;

// Copies `from` to `to` through the disk buffer and gives `to` the date and time of
// `from`. Each failed open is retried with a box, at most 11 attempts per file.
// 0 copied; kCopyOpenFailed; kCopyWriteFailed (the target is deleted).
int copyFile(const std::string& from, const std::string& to);

inline constexpr int kTreeCantEnter = -1;
inline constexpr int kTreeLeftOver = -3;

// Removes what matches the pattern in the last part of `path` ("WORK/*.*"), hidden
// entries included; with `recursive`, matching directories go with everything in them.
// Every kind of entry is removed, links as links (never followed), read-only files and
// closed directories too, relative to open directory handles so that no path length
// limits it. 0 when nothing that matched is left; kTreeCantEnter when the directory
// cannot be opened; kTreeLeftOver when something remains.
int removeTree(const std::string& path, bool recursive);

// Makes every read-only file matching `pattern` writable, hidden ones too (whatever
// is packed again must also be counted, and the scan passes over read-only files).
// Links are left alone. Returns 0.
int makeWritable(const std::string& pattern);

// Enters the directory of `path` ("" does nothing). 0, or -1 when it cannot be entered.
int changeDirectory(const std::string& path);

// Free bytes on the file system holding `path`; 0 when it cannot be asked.
std::uint64_t freeSpace(const std::string& path);

// --- names and texts

// Cuts the extension (after the last '.' of the last path component) off `name` and
// returns it; nothing when the name has no '.'.
std::optional<std::string> cutExtension(std::string& name);

// Removes blanks, line feeds and tabs from the end (never the first character), then
// returns a pointer to the first character that is not a blank or tab.
char* trimBlanks(char* text);
// The same on a copy; returns the trimmed text.
std::string trimBlanks(const std::string& text);

// --- dates

struct DateStyle {
    int order = 0;  // 0 month-day-year, 1 day-month-year, 2 year-month-day
    char dateSeparator = '-';
    char timeSeparator = ':';
};

// The configured style and the date of the run's start, filled by the start-up.
struct DateState {
    DateStyle style;
    int runYear = 1980, runMonth = 1, runDay = 1;
    std::string runDate;  // formatted
    std::string runTime;
};

DateState& dateState();

// Sets the run's start date and time and their texts in the configured style.
void setRunDate(int year, int month, int day, int hour, int minute, int second);

// "%02d%c%02d%c%02d" in the style's order; the year is taken modulo 100.
std::string formatDate(int month, int day, int year, const DateStyle& style);
std::string formatDate(int month, int day, int year);
std::string formatTime(int hour, int minute, int second, char separator);

// The age in months of a DOS date against the run's start date; `text` (when given) gets
// its date text. A date in the future has age 0 and the run date as its text.
int formatDosDate(std::uint16_t dosDate, std::string* text = nullptr);

}  // namespace krv
