// The process data file: which uploads of the source directories have been dealt with,
// so that a later Batch run leaves them alone.
//
// A byte file without header, a sequence of 20-byte records:
//   0  name    13 bytes, "NAME.EXT" NUL-terminated (bytes after the NUL not significant)
//   13 oldExt  4 bytes, the extension at upload time, NUL-terminated
//   17 set     u16, directory set number from 1; 0 = matches every set
//   19 flags   u8, kPdtFailed | kPdtPrivileged | kPdtSlow | kPdtAwaitingMove
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

namespace krv {

inline constexpr int kPdtRecordSize = 20;
inline constexpr int kPdtNameSize = 13;
inline constexpr int kPdtExtSize = 4;

enum ProcessDataFlag : std::uint8_t {
    kPdtFailed = 0x01,      // the file failed
    kPdtPrivileged = 0x02,  // uploaded by a privileged user
    kPdtSlow = 0x04,        // tested on line at Slow speed
    // Dealt with, but it could not be moved to its directory: a later run moves it
    // without testing it again. Kept by the pack like the other bits.
    kPdtAwaitingMove = 0x08,
};

inline constexpr int kPdtOk = 0;
inline constexpr int kPdtError = -1;

// The work name the pack moves the file to, in the file's own directory.
inline constexpr const char* kPdtPackWorkName = "$PDATPCK.WRK";

struct ProcessDataRecord {
    std::string name;    // at most 12 characters
    std::string oldExt;  // at most 3 characters
    std::uint16_t set = 0;
    std::uint8_t flags = 0;
};

// The 20 bytes of a record; false (nothing written) when a text does not fit its field.
bool encodeProcessDataRecord(const ProcessDataRecord& record, std::uint8_t* out);
// Decodes 20 bytes; a text without its NUL ends at the end of its field.
ProcessDataRecord decodeProcessDataRecord(const std::uint8_t* in);

// The records of set `setNumber` and of no set; with `dropFailed` (Override) the records
// of failed files are left out. A file that does not exist yet holds no records.
// kPdtOk, or kPdtError after reporting.
int loadProcessData(const std::string& path, int setNumber, bool dropFailed,
                    std::vector<ProcessDataRecord>& records);

// The same, only the records whose name (as stored) is one of `names`: a long file read
// for a few names keeps no other record.
int loadProcessData(const std::string& path, int setNumber, bool dropFailed,
                    const std::unordered_set<std::string>& names,
                    std::vector<ProcessDataRecord>& records);

// Appends the records, creating the file when it does not exist. kPdtOk or kPdtError
// (reported). A record whose name does not fit is left out with a log line.
int appendProcessData(const std::string& path, const std::vector<ProcessDataRecord>& records);

// Drops the records of files that are no longer in their set's source directory (the
// sets are read from the configuration file `configPath`), the records of no set that
// were not tested at Slow speed, and those naming a set that does not exist; clears the
// privileged bit of the rest. A file that does not exist has nothing to pack.
// kPdtOk or kPdtError (reported).
int packProcessData(const std::string& path, const std::string& configPath);

}  // namespace krv
