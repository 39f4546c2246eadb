// The duplication database: the 10-byte record, the main file and index layouts, the
// grouping of records by CRC and the age of a record in months.
//
// Main file:   "DB02" | DupRecord x n
//              The records up to compiledLength are sorted and unique (the compiled
//              area); everything after it was appended since and is unordered.
// Index file:  "DB02" | groupStart[E] (u32) | compiledLength (s32) | indexCrc (u32) |
//              mainCrc (u32)              E = 256 normal, 2048 high-performance
//              indexCrc covers bytes 0 .. 4E+8, mainCrc the first compiledLength bytes
//              of the main file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace krv {

inline constexpr std::string_view kDupSignature = "DB02";
inline constexpr int kDupHeaderSize = 4;
inline constexpr int kDupRecordSize = 10;
inline constexpr int kNormalIndexEntries = 256;
inline constexpr int kHighPerfIndexEntries = 2048;

// DupRecord field offsets.
inline constexpr int kDupCrcOffset = 0;
inline constexpr int kDupSizeOffset = 4;
inline constexpr int kDupStampOffset = 8;

// Bits of the stamp: year-1980 in 9..15, month in 5..8, flags in 0..4 where a DOS
// date keeps its day. Only bit 0 is ever set.
inline constexpr std::uint16_t kStampPending = 0x0001;
inline constexpr std::uint16_t kStampFlagBits = 0x001F;

struct DupRecord {
    std::uint32_t crc = 0;
    std::int32_t size = 0;
    std::uint16_t stamp = 0;

    bool pending() const { return (stamp & kStampPending) != 0; }
    bool operator==(const DupRecord&) const = default;
};

// A stamp from a year (1980..2107) and month; the day field carries the flag only.
std::uint16_t makeDupStamp(int year, int month, bool pending);
// A stamp from a DOS date word: its day replaced by the flag.
std::uint16_t dupStampFromDosDate(std::uint16_t dosDate, bool pending);

void encodeDupRecord(const DupRecord& record, std::string& out);  // appends 10 bytes
// false when fewer than 10 bytes remain at `offset`.
bool decodeDupRecord(std::string_view bytes, std::size_t offset, DupRecord& record);

// The compiled order: crc ascending as unsigned, then size ascending as signed.
bool dupRecordLess(const DupRecord& a, const DupRecord& b);
// Same fingerprint (crc and size); the stamp does not take part.
inline bool sameFingerprint(const DupRecord& a, const DupRecord& b) {
    return a.crc == b.crc && a.size == b.size;
}

// Index geometry for the two kinds.
inline int indexEntryCount(bool highPerfIndex) {
    return highPerfIndex ? kHighPerfIndexEntries : kNormalIndexEntries;
}
// 4E + 16: 1040 normal, 8208 high-performance.
inline long indexFileLength(bool highPerfIndex) {
    return 4L * indexEntryCount(highPerfIndex) + 16;
}
// Offset of compiledLength, where the trailer starts: 4 + 4E.
inline long indexTrailerOffset(int entries) {
    return 4L + 4L * entries;
}

// The group of a CRC: its top 8 bits for a normal index, its top 11 bits for a
// high-performance one.
inline std::uint32_t groupOf(std::uint32_t crc, bool highPerfIndex) {
    return highPerfIndex ? crc >> 21 : crc >> 24;
}

struct DupIndex {
    std::vector<std::uint32_t> groupStart;  // E entries
    std::int32_t compiledLength = kDupHeaderSize;
    std::uint32_t indexCrc = 0;
    std::uint32_t mainCrc = 0;
};

// Results of decodeDupIndex.
inline constexpr int kDupIndexOk = 0;
inline constexpr int kDupIndexBadSignature = 1;
inline constexpr int kDupIndexBadLength = 2;  // not 4E + 16 bytes

// The bytes the index CRC covers: signature, entries and compiledLength (4E + 8).
std::string encodeDupIndexBody(const DupIndex& index);
// The whole index file, trailer CRCs as stored in `index`.
std::string encodeDupIndexFile(const DupIndex& index);
// Reads a whole index file of the kind with `entries` entries.
int decodeDupIndex(std::string_view bytes, int entries, DupIndex& index);

// Age in whole months of a stamp on the given day (full year, month 1-12, day 1-31):
// rounded up from the 16th of the month on, never negative. Works on full DOS dates
// as well, whose day then takes part.
int recordAgeMonths(std::uint16_t stamp, int year, int month, int day);

}  // namespace krv
