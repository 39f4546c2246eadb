// The full check of a duplication database against the CRCs its index stores.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/file.h"

namespace krv {

// Where the trailer (compiledLength, indexCrc, mainCrc) is read from.
enum class TrailerAt {
    FileEnd,     // the last 12 bytes; the index CRC covers all but the last 8 bytes
    EntryCount,  // offset 4 + 4E; the index CRC covers 4E + 8 bytes
};

struct DupValidateOptions {
    int entries = 256;  // E of the index kind in use
    TrailerAt trailer = TrailerAt::FileEnd;
    platform::Share indexShare = platform::Share::DenyWrite;
    std::span<std::uint8_t> buffer;  // read buffer for the CRCs; empty: a default one
};

// What the check read and computed; the stored values are valid only when
// trailerRead is true.
struct DupValidation {
    bool trailerRead = false;
    std::int32_t compiledLength = 0;
    std::uint32_t indexCrc = 0;    // stored
    std::uint32_t mainCrc = 0;     // stored
    std::uint32_t indexCheck = 0;  // computed
    std::uint32_t mainCheck = 0;   // computed
    std::int64_t indexLength = -1;
};

// Results of validateDupDatabase.
inline constexpr int kValidationPassed = 0;
inline constexpr int kValidationCannotOpenIndex = 1;  // missing, or held by another process
inline constexpr int kValidationBadSignature = 2;     // the index does not begin "DB02"
inline constexpr int kValidationShortIndex = 3;       // no complete trailer where expected
inline constexpr int kValidationFailed = 4;           // a CRC does not match

// Reads the index trailer and compares both stored CRCs with the ones computed from the
// files. Records appended to the main file after the compile do not take part. The
// lengths of the files are not judged here; the system manager adds its size check.
int validateDupDatabase(const std::string& mainPath, const std::string& indexPath,
                        const DupValidateOptions& options, DupValidation& result);

}  // namespace krv
