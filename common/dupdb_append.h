// Whole-record appends to the duplication database's main file, shared by every writer
// that adds records behind the compiled area (krv2's update, the system manager's
// adding of files and import).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace krv {

// Appends whole records (a multiple of 10 bytes) at the end of the main file; the
// caller holds the lock. A torn record left at the end is cut off first, a main file
// shorter than its signature gets the signature, and a write that fails part way is
// cut back to the last whole record, so the file is always 4 + 10n bytes. Returns the
// number of records written; `complete` tells whether that is all of them. `offset`
// receives the position of the first one.
long appendDupRecords(FILE* stream, const std::string& records, bool& complete,
                      std::int64_t& offset);

// Cuts the main file back to `length` (reported when that fails). false on failure.
bool cutDupFileBack(FILE* stream, std::int64_t length);

// A size as a record keeps it: a file of 2 GB or more is recorded at the largest size a
// record holds, so that every writer records the same fingerprint for it.
std::int32_t dupRecordSize(std::int64_t size);

}  // namespace krv
