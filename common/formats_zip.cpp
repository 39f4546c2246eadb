// ZIP members: local headers, and the central directory examined for the -AV stamp.
//
// Local header (after the 4-byte signature "PK" 3 4):
//   +0 version needed (2)  +2 flags (2)      +4 method (2)  +6 time (2)  +8 date (2)
//   +10 CRC (4)            +14 packed (4)    +18 size (4)   +22 name length (2)
//   +24 extra length (2)   then the name, the extra field and the packed data.
// Central record (after "PK" 1 2): +0 version made by (2), +24 name length,
//   +26 extra length, +28 comment length, +32 internal attributes (2), 42 bytes in all.
//
// Today's archivers leave CRC and sizes out of the local header when they write to a
// stream (flag bit 3: a data descriptor follows the data), and a ZIP64 archive marks
// its sizes 0xFFFFFFFF and keeps the values in the ZIP64 extra field. A member with a
// data descriptor takes its CRC, sizes and date from its central record; a ZIP64 size
// comes from the extra field.
#include <algorithm>
#include <vector>

#include "common/bytereader.h"
#include "common/formats_internal.h"

namespace krv::formats_detail {

namespace {

constexpr std::size_t kLocalBytes = 26;
constexpr std::size_t kCentralBytes = 42;
constexpr std::int64_t kLocalHeaderBytes = 30;  // signature and fixed fields
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kFlagAuthenticity = 0x2000;
constexpr std::uint16_t kStampAttributes = 0x0006;
constexpr std::uint32_t kZip64Marked = 0xFFFFFFFF;

enum : std::size_t {
    kLocalVersion = 0,
    kLocalFlags = 2,
    kLocalDate = 8,
    kLocalCrc = 10,
    kLocalPacked = 14,
    kLocalSize = 18,
    kLocalNameLength = 22,
    kLocalExtraLength = 24,
};
enum : std::size_t {
    kCentralMadeBy = 0,
    kCentralNameLength = 24,
    kCentralExtraLength = 26,
    kCentralCommentLength = 28,
    kCentralInternal = 32,
};

struct MemberFields {
    std::uint32_t crc = 0;
    std::uint64_t packed = 0;
    std::uint64_t size = 0;
    int date = 0;
};

std::vector<std::uint8_t> copyOf(const ByteReader& bytes) {
    return std::vector<std::uint8_t>(bytes.data(), bytes.data() + bytes.size());
}

// The CRC, sizes and date of the member whose local header starts at `start`; false
// when the header marks a ZIP64 size that neither its extra field nor its central record
// supplies. A member with a data descriptor whose central record cannot be found keeps
// what its local header holds (its CRC is then not known).
bool memberFields(FILE* stream, std::int64_t fileLength, std::int64_t start, const ByteReader& h,
                  const ByteReader& extra, MemberFields& out) {
    out.crc = h.u32(kLocalCrc);
    out.packed = h.u32(kLocalPacked);
    out.size = h.u32(kLocalSize);
    out.date = h.s16(kLocalDate);
    const bool descriptor = (h.u16(kLocalFlags) & kFlagDataDescriptor) != 0;
    const bool packedMarked = h.u32(kLocalPacked) == kZip64Marked;
    const bool sizeMarked = h.u32(kLocalSize) == kZip64Marked;
    std::uint64_t unusedOffset = 0;
    if (!descriptor) {
        if (!packedMarked && !sizeMarked) return true;
        if (readZip64Extra(extra, sizeMarked, packedMarked, false, out.size, out.packed,
                           unusedOffset)) {
            return true;
        }
    }
    if (const ZipCentralEntry* central = findZipCentralEntry(stream, fileLength, start)) {
        out.crc = central->crc;
        out.packed = central->packed;
        out.size = central->size;
        out.date = static_cast<std::int16_t>(central->date);
        return true;
    }
    if (!packedMarked && !sizeMarked) return true;
    return descriptor && readZip64Extra(extra, sizeMarked, packedMarked, false, out.size,
                                        out.packed, unusedOffset);
}

// `start` is the position of the signature's 'P'; `resume` is set to the last byte of
// the member's data, where the scan for the next header starts.
int readLocalHeader(FILE* stream, StreamWindow& window, std::int64_t fileLength, std::int64_t start,
                    MemberRecord& member, bool reduced, std::int64_t& resume) {
    const std::vector<std::uint8_t> fixed = copyOf(window.view(start + 4, kLocalBytes));
    if (fixed.size() != kLocalBytes) return kMemberDamaged;
    const ByteReader h(fixed.data(), fixed.size());
    const std::int64_t nameLength = h.s16(kLocalNameLength);
    const std::int64_t extraLength = h.s16(kLocalExtraLength);
    if (nameLength < 0 || extraLength < 0) return kMemberDamaged;
    // A classic packed size is taken as signed, as it always was; only the ZIP64 mark
    // stands for a larger value.
    if (h.s32(kLocalPacked) < 0 && h.u32(kLocalPacked) != kZip64Marked) return kMemberDamaged;
    const std::int64_t nameAt = start + kLocalHeaderBytes;
    if (nameAt + nameLength + extraLength > fileLength) return kMemberDamaged;

    const std::vector<std::uint8_t> extra =
        copyOf(window.view(nameAt + nameLength, static_cast<std::size_t>(extraLength)));
    MemberFields fields;
    if (!memberFields(stream, fileLength, start, h, ByteReader(extra.data(), extra.size()),
                      fields)) {
        return kMemberDamaged;
    }
    const std::int64_t dataAt = nameAt + nameLength + extraLength;
    if (fields.packed > static_cast<std::uint64_t>(fileLength - dataAt)) return kMemberDamaged;
    const std::int64_t packed = static_cast<std::int64_t>(fields.packed);

    const std::uint16_t flags = h.u16(kLocalFlags);
    if (flags & kFlagEncrypted) return kMemberEncrypted;
    if (!reduced) {
        const std::uint8_t version = h.u8(kLocalVersion);
        if (version == 10 && (flags & kFlagAuthenticity)) {
            member.authenticityMark = 1;
        } else if (version == 20) {
            member.authenticityMark = 2;
        }
    }
    member.memberDate = fields.date;
    member.memberCrc = fields.crc;
    member.memberFullSize = fields.size;
    member.memberSize =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(fields.size, 0xFFFFFFFF));

