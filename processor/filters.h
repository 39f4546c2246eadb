// The sysop's filters and TCANs: privileged users and files, special files to process,
// files never to process, the file name, size and description TCANs, and the internal
// exclusion list. A list is read once and read again whenever its file changes (another
// file under its name, another size or modification time), so a sysop's edit takes
// effect at the next upload even in a long run; a list that cannot be opened is reported
// and taken as empty.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "processor/fileentry.h"

namespace krv {

// Messages for lists that cannot be opened ("s": the list's path).
inline constexpr std::uint16_t kMsgFilterList = 0xE130;
inline constexpr const char* kMsgFilterListText = "Can't open the filter list '%s'";
inline constexpr std::uint16_t kMsgTcanList = 0xE131;
inline constexpr const char* kMsgTcanListText = "Can't open the TCAN list '%s'";

// Operation texts of the TCANs that fail an upload.
inline constexpr const char* kOpTextFilename = "Filename";
inline constexpr const char* kOpTextMinSize = "Minimum size";
inline constexpr const char* kOpTextMaxSize = "Maximum size";
inline constexpr const char* kOpTextDescription = "Description";

// 1 when the online user is on the privileged user list, 0 when not, -1 when the list
// cannot be opened. An empty user name is never privileged.
int isPrivilegedUser();
// Sets the privileged-file bit of every upload whose name the list matches. 0 or -1.
int markPrivilegedFiles(std::vector<FileEntry>& table);
// 1 when `name` (with its extension) is on the special files list, 0 when not, -1 when
// the list cannot be opened.
int isSpecialProcessFile(const std::string& name);
// Uploads on the never-process list pass untouched with result 202, each counted as the
// one file it is (its size and date from its directory entry). 0 or -1.
int markNeverProcess(std::vector<FileEntry>& table);
// Fails the uploads that are not privileged and whose names the file name TCAN list
// matches. 0 or -1.
int tcanFilenames(std::vector<FileEntry>& table);
// Fails the uploads that are not privileged and lie below minUploadK or above maxUploadK.
void tcanSizes(std::vector<FileEntry>& table);
// Fails `entry` when a word of its description lines after the first of each line is
// on the description TCAN list. 0 or -1.
int tcanDescription(const std::vector<std::string>& lines, FileEntry& entry);
// Deletes the files of the current directory (the freshly unpacked archive's top level,
// nothing below it, no link followed) that the exclusion list matches and marks `entry`.
// The number of files removed, or -1 when the list cannot be opened.
int removeExcludedFiles(FileEntry& entry);

}  // namespace krv
