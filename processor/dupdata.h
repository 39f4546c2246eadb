// The dup data work file of one upload: one 524-byte record per counted member,
// appended by the pipeline, read by the duplicate inquiry and the database update.
// It lives in the node's own directory dataWorkDir/$DAT<node tag>/, named after the
// upload as it came (NAME.EXT); each upload starts it empty, and whatever a run of the
// node left there is removed when the next one starts.
//
//   0   name  512 bytes, NUL-terminated, no directory part
//   512 crc   u32
//   516 size  s32
//   520 date  s32, the DOS date in the low 16 bits (the high 16 written as 0)
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "processor/fileentry.h"

namespace krv {

inline constexpr int kDupDataRecordSize = 524;
inline constexpr int kDupDataNameSize = 512;

struct DupDataRecord {
    std::string name;  // at most 511 characters
    std::uint32_t crc = 0;
    std::int32_t size = 0;
    std::uint16_t date = 0;
};

// Adds to a running count or total of members without overflow: sizes and counts come
// from listings in uploads, so the sum stops at the limits of its type instead.
template <typename Total>
void addSaturating(Total& total, std::int64_t amount) {
    Total sum;
    if (__builtin_add_overflow(total, amount, &sum))
        sum = amount < 0 ? std::numeric_limits<Total>::min() : std::numeric_limits<Total>::max();
    total = sum;
}

// The dup data file of an upload: dataWorkDir + "$DAT" + node tag + "/" + base name +
// "." + the extension it was uploaded with (the dot also without one). The entry's name
// may still carry its extension or already be cut to its base.
std::string dupDataFilePath(const FileEntry& entry);
// Creates the upload's dup data file empty (a file left under that name is emptied),
// open for reading and appending, exclusively. nullptr when it cannot be made.
FILE* createDupDataFile(const std::string& path);
// Removes the files a run of this node left in its dup data directory. The number
// removed; -1 when one could not be removed.
int removeStaleDupData(const std::string& directory);

// The 524 bytes of a record (a longer name is cut at 511 characters).
std::string encodeDupDataRecord(const DupDataRecord& record);
// Decodes 524 bytes; the name ends at its first NUL (or after 512 bytes).
DupDataRecord decodeDupDataRecord(const unsigned char* bytes);

// Appends one record to an open binary stream. 0 written; -1 write error.
int writeDupDataRecord(FILE* stream, const DupDataRecord& record);

struct FileEntry;
// Writes one member's record into the set's open dup data file (none open: nothing to
// do). A member left out of the work file would be left out of the inquiry too, so a
// failed write is reported and keeps the upload for a later run.
void recordMember(const DupDataRecord& record, FileEntry& entry);
// Reads the next record. 1 read; 0 end of file (a partial record at the end counts as
// the end).
int readDupDataRecord(FILE* stream, DupDataRecord& record);

}  // namespace krv