    const ByteReader name = window.view(nameAt, static_cast<std::size_t>(nameLength));
    if (name.size() != static_cast<std::size_t>(nameLength)) return kMemberDamaged;
    member.memberName = nameUpToNul(name.data(), name.size());
    // Stop on the last byte of the data; the scan for the next 'P' starts there.
    resume = dataAt + packed - 1;
    return kMemberRead;
}

// Walks the central records from `at` (just after the first one's signature): mark 2
// when the directory ends properly after at least one whole record and every record
// carries a stamp's attributes and was made by version 20; 1 at the first record of
// another version; 0 at the first without the attributes, or when the directory is
// cut short. `at` ends where the examination stopped.
void examineCentralDirectory(StreamWindow& window, std::int64_t fileLength, std::int64_t& at,
                             MemberRecord& member) {
    member.authenticityMark = 0;
    for (;;) {
        const ByteReader r = window.view(at, kCentralBytes);
        if (r.size() != kCentralBytes) return;
        if (r.u8(kCentralMadeBy) != 20) {
            member.authenticityMark = 1;
            return;
        }
        if ((r.u16(kCentralInternal) & kStampAttributes) == 0) return;
        const std::int64_t next = at + static_cast<std::int64_t>(kCentralBytes) +
                                  r.u16(kCentralNameLength) + r.u16(kCentralExtraLength) +
                                  r.u16(kCentralCommentLength);
        if (next + 4 > fileLength) return;
        const ByteReader signature = window.view(next, 4);
        at = next + 4;
        if (signature.matches(0, "PK\x01\x02")) continue;
        // The end of the directory (classic or ZIP64), or its digital signature.
        if (signature.matches(0, "PK\x05\x06") || signature.matches(0, "PK\x06\x06") ||
            signature.matches(0, "PK\x05\x05")) {
            member.authenticityMark = 2;
        }
        return;
    }
}

}  // namespace

int readZipMember(FILE* stream, std::int64_t fileLength, MemberRecord& member, bool reduced) {
    std::int64_t from = 0;
    StreamWindow& window = listingWindow(stream, fileLength, from);
    if (from == 0) forgetZipCentralDirectory();
    const std::int64_t found = window.find(from, Signature::Zip);
    if (found < 0) {
        leaveListing(stream, window.endSeen(), true);
        return kMemberEnd;
    }
    const ByteReader sig = window.view(found, 4);
    int result = kMemberEnd;
    std::int64_t resume = found + 4;
    if (sig.matches(0, "PK\x03\x04")) {
        result = readLocalHeader(stream, window, fileLength, found, member, reduced, resume);
    } else if (!reduced) {
        examineCentralDirectory(window, fileLength, resume, member);
        result = kMemberCentralDirectory;
    }
    leaveListing(stream, resume, result != kMemberRead);
    return result;
}

}  // namespace krv::formats_detail
