// The BBS ads database: fingerprints of advertisement files that other boards put
// into archives.
//
// Current form:  "AD03" | AdRecord x n | adFileCrc (u32, CRC-32 of the 4 + 6n bytes before)
// Older form:    "AD02" | 2 bytes, never read | AdRecord ... to the end of the file
//                (only ever merged from)
// AdRecord:      crc (u32) | sizeLow (u16, the file size modulo 65536)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace krv {

inline constexpr std::string_view kAdSignature = "AD03";
inline constexpr std::string_view kAdOldSignature = "AD02";
inline constexpr int kAdRecordSize = 6;
inline constexpr int kAdHeaderSize = 4;
inline constexpr int kAdOldHeaderSize = 6;
inline constexpr int kAdTrailerSize = 4;

struct AdRecord {
    std::uint32_t crc = 0;
    std::uint16_t sizeLow = 0;
    bool operator==(const AdRecord&) const = default;
};

// A file is the ad when its CRC matches and its size agrees modulo 65536.
inline bool adMatches(const AdRecord& ad, std::uint32_t crc, std::int64_t size) {
    return ad.crc == crc && ad.sizeLow == static_cast<std::uint16_t>(size & 0xFFFF);
}

// Results of the ads functions.
inline constexpr int kAdOk = 0;
inline constexpr int kAdBadSignature = 1;
inline constexpr int kAdBadCrc = 2;
inline constexpr int kAdCannotOpen = 3;
inline constexpr int kAdBadLength = 4;  // not "AD03", whole records and a trailer

// The records as the upload handler loads them: the file must begin "AD03"; it holds
// (length - 8) / 6 records from offset 4 (none for a shorter file). The trailer is not
// examined.
int parseAdTable(std::string_view bytes, std::vector<AdRecord>& records);

// The records of a database to merge: after "AD03", or after "AD02" and its two unread
// bytes, every complete 6-byte record up to the end of the file (the 4-byte trailer of
// the current form is such a remainder and is not taken).
int parseAdMergeSource(std::string_view bytes, std::vector<AdRecord>& records);

// The whole image of a database that is to be updated or merged strictly: "AD03", whole
// 6-byte records, and a trailer that is the CRC of everything before it. kAdOk with the
// records, or kAdBadSignature, kAdBadLength or kAdBadCrc (records left empty). "AD03"
// alone has no trailer and fails the CRC.
int checkAdImage(std::string_view bytes, std::vector<AdRecord>& records);

// A pre-built database to merge, taken only when it is whole: the current form as
// checkAdImage takes it; the older form with its six header bytes and whole records.
// A short file, one with a part of a record at its end, or a current-form file whose
// trailer does not match is refused (kAdBadLength, kAdBadCrc), its records never taken.
int readAdMergeSource(std::string_view bytes, std::vector<AdRecord>& records);

// Ascending crc, then ascending sizeLow, no two records equal.
void sortUniqueAds(std::vector<AdRecord>& records);

// A whole current-form file for `records`, in the order given, with its trailer.
std::string encodeAdDatabase(const std::vector<AdRecord>& records);

// The check made before an update: the CRC of all but the last 4 bytes must equal the
// last 4 bytes. A file of "AD03" alone fails (its CRC is taken over the whole file).
// kAdOk, kAdBadCrc, or kAdCannotOpen when the file cannot be opened.
int checkAdFileCrc(const std::string& path);

}  // namespace krv
