// Archive format identification, member listing and pre-screening of uploads.
//
// Identification looks at a file's first 16 bytes, its extension and, for programs, a
// scan for a self-extractor's signature; it names the configured archiver slot that
// handles the file, or a GIF/JPEG picture. The member reader walks the directory of ZIP,
// ARJ, ARC and PAK archives without unpacking them; a ZIP member whose local header leaves
// its CRC and sizes out (a data descriptor, ZIP64) takes them from the central directory.
// Everything read from an upload is untrusted: every length and offset is checked against
// the file before it is used, and the scans cost time in proportion to the file's size.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/config.h"

namespace krv {

// Identification results besides a slot index 0..9.
inline constexpr int kFormatUnknown = -1;
inline constexpr int kFormatGif87 = 87;
inline constexpr int kFormatGif89 = 89;
inline constexpr int kFormatJpeg = 99;
inline constexpr int kFormatCannotOpen = 200;

// Member reader results.
inline constexpr int kMemberRead = 1;
inline constexpr int kMemberEnd = 0;
inline constexpr int kMemberDamaged = 200;
inline constexpr int kMemberEncrypted = -8;
inline constexpr int kMemberReservedName = -2;
inline constexpr int kMemberCentralDirectory = 202;

// Pre-screening results.
inline constexpr int kPrescreenClean = 0;
inline constexpr int kPrescreenStamped = 100;
inline constexpr int kPrescreenDamaged = -3;
inline constexpr int kPrescreenEncrypted = -8;
inline constexpr int kPrescreenReservedName = -2;

// The member name field holds 280 bytes with its terminator; longer names are cut.
inline constexpr std::size_t kMemberNameMax = 279;

// What identification needs from the configuration.
struct FormatSettings {
    int archiverCount = 0;
    std::array<std::string, kArchiverSlots> archiverExt{};
    std::array<bool, kArchiverSlots> archiverKnown{};
    bool recogniseGif = true;   // the system manager always; the upload handler when
    bool recogniseJpeg = true;  // GIF (JPEG) checking is configured
    int diskBufferSize = 8192;
};

// The current member, overwritten by every read.
struct MemberRecord {
    std::string memberName;            // at most kMemberNameMax bytes
    int memberDate = 0;                // DOS date word, taken as signed 16-bit
    std::uint32_t memberCrc = 0;       // 0: not known (ARC and PAK hold none; a ZIP cut short)
    std::uint32_t memberSize = 0;      // 0xFFFFFFFF for a larger ZIP64 member
    std::uint64_t memberFullSize = 0;  // the unpacked size in full
    bool memberIsExecutable = false;
    int authenticityMark = 0;  // 0, 1 or 2: evidence of a -AV stamp or a secured ARJ
};

// The process's current-member record.
MemberRecord& currentMember();

// The upload handler's full reader, or the system manager's reduced one (ZIP and ARJ
// only, ends at the ZIP central directory, keeps names as stored, no marks).
enum class MemberReader { Full, Reduced };

// The identification settings of a loaded configuration. The upload handler recognises
// a GIF (a JPEG) only when GIF (JPEG) checking is configured; the system manager always.
FormatSettings formatSettingsFrom(const ConfigRecord& cfg, bool uploadHandler);

// Index of the first slot below archiverCount whose extension equals the first three
// characters of `name` (case-sensitive), else -1.
int findArchiver(const FormatSettings& settings, std::string_view name);

// 1 when the first three characters of `ext` name an executable (EXE, COM, SYS, OVL,
// OVR, DLL), else 0.
int isExecutableExtension(std::string_view ext);

// The text after the first '.' of the path's last component ("" when there is none);
// `hasDot` tells the two empty cases apart.
std::string extensionAfterFirstDot(const std::string& path, bool* hasDot = nullptr);

// Identification of an open stream of `fileLength` bytes; `path` supplies the extension.
int identifyStream(FILE* stream, std::int64_t fileLength, const std::string& path,
                   const FormatSettings& settings);

// Reads up to `count` bytes of a file from `offset` into `out`: how many arrived (fewer
// at the end, 0 on an error).
using ReadAtFunction =
    std::function<std::size_t(std::int64_t offset, std::uint8_t* out, std::size_t count)>;

// Identification of a file whose first bytes have been read already, so that they are not
// read again: `head` holds them (the whole file when `more` is empty), and `more` reads
// what a rule looks at beyond them (the end of a long PAK archive, a long program's
// self-extractor stub). The same result as identifyStream on the file.
int identifyHead(std::span<const std::uint8_t> head, std::int64_t fileLength,
                 const std::string& path, const FormatSettings& settings,
                 const ReadAtFunction& more);

// Identification of a file: a slot 0..9, 87, 89, 99, -1, or 200 when it cannot be opened.
int identifyFormat(const std::string& path, const FormatSettings& settings);

// The self-extractor scan of a program's first 60,000 bytes: a slot index or -1.
int scanSelfExtractor(FILE* stream, const FormatSettings& settings);

// Reads the next member of an archive of format `formatName` into `member`. The stream
// is binary, at 0 before the first call; each call continues where the last stopped.
// Returns kMemberRead, kMemberEnd, kMemberDamaged, kMemberEncrypted, kMemberReservedName
// or (full reader, ZIP) kMemberCentralDirectory.
int readNextMember(FILE* stream, std::string_view archiveExt, std::int64_t fileLength,
                   std::string_view formatName, MemberRecord& member,
                   MemberReader kind = MemberReader::Full);

// The same for the slot `archiverIndex`, into currentMember().
int readNextMember(FILE* stream, std::string_view archiveExt, std::int64_t fileLength,
                   int archiverIndex, const FormatSettings& settings,
                   MemberReader kind = MemberReader::Full);

// Pre-screening of an open archive stream: 0, 100, -3, -8 or -2; adds every member's
// unpacked size to `totalSize`. Neither logs nor reports.
int prescreenStream(FILE* stream, std::int64_t fileLength, std::string_view formatName,
                    std::string_view archiveExt, std::int64_t& totalSize, MemberRecord& member);

// Pre-screening of an archive file with the slot `archiverIndex` (debug log lines, a
// read error reported as 0xEC07 "screen"). An archive that cannot be opened is damaged.
int prescreenArchive(const std::string& path, int archiverIndex, const FormatSettings& settings,
                     std::int64_t* totalSize);

// The same for an archive already open (binary, read from 0); the caller closes it.
int prescreenOpenArchive(FILE* stream, const std::string& path, int archiverIndex,
                         const FormatSettings& settings, std::int64_t* totalSize);

}  // namespace krv
