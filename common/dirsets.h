// Upload directory sets: the 206-byte records stored behind the configuration record,
// their effective limits, their invariants and the rewrite of the configuration file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/config.h"

namespace krv {

inline constexpr int kDirSetsOk = 0;
inline constexpr int kDirSetsCannotOpen = -1;
inline constexpr int kDirSetsReadError = -2;
inline constexpr int kDirSetsWriteError = -3;

// Number of whole sets in a configuration file of `fileLength` bytes (never negative).
std::size_t directorySetCount(std::int64_t fileLength);

// One set's 206 bytes, field by field.
void encodeDirectorySet(const DirectorySet& set, std::uint8_t* out);
void decodeDirectorySet(const std::uint8_t* in, DirectorySet& set);

// Reads the sets of an open configuration stream in order, from the end of the record to
// the end of the file (a partial record at the end is ignored), at most `maxSets`.
int readDirectorySets(FILE* stream, std::vector<DirectorySet>& sets,
                      std::size_t maxSets = SIZE_MAX);
// Opens the file for reading with deny-write sharing (one attempt) and reads its sets.
int loadDirectorySets(const std::string& path, std::vector<DirectorySet>& sets,
                      std::size_t maxSets = SIZE_MAX);

// The whole file image: the stored record bytes (exactly 4696) and every set in order.
std::vector<std::uint8_t> configFileImage(const std::vector<std::uint8_t>& recordBytes,
                                          const std::vector<DirectorySet>& sets);

// Replaces the configuration file with `image`: written beside it, flushed and renamed
// over it, keeping its mode and owner (a symbolic link stays a link to the rewritten
// file), so that a failed write leaves the old file as it was. `held` is the file as the
// caller opened it with platform::openForReplace, held until the caller closes it;
// without it the file is opened exclusively here, once, so that no reader holds it.
int replaceConfigFile(const std::string& path, const std::vector<std::uint8_t>& image,
                      FILE* held = nullptr);

// Limits in force for a set: its own when not 0, else the configuration's.
int effectiveTotalDupLimit(const DirectorySet& set, const ConfigRecord& cfg);
int effectiveExecDupLimit(const DirectorySet& set, const ConfigRecord& cfg);
int effectiveAgeLimit(const DirectorySet& set, const ConfigRecord& cfg);

// " Directory:       %s  (%d of %d)\n" with the source directory, or "Unconfigured".
std::string directorySetLogLine(const DirectorySet* set, int number, int count);

// A directory value with its trailing '/' (an empty value stays empty).
std::string withTrailingSlash(std::string dir);

// Checks what the editor keeps true of a stored set; `problem` says what is wrong.
bool directorySetValid(const DirectorySet& set, std::string* problem);

// Removes the sets with an empty source directory, keeping the order of the rest.
// Returns the number of the first set whose number changed (1-based), or 0.
int compactDirectorySets(std::vector<DirectorySet>& sets);

}  // namespace krv
