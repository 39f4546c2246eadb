// Importing the export of a foreign duplicate database (FWKCS) into the duplication
// database: one record per entry line, appended behind the main file; the next compile
// sorts them in. The operation itself is declared in manager/operations.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/dupdb.h"

namespace krv {

// An FWKCS export line: columns 1-8 the CRC, 9-16 the size, both hexadecimal (leading
// blanks allowed); "cs" in columns 36-37 marks a line that is no entry. The rest of a
// line is not read.
enum class FwkcsLine {
    Entry,      // a record
    NotEntry,   // "cs" in columns 36-37: a heading or total
    Blank,      // nothing on it
    Malformed,  // too long, too short, a field that is not hexadecimal, or CRC 0
};
inline constexpr std::size_t kFwkcsLineMax = 254;

// Reads one line (without its line end). `crc` and `size` are set for an Entry; a size
// of 2 GB or more is kept as the largest size a record holds.
FwkcsLine parseFwkcsLine(std::string_view line, std::uint32_t& crc, std::int32_t& size);

}  // namespace krv
