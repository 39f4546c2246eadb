// The dup data work file of one upload: one 524-byte record per counted member,
// appended by the pipeline, read by the duplicate inquiry and the database update.
//
//   0   name  512 bytes, NUL-terminated, no directory part
//   512 crc   u32
//   516 size  s32
//   520 date  s32, the DOS date in the low 16 bits (the high 16 written as 0)
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace krv {

inline constexpr int kDupDataRecordSize = 524;
inline constexpr int kDupDataNameSize = 512;

struct DupDataRecord {
    std::string name;  // at most 511 characters
    std::uint32_t crc = 0;
    std::int32_t size = 0;
    std::uint16_t date = 0;
};

// The 524 bytes of a record (a longer name is cut at 511 characters).
std::string encodeDupDataRecord(const DupDataRecord& record);
// Decodes 524 bytes; the name ends at its first NUL (or after 512 bytes).
DupDataRecord decodeDupDataRecord(const unsigned char* bytes);

// Appends one record to an open binary stream. 0 written; -1 write error.
int writeDupDataRecord(FILE* stream, const DupDataRecord& record);
// Reads the next record. 1 read; 0 end of file (a partial record at the end counts as
// the end).
int readDupDataRecord(FILE* stream, DupDataRecord& record);

}  // namespace krv
