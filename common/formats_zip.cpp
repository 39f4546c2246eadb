// ZIP members: local headers, and the central directory examined for the -AV stamp.
//
// Local header (after the 4-byte signature "PK" 3 4):
//   +0 version needed (2)  +2 flags (2)      +4 method (2)  +6 time (2)  +8 date (2)
//   +10 CRC (4)            +14 packed (4)    +18 size (4)   +22 name length (2)
//   +24 extra length (2)   then the name, the extra field and the packed data.
// Central record (after "PK" 1 2): +0 version made by (2), +24 name length,
//   +26 extra length, +28 comment length, +32 internal attributes (2), 42 bytes in all.
#include <vector>

#include "common/bytereader.h"
#include "common/formats_internal.h"

namespace krv::formats_detail {

namespace {

constexpr std::size_t kLocalBytes = 26;
constexpr std::size_t kCentralBytes = 42;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagAuthenticity = 0x2000;
constexpr std::uint16_t kStampAttributes = 0x0006;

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

// `pos` is the position just after the 'P' of the signature.
int readLocalHeader(FILE* stream, std::int64_t fileLength, std::int64_t pos, MemberRecord& member,
                    bool reduced) {
    std::uint8_t bytes[kLocalBytes];
    if (readUpTo(stream, bytes, kLocalBytes) != kLocalBytes) return kMemberDamaged;
    const ByteReader h(bytes, kLocalBytes);
    const std::int64_t nameLength = h.s16(kLocalNameLength);
    const std::int64_t extraLength = h.s16(kLocalExtraLength);
    const std::int64_t packed = h.s32(kLocalPacked);
    if (nameLength < 0 || extraLength < 0 || packed < 0) return kMemberDamaged;
    if (pos + nameLength + extraLength + packed + 29 > fileLength) return kMemberDamaged;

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
    member.memberDate = h.s16(kLocalDate);
    member.memberCrc = h.u32(kLocalCrc);
    member.memberSize = h.u32(kLocalSize);

    std::vector<std::uint8_t> name(static_cast<std::size_t>(nameLength));
    if (readUpTo(stream, name.data(), name.size()) != name.size()) return kMemberDamaged;
    member.memberName = nameUpToNul(name.data(), name.size());
    // Stop on the last byte of the data; the scan for the next 'P' starts there.
    seekTo(stream, pos + 29 + nameLength + extraLength + packed - 1);
    return kMemberRead;
}

// Walks the central records: mark 2 when every record carries a stamp's attributes
// and was made by version 20; 1 or 0 at the first record that does not.
void examineCentralDirectory(FILE* stream, std::int64_t fileLength, MemberRecord& member) {
    member.authenticityMark = 2;
    for (;;) {
        std::uint8_t bytes[kCentralBytes];
        if (readUpTo(stream, bytes, kCentralBytes) != kCentralBytes) return;
        const ByteReader r(bytes, kCentralBytes);
        if (r.u8(kCentralMadeBy) != 20) {
            member.authenticityMark = 1;
            return;
        }
        if ((r.u16(kCentralInternal) & kStampAttributes) == 0) {
            member.authenticityMark = 0;
            return;
        }
        const std::int64_t skip = static_cast<std::int64_t>(r.u16(kCentralNameLength)) +
                                  r.u16(kCentralExtraLength) + r.u16(kCentralCommentLength);
        const std::int64_t next = tellPos(stream) + skip;
        if (next > fileLength || !seekTo(stream, next)) return;
        std::uint8_t signature[4];
        if (readUpTo(stream, signature, 4) != 4) return;
        if (ByteReader(signature, 4).matches(0, "PK\x05\x06")) return;
    }
}

}  // namespace

int readZipMember(FILE* stream, std::int64_t fileLength, MemberRecord& member, bool reduced) {
    for (;;) {
        const int c = getc(stream);
        if (c == EOF) return kMemberEnd;
        if (c != 'P') continue;
        const std::int64_t pos = tellPos(stream);
        std::uint8_t rest[3];
        const std::size_t got = readUpTo(stream, rest, 3);
        const ByteReader sig(rest, got);
        if (sig.matches(0, "K\x03\x04")) {
            return readLocalHeader(stream, fileLength, pos, member, reduced);
        }
        if (sig.matches(0, "K\x01\x02")) {
            if (reduced) return kMemberEnd;
            examineCentralDirectory(stream, fileLength, member);
            return kMemberCentralDirectory;
        }
        if (!seekTo(stream, pos)) return kMemberEnd;
    }
}

}  // namespace krv::formats_detail
